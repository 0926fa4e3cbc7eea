// Boot steps of the machine, one per part of the emulation (not for programs).
#pragma once
#include <string>
#include <vector>

#include "platform/pc/machine.h"

namespace pc::detail {

// BIOS: equipment word, drive types, diskette parameter table, int 11h/13h,
// the media of the floppy drives and hard disks.
void boot_bios(const Config& c, std::vector<std::string>& warnings);
// DOS drives, current directories and file services (the C++ API of dos.h).
void boot_dos_files(const Config& c, std::vector<std::string>& warnings);
// List of Lists, device driver chain, int 21h register services, int 23h/24h
// defaults.
void boot_dos_tables(const Config& c, std::vector<std::string>& warnings);

// Asks the installed critical-error handler (int 24h) about `drive`
// (0 = A:) and a driver error code; returns 1 retry, 3 fail (abort ends the
// program; ignore counts as fail).
int critical_error(uint8_t drive, uint8_t error_code, bool writing);

} // namespace pc::detail
