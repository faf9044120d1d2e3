// Test-only faults of the development server, switched on by command-line
// options, so that a test can drive every failure path of a client's
// exchange: a wrong response command, a connection closed after N answers,
// a delayed answer, garbage in place of the answer, a bad CRC, a frame cut
// short, an answer without a body. They apply to every request, or only to
// requests of one command (--fault-cmd). Without options the server has no
// faults. Datagrams get the same faults except close-after (there is no
// connection); as datagrams are answered one at a time, a delay holds back
// every datagram behind it.
//
// Thread-safety: a server_faults_t is filled before the server starts and
// only read afterwards; server_faults_answer touches only its arguments.
#ifndef KOVA_SERVER_KOVA_SERVER_FAULTS_H_
#define KOVA_SERVER_KOVA_SERVER_FAULTS_H_

#include <cstdint>
#include <string>

// The bytes sent instead of an answer by --fault-garbage: 64 bytes, starting
// with neither a frame's nor a packet's magic.
constexpr char kServerGarbageText[] =
    "GARBAGE!GARBAGE!GARBAGE!GARBAGE!GARBAGE!GARBAGE!GARBAGE!GARBAGE!";
constexpr size_t kServerGarbageBytes = sizeof kServerGarbageText - 1;
// Longest --fault-delay-ms.
constexpr uint32_t kServerMaxFaultDelayMs = 3600 * 1000;

struct server_faults_t {
  int32_t only_cmd = -1;     // --fault-cmd N: faults apply to command N only
  bool wrong_cmd = false;    // --fault-wrong-cmd: response cmd + 1
  uint32_t close_after = 0;  // --fault-close-after N: close after N answers
  uint32_t delay_ms = 0;     // --fault-delay-ms N: wait N ms before answering
  bool garbage = false;      // --fault-garbage: send kServerGarbageText instead
  bool bad_crc = false;      // --fault-bad-crc: a wrong non-zero CRC
  bool cut_short = false;    // --fault-cut-short: half the frame, then close
  bool empty_body = false;   // --fault-empty-body: the response header only

  // True when the faults apply to a request with command `cmd`.
  bool applies(uint16_t cmd) const { return only_cmd < 0 || only_cmd == cmd; }
};

// Parses the fault option at argv[*i] (and its value, advancing *i past it).
// Returns 1 when it was a fault option, 0 when argv[*i] is no fault option,
// -1 for a missing or bad value (message in *error).
int server_faults_parse(int argc, const char* const* argv, int* i, server_faults_t* faults,
                        std::string* error);

// A decimal number of 1 to 10 digits, no sign, at most `max`, into *out.
bool server_parse_u32(const char* text, uint32_t max, uint32_t* out);

// Usage lines of the fault options.
const char* server_faults_usage();

// Turns a response packet into the bytes to send under `faults` (which
// apply to this request): changes the packet (command, body), frames it
// (scrambled unless `udp`), and replaces or cuts the frame. *close_after_send
// tells the caller to close the connection once the bytes went out. False
// (logged) when framing fails. The delay and close-after faults are the
// caller's: they concern the connection, not the bytes.
bool server_faults_answer(const server_faults_t& faults, bool udp, std::string* packet,
                          std::string* frame, bool* close_after_send);

#endif  // KOVA_SERVER_KOVA_SERVER_FAULTS_H_
