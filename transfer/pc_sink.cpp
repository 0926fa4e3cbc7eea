/*
 * Fork bytes run through a chain of sinks: copy_fork_exactly puts a LimitSink in front of the
 * caller's sink, and a PcFileSink at the end gathers what arrives and hands it to its PcFile.
 * Since the tail of a copy sits in the buffer until flush is called, finish_pc_copy has to come
 * last. It settles the final status out of the copy's own result, the flush and the close.
 */
#include "transfer/pc_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/macdate.h"
#include "platform/pc/dos.h"
#include "ui/front_end.h"

namespace {
// Large enough that small files go out in one write and big ones in few.
constexpr std::size_t BUFFER_BYTES = 256 * 1024;
}  // namespace

PcFileSink::PcFileSink(PcFile& file, std::uint64_t expected) : file_(file) {
    // The guess is held between 512 and BUFFER_BYTES: 0 reserves 512, 100000 reserves 100000, and
    // 10 MB reserves 262144. It is only a reservation, so a low guess costs regrowth, not data.
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(expected, 512), BUFFER_BYTES)));
}

bool PcFileSink::flush() {
    if (error_) return false;
    if (buffer_.empty()) return true;
    const uint16_t e = file_.write_all(
        std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
    // Emptied on failure too: the sticky error refuses later writes, so these bytes are never sent
    // twice.
    buffer_.clear();
    if (e) error_ = e;
    return !error_;
}

bool PcFileSink::write(std::span<const std::uint8_t> bytes) {
    if (error_) return false;
    written_ += bytes.size();
    // What is buffered goes out first to keep the byte order. With 200 KiB held and 100 KiB
    // arriving, the 200 are written and the 100 start a new buffer.
    if (buffer_.size() + bytes.size() > BUFFER_BYTES) {
        if (!flush()) return false;
        // The buffer is empty here, so a piece this large can go straight to the file without
        // being copied.
        if (bytes.size() >= BUFFER_BYTES) {
            const uint16_t e = file_.write_all(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (e) error_ = e;
            return !error_;
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
}

bool PcFileSink::put_zeros(std::uint64_t count) {
    static constexpr std::uint8_t zeros[512] = {};
    while (count > 0) {
        // A count of 1300 goes out as 512, 512 and 276.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!write(std::span(zeros, n))) return false;
        count -= n;
    }
    return true;
}

bool LimitSink::write(std::span<const std::uint8_t> bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
    left_ -= n;
    // Dropped bytes count as success, or the slack would stop the copy as a sink failure. With a
    // limit of 1000, two pieces of 512 pass on 512 and 488.
    return n == 0 || next_.write(bytes.first(n));
}

hfs::EngineStatus copy_fork_exactly(const std::uint8_t* extents, hfs::FileSink& sink, std::uint32_t cnid,
                                    std::uint32_t size, std::uint8_t fork_type) {
    if (size == 0) return hfs::EngineStatus::OK;
    LimitSink exact(sink, size);
    return hfs::copy_fork_to_file(hfs::read_extent_record(extents), exact, cnid, size, fork_type);
}

void report_pc_write_error(std::string_view pc_name) { show_message(PC_WRITE_ERROR_TEXT, pc_name); }

hfs::EngineStatus finish_pc_copy(PcFileSink& sink, PcFile& file, std::string_view pc_name, hfs::EngineStatus st,
                                 std::optional<std::uint32_t> stamp) {
    using hfs::EngineStatus;
    // The order matters: the date is set after the last write, which could otherwise renew it, and
    // before the close, while the handle is still valid.
    const bool flushed = sink.flush();
    if (st == EngineStatus::OK && flushed && stamp) {
        const hfs::FatStamp t = hfs::fat_from_mac_date(*stamp);
        pc::dos::set_ftime(file.handle(), t.date, t.time);
    }
    // Closed whatever the status, and a failed close spoils a copy that was good so far.
    const bool closed = file.close() == 0;
    if (st == EngineStatus::OK || st == EngineStatus::SINK_ERROR) {
        if (!flushed || !closed) st = EngineStatus::SINK_ERROR;
        if (st == EngineStatus::SINK_ERROR) report_pc_write_error(pc_name);
    }
    return st;
}
