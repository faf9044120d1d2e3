// Feeds arbitrary bytes to every operation of the value stream reader, in
// byte and in bit mode. Checks that no operation reads or moves past the end,
// that failures leave the position where the contract puts it, that random
// access never moves it, and that whatever was read re-encodes through the
// writer to exactly the bits it came from (a non-shortest varint only to the
// same value).
//
// Input layout:
//   byte 0      mode: bit 0 selects bit mode, bits 1-4 are the last_byte_bits
//               handed to wilo_reader_open_bit (9-15 must be refused), bits
//               5-7 the number of single bits read before each mirrored run
//   byte 1      k, the number of scripted operations
//   3k bytes    the script: operation, argument 1, argument 2
//   the rest    the stream
//
// Two passes run over the stream: each sequential read on its own until it
// fails, mirrored into a writer of the same mode whose output must equal the
// bits consumed; then the script, mixing reads, random access and moves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "gux/guxpc_reader.h"
#include "gux/guxpc_writer.h"

namespace {

using bytes_t = std::vector<uint8_t>;

enum op_t : uint8_t {
  // Sequential reads: these advance pos and are mirrored.
  kByte,
  kBit,
  kU16,
  kU32,
  kU64,
  kFloat,
  kDouble,
  kU16v,
  kU32v,
  kU64v,
  kI16v,
  kI32v,
  kI64v,
  kBytes,
  kRead,
  kSequentialCount,
  // Random access and moves.
  kReadAt = kSequentialCount,
  kByteAt,
  kU32vAt,
  kI32vAt,
  kU64vAt,
  kI64vAt,
  kSkip,
  kSetPos,
  kAddPos,
  kGetPtr,
  kOpCount
};

struct stream_t {
  const uint8_t* data;
  uint32_t size;  // bytes
  bool bit;
  uint8_t last_byte_bits;
};

// Small arguments as they are; the top of the byte range picks values at and
// around the limits, where a 32-bit sum would wrap.
uint32_t pick_arg(uint8_t a, uint32_t length) {
  const uint32_t special[16] = {length,         length - 1,  length + 1,  UINT32_MAX,
                                UINT32_MAX - 1, 0x80000000u, 0x7FFFFFFFu, 0x20000000u,
                                0x1FFFFFFFu,    0xFFFFFFF8u, 0x10000000u, 0x80000001u,
                                length / 2,     length * 8,  0xFFFFFF00u, 0x7FFFFFF9u};
  return a < 0xF0 ? a : special[a - 0xF0];
}

// Bit i of the input, counted from the most significant bit of byte 0.
int input_bit(const stream_t& s, uint64_t i) { return (s.data[i / 8] >> (7 - i % 8)) & 1; }

// The units [from, to) of the input as bytes, extracted without the reader:
// bytes in byte mode; in bit mode whole bytes (or one bit in bit 0 of one byte).
bytes_t consumed(const stream_t& s, uint32_t from, uint32_t to) {
  if (!s.bit) return bytes_t(s.data + from, s.data + to);
  if (to - from == 1) return bytes_t{static_cast<uint8_t>(input_bit(s, from))};
  FUZZ_CHECK((to - from) % 8 == 0);
  bytes_t out((to - from) / 8, 0);
  for (uint32_t i = 0; i < to - from; ++i) {
    out[i / 8] = static_cast<uint8_t>(out[i / 8] | input_bit(s, uint64_t{from} + i) << (7 - i % 8));
  }
  return out;
}

// What the writer makes of one value, in byte mode. `extra`: room beyond the
// widest value.
template <typename F>
bytes_t encode(F write, size_t extra) {
  bytes_t buf(16 + extra);
  uint32_t len = 0;
  wilo_writer_t w;
  FUZZ_CHECK(wilo_writer_open_raw(&w, buf.data(), static_cast<uint32_t>(buf.size()), &len) == 0);
  FUZZ_CHECK(write(&w) == 0);
  buf.resize(len);
  return buf;
}

// The outcome of one sequential read: the writer call that repeats it.
struct echo_t {
  bool varint = false;
  std::vector<uint8_t> payload;  // kBytes / kRead: what the read returned
  int32_t (*write)(wilo_writer_t*, const echo_t&) = nullptr;
  uint64_t u = 0;
  int64_t i = 0;
};

// Runs sequential read `op` once. On success checks the re-encoding against
// the consumed input and, when `mirror` is given, appends the same value to it.
int32_t sequential(wilo_reader_t* r, const stream_t& s, op_t op, uint32_t arg,
                   wilo_writer_t* mirror) {
  const uint32_t before = r->pos;
  const uint32_t unit = s.bit ? 8 : 1;
  const uint32_t left = r->length - before;
  int32_t ret = 0;
  echo_t e;
  size_t fixed = 0;  // width of a fixed-width read, 0 otherwise

  switch (op) {
    case kByte: {
      uint8_t v = 0;
      ret = wilo_reader_read_byte(r, &v);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_byte(w, static_cast<uint8_t>(x.u));
      };
      fixed = 1;
      break;
    }
    case kBit: {
      uint8_t v = 9;
      ret = wilo_reader_read_bit(r, &v);
      if (!s.bit) {
        FUZZ_CHECK(ret == KOVA_EINVAL);
        return ret;
      }
      FUZZ_CHECK((ret == 0) == (left >= 1));
      if (ret == 0) {
        FUZZ_CHECK(v == input_bit(s, before));
        FUZZ_CHECK(r->pos == before + 1);
        if (mirror) FUZZ_CHECK(wilo_writer_write_bit(mirror, v) == 0);
      }
      return ret;
    }
    case kU16: {
      uint16_t v = 0;
      ret = wilo_reader_read_uint16(r, &v);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_int16(w, static_cast<int16_t>(x.u));
      };
      fixed = 2;
      break;
    }
    case kU32: {
      uint32_t v = 0;
      ret = wilo_reader_read_uint32(r, &v);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_int32(w, static_cast<int32_t>(x.u));
      };
      fixed = 4;
      break;
    }
    case kU64: {
      uint64_t v = 0;
      ret = wilo_reader_read_uint64(r, &v);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_int64(w, static_cast<int64_t>(x.u));
      };
      fixed = 8;
      break;
    }
    case kFloat: {
      float v = 0;
      ret = wilo_reader_read_float(r, &v);
      uint32_t bits = 0;
      memcpy(&bits, &v, sizeof bits);
      e.u = bits;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        const uint32_t b = static_cast<uint32_t>(x.u);
        float f;
        memcpy(&f, &b, sizeof f);
        return wilo_writer_write_float(w, f);
      };
      fixed = 4;
      break;
    }
    case kDouble: {
      double v = 0;
      ret = wilo_reader_read_double(r, &v);
      memcpy(&e.u, &v, sizeof v);
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        double d;
        memcpy(&d, &x.u, sizeof d);
        return wilo_writer_write_double(w, d);
      };
      fixed = 8;
      break;
    }
    case kU16v: {
      uint16_t v = 7;
      ret = wilo_reader_read_uint16v(r, &v);
      if (ret == KOVA_EINVAL) FUZZ_CHECK(v == 0);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_uint16v(w, static_cast<uint16_t>(x.u));
      };
      e.varint = true;
      break;
    }
    case kU32v: {
      uint32_t v = 7;
      ret = wilo_reader_read_uint32v(r, &v);
      if (ret == KOVA_EINVAL) FUZZ_CHECK(v == 0);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_uint32v(w, static_cast<uint32_t>(x.u));
      };
      e.varint = true;
      break;
    }
    case kU64v: {
      uint64_t v = 7;
      ret = wilo_reader_read_uint64v(r, &v);
      if (ret == KOVA_EINVAL) FUZZ_CHECK(v == 0);
      e.u = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) { return wilo_writer_write_uint64v(w, x.u); };
      e.varint = true;
      break;
    }
    case kI16v: {
      int16_t v = 7;
      ret = wilo_reader_read_int16v(r, &v);
      if (ret != 0) FUZZ_CHECK(v == 0);
      e.i = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_int16v(w, static_cast<int16_t>(x.i));
      };
      e.varint = true;
      break;
    }
    case kI32v: {
      int32_t v = 7;
      ret = wilo_reader_read_int32v(r, &v);
      if (ret != 0) FUZZ_CHECK(v == 0);
      e.i = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_int32v(w, static_cast<int32_t>(x.i));
      };
      e.varint = true;
      break;
    }
    case kI64v: {
      int64_t v = 7;
      ret = wilo_reader_read_int64v(r, &v);
      if (ret != 0) FUZZ_CHECK(v == 0);
      e.i = v;
      e.write = [](wilo_writer_t* w, const echo_t& x) { return wilo_writer_write_int64v(w, x.i); };
      e.varint = true;
      break;
    }
    case kBytes: {
      const uint8_t* data = nullptr;
      uint32_t n = 0xDEADBEEF;
      ret = wilo_reader_read_bytes(r, &data, &n);
      if (ret != 0) {
        FUZZ_CHECK(r->pos == before);
        FUZZ_CHECK(n == 0xDEADBEEF);
        FUZZ_CHECK(ret == KOVA_ENODATA || ret == KOVA_EINVAL || (ret == KOVA_ENOSYS && s.bit));
        return ret;
      }
      FUZZ_CHECK(data >= s.data && n <= s.size);
      FUZZ_CHECK(static_cast<uint32_t>(data - s.data) <= s.size - n);
      if (s.bit && n > 0) FUZZ_CHECK(uint64_t(data - s.data) * 8 + uint64_t{n} * 8 == r->pos);
      e.payload.assign(data, data + n);
      e.write = [](wilo_writer_t* w, const echo_t& x) {
        return wilo_writer_write_bytes(w, x.payload.data(),
                                       static_cast<uint32_t>(x.payload.size()));
      };
      // The count is a varint and may be a non-shortest one.
      e.varint = true;
      break;
    }
    case kRead: {
      // Copy at most what the stream could hold; larger counts must fail.
      const uint32_t n = arg;
      const bool fits = uint64_t{n} * unit <= left;
      bytes_t dst(fits ? n : 1);
      ret = wilo_reader_read(r, dst.data(), n);
      if (n == 0) {
        FUZZ_CHECK(ret == KOVA_EINVAL && r->pos == before);
        return ret;
      }
      FUZZ_CHECK((ret == 0) == fits);
      if (ret != 0) {
        FUZZ_CHECK(ret == KOVA_ENODATA && r->pos == before);
        return ret;
      }
      FUZZ_CHECK(r->pos == before + n * unit);
      FUZZ_CHECK(dst == consumed(s, before, r->pos));
      if (mirror) FUZZ_CHECK(wilo_writer_write(mirror, dst.data(), n) == 0);
      return ret;
    }
    default:
      FUZZ_CHECK(false);
  }

  FUZZ_CHECK(r->pos <= r->length);
  if (ret != 0) {
    if (fixed > 0 || !e.varint) {
      FUZZ_CHECK(ret == KOVA_ENODATA);
      FUZZ_CHECK(r->pos == before);
      FUZZ_CHECK(left < fixed * unit);
    } else {
      // A varint stops where it failed: out of data with less than a byte
      // left, or an over-long encoding.
      FUZZ_CHECK(ret == KOVA_ENODATA || ret == KOVA_EINVAL);
      if (ret == KOVA_ENODATA) FUZZ_CHECK(r->length - r->pos < unit);
    }
    return ret;
  }
  if (fixed > 0) FUZZ_CHECK(r->pos == before + fixed * unit);

  const bytes_t raw = consumed(s, before, r->pos);
  const bytes_t again = encode([&e](wilo_writer_t* w) { return e.write(w, e); }, e.payload.size());
  if (raw == again) {
    if (mirror) FUZZ_CHECK(e.write(mirror, e) == 0);
    return ret;
  }
  // Only a varint read from a non-shortest encoding (zero groups at the end)
  // re-encodes shorter. The shortest form must decode to the same value.
  FUZZ_CHECK(e.varint && raw.size() > again.size());
  wilo_reader_t check;
  FUZZ_CHECK(wilo_reader_open_raw(&check, again.data(), static_cast<uint32_t>(again.size())) == 0);
  const stream_t shortest{again.data(), static_cast<uint32_t>(again.size()), false, 0};
  FUZZ_CHECK(sequential(&check, shortest, op, arg, nullptr) == 0);
  FUZZ_CHECK(check.pos == check.length);
  if (mirror)
    FUZZ_CHECK(wilo_writer_write(mirror, raw.data(), static_cast<uint32_t>(raw.size())) == 0);
  return ret;
}

bool open_reader(wilo_reader_t* r, const stream_t& s) {
  if (!s.bit) {
    const int32_t ret = wilo_reader_open_raw(r, s.data, s.size);
    FUZZ_CHECK((ret == 0) == (s.size > 0));
    if (ret == 0) FUZZ_CHECK(r->length == s.size && r->pos == 0 && r->is_bit == 0);
    return ret == 0;
  }
  const uint64_t bits = s.size ? (uint64_t{s.size} - 1) * 8 + s.last_byte_bits : 0;
  const int32_t ret = wilo_reader_open_bit(r, s.data, s.size, s.last_byte_bits);
  FUZZ_CHECK((ret == 0) == (s.last_byte_bits <= 8 && bits > 0 && bits <= UINT32_MAX));
  if (ret == 0) FUZZ_CHECK(r->length == bits && r->pos == 0 && r->is_bit == 1);
  return ret == 0;
}

// The mirror's bits must equal the input's first `upto` bits (bytes in byte
// mode).
void check_mirror(const stream_t& s, const bytes_t& out, uint32_t length, uint8_t last_bits,
                  uint32_t upto) {
  if (!s.bit) {
    FUZZ_CHECK(length == upto);
    FUZZ_CHECK(memcmp(out.data(), s.data, upto) == 0);
    return;
  }
  const uint64_t bits = length ? (uint64_t{length} - 1) * 8 + last_bits : 0;
  FUZZ_CHECK(bits == upto);
  for (uint64_t i = 0; i < bits; ++i) {
    FUZZ_CHECK(((out[i / 8] >> (7 - i % 8)) & 1) == input_bit(s, i));
  }
}

// Checks that the unused bits of the mirror's last byte are zero (whole
// bytes go on, and checksums cover them), then sets every bit behind the end
// of its stream, as a rolled-back write or a reused buffer may leave them: the
// next write must ignore them.
void check_and_dirty_tail(bytes_t* out, uint32_t length, uint8_t last_bits, bool bit) {
  uint8_t* tail = out->data() + length;
  if (bit && length > 0 && last_bits < 8) {
    FUZZ_CHECK((tail[-1] & (0xFFu >> last_bits)) == 0);
    tail[-1] = static_cast<uint8_t>(tail[-1] | (0xFFu >> last_bits));
  }
  memset(tail, 0xFF, out->size() - length);
}

// Reads with one operation until it fails (after `lead` single bits in bit
// mode), mirroring every value.
void run_alone(const stream_t& s, op_t op, uint32_t arg, uint32_t lead) {
  wilo_reader_t r;
  if (!open_reader(&r, s)) return;
  bytes_t out(s.size + 1, 0xA5);
  uint32_t length = 0;
  uint8_t last_bits = 0;
  wilo_writer_t w;
  if (s.bit) {
    FUZZ_CHECK(wilo_writer_open_bit(&w, out.data(), s.size + 1, &length, &last_bits) == 0);
  } else {
    FUZZ_CHECK(wilo_writer_open_raw(&w, out.data(), s.size + 1, &length) == 0);
  }
  // Every success consumes at least one unit, so this ends. A varint that
  // fails part-way leaves pos after bytes the mirror never saw: compare up to
  // where the failed read began.
  // In bit mode a few single bits first, so the values sit at every offset
  // within a byte.
  for (uint32_t i = 0; s.bit && i < lead; ++i) {
    if (sequential(&r, s, kBit, 0, &w) != 0) break;
    check_and_dirty_tail(&out, length, last_bits, s.bit);
  }
  uint32_t rounds = 0;
  uint32_t before = r.pos;
  while (sequential(&r, s, op, arg, &w) == 0) {
    FUZZ_CHECK(++rounds <= r.length);
    before = r.pos;
    check_and_dirty_tail(&out, length, last_bits, s.bit);
  }
  FUZZ_CHECK(r.pos <= r.length);
  check_mirror(s, out, length, last_bits, before);
}

void random_access(wilo_reader_t* r, const stream_t& s, op_t op, uint32_t a1, uint32_t a2) {
  const uint32_t before = r->pos;
  const int32_t offset = static_cast<int32_t>(a1);
  const bool in_range = offset >= 0;
  int32_t ret = 0;
  switch (op) {
    case kReadAt:
    case kByteAt: {
      const uint32_t n = op == kByteAt ? 1 : a2;
      const bool fits = in_range && uint64_t(offset) + n <= r->length;
      bytes_t dst(fits ? n : 1);
      ret = op == kByteAt ? wilo_reader_read_byte_at(r, offset, dst.data())
                          : wilo_reader_read_at(r, offset, dst.data(), n);
      if (!in_range || n == 0) {
        FUZZ_CHECK(ret == KOVA_EINVAL);
      } else if (s.bit) {
        FUZZ_CHECK(ret == KOVA_ENOSYS);
      } else {
        FUZZ_CHECK((ret == 0) == fits);
        if (ret == 0) FUZZ_CHECK(memcmp(dst.data(), s.data + offset, n) == 0);
        if (ret != 0) FUZZ_CHECK(ret == KOVA_ENODATA);
      }
      break;
    }
    case kU32vAt:
    case kI32vAt:
    case kU64vAt:
    case kI64vAt: {
      uint64_t got = 0;
      if (op == kU32vAt) {
        uint32_t v = 0;
        ret = wilo_reader_read_uint32v_at(r, offset, &v);
        got = v;
      } else if (op == kI32vAt) {
        int32_t v = 0;
        ret = wilo_reader_read_int32v_at(r, offset, &v);
        got = static_cast<uint64_t>(static_cast<int64_t>(v));
      } else if (op == kU64vAt) {
        ret = wilo_reader_read_uint64v_at(r, offset, &got);
      } else {
        int64_t v = 0;
        ret = wilo_reader_read_int64v_at(r, offset, &v);
        got = static_cast<uint64_t>(v);
      }
      if (!in_range) {
        FUZZ_CHECK(ret == KOVA_EINVAL);
        break;
      }
      if (s.bit) {
        FUZZ_CHECK(ret == KOVA_ENOSYS);
        break;
      }
      // The same decoding as a sequential read from that offset.
      wilo_reader_t seq = *r;
      if (wilo_reader_set_pos(&seq, static_cast<uint32_t>(offset)) != 0) {
        FUZZ_CHECK(ret == KOVA_ENODATA);
        break;
      }
      uint64_t want = 0;
      int32_t want_ret = 0;
      if (op == kU32vAt) {
        uint32_t v = 0;
        want_ret = wilo_reader_read_uint32v(&seq, &v);
        want = v;
      } else if (op == kI32vAt) {
        int32_t v = 0;
        want_ret = wilo_reader_read_int32v(&seq, &v);
        want = static_cast<uint64_t>(static_cast<int64_t>(v));
      } else if (op == kU64vAt) {
        want_ret = wilo_reader_read_uint64v(&seq, &want);
      } else {
        int64_t v = 0;
        want_ret = wilo_reader_read_int64v(&seq, &v);
        want = static_cast<uint64_t>(v);
      }
      FUZZ_CHECK(ret == want_ret);
      if (ret == 0) FUZZ_CHECK(got == want);
      break;
    }
    case kSkip: {
      ret = wilo_reader_skip(r, a1);
      const bool ok = uint64_t{before} + a1 <= r->length;
      FUZZ_CHECK((ret == 0) == ok);
      FUZZ_CHECK(r->pos == (ok ? before + a1 : before));
      return;
    }
    case kSetPos: {
      ret = wilo_reader_set_pos(r, a1);
      const bool ok = a1 <= r->length;
      FUZZ_CHECK((ret == 0) == ok);
      FUZZ_CHECK(r->pos == (ok ? a1 : before));
      return;
    }
    case kAddPos: {
      const int32_t delta = static_cast<int32_t>(a1);
      ret = wilo_reader_add_pos(r, delta);
      const int64_t next = int64_t{before} + delta;
      const bool ok = next >= 0 && next <= int64_t{r->length};
      FUZZ_CHECK((ret == 0) == ok);
      FUZZ_CHECK(r->pos == (ok ? static_cast<uint32_t>(next) : before));
      return;
    }
    case kGetPtr: {
      uint32_t rest = 1234;
      const uint8_t* p = wilo_reader_get_ptr(r, &rest);
      if (s.bit) {
        FUZZ_CHECK(p == nullptr && rest == 0);
      } else {
        FUZZ_CHECK(p == s.data + before && rest == r->length - before);
      }
      break;
    }
    default:
      FUZZ_CHECK(false);
  }
  FUZZ_CHECK(r->pos == before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t script_len = std::min<size_t>(size_t{data[1]} * 3, size - 2);
  const uint8_t* script = data + 2;
  const size_t steps = script_len / 3;
  const uint8_t* stream_start = script + script_len;
  const size_t stream_size = size - 2 - script_len;
  if (stream_size > UINT32_MAX) return 0;
  stream_t s{stream_start, static_cast<uint32_t>(stream_size), (mode & 1) != 0,
             static_cast<uint8_t>((mode >> 1) & 0x0F)};

  const uint8_t read_n = steps > 0 ? static_cast<uint8_t>(script[1] % 16 + 1) : 3;
  for (int op = 0; op < kSequentialCount; ++op)
    run_alone(s, static_cast<op_t>(op), read_n, mode >> 5);

  wilo_reader_t r;
  if (!open_reader(&r, s)) return 0;
  for (size_t i = 0; i < steps; ++i) {
    const op_t op = static_cast<op_t>(script[3 * i] % kOpCount);
    const uint32_t a1 = pick_arg(script[3 * i + 1], r.length);
    const uint32_t a2 = pick_arg(script[3 * i + 2], r.length);
    if (op < kSequentialCount) {
      sequential(&r, s, op, a1, nullptr);
    } else {
      random_access(&r, s, op, a1, a2);
    }
    FUZZ_CHECK(r.pos <= r.length);
    FUZZ_CHECK(r.length == (s.bit ? (uint64_t{s.size} - 1) * 8 + s.last_byte_bits : s.size));
  }
  return 0;
}
