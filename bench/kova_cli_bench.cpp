// Round trips of the diagnostic echo (call_test through the client handle:
// framing-free packets, the exchange with its checks, the development server
// answering in a scrambled frame) against a plain TCP ping-pong of the same
// sizes with a bare echo thread, both on loopback in the same run; one and
// two client threads.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kova/kova.h"
#include "kova_server.h"

namespace {

constexpr int kRequest = 64;   // bytes sent per call
constexpr int kResponse = 64;  // bytes answered per call

// The development server, in process, for the whole run.
kova_server_t* dev_server() {
  static kova_server_t* server = [] {
    sockaddr_in listen{};
    listen.sin_family = AF_INET;
    listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* s = new kova_server_t(listen, server_faults_t());
    server_register_builtin_handlers(&s->handlers());
    s->start();
    return s;
  }();
  return server;
}

void BM_roundtrip_kova(benchmark::State& state) {
  if (state.thread_index() == 0) {
    kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
    std::string text = "user=bench;passwd=x;server=" + dev_server()->address_text();
    h->connect(text.c_str());
  }
  kova_v3_t* h = kova_v3_tls(KOVA_V3_VERSION);
  for (auto _ : state) {
    if (h->call_test(h, kRequest, kResponse) != 0) {
      state.SkipWithError("call_test failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_roundtrip_kova)->UseRealTime()->Threads(1)->Threads(2);

// A bare echo peer: answers every kRequest bytes with kResponse bytes.
class echo_peer_t {
 public:
  echo_peer_t() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listen, 16);
    socklen_t len = sizeof m_addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&m_addr), &len);
    m_thread = std::thread([this] {
      for (;;) {
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([fd] {
          char buf[kRequest > kResponse ? kRequest : kResponse] = {};
          for (;;) {
            int got = 0;
            while (got < kRequest) {
              ssize_t n = recv(fd, buf + got, kRequest - got, 0);
              if (n <= 0) {
                close(fd);
                return;
              }
              got += static_cast<int>(n);
            }
            if (send(fd, buf, kResponse, MSG_NOSIGNAL) != kResponse) break;
          }
          close(fd);
        }).detach();
      }
    });
    m_thread.detach();
  }
  const sockaddr_in& addr() const { return m_addr; }

 private:
  int m_listen = -1;
  sockaddr_in m_addr{};
  std::thread m_thread;
};

echo_peer_t* echo_peer() {
  static echo_peer_t* peer = new echo_peer_t();
  return peer;
}

void BM_roundtrip_baseline(benchmark::State& state) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connect(fd, reinterpret_cast<const sockaddr*>(&echo_peer()->addr()), sizeof(sockaddr_in));
  char buf[kRequest > kResponse ? kRequest : kResponse];
  memset(buf, 'a', sizeof buf);
  for (auto _ : state) {
    send(fd, buf, kRequest, MSG_NOSIGNAL);
    int got = 0;
    while (got < kResponse) {
      ssize_t n = recv(fd, buf + got, kResponse - got, 0);
      if (n <= 0) break;
      got += static_cast<int>(n);
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_roundtrip_baseline)->UseRealTime()->Threads(1)->Threads(2);

}  // namespace
