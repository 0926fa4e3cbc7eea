#include "fixture.h"

#include "dos/attrib.h"
#include "engine/btree.h"

namespace {

using namespace dialogs_test;
using screen::KEY_CLEAR_LINE;
using screen::KEY_DOWN;
using screen::KEY_ESC;
using screen::KEY_F2;
using screen::KEY_RETURN;

class AttribTest : public DialogTest {
protected:
    // Note: TEXT/ttxt; Other: ????/UNIX, invisible and locked.
    void SetUp() override {
        make_floppy();
        put_file(":Note", "hello\r");
        put_file(":Other", "other\r", "????", "UNIX");
        sh("hattrib +i +l :Other");
        boot();
        login();
    }
    std::string hls_line(const std::string& name) {
        const std::string out = sh("hls -la");
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
                return line;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return "(" + name + " not found in:\n" + out + ")";
    }
};

TEST_F(AttribTest, F2StoresTypeAndCreatorOnTheVolume) {
    std::string shot;
    at_dos_key_read([&shot] {
        if (shot.empty()) shot = DialogTest::dump();
    });
    // Down to the signature, edit it, leave with F2.
    keys({KEY_DOWN, KEY_RETURN, KEY_CLEAR_LINE});
    text("EPSFvgrd");
    keys({KEY_RETURN, KEY_F2});
    const kstrldos::AttribResult r = kstrldos::attribute_editor("Other");
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.renamed);

    // What the box showed: name, signature, dates, file number and extents.
    auto row = [&shot](int n) { return shot.substr(static_cast<std::size_t>(n) * 81, 80); };
    EXPECT_EQ(row(9)[18], '\xC9');
    EXPECT_EQ(row(21)[62], '\xBC');
    EXPECT_EQ(row(10).substr(20, 5), "File:");
    EXPECT_EQ(row(11).substr(20, 40), "Other" + std::string(35, ' '));
    EXPECT_EQ(row(13).substr(20, 8), "????UNIX");
    EXPECT_EQ(row(14).substr(20, 23), "Date/Time of creation :");
    EXPECT_EQ(row(15).substr(22, 1), "/");
    EXPECT_EQ(row(18).substr(20, 29), "File #, data/resource extents");
    EXPECT_EQ(row(19).substr(20, 4), "17, ") << row(19);
    EXPECT_EQ(row(20).substr(20, 17), "0/0, 0/0, 0/0    ") << "no resource fork";

    // Written back: another reader sees the new signature, flags kept.
    const std::string line = hls_line("Other");
    EXPECT_NE(line.find("EPSF/vgrd"), std::string::npos) << line;
    EXPECT_EQ(line.substr(0, 2), "Fi") << "locked and invisible stay";
    EXPECT_NE(hls_line("Note").find("TEXT/ttxt"), std::string::npos);
}

TEST_F(AttribTest, EscapeLeavesEverythingAsItWas) {
    screen::write_text(30, 12, screen::marked_attr(), "under the box");
    const std::string before = dump();
    keys({KEY_DOWN, KEY_RETURN, KEY_CLEAR_LINE});
    text("EPSFvgrd");
    keys({KEY_RETURN, KEY_ESC});
    const kstrldos::AttribResult r = kstrldos::attribute_editor("Note");
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(dump(0, 22), std::string(before).substr(0, 23 * 81)) << "the box is gone, the marks under it are back";
    EXPECT_EQ(screen::cell_attr(30, 12), screen::marked_attr());
    EXPECT_NE(hls_line("Note").find("TEXT/ttxt"), std::string::npos);
}

TEST_F(AttribTest, KeysWithoutAUseChangeNothing) {
    // F5 and Left are not bindings of the box; ESC inside the line input
    // stores nothing either.
    keys({screen::KEY_F5, screen::KEY_LEFT, KEY_RETURN, KEY_CLEAR_LINE});
    text("Gone");
    keys({KEY_ESC, KEY_F2});
    const kstrldos::AttribResult r = kstrldos::attribute_editor("Note");
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(hfs::find_entry("Note"), hfs::RECORD_FILE);
}

TEST_F(AttribTest, FoldersAndMissingNamesAreNotEdited) {
    sh("hmkdir :Folder");
    hfs::engine_exit();
    boot();
    login();
    EXPECT_FALSE(kstrldos::attribute_editor("Folder").found);
    EXPECT_FALSE(kstrldos::attribute_editor("Nothing").found);
    EXPECT_FALSE(kstrldos::attribute_editor("Not").found) << "an exact name, not a prefix";
    keys({KEY_ESC});
    EXPECT_TRUE(kstrldos::attribute_editor_matching("note").found) << "a typed name is matched as DOS users type";
    EXPECT_EQ(display->beeps, 0);
}

struct RenameCase {
    const char* what;
    std::vector<int> typed;
    const char* stored;        // the name the file has afterwards
    bool renamed;
};

class AttribRenameTest : public AttribTest, public ::testing::WithParamInterface<RenameCase> {};

std::vector<int> chars(std::string_view s) { return {s.begin(), s.end()}; }

TEST_P(AttribRenameTest, RenameChecksTheFinalName) {
    const RenameCase& c = GetParam();
    keys({KEY_RETURN, KEY_CLEAR_LINE});
    for (int k : c.typed) keys({k & 0xFF});
    keys({KEY_RETURN, KEY_F2, KEY_RETURN /* for a refusal's key wait */});
    const kstrldos::AttribResult r = kstrldos::attribute_editor("Note");
    EXPECT_EQ(r.renamed, c.renamed);
    EXPECT_EQ(hfs::find_entry(c.stored), hfs::RECORD_FILE);
    const std::string listing = sh("hls -a");
    EXPECT_NE(listing.find(c.stored), std::string::npos) << listing;
    if (!c.renamed) {
        EXPECT_NE(listing.find("Note"), std::string::npos);
    }
    EXPECT_NE(listing.find("Other"), std::string::npos) << "the other entry is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Names, AttribRenameTest,
    ::testing::Values(RenameCase{"plain", chars("Letter"), "Letter", true},
                      RenameCase{"40 typed, 31 kept", chars("abcdefghijklmnopqrstuvwxyz0123456789ABCD"),
                                 "abcdefghijklmnopqrstuvwxyz01234", true},
                      RenameCase{"held by another file", chars("Other"), "Note", false},
                      RenameCase{"held, other case", chars("OTHER"), "Note", false},
                      RenameCase{"own name in capitals", chars("NOTE"), "NOTE", true},
                      RenameCase{"typed back unchanged", chars("Note"), "Note", false},
                      RenameCase{"nothing left after conversion", {0xB0, 0xB1}, "Untitled", true}),
    [](const ::testing::TestParamInfo<RenameCase>& p) {
        std::string n;
        for (char ch : std::string(p.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST_F(AttribTest, TakenNameIsRefusedWithAMessage) {
    std::vector<std::string> seen;
    at_dos_key_read([&seen] { seen.push_back(DialogTest::cells(0, 23, 80)); });
    keys({KEY_RETURN, KEY_CLEAR_LINE});
    text("Other");
    keys({KEY_RETURN, KEY_F2, KEY_RETURN});
    kstrldos::attribute_editor("Note");
    bool refused = false;
    for (const auto& s : seen) refused = refused || s.find("A file or folder with that name already exists.") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(AttribTest, WildcardGivesEveryMatchTheSignature) {
    EXPECT_EQ(kstrldos::set_signatures("*", ""), 0) << "no second argument: nothing changes";
    EXPECT_NE(hls_line("Note").find("TEXT/ttxt"), std::string::npos);

    EXPECT_EQ(kstrldos::set_signatures("*", "BINAmacs"), 2);
    EXPECT_NE(hls_line("Note").find("BINA/macs"), std::string::npos);
    EXPECT_NE(hls_line("Other").find("BINA/macs"), std::string::npos);
    EXPECT_EQ(hls_line("Other").substr(0, 2), "Fi");

    EXPECT_EQ(kstrldos::set_signatures("N*", "PDF"), 1) << "a short signature is blank-padded";
    EXPECT_NE(hls_line("Note").find("PDF /    "), std::string::npos) << hls_line("Note");
    EXPECT_EQ(kstrldos::set_signatures("N*", "PDF"), 0) << "no change, no write";
}

}  // namespace
