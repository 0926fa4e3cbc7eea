// Shared by the catalog operation files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog.h"
#include "engine/hfs.h"

namespace hfs::cat {

inline constexpr std::size_t MAX_NAME = catalog_key::MAX_NAME_LENGTH;  // 31

// A log line of a catalog command (the log's CR LF ending).
void log_command(std::string_view text);
std::string log_name(std::string_view mac_name);

// Counters that never wrap below 0.
void add_leaf_records(int delta);
void add_mdb16(std::size_t offset, int delta);
void add_mdb32(std::size_t offset, int delta);

// The record at the catalog cursor (node buffer, record_index), checked.
std::optional<CatalogLeafRecord> cursor_record();
FolderEntry entry_of(const CatalogLeafRecord& r, const std::uint8_t* node);
// Removes the record at the catalog cursor; the leaf-record count follows.
EngineStatus remove_cursor_record();

// The folder record of a CNID, through its thread (the root also without
// one): the catalog cursor on it, or nullptr.
std::uint8_t* find_folder_record(std::uint32_t cnid);
// The entry of that literal name in folder `parent` (a folder or file
// record): the catalog cursor on it, or nullptr.
std::uint8_t* find_entry_record(std::uint32_t parent, std::string_view name);

// The entries of the current folder that a user pattern matches, in
// catalog order (only the first when asked).
std::vector<FolderEntry> matching_entries(std::string_view pattern, bool first_only);

// s cut to at most n bytes.
inline std::string_view cut(std::string_view s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }

}  // namespace hfs::cat
