/*
 * Turns host names, dotted text and "host:port" strings into IPv4 socket addresses, fills, orders
 * and compares `socket_addr_t` records, and converts addresses between binary and dotted form.
 * socket_addr_v4 does the core work: the text parsers cut their input with split_host_port and
 * then call it, and socket_addr wraps its result in a record. Dotted text is read by inet_pton,
 * while names go to resolve_v4, which uses getaddrinfo and retries. No state is shared, and each
 * failure is logged and reported as false.
 */
#include "gux/gux_socket_addr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <string.h>
#include <strings.h>

#include "gux/gux_log.h"

// Failures here are logged under the same source as the socket functions declared in gux_socket.h.
#define KOVA_LOG_SRC "gux_socket"

namespace {

constexpr uint32_t kAllOnes = 0xffffffffu;
// Valid ports lie below this value. split_host_port also uses it as the point where it stops
// adding digits.
constexpr int kPortLimit = 65536;

// memcmp may return any magnitude, so its result is narrowed to -1, 0 or 1 here.
int sign_of(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Reads the 4 address bytes as one word without changing their byte order. The comparisons order
// these words as unsigned integers, which is the address "as stored".
uint32_t v4_word(const sockaddr* a) {
  uint32_t w;
  memcpy(&w, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, sizeof w);
  return w;
}

// Looks `host` up and copies its first IPv4 address into `out`.
bool resolve_v4(const char* host, in_addr* out) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Starting at EAI_AGAIN makes the loop run at least once. It ends on success, on any other
  // error, or after kSocketResolveTries lookups, so a temporary failure is retried at most 5
  // times.
  int r = EAI_AGAIN;
  for (int i = 0; i < kSocketResolveTries && r == EAI_AGAIN; ++i) {
    r = getaddrinfo(host, nullptr, &hints, &res);
  }
  // For EAI_SYSTEM the cause is in errno, and any other code is described by gai_strerror. A
  // partial result list is still freed.
  if (r != 0 || !res) {
    LOG_ERR_AT("socket_addr_v4", "[host=%s]DNS error. errno=%d,%s", host, r,
               r == EAI_SYSTEM ? strerror(errno) : gai_strerror(r));
    if (res) freeaddrinfo(res);
    return false;
  }
  // Only the first entry is used. An entry whose length is not that of a sockaddr_in is rejected,
  // and the list is freed on both paths.
  bool ok = res->ai_addr && res->ai_addrlen == sizeof(sockaddr_in);
  if (ok) {
    *out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
  } else {
    LOG_ERR_AT("socket_addr_v4", "[host=%s][len=%d]invalid entry->h_length", host,
               static_cast<int>(res->ai_addrlen));
  }
  freeaddrinfo(res);
  return ok;
}

// Splits "host:port" into a terminated host (kSocketHostMax + 1 bytes) and
// the port of the leading digits after the colon (capped past 65535 so that
// long digit runs cannot overflow and still fail the range check).
bool split_host_port(const char* text, char* host, int* port) {
  // Example: "abc:8080x" gives host "abc" and port 8080, and the trailing "x" is ignored. ":80"
  // gives an empty host, which socket_addr_v4 then refuses.
  if (!text || !*text) return false;
  const char* colon = strchr(text, ':');
  if (!colon) return false;
  size_t hl = static_cast<size_t>(colon - text);
  if (hl > kSocketHostMax) return false;
  const char* p = colon + 1;
  if (*p < '0' || *p > '9') return false;
  int v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once v reaches 65536 no further digits are added. For "99999999", v stops at 99999, which
    // still fails the caller's port range check.
    if (v < kPortLimit) v = v * 10 + (*p - '0');
  }
  memcpy(host, text, hl);
  host[hl] = '\0';
  *port = v;
  return true;
}

}  // namespace

bool socket_addr_v4(const char* host, int port, sockaddr_in* out) {
  // Zeroing first means every failure below leaves `out` as 16 zero bytes.
  if (out) memset(out, 0, sizeof *out);
  if (!host || !*host || port <= 0 || port >= kPortLimit) {
    LOG_ERR("[host=%s][port=%d]invalid params", host ? host : "(null)", port);
    return false;
  }
  if (!out) {
    LOG_ERR("invalid addr");
    return false;
  }
  // Mapping "localhost" to dotted text lets it take the inet_pton path with no lookup.
  if (strcasecmp(host, "localhost") == 0) host = "127.0.0.1";
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  // A dotted text other than the all-ones address needs no lookup; the
  // all-ones text goes to the resolver like a name.
  if (inet_pton(AF_INET, host, &out->sin_addr) == 1 && out->sin_addr.s_addr != kAllOnes) {
    return true;
  }
  if (!resolve_v4(host, &out->sin_addr)) {
    // The family and port are already written at this point, so they are cleared again to keep the
    // all-zero failure contract.
    memset(out, 0, sizeof *out);
    return false;
  }
  return true;
}

bool socket_addr_v4_parse(const char* text, sockaddr_in* out) {
  char host[kSocketHostMax + 1];
  int port = 0;
  // `out` is zeroed here to match what socket_addr_v4 leaves on its own failures. The log shows at
  // most 200 characters of the text.
  if (!split_host_port(text, host, &port)) {
    if (out) memset(out, 0, sizeof *out);
    LOG_ERR("[addr=%.200s]invalid params", text ? text : "(null)");
    return false;
  }
  return socket_addr_v4(host, port, out);
}

bool socket_addr(const char* host, int port, bool ipv6, socket_addr_t* out) {
  // Port 0 passes this check, but socket_addr_v4 then refuses it.
  if (!host || !*host || port < 0 || port >= kPortLimit || !out) {
    LOG_ERR("invalid params");
    return false;
  }
  if (ipv6) {
    LOG_ERR("IPV6 not support");
    return false;
  }
  // The result is built in a local, so `out` stays untouched when resolution fails.
  sockaddr_in a;
  if (!socket_addr_v4(host, port, &a)) {
    LOG_ERR("socket_addr_v4 faield");
    return false;
  }
  // The whole union is cleared first, so the bytes past the 16 IPv4 bytes are zero.
  memset(&out->addr_v6, 0, sizeof out->addr_v6);
  out->addr_v4 = a;
  out->is_v6 = false;
  out->is_valid = true;
  return true;
}

bool socket_addr_parse(const char* text, bool ipv6, socket_addr_t* out) {
  char host[kSocketHostMax + 1];
  int port = 0;
  if (!split_host_port(text, host, &port)) {
    LOG_ERR("[addr=%.200s]invalid params", text ? text : "(null)");
    return false;
  }
  return socket_addr(host, port, ipv6, out);
}

bool socket_addr2(const void* raw, int raw_len, socket_addr_t* out) {
  if (!raw || !out) {
    LOG_ERR("invalid params");
    return false;
  }
  bool ok = true;
  if (raw_len == kSocketAddrV4Len) {
    sockaddr_in a;
    memcpy(&a, raw, sizeof a);  // `raw` may be `out`
    memset(&out->addr_v6, 0, sizeof out->addr_v6);
    out->addr_v4 = a;
    out->is_v6 = false;
    // All three checks run, so each problem gets its own log line. The record is filled even when
    // it ends up not valid.
    if (a.sin_family != AF_INET) {
      LOG_ERR("invalid family %d", static_cast<int>(a.sin_family));
      ok = false;
    }
    if (a.sin_port == 0) {
      LOG_ERR("invalid port %d", 0);
      ok = false;
    }
    if (a.sin_addr.s_addr == kAllOnes) {
      LOG_ERR("invalid addr %s", "255.255.255.255");
      ok = false;
    }
  } else if (raw_len == kSocketAddrV6Len) {
    sockaddr_in6 a;
    memcpy(&a, raw, sizeof a);
    out->addr_v6 = a;
    out->is_v6 = true;
    if (a.sin6_family != AF_INET6) {
      LOG_ERR("invalid family %d", static_cast<int>(a.sin6_family));
      ok = false;
    }
    if (a.sin6_port == 0) {
      LOG_ERR("invalid port %d", 0);
      ok = false;
    }
  } else {
    // An unknown length returns before `out` is touched.
    LOG_ERR("invalid a_len %d", raw_len);
    return false;
  }
  out->is_valid = ok;
  return ok;
}

const sockaddr* socket_addr_get(const socket_addr_t* addr, int* len) {
  if (!addr || !addr->is_valid) {
    LOG_ERR("is_valid = 0");
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = addr->is_v6 ? kSocketAddrV6Len : kSocketAddrV4Len;
  // Both members of the union start at the same address, so one pointer serves for either family.
  return reinterpret_cast<const sockaddr*>(&addr->addr_v6);
}

bool socket_addr_is_valid(const socket_addr_t* addr) { return addr && addr->is_valid; }

bool socket_addr_is_v6(const socket_addr_t* addr) { return addr && addr->is_v6; }

bool socket_addr_to_str(const sockaddr* addr, int len, char* out, size_t out_size) {
  if (!addr || !out || out_size == 0) {
    LOG_ERR("invalid param");
    return false;
  }
  // Emptying `out` up front means each later failure leaves an empty text.
  out[0] = '\0';
  // 65 bytes meets socket_ntoa's minimum for both families.
  char ip[kSocketNtoaV6Min];
  if (len == kSocketAddrV4Len) {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(addr);
    if (!socket_ntoa(&a->sin_addr, false, ip, sizeof ip)) {
      LOG_ERR("socket_ntoa for ipv4 failed");
      return false;
    }
    int n = snprintf(out, out_size, "%s:%d", ip, static_cast<int>(ntohs(a->sin_port)));
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
      out[0] = '\0';
      LOG_ERR("[out_size=%d][need=%d]buffer too small", static_cast<int>(out_size), n + 1);
      errno = KOVA_EMSGSIZE;
      return false;
    }
    return true;
  }
  if (len == kSocketAddrV6Len) {
    // IPv6 text forms are not offered: socket_ntoa refuses them.
    socket_ntoa(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, true, ip, sizeof ip);
    LOG_ERR("socket_ntoa for ipv6 failed");
    return false;
  }
  LOG_ERR("invalid addr len %d", len);
  return false;
}

bool socket_aton(const char* text, bool ipv6, uint32_t* out) {
  if (!text || !*text || !out) {
    LOG_ERR("invalid params");
    return false;
  }
  if (ipv6) {
    LOG_ERR("IPV6 not support");
    return false;
  }
  in_addr a;
  int r = inet_pton(AF_INET, text, &a);
  // An all-ones result is refused, just as socket_addr_v4 does not accept that dotted text
  // directly.
  if (r != 1 || a.s_addr == kAllOnes) {
    LOG_ERR("inet_addr failed, %d", r);
    return false;
  }
  *out = a.s_addr;
  return true;
}

bool socket_ntoa(const void* ip, bool ipv6, char* out, size_t out_size) {
  if (!ip || !out || out_size == 0) {
    LOG_ERR("invalid params");
    return false;
  }
  out[0] = '\0';
  // The size is checked before the family, so an IPv6 call with a small buffer also sets
  // KOVA_EMSGSIZE.
  if (out_size < (ipv6 ? kSocketNtoaV6Min : kSocketNtoaV4Min)) {
    LOG_ERR("invalid params");
    errno = KOVA_EMSGSIZE;
    return false;
  }
  if (ipv6) {
    LOG_ERR("IPV6 not support");
    return false;
  }
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, ip, buf, sizeof buf)) {
    LOG_ERR("failed, %d", errno);
    return false;
  }
  memcpy(out, buf, strlen(buf) + 1);  // at most 16 bytes, out_size >= 22
  return true;
}

int socket_addr_cmp(const sockaddr* a, const sockaddr* b, int len) {
  // A zero length gives 0 even when only one pointer is null.
  if ((!a && !b) || len == 0) return 0;
  if (!a) return -1;
  if (!b) return 1;
  // The family decides first. After it, ports and addresses are compared in network byte order as
  // stored.
  if (a->sa_family != b->sa_family) return a->sa_family < b->sa_family ? -1 : 1;
  if (len == kSocketAddrV4Len) {
    const sockaddr_in* x = reinterpret_cast<const sockaddr_in*>(a);
    const sockaddr_in* y = reinterpret_cast<const sockaddr_in*>(b);
    if (x->sin_port != y->sin_port) return x->sin_port < y->sin_port ? -1 : 1;
    uint32_t wx = v4_word(a), wy = v4_word(b);
    return wx == wy ? 0 : (wx < wy ? -1 : 1);
  }
  if (len == kSocketAddrV6Len) {
    const sockaddr_in6* x = reinterpret_cast<const sockaddr_in6*>(a);
    const sockaddr_in6* y = reinterpret_cast<const sockaddr_in6*>(b);
    if (x->sin6_port != y->sin6_port) return x->sin6_port < y->sin6_port ? -1 : 1;
    return sign_of(memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr));
  }
  // An unknown length is logged and then treated as equal.
  LOG_ERR("invalid len %d", len);
  return 0;
}

int socket_addr_ip_cmp(const sockaddr* a, const sockaddr* b, int len) {
  // Unlike socket_addr_cmp, neither the family nor the port is looked at here.
  if ((!a && !b) || len == 0) return 0;
  if (!a) return -1;
  if (!b) return 1;
  if (len == kSocketAddrV4Len) {
    uint32_t wx = v4_word(a), wy = v4_word(b);
    return wx == wy ? 0 : (wx < wy ? -1 : 1);
  }
  if (len == kSocketAddrV6Len) {
    return sign_of(memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                          &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)));
  }
  LOG_ERR("invalid len %d", len);
  return 0;
}

bool operator<(const socket_addr_t& a, const socket_addr_t& b) {
  // Records that are not valid sort before valid ones, and IPv4 sorts before IPv6. This agrees
  // with operator==, so records work as ordered map keys.
  if (a.is_valid != b.is_valid) return a.is_valid < b.is_valid;
  if (a.is_v6 != b.is_v6) return a.is_v6 < b.is_v6;
  int len = a.is_v6 ? kSocketAddrV6Len : kSocketAddrV4Len;
  return socket_addr_cmp(reinterpret_cast<const sockaddr*>(&a.addr_v6),
                         reinterpret_cast<const sockaddr*>(&b.addr_v6), len) < 0;
}

bool operator==(const socket_addr_t& a, const socket_addr_t& b) {
  if (a.is_valid != b.is_valid || a.is_v6 != b.is_v6) return false;
  int len = a.is_v6 ? kSocketAddrV6Len : kSocketAddrV4Len;
  return socket_addr_cmp(reinterpret_cast<const sockaddr*>(&a.addr_v6),
                         reinterpret_cast<const sockaddr*>(&b.addr_v6), len) == 0;
}

int socket_ip_v4_kind(uint32_t ip) {
  unsigned char o[4];
  memcpy(o, &ip, sizeof o);
  if (o[0] == 0 || o[0] == 255 || (o[0] == 169 && o[1] == 254)) return 0;
  if (o[0] == 10 || o[0] == 127 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) ||
      (o[0] == 192 && o[1] == 168)) {
    return 1;
  }
  return 2;
}

bool socket_local_ip_v4(uint32_t* ips, size_t* count) {
  if (!ips || !count) {
    LOG_ERR("invalid params");
    if (count) *count = 0;
    return false;
  }
  // On entry `*count` is the capacity. It is reset so that every failure reports 0.
  size_t cap = *count;
  *count = 0;
  // The interface list gives every local address without asking a name
  // server (resolving the host's own name may leave the machine, and on many
  // systems it answers only a loop-back alias).
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LOG_ERR("[errno=%d]getifaddrs failed", errno);
    return false;
  }
  // The walk stops once the capacity is reached, and later addresses are dropped. Each interface
  // entry is taken separately, with no merging of repeats.
  for (ifaddrs* it = list; it && *count < cap; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    uint32_t w = v4_word(it->ifa_addr);
    unsigned char first;
    memcpy(&first, &w, 1);
    // The first byte is the first octet, so any 127.x address is skipped.
    if (first == 127) continue;
    ips[(*count)++] = w;
  }
  freeifaddrs(list);
  // A capacity of 0, or a host with only loop-back IPv4 addresses, gives false even though
  // getifaddrs succeeded.
  if (*count == 0) {
    LOG_ERR("no local ipv4 address");
    return false;
  }
  return true;
}
