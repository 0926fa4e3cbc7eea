// Helpers that several test programs share: a scratch directory of their
// own, and hls's recursive listing read by folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, made with
// mkdtemp (so two runs at once never share one) and removed with all it
// holds when the object goes. The prefix only tells leftovers apart.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kestrel-test") {
        std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp " + t);
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// `hls -RaN1U` output by folder (":" for the root, ":a:b:" below), each
// folder's names in the order listed.
using Listing = std::map<std::string, std::vector<std::string>>;
inline Listing parse_listing(const std::string& out) {
    Listing l;
    std::string folder = ":";
    l[folder];
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line.size() > 1 && line.front() == ':' && line.back() == ':') l[folder = line];  // HFS names hold no ':'
        else l[folder].push_back(line);
    }
    return l;
}

}  // namespace test_support
