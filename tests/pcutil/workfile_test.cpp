/*
 * Follows the program's temporary files from the choice of directory and name through creation to
 * deletion. The environment names the directory, a token makes the name differ between processes,
 * and the creating calls hand back the path through their first argument. Deletion works on files
 * created that way and leaves others alone, even those with similar names. TEMP has to be set
 * before a path is made.
 */
#include "fixture.h"

namespace {

using WorkFiles = PcUtilTest;

TEST_F(WorkFiles, DirectoryFromTheEnvironment) {
    struct Case { const char *temp, *tmp, *tmpdir, *dir; };
    // TEMP comes before TMP and TMP before TMPDIR. The result ends in one backslash whether or not
    // the value did. DOS paths are put in capitals.
    const Case cases[] = {
        {"C:\\A", "C:\\B", "/c", "C:\\A\\"},
        {nullptr, "C:\\T", nullptr, "C:\\T\\"},
        {"c:\\temp\\", nullptr, nullptr, "C:\\TEMP\\"},
        {nullptr, nullptr, "/var/Tmp", "C:\\var\\Tmp\\"},   // a host path keeps its case
        {"", "/x/", nullptr, "C:\\x\\"},                     // an empty value counts as unset
        {nullptr, nullptr, nullptr, "C:\\TMP\\"},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.temp, c.tmp, c.tmpdir};
        const char* names[] = {"TEMP", "TMP", "TMPDIR"};
        for (int i = 0; i < 3; ++i) {
            // All three are set or removed in every round, so neither the case before nor the real
            // environment shows through.
            if (values[i]) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        EXPECT_EQ(work_directory(), c.dir);
    }
}

TEST_F(WorkFiles, NamesUniqueToTheProcess) {
    setenv("TEMP", "C:\\T", 1);
    set_work_token_for_tests(0x12ab);
    // The token is written as six hexadecimal digits in capitals, with zeros in front: 12ab
    // becomes 0012AB.
    EXPECT_EQ(make_work_path("cat"), "C:\\T\\KSTRLDOS-0012AB.CAT");
    pc::Config classic;
    classic.long_names = false;
    boot_with(classic);
    // Without long names "KS" and the six digits fill the eight characters of a DOS name, and the
    // extension is cut to three.
    EXPECT_EQ(make_work_path("CAT"), "C:\\T\\KS0012AB.CAT");
    EXPECT_EQ(make_work_path("EXTENTS"), "C:\\T\\KS0012AB.EXT");
}

TEST_F(WorkFiles, CreatedInTempAndOnlyTheyAreDeleted) {
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "temp");
    fs::current_path(root / "cwd");
    setenv("TEMP", (root / "temp").c_str(), 1);
    boot_with({});
    // Files a user might have, in both directories, with names close to those of the work files.
    const fs::path users[] = {root / "cwd" / "CAT", root / "temp" / "CAT", root / "temp" / "KSTRLDOS.CAT"};
    for (const fs::path& u : users) spit(u, "user data");

    std::string cat, ext;
    PcStream s = open_work_stream(cat, "CAT", 1024);
    PcFile e = create_work_file(ext, "EXT", 1024);
    EXPECT_NE(cat, ext);
    EXPECT_EQ(fs::path(host(cat)).parent_path(), root / "temp");
    EXPECT_EQ(s.write("tree"), 0);
    uint64_t pos = 0;
    char buf[4];
    uint32_t got = 0;
    s.seek(0, 0, pos);
    EXPECT_EQ(s.read(buf, 4, got), 0);
    EXPECT_EQ(std::string(buf, got), "tree");
    s.close();
    e.close();

    for (const fs::path& u : users) delete_work_file(dos(u));   // not ours
    delete_work_file(cat);
    delete_work_file(ext);
    EXPECT_FALSE(fs::exists(host(cat)));
    EXPECT_FALSE(fs::exists(host(ext)));
    for (const fs::path& u : users) EXPECT_EQ(slurp(u), "user data") << u;
    // One user file is left here and two in the temporary directory, so the work files went and
    // nothing else did.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "cwd"), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "temp"), {}), 2);
}

TEST_F(WorkFiles, PlantedSymlinkIsNeverFollowed) {
    setenv("TEMP", root.c_str(), 1);
    // A fixed token makes the first name known beforehand, so a link can be put in its place.
    set_work_token_for_tests(0x777);
    spit(root / "victim", "precious");
    struct Case { const char* target; };
    // One link leads to an existing file, the other to nothing. Following the first would
    // overwrite the victim, following the second would create "absent"; the checks after the loop
    // rule out both.
    for (const Case c : {Case{"victim"}, Case{"absent"}}) {
        const std::string first = make_work_path("CAT");
        const fs::path link = host(first);
        fs::create_symlink(root / c.target, link);
        std::string path;
        create_work_file(path, "CAT", 0).write_all("engine data");
        // The taken name is passed over and another one used.
        EXPECT_NE(path, first);
        EXPECT_TRUE(fs::is_symlink(link));
        // Removes the file created above; the link was not created by the program and stays.
        delete_all_work_files();
        EXPECT_TRUE(fs::is_symlink(link));
        fs::remove(link);
    }
    EXPECT_EQ(slurp(root / "victim"), "precious");
    EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST_F(WorkFiles, DriveWithExactlySizeFreeIsRefused) {
    setenv("TEMP", root.c_str(), 1);
    const uint64_t size = uint64_t{5} << 30;   // beyond 32 bits
    struct Case { uint64_t free; bool created; };
    // The drive must have more than `size` free, so one byte over is the least that works.
    for (const Case c : {Case{size, false}, Case{size - 1, false}, Case{size + 1, true}}) {
        uint8_t asked = 0;
        // The hook refers to variables of this round. It is set anew in the next one and removed
        // by TearDown.
        set_free_bytes_for_tests([&](uint8_t d) { asked = d; return c.free; });
        screen.clear();
        std::string path;
        const auto code = exit_code_of([&] { create_work_file(path, "CAT", size); });
        EXPECT_EQ(asked, 3);   // C:
        if (c.created) {
            EXPECT_EQ(code, std::nullopt);
            EXPECT_TRUE(fs::exists(host(path)));
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(screen, "\nError opening temporary file.\nHit a key...\n");
        }
    }
}

TEST_F(WorkFiles, MissingDirectoryIsFatal) {
    setenv("TEMP", (root / "no" / "such").c_str(), 1);
    std::string path;
    // A size of zero keeps free space out of the matter: it is the missing directory that fails,
    // and it isn't created.
    EXPECT_EQ(exit_code_of([&] { create_work_file(path, "CAT", 0); }), 1);
    EXPECT_EQ(screen, "\nError opening temporary file.\nHit a key...\n");
}

} // namespace
