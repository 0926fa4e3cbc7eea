// BinHex 4.0 files: one text file holding a Macintosh file's name, type,
// creator, Finder flags and both forks, as download sites keep them.
//
// The binary stream is the header (name length, name, a version byte 0,
// type, creator, Finder flags, data length, resource length), the data
// fork, the resource fork, each of the three followed by its CRC-16/XMODEM
// (the same value as the shift register fed the bytes and two zero bytes).
// The stream is run-length coded (a byte, 90h and a count of 2-255 stands
// for the byte repeated; 90h 00h is a 90h itself), then written six bits a
// character from a 64-character alphabet between two colons. The text we
// write: the line "(This file must be converted with BinHex 4.0)", a blank
// line, then lines of 64 characters (the first begins with the colon), CR LF
// after each, as PC text files end their lines.
//
// Reading takes CR, LF or CR LF, skips anything before the header line and
// blanks or line ends between the colons, and checks every CRC before the
// caller writes anything.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hfs.h"
#include "engine/volume.h"
#include "transfer/pcutil/pcfile.h"

inline constexpr std::string_view BINHEX_HEADER_LINE = "(This file must be converted with BinHex 4.0)";
inline constexpr std::string_view NOT_BINHEX_TEXT = "Not a BinHex file.";
// With the PC file's name after it.
inline constexpr std::string_view BINHEX_DAMAGED_TEXT = "BinHex file damaged:";
inline constexpr std::size_t BINHEX_LINE_LENGTH = 64;
inline constexpr std::size_t BINHEX_MAX_NAME_LENGTH = 63;

// How the reading of a BinHex file went.
enum class BinHexStatus : std::uint8_t {
    OK,
    NOT_BINHEX,   // no header line, or no colon after it
    DAMAGED,      // a CRC that disagrees, a character not of the alphabet, too few bytes
    READ_ERROR,   // the PC file could not be read (or a sink took no more)
};

// ---- writing ---------------------------------------------------------------

// Takes the binary stream section by section and passes the text to `out`.
// The CRC of a section covers what write() got since the last end_section().
class BinHexWriter : public hfs::FileSink {
public:
    explicit BinHexWriter(hfs::FileSink& out) : out_(out) {}
    // The header line, the blank line and the opening colon.
    bool begin();
    bool write(std::span<const std::uint8_t> bytes) override;
    // The section's CRC, into the stream.
    bool end_section();
    // The last run, the last bits, the closing colon and the line end.
    bool finish();

private:
    bool put_coded(std::uint8_t b);
    bool flush_run();
    bool put_char(char c);
    bool drain();

    hfs::FileSink& out_;
    std::uint16_t crc_ = 0;
    bool have_run_ = false;
    std::uint8_t run_byte_ = 0;
    unsigned run_length_ = 0;
    std::uint32_t bits_ = 0;
    unsigned bit_count_ = 0;
    std::size_t line_length_ = 0;
    std::vector<std::uint8_t> text_;
    bool failed_ = false;
};

// The header section of a file record (hfs::file_record::SIZE bytes) and
// its name (kept as it is), without its CRC.
std::vector<std::uint8_t> make_binhex_header(std::string_view mac_name, std::span<const std::uint8_t> file_record);

// About how long the text for forks of D and R bytes is, before run-length
// coding (which may make it shorter, or longer for runs of 90h).
std::uint64_t binhex_text_length(std::string_view mac_name, std::uint32_t data_length,
                                 std::uint32_t resource_length);

// Writes the whole BinHex text of the file, in order and without seeking (a
// port gets the same bytes), then closes the PC file; as write_macbinary.
hfs::EngineStatus write_binhex(PcFile& pc_file, std::string_view pc_name, const hfs::CatalogKeyView& file_key,
                               std::span<const std::uint8_t> file_record, bool stamp_date = false);

// ---- reading ---------------------------------------------------------------

// The decoded stream of a BinHex text. `fill` gives the next text bytes:
// how many it put into the buffer, 0 at the end, -1 when the file could
// not be read.
class BinHexReader {
public:
    using Fill = std::function<long(std::uint8_t* buffer, std::size_t size)>;
    explicit BinHexReader(Fill fill) : fill_(std::move(fill)) {}
    // Over text in memory.
    explicit BinHexReader(std::span<const std::uint8_t> text);

    // Finds the header line and the colon after it.
    BinHexStatus start();
    // Exactly out.size() bytes of the decoded stream.
    BinHexStatus read(std::span<std::uint8_t> out);

private:
    int next_text();   // the next text byte, -1 at the end, -2 on a read error
    int next_coded();  // the next byte before run-length decoding, as next_text
    BinHexStatus fail(BinHexStatus s) { return status_ = s; }

    Fill fill_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool closed_ = false;   // the closing colon was read
    std::uint32_t bits_ = 0;
    unsigned bit_count_ = 0;
    bool have_last_ = false;
    std::uint8_t last_ = 0;
    unsigned repeat_ = 0;
    BinHexStatus status_ = BinHexStatus::OK;
};

// What the header section gives. `raw_name` is the name as stored (at most
// 63 bytes); mac_name() is the name for the new file (header_mac_name).
struct BinHexHeader {
    std::string raw_name;
    std::array<std::uint8_t, 4> type{};
    std::array<std::uint8_t, 4> creator{};
    std::uint16_t finder_flags = 0;
    std::uint32_t data_length = 0;
    std::uint32_t resource_length = 0;
    std::string mac_name() const;
    // Type then creator, as the Finder information of a file record begins.
    std::array<std::uint8_t, 8> signature() const;
};

// The header section and its CRC, from a started reader.
BinHexStatus read_binhex_header(BinHexReader& reader, BinHexHeader& header);

// The next `length` bytes of a fork and its CRC. A source for the block
// writer: each read gives the fork's next bytes and zeros after its end;
// finish() reads the CRC that follows and compares it.
class BinHexForkSource : public hfs::FileSource {
public:
    BinHexForkSource(BinHexReader& reader, std::uint32_t length) : reader_(reader), left_(length) {}
    bool read(std::span<std::uint8_t> out) override;
    // The rest of the fork (when the blocks took less), given to `sink` when
    // there is one, and its CRC.
    BinHexStatus finish(hfs::FileSink* sink = nullptr);
    BinHexStatus status() const { return status_; }
    bool failed() const { return status_ != BinHexStatus::OK; }

private:
    BinHexReader& reader_;
    std::uint32_t left_;
    std::uint16_t crc_ = 0;
    BinHexStatus status_ = BinHexStatus::OK;
};

// The whole file checked: the header line, the header and both forks with
// their CRCs; the forks' bytes go to the sinks given. `header` is filled
// when OK.
BinHexStatus check_binhex(BinHexReader& reader, BinHexHeader& header, hfs::FileSink* data = nullptr,
                          hfs::FileSink* resource = nullptr);

// A reader over an open PC file, from its start.
BinHexReader binhex_reader_for(PcFile& pc_file);
