// Image containers: where in a file the medium that the PC sees lies. A
// DiskCopy 4.2 image shows its data area (its header and tag bytes are kept,
// the data checksum kept up to date by the media layer); an image or device
// with an Apple partition map shows one partition. Anything else is raw: the
// whole file is the medium.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc::container {

enum class Kind : uint8_t { Raw, DiskCopy, Partition };

struct Layout {
    Kind kind = Kind::Raw;
    uint64_t base = 0;        // byte offset of the medium's sector 0 in the file
    uint64_t sectors = 0;     // the medium's 512-byte sectors
    uint32_t partition = 0;   // the map entry shown (from 1)
    std::string note;         // said once when the medium is opened
};

// DiskCopy 4.2: the header before the data area, the data checksum in it.
inline constexpr uint64_t kDiskCopyHeader = 0x54;
inline constexpr uint64_t kDiskCopyChecksumAt = 0x48;
// Each big-endian 16-bit word added, the sum rotated right by one bit after
// each addition; `sum` carries a checksum across pieces of the data.
uint32_t diskcopy_checksum(std::span<const uint8_t> data, uint32_t sum = 0);

struct PartitionEntry {
    uint32_t number = 0;          // from 1, as the map counts
    std::string name, type;       // as stored (up to 32 bytes each)
    uint64_t start = 0, size = 0; // in blocks of the map
};
struct PartitionMap {
    uint32_t block_size = 512;    // the unit of start and size
    uint32_t entry_spacing = 512; // bytes from one entry to the next
    std::vector<PartitionEntry> entries;
};

// Reads `len` bytes at `offset` of the file; false when it cannot.
using ReadAt = bool (*)(void* ctx, uint64_t offset, uint32_t len, uint8_t* out);

// The Apple partition map of a file of `file_bytes` bytes: false when there
// is none (no driver descriptor "ER" in block 0 with map entries "PM").
bool read_partition_map(ReadAt read, void* ctx, uint64_t file_bytes, PartitionMap& out);
bool is_hfs_type(const std::string& type);

// What the file holds. `partition` (0 = the first Apple_HFS one) picks the
// map entry; `name` names the file in messages. False with `error` for a
// map without the partition asked for, or a container that does not fit
// the file; a file that is no container is Raw (its size is for the caller
// to judge).
bool detect(ReadAt read, void* ctx, uint64_t file_bytes, bool regular_file, uint32_t partition,
            const std::string& name, Layout& out, std::string& error);

// The same on an open file descriptor.
bool detect_fd(int fd, uint64_t file_bytes, bool regular_file, uint32_t partition, const std::string& name,
               Layout& out, std::string& error);

// The listing of --partitions: a line saying what the file is, then a line
// per map entry (number, name, type, start, size). False with `error` when
// the file cannot be read or holds no partition map.
bool list_partitions(const std::string& path, std::string& out, std::string& error);

}  // namespace pc::container
