/*
 * Shows the data fork of a Macintosh file page by page on the text screen, as raw characters
 * without any line handling. A catalog lookup leaves the record in the cursor's node buffer; from
 * there the extents are read, their sectors collected three at a time into one page buffer, and
 * each full page shown until a key is hit. The entry points answer whether at least one page was
 * shown, so cancelling still counts as true. The lookup must come directly before the display,
 * because both share the catalog cursor.
 */
#include "dos/type_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "disk/sector.h"
#include "dos/screen/screen.h"
#include "engine/btree.h"
#include "engine/catalog.h"
#include "engine/volume.h"
#include "transfer/pcutil/alloc.h"

namespace kstrldos {

namespace {

constexpr std::uint32_t PAGE_SECTORS = 3;
// 1536 bytes make 19 lines of 80 (1520 bytes) and a rest of 16.
constexpr std::uint32_t PAGE_BYTES = PAGE_SECTORS * hfs::SECTOR_SIZE;  // 1536
constexpr int PAGE_TOP = 3;
constexpr int FULL_LINES = 19;  // rows 3-21; the last 16 bytes on row 22

struct Page {
    DosBlock block{1, PAGE_BYTES};
    std::uint32_t sectors = 0;
    std::span<std::uint8_t> bytes() const { return block.bytes(); }
    // Filling with blanks keeps the previous page's text from showing behind a short last page.
    void blank() {
        std::fill(bytes().begin(), bytes().end(), std::uint8_t{' '});
        sectors = 0;
    }
};

// Shows the page; false when the user cancelled.
bool show_page(const Page& page, std::string_view title) {
    const std::uint8_t normal = screen::normal_attr();
    screen::clear_screen();
    screen::draw_box(0, 0, 79, 2, nullptr, normal);
    screen::write_text(2, 1, normal, title.substr(0, 76));
    screen::write_text(0, 24, normal, "To display the next page...");
    screen::write_text(60, 24, normal, "Hit a key...");
    screen::paint(0, 24, screen::COLUMNS, screen::highlight_attr());
    const std::string_view raw(reinterpret_cast<const char*>(page.bytes().data()), PAGE_BYTES);
    for (int line = 0; line <= FULL_LINES; ++line) {
        const std::size_t at = static_cast<std::size_t>(line) * screen::COLUMNS;
        screen::write_text(0, PAGE_TOP + line, normal, raw.substr(at, screen::COLUMNS));
    }
    screen::hide_cursor();
    return screen::read_key_or_cancel() != screen::KEY_CANCEL;
}

// The data fork of the file record in the catalog cursor's node buffer.
bool show_data_fork(const hfs::CatalogLeafRecord& r, std::string_view title) {
    const std::uint8_t* data = hfs::catalog_cursor().node + r.where.data_offset;
    const hfs::ExtentRecord extents = hfs::read_extent_record(data + hfs::file_record::DATA_EXTENTS);
    // A file with an empty data fork has nothing to show, and the screen is left untouched.
    if (extents[0].empty()) return false;

    const hfs::VolumeGeometry& g = hfs::engine().geometry;
    const std::uint32_t per_block = g.sectors_per_block;
    Page page;
    page.blank();
    bool shown = false;
    for (const hfs::ExtentDescriptor& e : extents) {
        if (e.empty()) break;
        // The sum is formed in 32 bits so that it cannot wrap. In a volume of 1000 blocks, start
        // 990 with count 10 passes and count 11 does not. Sectors already collected are still
        // shown after the loop.
        if (std::uint32_t{e.start} + e.count > g.block_count) {
            hfs::damage("a data extent lies outside the volume");
            break;
        }
        const std::uint32_t first = hfs::block_sector(g.first_block_sector, per_block, e.start);
        for (std::uint32_t s = 0; s < std::uint32_t{e.count} * per_block; ++s) {
            // A failed read is the sector layer's to report; the page shows
            // what the buffer holds.
            hfs::engine_sector_io(disk::OP_READ, first + s, 1, page.block.far() + page.sectors * hfs::SECTOR_SIZE);
            // The count carries over from one extent to the next. Extents of 2 and 4 sectors fill
            // two whole pages, the first with a sector from the second extent.
            if (++page.sectors < PAGE_SECTORS) continue;
            shown = true;
            if (!show_page(page, title)) return true;
            page.blank();
        }
    }
    if (page.sectors > 0) {
        shown = true;
        show_page(page, title);
    }
    return shown;
}

bool type_record(std::uint8_t* node, std::string_view title) {
    // The lookup gives null when it finds no record; only then is the cursor's record index not
    // consulted.
    if (!node) return false;
    const auto r = hfs::catalog_leaf_record(hfs::NodeView{node, hfs::NODE_SIZE}, hfs::catalog_cursor().record_index);
    if (!r || r->type != hfs::RECORD_FILE) return false;
    return show_data_fork(*r, title);
}

}  // namespace

bool type_file(std::string_view mac_name, std::string_view title) {
    return type_record(hfs::find_catalog_key(hfs::current_folder().cnid, mac_name), title);
}

bool type_file_matching(std::string_view pattern, std::string_view title) {
    return type_record(hfs::find_catalog_record(pattern, hfs::KIND_FILE, hfs::current_folder().cnid), title);
}

}  // namespace kstrldos
