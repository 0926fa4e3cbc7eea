// The volume check /V under the real kstrldos: clean on the volumes hfsutils
// and we make, and after each writing switch; every damage listed with its
// own line, several at once all listed; nothing written, a journal beside
// the image left exactly as it is and read through.
#include <map>

#include "damaged_run.h"
#include "platform/pc/journal.h"

namespace batch_test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The summary line for a volume without faults. The tests compare it word for word.
constexpr const char* CLEAN = "No faults: the volume may be written.";

// The tests build an image, run /V on it through verify(), and take the fault lines from its
// output with listed().
class Verify : public DamagedBatchRun {
protected:
    // Writes the bytes as an image of that name and returns its path. The length is passed
    // explicitly because a volume is full of zero bytes, which would end a C string. Tests use it
    // again under the same name to put a volume back to its starting state.
    std::string put(const std::string& name, const damaged::Bytes& b) {
        const std::string img = image_path(name);
        spit(img, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        return img;
    }
    // The lines /V printed between the catalog copy (and its progress bars)
    // and the summary.
    static std::vector<std::string> listed(const std::string& out) {
        // Lines that are empty or made only of dots are dropped, and the last line left is taken
        // as the summary. Any unexpected message stays in the list, so a test that wants no faults
        // fails on it. Since the summary is removed unread, tests that care about it look at the
        // end of the output themselves.
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty() && l != "Copying catalog..." && l.find_first_not_of('.') != std::string::npos)
                lines.push_back(l);
        if (!lines.empty()) lines.pop_back();   // the summary
        return lines;
    }
    // /V on the image: its sha256 (and its journal's) must not change.
    Output verify(const std::string& img) {
        const std::string journal = img + ".kestrel-journal";
        // Whether a journal existed is noted before the run, so that one created, removed or
        // changed by /V is noticed. Without a journal there is nothing to hash, and the empty
        // string is never compared.
        const bool journal_there = fs::exists(journal);
        const std::string before = sha256(img), journal_before = journal_there ? sha256(journal) : "";
        const Output r = run({img, "/V"});
        EXPECT_EQ(sha256(img), before) << "the image was written";
        EXPECT_EQ(fs::exists(journal), journal_there);
        if (journal_there) {
            EXPECT_EQ(sha256(journal), journal_before) << "the journal was changed";
        }
        // A journal moved aside would show up under a new name, which the checks on the old name
        // can't tell apart from other changes.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_FALSE(has(e.path().filename().string(), "set-aside")) << e.path();
        return r;
    }
};

TEST_F(Verify, SoundVolumesAreCleanAfterEveryWritingSwitch) {
    // Kept in memory and written out again for each case, so that no case sees the changes of the
    // one before.
    const damaged::Bytes hfsutils_base = base();
    spit(pc / "NOTE.TXT", "a note\r\n");
    fs::create_directories(pc / "Dir" / "Sub");
    spit(pc / "Dir" / "Sub" / "deep.txt", std::string(5000, 'd'));
    // A MacBinary file with both forks, and the BinHex file hfsutils makes of it.
    spit(pc / "letter.bin", macbinary("Both Forks", std::string(3000, 'D'), std::string(700, 'R')));
    // The work is done on a copy, so the files added here don't get into base.img.
    const Output made = sh("cp base.img hqx.img && hmount hqx.img >/dev/null && hcopy -m " +
                           shq((pc / "letter.bin").string()) + " ':Both Forks' && hcopy -b ':Both Forks' " +
                           shq((pc / "letter.hqx").string()) + " && humount >/dev/null");
    ASSERT_EQ(made.code, 0) << made.err;

    // One way to get a volume. An empty list of runs checks the starting volume as it is; sectors
    // counts only for a blank image of ours.
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> runs;   // the switches run before /V
        bool ours = false;                            // a blank image our /F formats
        unsigned sectors = 2880;
    };
    // 40960 sectors of 512 bytes are 20 MB. Where a case has two runs, the second works on what
    // the first left: /MDAfter must succeed on the volume that /FAgain has just formatted.
    const std::vector<Case> cases = {
        {"hfsutils' volume with an index", {}},
        {"our own format", {{"/FOurs"}}, true},
        {"our own quick format of 20 MB", {{"/Q", "/FBig"}, {"/MCNOTE.TXT"}}, true, 40960},
        {"/MC with a folder", {{"/MCNOTE.TXT"}, {"/MCDir"}}},
        {"/MD", {{"/MDDocs:Inner:Deeper"}, {"/MDNew:One"}}},
        {"/D", {{"/DDocs:f1*"}, {"/DLetter"}}},
        {"/ML", {{"/MLRenamed"}}},
        {"/F over a volume", {{"/FAgain"}, {"/MDAfter"}}},
        {"/MC of MacBinary", {{"/KB", "/MCletter.bin"}}},
        {"/MC of BinHex", {{"/KH", "/MCletter.hqx"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = c.ours ? blank("v.img", c.sectors) : put("v.img", hfsutils_base);
        for (const auto& args : c.runs) {
            // kstrldos takes the image first and the switches after it. Each inner list is a run
            // of its own, so every switch has to leave an image that the next start can open.
            std::vector<std::string> all{img};
            all.insert(all.end(), args.begin(), args.end());
            const Output w = run(all);
            ASSERT_EQ(w.code, 0) << w.out << w.err;
        }
        // hfsutils has to list the volume too, so the result doesn't rest on our own check alone.
        ASSERT_EQ(sh("hmount " + shq(img) + " >/dev/null && hls -R >/dev/null && humount >/dev/null").code, 0)
            << "hfsutils reads it";
        const Output r = verify(img);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(listed(r.out).empty()) << r.out;
        // The two line ends before the summary also require an empty line above it.
        EXPECT_TRUE(r.out.ends_with(std::string("\n\n") + CLEAN + "\n")) << r.out;
    }
    // hformat's own volumes, of a floppy, of 800K and of 20 MB.
    for (const unsigned sectors : {2880u, 1600u, 40960u}) {
        SCOPED_TRACE(sectors);
        const std::string img = blank("h.img", sectors);
        ASSERT_EQ(sh("hformat -l Empty h.img >/dev/null && humount").code, 0);
        const Output r = verify(img);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(listed(r.out).empty()) << r.out;
    }
}

// Each damage's own line, as the check words it, and the summary.
TEST_F(Verify, EachDamageIsListed) {
    // The first fault line expected and the exact summary. Further faults are checked only through
    // the count in the summary.
    struct Want {
        std::string line;
        std::string summary;
    };
    // One damage can break several rules. Clearing the bit of block 44 gives 2 faults: the block
    // is used but marked free, and the bitmap then has one free block more than the MDB counts.
    // The keys must be the names that damages() uses.
    const std::map<std::string, Want> wants = {
        {"bitmap-bit-cleared",
         {"The allocation bitmap marks block 44 free but \"Letter\" uses it.", "2 faults: the volume should not be written."}},
        {"bitmap-zeroed",
         {"The allocation bitmap marks blocks 0-21 free but the extents file uses them.",
          "69 faults: the volume should not be written."}},
        {"leaf-link-cut",
         {"Catalog node 1 links forward to node 0 where its level goes on at node 2.",
          "8 faults: the volume should not be written."}},
        {"leaf-loop",
         {"Catalog node 27 links forward to node 1 where its level goes on at node 0.",
          "2 faults: the volume should not be written."}},
        {"leaf-link-past-the-tree",
         {"Catalog node 1 links forward to node 2147483647 where its level goes on at node 2.",
          "6 faults: the volume should not be written."}},
        {"node-kind-wrong",
         {"Catalog node 15 is not the index node of height 3 that the index needs.",
          "1 fault: the volume should not be written."}},
        {"key-order-broken",
         {"Catalog node 2: keys out of order, (17, \"f00\") after (17, \"f01\").",
          "1 fault: the volume should not be written."}},
        {"extent-past-the-end",
         {"\"Letter\" has blocks 2873-2878, past the last allocation block 2873.",
          "2 faults: the volume should not be written."}},
        {"two-files-share-a-block",
         {"Block 50 belongs to both \"f00\" and \"f01\".", "1 fault: the volume should not be written."}},
        {"valence-wrong", {"Folder \"Docs\" counts 64 entries but holds 65.", "1 fault: the volume should not be written."}},
        {"folder-in-itself", {"Folder \"Inner\" is inside itself.", "5 faults: the volume should not be written."}},
        {"thread-missing", {"Folder \"Docs\" has no thread record.", "1 fault: the volume should not be written."}},
        {"next-file-number-0", {"The next file number 0 is a reserved one.", "1 fault: the volume should not be written."}},
        {"next-file-number-20-in-use", {"The next file number 20 is in use.", "1 fault: the volume should not be written."}},
        {"next-file-number-ffffffff",
         {"The next file number is FFFFFFFFh: no number is left after it.", "1 fault: the volume should not be written."}},
        {"mdb-file-count-wrong", {"The MDB counts 66 files but there are 65.", "1 fault: the volume should not be written."}},
    };
    // A damage added without an expected line, or a line left over from a removed one, stops the
    // test here. A renamed damage passes this but makes wants.at() throw.
    ASSERT_EQ(wants.size(), damaged::damages().size());
    for (const damaged::Damage& d : damaged::damages()) {
        SCOPED_TRACE(d.name);
        // Each damage starts from a fresh copy of the sound volume, so its fault count isn't mixed
        // with that of another.
        damaged::Bytes b = base();
        // If the damage can't be put in, the test ends here instead of checking a volume that was
        // never changed.
        ASSERT_TRUE(d.build(b));
        const Output r = verify(put("damaged.img", b));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const Want& want = wants.at(d.name);
        const std::vector<std::string> lines = listed(r.out);
        // Needed before front(), which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty()) << r.out;
        EXPECT_EQ(lines.front(), want.line) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n\n" + want.summary + "\n")) << r.out;
        EXPECT_FALSE(has(r.out, "The volume is damaged")) << "a listing, not the message of a refused write";
    }
}

TEST_F(Verify, SeveralFaultsAreAllListed) {
    // Four damages give five faults, because the cleared bitmap bit also upsets the count of free
    // blocks: 2738 in the MDB against 2739 in the bitmap.
    damaged::Bytes b = base();
    ASSERT_TRUE(damaged::bitmap_bit_cleared(b));
    ASSERT_TRUE(damaged::valence_wrong(b));
    ASSERT_TRUE(damaged::mdb_file_count_wrong(b));
    ASSERT_TRUE(damaged::next_number_0(b));
    const Output r = verify(put("several.img", b));
    EXPECT_EQ(r.code, 1);
    // The whole list is compared, order included. The lines come in the order of the check and not
    // in that of the damages above: the folder count, the file count, the bitmap, the free blocks,
    // the next file number.
    EXPECT_EQ(listed(r.out), (std::vector<std::string>{
                                 "Folder \"Docs\" counts 64 entries but holds 65.",
                                 "The MDB counts 66 files but there are 65.",
                                 "The allocation bitmap marks block 44 free but \"Letter\" uses it.",
                                 "The MDB counts 2738 free blocks but the bitmap has 2739.",
                                 "The next file number 0 is a reserved one.",
                             }))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n5 faults: the volume should not be written.\n")) << r.out;
}

// A journal left by a killed run stays where it is, byte for byte, and the
// volume is read as it leaves it; a later writing run still replays it.
TEST_F(Verify, AJournalBesideTheImageIsLeftAsItIs) {
    // A run of /MD cut right after its journal was written whole.
    const std::string img = put("j.img", base());
    // A complete run, made only for its trace, which shows at which write step the journal is
    // synced.
    const Output traced = run({img, "/MDNew"}, "KESTREL_TEST_WRITE_TRACE=" + shq((dir / "trace").string()));
    ASSERT_EQ(traced.code, 0);
    std::string step;
    std::istringstream trace(slurp(dir / "trace"));
    // Each trace line holds the step number, the kind and two more values. Only the first
    // journal-sync is kept, and its number stays text because it goes straight into the
    // environment variable below.
    for (std::string n, kind, first, count; trace >> n >> kind >> first >> count;)
        if (kind == "journal-sync" && step.empty()) step = n;
    ASSERT_FALSE(step.empty());
    // The traced run has already made the folder, so the volume is put back. The step number fits
    // only a run that starts from the same bytes.
    put("j.img", base());
    ASSERT_EQ(run({img, "/MDNew"}, "KESTREL_TEST_EXIT_AFTER_WRITES=" + step).code, 137);
    // Without a journal left behind, the checks below would pass or fail for the wrong reason.
    ASSERT_TRUE(fs::exists(img + ".kestrel-journal"));
    // verify() compares the hashes of image and journal, so this also shows that /V doesn't replay
    // the journal into the image.
    Output r = verify(img);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "an interrupted write is not finished on the medium")) << r.err;
    EXPECT_TRUE(has(r.out, CLEAN));
    // The named file doesn't exist; the run is made for its start, which replays the journal. The
    // folder New must then be on the volume, though the run that made it was cut off.
    r = run({img, "/CNOSUCH"});
    EXPECT_TRUE(has(r.err, "finished an interrupted write")) << r.err;
    EXPECT_TRUE(has(listing(img), "New"));

    // A journal that mends the MDB's file count: read through it, the
    // volume is sound; without it, the count is a fault.
    damaged::Bytes sound = base(), bad = base();
    ASSERT_TRUE(damaged::mdb_file_count_wrong(bad));
    const std::string mended = put("m.img", bad);
    pc::journal::Contents c;
    // The journal states the size of the medium in sectors of 512 bytes and the path of the image
    // it belongs to.
    c.medium_sectors = bad.size() / 512;
    c.identity = mended;
    // The MDB is at byte 1024, and 1024 / 512 is sector 2, which is why both maps use the key 2.
    // This is the new content of that sector, bytes 1024 to 1535.
    c.sectors[2].assign(sound.begin() + 1024, sound.begin() + 1536);
    // The checksum is of the sector as it now stands on the image, so it comes from the bad copy
    // and not from the sound one.
    c.old_crc[2] = pc::journal::crc32(std::span<const std::uint8_t>(bad.data() + 1024, 512));
    const std::vector<std::uint8_t> j = pc::journal::encode(c);
    const std::string journal = mended + ".kestrel-journal";
    spit(journal, std::string_view(reinterpret_cast<const char*>(j.data()), j.size()));
    r = verify(mended);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(listed(r.out).empty()) << r.out;

    // Torn, it is not used, and not set aside either.
    spit(journal, std::string_view(reinterpret_cast<const char*>(j.data()), j.size() - 1));
    r = verify(mended);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // With the journal refused, the image is read as it is and the wrong file count shows again.
    // verify() has also made sure that the torn journal is still in place.
    EXPECT_EQ(listed(r.out), std::vector<std::string>{"The MDB counts 66 files but there are 65."}) << r.out;
    EXPECT_TRUE(has(r.err, "it was not used")) << r.err;
}

// Images on which no full check is possible. The exit code alone doesn't tell them from a damaged
// volume: the zeroed image ends with 1, as listed faults do, so the message is compared too.
TEST_F(Verify, WhatIsNoVolumeEndsAsTheOtherSwitchesDo) {
    Output r = run({blank("zero.img"), "/V"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "This is not a 1.44 MB Mac HD volume.")) << r.out;
    r = run({dos_floppy("dos.img", 1440), "/V"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has(r.out, "This is a MS-DOS floppy disk")) << r.out;
    // A catalog without extents cannot be read at all.
    damaged::Bytes b = base();
    // Offset 150 of the MDB holds the first block of the catalog's first extent and offset 152 its
    // length in blocks. A length of 0 leaves the catalog no blocks there.
    damaged::put16(b.data() + 1024 + 150 + 2, 0);
    r = verify(put("nocat.img", b));
    // The code is 2 here, where faults in a readable catalog give 1, and the summary speaks of an
    // unreadable part instead of counting faults.
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(listed(r.out), std::vector<std::string>{"The catalog cannot be read."}) << r.out;
    EXPECT_TRUE(r.out.ends_with("Part of the volume cannot be read: it should not be written.\n")) << r.out;
}

TEST_F(Verify, HelpListsTheSwitch) {
    // No image is named, so the help has to work without one. The spaces in the expected text are
    // part of the check.
    const Output r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "  /V            check the volume")) << r.out;
}

}  // namespace
}  // namespace batch_test
