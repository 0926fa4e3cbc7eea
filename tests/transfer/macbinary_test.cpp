// MacBinary: lengths and offsets, the header we write, the header checks of
// the reader, and hfsutils reading the files we write.
#include "copy_fixture.h"
#include "transfer/copy_to_pc.h"
#include "transfer/macbinary.h"

using namespace copy_test;
namespace mb = macbinary;

// The expected values follow from rounding each fork up to a multiple of 128 after a 128-byte
// header. For forks of 300 and 1000 bytes, 300 rounds up to 384, so the resource fork starts at
// 128 + 384 = 512. 1000 rounds up to 1024, so the file is 512 + 1024 = 1536 bytes long.
TEST(MacBinaryLayout, ResourceOffsetAndFileLength) {
    struct Case {
        std::uint32_t d, r;
        // These need 64 bits although the fork lengths have 32: a data fork of 0xFFFFFFFF bytes
        // already rounds up to 0x100000000 before the header is added.
        std::uint64_t offset, length;
    };
    const Case cases[] = {
        {300, 1000, 512, 1536},  // both forks padded to 128
        {256, 0, 384, 384},      // no padding after a whole piece
        {256, 10, 384, 512},
        {0, 50, 128, 256},
        {700, 0, 896, 896},
        {0, 0, 128, 128},
        {0xFFFFFFFFu, 1, 128 + 0x100000000ull, 128 + 0x100000000ull + 128},  // no 32-bit wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resource_fork_offset(c.d), c.offset) << c.d;
        EXPECT_EQ(macbinary_file_length(c.d, c.r), c.length) << c.d << " " << c.r;
    }
}

// 0x31C3 is the well-known check value of this CRC over the digits 1 to 9. The register starts at
// zero, so empty input must give 0.
TEST(MacBinaryLayout, Crc16XmodemCheckValue) {
    const std::string_view check = "123456789";
    EXPECT_EQ(crc16_xmodem(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0x31C3);
    EXPECT_EQ(crc16_xmodem({}), 0);
}

// The record starts as all zeros and gets a distinct value in each field, so a field copied from
// the wrong place shows up as a mismatch in the header.
TEST(MacBinaryHeader, FieldsFromTheFileRecord) {
    std::array<std::uint8_t, hfs::file_record::SIZE> rec{};
    namespace fr = hfs::file_record;
    rec[0] = hfs::RECORD_FILE;
    // One copy of eight bytes fills type and creator together, which relies on the creator
    // directly following the type in the record.
    std::memcpy(&rec[fr::FINDER_TYPE], "APPLMACS", 8);
    // The header keeps the two halves of this word apart, 0x41 in FLAGS_HIGH and 0x23 in
    // FLAGS_LOW, with other fields between them.
    hfs::put_be16(&rec[fr::FINDER_FLAGS], 0x4123);
    hfs::put_be32(&rec[fr::FINDER_LOCATION], 0x00100020);
    hfs::put_be32(&rec[fr::DATA_LOGICAL_SIZE], 300);
    hfs::put_be32(&rec[fr::RSRC_LOGICAL_SIZE], 1000);
    hfs::put_be32(&rec[fr::CREATE_DATE], 0xA1B2C3D4);
    hfs::put_be32(&rec[fr::MODIFY_DATE], 0xB1B2C3D4);

    const auto h = make_macbinary_header("  Leading", rec);
    EXPECT_EQ(h[mb::VERSION], 0);
    // The length counts the name after its two leading blanks are dropped, 9 - 2 = 7. The byte
    // after the name must then be zero.
    ASSERT_EQ(h[mb::NAME_LENGTH], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[mb::NAME]), 7), "Leading");
    EXPECT_EQ(h[mb::NAME + 7], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[mb::TYPE]), 8), "APPLMACS");
    EXPECT_EQ(h[mb::FLAGS_HIGH], 0x41);
    EXPECT_EQ(h[mb::ZERO_74], 0);   // strict readers refuse anything else
    EXPECT_EQ(h[mb::FLAGS_LOW], 0x23);
    EXPECT_EQ(hfs::be32(&h[mb::LOCATION]), 0x00100020u);
    EXPECT_EQ(h[mb::ZERO_82], 0);
    EXPECT_EQ(hfs::be32(&h[mb::DATA_LENGTH]), 300u);
    EXPECT_EQ(hfs::be32(&h[mb::RESOURCE_LENGTH]), 1000u);
    EXPECT_EQ(hfs::be32(&h[mb::CREATE_DATE]), 0xA1B2C3D4u);
    EXPECT_EQ(hfs::be32(&h[mb::MODIFY_DATE]), 0xB1B2C3D4u);
    EXPECT_EQ(h[mb::VERSION_WRITTEN], 129);
    EXPECT_EQ(h[mb::VERSION_NEEDED], 129);
    // The CRC covers the first 124 bytes and is stored big-endian, so the writer has to fill in
    // every field in that range before computing it.
    EXPECT_EQ(hfs::be16(&h[mb::CRC]), crc16_xmodem(std::span(h).first(124)));
    EXPECT_EQ(h[126], 0);
    EXPECT_EQ(h[127], 0);
}

namespace {
// A header that passes, and a file length that holds its forks.
Bytes good_header(std::uint32_t d, std::uint32_t r, std::string_view name = "Name") {
    // Offsets are plain numbers here, so the reader is checked independently of the constants in
    // mb. The CRC bytes stay zero, yet the tests expect this header to pass, so the reader must
    // accept a header without a valid CRC.
    Bytes h(128, 0);
    // The full length is stored even above 31, which lets a test hand the reader an overlong name.
    // The name must stay within 63 bytes, or the type written at offset 65 overwrites its end.
    h[1] = static_cast<std::uint8_t>(name.size());
    std::memcpy(&h[2], name.data(), name.size());
    std::memcpy(&h[65], "TEXTttxt", 8);
    hfs::put_be32(&h[83], d);
    hfs::put_be32(&h[87], r);
    hfs::put_be32(&h[91], 111);
    hfs::put_be32(&h[95], 222);
    return h;
}
}  // namespace

TEST(MacBinaryHeader, ReaderChecks) {
    struct Case {
        const char* what;
        Bytes header;
        // The length is passed separately from the header bytes, so no fork data has to exist.
        // With a resource fork the minimum is its offset plus its unpadded length, 512 + 1000 =
        // 1512; without one it is 128 plus the unpadded data length, 128 + 300 = 428.
        std::uint64_t file_length;
        bool ok;
    };
    // The next two headers are paired with a length of 138, exactly 128 + 10, so only the altered
    // byte can cause the refusal.
    Bytes version1 = good_header(10, 0);
    version1[0] = 1;
    Bytes no_name = good_header(10, 0);
    no_name[1] = 0;
    Bytes short_header = good_header(0, 0);
    short_header.pop_back();
    const Case cases[] = {
        {"sound", good_header(300, 1000), 1512, true},
        {"resource fork unpadded is enough", good_header(300, 1000), 512 + 1000, true},
        {"resource fork one byte short", good_header(300, 1000), 512 + 999, false},
        {"data fork one byte short", good_header(300, 0), 128 + 299, false},
        {"data fork exactly there", good_header(300, 0), 128 + 300, true},
        {"empty forks", good_header(0, 0), 128, true},
        {"version 1", version1, 138, false},
        {"name length 0", no_name, 138, false},
        {"short header", short_header, 127, false},
    };
    for (const Case& c : cases) {
        MacBinaryHeader h;
        EXPECT_EQ(parse_macbinary_header(c.header, c.file_length, h), c.ok) << c.what;
    }

    MacBinaryHeader h;
    ASSERT_TRUE(parse_macbinary_header(good_header(300, 1000), 1536, h));
    EXPECT_EQ(h.name, "Name");
    EXPECT_EQ(h.data_length, 300u);
    EXPECT_EQ(h.resource_length, 1000u);
    EXPECT_EQ(h.create_date, 111u);
    EXPECT_EQ(h.modify_date, 222u);
    const auto sig = h.signature();
    EXPECT_EQ(std::string(sig.begin(), sig.end()), "TEXTttxt");
}

// Every byte of the name but ':' is kept: "Icon\r" is the Finder's custom
// icon file.
TEST(MacBinaryHeader, NameIsCutTo31AndKeptButTheColon) {
    struct Case {
        std::string header, name;
    };
    // The literal is split after \x01 because a hex escape would otherwise take the following c as
    // another digit.
    const Case cases[] = {
        {std::string(40, 'x'), std::string(31, 'x')},
        {std::string("a:b\x01" "c\x7f", 6), std::string("a-b\x01" "c\x7f", 6)},
        {"Icon\r", "Icon\r"},
        {"   ", "   "},
    };
    for (const Case& c : cases) {
        MacBinaryHeader out;
        ASSERT_TRUE(parse_macbinary_header(good_header(0, 0, c.header), 128, out)) << c.header;
        EXPECT_EQ(out.name, c.name);
    }
}

// Leading blanks go, unless the name is nothing else: a length of 0 would
// not read back.
TEST(MacBinaryHeader, WrittenNameKeepsABlankName) {
    const std::array<std::uint8_t, hfs::file_record::SIZE> rec{};
    struct Case {
        std::string_view mac, written;
    };
    // The last row is an empty name. It is written with length 0, which the reader refuses, so
    // parsing is expected to succeed only where the written name is not empty.
    const Case cases[] = {{"  Leading", "Leading"}, {"   ", "   "}, {"Icon\r", "Icon\r"}, {{}, {}}};
    for (const Case& c : cases) {
        const auto h = make_macbinary_header(c.mac, rec);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&h[mb::NAME]), h[mb::NAME_LENGTH]), c.written);
        MacBinaryHeader back;
        EXPECT_EQ(parse_macbinary_header(h, 128, back), !c.written.empty());
        // This holds for the refused header too: back is new in each pass, and its name must still
        // be empty after the failure.
        EXPECT_EQ(back.name, c.written);
    }
}

class MacBinaryFileTest : public TransferTest {};

TEST_F(MacBinaryFileTest, ReadHeaderFromPcFileShowsTheMessage) {
    // The header promises 5 data bytes, so the smallest valid file is 133 bytes. SHORT.BIN has
    // 132, and TINY.BIN is too small to hold even the header.
    Bytes h = good_header(5, 0);
    std::string bytes(h.begin(), h.end());
    spit(root / "GOOD.BIN", bytes + "12345");
    spit(root / "SHORT.BIN", bytes + "1234");
    spit(root / "TINY.BIN", "abc");

    MacBinaryHeader header;
    PcFile good = open_pc_read("GOOD.BIN");
    EXPECT_EQ(read_macbinary_header(good, "GOOD.BIN", header), 0);
    EXPECT_EQ(good.position(), 128u);   // ready for the data fork
    EXPECT_TRUE(fe.messages.empty());

    for (const char* name : {"SHORT.BIN", "TINY.BIN"}) {
        PcFile f = open_pc_read(name);
        EXPECT_EQ(read_macbinary_header(f, name, header), -1) << name;
    }
    // The front end joins the two message parts with a bar. One message per refused file is
    // expected, in loop order, and none from the good file.
    EXPECT_EQ(fe.messages, (std::vector<std::string>{"Not a MacBinary file.|SHORT.BIN",
                                                     "Not a MacBinary file.|TINY.BIN"}));
}

// The files we write are read by hfsutils as the same Macintosh file, and by
// our own reader with the same fields.
class MacBinaryWriteTest : public CopyOutTest {};

TEST_F(MacBinaryWriteTest, HfsutilsTakesWhatWeWrite) {
    // The sizes cover two padded forks, a data fork of exactly 128 bytes, a resource fork alone,
    // no forks, and forks larger than 64 KB. The dates are all above 2147483647, so treating them
    // as signed would show.
    const MacFile files[] = {
        {":", "Both forks", "APPL", "MACS", 0x2100, 2900000000u, 3050000000u, pattern_bytes(3000, 1), pattern_bytes(1001, 2)},
        {":", "R\x8esum\x8e", "TEXT", "ttxt", 0, 3000000000u, 3100000000u, pattern_bytes(128, 3), {}},
        {":", "Rsrc only", "rsrc", "RSED", 0, 3000000000u, 3000000002u, {}, pattern_bytes(50, 4)},
        {":", "Empty", "TEXT", "ttxt", 0, 3000000000u, 3000000000u, {}, {}},
        {":", "Big", "BINA", "????", 0, 3000000000u, 3000000000u, pattern_bytes(100000, 5), pattern_bytes(70000, 6)},
    };
    for (const auto& f : files) put(f);
    login();

    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Found found = find_file(hfs::CNID_ROOT_FOLDER, f.name);
        const std::string pc = "OUT" + std::to_string(serial++) + ".BIN";
        PcFile file = create_pc_file(pc);
        ASSERT_EQ(write_macbinary(file, pc, found.key(hfs::CNID_ROOT_FOLDER), found.record, true),
                  hfs::EngineStatus::OK);
        const Bytes ours = read_bytes(out / pc);
        // The file on disk includes the padding of both forks: 3000 and 1001 bytes give 128 + 3072
        // + 1024 = 4224.
        EXPECT_EQ(ours.size(), macbinary_file_length(static_cast<std::uint32_t>(f.data.size()),
                                                     static_cast<std::uint32_t>(f.rsrc.size())));

        // Our reader.
        MacBinaryHeader h;
        // The whole file is passed, not just its first 128 bytes, so the reader must accept more
        // bytes than the header needs.
        ASSERT_TRUE(parse_macbinary_header(ours, ours.size(), h));
        EXPECT_EQ(h.name, f.name);
        EXPECT_EQ(std::string(h.type.begin(), h.type.end()), f.type);
        EXPECT_EQ(h.create_date, f.create_date);
        EXPECT_EQ(h.modify_date, f.modify_date);
        EXPECT_EQ(Bytes(ours.begin() + 128, ours.begin() + 128 + static_cast<long>(f.data.size())), f.data);
        // The resource fork is located through the length just parsed from the header. When that
        // fork is empty, the offset equals the file size and the compared range is empty.
        const auto r = static_cast<long>(resource_fork_offset(h.data_length));
        EXPECT_EQ(Bytes(ours.begin() + r, ours.begin() + r + static_cast<long>(f.rsrc.size())), f.rsrc);

        // hfsutils' header of the same file on the source volume agrees.
        hfs::engine_exit();
        ASSERT_TRUE(hfs_ok("hmount '" + image + "' && hcopy -m " + hpath(":", f.name) + " theirs.bin"));
        const Bytes theirs = read_bytes(tmp.path() / "theirs.bin");
        ASSERT_GE(theirs.size(), 128u);
        // Only these four-byte pieces are compared, not whole headers: name length with the start
        // of the name, type, creator, both fork lengths and both dates.
        for (std::size_t i : {1u, 65u, 69u, 83u, 87u, 91u, 95u})
            EXPECT_EQ(Bytes(ours.begin() + static_cast<long>(i), ours.begin() + static_cast<long>(i) + 4),
                      Bytes(theirs.begin() + static_cast<long>(i), theirs.begin() + static_cast<long>(i) + 4))
                << "offset " << i;
        // Everything after the header must match, including the padding bytes.
        EXPECT_EQ(Bytes(ours.begin() + 128, ours.end()), Bytes(theirs.begin() + 128, theirs.end()));

        // hcopy -m takes ours onto a fresh volume as the same file.
        const std::string fresh = engine_test::hformat_image(tmp, "fresh.img", 2880 * 512);
        // This mount makes the fresh volume current, so the hls and hcopy commands below act on it
        // and not on the source image.
        ASSERT_TRUE(hfs_ok("hmount '" + fresh + "' && hcopy -m '" + (out / pc).string() + "' :"));
        const RunResult ls = hfs_run("hls -l");
        EXPECT_NE(ls.out.find(f.type + "/" + f.creator), std::string::npos) << ls.out;
        EXPECT_NE(ls.out.find(f.name), std::string::npos) << ls.out;
        ASSERT_TRUE(hfs_ok("hcopy -m " + hpath(":", f.name) + " back.bin && hcopy -r " + hpath(":", f.name) +
                           " back.raw && humount"));
        const Bytes back = read_bytes(tmp.path() / "back.bin");
        // These 16 bytes are four fields of four bytes each, so both lengths and both dates must
        // survive the trip through the fresh volume.
        EXPECT_EQ(Bytes(back.begin() + 83, back.begin() + 99), Bytes(ours.begin() + 83, ours.begin() + 99))
            << "lengths and dates";
        EXPECT_EQ(Bytes(back.begin() + 128, back.end()), Bytes(ours.begin() + 128, ours.end()));
        // A raw copy carries the data fork alone, with no header or padding.
        EXPECT_EQ(read_bytes(tmp.path() / "back.raw"), f.data);

        // The result is ignored, since the command chain above has already ended with an unmount.
        // The login that follows restarts the engine, which was shut down earlier in this pass,
        // for the next find_file.
        hfs_run("humount");
        login();
    }
}
