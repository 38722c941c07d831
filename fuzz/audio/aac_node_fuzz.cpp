// Fuzzes the AAC codec node through its input pin, as a pipeline drives it.
// The first byte chooses framed or byte-stream input, low delay and
// whether bytes 1-2 are an AudioSpecificConfig; the rest is cut into
// packets whose lengths come from the data itself (a 16-bit length before
// each packet), with a flush now and then and the end of the stream at the
// end. Every byte of every delivered frame is read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aac/aac_decoder.h"
#include "framework/object/class.h"
#include "framework/object/context.h"

namespace {

constexpr uint32_t kSinkIn = 0x100;

struct FuzzSink {
  Node Base;
  Pin In;
  PacketFormat Format;
};

ErrorCode SinkProcess(Node* node, const Packet* packet, const FlowState*) {
  const FuzzSink* s = reinterpret_cast<FuzzSink*>(node);
  if (!packet) return ERR_NONE;
  volatile uint32_t sum = 0;
  // Planar formats carry a plane per channel; more than two channels come
  // interleaved in the first.
  const int channels = s->Format.Audio.Channels < MAXPLANES ? s->Format.Audio.Channels : MAXPLANES;
  const int planes = (s->Format.Audio.Flags & AF_PLANAR) ? channels : 1;
  for (int c = 0; c < planes; ++c)
    for (int32_t i = 0; i < packet->Length / 4; ++i) sum = sum ^ static_cast<const uint32_t*>(packet->Data[c])[i];
  return ERR_NONE;
}
ErrorCode SinkSetFormat(FuzzSink* s, uint32_t, const void* data, size_t size) {
  return Flow_SetFormat(&s->Format, data, size);
}
ErrorCode SinkGetProcess(FuzzSink*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = SinkProcess;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
void SinkDelete(FuzzSink* s) { Packet_FormatClear(&s->Format); }

const MetaEntry kSinkClass[] = {
    MetaClass(FOURCC("FSNK")),
    MetaSize<FuzzSink>(),
    MetaDelete<SinkDelete>(),
    MetaType(kSinkIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kSinkIn, TYPE_PIN, FuzzSink, In),
    MetaSet<SinkSetFormat>(kSinkIn | PARAM_PIN_FORMAT),
    MetaGet<SinkGetProcess>(kSinkIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

Context* TheContext() {
  static Context context{};
  static bool ready = [] {
    Context_Init(&context, nullptr, nullptr, nullptr);
    Class_Register(&context, g_FlowClasses, nullptr);
    Class_Register(&context, g_CodecClasses, nullptr);
    Class_Register(&context, g_AacDecoderClasses, nullptr);
    Class_Register(&context, kSinkClass, nullptr);
    return true;
  }();
  (void)ready;
  return &context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  Context* context = TheContext();
  Node* codec = Node_Create(context, AAC_DECODER_CLASS);
  Node* sink = Node_Create(context, FOURCC("FSNK"));
  if (codec && sink && Pin_Connect(codec, CODEC_OUTPUT, sink, kSinkIn) == ERR_NONE) {
    const uint8_t mode = data[0];
    (void)Node_SetBool(codec, FLOW_LOW_DELAY, (mode & 4) != 0);
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = AAC_FORMAT_TAG;
    f.Audio.SampleRate = (mode & 8) ? 22050 : 0;
    f.Audio.Channels = (mode >> 4) & 7;
    if (mode & 1) f.Audio.Flags = AF_FRAMED;
    if ((mode & 2) && Packet_FormatSetExtra(&f, 2)) std::memcpy(f.Extra, data + 1, 2);
    (void)Node_Set(codec, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    Packet_FormatClear(&f);
    PacketProcessFn fn = nullptr;
    if (Node_Get(codec, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      const FlowState state{DROP_NONE, TICK_NOT_SET};
      size_t pos = 3;
      Tick time = 0;
      std::vector<uint8_t> copy;
      while (pos + 2 <= size) {
        const size_t want = (data[pos] | data[pos + 1] << 8) & 0x3FFF;
        pos += 2;
        const size_t n = want < size - pos ? want : size - pos;
        if (n == 0) {
          (void)Node_SendEvent(codec, FLOW_FLUSH);
          continue;
        }
        // An exact copy, so that every read past the packet is caught.
        copy.assign(data + pos, data + pos + n);
        Packet p{};
        p.Data[0] = copy.data();
        p.Length = static_cast<int32_t>(n);
        p.RefTime = (pos & 1) ? TICK_NOT_SET : time;
        time += 371;
        for (int tries = 0; tries < 4 && fn(codec, &p, &state) == ERR_BUFFER_FULL; ++tries) {
        }
        pos += n;
      }
      for (int i = 0; i < 64 && fn(codec, nullptr, &state) == ERR_NONE; ++i) {
      }
    }
  }
  if (codec) Node_Release(codec);
  if (sink) Node_Release(sink);
  return 0;
}
