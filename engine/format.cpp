// FORMAT: the low-level format through disk/format, then the fixed empty
// volume written in one pass.
#include "engine/format.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "disk/format.h"
#include "disk/sector.h"
#include "engine/bitmap.h"
#include "engine/macdate.h"
#include "engine/medium.h"
#include "platform/pc/media.h"
#include "transfer/pcutil/alloc.h"
#include "transfer/pcutil/message.h"

namespace hfs {
namespace {

constexpr std::string_view kDefaultName = "Untitled";
constexpr std::string_view kDesktopName = "Desktop";
// Status of a format whose writes could not be pushed to the medium (the
// BIOS's controller failure).
constexpr std::uint32_t kFlushFailed = 0x20;

// Window and icon of the root folder as the Finder first opens it.
constexpr std::uint16_t kRootWindow[4] = {80, 48, 272, 480};   // top, left, bottom, right
constexpr std::uint16_t kRootFinderFlags = 0x0100;
constexpr std::uint16_t kRootLocation[2] = {112, 584};         // vertical, horizontal
constexpr std::uint16_t kRootView = 0x0100;

// What each tool shows while it formats.
struct FormatTexts {
    std::string_view formatting;
    std::optional<std::string_view> formatting_second;
    std::string_view creating;
    std::optional<std::string_view> creating_second;
    std::optional<std::string_view> error_second;
};
constexpr FormatTexts kDosTexts{"Formatting...", "Please wait", "Creating Catalog...",
                                "Please wait", "Hit a key..."};
constexpr FormatTexts kWindowsTexts{"Formatting...", std::nullopt, "Creating catalog...",
                                    std::nullopt, std::nullopt};

const FormatTexts& texts() {
    return disk::disk_tool().kind == disk::ToolKind::WINDOWS ? kWindowsTexts : kDosTexts;
}

void report_format_error() {
    show_message("Formatting error.", texts().error_second);
    beep();
    wait_key();
}

// The work block: every structure in its own sector-sized slot, zero-filled.
namespace slot {
constexpr std::uint32_t ZEROS = 0;                                 // 18 sectors
constexpr std::uint32_t ZERO_BYTES = 18 * SECTOR_SIZE;
constexpr std::uint32_t CATALOG_HEADER = ZERO_BYTES;
constexpr std::uint32_t EXTENTS_HEADER = CATALOG_HEADER + SECTOR_SIZE;
constexpr std::uint32_t MDB = EXTENTS_HEADER + SECTOR_SIZE;
constexpr std::uint32_t BITMAP = MDB + SECTOR_SIZE;
constexpr std::uint32_t CATALOG_LEAF = BITMAP + SECTOR_SIZE;
constexpr std::uint32_t EXTENTS_LEAF = CATALOG_LEAF + SECTOR_SIZE;
constexpr std::uint32_t DESKTOP = EXTENTS_LEAF + SECTOR_SIZE;
constexpr std::uint32_t BOOT = DESKTOP + SECTOR_SIZE;              // 2 sectors
constexpr std::uint32_t TOTAL = BOOT + 2 * SECTOR_SIZE;
}  // namespace slot

NodeBuffer node_at(std::span<std::uint8_t> block, std::uint32_t offset) {
    return NodeBuffer{block.data() + offset, NODE_SIZE};
}

void put_header_offsets(NodeBuffer b) {
    set_record_offset(b, 0, btree_header::HEADER_RECORD);
    set_record_offset(b, 1, btree_header::RESERVED_RECORD);
    set_record_offset(b, 2, btree_header::MAP_RECORD);
    set_record_offset(b, 3, btree_header::FREE_SPACE);
}

// Header node of a 22-node tree whose nodes 0 to used_nodes − 1 are in use.
void build_tree_header(NodeBuffer b, std::uint16_t max_key_length, std::uint32_t used_nodes,
                       std::uint32_t leaf_records) {
    b[node::TYPE] = NODE_TYPE_HEADER;
    b[node::HEIGHT] = 0;
    put_be16(&b[node::RECORD_COUNT], btree_header::RECORD_COUNT_VALUE);
    // A tree with more than its header has one level: the leaf in node 1.
    const std::uint32_t leaf = used_nodes > 1 ? 1 : 0;
    std::uint8_t* h = b.data();
    put_be16(h + btree_header::DEPTH, static_cast<std::uint16_t>(leaf));
    put_be32(h + btree_header::ROOT, leaf);
    put_be32(h + btree_header::LEAF_RECORDS, leaf_records);
    put_be32(h + btree_header::FIRST_LEAF, leaf);
    put_be32(h + btree_header::LAST_LEAF, leaf);
    put_be16(h + btree_header::NODE_SIZE_FIELD, static_cast<std::uint16_t>(NODE_SIZE));
    put_be16(h + btree_header::MAX_KEY_LENGTH, max_key_length);
    put_be32(h + btree_header::TOTAL_NODES, new_volume::TREE_BLOCKS);
    put_be32(h + btree_header::FREE_NODES, new_volume::TREE_BLOCKS - used_nodes);
    for (std::uint32_t n = 0; n < used_nodes; ++n) set_node_in_use(b, n, true);
    put_header_offsets(b);
}

void begin_leaf(NodeBuffer b, std::uint16_t records) {
    b[node::TYPE] = NODE_TYPE_LEAF;
    b[node::HEIGHT] = 1;
    put_be16(&b[node::RECORD_COUNT], records);
}

// Appends a catalog key at `at`; returns where its data record starts.
std::size_t put_catalog_key(NodeBuffer b, std::size_t at, std::uint32_t parent,
                            std::string_view name) {
    write_catalog_key(&b[at], parent, name);
    return data_offset_after_key(at, b[at + catalog_key::KEY_LENGTH]);
}

void put_counted(std::uint8_t* p, std::string_view s) {
    p[0] = static_cast<std::uint8_t>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
}

// The alternate MDB belongs in the medium's second-to-last sector, where
// readers look for it. A floppy in the BIOS drive is the N sectors of the
// geometry; an IOCTL drive's medium may be larger, and the PC knows its
// size. A driver unit names no drive: N there too.
std::uint32_t alternate_mdb_sector(std::uint32_t total_sectors) {
    if (disk::disk_context().mode == disk::ACCESS_IOCTL) {
        const auto n = medium_sector_count();
        if (n && *n > total_sectors && *n <= disk::IOCTL_SECTOR_LIMIT)
            return static_cast<std::uint32_t>(*n - 2);
    }
    return new_volume::alternate_mdb_sector(total_sectors);
}

struct Write {
    std::uint32_t sector;
    std::uint16_t count;
    std::uint32_t offset;   // in the work block
};

}  // namespace

std::string_view volume_name_for_format(std::string_view name) {
    if (name.empty()) return kDefaultName;
    return name.substr(0, mdb::MAX_VOLUME_NAME_LENGTH);
}

bool full_format_available() {
    const disk::DiskContext& c = disk::disk_context();
    if (c.mode != disk::ACCESS_BIOS && c.mode != disk::ACCESS_UNSET) return false;
    return disk::track_format_available(c.drive);
}

void build_mdb(NodeBuffer b, std::string_view name, std::uint32_t now,
               std::uint32_t total_sectors, std::uint16_t free_blocks) {
    name = volume_name_for_format(name);
    std::uint8_t* m = b.data();
    put_be16(m + mdb::SIGNATURE, mdb::SIGNATURE_VALUE);
    put_be32(m + mdb::CREATE_DATE, now);
    put_be32(m + mdb::MODIFY_DATE, now);
    put_be32(m + mdb::BACKUP_DATE, now);
    put_be16(m + mdb::ROOT_FILE_COUNT, 1);
    put_be16(m + mdb::BITMAP_SECTOR, new_volume::BITMAP_SECTOR);
    put_be16(m + mdb::BLOCK_COUNT,
             static_cast<std::uint16_t>(new_volume::block_count(total_sectors)));
    put_be32(m + mdb::BLOCK_SIZE, SECTOR_SIZE);
    put_be32(m + mdb::CLUMP_SIZE, new_volume::CLUMP_SIZE);
    put_be16(m + mdb::FIRST_BLOCK_SECTOR, new_volume::FIRST_BLOCK_SECTOR);
    put_be32(m + mdb::NEXT_CNID, new_volume::NEXT_CNID);
    put_be16(m + mdb::FREE_BLOCKS, free_blocks);
    put_counted(m + mdb::VOLUME_NAME, name);
    put_be32(m + mdb::WRITE_COUNT, new_volume::WRITE_COUNT);
    put_be32(m + mdb::EXTENTS_CLUMP_SIZE, new_volume::TREE_BYTES);
    put_be32(m + mdb::CATALOG_CLUMP_SIZE, new_volume::TREE_BYTES);
    put_be32(m + mdb::FILE_COUNT, 1);
    put_be32(m + mdb::EXTENTS_FILE_SIZE, new_volume::TREE_BYTES);
    write_extent(m + mdb::EXTENTS_FILE_EXTENTS, {new_volume::EXTENTS_START, new_volume::TREE_BLOCKS});
    put_be32(m + mdb::CATALOG_FILE_SIZE, new_volume::TREE_BYTES);
    write_extent(m + mdb::CATALOG_FILE_EXTENTS, {new_volume::CATALOG_START, new_volume::TREE_BLOCKS});
}

void build_extents_header(NodeBuffer b, std::uint16_t bad_records) {
    build_tree_header(b, btree_header::EXTENTS_MAX_KEY_LENGTH, bad_records ? 2 : 1, bad_records);
}

void build_catalog_header(NodeBuffer b) {
    build_tree_header(b, btree_header::CATALOG_MAX_KEY_LENGTH, 2, 3);
}

void build_catalog_leaf(NodeBuffer b, std::string_view name, std::uint32_t now) {
    name = volume_name_for_format(name);
    begin_leaf(b, 3);

    // 1. The root folder, keyed by its parent and the volume name.
    std::size_t at = node::FIRST_RECORD;
    set_record_offset(b, 0, static_cast<std::uint16_t>(at));
    std::uint8_t* f = &b[put_catalog_key(b, at, CNID_ROOT_PARENT, name)];
    f[folder_record::TYPE] = RECORD_FOLDER;
    put_be16(f + folder_record::VALENCE, 1);
    put_be32(f + folder_record::CNID, CNID_ROOT_FOLDER);
    put_be32(f + folder_record::CREATE_DATE, now);
    put_be32(f + folder_record::MODIFY_DATE, now);
    for (std::size_t i = 0; i < 4; ++i) put_be16(f + folder_record::WINDOW_RECT + 2 * i, kRootWindow[i]);
    put_be16(f + folder_record::FINDER_FLAGS, kRootFinderFlags);
    put_be16(f + folder_record::LOCATION, kRootLocation[0]);
    put_be16(f + folder_record::LOCATION + 2, kRootLocation[1]);
    put_be16(f + folder_record::VIEW, kRootView);
    at = static_cast<std::size_t>(f - b.data()) + folder_record::SIZE;

    // 2. The root's thread: keyed by its own CNID and no name.
    set_record_offset(b, 1, static_cast<std::uint16_t>(at));
    std::uint8_t* t = &b[put_catalog_key(b, at, CNID_ROOT_FOLDER, {})];
    t[thread_record::TYPE] = RECORD_FOLDER_THREAD;
    put_be32(t + thread_record::PARENT, CNID_ROOT_PARENT);
    put_counted(t + thread_record::NAME, name);
    at = static_cast<std::size_t>(t - b.data()) + thread_record::SIZE;

    // 3. The invisible Desktop file with its one-block resource fork.
    set_record_offset(b, 2, static_cast<std::uint16_t>(at));
    std::uint8_t* d = &b[put_catalog_key(b, at, CNID_ROOT_FOLDER, kDesktopName)];
    d[file_record::TYPE] = RECORD_FILE;
    std::memcpy(d + file_record::FINDER_TYPE, "FNDR", 4);
    std::memcpy(d + file_record::FINDER_CREATOR, "ERIK", 4);
    put_be16(d + file_record::FINDER_FLAGS, file_record::FINDER_INVISIBLE);
    put_be32(d + file_record::CNID, new_volume::DESKTOP_CNID);
    put_be32(d + file_record::RSRC_LOGICAL_SIZE, new_volume::DESKTOP_FORK_SIZE);
    put_be32(d + file_record::RSRC_PHYSICAL_SIZE, SECTOR_SIZE);
    put_be32(d + file_record::CREATE_DATE, now);
    put_be32(d + file_record::MODIFY_DATE, now);
    write_extent(d + file_record::RSRC_EXTENTS, {new_volume::DESKTOP_BLOCK, 1});
    at = static_cast<std::size_t>(d - b.data()) + file_record::SIZE;
    set_record_offset(b, 3, static_cast<std::uint16_t>(at));
}

void build_desktop_fork(NodeBuffer b) {
    // A resource fork with one 'STR ' resource, ID 0: "Finder 1.0".
    constexpr std::uint32_t kData = 256, kMap = 271, kDataLength = 15, kMapLength = 50;
    std::uint8_t* r = b.data();
    put_be32(r + 0, kData);
    put_be32(r + 4, kMap);
    put_be32(r + 8, kDataLength);
    put_be32(r + 12, kMapLength);
    put_be32(r + kData, 11);
    put_counted(r + kData + 4, "Finder 1.0");
    std::uint8_t* map = r + kMap;
    std::memcpy(map, r, 16);             // copy of the fork header
    put_be16(map + 24, 28);              // type list, from the map start
    put_be16(map + 26, kMapLength);      // name list: empty, at the map's end
    put_be16(map + 28, 0);               // one type
    std::memcpy(map + 30, "STR ", 4);
    put_be16(map + 34, 0);               // one resource of it
    put_be16(map + 36, 10);              // reference list, from the type list
    put_be16(map + 38, 0);               // ID 0
    put_be16(map + 40, 0xFFFF);          // no name
    map[42] = 0x04;                      // attributes; data offset 0 follows
}

std::vector<ExtentDescriptor> bad_block_runs(std::span<const std::uint8_t> bitmap,
                                             std::uint32_t block_count) {
    std::vector<ExtentDescriptor> runs;
    const std::uint32_t end = std::min<std::uint32_t>(block_count, static_cast<std::uint32_t>(bitmap.size() * 8));
    auto used = [&](std::uint32_t n) { return (bitmap[bit_byte(n)] & bit_mask(n)) != 0; };
    for (std::uint32_t n = new_volume::USED_BLOCKS; n < end;) {
        if (!used(n)) {
            ++n;
            continue;
        }
        const std::uint32_t start = n;
        while (n < end && used(n)) ++n;
        runs.push_back({static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(n - start)});
    }
    return runs;
}

bool build_bad_block_leaf(NodeBuffer b, std::span<const ExtentDescriptor> runs) {
    const std::size_t records = bad_block_records(runs.size());
    if (records == 0 || records > EXTENTS_LEAF_CAPACITY) return false;
    begin_leaf(b, static_cast<std::uint16_t>(records));
    std::uint32_t file_block = 0;   // where each record starts inside the bad-block file
    std::size_t at = node::FIRST_RECORD;
    for (std::size_t r = 0; r < records; ++r) {
        set_record_offset(b, static_cast<unsigned>(r), static_cast<std::uint16_t>(at));
        write_extents_key(&b[at], {FORK_DATA, new_volume::BAD_BLOCKS_CNID,
                                   static_cast<std::uint16_t>(file_block)});
        for (std::size_t i = 0; i < extent_record::DESCRIPTORS; ++i) {
            const std::size_t k = r * extent_record::DESCRIPTORS + i;
            if (k >= runs.size()) break;
            write_extent(&b[at + extents_key::SIZE + i * extent_descriptor::SIZE], runs[k]);
            file_block += runs[k].count;
        }
        at += extents_key::LEAF_RECORD_SIZE;
    }
    set_record_offset(b, static_cast<unsigned>(records), static_cast<std::uint16_t>(at));
    return true;
}

std::uint16_t count_free_blocks(std::span<const std::uint8_t> bitmap, std::uint32_t block_count) {
    std::uint32_t free = 0;
    for (std::uint32_t n = 0; n < block_count && bit_byte(n) < bitmap.size(); ++n)
        if (!(bitmap[bit_byte(n)] & bit_mask(n))) ++free;
    return static_cast<std::uint16_t>(free);
}

int format_volume(std::string_view name, bool quick) {
    name = volume_name_for_format(name);
    disk::DiskContext& c = disk::disk_context();
    c.total_sectors = std::uint32_t{c.cylinders} * c.heads * c.sectors_per_track;
    const std::uint32_t total = c.total_sectors;
    const std::uint32_t blocks = new_volume::block_count(total);

    DosBlock work(1, slot::TOTAL);
    const std::span<std::uint8_t> w = work.bytes();
    const std::span<std::uint8_t> bitmap = w.subspan(slot::BITMAP, SECTOR_SIZE);

    // In the IOCTL and driver modes the drive number is a DOS drive or a
    // driver unit, not a BIOS drive: those media get the quick format.
    const bool bios = c.mode == disk::ACCESS_BIOS || c.mode == disk::ACCESS_UNSET;
    const bool tracks = !quick && bios;
    if (tracks && !disk::track_format_available(c.drive)) return FORMAT_QUICK_ONLY;

    // From here on the old volume is gone: its bitmap, working copies and
    // MDB must not be flushed onto the new one.
    drop_working_copies();
    engine().mount_result = 0;
    if (tracks) {
        show_message(texts().formatting, texts().formatting_second);
        disk::set_ddpt_sectors();
        const disk::FormatBitmap marks{bitmap, new_volume::FIRST_BLOCK_SECTOR, blocks};
        std::uint16_t status;
        while ((status = disk::format_floppy_tracks(c.drive, marks)) == disk::FORMAT_MEDIA_CHANGED) {
        }
        if (status != 0) {
            report_format_error();
            return FORMAT_TRACKS_FAILED;
        }
    }

    // The bad blocks become extents of the bad-block file, so that nothing
    // ever frees them; they are not free in the MDB either.
    const std::vector<ExtentDescriptor> bad = bad_block_runs(bitmap, blocks);
    const NodeBuffer extents_leaf = node_at(w, slot::EXTENTS_LEAF);
    if (!bad.empty() && !build_bad_block_leaf(extents_leaf, bad)) {
        report_format_error();
        return FORMAT_TOO_MANY_BAD_TRACKS;
    }

    show_message(texts().creating, texts().creating_second);
    const std::uint32_t now = mac_date_now();
    for (std::uint32_t n = 0; n < new_volume::USED_BLOCKS; ++n) bitmap[bit_byte(n)] |= bit_mask(n);
    build_mdb(node_at(w, slot::MDB), name, now, total, count_free_blocks(bitmap, blocks));
    build_extents_header(node_at(w, slot::EXTENTS_HEADER),
                         static_cast<std::uint16_t>(bad_block_records(bad.size())));
    build_catalog_header(node_at(w, slot::CATALOG_HEADER));
    build_catalog_leaf(node_at(w, slot::CATALOG_LEAF), name, now);
    build_desktop_fork(node_at(w, slot::DESKTOP));
    std::fill_n(w.begin() + slot::BOOT, 2 * SECTOR_SIZE, std::uint8_t{0xF6});

    const std::uint32_t ext0 = new_volume::FIRST_BLOCK_SECTOR + new_volume::EXTENTS_START;
    const std::uint32_t cat0 = new_volume::FIRST_BLOCK_SECTOR + new_volume::CATALOG_START;
    std::vector<Write> writes = {
        {0, 18, slot::ZEROS},
        {18, 18, slot::ZEROS},
        {36, 18, slot::ZEROS},
        {MDB_SECTOR, 1, slot::MDB},
        {alternate_mdb_sector(total), 1, slot::MDB},
        {new_volume::BITMAP_SECTOR, 1, slot::BITMAP},
        {ext0, 1, slot::EXTENTS_HEADER},
    };
    if (!bad.empty()) writes.push_back({ext0 + 1, 1, slot::EXTENTS_LEAF});
    writes.push_back({cat0, 1, slot::CATALOG_HEADER});
    writes.push_back({cat0 + 1, 1, slot::CATALOG_LEAF});
    writes.push_back({new_volume::FIRST_BLOCK_SECTOR + new_volume::DESKTOP_BLOCK, 1, slot::DESKTOP});
    writes.push_back({0, 2, slot::BOOT});

    // Every write is tried, whatever failed before it.
    std::uint32_t sum = 0;
    for (const Write& wr : writes) {
        disk::SectorRequest rq;
        rq.op = disk::OP_WRITE;
        rq.drive = c.drive;
        rq.sector = wr.sector;
        rq.count = wr.count;
        rq.buffer = work.far() + wr.offset;
        sum += disk::sector_io(rq);
    }
    // What was written must be on the medium before FORMAT counts as done;
    // every medium, since a driver unit does not say which one is ours.
    if (!pc::flush_media() && sum == 0) sum = kFlushFailed;
    if (sum != 0) {
        show_message("Error writing data.");
        report_format_error();
        return static_cast<int>(std::min<std::uint32_t>(sum, 0x7FFF));
    }
    return FORMAT_OK;
}

}  // namespace hfs
