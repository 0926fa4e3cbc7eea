// Working files (the engine's copies of the catalog and extents trees):
// created exclusively, never through a symbolic link, under a name unique to
// the process in the temporary directory, and deleted at the end. Only files
// this process created are ever deleted.
//
// Directory: TEMP, else TMP, else TMPDIR, else /tmp (never the current
// directory). A value beginning with "/" is a host path and is taken on drive
// C: (the host root). Name: the program's name, a token unique to the process
// and a serial, the template as extension, in capitals:
//   long names: C:\TMP\KSTRLDOS-3FA91C.CAT     classic 8.3: C:\TMP\KS3FA91C.CAT
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/pcutil/pcfile.h"

// The directory working files go to, ending in a backslash.
std::string work_directory();
// The path the next working file of this template would get.
std::string make_work_path(std::string_view templ);
// Fatal "Error opening temporary file." when the drive has no more than
// `size` bytes free or no file can be created. `path` receives the name.
PcFile create_work_file(std::string& path, std::string_view templ, uint64_t size);
PcStream open_work_stream(std::string& path, std::string_view templ, uint64_t size);
// Deletes a working file this process created (errors are ignored); any
// other path is left alone.
void delete_work_file(std::string_view path);
// Deletes every working file still present (also run at the program's end).
void delete_all_work_files();
bool is_work_file(std::string_view path);

// Tests fix the process token (std::nullopt: the process's own again); the
// serial starts again at 0.
void set_work_token_for_tests(std::optional<uint32_t> token);
