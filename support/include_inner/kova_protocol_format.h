// The protocol between the library and its server, for both ends: the
// command numbers and the rule that pairs a response with its request, the
// body layouts of the echo (0), SQL (5, 6) and point (9, 10) commands, the
// packet CRC and the checks a received packet passes, and packet_init, from
// which every request and response packet starts. The packet header and the
// frame around a packet are laid out in kova_compress.h (included here).
//
// The library builds requests and reads responses (kova_cli.cpp,
// kova_cli_sql.cpp, kova_cli_rt.cpp); kova-server reads requests and builds
// responses (server/). The two sides share these constants and nothing
// else, so that the tests can hold each side's code against the other's.
//
// Echo request (command 0), after the 22-byte packet header, numbers
// little-endian; sent as a bare sealed packet:
//   offset size field
//   0      4    rsp_len   requested response length in bytes, signed (>= 26)
//   4      ...  the byte "a" repeated
// Echo response (command 0): rsp_len bytes, whose body starts with rsp_len
// again; the rest of the body is not read.
//
// Request command 5 (SQL), after the packet header:
//   offset size          field
//   0      1             version        1
//   1      1             session_bytes  session id length + 1 ("user@SESSION_ID")
//   2      1             db_bytes       database name length + 1 (1: none given)
//   3      1             reserved       0
//   4      4             sql_bytes      SQL text length + 1
//   8      4             charset        character set number (1..11)
//   12     session_bytes session id and a NUL
//   then   db_bytes      database name and a NUL
//   then   sql_bytes     SQL text and a NUL
// The packet is 37 + the three text lengths bytes.
//
// Response command 6 (answers 5), after the packet header:
//   offset size          field
//   0      1             status         0 success, else a library error number
//   1      1             db_bytes       current database name length + 1, 1..255
//   2      1             reserved       0
//   3      2             column_count   0 for a statement without a result
//   5      4             block_bytes    size of the column block area
//   9      4             reserved       0
//   13     4             row_count      rows of the result; for a statement
//                                       without a result, the rows it changed
//   17     db_bytes                     current database name and a NUL
//   then   block_bytes                  one block per column, in column order:
//                                       its column stream (kova_codec.h)
//                                       compressed with Snappy
//   then   to the end                   each block's compressed size, in
//                                       column order, as a zigzag varint
//                                       (wilo_writer_write_int32v); every
//                                       size is at least 1
// A status other than 0 comes with no columns and no rows; its block area
// holds the reason as UTF-8 text (block_bytes its length, no NUL; at most
// kSqlErrorTextMaxBytes), or nothing (block_bytes 0), and no size list
// follows. A client that stops reading at the status sees the same answer
// either way. The smallest response packet is 22 + 17 + 1 = 40 bytes.
//
// Request command 9 (real-time points), after the packet header. A point
// value is a 32-byte record passed through unchanged, except for its point id
// (bytes 24..27, unsigned; 0 is no point). The first body byte selects the
// operation; "word" is one 32-bit number holding the session id length + 1
// in its low byte and the point count (1..0xFFFFFF) in the upper three.
//   sub 1 get by name: [0] 1, [1..4] word, [5..] session id and a NUL, then
//                      each name as a value-stream byte string (a uint32v
//                      count of the name's bytes and its NUL, then those)
//   sub 2 get by id:   [0] 2, [1..4] word, session id and NUL, then count
//                      point ids of 4 bytes
//   sub 3 set by name: [0] 3, [1] flags (bit 0 the caller's flag, bit 1
//                      want_ids, the others 0), [2..5] word, session id and
//                      NUL, count values of 32 bytes, then the names as for 1
//   sub 4 set by id:   [0] 4, [1..4] word, session id and NUL, count values
// A name is 1 to 127 bytes without a NUL inside.
//
// Response command 10 (answers 9), after the packet header:
//   offset size field
//   0      1    status        as above
//   1      4    point_count   the request's count
//   5      ...  get (1, 2): count values in request order; set by name
//                 with want_ids: count point ids of 4 bytes; otherwise
//                 nothing. None with a status other than 0.
// points_rsp_check holds a response to these rules.
//
// Status words are the library's error numbers (kova_errno.h): the client
// hands them to its caller unchanged. A request refused for its size (status
// 115) may not have been read whole, and the server closes its connection
// after the answer; the client closes its side on that status too, since a
// next request sent before the server's close arrives would be lost with it
// (status_ends_connection).
//
// Thread-safety: re-entrant; every function touches only its arguments.
#ifndef KOVA_KOVA_PROTOCOL_FORMAT_H_
#define KOVA_KOVA_PROTOCOL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova/kova_errno.h"
#include "kova_compress.h"

// Request commands and the commands that answer them.
constexpr uint16_t kCmdEcho = 0;
constexpr uint16_t kCmdQuery = 5;
constexpr uint16_t kCmdQueryRsp = 6;
constexpr uint16_t kCmdPoints = 9;
constexpr uint16_t kCmdPointsRsp = 10;

// The command a response to `req_cmd` carries: the request's low byte + 1
// (255 gives 256, 256 gives 1), except that the echo (0) is answered with 0.
constexpr uint16_t response_cmd(uint16_t req_cmd) {
  return req_cmd == kCmdEcho ? kCmdEcho : static_cast<uint16_t>((req_cmd & 0xFF) + 1);
}
static_assert(response_cmd(kCmdQuery) == kCmdQueryRsp, "SQL is answered by command 6");
static_assert(response_cmd(kCmdPoints) == kCmdPointsRsp, "points are answered by command 10");

// True for a status after which the server closes the connection (see
// above). Other statuses leave the connection in step.
constexpr bool status_ends_connection(uint8_t status) { return status == KOVA_EMSGSIZE; }

// Echo request and response, offsets in the body.
constexpr size_t kEchoRspLen = 0;
// The smallest echo packet: the header and the response length.
constexpr size_t kEchoMinBytes = kPacketHeaderSize + 4;

// Command 5 request, offsets in the body.
constexpr size_t kSqlReqVersion = 0;
constexpr size_t kSqlReqSessionBytes = 1;
constexpr size_t kSqlReqDbBytes = 2;
constexpr size_t kSqlReqReserved = 3;
constexpr size_t kSqlReqSqlBytes = 4;
constexpr size_t kSqlReqCharset = 8;
constexpr size_t kSqlReqHeadBytes = 12;
constexpr uint8_t kSqlReqVersionValue = 1;
// A request packet with three empty texts: the header, the head and three NULs.
constexpr size_t kSqlReqFixedBytes = kPacketHeaderSize + kSqlReqHeadBytes + 3;
// Longest session id and database name: their length byte counts the NUL.
constexpr size_t kSqlMaxSessionIdBytes = 254;
constexpr size_t kSqlMaxDbNameBytes = 254;

// Command 6 response head, offsets in the body.
constexpr size_t kSqlRspStatus = 0;
constexpr size_t kSqlRspDbBytes = 1;
constexpr size_t kSqlRspReserved1 = 2;
constexpr size_t kSqlRspColumnCount = 3;
constexpr size_t kSqlRspBlockBytes = 5;
constexpr size_t kSqlRspReserved2 = 9;
constexpr size_t kSqlRspRowCount = 13;
constexpr size_t kSqlRspHeadBytes = 17;

// Longest reason text an error response carries and a client keeps.
constexpr size_t kSqlErrorTextMaxBytes = 1024;

// The length of the reason text that `text` (len bytes) gives: up to its
// first NUL, at most kSqlErrorTextMaxBytes, and cut before a UTF-8 sequence
// that the cap would split.
size_t sql_error_text_len(const char* text, size_t len);

// Sets *out to the reason text of `text` (len bytes; see
// sql_error_text_len) with every byte that is not valid UTF-8, and every
// control character but tab and newline, replaced by '?', so that a peer's
// text is safe to show on a terminal. False (*out empty) when memory runs
// out.
bool sql_error_text_copy(const char* text, size_t len, std::string* out);

// Command 9 request: sub-commands, offsets in the body, flags.
constexpr uint8_t kPointsGetByName = 1;
constexpr uint8_t kPointsGetById = 2;
constexpr uint8_t kPointsSetByName = 3;
constexpr uint8_t kPointsSetById = 4;
constexpr size_t kPointsReqSub = 0;
constexpr size_t kPointsReqWord = 1;  // sub 1, 2, 4
constexpr size_t kPointsReqHeadBytes = 5;
constexpr size_t kPointsSetNameFlags = 1;  // sub 3
constexpr size_t kPointsSetNameWord = 2;
constexpr size_t kPointsSetNameHeadBytes = 6;
constexpr uint8_t kPointsFlagCaller = 0x01;
constexpr uint8_t kPointsFlagWantIds = 0x02;
constexpr uint32_t kPointsMaxCount = 0xFFFFFF;
constexpr size_t kPointsMaxSessionIdBytes = 254;

// A point value record and the named record the library offers around it.
constexpr size_t kPointValueBytes = 32;
constexpr size_t kPointIdOffset = 24;
constexpr size_t kPointIdBytes = 4;
constexpr size_t kPointNamedBytes = 160;
constexpr size_t kPointNameOffset = 32;
constexpr size_t kPointNameFieldBytes = kPointNamedBytes - kPointNameOffset;
constexpr size_t kPointNameMaxBytes = kPointNameFieldBytes - 1;

// The word of a request: session id length + 1 and the point count.
constexpr uint32_t points_req_word(size_t session_id_len, uint32_t count) {
  return static_cast<uint32_t>(session_id_len + 1) | (count << 8);
}
// The two halves of a request's word: the session id's bytes with its NUL,
// and the point count.
constexpr size_t points_req_word_session_bytes(uint32_t word) { return word & 0xFF; }
constexpr uint32_t points_req_word_count(uint32_t word) { return word >> 8; }

// Bytes a name of name_len bytes takes in a request: its count varint, the
// name and its NUL.
uint64_t points_name_bytes(size_t name_len);

// Bytes of a request packet (header included) of sub-command `sub` with a
// session id of session_id_len bytes and `count` points whose names take
// names_bytes in all (points_name_bytes each; 0 for the by-id forms).
// Computed in 64 bits, so no count wraps it. 0 for an unknown `sub`.
uint64_t points_req_bytes(uint8_t sub, size_t session_id_len, uint64_t count, uint64_t names_bytes);

// Command 10 response head, offsets in the body.
constexpr size_t kPointsRspStatus = 0;
constexpr size_t kPointsRspCount = 1;
constexpr size_t kPointsRspHeadBytes = 5;
// The smallest response: the header and the head (a status alone).
constexpr size_t kPointsRspMinBytes = kPacketHeaderSize + kPointsRspHeadBytes;

// What points_rsp_check found, in the order it looks.
enum class points_rsp_fault_t {
  none,
  too_short,  // fewer than kPointsRspMinBytes, or fewer than 22 + body_len
  status,     // the server refused: the status is its answer
  count,      // another count than the request's
  size,       // the records the operation needs are missing (or, for the
              // sets, more bytes than they carry)
};

// The parts of a checked command-10 response.
struct points_rsp_view_t {
  uint8_t status = 0;
  uint32_t count = 0;
  const uint8_t* records = nullptr;  // behind the head
  uint64_t packet_len = 0;           // 22 + body_len, the bytes looked at
};

// Checks the response packet `packet` (len bytes, header included) to a
// request of sub-command `sub` for `count` points, with want_ids for a set
// by name: at least kPointsRspMinBytes and 22 + body_len bytes (the packet
// is cut there), then the status, then the count, then the size: get, at
// least 27 + 32 x count; set by id, exactly 27; set by name, exactly
// 27 + 4 x count with want_ids, else nothing more. *view receives what was
// read so far. Looks at nothing but the bytes; logs nothing.
points_rsp_fault_t points_rsp_check(const uint8_t* packet, size_t len, uint8_t sub, uint32_t count,
                                    bool want_ids, points_rsp_view_t* view);

// CRC-32 (zlib) of a packet from kPacketCrcStart to its end: the value of
// its crc field. REQUIRES: len >= 22.
inline uint32_t packet_crc(const uint8_t* packet, size_t len) {
  return melo_crc32(0, packet + kPacketCrcStart, len - kPacketCrcStart);
}

// What packet_check found wrong, in the order it looks.
enum class packet_fault_t {
  none,
  too_short,  // fewer than 22 bytes
  bad_magic,  // not "V" "K"
  truncated,  // fewer bytes than 22 + body_len
  bad_crc,    // crc field neither 0 nor the packet's CRC
};

// Checks that `data` (len bytes) starts with a whole packet: the header, the
// magic, 22 + body_len bytes, and their CRC unless the crc field is 0 (which
// skips the test). Bytes behind the packet are not looked at. *packet_len
// (may be null) receives 22 + body_len once the header is there, else 0.
// Logs nothing: the caller names the fault.
packet_fault_t packet_check(const uint8_t* data, size_t len, uint64_t* packet_len);

// Sizes *packet to 22 + body_len zero bytes and writes the magic, `cmd` and
// body_len; the rest of the header is written when the packet is sealed
// (melo_compress, melo_no_compress). Returns 0, KOVA_EMSGSIZE when the
// packet would pass kMaxPacketBytes, or KOVA_ENOMEM; *packet is empty then.
// Logs nothing.
int32_t packet_init(std::string* packet, uint16_t cmd, size_t body_len);

#endif  // KOVA_KOVA_PROTOCOL_FORMAT_H_
