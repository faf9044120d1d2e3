#include "client/kova_thread_data.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_live{0};

}  // namespace

kova_thread_data_t::kova_thread_data_t() : size(static_cast<int32_t>(sizeof(kova_thread_data_t))) {
  g_live.fetch_add(1);
}

// The slots' connections close their sockets as the map is destroyed.
kova_thread_data_t::~kova_thread_data_t() { g_live.fetch_sub(1); }

int64_t kova_thread_data_t::live_count() { return g_live.load(); }
