// A consumer node for the decoder tests and the developer tools: one input
// pin (kConsumerSinkIn) that keeps the format it is given and hands every
// packet to the function the class is declared with. State is what the
// user keeps beside it (a standard-layout struct).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graph/flow.h"
#include "engine/graph/packet.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"

namespace testsupport {

inline constexpr uint32_t kConsumerSinkIn = 0x100;

template <typename State>
struct ConsumerSink {
  Node Base;
  Pin In;
  PacketFormat Format;
  PacketProcessFn Process;
  State Kept;
};

// The class ClassId of ConsumerSink<State> whose pin hands packets to
// OnPacket; register Block.
template <typename State, FourCC ClassId, PacketProcessFn OnPacket>
struct ConsumerSinkClass {
  using Record = ConsumerSink<State>;

  static ErrorCode SetFormat(Record* s, uint32_t, const void* data, size_t size) {
    return Flow_SetFormat(&s->Format, data, size);
  }
  static ErrorCode GetFormat(Record* s, uint32_t, void* out, size_t size) {
    return Flow_GetFormat(&s->Format, out, size);
  }
  static ErrorCode Create(Record* s) {
    s->Process = OnPacket;
    return ERR_NONE;
  }
  static void Delete(Record* s) { Packet_FormatClear(&s->Format); }

  static inline const MetaEntry Block[] = {
      MetaClass(ClassId),
      MetaSize<Record>(),
      MetaCreate<Create>(),
      MetaDelete<Delete>(),
      MetaType(kConsumerSinkIn, TYPE_PIN | TFLAG_INPUT),
      META_STORE(kConsumerSinkIn, TYPE_PIN, Record, In),
      MetaGet<GetFormat>(kConsumerSinkIn | PARAM_PIN_FORMAT),
      MetaSet<SetFormat>(kConsumerSinkIn | PARAM_PIN_FORMAT),
      META_STORE(kConsumerSinkIn | PARAM_PIN_PROCESS, TYPE_FUNCTION, Record, Process),
      MetaEnd(FLOW_CLASS),
  };
};

}  // namespace testsupport
