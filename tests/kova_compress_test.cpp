/*
 * Tests the melo packet framing. A packet with a 22-byte header (magic, cmd, flags, time stamp,
 * body length and CRC-32) is sealed by melo_compress and wrapped in a frame. The frame's first
 * byte marks it snappy-compressed ('C') or plain ('O'), and its second marks it scrambled ('E') or
 * clear ('M'); melo_uncompress reverses this. Local helpers build packets and frames by hand with
 * zlib and snappy, so the decoder is checked against input its own encoder did not make. Every
 * decode goes through unframe on an exact-size heap copy, so reads past the frame show under the
 * address sanitizer.
 */
#include "kova_compress.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "gux/gux_datetime.h"
#include "gux/kova_scramble.h"
#include "test_util.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// A packet with magic, cmd and body_len set and a body of `body` bytes: repetitive
// text (compresses well) or pseudo-random bytes (does not).
bytes_t make_packet(uint16_t cmd, size_t body, bool compressible = true) {
  // The body is either the 11-character text repeated, which compresses well, or the top byte of a
  // linear congruential sequence, which does not. cmd is stored low byte first, and the CRC, time
  // and flags stay zero.
  bytes_t p(kPacketHeaderSize + body, 0);
  p[0] = kPacketMagic0;
  p[1] = kPacketMagic1;
  p[kPacketCmdOffset] = static_cast<uint8_t>(cmd);
  p[kPacketCmdOffset + 1] = static_cast<uint8_t>(cmd >> 8);
  coding_store_u32(p.data() + kPacketBodyLenOffset, static_cast<uint32_t>(body));
  uint32_t x = 0x9E3779B9u;
  for (size_t i = 0; i < body; ++i) {
    x = x * 1103515245u + 12345u;
    p[kPacketHeaderSize + i] =
        compressible ? static_cast<uint8_t>("time,value;"[i % 11]) : static_cast<uint8_t>(x >> 24);
  }
  return p;
}

uint32_t crc_of(const uint8_t* packet, size_t len) {
  // Covers everything from byte 6 to the end of the packet, including the CRC field itself.
  return static_cast<uint32_t>(crc32(0L, packet + 6, static_cast<uInt>(len - 6)));
}

// Sets the CRC field of a packet to its correct value.
void fix_crc(bytes_t* p) {
  // The field is zeroed first because crc_of covers it, so a stored CRC is the checksum of the
  // packet with that field zero.
  coding_store_u32(p->data() + kPacketCrcOffset, 0);
  coding_store_u32(p->data() + kPacketCrcOffset, crc_of(p->data(), p->size()));
}

// A frame built by hand around `payload`, scrambled when mode is "E".
bytes_t make_frame(uint8_t kind, uint8_t mode, const bytes_t& payload) {
  // Only the payload after the header is scrambled, with the kScrambleSeed that melo's frames are
  // unscrambled with.
  bytes_t f(kFrameHeaderSize);
  f[0] = kind;
  f[1] = mode;
  coding_store_u32(f.data() + kFramePayloadLenOffset, static_cast<uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  if (mode == kFrameScrambled) {
    buf_scramble(f.data() + kFrameHeaderSize, static_cast<int32_t>(payload.size()), kScrambleSeed);
  }
  return f;
}

bytes_t snappy_of(const bytes_t& in) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(in.data()), in.size(), &out);
  return bytes_t(out.begin(), out.end());
}

bytes_t frame_of(bytes_t* packet, bool flag = false) {
  std::string out;
  // melo_compress_str seals the header of *packet in place, which is why the packet is passed by
  // pointer and later compared in its sealed form.
  EXPECT_TRUE(melo_compress_str(packet->data(), packet->size(), flag, &out));
  return bytes_t(out.begin(), out.end());
}

// melo_uncompress on an exactly sized heap copy (so that the address
// sanitizer sees any read past the frame); "<fail>" on failure, after
// checking that the output was emptied.
std::string unframe(const bytes_t& frame) {
  // An empty frame still gets a one-byte allocation, while the length passed stays 0. out starts
  // non-empty so a failed decode can be seen to clear it.
  uint8_t* copy = new uint8_t[frame.size() + (frame.empty() ? 1 : 0)];
  if (!frame.empty()) memcpy(copy, frame.data(), frame.size());
  std::string out = "stale output";
  const bool ok = melo_uncompress(copy, frame.size(), &out);
  delete[] copy;
  if (!ok) {
    EXPECT_TRUE(out.empty());
    return "<fail>";
  }
  return out;
}

std::string str(const bytes_t& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// ---------------------------------------------------------------- CRC-32

TEST(MeloCrc32, MatchesZlibAtEveryLengthAndAlignment) {
  // Every start offset from 0 to 15 with every length up to 600 covers each alignment and tail
  // length. A CRC continued from the first 100 bytes must then equal one over the whole buffer,
  // and a 1 MiB run checks long input.
  bytes_t data = make_packet(1, 5000, false);
  for (size_t at = 0; at < 16; ++at) {
    for (size_t n = 0; n <= 600 && at + n <= data.size(); ++n) {
      const uint32_t want =
          static_cast<uint32_t>(crc32(0L, data.data() + at, static_cast<uInt>(n)));
      ASSERT_EQ(melo_crc32(0, data.data() + at, n), want) << "at " << at << " n " << n;
    }
  }
  // Continuing from an earlier value, and a long run.
  const uint32_t head = melo_crc32(0, data.data(), 100);
  EXPECT_EQ(melo_crc32(head, data.data() + 100, data.size() - 100),
            crc32(0L, data.data(), static_cast<uInt>(data.size())));
  bytes_t big = make_packet(1, 1 << 20, false);
  EXPECT_EQ(melo_crc32(0, big.data(), big.size()),
            crc32(0L, big.data(), static_cast<uInt>(big.size())));
}

// ---------------------------------------------------------------- sending

TEST(MeloCompress, SealsHeaderAndRoundTrips) {
  // For both flag values, the junk in magic, reserved, flags and CRC must be replaced by the seal
  // while cmd is kept. The time stamp must fall between the clock reads taken around the call. The
  // compressible body yields a 'C','E' frame shorter than the packet, with its length matching
  // frame_full_len.
  for (bool flag : {false, true}) {
    bytes_t packet = make_packet(5, 4000);
    // Sealing overwrites whatever the caller left in these fields.
    packet[0] = 'x';
    packet[1] = 'y';
    packet[kPacketReservedOffset] = 0x55;
    packet[kPacketFlagsOffset] = 0xFE;
    packet[kPacketCrcOffset] = 0x77;
    const int64_t before = datetime_now(nullptr);
    const bytes_t frame = frame_of(&packet, flag);
    const int64_t after = datetime_now(nullptr);

    EXPECT_EQ(packet[0], 'V');
    EXPECT_EQ(packet[1], 'K');
    EXPECT_EQ(packet[kPacketReservedOffset], 0);
    EXPECT_EQ(packet[kPacketFlagsOffset], flag ? 1 : 0);
    EXPECT_EQ(packet[kPacketCmdOffset], 5);
    EXPECT_EQ(coding_load_u32(packet.data() + kPacketCrcOffset),
              crc_of(packet.data(), packet.size()));
    int64_t stamp = 0;
    memcpy(&stamp, packet.data() + kPacketTimeOffset, 8);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    ASSERT_GE(frame.size(), kFrameHeaderSize);
    EXPECT_EQ(frame[0], 'C');
    EXPECT_EQ(frame[1], 'E');
    EXPECT_EQ(frame_full_len(frame.data()), frame.size());
    EXPECT_LT(frame.size(), packet.size());
    EXPECT_EQ(unframe(frame), str(packet));
  }
}

TEST(MeloCompress, MostCompressiblePacketPassesTheExpansionBound) {
  // Zeros compress at Snappy's best ratio (64 bytes per 3-byte element).
  bytes_t packet(kPacketHeaderSize + (4 << 20), 0);
  packet[0] = kPacketMagic0;
  packet[1] = kPacketMagic1;
  coding_store_u32(packet.data() + kPacketBodyLenOffset, 4 << 20);
  const bytes_t frame = frame_of(&packet);
  ASSERT_EQ(frame[0], 'C');
  // A 4 MiB zero body must shrink more than 20 times and still decode, so the decoder's limits on
  // length claims do not refuse the encoder's best case.
  EXPECT_GT(packet.size() / frame.size(), 20u);
  EXPECT_EQ(unframe(frame), str(packet));
}

TEST(MeloCompress, PacketsSnappyCannotShrinkTravelPlainButScrambled) {
  // A bare header and an incompressible body both go as "O".
  for (size_t body : {size_t{0}, size_t{3000}}) {
    bytes_t packet = make_packet(0, body, false);
    bytes_t frame = frame_of(&packet);
    ASSERT_EQ(frame.size(), packet.size() + kFrameHeaderSize) << body;
    EXPECT_EQ(frame[0], 'O');
    EXPECT_EQ(frame[1], 'E');
    bytes_t payload(frame.begin() + kFrameHeaderSize, frame.end());
    EXPECT_NE(payload, packet);
    buf_unscramble(payload.data(), static_cast<int32_t>(payload.size()), kScrambleSeed);
    EXPECT_EQ(payload, packet);
    EXPECT_EQ(unframe(frame), str(packet));
  }
}

TEST(MeloCompress, CapacityBelowSnappyBoundSendsPlainWithoutLogging) {
  bytes_t packet = make_packet(5, 4000);
  // Room for exactly a plain frame is below what snappy might need, so melo_compress sends plain
  // and fills the capacity rather than failing or logging.
  std::vector<uint8_t> out(packet.size() + kFrameHeaderSize);
  size_t len = out.size();
  log_capture_t log;
  ASSERT_TRUE(melo_compress(packet.data(), packet.size(), false, out.data(), &len));
  EXPECT_EQ(len, out.size());
  EXPECT_EQ(out[0], 'O');
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(unframe(bytes_t(out.begin(), out.begin() + len)), str(packet));
}

TEST(MeloCompress, RefusesBadPacketsAndSmallOutput) {
  // Each refusal sets len to 0 and logs a reason. 21 bytes is shorter than a header, and a
  // body_len of 99 disagrees with a 100-byte body. Only 5 spare bytes of capacity cannot hold the
  // frame header on top of the packet.
  bytes_t good = make_packet(5, 100);
  bytes_t short_packet = make_packet(5, 0);
  short_packet.pop_back();  // 21 bytes
  bytes_t mismatch = make_packet(5, 100);
  coding_store_u32(mismatch.data() + kPacketBodyLenOffset, 99);
  struct {
    const char* what;
    bytes_t* packet;
    size_t cap;
    const char* message;
  } cases[] = {
      {"21 bytes", &short_packet, 1000, "invalid packet length"},
      {"body_len off by one", &mismatch, 1000, "body length does not match packet length"},
      {"capacity len + 5", &good, good.size() + 5, "output buffer too small"},
  };
  for (const auto& c : cases) {
    log_capture_t log;
    std::vector<uint8_t> out(c.cap);
    size_t len = c.cap;
    EXPECT_FALSE(melo_compress(c.packet->data(), c.packet->size(), false, out.data(), &len))
        << c.what;
    EXPECT_EQ(len, 0u) << c.what;
    EXPECT_TRUE(log.contains(c.message)) << c.what;
  }
  log_capture_t log;
  size_t len = 100;
  // A null packet or null length pointer is refused. melo_compress_str clears its output string
  // for a bad packet and refuses a null one.
  EXPECT_FALSE(melo_compress(nullptr, 22, false, good.data(), &len));
  EXPECT_FALSE(melo_compress(good.data(), good.size(), false, good.data(), nullptr));
  for (bytes_t* bad : {&short_packet, &mismatch}) {
    std::string s = "stale";
    EXPECT_FALSE(melo_compress_str(bad->data(), bad->size(), false, &s));
    EXPECT_TRUE(s.empty());
  }
  EXPECT_FALSE(melo_compress_str(good.data(), good.size(), false, nullptr));
}

TEST(MeloNoCompress, SealsHeaderAndSetsBodyLength) {
  bytes_t packet(22 + 10, 0xAB);
  // melo_no_compress derives body_len from the buffer size (32 - 22 = 10) and seals magic, flags
  // and CRC but keeps the caller's cmd bytes. It builds no frame, so a hand-built clear 'O' frame
  // shows that the result decodes.
  ASSERT_TRUE(melo_no_compress(packet.data(), packet.size(), true));
  EXPECT_EQ(packet[0], 'V');
  EXPECT_EQ(packet[1], 'K');
  EXPECT_EQ(packet[kPacketReservedOffset], 0);
  EXPECT_EQ(packet[kPacketFlagsOffset], 1);
  EXPECT_EQ(packet[kPacketCmdOffset], 0xAB) << "cmd is the caller's";
  EXPECT_EQ(coding_load_u32(packet.data() + kPacketBodyLenOffset), 10u);
  EXPECT_EQ(coding_load_u32(packet.data() + kPacketCrcOffset),
            crc_of(packet.data(), packet.size()));
  EXPECT_EQ(unframe(make_frame('O', 'M', packet)), str(packet));

  log_capture_t log;
  EXPECT_FALSE(melo_no_compress(packet.data(), 21, false));
  EXPECT_FALSE(melo_no_compress(nullptr, 22, false));
  EXPECT_TRUE(log.contains("invalid packet length"));
}

// ---------------------------------------------------------------- receiving

TEST(MeloUncompress, UnscramblesInPlaceAndMarksFrameClear) {
  // Decoding an 'E' frame unscrambles the caller's buffer in place and rewrites its mode byte to
  // 'M'. The clear frame left behind still decodes to the same packet.
  bytes_t packet = make_packet(6, 500, false);
  bytes_t frame = frame_of(&packet);
  ASSERT_EQ(frame[1], 'E');
  std::string out;
  ASSERT_TRUE(melo_uncompress(frame.data(), frame.size(), &out));
  EXPECT_EQ(out, str(packet));
  EXPECT_EQ(frame[1], 'M');
  EXPECT_EQ(bytes_t(frame.begin() + kFrameHeaderSize, frame.end()), packet);
  // The caller's buffer now holds a clear frame, which decodes again as is.
  EXPECT_EQ(unframe(frame), str(packet));
}

TEST(MeloUncompress, AcceptsEveryKindAndModeAndIgnoresLengthField) {
  bytes_t packet = make_packet(6, 2000);
  // fix_crc is needed because hand-built packets are unsealed. All four kind and mode pairs
  // decode, and the payload length field set far past the buffer is ignored: only the size passed
  // to melo_uncompress counts.
  fix_crc(&packet);
  const bytes_t compressed = snappy_of(packet);
  for (uint8_t kind : {'C', 'O'}) {
    for (uint8_t mode : {'E', 'M'}) {
      bytes_t frame = make_frame(kind, mode, kind == 'C' ? compressed : packet);
      coding_store_u32(frame.data() + kFramePayloadLenOffset, 0xFFFFFFF0u);
      EXPECT_EQ(unframe(frame), str(packet)) << kind << mode;
    }
  }
}

TEST(MeloUncompress, CutsBytesBehindThePacket) {
  bytes_t packet = make_packet(6, 40);
  fix_crc(&packet);
  bytes_t longer = packet;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  // Five extra bytes after the 62-byte packet, whether plain or inside the snappy stream, are
  // dropped, and the output is cut to the header plus body_len.
  EXPECT_EQ(unframe(make_frame('O', 'E', longer)), str(packet));
  EXPECT_EQ(unframe(make_frame('C', 'M', snappy_of(longer))), str(packet));
}

TEST(MeloUncompress, CrcZeroSkipsTheCheckAndAWrongCrcFails) {
  bytes_t packet = make_packet(6, 40);
  coding_store_u32(packet.data() + kPacketCrcOffset, 0);
  // A stored CRC of zero disables the check. With a real CRC, flipping the last body bit makes the
  // decode fail.
  EXPECT_EQ(unframe(make_frame('O', 'E', packet)), str(packet));

  fix_crc(&packet);
  packet.back() ^= 1;
  log_capture_t log;
  EXPECT_EQ(unframe(make_frame('O', 'E', packet)), "<fail>");
  EXPECT_TRUE(log.contains("invalid crc32"));
  // Only the packet's own bytes count: a damaged byte behind it is cut first.
  packet.back() ^= 1;
  bytes_t longer = packet;
  longer.push_back(0xEE);
  EXPECT_EQ(unframe(make_frame('O', 'E', longer)), str(packet));
}

TEST(MeloUncompress, RefusesMalformedFramesAndPackets) {
  bytes_t packet = make_packet(6, 40);
  fix_crc(&packet);
  bytes_t shorter = packet;
  shorter.pop_back();
  bytes_t bad_magic = packet;
  bad_magic[1] = 'X';
  fix_crc(&bad_magic);
  bytes_t huge_body = packet;  // 22 + 0xFFFFFFFF must not wrap to 21
  coding_store_u32(huge_body.data() + kPacketBodyLenOffset, 0xFFFFFFFFu);
  bytes_t header_only(packet.begin(), packet.begin() + 21);

  // Snappy streams that claim 2^31 bytes, the cap + 1, and more than their
  // few bytes could ever expand to.
  const bytes_t claim_2g = {0x80, 0x80, 0x80, 0x80, 0x08, 0x00};
  const bytes_t claim_cap = {0x81, 0x80, 0x80, 0x80, 0x04, 0x00};
  const bytes_t claim_1m = {0x80, 0x80, 0x40, 0x00, 0x00, 0x00};

  // Packet checks compare the header plus body_len, computed without 32-bit wraparound (4294967317
  // for a body_len of 2^32-1), against the bytes decoded. With a 40-byte body that is 62, so one
  // byte short logs 62, 61. Bad kind or mode bytes are logged as decimal values, with a control
  // byte printed as '.'.
  struct {
    const char* what;
    bytes_t frame;
    const char* message;
  } cases[] = {
      {"no bytes", {}, "invalid frame length"},
      {"5 bytes", {'O', 'E', 0, 0, 0}, "invalid frame length"},
      {"kind X", make_frame('X', 'E', packet), "[magic_0=88][magic_1=69]invalid magic: (X)(E)"},
      {"mode X", make_frame('O', 'X', packet), "[magic_0=79][magic_1=88]invalid magic: (O)(X)"},
      {"control byte", make_frame(0, 'M', packet), "[magic_0=0][magic_1=77]invalid magic: (.)(M)"},
      {"empty O payload", make_frame('O', 'E', {}), "[sz=0]invalid uncompr_data length"},
      {"empty C payload", make_frame('C', 'E', {}), "snappy_uncompressed_length return 1"},
      {"21-byte packet", make_frame('O', 'E', header_only), "[sz=21]invalid uncompr_data length"},
      {"packet one byte short", make_frame('O', 'E', shorter),
       "[sz=62, 61][magic=VK]invalid magic or size"},
      {"wrong packet magic", make_frame('C', 'E', snappy_of(bad_magic)),
       "[sz=62, 62][magic=VX]invalid magic or size"},
      {"body_len 2^32-1", make_frame('O', 'E', huge_body),
       "[sz=4294967317, 62][magic=VK]invalid magic or size"},
      {"claims 2 GiB", make_frame('C', 'E', claim_2g), "packet too large"},
      {"claims cap + 1", make_frame('C', 'M', claim_cap), "[sz=1073741825][max=1073741824]"},
      {"claims 1 MiB from 6 bytes", make_frame('C', 'E', claim_1m),
       "[sz=1048576][payload=6]snappy length claim exceeds payload"},
  };
  for (const auto& c : cases) {
    log_capture_t log;
    EXPECT_EQ(unframe(c.frame), "<fail>") << c.what;
    EXPECT_TRUE(log.contains(c.message)) << c.what;
  }
}

TEST(MeloUncompress, WrongMagicLeavesTheFrameUntouched) {
  bytes_t packet = make_packet(6, 40);
  bytes_t frame = make_frame('X', 'E', packet);
  const bytes_t before = frame;
  log_capture_t log;
  std::string out;
  // A bad kind byte is caught before unscrambling, so the frame stays byte for byte as it was. A
  // null output or null frame is refused too.
  EXPECT_FALSE(melo_uncompress(frame.data(), frame.size(), &out));
  EXPECT_EQ(frame, before);
  EXPECT_FALSE(melo_uncompress(frame.data(), frame.size(), nullptr));
  EXPECT_FALSE(melo_uncompress(nullptr, 10, &out));
}

TEST(MeloUncompress, EveryTruncatedSnappyPayloadFails) {
  bytes_t packet = make_packet(6, 3000);
  fix_crc(&packet);
  const bytes_t compressed = snappy_of(packet);
  ASSERT_LT(compressed.size(), packet.size());
  log_capture_t log;
  // Every proper prefix of a valid snappy stream must fail, at least one of them inside snappy's
  // decoder, while the full stream decodes.
  for (size_t n = 0; n < compressed.size(); ++n) {
    const bytes_t cut(compressed.begin(), compressed.begin() + n);
    EXPECT_EQ(unframe(make_frame('C', 'E', cut)), "<fail>") << n;
  }
  EXPECT_TRUE(log.contains("snappy_uncompress return 1"));
  EXPECT_EQ(unframe(make_frame('C', 'E', compressed)), str(packet));
}
