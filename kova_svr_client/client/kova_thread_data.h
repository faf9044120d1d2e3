// The per-thread client data: the thread's connection slots (one per server
// address), the frame reassembly buffer, and the thread's copies of the
// session texts that the handle hands out. (The column codecs keep their
// per-thread contexts themselves; a result's streams belong to its client
// object.)
//
// A thread gets its record from kova_global_t::get_global_data() on first
// use; the record is released when the thread ends, which closes the
// thread's sockets.
//
// Thread-safety: a record is only ever touched by its own thread.
#ifndef KOVA_KOVA_THREAD_DATA_H_
#define KOVA_KOVA_THREAD_DATA_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/kova_cli_net_conn.h"
#include "gux/gux_socket_addr.h"

struct kova_thread_data_t {
  kova_thread_data_t();
  ~kova_thread_data_t();
  kova_thread_data_t(const kova_thread_data_t&) = delete;
  kova_thread_data_t& operator=(const kova_thread_data_t&) = delete;

  // Records alive in the process (created and not yet released).
  static int64_t live_count();

  int32_t size;  // sizeof the record, set at creation
  // Connection slots keyed by server address (map nodes never move, so a
  // slot's address stays valid while the thread lives).
  std::map<socket_addr_t, conn_slot_t> conn_slots;
  std::string cmr_buf;  // reassembly buffer of compression frames
  // The texts handed out by the user_name and server_addr_str slots.
  std::string user_name_text;
  std::string server_addr_text;
};

#endif  // KOVA_KOVA_THREAD_DATA_H_
