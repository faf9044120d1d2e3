/*
 * Checks the shared-memory profiler through its function-pointer table: profiler_init lays a
 * header and fixed-size items into a caller's buffer, or finds a profiler already there. set folds
 * a value into one item's count, sum, average, last, min and max. get copies an item out, reset
 * clears one item or all of them, and dump writes the used items to a CSV file. The fixture gives
 * each test a private 8-item profiler, and raw_item reaches into the buffer to build states that
 * would take billions of calls to reach.
 */
#include "profiler/gux_profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gux/gux_file.h"
#include "kova/kova_errno.h"
#include "test_util.h"

namespace {

// An 8-byte aligned buffer of `bytes` bytes for a profiler of its own.
struct buffer_t {
  // The storage is rounded up to whole 8-byte words so data() is aligned, but size keeps the exact
  // byte count; for example, 103 bytes become 13 words (104 bytes) while the profiler is still
  // told 103.
  explicit buffer_t(int bytes) : words((bytes + 7) / 8), size(bytes) {}
  void* data() { return words.data(); }
  std::vector<uint64_t> words;
  int size;
};

// A fresh profiler of 8 items in its own buffer.
class Profiler : public ::testing::Test {
 protected:
  // Sized as a 40-byte header plus eight 32-byte items, so key 7 is the last valid key. The init
  // result is checked in SetUp because a constructor cannot use ASSERT.
  Profiler() : m_buf(40 + 32 * 8) { m_p = profiler_init(m_buf.data(), m_buf.size, true); }
  void SetUp() override { ASSERT_NE(m_p, nullptr); }

  profiler_item_t item(int key) {
    profiler_item_t it;
    // Filling the output with a non-zero pattern first shows up any field that get fails to write.
    memset(&it, 0x5a, sizeof it);
    EXPECT_EQ(m_p->get(m_p, key, &it), 0);
    return it;
  }
  // The item as it lies in the buffer, for setting up states that take too
  // many calls to reach.
  profiler_item_t* raw_item(int key) {
    // Items start right after the 40-byte header, so item k sits at that offset plus k item sizes.
    return reinterpret_cast<profiler_item_t*>(static_cast<char*>(m_buf.data()) + 40) + key;
  }

  buffer_t m_buf;
  profiler_t* m_p = nullptr;
  // Dump tests write their CSV files under this temporary directory.
  temp_dir_t m_dir;
};

TEST(ProfilerInit, SizesAndFindingAgain) {
  // 104 bytes is the header plus two items, which is the smallest size these cases accept; one
  // byte less, or 72 bytes (room for one item), is refused.
  buffer_t small(103), least(104), big(4096);
  EXPECT_EQ(profiler_init(nullptr, 4096, true), nullptr);
  EXPECT_EQ(profiler_init(small.data(), small.size, true), nullptr);
  EXPECT_EQ(profiler_init(least.data(), 72, true), nullptr);

  profiler_t* p = profiler_init(least.data(), least.size, true);
  ASSERT_EQ(p, least.data());
  EXPECT_EQ(p->size, 104);
  // (104 - 40) / 32 = 2 items.
  EXPECT_EQ(p->count, 2);
  EXPECT_EQ(p->set, &profiler_set);
  EXPECT_EQ(p->get, &profiler_get);
  EXPECT_EQ(p->reset, &profiler_reset);
  EXPECT_EQ(p->dump, &profiler_dump);

  // A zeroed buffer holds no profiler; a created one is found with its data.
  EXPECT_EQ(profiler_init(big.data(), big.size, false), nullptr);
  p = profiler_init(big.data(), big.size, true);
  ASSERT_EQ(p->set(p, 3, 7), 0);
  // With create set to false, init only recognises an existing header, and the items written
  // before survive the lookup.
  p = profiler_init(big.data(), big.size, false);
  ASSERT_EQ(p, big.data());
  profiler_item_t it;
  ASSERT_EQ(p->get(p, 3, &it), 0);
  EXPECT_EQ(it.count, 1);
  EXPECT_EQ(it.last, 7);

  // Looked for with another size, or with a pointer that is not ours.
  EXPECT_EQ(profiler_init(big.data(), 4064, false), nullptr);
  // Changing a header function pointer makes the buffer no longer look like a profiler, so a later
  // lookup fails.
  p->dump = nullptr;
  EXPECT_EQ(profiler_init(big.data(), big.size, false), nullptr);

  // Items must be reachable as records: a misaligned buffer is refused.
  EXPECT_EQ(profiler_init(static_cast<char*>(big.data()) + 4, 1024, true), nullptr);
}

// The default profiler is one process-wide instance of 4096 bytes: (4096 - 40) / 32 = 126.75, so
// it has 126 items and 125 is the last key.
TEST(ProfilerDefault, IsOneProfilerOf126Items) {
  profiler_t* p = profiler_default();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(profiler_default(), p);
  EXPECT_EQ(p->size, 4096);
  EXPECT_EQ(p->count, 126);
  // The shared buffer can be found again through init like any other.
  EXPECT_EQ(profiler_init(p, 4096, false), p);

  log_capture_t capture;
  profiler_item_t it;
  EXPECT_EQ(p->set(p, 125, 1), 0);
  EXPECT_EQ(p->get(p, 125, &it), 0);
  EXPECT_EQ(p->reset(p, 125), 0);
  EXPECT_TRUE(capture.messages().empty());
  // Valid calls log nothing; an out-of-range key is refused and logged with the key.
  EXPECT_EQ(p->set(p, 126, 1), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("[key=126]invalid key"));
}

TEST_F(Profiler, StatisticsOverSequences) {
  struct case_t {
    std::vector<int> values;
    int last, min, max, avg, count;
    int64_t sum;
  };
  // Worked cases: {-3, -4} sums to -7, and -7 / 2 gives -3 (truncated, not -4). {INT_MIN, INT_MAX}
  // sums to -1, which gives an average of 0. The INT_MAX and INT_MIN cases need a 64-bit sum.
  const case_t cases[] = {
      {{5, 1, 9}, 9, 1, 9, 5, 3, 15},
      {{-3, -4}, -4, -4, -3, -3, 2, -7},  // avg truncated toward zero
      {{42}, 42, 42, 42, 42, 1, 42},
      {{0, 0}, 0, 0, 0, 0, 2, 0},
      // The sum must not wrap at 32 bits.
      {{INT_MAX, INT_MAX, INT_MAX}, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 3, 3LL * INT_MAX},
      {{INT_MIN, INT_MIN}, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 2, 2LL * INT_MIN},
      {{INT_MIN, INT_MAX}, INT_MAX, INT_MIN, INT_MAX, 0, 2, -1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    // Each case starts from a cleared item, so the cases cannot leak into each other.
    ASSERT_EQ(m_p->reset(m_p, 2), 0);
    for (int v : c.values) ASSERT_EQ(m_p->set(m_p, 2, v), 0);
    const profiler_item_t it = item(2);
    EXPECT_EQ(it.last, c.last);
    EXPECT_EQ(it.min, c.min);
    EXPECT_EQ(it.max, c.max);
    EXPECT_EQ(it.avg, c.avg);
    EXPECT_EQ(it.count, c.count);
    EXPECT_EQ(it.zero, 0);
    EXPECT_EQ(it.sum, c.sum);
  }
  EXPECT_EQ(item(1).count, 0);  // neighbours untouched
  EXPECT_EQ(item(3).count, 0);
}

TEST_F(Profiler, CountStopsAtInt32Max) {
  profiler_item_t* raw = raw_item(0);
  // One short of the cap, with a matching sum (INT_MAX - 1) * 10. The next set of 10 brings count
  // to INT_MAX and sum to INT_MAX * 10.
  raw->count = INT_MAX - 1;
  raw->sum = static_cast<int64_t>(INT_MAX - 1) * 10;
  raw->last = raw->min = raw->max = raw->avg = 10;

  ASSERT_EQ(m_p->set(m_p, 0, 10), 0);
  profiler_item_t it = item(0);
  EXPECT_EQ(it.count, INT_MAX);
  EXPECT_EQ(it.sum, static_cast<int64_t>(INT_MAX) * 10);

  // Past the stop the count, sum and average hold; last, min and max move.
  ASSERT_EQ(m_p->set(m_p, 0, -5), 0);
  ASSERT_EQ(m_p->set(m_p, 0, 99), 0);
  // After the two capped sets, -5 and 99 are not in sum or avg, but they are still recorded as the
  // new min, the new max and the last value.
  it = item(0);
  EXPECT_EQ(it.count, INT_MAX);
  EXPECT_EQ(it.sum, static_cast<int64_t>(INT_MAX) * 10);
  EXPECT_EQ(it.avg, 10);
  EXPECT_EQ(it.last, 99);
  EXPECT_EQ(it.min, -5);
  EXPECT_EQ(it.max, 99);
}

TEST_F(Profiler, RefusesNullProfilerAndKeysOutOfRange) {
  profiler_item_t it;
  EXPECT_EQ(profiler_set(nullptr, 0, 1), KOVA_EINVAL);
  EXPECT_EQ(profiler_get(nullptr, 0, &it), KOVA_EINVAL);
  EXPECT_EQ(profiler_reset(nullptr, -1), KOVA_EINVAL);
  EXPECT_EQ(profiler_dump(nullptr, m_dir.file("a.csv").c_str()), KOVA_EINVAL);
  EXPECT_EQ(m_p->get(m_p, 0, nullptr), KOVA_EINVAL);

  // Both ends of the int range are tried, plus the first keys outside 0..7.
  for (int key : {-1, 8, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(key);
    log_capture_t capture;
    EXPECT_EQ(m_p->set(m_p, key, 1), KOVA_EINVAL);
    EXPECT_EQ(m_p->get(m_p, key, &it), KOVA_EINVAL);
    EXPECT_TRUE(capture.contains("[key=" + std::to_string(key) + "]invalid key"));
  }
  EXPECT_EQ(m_p->set(m_p, 7, 1), 0);  // the last key
}

TEST_F(Profiler, ResetOneOrAll) {
  for (int key = 0; key < 8; ++key) ASSERT_EQ(m_p->set(m_p, key, key + 1), 0);
  ASSERT_EQ(m_p->reset(m_p, 3), 0);
  EXPECT_EQ(item(3).count, 0);
  EXPECT_EQ(item(3).sum, 0);
  EXPECT_EQ(item(4).count, 1);
  // A reset item starts over from its next value.
  ASSERT_EQ(m_p->set(m_p, 3, -2), 0);
  EXPECT_EQ(item(3).min, -2);
  EXPECT_EQ(item(3).max, -2);

  log_capture_t capture;
  // reset refuses keys other than -1 and 0..7 without logging, unlike set and get.
  EXPECT_EQ(m_p->reset(m_p, -2), KOVA_EINVAL);
  EXPECT_EQ(m_p->reset(m_p, 8), KOVA_EINVAL);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(item(0).count, 1);

  // -1 clears every item at once but leaves the header alone.
  ASSERT_EQ(m_p->reset(m_p, -1), 0);
  for (int key = 0; key < 8; ++key) {
    const profiler_item_t it = item(key);
    EXPECT_EQ(it.count, 0);
    EXPECT_EQ(it.sum, 0);
    EXPECT_EQ(it.last, 0);
  }
  EXPECT_EQ(m_p->size, m_buf.size);  // the header stays
}

TEST_F(Profiler, DumpWritesUsedItemsInKeyOrder) {
  const std::string path = m_dir.file("p.csv");
  ASSERT_EQ(m_p->dump(m_p, path.c_str()), 0);
  EXPECT_EQ(read_file(path), "ID, COUNT, AVG, LAST, MIN, MAX, SUM\r\n");

  // Two INT_MAX values make the sum 4294967294, which does not fit in 32 bits, and the average is
  // exactly INT_MAX.
  ASSERT_EQ(m_p->set(m_p, 6, INT_MAX), 0);
  ASSERT_EQ(m_p->set(m_p, 6, INT_MAX), 0);
  for (int v : {5, 1, 9}) ASSERT_EQ(m_p->set(m_p, 0, v), 0);
  ASSERT_EQ(m_p->set(m_p, 2, -3), 0);
  log_capture_t capture;
  ASSERT_EQ(m_p->dump(m_p, path.c_str()), 0);  // replaces the earlier file
  EXPECT_EQ(read_file(path),
            "ID, COUNT, AVG, LAST, MIN, MAX, SUM\r\n"
            "0, 3, 5, 9, 1, 9, 15\r\n"
            "2, 1, -3, -3, -3, -3, -3\r\n"
            "6, 2, 2147483647, 2147483647, 2147483647, 2147483647, 4294967294\r\n");
  // The log gives the number of used items over the capacity, and the path written.
  EXPECT_TRUE(capture.contains("[count=3 / 8][path=" + path + "]profiler file generated."));
}

TEST_F(Profiler, DumpPaths) {
  ASSERT_EQ(m_p->set(m_p, 1, 4), 0);
  const std::string expected = "ID, COUNT, AVG, LAST, MIN, MAX, SUM\r\n1, 1, 4, 4, 4, 4, 4\r\n";

  // Missing directories are made; '\' separates as '/' does.
  const std::string deep = m_dir.file("a/b/p.csv");
  ASSERT_EQ(m_p->dump(m_p, deep.c_str()), 0);
  EXPECT_EQ(read_file(deep), expected);
  const std::string back = m_dir.path() + "\\c\\q.csv";
  ASSERT_EQ(m_p->dump(m_p, back.c_str()), 0);
  EXPECT_EQ(read_file(m_dir.file("c/q.csv")), expected);
  // ".csv" anywhere in the name will do.
  ASSERT_EQ(m_p->dump(m_p, m_dir.file("p.csv.txt").c_str()), 0);
  EXPECT_EQ(read_file(m_dir.file("p.csv.txt")), expected);

  struct bad_t {
    const char* what;
    std::string path;
    int result;
    std::string log;
  };
  const bad_t bad[] = {
      {"no .csv", m_dir.file("p.txt"), KOVA_EINVAL, "path must be a .csv file"},
      {".csv with another case", m_dir.file("p.CSV"), KOVA_EINVAL, "path must be a .csv file"},
      {"empty", "", KOVA_EINVAL, "[path=][items="},
      // Cut, it would name another file: refused whole.
      {"256 bytes", m_dir.file(std::string(250, 'x') + ".csv"), KOVA_EINVAL, "path too long"},
  };
  // A directory named like a CSV file passes the name checks, so its dump fails only when the file
  // is opened.
  ASSERT_TRUE(make_dir(m_dir.file("d.csv").c_str()));
  for (const bad_t& b : bad) {
    SCOPED_TRACE(b.what);
    log_capture_t capture;
    EXPECT_EQ(m_p->dump(m_p, b.path.c_str()), b.result);
    EXPECT_TRUE(capture.contains(b.log));
  }
  log_capture_t capture;
  EXPECT_EQ(m_p->dump(m_p, nullptr), KOVA_EINVAL);
  EXPECT_TRUE(capture.contains("[path=][items="));
  // A directory of that name cannot be opened even after making its parent.
  EXPECT_EQ(m_p->dump(m_p, m_dir.file("d.csv").c_str()), KOVA_EIO);
  EXPECT_TRUE(capture.contains("fopen for write again failed"));
  // The item read after all the failed dumps still has its one value.
  EXPECT_EQ(item(1).count, 1);  // failed dumps change nothing
}

TEST_F(Profiler, ThreadsRecordIntoOneItemWithoutLoss) {
  constexpr int kThreads = 4;
  // 4 threads each add 50000 values to key 5; no value may be lost to a race.
  constexpr int kValues = 50000;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &ready] {
      // Start together, so that the threads overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kValues; ++i) {
        m_p->set(m_p, 5, t);
        // Occasional gets run alongside the sets, so reads also overlap with writes.
        if (i % 10000 == 0) item(5);
      }
    });
  }
  // A dump running meanwhile sees whole items.
  const std::string path = m_dir.file("live.csv");
  // The dump runs on the main thread while the workers may still be writing.
  EXPECT_EQ(m_p->dump(m_p, path.c_str()), 0);
  for (std::thread& th : threads) th.join();

  const profiler_item_t it = item(5);
  EXPECT_EQ(it.count, kThreads * kValues);
  EXPECT_EQ(it.sum, static_cast<int64_t>(kValues) * (0 + 1 + 2 + 3));
  EXPECT_EQ(it.min, 0);
  EXPECT_EQ(it.max, kThreads - 1);
  // count is 200000 and sum is 50000 * 6 = 300000, so avg = 300000 / 200000 = 1 (1.5 truncated).
  EXPECT_EQ(it.avg, 1);
}

}  // namespace
