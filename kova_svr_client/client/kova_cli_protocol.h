// The request/response exchange with the configured server: one request
// packet, then one response packet, over the calling thread's connection
// slot. It connects on demand, reconnects when the configured server address
// changed, resends once over a fresh connection when a kept connection turns
// out dead on send, and logs in again once (from the stored connection text)
// when the receive failed before any byte of the response arrived. A
// connection that broke in the middle of a response fails the call: the
// request may have run, so it is never sent twice behind the caller's back.
//
// The response must carry response_cmd() of the request's command
// (kova_protocol_format.h); any other command is written to kCliRspFile in
// the current directory and fails the call. An exchange slower than
// kSlowExchangeMs logs one "[SLOW]" line at level 2.
//
// Results: 0, or the library's error number: 22 (KOVA_EINVAL) for a packet
// shorter than 22 bytes or a missing server address, 5 (KOVA_EIO) when
// connecting or sending failed, 134 (KOVA_EPROTO) for a response with the
// wrong command, 117 (KOVA_ENETRESET) when the response did not arrive
// whole, 12 (KOVA_ENOMEM) without a connection slot, or the cause of a
// failed connect (socket_connect).
//
// Thread-safety: every function works on the calling thread's own slot and
// connection; the shared settings are read through kova_global_t.
#ifndef KOVA_KOVA_CLI_PROTOCOL_H_
#define KOVA_KOVA_CLI_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

#include "kova_protocol_format.h"

struct kova_cli_t;
struct conn_slot_t;

// Dump file of a response that answers the wrong command.
constexpr char kCliRspFile[] = "_CLI_RSP.TXT";
// Exchanges that take longer than this log a "[SLOW]" line.
constexpr uint32_t kSlowExchangeMs = 1000;

// Connects the calling thread's slot for the configured server unless it is
// connected already. 22 when no server address is configured, 12 without a
// slot, else the cause of the failed connect.
int32_t conn_connect(kova_cli_t* cli);

// Sends the sealed packet `data` (len bytes, framed or bare) and receives the
// response into the slot's rsp_buf. *rsp_slot (may be null) receives the slot
// that holds the response (the slot of the server address in force when the
// call ended). REQUIRES data not inside the rsp_buf of a slot.
int32_t conn_call_rsp(kova_cli_t* cli, int cmd, const void* data, size_t len,
                      conn_slot_t** rsp_slot = nullptr);

// Receives one response to `cmd` on the calling thread's current slot. A
// failed receive clears the login; every failure closes the connection.
// *received (may be null) counts the response bytes that arrived.
int32_t conn_recv_rsp(kova_cli_t* cli, int cmd, uint64_t* received = nullptr);

// Sends the sealed packet without waiting for a response (connect on demand,
// one resend over a fresh connection). Every failure after the length check
// answers 5.
int32_t conn_send_req(kova_cli_t* cli, int cmd, const void* data, size_t len);

#endif  // KOVA_KOVA_CLI_PROTOCOL_H_
