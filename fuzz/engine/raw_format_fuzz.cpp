// The raw-audio and single-picture bases over outside bytes: the first byte
// chooses the base, the block limit and a seek; the rest is the file, given
// to the demuxer as a memory stream with a URL. The tags are read, packets
// delivered, the seek made and the delivery run again; every text reported
// must be terminated and every block must come back.
#include <cstdlib>

#include "engine/readers/raw_format.h"
#include "framework/text/wcs.h"
#include "tests/engine/demux/demux_script.h"

using namespace demux_test;

namespace {

constexpr FourCC kAudio = FOURCC("FRWA");
constexpr FourCC kPicture = FOURCC("FRWI");

const MetaEntry kFuzzClasses[] = {
    MetaClass(kAudio),
    MetaConst(RAW_FORMAT_CODEC, 0x55),
    MetaEnd(RAW_AUDIO_CLASS, true),
    MetaClass(kPicture),
    MetaConst(RAW_FORMAT_CODEC, FOURCC("png_")),
    MetaEnd(RAW_IMAGE_CLASS),
};

Context* TheContext() {
  static Context* context = [] {
    Context* c = CreateContext();
    if (c) {
      Class_Register(c, g_RawFormatClasses, nullptr);
      Class_Register(c, kFuzzClasses, nullptr);
    }
    return c;
  }();
  return context;
}

void Require(bool condition) {
  if (!condition) abort();
}

void Check(void* data, FourCC, int32_t, const char16_t* text) {
  // The length walks the whole text: a missing terminator is caught.
  *static_cast<size_t*>(data) += Wcs_Len(text);
}

// Process rounds at one time, filling when asked, for a bounded number of
// rounds.
void Run(Demuxer* d, Tick time) {
  for (int round = 0; round < 2000; ++round) {
    DemuxProcessState state{time, 1, 0, 0};
    const ErrorCode e = Demuxer_Process(d, &state);
    if (e == ERR_NEED_MORE_DATA) {
      int32_t used = 0;
      if (Demuxer_Fill(d, 64, &used) == ERR_END_OF_FILE && round > 1000) return;
      continue;
    }
    if (e != ERR_NONE && e != ERR_DROPPING) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Context* ctx = TheContext();
  Require(ctx != nullptr);
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  Stream* input = reinterpret_cast<Stream*>(Node_Create(ctx, FOURCC("MEMS")));
  Demuxer* d = reinterpret_cast<Demuxer*>(Node_Create(ctx, (mode & 1) ? kPicture : kAudio));
  Require(input && d);
  (void)Node_Set(&input->Base, STREAM_BLOCK, data, size);
  (void)Node_SetString(&input->Base, STREAM_URL, u"\\music\\fuzz.mp3");
  size_t total = 0;
  const MetaHook hook{&Check, &total, 0};
  Node* node = &d->Base;
  (void)Node_Set(node, FORMAT_META, &hook, sizeof(hook));
  (void)Node_SetInt(node, FORMAT_BLOCK_LIMIT, 1 + ((mode >> 1) & 7) * 8);
  if (Node_SetNode(node, FORMAT_INPUT, &input->Base) == ERR_NONE) {
    Consumer* c = nullptr;
    if (d->StreamCount > 0) {
      c = reinterpret_cast<Consumer*>(Node_Create(ctx, kConsumerClass));
      Require(c != nullptr);
      (void)Pin_Connect(node, FORMAT_STREAM_PIN, &c->Base, kConsumerIn);
      if (mode & 0x10) {
        // The decoder tells a byte rate: the times come from positions.
        PacketFormat told{};
        told.Type = d->Streams[0]->Format.Type;
        told.ByteRate = 1 + (mode >> 5);
        (void)Node_Set(node, FORMAT_STREAM_FORMAT, &told, sizeof(told));
      }
    }
    Run(d, -1);
    Run(d, 0);
    (void)Demuxer_Seek(d, (mode >> 5) * TICKSPERSEC, (mode & 0x20) ? static_cast<filepos_t>(size / 2) : -1, true);
    Run(d, -1);
    Run(d, 10 * TICKSPERSEC);
    (void)Format_Reset(d, nullptr);
    Require(d->BlocksInUse == 0 && d->RefsInUse == 0);
    if (c) Node_Release(&c->Base);
  }
  Node_Release(node);
  Stream_Close(input);
  return 0;
}
