// Packet checks and packet_init of the protocol (layouts in
// kova_protocol_format.h).
#include "kova_protocol_format.h"

#include <new>

#include "kova/kova_errno.h"

packet_fault_t packet_check(const uint8_t* data, size_t len, uint64_t* packet_len) {
  if (packet_len) *packet_len = 0;
  if (!data || len < kPacketHeaderSize) return packet_fault_t::too_short;
  const uint64_t need = packet_full_len(data);
  if (packet_len) *packet_len = need;
  if (data[0] != kPacketMagic0 || data[1] != kPacketMagic1) return packet_fault_t::bad_magic;
  if (need > len) return packet_fault_t::truncated;
  const uint32_t stored = coding_load_u32(data + kPacketCrcOffset);
  if (stored != 0 && stored != packet_crc(data, static_cast<size_t>(need))) {
    return packet_fault_t::bad_crc;
  }
  return packet_fault_t::none;
}

int32_t packet_init(std::string* packet, uint16_t cmd, size_t body_len) {
  packet->clear();
  if (body_len > kMaxPacketBytes - kPacketHeaderSize) return KOVA_EMSGSIZE;
  try {
    packet->assign(kPacketHeaderSize + body_len, '\0');
  } catch (const std::bad_alloc&) {
    return KOVA_ENOMEM;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  p[0] = kPacketMagic0;
  p[1] = kPacketMagic1;
  p[kPacketCmdOffset] = static_cast<uint8_t>(cmd);
  p[kPacketCmdOffset + 1] = static_cast<uint8_t>(cmd >> 8);
  coding_store_u32(p + kPacketBodyLenOffset, static_cast<uint32_t>(body_len));
  return 0;
}
