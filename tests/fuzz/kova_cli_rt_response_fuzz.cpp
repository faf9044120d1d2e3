// Feeds arbitrary bytes to rt_response_apply as the command-10 answer to a
// point request. The first input byte picks the operation (its low two bits,
// 1 to 4) and want_ids (bit 2), the second the point count (1 to 8); the
// rest is the response packet, in an exactly sized copy so that the address
// sanitizer catches any read past it. The records asked for carry the point
// ids 1..count. A refusal must leave every record as it was and close the
// connection only with 134; a status must come back unchanged; a success
// must have copied exactly what the answer holds.
//
// Thread-safety: fuzz targets run one input at a time on one thread.
#include <cstring>
#include <vector>

#include "client/kova_cli_rt.h"
#include "fuzz_util.h"
#include "gux_coding.h"
#include "kova/kova_errno.h"
#include "kova_compress.h"

namespace {

// A whole response of at least the head (22 + body_len bytes there), or null.
const uint8_t* whole_head(const std::vector<uint8_t>& p) {
  if (p.size() < kPointsRspMinBytes) return nullptr;
  const uint64_t need = packet_full_len(p.data());
  return need >= kPointsRspMinBytes && need <= p.size() ? p.data() + kPacketHeaderSize : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  rt_request_t req;
  req.func = "fuzz";
  req.sub = static_cast<uint8_t>(kPointsGetByName + (data[0] & 3));
  req.flags = (data[0] & 4) ? kPointsFlagWantIds : 0;
  const uint32_t count = 1 + data[1] % 8;
  std::vector<rt_named_value_t> records(count);
  memset(records.data(), 0, records.size() * sizeof records[0]);
  for (uint32_t i = 0; i < count; ++i) {
    rt_set_point_id(&records[i].value, i + 1);
    records[i].name[0] = 'p';
  }
  const std::vector<rt_named_value_t> before = records;
  req.records.base = reinterpret_cast<const uint8_t*>(records.data());
  req.records.stride = sizeof(rt_named_value_t);
  req.records.count = count;
  const std::vector<uint8_t> packet(data + 2, data + size);
  bool close_conn = false;
  const int32_t rc = rt_response_apply(packet.empty() ? nullptr : packet.data(), packet.size(), req,
                                       reinterpret_cast<uint8_t*>(records.data()), &close_conn);
  const size_t bytes = records.size() * sizeof records[0];
  // Closed: a response out of step, or a status after which the server closes.
  FUZZ_CHECK(!close_conn || rc == KOVA_EPROTO || status_ends_connection(static_cast<uint8_t>(rc)));
  const uint8_t* body = whole_head(packet);
  if (body && body[kPointsRspStatus] != 0) {
    FUZZ_CHECK(rc == body[kPointsRspStatus]);
    FUZZ_CHECK(close_conn == status_ends_connection(body[kPointsRspStatus]));
  }
  if (rc != 0) {
    FUZZ_CHECK(memcmp(records.data(), before.data(), bytes) == 0);
    return 0;
  }
  FUZZ_CHECK(body != nullptr);
  const uint8_t* got = body + kPointsRspHeadBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const rt_value_t& v = records[i].value;
    FUZZ_CHECK(records[i].name[0] == 'p');
    if (req.sub == kPointsGetByName || req.sub == kPointsGetById) {
      FUZZ_CHECK(memcmp(v.bytes, got + kPointValueBytes * i, kPointValueBytes) == 0);
      FUZZ_CHECK(req.sub == kPointsGetByName ? rt_point_id(v) != 0 : rt_point_id(v) == i + 1);
    } else if (req.want_ids()) {
      FUZZ_CHECK(rt_point_id(v) == coding_load_u32(got + kPointIdBytes * i) && rt_point_id(v) != 0);
    } else {
      FUZZ_CHECK(memcmp(&records[i], &before[i], sizeof records[i]) == 0);
    }
  }
  return 0;
}
