// The volume check: sound volumes (ours, hfsutils' with an index and with
// overflow extents) give no finding; each kind of damage gives its finding,
// refuses every write and leaves the image as it was; a short thread is read
// and only noted; new file numbers lie above every number in use.
#include "damaged_volumes.h"
#include "engine/catalog.h"
#include "engine/check.h"
#include "engine/format.h"
#include "interop_fixture.h"

namespace interop_test {
namespace {

using hfs::CheckKind;

std::string findings_text(const hfs::CheckReport& r) {
    std::string s;
    for (const auto& f : r.findings) s += (f.note ? "note: " : "fault: ") + f.text + "\n";
    return s;
}

class VolumeCheck : public CatalogTest {
protected:
    // The base volume of damaged_volumes.h, made by hfsutils once per test.
    const Bytes& base() {
        if (base_.empty()) {
            const std::string path = dir.file("base.img");
            write_file(path, Bytes(kFloppyBytes, 0));
            const RunResult r = run_in(dir, damaged::base_volume_script(path));
            EXPECT_EQ(r.status, 0) << r.out;
            base_ = read_file(path);
        }
        return base_;
    }
    void use(const Bytes& img) {
        image = dir.file("v.img");
        write_file(image, img);
    }
    hfs::CheckReport checked() {
        hfs::CheckReport r = hfs::check_volume();
        return r;
    }
    Bytes base_;
};

TEST_F(VolumeCheck, SoundVolumesHaveNoFinding) {
    struct Case {
        const char* what;
        std::function<void()> make;
        uint32_t min_depth;
        bool overflow_extents;
    };
    const Case cases[] = {
        {"hfsutils' floppy with 64 files", [this] { use(base()); }, 2, false},
        {"hfsutils' floppy with a fragmented catalog",
         [this] { image = fragmented_catalog(dir); }, 1, true},
        {"hfsutils' files in more than three extents",
         [this] {
             image = hformat_image(dir, "v.img", kFloppyBytes);
             // Small files, every other one deleted, the allocation sent back
             // to the start: the big file takes the holes.
             hfsutil("head -c 3000 /dev/urandom > s && for i in $(seq 10 39); do hcopy -r s :s$i; done && "
                       "for i in $(seq 10 2 39); do hdel :s$i; done && humount");
             Bytes img = read_file(image);
             set16(img.data() + 1024 + 16, 0);
             write_file(image, img);
             hfsutil("head -c 40000 /dev/urandom > big && hcopy -r big :Big && humount");
         },
         1, true},
        {"our own volume after folders, files and deletions",
         [this] {
             image = dir.file("v.img");
             write_file(image, Bytes(kFloppyBytes, 0));
             boot(image);
             ASSERT_EQ(hfs::format_volume("Ours", true), hfs::FORMAT_OK) << fe.all();
             hfs::log_in_volume();
             for (int i = 0; i < 30; ++i)
                 ASSERT_EQ(hfs::create_folder(numbered("Folder ", i, 2)), EngineStatus::OK) << fe.all();
             for (int i = 0; i < 40; ++i)
                 ASSERT_EQ(engine_make_file(2, numbered("File ", i, 2), pattern(i, 700 + 300 * i), pattern(i, 90)),
                           EngineStatus::OK)
                     << fe.all();
             ASSERT_EQ(hfs::delete_entries("File 1*"), 10);
             flush();
         },
         2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        open_volume();
        const hfs::CheckReport r = checked();
        EXPECT_TRUE(r.findings.empty()) << findings_text(r);
        EXPECT_TRUE(r.sound());
        EXPECT_GE(get16(hfs::catalog_cursor().header + 14), c.min_depth);
        EXPECT_EQ(get32(hfs::extents_cursor().header + 20) > 0, c.overflow_extents);
        EXPECT_TRUE(hfs::volume_writable());
        hfs::engine_exit();
        fe.texts.clear();
    }
}

// What each damage must be found as (the builders are in damaged_volumes.h).
CheckKind kind_of(const std::string& name) {
    static const std::map<std::string, CheckKind> kinds = {
        {"bitmap-bit-cleared", CheckKind::BITMAP},
        {"bitmap-zeroed", CheckKind::BITMAP},
        {"leaf-link-cut", CheckKind::SIBLING_LINK},
        {"leaf-link-past-the-tree", CheckKind::SIBLING_LINK},
        {"leaf-loop", CheckKind::SIBLING_LINK},
        {"node-kind-wrong", CheckKind::NODE_KIND},
        {"key-order-broken", CheckKind::KEY_ORDER},
        {"extent-past-the-end", CheckKind::EXTENT_RANGE},
        {"two-files-share-a-block", CheckKind::BLOCK_SHARED},
        {"valence-wrong", CheckKind::VALENCE},
        {"folder-in-itself", CheckKind::FOLDER_LOOP},
        {"thread-missing", CheckKind::THREAD},
        {"next-file-number-0", CheckKind::FILE_NUMBER},
        {"next-file-number-20-in-use", CheckKind::FILE_NUMBER},
        {"next-file-number-ffffffff", CheckKind::FILE_NUMBER},
        {"mdb-file-count-wrong", CheckKind::MDB_COUNT},
    };
    return kinds.at(name);
}

TEST_F(VolumeCheck, EachDamageIsFoundAndRefusesEveryWrite) {
    for (const damaged::Damage& d : damaged::damages()) {
        SCOPED_TRACE(d.name);
        Bytes img = base();
        ASSERT_TRUE(d.build(img));
        use(img);
        boot(image);
        ASSERT_EQ(hfs::mount_volume(), 2);
        ASSERT_EQ(hfs::try_open_catalog_copy(), EngineStatus::OK) << fe.all();
        hfs::enter_folder(hfs::CNID_ROOT_PARENT, "*");
        fe.texts.clear();
        const hfs::CheckReport r = checked();
        const CheckKind want = kind_of(d.name);
        const hfs::CheckFinding* first = r.first_fault();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kind, want) << findings_text(r);
        // The message names the first fault, once.
        EXPECT_FALSE(hfs::volume_writable());
        EXPECT_TRUE(fe.saw("The volume is damaged: " + first->text + ".")) << fe.all();
        EXPECT_FALSE(hfs::volume_writable());
        EXPECT_EQ(std::count_if(fe.texts.begin(), fe.texts.end(),
                                [](const std::string& t) { return t.starts_with("The volume is damaged"); }),
                  1);
        // No write path gets through: a block, a file number, a folder, a flush.
        EXPECT_FALSE(hfs::allocate_blocks(1).has_value());
        uint32_t number = 0;
        EXPECT_EQ(hfs::new_file_number(number), EngineStatus::DAMAGED);
        EXPECT_NE(hfs::create_folder("New"), EngineStatus::OK);
        EXPECT_FALSE(hfs::set_volume_name("Renamed"));
        EXPECT_FALSE(hfs::flush_volume());
        EXPECT_TRUE(read_file(image) == img);
        hfs::engine_exit();
        fe.texts.clear();
    }
}

// Each damage shown with its kind: the texts name what is wrong.
TEST_F(VolumeCheck, FindingsNameWhatIsWrong) {
    struct Case {
        const char* damage;
        std::string text;
    };
    const Bytes& b = base();
    Bytes copy = b;
    damaged::Image im{copy};
    const uint32_t letter_block = get16(damaged::letter_extents(im));
    const Case cases[] = {
        {"bitmap-bit-cleared", "the allocation bitmap marks block " + std::to_string(letter_block) +
                                   " free but \"Letter\" uses it"},
        {"folder-in-itself", "folder \"Inner\" is inside itself"},
        {"thread-missing", "folder \"Docs\" has no thread record"},
        {"next-file-number-20-in-use", "the next file number 20 is in use"},
        {"next-file-number-0", "the next file number 0 is a reserved one"},
        {"valence-wrong", "folder \"Docs\" counts 64 entries but holds 65"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        Bytes img = b;
        const auto d = std::find_if(damaged::damages().begin(), damaged::damages().end(),
                                    [&](const damaged::Damage& x) { return c.damage == std::string(x.name); });
        ASSERT_TRUE(d->build(img));
        use(img);
        open_volume();
        const hfs::CheckReport r = checked();
        ASSERT_NE(r.first_fault(), nullptr);
        EXPECT_EQ(r.first_fault()->text, c.text) << findings_text(r);
        hfs::engine_exit();
    }
    // A zeroed bitmap: one finding per run of blocks, each naming its file.
    Bytes img = b;
    ASSERT_TRUE(damaged::bitmap_zeroed(img));
    use(img);
    open_volume();
    const hfs::CheckReport r = checked();
    const auto bitmap_findings = std::count_if(r.findings.begin(), r.findings.end(), [](const hfs::CheckFinding& f) {
        return f.kind == CheckKind::BITMAP && f.text.find("free but") != std::string::npos;
    });
    EXPECT_GE(bitmap_findings, 66) << findings_text(r);  // 64 files, Letter, the trees
}

// A thread shorter than 46 bytes whose name fits is read; the check notes
// it; a rename makes it whole.
TEST_F(VolumeCheck, ShortThreadIsReadAndNoted) {
    Bytes img = base();
    ASSERT_TRUE(damaged::short_docs_thread(img, 38));
    use(img);
    open_volume();
    ASSERT_EQ(hfs::find_entry("Docs"), hfs::RECORD_FOLDER) << fe.all();
    ASSERT_TRUE(hfs::cd_child_exact("Docs")) << fe.all();
    EXPECT_EQ(hfs::list_folder(hfs::current_folder().cnid).size(), 65u);
    ASSERT_TRUE(hfs::cd_parent()) << fe.all();
    const hfs::CheckReport r = checked();
    EXPECT_TRUE(r.sound()) << findings_text(r);
    ASSERT_EQ(r.findings.size(), 1u) << findings_text(r);
    EXPECT_EQ(r.findings[0].kind, CheckKind::THREAD);
    EXPECT_TRUE(r.findings[0].note);
    EXPECT_EQ(r.findings[0].text, "the thread of \"Docs\" is 38 bytes long, not 46");

    ASSERT_TRUE(hfs::volume_writable());
    ASSERT_EQ(hfs::rename_entry_exact("Docs", "Documents of the year"), 1) << fe.all();
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    EXPECT_NE(hfsutil("hls :Documents\\ of\\ the\\ year").find("f63"), std::string::npos);
    hfs::engine_exit();
    open_volume();
    const hfs::CheckReport after = checked();
    EXPECT_TRUE(after.findings.empty()) << findings_text(after);
}

// New numbers lie above every number in use whatever the MDB says; a
// volume whose next number is wrong is refused (EachDamage...); numbers run
// out with a message and nothing changed.
TEST_F(VolumeCheck, FileNumbers) {
    for (const uint32_t next : {0xFFFFFFFFu, 0u, 20u, 17u}) {
        SCOPED_TRACE(next);
        Bytes img = base();
        ASSERT_TRUE(damaged::next_number(img, next));
        use(img);
        open_volume();
        const hfs::CheckReport r = checked();
        const uint32_t largest = r.largest_file_number;
        // Letter, Docs, Inner and 64 files from 16 on.
        EXPECT_EQ(largest, 16u + 66u);
        EXPECT_EQ(hfs::file_number_after(next, largest), largest + 1);
        hfs::engine_exit();
    }
    EXPECT_EQ(hfs::file_number_after(500, 82), 500u);
    EXPECT_EQ(hfs::file_number_after(0xFFFFFFFDu, 82), 0xFFFFFFFDu);
    EXPECT_EQ(hfs::file_number_after(0xFFFFFFFEu, 82), std::nullopt);
    EXPECT_EQ(hfs::file_number_after(0xFFFFFFFFu, 0xFFFFFFFDu), std::nullopt);

    // The last number is given once; then none is left.
    Bytes img = base();
    ASSERT_TRUE(damaged::next_number(img, 0xFFFFFFFDu));
    use(img);
    open_volume();
    ASSERT_EQ(hfs::create_folder("Last"), EngineStatus::OK) << fe.all();
    EXPECT_EQ(get32(mdb() + hfs::mdb::NEXT_CNID), 0xFFFFFFFEu);
    const Bytes catalog = working_copy(hfs::catalog_cursor());
    const std::vector<uint8_t> mdb_before(mdb(), mdb() + 512);
    fe.texts.clear();
    EXPECT_EQ(hfs::create_folder("One more"), EngineStatus::NO_SPACE);
    EXPECT_TRUE(fe.saw("The volume has no free file numbers.")) << fe.all();
    hfs::NewFile file;
    file.name = "A file";
    uint32_t cnid = 0;
    EXPECT_EQ(hfs::insert_new_file(file, cnid), EngineStatus::NO_SPACE);
    EXPECT_TRUE(working_copy(hfs::catalog_cursor()) == catalog);
    flush();
    EXPECT_NE(hfsutil("hls -i").find("4294967293 Last"), std::string::npos);
    // What was written passes the check: deletes still work, new entries
    // still find no number.
    hfs::engine_exit();
    open_volume();
    const hfs::CheckReport after = checked();
    EXPECT_TRUE(after.findings.empty()) << findings_text(after);
    EXPECT_TRUE(hfs::volume_writable()) << fe.all();
    EXPECT_EQ(hfs::create_folder("One more"), EngineStatus::NO_SPACE);
    EXPECT_EQ(hfs::delete_entries("Last"), 1);
}

// Blocks freed and taken again in one run: the bitmap still equals the
// blocks in use, in memory and on the medium.
TEST_F(VolumeCheck, BlocksFreedAndReusedInOneRunStayRight) {
    use(base());
    open_volume();
    ASSERT_TRUE(hfs::cd_child_exact("Docs"));
    ASSERT_EQ(hfs::delete_entries("f1*"), 10);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(engine_make_file(hfs::current_folder().cnid, numbered("new ", i, 2), pattern(i, 900 * i + 5), {}),
                  EngineStatus::OK)
            << fe.all();
    const hfs::CheckReport during = checked();
    EXPECT_TRUE(during.findings.empty()) << findings_text(during);
    flush();
    hfs::engine_exit();
    open_volume();
    const hfs::CheckReport after = checked();
    EXPECT_TRUE(after.findings.empty()) << findings_text(after);
    for (int i = 0; i < 12; ++i) {
        const std::string name = numbered("new ", i, 2);
        hfsutil("hcopy -r ':Docs:" + name + "' out && humount");
        EXPECT_TRUE(read_file(dir.file("out")) == pattern(i, 900 * i + 5)) << name;
    }
}

// The check as a command: findings as sentences, notes marked, the cap
// counted, and what cannot be read or stops the check said so.
TEST_F(VolumeCheck, ListingOfTheCheckCommand) {
    const std::string clean = "No faults: the volume may be written.";
    Bytes img = base();
    ASSERT_TRUE(damaged::short_docs_thread(img, 38));
    use(img);
    open_volume();
    hfs::CheckListing l = hfs::check_listing(checked());
    EXPECT_EQ(l.lines, std::vector<std::string>{"Note: The thread of \"Docs\" is 38 bytes long, not 46."});
    EXPECT_EQ(l.faults, 0u);
    EXPECT_EQ(l.summary, clean);
    hfs::engine_exit();

    // Every other block's bit turned over: more findings than are listed,
    // and the summary counts the faults among them too.
    img = base();
    damaged::Image im{img};
    for (uint32_t byte = 0; byte < (im.block_count() + 7) / 8; ++byte) im.bitmap()[byte] ^= 0x55;
    use(img);
    open_volume();
    const hfs::CheckReport r = checked();
    ASSERT_GT(r.omitted, 0u);
    ASSERT_GT(r.omitted_faults, 0u);
    ASSERT_LT(r.omitted_faults, r.omitted) << "notes are among the omitted";
    l = hfs::check_listing(r);
    EXPECT_EQ(l.lines.size(), r.findings.size() + 1);
    EXPECT_EQ(l.lines.back(), std::to_string(r.omitted) + " more findings are not listed.");
    const auto listed_faults = std::count_if(r.findings.begin(), r.findings.end(), [](const auto& f) { return !f.note; });
    EXPECT_EQ(l.faults, static_cast<uint32_t>(listed_faults) + r.omitted_faults);
    EXPECT_EQ(l.summary, std::to_string(l.faults) + " faults: the volume should not be written.");
    hfs::engine_exit();
}

TEST_F(VolumeCheck, TheCheckCommandOnAMountedVolume) {
    struct Case {
        const char* what;
        std::function<void()> spoil;   // the image as booted (its medium's faults)
        std::vector<std::string> lines;
        bool unreadable;
        std::string summary;
    };
    Bytes loop = base();
    ASSERT_TRUE(damaged::leaf_loop(loop));
    const uint32_t bitmap_sector = get16(base().data() + 1024 + 14);
    const uint8_t* mdb = base().data() + 1024;
    const uint32_t catalog_sector = get16(mdb + 28) + get16(mdb + 150) * (get32(mdb + 20) / 512);
    const Case cases[] = {
        {"the bitmap cannot be read",
         [&] { medium()->faults.push_back(pc::Fault{bitmap_sector, bitmap_sector, 1, 0x10, -1, false}); },
         {},
         true,
         "Part of the volume cannot be read: it should not be written."},
        {"the catalog cannot be read",
         [&] { medium()->faults.push_back(pc::Fault{catalog_sector, catalog_sector + 3, 1, 0x10, -1, false}); },
         {"The catalog cannot be read."},
         true,
         "Part of the volume cannot be read: it should not be written."},
        {"a leaf chain that loops is listed where it loops",
         [&] { write_file(image, loop); },
         {"Catalog node 27 links forward to node 1 where its level goes on at node 0.",
          "The catalog leaf chain loops back to node 1."},
         false,
         "2 faults: the volume should not be written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(base());
        boot(image);
        c.spoil();
        ASSERT_EQ(hfs::mount_volume(), 2);
        const hfs::CheckListing l = hfs::check_mounted_volume();
        EXPECT_EQ(l.lines, c.lines);
        EXPECT_EQ(l.unreadable, c.unreadable);
        EXPECT_EQ(l.summary, c.summary);
        EXPECT_FALSE(fe.saw("The volume is damaged: catalog node 1 in the leaf chain.")) << "listed, not shown";
        EXPECT_TRUE(read_file(image) == (c.lines.size() == 2 ? loop : base()));
        hfs::engine_exit();
        fe.texts.clear();
    }
}

}  // namespace
}  // namespace interop_test
