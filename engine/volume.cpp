// The engine's state, the mount, the log-in and the working copies.
#include "engine/volume.h"

#include <algorithm>
#include <cstring>

#include "disk/sector.h"
#include "engine/bitmap.h"
#include "engine/btree.h"
#include "engine/medium.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "ui/front_end.h"

namespace hfs {
namespace {

// The one instance behind engine(). engine_init and engine_exit replace its contents by
// assignment, so a reference to it stays valid while the cursors' buffer pointers do not.
Engine g_engine;
// Null selects enter_root_default in log_in_volume.
EnterRootHook g_enter_root = nullptr;
// While set, damage() records without showing: the caller shows the text
// its own way (the fatal path of the log-in).
bool g_quiet_damage = false;

// Sets just the identity of the folder; the listing and its capacity stay as they are.
void enter_root_default() {
    CurrentFolder& f = engine().current_folder;
    f.cnid = CNID_ROOT_FOLDER;
    f.parent_cnid = CNID_ROOT_PARENT;
    f.display_name = "Root ";
}

// Points the cursors into the buffer block, so it needs buffers.bytes set first. Node and header
// get separate 512-byte slices: for the catalog, offsets 1024 and 2560.
void setup_cursors(Engine& e) {
    e.catalog_cursor.node = e.buffers.at(EngineBuffers::CATALOG_NODE);
    e.catalog_cursor.header = e.buffers.at(EngineBuffers::CATALOG_HEADER);
    e.catalog_cursor.is_catalog = 1;
    e.extents_cursor.node = e.buffers.at(EngineBuffers::EXTENTS_NODE);
    e.extents_cursor.header = e.buffers.at(EngineBuffers::EXTENTS_HEADER);
    e.extents_cursor.is_catalog = 0;
}

// Brings a cursor back to the state before a load. The buffer pointers and is_catalog are kept, so
// load_tree_file can fill the same cursor again.
void drop_tree(TreeCursor& c) {
    detach_tree(c);
    c.work_file.open = false;
    c.work_file.bytes.clear();
    // clear() alone keeps the capacity, and a tree file can be large; this asks for the memory
    // back.
    c.work_file.bytes.shrink_to_fit();
    c.work_file.dirty.clear();
    c.work_file.loaded.clear();
    c.node_number = 0;
    c.record_index = 0;
    c.file_size = 0;
    // The pointers are null until engine_init has run, and engine_exit may come here without it.
    if (c.header) std::memset(c.header, 0, NODE_SIZE);
    if (c.node) std::memset(c.node, 0, NODE_SIZE);
}

// Reads nodes of a tree file into its working copy (sized for the whole
// file), straight into place, in requests as large as the buffer.
class NodeReader {
public:
    // Turns the extents into pieces that map node numbers to absolute sectors, one node being one
    // sector. With 2 sectors per block and blocks starting at sector 16, a run of 3 blocks from
    // block 10 becomes nodes 0 to 5 from sector 36. The reader keeps references to both vectors:
    // they must outlive it, and bytes must not be resized meanwhile.
    NodeReader(const std::vector<ExtentDescriptor>& runs, NodeBytes& bytes,
               std::vector<bool>& loaded)
        : bytes_(bytes), loaded_(loaded) {
        const VolumeGeometry& g = engine().geometry;
        std::uint32_t node = 0;
        for (const ExtentDescriptor& d : runs) {
            const std::uint32_t n = std::uint32_t{d.count} * g.sectors_per_block;
            pieces_.push_back({node, node + n, d.start * g.sectors_per_block + g.first_block_sector});
            node += n;
        }
    }
    std::uint32_t nodes() const { return static_cast<std::uint32_t>(loaded_.size()); }
    // Nodes first to last - 1; false on a read error.
    bool read(std::uint32_t first, std::uint32_t last) {
        // Appends what the copier delivers at a moving pointer inside the working copy. It checks
        // no bound: the node range asked for is the limit.
        struct Into : FileSink {
            std::uint8_t* at;
            explicit Into(std::uint8_t* p) : at(p) {}
            bool write(std::span<const std::uint8_t> b) override {
                std::memcpy(at, b.data(), b.size());
                at += b.size();
                return true;
            }
        };
        // A range may cross extents, so it is clipped to each piece. With pieces 0 to 5 and 6 to
        // 9, read(4, 8) takes nodes 4 and 5 from the first and 6 and 7 from the second.
        for (const Piece& p : pieces_) {
            const std::uint32_t from = std::max(first, p.first), to = std::min(last, p.end);
            if (from >= to) continue;
            Into sink(bytes_.data() + std::size_t{from} * NODE_SIZE);
            // On failure no node of this request is marked loaded; pieces completed before it stay
            // marked.
            if (read_sectors_to_file(sink, p.sector + (from - p.first), to - from, buffer_) != 0) return false;
            for (std::uint32_t n = from; n < to; ++n) loaded_[n] = true;
        }
        return true;
    }
    // Every node not read yet.
    bool read_rest() {
        // Gathers neighbouring unread nodes into one range and skips those already held. With
        // nodes 0 and 5 of 8 loaded, it reads 1 to 4, then 6 and 7.
        for (std::uint32_t n = 0; n < nodes();) {
            if (loaded_[n]) {
                ++n;
                continue;
            }
            std::uint32_t end = n + 1;
            while (end < nodes() && !loaded_[end]) ++end;
            if (!read(n, end)) return false;
            n = end;
        }
        return true;
    }
    const std::uint8_t* node(std::uint32_t n) const { return bytes_.data() + std::size_t{n} * NODE_SIZE; }
    bool has(std::uint32_t n) const { return loaded_[n]; }

private:
    struct Piece {
        std::uint32_t first, end, sector;  // nodes first to end - 1 from that sector
    };
    std::vector<Piece> pieces_;
    NodeBytes& bytes_;
    std::vector<bool>& loaded_;
    // Allocated once and shared by all requests of this reader.
    const TransferBuffer buffer_;
};

// Free nodes between two in use that are read with them rather than
// skipped: fewer, larger requests.
constexpr std::uint32_t NODE_GAP_READ = 32;

// The nodes of a tree file that hold anything: the header, the map nodes,
// every node the map marks in use. When the header or the map chain is
// not sound, or a node read links to one not read, the whole file is read
// (what the tree then holds is for attach_tree and the check to judge).
EngineStatus read_tree_nodes(const std::vector<ExtentDescriptor>& runs, NodeBytes& bytes,
                             std::vector<bool>& loaded) {
    NodeReader r(runs, bytes, loaded);
    const std::uint32_t nodes = r.nodes();
    auto everything = [&] { return r.read_rest() ? EngineStatus::OK : EngineStatus::READ_ERROR; };
    // Node 0 must be in memory before the checks below look at it. A copy of no nodes counts as
    // read.
    if (nodes == 0 || !r.read(0, 1)) return nodes == 0 ? EngineStatus::OK : EngineStatus::READ_ERROR;
    namespace bh = btree_header;
    const std::uint8_t* h = r.node(0);
    const NodeView hv{h, NODE_SIZE};
    const std::uint32_t total = be32(h + bh::TOTAL_NODES);
    const auto map_at = record_offset(hv, 2);
    // total must not exceed the nodes held: the loops below use it as the bound for indexes into
    // the copy. The map record must sit at its fixed offset because its bits are read from there
    // directly.
    if (node_type(hv) != NODE_TYPE_HEADER || record_count(hv) != 3 || !map_at || *map_at != bh::MAP_RECORD ||
        be16(h + bh::NODE_SIZE_FIELD) != NODE_SIZE || total < 1 || total > nodes)
        return everything();

    // The map: the header's record, then the map nodes chained from it.
    std::vector<bool> used(total, false);
    // The header node counts as in use whatever its map bit says.
    used[0] = true;
    for (std::uint32_t n = 0; n < std::min<std::uint32_t>(total, bh::MAP_NODES); ++n)
        used[n] = used[n] || (h[bh::MAP_RECORD + bit_byte(n)] & bit_mask(n));
    std::uint32_t covered = bh::MAP_NODES;
    // The chain is followed one node at a time, since the next link is known only after a read. A
    // sound chain has fewer than total nodes, so reaching total hops means it loops.
    for (std::uint32_t m = forward_link(hv), hops = 0; m != 0; ++hops) {
        if (m >= total || hops >= total) return everything();
        if (!r.read(m, m + 1)) return EngineStatus::READ_ERROR;
        const NodeView v{r.node(m), NODE_SIZE};
        const auto rec = record_span(v, 0);
        if (node_type(v) != NODE_TYPE_MAP || !rec) return everything();
        // Bit i of this record stands for node covered + i. A record of 100 bytes covers 800
        // nodes; bits past the tree's last node are ignored.
        for (std::uint32_t i = 0; i < std::uint32_t{rec->length} * 8u && covered + i < total; ++i)
            used[covered + i] = used[covered + i] || (v[rec->offset + bit_byte(i)] & bit_mask(i));
        covered += std::uint32_t{rec->length} * 8u;
        m = forward_link(v);
    }

    // Reads the marked nodes in runs. A map node read above may be read again when it falls inside
    // a run.
    for (std::uint32_t n = 1; n < total;) {
        if (!used[n] || r.has(n)) {
            ++n;
            continue;
        }
        std::uint32_t end = n + 1, gap = 0;
        // end stays one past the last node in use, so free nodes after it are not read. Up to 32
        // free nodes between two used ones are bridged: 5 and 38 go into one request, 5 and 39
        // into two.
        for (std::uint32_t k = end; k < total && gap <= NODE_GAP_READ; ++k) {
            if (used[k]) {
                end = k + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        if (!r.read(n, end)) return EngineStatus::READ_ERROR;
        n = end;
    }

    // A link to a node not read: the map is not to be trusted.
    auto linked = [&](std::uint32_t to) { return to == 0 || to >= total || r.has(to); };
    // Zero means no link, and numbers from total up are let through here; what triggers the full
    // read is a link inside the tree to a node still unread.
    if (!linked(be32(h + bh::ROOT)) || !linked(be32(h + bh::FIRST_LEAF)) || !linked(be32(h + bh::LAST_LEAF)))
        return everything();
    for (std::uint32_t n = 1; n < total; ++n) {
        // A node not read holds zeros and has no links to follow.
        if (!r.has(n)) continue;
        const NodeView v{r.node(n), NODE_SIZE};
        if (!linked(forward_link(v)) || !linked(backward_link(v))) return everything();
        if (node_type(v) != NODE_TYPE_INDEX) continue;
        // The data of an index record begins with the 32-bit number of its child node; a record
        // with less than 4 bytes of data is passed over.
        for (unsigned i = 0, count = record_count(v); i < count; ++i) {
            const auto k = keyed_record(v, i);
            if (k && k->data_length() >= 4 && !linked(be32(r.node(n) + k->data_offset))) return everything();
        }
    }
    return EngineStatus::OK;
}

// Copies a B*-tree file into its working copy: the blocks of its extents,
// header node first. Quiet: the caller reports.
EngineStatus load_tree_file(TreeCursor& c, std::uint32_t size, const ExtentRecord& extents,
                            std::uint32_t cnid, bool overflow_allowed) {
    // Needs a usable geometry: the block size is a divisor below. The cursor is not touched until
    // the nodes have been read, so an earlier failure leaves it as it was.
    const VolumeGeometry& g = engine().geometry;
    const std::uint64_t bs = g.block_size;
    // 64 bits, because the product can pass 4 GiB: 65535 blocks of 128 KB come to about 8 GB.
    const std::uint64_t volume_bytes = std::uint64_t{g.block_count} * bs;
    if (size < NODE_SIZE || size > volume_bytes)
        return damage(std::string(c.is_catalog ? "catalog" : "extents") + " file size");
    // Rounded up to whole blocks: 10000 bytes in blocks of 1024 take 10.
    const auto blocks = static_cast<std::uint32_t>((size + bs - 1) / bs);

    std::vector<ExtentDescriptor> runs;
    // The catalog may continue in the extents tree. The extents file cannot, since its further
    // extents would have to be looked up in itself, so its own record must cover it all.
    EngineStatus st = overflow_allowed ? fork_extents(extents, cnid, FORK_DATA, blocks, runs)
                                       : EngineStatus::OK;
    if (!overflow_allowed) {
        std::uint32_t done = 0;
        for (const ExtentDescriptor& d : extents) {
            if (d.empty() || done >= blocks) break;
            // Added in 32 bits: start and count are 16-bit values whose sum could wrap and look
            // valid.
            if (std::uint32_t{d.start} + d.count > g.block_count)
                return damage("extents file extent outside the volume");
            // The last extent is cut to what the file needs: extents of 4, 4 and 4 blocks for a
            // file of 10 give runs of 4, 4 and 2.
            const std::uint32_t n = std::min<std::uint32_t>(d.count, blocks - done);
            if (n) runs.push_back({d.start, static_cast<std::uint16_t>(n)});
            done += n;
        }
        if (done < blocks) return damage("extents file shorter than its size");
    }
    if (st != EngineStatus::OK) return st;

    // Sized in whole blocks, so the copy may hold more nodes than the file size calls for.
    NodeBytes bytes(std::size_t{blocks} * bs);
    std::vector<bool> loaded(bytes.size() / NODE_SIZE, false);
    const EngineStatus read = read_tree_nodes(runs, bytes, loaded);
    if (read != EngineStatus::OK) return read;
    c.work_file.bytes = std::move(bytes);
    c.work_file.loaded = std::move(loaded);
    // Must follow the move, as the flags are sized from bytes. It also saves node 0 as the medium
    // holds it, which the correction of the free count below does not alter: that goes to
    // c.header.
    c.work_file.mark_all_clean();
    c.work_file.open = true;
    c.file_size = size;
    std::memcpy(c.header, c.work_file.bytes.data(), NODE_SIZE);
    // A free count larger than the tree cannot be right.
    if (be32(c.header + btree_header::FREE_NODES) > be32(c.header + btree_header::TOTAL_NODES))
        put_be32(c.header + btree_header::FREE_NODES, 0);
    st = attach_tree(c);
    if (st != EngineStatus::OK) {
        // Leaves the copy closed. Otherwise open_extents_copy would find it open and answer OK for
        // a tree that failed its checks.
        drop_tree(c);
        return st;
    }
    return EngineStatus::OK;
}

// Starts a new verdict on the volume: the damage record is cleared before the first check, since
// damage() keeps the first text it is given. The geometry is checked before load_tree_file
// calculates with it.
EngineStatus make_catalog_copy() {
    Engine& e = engine();
    drop_working_copies();
    e.damaged = false;
    e.damage_text.clear();
    if (e.mount_result <= 0) return EngineStatus::NOT_FOUND;
    if (const auto problem = geometry_problem()) return damage(*problem);

    const std::uint32_t size = be32(mdb_buffer() + mdb::CATALOG_FILE_SIZE);
    show_message("Copying catalog...");
    const ExtentRecord extents = read_extent_record(mdb_buffer() + mdb::CATALOG_FILE_EXTENTS);
    if (extents[0].count == 0) return EngineStatus::READ_ERROR;
    return load_tree_file(e.catalog_cursor, size, extents, CNID_CATALOG_FILE, true);
}

}  // namespace

Engine& engine() { return g_engine; }

// Later calls leave the first text in place but still return DAMAGED, so a caller can write
// "return damage(...)" at any failed check.
EngineStatus damage(std::string_view what) {
    Engine& e = engine();
    if (!e.damaged) {
        e.damaged = true;
        e.damage_text = "The volume is damaged: ";
        e.damage_text.append(what).append(".");
        if (!g_quiet_damage) show_message(e.damage_text);
    }
    return EngineStatus::DAMAGED;
}

std::string node_text(const TreeCursor& cursor, std::uint32_t n) {
    return std::string(cursor.is_catalog ? "catalog node " : "extents node ") + std::to_string(n);
}

bool MemorySource::read(std::span<std::uint8_t> out) {
    // All or nothing: a request for more than is left fails and does not move the position. The
    // subtraction cannot wrap as long as position is advanced by this method alone.
    if (bytes.size() - position < out.size()) return false;
    std::memcpy(out.data(), bytes.data() + position, out.size());
    position += out.size();
    return true;
}

// ---------------------------------------------------------------------------

void engine_init() {
    Engine& e = g_engine;
    e = Engine{};
    e.buffers.block = pc::dos_alloc(EngineBuffers::SIZE);
    // At start-up, before any volume: the program cannot go on without it.
    if (e.buffers.block.is_null()) fatal_error("Not enough memory. Quitting.");
    e.buffers.bytes = pc::host_ptr(e.buffers.block, EngineBuffers::SIZE);
    std::memset(e.buffers.bytes, 0, EngineBuffers::SIZE);
    setup_cursors(e);
    disk::disk_context().work_buffer = e.buffers.far(EngineBuffers::WORK);
    e.current_folder = CurrentFolder{};
    e.current_folder.display_name.clear();
    // The listing is sized in bytes, while capacity counts entries.
    e.current_folder.listing.assign(std::size_t{LISTING_MIN_CAPACITY} * LISTING_ENTRY_SIZE, 0);
    e.current_folder.capacity = LISTING_MIN_CAPACITY;
}

void engine_exit() {
    Engine& e = g_engine;
    // Has to come before the block is freed, because drop_tree clears the node and header buffers
    // inside it.
    drop_working_copies();
    if (!e.buffers.block.is_null()) {
        // The disk layer's pointer is withdrawn only if it still points into this block; a buffer
        // set by someone else is left alone.
        if (disk::disk_context().work_buffer == e.buffers.far(EngineBuffers::WORK))
            disk::disk_context().work_buffer = {};
        pc::dos_free(e.buffers.block);
    }
    // The block pointer becomes null again, so a second call frees nothing.
    e = Engine{};
}

void drop_working_copies() {
    Engine& e = engine();
    drop_tree(e.catalog_cursor);
    drop_tree(e.extents_cursor);
    drop_bitmap();
    // The verdict and the file number were found from the copies just dropped.
    e.write_check = WriteCheck::NOT_RUN;
    e.largest_file_number = 0;
}

// ---------------------------------------------------------------------------

std::uint16_t engine_sector_io(std::uint16_t op, std::uint32_t sector, std::uint16_t count,
                               pc::FarPtr buffer) {
    disk::SectorRequest rq;
    rq.op = op;
    rq.drive = disk::disk_context().drive;
    rq.sector = sector;
    rq.count = count;
    rq.buffer = buffer;
    return disk::sector_io(rq);
}

int mount_volume() {
    Engine& e = engine();
    // The MDB read below replaces the one the working copies and the bitmap
    // belong to: a flush after it must not write them onto another volume.
    drop_working_copies();
    // Set first, so that the early return for a blank floppy reports 0, no Macintosh volume.
    e.mount_result = 0;
    const disk::DiskContext& ctx = disk::disk_context();
    const pc::FarPtr buf = e.buffers.far(EngineBuffers::WORK);
    // Any mode other than IOCTL and driver requests is treated as BIOS.
    const bool bios = ctx.mode != disk::ACCESS_IOCTL && ctx.mode != disk::ACCESS_DRIVER;
    const bool windows = disk::disk_tool().kind == disk::ToolKind::WINDOWS;
    if (!bios) disk::before_first_read();
    if (windows) show_message("Analyzing the volume...");
    // Read into the work buffer and copied to the MDB buffer only on success.
    const std::uint16_t st = engine_sector_io(disk::OP_READ, MDB_SECTOR, 1, buf);
    if (st != 0) {
        // No address marks at all: a blank floppy, not a Macintosh volume.
        if (bios && st == 2) return e.mount_result;
        if (windows) {
            // A message box; in BIOS mode the Windows tool then counts the
            // floppy as no Macintosh volume.
            show_message("Drive not ready or no floppy disk.");
            wait_key();
            if (bios) return e.mount_result;
        } else {
            show_message("Drive not ready or no floppy disk.", "Hit a key...");
            wait_key();
        }
        e.mount_result = -1;
        return e.mount_result;
    }
    std::memcpy(mdb_buffer(), e.buffers.at(EngineBuffers::WORK), mdb::SIZE);
    if (be16(mdb_buffer() + mdb::SIGNATURE) != mdb::SIGNATURE_VALUE) {
        e.mount_result = disk::identify_dos_medium();
        return e.mount_result;
    }
    e.mount_result = static_cast<int>(MDB_SECTOR);

    VolumeGeometry g;
    g.mdb_sector = MDB_SECTOR;
    const std::uint16_t first_block = be16(mdb_buffer() + mdb::FIRST_BLOCK_SECTOR);
    g.bitmap_sector = be16(mdb_buffer() + mdb::BITMAP_SECTOR);
    // The MDB lies 2 sectors into the volume, so this is the volume's start plus the MDB's
    // relative value: 2 - 2 + 16 gives 16.
    g.first_block_sector = g.mdb_sector - 2 + first_block;
    g.block_count = be16(mdb_buffer() + mdb::BLOCK_COUNT);
    g.block_size = be32(mdb_buffer() + mdb::BLOCK_SIZE);
    // 0 marks a block size that is no multiple of the sector size; geometry_problem then refuses
    // the volume.
    g.sectors_per_block = g.block_size % SECTOR_SIZE == 0 ? g.block_size / SECTOR_SIZE : 0;
    // The bitmap is taken to fill the space up to block 0: from sector 3 to 16 makes 13 sectors.
    // The test keeps the 16-bit difference from wrapping.
    g.bitmap_sectors = first_block > g.bitmap_sector
                           ? static_cast<std::uint16_t>(first_block - g.bitmap_sector)
                           : 0;
    g.medium_sectors = medium_sector_count();

    // The alternate MDB: the medium's second-to-last sector when its size is
    // known, else the floppy rule (the sector after the last block past it).
    const std::uint64_t alloc_end =
        std::uint64_t{g.first_block_sector} + std::uint64_t{g.block_count} * g.sectors_per_block;
    // On a medium of 2880 sectors the alternate is sector 2878, provided the blocks end at or
    // before it. When the medium's size is known but leaves no room, the field stays empty and the
    // other rules are not tried.
    if (g.medium_sectors) {
        if (*g.medium_sectors >= 4 && *g.medium_sectors - 2 >= alloc_end)
            g.alternate_mdb_sector = static_cast<std::uint32_t>(*g.medium_sectors - 2);
    } else if (ctx.total_sectors >= 4 && alloc_end <= ctx.total_sectors - 2u) {
        g.alternate_mdb_sector = ctx.total_sectors - 2u;
    } else if (alloc_end <= 0xFFFFFFFFu) {
        g.alternate_mdb_sector = static_cast<std::uint32_t>(alloc_end);
    }
    e.geometry = g;
    return e.mount_result;
}

// The text returned is a fragment that damage() puts into its sentence. The block size is tested
// first, as the end of the allocation area depends on sectors_per_block.
std::optional<std::string> geometry_problem() {
    const VolumeGeometry& g = engine().geometry;
    const std::uint32_t bs = g.block_size;
    if (bs == 0 || bs % SECTOR_SIZE != 0)
        return "allocation block size " + std::to_string(bs);
    if (g.block_count == 0) return std::string("no allocation blocks");
    if (g.bitmap_sector <= MDB_SECTOR || g.bitmap_sectors == 0)
        return std::string("volume bitmap position");
    // One 512-byte sector holds 4096 bits, one per block: 13 sectors serve up to 53248 blocks.
    if (std::uint32_t{g.bitmap_sectors} * 4096u < g.block_count)
        return std::string("volume bitmap size");
    const std::uint64_t alloc_end =
        std::uint64_t{g.first_block_sector} + std::uint64_t{g.block_count} * g.sectors_per_block;
    // Skipped when the PC cannot tell the medium's size.
    if (g.medium_sectors && alloc_end > *g.medium_sectors)
        return std::string("allocation blocks past the end of the medium");
    return std::nullopt;
}

void set_enter_root_hook(EnterRootHook hook) { g_enter_root = hook; }

void mount_volume_or_exit() {
    const int r = mount_volume();
    if (r == 0) {
        show_message("This is not a 1.44 MB Mac HD volume.", "Quitting...");
        pc::terminate(1);
    }
    // No text here: mount_volume has already shown its message and waited for a key.
    if (r == -1) pc::terminate(2);
    if (r < 0) {
        std::string text = "This is a MS-DOS floppy disk";
        // The result is minus the media descriptor: 249 is F9 hex and 240 is F0 hex. Other
        // negative values get the text without a size.
        if (r == -249) text += " (Typ 720 KB).";
        else if (r == -240) text += " (Typ 1.44 MB).";
        show_message(text);
        pc::terminate(2);
    }
}

// The order matters: the first two steps end the program on failure, so the root folder is entered
// only with a catalog copy open.
void log_in_volume() {
    mount_volume_or_exit();
    open_catalog_copy();
    (g_enter_root ? g_enter_root : enter_root_default)();
}

int open_catalog_copy() {
    // Keeps damage() from showing the text, which fatal_error shows below; otherwise it would
    // appear twice.
    g_quiet_damage = true;
    const EngineStatus st = make_catalog_copy();
    g_quiet_damage = false;
    if (st == EngineStatus::DAMAGED) fatal_error(engine().damage_text);
    // Covers NOT_FOUND as well as a failed read.
    if (st != EngineStatus::OK) fatal_error("Error reading data. Restart the program.");
    return 1;
}

EngineStatus try_open_catalog_copy(bool shown) {
    g_quiet_damage = true;
    const EngineStatus st = make_catalog_copy();
    g_quiet_damage = false;
    // With no message wanted, the status and damage_text are all the caller gets. NOT_FOUND has no
    // message in either case.
    if (!shown) return st;
    if (st == EngineStatus::DAMAGED) show_message(engine().damage_text);
    else if (st == EngineStatus::READ_ERROR) show_message("Error reading data.");
    return st;
}

EngineStatus open_extents_copy(TreeCursor& cursor, bool shown) {
    // Makes repeated calls cheap and keeps changes already made in the open copy.
    if (cursor.work_file.open) return EngineStatus::OK;
    Engine& e = engine();
    if (!e.catalog_cursor.work_file.open && e.mount_result <= 0) return EngineStatus::NOT_FOUND;
    if (shown) show_message("Copying extensions...");
    const std::uint32_t size = be32(mdb_buffer() + mdb::EXTENTS_FILE_SIZE);
    const ExtentRecord extents = read_extent_record(mdb_buffer() + mdb::EXTENTS_FILE_EXTENTS);
    // The old value is saved and put back, not just cleared: if the caller is already quiet, it
    // reports the failure itself and nothing is shown here. `shown` governs the progress text
    // alone, not the error messages.
    const bool quiet = g_quiet_damage;
    g_quiet_damage = true;
    const EngineStatus st = load_tree_file(cursor, size, extents, CNID_EXTENTS_FILE, false);
    g_quiet_damage = quiet;
    if (st == EngineStatus::READ_ERROR) {
        if (!quiet) show_message("Error reading data.");
    } else if (st == EngineStatus::DAMAGED && !quiet) {
        show_message(e.damage_text);
    }
    return st;
}

}  // namespace hfs
