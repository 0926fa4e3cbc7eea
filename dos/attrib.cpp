/*
 * Shows a file's catalog record in a box, takes edits of its name and signature, and writes them
 * back; a second route sets the signature of many files without a box. Both routes look a file up
 * by folder and exact name, patch the record inside the catalog cursor's node buffer and hand that
 * node to the engine. The volume is flushed once, after the last change. Lookups move the shared
 * cursor, so a pointer into its buffer is used at once or its data copied.
 */
#include "dos/attrib.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dos/date_text.h"
#include "dos/screen/screen.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/names.h"
#include "engine/volume.h"
#include "transfer/chartables.h"
#include "transfer/names.h"
#include "ui/front_end.h"

namespace kstrldos {

namespace {

constexpr int BOX_LEFT = 18, BOX_TOP = 9, BOX_RIGHT = 62, BOX_BOTTOM = 21;
constexpr int TEXT_COLUMN = 20;
constexpr int FIELD_WIDTH = 40;
// Columns 20 to 61, so 62 - 20 = 42 characters fit before the right frame at 62.
constexpr int INTERIOR_WIDTH = BOX_RIGHT - TEXT_COLUMN;  // up to the frame
// The fields (name, signature, created, modified) are on every other row from here.
constexpr int NAME_ROW = 11;
constexpr std::size_t SIGNATURE_LENGTH = 8;
constexpr std::string_view EDIT_STATUS = "RETURN to edit, ESC to quit.";

using FileData = std::array<std::uint8_t, hfs::file_record::SIZE>;

// The file record of the exact key (parent, name) in the catalog cursor's
// node buffer, its data checked to be a whole file record.
std::uint8_t* file_data_at(std::uint32_t parent, std::string_view name) {
    std::uint8_t* node = hfs::find_catalog_key(parent, name);
    if (!node) return nullptr;
    const auto r = hfs::catalog_leaf_record(hfs::NodeView{node, hfs::NODE_SIZE}, hfs::catalog_cursor().record_index);
    if (!r || r->type != hfs::RECORD_FILE) return nullptr;
    // The pointer goes into the cursor's node buffer, so it holds only until the cursor moves to
    // another node.
    return node + r->where.data_offset;
}

// Copies the record out of the node buffer, so the editor can go on using it while later lookups
// move the cursor.
std::optional<FileData> read_file_data(std::uint32_t parent, std::string_view name) {
    const std::uint8_t* d = file_data_at(parent, name);
    if (!d) return std::nullopt;
    FileData out{};
    std::memcpy(out.data(), d, out.size());
    return out;
}

// Type and creator as typed: the first eight characters, blank-padded.
std::string signature_of(std::string_view typed) {
    // "TEXTttxtab" is cut to "TEXTttxt", and "TEXT" gets four blanks. The result is eight bytes
    // long whatever was typed, which store_signature relies on.
    std::string s(typed.substr(0, SIGNATURE_LENGTH));
    s.resize(SIGNATURE_LENGTH, ' ');
    return s;
}

// Stores type and creator into the record of that exact key in the working
// copy of the catalog.
bool store_signature(std::uint32_t parent, std::string_view name, std::string_view signature) {
    // The signature must hold at least eight bytes: the compare and the copy below read that many
    // without looking at its length.
    std::uint8_t* d = file_data_at(parent, name);
    if (!d) return false;
    // An equal signature counts as no change, so false means no such file, nothing to do or a
    // failed write.
    if (std::memcmp(d + hfs::file_record::FINDER_TYPE, signature.data(), SIGNATURE_LENGTH) == 0) return false;
    std::memcpy(d + hfs::file_record::FINDER_TYPE, signature.data(), SIGNATURE_LENGTH);
    hfs::TreeCursor& c = hfs::catalog_cursor();
    // The bytes were patched in the cursor's own buffer, so that buffer goes back under the
    // cursor's node number.
    return hfs::write_node(c.node_number, c.node);
}

// Gives each descriptor as start/count, multiplied by the scale to turn allocation blocks into
// sectors: start 10, count 3 at two sectors per block reads "20/6". Descriptors with a zero count
// are listed too.
std::string extents_text(const std::uint8_t* rec, std::uint32_t scale) {
    std::string s;
    for (std::size_t k = 0; k < hfs::extent_record::DESCRIPTORS; ++k) {
        const hfs::ExtentDescriptor e = hfs::read_extent(rec + k * hfs::extent_descriptor::SIZE);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%lu/%lu", k ? ", " : "", static_cast<unsigned long>(e.start * scale),
                      static_cast<unsigned long>(e.count * scale));
        s += buf;
    }
    return s;
}

// The editor's four fields as shown (code page 437), and what was typed.
struct Fields {
    std::array<std::string, 4> text;
    // These tell that an input was accepted, not that the text differs; attribute_editor compares
    // with the old values before it stores anything.
    bool name_edited = false, signature_edited = false;
};

// Fields 0 to 3 fall on rows 11, 13, 15 and 17, each just below its label.
int field_row(int f) { return NAME_ROW + 2 * f; }

void draw_field(const Fields& fs, int f, std::uint8_t attr) {
    // Padding to the full width wipes what a longer earlier text left on the screen.
    std::string t = fs.text[static_cast<std::size_t>(f)].substr(0, FIELD_WIDTH);
    t.resize(FIELD_WIDTH, ' ');
    screen::write_text(TEXT_COLUMN, field_row(f), attr, t);
}

// One line of the box, kept inside its frame.
void box_line(int row, std::uint8_t attr, std::string_view text) {
    // A long extent list is cut at 42 characters, or it would run over the right frame.
    screen::write_text(TEXT_COLUMN, row, attr, text.substr(0, INTERIOR_WIDTH));
}

void draw_editor(const Fields& fs, const FileData& d) {
    const std::uint8_t normal = screen::normal_attr();
    screen::draw_box(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM, nullptr, normal);
    box_line(10, normal, "File:");
    box_line(12, normal, "Type and Creator:");
    box_line(14, normal, "Date/Time of creation :");
    box_line(16, normal, "Date/Time of last modification :");
    box_line(18, normal, "File #, data/resource extents");
    for (int f = 0; f < 4; ++f) draw_field(fs, f, screen::marked_attr());
    const std::uint32_t scale = hfs::engine().geometry.sectors_per_block;
    char cnid[16];
    std::snprintf(cnid, sizeof cnid, "%lu, ", static_cast<unsigned long>(hfs::be32(&d[hfs::file_record::CNID])));
    box_line(19, normal, cnid + extents_text(&d[hfs::file_record::DATA_EXTENTS], scale));
    box_line(20, normal, extents_text(&d[hfs::file_record::RSRC_EXTENTS], scale));
}

// Runs the keys of the box. True when the user left with F2.
bool edit_fields(Fields& fs) {
    int f = 0;
    draw_field(fs, f, screen::highlight_attr());
    show_message(EDIT_STATUS);
    for (;;) {
        const int key = screen::read_key();
        switch (key) {
        case screen::KEY_UP:
        case screen::KEY_DOWN: {
            const int to = f + (key == screen::KEY_UP ? -1 : 1);
            // The selection stops at both ends instead of wrapping; f must stay within 0 to 3
            // because it indexes the text array.
            if (to < 0 || to > 3) {
                screen::beep();
                break;
            }
            draw_field(fs, f, screen::marked_attr());
            f = to;
            draw_field(fs, f, screen::highlight_attr());
            break;
        }
        case screen::KEY_RETURN: {
            // The input works on a copy, so a cancelled one leaves the field as it was. Padding
            // blanks are trimmed first, so that they don't count as typed text; signature_of puts
            // them back.
            std::string text = fs.text[static_cast<std::size_t>(f)].substr(0, FIELD_WIDTH);
            trim_trailing_spaces(text);
            show_message("New string :");
            screen::set_cursor(TEXT_COLUMN, field_row(f));
            if (screen::line_input(std::nullopt, text, FIELD_WIDTH, mac_name_chars) == 1) {
                if (f == 0) {
                    // The input line takes 40 characters, more than a name may have, so the rest
                    // is dropped here.
                    fs.text[0] = text.substr(0, hfs::MAX_NAME_LENGTH);
                    fs.name_edited = true;
                } else if (f == 1) {
                    fs.text[1] = signature_of(text);
                    fs.signature_edited = true;
                }
                // The dates are shown, never stored.
            }
            // Draws from the stored fields, which also removes from the screen whatever was typed
            // over a date.
            draw_field(fs, f, screen::highlight_attr());
            screen::hide_cursor();
            show_message(EDIT_STATUS);
            break;
        }
        case screen::KEY_F2:
            return true;
        case screen::KEY_ESC:
        case screen::KEY_CTRL_C:
            return false;
        default:
            break;  // no other key has a use here
        }
    }
}

}  // namespace

AttribResult attribute_editor(std::string_view mac_name) {
    AttribResult result;
    const std::uint32_t folder = hfs::current_folder().cnid;
    const std::optional<FileData> data = read_file_data(folder, mac_name);
    if (!data) return result;
    result.found = true;
    const FileData& d = *data;

    Fields fs;
    const std::string shown_name = translate_name(mac_name, mac_to_pc);
    fs.text[0] = shown_name;
    fs.text[1].assign(reinterpret_cast<const char*>(&d[hfs::file_record::FINDER_TYPE]), SIGNATURE_LENGTH);
    fs.text[2] = date_text(hfs::be32(&d[hfs::file_record::CREATE_DATE]));
    fs.text[3] = date_text(hfs::be32(&d[hfs::file_record::MODIFY_DATE]));
    const std::string old_signature = fs.text[1];

    screen::SaveArea saved;
    // The area must be saved before the box is drawn, with the same corners, for restore_rect to
    // bring back the listing.
    screen::save_rect(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM, saved);
    draw_editor(fs, d);
    const bool apply = edit_fields(fs);
    screen::restore_rect(saved);
    if (!apply) return result;

    // The signature goes first because its lookup uses the old name, a key that is gone after a
    // rename.
    if (fs.signature_edited && fs.text[1] != old_signature)
        result.changed = store_signature(folder, mac_name, fs.text[1]);
    // A name typed back unchanged keeps the stored one: characters that
    // have no PC form must not be lost in the round trip.
    std::string old_trimmed = shown_name;
    // The input line started from a trimmed name. Without the same trimming here, a stored "Notes
    // " accepted as it stands would come back as "Notes" and be taken for a rename.
    trim_trailing_spaces(old_trimmed);
    if (fs.name_edited && fs.text[0] != old_trimmed) {
        const std::string new_name = translate_name(fs.text[0], pc_to_mac);
        // A rename that is refused leaves result.changed as the signature step set it, so that
        // edit is still flushed.
        if (hfs::rename_entry_exact(mac_name, new_name) > 0) result.changed = result.renamed = true;
    }
    if (result.changed) hfs::flush_volume();
    return result;
}

AttribResult attribute_editor_matching(std::string_view pattern) {
    const std::uint8_t* node = hfs::find_catalog_record(pattern, hfs::KIND_FILE, hfs::current_folder().cnid);
    if (!node) return {};
    const auto r = hfs::catalog_leaf_record(hfs::NodeView{node, hfs::NODE_SIZE}, hfs::catalog_cursor().record_index);
    if (!r) return {};
    // The editor's own lookup moves the cursor this record was read through, so the name is copied
    // first.
    const std::string name(r->key.name);
    return attribute_editor(name);
}

int set_signatures(std::string_view pattern, std::string_view signature) {
    // Must come before signature_of, which would turn an empty text into eight blanks and wipe the
    // type and creator of each match.
    if (signature.empty()) return 0;
    const std::string sig = signature_of(signature);
    const std::uint32_t folder = hfs::current_folder().cnid;
    int changed = 0;
    for (const hfs::FolderEntry& e : hfs::list_folder(folder)) {
        if (e.type != hfs::RECORD_FILE || !hfs::match_name(pattern, e.name).matches) continue;
        // The pattern picks the file, but the store uses its exact name. Files that already carry
        // the signature aren't counted: five matches with two already set give 3.
        changed += store_signature(folder, e.name, sig) ? 1 : 0;
    }
    if (changed) hfs::flush_volume();
    return changed;
}

}  // namespace kstrldos
