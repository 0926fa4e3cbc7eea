// devchain: lists the installed DOS device drivers, from the NUL device on.
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace {

const char err_version[] =
    "Le programme doit tourner sous MS-DOS 2.x ou +.\nRequested DOS version : 2.x or higher.";
const char block[] = "Block Dev./P\x82rif. blocs :";

const char usage[] =
    "Usage: devchain\n"
    "Lists the DOS device drivers, one line per driver from the NUL device on:\n"
    "its name (or the number of units of a block device), the segment of its\n"
    "header and the offsets of its strategy and interrupt routines.\n"
    "With --memory FILE --lol SEG:OFF it lists the chain found in a raw dump\n"
    "of a PC's conventional memory whose List of Lists is at SEG:OFF.\n";

// A header lies in the first megabyte, where a memory dump has bytes.
constexpr uint32_t kTop = 0x100000;
constexpr uint16_t kHeaderSize = 18;

void put(const char* cp437) {
    pc::dos::console_write(cp437);
    pc::dos::console_write("\n");
}

int aff_dev() {
    pc::Regs r;
    r.ax = 0x5200;
    pc::int86(0x21, r);
    pc::FarPtr pliste{r.bx, r.es};

    r = pc::Regs{};
    r.ax = 0x3000;
    pc::int86(0x21, r);
    uint8_t major = r.al(), minor = r.ah();
    pc::FarPtr pdev;
    if (major < 2) {
        put(err_version);
        return 1;
    }
    if (major == 2)
        pdev = pliste + 0x17;
    else if (major == 3 && minor == 0)
        pdev = pliste + 0x26;
    else
        pdev = pliste + 0x22;

    // Clearing the screen only means something when the output is the
    // console (DOS's device information of handle 1), not a file.
    r = pc::Regs{};
    r.ax = 0x4400;
    r.bx = 1;
    pc::int86(0x21, r);
    if (!r.carry && (r.dx & 0x82) == 0x82) {
        std::fputs("\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
    }
    put("DEVCHAIN version 2");
    put("Utilitaire d'affichage de la cha\x8Cne des pilotes de p\x82riph\x82riques");
    put("Utility displaying the device drivers' linked list");
    put("Nom/Name                      Segment   Strat.    Interr.");

    // The chain of a memory dump is outside input: a loop or a header beyond
    // the dump stops the listing.
    std::set<uint32_t> seen;
    char ligne[80];
    for (;;) {
        if (pdev.linear() + kHeaderSize > kTop) {
            std::fprintf(stderr, "devchain: a driver header at %04X:%04X lies outside memory\n",
                         pdev.seg, pdev.off);
            return 1;
        }
        if (!seen.insert(pdev.linear()).second) {
            std::fprintf(stderr,
                         "devchain: the driver chain loops back to the header at %04X:%04X\n",
                         pdev.seg, pdev.off);
            return 1;
        }
        std::memset(ligne, ' ', 79);
        ligne[79] = 0;
        uint16_t attr = pc::peek16(pdev + 4);
        if (attr & 0x8000) {
            for (int i = 0; i < 8; ++i) ligne[i] = static_cast<char>(pc::peek8(pdev + 10 + i));
        } else {
            uint8_t nb_blocs = pc::peek8(pdev + 10);
            std::memcpy(ligne, block, 25);
            ligne[26] = static_cast<char>('0' + nb_blocs);
        }
        auto hex_at = [&ligne](int col, uint16_t v) {
            int n = std::snprintf(ligne + col, 6, "%x", v);
            ligne[col + n] = 'h';
        };
        hex_at(30, pdev.seg);
        hex_at(40, pc::peek16(pdev + 6));
        hex_at(50, pc::peek16(pdev + 8));
        put(ligne);

        pc::FarPtr next = pc::peek_far(pdev);
        if (next.off == 0xFFFF) break;
        pdev = next;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pc::ProgramInfo info{"devchain", "2", usage, false};
    pc::StartResult s = pc::start(argc, argv, info);
    if (s.exit_code) return *s.exit_code;
    // A memory dump that could not be loaded (start-up said why) leaves
    // nothing to list: DOS then answers with its own List of Lists.
    const pc::Config& c = pc::config();
    if (!c.memory_dump.empty()) {
        pc::Regs r;
        r.ax = 0x5200;
        pc::int86(0x21, r);
        if (!c.lol || !(pc::FarPtr{r.bx, r.es} == *c.lol)) {
            if (s.warnings.empty()) std::fprintf(stderr, "devchain: the memory dump was not loaded\n");
            return 1;
        }
    }
    return aff_dev();
}
