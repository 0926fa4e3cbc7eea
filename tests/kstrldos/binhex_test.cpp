// BinHex copies (/KH) through the real program, with hfsutils' own BinHex
// (hcopy -b) on the other side: what we write it decodes to the source
// file, what it writes we decode to the same file, and a damaged CRC is
// refused with nothing written for it.
#include "batch_run.h"

namespace batch_test {
namespace {

struct Source {
    std::string name;
    std::string signature;
    std::uint16_t finder_flags;
    std::string data, rsrc;
};

// No runs and no 90h: byte k of the stream stands in character 8k / 6.
std::string varied(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(seed + i * 37);
        if (static_cast<unsigned char>(s[i]) == 0x90) s[i] = static_cast<char>(0x91);
    }
    return s;
}

const std::vector<Source>& sources() {
    static const std::vector<Source> files = {
        {"Both forks", "APPLABCD", 0x2400, varied(3000, 1), varied(700, 2)},
        {"Letter.txt", "TEXTttxt", 0, "Dear all,\rsee you.\r", ""},
        {"Runs", "BINA????", 0x0020,
         std::string(20000, '\0') + std::string(300, '\x90') + "\x90\x00\x90x" + std::string(600, 'z'),
         std::string(1000, '\x90')},
        {"Rsrc only", "rsrcRSED", 0, "", varied(513, 3)},
        {"Empty", "TEXTttxt", 0, "", ""},
    };
    return files;
}

// The MacBinary file of a source, its Finder flags in the header.
std::string macbinary_of(const Source& s) {
    std::string mb = macbinary(s.name, s.data, s.rsrc, s.signature);
    auto* h = reinterpret_cast<std::uint8_t*>(mb.data());
    h[73] = static_cast<std::uint8_t>(s.finder_flags >> 8);
    h[101] = static_cast<std::uint8_t>(s.finder_flags);
    const std::uint16_t crc = crc16_xmodem(std::span<const std::uint8_t>(h, 124));
    h[124] = static_cast<std::uint8_t>(crc >> 8);
    h[125] = static_cast<std::uint8_t>(crc);
    return mb;
}

// hcopy -m of a file without the parts a copy makes anew (the dates, and
// so the CRC): name, type, creator, Finder flags, lengths and both forks.
std::string comparable(std::string mb) {
    if (mb.size() < 128) return "(no MacBinary file: " + std::to_string(mb.size()) + " bytes)";
    for (std::size_t i = 91; i < 99; ++i) mb[i] = 0;
    mb[124] = mb[125] = 0;
    return mb;
}

class BinHex : public BatchRun {
protected:
    // hfsutils' floppy of the sources.
    std::string source_volume() {
        const std::string img = blank("src.img");
        std::string cmd = "hformat -l Src src.img >/dev/null";
        int n = 0;
        for (const Source& s : sources()) {
            const std::string bin = "in" + std::to_string(n++) + ".bin";
            spit(dir / bin, macbinary_of(s));
            cmd += " && hcopy -m " + bin + " :";
        }
        const Output r = sh(cmd + " && humount");
        EXPECT_EQ(r.code, 0) << r.err;
        return img;
    }
    std::string fresh_volume(const std::string& name) {
        const std::string img = blank(name);
        const Output r = sh("hformat -l Fresh " + shq(name) + " >/dev/null && humount");
        EXPECT_EQ(r.code, 0) << r.err;
        return img;
    }
    // Each source as hcopy -m gives it from `img`, comparable.
    std::map<std::string, std::string> files_of(const std::string& img) {
        std::map<std::string, std::string> out;
        for (const Source& s : sources()) out[s.name] = comparable(hcopy_out(img, "-m", ":" + s.name));
        return out;
    }
};

TEST_F(BinHex, OurFilesDecodedByHcopyAreTheSourceFiles) {
    const std::string src = source_volume();
    const Output r = run({src, "/KH", "/C"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto written = pc_files(*this);
    std::vector<std::string> names;
    for (const auto& [name, text] : written) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Both forks.hqx", "Empty.hqx", "Letter.txt.hqx", "Rsrc only.hqx",
                                               "Runs.hqx"}));
    for (const auto& [name, text] : written)
        EXPECT_EQ(text.rfind("(This file must be converted with BinHex 4.0)\r\n", 0), 0u) << name;
    // The runs are coded: 22,000 bytes of runs take a few hundred characters.
    EXPECT_LT(written.at("Runs.hqx").size(), 1000u);

    const std::string fresh = fresh_volume("fresh.img");
    std::string cmd = "hmount fresh.img >/dev/null";
    for (const auto& [name, text] : written) cmd += " && hcopy -b " + shq((pc / name).string()) + " :";
    const Output h = sh(cmd + " && humount");
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(files_of(fresh), files_of(src));
}

TEST_F(BinHex, HcopyFilesDecodedByUsAreTheSourceFiles) {
    const std::string src = source_volume();
    std::string cmd = "hmount src.img >/dev/null";
    int n = 0;
    for (const Source& s : sources())
        cmd += " && hcopy -b " + shq(":" + s.name) + " " + shq((pc / ("file" + std::to_string(n++) + ".hqx")).string());
    const Output h = sh(cmd + " && humount");
    ASSERT_EQ(h.code, 0) << h.err;

    const std::string fresh = fresh_volume("fresh.img");
    const Output r = run({fresh, "/KH", "/MC*.hqx"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(files_of(fresh), files_of(src));
    // The same file again in data mode is the text itself.
    const Output d = run({fresh, "/MCfile0.hqx"});
    ASSERT_EQ(d.code, 0) << d.out << d.err;
    EXPECT_EQ(hcopy_out(fresh, "-r", ":file0.hqx"), slurp(pc / "file0.hqx"));
}

TEST_F(BinHex, ADamagedCrcIsRefusedAndNothingWrittenForIt) {
    const std::string src = source_volume();
    const Output h = sh("hmount src.img >/dev/null && hcopy -b ':Both forks' good.hqx && humount");
    ASSERT_EQ(h.code, 0) << h.err;
    const std::string good = slurp(dir / "good.hqx");
    const std::size_t colon = good.find(':');
    ASSERT_NE(colon, std::string::npos);
    // Another character at the one that holds byte k of the stream.
    auto changed_at = [&](std::size_t k) {
        std::string t = good;
        std::size_t chars = k * 8 / 6, at = colon + 1;
        while (t[at] == '\n' || t[at] == '\r' || chars-- > 0) ++at;
        t[at] = t[at] == '!' ? '"' : '!';
        return t;
    };
    // The header section: length, 10 name bytes, 19 more, its CRC.
    const std::size_t data_at = 1 + 10 + 19 + 2, rsrc_at = data_at + 3000 + 2;
    spit(pc / "header.hqx", changed_at(5));
    spit(pc / "data.hqx", changed_at(data_at + 1234));
    spit(pc / "crc.hqx", changed_at(rsrc_at + 700 + 1));

    const std::string fresh = fresh_volume("fresh.img");
    const std::string before = slurp(fresh);
    const Output bad = run({fresh, "/KH", "/MC*.hqx"});
    EXPECT_EQ(bad.code, 1);
    for (const char* name : {"header.hqx", "data.hqx", "crc.hqx"})
        EXPECT_TRUE(has(bad.out + bad.err, std::string("BinHex file damaged: ") + name)) << bad.out << bad.err;
    EXPECT_EQ(slurp(fresh), before) << "nothing written";

    spit(pc / "good.hqx", good);
    spit(pc / "plain.hqx", "just some text\r\n");
    const Output mixed = run({fresh, "/KH", "/MC*.hqx"});
    EXPECT_EQ(mixed.code, 1);
    EXPECT_TRUE(has(mixed.out + mixed.err, "Not a BinHex file. plain.hqx")) << mixed.out << mixed.err;
    EXPECT_EQ(comparable(hcopy_out(fresh, "-m", ":Both forks")), comparable(hcopy_out(src, "-m", ":Both forks")));
    EXPECT_EQ(sh("hmount fresh.img >/dev/null && hls -a; humount").out, "Both forks\n");
}

}  // namespace
}  // namespace batch_test
