/*
 * Works out where in a file or block device the sectors shown to the PC begin and how many there
 * are. A DiskCopy header is tried first, then an Apple partition map; when neither matches, the
 * layout stays raw from byte 0. Parsing sees the input only through a ReadAt callback and its
 * context, wrapped in a Reader that checks each range against the input's size, so opening a
 * medium and listing a map share one parser. Starts and sizes stay in the map's own blocks until
 * detect turns them into a byte offset and 512-byte sectors.
 */
#include "platform/pc/container.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::container {
namespace {

constexpr uint32_t kSector = 512;
// More entries than any real map has: a longer count is not a map.
constexpr uint32_t kMaxEntries = 1024;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each high byte is widened to uint32_t before its shift; as a plain int, a first byte of 80h or
// more would be shifted into the sign bit.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The text ends at the first NUL or after n bytes, so a field filled to its last byte needs no
// terminator.
std::string field(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// A map name for the terminal: printable ASCII, '?' for the rest.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

// The ReadAt for a descriptor; ctx points to the int. pread may deliver less than asked, so it
// loops until len bytes are in, retries after a signal, and treats end of file as failure. The
// descriptor's own position is not moved.
bool pread_fd(void* ctx, uint64_t offset, uint32_t len, uint8_t* out) {
    const int fd = *static_cast<int*>(ctx);
    uint32_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

struct Reader {
    ReadAt read;
    void* ctx;
    uint64_t file_bytes;
    // Comparing len with what remains after offset, rather than adding the two, keeps a huge
    // offset from wrapping round and passing.
    bool at(uint64_t offset, uint32_t len, uint8_t* out) const {
        return offset <= file_bytes && len <= file_bytes - offset && read(ctx, offset, len, out);
    }
};

// The entries of a map read with one layout: all of them "PM", as many as
// the first says.
bool read_entries(const Reader& r, uint32_t spacing, PartitionMap& out) {
    uint8_t e[kSector];
    out.entries.clear();
    // Starts at 1 so that the loop reads the first entry, which then supplies the real count and
    // extends the loop.
    uint32_t count = 1;
    for (uint32_t i = 1; i <= count; ++i) {
        // Entry i lies i spacings into the file, since block 0 holds the descriptor. One bad entry
        // rejects the whole reading, which may leave out partly filled.
        if (!r.at(uint64_t{i} * spacing, kSector, e) || e[0] != 'P' || e[1] != 'M') return false;
        if (i == 1) {
            count = be32(e + 4);
            if (count == 0 || count > kMaxEntries) return false;
        }
        PartitionEntry p;
        p.number = i;
        p.start = be32(e + 8);
        p.size = be32(e + 12);
        p.name = field(e + 16, 32);
        p.type = field(e + 48, 32);
        out.entries.push_back(std::move(p));
    }
    return true;
}

// An empty partition does not fit. The products cannot overflow 64 bits: start and size come from
// 32-bit fields and the block size from a 16-bit one.
bool fits(const PartitionMap& m, const PartitionEntry& p, uint64_t file_bytes) {
    const uint64_t start = p.start * m.block_size, size = p.size * m.block_size;
    return size >= kSector && start <= file_bytes && size <= file_bytes - start;
}

// An HFS volume's master directory block ("BD") at the partition's sector 2.
bool holds_hfs(const Reader& r, const PartitionMap& m, const PartitionEntry& p) {
    // The offset within the partition is always 1024 bytes, whatever the map's block size: a start
    // of 64 blocks of 2048 bytes gives 131072 + 1024 = 132096.
    uint8_t sig[2];
    return r.at(p.start * m.block_size + 2 * kSector, 2, sig) && sig[0] == 'B' && sig[1] == 'D';
}

const PartitionEntry* first_hfs(const PartitionMap& m) {
    for (const PartitionEntry& p : m.entries)
        if (is_hfs_type(p.type)) return &p;
    return nullptr;
}

std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes >= (uint64_t{1} << 30))
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= (uint64_t{1} << 20))
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    else
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
    return buf;
}

// Device paths stay whole; any other path is cut to its last component.
std::string base_name(const std::string& path) {
    if (path.rfind("/dev/", 0) == 0) return path;
    return std::filesystem::path(path).filename().string();
}

}  // namespace

// Starting from 0, the bytes 00 01 give 1, rotated to 80000000h; a second 00 01 gives C0000000h.
// An odd last byte is not counted, so data summed in pieces must be split at even offsets.
uint32_t diskcopy_checksum(std::span<const uint8_t> data, uint32_t sum) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        sum += uint32_t{data[i]} << 8 | data[i + 1];
        sum = sum >> 1 | sum << 31;
    }
    return sum;
}

bool is_hfs_type(const std::string& type) { return strcasecmp(type.c_str(), "Apple_HFS") == 0; }

bool read_partition_map(ReadAt read, void* ctx, uint64_t file_bytes, PartitionMap& out) {
    const Reader r{read, ctx, file_bytes};
    uint8_t ddr[kSector];
    if (!r.at(0, kSector, ddr) || ddr[0] != 'E' || ddr[1] != 'R') return false;
    uint32_t block = be16(ddr + 2);
    // A block size of zero or one that is not a multiple of 512 is replaced by 512, so later
    // conversions to sectors divide evenly.
    if (block == 0 || block % kSector != 0) block = kSector;
    // Maps of 512-byte blocks; CD images whose descriptor gives 2048-byte
    // blocks space their entries by a block and count in blocks, or keep
    // 512-byte entries. Of the readings that make a map, the one whose first
    // HFS partition holds a volume wins.
    struct Try {
        uint32_t spacing, unit;
    };
    // For 2048-byte blocks the readings tried, as spacing/unit, are 2048/2048, 512/512 and
    // 512/2048; for 512-byte blocks there is just one.
    std::vector<Try> tries{{block, block}};
    if (block != kSector) {
        tries.push_back({kSector, kSector});
        tries.push_back({kSector, block});
    }
    bool found = false;
    for (const Try& t : tries) {
        PartitionMap m;
        m.block_size = t.unit;
        m.entry_spacing = t.spacing;
        if (!read_entries(r, t.spacing, m)) continue;
        const PartitionEntry* hfs = first_hfs(m);
        const bool good = hfs && fits(m, *hfs, file_bytes) && holds_hfs(r, m, *hfs);
        // The first reading that parses is kept as a fallback, and only one whose HFS volume
        // checks out may replace it. When none parses, out is left untouched.
        if (!found || good) {
            out = std::move(m);
            found = true;
        }
        if (good) break;
    }
    return found;
}

bool detect(ReadAt read, void* ctx, uint64_t file_bytes, bool regular_file, uint32_t partition,
            const std::string& name, Layout& out, std::string& error) {
    out = Layout{};
    const Reader r{read, ctx, file_bytes};
    uint8_t h[kDiskCopyHeader];
    // Only regular files are tested for a DiskCopy header, as the check below depends on an exact
    // file length.
    if (regular_file && r.at(0, sizeof h, h) && h[0] <= 63 && be16(h + 0x52) == 0x0100) {
        const uint64_t data = be32(h + 0x40), tags = be32(h + 0x44);
        // Header, data and tags must add up to the file size exactly: 84 + 819200 + 19200 = 838484
        // for an 800 KB disk with tags. Otherwise the search goes on to a partition map.
        if (data > 0 && data % kSector == 0 && kDiskCopyHeader + data + tags == file_bytes) {
            if (partition != 0) {
                error = name + " is a DiskCopy image; it has no partitions (part=" + std::to_string(partition) +
                        ")";
                return false;
            }
            out.kind = Kind::DiskCopy;
            out.base = kDiskCopyHeader;
            out.sectors = data / kSector;
            return true;
        }
    }
    PartitionMap map;
    if (!read_partition_map(read, ctx, file_bytes, map)) {
        if (partition != 0) {
            error = name + " has no Apple partition map (part=" + std::to_string(partition) + ")";
            return false;
        }
        // Kind and base keep their defaults from the reset above; a tail shorter than a sector is
        // not counted.
        out.sectors = file_bytes / kSector;
        return true;
    }
    const std::string lister = " (--partitions " + name + " lists them)";
    const PartitionEntry* chosen = nullptr;
    size_t hfs_count = 0;
    for (const PartitionEntry& p : map.entries) hfs_count += is_hfs_type(p.type) ? 1 : 0;
    if (partition == 0) {
        chosen = first_hfs(map);
        if (!chosen) {
            error = name + ": its partition map has no Apple_HFS partition" + lister;
            return false;
        }
    } else {
        if (partition > map.entries.size()) {
            error = name + ": its partition map has no entry " + std::to_string(partition) + lister;
            return false;
        }
        // Entries are stored in map order without gaps, so number N is at index N - 1; zero was
        // handled above.
        chosen = &map.entries[partition - 1];
        if (!is_hfs_type(chosen->type)) {
            error = name + ": entry " + std::to_string(partition) + " of its partition map is " +
                    printable(chosen->type) + ", not an Apple_HFS partition" + lister;
            return false;
        }
    }
    if (!fits(map, *chosen, file_bytes)) {
        error = name + ": partition " + std::to_string(chosen->number) + " runs past the end of the image";
        return false;
    }
    out.kind = Kind::Partition;
    out.base = chosen->start * map.block_size;
    // 100 blocks of 2048 bytes become 400 sectors.
    out.sectors = chosen->size * map.block_size / kSector;
    out.partition = chosen->number;
    if (partition == 0 && hfs_count > 1)
        out.note = name + ": opened partition " + std::to_string(chosen->number) + " \"" +
                   printable(chosen->name) + "\", the first of " + std::to_string(hfs_count) +
                   " Apple_HFS partitions; for another give --drive D=" + name + ",part=N" + lister + ".";
    return true;
}

bool detect_fd(int fd, uint64_t file_bytes, bool regular_file, uint32_t partition, const std::string& name,
               Layout& out, std::string& error) {
    // The context is the address of this function's own parameter, valid because detect finishes
    // with it before returning.
    return detect(pread_fd, &fd, file_bytes, regular_file, partition, name, out, error);
}

bool list_partitions(const std::string& path, std::string& out, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; both kinds are turned away by the fstat check below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    uint64_t bytes = 0;
    bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    if (ok) bytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // st_size does not give a block device's capacity, so the kernel is asked for it in bytes.
    if (ok && S_ISBLK(st.st_mode)) ok = ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    if (!ok) {
        error = path + " is neither a disk image file nor a block device";
        ::close(fd);
        return false;
    }
    PartitionMap map;
    const bool found = read_partition_map(pread_fd, &fd, bytes, map);
    ::close(fd);
    const std::string name = base_name(path);
    if (!found) {
        error = name + " has no Apple partition map";
        return false;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s: Apple partition map, %zu entries, %u-byte blocks\n", name.c_str(),
                  map.entries.size(), map.block_size);
    out = line;
    std::snprintf(line, sizeof line, "%3s  %-32s  %-24s %10s %10s\n", "#", "Name", "Type", "Start", "Size");
    out += line;
    for (const PartitionEntry& p : map.entries) {
        // A row fits the buffer: name and type are at most 32 characters each and the numbers at
        // most 10 digits. A type longer than 24 characters pushes the later columns right.
        std::snprintf(line, sizeof line, "%3u  %-32s  %-24s %10llu %10llu  %s\n", p.number,
                      printable(p.name).c_str(), printable(p.type).c_str(),
                      static_cast<unsigned long long>(p.start), static_cast<unsigned long long>(p.size),
                      size_text(p.size * map.block_size).c_str());
        out += line;
    }
    return true;
}

}  // namespace pc::container
