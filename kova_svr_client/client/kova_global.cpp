/*
 * Parses connection texts into the process-wide settings of kova_global_t and hands copies of them
 * out. parse splits the text with conn_items_t, picks the user, password, server and time-outs,
 * and validates each one. connect swaps the parsed settings in under the recursive lock and raises
 * the login flag; disconnect swaps in empty settings; conn_check reruns connect from the stored
 * text after clear_login. Server texts pass through conn_str_from_key and then socket_addr_parse.
 * The *_tls getters copy a setting into the calling thread's tls_object_t record, so the pointer
 * they return survives later changes.
 */
#include "client/kova_global.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <exception>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "client/kova_thread_data.h"
#include "gux/gux_charset.h"
#include "gux/gux_log_dir.h"
#include "gux/gux_tls.h"

#define KOVA_LOG_SRC "kova_global"
#include "gux/gux_log.h"

namespace {

// Appended to the user name to form the session id, which adds 11 bytes.
constexpr char kSessionSuffix[] = "@SESSION_ID";

// NUL counts as a blank, so trimmed also drops zero bytes at either end of a range.
bool is_blank(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The bytes [begin, end) of `text` without leading and trailing blanks.
std::string trimmed(const char* begin, const char* end) {
  while (begin < end && is_blank(*begin)) ++begin;
  while (end > begin && is_blank(end[-1])) --end;
  return std::string(begin, end);
}

// The items of `text` separated by `sep`, each trimmed (empty items kept).
std::vector<std::string> split_trimmed(const std::string& text, char sep) {
  // There is always at least one item: "" gives [""], and "a, ,b" with ',' gives "a", "", "b".
  std::vector<std::string> items;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* stop = static_cast<const char*>(memchr(p, sep, static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    items.push_back(trimmed(p, stop));
    // The loop breaks only after pushing the last piece, so a trailing separator adds a final
    // empty item: "a;" gives "a" and "".
    if (stop == end) break;
    p = stop + 1;
  }
  return items;
}

// The usable key=value items of a connection text; a later item replaces an
// earlier one with the same key.
class conn_items_t {
 public:
  // Example: "user = bob ; p=x;a=b=c;=v" keeps user→bob and p→x. "a=b=c" is dropped for its second
  // '=', and "=v" for its empty key.
  explicit conn_items_t(const char* text) {
    for (const std::string& item : split_trimmed(text, ';')) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos) continue;
      std::string key = trimmed(item.data(), item.data() + eq);
      if (key.empty()) continue;
      std::string value = trimmed(item.data() + eq + 1, item.data() + item.size());
      set(std::move(key), std::move(value));
    }
  }

  // The keys that are none of `known`.
  template <size_t N>
  std::vector<std::string> unknown(const char* const (&known)[N]) const {
    std::vector<std::string> out;
    for (const auto& kv : m_items) {
      bool is_known = false;
      // A plain linear scan is enough because the known list holds nine keys.
      for (const char* key : known) is_known = is_known || kv.first == key;
      if (!is_known) out.push_back(kv.first);
    }
    return out;
  }

  // The value of the first key in `keys` whose value is not empty, or "".
  std::string pick(std::initializer_list<const char*> keys) const {
    // Keys are tried in the order given, not the text's order. So "u=ann;user=" gives "ann",
    // because user's empty value falls through to u.
    for (const char* key : keys) {
      for (const auto& kv : m_items) {
        if (kv.first == key && !kv.second.empty()) return kv.second;
      }
    }
    return std::string();
  }

 private:
  // A repeated key keeps its first position and takes the new value.
  void set(std::string key, std::string value) {
    for (auto& kv : m_items) {
      if (kv.first == key) {
        kv.second = std::move(value);
        return;
      }
    }
    m_items.emplace_back(std::move(key), std::move(value));
  }

  std::vector<std::pair<std::string, std::string>> m_items;
};

// The port a text ends with: a whole number in 1..65535 and nothing after
// it, else -1.
long port_value(const char* d) {
  // Examples: "8080" gives 8080; "0" gives -1 (below 1); "70000" stops at -1 once the value passes
  // 65535; "80x", "" and a leading sign give -1.
  long value = 0;
  const char* start = d;
  for (; *d >= '0' && *d <= '9'; ++d) {
    value = value * 10 + (*d - '0');
    if (value > 65535) return -1;
  }
  return d == start || *d != '\0' || value < 1 ? -1 : value;
}

// A time-out value of the connection text: a whole number of milliseconds;
// "" (not given), 0 and -1 mean no limit. False for anything else.
bool parse_timeout(const std::string& text, int32_t* out) {
  *out = -1;
  // Examples: "" means not given; "250" gives 250; "1.5" and "-2" are refused.
  if (text.empty() || text == "0" || text == "-1") return true;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value is at most INT32_MAX*10+9 and int64 cannot overflow.
    if (value > INT32_MAX) return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// The keys parse reads; any other key is only warned about.
constexpr const char* kKnownKeys[] = {
    "user", "u", "passwd", "p", "servers", "server", "h", "timeout_ms", "connect_timeout_ms"};

// Released when its thread ends, which closes the thread's connections.
tls_object_t<kova_thread_data_t> g_thread_data{"kova_thread_data_t"};

}  // namespace

bool conn_str_from_key(const char* text, char* host, int* port, int* protocol) {
  if (!text || !host || !port || !protocol) {
    LOG_ERR("invalid params");
    return false;
  }
  const char* sep = strstr(text, "://");
  if (sep) {
    const size_t word_len = static_cast<size_t>(sep - text);
    int proto = 0;
    // The protocol word is exactly the three letters before "://", in any case.
    if (word_len == 3 && strncasecmp(text, "tcp", 3) == 0) proto = 1;
    if (word_len == 3 && strncasecmp(text, "udp", 3) == 0) proto = 2;
    if (proto == 0) {
      LOG_ERR("invalid protocol: %.*s", static_cast<int>(word_len), text);
      return false;
    }
    const char* h = sep + 3;
    // The first colon after "://" ends the host, so the host itself cannot contain a colon.
    const char* colon = strchr(h, ':');
    if (!colon) {
      LOG_ERR(": not found");
      return false;
    }
    const size_t host_len = static_cast<size_t>(colon - h);
    if (host_len >= kConnHostMax) {
      LOG_ERR("host too long");
      return false;
    }
    const char* d = colon + 1;
    if (*d < '0' || *d > '9') {
      LOG_ERR("invalid port");
      return false;
    }
    const long value = port_value(d);
    if (value < 1) {
      LOG_ERR("invalid port");
      return false;
    }
    // With "://" the host is kept as written, not resolved.
    memcpy(host, h, host_len);
    host[host_len] = '\0';
    *port = static_cast<int>(value);
    *protocol = proto;
    return true;
  }
  // The last colon is taken, and its port is checked before parsing the address. So "db:abc" is
  // refused as an invalid port, not as a missing "://".
  const char* colon = strrchr(text, ':');
  if (colon && port_value(colon + 1) < 1) {
    LOG_ERR("invalid port");
    return false;
  }
  sockaddr_in addr;
  if (!socket_addr_v4_parse(text, &addr)) {
    LOG_ERR(":// not found");
    return false;
  }
  // Here the host stored is the dotted form of the parsed address, not the text as written.
  char dotted[kSocketNtoaV4Min];
  if (!socket_ntoa(&addr.sin_addr, false, dotted, sizeof dotted) ||
      strlen(dotted) >= kConnHostMax) {
    LOG_ERR("host too long: %s", text);
    return false;
  }
  // Copies the terminator too; the length was checked just above.
  memcpy(host, dotted, strlen(dotted) + 1);
  *port = ntohs(addr.sin_port);
  *protocol = 1;
  return true;
}

bool server_addr_present(const socket_addr_t& addr) {
  if (!addr.is_valid || addr.is_v6) return false;
  const uint32_t ip = addr.addr_v4.sin_addr.s_addr;
  // Zero and all-ones read the same in any byte order, so s_addr needs no ntohl here.
  return ip != 0 && ip != 0xFFFFFFFFu && addr.addr_v4.sin_port != 0;
}

kova_global_t::kova_global_t() : m_charset(kCharsetLatin1) { system_init(); }

kova_global_t& kova_global_t::get() {
  // Placement-new into static storage: constructed once, never destroyed.
  alignas(kova_global_t) static unsigned char storage[sizeof(kova_global_t)];
  // A local static is initialised only once, even when threads race on the first call. Because the
  // storage is raw bytes, no destructor runs at exit.
  static kova_global_t* instance = new (storage) kova_global_t();
  return *instance;
}

namespace {

// The server of a connection text (its items in `server`) as "host:port"
// text and address. 22 (logged) when it is not exactly one server that can
// be connected to.
int32_t parse_server(const std::string& server, std::string* addr_text, socket_addr_t* addr) {
  if (server.empty()) {
    LOG_ERR("empty server");
    return KOVA_EINVAL;
  }
  // Exactly one item is accepted: "a,b" and even "a," count as 2 and are refused.
  const std::vector<std::string> servers = split_trimmed(server, ',');
  if (servers.size() != 1) {
    LOG_ERR("[count=%d]invalid servers: %s", static_cast<int>(servers.size()), server.c_str());
    return KOVA_EINVAL;
  }
  if (servers[0].empty()) {
    LOG_ERR("[i=%d]invalid servers", 0);
    return KOVA_EINVAL;
  }
  char host[kConnHostMax];
  int port = 0;
  int protocol = 0;
  if (!conn_str_from_key(servers[0].c_str(), host, &port, &protocol)) {
    LOG_ERR("[i=%d]conn_str_from_key failed", 0);
    return KOVA_EINVAL;
  }
  // Room for a host of up to 63 bytes, ':', five port digits and the terminator: 70 of 72 bytes.
  char text[kConnHostMax + 8];
  snprintf(text, sizeof text, "%s:%d", host, port);
  // The normalised "host:port" is parsed again into the socket address that exchanges use.
  if (!socket_addr_parse(text, false, addr)) {
    LOG_ERR("[addr=%s]invalid server addr", text);
    return KOVA_EINVAL;
  }
  if (!server_addr_present(*addr)) {
    // 0.0.0.0 and 255.255.255.255 are no server to connect to.
    LOG_ERR("[key=server]address cannot be connected to");
    return KOVA_EINVAL;
  }
  *addr_text = text;
  return 0;
}

}  // namespace

int32_t kova_global_t::parse(const char* conn_str, settings_t* next) {
  if (!conn_str || !*conn_str) {
    LOG_ERR("invalid conn_str");
    return KOVA_EINVAL;
  }
  // strnlen stops one byte past the limit, so an overlong text is never scanned to its end.
  const size_t len = strnlen(conn_str, kConnTextMax + 1);
  if (len > kConnTextMax) {
    LOG_ERR("[max=%zu]conn_str too long", kConnTextMax);
    return KOVA_EINVAL;
  }
  const conn_items_t items(conn_str);
  const std::string user = items.pick({"user", "u"});
  if (user.empty()) {
    LOG_ERR("empty user");
    return KOVA_EINVAL;
  }
  // 242 bytes plus the 11-byte suffix gives a session id of at most 253 bytes.
  if (user.size() > kConnUserMax) {
    LOG_ERR("[key=user][len=%zu][max=%zu]user name too long", user.size(), kConnUserMax);
    return KOVA_EINVAL;
  }
  // The password is only checked for presence; it lives on only inside cnstr.
  if (items.pick({"passwd", "p"}).empty()) {
    LOG_ERR("empty passwd");
    return KOVA_EINVAL;
  }
  // Results go into *next alone, so any refusal leaves m_settings untouched.
  int32_t rc = parse_server(items.pick({"servers", "server", "h"}), &next->server_addr_str,
                            &next->server_addr);
  if (rc != 0) return rc;
  for (const char* key : {"timeout_ms", "connect_timeout_ms"}) {
    // Tells the two keys apart by their first letter: 't' for timeout_ms, 'c' for
    // connect_timeout_ms.
    int32_t* out = key[0] == 't' ? &next->timeout_ms : &next->connect_timeout_ms;
    if (!parse_timeout(items.pick({key}), out)) {
      LOG_ERR("[key=%s]not a whole number of milliseconds", key);
      return KOVA_EINVAL;
    }
  }
  // Runs only after every check has passed, so a refused text records no keys.
  note_unknown_keys(items.unknown(kKnownKeys));
  next->cnstr.assign(conn_str, len);
  next->user_name = user;
  next->session_id = user + kSessionSuffix;
  return 0;
}

void kova_global_t::note_unknown_keys(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  lock_guard_t guard(m_lock);
  for (const std::string& key : keys) {
    // Bounded: a host that makes up keys cannot grow the set without limit.
    if (m_unknown_keys_logged.size() >= 64 || !m_unknown_keys_logged.insert(key).second) continue;
    LOG_WARN("[key=%s]unknown connection key ignored", key.c_str());
  }
}

int32_t kova_global_t::connect(const char* conn_str) {
  try {
    settings_t next;
    // Parsed before the lock is taken, so allocation and logging never hold up other threads.
    const int32_t rc = parse(conn_str, &next);
    if (rc != 0) return rc;
    lock_guard_t guard(m_lock);
    if (is_logined()) {
      if (m_settings.user_name.empty()) {
        LOG_ERR("[is_logined=true]empty user_name");
        return KOVA_EFAULT;
      }
      if (m_settings.server_addr_str.empty()) {
        LOG_ERR("[is_logined=true]empty server_addr_str");
        return KOVA_EFAULT;
      }
      // Same session: the stored text (and its password) stays as it is.
      if (next.user_name == m_settings.user_name &&
          next.server_addr_str == m_settings.server_addr_str) {
        return 0;
      }
    }
    std::swap(m_settings, next);
    // The time-outs are mirrored into atomics for lock-free readers. The login flag is set last,
    // with release order.
    m_timeout_ms.store(m_settings.timeout_ms, std::memory_order_relaxed);
    m_connect_timeout_ms.store(m_settings.connect_timeout_ms, std::memory_order_relaxed);
    m_is_logined.store(1, std::memory_order_release);
    return 0;
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return KOVA_ENOMEM;
  }
}

int32_t kova_global_t::disconnect() {
  settings_t old;
  {
    lock_guard_t guard(m_lock);
    // Swapping puts the old settings in `old`, which is destroyed after the guard is.
    std::swap(m_settings, old);
    m_timeout_ms.store(-1, std::memory_order_relaxed);
    m_connect_timeout_ms.store(-1, std::memory_order_relaxed);
    m_is_logined.store(0, std::memory_order_release);
  }
  return 0;  // `old` is released outside the lock
}

bool kova_global_t::conn_check(kova_cli_t* /*cli*/) {
  // Fast path: no lock while logged in.
  if (is_logined()) return true;
  lock_guard_t guard(m_lock);
  if (is_logined()) return true;  // another thread logged in meanwhile
  if (m_settings.cnstr.empty()) {
    LOG_ERR("empty cnstr");
    return false;
  }
  int32_t r;
  try {
    // A copy: connect replaces the stored text while it reads this one.
    const std::string text = m_settings.cnstr;
    // On failure the stored settings are those of the old text, so the log below names its user
    // and server.
    r = connect(text.c_str());  // takes m_lock again: it is recursive
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return false;
  }
  if (r != 0) {
    // Never the connection text: it holds the password.
    LOG_ERR("[r=%d][user=%s][server=%s]connect failed", r, m_settings.user_name.c_str(),
            m_settings.server_addr_str.c_str());
    return false;
  }
  return true;
}

std::string kova_global_t::user_name() const {
  lock_guard_t guard(m_lock);
  return m_settings.user_name;
}

std::string kova_global_t::server_addr_str() const {
  lock_guard_t guard(m_lock);
  return m_settings.server_addr_str;
}

std::string kova_global_t::session_id() const {
  lock_guard_t guard(m_lock);
  return m_settings.session_id;
}

socket_addr_t kova_global_t::server_addr() const {
  lock_guard_t guard(m_lock);
  return m_settings.server_addr;
}

bool kova_global_t::has_cnstr() const {
  lock_guard_t guard(m_lock);
  return !m_settings.cnstr.empty();
}

// Pointers to members let one routine serve both getters. The copy is taken under the lock, then
// c_str points into the thread's own string.
const char* kova_global_t::copy_for_thread(const std::string settings_t::*field,
                                           std::string kova_thread_data_t::*slot) {
  kova_thread_data_t* data = get_global_data();
  if (!data) {
    LOG_ERR("get_global_data failed");
    return "";
  }
  try {
    lock_guard_t guard(m_lock);
    data->*slot = m_settings.*field;
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return "";
  }
  return (data->*slot).c_str();
}

const char* kova_global_t::user_name_tls() {
  return copy_for_thread(&settings_t::user_name, &kova_thread_data_t::user_name_text);
}

const char* kova_global_t::server_addr_str_tls() {
  return copy_for_thread(&settings_t::server_addr_str, &kova_thread_data_t::server_addr_text);
}

kova_thread_data_t* kova_global_t::get_global_data() { return g_thread_data.get(); }
