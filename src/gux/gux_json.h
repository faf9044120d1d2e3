// A small JSON reader for host programs: json_parse turns a text into a tree
// of plain gux_json_t records that the host walks directly, and json_free
// gives the tree back. Nodes and strings of at most 23 bytes come from
// first-in first-out free lists in the calling thread's tls_gux_t holder, so
// parsing many small documents stops touching the heap once the lists are
// warm; a caller may put its own allocators in their place through the hooks
// record. The library itself parses no JSON; hosts reach these functions
// through their handle's tools table.
//
// Limits: containers nest at most kJsonMaxDepth deep (deeper is a syntax
// error); a free list keeps at most tls_json_ctxt_t::kCap blocks, releases
// beyond that go back to the heap.
//
// Thread-safety: a hooks record is used by one thread at a time (it holds the
// last error position). Trees may be released on any thread; their short
// blocks (and nodes, with the default hooks) then join that thread's lists.
#ifndef KOVA_GUX_JSON_H_
#define KOVA_GUX_JSON_H_

#include <cstddef>
#include <cstdint>

#include "kova/kova_json.h"

struct tls_json_ctxt_t;

// Node types (gux_json_t::type); the records and their layout are the public
// ones of kova/kova_json.h.
enum : int32_t {
  kJsonFalse = KOVA_JSON_FALSE,
  kJsonTrue = KOVA_JSON_TRUE,
  kJsonNull = KOVA_JSON_NULL,
  kJsonNumber = KOVA_JSON_NUMBER,
  kJsonString = KOVA_JSON_STRING,
  kJsonArray = KOVA_JSON_ARRAY,
  kJsonObject = KOVA_JSON_OBJECT,
  kJsonNotOwner = KOVA_JSON_NOT_OWNER,
};

// Containers nested deeper than this make json_parse fail.
constexpr int kJsonMaxDepth = KOVA_JSON_MAX_DEPTH;

// Fills *out with the defaults (the per-thread node lists, the standard heap
// for long strings, no error). A `user` record's node pair replaces the
// default pair when both of its functions are set; its string pair likewise.
// Returns 0, or 22 (nothing done) for a null out.
int json_hooks_init(gux_json_hooks_t* out, const gux_json_hooks_t* user);

// Parses the one value at the start of `text` (null reads as ""), within
// `len` bytes (len <= 0: up to the terminating zero); bytes after that value
// are not examined. Returns the root node, owned by the caller until
// json_free. On failure returns null, having released everything it built;
// hooks->error is the offending position after a syntax error (an unexpected
// byte, a key that is not a string, a lone '-', nesting deeper than
// kJsonMaxDepth) and null when the text ran out or memory did.
// REQUIRES: hooks prepared by json_hooks_init.
gux_json_t* json_parse(gux_json_hooks_t* hooks, const char* text, int len);

// Releases `node`, its following siblings and everything below them, using
// hooks whose node_free and free match the allocators that built them. Works
// without recursion, so any depth is fine. A null node (or hooks) does
// nothing.
void json_free(gux_json_hooks_t* hooks, gux_json_t* node);

namespace gux_json {

// The calling thread's free lists; null (logged) without a holder.
tls_json_ctxt_t* gux_json_tls();

// The default node allocator: only sizeof(gux_json_t) is accepted (anything
// else logs and gives null); the front of the thread's node list, else the
// heap. The node's content is left as it was.
void* node_malloc(size_t size);
// Appends `node` to the thread's node list, or frees it to the heap when the
// list is full or the thread has none. Null does nothing.
void node_free(void* node);

// A 32-byte short block with its header (24) in place, as its first 8 bytes;
// null (logged) when none can be had.
void* b32_malloc();
// Returns a short block (the header's address) to the thread's list, or to
// the heap when the list is full or missing. A header other than 24 is logged
// and the block left alone. Null does nothing.
void b32_free(void* block);

}  // namespace gux_json

#endif  // KOVA_GUX_JSON_H_
