// The tools table (kova/kova_tools.h): the one static record of support
// functions that every client handle carries in its field 4, and the small
// functions that exist only for it. The slots forward to the support library;
// where a support function answers with a bool or takes one, the slot uses an
// int, so a C host needs nothing but the header.
//
// Thread-safety: the table is constant. The functions below touch only their
// arguments.
#ifndef KOVA_CLIENT_KOVA_TOOLS_H_
#define KOVA_CLIENT_KOVA_TOOLS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "kova/kova_tools.h"

// The table set in every handle's field 4.
const kova_tools_t* kova_tools_table();

namespace kova_tools {

// Longest path file_read_all opens, in bytes.
constexpr size_t kMaxPathLen = 259;

// Reads the whole file at `path` into *out. False, with *out empty, for a
// null out or path, an empty path or one longer than kMaxPathLen, a path that
// is not a regular file (a directory, a pipe, a device), a file that cannot
// be opened or read in full, or lack of memory (logged). An empty file gives
// true and an empty string.
bool file_read_all(const char* path, std::string* out);

// Removes leading and trailing NUL, TAB, LF, VT, FF, CR and space bytes from
// *text in place. Null does nothing.
void string_trim(std::string* text);

// Splits buf[0, len) at every occurrence of the terminated `sep` into *list.
// The text ends at len or at an earlier NUL byte; occurrences are searched
// from the start of each item within it. Items are trimmed as by string_trim
// unless sep holds white space and is not "\r\n". The list ends up with one
// item more than there were occurrences, a trailing separator giving an
// empty last item. False, with the list cleared, for a null buf or list, len
// <= 0, a null or empty sep, or lack of memory (logged "[count=%d]bad_alloc"
// or "bad_alloc").
bool kova_to_vector(const char* buf, int len, const char* sep, std::vector<std::string>* list);

// One fwrite of len bytes: the count written, 0 when nothing was, -22 for len
// <= 0 or a null fp or data. Does not retry; see fp_write for that.
int fp_write_all(FILE* fp, const void* data, int len);

}  // namespace kova_tools

#endif  // KOVA_CLIENT_KOVA_TOOLS_H_
