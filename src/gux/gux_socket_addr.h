// IPv4 socket addresses: host-name resolution, "host:port" parsing, the
// address record `socket_addr_t` used as a map key by the session layer,
// conversions between dotted text and binary form, comparisons and the kind
// of an address (unusable, private, public). IPv6 is declared in the record
// but every IPv6 conversion fails with "IPV6 not support".
//
// Binary addresses are in network byte order as the platform stores them
// (`sockaddr_in::sin_addr.s_addr`). Failures are logged (source "gux_socket")
// and reported as false; where a text does not fit the caller's buffer errno
// is set to 115 (KOVA_EMSGSIZE).
//
// Thread-safety: re-entrant, no shared state. Resolution uses getaddrinfo and
// the text forms inet_pton/inet_ntop into caller buffers.
#ifndef KOVA_GUX_SOCKET_ADDR_H_
#define KOVA_GUX_SOCKET_ADDR_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "gux_stdinc.h"

// Longest host part (terminator excluded) that the "host:port" parsers take.
constexpr size_t kSocketHostMax = 127;
// Sizes of the two socket addresses the record holds.
constexpr int kSocketAddrV4Len = 16;
constexpr int kSocketAddrV6Len = 28;
// Smallest output buffers socket_ntoa accepts.
constexpr size_t kSocketNtoaV4Min = 22;
constexpr size_t kSocketNtoaV6Min = 65;
// Lookups made in all when the resolver answers with a temporary failure.
constexpr int kSocketResolveTries = 6;

// A validated IPv4 (or, declared only, IPv6) socket address. A new record is
// all zero and not valid. Records are equal when both flags are equal and
// socket_addr_cmp over 16 (IPv4) or 28 (IPv6) bytes gives 0; they are ordered
// by is_valid, then is_v6, then socket_addr_cmp.
struct socket_addr_t {
  union {
    sockaddr_in6 addr_v6{};  // zeroes all 28 bytes of a new record
    sockaddr_in addr_v4;
  };
  bool is_valid = false;
  bool is_v6 = false;
};
static_assert(sizeof(sockaddr_in) == kSocketAddrV4Len, "IPv4 socket address size");
static_assert(sizeof(sockaddr_in6) == kSocketAddrV6Len, "IPv6 socket address size");

bool operator<(const socket_addr_t& a, const socket_addr_t& b);
bool operator==(const socket_addr_t& a, const socket_addr_t& b);
inline bool operator!=(const socket_addr_t& a, const socket_addr_t& b) { return !(a == b); }

// Resolves `host` (dotted text or a name; "localhost" in any case is
// 127.0.0.1) into `out` with `port`. Names take the first IPv4 address;
// a temporary resolver failure is retried, kSocketResolveTries lookups in
// all. False for a null or empty host, a port outside 1..65535, a null `out`
// or a name that does not resolve. `out` is zeroed first (when not null).
bool socket_addr_v4(const char* host, int port, sockaddr_in* out);

// Parses "host:port" (host shorter than 128 bytes, a digit right after the
// first ':', the port is the leading decimal digits of the rest) and resolves
// it with socket_addr_v4. On any failure `out` (when not null) is 16 zeros.
bool socket_addr_v4_parse(const char* text, sockaddr_in* out);

// socket_addr_v4 into a record; success sets is_valid and clears is_v6.
// `ipv6` fails ("IPV6 not support"). On failure `out` is unchanged.
bool socket_addr(const char* host, int port, bool ipv6, socket_addr_t* out);
// "host:port" as in socket_addr_v4_parse into a record; on failure `out` is
// unchanged.
bool socket_addr_parse(const char* text, bool ipv6, socket_addr_t* out);

// Takes a raw socket address of 16 (IPv4) or 28 (IPv6) bytes; `raw` may be
// `out` itself. The record is filled and is_valid says whether the family,
// a non-zero port and (IPv4) an address other than all ones checked out; the
// result is is_valid. Any other length leaves the record unchanged (false).
bool socket_addr2(const void* raw, int raw_len, socket_addr_t* out);

// The address held by a valid record and its length (16 or 28) in `*len`
// when `len` is given. Null (and *len 0) for a record that is not valid.
// The pointer lives as long as the record.
const sockaddr* socket_addr_get(const socket_addr_t* addr, int* len);
bool socket_addr_is_valid(const socket_addr_t* addr);
bool socket_addr_is_v6(const socket_addr_t* addr);

// Writes "a.b.c.d:port" for a 16-byte address. Every failure (null or too
// small output, other lengths, IPv6) leaves `out` empty when it has room.
bool socket_addr_to_str(const sockaddr* addr, int len, char* out, size_t out_size);

// Dotted text to a binary IPv4 address (network order). The text must be a
// dotted quad; 255.255.255.255 is refused like a text that does not parse.
bool socket_aton(const char* text, bool ipv6, uint32_t* out);
// Binary IPv4 address (4 bytes at `ip`, network order) to dotted text.
// REQUIRES out_size >= kSocketNtoaV4Min (IPv4) or kSocketNtoaV6Min (IPv6,
// which then fails anyway).
bool socket_ntoa(const void* ip, bool ipv6, char* out, size_t out_size);

// Total orders over socket addresses of `len` 16 or 28 bytes: -1, 0 or 1.
// Both null or `len` 0: 0; only `a` null: -1; only `b` null: 1. The family
// decides first, then (when the ports differ) the port as stored, then the
// address as stored. socket_addr_ip_cmp looks at the address only.
int socket_addr_cmp(const sockaddr* a, const sockaddr* b, int len);
int socket_addr_ip_cmp(const sockaddr* a, const sockaddr* b, int len);

// Kind of an IPv4 address (network order, first octet = first byte):
// 0 unusable (0.x, 255.x, 169.254.x), 1 private or loop-back (10.x, 127.x,
// 172.16-31.x, 192.168.x), 2 public.
int socket_ip_v4_kind(uint32_t ip);

// The IPv4 addresses of the local interfaces, loop-back (127.x) left out.
// `*count` is the capacity of `ips` on entry and the number kept on return.
// True when at least one address was kept.
bool socket_local_ip_v4(uint32_t* ips, size_t* count);

#endif  // KOVA_GUX_SOCKET_ADDR_H_
