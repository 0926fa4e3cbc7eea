/*
 * Turns a write group's contents into the bytes of a journal file and back, and works out where
 * such a file is named. encode appends little-endian fields to one buffer and seals it with a
 * checksum and an end mark. decode checks that seal before it parses anything, then walks the body
 * with a bounds-checked reader and answers Torn for whatever does not add up. The path functions
 * only compose names from an image path, an identity or the environment; they create nothing on
 * disk.
 */
#include "platform/pc/journal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pc::journal {
namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'L', 'J', 'N', '2'};
// Journals of raw media only, as an earlier release wrote them.
constexpr char kMagicRaw[8] = {'K', 'S', 'T', 'R', 'L', 'J', 'N', '1'};
constexpr char kEndMark[8] = {'K', 'S', 'T', 'R', 'L', 'E', 'N', 'D'};
// Sanity bounds of a journal read back: nothing a real group reaches.
constexpr uint32_t kMaxIdentity = 4096;
// decode answers Torn above these limits, so whoever fills Contents has to stay within them for
// the journal to be readable again.
constexpr uint32_t kMaxPatches = 64, kMaxPatchBytes = 4096;

// The reflected CRC-32 table, built on the first call; a function-local static is initialised once
// even when threads race to it.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Failure is sticky: once a read would pass the end, ok stays false, take returns null and get
// returns 0. Callers can therefore read several fields and test ok once, but must do so before
// relying on a value.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ok = true;
    const uint8_t* take(size_t n) {
        // `at` never exceeds the size, so the subtraction cannot wrap, whereas at + n could for a
        // huge n.
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = bytes.data() + at;
        at += n;
        return p;
    }
    uint64_t get(int width) {
        const uint8_t* p = take(static_cast<size_t>(width));
        uint64_t v = 0;
        for (int i = 0; p && i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
        return v;
    }
};

}  // namespace

// The inversions on entry and exit cancel between calls, so passing the result for one block as
// `crc` for the next gives the checksum of both joined.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    const auto& t = crc_table();
    crc = ~crc;
    for (uint8_t b : bytes) crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Relies on the map's ascending order, so only the last run can grow. Sectors 5, 6, 7 and 9 with a
// limit of 2 give {5,2}, {7,1}, {9,1}.
std::vector<Run> runs_of(const SectorMap& sectors, uint32_t max_sectors) {
    std::vector<Run> runs;
    for (const auto& [n, bytes] : sectors) {
        if (!runs.empty() && runs.back().first + runs.back().count == n && runs.back().count < max_sectors)
            ++runs.back().count;
        else
            runs.push_back({n, 1});
    }
    return runs;
}

// Layout, little-endian: magic, medium sectors (8), base (8), file bytes (8),
// identity length (4) and bytes, run count (4), runs (first 8, count 4),
// then per sector in order its old crc32 (4) and its 512 new bytes, then the
// patch count (4) and per patch its offset (8), length (4), old crc32 (4)
// and bytes; the trailer is the crc32 of all that and the end mark. The
// first form had no base, file bytes or patches.
std::vector<uint8_t> encode(const Contents& c) {
    const std::vector<Run> runs = runs_of(c.sectors, UINT32_MAX);
    std::vector<uint8_t> out;
    out.reserve(96 + c.identity.size() + runs.size() * 12 + c.sectors.size() * (kSector + 4));
    put_bytes(out, kMagic, sizeof kMagic);
    put64(out, c.medium_sectors);
    put64(out, c.base);
    put64(out, c.total_bytes());
    put32(out, static_cast<uint32_t>(c.identity.size()));
    put_bytes(out, c.identity.data(), c.identity.size());
    put32(out, static_cast<uint32_t>(runs.size()));
    for (const Run& r : runs) {
        put64(out, r.first);
        put32(out, r.count);
    }
    // Same order as the runs above, which is what lets decode number the sectors without storing
    // each number. Each entry must hold exactly 512 bytes, since no length is written.
    for (const auto& [n, bytes] : c.sectors) {
        auto old = c.old_crc.find(n);
        put32(out, old == c.old_crc.end() ? 0 : old->second);
        put_bytes(out, bytes.data(), bytes.size());
    }
    put32(out, static_cast<uint32_t>(c.patches.size()));
    for (const Patch& p : c.patches) {
        put64(out, p.offset);
        put32(out, static_cast<uint32_t>(p.bytes.size()));
        put32(out, p.old_crc);
        put_bytes(out, p.bytes.data(), p.bytes.size());
    }
    // The checksum is computed before put32 appends it, so it covers everything from the magic to
    // the last patch.
    put32(out, crc32(out));
    put_bytes(out, kEndMark, sizeof kEndMark);
    return out;
}

// `out` is reset first but filled along the way, so its content counts only when the result is Ok.
Decoded decode(std::span<const uint8_t> bytes, Contents& out) {
    out = Contents{};
    if (bytes.size() < sizeof kMagic + kTrailer) return Decoded::Torn;
    const bool raw_form = std::memcmp(bytes.data(), kMagicRaw, sizeof kMagic) == 0;
    if (!raw_form && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return Decoded::Torn;
    const size_t body = bytes.size() - kTrailer;
    const uint8_t* trailer = bytes.data() + body;
    const uint32_t sum = uint32_t{trailer[0]} | uint32_t{trailer[1]} << 8 | uint32_t{trailer[2]} << 16 |
                         uint32_t{trailer[3]} << 24;
    if (std::memcmp(trailer + 4, kEndMark, sizeof kEndMark) != 0 || crc32(bytes.first(body)) != sum)
        return Decoded::Torn;

    Reader r{bytes.first(body), sizeof kMagic};
    out.medium_sectors = r.get(8);
    if (!raw_form) {
        out.base = r.get(8);
        out.file_bytes = r.get(8);
    }
    const auto id_len = static_cast<uint32_t>(r.get(4));
    if (id_len > kMaxIdentity) return Decoded::Torn;
    if (const uint8_t* id = r.take(id_len)) out.identity.assign(reinterpret_cast<const char*>(id), id_len);
    const auto run_count = static_cast<uint32_t>(r.get(4));
    // A run takes 12 bytes, so the body's size caps the count before the vector is allocated: 1200
    // bytes admit at most 100 runs.
    if (!r.ok || run_count > body / 12) return Decoded::Torn;
    std::vector<Run> runs(run_count);
    uint64_t total = 0;
    for (Run& run : runs) {
        run.first = r.get(8);
        run.count = static_cast<uint32_t>(r.get(4));
        total += run.count;
    }
    // Each sector needs 516 bytes, checksum included, so 5160 remaining bytes admit 10. The 64-bit
    // total cannot overflow from 32-bit counts.
    if (!r.ok || total > (body - r.at) / (kSector + 4)) return Decoded::Torn;
    for (const Run& run : runs) {
        for (uint32_t i = 0; i < run.count; ++i) {
            const uint64_t n = run.first + i;
            out.old_crc[n] = static_cast<uint32_t>(r.get(4));
            const uint8_t* p = r.take(kSector);
            if (!p) return Decoded::Torn;
            out.sectors[n].assign(p, p + kSector);
        }
    }
    // The raw form ends after its sectors; base and file_bytes stay 0, and total_bytes() then
    // falls back to the medium's size.
    if (!raw_form) {
        const auto patch_count = static_cast<uint32_t>(r.get(4));
        if (!r.ok || patch_count > kMaxPatches) return Decoded::Torn;
        for (uint32_t i = 0; i < patch_count; ++i) {
            Patch p;
            p.offset = r.get(8);
            const auto len = static_cast<uint32_t>(r.get(4));
            p.old_crc = static_cast<uint32_t>(r.get(4));
            if (len > kMaxPatchBytes) return Decoded::Torn;
            const uint8_t* b = r.take(len);
            if (!b) return Decoded::Torn;
            p.bytes.assign(b, b + len);
            out.patches.push_back(std::move(p));
        }
    }
    // The fields must use up the body exactly; leftover bytes also mean Torn.
    return r.ok && r.at == body ? Decoded::Ok : Decoded::Torn;
}

std::string beside_path(const std::string& image_path) { return image_path + ".kestrel-journal"; }

std::string state_dir() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, like an unset or empty one.
    if (xdg && *xdg == '/') return std::string(xdg) + "/kestrel";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/kestrel";
}

std::string state_path(const std::string& identity) {
    // One file name from the identity: '/' and '%' escaped, the rest kept.
    std::string name;
    // Escaping '%' as well keeps names distinct: otherwise "a/b" and "a%2Fb" would both become
    // "a%2Fb".
    for (char c : identity) {
        if (c == '/') name += "%2F";
        else if (c == '%') name += "%25";
        else name += c;
    }
    // A long path would pass the file system's name limit: its tail and a
    // checksum of the whole stand for it.
    if (name.size() > 180) {
        char sum[16];
        std::snprintf(sum, sizeof sum, "%08x", crc32({reinterpret_cast<const uint8_t*>(identity.data()), identity.size()}));
        // 8 hex digits, a dash and 160 characters make 169, or 185 with the suffix. The checksum
        // is of the unescaped identity and separates long paths that share a tail.
        name = std::string(sum) + "-" + name.substr(name.size() - 160);
    }
    return state_dir() + "/" + name + ".kestrel-journal";
}

// symlink_status does not follow links, so a dangling link also counts as a taken name.
std::string set_aside_name(const std::string& journal_path) {
    std::error_code ec;
    std::string name = journal_path + ".set-aside";
    for (int n = 2; std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found;
         ++n)
        name = journal_path + ".set-aside." + std::to_string(n);
    return name;
}

}  // namespace pc::journal
