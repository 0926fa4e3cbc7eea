// hfsutils as the independent reader and writer: a tree of some hundred
// folders made, renamed and deleted by the engine as hls sees it; volumes
// that hfsutils wrote, listed and changed by the engine; every printable
// Mac OS Roman character in names, both ways.
#include <set>

#include "catalog_fixtures.h"

namespace catalog_test {
namespace {

// Queued in fe.keys before each delete_entries call below; the single key has to serve for a
// folder and its whole subtree.
constexpr int kKeyY = 0x1559;

using test_support::Listing;  // ":a:b:" -> names

// The folders where two listings differ, for readable failures.
std::string differences(const Listing& a, const Listing& b) {
    std::string out;
    // A null pointer means the path is missing on that side and prints "(none)"; an empty vector
    // is an existing folder without entries and prints nothing. The brackets make leading and
    // trailing blanks in names visible.
    auto show = [](const std::vector<std::string>* v) {
        std::string s = v ? "" : "(none)";
        if (v)
            for (const auto& n : *v) s += "[" + n + "]";
        return s;
    };
    // The union of both key sets, so a folder that only one side has is reported too, and a path
    // in both is visited once.
    std::set<std::string> paths;
    for (const auto& [p, v] : a) paths.insert(p);
    for (const auto& [p, v] : b) paths.insert(p);
    for (const auto& p : paths) {
        const auto ia = a.find(p), ib = b.find(p);
        const auto* va = ia == a.end() ? nullptr : &ia->second;
        const auto* vb = ib == b.end() ? nullptr : &ib->second;
        // The vectors compare element by element, so the same names in another order count as a
        // difference. A folder "x" holding "p" only in a gives ":x: [p] vs (none)".
        if (!va || !vb || *va != *vb) out += p + " " + show(va) + " vs " + show(vb) + "\n";
    }
    return out;
}

class WithHfsutils : public CatalogTest {
protected:
    // The engine's view of the whole tree, in the same form.
    void walk(uint32_t cnid, const std::string& path, Listing& out) {
        std::vector<hfs::FolderEntry> entries = hfs::list_folder(cnid);
        // Indexing creates the key even for an empty folder, so the listing has one key per
        // folder, root included. The names are all stored before the recursion adds further keys
        // to out.
        auto& names = out[path];
        for (const auto& e : entries) names.push_back(e.name);
        for (const auto& e : entries)
            if (e.type == hfs::RECORD_FOLDER) walk(e.cnid, path + e.name + ":", out);
    }
    Listing engine_tree() {
        Listing l;
        walk(2, ":", l);
        return l;
    }
    // Reads the image and not the engine's state, so engine changes must be flushed first. With -U
    // hls leaves the names unsorted and with -a it shows invisible files, so comparing with
    // engine_tree() checks catalog order and completeness as well.
    Listing hls_tree() { return test_support::parse_listing(hfsutil("hls -RaN1U")); }
};

TEST_F(WithHfsutils, HundredsOfFoldersThreeLevelsDeep) {
    new_volume();
    Listing model;
    for (int t = 0; t < 12; ++t) {
        const std::string top = numbered("Top", t, 2);
        ASSERT_TRUE(hfs::make_folder(top));
        ASSERT_TRUE(hfs::cd_child_exact(top));
        for (int s = 13; s >= 0; --s) {  // inserted in reverse order
            // The name grows with s, so the key lengths vary: s = 0 gives "sub 00", s = 5 gives
            // "sub 05xxxxx", which is the folder renamed into below.
            const std::string sub = numbered("sub ", s, 2) + std::string(static_cast<size_t>(s), 'x');
            ASSERT_TRUE(hfs::make_folder(sub));
            if (s % 5 == 0) {
                // make_folder works in the current folder, so each descent needs its cd_parent;
                // without it the next "sub" would end up inside this one.
                ASSERT_TRUE(hfs::cd_child_exact(sub));
                for (int d = 0; d < 5; ++d) ASSERT_TRUE(hfs::make_folder(numbered("deep", d, 1)));
                ASSERT_TRUE(hfs::cd_parent());
            }
        }
        ASSERT_TRUE(hfs::cd_parent());
    }
    flush();
    const CatalogScan s = scan();
    EXPECT_EQ(s.problems(), std::vector<std::string>{});
    // Makes sure the tree really grew: with too few levels or leaves the inserts would hardly have
    // exercised node splits.
    EXPECT_GE(s.facts.depth, 3u);
    EXPECT_GT(s.facts.leaves, 24u);
    // 12 top folders, 12 * 14 = 168 subs, and five deep folders in subs 0, 5 and 10 of each top,
    // 180 in all: 360. The root is not counted here, but it has a key in the listing, hence 361
    // below.
    EXPECT_EQ(get32(s.vol.mdb() + 88), 12u + 12 * 14 + 12 * 3 * 5);
    const Listing ours = engine_tree();
    EXPECT_EQ(ours.size(), 1u + 12 + 12 * 14 + 12 * 3 * 5);
    EXPECT_EQ(differences(hls_tree(), ours), "");

    // Rename ten top folders and one deep one, delete a top tree.
    EXPECT_EQ(hfs::rename_entries("Top0*", "Old*"), 10);
    ASSERT_TRUE(hfs::cd_child_exact("Top11"));
    ASSERT_TRUE(hfs::cd_child_exact("sub 05xxxxx"));
    EXPECT_EQ(hfs::rename_entries("deep3", "Renamed deep"), 1);
    // Patterns are matched in the current folder, so "Top10" can only be found from the root.
    ASSERT_TRUE(hfs::cd_root());
    fe.keys = {kKeyY};
    // The result counts matched entries, not contents: 1, although 14 subs and 15 deep folders go
    // with it.
    EXPECT_EQ(hfs::delete_entries("Top10"), 1);
    flush();
    // The expected tree is derived from the listing taken before the changes, so a folder touched
    // by mistake shows up as a difference.
    Listing want;
    for (const auto& [path, names] : ours) {
        // The closing colon limits the match to Top10 itself and everything below it.
        if (path.rfind(":Top10:", 0) == 0) continue;
        std::string p = path;
        // Only the first component changes: ":Top03:sub 00:" loses its four leading characters and
        // becomes ":Old03:sub 00:". The parent's list of names is adjusted separately in the loop
        // below.
        if (p.rfind(":Top0", 0) == 0) p = ":Old" + p.substr(4);
        if (p == ":Top11:sub 05xxxxx:deep3:") p = ":Top11:sub 05xxxxx:Renamed deep:";
        std::vector<std::string> n;
        for (const auto& name : names) {
            if (path == ":" && name == "Top10") continue;
            if (path == ":" && name.rfind("Top0", 0) == 0) n.push_back("Old" + name.substr(3));
            else if (path == ":Top11:sub 05xxxxx:" && name == "deep3") n.push_back("Renamed deep");
            else n.push_back(name);
        }
        want[p] = n;
    }
    std::sort(want[":"].begin(), want[":"].end(),
              [](const std::string& a, const std::string& b) { return hfs::compare_literal(a, b) < 0; });
    // "Renamed deep" still stands in the old place of "deep3", before "deep4", but its new key
    // sorts after it. Without sorting again the ordered comparison would fail.
    auto& deep = want[":Top11:sub 05xxxxx:"];
    std::sort(deep.begin(), deep.end(),
              [](const std::string& a, const std::string& b) { return hfs::compare_literal(a, b) < 0; });
    EXPECT_EQ(differences(hls_tree(), want), "");
    EXPECT_EQ(differences(engine_tree(), want), "");
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
}

TEST_F(WithHfsutils, VolumesHfsutilsWroteListedAndChanged) {
    new_volume();
    hfsutil("printf 'some bytes' > x && hmkdir :zeta :Alpha :mid :alpha2 :Beta\\ Folder :mid:inner :mid:inner:core"
            " && hcopy -r x :Alpha:doc && hcopy -r x :Alpha:Doc2 && hcopy -r x :mid:one && hcopy -r x :mid:inner:two"
            " && hcopy -r x :mid:inner:core:three && hcopy -r x :readme && hattrib +i :readme");
    open_volume();
    // Complete and in catalog order, invisible files too (hls -f).
    const Listing before = hls_tree();
    // Kept as the starting point of the expected tree further down, so it must first agree with
    // the engine's view.
    EXPECT_EQ(differences(engine_tree(), before), "");
    std::string flat;
    for (const auto& e : hfs::list_folder(2)) flat += e.name + "\n";
    EXPECT_EQ(flat, hfsutil("hls -fN1"));

    // Our changes, and exactly those, are what hfsutils sees.
    ASSERT_TRUE(hfs::cd_child_exact("Alpha"));
    ASSERT_TRUE(hfs::make_folder("New"));
    EXPECT_EQ(hfs::rename_entries("doc", "Letter"), 1);
    ASSERT_TRUE(hfs::cd_parent());
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("mid"), 1);
    flush();
    Listing want = before;
    want[":Alpha:"] = {"Doc2", "Letter", "New"};
    // A new empty folder needs its own key, or differences() would report it as "(none)" on this
    // side.
    want[":Alpha:New:"] = {};
    // Drops ":mid:", ":mid:inner:" and ":mid:inner:core:". Erasing invalidates the iterator, so
    // the loop goes on from the one that erase returns.
    for (auto it = want.begin(); it != want.end();)
        it = it->first.rfind(":mid:", 0) == 0 ? want.erase(it) : std::next(it);
    auto& root = want[":"];
    // The path keys are gone, but the root's list still names "mid" and has to lose it too.
    root.erase(std::find(root.begin(), root.end(), "mid"));
    EXPECT_EQ(differences(hls_tree(), want), "");
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});

    // hfsutils writes into what we made; we read it again and delete it.
    hfsutil("hmkdir :Alpha:New:deeper && hcopy -r x :Alpha:New:f && hcopy -r x :Alpha:New:deeper:g");
    // The engine has to read the volume afresh, since hfsutils changed the image behind its back;
    // the reopening also makes the root current again.
    open_volume();
    ASSERT_TRUE(hfs::cd_child_exact("Alpha"));
    ASSERT_TRUE(hfs::cd_child_exact("New"));
    EXPECT_EQ(names_in(cur().cnid), (std::vector<std::string>{"deeper", "f"}));
    EXPECT_EQ(cur().entry_count, 2);
    ASSERT_TRUE(hfs::cd_parent());
    fe.keys = {kKeyY};
    EXPECT_EQ(hfs::delete_entries("New"), 1);
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_EQ(hfsutil("hls -fN1 :Alpha"), "Doc2\nLetter\n");
}

// Names of every printable Mac OS Roman character but the path separator
// ':', 20 to a name after a unique prefix.
std::vector<std::string> roman_names(const std::string& prefix) {
    std::string chars;
    // The counter is an int because a char could not step past 0xFF and end the loop. 0x20 to 0xFF
    // are 224 codes; without ':' and 0x7F 222 remain.
    for (int c = 0x20; c <= 0xFF; ++c)
        if (c != ':' && c != 0x7F) chars.push_back(static_cast<char>(c));
    std::vector<std::string> names;
    // 222 characters in steps of 20 give 11 full names and a twelfth with the last two, the count
    // the test asserts. With prefix and number a name has at most 23 characters, within the limit
    // of 31.
    for (size_t i = 0, k = 0; i < chars.size(); i += 20, ++k) {
        std::string chunk = chars.substr(i, 20);
        if (chunk.back() == ' ') std::swap(chunk.front(), chunk.back());
        // The two digits alone keep the names distinct, however the key order treats the
        // characters after them.
        names.push_back(prefix + numbered("", static_cast<int>(k), 2) + chunk);
    }
    return names;
}

TEST_F(WithHfsutils, EveryPrintableMacRomanCharacterBothWays) {
    new_volume();
    const std::vector<std::string> theirs = roman_names("h");
    ASSERT_EQ(theirs.size(), 12u);
    std::string cmd = "hmkdir";
    for (const auto& n : theirs) cmd += " " + hfs_arg({n});
    hfsutil(cmd);
    open_volume();
    // A set, because only the exact bytes matter here, not the order of the names.
    std::set<std::string> listed;
    for (const auto& e : hfs::list_folder(2)) listed.insert(e.name);
    EXPECT_EQ(listed, std::set<std::string>(theirs.begin(), theirs.end()));
    for (const auto& n : theirs) {
        EXPECT_EQ(hfs::find_entry(n), hfs::RECORD_FOLDER) << n;
        ASSERT_TRUE(hfs::cd_child_exact(n)) << n;
        EXPECT_EQ(cur().name, n);
        ASSERT_TRUE(hfs::cd_parent());
    }

    // Another prefix, since the "h" folders are still in the root and the same names would
    // collide.
    const std::vector<std::string> ours = roman_names("o");
    for (const auto& n : ours) ASSERT_EQ(hfs::create_folder(n), EngineStatus::OK) << n;
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    cmd = "hls -dN1";
    for (const auto& n : ours) cmd += " " + hfs_arg({n});
    const std::string out = hfsutil(cmd);
    std::set<std::string> found;
    // Cuts the output at each newline and skips the first character: ":B*" yields "B*". No name
    // contains a newline, as the characters start at 0x20.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        found.insert(out.substr(at + 1, end - at - 1));  // the path given, ":" first
    EXPECT_EQ(found, std::set<std::string>(ours.begin(), ours.end()));
    // And hfsutils reaches inside each of them by name.
    cmd = "true";
    // Starting from "true" lets every command be appended with "&&"; the first hmkdir that fails
    // ends the chain and hfsutil reports it.
    for (const auto& n : ours) cmd += " && hmkdir " + hfs_arg({n, "in"});
    hfsutil(cmd);
    open_volume();
    for (const auto& n : ours) {
        ASSERT_TRUE(hfs::cd_child_exact(n)) << n;
        EXPECT_EQ(names_in(cur().cnid), std::vector<std::string>{"in"}) << n;
        // The count comes from the folder as hfsutils left it, so this checks that the engine
        // picks up a valence it did not write itself.
        EXPECT_EQ(cur().entry_count, 1);
        ASSERT_TRUE(hfs::cd_root());
    }
}

}  // namespace
}  // namespace catalog_test
