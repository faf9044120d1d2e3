// The packet frame against Snappy alone, and the scrambler against a bare
// XOR loop.
// compress: melo_compress (sealing with time stamp and CRC-32, Snappy, frame,
// scrambling) against Snappy's RawCompress of the same packet.
// uncompress: melo_uncompress (unscrambling, Snappy, packet checks with
// CRC-32) against Snappy's RawUncompress of the same compressed bytes into a
// ready buffer. melo_uncompress works in place, so each round first copies
// the pristine frame into the work buffer; the copy is counted on kova's side.
// scramble / unscramble: the whole transform against a loop that only XORs
// the same bytes with the same table entries.
// Bodies are column-like: blocks of increasing time stamps, small counters,
// sensor readings with few distinct values and tag strings from a short list.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cstring>
#include <string>
#include <vector>

#include "gux/kova_scramble.h"
#include "kova_compress.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void put(bytes_t* b, const void* p, size_t n) {
  const size_t at = b->size();
  b->resize(at + n);
  memcpy(b->data() + at, p, n);
}

// A packet whose body is `body` bytes of column-like data.
bytes_t column_packet(size_t body) {
  bytes_t b;
  uint32_t x = 12345;
  auto rnd = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  int64_t t = 1650000000000;
  int32_t counter = 1000;
  static const char* const kTags[] = {"boiler_a", "boiler_b", "pump_17", "valve_3", "fan_main"};
  while (b.size() < body) {
    for (int i = 0; i < 64; ++i) {
      t += 1000 + static_cast<int64_t>(rnd() % 3);
      put(&b, &t, 8);
    }
    for (int i = 0; i < 64; ++i) {
      counter += static_cast<int32_t>(rnd() % 4);
      put(&b, &counter, 4);
    }
    for (int i = 0; i < 64; ++i) {
      const double v = 20.0 + static_cast<double>(rnd() % 16) * 0.25;
      put(&b, &v, 8);
    }
    for (int i = 0; i < 64; ++i) {
      const char* tag = kTags[rnd() % 5];
      put(&b, tag, strlen(tag) + 1);
    }
  }
  b.resize(body);
  bytes_t packet(kPacketHeaderSize + body, 0);
  packet[kPacketCmdOffset] = 6;
  coding_store_u32(packet.data() + kPacketBodyLenOffset, static_cast<uint32_t>(body));
  memcpy(packet.data() + kPacketHeaderSize, b.data(), body);
  return packet;
}

void BM_compress_baseline(benchmark::State& state) {
  bytes_t packet = column_packet(static_cast<size_t>(state.range(0)));
  std::vector<char> out(snappy::MaxCompressedLength(packet.size()));
  for (auto _ : state) {
    size_t n = 0;
    snappy::RawCompress(reinterpret_cast<const char*>(packet.data()), packet.size(), out.data(),
                        &n);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_compress_baseline)->Arg(4096)->Arg(65536);

void BM_compress_kova(benchmark::State& state) {
  bytes_t packet = column_packet(static_cast<size_t>(state.range(0)));
  bytes_t out(melo_compress_bound(packet.size()));
  size_t frame_len = 0;
  for (auto _ : state) {
    frame_len = out.size();
    if (!melo_compress(packet.data(), packet.size(), false, out.data(), &frame_len)) {
      state.SkipWithError("melo_compress failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
  state.counters["frame_share"] =
      static_cast<double>(frame_len) / static_cast<double>(packet.size());
}
BENCHMARK(BM_compress_kova)->Arg(4096)->Arg(65536);

void BM_uncompress_baseline(benchmark::State& state) {
  bytes_t packet = column_packet(static_cast<size_t>(state.range(0)));
  std::string compressed;
  snappy::Compress(reinterpret_cast<const char*>(packet.data()), packet.size(), &compressed);
  std::vector<char> out(packet.size());
  for (auto _ : state) {
    const bool ok = snappy::RawUncompress(compressed.data(), compressed.size(), out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_uncompress_baseline)->Arg(4096)->Arg(65536);

void BM_uncompress_kova(benchmark::State& state) {
  bytes_t packet = column_packet(static_cast<size_t>(state.range(0)));
  std::string framed;
  if (!melo_compress_str(packet.data(), packet.size(), false, &framed) || framed[0] != 'C') {
    state.SkipWithError("melo_compress_str failed");
    return;
  }
  bytes_t work(framed.size());
  std::string out;
  for (auto _ : state) {
    memcpy(work.data(), framed.data(), framed.size());
    if (!melo_uncompress(work.data(), work.size(), &out)) {
      state.SkipWithError("melo_uncompress failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_uncompress_kova)->Arg(4096)->Arg(65536);

bytes_t scramble_input(size_t n) {
  bytes_t b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// The XOR half of the transform alone; it serves both directions.
void xor_only(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    p[i] ^= kScrambleTable[(seed + static_cast<uint32_t>(i) + kScrambleAddend) % 1024];
  }
}

void xor_baseline(benchmark::State& state) {
  bytes_t b = scramble_input(static_cast<size_t>(state.range(0)));
  uint32_t seed = kScrambleSeed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed);
    xor_only(b.data(), b.size(), seed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_scramble_baseline(benchmark::State& state) { xor_baseline(state); }
BENCHMARK(BM_scramble_baseline)->Arg(4096)->Arg(65536);

void BM_scramble_kova(benchmark::State& state) {
  bytes_t b = scramble_input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    buf_scramble(b.data(), static_cast<int32_t>(b.size()), kScrambleSeed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_scramble_kova)->Arg(4096)->Arg(65536);

void BM_unscramble_baseline(benchmark::State& state) { xor_baseline(state); }
BENCHMARK(BM_unscramble_baseline)->Arg(4096)->Arg(65536);

void BM_unscramble_kova(benchmark::State& state) {
  bytes_t b = scramble_input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    buf_unscramble(b.data(), static_cast<int32_t>(b.size()), kScrambleSeed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_unscramble_kova)->Arg(4096)->Arg(65536);

}  // namespace
