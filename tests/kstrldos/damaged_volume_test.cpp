// Damaged volumes under the real kstrldos: every switch that writes is
// refused with one message naming the damage, exit 1, and the image keeps
// its sha256; every switch that reads copies what it reaches and names the
// rest.
#include <map>
#include <sstream>

#include "damaged_run.h"

namespace batch_test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The message of each damage of damaged_volumes.h on its base volume (made
// by hfsutils: Letter at block 44, Docs numbered 17 and holding f00..f63
// and Inner).
const std::map<std::string, std::string>& messages() {
    static const std::map<std::string, std::string> m = {
        {"bitmap-bit-cleared", "The volume is damaged: the allocation bitmap marks block 44 free but \"Letter\" uses it."},
        {"bitmap-zeroed", "The volume is damaged: the allocation bitmap marks blocks 0-21 free but the extents file uses them."},
        {"leaf-link-cut", "The volume is damaged: catalog node 1 links forward to node 0 where its level goes on at node 2."},
        {"leaf-link-past-the-tree",
         "The volume is damaged: catalog node 1 links forward to node 2147483647 where its level goes on at node 2."},
        {"leaf-loop", "The volume is damaged: catalog node 27 links forward to node 1 where its level goes on at node 0."},
        {"node-kind-wrong", "The volume is damaged: catalog node 15 is not the index node of height 3 that the index needs."},
        {"key-order-broken", "The volume is damaged: catalog node 2: keys out of order, (17, \"f00\") after (17, \"f01\")."},
        {"extent-past-the-end", "The volume is damaged: \"Letter\" has blocks 2873-2878, past the last allocation block 2873."},
        {"two-files-share-a-block", "The volume is damaged: block 50 belongs to both \"f00\" and \"f01\"."},
        {"valence-wrong", "The volume is damaged: folder \"Docs\" counts 64 entries but holds 65."},
        {"folder-in-itself", "The volume is damaged: folder \"Inner\" is inside itself."},
        {"thread-missing", "The volume is damaged: folder \"Docs\" has no thread record."},
        {"next-file-number-0", "The volume is damaged: the next file number 0 is a reserved one."},
        {"next-file-number-20-in-use", "The volume is damaged: the next file number 20 is in use."},
        {"next-file-number-ffffffff", "The volume is damaged: the next file number is FFFFFFFFh: no number is left after it."},
        {"mdb-file-count-wrong", "The volume is damaged: the MDB counts 66 files but there are 65."},
    };
    return m;
}

class DamagedVolume : public DamagedBatchRun {
protected:
    std::string with(const damaged::Damage& d) {
        damaged::Bytes b = base();
        EXPECT_TRUE(d.build(b)) << d.name;
        const std::string img = image_path("damaged.img");
        spit(img, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        return img;
    }
};

TEST_F(DamagedVolume, EveryWritingSwitchIsRefusedAndTheImageKeepsItsHash) {
    spit(pc / "NEW.TXT", "a new file");
    const std::vector<std::string> switches = {"/MDNew", "/MDDocs:Inner:Deeper", "/DLetter", "/DDocs:f*",
                                               "/MCNEW.TXT", "/MLRenamed"};
    ASSERT_EQ(messages().size(), damaged::damages().size());
    for (const damaged::Damage& d : damaged::damages()) {
        const std::string& says = messages().at(d.name);
        for (const std::string& sw : switches) {
            SCOPED_TRACE(std::string(d.name) + " " + sw);
            const std::string img = with(d);
            const std::string before = sha256(img);
            ASSERT_EQ(before.size(), 65u);
            const Output r = run({img, sw});
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(count_of(r.out, says), 1u) << r.out;
            EXPECT_EQ(count_of(r.out, "The volume is damaged"), 1u) << r.out;
            EXPECT_FALSE(has(r.out, "Updating disk managing structures")) << r.out;
            EXPECT_EQ(sha256(img), before);
        }
    }
}

// What each read switch makes of each damage. A damage without a row (the
// bitmap, a node kind, a valence, the next file number, the MDB's counts, a
// leaf chain that loops back) and a switch missing from a row copy every
// file with its bytes, say nothing and end with exit 0.
struct Read {
    int code = 0;
    std::vector<std::string> gone;   // PC paths (or their beginnings) not copied
    std::vector<std::string> says;   // every message, in order
};
struct ReadRow {
    std::string damage;
    std::map<std::string, Read> reads;          // by switch
    std::map<std::string, std::string> bytes;   // PC file name -> what the copy holds instead
};

const std::vector<ReadRow>& read_rows() {
    const std::string docs_unread = "Folder \"Docs\": 65 of its 65 entries could not be read.";
    const Read cut_docs{1, {"Docs/"}, {docs_unread}};
    const Read cut_volume{1, {"f"}, {"67 of the 71 catalog records could not be reached: not copied."}};
    const Read letter{1,
                      {"Letter.txt"},
                      {"The volume is damaged: extent outside the volume (file 16).",
                       "\"Letter\" could not be read: not copied."}};
    const Read inner{1, {"Docs/Inner"}, {"Folder \"Inner\" is inside itself: not copied."}};
    const Read thread{1, {}, {"Folder \"Docs\" has a wrong thread: its entries were found by its number."}};
    const Read shared{1,
                      {},
                      {"\"f00\" shares block 50 with \"f01\": copied as it stands.",
                       "\"f01\" shares block 50 with \"f00\": copied as it stands."}};
    static const std::vector<ReadRow> rows = {
        {"leaf-link-cut", {{"/S /C*", cut_docs}, {"/C*", cut_volume}, {"/EDocs", cut_docs}}, {}},
        {"leaf-link-past-the-tree", {{"/S /C*", cut_docs}, {"/C*", cut_volume}, {"/EDocs", cut_docs}}, {}},
        // The names swapped in the keys: each name keeps the other's data.
        {"key-order-broken", {}, {{"f00.txt", "file 01\r"}, {"f01.txt", "file 00\r"}}},
        {"extent-past-the-end", {{"/S /C*", letter}, {"/C*", letter}}, {}},
        // f01 on f00's block: both are copied and named.
        {"two-files-share-a-block", {{"/S /C*", shared}, {"/C*", shared}, {"/EDocs", shared}},
         {{"f01.txt", "file 00\r"}}},
        {"folder-in-itself", {{"/S /C*", inner}, {"/EDocs", inner}}, {}},
        {"thread-missing", {{"/S /C*", thread}, {"/EDocs", thread}}, {}},
    };
    return rows;
}

// The whole copy of the base volume by one read switch.
std::map<std::string, std::string> whole_copy(const std::string& sw) {
    std::map<std::string, std::string> out;
    const bool folders = sw != "/C*";
    const std::string docs = folders ? "Docs/" : "";
    if (sw != "/EDocs") out["Letter.txt"] = std::string(3000, 'L');
    if (folders) out["Docs"] = out["Docs/Inner"] = "<dir>";
    for (int i = 0; i < 64; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        out[docs + "f" + n + ".txt"] = "file " + n + "\r";
    }
    return out;
}

// The lines of a run that are messages (a sentence), in order.
std::vector<std::string> messages_of(const std::string& out) {
    std::vector<std::string> said;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with('.') && line != "Copying catalog...") said.push_back(line);
    return said;
}

// Each read switch on each damage copies every file it reaches, with its
// bytes, names each thing it could not reach or read, ends with exit 1
// when it named something, and leaves the image as it was.
TEST_F(DamagedVolume, EveryReadSwitchCopiesWhatItReachesAndNamesTheRest) {
    for (const ReadRow& row : read_rows())
        EXPECT_TRUE(std::any_of(damaged::damages().begin(), damaged::damages().end(),
                                [&](const damaged::Damage& d) { return row.damage == d.name; }))
            << row.damage;
    for (const damaged::Damage& d : damaged::damages()) {
        const auto row = std::find_if(read_rows().begin(), read_rows().end(),
                                      [&](const ReadRow& x) { return x.damage == d.name; });
        for (const std::string sw : {"/S /C*", "/C*", "/EDocs"}) {
            SCOPED_TRACE(std::string(d.name) + " " + sw);
            Read want;
            std::map<std::string, std::string> files = whole_copy(sw);
            if (row != read_rows().end()) {
                if (const auto r = row->reads.find(sw); r != row->reads.end()) want = r->second;
                for (auto& [at, bytes] : files)
                    if (const auto b = row->bytes.find(fs::path(at).filename().string()); b != row->bytes.end())
                        bytes = b->second;
            }
            std::erase_if(files, [&](const auto& f) {
                return std::any_of(want.gone.begin(), want.gone.end(),
                                   [&](const std::string& g) { return f.first.starts_with(g); });
            });
            fs::remove_all(pc);
            fs::create_directories(pc);
            const std::string img = with(d);
            const std::string before = sha256(img);
            std::vector<std::string> args{img};
            std::istringstream words(sw);
            for (std::string w; words >> w;) args.push_back(w);
            const Output r = run(args);
            EXPECT_EQ(r.code, want.code) << r.out << r.err;
            EXPECT_EQ(messages_of(r.out), want.says) << r.out;
            const std::map<std::string, std::string> got = pc_entries(pc);
            EXPECT_EQ(got.size(), files.size());
            for (const auto& [at, bytes] : files) {
                const auto g = got.find(at);
                if (g == got.end()) ADD_FAILURE() << at << " not copied";
                else EXPECT_EQ(g->second, bytes) << at;
            }
            for (const auto& g : got)
                if (!files.count(g.first)) ADD_FAILURE() << g.first << " copied";
            EXPECT_EQ(sha256(img), before);
        }
    }
}

// A thread shorter than 46 bytes (as some HFS writers make them) is no
// damage: the writes go on and hfsutils reads the result.
TEST_F(DamagedVolume, AShortThreadIsNoDamage) {
    damaged::Bytes b = base();
    ASSERT_TRUE(damaged::short_docs_thread(b));
    const std::string img = image_path("short.img");
    spit(img, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    Output r = run({img, "/MDDocs:Inner:Deeper"});
    EXPECT_EQ(r.code, 0) << r.out;
    r = run({img, "/DDocs:f0*"});
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string l = listing(img);
    EXPECT_TRUE(has(l, "Deeper")) << l;
    EXPECT_FALSE(has(l, "f05")) << l;
    EXPECT_TRUE(has(l, "f63")) << l;
}

}  // namespace
}  // namespace batch_test
