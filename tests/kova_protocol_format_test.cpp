/*
 * Tests the packet helpers. response_cmd maps a request command to its reply. packet_init builds a
 * zeroed header carrying the magic, command and body length. packet_check reports the first fault
 * in a buffer together with the full packet length it read.
 */
#include "kova_protocol_format.h"

#include <gtest/gtest.h>

#include <string>

#include "kova/kova_errno.h"

namespace {

// Lets a string's bytes be passed as the uint8_t buffer the packet functions read.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The reply adds one to the low byte: 255 gives 256, and 256 (low byte 0) gives 1. Echo answers
// with itself.
TEST(ProtocolFormat, ResponseCommandIsTheRequestsLowBytePlusOneExceptEcho) {
  EXPECT_EQ(response_cmd(kCmdEcho), kCmdEcho);
  EXPECT_EQ(response_cmd(kCmdQuery), kCmdQueryRsp);
  EXPECT_EQ(response_cmd(kCmdPoints), kCmdPointsRsp);
  EXPECT_EQ(response_cmd(255), 256);
  EXPECT_EQ(response_cmd(256), 1);
}

TEST(ProtocolFormat, PacketInitWritesMagicCmdAndBodyLengthOverZeroes) {
  // The leftover text shows that packet_init replaces the string's contents rather than appending
  // to them.
  std::string p = "left over from the last packet";
  ASSERT_EQ(packet_init(&p, 0x1234, 5), 0);
  ASSERT_EQ(p.size(), kPacketHeaderSize + 5);
  EXPECT_EQ(p.substr(0, 2), "VK");
  // The command is stored low byte first: 0x1234 is written as 0x34 then 0x12.
  EXPECT_EQ(static_cast<uint8_t>(p[kPacketCmdOffset]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(p[kPacketCmdOffset + 1]), 0x12);
  EXPECT_EQ(packet_full_len(bytes(p)), p.size());
  EXPECT_EQ(p.substr(kPacketCrcOffset, kPacketCmdOffset - kPacketCrcOffset), std::string(6, '\0'));
  EXPECT_EQ(p.substr(kPacketTimeOffset), std::string(8 + 5, '\0'));

  // A body one byte too large for kMaxPacketBytes fails with KOVA_EMSGSIZE and leaves the string
  // empty.
  EXPECT_EQ(packet_init(&p, 0, kMaxPacketBytes - kPacketHeaderSize + 1), KOVA_EMSGSIZE);
  EXPECT_TRUE(p.empty());
}

// Each fault packet_check tells apart, and the packet length it reports.
TEST(ProtocolFormat, PacketCheckNamesTheFirstFault) {
  std::string good;
  ASSERT_EQ(packet_init(&good, kCmdQueryRsp, 30), 0);
  good.replace(kPacketHeaderSize, 4, "body");
  // After this call the unchanged packet must pass, so flipping a bit of the body below yields a
  // crc fault.
  ASSERT_TRUE(melo_no_compress(reinterpret_cast<uint8_t*>(&good[0]), good.size(), false));
  std::string bad_crc = good;
  bad_crc.back() ^= 1;
  std::string crc_zero = bad_crc;
  // A stored crc of 0 turns the check off, so this corrupted body still passes.
  crc_zero.replace(kPacketCrcOffset, 4, std::string(4, '\0'));
  std::string bad_magic = good;
  bad_magic[1] = 'X';
  struct case_t {
    const char* name;
    std::string data;
    packet_fault_t fault;
    uint64_t packet_len;
  };
  const case_t cases[] = {
      {"whole", good, packet_fault_t::none, good.size()},
      {"bytes behind the packet", good + "tail", packet_fault_t::none, good.size()},
      {"crc 0 skips the check", crc_zero, packet_fault_t::none, good.size()},
      {"wrong crc", bad_crc, packet_fault_t::bad_crc, good.size()},
      {"wrong magic", bad_magic, packet_fault_t::bad_magic, good.size()},
      {"cut body", good.substr(0, good.size() - 1), packet_fault_t::truncated, good.size()},
      {"cut header", good.substr(0, kPacketHeaderSize - 1), packet_fault_t::too_short, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // len starts at 99 so each case shows it was written. A cut header reports 0 because no length
    // can be read.
    uint64_t len = 99;
    EXPECT_EQ(packet_check(bytes(c.data), c.data.size(), &len), c.fault);
    EXPECT_EQ(len, c.packet_len);
  }
}

}  // namespace
