// The server's wire steps: response heads, request unframing with the
// server's caps, response framing (layouts in kova_server_format.h).
#include "kova_server_format.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "gux/gux_hex.h"
#include "gux/gux_log.h"
#include "gux/kova_scramble.h"

#define KOVA_LOG_SRC "kova_server_format"

namespace {

// packet_init for a response, logged when it fails.
bool response_init(std::string* packet, uint16_t cmd, size_t body_len) {
  const int32_t rc = packet_init(packet, cmd, body_len);
  if (rc != 0) LOG_ERR("[cmd=%u][body_len=%zu][r=%d]packet_init failed", cmd, body_len, rc);
  return rc == 0;
}

}  // namespace

bool server_sql_status_response(uint8_t status, const std::string& db, std::string* packet) {
  return server_sql_error_response(status, db, std::string(), packet);
}

bool server_sql_error_response(uint8_t status, const std::string& db, const std::string& text,
                               std::string* packet) {
  // The name is cut to kSqlMaxDbNameBytes so that the length byte written below, which counts the
  // name plus its NUL, still fits in one byte.
  const size_t name_len = db.size() < kSqlMaxDbNameBytes ? db.size() : kSqlMaxDbNameBytes;
  const size_t text_len =
      status != kServerStatusOk ? sql_error_text_len(text.data(), text.size()) : 0;
  // Fixed head, then the name, then its NUL; the reason text, when there is one, starts right at
  // offset `head`.
  const size_t head = kSqlRspHeadBytes + name_len + 1;
  if (!response_init(packet, kCmdQueryRsp, head + text_len)) return false;
  uint8_t* body = reinterpret_cast<uint8_t*>(&(*packet)[kPacketHeaderSize]);
  body[kSqlRspStatus] = status;
  body[kSqlRspDbBytes] = static_cast<uint8_t>(name_len + 1);
  if (name_len) memcpy(body + kSqlRspHeadBytes, db.data(), name_len);
  // Column count and row count stay 0; the name's NUL is already there.
  coding_store_u32(body + kSqlRspBlockBytes, static_cast<uint32_t>(text_len));
  // The text is copied without a terminator; its length is the u32 stored just above.
  if (text_len) memcpy(body + head, text.data(), text_len);
  return true;
}

uint8_t server_sqlite_status(int sqlite_rc) {
  // Masking keeps the low byte, which turns an extended result code into its primary one:
  // SQLITE_BUSY_SNAPSHOT (BUSY | 2 << 8) becomes SQLITE_BUSY and maps to EAGAIN.
  switch (sqlite_rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kServerStatusOk;
    case SQLITE_NOTFOUND:
    case SQLITE_CANTOPEN:
      return KOVA_ENOENT;
    case SQLITE_INTERRUPT:
      return KOVA_EINTR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return KOVA_EAGAIN;
    case SQLITE_NOMEM:
      return KOVA_ENOMEM;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return KOVA_EACCES;
    case SQLITE_CONSTRAINT:
      return KOVA_EEXIST;
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return KOVA_EINVAL;
    case SQLITE_FULL:
      return KOVA_ENOSPC;
    case SQLITE_TOOBIG:
      return KOVA_EMSGSIZE;
    default:
      // SQLITE_IOERR and every code not listed above land here.
      return KOVA_EIO;
  }
}

bool server_rt_status_response(uint8_t status, std::string* packet) {
  // The body is only the points head with its status byte; no records follow it.
  if (!response_init(packet, kCmdPointsRsp, kPointsRspHeadBytes)) return false;
  (*packet)[kPacketHeaderSize + kPointsRspStatus] = static_cast<char>(status);
  return true;
}

bool server_unframe_request(uint8_t* frame, size_t len, const char* peer, std::string* packet) {
  packet->clear();
  // A frame no longer than its header carries no payload at all; the magic bytes are tested before
  // any other byte of the frame is trusted.
  if (len <= kFrameHeaderSize || !frame_magic_ok(frame[0], frame[1])) {
    LOG_ERR("[peer=%s][len=%zu]invalid request frame", peer, len);
    return false;
  }
  uint8_t* payload = frame + kFrameHeaderSize;
  const size_t payload_len = len - kFrameHeaderSize;
  // The frame cap is tested before unscrambling, so an oversized frame costs no work on its
  // payload.
  if (len > kServerMaxRequestFrameBytes) {
    LOG_ERR("[peer=%s][len=%zu][max=%zu]request frame too large", peer, len,
            kServerMaxRequestFrameBytes);
    return false;
  }
  // Unscramble here (melo_uncompress skips a clear frame) so that the Snappy
  // length claim can be held to the server's cap before anything is allocated.
  if (frame[1] == kFrameScrambled) {
    buf_unscramble(payload, static_cast<int32_t>(payload_len), kScrambleSeed);
    // Unscrambling changes the caller's buffer in place; marking the frame clear keeps
    // melo_uncompress from unscrambling the already clear payload a second time.
    frame[1] = kFrameClear;
  }
  if (frame[0] == kFrameCompressed) {
    // A claim that no payload of this size can meet is left to
    // melo_uncompress, which refuses it before it allocates.
    coding_snappy_t info;
    // The length claim is held to kServerMaxRequestBytes; any result other than a bad or over-cap
    // claim falls through to melo_uncompress.
    const coding_snappy_result_t r =
        coding_snappy_claim(payload, payload_len, kServerMaxRequestBytes, &info);
    if (r == kCodingSnappyBadClaim) {
      LOG_ERR("[peer=%s][len=%zu][status=%d]invalid snappy payload", peer, len, info.status);
      return false;
    }
    if (r == kCodingSnappyOverCap) {
      LOG_ERR("[peer=%s][ulen=%zu][max=%zu]request too large", peer, info.claim,
              kServerMaxRequestBytes);
      return false;
    }
  } else if (payload_len > kServerMaxRequestBytes) {
    LOG_ERR("[peer=%s][len=%zu][max=%zu]request too large", peer, payload_len,
            kServerMaxRequestBytes);
    return false;
  }
  if (!melo_uncompress(frame, len, packet)) {
    LOG_ERR("[peer=%s][len=%zu]melo_uncompress failed", peer, len);
    return false;
  }
  return true;
}

bool server_check_bare_request(const uint8_t* packet, size_t len, const char* peer) {
  uint64_t need = 0;
  const packet_fault_t fault = packet_check(packet, len, &need);
  // `need` is the size the header declares and must equal len exactly, so both missing and
  // trailing bytes are refused. A bad CRC gets past this test only so it can be logged on its own
  // with both values.
  if ((fault != packet_fault_t::none && fault != packet_fault_t::bad_crc) || need != len) {
    LOG_ERR("[peer=%s][len=%zu]invalid bare packet", peer, len);
    return false;
  }
  if (fault == packet_fault_t::bad_crc) {
    LOG_ERR("[peer=%s][sz=%zu][crc=%u, %u]invalid crc32", peer, len,
            coding_load_u32(packet + kPacketCrcOffset), packet_crc(packet, len));
    return false;
  }
  return true;
}

bool server_frame_response(std::string* packet, bool scrambled, std::string* frame) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  if (!melo_compress_str(p, packet->size(), false, frame)) {
    LOG_ERR("[len=%zu]melo_compress_str failed", packet->size());
    return false;
  }
  // melo_compress_str yields a scrambled frame; a clear frame is made by undoing the scramble over
  // the payload and setting the second header byte to kFrameClear.
  if (!scrambled) {
    uint8_t* f = reinterpret_cast<uint8_t*>(&(*frame)[0]);
    buf_unscramble(f + kFrameHeaderSize, static_cast<int32_t>(frame->size() - kFrameHeaderSize),
                   kScrambleSeed);
    f[1] = kFrameClear;
  }
  return true;
}

void server_hex_for_log(const uint8_t* data, size_t n, char* out) {
  out[0] = '\0';
  // An empty input leaves `out` as an empty string.
  if (n == 0) return;
  // At most kLogHexMaxBytes bytes are shown, whose hex plus the NUL exactly fills
  // kServerHexBufSize.
  const size_t shown = n < kLogHexMaxBytes ? n : kLogHexMaxBytes;
  // If the hex conversion fails, `out` is reset to an empty string rather than left holding
  // partial output.
  if (!bytes_to_hex(data, static_cast<int>(shown), out, kServerHexBufSize, true)) out[0] = '\0';
}
