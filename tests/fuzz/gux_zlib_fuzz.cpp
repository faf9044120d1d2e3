// Feeds arbitrary bytes to zdecompress as a framed block. A refusal must
// report 0 bytes; a size query must agree with the restoring call, a buffer
// one byte short must be refused with the needed size, and a restored block
// must fill exactly its original length (a plain copy being the payload
// itself) and survive zcompress and zdecompress again. The same bytes also
// go through zcompress as data.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "gux/gux_zlib.h"

namespace {

// Restoring larger blocks only slows the fuzzer down.
constexpr int kMaxRestored = 1 << 20;

void check_round_trip(const char* data, int n) {
  int need = 0;
  FUZZ_CHECK(zcompress(data, n, nullptr, &need) == 0);
  FUZZ_CHECK(need >= n + kZlibBlockHeaderSize);
  std::vector<char> block(static_cast<size_t>(need));
  int len = need;
  FUZZ_CHECK(zcompress(data, n, block.data(), &len) == 0);
  FUZZ_CHECK(len > kZlibBlockHeaderSize && len <= need && len <= n + kZlibBlockHeaderSize);
  std::vector<char> back(static_cast<size_t>(n));
  int back_len = n;
  FUZZ_CHECK(zdecompress(block.data(), len, back.data(), &back_len) == 0);
  FUZZ_CHECK(back_len == n && memcmp(back.data(), data, static_cast<size_t>(n)) == 0);
}

void check_decompress(const char* src, int size) {
  int need = -1;
  const int r = zdecompress(src, size, nullptr, &need);
  if (r != 0) {
    FUZZ_CHECK(need == 0);
    return;
  }
  FUZZ_CHECK(need > 0);
  if (need > kMaxRestored) return;

  // Exactly sized, so that the address sanitizer catches a write past it.
  std::vector<char> out(static_cast<size_t>(need));
  int len = need - 1;
  FUZZ_CHECK(zdecompress(src, size, out.data(), &len) != 0 && len == need);
  len = need;
  if (zdecompress(src, size, out.data(), &len) != 0) {
    FUZZ_CHECK(len == 0);
    return;
  }
  FUZZ_CHECK(len == need);
  if (size - kZlibBlockHeaderSize == need) {
    FUZZ_CHECK(memcmp(out.data(), src + kZlibBlockHeaderSize, static_cast<size_t>(need)) == 0);
  }
  check_round_trip(out.data(), need);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // An exactly sized copy, so that any read past the block is caught.
  std::vector<char> src(data, data + size);
  const int n = static_cast<int>(size);
  check_decompress(size ? src.data() : nullptr, n);
  if (n > 0) check_round_trip(src.data(), n);
  return 0;
}
