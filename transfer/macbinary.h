// MacBinary files: one PC file holding a Macintosh file's Finder information
// and both forks. Layout: a 128-byte header, the data fork, zero padding to a
// multiple of 128, the resource fork. We pad the resource fork to a multiple
// of 128 too, as the published format does (strict readers, hfsutils among
// them, refuse a short last piece); readers take R bytes and need no padding.
//
// The header we write is a MacBinary II header (MacBinary I readers ignore
// its extra fields): version 0 at 0, the name (length at 1, characters from
// 2), type, creator, the Finder flags' high byte at 73, 0 at 74, location at
// 75, the fork lengths at 83 and 87, creation and modification dates at 91
// and 95, the flags' low byte at 101, 129 at 122 and 123, and the
// CRC-16/XMODEM of bytes 0-123 at 124.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/hfs.h"
#include "engine/volume.h"
#include "transfer/pcutil/pcfile.h"

inline constexpr std::size_t MACBINARY_HEADER_SIZE = 128;
inline constexpr std::string_view NOT_MACBINARY_TEXT = "Not a MacBinary file.";

// Header field offsets.
namespace macbinary {
inline constexpr std::size_t VERSION = 0;
inline constexpr std::size_t NAME_LENGTH = 1;
inline constexpr std::size_t NAME = 2;            // 63 bytes
inline constexpr std::size_t NAME_FIELD_SIZE = 63;
inline constexpr std::size_t TYPE = 65;
inline constexpr std::size_t CREATOR = 69;
inline constexpr std::size_t FLAGS_HIGH = 73;
inline constexpr std::size_t ZERO_74 = 74;
inline constexpr std::size_t LOCATION = 75;       // 4: vertical, horizontal
inline constexpr std::size_t FOLDER = 79;         // 2
inline constexpr std::size_t PROTECTED = 81;
inline constexpr std::size_t ZERO_82 = 82;
inline constexpr std::size_t DATA_LENGTH = 83;
inline constexpr std::size_t RESOURCE_LENGTH = 87;
inline constexpr std::size_t CREATE_DATE = 91;
inline constexpr std::size_t MODIFY_DATE = 95;
inline constexpr std::size_t FLAGS_LOW = 101;
inline constexpr std::size_t VERSION_WRITTEN = 122;
inline constexpr std::size_t VERSION_NEEDED = 123;
inline constexpr std::size_t CRC = 124;
inline constexpr std::uint8_t VERSION_II = 129;
}  // namespace macbinary

// What read_macbinary_header found. `name` is the Macintosh name to give the
// new file: the header's name cut to 31 characters, every byte kept but ':'
// (replaced by '-'); control characters stay ("Icon\r", a folder's custom
// icon, is one).
struct MacBinaryHeader {
    std::array<std::uint8_t, MACBINARY_HEADER_SIZE> bytes{};
    std::string name;
    std::array<std::uint8_t, 4> type{};
    std::array<std::uint8_t, 4> creator{};
    std::uint16_t finder_flags = 0;   // high byte at 73, low byte at 101 (II)
    std::uint32_t data_length = 0;
    std::uint32_t resource_length = 0;
    std::uint32_t create_date = 0;
    std::uint32_t modify_date = 0;
    // Type then creator, as the Finder information of a file record begins.
    std::array<std::uint8_t, 8> signature() const;
};

// Where the resource fork starts: 128 + D rounded up to a multiple of 128.
constexpr std::uint64_t resource_fork_offset(std::uint32_t data_length) {
    return MACBINARY_HEADER_SIZE + ((std::uint64_t{data_length} + 127) / 128) * 128;
}
// The length of the MacBinary file we write for forks of D and R bytes.
constexpr std::uint64_t macbinary_file_length(std::uint32_t data_length, std::uint32_t resource_length) {
    return resource_fork_offset(data_length) + ((std::uint64_t{resource_length} + 127) / 128) * 128;
}

// CRC-16/XMODEM (polynomial 1021h, initial 0, no reflection); `crc` carries
// on from the bytes before.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// The name for a new file from the name a header stores: cut to 31
// characters, every byte kept but ':' (a path separator; replaced by '-').
std::string header_mac_name(std::string_view stored);

// The header for a file record (hfs::file_record::SIZE bytes) and the name
// of its key; leading blanks are removed from the name, unless it has
// nothing else.
std::array<std::uint8_t, MACBINARY_HEADER_SIZE> make_macbinary_header(
    std::string_view mac_name, std::span<const std::uint8_t> file_record);

// Writes the header and both forks, in order and without seeking (so a port
// gets the same bytes as a file), to a new or emptied PC file or a port, then
// closes it. Each fork gives exactly its logical length. With `stamp_date`
// the file's date and time become the record's modification date. Returns OK;
// READ_ERROR or DAMAGED from the volume (reported by the engine); SINK_ERROR
// when the PC side failed ("Error writing file." with `pc_name` shown). The
// caller removes a partial file.
hfs::EngineStatus write_macbinary(PcFile& pc_file, std::string_view pc_name,
                                  const hfs::CatalogKeyView& file_key,
                                  std::span<const std::uint8_t> file_record,
                                  bool stamp_date = false);

// Reads and checks the first 128 bytes of an open PC file (positioned at its
// start; left after the header). Refused, with "Not a MacBinary file." and
// `pc_name` as the second part of the message: a short header, byte 0 not 0,
// a name length of 0, or a file shorter than its fork lengths claim (the
// resource fork ends at resource_fork_offset (D) + R, or the data fork at
// 128 + D when R is 0). Returns 0 or -1.
int read_macbinary_header(PcFile& pc_file, std::string_view pc_name, MacBinaryHeader& header);

// The same checks on bytes already read (`file_length` is the whole file's);
// no message. Fills `header` and returns true when they pass.
bool parse_macbinary_header(std::span<const std::uint8_t> bytes, std::uint64_t file_length,
                            MacBinaryHeader& header);
