// Feeds arbitrary lines to the CSV line splitter, from an exactly sized copy
// so that the address sanitizer catches any read past the length. The first
// byte is the separator (any byte), the second the capacity (0 to 63); the
// rest is the line. Checks that every stored value lies inside the line,
// that flags are 0 or 1, that nothing is stored past the capacity, that the
// result is one the splitter promises, and that counting (capacity 0) finds
// as many values as a split with room for all of them.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/kova_cli_csv.h"
#include "fuzz_util.h"
#include "kova/kova_errno.h"

namespace {

constexpr int32_t kRoom = 64;

// Splits with capacity `cap` into arrays one longer than it, and checks
// every stored item; returns the result and the count.
int32_t split_checked(const char* line, int32_t len, const char* sep, int32_t cap, int32_t* count) {
  std::vector<csv_item_t> items(static_cast<size_t>(cap) + 1, csv_item_t{nullptr, -1});
  std::vector<uint32_t> quoted(static_cast<size_t>(cap) + 1, 7);
  *count = cap;
  const int32_t rc = csv_line_to_array2(line, len, sep, items.data(), quoted.data(), count);
  FUZZ_CHECK(rc == 0 || rc == KOVA_EINVAL || rc == KOVA_EPROTO || rc == KOVA_ENODATA);
  FUZZ_CHECK(*count >= 0 && *count <= len + 1);
  FUZZ_CHECK(rc != KOVA_ENODATA || (cap > 0 && *count > cap));
  FUZZ_CHECK(rc != 0 || cap == 0 || *count <= cap);
  const int32_t stored = *count < cap ? *count : cap;
  for (int32_t i = 0; i < stored; ++i) {
    const csv_item_t& it = items[static_cast<size_t>(i)];
    FUZZ_CHECK(it.len >= 0 && it.ptr >= line && it.ptr + it.len <= line + len);
    FUZZ_CHECK(quoted[static_cast<size_t>(i)] <= 1);
  }
  FUZZ_CHECK(items[static_cast<size_t>(stored)].len == -1);
  FUZZ_CHECK(quoted[static_cast<size_t>(stored)] == 7);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz_quiet_log(), true);
  (void)quiet;
  if (size < 2 || size > (1u << 20)) return 0;
  const char sep[2] = {static_cast<char>(data[0]), '\0'};
  const int32_t cap = data[1] % kRoom;
  const int32_t len = static_cast<int32_t>(size - 2);
  std::vector<char> line(data + 2, data + size);  // exactly sized
  const char* p = line.empty() ? "" : line.data();

  int32_t counted = 0;
  const int32_t count_rc = split_checked(p, len, sep, 0, &counted);
  int32_t found = 0;
  const int32_t rc = split_checked(p, len, sep, cap, &found);
  if (rc != KOVA_ENODATA) FUZZ_CHECK(rc == count_rc && found == counted);
  if (count_rc == 0 && counted > 0 && counted < kRoom) {
    FUZZ_CHECK(split_checked(p, len, sep, counted, &found) == 0 && found == counted);
  }
  return 0;
}
