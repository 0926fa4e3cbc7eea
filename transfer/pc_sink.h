// The PC side of copies to the PC: a buffered sink over an open PC file or
// port, and a limit that passes on only a fork's logical bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/volume.h"
#include "transfer/pcutil/pcfile.h"

inline constexpr std::string_view PC_WRITE_ERROR_TEXT = "Error writing file.";

// Collects bytes and writes them in large pieces; the first DOS error (or a
// short write) sticks in error() and fails every later write.
class PcFileSink : public hfs::FileSink {
public:
    // `expected`: about how many bytes will come (sizes the buffer).
    explicit PcFileSink(PcFile& file, std::uint64_t expected = 0);
    bool write(std::span<const std::uint8_t> bytes) override;
    bool put_zeros(std::uint64_t count);
    // Writes what is buffered; false on failure.
    bool flush();
    std::uint16_t error() const { return error_; }
    std::uint64_t written() const { return written_; }

private:
    PcFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint16_t error_ = 0;
    std::uint64_t written_ = 0;   // bytes accepted, buffered or not
};

// Passes on the first `limit` bytes and drops the rest (the slack of a fork's
// last allocation block).
class LimitSink : public hfs::FileSink {
public:
    LimitSink(hfs::FileSink& next, std::uint64_t limit) : next_(next), left_(limit) {}
    bool write(std::span<const std::uint8_t> bytes) override;

private:
    hfs::FileSink& next_;
    std::uint64_t left_;
};

// Copies `size` bytes of a fork (its first extent record `extents`) to the
// sink, exactly its logical bytes. Nothing to do for an empty fork.
hfs::EngineStatus copy_fork_exactly(const std::uint8_t* extents, hfs::FileSink& sink, std::uint32_t cnid,
                                    std::uint32_t size, std::uint8_t fork_type);

// "Error writing file." with the PC name as the second part.
void report_pc_write_error(std::string_view pc_name);

// The end of a copy into a PC file whose status so far is `st`: what is
// buffered is written, the file gets the Macintosh date `stamp` (when given
// and all went well) and is closed. A failure of the PC side makes
// SINK_ERROR, reported with `pc_name`; the volume's statuses stay.
hfs::EngineStatus finish_pc_copy(PcFileSink& sink, PcFile& file, std::string_view pc_name, hfs::EngineStatus st,
                                 std::optional<std::uint32_t> stamp);
