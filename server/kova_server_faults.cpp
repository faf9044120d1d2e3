// Test-only faults: option parsing and the shaping of a faulty answer.
#include "kova_server_faults.h"

#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "gux/kova_scramble.h"
#include "kova_compress.h"
#include "kova_server_format.h"

// Parses the --fault-* command-line options into a server_faults_t and reshapes a response under
// those faults. server_faults_answer first edits the packet (command, body). It then either
// replaces the whole answer with the garbage text or frames it, normally through
// server_frame_response or else with a wrong CRC. Finally it may cut the frame in half and ask the
// caller to close. The delay and close-after faults are only stored here; the connection code acts
// on them.
#define KOVA_LOG_SRC "kova_server_faults"

namespace {

// Frames a sealed packet without compression, with a CRC that does not
// match (and is not 0, which would skip the check).
bool frame_with_bad_crc(std::string* packet, bool udp, std::string* frame) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  const size_t len = packet->size();
  // The packet stays uncompressed, so the payload is exactly len bytes, which the frame header
  // records below.
  if (!melo_no_compress(p, len, false)) return false;
  // Adding 1 makes the CRC differ. If that wraps the largest value around to 0, 1 is used instead.
  uint32_t bad = coding_load_u32(p + kPacketCrcOffset) + 1;
  if (bad == 0) bad = 1;
  coding_store_u32(p + kPacketCrcOffset, bad);
  try {
    // The header is first reserved as zero bytes and filled in after the packet is appended.
    frame->assign(kFrameHeaderSize, '\0');
    frame->append(*packet);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    frame->clear();
    return false;
  }
  uint8_t* f = reinterpret_cast<uint8_t*>(&(*frame)[0]);
  f[0] = kFramePlain;
  f[1] = kFrameClear;
  coding_store_u32(f + kFramePayloadLenOffset, static_cast<uint32_t>(len));
  if (!udp) {
    // Only TCP answers are scrambled, in place; f[1] then marks the frame as scrambled.
    buf_scramble(f + kFrameHeaderSize, static_cast<int32_t>(len), kScrambleSeed);
    f[1] = kFrameScrambled;
  }
  return true;
}

}  // namespace

bool server_parse_u32(const char* text, uint32_t max, uint32_t* out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  size_t n = 0;
  for (; text[n]; ++n) {
    // A cap of 10 digits keeps v far below uint64_t overflow before the max check. For example,
    // "4294967296" passes the digit cap but is refused by max; leading zeros such as "007" are
    // accepted.
    if (n >= 10 || text[n] < '0' || text[n] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[n] - '0');
  }
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int server_faults_parse(int argc, const char* const* argv, int* i, server_faults_t* faults,
                        std::string* error) {
  const char* opt = argv[*i];
  bool* flag = nullptr;
  // Every comparison runs, but at most one of them can match.
  if (strcmp(opt, "--fault-wrong-cmd") == 0) flag = &faults->wrong_cmd;
  if (strcmp(opt, "--fault-garbage") == 0) flag = &faults->garbage;
  if (strcmp(opt, "--fault-bad-crc") == 0) flag = &faults->bad_crc;
  if (strcmp(opt, "--fault-cut-short") == 0) flag = &faults->cut_short;
  if (strcmp(opt, "--fault-empty-body") == 0) flag = &faults->empty_body;
  // Flag options take no value, so *i is not advanced.
  if (flag) {
    *flag = true;
    return 1;
  }

  uint32_t* number = nullptr;
  uint32_t min = 0, max = 0;
  uint32_t cmd = 0;
  if (strcmp(opt, "--fault-close-after") == 0) {
    number = &faults->close_after;
    // The minimum of 1 keeps 0, the value that turns this fault off, from being given.
    min = 1;
    max = INT32_MAX;
  } else if (strcmp(opt, "--fault-delay-ms") == 0) {
    number = &faults->delay_ms;
    max = kServerMaxFaultDelayMs;
  } else if (strcmp(opt, "--fault-cmd") == 0) {
    number = &cmd;
    max = UINT16_MAX;
  } else {
    return 0;
  }
  uint32_t value = 0;
  // A missing value, a value that is not digits, one above max or one below min all return -1, and
  // *i stays unchanged.
  if (*i + 1 >= argc || !server_parse_u32(argv[*i + 1], max, &value) || value < min) {
    *error = std::string(opt) + " needs a number from " + std::to_string(min) + " to " +
             std::to_string(max);
    return -1;
  }
  ++*i;
  *number = value;
  // The command is parsed into a local and then stored in the signed only_cmd, where -1 stands for
  // every command.
  if (number == &cmd) faults->only_cmd = static_cast<int32_t>(cmd);
  return 1;
}

const char* server_faults_usage() {
  return "test-only faults (each applies to every request unless --fault-cmd is given):\n"
         "  --fault-cmd N           apply the faults to requests of command N only\n"
         "  --fault-wrong-cmd       answer with the response command + 1\n"
         "  --fault-close-after N   close a connection after answering N requests\n"
         "  --fault-delay-ms N      wait N ms before each answer\n"
         "  --fault-garbage         send 64 garbage bytes instead of the answer\n"
         "  --fault-bad-crc         answer with a wrong CRC\n"
         "  --fault-cut-short       send half of the answer's frame, then close\n"
         "  --fault-empty-body      answer with a header and no body\n";
}

bool server_faults_answer(const server_faults_t& faults, bool udp, std::string* packet,
                          std::string* frame, bool* close_after_send) {
  *close_after_send = false;
  frame->clear();
  // A packet shorter than its header has no command or body-length field to edit.
  if (packet->size() < kPacketHeaderSize) {
    LOG_ERR("[len=%zu]invalid response packet", packet->size());
    return false;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  if (faults.wrong_cmd) {
    // The increment wraps as a uint16, so command 65535 becomes 0.
    coding_store_u16(p + kPacketCmdOffset,
                     static_cast<uint16_t>(coding_load_u16(p + kPacketCmdOffset) + 1));
  }
  if (faults.empty_body) {
    // The packet is cut to its header, and the body length is zeroed so that the header matches.
    packet->resize(kPacketHeaderSize);
    coding_store_u32(p + kPacketBodyLenOffset, 0);
  }
  // Garbage replaces everything, so bad_crc and cut_short have no effect while it is on.
  if (faults.garbage) {
    try {
      frame->assign(kServerGarbageText, kServerGarbageBytes);
    } catch (const std::bad_alloc&) {
      LOG_ERR("bad_alloc");
      return false;
    }
    return true;
  }
  const bool framed = faults.bad_crc ? frame_with_bad_crc(packet, udp, frame)
                                     : server_frame_response(packet, !udp, frame);
  if (!framed) return false;
  if (faults.cut_short) {
    // Half the frame is kept, rounding down: a 41-byte frame sends 20 bytes. close_after_send
    // makes the client see an early end instead of waiting for the rest.
    frame->resize(frame->size() / 2);
    *close_after_send = true;
  }
  return true;
}
