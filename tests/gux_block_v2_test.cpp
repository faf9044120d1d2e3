/*
 * Exercises the block storage calls on formatted memory, where lines grow upward from byte 16 and
 * their two-byte end items grow down from the block end. The tests check byte positions, free
 * space, refusals, the full flag, the owner word, the CRC in byte 0, the update lock and
 * block_check's refusal of damaged layouts. Most tests go through block_t, which owns aligned
 * memory, formats it and wraps allocation and reading. poke_item writes items by hand to fake
 * damage. The last tests run the lock, and appending while reading, across threads.
 */
#include "block/gux_block_v2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gux_coding.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Block memory of `n` bytes, 8-byte aligned, formatted unless n is 0.
class block_t {
 public:
  // Rounds n up to whole 8-byte words and adds one more word, so even n of 0 leaves a non-empty
  // vector behind data(). m_bytes keeps the requested size for size().
  explicit block_t(int32_t n, bool init = true) : m_words((n + 7) / 8 + 1, 0), m_bytes(n) {
    if (init) {
      EXPECT_EQ(block_init(data(), n), 0);
    }
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  int32_t size() const { return m_bytes; }
  uint8_t& operator[](int32_t i) { return data()[i]; }
  // f starts at 0, so a call that writes nothing, as on a full block, reads as no free space. The
  // table pointer is not asked for.
  uint16_t free_bytes() {
    uint16_t f = 0;
    block_free_space_ptr(data(), &f, nullptr);
    return f;
  }
  // Adds a line holding `content`; its index.
  int32_t add(const bytes_t& content, bool is_cmr = false, bool is_freeze = false) {
    // Starts at -1 so that a refused allocation reports -1 as the index.
    int32_t index = -1;
    uint8_t* p =
        block_alloc_line(data(), static_cast<int32_t>(content.size()), is_cmr, is_freeze, &index);
    EXPECT_NE(p, nullptr);
    // The copy is skipped for a refused allocation and for empty content, where there is nothing
    // to write.
    if (p && !content.empty()) memcpy(p, content.data(), content.size());
    return index;
  }
  bytes_t line(int32_t index) {
    int32_t len = -1;
    const uint8_t* p = block_get_line(data(), index, &len, nullptr, nullptr);
    return p ? bytes_t(p, p + len) : bytes_t{};
  }
  int32_t lock_word() { return static_cast<int32_t>(coding_load_u32(data() + kBlockLockOffset)); }

 private:
  std::vector<uint64_t> m_words;
  int32_t m_bytes;
};

// Writes offset item `i` of a block of bb bytes directly (fault injection).
void poke_item(uint8_t* b, int32_t bb, int32_t i, int32_t end, uint8_t flags = 0) {
  b[bb - 2 * (i + 1)] = static_cast<uint8_t>(flags | (end >> 8));
  b[bb - 2 * (i + 1) + 1] = static_cast<uint8_t>(end & 0xFF);
}

TEST(BlockStorage, HeaderHasSixteenBytes) { EXPECT_EQ(block_test(), 0); }

// Valid sizes are whole KiB from 1 to 63. 64512 is 63 * 1024 and passes, while 65536 (64 KiB),
// 65535, 1000, 1025, 0 and negative sizes fail.
TEST(BlockStorage, InitAcceptsOnlyWholeKibibytesUpTo63) {
  for (int32_t n : {1024, 16384, 64512}) {
    block_t b(n, false);
    EXPECT_EQ(block_init(b.data(), n), 0) << n;
    EXPECT_EQ(block_bytes(b.data()), n);
    EXPECT_EQ(block_check(b.data(), n), 0);
  }
  block_t b(1024, false);
  for (int32_t n : {0, -1024, 1000, 65535, 65536, 1025}) {
    EXPECT_EQ(block_init(b.data(), n), KOVA_EINVAL) << n;
  }
  EXPECT_EQ(block_init(nullptr, 1024), KOVA_EINVAL);
}

TEST(BlockStorage, FreshBlockLayout) {
  block_t b(4096);
  // 4 KiB in bits 6-15, the value 4 in bits 1-4: 0x0108, stored 08 01.
  EXPECT_EQ(b[2], 0x08);
  EXPECT_EQ(b[3], 0x01);
  uint16_t free_bytes = 0;
  uint8_t* table = nullptr;
  // A fresh 4 KiB block has no items, so free space runs from byte 16 to the block end: 4096 - 16
  // = 4080. The table pointer sits at the end itself.
  EXPECT_EQ(block_free_space_ptr(b.data(), &free_bytes, &table), b.data() + 16);
  EXPECT_EQ(free_bytes, 4080);
  EXPECT_EQ(table, b.data() + 4096);
  EXPECT_EQ(block_line_count(b.data()), 0);
  EXPECT_EQ(block_owner_get(b.data()), 0u);
  EXPECT_FALSE(block_is_full(b.data()));
}

TEST(BlockStorage, AllocWritesItemAtBlockEnd) {
  block_t b(4096);
  int32_t index = -1;
  // A 10-byte first line starts at byte 16 and ends at 26 (0x1A). Its item takes the last two
  // bytes, 4094-4095, as 00 1A, and free space drops by 10 + 2 to 4068.
  EXPECT_EQ(block_alloc_line(b.data(), 10, false, false, &index), b.data() + 16);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(b[4094], 0x00);
  EXPECT_EQ(b[4095], 0x1A);
  EXPECT_EQ(b.free_bytes(), 4068);
  // The second line starts where the first ends; its item lies below.
  EXPECT_EQ(block_alloc_line(b.data(), 3, true, true, &index), b.data() + 26);
  EXPECT_EQ(index, 1);
  // Both flags give 0x80 | 0x40 = 0xC0 in the high byte, over end >> 8 = 0. The low byte is the
  // end, 26 + 3 = 29.
  EXPECT_EQ(b[4092], 0xC0);
  EXPECT_EQ(b[4093], 29);
  int32_t len = 0;
  bool is_cmr = false, is_freeze = false;
  EXPECT_EQ(block_get_line(b.data(), 1, &len, &is_cmr, &is_freeze), b.data() + 26);
  EXPECT_EQ(len, 3);
  EXPECT_TRUE(is_cmr);
  EXPECT_TRUE(is_freeze);
}

TEST(BlockStorage, AllocNeedsMoreThanLineAndItem) {
  // A 1 KiB block has 1008 free bytes. A 1006-byte line plus its 2-byte item would leave 0 and is
  // refused, while 1005 leaves 1 and fits, so an allocation must leave at least one byte spare.
  block_t b(1024);
  const int32_t free_bytes = b.free_bytes();
  // Starts at 7 so the test sees the refused call write -1 itself.
  int32_t index = 7;
  EXPECT_EQ(block_alloc_line(b.data(), free_bytes - 2, false, false, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(block_line_count(b.data()), 0);
  EXPECT_NE(block_alloc_line(b.data(), free_bytes - 3, false, false, &index), nullptr);
  EXPECT_EQ(b.free_bytes(), 1);
  block_set_full(b.data(), true);
  EXPECT_EQ(block_alloc_line(b.data(), 0, false, false, &index), nullptr);
}

TEST(BlockStorage, GetLineRefusesBadIndexAndDamagedTable) {
  block_t b(1024);
  b.add({1, 2, 3});
  b.add({4, 5});
  int32_t len = 9;
  bool is_cmr = true;
  log_capture_t log;
  // Index 2 equals the line count, one past the last line. The refusal clears len and is_cmr and
  // logs both numbers.
  EXPECT_EQ(block_get_line(b.data(), 2, &len, &is_cmr, nullptr), nullptr);
  EXPECT_TRUE(log.contains("[index=2][line_count=2]invalid index"));
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(is_cmr);
  EXPECT_EQ(block_get_line(b.data(), -1, nullptr, nullptr, nullptr), nullptr);
  // Line 1 ending below its start.
  poke_item(b.data(), 1024, 1, 18);
  EXPECT_EQ(block_get_line(b.data(), 1, &len, nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.contains("[offset2=18][offset=19]offset2 < offset"));
  // Even without a length asked for.
  EXPECT_EQ(block_get_line(b.data(), 1, nullptr, nullptr, nullptr), nullptr);
  // Line 0 ending above the block.
  poke_item(b.data(), 1024, 0, 2000);
  EXPECT_EQ(block_get_line(b.data(), 0, &len, nullptr, nullptr), nullptr);
}

TEST(BlockStorage, UpdateLastLineMovesItsEndAndFreeSpace) {
  block_t b(1024);
  b.add({1, 2, 3});
  b.add({4, 5, 6, 7});
  const int32_t free0 = b.free_bytes();
  const bytes_t longer(10, 9);
  // Growing the last line from 4 to 10 bytes takes 6 free bytes and sets its flags to the ones
  // passed. Its item stays where it is, so the table takes no more room.
  EXPECT_EQ(block_update_last_line(b.data(), longer.data(), 10, false, true), 0);
  EXPECT_EQ(b.line(1), longer);
  EXPECT_EQ(b.free_bytes(), free0 - 6);
  bool is_freeze = false;
  block_get_line(b.data(), 1, nullptr, nullptr, &is_freeze);
  EXPECT_TRUE(is_freeze);
  const bytes_t shorter{8};
  // Shrinking it to 1 byte returns 4 - 1 = 3 bytes beyond the free space measured before the
  // growth.
  EXPECT_EQ(block_update_last_line(b.data(), shorter.data(), 1, false, false), 0);
  EXPECT_EQ(b.line(1), shorter);
  EXPECT_EQ(b.free_bytes(), free0 + 3);
  EXPECT_EQ(b.line(0), (bytes_t{1, 2, 3}));
  EXPECT_EQ(block_line_count(b.data()), 2);
}

TEST(BlockStorage, UpdateLastLineReleasesLockOnEveryExit) {
  block_t b(1024);
  const bytes_t data(2000, 1);
  // On an empty block there is no last line, so the update is refused with KOVA_EINVAL. lock_word
  // then shows that the lock was let go.
  EXPECT_EQ(block_update_last_line(b.data(), data.data(), 1, false, false), KOVA_EINVAL);
  EXPECT_EQ(b.lock_word(), 0);
  b.add({1, 2});
  // Too long for the free space: 120, line and count unchanged.
  EXPECT_EQ(block_update_last_line(b.data(), data.data(), 2000, false, false), KOVA_ENODATA);
  EXPECT_EQ(b.lock_word(), 0);
  EXPECT_EQ(b.line(0), (bytes_t{1, 2}));
  EXPECT_EQ(block_line_count(b.data()), 1);
  block_set_full(b.data(), true);
  // A full block refuses the update with KOVA_EFAULT, and clearing the flag lets the same update
  // through.
  EXPECT_EQ(block_update_last_line(b.data(), data.data(), 1, false, false), KOVA_EFAULT);
  EXPECT_EQ(b.lock_word(), 0);
  block_set_full(b.data(), false);
  EXPECT_EQ(block_update_last_line(b.data(), data.data(), 1, false, false), 0);
  EXPECT_EQ(b.lock_word(), 0);
}

TEST(BlockStorage, AddAndMinusLastLineBytes) {
  block_t b(1024);
  // With no line present, a change of 0 bytes is accepted, while any real change has no line to
  // act on.
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 0), 0);
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 1), KOVA_EINVAL);
  EXPECT_EQ(block_minus_last_line_bytes(b.data(), 1), KOVA_EINVAL);
  b.add({1});
  // The line's flags must survive both changes.
  ASSERT_EQ(block_set_line_params(b.data(), 0, true, false), 0);
  // The 1-byte line grows to 5. Asking for one byte more than the free space then fails with
  // KOVA_ENODATA.
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 4), 0);
  EXPECT_EQ(b.line(0).size(), 5u);
  EXPECT_EQ(block_add_last_line_bytes(b.data(), b.free_bytes() + 1), KOVA_ENODATA);
  // Removing 6 bytes from a 5-byte line, or removing a negative count, is refused rather than
  // clamped.
  EXPECT_EQ(block_minus_last_line_bytes(b.data(), 6), KOVA_EINVAL);
  EXPECT_EQ(block_minus_last_line_bytes(b.data(), -1), KOVA_EINVAL);
  // Shrinking needs no free space: it works on a full block.
  block_set_full(b.data(), true);
  EXPECT_EQ(block_minus_last_line_bytes(b.data(), 2), 0);
  EXPECT_EQ(b.line(0).size(), 3u);
  bool is_cmr = false;
  block_get_line(b.data(), 0, nullptr, &is_cmr, nullptr);
  EXPECT_TRUE(is_cmr);
  // Growing still needs free space, so the full block refuses even one byte.
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 1), KOVA_ENODATA);
}

TEST(BlockStorage, DelLastLine) {
  block_t b(1024);
  EXPECT_EQ(block_del_last_line(b.data()), KOVA_ENODATA);
  b.add({1});
  b.add({2, 3});
  const uint16_t free1 = b.free_bytes();
  EXPECT_EQ(block_del_last_line(b.data()), 0);
  EXPECT_EQ(block_line_count(b.data()), 1);
  // Deleting a 2-byte line returns its bytes and its item: 2 + 2 = 4.
  EXPECT_EQ(b.free_bytes(), free1 + 4);
  EXPECT_EQ(b.line(0), bytes_t{1});
}

TEST(BlockStorage, LargeBlocksKeepLineDataBelow16382) {
  block_t b(32768);
  // Line ends must stay within kBlockMaxLineEnd, so a 32 KiB block offers only kBlockMaxLineEnd -
  // 16 bytes. Its item table near byte 32768 does not compete with line data.
  EXPECT_EQ(b.free_bytes(), kBlockMaxLineEnd - 16);
  b.add(bytes_t(kBlockMaxLineEnd - 16 - 3, 1));
  // The first line takes kBlockMaxLineEnd - 19 bytes and leaves 3 free, because its item lies far
  // above. Adding those 3 brings free space to exactly 0, which growing allows although allocation
  // does not, and the line then ends at kBlockMaxLineEnd.
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 3), 0);
  EXPECT_EQ(b.free_bytes(), 0);
  EXPECT_EQ(block_add_last_line_bytes(b.data(), 1), KOVA_ENODATA);
  int32_t len = 0;
  block_get_line(b.data(), 0, &len, nullptr, nullptr);
  EXPECT_EQ(16 + len, kBlockMaxLineEnd);
  EXPECT_EQ(block_check(b.data(), b.size()), 0);
}

TEST(BlockStorage, SetLineCount) {
  block_t b(1024);
  b.add({1, 2});
  b.add({3, 4});
  b.add({5, 6});
  // 505, one more than the (1024 - 16) / 2 = 504 items a 1 KiB block could hold, is refused, and
  // so is -1.
  EXPECT_EQ(block_set_line_count(b.data(), 505, false), KOVA_EINVAL);
  EXPECT_EQ(block_set_line_count(b.data(), -1, false), KOVA_EINVAL);
  EXPECT_EQ(block_set_line_count(b.data(), 2, true), 0);
  EXPECT_EQ(block_line_count(b.data()), 2);
  // The dropped line's bytes are part of the zeroed free space.
  EXPECT_EQ(b[20], 0);
  EXPECT_EQ(b[21], 0);
  EXPECT_EQ(b.line(1), (bytes_t{3, 4}));
  EXPECT_EQ(block_set_line_count(b.data(), 0, true), 0);
  EXPECT_EQ(block_line_count(b.data()), 0);
}

TEST(BlockStorage, FullAndOwner) {
  block_t b(1024);
  block_owner_set(b.data(), 0xA1B2C3D4u);
  EXPECT_EQ(block_owner_get(b.data()), 0xA1B2C3D4u);
  // The owner is stored little-endian from byte 12, so its low byte 0xD4 comes first.
  EXPECT_EQ(b[12], 0xD4);
  block_set_full(b.data(), true);
  EXPECT_TRUE(block_is_full(b.data()));
  // The full flag is bit 5 of header byte 2. A full block reports no free space pointer.
  EXPECT_EQ(b[2] & 0x20, 0x20);
  EXPECT_EQ(block_free_space_ptr(b.data(), nullptr, nullptr), nullptr);
  block_set_full(b.data(), false);
  EXPECT_FALSE(block_is_full(b.data()));
  EXPECT_TRUE(block_is_full(nullptr));
  EXPECT_EQ(block_owner_get(nullptr), 0u);
}

TEST(BlockCrc, SetCheckAndDetectDamage) {
  block_t b(1024);
  b.add({1, 2, 3, 4, 5});
  // The CRC of a 1 KiB block is crc32 over bytes 1-1023, reduced mod 255 and stored in byte 0.
  const auto crc_of = [&b] { return crc32(0L, b.data() + 1, 1023) % 255; };
  EXPECT_EQ(block_crc_check(b.data()), 0);  // no CRC set: passes unread
  ASSERT_EQ(block_crc_set(b.data()), 0);
  EXPECT_EQ(b[0], crc_of());
  EXPECT_EQ(block_crc_check(b.data()), 0);
  const uint8_t stored = b[0];
  // Byte 18 lies inside the 5-byte line (bytes 16-20). Changing it until the recomputed value
  // differs from the stored one makes the damage show. A stored 0 means no CRC, so 0 is expected
  // in that case.
  for (uint8_t v = 6; crc_of() == stored; ++v) b[18] = v;  // damage that shows
  EXPECT_EQ(block_crc_check(b.data()), stored == 0 ? 0 : KOVA_EPROTO);
}

TEST(BlockCrc, ChecksOnlyWhileTheLockIsFree) {
  block_t b(1024);
  b.add({1});
  ASSERT_EQ(block_crc_set(b.data()), 0);
  ASSERT_NE(b[0], 0);
  // While the update lock is held, both checking and setting the CRC return KOVA_EAGAIN.
  block_update_lock(b.data());
  EXPECT_EQ(block_crc_check(b.data()), KOVA_EAGAIN);
  EXPECT_EQ(block_crc_set(b.data()), KOVA_EAGAIN);
  // Unlocking a held lock returns 1, and unlocking a free one returns 0.
  EXPECT_EQ(block_update_unlock(b.data()), 1);
  EXPECT_EQ(block_crc_check(b.data()), 0);
  EXPECT_EQ(block_update_unlock(b.data()), 0);
}

TEST(BlockCrc, EveryChangeClearsTheCrc) {
  const std::vector<std::pair<const char*, std::function<void(uint8_t*)>>> changes = {
      {"alloc", [](uint8_t* p) { block_alloc_line(p, 1, false, false, nullptr); }},
      {"params", [](uint8_t* p) { block_set_line_params(p, 1, false, true); }},
      {"add", [](uint8_t* p) { block_add_last_line_bytes(p, 1); }},
      {"minus", [](uint8_t* p) { block_minus_last_line_bytes(p, 1); }},
      {"del", [](uint8_t* p) { block_del_last_line(p); }},
      {"update",
       [](uint8_t* p) {
         const uint8_t d[3] = {7, 7, 7};
         block_update_last_line(p, d, 3, false, false);
       }},
      {"count", [](uint8_t* p) { block_set_line_count(p, 1, false); }},
      {"full", [](uint8_t* p) { block_set_full(p, true); }},
      {"owner", [](uint8_t* p) { block_owner_set(p, 5); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.first);
    block_t b(1024);
    b.add({1, 2});
    b.add({3, 4});
    // Content whose CRC is not 0 mod 255, so that a cleared CRC shows.
    for (uint8_t v = 0; v < 8 && b[0] == 0; ++v) {
      b[17] = v;
      block_crc_set(b.data());
    }
    ASSERT_NE(b[0], 0);
    // Each change must reset byte 0 to 0, including the header-only ones such as the full flag and
    // the owner.
    c.second(b.data());
    EXPECT_EQ(b[0], 0);
  }
}

// A block damaged by `poke`, with the check that must refuse it.
struct damage_t {
  const char* name;
  // The length passed to block_check as the buffer size, separate from the size the header
  // declares.
  int64_t buffer_bytes;
  std::function<void(uint8_t*)> poke;
};

TEST(BlockCheck, RefusesEachKindOfDamage) {
  constexpr int32_t kBytes = 2048;
  const auto set_flags = [](uint8_t* p, uint16_t f) { coding_store_u16(p + 2, f); };
  const auto set_count = [](uint8_t* p, int32_t n) {
    coding_store_u32(p + 4, static_cast<uint32_t>(n));
  };
  const std::vector<damage_t> cases = {
      {"buffer below a header", 15, [](uint8_t*) {}},
      {"buffer below block", kBytes - 1, [](uint8_t*) {}},
      {"size 0", kBytes, [&](uint8_t* p) { set_flags(p, 0x0008); }},
      {"size 64 KiB", 70000, [&](uint8_t* p) { set_flags(p, 64 << 6); }},
      {"4-byte items", kBytes, [&](uint8_t* p) { set_flags(p, (2 << 6) | 8 | 1); }},
      {"lock held", kBytes, [](uint8_t* p) { p[8] = 1; }},
      {"negative count", kBytes, [&](uint8_t* p) { set_count(p, -1); }},
      {"count beyond table", kBytes, [&](uint8_t* p) { set_count(p, (kBytes - 16) / 2 + 1); }},
      {"end below 16", kBytes, [](uint8_t* p) { poke_item(p, kBytes, 0, 15); }},
      {"decreasing ends", kBytes, [](uint8_t* p) { poke_item(p, kBytes, 2, 20); }},
      {"end into table", kBytes, [](uint8_t* p) { poke_item(p, kBytes, 2, kBytes - 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block_t b(kBytes);
    b.add({1, 2, 3});
    b.add({4, 5, 6});
    b.add({7});
    ASSERT_EQ(block_check(b.data(), kBytes), 0);
    c.poke(b.data());
    EXPECT_EQ(block_check(b.data(), c.buffer_bytes), KOVA_EPROTO);
  }
  // A null block is an argument error, KOVA_EINVAL, not damage.
  EXPECT_EQ(block_check(nullptr, kBytes), KOVA_EINVAL);
}

TEST(BlockCheck, RefusesLineEndsAbove16382InLargeBlocks) {
  block_t b(32768);
  b.add({1});
  // An end one past kBlockMaxLineEnd is refused and kBlockMaxLineEnd itself is accepted, even
  // though the block is far larger.
  poke_item(b.data(), 32768, 0, kBlockMaxLineEnd + 1);
  EXPECT_EQ(block_check(b.data(), 32768), KOVA_EPROTO);
  poke_item(b.data(), 32768, 0, kBlockMaxLineEnd);
  EXPECT_EQ(block_check(b.data(), 32768), 0);
}

TEST(BlockLock, SerialisesUpdatersAcrossThreads) {
  block_t b(1024);
  int counter = 0;
  // counter is a plain int, so only the block's update lock keeps the two threads' increments from
  // racing. A total of 4000 shows that no increment was lost.
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      block_update_lock(b.data());
      ++counter;
      EXPECT_EQ(block_update_unlock(b.data()), 1);
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 4000);
}

// Line i holds (i % 13) + 1 bytes of value i & 0xFF.
bytes_t reader_line(int32_t i) {
  return bytes_t(static_cast<size_t>(i % 13 + 1), static_cast<uint8_t>(i));
}

TEST(BlockConcurrency, ReaderSeesCompleteLinesBelowTheLastWhileWriterAppends) {
  block_t b(16384);
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int32_t count = block_line_count(b.data());
      // Only lines below the last are read, since the last may still be between its allocation and
      // the rewrite that fills it.
      for (int32_t i = 0; i + 1 < count; ++i) {
        int32_t len = 0;
        const uint8_t* p =
            block_get_line(static_cast<const void*>(b.data()), i, &len, nullptr, nullptr);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(bytes_t(p, p + len), reader_line(i)) << i;
        checked.fetch_add(1);
      }
    }
  });
  for (int32_t i = 0;; ++i) {
    const bytes_t content = reader_line(i);
    // The new line is written while it is the last; a rewrite of the last
    // line hides it from readers.
    uint8_t* p =
        block_alloc_line(b.data(), static_cast<int32_t>(content.size()), false, false, nullptr);
    if (!p) break;
    ASSERT_EQ(block_update_last_line(b.data(), content.data(), static_cast<int32_t>(content.size()),
                                     false, false),
              0);
    // Now and then let the reader catch up, so that reads and appends overlap.
    if (i % 64 == 63) {
      const int seen = checked.load();
      EXPECT_TRUE(wait_until([&] { return checked.load() > seen; }));
    }
  }
  done.store(true);
  reader.join();
  EXPECT_GT(block_line_count(b.data()), 500);
  EXPECT_EQ(block_check(b.data(), b.size()), 0);
}

}  // namespace
