// The text parser's output buffer: the caller's buffer and its in/out size,
// filled a character at a time and always left terminated. Shared by the
// parser's units; not part of its interface.
//
// Thread-safety: a value lives on one reader's stack.
#ifndef KOVA_PARSER_GUX_PARSER_OUT_H_
#define KOVA_PARSER_GUX_PARSER_OUT_H_

#include <cstring>

class parser2_out_t {
 public:
  // `size` (may be null) holds the room of `buf` including the terminator.
  parser2_out_t(char* buf, int* size)
      : buf_(buf), size_(size), room_(buf && size && *size > 0 ? *size : 0) {}

  bool has_room() const { return room_ > 0; }
  int len() const { return len_; }
  char* data() { return buf_; }

  // Appends n bytes when they fit together with the terminator.
  bool put(const char* s, int n) {
    if (n > room_ - 1 - len_) return false;
    memcpy(buf_ + len_, s, static_cast<size_t>(n));
    len_ += n;
    return true;
  }
  bool put_byte(int c) {
    const char b = static_cast<char>(c);
    return put(&b, 1);
  }

  // Drops blank bytes (NUL, TAB, LF, VT, FF, CR, space) from the end.
  void trim_right() {
    while (len_ > 0) {
      const unsigned char b = static_cast<unsigned char>(buf_[len_ - 1]);
      if (b != 0 && (b < 9 || b > 13) && b != 32) break;
      --len_;
    }
  }

  // Terminates the output, reports its length and returns `result`.
  int finish(int result) {
    if (room_ > 0) buf_[len_] = '\0';
    if (size_) *size_ = len_;
    return result;
  }

  // Empties the output; returns 0.
  int fail() {
    len_ = 0;
    return finish(0);
  }

 private:
  char* buf_;
  int* size_;
  int room_;
  int len_ = 0;
};

#endif  // KOVA_PARSER_GUX_PARSER_OUT_H_
