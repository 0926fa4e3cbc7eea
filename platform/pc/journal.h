// The write-ahead journal of a write group: the sectors a group writes, with
// their new content, kept in a file until they are all in place on the
// medium. A journal names the medium it belongs to (its size, and a checksum
// of each sector's content before the group), and a checksum over all of it
// tells a complete journal from a torn one.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace pc::journal {

inline constexpr uint32_t kSector = 512;

// Sectors by number, in ascending order, each 512 bytes.
using SectorMap = std::map<uint64_t, std::vector<uint8_t>>;

// Runs of consecutive sectors of a map, each at most `max_sectors` long.
struct Run {
    uint64_t first = 0;
    uint32_t count = 0;
};
std::vector<Run> runs_of(const SectorMap& sectors, uint32_t max_sectors);

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// Bytes of a container that go with the sectors (a DiskCopy image's data
// checksum), at a byte offset of the file.
struct Patch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    uint32_t old_crc = 0;           // crc32 of those bytes before the group
};

struct Contents {
    uint64_t medium_sectors = 0;
    uint64_t base = 0;              // byte offset of the medium's sector 0 in the file
    uint64_t file_bytes = 0;        // the file's size; 0: medium_sectors * 512
    std::string identity;           // what the medium was called when it was written
    SectorMap sectors;              // the new content
    std::map<uint64_t, uint32_t> old_crc;   // crc32 of each sector before the group
    std::vector<Patch> patches;     // written after the sectors

    uint64_t total_bytes() const { return file_bytes ? file_bytes : medium_sectors * kSector; }
};

// The bytes of a journal file; the last `kTrailer` bytes are the checksum
// and the end mark, so that a journal cut anywhere is seen as torn.
inline constexpr size_t kTrailer = 12;
std::vector<uint8_t> encode(const Contents& c);

enum class Decoded { Ok, Torn };
Decoded decode(std::span<const uint8_t> bytes, Contents& out);

// Whether a journal fits the file (or device) as it is now: the same size,
// and each of its sectors and patches still as before the group or already
// as after it (a cut between the in-place writes leaves a mix of the two).
// `read` (offset, length, out) gives the file's current bytes (false when
// they cannot be read). A journal says where its medium lies in the file, so
// it fits whichever part of the file is opened now.
template <typename ReadAt>
bool belongs_to(const Contents& c, uint64_t file_bytes, ReadAt read) {
    if (c.total_bytes() != file_bytes || c.base > file_bytes ||
        c.medium_sectors > (file_bytes - c.base) / kSector)
        return false;
    std::vector<uint8_t> now(kSector);
    for (const auto& [n, bytes] : c.sectors) {
        if (n >= c.medium_sectors || !read(c.base + n * kSector, kSector, now.data())) return false;
        auto old = c.old_crc.find(n);
        if (now == bytes) continue;
        if (old == c.old_crc.end() || crc32(now) != old->second) return false;
    }
    for (const Patch& p : c.patches) {
        now.resize(p.bytes.size());
        if (p.offset > file_bytes || p.bytes.size() > file_bytes - p.offset ||
            !read(p.offset, static_cast<uint32_t>(p.bytes.size()), now.data()))
            return false;
        if (now != p.bytes && crc32(now) != p.old_crc) return false;
    }
    return true;
}

// Where the journal of a medium lives. An image's is beside it
// ("disk.img.kestrel-journal"); a device's, or that of an image whose
// directory cannot be written, under $XDG_STATE_HOME/kestrel/ (by default
// ~/.local/state/kestrel/), named after the device or the image's path.
std::string beside_path(const std::string& image_path);
std::string state_dir();
std::string state_path(const std::string& identity);

// A name for a journal that is set aside: the first of NAME.set-aside,
// NAME.set-aside.2, ... that does not exist.
std::string set_aside_name(const std::string& journal_path);

}  // namespace pc::journal
