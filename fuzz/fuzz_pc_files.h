// What the targets that copy PC files onto a floppy share: drive D: a
// scratch directory of this process beside the image in A:, the PC file
// written there, and a file's forks as the engine reads them back.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/file_create.h"
#include "fuzz/fuzz_volume.h"

namespace fuzz {

// Drive D: of this process, removed at its end.
inline const std::string& pc_dir() {
    static const std::string& dir = scratch_dir("kestrel-fuzz-pc-");
    return dir;
}

inline void boot_with_pc_dir() {
    pc::Config c;
    c.drives['A'] = pc::MediumConfig{image_path(), false};
    c.maps['D'] = pc_dir();
    pc::boot(c);
    hfs::engine_init();
    disk::DiskStartup s;
    s.drive_letter = 'A';
    s.work_buffer = hfs::engine().buffers.far(hfs::EngineBuffers::WORK);
    disk::disk_startup(s);
}

inline void write_pc_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream f(pc_dir() + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The file `name` of the root: both forks as the engine reads them.
struct Forks {
    bool found = false;
    std::uint32_t data_length = 0, resource_length = 0;
    std::vector<std::uint8_t> data, resource;   // block-rounded
    bool operator==(const Forks&) const = default;
};

inline bool read_fork(const std::uint8_t* rec, bool data_fork, std::uint32_t& length, std::vector<std::uint8_t>& out) {
    namespace fr = hfs::file_record;
    length = hfs::be32(rec + (data_fork ? fr::DATA_LOGICAL_SIZE : fr::RSRC_LOGICAL_SIZE));
    hfs::MemorySink sink;
    const hfs::ExtentRecord first = hfs::read_extent_record(rec + (data_fork ? fr::DATA_EXTENTS : fr::RSRC_EXTENTS));
    if (hfs::copy_fork_to_file(first, sink, hfs::be32(rec + fr::CNID), length,
                               data_fork ? hfs::FORK_DATA : hfs::FORK_RESOURCE) != hfs::EngineStatus::OK)
        return false;
    out = std::move(sink.bytes);
    return true;
}

// `contents`: the lengths only, without reading the blocks. `record`, when
// given, gets the file record.
inline Forks read_forks(const std::string& name, bool contents = true, std::uint8_t* record = nullptr) {
    Forks f;
    std::uint8_t* node = hfs::find_catalog_key(hfs::CNID_ROOT_FOLDER, name);
    const std::uint8_t* key = node ? hfs::record_at(node) : nullptr;
    if (!key || hfs::record_type(key) != hfs::RECORD_FILE) return f;
    std::uint8_t rec[hfs::file_record::SIZE];
    std::memcpy(rec, hfs::record_data(const_cast<std::uint8_t*>(key)), sizeof rec);
    if (record) std::memcpy(record, rec, sizeof rec);
    namespace fr = hfs::file_record;
    if (!contents) {
        f.found = true;
        f.data_length = hfs::be32(rec + fr::DATA_LOGICAL_SIZE);
        f.resource_length = hfs::be32(rec + fr::RSRC_LOGICAL_SIZE);
        return f;
    }
    f.found = read_fork(rec, true, f.data_length, f.data) && read_fork(rec, false, f.resource_length, f.resource);
    return f;
}

// Bytes as a block-rounded fork of the mounted volume.
inline std::vector<std::uint8_t> block_rounded(const std::uint8_t* data, std::uint32_t length) {
    std::vector<std::uint8_t> b(hfs::blocks_for_bytes(length) * hfs::engine().geometry.block_size, 0);
    if (length) std::memcpy(b.data(), data, length);
    return b;
}

}  // namespace fuzz
