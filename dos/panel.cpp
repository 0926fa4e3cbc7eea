/*
 * Shows the current folder of the volume as pages of entries and lets the user move, mark and
 * choose in it by key or mouse until a command results. read_listing turns catalog records into
 * text entries, and show_page draws those from the first one on and sets where the page ends. The
 * bar, the marks and the clicks work on slots, positions within that page, so a new listing must
 * be shown before they are used again. List, marks, bar and command line live in the one Panel,
 * while the display mode and the notice live in the Session.
 */
#include "dos/panel.h"

#include <algorithm>
#include <chrono>

#include "dos/date_text.h"
#include "dos/screen/screen.h"
#include "dos/switches.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "platform/pc/machine.h"
#include "transfer/chartables.h"
#include "transfer/names.h"

namespace kstrldos {

namespace {

constexpr int NAME_CELLS = 31;
// The 31 cells of the name and 7 of the size make 38, so slots at columns 1 and 41 leave free
// cells between them for the marker of the right one.
constexpr int SLOT_WIDTH = 38;
constexpr int EXTENDED_WIDTH = 79;
constexpr uint8_t PAGE_MARK = 0x1F;   // down-pointing triangle

// Each text is ten cells wide and they are drawn eleven apart; mouse_press relies on both figures
// to find the item under a click.
constexpr const char* MENU_ITEMS[] = {"[Menu... ]", "[Copy->PC]", "[Copy>Mac]", "[Rename  ]",
                                      "[Delete  ]", "[CD      ]", "[Exit    ]"};
// CommandId values in the order of MENU_ITEMS: "[Rename  ]" at position 3 is 12, CMD_RENAME. The 0
// belongs to the first item, which opens the popup instead of giving a command.
constexpr int MENU_COMMANDS[] = {0, 1, 15, 12, 14, 2, 7};
constexpr const char* POPUP_ITEMS[] = {"Label", "Display", "CD ..", "CD \\", "MD", "Attrib", "Format"};
// Goes by position with POPUP_ITEMS, as the row clicked picks from both: "Label" on row 1 is 13,
// CMD_LABEL.
constexpr int POPUP_COMMANDS[] = {13, 8, 3, 4, 16, 17, 11};

// How long a second press may take to make a double click.
constexpr auto DOUBLE_CLICK_WAIT = std::chrono::milliseconds(300);

// The text must not be longer than the field, since nothing here cuts it. With `end` 41, "<DIR>"
// fills bytes 37 to 41.
void put_field(ListingEntry& e, std::size_t end, std::string_view text) {
    // Right-aligned so that the text's last character is at `end`.
    const std::size_t start = end + 1 - text.size();
    std::copy(text.begin(), text.end(), e.bytes.begin() + static_cast<std::ptrdiff_t>(start));
}

void put_left(ListingEntry& e, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), e.bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Cuts as well as pads, so the columns after the text keep their place even if it is too long.
std::string pad_to(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

uint8_t normal() { return screen::normal_attr(); }

// How a slot looks: the bar over all, else marked or not. Where the
// attributes alone may not show a mark, the cell before the slot (a gap of
// the list) carries the marker.
void paint_slot(int slot) {
    const Panel& p = panel();
    const SlotPlace at = slot_place(slot);
    const bool marked = slot_marked(slot);
    const uint8_t attr = p.bar_drawn && p.bar == slot ? screen::highlight_attr() : marked ? screen::marked_attr() : normal();
    screen::paint(at.column, at.row, at.width, attr);
    // The cell is written for an unmarked slot too, which is what takes the marker away when a
    // mark is removed.
    if (screen::attributes().marker) screen::put_cell(at.column - 1, at.row, normal(), marked ? screen::MARK_CHAR : ' ');
}

}  // namespace

// ---- the listing buffer ------------------------------------------------------

std::string ListingEntry::name() const {
    const auto* p = reinterpret_cast<const char*>(&bytes[NAME]);
    std::size_t n = 0;
    while (n < 31 && p[n] != 0) ++n;
    return std::string(p, n);
}

// Goes to K and then M only when the figure is too wide, dropping the remainder. At width 7,
// 9999999 stays as it is, 12345678 becomes " 12056k", and 4294967295, too wide even as 4194303k,
// becomes "  4095M". Any 32-bit size therefore fits seven cells.
std::string size_text(std::uint64_t value, int width) {
    const auto w = static_cast<std::size_t>(width);
    std::string s = std::to_string(value);
    if (s.size() > w) {
        s = std::to_string(value / 1024) + "k";
        if (s.size() > w) s = std::to_string(value / (1024 * 1024)) + "M";
    }
    if (s.size() < w) s.insert(0, w - s.size(), ' ');
    return s;
}

ListingEntry make_listing_entry(std::string_view mac_name, const std::uint8_t* data) {
    ListingEntry e;
    std::fill(e.bytes.begin() + 35, e.bytes.end(), ' ');
    // Zeros that close the fields, placed in the gaps: the data size ends at 41 and its zero is at
    // 43. They must follow the fill, which would overwrite them.
    for (std::size_t z : {43u, 52u, 61u, 76u, 91u}) e.bytes[z] = 0;
    e.bytes[34] = 0;
    e.bytes[ListingEntry::TYPE] = data[0];
    // At most 31 characters are taken, the longest name HFS allows for a file or folder, and the
    // closing zero goes right behind them.
    const std::size_t n = std::min<std::size_t>(mac_name.size(), 31);
    std::copy_n(mac_name.begin(), n, e.bytes.begin() + ListingEntry::NAME);
    e.bytes[ListingEntry::NAME + n] = 0;
    if (data[0] == hfs::RECORD_FOLDER) {
        namespace fr = hfs::folder_record;
        put_field(e, 41, "<DIR>");
        put_field(e, 60, "[" + std::to_string(hfs::be16(data + fr::VALENCE)) + "]");
        put_left(e, ListingEntry::CREATED, date_text(hfs::be32(data + fr::CREATE_DATE)));
        put_left(e, ListingEntry::MODIFIED, date_text(hfs::be32(data + fr::MODIFY_DATE)));
    } else {
        namespace fr = hfs::file_record;
        put_field(e, 41, size_text(hfs::be32(data + fr::DATA_LOGICAL_SIZE), 7));
        put_field(e, 50, size_text(hfs::be32(data + fr::RSRC_LOGICAL_SIZE), 7));
        // Eight bytes take in both the file type and the creator, which lie next to each other in
        // the Finder information, four bytes each.
        put_left(e, ListingEntry::SIGNATURE, std::string_view(reinterpret_cast<const char*>(data + fr::FINDER_TYPE), 8));
        put_left(e, ListingEntry::CREATED, date_text(hfs::be32(data + fr::CREATE_DATE)));
        put_left(e, ListingEntry::MODIFIED, date_text(hfs::be32(data + fr::MODIFY_DATE)));
    }
    // A signature byte of zero would end the field early when shown.
    for (std::size_t i = ListingEntry::SIGNATURE; i < ListingEntry::SIGNATURE + 8; ++i)
        if (e.bytes[i] == 0) e.bytes[i] = ' ';
    return e;
}

// ---- state ----------------------------------------------------------------------

Session& session() {
    static Session s;
    return s;
}

Panel& panel() {
    static Panel p;
    return p;
}

bool extended_list() { return (session().mode_flags & ExtendedList) != 0; }
// The short form puts two entries on each row, the extended form one.
int page_size() { return extended_list() ? LIST_ROWS : 2 * LIST_ROWS; }

// Slots run across before they run down. In the short form slot 5 is the right-hand one, column
// 41, on the third row of the list. mouse_press does the reverse sum, so the two must be changed
// together.
SlotPlace slot_place(int slot) {
    if (extended_list()) return {1, LIST_TOP + slot, EXTENDED_WIDTH};
    return {slot % 2 == 0 ? 1 : 41, LIST_TOP + slot / 2, SLOT_WIDTH};
}

// Zero after read_listing until show_page has run, and zero for an empty folder. The functions
// that take a slot or move the bar check against it.
int slots_shown() { return panel().next - panel().first; }

// ---- reading and showing --------------------------------------------------------

int read_listing(std::optional<std::string_view> mac_mask) {
    // Everything that refers to the old entries is reset with them, as marks and page limits are
    // indexes into the list.
    Panel& p = panel();
    p.entries.clear();
    p.marked.clear();
    p.first = p.next = 0;
    p.marks = 0;
    const std::uint32_t folder = hfs::current_folder().cnid;
    // The walk keeps its place in the engine's catalog cursor, which also tells which record of
    // the node is meant. The body must therefore do nothing that moves that cursor.
    for (std::uint8_t* node = hfs::first_folder_entry(folder); node; node = hfs::next_folder_entry(folder)) {
        const auto r = hfs::catalog_leaf_record(hfs::NodeView(node, hfs::NODE_SIZE), hfs::catalog_cursor().record_index);
        // Other leaf records, such as the thread records of HFS, are not items of the folder.
        if (!r || (r->type != hfs::RECORD_FOLDER && r->type != hfs::RECORD_FILE)) continue;
        // The mask applies to folders as well as files.
        if (mac_mask && !hfs::match_name(*mac_mask, r->key.name).matches) continue;
        // The entry copies what it needs out of the node, so the list does not depend on the
        // node's buffer once the walk moves on.
        p.entries.push_back(make_listing_entry(r->key.name, node + r->where.data_offset));
    }
    p.marked.assign(p.entries.size(), false);
    return static_cast<int>(p.entries.size());
}

void clear_list_area() {
    for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) screen::fill_cells(0, row, ' ', 80, normal());
}

void draw_frames() {
    screen::draw_box(0, 22, 79, 24, nullptr, normal());
    screen::draw_box(0, 0, 79, 3, nullptr, normal());
    // The menu lies on the top line of the frame and so has to be drawn after the box. Without a
    // mouse it could not be used and is left out.
    if (screen::mouse_present())
        for (int i = 0; i < 7; ++i) screen::write_text(i * 11 + 1, 0, normal(), MENU_ITEMS[i]);
}

void draw_start_screen() {
    screen::clear_screen();
    draw_frames();
    screen::write_text(2, 1, normal(), PRODUCT_TITLE);
}

void show_free_used() {
    const std::uint8_t* m = hfs::mdb_buffer();
    const std::uint64_t block = hfs::be32(m + hfs::mdb::BLOCK_SIZE);
    const std::uint64_t free_blocks = hfs::be16(m + hfs::mdb::FREE_BLOCKS);
    const std::uint64_t total = hfs::be16(m + hfs::mdb::BLOCK_COUNT);
    const std::uint64_t trees = std::uint64_t{hfs::be32(m + hfs::mdb::CATALOG_FILE_SIZE)} +
                                hfs::be32(m + hfs::mdb::EXTENTS_FILE_SIZE);
    const std::uint64_t free_k = free_blocks * block / 1024 + 1;
    // The figures are unsigned, so each subtraction is guarded against wrapping to a huge number.
    // The catalog and extents trees do not count as used: 500 occupied blocks of 512 bytes are
    // 256000 bytes, and less 12288 for the trees that shows as 238k.
    const std::uint64_t in_use = total > free_blocks ? (total - free_blocks) * block : 0;
    const std::uint64_t used_k = (in_use > trees ? in_use - trees : 0) / 1024;
    // Figures in K; one that does not fit its eight cells goes on in M.
    auto figure = [](std::uint64_t k) {
        // The limit is the largest eight-digit number. Beyond it size_text would shorten the
        // figure itself and add its own "k" before the one added here.
        return k <= 99999999 ? size_text(k, 8) + "k" : size_text(k / 1024, 8) + "M";
    };
    screen::fill_cells(40, 1, ' ', 39, normal());
    screen::write_text(40, 1, normal(), "Free: " + figure(free_k));
    screen::write_text(60, 1, normal(), "Used: " + figure(used_k));
}

void show_volume_name() {
    const std::uint8_t* m = hfs::mdb_buffer();
    // The name is stored with its length in the first byte. The length is capped so that a damaged
    // one cannot lead the read past the field.
    const std::size_t n = std::min<std::size_t>(m[hfs::mdb::VOLUME_NAME], hfs::mdb::MAX_VOLUME_NAME_LENGTH);
    const std::string name(reinterpret_cast<const char*>(m + hfs::mdb::VOLUME_NAME + 1), n);
    screen::fill_cells(1, 2, ' ', 38, normal());
    screen::write_text(2, 2, screen::highlight_attr(), " Vol: " + display_mac_name(name) + " ");
}

void show_folder_name() {
    const hfs::CurrentFolder& f = hfs::current_folder();
    std::string shown;
    if (f.cnid == hfs::CNID_ROOT_FOLDER || f.display_name.empty()) {
        shown = display_mac_name(f.display_name);
    } else {
        // The path from the root, as the user types it: Outer:Middle.
        std::vector<std::string> folders = hfs::folder_path(f.cnid);
        // Without a path to show, the folder's own name has to do.
        if (folders.empty()) folders.push_back(f.name);
        for (const std::string& name : folders) shown += (shown.empty() ? "" : ":") + display_mac_name(name);
        // Cut from the left: the folder the user is in stays in sight.
        constexpr std::size_t ROOM = 32;
        // A path of 40 characters keeps its last 29 behind the three dots.
        if (shown.size() > ROOM) shown = "..." + shown.substr(shown.size() - (ROOM - 3));
        shown += ' ';
    }
    if (shown.empty()) shown = " ";
    screen::fill_cells(40, 2, ' ', 39, normal());
    screen::write_text(40, 2, screen::highlight_attr(), " Dir: " + shown);
}

void show_copy_mode() {
    const std::uint16_t f = session().mode_flags;
    // The first flag found decides, so with several set MacBinary comes before BinHex and BinHex
    // before Resource. No flag at all means the data fork.
    const std::string_view mode = f & COPY_MACBINARY ? "MacBinary"
                                : f & COPY_BINHEX    ? "BinHex"
                                : f & COPY_RESOURCE  ? "Resource"
                                                     : "Data";
    screen::fill_cells(12, 1, ' ', 27, normal());
    screen::write_text(14, 1, normal(), "Copy: " + std::string(mode));
}

// Draws the page that starts at p.first and works out p.next from it; callers set only p.first.
// Marks belong to entries, not slots, so they outlast a page turn, and their number is counted
// afresh here. The bar is merely forgotten, since clearing the area has already wiped it.
void show_page() {
    Panel& p = panel();
    clear_list_area();
    p.bar_drawn = false;
    p.bar = 0;
    p.marked.resize(p.entries.size(), false);
    p.marks = static_cast<int>(std::count(p.marked.begin(), p.marked.end(), true));
    const int count = static_cast<int>(p.entries.size());
    if (count <= p.first) {
        // Makes slots_shown zero, so the bar, the marks and clicks find nothing to act on.
        p.next = p.first;
        screen::write_centred(LIST_TOP + 1, normal(), "[Empty Folder]");
        for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) screen::put_cell(79, row, normal(), ' ');
        show_free_used();
        return;
    }
    p.next = std::min(count, p.first + page_size());
    for (int i = p.first; i < p.next; ++i) {
        const ListingEntry& e = p.entries[static_cast<std::size_t>(i)];
        const SlotPlace at = slot_place(i - p.first);
        std::string cells = pad_to(display_mac_name(e.name()), NAME_CELLS);
        cells += e.field(ListingEntry::DATA_SIZE, 7);
        if (extended_list()) {
            cells += "  ";
            cells += e.field(ListingEntry::RSRC_SIZE, 7);
            cells += "  ";
            cells += e.field(ListingEntry::CREATED, 14);
            cells += " ";
            // The signature takes the place of the modification date and is padded from 8 to the
            // same 14 cells.
            if (session().mode_flags & ShowSignature) cells += pad_to(std::string(e.field(ListingEntry::SIGNATURE, 8)), 14);
            else cells += e.field(ListingEntry::MODIFIED, 14);
        }
        screen::write_text(at.column, at.row, normal(), cells);
        // Must follow the text, which was written in the normal colour over the whole slot.
        paint_slot(i - p.first);
    }
    // The triangles tell that a page follows (a click there turns it).
    const uint8_t mark = count > p.next ? PAGE_MARK : ' ';
    for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) screen::put_cell(79, row, normal(), mark);
    show_free_used();
}

// ---- marks and the bar --------------------------------------------------------------

bool slot_marked(int slot) {
    const Panel& p = panel();
    const int i = p.first + slot;
    return slot >= 0 && i < static_cast<int>(p.marked.size()) && p.marked[static_cast<std::size_t>(i)];
}

void toggle_mark(int slot) {
    Panel& p = panel();
    if (slot < 0 || slot >= slots_shown()) return;
    const auto i = static_cast<std::size_t>(p.first + slot);
    p.marked[i] = !p.marked[i];
    // Kept in step with the flags, because run_panel reads this count and not the flags.
    p.marks += p.marked[i] ? 1 : -1;
    paint_slot(slot);
}

void clear_marks() {
    Panel& p = panel();
    // Only the colours change, the text stays. This wipes the bar as well, which is why bar_drawn
    // can simply be reset below.
    for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) screen::paint(0, row, 80, normal());
    // The markers of the form shown (a cell of the list that is not one is kept).
    for (int slot = 0; slot < page_size(); ++slot) {
        const SlotPlace at = slot_place(slot);
        if (screen::cell_char(at.column - 1, at.row) == screen::MARK_CHAR) screen::put_cell(at.column - 1, at.row, normal(), ' ');
    }
    // Takes in the entries on all pages, not just the one shown.
    std::fill(p.marked.begin(), p.marked.end(), false);
    p.marks = 0;
    p.bar_drawn = false;
}

void place_bar(int slot) {
    Panel& p = panel();
    if (slots_shown() == 0) return;
    // The slot left behind gets its proper colour back before the bar moves, so two bars are never
    // seen.
    remove_bar();
    p.bar = slot;
    p.bar_drawn = true;
    paint_slot(slot);
}

void remove_bar() {
    Panel& p = panel();
    if (!p.bar_drawn) return;
    // Must come before the painting: paint_slot looks at this flag and would draw the bar again.
    p.bar_drawn = false;
    paint_slot(p.bar);
}

namespace {

// Moves the bar to `to` when that slot holds an entry; a beep otherwise. The
// first move of a bar not yet shown only shows it.
bool move_bar(int to, bool possible) {
    Panel& p = panel();
    if (slots_shown() == 0) {
        screen::beep();
        return false;
    }
    if (!p.bar_drawn) {
        place_bar(p.bar);
        return true;
    }
    if (!possible || to < 0 || to >= slots_shown()) {
        screen::beep();
        return false;
    }
    remove_bar();
    place_bar(to);
    return true;
}

void reset_after_page_turn() {
    show_page();
    // With a mouse the bar stays hidden until a key calls for it; without one it is needed at
    // once.
    if (!screen::mouse_present()) place_bar(0);
}

}  // namespace

bool bar_tab() { return move_bar(panel().bar + 1, true); }
bool bar_back_tab() { return move_bar(panel().bar - 1, panel().bar > 0); }
bool bar_up() {
    // A step of two in the short form keeps the bar in its column.
    const int step = extended_list() ? 1 : 2;
    return move_bar(panel().bar - step, panel().bar - step >= 0);
}
bool bar_down() {
    const int step = extended_list() ? 1 : 2;
    return move_bar(panel().bar + step, true);
}

bool page_down() {
    Panel& p = panel();
    if (static_cast<int>(p.entries.size()) <= p.next) {
        screen::beep();
        return false;
    }
    p.first = p.next;
    reset_after_page_turn();
    return true;
}

bool page_up() {
    Panel& p = panel();
    if (p.first <= 0) {
        screen::beep();
        return false;
    }
    // After scrolling, the page may start anywhere: from entry 4 this goes to 0, not below it.
    p.first = std::max(0, p.first - page_size());
    reset_after_page_turn();
    return true;
}

bool scroll_rows(int rows) {
    Panel& p = panel();
    const int step = extended_list() ? 1 : 2;
    int to = p.first;
    // Scrolls by whole rows, and downwards only while entries follow the page shown.
    if (rows > 0 && p.next < static_cast<int>(p.entries.size())) to = p.first + rows * step;
    else if (rows < 0) to = std::max(0, p.first + rows * step);
    // A wheel spins on: at either end it does nothing, not even a beep.
    if (to == p.first) return false;
    // A large turn of the wheel could pass the end; stopping at the last entry keeps at least one
    // in sight.
    p.first = std::min(to, std::max(0, static_cast<int>(p.entries.size()) - 1));
    reset_after_page_turn();
    return true;
}

// Gives indexes into the whole list in ascending order, from every page. Without marks the entry
// under the visible bar counts, and with no bar either the result is empty.
std::vector<int> marked_entries() {
    const Panel& p = panel();
    std::vector<int> out;
    for (std::size_t i = 0; i < p.marked.size() && i < p.entries.size(); ++i)
        if (p.marked[i]) out.push_back(static_cast<int>(i));
    if (out.empty() && p.bar_drawn && p.bar < slots_shown()) out.push_back(p.first + p.bar);
    return out;
}

// ---- the mouse --------------------------------------------------------------------

namespace {

void clear_menu_highlight() { screen::paint(1, 0, 78, normal()); }

// Returns 0 when nothing was picked, which run_panel does not take for a command. The first press
// decides: on an item it picks, anywhere else it closes the menu. Of the keys only ESC and Ctrl+C
// do anything, and here both just close it.
int popup_menu() {
    screen::SaveArea saved;
    screen::mouse_hide();
    screen::draw_box(1, 0, 15, 8, &saved, normal());
    for (int i = 0; i < 7; ++i) screen::write_text(2, 1 + i, normal(), POPUP_ITEMS[i]);
    screen::paint(2, 1, 13, screen::marked_attr());
    screen::mouse_set_pointer(2, 1);
    screen::mouse_show();
    int chosen = 0;
    for (;;) {
        const screen::InputEvent ev = screen::wait_input();
        if (!ev.is_mouse) {
            if (ev.key == screen::KEY_ESC || ev.key == screen::KEY_CTRL_C) break;
            continue;
        }
        if (ev.mouse.is_wheel()) continue;
        const int column = ev.mouse.column(), row = ev.mouse.row();
        if (column >= 2 && column <= 14 && row >= 1 && row <= 7) {
            screen::paint(2, 1, 13, normal());
            screen::paint(2, row, 13, screen::marked_attr());
            screen::update_display();
            chosen = POPUP_COMMANDS[row - 1];
        }
        break;
    }
    screen::mouse_hide();
    screen::restore_rect(saved);
    screen::mouse_show();
    return chosen;
}

// A press taken while waiting for a double click, on another cell: the
// next event of the panel.
std::optional<screen::MouseEvent> g_pending_press;

// A further press within the double-click time: on the same cell it makes
// a double click; on another it is kept for the next look.
bool second_press_on(int column, int row) {
    // Waits up to 300 ms, so a single click takes effect only after that time. The steady clock is
    // used because a change of the system time does not disturb it.
    const auto until = std::chrono::steady_clock::now() + DOUBLE_CLICK_WAIT;
    while (std::chrono::steady_clock::now() < until) {
        if (screen::mouse_event_waiting()) {
            screen::MouseEvent ev;
            if (!screen::take_mouse_event(ev)) return false;
            if (!ev.is_wheel() && ev.column() == column && ev.row() == row) return true;
            g_pending_press = ev;
            return false;
        }
        screen::idle();
    }
    return false;
}

screen::InputEvent next_input() {
    // The kept press is older than anything still waiting and so goes first, and it is dropped at
    // once so that it counts only once.
    if (g_pending_press) {
        screen::InputEvent ev;
        ev.is_mouse = true;
        ev.mouse = *g_pending_press;
        g_pending_press.reset();
        return ev;
    }
    return screen::wait_input();
}

}  // namespace

// Returns the command a menu item stands for, or 0 when the click was dealt with here or meant
// nothing.
int mouse_press(int column, int row, bool double_click) {
    Panel& p = panel();
    if (row >= LIST_TOP && row <= LIST_BOTTOM && column < 79) {
        clear_menu_highlight();
        // The reverse of slot_place: a click at column 50 on the third row gives 2 * 2 + 1, slot
        // 5.
        const int slot = extended_list() ? row - LIST_TOP : (row - LIST_TOP) * 2 + (column <= 40 ? 0 : 1);
        if (slot >= slots_shown()) return 0;
        // The reference points into the list, which read_listing empties below, so it must not be
        // used after that call. A double click on a file falls through and changes its mark once.
        const ListingEntry& e = p.entries[static_cast<std::size_t>(p.first + slot)];
        if (double_click && e.is_folder()) {
            if (hfs::cd_child_exact(e.name())) {
                show_folder_name();
                read_listing();
                show_page();
            }
            return 0;
        }
        toggle_mark(slot);
        return 0;
    }
    if (row >= LIST_TOP && row <= LIST_BOTTOM && column == 79) {
        page_down();
        return 0;
    }
    if (row == 0) {
        // Only an item's own cells: the frame's corners and the lines between
        // the items are no buttons.
        clear_menu_highlight();
        // Items start at columns 1, 12, 23 and so on. Column 11 gives remainder 10 and is the gap
        // after the first, column 12 is the second item, and column 78 would be an eighth.
        if (column < 1 || (column - 1) % 11 == 10 || (column - 1) / 11 > 6) return 0;
        const int item = (column - 1) / 11;
        screen::paint(item * 11 + 2, 0, 8, screen::marked_attr());
        if (item > 0) return MENU_COMMANDS[item];
        return popup_menu();
    }
    clear_menu_highlight();
    return 0;
}

// ---- the panel run ------------------------------------------------------------------

namespace {

// The prompt starts at column 2 and the typed text right behind it.
int text_column() { return static_cast<int>(session().prompt.size()) + 2; }

void draw_line() {
    const CommandLine& l = panel().line;
    const int col = text_column();
    screen::fill_cells(col, COMMAND_ROW, ' ', 79 - col, normal());
    screen::write_text(col, COMMAND_ROW, normal(), l.text);
    screen::set_cursor(col + l.cursor, COMMAND_ROW);
}

void toggle_bar_entry() {
    Panel& p = panel();
    if (slots_shown() == 0) {
        screen::beep();
        return;
    }
    if (!p.bar_drawn) {
        // No bar on the screen: nothing the user can see is there to mark.
        screen::beep();
        return;
    }
    toggle_mark(p.bar);
}

}  // namespace

// Returns a CommandId from a key or the menu, or -1 when a typed line is ready in p.line. The -2
// inside means that nothing is chosen yet and is never returned.
int run_panel() {
    Panel& p = panel();
    screen::draw_frame(0, 22, 79, 24, screen::Frame::Double);
    screen::fill_cells(1, COMMAND_ROW, ' ', 78, normal());
    screen::write_text(2, COMMAND_ROW, normal(), session().prompt);
    // What the last command has to say stays on the box's edge until the next.
    if (!session().notice.empty()) {
        screen::write_text(2, 24, normal(), " " + session().notice + " ");
        session().notice.clear();
    }
    show_copy_mode();
    // Keeps the text off the frame: with a prompt of 10 the text starts at column 12 and has 67
    // cells, up to column 78.
    p.line.max_length = 79 - text_column();
    p.line.start_run();
    clear_menu_highlight();
    p.bar = 0;
    p.bar_drawn = false;
    const bool mouse = screen::mouse_present();
    if (mouse) {
        screen::mouse_set_pointer(40, 12);
        screen::mouse_show();
    } else {
        place_bar(0);
    }
    screen::normal_cursor();

    int chosen = -2;
    bool redraw = true;
    while (chosen == -2) {
        if (redraw) draw_line();
        redraw = false;
        const screen::InputEvent ev = next_input();
        if (ev.is_mouse && ev.mouse.is_wheel()) {
            scroll_rows(ev.mouse.wheel);
            redraw = true;
            continue;
        }
        if (ev.is_mouse) {
            const int column = ev.mouse.column(), row = ev.mouse.row();
            // Only presses on the list wait for a second one; the menu and the page mark in column
            // 79 act at once.
            const bool twice = row >= LIST_TOP && row <= LIST_BOTTOM && column < 79 && second_press_on(column, row);
            const int command = mouse_press(column, row, twice);
            if (command > 0) chosen = command;
            redraw = true;
            continue;
        }
        const int key = ev.key;
        switch (key) {
        case screen::KEY_ESC:
        case screen::KEY_CTRL_C: pc::terminate(0);
        case screen::KEY_RETURN:
            // Return runs what was typed. On an empty line it marks the entry under the bar
            // instead.
            if (!p.line.text.empty()) chosen = -1;
            else toggle_bar_entry();
            break;
        case screen::KEY_F1: chosen = 6; break;
        case screen::KEY_F10:
            clear_marks();
            p.bar = 0;
            if (!mouse) place_bar(0);
            break;
        case screen::KEY_DEL:
            // Delete, Left and Right edit the line as soon as it holds text; on an empty one they
            // belong to the list. The 14 is CMD_DELETE.
            if (p.line.text.empty()) chosen = 14;
            else p.line.key(key);
            break;
        case screen::KEY_LEFT:
            if (p.line.text.empty()) bar_back_tab();
            else p.line.key(key);
            break;
        case screen::KEY_RIGHT:
            if (p.line.text.empty()) bar_tab();
            else p.line.key(key);
            break;
        case screen::KEY_TAB: bar_tab(); break;
        case screen::KEY_SHIFT_TAB: bar_back_tab(); break;
        case screen::KEY_UP: bar_up(); break;
        case screen::KEY_DOWN: bar_down(); break;
        case screen::KEY_PGUP: page_up(); break;
        case screen::KEY_PGDN: page_down(); break;
        default:
            if (p.line.key(key) == CommandLine::Edit::REFUSED) screen::beep();
            break;
        }
        redraw = true;
    }
    if (mouse) screen::mouse_hide();
    // Marked entries are what the command acts on: the bar leaves them alone.
    if (p.bar_drawn && p.marks > 0) remove_bar();
    // With no marks the bar is still drawn at this point, and marked_entries needs that to take
    // its entry.
    return chosen;
}

}  // namespace kstrldos
