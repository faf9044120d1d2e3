/* The JSON node tree that the tools table's json_parse builds and json_free
 * releases (kova/kova_tools.h). Hosts walk the nodes directly, so the field
 * order and types of both records below are fixed.
 *
 * Every `key` and `value_string` points 8 bytes past a 64-bit header: 24 for
 * a short block (strings of at most 23 bytes, from the per-thread lists),
 * length + 1 for a long one (from the hooks' malloc). Never free them
 * directly; json_free releases them with the tree.
 *
 * Threads: a hooks record is used by one thread at a time (it holds the last
 * error position). A tree may be released on any thread.
 */
#ifndef KOVA_KOVA_JSON_H_
#define KOVA_KOVA_JSON_H_

#include <stddef.h>
#include <stdint.h>

/* gux_json_t.type: the node's kind, possibly with KOVA_JSON_NOT_OWNER. */
#define KOVA_JSON_FALSE 0
#define KOVA_JSON_TRUE 1
#define KOVA_JSON_NULL 2
#define KOVA_JSON_NUMBER 3
#define KOVA_JSON_STRING 4
#define KOVA_JSON_ARRAY 5
#define KOVA_JSON_OBJECT 6
/* Marks a node that does not own its value_string and child: json_free
 * leaves them alone (it still releases the node's key). */
#define KOVA_JSON_NOT_OWNER 0x100

/* Containers nested deeper than this make json_parse fail. */
#define KOVA_JSON_MAX_DEPTH 512

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gux_json_t gux_json_t;
/* One node of a tree. Every node starts all zero. */
struct gux_json_t {
  gux_json_t* next;    /* next sibling in the enclosing array or object */
  gux_json_t* prev;    /* previous sibling */
  gux_json_t* child;   /* first element or member; null when empty */
  int32_t type;        /* KOVA_JSON_FALSE..KOVA_JSON_OBJECT, possibly | KOVA_JSON_NOT_OWNER */
  char* key;           /* member name inside an object, else null */
  int64_t value_int;   /* number: truncated toward zero (exact for integers); true: 1 */
  double value_double; /* number: its value */
  char* value_string;  /* string: decoded, zero-terminated */
  int32_t value_len;   /* string: bytes before the terminator */
};

typedef struct gux_json_hooks_t gux_json_hooks_t;
/* The allocators of one parse or release, and the last error position.
 * Prepare it with the tools table's json_hooks_init. */
struct gux_json_hooks_t {
  void* (*node_malloc)(size_t size); /* one node */
  void (*node_free)(void* node);
  void* (*malloc)(size_t size); /* strings of 24 bytes or more */
  void (*free)(void* block);
  /* Where the last json_parse found a syntax error, null when none. */
  const char* error;
};

#ifdef __cplusplus
}
#endif

/* The layouts hosts rely on (64-bit platforms). */
#if defined(__LP64__) || defined(_WIN64)
#ifdef __cplusplus
#define KOVA_JSON_LAYOUT(cond) static_assert(cond, "JSON record layout")
#else
#define KOVA_JSON_LAYOUT(cond) _Static_assert(cond, "JSON record layout")
#endif
KOVA_JSON_LAYOUT(offsetof(gux_json_t, prev) == 8);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, child) == 16);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, type) == 24);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, key) == 32);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, value_int) == 40);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, value_double) == 48);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, value_string) == 56);
KOVA_JSON_LAYOUT(offsetof(gux_json_t, value_len) == 64);
KOVA_JSON_LAYOUT(sizeof(gux_json_t) == 72);
KOVA_JSON_LAYOUT(offsetof(gux_json_hooks_t, error) == 32);
KOVA_JSON_LAYOUT(sizeof(gux_json_hooks_t) == 40);
#undef KOVA_JSON_LAYOUT
#endif

#endif /* KOVA_KOVA_JSON_H_ */
