// Feeds arbitrary text to the JSON reader and releases what it builds.
// Checks that a failure leaves an error position inside the text (or none)
// and releases every node and long string; that a tree is well formed:
// siblings linked both ways, keys exactly on object members, strings
// terminated at their length in blocks of the right kind, nesting within the
// limit; and that json_free gives everything back.
//
// Input layout:
//   byte 0     bit 0: counting allocators instead of the per-thread lists;
//              bit 1: the text is passed zero-terminated with length 0
//              instead of with its exact length (and no terminator)
//   the rest   the text
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "gux/gux_json.h"

namespace {

int g_nodes;
int g_blocks;

void* count_node_malloc(size_t n) {
  ++g_nodes;
  return std::malloc(n);
}
void count_node_free(void* p) {
  --g_nodes;
  std::free(p);
}
void* count_malloc(size_t n) {
  ++g_blocks;
  return std::malloc(n);
}
void count_free(void* p) {
  --g_blocks;
  std::free(p);
}

void check_string(const char* s, int32_t len, size_t text_len) {
  FUZZ_CHECK(s != nullptr);
  FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) <= text_len);
  FUZZ_CHECK(std::strlen(s) == static_cast<size_t>(len));
  uint64_t header;
  std::memcpy(&header, s - 8, sizeof header);
  FUZZ_CHECK(header == 24 || header > 24);
}

// Walks the tree without recursion, checking every node.
void check_tree(const gux_json_t* root, size_t text_len) {
  FUZZ_CHECK(root->next == nullptr && root->prev == nullptr && root->key == nullptr);
  std::vector<std::pair<const gux_json_t*, int>> todo{{root, 0}};
  while (!todo.empty()) {
    const gux_json_t* n = todo.back().first;
    const int depth = todo.back().second;
    todo.pop_back();
    FUZZ_CHECK(n->type >= kJsonFalse && n->type <= kJsonObject);
    if (n->type == kJsonString) {
      check_string(n->value_string, n->value_len, text_len);
    } else {
      FUZZ_CHECK(n->value_string == nullptr && n->value_len == 0);
    }
    if (n->type == kJsonTrue) FUZZ_CHECK(n->value_int == 1);
    if (n->type != kJsonArray && n->type != kJsonObject) {
      FUZZ_CHECK(n->child == nullptr);
      continue;
    }
    FUZZ_CHECK(depth < kJsonMaxDepth);
    const gux_json_t* prev = nullptr;
    for (const gux_json_t* c = n->child; c; c = c->next) {
      FUZZ_CHECK(c->prev == prev);
      if (n->type == kJsonObject) {
        check_string(c->key, static_cast<int32_t>(std::strlen(c->key)), text_len);
      } else {
        FUZZ_CHECK(c->key == nullptr);
      }
      todo.emplace_back(c, depth + 1);
      prev = c;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzz_quiet_log(), true);
  (void)quiet;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool counting = data[0] & 1;
  const bool terminated = data[0] & 2;
  const size_t n = size - 1;
  // An exact copy, so that a read past the length trips the address checker.
  char* text = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(text, data + 1, n);
  text[n] = '\0';
  size_t text_len = n;
  int len = static_cast<int>(n);
  if (terminated) {
    text_len = std::strlen(text);
    len = 0;
  } else if (n == 0) {
    len = 0;  // the terminator then ends the empty text
  } else {
    char* exact = static_cast<char*>(std::malloc(n));
    std::memcpy(exact, text, n);
    std::free(text);
    text = exact;
  }

  gux_json_hooks_t user{count_node_malloc, count_node_free, count_malloc, count_free, nullptr};
  gux_json_hooks_t hooks;
  json_hooks_init(&hooks, counting ? &user : nullptr);
  g_nodes = g_blocks = 0;
  gux_json_t* root = json_parse(&hooks, text, len);
  if (root) {
    check_tree(root, text_len);
    json_free(&hooks, root);
  } else if (hooks.error) {
    FUZZ_CHECK(hooks.error >= text && hooks.error <= text + text_len);
  }
  if (counting) FUZZ_CHECK(g_nodes == 0 && g_blocks == 0);
  std::free(text);
  return 0;
}
