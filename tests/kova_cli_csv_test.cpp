/*
 * Tests the CSV line splitter `csv_line_to_array2` and the file loader `csv_load_file`, which
 * fills a client table handle. Splitter cases are table-driven. Each case gives a line, a
 * separator and a capacity, then the return code, count and values expected back. The loader tests
 * use the CsvLoad fixture. It creates a "local" table through a v3 handle, writes text to a
 * scratch file, loads it, then reads every row back through the table's cursor. Tests that loop
 * over several files replace the table before each one with kill_me and table_new, so each file
 * starts from an empty table with no fields.
 */
#include "client/kova_cli_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kova/kova.h"
#include "test_util.h"

namespace {

using rows_t = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------- splitter

struct split_case_t {
  // Label printed with every failed expectation of the case.
  const char* name;
  // The raw bytes handed to the splitter; a std::string so it can hold an embedded NUL.
  std::string line;
  const char* sep;
  // Passed in through `count` as the number of item slots the splitter may fill; 0 asks for a
  // count only.
  int32_t cap;
  // Expected return code: 0, or a KOVA_E* code.
  int32_t rc;
  // Expected `count` on return: the number of values found, which can exceed `cap`. For example,
  // "capacity too small" passes 2 and gets 3 back.
  int32_t count;
  // The stored values, a leading '"' marking a quoted one.
  std::vector<std::string> values;
};

// With " " a run of white space is one separator and leading white space is skipped. With "," or
// "\t" every separator ends a value, so empty values are kept.
TEST(CsvSplit, SplitsValuesAsTheDialectSays) {
  const split_case_t kCases[] = {
      {"three values", "a b c", " ", 8, 0, 3, {"a", "b", "c"}},
      {"a run of spaces is one separator", "a  b", " ", 8, 0, 2, {"a", "b"}},
      {"leading white space", " \t a b", " ", 8, 0, 2, {"a", "b"}},
      {"one final space: an empty value", "a b ", " ", 8, 0, 3, {"a", "b", ""}},
      {"two final spaces", "a b  ", " ", 8, KOVA_EINVAL, 2, {"a", "b"}},
      {"white space only", "  ", " ", 8, KOVA_EINVAL, 0, {}},
      {"tab inside a value", "a\tb c", " ", 8, 0, 2, {"a\tb", "c"}},
      {"quoted value with spaces", "\"x y\" b", " ", 8, 0, 2, {"\"x y", "b"}},
      {"apostrophes", "'x \"y' b", " ", 8, 0, 2, {"\"x \"y", "b"}},
      {"white space before a quote", "a   \"x\"", " ", 8, 0, 2, {"a", "\"x"}},
      {"empty quoted value", "\"\" b", " ", 8, 0, 2, {"\"", "b"}},
      {"quote not closed", "a \"b c", " ", 8, KOVA_EPROTO, 1, {"a"}},
      {"text after a closing quote", "\"a\"b", " ", 8, KOVA_EPROTO, 1, {"\"a"}},
      {"a doubled quote is no escape", "\"a\"\"b\"", " ", 8, KOVA_EPROTO, 1, {"\"a"}},
      {"NUL ends the line", std::string("a b\0c d", 7), " ", 8, 0, 2, {"a", "b"}},
      {"GBK characters",
       "\xc4\xe3\xba\xc3 \xca\xc0\xbd\xe7",
       " ",
       8,
       0,
       2,
       {"\xc4\xe3\xba\xc3", "\xca\xc0\xbd\xe7"}},
      {"comma keeps empty values", "a,,b", ",", 8, 0, 3, {"a", "", "b"}},
      {"comma, final separator", "a,", ",", 8, 0, 2, {"a", ""}},
      {"comma, leading separator", ",a", ",", 8, 0, 2, {"", "a"}},
      {"comma, white space only value", "a,  ", ",", 8, 0, 2, {"a", ""}},
      {"comma, white space kept after", "a ,  b", ",", 8, 0, 2, {"a ", "b"}},
      {"comma, white space after a quote", "\"a\"  ,b", ",", 8, 0, 2, {"\"a", "b"}},
      {"tab keeps empty values", "a\t\tb", "\t", 8, 0, 3, {"a", "", "b"}},
      {"count only", "a b c", " ", 0, 0, 3, {}},
      {"capacity too small", "a b c", " ", 2, KOVA_ENODATA, 3, {"a", "b"}},
      {"final empty value over capacity", "a b ", " ", 2, KOVA_ENODATA, 3, {"a", "b"}},
      {"final empty value at capacity", "a b ", " ", 3, 0, 3, {"a", "b", ""}},
  };
  // Collects what the failing cases log while the loop runs; nothing here inspects it.
  log_capture_t quiet;
  for (const split_case_t& c : kCases) {
    // Slots start as {nullptr, -1} and quoted flags as 7, so an untouched slot can be told from a
    // written one. Eight slots cover the largest cap, and index `stored` (at most 3) stays inside
    // them for the check after the loop.
    std::vector<csv_item_t> items(8, csv_item_t{nullptr, -1});
    std::vector<uint32_t> quoted(8, 7);
    // `count` is in-out: capacity on the way in, number of values on the way out.
    int32_t count = c.cap;
    const int32_t rc = csv_line_to_array2(c.line.data(), static_cast<int32_t>(c.line.size()), c.sep,
                                          items.data(), quoted.data(), &count);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    // Only this many slots can hold checked values. For "capacity too small", min(2 values, cap 2)
    // is 2; for "count only" the expected list is empty, so nothing is compared.
    const size_t stored = std::min<size_t>(c.values.size(), static_cast<size_t>(c.cap));
    for (size_t i = 0; i < stored; ++i) {
      const csv_item_t& it = items[i];
      // A value must lie wholly inside the line buffer: items are pointer/length views into the
      // input.
      ASSERT_TRUE(it.ptr >= c.line.data() && it.len >= 0 &&
                  it.ptr + it.len <= c.line.data() + c.line.size())
          << c.name << " item " << i;
      // A leading '"' in the expected value only marks it as quoted and is dropped before
      // comparing. So {"\""} for "empty quoted value" expects an empty text with quoted flag 1.
      const bool q = !c.values[i].empty() && c.values[i][0] == '"';
      EXPECT_EQ(std::string(it.ptr, static_cast<size_t>(it.len)), c.values[i].substr(q ? 1 : 0))
          << c.name << " item " << i;
      EXPECT_EQ(quoted[i], q ? 1u : 0u) << c.name << " item " << i;
    }
    // Nothing is written past what was stored.
    EXPECT_EQ(items[stored].len, -1) << c.name;
  }
}

// Argument checks, apart from the content of the line.
TEST(CsvSplit, RefusesBadArguments) {
  log_capture_t quiet;
  int32_t count = 4;
  // A null `count` pointer is refused, even with a valid line.
  EXPECT_EQ(csv_line_to_array2("a", 1, " ", nullptr, nullptr, nullptr), KOVA_EINVAL);
  // An empty separator, a two-byte separator, or a quote or apostrophe as separator is refused,
  // and `count` is reset to 0.
  for (const char* sep : {"", "ab", "\"", "'"}) {
    count = 4;
    EXPECT_EQ(csv_line_to_array2("a", 1, sep, nullptr, nullptr, &count), KOVA_EINVAL) << sep;
    EXPECT_EQ(count, 0) << sep;
  }
  EXPECT_EQ(csv_line_to_array2(nullptr, 1, " ", nullptr, nullptr, &count), KOVA_EINVAL);
  EXPECT_EQ(csv_line_to_array2("a", -1, " ", nullptr, nullptr, &count), KOVA_EINVAL);
  count = 4;
  // An empty line of length 0 succeeds with no values, unlike "white space only" in the table
  // above, which returns KOVA_EINVAL.
  EXPECT_EQ(csv_line_to_array2("", 0, " ", nullptr, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
}

// ------------------------------------------------------------------ loader

// A local table made through a client handle, and files in a scratch
// directory to load into it.
class CsvLoad : public ::testing::Test {
 protected:
  // Each test starts with a fresh handle and an empty local table; ASSERT ends the test if either
  // cannot be made.
  void SetUp() override {
    m_h = kova_v3_new(KOVA_V3_VERSION);
    ASSERT_NE(m_h, nullptr);
    m_table = m_h->table_new("local");
    ASSERT_NE(m_table, nullptr);
  }
  // Both are checked because tests replace m_table, and a failed SetUp can leave either one null.
  void TearDown() override {
    if (m_table) m_table->kill_me(m_table);
    if (m_h) m_h->kill_me(m_h);
  }

  // Writes `content` to a file and loads it into the table.
  int32_t load(const std::string& content, csv_load_result_t* result = nullptr) {
    // Every call rewrites the same in.csv, so a later load sees only its own content.
    const std::string path = m_dir.file("in.csv");
    write_file(path, content);
    return csv_load_file(path.c_str(), m_table, result);
  }

  // Every row of the table read back through the handle.
  rows_t rows() {
    rows_t out;
    // Each row gets field_count entries, even when its line had fewer values.
    const int32_t n = m_table->field_count(m_table);
    m_table->cursor_reset(m_table);
    while (m_table->cursor_next(m_table) == 0) {
      out.emplace_back();
      for (int32_t k = 0; k < n; ++k) {
        int32_t len = -1;
        const char* v = m_table->get_string(m_table, k, &len);
        // A null string becomes "<null>", so a missing value can be told from an empty one.
        out.back().push_back(v ? std::string(v, static_cast<size_t>(len)) : "<null>");
      }
    }
    return out;
  }

  std::vector<std::string> field_names() {
    std::vector<std::string> names;
    for (int32_t k = 0; k < m_table->field_count(m_table); ++k) {
      names.push_back(m_table->field_get(m_table, k)->name);
    }
    return names;
  }

  // Scratch directory that holds the files to load.
  temp_dir_t m_dir;
  // Client handle owned by the fixture and released in TearDown after the table.
  kova_v3_t* m_h = nullptr;
  // Table the loads fill; tests may kill it and put a new one in its place.
  kova_v3_reader* m_table = nullptr;
};

TEST_F(CsvLoad, LoadsEveryEncodingByteForByte) {
  // A value of exactly 100 bytes loads; the damage test shows 101 bytes is refused.
  const std::string v100(100, 'x');
  const struct {
    const char* name;
    std::string content;
    rows_t rows;
  } kFiles[] = {
      {"UTF-8", "名字 \"São Paulo\" ☃\nΩ '' x\n", {{"名字", "São Paulo", "☃"}, {"Ω", "", "x"}}},
      {"GBK",
       "\xc4\xe3\xba\xc3 \"\xca\xc0 \xbd\xe7\" \xd6\xd0\n\xce\xc4 a " + v100 + "\n",
       {{"\xc4\xe3\xba\xc3", "\xca\xc0 \xbd\xe7", "\xd6\xd0"}, {"\xce\xc4", "a", v100}}},
      {"Latin-1",
       "caf\xe9 na\xefve \xff\n\xa0\xe0 b c\n",
       {{"caf\xe9", "na\xefve", "\xff"}, {"\xa0\xe0", "b", "c"}}},
  };
  for (const auto& f : kFiles) {
    // A fresh table per file, so each file creates its own column fields.
    m_table->kill_me(m_table);
    m_table = m_h->table_new("local");
    csv_load_result_t result;
    EXPECT_EQ(load(f.content, &result), 0) << f.name << ": " << result.reason;
    EXPECT_EQ(result.rows, 2) << f.name;
    EXPECT_EQ(rows(), f.rows) << f.name;
  }
  // These checks see only the table of the last file (Latin-1).
  EXPECT_EQ(field_names(), (std::vector<std::string>{"column_0", "column_1", "column_2"}));
  const kova_v3_field_t* f = m_table->field_get(m_table, 2);
  EXPECT_EQ(f->flags & KOVA_FIELD_TYPE_MASK, KOVA_DT_STRING);
  // Its longest value is 5 bytes, yet the field length is 100: column fields get length 100, not a
  // length sized to the data.
  EXPECT_EQ(f->length, 100);
  EXPECT_NE(f->flags & KOVA_FIELD_IS_NULL, 0);
}

// LF, CRLF, bare CR, blank lines, leading spaces and a missing final line end all give the same
// three rows. `''` is an empty quoted value.
TEST_F(CsvLoad, LineEndsAndEmptyLinesDoNotChangeTheRows) {
  const rows_t expected = {{"a", "b c"}, {"d", "e"}, {"f", ""}};
  const char* const kFiles[] = {
      "a \"b c\"\nd e\nf ''\n", "a \"b c\"\r\nd e\r\nf ''\r\n", "a \"b c\"\rd e\rf ''\r",
      "\n\r\n  a   \"b c\"\n\n\rd    e\r\n\r\nf ''",  // mixed, no final line end
  };
  for (const char* content : kFiles) {
    m_table->kill_me(m_table);
    m_table = m_h->table_new("local");
    csv_load_result_t result;
    EXPECT_EQ(load(content, &result), 0) << content << result.reason;
    EXPECT_EQ(rows(), expected) << content;
  }
}

// Both contents load into the same table, and neither one adds a field.
TEST_F(CsvLoad, EmptyFileAddsNothing) {
  for (const char* content : {"", "\n\r\n\r"}) {
    EXPECT_EQ(load(content), 0);
    EXPECT_EQ(m_table->field_count(m_table), 0);
    EXPECT_EQ(m_table->row_count(m_table), 0);
  }
}

// Each kind of damage: the result, the rows left and the line named.
TEST_F(CsvLoad, DamageStopsTheLoadAtItsLine) {
  // One byte over the 100-byte value limit.
  const std::string v101(101, 'v');
  // kCsvMaxLineBytes bytes in total. Adding one more byte, as in "line too long", pushes the line
  // over the limit.
  const std::string max_line = std::string(kCsvMaxLineBytes - 1, ' ') + "z";
  const struct {
    const char* name;
    std::string content;
    int32_t rc;
    int64_t rows;
    int64_t line;
    const char* reason;
  } kCases[] = {
      {"fewer values", "a b c\nd e\nf g h\n", KOVA_EINVAL, 1, 2,
       "2 values where the first line has 3"},
      {"more values", "a b c\n\nd e f g\n", KOVA_EINVAL, 1, 3,
       "4 values where the first line has 3"},
      {"quote not closed", "a b\n\"c d\n", KOVA_EPROTO, 1, 2, "quote that is not closed"},
      {"text after a quote", "a b\nc \"d\"e\n", KOVA_EPROTO, 1, 2, "not followed by the separator"},
      {"two final spaces", "a b\nc d  \n", KOVA_EINVAL, 1, 2, "no value at the end"},
      {"white space only first line", "  \t\na\n", KOVA_EINVAL, 0, 1, "no value"},
      {"value of 101 bytes", "a b\nc " + v101 + "\n", KOVA_EINVAL, 1, 2, "101 bytes"},
      {"NUL in a line", std::string("a b\nc d\ne\0 f\n", 13), KOVA_EINVAL, 2, 3, "NUL"},
      {"line too long", "a\n" + max_line + " \nb\n", KOVA_EINVAL, 1, 2, "longer than 1048575"},
      // The CR of line 1 is the last byte of the first read; its LF must
      // not count as a line of its own.
      {"CR LF cut by a read", max_line + "\r\nb c\n", KOVA_EINVAL, 1, 2, "2 values where"},
  };
  // Fresh table per case, so `rows` counts only this file.
  for (const auto& c : kCases) {
    m_table->kill_me(m_table);
    m_table = m_h->table_new("local");
    csv_load_result_t result;
    log_capture_t capture;
    EXPECT_EQ(load(c.content, &result), c.rc) << c.name;
    EXPECT_EQ(m_table->row_count(m_table), c.rows) << c.name;
    EXPECT_EQ(result.rows, c.rows) << c.name;
    EXPECT_EQ(result.line, c.line) << c.name;
    // The reason names the line as "line N: " and the log tags it "[line=N]". Both are checked for
    // the same N.
    EXPECT_NE(result.reason.find("line " + std::to_string(c.line) + ": "), std::string::npos)
        << c.name << ": " << result.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
    EXPECT_TRUE(capture.contains("[line=" + std::to_string(c.line) + "]")) << c.name;
  }
}

// A line of exactly kCsvMaxLineBytes bytes loads; its leading spaces are skipped, leaving the one
// value "z".
TEST_F(CsvLoad, LongestLineLoads) {
  const std::string line = std::string(kCsvMaxLineBytes - 1, ' ') + "z";
  EXPECT_EQ(load(line + "\ny\n"), 0);
  EXPECT_EQ(rows(), (rows_t{{"z"}, {"y"}}));
}

TEST_F(CsvLoad, TakesBackslashesInThePathAsSeparators) {
  write_file(m_dir.file("in.csv"), "a b\n");
  std::string path = m_dir.file("in.csv");
  // Every '/' becomes '\\', yet the same file opens and loads.
  std::replace(path.begin(), path.end(), '/', '\\');
  EXPECT_EQ(csv_load_file(path.c_str(), m_table, nullptr), 0);
  EXPECT_EQ(rows(), (rows_t{{"a", "b"}}));
}

TEST_F(CsvLoad, ReadErrorIsEio) {
  // Reading this process's memory at address 0 fails after a good open.
  log_capture_t quiet;
  csv_load_result_t result;
  EXPECT_EQ(csv_load_file("/proc/self/mem", m_table, &result), KOVA_EIO);
  EXPECT_EQ(result.line, 1);
  EXPECT_EQ(m_table->field_count(m_table), 0);
}

TEST_F(CsvLoad, RefusesBadArgumentsAndFiles) {
  log_capture_t capture;
  // Longer than 255 bytes, because its last part alone is 256 bytes.
  const std::string long_path = m_dir.path() + "/" + std::string(256, 'p');
  const struct {
    const char* name;
    const char* path;
    kova_v3_reader* table;
  } kCases[] = {
      {"null path", nullptr, m_table},      {"empty path", "", m_table},
      {"null table", "/dev/null", nullptr}, {"missing file", "/nonexistent/x.csv", m_table},
      {"a directory", "/", m_table},        {"path over 255 bytes", long_path.c_str(), m_table},
  };
  for (const auto& c : kCases) {
    csv_load_result_t result;
    // Every bad argument or unusable file gives KOVA_EINVAL and a non-empty reason.
    EXPECT_EQ(csv_load_file(c.path, c.table, &result), KOVA_EINVAL) << c.name;
    EXPECT_FALSE(result.reason.empty()) << c.name;
  }
  // At least one of these cases gets as far as opening the file.
  EXPECT_TRUE(capture.contains("fopen failed"));
  // None of the refused loads added a field to m_table.
  EXPECT_EQ(m_table->field_count(m_table), 0);
}

TEST_F(CsvLoad, KeepsTheColumnFieldsATableAlreadyHas) {
  for (const char* name : {"column_0", "column_1"}) {
    int32_t index = -1;
    // Two string fields of length 20, named and placed as the loader would make them.
    ASSERT_EQ(m_table->field_add(m_table, name, KOVA_DT_STRING, 20, 0, &index), 0);
  }
  ASSERT_EQ(load("a b c\n"), 0);  // column_0 and column_1 are kept
  EXPECT_EQ(rows(), (rows_t{{"a", "b", "c"}}));
  EXPECT_EQ(field_names(), (std::vector<std::string>{"column_0", "column_1", "column_2"}));
  // The existing field keeps its own length 20 instead of the loader's 100.
  EXPECT_EQ(m_table->field_get(m_table, 0)->length, 20);
}

TEST_F(CsvLoad, MoreFilesAppendToATableThatHoldsRows) {
  ASSERT_EQ(load("a b c\n"), 0);
  // The table now refuses field_add; its column fields serve the next files.
  ASSERT_EQ(load("d e f\ng h i\n"), 0);
  ASSERT_EQ(load("j k\n"), 0);  // fewer values: the rest stay null
  // Rows from all three files: 1 + 2 + 1.
  EXPECT_EQ(m_table->row_count(m_table), 4);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"column_0", "column_1", "column_2"}));
  EXPECT_EQ(rows(),
            (rows_t{{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "<null>"}}));
  // A file with more values than the table has fields fails on its first
  // line, and the rows stay.
  log_capture_t capture;
  csv_load_result_t result;
  // A fourth value needs a column_3 field, which a table holding rows cannot get. The reason names
  // the field, and the four rows stay.
  EXPECT_EQ(load("1 2 3 4\n", &result), KOVA_EINVAL);
  EXPECT_EQ(result.line, 1);
  EXPECT_NE(result.reason.find("column_3"), std::string::npos) << result.reason;
  EXPECT_EQ(m_table->row_count(m_table), 4);
}

// A field that does not match the loader's own column field refuses the load: wrong type, wrong
// position or another name.
TEST_F(CsvLoad, RefusesFieldsThatAreNotItsOwn) {
  const struct {
    const char* name;
    const char* field;
    int32_t type;
  } kCases[] = {
      {"column_0 of another type", "column_0", KOVA_DT_INT},
      {"column_1 in place 0", "column_1", KOVA_DT_STRING},
      {"another field first", "x", KOVA_DT_STRING},
  };
  for (const auto& c : kCases) {
    m_table->kill_me(m_table);
    m_table = m_h->table_new("local");
    int32_t index = -1;
    // Fresh table per case, with the mismatched field as its only one.
    ASSERT_EQ(m_table->field_add(m_table, c.field, c.type, 10, 1, &index), 0) << c.name;
    log_capture_t capture;
    csv_load_result_t result;
    EXPECT_EQ(load("a b\n", &result), KOVA_EINVAL) << c.name;
    // The refusal comes before any row is added.
    EXPECT_EQ(m_table->row_count(m_table), 0) << c.name;
    EXPECT_EQ(result.line, 1) << c.name;
  }
}

TEST_F(CsvLoad, ReportsProgress) {
  std::string content;
  while (content.size() < 2 * kCsvProgressBytes + 100) content += "0123456789 abcdefghij\n";
  const std::string path = m_dir.file("big.csv");
  write_file(path, content);
  std::vector<csv_load_progress_t> seen;
  // A lambda without captures converts to a plain function pointer; the vector reaches it through
  // the void* context.
  auto record = [](const csv_load_progress_t& p, void* ctx) {
    static_cast<std::vector<csv_load_progress_t>*>(ctx)->push_back(p);
  };
  csv_load_result_t result;
  ASSERT_EQ(csv_load_file(path.c_str(), m_table, &result, record, &seen), 0);
  ASSERT_FALSE(seen.empty());
  // Reported byte counts rise strictly from one report to the next.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].bytes, seen[i - 1].bytes);
  EXPECT_LE(seen.back().bytes, content.size());
  EXPECT_LE(seen.back().rows, result.rows);
  // One row per 22-byte line: every line holds two values.
  EXPECT_EQ(result.rows, static_cast<int64_t>(content.size() / 22));
}

}  // namespace
