// kova-block: looks inside a block that the server stored, and makes blocks
// for tests.
//
//   kova-block read FILE [--values]
//   kova-block write TYPE BLOCK_BYTES [--tag N] < "KEY VALUE" lines > FILE
//
// Exit status: 0 done; 1 a damaged block (a CRC that does not match too,
// after the summary and values are printed), values that do not fit, bad input
// lines or a file that cannot be read or written; 2 a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "block/gux_block_v2.h"
#include "gux/gux_block_compr_bool.h"
#include "gux/gux_block_compr_float.h"
#include "gux/gux_block_compr_int.h"
#include "gux/gux_block_compr_string.h"
#include "kova/kova_table.h"
#include "kova_block_read.h"
#include "kova_block_text.h"
#include "sql/data_type_table.h"

namespace {

// Exit status for every failure after the arguments were accepted, as listed in the header
// comment.
constexpr int kExitFailed = 1;
// Exit status for bad arguments. run_write also returns it when parse_write_args has already
// printed the reason.
constexpr int kExitUsage = 2;

// Printed after each usage error, and ahead of kHelp for --help.
const char kUsage[] =
    "usage: kova-block read FILE [--values]\n"
    "       kova-block write TYPE BLOCK_BYTES [--tag N] < LINES > FILE\n"
    "       kova-block --help\n";

const char kHelp[] =
    "\n"
    "read: checks the block in FILE (one block's bytes), prints a summary line\n"
    "  (block bytes, line count, full flag, CRC none/ok/bad, data type, owner\n"
    "  tag, value count, first and last key) and then the values, one per\n"
    "  line, in order. --values prints the values alone. A damaged block\n"
    "  gives exit status 1 and one line naming the error number and the\n"
    "  check that failed.\n"
    "write: reads lines \"KEY VALUE\" from standard input (KEY: milliseconds\n"
    "  since 1970, strictly increasing, the first above 0), adds them to a\n"
    "  new block of BLOCK_BYTES bytes (a multiple of 1024 from 1024 to 64512),\n"
    "  closes the block (end of line, full, CRC) and writes its bytes to\n"
    "  standard output. --tag sets the owner tag kept with the first value.\n"
    "  Values that do not fit give exit status 1 and the count that fit.\n"
    "\n"
    "TYPE: bool, int, bigint (int64), float, double, varchar (string), blob\n"
    "  (binary), timestamp (datetime), or another alias the catalogue knows.\n"
    "Values: int, bigint and timestamp as decimal integers; float and double\n"
    "  in the shortest text that reads back to the same bits, with inf, -inf\n"
    "  and nan; bool as 0 or 1; strings and binary values (up to 254 bytes)\n"
    "  as JSON string literals (a binary value's bytes from 0x7f up as\n"
    "  \\u0080 .. \\u00ff).\n";

// Prints the reason and the usage to standard error and returns 2, so a caller can write return
// usage_error(...).
int usage_error(const std::string& what) {
  fprintf(stderr, "kova-block: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

// Same as usage_error without the usage text, returning 1.
int failed(const std::string& what) {
  fprintf(stderr, "kova-block: %s\n", what.c_str());
  return kExitFailed;
}

// Formats "error N (what)", where what is the failing step plus the first captured log line, if
// there is one.
std::string failure_text(const block_failure_t& f) {
  return "error " + std::to_string(f.code) + " (" + f.what + ")";
}

// ---- read ----

// The whole file into an 8-byte aligned buffer; false with *err on failure.
bool load_file(const char* path, std::vector<uint64_t>* buf, int64_t* bytes, std::string* err) {
  // Opened in binary mode because the block's bytes are compared raw and must not be altered by
  // newline translation.
  FILE* fp = fopen(path, "rb");
  if (fp == nullptr) {
    *err = std::string(path) + ": " + strerror(errno);
    return false;
  }
  // One byte past the largest block tells a longer file apart.
  constexpr size_t kMax = 65536 + 1;
  // A uint64_t vector gives 8-byte alignment. (65537 + 7) / 8 = 8193 words, which is 65544 bytes,
  // enough for a read of kMax bytes.
  buf->assign((kMax + 7) / 8, 0);
  // A short read is not an error, so n is the file's size up to kMax. A file longer than 65536
  // bytes reads as 65537, which then fails the size comparison in run_read.
  const size_t n = fread(buf->data(), 1, kMax, fp);
  const bool bad = ferror(fp) != 0;
  fclose(fp);
  if (bad) {
    *err = std::string(path) + ": read failed";
    return false;
  }
  *bytes = static_cast<int64_t>(n);
  return true;
}

// Prints the summary as one line of key=value fields. A block with no header line shows type=none
// values=0 and nothing after.
void print_summary(const block_summary_t& s) {
  printf("block_bytes=%d lines=%d full=%s crc=%s", s.block_bytes, s.lines, s.full ? "yes" : "no",
         s.crc);
  if (!s.has_header) {
    printf(" type=none values=0\n");
    return;
  }
  printf(" type=%s tag=%u values=%u first_key=%lld last_key=%lld\n", datatype_name(s.type), s.tag,
         s.count, static_cast<long long>(s.first_key), static_cast<long long>(s.last_key));
}

// Checks run in this order: load, examine, compare the file size with the block's own size, decode
// the values, print, and only then judge the CRC.
int run_read(const std::vector<std::string>& args) {
  bool values_only = false;
  const char* path = nullptr;
  for (const std::string& a : args) {
    if (a == "--values") {
      values_only = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("read: unknown option " + a);
    } else if (path != nullptr) {
      return usage_error("read: one FILE only");
    } else {
      path = a.c_str();
    }
  }
  if (path == nullptr) return usage_error("read: FILE is missing");
  std::vector<uint64_t> buf;
  int64_t bytes = 0;
  std::string err;
  if (!load_file(path, &buf, &bytes, &err)) return failed(err);
  block_summary_t s;
  block_failure_t f;
  if (block_examine(buf.data(), bytes, &s, &f) != 0) {
    return failed(std::string(path) + ": damaged block: " + failure_text(f));
  }
  // The file must hold exactly one block. Extra or missing bytes are reported as error 134, even
  // when the block itself checks out.
  if (bytes != s.block_bytes) {
    return failed(std::string(path) + ": damaged block: error 134 (the file holds " +
                  std::to_string(bytes) + " bytes, the block " + std::to_string(s.block_bytes) +
                  ")");
  }
  std::vector<std::string> values;
  // If any value fails to decode, nothing is printed, not even the summary.
  if (block_value_texts(buf.data(), s, &values, &f) != 0) {
    return failed(std::string(path) + ": damaged block: " + failure_text(f));
  }
  if (!values_only) print_summary(s);
  for (const std::string& v : values) printf("%s\n", v.c_str());
  // Output is flushed before the CRC verdict, so a failed write is reported as that rather than as
  // a bad CRC.
  if (fflush(stdout) != 0) return failed("writing to standard output failed");
  // The values are shown for inspection, but a block whose bytes no longer
  // match its CRC is damaged all the same.
  if (strcmp(s.crc, "bad") == 0) {
    return failed(std::string(path) +
                  ": damaged block: error 14 (the CRC does not match the bytes)");
  }
  return 0;
}

// ---- write ----

// One value's bytes for the add slot (strings keep their 0 byte after size()).
bool value_bytes(int32_t type, const std::string& text, std::string* out, std::string* err) {
  // Each value becomes the bytes of its type in host byte order. For example, int 5 becomes the 4
  // bytes of an int32_t, while strings and binary values become the bytes decoded from their JSON
  // literal.
  switch (type) {
    case KOVA_DT_BOOL: {
      uint8_t v = 0;
      if (!block_parse_bool(text, &v, err)) return false;
      out->assign(1, static_cast<char>(v));
      return true;
    }
    case KOVA_DT_INT: {
      int32_t v = 0;
      if (!block_parse_int32(text, &v, err)) return false;
      out->assign(reinterpret_cast<const char*>(&v), sizeof(v));
      return true;
    }
    case KOVA_DT_FLOAT: {
      float v = 0;
      if (!block_parse_float(text, &v, err)) return false;
      out->assign(reinterpret_cast<const char*>(&v), sizeof(v));
      return true;
    }
    case KOVA_DT_DOUBLE: {
      double v = 0;
      if (!block_parse_double(text, &v, err)) return false;
      out->assign(reinterpret_cast<const char*>(&v), sizeof(v));
      return true;
    }
    case KOVA_DT_BINARY:
    case KOVA_DT_STRING:
      if (!block_parse_json(text, type == KOVA_DT_BINARY, out, err)) return false;
      if (out->size() > static_cast<size_t>(kBlockStringMaxValueBytes)) {
        *err = "the value has " + std::to_string(out->size()) + " bytes, more than 254";
        return false;
      }
      return true;
    // Any datatype code not matched above is also parsed as a 64-bit integer.
    default: {  // int64 and datetime
      int64_t v = 0;
      if (!block_parse_int64(text, &v, err)) return false;
      out->assign(reinterpret_cast<const char*>(&v), sizeof(v));
      return true;
    }
  }
}

// Splits "KEY VALUE" (white space between, around the line ignored).
bool split_line(const std::string& line, std::string* key, std::string* value, std::string* err) {
  // Trace "  12 a b  ": b=2, e=7 and k=4, so key="12" and value="a b". Inner white space stays in
  // the value, which JSON strings with spaces need. One token, or a line of only white space,
  // gives k == npos or k > e.
  const char* ws = " \t\r";
  const size_t b = line.find_first_not_of(ws);
  const size_t e = line.find_last_not_of(ws);
  const size_t k = line.find_first_of(ws, b);
  if (k == std::string::npos || k > e) {
    *err = "a line is KEY VALUE";
    return false;
  }
  *key = line.substr(b, k - b);
  const size_t v = line.find_first_not_of(ws, k);
  *value = line.substr(v, e + 1 - v);
  return true;
}

// Ends the last line with the type's compressor, then sets full and the CRC.
int close_block(void* block, int32_t type) {
  // Only a block with lines has a last line for the compressor to end. An empty block still gets
  // the full flag and a CRC.
  int r = 0;
  if (block_line_count(block) > 0) {
    switch (type) {
      case KOVA_DT_BOOL:
        r = block_compress_bool_end_of_last_line(block, true);
        break;
      case KOVA_DT_INT:
        r = block_compress_int_end_of_last_line(block);
        break;
      case KOVA_DT_FLOAT:
        r = block_compress_float_end_of_last_line_inner_v1(block, true);
        break;
      case KOVA_DT_DOUBLE:
        r = block_compress_double_end_of_last_line_inner_v1(block, true);
        break;
      case KOVA_DT_BINARY:
      case KOVA_DT_STRING:
        r = block_compress_string_end_of_last_line(block, true);
        break;
      default:
        r = block_compress_int64_end_of_last_line(block);
    }
  }
  if (r != 0) return r;
  // The CRC is set last, after every other change this function makes to the block.
  block_set_full(block, true);
  return block_crc_set(block);
}

// Checked write options. type points to the catalogue's entry, which supplies the datatype code
// and the block_add operation.
struct write_args_t {
  const datatype_info_t* type = nullptr;
  int32_t block_bytes = 0;
  uint32_t tag = 0;
};

// Returns 0, or kExitUsage after printing the reason. --tag may come anywhere, and its value is
// checked to fit in uint32_t.
int parse_write_args(const std::vector<std::string>& args, write_args_t* w) {
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--tag") {
      int64_t t = 0;
      std::string err;
      if (i + 1 == args.size() || !block_parse_int64(args[i + 1], &t, &err) || t < 0 ||
          t > UINT32_MAX) {
        return usage_error("write: --tag takes a number from 0 to 4294967295");
      }
      w->tag = static_cast<uint32_t>(t);
      // Skips the tag's value so it is not taken as a positional argument.
      ++i;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage_error("write: unknown option " + args[i]);
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return usage_error("write: TYPE and BLOCK_BYTES are needed");
  w->type = datatype_by_name(pos[0].c_str());
  if (w->type == nullptr) return usage_error("write: unknown type " + pos[0]);
  int64_t bytes = 0;
  std::string err;
  // For example, 4096 is accepted, 1500 fails the multiple test and 65536 is above 64512.
  if (!block_parse_int64(pos[1], &bytes, &err) || bytes < 1024 || bytes > 64512 ||
      bytes % 1024 != 0) {
    return usage_error("write: BLOCK_BYTES is a multiple of 1024 from 1024 to 64512, not " +
                       pos[1]);
  }
  w->block_bytes = static_cast<int32_t>(bytes);
  return 0;
}

// Adds every input line; *written counts the values added.
int add_lines(void* block, const write_args_t& w, int64_t* written) {
  std::string line, key_text, value_text, bytes, err;
  // no counts every input line, blank ones included, so messages name the line as it stands in the
  // input.
  for (int64_t no = 1; std::getline(std::cin, line); ++no) {
    // Lines with nothing but white space are skipped and add no value.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    int64_t key = 0;
    if (!split_line(line, &key_text, &value_text, &err) ||
        !block_parse_int64(key_text, &key, &err) ||
        !value_bytes(w.type->datatype, value_text, &bytes, &err)) {
      return failed("line " + std::to_string(no) + ": " + err);
    }
    // Clearing the log before each add means a failure is explained only by messages from that
    // add.
    block_log_clear();
    // The add goes through the type's operation table. The tag is passed with every value, and per
    // the help text it is kept with the first.
    const int r = w.type->ops->block_add(block, w.tag, key, bytes.c_str(),
                                         static_cast<int32_t>(bytes.size()));
    // KOVA_ENODATA is reported as a full block, with the count of values already added.
    if (r == KOVA_ENODATA) {
      return failed("the block is full: " + std::to_string(*written) +
                    " values were written; line " + std::to_string(no) + " (key " + key_text +
                    ") does not fit");
    }
    // KOVA_ETIME is reported as a key-order error, using the rules stated in the help text.
    if (r == KOVA_ETIME) {
      return failed("line " + std::to_string(no) + ": error 137 (key " + key_text +
                    " is not above the previous key; the first key must be above 0)");
    }
    if (r != 0) {
      return failed("line " + std::to_string(no) + ": error " + std::to_string(r) + " (" +
                    block_log_explain("adding the value") + ")");
    }
    ++*written;
  }
  return 0;
}

int run_write(const std::vector<std::string>& args) {
  write_args_t w;
  if (parse_write_args(args, &w) != 0) return kExitUsage;
  // The block is binary, so it is never written to a terminal.
  if (isatty(STDOUT_FILENO)) {
    return usage_error("write: standard output is a terminal; redirect the block to a file");
  }
  // BLOCK_BYTES is a multiple of 1024, so block_bytes / 8 words hold it exactly. For example, 1024
  // bytes is 128 zeroed words, which also gives 8-byte alignment.
  std::vector<uint64_t> buf(static_cast<size_t>(w.block_bytes) / 8);
  void* block = buf.data();
  block_init(block, w.block_bytes);
  int64_t written = 0;
  // On a failed line nothing has reached standard output yet, because the block is written only
  // after it is closed.
  if (add_lines(block, w, &written) != 0) return kExitFailed;
  // Clears messages left by the adds, so a close failure is explained by its own messages.
  block_log_clear();
  const int r = close_block(block, w.type->datatype);
  if (r != 0) {
    return failed("closing the block: error " + std::to_string(r) + " (" +
                  block_log_explain("end of line") + ")");
  }
  // Both a short write and a failed flush count as failures.
  if (fwrite(block, 1, static_cast<size_t>(w.block_bytes), stdout) !=
          static_cast<size_t>(w.block_bytes) ||
      fflush(stdout) != 0) {
    return failed("writing to standard output failed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed first, so error messages logged by the library are kept for block_log_explain.
  block_log_catch();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("a command is needed");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }
  const std::string cmd = args[0];
  // Drops the command word so run_read and run_write see only their own arguments.
  args.erase(args.begin());
  if (cmd == "read") return run_read(args);
  if (cmd == "write") return run_write(args);
  return usage_error("unknown command " + cmd);
}
