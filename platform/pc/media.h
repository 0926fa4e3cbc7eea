// Media in the PC's drives: image files or host block devices, seen as
// 512-byte sectors, with the change line and injected failures for tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/container.h"
#include "platform/pc/journal.h"

namespace pc {

// Status bytes of the BIOS disk service (int 13h), which media answer too.
namespace disk_status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kBadCommand = 0x01;
inline constexpr uint8_t kWriteProtected = 0x03;
inline constexpr uint8_t kSectorNotFound = 0x04;
inline constexpr uint8_t kMediaChanged = 0x06;
inline constexpr uint8_t kDmaBoundary = 0x09;
inline constexpr uint8_t kMediaTypeNotFound = 0x0C;
inline constexpr uint8_t kReadError = 0x10;
inline constexpr uint8_t kControllerFailure = 0x20;
inline constexpr uint8_t kNotReady = 0x80;
}  // namespace disk_status

enum class MediumOp : uint8_t { Read = 1, Write = 2, Verify = 4, Format = 8 };

// A failure injected by a test: sectors [first, last] answer `status` (a BIOS
// status byte) for the ops in `ops` (a mask of MediumOp), `times` times
// (-1 = always). With `silent`, the call succeeds but transfers nothing.
struct Fault {
    uint32_t first = 0, last = 0;
    uint8_t ops = 0xFF;
    uint8_t status = 0x10;
    int times = -1;
    bool silent = false;
};

class Medium;

// Tells whether sectors of a medium hold data that the volume on it still
// uses (installed by the layer that knows the volume). A write outside a
// group to such sectors is held back for the next group, so that a kill
// before the group's commit leaves the old volume whole.
using HoldTest = bool (*)(Medium& medium, uint64_t sector, uint32_t count);
void set_hold_test(HoldTest test);

// Test hook: the process ends (_exit with kCutExitCode, as a kill would)
// right after the n-th write step of the media layer from now on; 0 turns
// it off. The steps are the write system calls (direct, journal, place,
// replay) and the points between the phases of a group (journal-sync,
// place-sync, journal-removed, replay-sync, replay-removed).
// KESTREL_TEST_EXIT_AFTER_WRITES=N sets it from the start of a run, and
// KESTREL_TEST_WRITE_TRACE names a file that gets a line
// "N KIND FIRST_SECTOR SECTORS" per step.
void set_exit_after_writes(uint64_t n);
inline constexpr int kCutExitCode = 137;

class Medium {
public:
    // Opens an image (a regular file whose size is a multiple of 512) or a
    // block device. Returns nullptr and sets `error` when it cannot.
    // Opened for writing, the medium is locked against other writers (one
    // that another program holds is opened for reading only, and
    // in_use_elsewhere() says so), and a journal left by an interrupted
    // group is replayed first; read-only, the medium is read as the journal
    // leaves it. What was done about a journal is in `notes`.
    // A container shows its medium (container.h): a DiskCopy image's data
    // area, or a partition of a map (`partition` = its entry, 0 = the first
    // Apple_HFS); a DiskCopy image whose checksum disagrees with its data is
    // opened read-only.
    static std::unique_ptr<Medium> open(const std::string& path, bool read_only,
                                        std::string& error, uint32_t partition = 0);
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    const std::string& path() const { return path_; }
    uint64_t sector_count() const { return sectors_; }
    bool read_only() const { return read_only_; }
    bool is_block_device() const { return block_device_; }
    const container::Layout& layout() const { return layout_; }
    // Another program holds the medium for writing: only reads are served.
    bool in_use_elsewhere() const { return busy_; }
    // The name to show: an image's file name, a device's path.
    std::string display_name() const;

    // Each returns a BIOS status byte: 0 ok, 04h sector out of range, 03h write
    // refused, 10h read error, 20h another host write error, 80h the image
    // is gone, or an injected status.
    uint8_t read(uint64_t sector, uint32_t count, uint8_t* out);
    uint8_t write(uint64_t sector, uint32_t count, const uint8_t* in);
    uint8_t verify(uint64_t sector, uint32_t count);
    // Formats `count` sectors from `sector` (images: filled with F6h; a
    // floppy device: its whole tracks through the Linux floppy driver).
    uint8_t format(uint64_t sector, uint32_t count);
    // False for a block device that has no low-level format request.
    bool can_format() const { return !block_device_ || floppy_device_; }
    // Pushes what was written to the medium (fsync). An open group stays
    // open: only its commit writes it.
    uint8_t flush();

    // A write group: from begin_group on, writes are collected (reads see
    // them); commit_group writes them to the journal, syncs it, writes them
    // in place in ascending order, syncs the medium and removes the journal.
    // abandon_group drops them. Writes held back by the hold test before
    // begin_group belong to the group too.
    void begin_group();
    uint8_t commit_group();
    void abandon_group();
    bool group_open() const { return group_state_ == GroupState::Open; }
    size_t group_sectors() const { return group_.size(); }

    // Reads the sectors as they are on the medium now, without the group or
    // a journal that is not replayed.
    uint8_t read_in_place(uint64_t sector, uint32_t count, uint8_t* out);

    // Messages of the open (journal replayed, set aside, read through).
    std::vector<std::string> notes;

    // True when the file at the path was replaced or changed behind our back
    // (another inode, size or modification time) since the last check or our
    // own last write. A replacing image is opened and served from then on;
    // while the path names no image, every transfer answers 80h (not ready).
    bool changed_behind_our_back();

    std::vector<Fault> faults;

private:
    enum class GroupState : uint8_t { None, Held, Open };
    Medium() = default;
    void take_lock();
    void release_lock();
    void settle_journal();
    void check_diskcopy_checksum();
    bool diskcopy_data_checksum(const journal::SectorMap* with, uint32_t& sum);
    uint8_t commit(journal::SectorMap sectors);
    bool settle_one_journal(const std::string& journal_path);
    int create_journal(std::string& journal_path);
    static void collect(journal::SectorMap& into, uint64_t sector, uint32_t count, const uint8_t* in);
    void overlay(uint64_t sector, uint32_t count, uint8_t* out) const;
    std::optional<uint8_t> fault_for(uint64_t sector, uint32_t count, MediumOp op, bool& silent);
    void remember_state();
    void note_own_write();
    bool open_fd(std::string& error);
    uint8_t format_floppy_device(uint64_t sector, uint32_t count);
    void start_writeback(uint64_t at, uint64_t len);

    std::string path_;
    int fd_ = -1;
    uint32_t partition_ = 0;        // the map entry asked for (0 = the first HFS)
    container::Layout layout_;      // where the medium lies in the file
    uint64_t file_bytes_ = 0;
    uint64_t sectors_ = 0;
    bool read_only_ = false;
    bool block_device_ = false;
    uint64_t ino_ = 0, dev_ = 0;
    int64_t size_ = 0, mtime_ns_ = 0;
    bool requested_read_only_ = false;
    bool floppy_device_ = false;
    bool gone_ = false;      // the path no longer names an image: not ready
    bool dirty_ = false;     // written since the last flush
    // Bytes written directly whose write-back is not started, and their span.
    uint64_t unstarted_bytes_ = 0;
    std::pair<uint64_t, uint64_t> unstarted_{};
    // Our writes since the last look at the path, and the clock read after
    // the last of them: the times they leave are no later than that.
    bool own_writes_ = false;
    int64_t own_write_clock_ns_ = 0;
    // Whether this file's times follow our clock; until the first write
    // shows it, and where they run ahead, each write takes its stamp.
    bool stamps_follow_clock_ = false;
    bool stamps_checked_ = false;
    bool busy_ = false;      // another program writes it
    bool locked_ = false;    // we hold the writers' lock
    uint64_t lock_key_dev_ = 0, lock_key_ino_ = 0;
    std::string identity_;   // names the journal of a device
    GroupState group_state_ = GroupState::None;
    journal::SectorMap group_;
    // A journal that is not replayed (read-only, or the medium refused it):
    // the medium is read as it leaves it.
    journal::SectorMap overlay_;
    std::vector<journal::Patch> overlay_patches_;
    // A DiskCopy image's writes outside a group: written with the checksum
    // at the next commit or flush, so that the image on the file always has
    // a checksum that fits it.
    journal::SectorMap deferred_;
};

// Checks that `path` names an image (a container, or a regular file whose
// size is a non-zero multiple of 512) or a block device, and gives the size
// of the medium it shows in sectors (a partition's, for a partition map).
bool probe_image(const std::string& path, uint64_t& sectors, std::string& error, uint32_t partition = 0);

// The medium in a BIOS drive (0 = A:, 1 = B:, 80h+ hard disks), or in a DOS
// drive letter ('A', 'B', 'D'..); nullptr when the drive is empty.
Medium* bios_medium(uint8_t bios_drive);
Medium* drive_medium(char letter);

// Changing media (tests, and the user swapping floppies): the change line of
// the drive is raised. A failed insert leaves the drive as it was.
bool insert_medium(char letter, const std::string& path, bool read_only, std::string& error,
                   uint32_t partition = 0);
void eject_medium(char letter);

// The change line of a drive letter for a DOS block driver's media check:
// true when the medium was replaced (or changed behind our back) since the
// last report; reporting clears it. For A: and B: it is the same line that
// int 13h function 16h reports.
bool take_change_line(char letter);

// The geometry through which int 13h addresses a BIOS drive now; false for a
// missing or empty drive.
struct DiskGeometry {
    uint32_t cylinders = 0, heads = 0, sectors = 0;
    uint64_t total() const { return uint64_t{cylinders} * heads * sectors; }
};
bool bios_geometry(uint8_t bios_drive, DiskGeometry& g);

// fsync of every medium in the machine; false when one of them failed.
bool flush_media();

} // namespace pc
