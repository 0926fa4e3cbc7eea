// Batch copies to the PC over volumes damaged here on purpose, and into PC
// directories that already hold the user's files and links: what is copied,
// what is named as not reached, and that nothing of the user's is replaced
// or written through.
#include <functional>
#include <set>

#include "batch_run.h"

namespace batch_test {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A catalog leaf record of an image, for changing it in place.
struct Record {
    std::uint32_t node_number;
    std::uint8_t* node;
    std::uint32_t parent;
    std::string name;
    std::uint8_t type;
    std::uint8_t* data;   // the record after its key
};

// Calls `change` on every leaf record of an hfsutils floppy (its catalog in
// one extent) and writes the image back; `header` gets the catalog's header
// node first.
void change_catalog(const std::string& img, const std::function<void(Record&)>& change,
                    const std::function<void(std::uint8_t* header, std::uint8_t* catalog)>& header = {}) {
    std::string bytes = slurp(img);
    auto* disk = reinterpret_cast<std::uint8_t*>(bytes.data());
    const std::uint8_t* mdb = disk + 1024;
    const std::uint32_t block_size = be32(mdb + 20);
    std::uint8_t* catalog = disk + be16(mdb + 28) * 512u + be16(mdb + 150) * block_size;
    const std::uint32_t nodes = be32(mdb + 146) / 512;
    if (header) header(catalog, catalog);
    for (std::uint32_t n = 1; n < nodes; ++n) {
        std::uint8_t* node = catalog + n * 512u;
        if (node[8] != 0xFF) continue;   // leaves only
        for (unsigned i = 0; i < be16(node + 10); ++i) {
            std::uint8_t* key = node + be16(node + 510 - 2 * i);
            Record r{n, node, be32(key + 2), std::string(reinterpret_cast<const char*>(key + 7), key[6]), 0,
                     key + ((key[0] + 2) & ~1)};
            r.type = r.data[0];
            change(r);
        }
    }
    spit(img, bytes);
}

// The folder number of folder `name` in folder `parent`.
std::uint32_t folder_cnid(const std::string& img, std::uint32_t parent, const std::string& name) {
    std::uint32_t cnid = 0;
    change_catalog(img, [&](Record& r) {
        if (r.type == 1 && r.parent == parent && r.name == name) cnid = be32(r.data + 6);
    });
    return cnid;
}

class CopyOut : public BatchRun {
protected:
    // An hfsutils floppy named "Vol" with these files (Mac path -> data,
    // type TEXT) and folders (Mac paths ending in ':').
    std::string volume(const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string img = blank("disk.img");
        std::string cmd = "hformat -l Vol " + shq(img) + " >/dev/null";
        int n = 0;
        for (const auto& [path, data] : entries) {
            if (path.back() == ':') {
                cmd += " && hmkdir " + shq(path.substr(0, path.size() - 1));
                continue;
            }
            const std::string src = "f" + std::to_string(n++);
            const std::size_t cut = path.rfind(':');
            spit(dir / src, macbinary(path.substr(cut + 1), data, ""));
            cmd += " && hcopy -m " + src + " " + shq(path.substr(0, cut + 1));
        }
        const Output r = sh(cmd + " && humount");
        EXPECT_EQ(r.code, 0) << r.err;
        return img;
    }
    // A run over `img` into an empty PC directory (then given what `setup`
    // puts there); `first` goes before the image.
    Output run_on(const std::string& img, const std::vector<std::string>& switches,
                  const std::vector<std::string>& first = {}, const std::function<void()>& setup = {}) {
        fs::remove_all(pc);
        fs::create_directories(pc);
        if (setup) setup();
        std::vector<std::string> args = first;
        args.push_back(img);
        args.insert(args.end(), switches.begin(), switches.end());
        return run(args);
    }
};

// Folders of a damaged volume: one whose thread is wrong is copied by its
// number; one whose number is wrong, one that holds itself and one with the
// number of a folder already copied are named; the run ends with exit 1.
// The whole-volume copy without /S reaches every file of the leaf chain.
TEST_F(CopyOut, DamagedFoldersAreNamed) {
    const std::string img = volume({{":Top", "top"},
                                    {":Good:", ""},
                                    {":Good:g1", "good 1"},
                                    {":Thread:", ""},
                                    {":Thread:t1", "thread 1"},
                                    {":Thread:t2", "thread 2"},
                                    {":Number:", ""},
                                    {":Number:n1", "number 1"},
                                    {":Number:n2", "number 2"},
                                    {":Loop:", ""},
                                    {":Loop:Inner:", ""},
                                    {":Loop:Inner:i1", "inner 1"},
                                    {":Twin:", ""},
                                    {":Twin:w1", "twin 1"}});
    const std::uint32_t good = folder_cnid(img, 2, "Good");
    const std::uint32_t thread = folder_cnid(img, 2, "Thread");
    const std::uint32_t loop = folder_cnid(img, 2, "Loop");
    ASSERT_TRUE(good && thread && loop);
    change_catalog(img, [&](Record& r) {
        if (r.type == 3 && r.parent == thread) r.data[15] = 'X';             // the thread names "Xhread"
        if (r.type == 1 && r.name == "Number") put32(r.data + 6, 0x7777);    // a number nothing has
        if (r.type == 1 && r.name == "Inner") put32(r.data + 6, loop);       // Loop inside Loop
        if (r.type == 1 && r.name == "Twin") put32(r.data + 6, good);        // Good a second time
    });
    const std::string before = slurp(img);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::map<std::string, std::string> files;
        std::vector<std::string> says;   // in this order
    };
    const Case cases[] = {
        {{"/S", "/C*"},
         1,
         {{"Good", "<dir>"},
          {"Good/g1.txt", "good 1"},
          {"Loop", "<dir>"},
          {"Number", "<dir>"},
          {"Thread", "<dir>"},
          {"Thread/t1.txt", "thread 1"},
          {"Thread/t2.txt", "thread 2"},
          {"Top.txt", "top"}},
         {"Folder \"Inner\" is inside itself: not copied.", "Folder \"Number\": 2 of its 2 entries could not be read.",
          "Folder \"Thread\" has a wrong thread: its entries were found by its number.",
          "Folder \"Twin\" has the number of another folder: not copied."}},
        {{"/ENumber"}, 1, {{"Number", "<dir>"}}, {"Folder \"Number\": 2 of its 2 entries could not be read."}},
        {{"/ELoop"}, 1, {{"Loop", "<dir>"}}, {"Folder \"Inner\" is inside itself: not copied."}},
        {{"/C*"},
         0,
         {{"Top.txt", "top"},
          {"g1.txt", "good 1"},
          {"t1.txt", "thread 1"},
          {"t2.txt", "thread 2"},
          {"n1.txt", "number 1"},
          {"n2.txt", "number 2"},
          {"i1.txt", "inner 1"},
          {"w1.txt", "twin 1"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Output r = run_on(img, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_EQ(pc_entries(pc), c.files) << r.out;
        std::size_t from = 0;
        for (const std::string& line : c.says) {
            const std::size_t at = r.out.find(line, from);
            EXPECT_NE(at, std::string::npos) << "\"" << line << "\" not in:\n" << r.out;
            if (at != std::string::npos) from = at + line.size();
        }
        EXPECT_TRUE(slurp(img) == before) << "a copy out changed the volume";
    }
}

// A leaf chain cut after its first leaf: both kinds of copy keep what they
// reach and say how much they did not.
TEST_F(CopyOut, CutLeafChainIsNamed) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 12; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        entries.push_back({":File number " + n + " with a long name", "data " + n});
    }
    const std::string img = volume(entries);
    std::uint32_t first_leaf = 0;
    change_catalog(
        img, [](Record&) {},
        [&](std::uint8_t* header, std::uint8_t* catalog) {
            first_leaf = be32(header + 24);
            put32(catalog + first_leaf * 512u, 0);
        });
    ASSERT_NE(first_leaf, 0u);
    // The files of the first leaf (after the root's record and thread).
    unsigned in_first = 0;
    change_catalog(img, [&](Record& r) { in_first += r.type == 2 && r.node_number == first_leaf; });
    ASSERT_GT(in_first, 0u);
    ASSERT_LT(in_first, 12u);

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string lost = std::to_string(12 - in_first);
    const Case cases[] = {
        {{"/C*"}, lost + " of the 14 catalog records could not be reached: not copied."},
        {{"/S", "/C*"}, "Folder \"Vol\": " + lost + " of its 12 entries could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Output r = run_on(img, c.args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_EQ(pc_entries(pc).size(), in_first) << r.out;
    }
}

// Mac names that become dot names or nothing, copied into a directory that
// holds the user's own ".abc" and ".TXT", a link named like the folder and
// a link named like a file: every Mac file arrives once under a name of its
// own, and the user's files, the links and what they point to stay as they
// were.
TEST_F(CopyOut, NothingReplacedNothingOutside) {
    const std::string img = volume({{":.abc", "mac .abc"},
                                    {":.", "mac dot"},
                                    {":..", "mac dot dot"},
                                    {":   ", "mac blanks"},
                                    {":Notes", "mac notes"},
                                    {":Docs:", ""},
                                    {":Docs:inside", "mac inside"}});
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path theirs = dir / "theirs.txt";
    const std::multiset<std::string> mac_files{"mac .abc", "mac dot", "mac dot dot", "mac blanks", "mac notes",
                                               "mac inside"};
    struct Case {
        bool long_names;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {true, {"/S", "/C*"}},
        {false, {"/S", "/C*"}},
        {true, {"/C*"}},
        {false, {"/C*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.long_names ? "long names " : "short names ") + c.args.front());
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        spit(theirs, "theirs");
        std::map<std::string, std::string> users;
        std::vector<std::string> first;
        if (!c.long_names) first.push_back("--no-long-names");
        const Output r = run_on(img, c.args, first, [&] {
            spit(pc / ".abc", "user abc");
            spit(pc / ".TXT", "user TXT");
            fs::create_directory_symlink(elsewhere, pc / "Docs");
            fs::create_symlink(theirs, pc / "Notes.txt");
            users = pc_entries(pc);
        });
        EXPECT_EQ(r.code, 0) << r.out << r.err;

        const std::map<std::string, std::string> now = pc_entries(pc);
        std::multiset<std::string> copied;
        for (const auto& [at, what] : now) {
            const auto was = users.find(at);
            if (was != users.end()) {
                EXPECT_EQ(what, was->second) << at;
                continue;
            }
            if (what != "<dir>") copied.insert(what);
            EXPECT_EQ(what.rfind("-> ", 0), std::string::npos) << at;
        }
        EXPECT_EQ(copied, mac_files) << r.out;
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_EQ(slurp(theirs), "theirs");
        // With folders, Docs comes out beside the link, not through it.
        if (c.args.front() == "/S") {
            const auto inside = std::find_if(now.begin(), now.end(),
                                             [](const auto& e) { return e.second == "mac inside"; });
            ASSERT_NE(inside, now.end());
            EXPECT_EQ(fs::path(inside->first).parent_path().string(), c.long_names ? "Docs.000" : "DOCS.000");
        }
    }
}

// MacBinary names travel whole: "Icon\r" (a folder's custom icon), a name
// of blanks and a control character come back onto a fresh volume as they
// were.
TEST_F(CopyOut, MacBinaryKeepsTheNames) {
    const std::vector<std::string> names{"Icon\r", "   ", "a\x01z", "Plain"};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& n : names) entries.push_back({":" + n, "data of " + n});
    const std::string img = volume(entries);
    Output r = run({img, "/KB", "/C*"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::set<std::string> headers;
    for (const auto& [at, bytes] : pc_files(*this)) {
        ASSERT_GE(bytes.size(), 128u) << at;
        headers.insert(bytes.substr(2, static_cast<unsigned char>(bytes[1])));
    }
    EXPECT_EQ(headers, std::set<std::string>(names.begin(), names.end()));

    const std::string back = blank("back.img");
    ASSERT_EQ(sh("hformat -l Back " + shq(back) + " >/dev/null && humount").code, 0);
    r = run({back, "/KB", "/MC*"});
    ASSERT_EQ(r.code, 0) << r.out;
    const Output ls = sh("hmount " + shq(back) + " >/dev/null && hls -1aN; humount >/dev/null");
    std::set<std::string> got;
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) got.insert(line);
    EXPECT_EQ(got, std::set<std::string>(names.begin(), names.end())) << ls.out;
    for (const std::string& n : names) EXPECT_EQ(hcopy_out(back, "-r", ":" + n), "data of " + n) << n;
}

}  // namespace
}  // namespace batch_test
