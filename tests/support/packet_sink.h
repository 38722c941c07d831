// A PacketSink that records every unit an RTP payload hands it (the two
// parts joined), for the payload tests.
#pragma once

#include <cstdint>
#include <vector>

#include "net/rtp/payload.h"

namespace testsupport {

struct RecordingSink {
  PacketSink Sink{&RecordingSink::Write, 0};
  std::vector<std::vector<uint8_t>> Units;
  static void Write(PacketSink* sink, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
    auto* self = reinterpret_cast<RecordingSink*>(sink);
    std::vector<uint8_t> unit(a, a + na);
    if (nb > 0) unit.insert(unit.end(), b, b + nb);
    self->Units.push_back(unit);
  }
};

}  // namespace testsupport
