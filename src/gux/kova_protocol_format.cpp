// Packet checks and packet_init of the protocol (layouts in
// kova_protocol_format.h).
#include "kova_protocol_format.h"

#include <cstring>
#include <new>

#include "gux/gux_charset.h"
#include "kova/kova_errno.h"

// Checks run in an order that keeps every read inside the buffer: the size of a header first, then
// the length read from it. *packet_len reports that full size even for bad_magic or truncated, so
// a caller holding 20 bytes of a 64-byte packet gets truncated with 64.
packet_fault_t packet_check(const uint8_t* data, size_t len, uint64_t* packet_len) {
  if (packet_len) *packet_len = 0;
  if (!data || len < kPacketHeaderSize) return packet_fault_t::too_short;
  const uint64_t need = packet_full_len(data);
  if (packet_len) *packet_len = need;
  if (data[0] != kPacketMagic0 || data[1] != kPacketMagic1) return packet_fault_t::bad_magic;
  if (need > len) return packet_fault_t::truncated;
  const uint32_t stored = coding_load_u32(data + kPacketCrcOffset);
  // The CRC covers only the declared length, so bytes of a following packet in the buffer are
  // ignored. A stored CRC of zero skips the test, and zero is what packet_init leaves in that
  // field.
  if (stored != 0 && stored != packet_crc(data, static_cast<size_t>(need))) {
    return packet_fault_t::bad_crc;
  }
  return packet_fault_t::none;
}

// On any failure the string is left empty. The header is zero-filled before magic, command and
// body length are written, so its CRC field stays zero until one is stored.
int32_t packet_init(std::string* packet, uint16_t cmd, size_t body_len) {
  packet->clear();
  // Written as a subtraction so that a huge body_len cannot wrap the sum past the limit.
  if (body_len > kMaxPacketBytes - kPacketHeaderSize) return KOVA_EMSGSIZE;
  try {
    packet->assign(kPacketHeaderSize + body_len, '\0');
  } catch (const std::bad_alloc&) {
    return KOVA_ENOMEM;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  p[0] = kPacketMagic0;
  p[1] = kPacketMagic1;
  coding_store_u16(p + kPacketCmdOffset, cmd);
  coding_store_u32(p + kPacketBodyLenOffset, static_cast<uint32_t>(body_len));
  return 0;
}

// A name is sent with its terminating NUL and is preceded by that length as a varint. A 5-byte
// name takes 6 bytes plus the varint size of 6.
uint64_t points_name_bytes(size_t name_len) {
  const uint64_t with_nul = static_cast<uint64_t>(name_len) + 1;
  return coding_varint_length(with_nul) + with_nul;
}

// Sums the header, the session id with its NUL and the sub-command's body. names_bytes counts only
// for the by-name forms, and an unknown sub gives 0.
uint64_t points_req_bytes(uint8_t sub, size_t session_id_len, uint64_t count,
                          uint64_t names_bytes) {
  const uint64_t session = static_cast<uint64_t>(session_id_len) + 1;
  const uint64_t head = kPacketHeaderSize + session;
  switch (sub) {
    case kPointsGetByName:
      return head + kPointsReqHeadBytes + names_bytes;
    case kPointsGetById:
      return head + kPointsReqHeadBytes + kPointIdBytes * count;
    case kPointsSetByName:
      return head + kPointsSetNameHeadBytes + kPointValueBytes * count + names_bytes;
    case kPointsSetById:
      return head + kPointsReqHeadBytes + kPointValueBytes * count;
    default:
      return 0;
  }
}

namespace {

// The size a status-0 response of `sub` must have: *exact tells whether
// more bytes are refused too.
uint64_t points_rsp_need(uint8_t sub, uint32_t count, bool want_ids, bool* exact) {
  *exact = true;
  switch (sub) {
    case kPointsGetByName:
    case kPointsGetById:
      *exact = false;
      return kPointsRspMinBytes + uint64_t{kPointValueBytes} * count;
    case kPointsSetByName:
      if (!want_ids) {
        *exact = false;
        return kPointsRspMinBytes;
      }
      return kPointsRspMinBytes + uint64_t{kPointIdBytes} * count;
    default:
      return kPointsRspMinBytes;
  }
}

}  // namespace

// The view is filled before the status and count tests, so a caller can still read the status and
// count when those faults are returned.
points_rsp_fault_t points_rsp_check(const uint8_t* packet, size_t len, uint8_t sub, uint32_t count,
                                    bool want_ids, points_rsp_view_t* view) {
  *view = points_rsp_view_t();
  if (!packet || len < kPointsRspMinBytes) return points_rsp_fault_t::too_short;
  const uint64_t packet_len = packet_full_len(packet);
  if (packet_len < kPointsRspMinBytes || packet_len > len) return points_rsp_fault_t::too_short;
  const uint8_t* body = packet + kPacketHeaderSize;
  view->packet_len = packet_len;
  view->status = body[kPointsRspStatus];
  view->count = coding_load_u32(body + kPointsRspCount);
  view->records = body + kPointsRspHeadBytes;
  if (view->status != 0) return points_rsp_fault_t::status;
  if (view->count != count) return points_rsp_fault_t::count;
  bool exact = true;
  const uint64_t need = points_rsp_need(sub, count, want_ids, &exact);
  // For an exact layout, such as SetByName with ids, one extra byte is a size fault; for the
  // others only a shortfall is.
  if (packet_len < need || (exact && packet_len != need)) return points_rsp_fault_t::size;
  return points_rsp_fault_t::none;
}

namespace {

bool utf8_continuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// Bytes of the valid UTF-8 sequence at p (n > 0 bytes left), or 0 when
// there is none.
size_t utf8_sequence(const uint8_t* p, size_t n) {
  uint32_t cp = 0;
  return utf8_next(reinterpret_cast<const char*>(p), n, &cp);
}

}  // namespace

// Stops at the first NUL within len and caps at kSqlErrorTextMaxBytes, stepping back so the cut
// never splits a UTF-8 sequence. If a 4-byte sequence starts 2 bytes before the cap, cut moves
// back those 2 bytes to its lead byte.
size_t sql_error_text_len(const char* text, size_t len) {
  if (!text) return 0;
  const void* nul = memchr(text, '\0', len);
  if (nul) len = static_cast<size_t>(static_cast<const char*>(nul) - text);
  if (len <= kSqlErrorTextMaxBytes) return len;
  // Back to the start of the sequence the cap falls in (at most 3 bytes).
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t cut = kSqlErrorTextMaxBytes;
  while (cut > kSqlErrorTextMaxBytes - 3 && utf8_continuation(p[cut])) --cut;
  return cut;
}

bool sql_error_text_copy(const char* text, size_t len, std::string* out) {
  out->clear();
  const size_t n = sql_error_text_len(text, len);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  try {
    out->reserve(n);
    for (size_t i = 0; i < n;) {
      const size_t seq = utf8_sequence(p + i, n - i);
      // Multi-byte sequences are kept whole. A single byte is kept only if it is printable, a tab
      // or a newline; control bytes, DEL and invalid bytes each become one '?'.
      const bool shown =
          seq > 1 || (seq == 1 && (p[i] >= 0x20 || p[i] == '\t' || p[i] == '\n') && p[i] != 0x7F);
      if (shown) {
        out->append(text + i, seq);
        i += seq;
      } else {
        out->push_back('?');
        ++i;
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  return true;
}
