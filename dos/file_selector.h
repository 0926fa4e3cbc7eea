// The PC file selector of MCOPY: a full-screen dialog that browses the PC's
// drives and directories (changing the current DOS drive and directory as
// it goes), lets the user mark files or directories and hands the chosen
// names over one at a time after "Start Copy". Names are code-page-437
// names relative to the current DOS directory, exactly as DOS listed them.
//
// Use: file_selector_open(); when it answers true, file_selector_next(k, name)
// from k = 1 while it answers a non-zero index (pass that index next);
// then file_selector_close() once, whatever open answered.
#pragma once
#include <functional>
#include <string>

namespace kstrldos {

// Saves and frames the screen, lists the current directory and runs the
// dialog. True for Start Copy, false for Cancel, ESC or Ctrl+C. The dialog
// stays open (its screen shown) in both cases.
bool file_selector_open();

// After Start Copy: the k-th chosen name (k >= 1) into `name`, and the index
// to pass next; 0 when there is none. Marked files are handed over in list
// order (column by column); with no file marked, the marked directories one
// after the other.
int file_selector_next(int k, std::string& name);

// Restores the saved screen and the DOS drive and directory that were
// current at opening. Does nothing when the dialog is not open.
void file_selector_close();

// The whole use: open, each chosen name to `copy` until it answers false or
// none is left, close. Returns the number of names handed over.
int run_file_selector(const std::function<bool(const std::string& name)>& copy);

}  // namespace kstrldos
