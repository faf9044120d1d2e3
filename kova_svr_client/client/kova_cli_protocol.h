// The request/response exchange with the configured server: one request
// packet, then one response packet, over the calling thread's connection
// slot. It connects on demand and reconnects when the configured server
// address changed; slots of addresses no longer configured are dropped.
//
// One request gets its own answer. Before a request goes out, a kept
// connection must have nothing waiting on it: bytes (a duplicated or late
// response), an end of stream or an error mean it is out of step, and it is
// replaced by a new connection (a kept connection that fails the send is
// replaced once too). A request that was sent whole is never sent again: when
// its answer is lost, cut off or late, the call fails and the connection is
// closed, since the server may have run the request; the host decides whether
// to try again. Bytes that follow a response close the connection as well.
// A login cleared by a failed receive is restored from the stored connection
// text before the next request.
//
// timeout_ms of the connection text limits each call (sending and receiving
// together); without it a silent server is waited for without limit.
//
// The response must carry response_cmd() of the request's command
// (kova_protocol_format.h); any other command is written to the dump file
// kCliRspFile and fails the call. An exchange slower than kSlowExchangeMs
// logs one "[SLOW]" line at level 2.
//
// Results: 0, or the library's error number: 22 (KOVA_EINVAL) for a packet
// shorter than 22 bytes or a missing server address, 5 (KOVA_EIO) when
// connecting or sending failed, 138 (KOVA_ETIMEDOUT) when the time-out ran
// out, 134 (KOVA_EPROTO) for a response with the wrong command, 117
// (KOVA_ENETRESET) when the response did not arrive whole, 12 (KOVA_ENOMEM)
// without a connection slot, or the cause of a failed connect
// (socket_connect).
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
struct recv_stat_t;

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

// Receives one response to `cmd` on the calling thread's current slot within
// the time-out. A failed receive clears the login; every failure closes the
// connection. *stat (may be null) tells what arrived.
int32_t conn_recv_rsp(kova_cli_t* cli, int cmd, recv_stat_t* stat = nullptr);

// Sends the sealed packet without waiting for a response (connect on demand,
// one resend over a fresh connection when a kept one fails the send). Every
// failure after the length check answers 5.
int32_t conn_send_req(kova_cli_t* cli, int cmd, const void* data, size_t len);

#endif  // KOVA_KOVA_CLI_PROTOCOL_H_
