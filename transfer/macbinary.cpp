/*
 * Turns a catalog file record and its two forks into one MacBinary stream, and checks and decodes
 * the header of such a stream. When writing, write_macbinary builds the header from the record,
 * then sends header, data fork, zeros, resource fork and zeros through one sink, skipping the
 * later steps once a fork copy fails. When reading, read_macbinary_header fetches the first 128
 * bytes and the file size, and parse_macbinary_header decides whether they fit together. Both
 * directions use resource_fork_offset, so they agree on where the second fork lies.
 */
#include "transfer/macbinary.h"

#include <algorithm>
#include <cstring>

#include "transfer/pc_sink.h"
#include "ui/front_end.h"

namespace fr = hfs::file_record;
namespace mb = macbinary;

std::array<std::uint8_t, 8> MacBinaryHeader::signature() const {
    std::array<std::uint8_t, 8> s{};
    std::copy(type.begin(), type.end(), s.begin());
    std::copy(creator.begin(), creator.end(), s.begin() + 4);
    return s;
}

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes) {
        // The byte enters at the top, and eight shifts push its bits out, folding in 1021h for
        // each 1. From crc 0, byte 01h gives 0100h, then 8000h after seven shifts and 1021h after
        // the eighth.
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::array<std::uint8_t, MACBINARY_HEADER_SIZE> make_macbinary_header(
    std::string_view mac_name, std::span<const std::uint8_t> record) {
    std::array<std::uint8_t, MACBINARY_HEADER_SIZE> h{};
    // A name of blanks only keeps them: a length of 0 is no MacBinary file.
    if (const std::size_t first = mac_name.find_first_not_of(' '); first != std::string_view::npos)
        mac_name.remove_prefix(first);
    mac_name = mac_name.substr(0, hfs::catalog_key::MAX_NAME_LENGTH);
    h[mb::NAME_LENGTH] = static_cast<std::uint8_t>(mac_name.size());
    std::copy(mac_name.begin(), mac_name.end(), h.begin() + mb::NAME);
    // A short record yields a header with the name alone; write_macbinary refuses such a record
    // before it gets here.
    if (record.size() < fr::SIZE) return h;
    std::memcpy(&h[mb::TYPE], &record[fr::FINDER_TYPE], 8);
    // Strict readers want 0 at 74: the flags' low byte goes to the
    // MacBinary II field instead.
    h[mb::FLAGS_HIGH] = record[fr::FINDER_FLAGS];
    h[mb::FLAGS_LOW] = record[fr::FINDER_FLAGS + 1];
    std::memcpy(&h[mb::LOCATION], &record[fr::FINDER_LOCATION], 4);
    // Record and header both hold big-endian numbers, so the bytes are copied without swapping.
    std::memcpy(&h[mb::DATA_LENGTH], &record[fr::DATA_LOGICAL_SIZE], 4);
    std::memcpy(&h[mb::RESOURCE_LENGTH], &record[fr::RSRC_LOGICAL_SIZE], 4);
    // Eight bytes carry both dates, creation at 91 and modification at 95.
    std::memcpy(&h[mb::CREATE_DATE], &record[fr::CREATE_DATE], 8);
    h[mb::VERSION_WRITTEN] = mb::VERSION_II;
    h[mb::VERSION_NEEDED] = mb::VERSION_II;
    // This comes last because the sum covers all the fields set above, the version bytes included.
    hfs::put_be16(&h[mb::CRC], crc16_xmodem(std::span(h).first(mb::CRC)));
    return h;
}

hfs::EngineStatus write_macbinary(PcFile& pc_file, std::string_view pc_name,
                                  const hfs::CatalogKeyView& file_key,
                                  std::span<const std::uint8_t> record, bool stamp_date) {
    using hfs::EngineStatus;
    if (record.size() < fr::SIZE) return EngineStatus::DAMAGED;
    const auto header = make_macbinary_header(file_key.name, record);
    const std::uint32_t d = hfs::be32(&record[fr::DATA_LOGICAL_SIZE]);
    const std::uint32_t r = hfs::be32(&record[fr::RSRC_LOGICAL_SIZE]);
    const std::uint32_t cnid = hfs::be32(&record[fr::CNID]);

    // In order and without seeking, so that a port gets the same bytes.
    PcFileSink sink(pc_file, macbinary_file_length(d, r));
    sink.write(header);
    EngineStatus st = copy_fork_exactly(&record[fr::DATA_EXTENTS], sink, cnid, d, hfs::FORK_DATA);
    // With D = 200 the resource fork starts at 384, so 384 - 128 - 200 = 56 zeros go here; a D
    // that is 0 or a multiple of 128 needs none.
    if (st == EngineStatus::OK) sink.put_zeros(resource_fork_offset(d) - MACBINARY_HEADER_SIZE - d);
    if (st == EngineStatus::OK)
        st = copy_fork_exactly(&record[fr::RSRC_EXTENTS], sink, cnid, r, hfs::FORK_RESOURCE);
    if (st == EngineStatus::OK) sink.put_zeros(macbinary_file_length(d, r) - resource_fork_offset(d) - r);
    // Reached after a failed fork copy too, with the failure passed on in st.
    return finish_pc_copy(sink, pc_file, pc_name, st,
                          stamp_date ? std::optional(hfs::be32(&record[fr::MODIFY_DATE])) : std::nullopt);
}

std::string header_mac_name(std::string_view stored) {
    // A Macintosh name holds 31 characters, and a colon would be a path
    // separator. Every other byte stays: the Finder's "Icon\r" is one.
    std::string name(stored.substr(0, hfs::catalog_key::MAX_NAME_LENGTH));
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

bool parse_macbinary_header(std::span<const std::uint8_t> bytes, std::uint64_t file_length,
                            MacBinaryHeader& header) {
    if (bytes.size() < MACBINARY_HEADER_SIZE) return false;
    const std::uint8_t* h = bytes.data();
    if (h[mb::VERSION] != 0 || h[mb::NAME_LENGTH] == 0) return false;
    // Filled locally, so a refused header leaves the caller's untouched.
    MacBinaryHeader out;
    std::memcpy(out.bytes.data(), h, MACBINARY_HEADER_SIZE);
    out.data_length = hfs::be32(h + mb::DATA_LENGTH);
    out.resource_length = hfs::be32(h + mb::RESOURCE_LENGTH);
    // The sums are 64-bit, so lengths near 4 GB cannot wrap. Padding counts only between the
    // forks: D = 200 needs 328 bytes with R = 0, but 394 with R = 10.
    const std::uint64_t needed = out.resource_length
        ? resource_fork_offset(out.data_length) + out.resource_length
        : MACBINARY_HEADER_SIZE + std::uint64_t{out.data_length};
    if (file_length < needed) return false;

    // The length byte can claim up to 255, so the view stops at the end of the 63-byte field.
    out.name = header_mac_name(std::string_view(reinterpret_cast<const char*>(h + mb::NAME),
                                                std::min<std::size_t>(h[mb::NAME_LENGTH], mb::NAME_FIELD_SIZE)));
    std::memcpy(out.type.data(), h + mb::TYPE, 4);
    std::memcpy(out.creator.data(), h + mb::CREATOR, 4);
    out.finder_flags = static_cast<std::uint16_t>(h[mb::FLAGS_HIGH] << 8 | h[mb::FLAGS_LOW]);
    out.create_date = hfs::be32(h + mb::CREATE_DATE);
    out.modify_date = hfs::be32(h + mb::MODIFY_DATE);
    header = out;
    return true;
}

int read_macbinary_header(PcFile& pc_file, std::string_view pc_name, MacBinaryHeader& header) {
    std::array<std::uint8_t, MACBINARY_HEADER_SIZE> bytes{};
    std::uint32_t done = 0;
    const std::uint64_t length = pc_file.size();
    // A read can succeed and still deliver fewer bytes, so done is tested separately before
    // parsing.
    const bool read = pc_file.read(bytes.data(), MACBINARY_HEADER_SIZE, done) == 0;
    if (!read || done != MACBINARY_HEADER_SIZE || !parse_macbinary_header(bytes, length, header)) {
        show_message(NOT_MACBINARY_TEXT, pc_name);
        return -1;
    }
    return 0;
}
