/*
 * Tests the client's shared tools table and its helpers. It checks that kova_tools_table has every
 * slot filled and is the table each handle points to, the thread-local handle included. It checks
 * that table functions report truth and failure as ints, and it covers kova_to_vector splitting,
 * string_trim, file_read_all on empty, large, backslash and over-long paths, and the return codes
 * of fp_write_all. Temporary directories, file writing and log capture come from test_util.
 */
#include "client/kova_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kova/kova.h"
#include "test_util.h"

namespace {

using kova_tools::file_read_all;
using kova_tools::fp_write_all;
using kova_tools::kova_to_vector;
using kova_tools::string_trim;
using strings = std::vector<std::string>;

TEST(ToolsTable, EveryHandleCarriesTheOneTableWithEverySlotSet) {
  const kova_tools_t* table = kova_tools_table();
  // The table is read as an array of pointers, which holds only while every member of kova_tools_t
  // is pointer-sized; a null slot is reported by its index.
  void* const* slots = reinterpret_cast<void* const*>(table);
  for (size_t i = 0; i < sizeof(kova_tools_t) / sizeof(void*); ++i) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
  kova_v3_t* a = kova_v3_new(KOVA_V3_VERSION);
  kova_v3_t* b = kova_v3_new(KOVA_V3_VERSION);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two handles from kova_v3_new and the thread-local one all share one table rather than holding
  // copies.
  EXPECT_EQ(a->tools, table);
  EXPECT_EQ(b->tools, table);
  EXPECT_EQ(kova_v3_tls(KOVA_V3_VERSION)->tools, table);
  a->kill_me(a);
  b->kill_me(b);
}

TEST(ToolsTable, TruthValuesAndTruthArgumentsAreInts) {
  const kova_tools_t* t = kova_tools_table();
  EXPECT_EQ(t->is_digits("123", 3), 1);
  EXPECT_EQ(t->is_digits("12a", 3), 0);
  const char* argv[] = {"prog", "-on", "yes", "-off", "no"};
  EXPECT_EQ(t->arg_get_bool(5, argv, "on", 0), 1);
  EXPECT_EQ(t->arg_get_bool(5, argv, "off", 7), 0);
  // An absent flag returns its default, and the default 7 comes back as 1.
  EXPECT_EQ(t->arg_get_bool(5, argv, "absent", 7), 1);  // any non-zero default is true
  char hex[8];
  const unsigned char bytes[] = {0x0a, 0xff};
  // The bytes come out as upper-case hex and the call returns 1.
  EXPECT_EQ(t->bytes_to_hex(bytes, 2, hex, sizeof hex, 2), 1);
  EXPECT_STREQ(hex, "0AFF");
  int on = 5;
  // Descriptor -1 makes the query fail: it returns 0 and leaves *on as it was.
  EXPECT_EQ(t->socket_get_tcp_no_delay(-1, &on), 0);
  EXPECT_EQ(on, 5);  // untouched on failure
  // Null data with a non-zero length gives 0 instead of reading through the pointer.
  EXPECT_EQ(t->crc32(0, nullptr, 9), 0u);
  EXPECT_EQ(t->crc32(0, "123456789", 9), 0xCBF43926u);
}

struct vector_case_t {
  const char* name;
  std::string buf;  // the given length is buf.size() unless len is set
  int len;
  const char* sep;
  strings want;
};

TEST(KovaToVector, SplitsAtTheSeparatorWithinTheGivenLength) {
  // Items are trimmed unless the separator is a single space or tab; a CR LF separator still
  // trims. A separator only counts when all of its bytes lie within len, and the text ends at the
  // first NUL.
  const vector_case_t cases[] = {
      {"trailing separator", "a, b,,c,", -1, ",", {"a", "b", "", "c", ""}},
      {"items are trimmed", " x \t,\r\ny ", -1, ",", {"x", "y"}},
      {"CR LF trims", " x \r\n y\r\n", -1, "\r\n", {"x", "y", ""}},
      {"blank separator keeps items", "a  b", -1, " ", {"a", "", "b"}},
      {"tab separator keeps items", "a \t b", -1, "\t", {"a ", " b"}},
      {"separator of two bytes", "1::2::3", -1, "::", {"1", "2", "3"}},
      {"no separator", "  one  ", -1, ",", {"one"}},
      {"ends at a NUL before len", std::string("a,b\0,c", 6), -1, ",", {"a", "b"}},
      {"ends at len", "a,b,c", 3, ",", {"a", "b"}},
      {"a separator running past len is none", "a,,b", 2, ",,", {"a,"}},
      {"empty text", std::string(1, '\0'), -1, ",", {""}},
      {"only separators", ",,", -1, ",", {"", "", ""}},
  };
  for (const auto& c : cases) {
    // The list starts non-empty to show that the call replaces its contents.
    strings list{"stale"};
    // A len of -1 in a case means the whole of buf, embedded NULs included.
    const int len = c.len >= 0 ? c.len : static_cast<int>(c.buf.size());
    EXPECT_TRUE(kova_to_vector(c.buf.c_str(), len, c.sep, &list)) << c.name;
    EXPECT_EQ(list, c.want) << c.name;
  }
}

// Every refusal also clears the list, and a null list is refused.
TEST(KovaToVector, RefusesBadArgumentsWithTheListCleared) {
  struct bad_t {
    const char* name;
    const char* buf;
    int len;
    const char* sep;
  } cases[] = {
      {"null buffer", nullptr, 3, ","},    {"length 0", "a,b", 0, ","},
      {"negative length", "a,b", -1, ","}, {"null separator", "a,b", 3, nullptr},
      {"empty separator", "a,b", 3, ""},
  };
  for (const auto& c : cases) {
    strings list{"stale"};
    EXPECT_FALSE(kova_to_vector(c.buf, c.len, c.sep, &list)) << c.name;
    EXPECT_TRUE(list.empty()) << c.name;
  }
  EXPECT_FALSE(kova_to_vector("a", 1, ",", nullptr));
}

TEST(StringTrim, DropsTheBlankSetAtBothEnds) {
  // A leading NUL counts as blank like space, tab, CR, LF, VT and FF, but \x01 does not.
  const std::pair<std::string, std::string> cases[] = {
      {" \t \t", ""},
      {"", ""},
      {"x", "x"},
      {std::string("\0 a b\r\n\v\f", 9), "a b"},
      {"keep inner  space", "keep inner  space"},
      {"\x01 x", "\x01 x"},  // only the listed bytes count as blank
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    string_trim(&s);
    EXPECT_EQ(s, want);
  }
  // A null string is accepted without effect.
  string_trim(nullptr);
}

TEST(FileReadAll, ReadsWholeFilesOfAnySize) {
  temp_dir_t dir;
  write_file(dir.file("empty"), "");
  std::string out = "stale";
  EXPECT_TRUE(file_read_all(dir.file("empty").c_str(), &out));
  EXPECT_TRUE(out.empty());

  // Larger than the 1 MiB read chunk, with every byte value.
  std::string big(3 * 1048576 + 17, '\0');
  // i * 131 cycles through every byte value, and adding i >> 12 shifts the pattern every 4096
  // bytes, so misplaced chunks would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  write_file(dir.file("big"), big);
  EXPECT_TRUE(file_read_all(dir.file("big").c_str(), &out));
  // EXPECT_TRUE on == keeps a mismatch from printing two strings of 3 MiB.
  EXPECT_TRUE(out == big);

  // Backslashes are separators, as everywhere in the library.
  std::string back = dir.path() + "\\big";
  EXPECT_TRUE(file_read_all(back.c_str(), &out));
  EXPECT_EQ(out.size(), big.size());
}

TEST(FileReadAll, FailsWithAnEmptyString) {
  temp_dir_t dir;
  const std::string missing = dir.file("missing");
  // A null or empty path, a missing file, a directory and /dev/null all fail, and each failure
  // leaves out empty.
  const char* paths[] = {nullptr, "", missing.c_str(), dir.path().c_str(), "/dev/null"};
  for (const char* path : paths) {
    std::string out = "stale";
    EXPECT_FALSE(file_read_all(path, &out)) << (path ? path : "(null)");
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(file_read_all(missing.c_str(), nullptr));
}

// A path of exactly `len` bytes to a file holding `content`, made of nested
// directories under `dir`.
std::string file_at_length(const temp_dir_t& dir, size_t len, const std::string& content) {
  std::string path = dir.path();
  // Each step adds a 99-byte directory (100 bytes with its slash) while another still fits; the
  // file name then fills the path to exactly len. Example: a 20-byte dir and len 259 reach 220
  // bytes, leaving a 38-byte name.
  while (path.size() + 1 + 100 < len) {
    path += "/" + std::string(99, 'd');
    mkdir(path.c_str(), 0700);
  }
  path += "/" + std::string(len - path.size() - 1, 'f');
  write_file(path, content);
  return path;
}

TEST(FileReadAll, PathsAbove259BytesAreRefusedNotCut) {
  temp_dir_t dir;
  std::string out;
  const std::string fits = file_at_length(dir, 259, "fits");
  EXPECT_TRUE(file_read_all(fits.c_str(), &out));
  EXPECT_EQ(out, "fits");
  // Cutting this path to 259 bytes would name another file; it must not be
  // read in its place.
  const std::string longer = file_at_length(dir, 260, "longer");
  // The 259-byte prefix drops the last 'f' and names a sibling file that a cutting reader would
  // open instead.
  write_file(longer.substr(0, 259), "wrong file");
  log_capture_t capture;
  EXPECT_FALSE(file_read_all(longer.c_str(), &out));
  EXPECT_TRUE(out.empty());
  // The log line reports the refused length.
  EXPECT_TRUE(capture.contains("[len=260]path too long"));
}

// fp_write_all returns the byte count, -22 for a null pointer or a length under 1, and 0 when the
// stream cannot be written.
TEST(FpWriteAll, OneWriteOrMinus22) {
  temp_dir_t dir;
  FILE* fp = fopen(dir.file("out").c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp_write_all(fp, "hello", 5), 5);
  EXPECT_EQ(fp_write_all(fp, "hello", 0), -22);
  EXPECT_EQ(fp_write_all(fp, "hello", -1), -22);
  EXPECT_EQ(fp_write_all(fp, nullptr, 5), -22);
  EXPECT_EQ(fp_write_all(nullptr, "hello", 5), -22);
  fclose(fp);
  // The refused calls added nothing after "hello".
  EXPECT_EQ(read_file(dir.file("out")), "hello");

  FILE* ro = fopen(dir.file("out").c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(fp_write_all(ro, "x", 1), 0);  // nothing written
  fclose(ro);
}

}  // namespace
