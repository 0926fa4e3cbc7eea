// The full screen between commands: the listing of the current Macintosh
// folder (read into the listing buffer, shown one page at a time in one of
// three forms), the marks that choose what a command acts on, the bar, the
// command line, and the keys and mouse that drive them.
//
// Marks belong to the entries (they stay through page turns and scrolling)
// and show in the attributes of their slots; a command gets each marked
// entry's exact Macintosh name.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/command_line.h"
#include "engine/hfs.h"

namespace kstrldos {

// ---- the listing buffer ------------------------------------------------------

// One entry of the current folder, 92 bytes.
struct ListingEntry {
    static constexpr std::size_t SIZE = 92;
    static constexpr std::size_t TYPE = 1;           // 1 folder, 2 file
    static constexpr std::size_t NAME = 2;           // 32: Mac OS Roman, zero-terminated
    static constexpr std::size_t DATA_SIZE = 35;     // 7: "<DIR>" for a folder
    static constexpr std::size_t RSRC_SIZE = 44;     // 7
    static constexpr std::size_t SIGNATURE = 53;     // 8: type and creator, or "[valence]"
    static constexpr std::size_t CREATED = 62;       // 14
    static constexpr std::size_t MODIFIED = 77;      // 14
    std::array<std::uint8_t, SIZE> bytes{};

    std::uint8_t type() const { return bytes[TYPE]; }
    bool is_folder() const { return type() == hfs::RECORD_FOLDER; }
    // The name as stored (every byte counts, trailing blanks included).
    std::string name() const;
    std::string_view field(std::size_t offset, std::size_t length) const {
        return {reinterpret_cast<const char*>(&bytes[offset]), length};
    }
};

// The entry of a folder or file record (key name and record data).
ListingEntry make_listing_entry(std::string_view mac_name, const std::uint8_t* data);

// A size right-aligned in `width` cells: in bytes when it fits, else in units
// of 1024 with "k" in the last cell, else in units of 1024 K with "M".
std::string size_text(std::uint64_t value, int width);

// ---- program-wide state of the full screen ------------------------------------

inline constexpr std::string_view PRODUCT_TITLE = "Kestrel";

struct Session {
    std::uint16_t mode_flags = 0x0001;   // ModeFlags
    std::string prompt = "** Kestrel **>";
    std::string table_file = "KSCREAT.DAT";
    // What the last command has to say without waiting for a key ("3 files
    // copied."): shown on the command box's bottom edge by the next panel run.
    std::string notice;
};
Session& session();

// Page and bar state.
struct Panel {
    std::vector<ListingEntry> entries;   // bounded by the records read
    int first = 0;                       // index of the first entry shown
    int next = 0;                        // index after the last entry shown
    std::vector<bool> marked;            // one per entry
    int marks = 0;                       // entries marked
    int bar = 0;                         // slot of the bar on the page
    bool bar_drawn = false;
    CommandLine line;
};
Panel& panel();

inline constexpr int LIST_TOP = 4;
inline constexpr int LIST_BOTTOM = 21;
inline constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;
inline constexpr int COMMAND_ROW = 23;

bool extended_list();
// Entries on a full page in the current form (36 or 18).
int page_size();
// Where slot s of the page lies: its first cell and its width.
struct SlotPlace {
    int column = 0, row = 0, width = 0;
};
SlotPlace slot_place(int slot);
// Slots with an entry on this page.
int slots_shown();

// Reads the current folder's records (names matching the Macintosh mask
// when given) into the buffer; first = next = 0, no marks. Answers the count.
int read_listing(std::optional<std::string_view> mac_mask = std::nullopt);
// Draws the page from `first` on (marks as they are), then the free and
// used figures.
void show_page();
void show_free_used();
void show_volume_name();
// The folder's path from the root (Outer:Middle), cut from the left when long.
void show_folder_name();
// The copy mode (Data, Resource, MacBinary) on the title box.
void show_copy_mode();
// Rows 4-21 blank, the page column too.
void clear_list_area();
// The title box, the command box and the mouse menu.
void draw_frames();
// A clear screen with the frames and the program title.
void draw_start_screen();
// The list area back to the normal attribute; no marks, no bar.
void clear_marks();

// The mark of the entry in a slot of the page.
bool slot_marked(int slot);
void toggle_mark(int slot);

// Runs the panel until a command is chosen: its CommandId, or -1 when the
// typed line (panel().line.text) is to be parsed.
int run_panel();

// The marked entries of every page in reading order (left then right, row
// after row), as indexes into panel().entries. The bar counts when no entry
// is marked.
std::vector<int> marked_entries();

// Moves for the keys (exposed for the tests): true when the bar moved.
bool bar_tab();
bool bar_back_tab();
bool bar_up();
bool bar_down();
bool page_down();
bool page_up();
// The mouse wheel: the list moves by `rows` rows (negative: back).
bool scroll_rows(int rows);
void place_bar(int slot);
void remove_bar();

// The mouse on the panel: a press (or double press) on a cell; answers a
// CommandId (0 when none).
int mouse_press(int column, int row, bool double_click);

}  // namespace kstrldos
