// Decoding a query result: a captured 1M-row command-6 response of
// (timestamp, sensor string, double, int), built in memory with the real
// column codecs, Snappy and the packet frame, decoded into the result table
// (frame, Snappy, column streams, rows) against Snappy-decompressing the
// same four column blocks alone. Goal: kova within 2.0x of the Snappy-only
// time. Both report rows per second.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/kova_cli_protocol.h"
#include "gux/guxpc_writer.h"
#include "kova_compress.h"
#include "sql/data_type_table.h"
#include "sql/kova_cli_sql.h"

namespace {

constexpr int kRows = 1000000;

// Looks up the codec operations that the datatype catalogue stores for a column type.
const datatype_ops_t* ops_of(int32_t type) { return datatype_info(type)->ops; }

// Ends the codec's current stream with peek 0 and a null context and copies the finished stream
// into a string owned by the caller; any failure aborts the whole run, since a broken capture
// would make both benchmarks meaningless.
std::string finish(int32_t type) {
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  if (ops_of(type)->compress_end(&d, &n, 0, nullptr) != 0) abort();
  return std::string(reinterpret_cast<const char*>(d), n);
}

// Begins a stream with max length 0 and adds each value by address and sizeof, so T must match the
// width the codec expects for that type.
template <typename T>
std::string fixed_stream(int32_t type, const char* name, const std::vector<T>& values) {
  if (ops_of(type)->compress_begin(name, 0, nullptr) != 0) abort();
  for (const T& v : values) ops_of(type)->compress_add(&v, sizeof v, nullptr, nullptr);
  return finish(type);
}

// Strings are added by their bytes and length without the NUL; max_length 16 is enough for the
// 9-character sensor names built below.
std::string string_stream(const char* name, int32_t max_length,
                          const std::vector<std::string>& values) {
  if (ops_of(KOVA_DT_STRING)->compress_begin(name, max_length, nullptr) != 0) abort();
  for (const std::string& v : values) {
    ops_of(KOVA_DT_STRING)
        ->compress_add(v.c_str(), static_cast<uint32_t>(v.size()), nullptr, nullptr);
  }
  return finish(KOVA_DT_STRING);
}

// The captured response: its column blocks and the framed packet.
struct capture_t {
  // Snappy-compressed column blocks in the order they were written: ts, sensor, value, status.
  std::vector<std::string> blocks;
  // The packet after melo_compress_str, as it would arrive from the wire.
  std::string frame;
  // Size of the packet before framing.
  size_t packet_bytes = 0;
};

const capture_t& capture() {
  // Built once on first use and kept on the heap, so it is never destroyed at exit.
  static const capture_t* c = [] {
    auto* out = new capture_t();
    std::vector<int64_t> ts(kRows);
    std::vector<std::string> sensor(kRows);
    std::vector<double> value(kRows);
    std::vector<int32_t> status(kRows);
    char name[32];
    for (int i = 0; i < kRows; ++i) {
      // Sixteen rows share each timestamp and it steps by 1000 between groups: rows 0 to 15 get
      // 1600000000000 and row 16 gets 1600000001000.
      ts[static_cast<size_t>(i)] = 1600000000000LL + int64_t{i / 16} * 1000;
      snprintf(name, sizeof name, "sensor-%02d", i % 16);
      sensor[static_cast<size_t>(i)] = name;
      // Adds a fixed offset per sensor to a slow sine: row 3 gets about 20.015 + 0.375.
      value[static_cast<size_t>(i)] = 20.0 + 5.0 * std::sin(i * 0.001) + (i % 16) * 0.125;
      // Row 0 and every 97th row after it get status 1; all other rows get 0.
      status[static_cast<size_t>(i)] = i % 97 == 0 ? 1 : 0;
    }
    const std::string streams[] = {
        fixed_stream(KOVA_DT_DATETIME, "ts", ts), string_stream("sensor", 16, sensor),
        fixed_stream(KOVA_DT_DOUBLE, "value", value), fixed_stream(KOVA_DT_INT, "status", status)};
    std::string area;
    std::vector<uint8_t> list(32);
    // Receives how many bytes the writer put into list; four int32 values fit easily in 32 bytes.
    uint32_t list_len = 0;
    wilo_writer_t w;
    wilo_writer_open_raw(&w, list.data(), static_cast<uint32_t>(list.size()), &list_len);
    for (const std::string& s : streams) {
      std::string block;
      snappy::Compress(s.data(), s.size(), &block);
      area += block;
      wilo_writer_write_int32v(&w, static_cast<int32_t>(block.size()));
      out->blocks.push_back(block);
    }
    const std::string db = "main";
    // The header starts zeroed and is then filled with the db name length (including its NUL), 4
    // columns, the block area size and the row count, followed by the db name, the blocks and the
    // size list in that order.
    std::string body(kSqlRspHeadBytes, '\0');
    body[kSqlRspDbBytes] = static_cast<char>(db.size() + 1);
    body[kSqlRspColumnCount] = 4;
    coding_store_u32(reinterpret_cast<uint8_t*>(&body[kSqlRspBlockBytes]),
                     static_cast<uint32_t>(area.size()));
    coding_store_u32(reinterpret_cast<uint8_t*>(&body[kSqlRspRowCount]), kRows);
    body += db;
    body += '\0';
    body += area;
    body.append(reinterpret_cast<const char*>(list.data()), list_len);

    std::string packet(kPacketHeaderSize, '\0');
    packet += body;
    uint8_t* p = reinterpret_cast<uint8_t*>(&packet[0]);
    p[kPacketCmdOffset] = static_cast<uint8_t>(kCmdQueryRsp);
    // Only the command byte and the body length are set in the otherwise zeroed packet header.
    coding_store_u32(p + kPacketBodyLenOffset, static_cast<uint32_t>(body.size()));
    out->packet_bytes = packet.size();
    if (!melo_compress_str(p, packet.size(), false, &out->frame)) abort();
    return out;
  }();
  return *c;
}

void report(benchmark::State& state) {
  // kIsIterationInvariantRate multiplies kRows by the iteration count and divides by elapsed time,
  // so rows/s matches the items rate.
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_sql_decode_baseline(benchmark::State& state) {
  const capture_t& c = capture();
  // Output buffers are sized from each block's uncompressed length before timing starts, so the
  // loop measures only decompression.
  std::vector<std::string> out(c.blocks.size());
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    size_t n = 0;
    snappy::GetUncompressedLength(c.blocks[i].data(), c.blocks[i].size(), &n);
    out[i].resize(n);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      if (!snappy::RawUncompress(c.blocks[i].data(), c.blocks[i].size(), &out[i][0])) {
        state.SkipWithError("snappy failed");
      }
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  report(state);
}
// MinTime(1.0) keeps each benchmark running for at least one second.
BENCHMARK(BM_sql_decode_baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_sql_decode_kova(benchmark::State& state) {
  const capture_t& c = capture();
  // One decoder is reused across iterations, and its row_count reflects the most recent decode.
  kova_cli_sql_t sql;
  std::string frame;
  std::string packet;
  state.counters["frame_MB"] = static_cast<double>(c.frame.size()) / 1e6;
  for (auto _ : state) {
    // Restoring the pristine frame is excluded from the timed region.
    state.PauseTiming();
    frame = c.frame;  // unframing unscrambles in place
    state.ResumeTiming();
    if (!melo_uncompress(reinterpret_cast<uint8_t*>(&frame[0]), frame.size(), &packet)) {
      state.SkipWithError("melo_uncompress failed");
      break;
    }
    bool close_conn = false;
    // Decoding starts just past the packet header; it gets the body length and the full packet
    // size, and can ask for the connection to be closed through close_conn.
    const int32_t rc =
        sql.decode_response(reinterpret_cast<const uint8_t*>(packet.data()) + kPacketHeaderSize,
                            packet.size() - kPacketHeaderSize, packet.size(), &close_conn);
    if (rc != 0 || sql.row_count() != kRows) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  report(state);
}
BENCHMARK(BM_sql_decode_kova)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
