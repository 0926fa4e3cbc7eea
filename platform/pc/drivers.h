// DOS's device driver chain, the List of Lists, and Ctrl+Break of the
// emulated PC.
//
// The chain lies in conventional memory as on a real PC: NUL inside the List
// of Lists, then the block drivers of the image and mapped drives (highest
// letter first, as drivers loaded from CONFIG.SYS are inserted after NUL),
// then IO.SYS's character devices and its block driver serving A:, B:, C:.
// Strategy and interrupt entry points are far addresses in each header's
// segment that dispatch to C++ drivers reading the request header from memory.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/pc/memory.h"

namespace pc {

// Device header: next far pointer (offset FFFFh ends the chain), attribute,
// strategy and interrupt offsets, then the name or the unit count.
constexpr uint16_t kDevNext = 0;
constexpr uint16_t kDevAttr = 4;
constexpr uint16_t kDevStrategy = 6;
constexpr uint16_t kDevInterrupt = 8;
constexpr uint16_t kDevName = 10;       // 8 name bytes; a block driver's unit count
constexpr uint16_t kDevHeaderSize = 18;
constexpr uint16_t kAttrCharacter = 0x8000;

// Request header status word.
constexpr uint16_t kStatusError = 0x8000;
constexpr uint16_t kStatusBusy = 0x0200;
constexpr uint16_t kStatusDone = 0x0100;

// Error codes a driver puts in the low byte of the status word.
enum DriverError : uint8_t {
    DRV_WRITE_PROTECT = 0x00,
    DRV_UNKNOWN_UNIT = 0x01,
    DRV_NOT_READY = 0x02,
    DRV_UNKNOWN_COMMAND = 0x03,
    DRV_CRC = 0x04,
    DRV_SEEK = 0x06,
    DRV_SECTOR_NOT_FOUND = 0x08,
    DRV_WRITE_FAULT = 0x0A,
    DRV_READ_FAULT = 0x0B,
    DRV_GENERAL_FAILURE = 0x0C,
};

// Driver commands served by the block drivers.
constexpr uint8_t kCmdMediaCheck = 1;   // answer at offset 14: 1 unchanged, FFh changed
constexpr uint8_t kCmdInput = 4;
constexpr uint8_t kCmdOutput = 8;
constexpr uint8_t kCmdOutputVerify = 9;

// The fields of a request header (30 bytes) as they lie in memory.
struct DriverRequest {
    uint8_t length = 0;
    uint8_t unit = 0;
    uint8_t command = 0;
    uint16_t status = 0;
    uint8_t media = 0;
    FarPtr transfer;
    uint16_t count = 0;
    uint16_t start16 = 0;   // offset 20
    uint32_t start32 = 0;   // offset 26
};
DriverRequest read_driver_request(FarPtr at);
// The sector a request starts at. FFFFh at offset 20 defers to the 32-bit
// field at 26, except when that field is 0: sector 0 would have been sent
// as 0, so such a request means sector 65535.
uint32_t request_start_sector(const DriverRequest& r);

// What int 21h function 52h returns (ES:BX).
FarPtr list_of_lists();
// Offset of the NUL device header inside the List of Lists for a DOS version.
uint16_t nul_offset(uint8_t dos_major, uint8_t dos_minor);
// The first header of the chain (the NUL device).
FarPtr first_device_header();

// A block driver of a test: called with the request header's address on each
// interrupt call; it sets the status word itself (or leaves the done bit out).
using BlockDriverFn = std::function<void(FarPtr request)>;
enum class DriverPlace {
    AfterNul,     // loaded last: its units take the letters above the others
    EndOfChain,   // loaded first: its units become A:.., the others move up
};
// Links a new block driver with `units` units into the chain and returns its
// header's address (null when the chain is a memory dump's).
FarPtr install_block_driver(uint8_t units, BlockDriverFn fn,
                            DriverPlace place = DriverPlace::AfterNul);
// Builds the chain again from the configuration, without installed drivers.
void rebuild_driver_chain();

// Ctrl+Break from the host (SIGINT). The signal only sets a flag; key waits
// call service_break(), which clears it and calls the int 23h handler (the
// default one ends the program with exit code 1).
bool break_pending();
void service_break();

// The exit code of a program that the int 24h answer "abort" ends. It is the
// termination type that DOS reports for it (02h = critical error); Ctrl+Break
// ends with 1, its own type.
constexpr int kCriticalAbortExitCode = 2;

} // namespace pc
