// Client limits of the development server: request heads and the status
// answer that refuses a request (see kova_server_limits.h).
#include "kova_server_limits.h"

#include <cstring>

namespace {

// Bytes of the packet header needed to know the command.
constexpr size_t kHeadNeed = kPacketCmdOffset + 2;

// The command of a packet whose first `n` bytes are `p`, or -1.
int32_t packet_cmd(const uint8_t* p, size_t n) {
  if (n < kHeadNeed || p[0] != kPacketMagic0 || p[1] != kPacketMagic1) return -1;
  return coding_load_u16(p + kPacketCmdOffset);
}

// Little-endian number of `k` bytes (1..4) at p.
uint32_t load_le(const uint8_t* p, size_t k) {
  uint32_t v = 0;
  for (size_t i = 0; i < k; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// Decodes the first `want` bytes of the Snappy stream elements in
// [p, end) into out. Literals and copies as Snappy lays them out: the low
// two bits of the tag give the kind; a literal's length is in the tag or in
// the 1 to 4 bytes after it; a copy has a 1-, 2- or 4-byte offset that must
// point into the bytes already produced. False when the bytes run out or do
// not make sense.
bool snappy_prefix(const uint8_t* p, const uint8_t* end, uint8_t* out, size_t want) {
  size_t have = 0;
  while (have < want) {
    if (p >= end) return false;
    const uint8_t tag = *p++;
    const size_t kind = tag & 3;
    size_t len = 0;
    size_t offset = 0;
    if (kind == 0) {
      len = (tag >> 2) + 1;
      if (len > 60) {
        const size_t k = len - 60;
        if (static_cast<size_t>(end - p) < k) return false;
        len = size_t{load_le(p, k)} + 1;
        p += k;
      }
      const size_t take = len < want - have ? len : want - have;
      if (static_cast<size_t>(end - p) < take) return false;
      memcpy(out + have, p, take);
      have += take;
      p += take;
      continue;
    }
    const size_t k = kind == 1 ? 1 : kind == 2 ? 2 : 4;
    if (static_cast<size_t>(end - p) < k) return false;
    if (kind == 1) {
      len = ((tag >> 2) & 7) + 4;
      offset = (size_t{tag} >> 5) << 8 | p[0];
    } else {
      len = (tag >> 2) + 1;
      offset = load_le(p, k);
    }
    p += k;
    if (offset == 0 || offset > have) return false;
    for (size_t i = 0; i < len && have < want; ++i, ++have) out[have] = out[have - offset];
  }
  return true;
}

}  // namespace

server_request_head_t server_bare_head(const uint8_t* header) {
  server_request_head_t head;
  head.packet_bytes = packet_full_len(header);
  head.cmd = packet_cmd(header, kPacketHeaderSize);
  return head;
}

server_request_head_t server_frame_head(const uint8_t* frame, const uint8_t* payload, size_t n) {
  server_request_head_t head;
  head.frame_bytes = frame_full_len(frame);
  if (frame[0] != kFrameCompressed) {
    head.packet_bytes = head.frame_bytes - kFrameHeaderSize;
    head.cmd = packet_cmd(payload, n);
    return head;
  }
  uint32_t claim = 0;
  const int k = coding_get_varint32(payload, payload + n, &claim);
  if (k <= 0) return head;
  head.packet_bytes = claim;
  uint8_t packet[kHeadNeed];
  if (snappy_prefix(payload + k, payload + n, packet, sizeof packet)) {
    head.cmd = packet_cmd(packet, sizeof packet);
  }
  return head;
}

bool server_request_too_large(const server_request_head_t& head, size_t max_request_bytes) {
  // Snappy's bound for a packet of the largest size, as the unframing allows it.
  const uint64_t max_frame =
      kFrameHeaderSize + 32 + uint64_t{max_request_bytes} + max_request_bytes / 6;
  return head.packet_bytes > max_request_bytes || head.frame_bytes > max_frame;
}

bool server_status_response(int32_t cmd, uint8_t status, const std::string& text,
                            std::string* packet) {
  // The connection closes after this answer, so no current database is named.
  if (cmd == kCmdQuery) return server_sql_error_response(status, std::string(), text, packet);
  if (cmd == kCmdPoints) return server_rt_status_response(status, packet);
  return false;
}
