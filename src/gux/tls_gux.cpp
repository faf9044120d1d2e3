/*
 * Hands each thread its own tls_gux_t through a thread-local holder, and counts live holders in a
 * process-wide atomic that the constructor and destructor adjust. Most buffer getters reset one of
 * the holder's strings to the requested number of zero bytes and return its storage. The request
 * buffer differs: it is created once and then handed back only at that same size. tls_free_fifo_t
 * keeps released blocks in a list linked through the blocks' own bytes.
 */
#include "gux/tls_gux.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "gux/gux_log.h"
#include "gux/gux_tls.h"

#define KOVA_LOG_SRC "tls_gux"

namespace {

std::atomic<int64_t> g_live{0};

tls_object_t<tls_gux_t> g_holder{"tls_gux_t"};

// Empties `s` and fills it with max_len zero bytes; null on lack of memory.
char* zero_fill(std::string& s, int max_len) {
  // Catching std::exception covers both bad_alloc and length_error from resize. Because clear runs
  // first, resize fills every byte with zero.
  try {
    s.clear();
    s.resize(static_cast<size_t>(max_len));
  } catch (const std::exception&) {
    return nullptr;
  }
  // For max_len 0 this points at the empty string's terminator.
  return &s[0];
}

}  // namespace

tls_free_fifo_t::~tls_free_fifo_t() {
  while (void* block = pop()) std::free(block);
}

void* tls_free_fifo_t::next_of(void* block) const {
  void* next;
  // memcpy reads the link without needing the offset to be pointer-aligned.
  std::memcpy(&next, static_cast<char*>(block) + m_link_offset, sizeof next);
  return next;
}

void tls_free_fifo_t::set_next(void* block, void* next) const {
  std::memcpy(static_cast<char*>(block) + m_link_offset, &next, sizeof next);
}

bool tls_free_fifo_t::push(void* block) {
  // Tested before any write, so a refused block is left untouched.
  if (m_size >= m_cap) return false;
  set_next(block, nullptr);
  if (m_tail) {
    set_next(m_tail, block);
  } else {
    m_head = block;
  }
  m_tail = block;
  ++m_size;
  return true;
}

void* tls_free_fifo_t::pop() {
  void* block = m_head;
  if (!block) return nullptr;
  m_head = next_of(block);
  // Taking the last block also clears the tail, so the next push sets the head again.
  if (!m_head) m_tail = nullptr;
  --m_size;
  return block;
}

tls_gux_t::tls_gux_t() { g_live.fetch_add(1); }

tls_gux_t::~tls_gux_t() { g_live.fetch_sub(1); }

int64_t tls_gux_t::live_count() { return g_live.load(); }

tls_gux_t* tls_gux_t::instance() { return g_holder.get(); }

void* charset_get_buf(int max_len) {
  tls_gux_t* tls = max_len > 0 ? tls_gux_t::instance() : nullptr;
  if (!tls) {
    LOG_ERR("[max_len=%d]tls_gux_t::instance() return NULL or invalid max_len", max_len);
    return nullptr;
  }
  char* p = zero_fill(tls->m_charset_buf, max_len);
  if (!p) LOG_ERR("bad_alloc");
  return p;
}

char* pipe_get_buf(int which, int max_len) {
  if (max_len < 0) {
    LOG_ERR("[max_len=%d]invalid max_len", max_len);
    return nullptr;
  }
  tls_gux_t* tls = tls_gux_t::instance();
  if (!tls) {
    LOG_ERR("[max_len=%d]tls_gux_t::instance() return NULL", max_len);
    return nullptr;
  }
  char* p = zero_fill(which ? tls->m_pipe_buf1 : tls->m_pipe_buf0, max_len);
  if (!p) LOG_ERR("bad_alloc");
  return p;
}

char* http_build_req_get_buf(int bytes, int* created) {
  int ignored = 0;
  if (!created) created = &ignored;
  tls_gux_t* tls = tls_gux_t::instance();
  if (!tls) {
    LOG_ERR("[max_len=%d]tls_gux_t::instance() return NULL", bytes);
    *created = 0;
    return nullptr;
  }
  std::string& buf = tls->m_http_req_buf;
  if (!buf.empty()) {
    if (bytes >= 0 && buf.size() == static_cast<size_t>(bytes)) return &buf[0];
    LOG_ERR("[bytes=%d, %d]bytes not match", bytes, static_cast<int>(buf.size()));
    *created = 0;
    return nullptr;
  }
  if (bytes <= 0) {
    LOG_ERR("[bytes=%d]0 bytes", bytes);
    *created = 0;
    return nullptr;
  }
  char* p = zero_fill(buf, bytes);
  if (!p) {
    LOG_ERR("bad_alloc");
    *created = 0;
    return nullptr;
  }
  *created = 1;
  return p;
}
