// kova-block as a user runs it: the built program writing blocks from
// "KEY VALUE" lines and reading them back (values exact for every type),
// refusing damaged blocks and values that do not fit, and its usage errors;
// and its value texts, which must read back to the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kova_block_text.h"
#include "test_util.h"

namespace {


// Runs kova-block with `args` and standard input from `input` (a file).
run_result_t run_tool(const std::vector<std::string>& args, const std::string& input = "") {
  // Runs the built kova-block program and returns its exit status with the captured standard
  // output and standard error.
  return run_program(KOVA_BLOCK_PATH, args, input);
}

// "KEY VALUE" lines with keys 1000, 2000, ... for the given value texts.
std::string lines_of(const std::vector<std::string>& values) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    // Example: {"a", "b"} gives "1000 a\n2000 b\n", so keys always rise from one line to the next.
    s += std::to_string(1000 * (i + 1)) + " " + values[i] + "\n";
  }
  return s;
}

std::string joined(const std::vector<std::string>& values) {
  std::string s;
  // The form that read --values prints: each value on its own line, each line ending in a newline.
  for (const std::string& v : values) s += v + "\n";
  return s;
}

// A block file written from `values`; fails the test when write fails.
struct written_t {
  temp_dir_t dir;
  std::string path;
  // Exact output of write, kept so tests can damage copies and rewrite them over path.
  std::string bytes;
};

void write_block(const std::string& type, int block_bytes, const std::vector<std::string>& values,
                 written_t* w) {
  // write prints the block on standard output; its size must equal block_bytes exactly, and
  // standard error must be empty.
  const run_result_t r = run_tool({"write", type, std::to_string(block_bytes)}, lines_of(values));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), static_cast<size_t>(block_bytes));
  EXPECT_EQ(r.err, "");
  w->path = w->dir.file("block");
  w->bytes = r.out;
  write_file(w->path, r.out);
}

// A 254-byte string with quotes, backslashes and control characters, as a
// JSON literal.
std::string long_string_literal() {
  std::string s = "\"";
  for (int i = 0; i < 254; ++i) {
    // Cycles through five escapes, each decoding to one byte, so 254 pieces give a value of 254
    // bytes, the size one byte above which write refuses a value.
    switch (i % 5) {
      case 0:
        s += "\\\"";
        break;
      case 1:
        s += "\\\\";
        break;
      case 2:
        s += "\\n";
        break;
      case 3:
        s += "\\u0001";
        break;
      default:
        s += "x";
    }
  }
  return s + "\"";
}

// A binary value of all 254 bytes 0x00 .. 0xfd, as kova-block prints it.
std::string all_bytes_literal() {
  std::string raw;
  for (int i = 0; i < 254; ++i) raw.push_back(static_cast<char>(i));
  // true selects the binary form, in which each byte is one character.
  return block_text_json(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), true);
}

struct round_trip_t {
  const char* type;                 // as given to write
  const char* summary;              // the type in the summary line
  std::vector<std::string> values;  // in the forms kova-block prints
};

TEST(KovaBlock, EveryTypeRoundTripsExactly) {
  const std::vector<round_trip_t> cases = {
      {"bool", "bool", {"1", "0", "0", "1", "1", "1", "0", "1", "0", "1"}},
      {"int", "int", {"0", "-1", "2147483647", "-2147483648", "5", "5", "-7"}},
      {"bigint", "bigint", {"-9223372036854775808", "9223372036854775807", "0", "1", "-1"}},
      {"int64", "bigint", {"42", "43", "44", "-100000000000"}},
      {"datetime", "timestamp", {"1700000000000", "1700000001000", "1700000002000", "1"}},
      {"float", "float", {"1.5", "-0", "0", "inf", "-inf", "nan", "0.1", "1e-45", "3.4028235e+38"}},
      {"double",
       "double",
       {"0.1", "-0", "inf", "-inf", "nan", "5e-324", "1.7976931348623157e+308", "2.5"}},
      {"string",
       "varchar",
       {"\"\"", long_string_literal(), "\"caf\xc3\xa9 \\t \\u001f \\u007f\"", "\"\""}},
      {"varchar", "varchar", {"\"a\"", "\"b\""}},
      {"binary", "blob", {"\"\"", all_bytes_literal(), "\"\\u0000\"", "\"\\u00ff\""}},
  };
  for (const round_trip_t& c : cases) {
    SCOPED_TRACE(c.type);
    written_t w;
    // ASSERT_NO_FATAL_FAILURE stops this test when a fatal check inside write_block fails, because
    // that helper only returns early.
    ASSERT_NO_FATAL_FAILURE(write_block(c.type, 4096, c.values, &w));
    const run_result_t values = run_tool({"read", w.path, "--values"});
    EXPECT_EQ(values.status, 0) << values.err;
    // read --values must reproduce the input texts character for character, so each case lists
    // values already in the form kova-block prints.
    EXPECT_EQ(values.out, joined(c.values));
    const run_result_t full = run_tool({"read", w.path});
    EXPECT_EQ(full.status, 0) << full.err;
    // Example: 3 values give values=3 first_key=1000 last_key=3000; some types print under another
    // name, such as int64 as bigint and binary as blob.
    const std::string summary =
        "block_bytes=4096 lines=2 full=yes crc=ok type=" + std::string(c.summary) +
        " tag=0 values=" + std::to_string(c.values.size()) +
        " first_key=1000 last_key=" + std::to_string(1000 * c.values.size()) + "\n";
    // Values whose step has no encoding start lines of their own.
    EXPECT_EQ(std::regex_replace(full.out, std::regex(" lines=\\d+ "), " lines=2 "),
              summary + joined(c.values));
  }
}

// The count of values that fit: all of them, or the count that the "block
// is full" message gives; -1 on any other outcome.
long fitting_count(const std::string& type, int block_bytes,
                   const std::vector<std::string>& values) {
  const run_result_t r = run_tool({"write", type, std::to_string(block_bytes)}, lines_of(values));
  // Status 0 means every value fit; status 1 with the full-block message gives the count written;
  // anything else returns -1, which ASSERT_GT(n, 0) then catches.
  if (r.status == 0) return static_cast<long>(values.size());
  std::smatch m;
  if (r.status != 1 ||
      !std::regex_search(r.err, m, std::regex("the block is full: (\\d+) values were written"))) {
    return -1;
  }
  return std::stol(m[1]);
}

TEST(KovaBlock, SeriesUntilTheBlockIsFullReadBackExactly) {
  // Runs of repeated values, so that frozen lines shrink and the block holds
  // many lines before it is full.
  std::mt19937_64 rng(7);
  struct series_t {
    const char* type;
    int block_bytes;
    std::vector<std::string> values;
  };
  series_t ints{"bigint", 4096, {}}, doubles{"double", 4096, {}}, strings{"string", 4096, {}},
      bools{"bool", 1024, {}};
  int64_t v = 0;
  double walk = 100;
  std::string text = "\"\"";
  uint64_t bit = 0;
  for (int i = 0; i < 20000; ++i) {
    // On average every 16th step all four series jump to new values together; on other steps they
    // repeat, which forms the runs.
    if (rng() % 16 == 0) {
      v = static_cast<int64_t>(rng() % 2000000) - 1000000;
      // The walk moves by -1.00 to +1.00 in steps of 0.01.
      walk += static_cast<double>(static_cast<int>(rng() % 201) - 100) / 100;
      text = "\"v" + std::to_string(rng() % 100000) + "\"";
      bit = rng() % 2;
    }
    ints.values.push_back(std::to_string(v));
    doubles.values.push_back(block_text_double(walk));
    strings.values.push_back(text);
    bools.values.push_back(std::to_string(bit));
  }
  for (series_t* s : {&ints, &doubles, &strings, &bools}) {
    SCOPED_TRACE(s->type);
    const long n = fitting_count(s->type, s->block_bytes, s->values);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 20000) << "the series should fill the block";
    // The series is cut to exactly the count that fit, so writing it again must succeed.
    s->values.resize(static_cast<size_t>(n));
    written_t w;
    ASSERT_NO_FATAL_FAILURE(write_block(s->type, s->block_bytes, s->values, &w));
    const run_result_t full = run_tool({"read", w.path});
    ASSERT_EQ(full.status, 0) << full.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(full.out, m, std::regex("^block_bytes=\\d+ lines=(\\d+) ")));
    // More than 3 lines shows that the block holds several lines, not one large one.
    EXPECT_GT(std::stoi(m[1]), 3);
    EXPECT_EQ(run_tool({"read", w.path, "--values"}).out, joined(s->values));
  }
}

TEST(KovaBlock, TagAndEmptyInputShowInTheSummary) {
  // The largest 32-bit unsigned tag is accepted and printed unchanged.
  const run_result_t tagged = run_tool({"write", "int", "1024", "--tag", "4294967295"}, "5 1\n");
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  temp_dir_t dir;
  write_file(dir.file("b"), tagged.out);
  EXPECT_EQ(run_tool({"read", dir.file("b")}).out,
            "block_bytes=1024 lines=2 full=yes crc=ok type=int tag=4294967295 values=1 "
            "first_key=5 last_key=5\n1\n");

  // Input of blank lines gives a valid empty block with lines=0; only the summary up to "type" is
  // checked.
  const run_result_t empty = run_tool({"write", "double", "2048"}, "\n  \n");
  ASSERT_EQ(empty.status, 0) << empty.err;
  write_file(dir.file("e"), empty.out);
  const run_result_t read = run_tool({"read", dir.file("e")});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out.substr(0, 45), "block_bytes=2048 lines=0 full=yes crc=ok type");
}

// A bad CRC is shown with the values, and the read still fails.
TEST(KovaBlock, CrcStateShowsNoneOkAndBad) {
  written_t w;
  ASSERT_NO_FATAL_FAILURE(write_block("int", 4096, {"1", "2", "3"}, &w));
  struct crc_case_t {
    const char* crc;
    int offset;  // byte changed: -1 none; 0 the CRC byte; 2000 free space
    char value;
  };
  for (const crc_case_t& c :
       {crc_case_t{"ok", -1, 0}, crc_case_t{"none", 0, 0}, crc_case_t{"bad", 2000, 0x5A}}) {
    SCOPED_TRACE(c.crc);
    std::string bytes = w.bytes;
    if (c.offset >= 0) bytes[static_cast<size_t>(c.offset)] = c.value;
    write_file(w.path, bytes);
    const run_result_t r = run_tool({"read", w.path});
    const bool bad = strcmp(c.crc, "bad") == 0;
    EXPECT_EQ(r.status, bad ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("CRC does not match") != std::string::npos, bad) << r.err;
    EXPECT_NE(r.out.find(" crc=" + std::string(c.crc) + " "), std::string::npos) << r.out;
    // Values are printed even when the CRC does not match.
    EXPECT_NE(r.out.find("\n1\n2\n3\n"), std::string::npos);
  }
}

TEST(KovaBlock, DamagedBlocksGiveOneLineWithTheNumberAndTheCheck) {
  written_t w;
  ASSERT_NO_FATAL_FAILURE(write_block("int", 1024, {"1", "2", "3"}, &w));
  struct damage_t {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::string table = w.bytes;
  table[1021] = 0x10;  // line 1 ends at 16, below line 0's end
  std::string flags = w.bytes;
  flags[2] = static_cast<char>(flags[2] | 1);  // an unsupported length-bytes flag
  const std::vector<damage_t> cases = {
      {"offset table", table, "damaged block: error 134 (block_check: "},
      {"cut", w.bytes.substr(0, 1000), "damaged block: error 134 (block_check: "},
      {"empty", "", "damaged block: error 134 (block_check: "},
      {"flags", flags, "damaged block: error 134 (block_check: "},
      {"longer file", w.bytes + "x", "damaged block: error 134 (the file holds 1025 bytes"},
  };
  for (const damage_t& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(w.path, c.bytes);
    const run_result_t r = run_tool({"read", w.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Each damaged block gives exit 1, no standard output and exactly one line on standard error
    // with error 134; a file longer than the block reports its size, 1025.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const run_result_t missing = run_tool({"read", w.dir.file("nothing")});
  EXPECT_EQ(missing.status, 1);
  // A missing file reports the system error text.
  EXPECT_NE(missing.err.find("No such file"), std::string::npos);
}

TEST(KovaBlock, DamagedLinesAndHeadersAreRefused) {
  written_t w;
  ASSERT_NO_FATAL_FAILURE(write_block("double", 1024, {"1", "2", "3"}, &w));
  std::string type = w.bytes;
  // Offsets count from 16, where the header line starts according to these comments.
  type[16 + 24] = 12;  // the header line's data type
  std::string count = w.bytes;
  count[16 + 4] = 9;  // the header line's value count
  for (const std::string& bytes : {type, count}) {
    write_file(w.path, bytes);
    const run_result_t r = run_tool({"read", w.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged block: error 134 ("), std::string::npos) << r.err;
  }
}

TEST(KovaBlock, ValuesThatDoNotFitGiveTheCountWritten) {
  std::mt19937_64 rng(3);
  std::vector<std::string> values;
  // Random 64-bit values have no runs, so 400 of them overflow a 1024-byte block.
  for (int i = 0; i < 400; ++i) values.push_back(std::to_string(static_cast<int64_t>(rng())));
  const run_result_t r = run_tool({"write", "bigint", "1024"}, lines_of(values));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex("the block is full: (\\d+) values were written; line "
                                           "(\\d+) \\(key (\\d+)\\) does not fit")))
      << r.err;
  const size_t n = std::stoul(m[1]);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, values.size());
  // The message names the first line that did not fit: with n values written it is line n + 1,
  // whose key is 1000 × (n + 1).
  EXPECT_EQ(std::stoul(m[2]), n + 1);
  EXPECT_EQ(std::stoul(m[3]), 1000 * (n + 1));
  // Exactly those values fit.
  values.resize(n);
  written_t w;
  ASSERT_NO_FATAL_FAILURE(write_block("bigint", 1024, values, &w));
  EXPECT_EQ(run_tool({"read", w.path, "--values"}).out, joined(values));
}

TEST(KovaBlock, UsageErrorsExitTwo) {
  // Each list is malformed: no or unknown command, missing or extra arguments, an unknown option
  // or type, a refused block size (1000, 65536, 4k), or a missing or negative tag.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"show"},
      {"read"},
      {"read", "a", "b"},
      {"read", "a", "--all"},
      {"write", "int"},
      {"write", "pointer", "1024"},
      {"write", "int", "1000"},
      {"write", "int", "65536"},
      {"write", "int", "4k"},
      {"write", "int", "1024", "--tag"},
      {"write", "int", "1024", "--tag", "-1"},
  };
  for (const std::vector<std::string>& args : cases) {
    const run_result_t r = run_tool(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: kova-block"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  // --help is not an error: exit 0, with the usage on standard output.
  const run_result_t help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kova-block read FILE"), std::string::npos);
}

TEST(KovaBlock, BadInputLinesNameTheLine) {
  struct bad_t {
    const char* type;
    const char* input;
    const char* message;
  };
  // Keys are parsed as 64-bit integers even for an int block; a first key of 0 already gives error
  // 137.
  const std::vector<bad_t> cases = {
      {"int", "1 1\n2 x\n", "line 2: \"x\" is not a 32-bit integer"},
      {"int", "1 2147483648\n", "line 1: \"2147483648\" is out of the range of a 32-bit integer"},
      {"int", "1\n", "line 1: a line is KEY VALUE"},
      {"int", "k 1\n", "line 1: \"k\" is not a 64-bit integer"},
      {"int", "5 1\n5 2\n", "line 2: error 137 (key 5 is not above the previous key"},
      {"bigint", "0 1\n", "line 1: error 137"},
      {"bool", "1 2\n", "line 1: \"2\" is not a bool (0 or 1)"},
      {"float", "1 1e999\n", "out of the range of a float"},
      {"double", "1 +1\n", "line 1: \"+1\" is not a double"},
      {"string", "1 abc\n", "line 1: a string value is a JSON string literal"},
      {"string", "1 \"abc\n", "no closing quote"},
      {"string", "1 \"a\"b\n", "text after the closing quote"},
      {"string", "1 \"\\q\"\n", "unknown escape \\q"},
      {"string", "1 \"\\ud800\"\n", "a high surrogate without its low one"},
      {"binary", "1 \"\\u0100\"\n", "a binary value takes \\u0000 to \\u00ff only"},
  };
  for (const bad_t& c : cases) {
    SCOPED_TRACE(c.input);
    const run_result_t r = run_tool({"write", c.type, "1024"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // 255 bytes is one more than the 254 allowed, and the message gives both counts.
  const std::string too_long = "1 \"" + std::string(255, 'a') + "\"\n";
  const run_result_t r = run_tool({"write", "string", "1024"}, too_long);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the value has 255 bytes, more than 254"), std::string::npos);
}

// ---- the value texts ----

TEST(KovaBlockText, FloatsAndDoublesReadBackToTheSameBits) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // The random bits are used directly as a double, and their top 32 bits as a float, so
    // subnormals, infinities and -0 also occur.
    const uint64_t bits = rng();
    double d = 0;
    memcpy(&d, &bits, 8);
    float f = 0;
    const uint32_t fbits = static_cast<uint32_t>(bits >> 32);
    memcpy(&f, &fbits, 4);
    std::string err;
    // NaN is skipped, because its text does not keep sign or payload, as the -NAN check below
    // shows.
    if (!std::isnan(d)) {
      double back = 0;
      ASSERT_TRUE(block_parse_double(block_text_double(d), &back, &err)) << err;
      ASSERT_EQ(memcmp(&back, &d, 8), 0) << block_text_double(d);
    }
    if (!std::isnan(f)) {
      float back = 0;
      ASSERT_TRUE(block_parse_float(block_text_float(f), &back, &err)) << err;
      ASSERT_EQ(memcmp(&back, &f, 4), 0) << block_text_float(f);
    }
  }
  EXPECT_EQ(block_text_double(-NAN), "nan");
  EXPECT_EQ(block_text_float(-INFINITY), "-inf");
}

TEST(KovaBlockText, JsonLiteralsRoundTripEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const auto* p = reinterpret_cast<const uint8_t*>(all.data());
  for (bool binary : {true, false}) {
    // All 256 byte values are tried in both the binary and the string form, and each must parse
    // back to the same bytes.
    const std::string text = block_text_json(p, all.size(), binary);
    std::string back, err;
    ASSERT_TRUE(block_parse_json(text, binary, &back, &err)) << err;
    EXPECT_EQ(back, all);
  }
  std::string out, err;
  ASSERT_TRUE(block_parse_json("\"\\ud83d\\ude00\\u00e9\\/\"", false, &out, &err)) << err;
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xc3\xa9/");
  EXPECT_FALSE(block_parse_json("\"\\ude00\"", false, &out, &err));
  EXPECT_FALSE(block_parse_json("\"\\u12\"", false, &out, &err));
  EXPECT_FALSE(block_parse_json("\"a\tb\"", false, &out, &err));
  EXPECT_FALSE(block_parse_json("\"\\", false, &out, &err));
  EXPECT_EQ(err, "the string literal ends inside an escape");
}

}  // namespace
