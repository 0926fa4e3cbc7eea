// FORMAT: the low-level format of a floppy through disk/format, then the
// empty volume written in one write group.
#include "engine/format.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "disk/format.h"
#include "disk/sector.h"
#include "disk/write_group.h"
#include "engine/bitmap.h"
#include "engine/btree_internal.h"
#include "engine/macdate.h"
#include "engine/medium.h"
#include "platform/pc/media.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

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
constexpr std::uint32_t ZEROS = 0;
constexpr std::uint32_t ZERO_SECTORS = 18;
constexpr std::uint32_t ZERO_BYTES = ZERO_SECTORS * SECTOR_SIZE;
constexpr std::uint32_t CATALOG_HEADER = ZERO_BYTES;
constexpr std::uint32_t EXTENTS_HEADER = CATALOG_HEADER + SECTOR_SIZE;
constexpr std::uint32_t MDB = EXTENTS_HEADER + SECTOR_SIZE;
constexpr std::uint32_t BITMAP = MDB + SECTOR_SIZE;
constexpr std::uint32_t CATALOG_LEAF = BITMAP + SECTOR_SIZE;
constexpr std::uint32_t EXTENTS_LEAF = CATALOG_LEAF + SECTOR_SIZE;
constexpr std::uint32_t DESKTOP = EXTENTS_LEAF + SECTOR_SIZE;
constexpr std::uint32_t BOOT = DESKTOP + SECTOR_SIZE;              // 2 sectors
constexpr std::uint32_t MAP = BOOT + 2 * SECTOR_SIZE;
constexpr std::uint32_t TOTAL = MAP + SECTOR_SIZE;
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

// Header node of a tree of the layout whose nodes 0 to used_nodes − 1 are in
// use; with records, the one leaf is node `leaf`.
void build_tree_header(NodeBuffer b, const VolumeLayout& v, std::uint16_t max_key_length,
                       std::uint32_t used_nodes, std::uint32_t leaf, std::uint32_t leaf_records) {
    b[node::TYPE] = NODE_TYPE_HEADER;
    b[node::HEIGHT] = 0;
    put_be16(&b[node::RECORD_COUNT], btree_header::RECORD_COUNT_VALUE);
    if (v.map_nodes()) put_be32(&b[node::FORWARD_LINK], 1);
    std::uint8_t* h = b.data();
    put_be16(h + btree_header::DEPTH, static_cast<std::uint16_t>(leaf ? 1 : 0));
    put_be32(h + btree_header::ROOT, leaf);
    put_be32(h + btree_header::LEAF_RECORDS, leaf_records);
    put_be32(h + btree_header::FIRST_LEAF, leaf);
    put_be32(h + btree_header::LAST_LEAF, leaf);
    put_be16(h + btree_header::NODE_SIZE_FIELD, static_cast<std::uint16_t>(NODE_SIZE));
    put_be16(h + btree_header::MAX_KEY_LENGTH, max_key_length);
    put_be32(h + btree_header::TOTAL_NODES, v.tree_nodes());
    put_be32(h + btree_header::FREE_NODES, v.tree_nodes() - used_nodes);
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

// Sectors of the medium in the selected drive; a driver unit does not say,
// and is taken for the floppy its geometry describes.
std::uint64_t medium_sectors(std::uint32_t geometry_sectors) {
    const auto n = medium_sector_count();
    return n ? *n : geometry_sectors;
}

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

std::uint32_t VolumeLayout::map_nodes() const {
    const std::uint32_t nodes = tree_nodes();
    if (nodes <= btree_header::MAP_NODES) return 0;
    const std::uint32_t per_node = bt::MAP_NODE_RECORD_SIZE * 8u;
    return (nodes - btree_header::MAP_NODES + per_node - 1) / per_node;
}

std::optional<VolumeLayout> plan_volume(std::uint64_t total_sectors) {
    if (total_sectors < new_volume::MIN_SECTORS || total_sectors > 0xFFFFFFFFu) return std::nullopt;
    VolumeLayout v;
    v.total_sectors = static_cast<std::uint32_t>(total_sectors);
    // Sectors outside the allocation area: boot blocks, MDB, the bitmap, and
    // the alternate MDB with the last sector.
    constexpr std::uint64_t kBitsPerSector = SECTOR_SIZE * 8;
    for (std::uint64_t spb = 1;; ++spb) {
        const std::uint64_t bitmap = (total_sectors / spb + kBitsPerSector - 1) / kBitsPerSector;
        const std::uint64_t reserved = new_volume::BITMAP_SECTOR + bitmap + 2;
        if (reserved >= total_sectors) return std::nullopt;
        const std::uint64_t blocks = (total_sectors - reserved) / spb;
        if (blocks > 0xFFFF) continue;
        const std::uint64_t tree_bytes = blocks / 128 * spb * SECTOR_SIZE;
        if (tree_bytes > 0xFFFFFFFFu) return std::nullopt;
        v.sectors_per_block = static_cast<std::uint32_t>(spb);
        v.bitmap_sectors = static_cast<std::uint32_t>(bitmap);
        v.block_count = static_cast<std::uint32_t>(blocks);
        v.tree_blocks = static_cast<std::uint32_t>(blocks / 128);
        return v;
    }
}

VolumeLayout floppy_layout() { return *plan_volume(new_volume::FLOPPY_SECTORS); }

void build_mdb(NodeBuffer b, const VolumeLayout& v, std::string_view name, std::uint32_t now,
               std::uint16_t free_blocks) {
    name = volume_name_for_format(name);
    std::uint8_t* m = b.data();
    put_be16(m + mdb::SIGNATURE, mdb::SIGNATURE_VALUE);
    put_be32(m + mdb::CREATE_DATE, now);
    put_be32(m + mdb::MODIFY_DATE, now);
    put_be32(m + mdb::BACKUP_DATE, now);
    put_be16(m + mdb::ROOT_FILE_COUNT, 1);
    put_be16(m + mdb::BITMAP_SECTOR, new_volume::BITMAP_SECTOR);
    put_be16(m + mdb::BLOCK_COUNT, static_cast<std::uint16_t>(v.block_count));
    put_be32(m + mdb::BLOCK_SIZE, v.block_size());
    put_be32(m + mdb::CLUMP_SIZE, v.clump_size());
    put_be16(m + mdb::FIRST_BLOCK_SECTOR, static_cast<std::uint16_t>(v.first_block_sector()));
    put_be32(m + mdb::NEXT_CNID, new_volume::NEXT_CNID);
    put_be16(m + mdb::FREE_BLOCKS, free_blocks);
    put_counted(m + mdb::VOLUME_NAME, name);
    put_be32(m + mdb::WRITE_COUNT, new_volume::WRITE_COUNT);
    put_be32(m + mdb::EXTENTS_CLUMP_SIZE, v.tree_bytes());
    put_be32(m + mdb::CATALOG_CLUMP_SIZE, v.tree_bytes());
    put_be32(m + mdb::FILE_COUNT, 1);
    const auto tree_blocks = static_cast<std::uint16_t>(v.tree_blocks);
    put_be32(m + mdb::EXTENTS_FILE_SIZE, v.tree_bytes());
    write_extent(m + mdb::EXTENTS_FILE_EXTENTS, {0, tree_blocks});
    put_be32(m + mdb::CATALOG_FILE_SIZE, v.tree_bytes());
    write_extent(m + mdb::CATALOG_FILE_EXTENTS, {static_cast<std::uint16_t>(v.catalog_start()), tree_blocks});
}

void build_extents_header(NodeBuffer b, const VolumeLayout& v, std::uint16_t bad_records) {
    const std::uint32_t used = 1 + v.map_nodes();
    build_tree_header(b, v, btree_header::EXTENTS_MAX_KEY_LENGTH, bad_records ? used + 1 : used,
                      bad_records ? used : 0, bad_records);
}

void build_catalog_header(NodeBuffer b, const VolumeLayout& v) {
    const std::uint32_t leaf = 1 + v.map_nodes();
    build_tree_header(b, v, btree_header::CATALOG_MAX_KEY_LENGTH, leaf + 1, leaf, 3);
}

void build_map_node(NodeBuffer b, const VolumeLayout& v, std::uint32_t k) {
    if (k < v.map_nodes()) put_be32(&b[node::FORWARD_LINK], k + 1);
    b[node::TYPE] = NODE_TYPE_MAP;
    put_be16(&b[node::RECORD_COUNT], 1);
    set_record_offset(b, 0, static_cast<std::uint16_t>(node::FIRST_RECORD));
    set_record_offset(b, 1, static_cast<std::uint16_t>(node::FIRST_RECORD + bt::MAP_NODE_RECORD_SIZE));
}

void build_catalog_leaf(NodeBuffer b, const VolumeLayout& v, std::string_view name, std::uint32_t now) {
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
    put_be32(d + file_record::RSRC_PHYSICAL_SIZE, v.block_size());
    put_be32(d + file_record::CREATE_DATE, now);
    put_be32(d + file_record::MODIFY_DATE, now);
    write_extent(d + file_record::RSRC_EXTENTS, {static_cast<std::uint16_t>(v.desktop_block()), 1});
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
                                             const VolumeLayout& v) {
    std::vector<ExtentDescriptor> runs;
    const std::uint32_t end = std::min<std::uint32_t>(v.block_count, static_cast<std::uint32_t>(bitmap.size() * 8));
    auto used = [&](std::uint32_t n) { return (bitmap[bit_byte(n)] & bit_mask(n)) != 0; };
    for (std::uint32_t n = v.used_blocks(); n < end;) {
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
    for (std::uint32_t n = 0; n < block_count; ++n)
        if (bit_byte(n) >= bitmap.size() || !(bitmap[bit_byte(n)] & bit_mask(n))) ++free;
    return static_cast<std::uint16_t>(free);
}

int format_volume(std::string_view name, bool quick) {
    name = volume_name_for_format(name);
    disk::DiskContext& c = disk::disk_context();
    c.total_sectors = std::uint32_t{c.cylinders} * c.heads * c.sectors_per_track;
    const std::uint64_t sectors = medium_sectors(c.total_sectors);
    const std::optional<VolumeLayout> planned = plan_volume(sectors);
    if (!planned) {
        show_message(sectors < new_volume::MIN_SECTORS ? "This medium is too small for an HFS volume."
                                                       : "This medium is too large for an HFS volume.");
        report_format_error();
        return FORMAT_MEDIUM_SIZE;
    }
    const VolumeLayout& v = *planned;
    // Only a 1.44 MB floppy has tracks to lay down; any other medium is an
    // image, a partition or a device that takes the quick format.
    const bool floppy = sectors == new_volume::FLOPPY_SECTORS;

    const pc::DosBlock work(slot::TOTAL);
    if (!work) {
        report_format_error();
        return FORMAT_TRACKS_FAILED;
    }
    const std::span<std::uint8_t> w = work.bytes();
    const std::span<std::uint8_t> bitmap = w.subspan(slot::BITMAP, SECTOR_SIZE);

    // In the IOCTL and driver modes the drive number is a DOS drive or a
    // driver unit, not a BIOS drive: those media get the quick format.
    const bool bios = c.mode == disk::ACCESS_BIOS || c.mode == disk::ACCESS_UNSET;
    const bool tracks = !quick && bios && floppy;
    if (tracks && !disk::track_format_available(c.drive)) return FORMAT_QUICK_ONLY;

    // From here on the old volume is gone: its bitmap, working copies and
    // MDB must not be flushed onto the new one, nor writes held for them.
    drop_working_copies();
    disk::abandon_write_group();
    engine().mount_result = 0;
    if (tracks) {
        show_message(texts().formatting, texts().formatting_second);
        disk::set_ddpt_sectors();
        const disk::FormatBitmap marks{bitmap, v.first_block_sector(), v.block_count};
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
    const std::vector<ExtentDescriptor> bad = bad_block_runs(bitmap, v);
    const NodeBuffer extents_leaf = node_at(w, slot::EXTENTS_LEAF);
    if (!bad.empty() && !build_bad_block_leaf(extents_leaf, bad)) {
        report_format_error();
        return FORMAT_TOO_MANY_BAD_TRACKS;
    }

    show_message(texts().creating, texts().creating_second);
    const std::uint32_t now = mac_date_now();
    for (std::uint32_t n = 0; n < v.used_blocks(); ++n) bitmap[bit_byte(n)] |= bit_mask(n);
    build_mdb(node_at(w, slot::MDB), v, name, now, count_free_blocks(bitmap, v.block_count));
    build_extents_header(node_at(w, slot::EXTENTS_HEADER), v,
                         static_cast<std::uint16_t>(bad_block_records(bad.size())));
    build_catalog_header(node_at(w, slot::CATALOG_HEADER), v);
    build_catalog_leaf(node_at(w, slot::CATALOG_LEAF), v, name, now);
    build_desktop_fork(node_at(w, slot::DESKTOP));
    std::fill_n(w.begin() + slot::BOOT, 2 * SECTOR_SIZE, std::uint8_t{0xF6});

    // Every write is tried, whatever failed before it; together they are one
    // write group, so that a kill leaves the old volume or the whole new one.
    std::uint32_t sum = 0;
    auto put = [&](std::uint32_t sector, std::uint16_t count, std::uint32_t offset) {
        disk::SectorRequest rq;
        rq.op = disk::OP_WRITE;
        rq.drive = c.drive;
        rq.sector = sector;
        rq.count = count;
        rq.buffer = work.far() + offset;
        sum += disk::sector_io(rq);
    };
    auto put_map_nodes = [&](std::uint32_t tree_sector) {
        for (std::uint32_t k = 1; k <= v.map_nodes(); ++k) {
            std::fill_n(w.begin() + slot::MAP, SECTOR_SIZE, std::uint8_t{0});
            build_map_node(node_at(w, slot::MAP), v, k);
            put(tree_sector + k, 1, slot::MAP);
        }
    };
    disk::begin_write_group();
    // Zeros first over everything up to the end of the Desktop file's block
    // (the floppy: sectors 0-53); the data area keeps what it held.
    const std::uint32_t zero_end =
        floppy ? new_volume::ZEROED_SECTORS : v.sector_of_block(v.used_blocks());
    for (std::uint32_t at = 0; at < zero_end; at += slot::ZERO_SECTORS)
        put(at, static_cast<std::uint16_t>(std::min(slot::ZERO_SECTORS, zero_end - at)), slot::ZEROS);
    put(MDB_SECTOR, 1, slot::MDB);
    put(v.alternate_mdb_sector(), 1, slot::MDB);
    put(new_volume::BITMAP_SECTOR, 1, slot::BITMAP);
    const std::uint32_t ext0 = v.sector_of_block(0);
    const std::uint32_t cat0 = v.sector_of_block(v.catalog_start());
    put(ext0, 1, slot::EXTENTS_HEADER);
    put_map_nodes(ext0);
    if (!bad.empty()) put(ext0 + 1, 1, slot::EXTENTS_LEAF);
    put(cat0, 1, slot::CATALOG_HEADER);
    put_map_nodes(cat0);
    put(cat0 + 1 + v.map_nodes(), 1, slot::CATALOG_LEAF);
    put(v.sector_of_block(v.desktop_block()), 1, slot::DESKTOP);
    // A floppy's boot blocks as its tracks leave them; other media get zeros.
    if (floppy) put(0, 2, slot::BOOT);
    if (const std::uint16_t st = disk::commit_write_group(); st != 0 && sum == 0) sum = st;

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
