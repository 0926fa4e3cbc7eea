#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/decode.h"

namespace {

using terminal::Decoded;
using terminal::decode_input;
using terminal::Input;

uint16_t ext(unsigned scan) { return static_cast<uint16_t>(scan << 8); }

struct KeyCase {
    std::string bytes;
    uint16_t keystroke;   // BIOS scan << 8 | character
};

// What terminals send for the keys the programs use, xterm, VT220, rxvt and
// the Linux console alike.
const KeyCase kKeys[] = {
    {"\x1b[A", ext(0x48)}, {"\x1b[B", ext(0x50)}, {"\x1b[C", ext(0x4D)}, {"\x1b[D", ext(0x4B)},
    {"\x1bOA", ext(0x48)}, {"\x1bOD", ext(0x4B)},                        // application cursor keys
    {"\x1b[H", ext(0x47)}, {"\x1b[F", ext(0x4F)}, {"\x1bOH", ext(0x47)}, {"\x1bOF", ext(0x4F)},
    {"\x1b[1~", ext(0x47)}, {"\x1b[4~", ext(0x4F)}, {"\x1b[7~", ext(0x47)}, {"\x1b[8~", ext(0x4F)},
    {"\x1b[2~", ext(0x52)}, {"\x1b[3~", ext(0x53)}, {"\x1b[5~", ext(0x49)}, {"\x1b[6~", ext(0x51)},
    {"\x1bOP", ext(0x3B)}, {"\x1bOQ", ext(0x3C)}, {"\x1bOR", ext(0x3D)}, {"\x1bOS", ext(0x3E)},
    {"\x1b[11~", ext(0x3B)}, {"\x1b[13~", ext(0x3D)}, {"\x1b[15~", ext(0x3F)},
    {"\x1b[17~", ext(0x40)}, {"\x1b[21~", ext(0x44)}, {"\x1b[23~", ext(0x85)}, {"\x1b[24~", ext(0x86)},
    {"\x1b[[A", ext(0x3B)}, {"\x1b[[E", ext(0x3F)},                      // Linux console F1, F5
    {"\x1b[Z", ext(0x0F)},                                                 // Shift+Tab
    {"\x1b[1;2P", ext(0x54)}, {"\x1b[13;5~", ext(0x60)},                   // Shift+F1, Ctrl+F3
    {"\x1b[1;5A", ext(0x8D)}, {"\x1b[1;2A", ext(0x48)},                    // Ctrl+Up; Shift+Up is Up
    // Alt+1 to Alt+0 stand for F1 to F10.
    {"\x1b" "1", ext(0x3B)}, {"\x1b" "3", ext(0x3D)}, {"\x1b" "9", ext(0x43)}, {"\x1b" "0", ext(0x44)},
    {"\x1bx", ext(0x2D)},                                                  // Alt+X
    {"\x03", 0x2E03}, {"\x7f", 0x0E08}, {"\x08", 0x0E08}, {"\r", 0x1C0D}, {"\n", 0x1C0D},
    {"\t", 0x0F09}, {" ", 0x3920}, {"a", 0x0061}, {"Z", 0x005A},
    {"\xc3\xa9", 0x0082},          // é
    {"\xe2\x96\x91", 0x00B0},      // the light shade is a character too
    {"\x1b\x1b[A", ext(0x48)},     // Alt with a special key: the key
};

TEST(Decode, KeysBecomeBiosKeystrokes) {
    for (const KeyCase& c : kKeys) {
        const Decoded d = decode_input(c.bytes, true, false);
        ASSERT_EQ(d.status, Decoded::Status::Input) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.length, c.bytes.size()) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.input.kind, Input::Kind::Key);
        EXPECT_EQ(d.input.key, c.keystroke) << testing::PrintToString(c.bytes);
    }
}

TEST(Decode, UnknownSequencesAndForeignCharactersAreDropped) {
    const std::string cases[] = {
        "\x1b[99~",         // no such key
        "\x1b[?1;2c",       // a device attributes answer
        "\x1b[I",           // focus in
        "\x1b[200~",        // start of a paste
        "\x1b[<66;3;4M",    // the wheel tilted sideways
        "\x1b[<64;3;4m",    // a wheel "release"
        "\x1b[<35;3;4M",    // motion
        "\xe2\x82\xac",     // the euro sign: not in code page 437
        "\xe2\x99\xa5",     // a heart: its code 03h would act as Ctrl+C
        "\x80",             // a stray continuation byte
        "\x00",
        std::string("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25x"),
    };
    for (const std::string& b : cases) {
        size_t used = 0;
        const std::vector<Input> in = terminal::decode_all(b, true, true, used);
        EXPECT_TRUE(in.empty()) << testing::PrintToString(b);
        EXPECT_EQ(used, b.size()) << testing::PrintToString(b);
    }
}

TEST(Decode, EscIsEscOnlyOnceTheDelayHasPassed) {
    EXPECT_EQ(decode_input("\x1b", true, false).status, Decoded::Status::Incomplete);
    const Decoded esc = decode_input("\x1b", true, true);
    ASSERT_EQ(esc.status, Decoded::Status::Input);
    EXPECT_EQ(esc.input.key, 0x011B);
    // A sequence cut short waits, then is dropped, never delivered as ESC.
    for (const std::string b : {"\x1b[", "\x1b[1;5", "\x1b[<0;3", "\xc3"}) {
        EXPECT_EQ(decode_input(b, true, false).status, Decoded::Status::Incomplete) << testing::PrintToString(b);
        size_t used = 0;
        EXPECT_TRUE(terminal::decode_all(b, true, true, used).empty()) << testing::PrintToString(b);
    }
    // ESC twice: the first is a key.
    const Decoded twice = decode_input("\x1b\x1b", true, true);
    EXPECT_EQ(twice.input.key, 0x011B);
    EXPECT_EQ(twice.length, 1u);
}

TEST(Decode, AStreamOfKeysAndClicks) {
    const std::string bytes =
        "a\x1b[A\x1b[<0;11;6M\x1b[<0;11;6m\x1b[<2;1;1Mb\x1b[M \x21\x22\x1b[<64;3;4M\x1b[<65;3;4M\x1b[Ma\x21\x21\x1b";
    size_t used = 0;
    const std::vector<Input> in = terminal::decode_all(bytes, true, false, used);
    EXPECT_EQ(used, bytes.size() - 1) << "the lone ESC at the end waits for more";
    const std::vector<Input> expected = {
        terminal::char_input('a'),
        terminal::extended_input(0x48),
        terminal::mouse_input(10, 5, 0, true),
        terminal::mouse_input(10, 5, 0, false),
        terminal::mouse_input(0, 0, 2, true),
        terminal::char_input('b'),
        terminal::mouse_input(0, 1, 0, true),   // the X10 form: cells 1-based plus 32
        terminal::mouse_input(2, 3, terminal::WHEEL_UP, true),
        terminal::mouse_input(2, 3, terminal::WHEEL_DOWN, true),
        terminal::mouse_input(0, 0, terminal::WHEEL_DOWN, true),   // X10: 32 + 65
    };
    EXPECT_EQ(in, expected);
}

TEST(Decode, WithoutUtf8BytesAreLatin1) {
    const Decoded d = decode_input("\xe9", false, true);   // é in ISO 8859-1
    ASSERT_EQ(d.status, Decoded::Status::Input);
    EXPECT_EQ(d.input.key, 0x0082);
}

} // namespace
