// What kova-block finds in a block: the checks a block from a file must pass,
// its summary (size, lines, full flag, CRC state, type, tag, value count,
// first and last key) and its values as text in order, each read through
// the line readers of the block's own compressor. Also catches the library's
// log lines, so that the tool can name the check that failed instead of
// writing a log file.
//
// Thread-safety: for kova-block's single thread (the log catcher is
// process-wide).
#ifndef KOVA_TOOLS_KOVA_BLOCK_READ_H_
#define KOVA_TOOLS_KOVA_BLOCK_READ_H_

#include <cstdint>
#include <string>
#include <vector>

// Why a step failed: the library's number and what failed, with the first
// error line the library logged on the way.
struct block_failure_t {
  int code = 0;
  std::string what;
};

struct block_summary_t {
  int32_t block_bytes = 0;
  int32_t lines = 0;
  bool full = false;
  const char* crc = "none";  // "none" (not set), "ok" or "bad"
  bool has_header = false;   // false for a block without lines
  int32_t type = 0;          // the header line's data type id
  uint32_t tag = 0;
  uint32_t count = 0;  // values, as the header line says
  int64_t first_key = 0;
  int64_t last_key = 0;
};

// From now on the library's log lines are kept in memory instead of being
// written; block_failure_t texts quote the first error among them.
void block_log_catch();
// Forgets the lines caught so far.
void block_log_clear();
// "step: first error line" (or just "step" when none was caught).
std::string block_log_explain(const std::string& step);

// Checks the block at `block` (8-byte aligned, buffer_bytes long) with
// block_check and reads its summary. 0; 134 with *f for a damaged block (a
// failed check, a bad header line or a type without a block compressor).
int block_examine(const void* block, int64_t buffer_bytes, block_summary_t* s, block_failure_t* f);

// The values of an examined block, in order, in the forms of
// kova_block_text.h. 0; the reader's number with *f when a line cannot be
// read, and 134 when the lines hold another number of values than the
// header line says.
int block_value_texts(void* block, const block_summary_t& s, std::vector<std::string>* out,
                      block_failure_t* f);

#endif  // KOVA_TOOLS_KOVA_BLOCK_READ_H_
