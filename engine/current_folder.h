// The current folder: the one place where the engine keeps which folder the
// catalog operations work in. The log-in sets it to the root; the catalog
// operations (engine/catalog.*) own its changes and may add what they need
// here (this struct is theirs to extend).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/hfs.h"

namespace hfs {

inline constexpr std::size_t LISTING_ENTRY_SIZE = 92;
inline constexpr std::uint16_t LISTING_MIN_CAPACITY = 36;

struct CurrentFolder {
    std::uint32_t cnid = CNID_ROOT_FOLDER;
    std::uint32_t parent_cnid = CNID_ROOT_PARENT;
    std::string display_name;           // the folder's name and a space; "Root " at the root
    std::string name;                   // the folder's name as stored (Mac OS Roman)
    std::uint16_t entry_count = 0;      // entries the front end lists
    std::vector<std::uint8_t> listing;  // LISTING_ENTRY_SIZE bytes per entry
    std::uint16_t capacity = 0;         // entries the listing can hold
};

}  // namespace hfs
