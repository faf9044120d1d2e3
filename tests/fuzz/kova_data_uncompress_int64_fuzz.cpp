// Feeds arbitrary bytes to the int64 column stream decoder (the catalogue's
// uncompress slot), as a whole stream and as a bare body; see
// kova_data_uncompress_fuzz.h for what each decode must satisfy.
#include "kova_data_uncompress_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_uncompress(fuzz_codec_t{KOVA_DT_INT64, kFuzzOutHolder, 8}, data, size);
}
