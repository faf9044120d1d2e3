// The development server's side of the wire: the caps it puts on what it
// reads and sends, the statuses it answers with, the response heads it
// writes, and the steps that turn a received frame or bare packet into a
// checked request packet and a response packet into the bytes to send. The
// commands and their layouts are in kova_protocol_format.h, shared with the
// library; the packet header and the frame in kova_compress.h.
//
// Status numbers are the library's error numbers (kova_errno.h), so the
// client returns them to its caller unchanged. Every status this server
// answers with:
//   0   success
//   2   ENOENT    unknown database name; SQLite NOTFOUND, CANTOPEN; a point
//                 name or id the point store does not know
//   4   EINTR     SQLite INTERRUPT (the server is stopping)
//   5   EIO       SQLite IOERR and every SQLite code not listed here
//   11  EAGAIN    SQLite BUSY, LOCKED (another connection holds the lock
//                 past the busy wait)
//   12  ENOMEM    SQLite NOMEM; the server ran out of memory for the result
//   13  EACCES    user name not among --users; SQLite READONLY, PERM, AUTH
//   17  EEXIST    SQLite CONSTRAINT (unique, primary key, not null, check, ...)
//   22  EINVAL    malformed request body (SQL or points); SQLite ERROR
//                 (syntax, no such table, ...), MISMATCH, RANGE
//   28  ENOSPC    SQLite FULL; a point write that would pass the store's size
//   40  ENOSYS    a command this server does not carry out; a blob value
//   115 EMSGSIZE  a text value above 254 bytes; a result whose response
//                 would pass kServerMaxResponseBytes (or a column stream its
//                 28-bit length), or a point read's answer likewise; a
//                 request above --max-request-bytes; SQLite TOOBIG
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
#include "kova_protocol_format.h"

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

// A command-6 response with `status`, no columns and the database name `db`
// (at most 254 bytes; longer names are cut). False (logged) when memory
// runs out.
bool server_sql_status_response(uint8_t status, const std::string& db, std::string* packet);

// server_sql_status_response for a failure (status not 0) that says why:
// `text` travels in the block area, cut by sql_error_text_len (up to its
// first NUL, at most kSqlErrorTextMaxBytes on a UTF-8 boundary); "" sends
// none.
bool server_sql_error_response(uint8_t status, const std::string& db, const std::string& text,
                               std::string* packet);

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
