// The volume engine's state, the mount, the working copies of the two
// B*-tree files, the block copier and the flush.
//
// One Engine per program (engine()). Everything the engine knows about the
// logged-in volume lives in it: the 4 KB buffer block, the two TreeCursors
// with their working copies, the MDB (inside the buffer block), the geometry,
// mount_result, the loaded bitmap and the current folder.
//
// The working copy of a tree file is an in-memory node store: byte n of the
// store is byte n of the file, node n at n x 512. Nothing reaches the medium
// between flushes; a damaged structure found on the volume (damage()) stops
// the operation, shows one clear message, and from then on flush_volume
// writes nothing until the next log-in.
//
// Reaches the medium only through disk::sector_io; asks the PC (platform/pc)
// for the medium's size and for the final flush of what was written.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/current_folder.h"
#include "engine/hfs.h"
#include "platform/pc/memory.h"

namespace hfs {

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

enum class EngineStatus : std::uint8_t {
    OK,
    NOT_FOUND,
    EXISTS,       // an insertion whose exact key is already in the tree
    DAMAGED,      // a structure of the volume failed its checks (reported)
    READ_ERROR,   // a sector read failed
    WRITE_ERROR,  // a sector write failed
    NO_SPACE,     // no room on the volume or in a tree file
    SINK_ERROR,   // the PC file side of a copy failed (reported by it)
};

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

// The 4096-byte block of sector buffers in conventional memory, cut into
// 512-byte buffers. The first one is the disk layer's work buffer and the
// buffer the mount reads sector 2 into.
struct EngineBuffers {
    static constexpr std::uint32_t SIZE = 4096;
    static constexpr std::uint32_t WORK = 0;
    static constexpr std::uint32_t CATALOG_NODE = 1024;
    static constexpr std::uint32_t EXTENTS_NODE = 1536;
    static constexpr std::uint32_t MDB = 2048;
    static constexpr std::uint32_t CATALOG_HEADER = 2560;
    static constexpr std::uint32_t EXTENTS_HEADER = 3072;
    static constexpr std::uint32_t SPARE_NAME = 3584;

    pc::FarPtr block{};             // null until engine_init
    std::uint8_t* bytes = nullptr;  // host view of the block

    pc::FarPtr far(std::uint32_t offset) const { return block + offset; }
    std::uint8_t* at(std::uint32_t offset) const { return bytes + offset; }
};

// Longest catalog name (catalog_key's own constant shares its name with a
// POSIX macro that <limits.h> may define).
inline constexpr std::size_t MAX_NAME_LENGTH = 31;

// A leaf of a tree and the first key it holds, in leaf-chain order. The
// engine's searches find leaves through this table (binary search on the
// literal key order); the index nodes on the medium are rebuilt from the
// leaf chain when the tree is flushed.
struct LeafEntry {
    std::uint32_t id = 0;          // catalog: parent CNID; extents: file CNID
    std::uint16_t start = 0;       // extents: first block within the fork
    std::uint8_t fork = 0;         // extents: fork type
    std::uint8_t name_length = 0;  // catalog: name
    char name[MAX_NAME_LENGTH] = {};
    std::uint32_t node = 0;
};

// Bookkeeping of one tree's working copy (btree.cpp keeps it).
struct TreeState {
    std::vector<LeafEntry> leaves;     // valid unless leaves_stale
    bool leaves_stale = true;
    bool index_stale = false;          // the index nodes no longer match the leaves
    bool changed = false;              // the working copy changed since the last flush
    std::uint32_t stale_index_nodes = 0;  // index nodes the next rebuild releases
    std::vector<std::uint32_t> map_nodes;      // the chain of map nodes (type 2)
    std::vector<std::uint32_t> map_node_bits;  // nodes each one covers
    std::uint32_t allocation_hint = 1; // no clear map bit below it
};

// Memory of the working copies: pages the system hands out zeroed, left
// untouched until nodes are read into them (a large tree file is mostly
// free nodes, which are not read).
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    // A new element without a value is the zero calloc left.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const { return true; }
};
using NodeBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// The working copy of a tree file; "open" stands for the working file.
// A node whose `dirty` flag is clear holds what the medium holds: the
// write-back sends only the others. Every change of a node goes through
// bt::writable or bt::put_node, which keep the flags.
// Of a sound tree only the nodes in use (and what lies between them) are
// read: a node that the map marks free and no node links to is held as
// zeros (`loaded` clear) until it is taken and written whole.
struct WorkingCopy {
    bool open = false;
    NodeBytes bytes;
    std::vector<bool> dirty;   // one per node
    std::vector<bool> loaded;  // one per node: read from the medium or written
    // Node 0 as the medium holds it: the header changes back and forth.
    std::array<std::uint8_t, NODE_SIZE> medium_header{};
    std::uint32_t node_count() const { return static_cast<std::uint32_t>(bytes.size() / NODE_SIZE); }
    void mark_all_clean() {
        dirty.assign(node_count(), false);
        if (bytes.size() >= NODE_SIZE) std::copy_n(bytes.begin(), NODE_SIZE, medium_header.begin());
    }
};

struct TreeCursor {
    std::uint8_t* node = nullptr;    // the node now being worked on (512 bytes)
    std::uint8_t* header = nullptr;  // node 0; header record and node map changes go here
    std::uint32_t node_number = 0;
    std::uint16_t record_index = 0;  // RECORD_INDEX_END: after the last record
    std::uint32_t file_size = 0;     // logical size of the tree file
    WorkingCopy work_file;
    std::uint8_t is_catalog = 0;
    TreeState state;
};
inline constexpr std::uint16_t RECORD_INDEX_END = 0xFFFF;

// Derived at mount from the MDB. Values are whatever the MDB holds;
// geometry_problem() says whether they can be used.
struct VolumeGeometry {
    std::uint32_t mdb_sector = MDB_SECTOR;
    std::uint32_t first_block_sector = 0;  // absolute sector of allocation block 0
    std::uint32_t block_size = 0;          // MDB offset 20, all 32 bits
    std::uint32_t sectors_per_block = 0;   // 0 unless block_size is a multiple of 512
    std::uint16_t bitmap_sectors = 0;      // MDB first-block sector − bitmap sector
    std::uint16_t bitmap_sector = 0;       // MDB offset 14
    std::uint16_t block_count = 0;         // MDB offset 18
    std::optional<std::uint64_t> medium_sectors;  // when the PC can tell
    std::optional<std::uint32_t> alternate_mdb_sector;
};

// The volume bitmap while it is loaded: bit n = allocation block n, set = in use.
// Undoing a change means restoring the whole struct, not only `bits`, so that
// `scan_from` stays true of the bits it goes with.
struct VolumeBitmap {
    bool loaded = false;
    std::vector<std::uint8_t> bits;
    std::uint32_t sectors = 0;  // sectors read and written back
    std::uint32_t scan_from = 0;  // blocks 40 to scan_from - 1 are all in use
    std::uint64_t load = 0;       // names this load among all of the run (0: none)
};

// The volume check before the first write of a log-in (engine/check.h).
enum class WriteCheck : std::uint8_t { NOT_RUN, RUNNING, PASSED, FAILED };

struct Engine {
    EngineBuffers buffers;
    TreeCursor catalog_cursor;
    TreeCursor extents_cursor;
    VolumeGeometry geometry;
    int mount_result = 0;
    VolumeBitmap bitmap;
    CurrentFolder current_folder;
    bool damaged = false;  // found at this log-in; the flush then writes nothing
    std::string damage_text;
    WriteCheck write_check = WriteCheck::NOT_RUN;  // reset with the working copies
    std::uint32_t largest_file_number = 0;         // in use, once the check passed
};

Engine& engine();
inline TreeCursor& catalog_cursor() { return engine().catalog_cursor; }
inline TreeCursor& extents_cursor() { return engine().extents_cursor; }
// The MDB buffer (512 bytes in the buffer block).
inline std::uint8_t* mdb_buffer() { return engine().buffers.at(EngineBuffers::MDB); }

// ---------------------------------------------------------------------------
// Damage and messages
// ---------------------------------------------------------------------------

// Records damage of the volume: the first one of a log-in shows
// "The volume is damaged: <what>." Returns EngineStatus::DAMAGED.
EngineStatus damage(std::string_view what);
// "<tree> node <n>" for damage texts.
std::string node_text(const TreeCursor& cursor, std::uint32_t n);

// ---------------------------------------------------------------------------
// Life cycle, mount and log-in
// ---------------------------------------------------------------------------

// Allocates the buffer block (fatal "Not enough memory. Quitting." when it
// cannot), hands its first 512 bytes to the disk layer as work buffer, sets
// up the cursors, empties the current folder and gives it its 36-entry
// listing. Drops whatever an earlier engine_init held.
void engine_init();
// Drops the working copies and the bitmap and releases the buffer block.
// The front end registers it with pc::at_exit.
void engine_exit();

// Reads sector 2 and recognises it. Sets mount_result: 2 for an MDB, 0 not a
// Macintosh volume, −1 the drive did not answer ("Drive not ready or no
// floppy disk." shown; the Windows tool counts that as 0 in BIOS mode), −2
// or minus a media descriptor for an MS-DOS disk. With 2, the geometry is
// set from the MDB (not yet checked). The working copies and the bitmap of
// the volume mounted before are dropped first. Returns mount_result.
int mount_volume();

// What is wrong with the geometry of the mounted MDB, or nullopt when it can
// be used (block size a non-zero multiple of 512, blocks, bitmap
// and allocation area inside the medium).
std::optional<std::string> geometry_problem();

// The log-in of line mode and batch operations: mount, the reports and exits
// for a disk that is not a Macintosh volume (exit codes 1 and 2), the catalog
// copy, then the root folder (set_enter_root_hook).
void log_in_volume();
// Its first step: the mount, with those reports and exits.
void mount_volume_or_exit();
using EnterRootHook = void (*)();
// The catalog operations install the call that enters the root folder; by
// default the current folder becomes CNID 2 (parent 1, "Root ").
void set_enter_root_hook(EnterRootHook hook);

// Makes the catalog working copy after dropping both working copies and the
// bitmap. Returns 1; a catalog that cannot be copied or is damaged ends the
// program (exit code 1) with "Error reading data. Restart the program." or
// the damage message.
int open_catalog_copy();
// The same without ending the program: OK, or why the copy failed (the
// message has been shown unless `shown` is false: damage_text holds it).
// For tools that walk damaged volumes.
EngineStatus try_open_catalog_copy(bool shown = true);
// Makes the extents working copy when it is not open; OK when open.
// "Copying extensions..." is shown unless `shown` is false (the volume check).
EngineStatus open_extents_copy(TreeCursor& cursor, bool shown = true);
inline EngineStatus open_extents_copy() { return open_extents_copy(extents_cursor()); }
// Drops both working copies and the loaded bitmap without writing them,
// and with them the volume check's verdict.
void drop_working_copies();

// ---------------------------------------------------------------------------
// The block copier
// ---------------------------------------------------------------------------

// The PC side of a copy: the next bytes of an open PC file (or a memory
// buffer). Each call moves all the bytes or fails; a failure ends the copy
// (the sink or source reports its own error).
struct FileSink {
    virtual ~FileSink() = default;
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};
struct FileSource {
    virtual ~FileSource() = default;
    virtual bool read(std::span<std::uint8_t> bytes) = 0;
};
struct MemorySink : FileSink {
    std::vector<std::uint8_t> bytes;
    bool write(std::span<const std::uint8_t> b) override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return true;
    }
};
struct MemorySource : FileSource {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    explicit MemorySource(std::span<const std::uint8_t> b) : bytes(b) {}
    bool read(std::span<std::uint8_t> out) override;
};

// Status of the block copier: 0 done, a sector-layer status, or
// COPY_SIDE_FAILED when the sink or source failed.
inline constexpr std::uint16_t COPY_SIDE_FAILED = 0xFFFF;
// Status of the block and bitmap copiers when no conventional memory was left
// for their track buffer; nothing was moved.
inline constexpr std::uint16_t NO_BUFFER = 0xFFFE;

// The largest request of the block copier outside BIOS mode: 64 KiB, one
// segment of conventional memory.
inline constexpr std::uint32_t LARGEST_REQUEST = 128;
// Sectors of the block copier's buffer in the current access mode: a track
// in BIOS mode, else LARGEST_REQUEST.
std::uint32_t transfer_buffer_sectors();

// Moves count allocation blocks from block start between the medium and the
// next bytes of the sink or source: track-aligned requests in BIOS mode
// (single sectors when the buffer fails dma_safe), as floppy controllers
// want them; in the other modes the whole run in requests as large as the
// buffer. A progress bar above 90 sectors (or from 65 536). A read stops at
// the first failure and gives the sink nothing of the failed chunk; a write
// tries every chunk and returns the first failure. The transfer buffer is
// transfer_buffer_sectors() of conventional memory (no more than the run
// needs), allocated per call unless `buffer` is given: `buffer_sectors` of
// it, at least a track (0: a track).
std::uint16_t read_blocks_to_file(FileSink& file, std::uint32_t start, std::uint32_t count,
                                  pc::FarPtr buffer = {}, std::uint32_t buffer_sectors = 0);
std::uint16_t write_blocks_from_file(FileSource& file, std::uint32_t start, std::uint32_t count,
                                     pc::FarPtr buffer = {}, std::uint32_t buffer_sectors = 0);

// The transfer buffer of the tree files, sized once for a whole file: LARGEST_REQUEST
// (one request each) in IOCTL and driver-request modes, one track in BIOS
// mode, where requests stay track-aligned. Conventional memory; one track
// when the 64 KiB cannot be had.
// When not even a track can be had it holds nothing, and the copier's own
// attempt then answers NO_BUFFER.
class TransferBuffer {
public:
    TransferBuffer();
    pc::FarPtr far() const { return block_.far(); }
    std::uint32_t sectors() const { return block_.size() / 512; }

private:
    pc::DosBlock block_;
};

// The block copier by absolute sector, in requests as large as the buffer.
std::uint16_t read_sectors_to_file(FileSink& file, std::uint32_t sector, std::uint32_t count,
                                   const TransferBuffer& buffer);
std::uint16_t write_sectors_from_file(FileSource& file, std::uint32_t sector, std::uint32_t count,
                                      const TransferBuffer& buffer);

// The extents of a fork in fork order, covering `blocks` allocation blocks
// (the first record, then the extents tree): OK, or DAMAGED when a record is
// missing, an extent lies outside the allocation area or a record adds
// nothing (reported).
EngineStatus fork_extents(const ExtentRecord& first, std::uint32_t cnid, std::uint8_t fork_type,
                          std::uint32_t blocks, std::vector<ExtentDescriptor>& out);

// Copies the allocation blocks of a fork (ceil(size / block size) of them, in
// fork order) to the end of the sink. OK; READ_ERROR after "Error reading
// data." (the sink got no part of the failed chunk, but the chunks before
// it: the caller removes the partial PC file); DAMAGED (reported);
// SINK_ERROR.
EngineStatus copy_fork_to_file(const ExtentRecord& extents, FileSink& file, std::uint32_t cnid,
                               std::uint32_t size, std::uint8_t fork_type);

// ---------------------------------------------------------------------------
// The flush
// ---------------------------------------------------------------------------

// Writes back everything that may have changed: the trees' indexes are
// rebuilt where their leaves call for it, then the MDB and its alternate,
// the bitmap (released once written), the changed nodes of the extents file
// when open and of the catalog file; then the medium is
// flushed (fsync, in every access mode). Every write is tried; a failure
// shows "Error writing data." and the result is false. A damaged volume is
// not written at all.
bool flush_volume();
// MDB sector and alternate MDB sector; the first failing status or 0.
std::uint16_t write_mdb();
// The nodes of the working copy that differ from the medium, along the tree
// file's extents, in file order (each run of them in requests as large as
// the transfer buffer): the medium then holds what a write-back of the whole
// copy would leave. The first failing status, 0, or COPY_SIDE_FAILED when the
// extents could not be found. The nodes count as written once the flush's
// write group is in place.
std::uint16_t write_back_tree_file(TreeCursor& cursor);

// One request of `count` sectors at `sector` of the selected drive.
std::uint16_t engine_sector_io(std::uint16_t op, std::uint32_t sector, std::uint16_t count,
                               pc::FarPtr buffer);

}  // namespace hfs
