#include "gux/gux_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gux/tls_gux.h"
#include "gux_thread.h"
#include "test_util.h"

namespace {

tls_json_ctxt_t& lists() { return *gux_json::gux_json_tls(); }

// Allocators that count what is outstanding and what was asked for.
struct counting_t {
  static int nodes;
  static int blocks;
  static std::vector<size_t> block_sizes;
  static void* node_malloc(size_t n) {
    ++nodes;
    return std::malloc(n);
  }
  static void node_free(void* p) {
    --nodes;
    std::free(p);
  }
  static void* malloc(size_t n) {
    ++blocks;
    block_sizes.push_back(n);
    return std::malloc(n);
  }
  static void free(void* p) {
    --blocks;
    std::free(p);
  }
  static gux_json_hooks_t hooks() {
    nodes = blocks = 0;
    block_sizes.clear();
    gux_json_hooks_t user{node_malloc, node_free, malloc, free, nullptr};
    gux_json_hooks_t h;
    json_hooks_init(&h, &user);
    return h;
  }
};
int counting_t::nodes;
int counting_t::blocks;
std::vector<size_t> counting_t::block_sizes;

class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(json_hooks_init(&hooks_, nullptr), 0); }
  void TearDown() override { json_free(&hooks_, root_); }

  // Releases the current tree with the hooks that built it, then switches.
  void use_hooks(const gux_json_hooks_t& h) {
    json_free(&hooks_, root_);
    root_ = nullptr;
    hooks_ = h;
  }

  // Parses `text` (its whole length); the tree is freed after the test.
  gux_json_t* parse(const std::string& text) {
    json_free(&hooks_, root_);
    root_ = json_parse(&hooks_, text.data(), static_cast<int>(text.size()));
    return root_;
  }
  // Offset of the error position in `text`, -1 when none.
  long error_at(const std::string& text) { return hooks_.error ? hooks_.error - text.data() : -1; }
  // The decoded value of a one-string document.
  std::string string_of(const std::string& json_text) {
    gux_json_t* n = parse(json_text);
    if (!n || n->type != kJsonString) return "<fail>";
    EXPECT_EQ(std::strlen(n->value_string), static_cast<size_t>(n->value_len));
    return std::string(n->value_string, n->value_len);
  }

  gux_json_hooks_t hooks_;
  gux_json_t* root_ = nullptr;
};

std::string nested(int depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

// ---- values and trees

TEST_F(JsonTest, ReadsScalarsAndIgnoresTextAfterTheValue) {
  gux_json_t* n = parse("  true  ");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type, kJsonTrue);
  EXPECT_EQ(n->value_int, 1);
  n = parse("1 and more");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type, kJsonNumber);
  EXPECT_EQ(n->value_int, 1);
  ASSERT_NE(n = parse("\tnull"), nullptr);
  EXPECT_EQ(n->type, kJsonNull);
  ASSERT_NE(n = parse("false"), nullptr);
  EXPECT_EQ(n->type, kJsonFalse);
  EXPECT_EQ(n->value_int, 0);
  EXPECT_EQ(n->next, nullptr);
}

TEST_F(JsonTest, ArrayChildrenAreLinkedBothWays) {
  gux_json_t* a = parse("[1, 2.5]");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, kJsonArray);
  gux_json_t* x = a->child;
  ASSERT_NE(x, nullptr);
  gux_json_t* y = x->next;
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(x->prev, nullptr);
  EXPECT_EQ(y->prev, x);
  EXPECT_EQ(y->next, nullptr);
  EXPECT_EQ(x->value_int, 1);
  EXPECT_EQ(x->value_double, 1.0);
  EXPECT_EQ(y->value_int, 2);
  EXPECT_EQ(y->value_double, 2.5);
  EXPECT_EQ(x->key, nullptr);
  ASSERT_NE(a = parse("[ ]"), nullptr);
  EXPECT_EQ(a->type, kJsonArray);
  EXPECT_EQ(a->child, nullptr);
}

TEST_F(JsonTest, ObjectMembersCarryTheirKeys) {
  gux_json_t* o = parse("{\"a\":\"x\", \"long key of thirty bytes or so..\" : {}}");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, kJsonObject);
  gux_json_t* m = o->child;
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->key, "a");
  EXPECT_EQ(m->type, kJsonString);
  EXPECT_STREQ(m->value_string, "x");
  EXPECT_EQ(m->value_len, 1);
  gux_json_t* m2 = m->next;
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->prev, m);
  EXPECT_STREQ(m2->key, "long key of thirty bytes or so..");
  EXPECT_EQ(m2->type, kJsonObject);
  EXPECT_EQ(m2->value_string, nullptr);
  EXPECT_EQ(m2->value_len, 0);
  EXPECT_EQ(m2->child, nullptr);
}

TEST_F(JsonTest, LengthBoundsTheText) {
  const char text[] = "12345";
  gux_json_t* n = json_parse(&hooks_, text, 3);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->value_int, 123);
  json_free(&hooks_, n);
  // A zero or negative length reads up to the terminator.
  ASSERT_NE(n = json_parse(&hooks_, text, 0), nullptr);
  EXPECT_EQ(n->value_int, 12345);
  json_free(&hooks_, n);
  ASSERT_NE(n = json_parse(&hooks_, text, -1), nullptr);
  json_free(&hooks_, n);
  // A keyword cut by the length is no keyword; a cut array is unterminated.
  EXPECT_EQ(json_parse(&hooks_, "true", 3), nullptr);
  EXPECT_NE(hooks_.error, nullptr);
  EXPECT_EQ(json_parse(&hooks_, "[1]", 2), nullptr);
  EXPECT_EQ(hooks_.error, nullptr);
  EXPECT_EQ(json_parse(&hooks_, "\"ab\"", 3), nullptr);
  EXPECT_EQ(hooks_.error, nullptr);
  EXPECT_EQ(json_parse(&hooks_, nullptr, 0), nullptr);
  EXPECT_EQ(hooks_.error, nullptr);
  EXPECT_EQ(json_parse(&hooks_, "", 0), nullptr);
  EXPECT_EQ(hooks_.error, nullptr);
}

// ---- strings

TEST_F(JsonTest, StringEscapes) {
  struct {
    const char* text;  // the JSON string
    std::string want;  // its decoded bytes
  } cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\q\'")", "q'"},  // any other escaped byte stands for itself
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\u07FF\u0800\uffff")", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", "ab"},        // 0 writes nothing
      {R"("a\uDC00b")", "ab"},        // a lone low surrogate too
      {R"("a\uD83Db")", "ab"},        // a high one without a second escape
      {R"("a\uD83D\n")", "a\n"},      // ... followed by another escape
      {R"("a\uD83D\u0041b")", "ab"},  // a second escape out of range: both go
      {R"("a\uD83D\uDE0")", "a"},     // a cut second escape: both go
      {R"("a\u12")", "a"},            // digits cut by the closing quote
      {R"("a\u12x")", "ax"},          // only hex digits belong to the escape
      {R"("a\u12\"b")", "a\"b"},      // a cut escape swallows no escape
      {R"("\u00e9\u00e9")", "\xC3\xA9\xC3\xA9"},
      {"\"raw \xC3\xA9 bytes\"", "raw \xC3\xA9 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_of(c.text), c.want) << c.text;
}

TEST_F(JsonTest, ShortStringsTakeShortBlocksLongOnesTheHooksMalloc) {
  use_hooks(counting_t::hooks());
  gux_json_t* n = parse("[\"" + std::string(23, 's') + "\", \"" + std::string(24, 'l') + "\"]");
  ASSERT_NE(n, nullptr);
  uint64_t header;
  std::memcpy(&header, n->child->value_string - 8, 8);
  EXPECT_EQ(header, 24u);
  std::memcpy(&header, n->child->next->value_string - 8, 8);
  EXPECT_EQ(header, 25u);
  EXPECT_EQ(counting_t::block_sizes, std::vector<size_t>{33});
  // A block is sized from the escaped text (which never decodes longer),
  // so an escape-heavy text of 24 bytes takes a long block for 4 bytes.
  ASSERT_NE(n = parse(R"(["\u00e9\u00e9\u00e9\u00e9"])"), nullptr);
  EXPECT_EQ(n->child->value_len, 8);
  EXPECT_EQ(counting_t::block_sizes.back(), 24u + 9);
  use_hooks(hooks_);
  EXPECT_EQ(counting_t::blocks, 0);
  EXPECT_EQ(counting_t::nodes, 0);
}

// ---- numbers

TEST_F(JsonTest, Numbers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::string text;
    int64_t want_int;
    double want_double;
  } cases[] = {
      {"0", 0, 0.0},
      {"01", 1, 1.0},
      {"00", 0, 0.0},  // stops after the first 0
      {"-0.5e1", -5, -5.0},
      {"2.5", 2, 2.5},
      {"-1.9", -1, -1.9},
      {"0.1", 0, 0.1},
      {"1e2", 100, 100.0},
      {"1E+2", 100, 100.0},
      {"25e-1", 2, 2.5},
      {"1.5e", 1, 1.5},  // an exponent without digits counts as 0
      {"1.", 1, 1.0},    // the '.' is not part of the number
      // Integers at the edges of 64 bits are exact; past them the most
      // negative value stands for "out of range".
      {"9223372036854775807", kMax, 9223372036854775807.0},
      {"-9223372036854775808", kMin, -9223372036854775808.0},
      {"9223372036854775808", kMin, 9223372036854775808.0},
      {"-9223372036854775809", kMin, -9223372036854775809.0},
      {"18446744073709551616", kMin, 18446744073709551616.0},
      {"9007199254740993", 9007199254740993, 9007199254740992.0},
      {"123456789012345678901234567890", kMin, 1.2345678901234568e29},
      {"9.3e18", kMin, 9.3e18},
      {"-9.2e18", -9200000000000000000, -9.2e18},
      // Exponents huge and tiny.
      {"1e308", kMin, 1e308},
      {"1e309", kMin, inf},
      {"-1e99999999999999999999999", kMin, -inf},
      {"1e-400", 0, 0.0},
      {"1e-99999999999999999999999", 0, 0.0},
      {"0e999999", 0, 0.0},
      {"1" + std::string(400, '0') + "e-400", 1, 1.0},
      {"0." + std::string(400, '0') + "1e400", 0, 0.1},
      {"1" + std::string(400, '0'), kMin, inf},
  };
  for (const auto& c : cases) {
    gux_json_t* n = parse(c.text);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->type, kJsonNumber);
    EXPECT_EQ(n->value_int, c.want_int) << c.text;
    EXPECT_DOUBLE_EQ(n->value_double, c.want_double) << c.text;
  }
  gux_json_t* n = parse("-0");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(std::signbit(n->value_double));
  // Far below the smallest normal double the value still comes out close.
  ASSERT_NE(n = parse("2.2250738585072014e-308"), nullptr);
  EXPECT_NEAR(n->value_double / 2.2250738585072014e-308, 1.0, 1e-15);
  ASSERT_NE(n = parse("1e-320"), nullptr);
  EXPECT_GT(n->value_double, 0.0);
}

TEST_F(JsonTest, SignWithoutDigitsIsAnError) {
  for (const std::string text : {"-", "-x", "-.5", "- 1"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
    EXPECT_EQ(error_at(text), 0) << text;
  }
  const std::string text = "[1,-]";
  EXPECT_EQ(parse(text), nullptr);
  EXPECT_EQ(error_at(text), 3);
}

// ---- malformed texts

// Every failure releases what was built: with warm free lists, the lists end
// as long as they started.
TEST_F(JsonTest, MalformedTextsFailAndReleaseEverything) {
  struct {
    std::string text;
    long error;  // offset of the error position, -1 for none
  } cases[] = {
      {"   ", -1},
      {"x", 0},
      {"nul", 0},
      {"[1 2]", 3},
      {"[1,", -1},
      {"[1,]", 3},
      {"[,]", 1},
      {"[", -1},
      {"[\"a\", [1, {\"b\": [tru]}]]", 17},
      {"{", -1},
      {"{\"a\"", -1},
      {"{\"a\" 1}", 5},
      {"{1:2}", 1},
      {"{\"a\":}", 5},
      {"{\"a\":1 \"b\":2}", 7},
      {"{\"a\":1,}", 7},
      {"{\"key of more than 24 bytes...\":[\"x\"", -1},
      {"\"abc", -1},
      {"\"ab\\", -1},
      {"\"ab\\\"", -1},
      {std::string("\"a\0b\"", 5), -1},  // a zero byte ends the text of a string
      {std::string("[\0]", 3), 1},       // ... and is no value
      {".5", 0},
  };
  // Warm the lists so that no failing parse needs the heap.
  std::string warm = "[";
  for (int i = 0; i < 200; ++i) warm += "\"s\",";
  ASSERT_NE(parse(warm + "0]"), nullptr);
  use_hooks(hooks_);
  const size_t nodes = lists().nodes.size();
  const size_t b32 = lists().b32.size();
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text), nullptr) << c.text;
    EXPECT_EQ(error_at(c.text), c.error) << c.text;
    EXPECT_EQ(lists().nodes.size(), nodes) << c.text;
    EXPECT_EQ(lists().b32.size(), b32) << c.text;
  }
  // Long strings go back through the hooks as well.
  use_hooks(counting_t::hooks());
  EXPECT_EQ(parse("[\"" + std::string(40, 'l') + "\", {\"" + std::string(30, 'k') + "\": 1 2"),
            nullptr);
  EXPECT_EQ(counting_t::block_sizes.size(), 2u);
  EXPECT_EQ(counting_t::blocks, 0);
  EXPECT_EQ(counting_t::nodes, 0);
}

TEST_F(JsonTest, NestingDeeperThanTheLimitFails) {
  gux_json_t* n = parse(nested(kJsonMaxDepth, '[', ']'));
  ASSERT_NE(n, nullptr);
  int depth = 0;
  for (; n; n = n->child) ++depth;
  EXPECT_EQ(depth, kJsonMaxDepth);

  use_hooks(counting_t::hooks());
  for (const std::string& text :
       {nested(kJsonMaxDepth + 1, '[', ']'), std::string(100000, '['),
        std::string(kJsonMaxDepth, '[') + "{\"a\":1}" + std::string(kJsonMaxDepth, ']')}) {
    EXPECT_EQ(parse(text), nullptr);
    EXPECT_EQ(error_at(text), kJsonMaxDepth);
    EXPECT_EQ(counting_t::nodes, 0);
  }
  std::string objects;
  for (int i = 0; i <= kJsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1";
  EXPECT_EQ(parse(objects), nullptr);
  EXPECT_EQ(error_at(objects), 5 * kJsonMaxDepth);
  EXPECT_EQ(counting_t::nodes, 0);
}

// A host may build trees of its own; releasing one must not recurse.
TEST_F(JsonTest, FreeWalksAnyDepthWithoutRecursion) {
  use_hooks(counting_t::hooks());
  gux_json_t* root = static_cast<gux_json_t*>(hooks_.node_malloc(sizeof(gux_json_t)));
  std::memset(root, 0, sizeof *root);
  gux_json_t* n = root;
  for (int i = 0; i < 1000000; ++i) {
    gux_json_t* c = static_cast<gux_json_t*>(hooks_.node_malloc(sizeof(gux_json_t)));
    std::memset(c, 0, sizeof *c);
    c->type = kJsonArray;
    if (i % 2) {
      n->child = c;  // alternately one level deeper and one sibling further
    } else {
      n->next = c;
      c->prev = n;
    }
    n = c;
  }
  json_free(&hooks_, root);
  EXPECT_EQ(counting_t::nodes, 0);
}

TEST_F(JsonTest, FreeLeavesWhatAMarkedNodeDoesNotOwn) {
  use_hooks(counting_t::hooks());
  const std::string long_text(30, 'v');
  gux_json_t* o = parse("{\"" + std::string(30, 'k') + "\":\"" + long_text + "\", \"b\":[1,2]}");
  ASSERT_NE(o, nullptr);
  gux_json_t* str_member = o->child;
  gux_json_t* arr_member = str_member->next;
  char* kept_string = str_member->value_string;
  gux_json_t* kept_child = arr_member->child;
  str_member->type |= kJsonNotOwner;
  arr_member->type |= kJsonNotOwner;
  use_hooks(hooks_);
  EXPECT_EQ(counting_t::nodes, 2);   // the array's two elements
  EXPECT_EQ(counting_t::blocks, 1);  // the string value; the long key went
  EXPECT_EQ(std::string(kept_string), long_text);
  json_free(&hooks_, kept_child);
  hooks_.free(kept_string - 8);
  EXPECT_EQ(counting_t::nodes, 0);
  EXPECT_EQ(counting_t::blocks, 0);
}

// ---- hooks and allocators

TEST(JsonHooks, InitTakesOnlyWholePairs) {
  gux_json_hooks_t h;
  h.error = "stale";
  ASSERT_EQ(json_hooks_init(&h, nullptr), 0);
  EXPECT_EQ(h.node_malloc, &gux_json::node_malloc);
  EXPECT_EQ(h.node_free, &gux_json::node_free);
  EXPECT_EQ(h.malloc, &std::malloc);
  EXPECT_EQ(h.free, &std::free);
  EXPECT_EQ(h.error, nullptr);

  gux_json_hooks_t half{counting_t::node_malloc, nullptr, counting_t::malloc, counting_t::free,
                        nullptr};
  ASSERT_EQ(json_hooks_init(&h, &half), 0);
  EXPECT_EQ(h.node_malloc, &gux_json::node_malloc);
  EXPECT_EQ(h.node_free, &gux_json::node_free);
  EXPECT_EQ(h.malloc, &counting_t::malloc);
  EXPECT_EQ(h.free, &counting_t::free);
  EXPECT_NE(json_hooks_init(nullptr, nullptr), 0);
}

TEST(JsonAllocators, NodeListIsFirstInFirstOutAndRefusesOtherSizes) {
  on_new_thread([] {
    log_capture_t log;
    EXPECT_EQ(gux_json::node_malloc(sizeof(gux_json_t) - 1), nullptr);
    EXPECT_TRUE(log.contains("size not match"));
    void* a = gux_json::node_malloc(sizeof(gux_json_t));
    void* b = gux_json::node_malloc(sizeof(gux_json_t));
    ASSERT_TRUE(a && b);
    gux_json::node_free(a);
    gux_json::node_free(b);
    EXPECT_EQ(gux_json::node_malloc(sizeof(gux_json_t)), a);
    EXPECT_EQ(gux_json::node_malloc(sizeof(gux_json_t)), b);
    gux_json::node_free(b);
    gux_json::node_free(a);
    gux_json::node_free(nullptr);
    EXPECT_EQ(lists().nodes.size(), 2u);
  });
}

TEST(JsonAllocators, ShortBlocksKeepTheirHeaderAndBadHeadersAreRefused) {
  on_new_thread([] {
    log_capture_t log;
    char* a = static_cast<char*>(gux_json::b32_malloc());
    ASSERT_NE(a, nullptr);
    uint64_t header;
    std::memcpy(&header, a, 8);
    EXPECT_EQ(header, 24u);
    std::memset(a + 8, 'x', 24);
    gux_json::b32_free(a);
    EXPECT_EQ(gux_json::b32_malloc(), a);
    std::memcpy(&header, a, 8);
    EXPECT_EQ(header, 24u);
    a[0] = 25;  // not a short block: left alone
    gux_json::b32_free(a);
    EXPECT_TRUE(log.contains("invalid"));
    EXPECT_EQ(lists().b32.size(), 0u);
    std::free(a);
  });
}

TEST(JsonAllocators, ReleasesAboveTheCapGoToTheHeap) {
  on_new_thread([] {
    const size_t n = tls_json_ctxt_t::kCap + 10;
    std::vector<void*> nodes, blocks;
    for (size_t i = 0; i < n; ++i) {
      nodes.push_back(gux_json::node_malloc(sizeof(gux_json_t)));
      blocks.push_back(gux_json::b32_malloc());
    }
    for (size_t i = 0; i < n; ++i) {
      gux_json::node_free(nodes[i]);
      gux_json::b32_free(blocks[i]);
    }
    EXPECT_EQ(lists().nodes.size(), tls_json_ctxt_t::kCap);
    EXPECT_EQ(lists().b32.size(), tls_json_ctxt_t::kCap);
  });
}

// Short blocks and default nodes join the lists of the thread that releases
// them, whichever thread made them.
TEST(JsonAllocators, TreeMadeOnOneThreadIsFreedOnAnother) {
  gux_json_hooks_t hooks;
  json_hooks_init(&hooks, nullptr);
  gux_json_t* tree = nullptr;
  on_new_thread([&] { tree = json_parse(&hooks, "{\"a\":[\"b\", \"c\"], \"d\": null}", 0); });
  ASSERT_NE(tree, nullptr);
  on_new_thread([&] {
    json_free(&hooks, tree);
    EXPECT_EQ(lists().nodes.size(), 5u);  // root, a, b, c, d
    EXPECT_EQ(lists().b32.size(), 4u);    // keys a, d and strings b, c
  });
}
