// Feeds arbitrary bytes to the TPCx-IoT blob codec, both as a blob and as a
// record text. Checks that:
//   - restoring either fails with an empty output or gives a text, and a text
//     it gives that compresses restores to itself byte for byte;
//   - compressing the bytes as a text either is refused with an empty output
//     or gives a blob that restores to exactly those bytes.
// The seeds hold records (some with tails) and the blobs made of them.
#include <cstdint>
#include <string>

#include "client/kova_cli_blob.h"
#include "fuzz_util.h"

namespace {

// A successful compression of text must restore to text.
void check_round_trip(const std::string& text) {
  std::string blob;
  const int32_t rc = tpcxiot_blob_compress(text.data(), static_cast<int32_t>(text.size()), &blob);
  if (rc != 0) {
    FUZZ_CHECK(blob.empty());
    return;
  }
  FUZZ_CHECK(blob.size() >= 4);
  std::string back;
  FUZZ_CHECK(tpcxiot_blob_uncompress(reinterpret_cast<const uint8_t*>(blob.data()),
                                     static_cast<int32_t>(blob.size()), &back) == 0);
  FUZZ_CHECK(back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz_quiet_log(), true);
  (void)quiet;
  if (size > 1 << 20) return 0;
  std::string text;
  const int32_t rc = tpcxiot_blob_uncompress(data, static_cast<int32_t>(size), &text);
  if (rc != 0) {
    FUZZ_CHECK(text.empty());
  } else {
    FUZZ_CHECK(!text.empty());
    check_round_trip(text);
  }
  check_round_trip(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
