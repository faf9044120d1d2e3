// Command 9 of the development server: real-time points kept in memory and
// answered with command 10 (layouts in kova_protocol_format.h).
//
// A point has a name (1 to 127 bytes) and a 32-byte value. It comes into
// being with its first write by name and gets the next point id, from 1
// upward; it is never removed. A value is stored as it was sent, except for
// its bytes 24..27, which the store sets to the point's id; the caller's flag
// bit of a write by name is accepted and has no effect here. The points are
// shared by every connection and last as long as the server.
//
// Answers (statuses as in kova_server_format.h):
// - a read by name or id: every value, in request order; a name or id the
//   store does not know answers 2 (ENOENT) and nothing else;
// - a write by id: 2 for an unknown id, and then nothing is written;
// - a write by name: creates the names it does not know; with want_ids the
//   answer carries each point's id. When the new names would pass the
//   store's size (server_points_config_t::max_points), it answers 28
//   (ENOSPC) and nothing is written;
// - a session id whose user --users does not accept answers 13 (EACCES),
//   as an SQL request does, and nothing is read or written;
// - a read whose answer would pass kServerMaxResponseBytes answers 115;
// - a malformed body (a field past its end, a count of 0, a session id or
//   name without its NUL, a name of 0 or more than 127 bytes, unknown flag
//   bits or sub-command, bytes left over) answers 22 and is logged; the
//   connection stays usable.
// A request either does all it asks or changes nothing.
//
// Thread-safety: the store takes its lock for every operation, so every
// connection thread may use the one handler at once.
#ifndef KOVA_SERVER_KOVA_SERVER_POINTS_H_
#define KOVA_SERVER_KOVA_SERVER_POINTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova_server_format.h"
#include "kova_server_handler.h"

// The store size of --max-points: its default and its largest value.
constexpr uint32_t kServerPointsDefaultMax = 65536;
constexpr uint32_t kServerPointsMaxLimit = kPointsMaxCount;

struct server_points_config_t {
  // Most points the store keeps (1..kServerPointsMaxLimit).
  uint32_t max_points = kServerPointsDefaultMax;
  // The user names accepted (--users, shared with SQL); empty: every user.
  std::vector<std::string> users;
};

// The names of a request as they lie in it: value-stream byte strings, one
// after another, read without copying.
class server_point_names_t {
 public:
  server_point_names_t() = default;
  server_point_names_t(const uint8_t* begin, const uint8_t* end) : m_pos(begin), m_end(end) {}
  // The next name (without its NUL) into *name and *len. False at the end
  // or for a malformed name (see well_formed).
  bool next(const char** name, size_t* len);
  // True when the bytes hold exactly `count` names of 1 to 127 bytes, each
  // with its NUL and no NUL inside, and nothing else.
  bool well_formed(uint32_t count) const;

 private:
  const uint8_t* m_pos = nullptr;
  const uint8_t* m_end = nullptr;
};

// The points of one server.
class server_points_store_t {
 public:
  explicit server_points_store_t(uint32_t max_points) : m_max(max_points) {}

  // The values of `count` points (32 bytes each into out). Status 0, or 2
  // for an unknown one.
  uint8_t get_by_name(server_point_names_t names, uint32_t count, uint8_t* out) const;
  uint8_t get_by_id(const uint8_t* ids, uint32_t count, uint8_t* out) const;
  // Stores `count` values (32 bytes each). By name: unknown names are
  // created, and each point's id goes to ids_out (4 bytes each; may be
  // null); 28 when they do not fit. By id: 2 for an unknown id. Nothing
  // changes unless the status is 0.
  uint8_t set_by_name(server_point_names_t names, uint32_t count, const uint8_t* values,
                      uint8_t* ids_out);
  uint8_t set_by_id(const uint8_t* values, uint32_t count);

  size_t size() const;

 private:
  using value_t = std::array<uint8_t, kPointValueBytes>;
  // REQUIRE m_mutex held.
  bool known(uint32_t id) const { return id != 0 && id <= m_values.size(); }
  void store(uint32_t id, const uint8_t* value);
  // 0 with the number of names not known yet in *fresh_count, or 28 when
  // they would pass m_max.
  uint8_t room_for(server_point_names_t names, uint32_t count, size_t* fresh_count) const;

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, uint32_t> m_ids;  // name -> id
  std::vector<value_t> m_values;                    // id - 1 -> value
  const uint32_t m_max;
};

class server_points_handler_t : public server_handler_t {
 public:
  explicit server_points_handler_t(const server_points_config_t& config)
      : m_store(config.max_points), m_users(config.users) {}

  bool handle(server_session_state_t* state, const server_request_t& req,
              std::string* rsp) const override;

  const server_points_store_t& store() const { return m_store; }

 private:
  // Shared by every connection; it locks itself.
  mutable server_points_store_t m_store;
  const std::vector<std::string> m_users;
};

// Registers the point handler for command 9 in place of the built-in one.
// May throw std::bad_alloc.
void server_register_points(server_handlers_t* handlers, const server_points_config_t& config);

#endif  // KOVA_SERVER_KOVA_SERVER_POINTS_H_
