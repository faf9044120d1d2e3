// Feeds arbitrary text to every reader of the text parser, in GBK, UTF-8 and
// Latin-1. Each reader runs again and again until it stops moving the
// parser, which must happen (no reader may loop forever or read past the
// end). Checks that the cursor stays within the input, that pointers and
// lengths lie inside it, that copies stay within their room and are
// terminated, and that a copying reader returns the bytes it advanced.
//
// Input layout:
//   byte 0     charset (value % 3: GBK, UTF-8, Latin-1) and reader (value / 3)
//   byte 1     room of the copy buffer (value % 24), 0 included
//   the rest   the text
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "gux/gux_charset.h"
#include "parser/gux_parser.h"

namespace {

enum op_t : uint8_t {
  kCharsetPtr,
  kCharset,
  kTrim,
  kSentence,
  kIgnoreTo,
  kPtrTo,
  kReadTo,
  kReadToUnescape,
  kWordPtr,
  kWord,
  kToken,
  kHtmlPtr,
  kHtmlString,
  kHtmlStringDecode,
  kWholeHtml,
  kLastWord,
  kAlpha,
  kNumber,
  kInt,
  kCtime,
  kOpCount
};

const char kDelims[] = ",; \xA7\xA1";
constexpr int kGuard = 8;

void check_cursor(const parser2_t& p) { FUZZ_CHECK(p.begin <= p.cur && p.cur <= p.end); }

void check_piece(const parser2_t& p, const char* ptr, int len) {
  FUZZ_CHECK(len >= 0);
  if (!ptr) {
    FUZZ_CHECK(len == 0);
    return;
  }
  FUZZ_CHECK(p.begin <= ptr && ptr + len <= p.end);
}

// A buffer of `room` bytes followed by guard bytes.
class buffer_t {
 public:
  explicit buffer_t(int room) : room_(room), bytes_(static_cast<size_t>(room) + kGuard, '#') {}
  char* data() { return bytes_.data(); }
  int* size() {
    size_ = room_;
    return &size_;
  }
  // Checks the copy left by a reader that returned rc.
  void check(int rc) const {
    for (size_t i = static_cast<size_t>(room_); i < bytes_.size(); ++i)
      FUZZ_CHECK(bytes_[i] == '#');
    FUZZ_CHECK(size_ >= 0 && (room_ == 0 ? size_ == 0 : size_ < room_));
    if (room_ > 0) FUZZ_CHECK(bytes_[static_cast<size_t>(size_)] == '\0');
    if (rc == 0) FUZZ_CHECK(size_ == 0);
  }

 private:
  int room_;
  int size_ = 0;
  std::vector<char> bytes_;
};

// Runs one call of `op`; returns false when it cannot move the parser again.
bool step(parser2_t* p, op_t op, buffer_t* buf) {
  const char* before = p->cur;
  int len = -1;
  int rc = -1;
  const char* ptr = nullptr;
  switch (op) {
    case kCharsetPtr:
      ptr = parser2_read_charset_ptr(p, &len);
      check_piece(*p, ptr, len);
      FUZZ_CHECK(p->cur - before == len);
      break;
    case kCharset:
      rc = parser2_read_charset(p, buf->data(), buf->size());
      break;
    case kTrim:
      parser2_skip_space(p);
      FUZZ_CHECK(parser2_trim_right(p) >= 0);
      FUZZ_CHECK(parser2_trim_right_space(p) >= 0);
      check_cursor(*p);
      parser2_step_back(p);
      parser2_next(p);
      return false;
    case kSentence: {
      const char* mark = nullptr;
      ptr = parser2_read_sentence_ptr(p, &len, &mark);
      check_piece(*p, ptr, len);
      if (mark) FUZZ_CHECK(ptr <= mark && mark < ptr + len);
      break;
    }
    case kIgnoreTo:
      FUZZ_CHECK(parser2_ignore_to(p, kDelims) == p->cur - before);
      break;
    case kPtrTo:
      ptr = parser2_read_ptr_to(p, kDelims, &len, true);
      check_piece(*p, ptr, len);
      break;
    case kReadTo:
    case kReadToUnescape:
      rc = parser2_read_to(p, kDelims, op == kReadToUnescape, buf->data(), buf->size(), true);
      break;
    case kWordPtr:
      ptr = parser2_read_word_ptr(p, &len, true);
      check_piece(*p, ptr, len);
      break;
    case kWord:
      rc = parser2_read_word(p, true, buf->data(), buf->size(), true);
      break;
    case kToken:
      ptr = parser2_read_token(p, &len);
      check_piece(*p, ptr, len);
      break;
    case kHtmlPtr:
      ptr = parser2_read_html_ptr(p, &len);
      check_piece(*p, ptr, len);
      break;
    case kHtmlString:
    case kHtmlStringDecode:
      rc = parser2_read_html_string(p, op == kHtmlStringDecode, buf->data(), buf->size());
      break;
    case kWholeHtml:
      rc = parser2_read_whole_html_string(p, true, buf->data(), buf->size());
      break;
    case kLastWord:
      rc = parser2_read_last_word(p, buf->data(), buf->size());
      buf->check(rc);
      if (rc > 0) FUZZ_CHECK(memcmp(buf->data(), p->end - rc, static_cast<size_t>(rc)) == 0);
      FUZZ_CHECK(p->cur == before);
      return false;
    case kAlpha:
      rc = parser2_read_alpha(p, true, buf->data(), buf->size());
      break;
    case kNumber:
      rc = parser2_read_number(p, buf->data(), buf->size());
      break;
    case kInt: {
      int64_t value = 1;
      rc = parser2_read_int(p, &value);
      if (rc == 0) FUZZ_CHECK(value == 0 && p->cur == before);
      break;
    }
    case kCtime:
      parser2_read_ctime(p);
      break;
    case kOpCount:
      return false;
  }
  check_cursor(*p);
  FUZZ_CHECK(p->cur >= before);
  if (rc >= 0 && op != kInt) buf->check(rc);
  // A copy that succeeded reports the bytes it advanced.
  if (rc > 0) FUZZ_CHECK(rc == p->cur - before);
  return p->cur != before && !parser2_at_end(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzz_quiet_log(), true);
  (void)quiet;
  if (size < 3) return 0;
  static const int kCharsets[] = {kCharsetGbk, kCharsetUtf8, kCharsetLatin1};
  const int charset = kCharsets[data[0] % 3];
  const auto op = static_cast<op_t>((data[0] / 3) % kOpCount);
  buffer_t buf(data[1] % 24);
  // The text in a block of exactly its size, so that the sanitizer sees any
  // read past its end.
  std::vector<char> text(data + 2, data + size);
  parser2_t p;
  FUZZ_CHECK(parser2_open(&p, text.data(), static_cast<int>(text.size()), charset));
  // Every call that goes on moves the parser forwards, so at most one call a
  // byte (and one more) can go on.
  size_t calls = 0;
  while (step(&p, op, &buf)) FUZZ_CHECK(++calls <= text.size());
  return 0;
}
