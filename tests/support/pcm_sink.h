// The recording consumer of the audio codec nodes' tests: class 'TSNK' with
// one input pin (kPcmSinkIn). It keeps the format it was given, copies each
// packet's planes with the format's rate and channels and the packet's
// time, counts the formats set and the calls without a packet, and answers
// with scripted codes first when the test gives some. CodecNodeTest puts a
// codec node between the test, as its producer, and such a sink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/graph/flow.h"
#include "engine/graph/packet.h"
#include "framework/object/class.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "tests/framework/object/node_fixture.h"

namespace testsupport {

constexpr FourCC kPcmSinkClass = FOURCC("TSNK");
constexpr uint32_t kPcmSinkIn = 0x100;

struct SinkPacket {
  int32_t SampleRate;
  int32_t Channels;
  Tick RefTime;
  std::vector<std::string> Planes;  // the bytes of each plane given
};

struct SinkLog {
  std::vector<SinkPacket> Packets;
  int Formats = 0;                  // formats set (clears not counted)
  int Ends = 0;                     // calls without a packet
  std::deque<ErrorCode> Answers;    // the next answers (then ERR_NONE)
};

struct PcmSink {
  Node Base;
  Pin In;
  PacketFormat Format;
  SinkLog* Log;
};

inline ErrorCode PcmSink_Process(Node* node, const Packet* packet, const FlowState*) {
  auto* s = reinterpret_cast<PcmSink*>(node);
  SinkLog& log = *s->Log;
  if (!log.Answers.empty()) {
    const ErrorCode answer = log.Answers.front();
    log.Answers.pop_front();
    if (answer != ERR_NONE) return answer;
  }
  if (!packet) {
    ++log.Ends;
    return ERR_NONE;
  }
  SinkPacket p{s->Format.Audio.SampleRate, s->Format.Audio.Channels, packet->RefTime, {}};
  const int planes = std::min(std::max(p.Channels, 1), MAXPLANES);
  for (int i = 0; i < planes && packet->Data[i]; ++i)
    p.Planes.emplace_back(static_cast<const char*>(packet->Data[i]), static_cast<size_t>(packet->Length));
  log.Packets.push_back(std::move(p));
  return ERR_NONE;
}
inline ErrorCode PcmSink_SetFormat(PcmSink* s, uint32_t, const void* data, size_t size) {
  if (data) ++s->Log->Formats;
  return Flow_SetFormat(&s->Format, data, size);
}
inline ErrorCode PcmSink_GetProcess(PcmSink*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = PcmSink_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
inline void PcmSink_Delete(PcmSink* s) { Packet_FormatClear(&s->Format); }

inline const MetaEntry kPcmSinkClassBlock[] = {
    MetaClass(kPcmSinkClass),
    MetaSize<PcmSink>(),
    MetaDelete<PcmSink_Delete>(),
    MetaType(kPcmSinkIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kPcmSinkIn, TYPE_PIN, PcmSink, In),
    MetaSet<PcmSink_SetFormat>(kPcmSinkIn | PARAM_PIN_FORMAT),
    MetaGet<PcmSink_GetProcess>(kPcmSinkIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

// A sink recording into log (kPcmSinkClassBlock registered on c).
inline PcmSink* PcmSink_Create(Context* c, SinkLog* log) {
  auto* s = reinterpret_cast<PcmSink*>(Node_Create(c, kPcmSinkClass));
  if (s) s->Log = log;
  return s;
}

// The samples of a plane of one packet, as values of type T.
template <typename T>
std::vector<T> PlaneOf(const SinkPacket& p, size_t plane) {
  std::vector<T> out;
  if (plane >= p.Planes.size()) return out;
  out.resize(p.Planes[plane].size() / sizeof(T));
  std::memcpy(out.data(), p.Planes[plane].data(), out.size() * sizeof(T));
  return out;
}

// The first planes of every packet one after the other (interleaved PCM).
template <typename T>
std::vector<T> Concatenated(const SinkLog& log) {
  std::vector<T> out;
  for (const SinkPacket& p : log.Packets) {
    const std::vector<T> plane = PlaneOf<T>(p, 0);
    out.insert(out.end(), plane.begin(), plane.end());
  }
  return out;
}

inline std::vector<Tick> TimesOf(const SinkLog& log) {
  std::vector<Tick> out;
  for (const SinkPacket& p : log.Packets) out.push_back(p.RefTime);
  return out;
}

// A codec node of class id (registered from classes) whose output pin feeds
// a sink recording into log_.
template <typename Codec>
class CodecNodeTest : public ContextTest {
 protected:
  CodecNodeTest(const MetaEntry* classes, FourCC id) : classes_(classes), id_(id) {}

  void SetUp() override {
    ContextTest::SetUp();
    for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, classes_, kPcmSinkClassBlock})
      Class_Register(ctx(), block, nullptr);
    codec_ = reinterpret_cast<Codec*>(Node_Create(ctx(), id_));
    sink_ = PcmSink_Create(ctx(), &log_);
    ASSERT_TRUE(codec_ && sink_);
    ASSERT_EQ(Pin_Connect(node(), CODEC_OUTPUT, &sink_->Base, kPcmSinkIn), ERR_NONE);
  }
  void TearDown() override {
    if (codec_) Node_Release(node());
    if (sink_) Node_Release(&sink_->Base);
    ContextTest::TearDown();
  }
  Node* node() { return &codec_->Base.Base; }

  Codec* codec_ = nullptr;
  PcmSink* sink_ = nullptr;
  SinkLog log_;

 private:
  const MetaEntry* classes_;
  FourCC id_;
};

}  // namespace testsupport
