// Character sets known to the library by number (1..11) with their names and
// accepted aliases. 0 means unknown.
//
// Thread-safety: re-entrant; the tables are constant.
#ifndef KOVA_GUX_CHARSET_H_
#define KOVA_GUX_CHARSET_H_

#include <cstdint>

enum charset_id_t : int32_t {
  kCharsetUnknown = 0,
  kCharsetGbk = 1,
  kCharsetUtf8 = 2,
  kCharsetUcs2Le = 3,
  kCharsetUcs2Be = 4,
  kCharsetBig5 = 5,
  kCharsetEucJp = 6,
  kCharsetShiftJis = 7,
  kCharsetEucKr = 8,
  kCharsetLatin1 = 9,
  kCharsetWin1251 = 10,
  kCharsetWin1252 = 11,
};

constexpr int32_t kCharsetMax = 11;

// The set's name ("utf-8"), or "" for a number outside 1..11.
const char* name_of(int32_t id);

// The set named by `name` (any alias, any case), or 0. A pointer value up to
// 1024 is not read: it is a number passed in place of the name, returned
// when it lies in 1..11 and 0 otherwise.
int32_t charset_from_name(const char* name);

#endif  // KOVA_GUX_CHARSET_H_
