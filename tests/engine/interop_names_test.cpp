// File names of every printable Mac OS Roman character, both ways: files
// that hfsutils wrote are found by the engine's searches and read by name,
// files that the engine wrote are listed by hls and read by hcopy by name.
#include <set>

#include "interop_fixture.h"

namespace interop_test {
namespace {

// Every printable character but the path separator ':' and DEL, 20 to a
// name after a prefix that makes each name unique; no name ends in a blank.
std::vector<std::string> names_with_every_character(const std::string& prefix) {
    std::string chars;
    for (int c = 0x20; c <= 0xFF; ++c)
        if (c != ':' && c != 0x7F) chars.push_back(static_cast<char>(c));
    std::vector<std::string> names;
    for (size_t i = 0; i < chars.size(); i += 20) {
        std::string chunk = chars.substr(i, 20);
        if (chunk.back() == ' ') std::swap(chunk.front(), chunk.back());
        names.push_back(prefix + numbered("", static_cast<int>(names.size()), 2) + chunk);
    }
    return names;
}

// One shell word holding the bytes as they are.
std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class InteropNames : public CatalogTest {};

TEST_F(InteropNames, EveryPrintableMacRomanCharacterInFileNamesBothWays) {
    new_volume();
    const std::vector<std::string> theirs = names_with_every_character("h");
    ASSERT_EQ(theirs.size(), 12u);
    // The set holds what the test is about.
    const std::string all = [&] {
        std::string s;
        for (const auto& n : theirs) s += n;
        return s;
    }();
    for (const char c : std::string("[]\\*\xA7\xCA\xE7\xCB\x80"))  // ß, no-break space, Á, À, Ä
        ASSERT_NE(all.find(c), std::string::npos) << int(static_cast<uint8_t>(c));

    // hcopy takes its target name as it is (no wildcards there).
    std::string cmd = "true";
    for (size_t k = 0; k < theirs.size(); ++k) {
        write_file(dir.file("in" + std::to_string(k)), pattern(static_cast<uint32_t>(k), 100 + 611 * k));
        cmd += " && hcopy -r in" + std::to_string(k) + " " + shell_word(":" + theirs[k]);
    }
    hfsutil(cmd);
    // hfsutils stored the bytes unchanged.
    const CatalogScan s = scan();
    for (const auto& n : theirs) EXPECT_NE(s.find(2, n), nullptr) << n;

    open_volume();
    for (size_t k = 0; k < theirs.size(); ++k) {
        const std::string& n = theirs[k];
        SCOPED_TRACE(n);
        EXPECT_EQ(hfs::find_entry(n), hfs::RECORD_FILE);
        if (n.find('*') == std::string::npos) {  // as a pattern it must find itself
            uint8_t* node = hfs::find_catalog_record(n, hfs::KIND_FILE, 2);
            ASSERT_NE(node, nullptr);
            const uint8_t* key = hfs::record_at(node);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 7), key[6]), n);
        }
        EXPECT_TRUE(engine_fork(2, n, hfs::FORK_DATA) == pattern(static_cast<uint32_t>(k), 100 + 611 * k));
    }

    const std::vector<std::string> ours = names_with_every_character("o");
    for (size_t k = 0; k < ours.size(); ++k)
        ASSERT_EQ(engine_make_file(2, ours[k], pattern(static_cast<uint32_t>(50 + k), 700 * k), {}), EngineStatus::OK)
            << ours[k] << " " << fe.all();
    flush();
    EXPECT_EQ(scan().problems(), std::vector<std::string>{});
    const std::string listed = hfsutil("hls -1aN");
    std::set<std::string> found;
    for (size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
        found.insert(listed.substr(at, end - at));
    for (const auto& n : ours) EXPECT_EQ(found.count(n), 1u) << n;
    // hcopy finds each one by name (its source names are patterns: escaped).
    cmd = "true";
    for (size_t k = 0; k < ours.size(); ++k) cmd += " && hcopy -r " + hfs_arg({ours[k]}) + " out" + std::to_string(k);
    hfsutil(cmd);
    for (size_t k = 0; k < ours.size(); ++k)
        EXPECT_TRUE(read_file(dir.file("out" + std::to_string(k))) == pattern(static_cast<uint32_t>(50 + k), 700 * k))
            << ours[k];
}

}  // namespace
}  // namespace interop_test
