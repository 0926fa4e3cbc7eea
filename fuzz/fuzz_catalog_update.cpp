// Mounts a mutated floppy image and runs the commands that change a volume
// (MD, REN, DEL of whole trees, LABEL, catalog growth, a new file), each followed by the
// flush as the front ends do. Nothing may crash, hang or read out of bounds;
// once a command has found the volume damaged, that command's flush writes
// nothing to the medium; and a volume that the engine found sound, changed
// and flushed mounts again without damage, and passes the volume check
// again when it passed before the first write.
#include "engine/check.h"
#include "engine/file_create.h"
#include "fuzz/fuzz_volume.h"

namespace {

using Step = void (*)();

void make_folders() {
    hfs::create_folder("Fuzz Folder");
    hfs::make_folder("second");
}
void make_inner_folder() {
    for (const hfs::FolderEntry& e : hfs::list_folder(hfs::current_folder().cnid)) {
        if (e.type != hfs::RECORD_FOLDER) continue;
        if (hfs::cd_child_exact(e.name)) {
            hfs::make_folder("Inner");
            hfs::cd_parent();
        }
        return;
    }
}
void rename_all() { hfs::rename_entries("*", "R*"); }
void rename_one() {
    const auto entries = hfs::list_folder(hfs::current_folder().cnid);
    if (!entries.empty()) hfs::rename_entry_exact(entries.back().name, "Renamed");
}
void delete_first_file() {
    for (const hfs::FolderEntry& e : hfs::list_folder(hfs::current_folder().cnid))
        if (e.type == hfs::RECORD_FILE) {
            hfs::delete_entry_exact(e.name);
            return;
        }
}
void delete_all() { hfs::delete_entries("*"); }
void label() { hfs::set_volume_name("Fuzzed volume"); }
void grow() {
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "G%02d", i);
        if (hfs::create_folder(name) != hfs::EngineStatus::OK) return;
    }
}

// A file of both forks as a copy onto the volume makes it: the blocks, their
// bytes through the block copier, the record (extents records beyond three).
void make_file() {
    hfs::NewFile f;
    f.parent = hfs::current_folder().cnid;
    f.name = "Fuzz File";
    f.data_length = 5000;
    f.resource_length = 700;
    const auto bs = static_cast<std::uint32_t>(hfs::engine().geometry.block_size);
    if (bs == 0) return;
    for (auto [length, runs] : {std::pair{f.data_length, &f.data}, std::pair{f.resource_length, &f.resource}}) {
        const auto blocks = static_cast<std::uint32_t>(hfs::blocks_for_bytes(length));
        if (hfs::allocate_fork(blocks, *runs) != hfs::EngineStatus::OK) return;
        const std::vector<std::uint8_t> bytes(std::size_t{blocks} * bs, 0x5A);
        hfs::MemorySource src(bytes);
        for (const hfs::ExtentDescriptor& d : *runs) hfs::write_blocks_from_file(src, d.start, d.count);
    }
    std::uint32_t cnid = 0;
    if (hfs::insert_new_file(f, cnid) != hfs::EngineStatus::OK) {
        hfs::release_fork(f.data);
        hfs::release_fork(f.resource);
    }
}

constexpr Step kSteps[] = {make_folders, make_inner_folder, rename_all, rename_one,
                           delete_first_file, delete_all, label, grow, make_file};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    fuzz::load_image(data, size);
    const bool ioctl = size > 0 && (data[0] & 1);
    // Byte 1 picks the first eight steps; the file is made when byte 0's bit 1 is set.
    const unsigned steps = (size > 1 ? data[1] : 0xFFu) | (size > 0 && (data[0] & 2) ? 0x100u : 0u);
    bool sound = false;  // found sound, changed and flushed without complaint
    bool checked = false;  // the check before the first write passed
    try {
        fuzz::boot(ioctl);
        if (fuzz::log_in()) {
            // Sound means both trees passed the checks, not only what the
            // walk happened to need, and every entry listed was found.
            fuzz::walk_volume();
            hfs::open_extents_copy();
            sound = !hfs::engine().damaged && !fuzz::lookup_missed();
            for (unsigned i = 0; i < std::size(kSteps); ++i) {
                if (!(steps & (1u << i))) continue;
                static std::vector<std::uint8_t> before;
                fuzz::read_image(before);
                const bool damaged_before = hfs::engine().damaged;
                kSteps[i]();
                sound = hfs::flush_volume() && sound;
                if (hfs::engine().damaged && !damaged_before && !fuzz::image_is(before)) std::abort();
                if (hfs::engine().damaged) break;
            }
            sound = sound && !hfs::engine().damaged;
            checked = hfs::engine().write_check == hfs::WriteCheck::PASSED;
        }
    } catch (const fuzz::ProgramEnd&) {
        sound = false;
    }
    hfs::engine_exit();
    if (!sound) return 0;
    // What the engine wrote onto a volume that it found sound is sound to it.
    try {
        fuzz::boot(ioctl);
        if (!fuzz::log_in()) std::abort();
        fuzz::walk_volume();
        if (hfs::engine().damaged) std::abort();
        // Nor does the check find what the writes did wrong.
        if (checked && !hfs::volume_writable()) std::abort();
    } catch (const fuzz::ProgramEnd&) {
        std::abort();
    }
    hfs::engine_exit();
    return 0;
}
