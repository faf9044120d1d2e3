// Paths, directories and files. Paths are byte strings of at most kPathMax - 1
// bytes ('/' separated; path_normalise turns '\' into '/'); longer paths are
// refused, never cut and used. Failures are logged and returned as false, -1
// or an error number.
//
// Thread-safety: re-entrant.
#ifndef KOVA_GUX_FILE_H_
#define KOVA_GUX_FILE_H_

#include "gux_stdinc.h"

// Turns every '\' of a path into '/', in place.
void path_normalise(char* path);
// An existing directory.
bool is_dir(const char* path);
// Creates every missing level; true when the path is then a directory.
bool make_dir(const char* path);

#endif  // KOVA_GUX_FILE_H_
