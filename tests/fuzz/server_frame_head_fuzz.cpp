// Feeds arbitrary bytes to the server's reading of a request's first bytes:
// the first 6 are a frame header, up to kServerHeadPeekBytes more its
// (unscrambled) payload. The reading must stay inside what it was given, and
// where the payload is a whole Snappy stream that Snappy itself decodes to a
// packet header, the size and command read from the prefix must be that
// packet's.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "kova_compress.h"
#include "kova_server_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_quiet_log();
  if (size < kFrameHeaderSize) return 0;
  // Exact-size copies, so that any read past them is caught.
  const std::vector<uint8_t> frame(data, data + kFrameHeaderSize);
  const size_t n = std::min(size - kFrameHeaderSize, kServerHeadPeekBytes);
  const std::vector<uint8_t> payload(data + kFrameHeaderSize, data + kFrameHeaderSize + n);
  const server_request_head_t head = server_frame_head(frame.data(), payload.data(), n);
  FUZZ_CHECK(head.cmd >= -1 && head.cmd <= 0xFFFF);
  FUZZ_CHECK(head.frame_bytes == frame_full_len(frame.data()));

  // Snappy allocates what a stream claims: only small claims are decoded.
  const char* z = reinterpret_cast<const char*>(payload.data());
  size_t claim = 0;
  std::string packet;
  if (frame[0] == kFrameCompressed && snappy::GetUncompressedLength(z, n, &claim) &&
      claim <= 4096 && snappy::Uncompress(z, n, &packet) && packet.size() >= kPacketHeaderSize) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(packet.data());
    FUZZ_CHECK(head.packet_bytes == packet.size());
    const bool magic = p[0] == kPacketMagic0 && p[1] == kPacketMagic1;
    FUZZ_CHECK(head.cmd == (magic ? coding_load_u16(p + kPacketCmdOffset) : -1));
  }
  if (size >= kPacketHeaderSize) {
    const std::vector<uint8_t> bare(data, data + kPacketHeaderSize);
    const server_request_head_t b = server_bare_head(bare.data());
    FUZZ_CHECK(b.packet_bytes == packet_full_len(bare.data()));
  }
  return 0;
}
