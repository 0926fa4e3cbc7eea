#include "transfer/pcutil/workfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/codepage.h"
#include "platform/pc/machine.h"
#include "transfer/pcutil/message.h"

namespace dos = pc::dos;

namespace {

constexpr int kAttempts = 64;

std::optional<uint32_t> token_for_tests;
uint32_t serial = 0;
std::vector<std::string> created;
bool handler_registered = false;

void to_upper(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// A token of this process, so that two runs at once pick different names.
// Exclusive creation keeps a clash harmless; the token only makes it rare.
uint32_t process_token() {
    if (token_for_tests) return *token_for_tests & 0xFFFFFFu;
    return pc::process_id() & 0xFFFFFFu;
}

// A directory named by an environment variable, as a DOS path.
std::optional<std::string> dos_directory(const char* value) {
    if (!value || !*value) return std::nullopt;
    std::optional<std::string> v = pc::utf8_to_cp437(value);
    if (!v) return std::nullopt;   // no code-page-437 form: DOS cannot name it
    std::string dir;
    if (v->front() == '/') {
        // A host path: the host root is C:. Its case is kept, so that the
        // exact host name is the one found.
        dir = "C:" + *v;
        std::replace(dir.begin(), dir.end(), '/', '\\');
    } else {
        dir = *v;
        to_upper(dir);
    }
    if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
    return dir;
}

std::string work_name(std::string_view templ, uint32_t n) {
    std::string prog = pc::program_name();
    to_upper(prog);
    if (prog.empty()) prog = "WORK";
    std::string ext(templ);
    to_upper(ext);
    char unique[8];
    std::snprintf(unique, sizeof unique, "%06X", (process_token() + n) & 0xFFFFFFu);
    std::string name;
    if (dos::long_names()) {
        name = prog + "-" + unique;
    } else {   // 8.3: two letters of the program and the six digits
        name = prog.substr(0, 2) + unique;
        if (ext.size() > 3) ext.resize(3);
    }
    if (!ext.empty()) name += "." + ext;
    return name;
}

void register_handler() {
    if (handler_registered) return;
    handler_registered = true;
    pc::at_exit([] {
        handler_registered = false;
        delete_all_work_files();
    });
}

} // namespace

std::string work_directory() {
    for (const char* var : {"TEMP", "TMP", "TMPDIR"})
        if (std::optional<std::string> d = dos_directory(std::getenv(var))) return *d;
    return "C:\\TMP\\";
}

std::string make_work_path(std::string_view templ) { return work_directory() + work_name(templ, serial); }

PcFile create_work_file(std::string& path, std::string_view templ, uint64_t size) {
    const std::string dir = work_directory();
    if (!has_room(drive_of_path(dir), size)) fatal_error("Error opening temporary file.");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = dir + work_name(templ, serial++);
        uint16_t h = 0;
        const uint16_t e = dos::create_new(candidate, h);
        if (e == dos::OK) {
            register_handler();
            created.push_back(candidate);
            path = candidate;
            return PcFile(h);
        }
        if (e != dos::E_FILE_EXISTS) break;   // anything else will not mend itself
    }
    fatal_error("Error opening temporary file.");
}

PcStream open_work_stream(std::string& path, std::string_view templ, uint64_t size) {
    return PcStream(create_work_file(path, templ, size), false);
}

bool is_work_file(std::string_view path) {
    return std::find(created.begin(), created.end(), path) != created.end();
}

void delete_work_file(std::string_view path) {
    const auto it = std::find(created.begin(), created.end(), path);
    if (it == created.end()) return;   // not ours: never touched
    dos::unlink(*it);
    created.erase(it);
}

void delete_all_work_files() {
    while (!created.empty()) delete_work_file(std::string(created.back()));
}

void set_work_token_for_tests(std::optional<uint32_t> token) {
    token_for_tests = token;
    serial = 0;
}
