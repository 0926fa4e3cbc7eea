/*
 * Turns a Macintosh file into BinHex text and such text back into its header and forks. On the way
 * out write_binhex feeds each section to BinHexWriter, which sums the CRC, shortens runs, regroups
 * the bits into characters and hands the text to its sink in chunks. On the way in BinHexReader
 * undoes those steps in reverse, and the header and fork readers take their bytes from it. Both
 * classes carry bits, runs and errors from one call to the next, so sections must follow in stream
 * order. A writer needs begin() first and finish() last, a reader start() before the first read.
 */
#include "transfer/binhex.h"

#include <algorithm>
#include <cstring>

#include "transfer/macbinary.h"
#include "transfer/pc_sink.h"

namespace fr = hfs::file_record;

namespace {

// The position of a character is its six-bit value, '!' being 0 and 'r' 63, so the order must not
// change.
constexpr std::string_view ALPHABET = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr std::uint8_t RUN_MARK = 0x90;
// The count is stored in one byte, so a longer run is split: 300 equal bytes become runs of 255
// and 45.
constexpr unsigned LONGEST_RUN = 255;
constexpr std::string_view LINE_END = "\r\n";
constexpr std::size_t TEXT_CHUNK = 32 * 1024;

// The six-bit value of a text character, -1 for one not of the alphabet.
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> v{};
    // Zero cannot mark a foreign character, since it is the value of '!'.
    for (auto& x : v) x = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) v[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr std::array<std::int8_t, 256> VALUES = make_values();
static_assert(ALPHABET.size() == 64);

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What follows the name in the header section: the version byte, type,
// creator, Finder flags and the two fork lengths.
constexpr std::size_t HEADER_FIXED = 1 + 4 + 4 + 2 + 4 + 4;

}  // namespace

// ---- writing ---------------------------------------------------------------

bool BinHexWriter::begin() {
    // These lines bypass put_char so that they don't count towards line_length_; the colon is then
    // the first of the 64 characters of its line.
    std::string head(BINHEX_HEADER_LINE);
    head += LINE_END;
    head += LINE_END;
    text_.insert(text_.end(), head.begin(), head.end());
    return put_char(':');
}

bool BinHexWriter::put_char(char c) {
    // The break comes before the 65th character, not after the 64th. A text that ends on a full
    // line thus gets just the one line end from finish().
    if (line_length_ == BINHEX_LINE_LENGTH) {
        text_.insert(text_.end(), LINE_END.begin(), LINE_END.end());
        line_length_ = 0;
    }
    text_.push_back(static_cast<std::uint8_t>(c));
    ++line_length_;
    return text_.size() < TEXT_CHUNK || drain();
}

bool BinHexWriter::drain() {
    // After a failed write the sink is not called again, and each later drain() reports the
    // failure.
    if (failed_) return false;
    if (!text_.empty() && !out_.write(text_)) failed_ = true;
    text_.clear();
    return !failed_;
}

// One byte after run-length coding, into six-bit characters.
bool BinHexWriter::put_coded(std::uint8_t b) {
    // At most four bits wait here between calls, so twelve are held at the most. The byte 90h on
    // an empty store gives 100100b = 36, an 'N', and leaves 00b for the next character.
    bits_ = (bits_ << 8) | b;
    bit_count_ += 8;
    while (bit_count_ >= 6) {
        bit_count_ -= 6;
        if (!put_char(ALPHABET[(bits_ >> bit_count_) & 0x3F])) return false;
    }
    bits_ &= (1u << bit_count_) - 1;
    return true;
}

bool BinHexWriter::flush_run() {
    if (!have_run_) return true;
    have_run_ = false;
    // A 90h in the data needs a 0 after it, or the reader would take the next byte as a count.
    // Five of them become 90h 00h 90h 05h, while five 41h become 41h 90h 05h.
    auto literal = [&] { return put_coded(run_byte_) && (run_byte_ != RUN_MARK || put_coded(0)); };
    // Three or more: the byte, the mark and the count take no more room.
    if (run_length_ >= 3)
        return literal() && put_coded(RUN_MARK) && put_coded(static_cast<std::uint8_t>(run_length_));
    // A run of one or two is written out byte by byte.
    for (unsigned i = 0; i < run_length_; ++i)
        if (!literal()) return false;
    return true;
}

bool BinHexWriter::write(std::span<const std::uint8_t> bytes) {
    // The CRC covers the plain bytes, before run-length coding, as the reader sums them after
    // decoding.
    crc_ = crc16_xmodem(bytes, crc_);
    for (const std::uint8_t b : bytes) {
        // The run stays open when the call ends, so it may go on in the next call or even across a
        // section's CRC. Its bytes reach the text when another byte follows, the count is full or
        // finish() is called.
        if (have_run_ && b == run_byte_ && run_length_ < LONGEST_RUN) {
            ++run_length_;
            continue;
        }
        if (!flush_run()) return false;
        have_run_ = true;
        run_byte_ = b;
        run_length_ = 1;
    }
    return !failed_;
}

bool BinHexWriter::end_section() {
    std::uint8_t crc[2];
    // The value is copied out first because write() runs the CRC bytes through crc_ as well; the
    // reset below then starts the next section at zero.
    hfs::put_be16(crc, crc_);
    const bool ok = write(crc);
    crc_ = 0;
    return ok;
}

bool BinHexWriter::finish() {
    if (!flush_run()) return false;
    // Two or four bits may be left over. They move to the top of a last character with zeros
    // below: 01b becomes 010000b.
    if (bit_count_ > 0 && !put_char(ALPHABET[(bits_ << (6 - bit_count_)) & 0x3F])) return false;
    bit_count_ = 0;
    if (!put_char(':')) return false;
    text_.insert(text_.end(), LINE_END.begin(), LINE_END.end());
    return drain();
}

std::vector<std::uint8_t> make_binhex_header(std::string_view mac_name, std::span<const std::uint8_t> record) {
    // The cut comes before the length byte and the offsets are worked out, so all of them agree on
    // the shortened name.
    mac_name = mac_name.substr(0, BINHEX_MAX_NAME_LENGTH);
    std::vector<std::uint8_t> h(1 + mac_name.size() + HEADER_FIXED, 0);
    h[0] = static_cast<std::uint8_t>(mac_name.size());
    std::copy(mac_name.begin(), mac_name.end(), h.begin() + 1);
    std::uint8_t* p = h.data() + 1 + mac_name.size() + 1;   // after the version byte
    // A record too short to hold the fields gives a header with the name and zeros for the rest.
    if (record.size() < fr::SIZE) return h;
    std::memcpy(p, &record[fr::FINDER_TYPE], 8);
    std::memcpy(p + 8, &record[fr::FINDER_FLAGS], 2);
    // The fork lengths are big-endian in the record and in the header alike, so the bytes are
    // copied unchanged.
    std::memcpy(p + 10, &record[fr::DATA_LOGICAL_SIZE], 4);
    std::memcpy(p + 14, &record[fr::RSRC_LOGICAL_SIZE], 4);
    return h;
}

std::uint64_t binhex_text_length(std::string_view mac_name, std::uint32_t d, std::uint32_t r) {
    const std::uint64_t stream = 1 + std::min(mac_name.size(), BINHEX_MAX_NAME_LENGTH) + HEADER_FIXED + 2 +
                                 std::uint64_t{d} + 2 + std::uint64_t{r} + 2;
    // Four characters carry three bytes, rounded up. A 4-byte name with forks of 100 and 0 bytes
    // makes a stream of 130 bytes, hence 174 + 2 characters on 3 lines, and 231 bytes of text in
    // all.
    const std::uint64_t chars = (stream * 4 + 2) / 3 + 2;   // and the two colons
    const std::uint64_t lines = chars / BINHEX_LINE_LENGTH + 1;
    return BINHEX_HEADER_LINE.size() + 2 * LINE_END.size() + chars + lines * LINE_END.size();
}

hfs::EngineStatus write_binhex(PcFile& pc_file, std::string_view pc_name, const hfs::CatalogKeyView& file_key,
                               std::span<const std::uint8_t> record, bool stamp_date) {
    using hfs::EngineStatus;
    // Checked before any field is read, since the fixed offsets below rely on a full record.
    if (record.size() < fr::SIZE) return EngineStatus::DAMAGED;
    const std::uint32_t d = hfs::be32(&record[fr::DATA_LOGICAL_SIZE]);
    const std::uint32_t r = hfs::be32(&record[fr::RSRC_LOGICAL_SIZE]);
    const std::uint32_t cnid = hfs::be32(&record[fr::CNID]);

    PcFileSink sink(pc_file, binhex_text_length(file_key.name, d, r));
    BinHexWriter bh(sink);
    bool written = bh.begin() && bh.write(make_binhex_header(file_key.name, record)) && bh.end_section();
    EngineStatus st = written ? EngineStatus::OK : EngineStatus::SINK_ERROR;
    // The writer is itself the sink of the fork copy, so fork bytes get the same CRC and coding as
    // the header. An empty fork still needs its end_section(), as the reader expects a CRC there.
    if (st == EngineStatus::OK) st = copy_fork_exactly(&record[fr::DATA_EXTENTS], bh, cnid, d, hfs::FORK_DATA);
    if (st == EngineStatus::OK && !bh.end_section()) st = EngineStatus::SINK_ERROR;
    if (st == EngineStatus::OK) st = copy_fork_exactly(&record[fr::RSRC_EXTENTS], bh, cnid, r, hfs::FORK_RESOURCE);
    if (st == EngineStatus::OK && !(bh.end_section() && bh.finish())) st = EngineStatus::SINK_ERROR;
    // Reached after a failed copy too, with the first error in st.
    return finish_pc_copy(sink, pc_file, pc_name, st,
                          stamp_date ? std::optional(hfs::be32(&record[fr::MODIFY_DATE])) : std::nullopt);
}

// ---- reading ---------------------------------------------------------------

BinHexReader::BinHexReader(std::span<const std::uint8_t> text)
    : fill_([text, at = std::size_t{0}](std::uint8_t* buffer, std::size_t size) mutable -> long {
          // Only the span is kept, so the text must outlive the reader. Once all is taken n is 0,
          // which next_text() reads as the end.
          const std::size_t n = std::min(size, text.size() - at);
          if (n) std::memcpy(buffer, text.data() + at, n);
          at += n;
          return static_cast<long>(n);
      }) {}

int BinHexReader::next_text() {
    if (at_ == buffer_.size()) {
        if (ended_) return -1;
        buffer_.resize(TEXT_CHUNK);
        const long n = fill_(buffer_.data(), buffer_.size());
        at_ = 0;
        // A read error gives -2 just once; later calls see ended_ and return -1. Callers must
        // therefore keep the error, as fail() does in status_.
        if (n <= 0) {
            buffer_.clear();
            ended_ = true;
            return n < 0 ? -2 : -1;
        }
        buffer_.resize(static_cast<std::size_t>(n));
    }
    return buffer_[at_++];
}

BinHexStatus BinHexReader::start() {
    // The header line may follow other text (a mail's lines); it may have
    // blanks before it, and anything after its version.
    constexpr std::string_view MARK = "(This file must be converted with BinHex";
    std::size_t matched = 0;
    bool line_start = true;
    for (;;) {
        const int c = next_text();
        if (c == -2) return fail(BinHexStatus::READ_ERROR);
        if (c == -1) return fail(BinHexStatus::NOT_BINHEX);
        if (c == '\r' || c == '\n') {
            line_start = true;
            matched = 0;
            continue;
        }
        // After a mismatch the rest of the line is skipped, and matching begins anew after the
        // next CR or LF.
        if (!line_start) continue;
        if (matched == 0 && (c == ' ' || c == '\t')) continue;
        if (c != static_cast<unsigned char>(MARK[matched])) {
            line_start = false;
            continue;
        }
        if (++matched == MARK.size()) break;
    }
    // Passes over the version and whatever else stands before the first colon.
    for (;;) {
        const int c = next_text();
        if (c == -2) return fail(BinHexStatus::READ_ERROR);
        if (c == -1) return fail(BinHexStatus::NOT_BINHEX);
        if (c == ':') return BinHexStatus::OK;
    }
}

int BinHexReader::next_coded() {
    while (bit_count_ < 8) {
        // Text after the closing colon is never fetched, however often more bytes are asked for.
        if (closed_) return -1;
        const int c = next_text();
        if (c < 0) return c;
        if (is_blank(c)) continue;
        if (c == ':') {
            closed_ = true;   // the bits left over are the last character's padding
            return -1;
        }
        const int v = VALUES[static_cast<std::uint8_t>(c)];
        // A value of its own for a foreign character; read() reports it as damage, like a stream
        // that ends too soon.
        if (v < 0) return -3;
        bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
        bit_count_ += 6;
    }
    bit_count_ -= 8;
    const auto b = static_cast<std::uint8_t>(bits_ >> bit_count_);
    bits_ &= (1u << bit_count_) - 1;
    return b;
}

BinHexStatus BinHexReader::read(std::span<std::uint8_t> out) {
    if (status_ != BinHexStatus::OK) return status_;
    std::size_t i = 0;
    while (i < out.size()) {
        // What is left of a run is served before new text is decoded. It outlasts the call,
        // because a run may cross the end of `out` or of a section.
        if (repeat_ > 0) {
            const std::size_t n = std::min<std::size_t>(repeat_, out.size() - i);
            std::memset(out.data() + i, last_, n);
            i += n;
            repeat_ -= static_cast<unsigned>(n);
            continue;
        }
        int b = next_coded();
        if (b == RUN_MARK) {
            b = next_coded();
            if (b == 0) {
                // Falls through to be stored as an ordinary byte, so a count that follows can
                // repeat the 90h.
                b = RUN_MARK;
            } else if (b > 0) {
                // A count repeats the byte before; nothing before it is damage.
                if (!have_last_) return fail(BinHexStatus::DAMAGED);
                // The first byte of the run is already out: 41h 90h 05h gives one 41h and then
                // four more.
                repeat_ = static_cast<unsigned>(b) - 1;
                continue;
            }
        }
        if (b == -2) return fail(BinHexStatus::READ_ERROR);
        if (b < 0) return fail(BinHexStatus::DAMAGED);
        last_ = static_cast<std::uint8_t>(b);
        have_last_ = true;
        out[i++] = last_;
    }
    return BinHexStatus::OK;
}

std::string BinHexHeader::mac_name() const { return header_mac_name(raw_name); }

std::array<std::uint8_t, 8> BinHexHeader::signature() const {
    std::array<std::uint8_t, 8> s{};
    std::copy(type.begin(), type.end(), s.begin());
    std::copy(creator.begin(), creator.end(), s.begin() + 4);
    return s;
}

namespace {

// The CRC stored after a section, compared with `crc`.
BinHexStatus check_crc(BinHexReader& reader, std::uint16_t crc) {
    std::uint8_t stored[2];
    if (const BinHexStatus st = reader.read(stored); st != BinHexStatus::OK) return st;
    return hfs::be16(stored) == crc ? BinHexStatus::OK : BinHexStatus::DAMAGED;
}

}  // namespace

// The length byte is read alone because it sizes the rest, then put back in front since the CRC
// covers it. The caller's header changes only after the CRC has matched.
BinHexStatus read_binhex_header(BinHexReader& reader, BinHexHeader& header) {
    std::uint8_t length = 0;
    if (const BinHexStatus st = reader.read(std::span(&length, 1)); st != BinHexStatus::OK) return st;
    std::vector<std::uint8_t> h(1 + std::size_t{length} + HEADER_FIXED);
    h[0] = length;
    if (const BinHexStatus st = reader.read(std::span(h).subspan(1)); st != BinHexStatus::OK) return st;
    if (const BinHexStatus st = check_crc(reader, crc16_xmodem(h)); st != BinHexStatus::OK) return st;
    // Longer than the format allows, yet with its CRC: the name is cut.
    BinHexHeader out;
    out.raw_name.assign(reinterpret_cast<const char*>(h.data() + 1), std::min<std::size_t>(length, BINHEX_MAX_NAME_LENGTH));
    // Steps over the full stored length, not the cut one, and over the version byte; otherwise a
    // name longer than 63 would shift every field.
    const std::uint8_t* p = h.data() + 1 + length + 1;
    std::memcpy(out.type.data(), p, 4);
    std::memcpy(out.creator.data(), p + 4, 4);
    out.finder_flags = hfs::be16(p + 8);
    out.data_length = hfs::be32(p + 10);
    out.resource_length = hfs::be32(p + 14);
    header = out;
    return BinHexStatus::OK;
}

bool BinHexForkSource::read(std::span<std::uint8_t> out) {
    if (status_ != BinHexStatus::OK) return false;
    // With 100 bytes left and room for 512, 100 are read and 412 filled with zeros. The zeros stay
    // out of the CRC, and reading past the end still succeeds.
    const std::size_t n = std::min<std::size_t>(left_, out.size());
    status_ = reader_.read(out.first(n));
    if (status_ != BinHexStatus::OK) return false;
    crc_ = crc16_xmodem(out.first(n), crc_);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
    left_ -= static_cast<std::uint32_t>(n);
    return true;
}

// Takes up where read() stopped, so the CRC covers the whole fork even if blocks took part of it.
// Call it once: a second call would take two more bytes from the stream as a CRC.
BinHexStatus BinHexForkSource::finish(hfs::FileSink* sink) {
    std::array<std::uint8_t, 4096> piece;
    while (status_ == BinHexStatus::OK && left_ > 0) {
        const std::size_t n = std::min<std::size_t>(left_, piece.size());
        if (read(std::span(piece).first(n)) && sink && !sink->write(std::span(piece).first(n)))
            status_ = BinHexStatus::READ_ERROR;
    }
    if (status_ == BinHexStatus::OK) status_ = check_crc(reader_, crc_);
    return status_;
}

BinHexStatus check_binhex(BinHexReader& reader, BinHexHeader& header, hfs::FileSink* data,
                          hfs::FileSink* resource) {
    BinHexStatus st = reader.start();
    BinHexHeader h;
    if (st == BinHexStatus::OK) st = read_binhex_header(reader, h);
    // Both sources draw on the same reader, so the data fork must be finished, CRC included,
    // before the resource fork begins. Without a sink the bytes are still decoded and summed.
    if (st == BinHexStatus::OK) st = BinHexForkSource(reader, h.data_length).finish(data);
    if (st == BinHexStatus::OK) st = BinHexForkSource(reader, h.resource_length).finish(resource);
    if (st == BinHexStatus::OK) header = h;
    return st;
}

BinHexReader binhex_reader_for(PcFile& pc_file) {
    std::uint64_t pos = 0;
    // A failed seek is not reported here; the first fill returns -1 and start() gives READ_ERROR.
    // The reader keeps a reference, so the file must stay alive and its position untouched while
    // reading goes on.
    const bool at_start = pc_file.seek(0, 0, pos) == 0;
    return BinHexReader([&pc_file, at_start](std::uint8_t* buffer, std::size_t size) -> long {
        if (!at_start) return -1;
        std::uint32_t done = 0;
        if (pc_file.read(buffer, static_cast<std::uint32_t>(size), done) != 0) return -1;
        return static_cast<long>(done);
    });
}
