// Feeds arbitrary bytes to melo_uncompress as a received frame. A failure
// must leave no output and, for a frame with wrong magic bytes, an untouched
// buffer; a success must give exactly one packet with its magic, its own
// length and a matching (or zero) CRC, leave the frame unscrambled in place
// with byte 1 "M", and survive framing it again. The same bytes also check
// the CRC-32 against zlib's and the scrambler's round trip.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "gux/kova_scramble.h"
#include "kova_compress.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void check_packet(const std::string& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
  FUZZ_CHECK(out.size() >= kPacketHeaderSize);
  FUZZ_CHECK(p[0] == kPacketMagic0 && p[1] == kPacketMagic1);
  FUZZ_CHECK(packet_full_len(p) == out.size());
  const uint32_t crc = coding_load_u32(p + kPacketCrcOffset);
  if (crc != 0) {
    FUZZ_CHECK(crc == melo_crc32(0, p + kPacketCrcStart, out.size() - kPacketCrcStart));
  }
}

void check_unframe(const uint8_t* data, size_t size) {
  // An exactly sized copy, so that the address sanitizer catches any read
  // past the frame.
  uint8_t* frame = new uint8_t[size ? size : 1];
  if (size) memcpy(frame, data, size);
  std::string out = "stale";
  const bool ok = melo_uncompress(frame, size, &out);
  if (!ok) {
    FUZZ_CHECK(out.empty());
    if (size >= 2 && !frame_magic_ok(data[0], data[1])) FUZZ_CHECK(memcmp(frame, data, size) == 0);
    delete[] frame;
    return;
  }
  check_packet(out);
  FUZZ_CHECK(frame[0] == data[0] && frame[1] == kFrameClear);
  FUZZ_CHECK(memcmp(frame + 2, data + 2, kFrameHeaderSize - 2) == 0);
  const size_t payload = size - kFrameHeaderSize;
  if (data[1] == kFrameScrambled) {
    buf_scramble(frame + kFrameHeaderSize, static_cast<int32_t>(payload), kScrambleSeed);
  }
  FUZZ_CHECK(memcmp(frame + kFrameHeaderSize, data + kFrameHeaderSize, payload) == 0);
  delete[] frame;

  // Framed again (sealing renews time stamp and CRC), it comes back the same.
  bytes_t packet(out.begin(), out.end());
  std::string again;
  FUZZ_CHECK(melo_compress_str(packet.data(), packet.size(), false, &again));
  std::string back;
  FUZZ_CHECK(melo_uncompress(reinterpret_cast<uint8_t*>(&again[0]), again.size(), &back));
  FUZZ_CHECK(back.size() == packet.size() &&
             memcmp(back.data(), packet.data(), packet.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  check_unframe(data, size);

  FUZZ_CHECK(melo_crc32(0, data, size) == crc32(0L, data, static_cast<uInt>(size)));
  const uint32_t seed = size >= 4 ? coding_load_u32(data) : 0;
  bytes_t b(data, data + size);
  buf_scramble(b.data(), static_cast<int32_t>(size), seed);
  buf_unscramble(b.data(), static_cast<int32_t>(size), seed);
  FUZZ_CHECK(b == bytes_t(data, data + size));
  return 0;
}
