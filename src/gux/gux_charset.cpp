#include "gux/gux_charset.h"

#include <strings.h>

#include <cstdint>

namespace {

struct charset_names_t {
  const char* name;
  const char* aliases[12];  // null-terminated
};

// Indexed by id - 1; the first alias of each set is its name.
const charset_names_t kCharsets[kCharsetMax] = {
    {"gbk",
     {"gbk", "gb", "gb2312", "gb13000", "gb18030", "euc_cn", "euc-cn", "cn_gb", "iso-2022-cn",
      "cp936", "cp20936", nullptr}},
    {"utf-8", {"utf-8", "utf8", "iso-10646", nullptr}},
    {"ucs-2le", {"ucs-2le", "utf-16le", nullptr}},
    {"ucs-2be", {"ucs-2be", "utf-16be", nullptr}},
    {"big-5",
     {"big-5", "big5", "big5-hkscs", "big5hkscs", "bigfive", "big-five", "cn-big5", nullptr}},
    {"euc-jp", {"euc-jp", "euc_jp", "eucjp", nullptr}},
    {"shift-jis", {"shift-jis", "shift_jis", "sjis", "windows-31j", "win-31j", nullptr}},
    {"euc-kr", {"euc-kr", "euc_kr", "euckr", "ms949", "ks_c_5601-1987", nullptr}},
    {"iso-8859-1", {"iso-8859-1", "iso_8859_1", "windows-8859-1", "win-8859-1", nullptr}},
    {"windows-1251", {"windows-1251", "win-1251", nullptr}},
    {"windows-1252", {"windows-1252", "win-1252", nullptr}},
};

// Pointer values up to this one are small numbers standing in for a name.
constexpr uintptr_t kMaxNumberAsName = 1024;

}  // namespace

const char* name_of(int32_t id) {
  if (id < 1 || id > kCharsetMax) return "";
  return kCharsets[id - 1].name;
}

int32_t charset_from_name(const char* name) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(name);
  if (value <= kMaxNumberAsName) {
    return (value >= 1 && value <= static_cast<uintptr_t>(kCharsetMax)) ? static_cast<int32_t>(value)
                                                                         : 0;
  }
  for (int32_t i = 0; i < kCharsetMax; ++i) {
    for (const char* const* alias = kCharsets[i].aliases; *alias; ++alias) {
      if (strcasecmp(name, *alias) == 0) return i + 1;
    }
  }
  return 0;
}
