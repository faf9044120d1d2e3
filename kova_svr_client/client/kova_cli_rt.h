// Real-time points: the client object's reading and writing of the server's
// current point values by name or by point id over command 9 (answered by
// command 10; layouts in kova_protocol_format.h). The four operations are
// members of kova_cli_t (kova_cli.h) and are offered to no host: no handle
// slot and no exported function reaches them. This unit holds the records
// they work on, the building of their requests and the reading of their
// answers; the last two run without a server, for the tests and the fuzz
// target.
//
// The rules every operation keeps:
// - Everything is checked before anything is sent: the array and its count
//   (1..kPointsMaxCount), the login, the session id, every point id (not 0)
//   or every name. A name is measured with strnlen(name, 128): 1 to 127
//   bytes; a name field without a NUL is refused (22), never cut, and the
//   caller's records are not written.
// - A request reserves each name's true size (a 127-byte name takes two
//   count bytes), and every size is computed in 64 bits; a request that
//   would pass kMaxPacketBytes is refused with 22.
// - The caller's records are written only once the whole answer passed its
//   checks (size, status, count, and every point id), so a refused answer
//   leaves them as they were.
// - An answer of the wrong size closes the connection (its next bytes
//   cannot be trusted); a status, a wrong count or a wrong point id do not.
//
// Results: 0; 22 for bad arguments; 13 when not logged in; 14 for a missing
// session id or a request that cannot be built; 12 on lack of memory; 117
// when the exchange failed (138 when it timed out); the server's status
// when it refused; 134 for an answer that does not fit the request.
//
// Thread-safety: the operations run on the calling thread over its own
// connection slot; the caller's arrays are read and written without a lock
// and must not change while a call runs.
#ifndef KOVA_KOVA_CLI_RT_H_
#define KOVA_KOVA_CLI_RT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova_protocol_format.h"

// One point value as the server keeps it: 32 bytes passed through as they
// are, except for the point id at kPointIdOffset (unsigned 32-bit
// little-endian; 0 is no point).
struct rt_value_t {
  uint8_t bytes[kPointValueBytes];
};

// A point value with its name: 1 to 127 bytes ending in a NUL.
struct rt_named_value_t {
  rt_value_t value;
  char name[kPointNameFieldBytes];
};

static_assert(sizeof(rt_value_t) == kPointValueBytes, "a point value is 32 bytes");
static_assert(sizeof(rt_named_value_t) == kPointNamedBytes, "a named point value is 160 bytes");

inline uint32_t rt_point_id(const rt_value_t& v) {
  return coding_load_u32(v.bytes + kPointIdOffset);
}
inline void rt_set_point_id(rt_value_t* v, uint32_t id) {
  coding_store_u32(v->bytes + kPointIdOffset, id);
}

// The caller's records of one call: `count` records of `stride` bytes
// (sizeof rt_value_t or sizeof rt_named_value_t), each starting with its
// value; a named record has its name at kPointNameOffset.
struct rt_records_t {
  const uint8_t* base = nullptr;
  size_t stride = 0;
  uint32_t count = 0;

  const uint8_t* value(uint32_t i) const { return base + stride * i; }
  const char* name(uint32_t i) const {
    return reinterpret_cast<const char*>(value(i) + kPointNameOffset);
  }
};

// One call: what it asks and of whom. `func` names the operation in log
// lines ("kova_cli_t::rt_get_by_id").
struct rt_request_t {
  const char* func = "";
  uint8_t sub = 0;    // kPointsGetByName .. kPointsSetById
  uint8_t flags = 0;  // set by name: kPointsFlagCaller, kPointsFlagWantIds
  const char* session_id = nullptr;
  size_t session_id_len = 0;
  rt_records_t records;

  bool want_ids() const { return sub == kPointsSetByName && (flags & kPointsFlagWantIds) != 0; }
  bool by_name() const { return sub == kPointsGetByName || sub == kPointsSetByName; }
};

// Checks what the request names: by id, no point id 0 ("[i=%d]invalid
// point_id"); by name, every name 1 to 127 bytes ("[i=%d][name=%s]invalid
// name len"). 0, or 22 after logging the first fault.
int32_t rt_records_check(const rt_request_t& req);

// Builds the request packet of `req` into *packet (unsealed: the caller
// frames it). REQUIRES: rt_records_check passed. Returns 0; 22 (logged) when
// the packet would pass kMaxPacketBytes; 12 on lack of memory; 14 when a
// name does not fit the space reserved for it. *packet is empty on failure.
int32_t rt_request_build(const rt_request_t& req, std::string* packet);

// Reads the response packet `packet` (len bytes, header included) to `req`
// (points_rsp_check, then every point id: by id each must be the one asked
// for, by name none may be 0) and only then writes the answer into `out`,
// the writable view of req.records (may be null for a set by id): the
// values of a get, the point ids of a set by name with want_ids. Returns 0,
// the server's status, or 134 (logged); *close_conn is set when the answer
// had the wrong size.
int32_t rt_response_apply(const uint8_t* packet, size_t len, const rt_request_t& req, uint8_t* out,
                          bool* close_conn);

#endif  // KOVA_KOVA_CLI_RT_H_
