// A mutated PC file read as BinHex 4.0: the whole check on its bytes, the
// same file written again by our writer and read back, then the copy (MCOPY
// /H of the file from drive D:) onto a floppy that holds one file and has
// room for a few hundred kilobytes. Nothing may crash or read out of bounds.
// A file the check refuses leaves the volume exactly as it was; a file
// copied is on the volume with the forks, type, creator and Finder flags it
// decodes to, beside the file that was there; a copy refused for room
// leaves the volume as it was; the volume mounts again without damage.
//
//   fuzz_binhex [libFuzzer options] CORPUS...
//   fuzz_binhex --seeds DIR     writes a few BinHex files as seeds
#include <cstdio>
#include <string>

#include "engine/format.h"
#include "engine/names.h"
#include "fuzz/fuzz_pc_files.h"
#include "transfer/binhex.h"
#include "transfer/copy_to_volume.h"

namespace {

namespace fr = hfs::file_record;
using Bytes = std::vector<std::uint8_t>;

// Keeps the first kKept bytes of a fork and counts the rest: runs let a
// small input stand for gigabytes.
constexpr std::size_t kKept = 4u << 20;
struct CappedSink : hfs::FileSink {
    Bytes bytes;
    std::uint64_t length = 0;
    bool write(std::span<const std::uint8_t> b) override {
        length += b.size();
        const std::size_t room = kKept - std::min(kKept, bytes.size());
        bytes.insert(bytes.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(room, b.size())));
        return true;
    }
    bool whole() const { return length == bytes.size(); }
};

struct Decoded {
    BinHexStatus status = BinHexStatus::OK;
    BinHexHeader header;
    CappedSink data, resource;
};

Decoded decode(std::span<const std::uint8_t> text) {
    Decoded d;
    BinHexReader reader(text);
    d.status = check_binhex(reader, d.header, &d.data, &d.resource);
    return d;
}

// Our text for a header and forks.
Bytes encode(const BinHexHeader& h, const Bytes& data, const Bytes& resource) {
    std::array<std::uint8_t, fr::SIZE> rec{};
    const auto signature = h.signature();
    std::memcpy(&rec[fr::FINDER_TYPE], signature.data(), signature.size());
    hfs::put_be16(&rec[fr::FINDER_FLAGS], h.finder_flags);
    hfs::put_be32(&rec[fr::DATA_LOGICAL_SIZE], static_cast<std::uint32_t>(data.size()));
    hfs::put_be32(&rec[fr::RSRC_LOGICAL_SIZE], static_cast<std::uint32_t>(resource.size()));
    hfs::MemorySink text;
    BinHexWriter w(text);
    const bool ok = w.begin() && w.write(make_binhex_header(h.raw_name, rec)) && w.end_section() && w.write(data) &&
                    w.end_section() && w.write(resource) && w.end_section() && w.finish();
    if (!ok) std::abort();
    return text.bytes;
}

// Whatever the reader takes, the writer writes again so that the reader
// gives the same file.
void check_text(std::span<const std::uint8_t> text, const Decoded& d) {
    if (d.status != BinHexStatus::OK) {
        if (d.status == BinHexStatus::READ_ERROR) std::abort();   // memory never fails
        return;
    }
    if (d.data.length != d.header.data_length || d.resource.length != d.header.resource_length) std::abort();
    if (d.header.raw_name.size() > BINHEX_MAX_NAME_LENGTH) std::abort();
    const std::string name = d.header.mac_name();
    if (name.size() > hfs::catalog_key::MAX_NAME_LENGTH || name.find(':') != std::string::npos) std::abort();
    if (!d.data.whole() || !d.resource.whole()) return;
    const Bytes again = encode(d.header, d.data.bytes, d.resource.bytes);
    const Decoded back = decode(again);
    if (back.status != BinHexStatus::OK || back.header.raw_name != d.header.raw_name ||
        back.header.signature() != d.header.signature() || back.header.finder_flags != d.header.finder_flags ||
        back.data.bytes != d.data.bytes || back.resource.bytes != d.resource.bytes)
        std::abort();
    (void)text;
}

// The volume every input is copied onto: a fresh floppy holding a file of
// the seeds' name, and a filler that leaves a few hundred blocks free.
constexpr const char* kOldName = "Both forks";
constexpr std::uint32_t kFreeLeft = 400;

struct Blank {
    Bytes image;
    std::uint32_t free = 0;
    fuzz::Forks old;
};

const Blank& blank() {
    static const Blank b = [] {
        Blank out;
        fuzz::load_image(nullptr, 0);
        fuzz::boot_with_pc_dir();
        if (hfs::format_volume("Fuzz", true) != hfs::FORMAT_OK) std::abort();
        hfs::engine_exit();
        fuzz::boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        const auto bs = static_cast<std::uint32_t>(hfs::engine().geometry.block_size);
        const Bytes filler(std::size_t{hfs::free_block_count() - kFreeLeft - 2} * bs, 0x5A);
        fuzz::write_pc_file("FILLER", filler.data(), filler.size());
        const Bytes old(700, 0x33);
        fuzz::write_pc_file(kOldName, old.data(), old.size());
        std::uint16_t data_mode = copy_flags::COPY_DATA;
        if (copy_to_volume("D:\\FILLER", "", data_mode) != 0 ||
            copy_to_volume(std::string("D:\\") + kOldName, "", data_mode) != 0 || !hfs::flush_volume())
            std::abort();
        out.free = hfs::free_block_count();
        out.old = fuzz::read_forks(kOldName);
        if (!out.old.found || out.free > kFreeLeft) std::abort();
        hfs::engine_exit();
        out.image = fuzz::read_image();
        return out;
    }();
    return b;
}

struct QuietCopyIn : CopyInFrontEnd {
    ExistingAnswer ask_existing(std::string_view) override { return ExistingAnswer::DUPLICATE; }
    void copying(std::string_view, std::string_view) override {}
    void refuse(std::string_view, std::string_view) override {}
};

void copy_in(std::span<const std::uint8_t> text, const Decoded& d) {
    static QuietCopyIn quiet;
    set_copy_in_front_end(&quiet);
    const Blank& b = blank();
    fuzz::load_image(b.image);
    fuzz::write_pc_file("IN.HQX", text.data(), text.size());
    int result = -1;
    std::vector<hfs::FolderEntry> before;
    try {
        fuzz::boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        before = hfs::list_folder(hfs::CNID_ROOT_FOLDER);
        std::uint16_t flags = copy_flags::COPY_BINHEX;
        result = copy_to_volume("D:\\IN.HQX", "", flags);
        if (result == 0 || hfs::catalog_cursor().state.changed) hfs::flush_volume();
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    hfs::engine_exit();
    if (d.status != BinHexStatus::OK) {
        if (result == 0 || !fuzz::image_is(b.image)) std::abort();
        return;
    }
    if (result != 0 && fuzz::image_is(b.image)) return;
    try {
        fuzz::boot_with_pc_dir();
        if (!fuzz::log_in()) std::abort();
        fuzz::walk_volume();
        if (hfs::engine().damaged || fuzz::lookup_missed()) std::abort();
        const std::vector<hfs::FolderEntry> after = hfs::list_folder(hfs::CNID_ROOT_FOLDER);
        if (fuzz::read_forks(kOldName) != b.old) std::abort();   // duplicated, never replaced
        if (result != 0) {
            if (after.size() != before.size() || hfs::free_block_count() != b.free) std::abort();
        } else {
            if (after.size() != before.size() + 1) std::abort();
            // The new entry: the one whose number was not there.
            const auto added = std::find_if(after.begin(), after.end(), [&](const hfs::FolderEntry& a) {
                return std::none_of(before.begin(), before.end(),
                                    [&](const hfs::FolderEntry& e) { return e.cnid == a.cnid; });
            });
            if (added == after.end()) std::abort();
            std::uint8_t rec[fr::SIZE];
            const fuzz::Forks got = fuzz::read_forks(added->name, true, rec);
            fuzz::Forks want;
            want.found = true;
            want.data_length = d.header.data_length;
            want.resource_length = d.header.resource_length;
            want.data = fuzz::block_rounded(d.data.bytes.data(), d.header.data_length);
            want.resource = fuzz::block_rounded(d.resource.bytes.data(), d.header.resource_length);
            if (got != want) std::abort();
            const auto signature = d.header.signature();
            if (std::memcmp(rec + fr::FINDER_TYPE, signature.data(), signature.size()) != 0 ||
                hfs::be16(rec + fr::FINDER_FLAGS) != d.header.finder_flags)
                std::abort();
            // The name it stores, unless an entry has it (then a duplicate name).
            const std::string stored = d.header.mac_name();
            const bool taken = std::any_of(before.begin(), before.end(), [&](const hfs::FolderEntry& e) {
                return hfs::compare_literal(e.name, stored) == 0;
            });
            if (!stored.empty() && !taken && added->name != stored) std::abort();
            if (std::uint64_t{hfs::free_block_count()} + hfs::blocks_for_bytes(d.header.data_length) +
                    hfs::blocks_for_bytes(d.header.resource_length) != b.free)
                std::abort();
        }
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    hfs::engine_exit();
}

// Our own texts: both forks, runs and the run mark, one fork each, a name
// the reading changes, line ends of other systems, mail lines around.
bool write_seeds(const std::string& dir) {
    struct Seed {
        const char* file;
        std::string name;
        Bytes data, rsrc;
        std::string_view line_end = "\r\n";
        std::string_view before = "";
    };
    Bytes runs(5000, 0);
    runs.insert(runs.end(), 300, 0x90);
    runs.insert(runs.end(), {0x41, 0x90, 0x00, 0x90, 0x05});
    Bytes varied(3000);
    for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    const Seed seeds[] = {
        {"bh-both", kOldName, Bytes(varied.begin(), varied.begin() + 700), Bytes(varied.begin(), varied.begin() + 300)},
        {"bh-runs", "Runs", runs, Bytes(700, 0x90)},
        {"bh-rsrc", "Only resource", {}, varied},
        {"bh-odd-name", std::string("a:b\x01\x7F" "c and a name longer than thirty-one"), {0x01}, {}},
        {"bh-lf", "Unix lines", Bytes(varied.begin(), varied.begin() + 200), {}, "\n"},
        {"bh-mail", "From mail", Bytes(varied.begin(), varied.begin() + 100), {0x02, 0x03}, "\r\n",
         "From: someone\r\nSubject: a file\r\n\r\n"},
    };
    for (const Seed& s : seeds) {
        BinHexHeader h;
        h.raw_name = s.name;
        std::memcpy(h.type.data(), "APPL", 4);
        std::memcpy(h.creator.data(), "ABCD", 4);
        h.finder_flags = 0x2400;
        const Bytes ours = encode(h, s.data, s.rsrc);
        std::string text(s.before);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == '\r' && i + 1 < ours.size() && ours[i + 1] == '\n') {
                text += s.line_end;
                ++i;
            } else {
                text += static_cast<char>(ours[i]);
            }
        }
        std::ofstream f(dir + "/" + s.file, std::ios::binary | std::ios::trunc);
        f << text;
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
    const std::span<const std::uint8_t> text(data, size);
    const Decoded d = decode(text);
    check_text(text, d);
    // A file larger than the room is refused before its forks are read:
    // only the check itself is worth its time then.
    if (d.status == BinHexStatus::OK && !(d.data.whole() && d.resource.whole())) return 0;
    copy_in(text, d);
    return 0;
}
