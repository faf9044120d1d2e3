// The development server's side of the wire: the caps it puts on what it
// reads and sends, the response heads it writes (the status word of commands
// 6 and 10 is defined here and nowhere else), and the steps that turn a
// received frame or bare packet into a checked request packet and a response
// packet into the bytes to send. The packet header and the frame themselves
// are laid out in kova_compress.h.
//
// Request command 5 (SQL), numbers little-endian, after the 22-byte header:
//   offset size          field
//   0      1             1
//   1      1             session_bytes  session id length + 1 ("user@SESSION_ID")
//   2      1             db_bytes       database name length + 1 (1: none given)
//   3      1             reserved       0 (not checked)
//   4      4             sql_bytes      SQL text length + 1
//   8      4             charset        character set number (not used: SQLite
//                                       takes and gives the bytes as they are)
//   12     session_bytes session id and a NUL
//   then   db_bytes      database name and a NUL
//   then   sql_bytes     SQL text and a NUL
//
// Response to command 5 (command 6), after the 22-byte packet header:
//   offset size          field
//   0      1             status         0 success, else a status below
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
// A status other than 0 comes with no columns and no blocks, so the
// smallest response packet is 22 + 17 + 1 = 40 bytes.
//
// Response to command 9 (command 10), after the packet header:
//   offset size field
//   0      1    status        as above
//   1      4    point_count
//   5      ...  the records of the operation (none with a status other than 0)
//
// Status numbers are the library's error numbers (kova_errno.h), so the
// client returns them to its caller unchanged. Every status this server
// answers with:
//   0   success
//   2   ENOENT    unknown database name; SQLite NOTFOUND, CANTOPEN
//   4   EINTR     SQLite INTERRUPT (the server is stopping)
//   5   EIO       SQLite IOERR and every SQLite code not listed here
//   11  EAGAIN    SQLite BUSY, LOCKED (another connection holds the lock
//                 past the busy wait)
//   12  ENOMEM    SQLite NOMEM; the server ran out of memory for the result
//   13  EACCES    user name not among --users; SQLite READONLY, PERM, AUTH
//   17  EEXIST    SQLite CONSTRAINT (unique, primary key, not null, check, ...)
//   22  EINVAL    malformed request body; SQLite ERROR (syntax, no such
//                 table, ...), MISMATCH, RANGE; a timestamp text that does
//                 not parse, a timestamp real outside 64 bits
//   28  ENOSPC    SQLite FULL
//   40  ENOSYS    a command this server does not carry out; a blob value or
//                 a column declared blob / binary
//   115 EMSGSIZE  a text value above 254 bytes; a result whose response
//                 would pass kServerMaxResponseBytes (or a column stream its
//                 28-bit length); SQLite TOOBIG
// server_sqlite_status() implements the SQLite part of this table.
//
// Thread-safety: re-entrant; every function touches only its arguments (and
// logs through the process-wide logger).
#ifndef KOVA_SERVER_KOVA_SERVER_FORMAT_H_
#define KOVA_SERVER_KOVA_SERVER_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_compress.h"

// Largest request packet (header and body) the server reads, and largest
// frame around it: the frame header and Snappy's bound for that packet
// (32 + n + n / 6), as a Snappy payload may be slightly larger than its packet.
constexpr size_t kServerMaxRequestBytes = size_t{64} << 20;
constexpr size_t kServerMaxRequestFrameBytes =
    kFrameHeaderSize + 32 + kServerMaxRequestBytes + kServerMaxRequestBytes / 6;
// Largest echo response (command 0) the server agrees to build.
constexpr size_t kServerMaxEchoBytes = size_t{64} << 20;
// Largest response packet any handler may hand back.
constexpr size_t kServerMaxResponseBytes = size_t{256} << 20;
// Largest datagram the server reads, and largest it answers with: the client
// receives at most 1500 bytes per datagram.
constexpr size_t kServerMaxUdpRequestBytes = 65507;
constexpr size_t kServerMaxUdpResponseBytes = 1500;

// Status word values (see the table above).
constexpr uint8_t kServerStatusOk = 0;
constexpr uint8_t kServerStatusNotImplemented = KOVA_ENOSYS;
constexpr uint8_t kServerStatusBadRequest = KOVA_EINVAL;
constexpr uint8_t kServerStatusNoDatabase = KOVA_ENOENT;
constexpr uint8_t kServerStatusUserRefused = KOVA_EACCES;
constexpr uint8_t kServerStatusNoMemory = KOVA_ENOMEM;
constexpr uint8_t kServerStatusBadValue = KOVA_EINVAL;
constexpr uint8_t kServerStatusBlob = KOVA_ENOSYS;
constexpr uint8_t kServerStatusTooBig = KOVA_EMSGSIZE;

// The status of a SQLite result code (primary or extended), by the table
// above; 0 for SQLITE_OK, SQLITE_ROW and SQLITE_DONE.
uint8_t server_sqlite_status(int sqlite_rc);

// Command 6 response head, offsets in the body.
constexpr size_t kSqlRspStatus = 0;
constexpr size_t kSqlRspDbBytes = 1;
constexpr size_t kSqlRspReserved1 = 2;
constexpr size_t kSqlRspColumnCount = 3;
constexpr size_t kSqlRspBlockBytes = 5;
constexpr size_t kSqlRspReserved2 = 9;
constexpr size_t kSqlRspRowCount = 13;
constexpr size_t kSqlRspHeadSize = 17;
// Longest database name (db_bytes is one byte and counts the NUL).
constexpr size_t kSqlMaxDbNameBytes = 254;

// Command 5 request, offsets in the body.
constexpr size_t kSqlReqVersion = 0;
constexpr size_t kSqlReqSessionBytes = 1;
constexpr size_t kSqlReqDbBytes = 2;
constexpr size_t kSqlReqSqlBytes = 4;
constexpr size_t kSqlReqCharset = 8;
constexpr size_t kSqlReqHeadSize = 12;
constexpr uint8_t kSqlReqVersionValue = 1;

// Command 10 response head, offsets in the body.
constexpr size_t kRtRspStatus = 0;
constexpr size_t kRtRspCount = 1;
constexpr size_t kRtRspHeadSize = 5;

// Request commands and what answers them.
constexpr uint16_t kCmdEcho = 0;
constexpr uint16_t kCmdSql = 5;
constexpr uint16_t kCmdRealtime = 9;

// The command a response to `req_cmd` carries: the request's + 1, except
// that the echo (0) is answered with 0.
inline uint16_t server_response_cmd(uint16_t req_cmd) {
  return req_cmd == kCmdEcho ? kCmdEcho : static_cast<uint16_t>(req_cmd + 1);
}

// Sizes *packet to 22 + body_len zero bytes and writes cmd and body_len into
// its header (the rest of the header is sealed when it is framed). False
// (logged, *packet empty) when body_len would pass kServerMaxResponseBytes
// or memory runs out.
bool server_packet_init(std::string* packet, uint16_t cmd, size_t body_len);

// A command-6 response with `status`, no columns and the database name `db`
// (at most 254 bytes; longer names are cut). False as server_packet_init.
bool server_sql_status_response(uint8_t status, const std::string& db, std::string* packet);

// A command-10 response with `status` and no records.
bool server_rt_status_response(uint8_t status, std::string* packet);

// Undoes a received frame of `len` bytes (in place: the payload is
// unscrambled) into *packet and checks the packet (magic, size, CRC). A
// Snappy payload that claims more than kServerMaxRequestBytes is refused
// before anything is allocated. False (logged with `peer`) on any fault.
bool server_unframe_request(uint8_t* frame, size_t len, const char* peer, std::string* packet);

// Checks a bare packet of exactly `len` bytes: magic, 22 + body_len == len,
// and the CRC when its field is not 0. False (logged with `peer`) otherwise.
bool server_check_bare_request(const uint8_t* packet, size_t len, const char* peer);

// Seals and frames a response packet into *frame. `scrambled` false gives a
// clear ("M") frame, which is what a datagram answer carries. False (logged,
// *frame empty) when the packet is malformed or memory runs out.
bool server_frame_response(std::string* packet, bool scrambled, std::string* frame);

// Up to kLogHexMaxBytes of `data` as hex, for log lines about bytes that made
// no sense. `out` holds kServerHexBufSize bytes and is always terminated.
constexpr size_t kServerHexBufSize = kLogHexMaxBytes * 2 + 1;
void server_hex_for_log(const uint8_t* data, size_t n, char* out);

#endif  // KOVA_SERVER_KOVA_SERVER_FORMAT_H_
