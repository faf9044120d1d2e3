// The per-thread scratch holder: growable byte strings and lists that hot
// paths (character-set conversion, block compression, snappy, JSON, request
// building) reuse instead of allocating on every call. Each thread gets its
// own holder on its first request; it is released when the thread ends.
//
// Thread-safety: a holder belongs to its thread. instance() may be called from
// any thread and returns that thread's holder; the buffers it hands out must
// not be passed to other threads. A thread's holder lives until the thread
// ends (the process's main thread: until the process ends).
#ifndef KOVA_TLS_GUX_H_
#define KOVA_TLS_GUX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A first-in first-out list of released blocks, chained through the blocks
// themselves (each holds the next one's address at `link_offset`), so keeping
// a block costs no allocation. It keeps at most `cap` blocks; push refuses the
// rest and the caller returns them to the heap. Every block kept here must
// come from std::malloc: the list releases them with std::free when it ends.
class tls_free_fifo_t {
 public:
  // REQUIRES: every block pushed has room for a pointer at link_offset.
  tls_free_fifo_t(size_t link_offset, size_t cap) : m_link_offset(link_offset), m_cap(cap) {}
  ~tls_free_fifo_t();
  tls_free_fifo_t(const tls_free_fifo_t&) = delete;
  tls_free_fifo_t& operator=(const tls_free_fifo_t&) = delete;

  // Appends `block` at the back; false (block untouched) when the list is full.
  bool push(void* block);
  // Takes the front block; null when the list is empty.
  void* pop();
  size_t size() const { return m_size; }
  size_t cap() const { return m_cap; }

 private:
  void* next_of(void* block) const;
  void set_next(void* block, void* next) const;

  size_t m_link_offset;
  size_t m_cap;
  size_t m_size = 0;
  void* m_head = nullptr;
  void* m_tail = nullptr;
};

// Free lists of the JSON reader: released 72-byte nodes (chained through
// their first word) and released 32-byte short blocks (chained through their
// second word: the first holds the block's size header, which must survive).
struct tls_json_ctxt_t {
  // Blocks each list keeps for reuse; beyond that a release goes to the heap.
  static constexpr size_t kCap = 4096;

  tls_free_fifo_t nodes{0, kCap};
  tls_free_fifo_t b32{8, kCap};
};

// An address with a length, zeroed at creation.
struct tls_ptr_len_t {
  void* ptr;
  size_t len;
};

class tls_gux_t {
 public:
  tls_gux_t();
  ~tls_gux_t();
  tls_gux_t(const tls_gux_t&) = delete;
  tls_gux_t& operator=(const tls_gux_t&) = delete;

  // The calling thread's holder, created on first use; null (logged) when the
  // thread-local slot or the holder cannot be had.
  static tls_gux_t* instance();
  // Holders alive in the process (created and not yet released).
  static int64_t live_count();

  // General strings and lists.
  std::string m_str1;
  std::string m_str2;
  std::vector<std::string> m_list1;
  std::vector<std::string> m_list2;
  std::string m_str3;
  // Block compression contexts: integer (shared with freezing), float, double.
  std::string m_block_ctxt_int;
  std::string m_block_ctxt_float;
  std::string m_block_ctxt_double;
  // Character-set conversion scratch (charset_get_buf).
  std::string m_charset_buf;
  // Snappy scratch: fragment gathering and the compressed fragment.
  std::string m_snappy_scratch;
  std::string m_snappy_output;
  // Pipe buffers 1 and 0 (pipe_get_buf).
  std::string m_pipe_buf1;
  std::string m_pipe_buf0;
  tls_json_ctxt_t m_json;
  // Request buffer (http_build_req_get_buf), one fixed size per thread.
  std::string m_http_req_buf;
  int32_t m_reserved = 0;
  tls_ptr_len_t m_pairs_a[10] = {};
  tls_ptr_len_t m_pairs_b[14] = {};
};

// The thread's conversion scratch emptied and resized to max_len zero bytes.
// Null (logged) when max_len <= 0, without a holder, or on lack of memory.
// Valid until the next call on this thread.
void* charset_get_buf(int max_len);

// Pipe buffer 1 (which != 0) or 0, emptied and resized to max_len zero bytes
// (max_len 0 gives an empty, terminated buffer). Null (logged) for a negative
// max_len, without a holder, or on lack of memory.
char* pipe_get_buf(int which, int max_len);

// The thread's request buffer, which has one size for the thread's lifetime.
// The first call with bytes > 0 creates it zero-filled and sets *created to 1;
// later calls with the same size return it with its content kept and leave
// *created alone; any other size, or bytes <= 0 before creation, logs, sets
// *created to 0 and returns null.
char* http_build_req_get_buf(int bytes, int* created);

#endif  // KOVA_TLS_GUX_H_
