// A mutated PC file read as MacBinary: the header checks on its bytes, then
// the whole copy (MCOPY /M of the file from drive D:, a host directory) onto
// a floppy that holds two files and little free space. Nothing may crash or
// read out of bounds. A file refused leaves the volume as it was (its
// entries, their forks, the free blocks); a file copied is on the volume
// with exactly the forks the header announces, the file it replaced (when
// the answer to the file-exists question says so) is gone with its blocks
// given back, and the volume mounts again without damage.
//
//   fuzz_macbinary [libFuzzer options] CORPUS...
//   fuzz_macbinary --seeds DIR     writes a few MacBinary files as seeds
#include <cstdio>
#include <string>

#include "engine/file_create.h"
#include "engine/format.h"
#include "fuzz/fuzz_pc_files.h"
#include "platform/pc/dos.h"
#include "transfer/copy_to_volume.h"
#include "transfer/macbinary.h"

namespace {

using fuzz::boot_with_pc_dir;
using fuzz::Forks;
using fuzz::pc_dir;
using fuzz::read_forks;
using fuzz::write_pc_file;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// The PC file's bytes at `at` as a block-rounded fork.
std::vector<std::uint8_t> expected_fork(const std::uint8_t* data, std::uint64_t at, std::uint32_t length) {
    return fuzz::block_rounded(data + at, length);
}

// The volume every input is copied onto: a fresh floppy holding a file of
// both forks that the seeds' names can meet, and a data file that leaves
// a few dozen blocks free, so that a small input can run out of room.
constexpr const char* kOldName = "Both forks";
constexpr const char* kFillerName = "Filler";
constexpr std::uint32_t kFreeLeft = 40;

struct Blank {
    std::vector<std::uint8_t> image;
    std::uint32_t free = 0;
    Forks old;
    std::uint32_t filler_length = 0;
};

const Blank& blank() {
    static const Blank b = [] {
        Blank out;
        fuzz::load_image(nullptr, 0);
        boot_with_pc_dir();
        if (hfs::format_volume("Fuzz", true) != hfs::FORMAT_OK) std::abort();
        hfs::engine_exit();
        boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        const auto bs = static_cast<std::uint32_t>(hfs::engine().geometry.block_size);
        const auto filler = pattern(std::size_t{hfs::free_block_count() - kFreeLeft - 2} * bs, 3);
        write_pc_file("FILLER", filler.data(), filler.size());
        std::vector<std::uint8_t> mb(MACBINARY_HEADER_SIZE, 0);
        mb[macbinary::NAME_LENGTH] = static_cast<std::uint8_t>(std::strlen(kOldName));
        std::memcpy(&mb[macbinary::NAME], kOldName, std::strlen(kOldName));
        hfs::put_be32(&mb[macbinary::DATA_LENGTH], 700);
        hfs::put_be32(&mb[macbinary::RESOURCE_LENGTH], 300);
        const auto d = pattern(700, 1), r = pattern(300, 2);
        mb.insert(mb.end(), d.begin(), d.end());
        mb.resize(resource_fork_offset(700), 0);
        mb.insert(mb.end(), r.begin(), r.end());
        write_pc_file("OLD.BIN", mb.data(), mb.size());
        std::uint16_t data_mode = copy_flags::COPY_DATA, mb_mode = copy_flags::COPY_MACBINARY;
        if (copy_to_volume("D:\\FILLER", "", data_mode) != 0 || copy_to_volume("D:\\OLD.BIN", "", mb_mode) != 0 ||
            !hfs::flush_volume())
            std::abort();
        out.free = hfs::free_block_count();
        out.old = read_forks(kOldName);
        out.filler_length = read_forks(kFillerName, false).data_length;
        if (!out.old.found || out.filler_length != filler.size() || out.free > kFreeLeft) std::abort();
        hfs::engine_exit();
        out.image = fuzz::read_image();
        return out;
    }();
    return b;
}

// What any header that passes must hold, whatever the bytes.
void check_header(std::span<const std::uint8_t> bytes, std::uint64_t length) {
    MacBinaryHeader h;
    if (!parse_macbinary_header(bytes, length, h)) return;
    if (bytes.size() < MACBINARY_HEADER_SIZE || bytes[0] != 0) std::abort();
    if (h.name.empty() || h.name.size() > hfs::catalog_key::MAX_NAME_LENGTH) std::abort();
    // Every byte is kept but the colon (control characters too: "Icon\r").
    if (h.name.find(':') != std::string::npos) std::abort();
    const std::uint64_t rsrc_at = resource_fork_offset(h.data_length);
    if (rsrc_at % 128 != 0 || rsrc_at < MACBINARY_HEADER_SIZE + std::uint64_t{h.data_length}) std::abort();
    const std::uint64_t end = h.resource_length ? rsrc_at + h.resource_length
                                                : MACBINARY_HEADER_SIZE + std::uint64_t{h.data_length};
    if (end > length) std::abort();
    if (std::memcmp(h.bytes.data(), bytes.data(), MACBINARY_HEADER_SIZE) != 0) std::abort();
}

// The file-exists answer comes from byte 126 (unused by MacBinary II); the
// copy line would fill the log.
struct QuietCopyIn : CopyInFrontEnd {
    ExistingAnswer answer = ExistingAnswer::DUPLICATE;
    ExistingAnswer ask_existing(std::string_view) override { return answer; }
    void copying(std::string_view, std::string_view) override {}
};

void copy_in(const std::uint8_t* data, std::size_t size) {
    static QuietCopyIn quiet;
    set_copy_in_front_end(&quiet);
    const Blank& b = blank();
    quiet.answer = size > 126 ? static_cast<ExistingAnswer>(data[126] & 3) : ExistingAnswer::DUPLICATE;
    fuzz::load_image(b.image);
    write_pc_file("IN.BIN", data, size);
    MacBinaryHeader h;
    const bool valid = parse_macbinary_header(std::span(data, size), size, h);
    int result = -1;
    std::vector<hfs::FolderEntry> before;
    try {
        boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        before = hfs::list_folder(hfs::CNID_ROOT_FOLDER);
        std::uint16_t flags = copy_flags::COPY_MACBINARY;
        result = copy_to_volume("D:\\IN.BIN", "", flags);
        if (result == 0 || hfs::catalog_cursor().state.changed) hfs::flush_volume();
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    hfs::engine_exit();
    if (!valid) {
        // Not MacBinary: refused before anything is written.
        if (result == 0 || !fuzz::image_is(b.image)) std::abort();
        return;
    }
    if (result != 0 && fuzz::image_is(b.image)) return;
    try {
        boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        fuzz::walk_volume();
        if (hfs::engine().damaged || fuzz::lookup_missed()) std::abort();
        const std::vector<hfs::FolderEntry> after = hfs::list_folder(hfs::CNID_ROOT_FOLDER);
        const Forks old = read_forks(kOldName);
        const Forks filler = read_forks(kFillerName, false);
        // Only a copy of its name replaces a file.
        if ((!filler.found || filler.data_length != b.filler_length) &&
            (result != 0 || quiet.answer == ExistingAnswer::DUPLICATE))
            std::abort();
        if (result != 0) {
            // Refused after its blocks were written (a name the catalog
            // refuses, a stop): the volume as it was.
            if (after.size() != before.size() || old != b.old || hfs::free_block_count() != b.free) std::abort();
        } else {
            Forks want;
            want.found = true;
            want.data_length = h.data_length;
            want.resource_length = h.resource_length;
            want.data = expected_fork(data, MACBINARY_HEADER_SIZE, h.data_length);
            want.resource = expected_fork(data, resource_fork_offset(h.data_length), h.resource_length);
            // The new file is one of the root's; a file it replaced is gone.
            bool copied = false;
            for (const hfs::FolderEntry& e : after) {
                if (e.type != hfs::RECORD_FILE) continue;
                const Forks l = read_forks(e.name, false);
                if (l.data_length == want.data_length && l.resource_length == want.resource_length &&
                    read_forks(e.name) == want)
                    copied = true;
            }
            if (!copied) std::abort();
            // The entry replaced, if any: the one whose CNID is gone.
            std::vector<std::string> gone;
            for (const hfs::FolderEntry& e : before)
                if (std::none_of(after.begin(), after.end(),
                                 [&](const hfs::FolderEntry& a) { return a.cnid == e.cnid; }))
                    gone.push_back(e.name);
            if (after.size() + gone.size() != before.size() + 1 || gone.size() > 1) std::abort();
            std::uint64_t freed = 0;
            for (const std::string& g : gone)
                freed = g == kOldName ? hfs::blocks_for_bytes(b.old.data_length) +
                                            hfs::blocks_for_bytes(b.old.resource_length)
                                      : hfs::blocks_for_bytes(b.filler_length);
            if (gone.empty() && (old != b.old || filler.data_length != b.filler_length)) std::abort();
            if (std::uint64_t{hfs::free_block_count()} + hfs::blocks_for_bytes(h.data_length) +
                    hfs::blocks_for_bytes(h.resource_length) != b.free + freed)
                std::abort();
        }
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    hfs::engine_exit();
}

// MacBinary II files with their CRC: the volume's own file again, one fork
// each, a name with characters the header reading replaces, one too large
// unless it replaces the filler.
bool write_seeds(const std::string& dir) {
    struct Seed {
        const char* file;
        std::string name;
        std::uint32_t data, rsrc;
    };
    const Seed seeds[] = {{"mb-both", "Both forks", 700, 300},
                          {"mb-data", "Only data", 1000, 0},
                          {"mb-rsrc", "Only resource", 0, 513},
                          {"mb-odd-name", std::string("a:b\x01\x7F" "c and a name longer than thirty-one"), 128, 1},
                          {"mb-blocks", "Several blocks", 5000, 2600},
                          {"mb-no-room", "Too large", 20000, 1000},
                          {"mb-filler", "Filler", 30000, 0}};
    for (const Seed& s : seeds) {
        std::vector<std::uint8_t> b(MACBINARY_HEADER_SIZE, 0);
        b[macbinary::NAME_LENGTH] = static_cast<std::uint8_t>(s.name.size());
        std::memcpy(&b[macbinary::NAME], s.name.data(), s.name.size());
        std::memcpy(&b[macbinary::TYPE], "TEXTttxt", 8);
        hfs::put_be32(&b[macbinary::DATA_LENGTH], s.data);
        hfs::put_be32(&b[macbinary::RESOURCE_LENGTH], s.rsrc);
        hfs::put_be32(&b[macbinary::CREATE_DATE], 3000000000u);
        hfs::put_be32(&b[macbinary::MODIFY_DATE], 3100000000u);
        b[macbinary::VERSION_WRITTEN] = b[macbinary::VERSION_NEEDED] = macbinary::VERSION_II;
        hfs::put_be16(&b[macbinary::CRC], crc16_xmodem(std::span(b).first(macbinary::CRC)));
        std::uint32_t x = s.data * 31 + s.rsrc;
        for (const std::uint32_t n : {s.data, s.rsrc}) {
            for (std::uint32_t i = 0; i < n; ++i) {
                x = x * 1103515245u + 12345u;
                b.push_back(static_cast<std::uint8_t>(x >> 16));
            }
            b.resize((b.size() + 127) / 128 * 128, 0);
        }
        std::ofstream f(dir + "/" + s.file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        if (!f) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc == 3 && std::string((*argv)[1]) == "--seeds") std::exit(write_seeds((*argv)[2]) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    const std::span<const std::uint8_t> bytes(data, size);
    // The lengths a caller may pass: the bytes' own, shorter, far longer.
    for (const std::uint64_t length : {std::uint64_t{size}, std::uint64_t{size} / 2, std::uint64_t{1} << 33,
                                       ~std::uint64_t{0}})
        check_header(bytes, length);
    copy_in(data, size);
    return 0;
}
