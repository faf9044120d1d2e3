// The development server's real-time points (see kova_server_points.h).
#include "kova_server_points.h"

#include <cstring>
#include <memory>
#include <unordered_set>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "kova_server_points"

// Reads a varint length n, then n bytes: 04 'a' 'b' 'c' 00 gives "abc" with len 3 and moves past
// all five bytes; m_pos moves only on success.
bool server_point_names_t::next(const char** name, size_t* len) {
  if (m_pos >= m_end) return false;
  uint32_t n = 0;
  const int k = coding_get_varint32(m_pos, m_end, &n);
  if (k <= 0) return false;
  const uint8_t* text = m_pos + k;
  // n counts the name and its NUL.
  if (n < 2 || n > kPointNameFieldBytes || n > static_cast<size_t>(m_end - text)) return false;
  if (text[n - 1] != 0 || memchr(text, 0, n - 1) != nullptr) return false;
  *name = reinterpret_cast<const char*>(text);
  *len = n - 1;
  m_pos = text + n;
  return true;
}

bool server_point_names_t::well_formed(uint32_t count) const {
  // Walks a copy, so the caller's names still start at the first name for the store's later reads.
  server_point_names_t walk = *this;
  const char* name = nullptr;
  size_t len = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!walk.next(&name, &len)) return false;
  }
  return walk.m_pos == walk.m_end;
}

size_t server_points_store_t::size() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_values.size();
}

void server_points_store_t::store(uint32_t id, const uint8_t* value) {
  // REQUIRE m_mutex held and id known: ids start at 1, so id 1 lives at m_values[0]; the id
  // overwrites whatever the client sent in the value's id field.
  value_t& v = m_values[id - 1];
  memcpy(v.data(), value, kPointValueBytes);
  coding_store_u32(v.data() + kPointIdOffset, id);
}

uint8_t server_points_store_t::get_by_name(server_point_names_t names, uint32_t count,
                                           uint8_t* out) const {
  std::lock_guard<std::mutex> g(m_mutex);
  const char* name = nullptr;
  size_t len = 0;
  // On an unknown name this returns ENOENT with out already filled for the names before it.
  for (uint32_t i = 0; i < count && names.next(&name, &len); ++i) {
    const auto it = m_ids.find(std::string(name, len));
    if (it == m_ids.end()) return KOVA_ENOENT;
    memcpy(out + kPointValueBytes * i, m_values[it->second - 1].data(), kPointValueBytes);
  }
  return 0;
}

uint8_t server_points_store_t::get_by_id(const uint8_t* ids, uint32_t count, uint8_t* out) const {
  std::lock_guard<std::mutex> g(m_mutex);
  for (uint32_t i = 0; i < count; ++i) {
    // Ids lie as consecutive 4-byte words; 0 and any id past the point count are unknown.
    const uint32_t id = coding_load_u32(ids + kPointIdBytes * i);
    if (!known(id)) return KOVA_ENOENT;
    memcpy(out + kPointValueBytes * i, m_values[id - 1].data(), kPointValueBytes);
  }
  return 0;
}

uint8_t server_points_store_t::room_for(server_point_names_t names, uint32_t count,
                                        size_t* fresh_count) const {
  // Only the new names are gathered, so this never holds more than the
  // store's free room (plus one).
  const size_t room = m_max - m_values.size();
  std::unordered_set<std::string> fresh;
  const char* name = nullptr;
  size_t len = 0;
  for (uint32_t i = 0; i < count && names.next(&name, &len); ++i) {
    std::string key(name, len);
    if (m_ids.count(key) != 0) continue;
    fresh.insert(std::move(key));
    // A name repeated in one request counts once: with room 1, "x","x" passes while "x","y" fails
    // at the second, before the store changes.
    if (fresh.size() > room) return KOVA_ENOSPC;
  }
  *fresh_count = fresh.size();
  return 0;
}

uint8_t server_points_store_t::set_by_name(server_point_names_t names, uint32_t count,
                                           const uint8_t* values, uint8_t* ids_out) {
  std::lock_guard<std::mutex> g(m_mutex);
  size_t fresh = 0;
  // Checked before any change, so a write that does not fit leaves the store as it was.
  const uint8_t room = room_for(names, count, &fresh);
  if (room != 0) return room;
  // Reserved first, so that the new points do not move the tables half-way.
  m_values.reserve(m_values.size() + fresh);
  m_ids.reserve(m_values.size() + fresh);
  const char* name = nullptr;
  size_t len = 0;
  for (uint32_t i = 0; i < count && names.next(&name, &len); ++i) {
    // Id 0 marks a name just inserted, since real ids start at 1, and the new id is the new value
    // count: an empty store given a, b, a assigns 1, 2, 1, and a keeps the third value.
    auto it = m_ids.emplace(std::string(name, len), 0).first;
    if (it->second == 0) {
      m_values.emplace_back();
      it->second = static_cast<uint32_t>(m_values.size());
    }
    store(it->second, values + kPointValueBytes * i);
    if (ids_out) coding_store_u32(ids_out + kPointIdBytes * i, it->second);
  }
  return 0;
}

uint8_t server_points_store_t::set_by_id(const uint8_t* values, uint32_t count) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Every id is checked before any is written, so one unknown id leaves the store unchanged; each
  // id sits inside its value at kPointIdOffset.
  for (uint32_t i = 0; i < count; ++i) {
    if (!known(coding_load_u32(values + kPointValueBytes * i + kPointIdOffset))) {
      return KOVA_ENOENT;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* v = values + kPointValueBytes * i;
    store(coding_load_u32(v + kPointIdOffset), v);
  }
  return 0;
}

namespace {

// A request body read against its layout.
struct points_req_t {
  uint8_t sub = 0;
  uint8_t flags = 0;
  uint32_t count = 0;
  const char* session = nullptr;  // "user@SESSION" and its NUL
  size_t session_len = 0;
  // For a get by name this points at zero record bytes, with the names right after the session id.
  const uint8_t* records = nullptr;  // ids (get by id) or values (sets)
  server_point_names_t names;
};

// Reads the body of `req` into *out. Null, or what is wrong with it.
const char* points_parse(const server_request_t& req, points_req_t* out) {
  const uint8_t* body = req.body();
  const size_t n = req.body_len();
  if (n < 1) return "empty body";
  out->sub = body[kPointsReqSub];
  // Every value in this range passes; the handler's switch runs set by id for anything not one of
  // the other three.
  if (out->sub < kPointsGetByName || out->sub > kPointsSetById) return "unknown sub-command";
  const bool set_name = out->sub == kPointsSetByName;
  // A set by name has its own head, holding the flags byte and the word at other offsets.
  const size_t head = set_name ? kPointsSetNameHeadBytes : kPointsReqHeadBytes;
  if (n < head) return "body shorter than its head";
  if (set_name) {
    out->flags = body[kPointsSetNameFlags];
    if (out->flags & ~(kPointsFlagCaller | kPointsFlagWantIds)) return "unknown flag bits";
  }
  const uint32_t word = coding_load_u32(body + (set_name ? kPointsSetNameWord : kPointsReqWord));
  // One 32-bit word packs the session id's length, NUL included, and the point count.
  const size_t session_bytes = points_req_word_session_bytes(word);
  out->count = points_req_word_count(word);
  if (out->count == 0) return "point count 0";
  if (session_bytes == 0 || session_bytes > n - head) return "session id past the end";
  if (body[head + session_bytes - 1] != 0) return "session id without its NUL";
  out->session = reinterpret_cast<const char*>(body + head);
  out->session_len = session_bytes - 1;
  const size_t at = head + session_bytes;
  // 64-bit so count times record size cannot wrap before the comparison; a set by name's values
  // come before its names.
  const uint64_t record_bytes = out->sub == kPointsGetById ? uint64_t{kPointIdBytes} * out->count
                                : out->sub == kPointsGetByName
                                    ? 0
                                    : uint64_t{kPointValueBytes} * out->count;
  if (record_bytes > n - at) return "records past the end";
  out->records = body + at;
  const uint8_t* rest = out->records + record_bytes;
  if (out->sub == kPointsGetByName || set_name) {
    out->names = server_point_names_t(rest, body + n);
    if (!out->names.well_formed(out->count)) return "malformed names";
  } else if (rest != body + n) {
    return "bytes after the records";
  }
  return nullptr;
}

// The response of a request that succeeded: the head and `records` bytes to
// fill. False when memory runs out (logged).
bool points_response(uint32_t count, uint64_t records, std::string* rsp) {
  // Sized for the head plus the records the store fills later; only the count is written here.
  const int32_t rc = packet_init(rsp, kCmdPointsRsp, kPointsRspHeadBytes + records);
  if (rc != 0) {
    LOG_ERR("[count=%u][r=%d]packet_init failed", count, rc);
    return false;
  }
  coding_store_u32(reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize + kPointsRspCount]), count);
  return true;
}

}  // namespace

bool server_points_handler_t::handle(server_session_state_t*, const server_request_t& req,
                                     std::string* rsp) const {
  points_req_t p;
  if (const char* why = points_parse(req, &p)) {
    LOG_ERR("[peer=%s][body_len=%zu]malformed point request: %s", req.peer, req.body_len(), why);
    return server_rt_status_response(kServerStatusBadRequest, rsp);
  }
  // After the parse, so the session id is known to end in its NUL, which the %s in the log line
  // relies on.
  if (!server_user_accepted(m_users, p.session, p.session_len)) {
    LOG_ERR("[peer=%s][session_id=%s]user not accepted", req.peer, p.session);
    return server_rt_status_response(kServerStatusUserRefused, rsp);
  }
  const bool get = p.sub == kPointsGetByName || p.sub == kPointsGetById;
  const bool want_ids = p.sub == kPointsSetByName && (p.flags & kPointsFlagWantIds);
  // A get of 3 points needs 3 values, a set by name with want_ids 3 ids, any other set none.
  const uint64_t records = get        ? uint64_t{kPointValueBytes} * p.count
                           : want_ids ? uint64_t{kPointIdBytes} * p.count
                                      : 0;
  if (kPointsRspMinBytes + records > kServerMaxResponseBytes) {
    LOG_ERR("[peer=%s][count=%u]point answer too large", req.peer, p.count);
    return server_rt_status_response(kServerStatusTooBig, rsp);
  }
  // Allocated before the store runs, so the store writes values or ids straight into the response.
  if (!points_response(p.count, records, rsp)) return false;
  uint8_t* body = reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize]);
  uint8_t* out = body + kPointsRspHeadBytes;
  uint8_t status = 0;
  switch (p.sub) {
    case kPointsGetByName:
      status = m_store.get_by_name(p.names, p.count, out);
      break;
    case kPointsGetById:
      status = m_store.get_by_id(p.records, p.count, out);
      break;
    case kPointsSetByName:
      status = m_store.set_by_name(p.names, p.count, p.records, want_ids ? out : nullptr);
      break;
    default:
      status = m_store.set_by_id(p.records, p.count);
      break;
  }
  // On a refusal the status response replaces the one built above.
  if (status != 0) {
    LOG_WARN("[peer=%s][sub=%u][count=%u][status=%u]point request refused", req.peer, p.sub,
             p.count, status);
    return server_rt_status_response(status, rsp);
  }
  return true;
}

void server_register_points(server_handlers_t* handlers, const server_points_config_t& config) {
  handlers->set(kCmdPoints, std::unique_ptr<server_handler_t>(new server_points_handler_t(config)));
}
