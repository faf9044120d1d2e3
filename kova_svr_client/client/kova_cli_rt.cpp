// Real-time points: requests, answers and the four operations of kova_cli_t
// (see kova_cli_rt.h).
#include "client/kova_cli_rt.h"

#include <string.h>

#include <exception>
#include <string>

#include "client/kova_cli.h"
#include "client/kova_cli_net_conn.h"
#include "client/kova_cli_protocol.h"
#include "client/kova_global.h"
#include "gux/guxpc_writer.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_compress.h"

#define KOVA_LOG_SRC "kova_cli_rt"
#include "gux/gux_log.h"

// Stops at the first bad record, so only that one is logged. records.count must already be set, as
// rt_call does before calling this, and by_name() decides the same branch for every record.
int32_t rt_records_check(const rt_request_t& req) {
  const rt_records_t& r = req.records;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (!req.by_name()) {
      if (coding_load_u32(r.value(i) + kPointIdOffset) == 0) {
        LOG_ERR_AT(req.func, "[i=%u]invalid point_id", i);
        return KOVA_EINVAL;
      }
      continue;
    }
    // The name field holds at most 128 bytes: one without a NUL is refused,
    // and the log shows only what lies inside the field.
    const size_t len = strnlen(r.name(i), kPointNameFieldBytes);
    // A field with no NUL makes strnlen return the full field size, which is past the name
    // maximum, so such a name is refused here rather than cut.
    if (len == 0 || len > kPointNameMaxBytes) {
      LOG_ERR_AT(req.func, "[i=%u][name=%.*s]invalid name len", i, static_cast<int>(len),
                 r.name(i));
      return KOVA_EINVAL;
    }
  }
  return 0;
}

namespace {

// Writes the names of `req` as value-stream byte strings into the `room`
// bytes at `at`. 0, or 14 (logged) when one does not fit.
int32_t write_names(const rt_request_t& req, uint8_t* at, uint64_t room) {
  // `used` is read back after the writes, so it is the writer's running count of bytes written
  // into `at`.
  uint32_t used = 0;
  wilo_writer_t w;
  // The cast cannot cut `room`: it is the names part of a total that rt_request_build already held
  // to kMaxPacketBytes.
  int32_t rc = wilo_writer_open_raw(&w, at, static_cast<uint32_t>(room), &used);
  if (rc != 0) {
    LOG_ERR_AT(req.func, "[r=%d]writer_open for names failed", rc);
    return KOVA_EFAULT;
  }
  for (uint32_t i = 0; i < req.records.count; ++i) {
    const char* name = req.records.name(i);
    const size_t len = strnlen(name, kPointNameFieldBytes);
    // len + 1 stores the NUL along with the name, so each byte string ends as it does in the
    // caller's field.
    rc = wilo_writer_write_bytes(&w, name, static_cast<uint32_t>(len + 1));
    if (rc != 0) {
      LOG_ERR_AT(req.func, "[r=%d][i=%u]write_bytes for name failed", rc, i);
      return KOVA_EFAULT;
    }
  }
  // names_bytes reserved points_name_bytes for each name, measured with the same strnlen. If what
  // the writer used differs from that reservation, a gap or an overrun would shift the packet, so
  // the request is refused.
  if (used != room) {
    LOG_ERR_AT(req.func, "[used=%u][room=%llu]names do not fill their room", used,
               static_cast<unsigned long long>(room));
    return KOVA_EFAULT;
  }
  return 0;
}

// Requests by id carry no names and reserve 0 bytes. Every size is summed in 64 bits, so a count
// near kPointsMaxCount cannot wrap the total.
uint64_t names_bytes(const rt_request_t& req) {
  if (!req.by_name()) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < req.records.count; ++i) {
    sum += points_name_bytes(strnlen(req.records.name(i), kPointNameFieldBytes));
  }
  return sum;
}

// The head of the body: sub-command, flags (set by name), word, session id.
// Returns where the records start.
uint8_t* write_head(const rt_request_t& req, uint8_t* body) {
  body[kPointsReqSub] = req.sub;
  size_t word_at = kPointsReqWord;
  size_t head = kPointsReqHeadBytes;
  // The set by name head also has a flags byte, so the word and the session id sit further in than
  // in the other three heads.
  if (req.sub == kPointsSetByName) {
    body[kPointsSetNameFlags] = req.flags;
    word_at = kPointsSetNameWord;
    head = kPointsSetNameHeadBytes;
  }
  // The word packs the session id length and the record count into one 32-bit field.
  coding_store_u32(body + word_at, points_req_word(req.session_id_len, req.records.count));
  if (req.session_id_len) memcpy(body + head, req.session_id, req.session_id_len);
  // The session id's NUL is one of packet_init's zeroes.
  return body + head + req.session_id_len + 1;
}

}  // namespace

int32_t rt_request_build(const rt_request_t& req, std::string* packet) {
  packet->clear();
  const rt_records_t& r = req.records;
  const uint64_t names = names_bytes(req);
  const uint64_t total = points_req_bytes(req.sub, req.session_id_len, r.count, names);
  // The lower bound also guards the subtraction on the next line, which would wrap for a total
  // below the header size.
  if (total < kPacketHeaderSize || total > kMaxPacketBytes) {
    LOG_ERR_AT(req.func, "[count=%u][bytes=%llu]request too large", r.count,
               static_cast<unsigned long long>(total));
    return KOVA_EINVAL;
  }
  const int32_t rc =
      packet_init(packet, kCmdPoints, static_cast<size_t>(total) - kPacketHeaderSize);
  if (rc != 0) {
    LOG_ERR_AT(req.func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  // Writing through &(*packet)[0] relies on packet_init having sized the string to the full total.
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*packet)[0]);
  uint8_t* w = write_head(req, p + kPacketHeaderSize);
  // A get by id sends only the point id of each record, kPointIdBytes apiece. A get by name sends
  // no values, only names. Both sets send each whole kPointValueBytes value.
  if (req.sub == kPointsGetById) {
    for (uint32_t i = 0; i < r.count; ++i, w += kPointIdBytes) {
      memcpy(w, r.value(i) + kPointIdOffset, kPointIdBytes);
    }
  } else if (req.sub != kPointsGetByName) {
    for (uint32_t i = 0; i < r.count; ++i, w += kPointValueBytes) {
      memcpy(w, r.value(i), kPointValueBytes);
    }
  }
  // Names follow the values, or the head for a get by name, and fill exactly the `names` bytes
  // left at the end.
  if (req.by_name()) {
    const int32_t written = write_names(req, w, names);
    if (written != 0) {
      // Cleared so that a failed build leaves *packet empty, as the header promises.
      packet->clear();
      return written;
    }
  }
  return 0;
}

namespace {

// Every point id of the answer: by id, the one asked for; by name, not 0.
// 0, or 134 after logging the first fault.
int32_t check_point_ids(const rt_request_t& req, const points_rsp_view_t& v) {
  // A set by name answer carries bare point ids; a get answer carries whole values with the id
  // inside. Record 2 of a get, for instance, has its id at 2 * kPointValueBytes + kPointIdOffset.
  const rt_records_t& r = req.records;
  const bool ids_only = req.sub == kPointsSetByName;
  const size_t step = ids_only ? kPointIdBytes : kPointValueBytes;
  const size_t at = ids_only ? 0 : kPointIdOffset;
  for (uint32_t i = 0; i < r.count; ++i) {
    const uint32_t got = coding_load_u32(v.records + step * i + at);
    // For a get by name and a set by name the server chose the ids, so only 0 (no point) can be
    // refused.
    if (req.sub == kPointsGetById) {
      const uint32_t asked = coding_load_u32(r.value(i) + kPointIdOffset);
      if (got != asked) {
        LOG_ERR_AT(req.func, "[i=%u][point_id=%u, %u]point not match", i, got, asked);
        return KOVA_EPROTO;
      }
    } else if (got == 0) {
      LOG_ERR_AT(req.func, "[i=%u][point_id=%u]invalid point_id", i, got);
      return KOVA_EPROTO;
    }
  }
  return 0;
}

// Logs a refused answer; *close_conn for the size faults and for a status
// after which the server closes the connection. Returns the
// operation's result.
int32_t refuse(const rt_request_t& req, points_rsp_fault_t fault, const points_rsp_view_t& v,
               size_t len, bool* close_conn) {
  const uint32_t count = req.records.count;
  switch (fault) {
    // A status refusal keeps the connection unless status_ends_connection says the server closes
    // it after that status.
    case points_rsp_fault_t::status:
      LOG_ERR_AT(req.func, "[r=%d]server return failed", v.status);
      *close_conn = status_ends_connection(v.status);
      return v.status;
    // A count mismatch leaves *close_conn false: the packet size matched, so the stream is still
    // in step.
    case points_rsp_fault_t::count:
      LOG_ERR_AT(req.func, "[count=%u, %u]count not match", count, v.count);
      return KOVA_EPROTO;
    case points_rsp_fault_t::size:
      // For a get the expected size is logged too, computed in 64 bits: kPointsRspMinBytes plus
      // kPointValueBytes for each record.
      if (req.sub == kPointsGetByName || req.sub == kPointsGetById) {
        LOG_ERR_AT(req.func, "[size=%llu, %llu]invalid size",
                   static_cast<unsigned long long>(v.packet_len),
                   static_cast<unsigned long long>(kPointsRspMinBytes +
                                                   uint64_t{kPointValueBytes} * count));
      } else {
        LOG_ERR_AT(req.func, "[size=%llu]invalid size",
                   static_cast<unsigned long long>(v.packet_len));
      }
      *close_conn = true;
      return KOVA_EPROTO;
    // The other faults log the received length, since the view may not hold a packet length yet.
    default:
      LOG_ERR_AT(req.func, "[size=%zu]invalid size", len);
      *close_conn = true;
      return KOVA_EPROTO;
  }
}

}  // namespace

int32_t rt_response_apply(const uint8_t* packet, size_t len, const rt_request_t& req, uint8_t* out,
                          bool* close_conn) {
  *close_conn = false;
  const rt_records_t& r = req.records;
  points_rsp_view_t v;
  const points_rsp_fault_t fault =
      points_rsp_check(packet, len, req.sub, r.count, req.want_ids(), &v);
  if (fault != points_rsp_fault_t::none) return refuse(req, fault, v, len, close_conn);
  const bool get = req.sub == kPointsGetByName || req.sub == kPointsGetById;
  // A set by id, and a set by name without want_ids, write nothing back, which is why `out` may be
  // null for them.
  if (!get && !req.want_ids()) return 0;
  // All ids are checked before any record is written, so `out` is either fully written or left as
  // it was.
  const int32_t rc = check_point_ids(req, v);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < r.count; ++i) {
    // Records are stepped by the caller's stride, so a named record gets its value at its start
    // and keeps its name.
    uint8_t* rec = out + r.stride * i;
    if (get) {
      memcpy(rec, v.records + kPointValueBytes * i, kPointValueBytes);
    } else {
      // A set by name writes back only the id into the value, leaving the rest of the value and
      // the name untouched.
      memcpy(rec + kPointIdOffset, v.records + kPointIdBytes * i, kPointIdBytes);
    }
  }
  return 0;
}

namespace {

// The steps every operation shares, from the argument checks to the answer
// (see kova_cli_rt.h). `out` is the writable view of the records (null for
// a set by id).
int32_t rt_call(kova_cli_t* cli, rt_request_t* req, int32_t count, uint8_t* out) {
  const char* func = req->func;
  // count is checked while still signed, so a negative count never reaches the unsigned cast
  // below.
  if (!req->records.base || count <= 0) {
    LOG_ERR_AT(func, "invalid values");
    return KOVA_EINVAL;
  }
  if (static_cast<uint32_t>(count) > kPointsMaxCount) {
    LOG_ERR_AT(func, "[count=%d][max=%u]too many points", count, kPointsMaxCount);
    return KOVA_EINVAL;
  }
  req->records.count = static_cast<uint32_t>(count);
  kova_global_t& global = kova_global_t::get();
  if (!global.conn_check(cli)) {
    LOG_ERR_AT(func, "conn_check failed");
    return KOVA_EACCES;
  }
  std::string sid;
  // Copying the session id may throw std::bad_alloc, which is answered as 12.
  try {
    sid = global.session_id();
  } catch (const std::exception&) {
    LOG_ERR_AT(func, "bad_alloc");
    return KOVA_ENOMEM;
  }
  if (sid.empty() || sid.size() > kPointsMaxSessionIdBytes) {
    LOG_ERR_AT(func, "invalid session_id");
    return KOVA_EFAULT;
  }
  // req points into `sid`, which stays alive until rt_call returns, past the build that reads it.
  req->session_id = sid.data();
  req->session_id_len = sid.size();
  int32_t rc = rt_records_check(*req);
  if (rc != 0) return rc;
  conn_slot_t* slot = conn_take_slot(cli);
  if (!slot) {
    LOG_ERR_AT(func, "conn_get_buf failed");
    return KOVA_EFAULT;
  }
  // The request is built into req_buf and compressed into send_buf, so the data handed to
  // conn_call_rsp lies in no rsp_buf, as that call requires.
  rc = rt_request_build(*req, &slot->req_buf);
  if (rc != 0) return rc;
  std::string& packet = slot->req_buf;
  if (!melo_compress_str(reinterpret_cast<uint8_t*>(&packet[0]), packet.size(), false,
                         &slot->send_buf)) {
    LOG_ERR_AT(func, "melo_compress failed");
    return KOVA_EFAULT;
  }
  conn_slot_t* rsp_slot = nullptr;
  // rsp_slot can differ from `slot` when the server address changed during the call.
  rc = conn_call_rsp(cli, kCmdPoints, slot->send_buf.data(), slot->send_buf.size(), &rsp_slot);
  if (rc != 0) {
    LOG_ERR_AT(func, "[r=%d]conn_call_rsp failed", rc);
    conn_release_scratch(slot);
    // Every exchange failure, including a failed connect or a protocol fault, is answered as 117
    // unless the time-out ran out.
    return rc == KOVA_ETIMEDOUT ? KOVA_ETIMEDOUT : KOVA_ENETRESET;
  }
  const std::string& rsp = rsp_slot->rsp_buf;
  bool close_conn = false;
  rc = rt_response_apply(reinterpret_cast<const uint8_t*>(rsp.data()), rsp.size(), *req, out,
                         &close_conn);
  // The connection is closed before the scratch is released, while rsp_slot is still held.
  if (close_conn) rsp_slot->conn.close();
  conn_release_scratch(rsp_slot);
  // Released separately only when the slots differ, so a single slot is never released twice.
  if (rsp_slot != slot) conn_release_scratch(slot);
  return rc;
}

// records.count is left 0 here; rt_call sets it only after checking the caller's count.
template <typename T>
rt_request_t make_request(const char* func, uint8_t sub, const T* values) {
  rt_request_t req;
  req.func = func;
  req.sub = sub;
  req.records.base = reinterpret_cast<const uint8_t*>(values);
  req.records.stride = sizeof(T);
  return req;
}

template <typename T>
uint8_t* writable(T* values) {
  return reinterpret_cast<uint8_t*>(values);
}

}  // namespace

int32_t kova_cli_t::rt_get_by_name(rt_named_value_t* values, int32_t count) {
  rt_request_t req = make_request("kova_cli_t::rt_get_by_name", kPointsGetByName, values);
  return rt_call(this, &req, count, writable(values));
}

int32_t kova_cli_t::rt_get_by_id(rt_value_t* values, int32_t count) {
  rt_request_t req = make_request("kova_cli_t::rt_get_by_id", kPointsGetById, values);
  return rt_call(this, &req, count, writable(values));
}

// Named records may be read by id: only the ids are sent, and answers land in each record's value
// part at the 160-byte stride.
int32_t kova_cli_t::rt_get_by_id(rt_named_value_t* values, int32_t count) {
  rt_request_t req = make_request("kova_cli_t::rt_get_by_id", kPointsGetById, values);
  return rt_call(this, &req, count, writable(values));
}

int32_t kova_cli_t::rt_set_by_id(const rt_value_t* values, int32_t count) {
  rt_request_t req = make_request("kova_cli_t::rt_set_by_id", kPointsSetById, values);
  // Nothing is written back for a set by id, so no writable view is passed.
  return rt_call(this, &req, count, nullptr);
}

int32_t kova_cli_t::rt_set_by_id(const rt_named_value_t* values, int32_t count) {
  rt_request_t req = make_request("kova_cli_t::rt_set_by_id", kPointsSetById, values);
  return rt_call(this, &req, count, nullptr);
}

int32_t kova_cli_t::rt_set_by_name(rt_named_value_t* values, int32_t count, int32_t flag,
                                   int32_t want_ids) {
  rt_request_t req = make_request("kova_cli_t::rt_set_by_name", kPointsSetByName, values);
  // Any nonzero argument sets its flag. With want_ids the server's point ids are written back into
  // each record's value.
  req.flags = static_cast<uint8_t>((flag != 0 ? kPointsFlagCaller : 0) |
                                   (want_ids != 0 ? kPointsFlagWantIds : 0));
  return rt_call(this, &req, count, writable(values));
}
