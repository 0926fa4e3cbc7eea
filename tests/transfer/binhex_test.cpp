// BinHex 4.0: the text we write (layout, run-length coding) read back by
// our reader, a text of hfsutils' making, and the damage the reader finds.
// hfsutils against the copies themselves: tests/kstrldos/binhex_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/hfs.h"
#include "fixture.h"
#include "transfer/binhex.h"
#include "transfer/copy_to_pc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fr = hfs::file_record;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// signature is the type and the creator in one, four bytes each. encode copies 8 bytes from it, so
// it must not be shorter.
struct Fake {
    std::string name = "Name";
    std::string signature = "APPLABCD";
    std::uint16_t flags = 0x2400;
    Bytes data, rsrc;
};

// Our writer's whole text for the file.
std::string encode(const Fake& f) {
    // Only the fields set below are filled in; the rest of the record stays zero. The sizes come
    // from the forks themselves, so the header agrees with what is written after it.
    std::array<std::uint8_t, fr::SIZE> rec{};
    std::memcpy(&rec[fr::FINDER_TYPE], f.signature.data(), 8);
    hfs::put_be16(&rec[fr::FINDER_FLAGS], f.flags);
    hfs::put_be32(&rec[fr::DATA_LOGICAL_SIZE], static_cast<std::uint32_t>(f.data.size()));
    hfs::put_be32(&rec[fr::RSRC_LOGICAL_SIZE], static_cast<std::uint32_t>(f.rsrc.size()));
    hfs::MemorySink text;
    BinHexWriter w(text);
    EXPECT_TRUE(w.begin());
    EXPECT_TRUE(w.write(make_binhex_header(f.name, rec)));
    EXPECT_TRUE(w.end_section());
    // The forks in uneven pieces, as the block copier hands them over.
    for (const Bytes* fork : {&f.data, &f.rsrc}) {
        // A fork of 2000 bytes goes in as two pieces, so a run of equal bytes can be split between
        // two calls of write. An empty fork makes no call at all.
        for (std::size_t at = 0; at < fork->size(); at += 1000)
            EXPECT_TRUE(w.write(std::span(*fork).subspan(at, std::min<std::size_t>(1000, fork->size() - at))));
        // Closes the fork's section even when the fork is empty: the text has three sections in
        // any case, for the header, the data fork and the resource fork.
        EXPECT_TRUE(w.end_section());
    }
    EXPECT_TRUE(w.finish());
    return text_of(text.bytes);
}

struct Decoded {
    BinHexStatus status = BinHexStatus::OK;
    BinHexHeader header;
    Bytes data, rsrc;
};

// The reader as the copy uses it: start, header, each fork through its
// source (in block-sized reads, zeros after the fork's end), then its CRC.
Decoded decode(std::string_view text) {
    // The reader works on a span of these bytes, so they must live as long as it does.
    const Bytes in = bytes_of(text);
    BinHexReader reader{std::span<const std::uint8_t>(in)};
    Decoded d;
    d.status = reader.start();
    if (d.status == BinHexStatus::OK) d.status = read_binhex_header(reader, d.header);
    for (Bytes* fork : {&d.data, &d.rsrc}) {
        if (d.status != BinHexStatus::OK) break;
        const std::uint32_t length = fork == &d.data ? d.header.data_length : d.header.resource_length;
        BinHexForkSource source(reader, length);
        Bytes block(512);
        for (std::uint32_t done = 0; done < length; done += 512) {
            // A failed read only ends the loop; the status comes from finish below, which is also
            // called for a fork of length zero.
            if (!source.read(block)) break;
            // The last block is cut to the fork's length: 700 bytes are taken as 512 and then 188,
            // and the filling after them is left out.
            fork->insert(fork->end(), block.begin(), block.begin() + std::min<std::uint32_t>(512, length - done));
        }
        d.status = source.finish();
    }
    return d;
}

// Checks the text without collecting the forks. The tests run it beside decode, as both ways must
// come to the same verdict.
BinHexStatus checked(std::string_view text) {
    const Bytes in = bytes_of(text);
    BinHexReader reader{std::span<const std::uint8_t>(in)};
    BinHexHeader h;
    return check_binhex(reader, h);
}

// The parentheses matter: with braces the result would be a vector of the two values n and b.
Bytes repeated(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Bytes without runs and without 90h.
Bytes varied(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 37);
        // Neighbouring bytes differ by 37 modulo 256, so putting 91h in place of 90h cannot make
        // two equal bytes meet.
        if (b[i] == 0x90) b[i] = 0x91;
    }
    return b;
}

TEST(BinHexText, EveryByteComesBackThroughTheLayoutAndTheRuns) {
    struct Case {
        const char* what;
        Bytes data, rsrc;
    };
    // In BinHex a run is a byte, the mark 90h and a count, and 90h followed by 00h stands for a
    // plain 90h. A count is one byte and ends at 255, so 256 equal bytes are the first length that
    // needs more than one. The cases put the mark itself and bytes equal to a count next to runs,
    // where the coding is easiest to confuse.
    const Case cases[] = {
        {"no forks", {}, {}},
        {"one byte", {0x41}, {}},
        {"two bytes, resource only", {}, {0x01, 0x02}},
        {"three-byte groups", varied(300, 1), varied(301, 2)},
        {"a run longer than a count holds", repeated(700, 'a'), repeated(256, 0)},
        {"the run mark alone and in pairs", {0x90, 0x41, 0x90, 0x90, 0x42}, {0x90}},
        {"a run of the run mark", repeated(600, 0x90), join({repeated(3, 0x90), {0x00}, repeated(2, 0x90)})},
        {"a byte then a run of the mark", join({{0x41, 0x41}, repeated(5, 0x90), {0x90, 0x00, 0x01}}), {}},
        {"a run across the forks and CRCs", repeated(10, 0), repeated(10, 0)},
        {"a count's byte as data", {0x41, 0x90, 0x03, 0x03, 0x03, 0x03}, repeated(2000, 0x03)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        f.data = c.data;
        f.rsrc = c.rsrc;
        const std::string text = encode(f);

        // The header line, a blank line, then 64-character lines from the colon.
        const std::string head = std::string(BINHEX_HEADER_LINE) + "\r\n\r\n:";
        ASSERT_EQ(text.substr(0, head.size()), head);
        std::vector<std::string> lines;
        // Starts one before the end of head, on the colon itself, because the colon counts among
        // the 64 characters of the first line.
        for (std::size_t at = head.size() - 1; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        // The last line is left out, as it may be shorter. Writing i + 1 < size keeps the test
        // right for an empty list, where size - 1 would wrap round.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.back().size(), 64u);
        EXPECT_EQ(lines.back().back(), ':');
        // When everything fits on one line, the first colon found is the opening one at 0.
        // Otherwise the last line holds only the closing colon, at its end.
        EXPECT_EQ(lines.back().find(':'), lines.size() == 1 ? 0 : lines.back().size() - 1);

        const Decoded d = decode(text);
        ASSERT_EQ(d.status, BinHexStatus::OK);
        EXPECT_EQ(d.header.raw_name, "Name");
        const auto signature = d.header.signature();
        EXPECT_EQ(std::string(signature.begin(), signature.end()), "APPLABCD");
        EXPECT_EQ(d.header.finder_flags, 0x2400);
        EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.rsrc, c.rsrc);
        EXPECT_EQ(checked(text), BinHexStatus::OK);
    }
}

TEST(BinHexText, RunsMakeRepeatedBytesShort) {
    Fake f;
    // With up to 255 bytes to a three-byte group, 30,000 zeros take 118 groups, which is 354 bytes
    // or 472 characters. That leaves room under the limit for the second fork and the header.
    f.data = repeated(30000, 0);
    f.rsrc = repeated(3000, 0x90);
    // 33,000 bytes would be 44,000 characters without the runs.
    EXPECT_LT(encode(f).size(), 1000u);
}

TEST(BinHexText, ReadsATextOfHfsutils) {
    // hcopy -b of a data fork "hello", three 90h, "world", 36 'a' and a
    // line feed: type TEXT, creator ttxt, no resource fork.
    const std::string theirs =
        "(This file must be converted with BinHex 4.0)\n"
        ":!d4[B`\"849K8G(4iG!#3\"6-!N!69EQKPE'a[N!#3!hG[FQaN)''3*!Tbh`!!:\n";
    // Unlike our writer's text, this one ends its lines with a line feed alone and has no blank
    // line before the colon, so the reader cannot depend on our own layout.
    const Decoded d = decode(theirs);
    ASSERT_EQ(d.status, BinHexStatus::OK);
    EXPECT_EQ(d.header.raw_name, "Doc");
    EXPECT_EQ(std::string(d.header.type.begin(), d.header.type.end()), "TEXT");
    EXPECT_EQ(std::string(d.header.creator.begin(), d.header.creator.end()), "ttxt");
    EXPECT_EQ(text_of(d.data), "hello\x90\x90\x90world " + std::string(36, 'a') + "\n");
    EXPECT_TRUE(d.rsrc.empty());
}

TEST(BinHexText, LineEndsBlanksAndTextAroundAreTaken) {
    Fake f;
    f.data = varied(500, 3);
    f.rsrc = repeated(40, 7);
    const std::string ours = encode(f);
    auto with_line_ends = [&](std::string_view end) {
        std::string t;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Each CR LF is replaced as a pair, in the header line and within the data alike; the
            // extra step skips the line feed.
            if (ours.compare(i, 2, "\r\n") == 0) {
                t += end;
                ++i;
            } else {
                t += ours[i];
            }
        }
        return t;
    };
    // Besides the other line ends, one form has mail headers and blanks before the text and a
    // signature after the closing colon, and the last has blanks and tabs at the end of each line.
    const std::string forms[] = {
        with_line_ends("\n"),
        with_line_ends("\r"),
        "From: someone\r\nSubject: the file\r\n\r\n  " + ours + "-- \r\nA signature\r\n",
        with_line_ends(" \t\n"),
    };
    for (const std::string& t : forms) {
        const Decoded d = decode(t);
        EXPECT_EQ(d.status, BinHexStatus::OK) << t.substr(0, 80);
        EXPECT_EQ(d.data, f.data);
        EXPECT_EQ(d.rsrc, f.rsrc);
    }
}

TEST(BinHexText, DamageAndOtherTextsAreFound) {
    Fake f;
    f.data = varied(900, 5);
    f.rsrc = varied(300, 6);
    const std::string ours = encode(f);
    // The header line has no colon in it, so the first one found opens the data.
    const std::size_t colon = ours.find(':');
    // The character for byte k of the stream (no runs in these bytes): the
    // header section has 1 + 4 + 19 bytes, then its CRC.
    auto char_of_byte = [&](std::size_t k) {
        // A character carries 6 bits, so byte k begins in character k * 8 / 6: byte 2 starts at
        // bit 16, in character 2. The count goes down on data characters only, since line ends
        // fail the test before it is reached.
        std::size_t chars = k * 8 / 6, at = colon + 1;
        for (;; ++at)
            if (ours[at] != '\r' && ours[at] != '\n' && chars-- == 0) return at;
    };
    auto changed_at = [&](std::size_t k) {
        std::string t = ours;
        char& c = t[char_of_byte(k)];
        // The new character always differs from the old one and both are in the alphabet, so the
        // damage shows in the decoded bytes and not as a foreign character.
        c = c == '!' ? '"' : '!';
        return t;
    };
    // Each section is followed by a CRC of two bytes, so the data fork starts at byte 26 and the
    // resource fork at 26 + 900 + 2 = 928. The last CRC is then at 1228 and 1229.
    const std::size_t header = 24, data_at = header + 2, rsrc_at = data_at + 900 + 2;
    struct Case {
        const char* what;
        std::string text;
        BinHexStatus want;
    };
    // Until both the header line and the colon are found, the text is NOT_BINHEX; whatever goes
    // wrong after the colon is DAMAGED.
    const Case cases[] = {
        {"the name", changed_at(2), BinHexStatus::DAMAGED},
        {"the fork lengths", changed_at(20), BinHexStatus::DAMAGED},
        {"the data fork", changed_at(data_at + 450), BinHexStatus::DAMAGED},
        {"the data fork's CRC", changed_at(data_at + 900), BinHexStatus::DAMAGED},
        {"the resource fork", changed_at(rsrc_at + 10), BinHexStatus::DAMAGED},
        {"the last CRC", changed_at(rsrc_at + 300 + 1), BinHexStatus::DAMAGED},
        {"a character not of the alphabet", ours.substr(0, colon + 100) + "7" + ours.substr(colon + 101),
         BinHexStatus::DAMAGED},
        {"cut in the resource fork", ours.substr(0, char_of_byte(rsrc_at + 100)), BinHexStatus::DAMAGED},
        {"closed early", ours.substr(0, char_of_byte(rsrc_at + 100)) + ":", BinHexStatus::DAMAGED},
        {"a count with no byte before it", std::string(BINHEX_HEADER_LINE) + "\r\n:N!8:", BinHexStatus::DAMAGED},
        {"no header line", ours.substr(ours.find("\r\n")), BinHexStatus::NOT_BINHEX},
        {"the header line inside another line", "See " + ours, BinHexStatus::NOT_BINHEX},
        {"no colon", std::string(BINHEX_HEADER_LINE) + "\r\n", BinHexStatus::NOT_BINHEX},
        {"nothing", "", BinHexStatus::NOT_BINHEX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checked(c.text), c.want) << c.what;
        EXPECT_EQ(decode(c.text).status, c.want) << c.what;
    }
    // The unchanged text must pass, or the failures above would prove nothing about the changes.
    EXPECT_EQ(checked(ours), BinHexStatus::OK);
}

TEST(BinHexText, StoredNameBecomesAMacName) {
    struct Case {
        std::string stored, mac;
    };
    // A colon separates folders in Mac paths and becomes a hyphen, and a name is cut to 31
    // characters. A carriage return is kept, as the Mac's own Icon file has one in its name.
    const Case cases[] = {
        {"Plain", "Plain"},
        {"a:b", "a-b"},
        {std::string(40, 'x'), std::string(31, 'x')},
        {"Icon\r", "Icon\r"},
        {"", ""},   // the caller names it after the PC file
    };
    for (const Case& c : cases) {
        BinHexHeader h;
        h.raw_name = c.stored;
        EXPECT_EQ(h.mac_name(), c.mac);
    }
}

class BinHexNames : public TransferTest {};

TEST_F(BinHexNames, TheCopyIsTheNameWithHqx) {
    struct Case {
        bool long_names;
        std::string mac, pc;
    };
    // With long names the extension is added behind the whole name, and blanks at both ends go.
    // Without them the name loses its dot and blanks, is put in capitals and is cut to 8:
    // "Letter.txt" turns into LETTERTXT and then LETTERTX.
    const Case cases[] = {
        {true, "Letter", "Letter.hqx"},
        {true, "Letter.txt", "Letter.txt.hqx"},   // its own extension kept
        {true, "  Both forks ", "Both forks.hqx"},
        {true, "a/b:c", "abc.hqx"},
        {true, "..", "__.hqx"},
        {false, "Letter.txt", "LETTERTX.HQX"},
        {false, "My Document", "MYDOCUME.HQX"},
    };
    for (const Case& c : cases) {
        // The result depends on whether long names are on, so the setting is made anew before each
        // name.
        boot(c.long_names);
        EXPECT_EQ(binhex_pc_name(c.mac), c.pc) << c.mac;
    }
}

}  // namespace
