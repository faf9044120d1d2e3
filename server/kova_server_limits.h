// What the development server allows each client, so that it stays open to
// well-behaved ones whatever the others do: how long a connection may sit
// idle, how long a request may take to arrive whole, how large a request may
// be and how many connections are served at once. Also the reading of a
// request's first bytes, which tells its command and the size it declares
// before its body is read, and the answer that refuses it.
//
// A request that declares more than max_request_bytes is answered with
// status 115 in the response format of its command (6 for 5, 10 for 9; the
// echo and unknown commands have no status and are closed unanswered), and
// its connection is closed. The server reads the frame header and the first
// kServerHeadPeekBytes of the payload (enough to hold the packet header, also
// inside a Snappy stream), never the body.
//
// Thread-safety: re-entrant; the functions touch only their arguments.
#ifndef KOVA_SERVER_KOVA_SERVER_LIMITS_H_
#define KOVA_SERVER_KOVA_SERVER_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova_server_format.h"

// The defaults of the options of the same names.
constexpr uint32_t kServerIdleTimeoutMs = 300000;
constexpr uint32_t kServerRequestTimeoutMs = 30000;
constexpr size_t kServerMaxConnections = 512;
// Bounds of the options: a time-out fits poll's int; a request limit lies
// between the smallest request (an echo) and the largest the server unframes.
constexpr uint32_t kServerMaxTimeoutMs = INT32_MAX;
constexpr size_t kServerMinRequestLimit = kEchoMinBytes;
constexpr size_t kServerMaxConnectionsLimit = 65536;
// A connection idle for less than this is taken for a client between two
// requests: it is not closed to make room for a new one.
constexpr uint32_t kServerEvictMinIdleMs = 1000;

struct server_limits_t {
  // A connection that waits this long for the start of a request, or for its
  // peer to take any byte of an answer, is closed; 0: no limit.
  uint32_t idle_timeout_ms = kServerIdleTimeoutMs;
  // A request must arrive whole within this time of its first byte, else
  // its connection is closed; 0: no limit.
  uint32_t request_timeout_ms = kServerRequestTimeoutMs;
  // Largest request packet (header and body) accepted, at most
  // kServerMaxRequestBytes.
  size_t max_request_bytes = kServerMaxRequestBytes;
  // Connections served at once. When a new one would pass this, the
  // connection idle longest (for kServerEvictMinIdleMs at least) is closed to
  // make room; when none is, the new one is closed at once.
  size_t max_connections = kServerMaxConnections;
};

// Bytes of a frame's payload read before deciding on its size: a Snappy
// length claim (5), a literal's tag (5) and the packet header's first bytes
// up to the command, with room to spare for a copy in between.
constexpr size_t kServerHeadPeekBytes = 32;

// What the first bytes of a request tell.
struct server_request_head_t {
  uint64_t packet_bytes = 0;  // declared packet size: 22 + body_len, or the frame's claim
  uint64_t frame_bytes = 0;   // declared frame size; 0 for a bare packet
  int32_t cmd = -1;           // command number; -1 when the bytes do not tell it
};

// The head of a bare packet. REQUIRES: kPacketHeaderSize readable bytes.
server_request_head_t server_bare_head(const uint8_t* header);

// The head of a frame from its 6-byte header and the first `n` bytes of its
// payload, already unscrambled (n = min(payload, kServerHeadPeekBytes)). For
// a Snappy payload the declared packet size is its length claim (0 when
// unreadable: the unframing refuses it), and the command is decoded from the
// stream's first elements; for a plain payload both come from the packet
// header inside. Never reads outside frame[0, 6) and payload[0, n).
server_request_head_t server_frame_head(const uint8_t* frame, const uint8_t* payload, size_t n);

// True when `head` declares more than `max_request_bytes` allows: a packet
// above it, or a frame above the largest a packet of that size can need.
bool server_request_too_large(const server_request_head_t& head, size_t max_request_bytes);

// The response packet that answers command `cmd` with `status` and nothing
// else, in that command's format, with `text` as its reason where the format
// carries one (a query's answer). False for a command whose response carries
// no status (the echo, unknown commands), or when memory runs out (logged).
bool server_status_response(int32_t cmd, uint8_t status, const std::string& text,
                            std::string* packet);

#endif  // KOVA_SERVER_KOVA_SERVER_LIMITS_H_
