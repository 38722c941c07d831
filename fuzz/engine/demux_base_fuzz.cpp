// The demuxer base driven by a scripted format: the fuzz bytes choose the
// streams, the frames (sizes, times, keys, streams, the format's own
// answers), how the source delivers (1 byte to 64 KB per read, a length that
// cuts the last frame) and a run of operations (fills at various limits,
// process rounds at various clock times, seeks by time and by position,
// dropped buffers, memory reclaim, consumers that refuse, a new input).
// Every byte the format reads and every packet delivered must be the
// source's own, and when the demuxer is reset every block and BlockRef must
// be back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "tests/engine/demux/demux_script.h"

using namespace demux_test;

namespace {

Context* TheContext() {
  static Context* context = CreateContext();
  return context;
}

void Require(bool condition) {
  if (!condition) abort();
}

Script MakeScript(FuzzedDataProvider& in) {
  Script s;
  const int streams = in.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < streams; ++i) {
    ScriptStream def;
    def.Type = in.ConsumeIntegralInRange(PACKET_VIDEO, PACKET_SUBTITLE);
    def.Tag = def.Type == PACKET_AUDIO ? (in.ConsumeBool() ? WAVE_FORMAT_PCM : 0x55) : static_cast<int32_t>(FOURCC("avc1"));
    def.Fragmented = in.ConsumeBool();
    def.NoLateCheck = in.ConsumeBool();
    s.Streams.push_back(def);
  }
  s.DataStart = in.ConsumeIntegralInRange<int32_t>(0, 5000);
  const int frames = in.ConsumeIntegralInRange(0, 120);
  for (int i = 0; i < frames; ++i) {
    ScriptFrame f;
    f.Stream = in.ConsumeIntegralInRange(-1, streams - 1);
    f.Size = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 300) : in.ConsumeIntegralInRange(0, 70000);
    f.Time = in.ConsumeBool() ? TICK_NOT_SET : in.ConsumeIntegralInRange<Tick>(0, INT32_MAX);
    if (in.ConsumeIntegralInRange(0, 7) == 0) f.EndTime = in.ConsumeIntegral<Tick>();
    f.Key = in.ConsumeIntegralInRange(0, 0x1FF);
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0: f.Result = ERR_DATA_NOT_FOUND; break;
      case 1: f.Result = ERR_INVALID_DATA; break;
      case 2: f.Result = ERR_END_OF_FILE; break;
      default: break;
    }
    s.Frames.push_back(f);
  }
  if (in.ConsumeBool()) s.Duration = in.ConsumeIntegralInRange<Tick>(0, INT32_MAX);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Context* ctx = TheContext();
  Require(ctx != nullptr);
  FuzzedDataProvider in(data, size);
  Script script = MakeScript(in);
  SourceConfig config;
  const filepos_t end = script.End();
  config.Size = in.ConsumeBool() ? end : in.ConsumeIntegralInRange<filepos_t>(0, end + 100000);
  config.Arrival = in.ConsumeIntegralInRange(1, 0x10000);

  auto* source = reinterpret_cast<SourceStream*>(Node_Create(ctx, kSourceClass));
  auto* demuxer = reinterpret_cast<ScriptDemuxer*>(Node_Create(ctx, kScriptClass));
  Require(source && demuxer);
  source->Config = &config;
  demuxer->S = &script;
  Demuxer* d = &demuxer->Base;
  Node* node = &d->Base;
  (void)Node_SetInt(node, FORMAT_BLOCK_LIMIT, in.ConsumeIntegralInRange(1, 40));
  (void)Node_SetInt(node, FORMAT_SEEK_ALIGN, 1 << in.ConsumeIntegralInRange(0, 12));
  (void)Node_SetBool(node, FORMAT_END_AT_ONCE, in.ConsumeBool());
  if (in.ConsumeBool()) {
    // Probe bytes: the source's first bytes, the source going on after them.
    std::vector<uint8_t> probe(in.ConsumeIntegralInRange<size_t>(0, 70000));
    size_t got = 0;
    (void)Stream_Read(&source->Base, probe.data(), probe.size(), &got);
    (void)Node_Set(node, FORMAT_PROBE_DATA, probe.data(), got);
  }
  (void)Node_SetNode(node, FORMAT_INPUT, &source->Base.Base);

  std::vector<Consumer*> consumers;
  for (int32_t i = 0; i < d->StreamCount; ++i) {
    if (!in.ConsumeBool()) continue;
    const FourCC cls = d->Streams[i]->Format.Type == PACKET_VIDEO && in.ConsumeBool() ? kVideoConsumerClass : kConsumerClass;
    auto* c = reinterpret_cast<Consumer*>(Node_Create(ctx, cls));
    Require(c != nullptr);
    consumers.push_back(c);
    (void)Pin_Connect(node, FORMAT_STREAM_PIN + static_cast<uint32_t>(i), &c->Base, kConsumerIn);
  }

  Tick clock = -1;
  for (int op = 0; op < 400 && in.remaining_bytes() > 0; ++op) {
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 0:
      case 1:
      case 2: {
        int32_t used = 0;
        (void)Demuxer_Fill(d, in.ConsumeIntegralInRange(0, 40), &used);
        Require(used == d->BlocksInUse);
        break;
      }
      case 3:
      case 4:
      case 5:
      case 6: {
        if (in.ConsumeBool()) clock = in.ConsumeBool() ? -1 : in.ConsumeIntegral<Tick>();
        DemuxProcessState state{clock, in.ConsumeBool(), 0, 0};
        if (Demuxer_Process(d, &state) == ERR_SYNCHRONIZED) clock = state.Time < 0 ? 0 : state.Time;
        break;
      }
      case 7: {
        const Tick time = in.ConsumeBool() ? TICK_NOT_SET : in.ConsumeIntegral<Tick>();
        const filepos_t position = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<filepos_t>(0, end + 1000);
        if (Demuxer_Seek(d, time, position, in.ConsumeBool()) == ERR_NONE) clock = -1;
        break;
      }
      case 8: (void)Node_SendEvent(node, FORMAT_DROP_BUFFERS); break;
      case 9: (void)Format_Reclaim(d, 100 * in.ConsumeIntegralInRange(0, 2)); break;
      case 10:
        if (!consumers.empty()) {
          ConsumerLog* log = consumers[in.ConsumeIntegralInRange<size_t>(0, consumers.size() - 1)]->Log;
          log->RefuseAll = in.ConsumeBool();
          log->RefuseNext = in.ConsumeIntegralInRange(0, 3);
        }
        break;
      case 11:
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
          // The same input again: everything is reset and parsed anew.
          (void)Stream_Seek(&source->Base, 0, SEEK_ORIGIN_START);
          (void)Node_SetNode(node, FORMAT_INPUT, &source->Base.Base);
          Require(d->RefsInUse == 0);
        }
        break;
    }
    Require(script.Violations == 0);
    for (Consumer* c : consumers) {
      Require(c->Log->BadData == 0);
      c->Log->Calls.clear();
    }
  }

  Require(Format_Reset(d, nullptr) == ERR_NONE);
  Require(d->BlocksInUse == 0 && d->RefsInUse == 0);
  Node_Release(node);
  for (Consumer* c : consumers) Node_Release(&c->Base);
  Node_Release(&source->Base.Base);
  Require(BlockPoolEmpty(ctx));
  return 0;
}
