// DiskCopy 4.2 images and Apple partition maps built byte by byte from
// their published layouts, for the tests of the image containers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace container_fixture {

inline void put_be(std::string& s, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
}
inline uint32_t get_be32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Every big-endian word added, the sum rotated right by one after each.
inline uint32_t diskcopy_sum(std::string_view bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]));
        sum = sum >> 1 | sum << 31;
    }
    return sum;
}

// Header: name (Pascal string in 64 bytes), data size, tag size, data
// checksum, tag checksum (the first 12 tag bytes left out), disk format,
// format byte, 0100h; then the data and the tags.
inline std::string diskcopy(std::string_view data, std::string_view tags, std::string_view name = "Test") {
    std::string h(0x54, '\0');
    h[0] = static_cast<char>(name.size());
    h.replace(1, name.size(), name);
    put_be(h, 0x40, data.size(), 4);
    put_be(h, 0x44, tags.size(), 4);
    put_be(h, 0x48, diskcopy_sum(data), 4);
    put_be(h, 0x4C, tags.size() > 12 ? diskcopy_sum(tags.substr(12)) : 0, 4);
    const bool hd = data.size() == 1474560;
    h[0x50] = static_cast<char>(hd ? 3 : data.size() == 819200 ? 1 : 0);
    h[0x51] = 0x22;
    put_be(h, 0x52, 0x0100, 2);
    return h + std::string(data) + std::string(tags);
}

// Tag bytes that are not all alike: 12 for each sector.
inline std::string tag_bytes(size_t sectors) {
    std::string t(sectors * 12, '\0');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(i * 7 + 3);
    return t;
}

struct Part {
    std::string name, type;
    uint32_t start = 0, size = 0;   // in blocks of the map
};

// A file of `blocks` blocks of `block` bytes: the driver descriptor in
// block 0, then one map entry per part every `spacing` bytes from offset
// `spacing` (the caller lists the map's own entry as a part).
inline std::string partitioned(uint32_t block, uint32_t spacing, uint32_t blocks, const std::vector<Part>& parts) {
    std::string img(size_t{block} * blocks, '\0');
    img[0] = 'E';
    img[1] = 'R';
    put_be(img, 2, block, 2);
    put_be(img, 4, blocks, 4);
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t at = (i + 1) * spacing;
        img[at] = 'P';
        img[at + 1] = 'M';
        put_be(img, at + 4, parts.size(), 4);
        put_be(img, at + 8, parts[i].start, 4);
        put_be(img, at + 12, parts[i].size, 4);
        img.replace(at + 16, parts[i].name.size(), parts[i].name);
        img.replace(at + 48, parts[i].type.size(), parts[i].type);
        put_be(img, at + 84, parts[i].size, 4);
        put_be(img, at + 88, 0x37, 4);
    }
    return img;
}

}  // namespace container_fixture
