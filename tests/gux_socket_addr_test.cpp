/*
 * Checks the IPv4 socket address helpers. These resolve host text or "host:port" into a zeroed
 * sockaddr_in, and build a socket_addr_t record that holds an IPv4 or IPv6 address plus a valid
 * flag. Other helpers format an address as "ip:port", convert dotted quads, compare and order
 * addresses for map keys, sort an IPv4 address into unusable, private or public, and list local
 * addresses. Failures are observed through return values, zeroed or untouched outputs, errno and
 * log lines captured by log_capture_t.
 */
#include "gux/gux_socket_addr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A name that can never be sent to a name server (a label of more than 63
// bytes), so resolving it fails on this machine without any traffic.
std::string unresolvable_name(size_t len) {
  // len must be at least 8 (the length of ".invalid"); the result is exactly len bytes, so 80
  // gives a 72-byte first label, past the 63-byte limit.
  std::string s(len - 8, 'q');
  return s + ".invalid";
}

sockaddr_in v4(const char* ip, int port) {
  sockaddr_in a;
  // Zeroing the whole struct lets tests compare addresses with memcmp, including sin_zero.
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

socket_addr_t record(const char* ip, int port) {
  socket_addr_t r;
  sockaddr_in a = v4(ip, port);
  // socket_addr2 copies the sockaddr into the record and sets the valid flag.
  EXPECT_TRUE(socket_addr2(&a, sizeof a, &r));
  return r;
}

std::string to_str(const sockaddr_in& a) {
  // 32 bytes is more than the 22 that the longest "a.b.c.d:port" text needs.
  char buf[32];
  if (!socket_addr_to_str(reinterpret_cast<const sockaddr*>(&a), sizeof a, buf, sizeof buf)) {
    return "?";
  }
  return buf;
}

// Used to check that a failing call zeroed its output, rather than leaving the earlier contents.
bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

TEST(SocketAddrV4, ResolvesDottedTextAndLocalhostInAnyCase) {
  sockaddr_in a;
  ASSERT_TRUE(socket_addr_v4("LOCALHOST", 80, &a));
  EXPECT_EQ("127.0.0.1:80", to_str(a));
  EXPECT_EQ(AF_INET, a.sin_family);
  EXPECT_EQ(htons(80), a.sin_port);
  EXPECT_TRUE(all_zero(a.sin_zero, sizeof a.sin_zero));
  ASSERT_TRUE(socket_addr_v4("10.20.30.40", 65535, &a));
  EXPECT_EQ("10.20.30.40:65535", to_str(a));
}

TEST(SocketAddrV4, RefusesBadHostsPortsAndOutput) {
  log_capture_t log;
  sockaddr_in a = v4("1.2.3.4", 5);
  EXPECT_FALSE(socket_addr_v4("127.0.0.1", 0, &a));
  EXPECT_TRUE(log.contains("[host=127.0.0.1][port=0]invalid params"));
  // The output was pre-filled with another address, so the all-zero check proves the failure
  // cleared it.
  EXPECT_TRUE(all_zero(&a, sizeof a)) << "the output is zeroed";
  EXPECT_FALSE(socket_addr_v4("127.0.0.1", 65536, &a));
  EXPECT_TRUE(log.contains("[host=127.0.0.1][port=65536]invalid params"));
  EXPECT_FALSE(socket_addr_v4("127.0.0.1", -1, &a));
  EXPECT_FALSE(socket_addr_v4("", 80, &a));
  EXPECT_FALSE(socket_addr_v4(nullptr, 80, &a));
  log.clear();
  EXPECT_FALSE(socket_addr_v4("127.0.0.1", 80, nullptr));
  EXPECT_TRUE(log.contains("invalid addr"));
}

TEST(SocketAddrV4, NameThatDoesNotResolveFailsWithOneLine) {
  log_capture_t log;
  sockaddr_in a = v4("1.2.3.4", 5);
  // 80 bytes is over the label limit, so the name fails to resolve without any network traffic.
  std::string name = unresolvable_name(80);
  EXPECT_FALSE(socket_addr_v4(name.c_str(), 80, &a));
  EXPECT_TRUE(log.contains("[host=" + name + "]DNS error. errno="));
  EXPECT_EQ(1u, log.messages().size());
  EXPECT_TRUE(all_zero(&a, sizeof a));
}

TEST(SocketAddrV4Parse, TakesHostColonAndLeadingDigits) {
  struct case_t {
    std::string text;
    const char* want;  // null: fails
  };
  // After the colon, only the leading digits count ("5432x" gives 5432, "1:2" gives 1). A port
  // that is empty, non-numeric, starts with a space, is 0, is above 65535 or overflows is refused,
  // and so is text with no port or no host.
  const std::vector<case_t> cases = {
      {"127.0.0.1:5432x", "127.0.0.1:5432"},
      {"localhost:80", "127.0.0.1:80"},
      {"10.0.0.1:1:2", "10.0.0.1:1"},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:x", nullptr},
      {"127.0.0.1: 80", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:0", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:99999999999999999999", nullptr},
      {"127.0.0.1", nullptr},
      {":80", nullptr},
      {"", nullptr},
      {std::string(128, '1') + ":80", nullptr},
  };
  log_capture_t log;
  for (const case_t& c : cases) {
    sockaddr_in a = v4("9.9.9.9", 9);
    bool ok = socket_addr_v4_parse(c.text.c_str(), &a);
    if (c.want) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(c.want, to_str(a)) << c.text;
    } else {
      EXPECT_FALSE(ok) << c.text;
      // 16 is sizeof(sockaddr_in).
      EXPECT_TRUE(all_zero(&a, sizeof a)) << c.text << ": 16 zero bytes on failure";
    }
  }
  sockaddr_in a = v4("9.9.9.9", 9);
  EXPECT_FALSE(socket_addr_v4_parse(nullptr, &a));
  EXPECT_TRUE(all_zero(&a, sizeof a));
}

TEST(SocketAddrV4Parse, HostPartMustBeShorterThan128Bytes) {
  log_capture_t log;
  sockaddr_in a;
  // 127 bytes reach the resolver (which fails without traffic); 128 do not.
  EXPECT_FALSE(socket_addr_v4_parse((unresolvable_name(127) + ":80").c_str(), &a));
  // A 127-byte host reaches the resolver and fails there, while a 128-byte host is refused as a
  // bad parameter before any lookup.
  EXPECT_TRUE(log.contains("DNS error"));
  log.clear();
  EXPECT_FALSE(socket_addr_v4_parse((unresolvable_name(128) + ":80").c_str(), &a));
  EXPECT_FALSE(log.contains("DNS error"));
  EXPECT_TRUE(log.contains("invalid params"));
}

TEST(SocketAddr, FillsTheRecordOrLeavesItUntouched) {
  socket_addr_t r;
  // A default-constructed record is not valid.
  EXPECT_FALSE(socket_addr_is_valid(&r)) << "a new record is not valid";
  ASSERT_TRUE(socket_addr("localhost", 8080, false, &r));
  EXPECT_TRUE(socket_addr_is_valid(&r));
  EXPECT_FALSE(socket_addr_is_v6(&r));
  EXPECT_EQ("127.0.0.1:8080", to_str(r.addr_v4));

  // The snapshot shows that each failing call below, whether from an IPv6 request, a bad port, an
  // empty host or bad text, leaves the earlier contents byte for byte.
  socket_addr_t before = r;
  log_capture_t log;
  EXPECT_FALSE(socket_addr("127.0.0.1", 80, true, &r));
  EXPECT_TRUE(log.contains("IPV6 not support"));
  EXPECT_FALSE(socket_addr("127.0.0.1", 0, false, &r));
  EXPECT_TRUE(log.contains("socket_addr_v4 faield"));
  EXPECT_FALSE(socket_addr("127.0.0.1", 65536, false, &r));
  EXPECT_FALSE(socket_addr("", 80, false, &r));
  EXPECT_FALSE(socket_addr_parse("127.0.0.1:x", false, &r));
  EXPECT_FALSE(socket_addr_parse("127.0.0.1:80", true, &r));
  EXPECT_EQ(0, memcmp(&before, &r, sizeof r)) << "failures leave the record untouched";

  ASSERT_TRUE(socket_addr_parse("10.1.1.1:77", false, &r));
  EXPECT_EQ("10.1.1.1:77", to_str(r.addr_v4));
}

TEST(SocketAddr2, ChecksFamilyPortAndAddress) {
  struct case_t {
    const char* name;
    int family;
    int port;
    const char* ip;
    bool valid;
    const char* line;
  };
  // Family must be AF_INET for a 16-byte input, the port must be non-zero, and the all-ones
  // address is refused; the log names the bad value.
  const case_t cases[] = {
      {"ok", AF_INET, 80, "10.0.0.1", true, nullptr},
      {"family", AF_INET6, 80, "10.0.0.1", false, "invalid family 10"},
      {"port", AF_INET, 0, "10.0.0.1", false, "invalid port 0"},
      {"all ones", AF_INET, 80, "255.255.255.255", false, "invalid addr 255.255.255.255"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t log;
    sockaddr_in a = v4(c.ip, c.port);
    a.sin_family = static_cast<sa_family_t>(c.family);
    socket_addr_t r;
    EXPECT_EQ(c.valid, socket_addr2(&a, sizeof a, &r));
    EXPECT_EQ(c.valid, socket_addr_is_valid(&r));
    EXPECT_FALSE(socket_addr_is_v6(&r));
    // The input is copied into the record even when the check fails; only the valid flag differs.
    EXPECT_EQ(0, memcmp(&a, &r.addr_v4, sizeof a)) << "copied either way";
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
  }
}

TEST(SocketAddr2, TakesIpv6AddressesAndAliasedInput) {
  socket_addr_t r;
  sockaddr_in6 a6;
  memset(&a6, 0, sizeof a6);
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(443);
  a6.sin6_addr.s6_addr[15] = 1;
  // A 28-byte sockaddr_in6 input is taken as IPv6; its family field must then be AF_INET6, or it
  // is refused as "invalid family 2".
  ASSERT_TRUE(socket_addr2(&a6, sizeof a6, &r));
  EXPECT_TRUE(socket_addr_is_v6(&r));
  int len = 0;
  const sockaddr* got = socket_addr_get(&r, &len);
  ASSERT_NE(nullptr, got);
  // 28 is sizeof(sockaddr_in6); for IPv4 records get reports 16.
  EXPECT_EQ(28, len);
  EXPECT_EQ(0, memcmp(&a6, got, sizeof a6));

  a6.sin6_family = AF_INET;
  log_capture_t log;
  EXPECT_FALSE(socket_addr2(&a6, sizeof a6, &r));
  EXPECT_TRUE(log.contains("invalid family 2"));

  // The record's own address as input.
  socket_addr_t s = record("10.9.8.7", 6);
  // The source and the destination may overlap.
  ASSERT_TRUE(socket_addr2(&s.addr_v4, sizeof s.addr_v4, &s));
  EXPECT_EQ("10.9.8.7:6", to_str(s.addr_v4));

  socket_addr_t before = s;
  // A length that is neither 16 nor 28 is refused, and the record is not modified.
  EXPECT_FALSE(socket_addr2(&s.addr_v4, 20, &s));
  EXPECT_TRUE(log.contains("invalid a_len 20"));
  EXPECT_EQ(0, memcmp(&before, &s, sizeof s)) << "other lengths leave the record unchanged";
}

TEST(SocketAddrGet, ReturnsTheAddressOfAValidRecordOnly) {
  log_capture_t log;
  socket_addr_t r;
  int len = 99;
  // An invalid record gives null and sets the length to 0; the length pointer itself may be null.
  EXPECT_EQ(nullptr, socket_addr_get(&r, &len));
  EXPECT_EQ(0, len);
  EXPECT_TRUE(log.contains("is_valid = 0"));
  r = record("1.2.3.4", 5);
  ASSERT_NE(nullptr, socket_addr_get(&r, &len));
  EXPECT_EQ(16, len);
  EXPECT_NE(nullptr, socket_addr_get(&r, nullptr));
  EXPECT_FALSE(socket_addr_is_valid(nullptr));
  EXPECT_FALSE(socket_addr_is_v6(nullptr));
}

TEST(SocketAddrToStr, WritesDottedAddressColonPort) {
  sockaddr_in a = v4("10.1.2.3", 9000);
  char buf[22];
  ASSERT_TRUE(socket_addr_to_str(reinterpret_cast<sockaddr*>(&a), 16, buf, sizeof buf));
  EXPECT_STREQ("10.1.2.3:9000", buf);
  // The longest text takes all 22 bytes.
  a = v4("255.255.255.254", 65535);
  ASSERT_TRUE(socket_addr_to_str(reinterpret_cast<sockaddr*>(&a), 16, buf, sizeof buf));
  EXPECT_STREQ("255.255.255.254:65535", buf);
}

TEST(SocketAddrToStr, FailuresLeaveTheOutputEmpty) {
  log_capture_t log;
  sockaddr_in a = v4("255.255.255.254", 65535);
  char buf[64];
  memcpy(buf, "junk", 5);
  errno = 0;
  // One byte short is refused with KOVA_EMSGSIZE and a single log line, and the buffer is left as
  // an empty string.
  EXPECT_FALSE(socket_addr_to_str(reinterpret_cast<sockaddr*>(&a), 16, buf, 21));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(KOVA_EMSGSIZE, errno);
  EXPECT_EQ(1u, log.messages().size());

  memcpy(buf, "junk", 5);
  // A 28-byte length is treated as IPv6 and fails in the IPv6 formatting step; a length of 8 fails
  // the length check.
  EXPECT_FALSE(socket_addr_to_str(reinterpret_cast<sockaddr*>(&a), 28, buf, sizeof buf));
  EXPECT_STREQ("", buf);
  EXPECT_TRUE(log.contains("socket_ntoa for ipv6 failed"));
  memcpy(buf, "junk", 5);
  EXPECT_FALSE(socket_addr_to_str(reinterpret_cast<sockaddr*>(&a), 8, buf, sizeof buf));
  EXPECT_STREQ("", buf);
  EXPECT_TRUE(log.contains("invalid addr len 8"));
  EXPECT_FALSE(socket_addr_to_str(nullptr, 16, buf, sizeof buf));
  EXPECT_TRUE(log.contains("invalid param"));
}

TEST(SocketNtoa, NeedsRoomFor22BytesAndIpv4) {
  uint32_t ip = 0;
  ASSERT_TRUE(socket_aton("192.168.0.10", false, &ip));
  char buf[80];
  // socket_ntoa also wants 22 bytes even though a bare IP needs fewer; 21 is refused.
  ASSERT_TRUE(socket_ntoa(&ip, false, buf, 22));
  EXPECT_STREQ("192.168.0.10", buf);

  log_capture_t log;
  errno = 0;
  EXPECT_FALSE(socket_ntoa(&ip, false, buf, 21));
  EXPECT_TRUE(log.contains("invalid params"));
  EXPECT_EQ(KOVA_EMSGSIZE, errno);
  EXPECT_STREQ("", buf);
  EXPECT_FALSE(socket_ntoa(&ip, true, buf, 64));
  EXPECT_FALSE(socket_ntoa(&ip, true, buf, sizeof buf));
  EXPECT_TRUE(log.contains("IPV6 not support"));
  EXPECT_FALSE(socket_ntoa(nullptr, false, buf, sizeof buf));
  EXPECT_FALSE(socket_ntoa(&ip, false, nullptr, 22));
}

TEST(SocketAton, ParsesDottedQuadsOnly) {
  struct case_t {
    const char* text;
    bool ok;
  };
  // Only complete dotted quads with each part 0..255 and nothing after them are accepted. All-ones
  // is refused like unparsable text, as the "inet_addr failed" log suggests.
  const case_t cases[] = {
      {"0.0.0.0", true},          {"127.0.0.1", true}, {"255.255.255.254", true},
      {"255.255.255.255", false}, {"1.2.3", false},    {"1.2.3.256", false},
      {"a.b.c.d", false},         {"1.2.3.4 ", false}, {"", false},
  };
  log_capture_t log;
  for (const case_t& c : cases) {
    uint32_t ip = 7;
    EXPECT_EQ(c.ok, socket_aton(c.text, false, &ip)) << c.text;
    if (c.ok) {
      in_addr want;
      inet_pton(AF_INET, c.text, &want);
      EXPECT_EQ(want.s_addr, ip) << c.text << ": network order";
    }
  }
  // The text-to-address step logs the failure; asking for IPv6 is refused as unsupported.
  EXPECT_TRUE(log.contains("inet_addr failed, 0"));
  uint32_t ip;
  EXPECT_FALSE(socket_aton("1.2.3.4", true, &ip));
  EXPECT_TRUE(log.contains("IPV6 not support"));
  EXPECT_FALSE(socket_aton("1.2.3.4", false, nullptr));
  EXPECT_FALSE(socket_aton(nullptr, false, &ip));
}

TEST(SocketAddrCmp, OrdersByFamilyPortThenAddress) {
  sockaddr_in a = v4("10.0.0.1", 80);
  sockaddr_in b = v4("10.0.0.2", 80);
  auto sa = [](const sockaddr_in& x) { return reinterpret_cast<const sockaddr*>(&x); };
  // Null sorts before any address, two nulls compare equal, and a length of 0 compares equal.
  EXPECT_EQ(0, socket_addr_cmp(nullptr, nullptr, 16));
  EXPECT_EQ(0, socket_addr_cmp(sa(a), sa(b), 0));
  EXPECT_EQ(-1, socket_addr_cmp(nullptr, sa(b), 16));
  EXPECT_EQ(1, socket_addr_cmp(sa(a), nullptr, 16));
  EXPECT_EQ(0, socket_addr_cmp(sa(a), sa(a), 16));
  EXPECT_EQ(-socket_addr_cmp(sa(b), sa(a), 16), socket_addr_cmp(sa(a), sa(b), 16));
  EXPECT_NE(0, socket_addr_cmp(sa(a), sa(b), 16));

  // The port (as stored) decides before the address.
  sockaddr_in c = v4("10.0.0.2", 81);
  // The expected sign comes from the stored network-order values, so it holds on either byte
  // order.
  int by_port = a.sin_port < c.sin_port ? -1 : 1;
  EXPECT_EQ(by_port, socket_addr_cmp(sa(b), sa(c), 16));
  EXPECT_EQ(by_port, socket_addr_cmp(sa(a), sa(c), 16));
  EXPECT_EQ(0, socket_addr_ip_cmp(sa(b), sa(c), 16)) << "ip_cmp ignores the port";

  // The family decides first.
  sockaddr_in d = a;
  // AF_UNIX is numerically below AF_INET, so d sorts first whatever its port and address.
  d.sin_family = AF_UNIX;
  EXPECT_EQ(-1, socket_addr_cmp(sa(d), sa(a), 16));
  // Bytes after the address take no part.
  sockaddr_in e = a;
  e.sin_zero[3] = 9;
  EXPECT_EQ(0, socket_addr_cmp(sa(a), sa(e), 16));
}

TEST(SocketAddrCmp, ComparesIpv6PortThenSixteenAddressBytes) {
  sockaddr_in6 a, b;
  memset(&a, 0, sizeof a);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(1);
  b = a;
  b.sin6_addr.s6_addr[0] = 1;
  auto sa = [](const sockaddr_in6& x) { return reinterpret_cast<const sockaddr*>(&x); };
  EXPECT_EQ(-1, socket_addr_cmp(sa(a), sa(b), 28));
  EXPECT_EQ(1, socket_addr_ip_cmp(sa(b), sa(a), 28));
  b.sin6_addr = a.sin6_addr;
  b.sin6_scope_id = 5;
  // Only the family, port and 16 address bytes are compared; sin6_scope_id is ignored.
  EXPECT_EQ(0, socket_addr_cmp(sa(a), sa(b), 28));
}

TEST(SocketAddrOrder, WorksAsAMapKey) {
  socket_addr_t invalid;
  socket_addr_t v6;
  sockaddr_in6 a6;
  memset(&a6, 0, sizeof a6);
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(1);
  ASSERT_TRUE(socket_addr2(&a6, sizeof a6, &v6));
  // z differs from x only by its port.
  socket_addr_t x = record("10.0.0.1", 80), y = record("10.0.0.2", 80), z = record("10.0.0.1", 81);

  EXPECT_TRUE(invalid < x) << "not valid sorts first";
  EXPECT_TRUE(x < v6) << "IPv4 before IPv6";
  EXPECT_FALSE(v6 < x);
  EXPECT_TRUE((x < y) != (y < x));
  EXPECT_FALSE(x < x);

  std::map<socket_addr_t, int> m;
  m[x] = 1;
  m[y] = 2;
  m[z] = 3;
  m[v6] = 4;
  m[invalid] = 5;
  m[record("10.0.0.1", 80)] = 6;  // same key as x
  // Re-inserting a record equal to x overwrites x's entry, so five distinct keys remain.
  EXPECT_EQ(5u, m.size());
  EXPECT_EQ(6, m[x]);
  EXPECT_EQ(2, m[y]);
  EXPECT_EQ(3, m[z]);
  EXPECT_TRUE(x == record("10.0.0.1", 80));
  EXPECT_TRUE(x != z);
  EXPECT_TRUE(x != invalid);
}

TEST(SocketIpV4Kind, SortsUnusablePrivateAndPublic) {
  struct case_t {
    const char* ip;
    int kind;
  };
  // 0 for 0.x, 255.x and 169.254.x; 1 for 10.x, 127.x, 172.16 to 172.31 and 192.168.x; 2
  // otherwise. The neighbours just outside each range check its edges.
  const case_t cases[] = {
      {"0.1.2.3", 0},    {"255.0.0.1", 0},  {"169.254.1.1", 0}, {"169.253.1.1", 2},
      {"10.1.2.3", 1},   {"127.0.0.1", 1},  {"172.15.0.1", 2},  {"172.16.0.1", 1},
      {"172.31.9.9", 1}, {"172.32.0.1", 2}, {"192.168.1.1", 1}, {"192.169.1.1", 2},
      {"8.8.8.8", 2},
  };
  for (const case_t& c : cases) {
    uint32_t ip = 0;
    ASSERT_TRUE(inet_pton(AF_INET, c.ip, &ip) == 1) << c.ip;
    EXPECT_EQ(c.kind, socket_ip_v4_kind(ip)) << c.ip;
  }
}

TEST(SocketLocalIpV4, KeepsNonLoopbackAddressesUpToTheCapacity) {
  uint32_t ips[16];
  size_t count = 16;
  log_capture_t log;
  // count goes in as the array capacity and comes back as the number stored; the machine's
  // interfaces decide the result, so only consistency is checked.
  bool ok = socket_local_ip_v4(ips, &count);
  EXPECT_EQ(ok, count > 0);
  for (size_t i = 0; i < count; ++i) {
    unsigned char first;
    // In network order, the first byte is the first octet, so no loopback 127.x address is
    // returned.
    memcpy(&first, &ips[i], 1);
    EXPECT_NE(127, first);
  }
  size_t none = 0;
  // A capacity of 0 fails and leaves the count at 0.
  EXPECT_FALSE(socket_local_ip_v4(ips, &none));
  EXPECT_EQ(0u, none);
  if (ok) {
    size_t one = 1;
    EXPECT_TRUE(socket_local_ip_v4(ips, &one));
    EXPECT_EQ(1u, one);
  }
}

}  // namespace
