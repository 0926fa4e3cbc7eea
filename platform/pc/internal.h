// Boot steps of the machine, one per part of the emulation (not for programs).
#pragma once
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace pc::detail {

// BIOS: equipment word, drive types, diskette parameter table, int 11h/13h,
// the media of the floppy drives and hard disks.
void boot_bios(const Config& c, std::vector<std::string>& warnings);
// DOS drives, current directories and file services (the C++ API of dos.h).
void boot_dos_files(const Config& c, std::vector<std::string>& warnings);
// List of Lists, device driver chain, int 21h register services, int 23h/24h
// defaults.
void boot_dos_tables(const Config& c, std::vector<std::string>& warnings);

// The int 21h services, and the defaults of int 23h (Ctrl+Break) and int
// 24h (critical errors) with SIGINT as Ctrl+Break; a pending break is dropped.
void install_dos_services();
void install_break_and_critical_errors();
// The DOS version the machine answers.
void dos_version(uint8_t& major, uint8_t& minor);
// A BIOS status byte from a Medium, as a block driver reports it.
uint8_t driver_error_from_bios(uint8_t status, bool writing);
// The header of the driver serving a drive (0 = A:), for int 24h's BP:SI.
FarPtr driver_header_of_drive(uint8_t drive);

// Asks the installed critical-error handler (int 24h) about `drive`
// (0 = A:) and a driver error code; returns 1 retry, 3 fail (abort ends the
// program; ignore counts as fail).
int critical_error(uint8_t drive, uint8_t error_code, bool writing);

} // namespace pc::detail
