/*
 * Applies the start, commit or drop of a write group to the media behind the selected drive. The
 * three operations share one target search, which reads the disk context afresh on each call, so
 * drive and mode must stay the same from a begin to its commit or abandon, or the two would reach
 * different media.
 */
#include "disk/write_group.h"

#include "disk/sector.h"
#include "platform/pc/media.h"

namespace disk {
namespace {

// A driver unit does not say which medium it serves: the group spans them all.
template <typename F>
void for_each_target(F f) {
    const DiskContext& c = disk_context();
    if (c.drive == NO_DRIVE) return;
    if (pc::Medium* m = selected_medium()) {
        f(*m);
        return;
    }
    if (c.mode != ACCESS_DRIVER) return;
    for (char l = 'A'; l <= 'Z'; ++l)
        if (pc::Medium* m = pc::drive_medium(l)) f(*m);
}

}  // namespace

pc::Medium* selected_medium() {
    const DiskContext& c = disk_context();
    if (c.drive == NO_DRIVE) return nullptr;
    switch (c.mode) {
    case ACCESS_IOCTL:   // DOS numbering, 1 = A:
        if (c.drive < 1 || c.drive > 26) return nullptr;
        // Drive 3 gives 'A' + 2, the letter C.
        return pc::drive_medium(static_cast<char>('A' + c.drive - 1));
    case ACCESS_DRIVER:
        return nullptr;
    default:
        return pc::bios_medium(c.drive);
    }
}

void begin_write_group() {
    for_each_target([](pc::Medium& m) { m.begin_group(); });
}

uint16_t commit_write_group() {
    uint16_t first_failure = 0;
    for_each_target([&](pc::Medium& m) {
        const uint8_t st = m.commit_group();
        // The remaining media are still committed after a failure; the first nonzero status is the
        // one reported.
        if (st != 0 && first_failure == 0) first_failure = st;
    });
    return first_failure;
}

void abandon_write_group() {
    for_each_target([](pc::Medium& m) { m.abandon_group(); });
}

std::string medium_in_use_text() {
    const pc::Medium* m = selected_medium();
    if (!m || !m->in_use_elsewhere()) return {};
    return m->display_name() + " is in use by another program.";
}

}  // namespace disk
