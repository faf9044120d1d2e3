// Process facts: the host executable's path and directory, current and
// temporary directory, user name, UUIDs, tick counters and sleeping.
//
// Thread-safety: re-entrant; once-computed values are computed under
// std::call_once.
#ifndef KOVA_GUX_TOOL_H_
#define KOVA_GUX_TOOL_H_

#include <cstdint>

// Path of the host executable into out (size bytes with the terminator); its
// length, or 0 and "" when it fails or does not fit.
int get_exe_path(char* out, int size);

#endif  // KOVA_GUX_TOOL_H_
