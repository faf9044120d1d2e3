// Command-line options of kova-server (see kova_server_options.h).
#include "kova_server_options.h"

#include <arpa/inet.h>

#include <cstring>

#include "gux/gux_socket_addr.h"

namespace {

constexpr char kDefaultListen[] = "127.0.0.1:0";

}  // namespace

bool server_parse_listen(const char* text, sockaddr_in* out) {
  if (!text) return false;
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return false;
  const size_t host_len = static_cast<size_t>(colon - text);
  if (host_len > kSocketHostMax) return false;
  uint32_t port = 0;
  if (!server_parse_u32(colon + 1, UINT16_MAX, &port)) return false;
  char host[kSocketHostMax + 1];
  memcpy(host, text, host_len);
  host[host_len] = '\0';
  sockaddr_in addr{};
  // The resolver wants a usable port; the one asked for is put in afterwards.
  if (!socket_addr_v4(host, 1, &addr)) return false;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  *out = addr;
  return true;
}

bool server_options_parse(int argc, const char* const* argv, server_options_t* out,
                          std::string* error) {
  if (!server_parse_listen(kDefaultListen, &out->listen)) {
    *error = "cannot resolve the default listen address";
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0) {
      out->help = true;
      continue;
    }
    if (strcmp(opt, "--listen") == 0 || strcmp(opt, "--log-dir") == 0) {
      if (i + 1 >= argc || !*argv[i + 1]) {
        *error = std::string(opt) + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (strcmp(opt, "--listen") == 0) {
        if (!server_parse_listen(value, &out->listen)) {
          *error = std::string("invalid --listen address: ") + value;
          return false;
        }
      } else {
        out->log_dir = value;
      }
      continue;
    }
    const int r = server_faults_parse(argc, argv, &i, &out->faults, error);
    if (r < 0) return false;
    if (r == 0) {
      *error = std::string("unknown option: ") + opt;
      return false;
    }
  }
  return true;
}

std::string server_options_usage() {
  return std::string(
             "usage: kova-server [--listen HOST:PORT] [--log-dir DIR] [faults]\n"
             "  --listen HOST:PORT      TCP and UDP address (default 127.0.0.1:0, any free "
             "port)\n"
             "  --log-dir DIR           log directory (default: LOG beside the executable)\n") +
         server_faults_usage();
}
