/*
 * Queries a reader node for its duration and its streams' formats and hands each fact to a
 * callback as text. Facts of the whole media carry stream index -1, the others the index of their
 * stream. The steps share one text buffer that the next fact overwrites, so a callback must copy
 * what it wants to keep. The stream count goes out last, also when it is 0, and can thus serve as
 * the end mark of a report.
 */
#include "engine/readers/stream_facts.h"

#include <algorithm>

#include "engine/demux/demux.h"
#include "engine/audio/equalizer.h"
#include "engine/graph/flow.h"
#include "engine/output/output.h"
#include "engine/graph/packet.h"
#include "framework/object/class.h"
#include "framework/text/format.h"

void MediaInfo_ReportStreams(void* target, MediaInfoTagFn fn, Node* format) {
  if (!format || !fn) return;
  char16_t text[32];
  Tick duration = TICK_NOT_SET;
  if (Node_Get(format, FORMAT_DURATION, &duration, sizeof(duration)) == ERR_NONE && duration >= 0) {
    Fmt_Print(text, CountOf(text), u"%d", duration);
    fn(target, MEDIA_TAG_DURATION, -1, text);
  }
  int32_t count = 0;
  if (Node_GetNode(format, FORMAT_INPUT)) {
    int32_t picture = -1;
    // A failed query gives -1, which matches no stream index below.
    if (Node_Get(format, FORMAT_COVER_INDEX, &picture, sizeof(picture)) != ERR_NONE) picture = -1;
    count = std::clamp(Node_GetInt(format, FORMAT_STREAM_COUNT), 0, MEDIA_INFO_MAX_STREAMS);
    // A reader whose EndAtOnce flag reads 0 holds still pictures only; one
    // without the flag counts as moving media.
    int32_t endAtOnce = 1;
    if (Node_Get(format, FORMAT_END_AT_ONCE, &endAtOnce, sizeof(endAtOnce)) != ERR_NONE) endAtOnce = 1;
    const bool allStill = endAtOnce == 0;
    auto put = [&](FourCC tag, int32_t i, int32_t value) {
      Fmt_Print(text, CountOf(text), u"%d", value);
      fn(target, tag, i, text);
    };
    Context* ctx = Node_Context(format);
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t pin = FORMAT_STREAM_PIN + static_cast<uint32_t>(i);
      PacketFormat f{};
      // A stream without a readable format is passed over but still counts in the final total, so
      // indexes may have gaps.
      if (Node_Get(format, pin | PARAM_PIN_FORMAT, &f, sizeof(f)) != ERR_NONE) continue;
      FourCC codec = 0;
      Pin peer{};
      // An output or an equalizer on the pin says nothing about the codec, so such a stream is
      // looked up by its format like an unconnected one.
      if (Node_Get(format, pin, &peer, sizeof(peer)) == ERR_NONE && peer.Node_ && !Node_IsA(peer.Node_, OUTPUT_CLASS) &&
          !Node_IsA(peer.Node_, EQUALIZER_CLASS)) {
        codec = Node_ClassId(peer.Node_);
      } else {
        Array ids;
        Array_InitOn(&ids, nullptr);
        (void)Codec_FindFlowClasses(ctx, &ids, &f);
        if (Array_Count<FourCC>(&ids)) codec = Array_Data<FourCC>(&ids)[0];
        Array_Free(&ids);
      }
      char16_t name[5] = {};
      for (int k = 0; k < 4; ++k) name[k] = static_cast<char16_t>((codec >> (8 * k)) & 0xff);
      // Stripping runs from the end and stops at the first other character: "MP3_" becomes "MP3",
      // while an inner '_' stays. A codec of 0 gives an empty text, which is still reported.
      for (int k = 3; k >= 0 && (name[k] == u'_' || name[k] == 0); --k) name[k] = 0;
      fn(target, MEDIA_TAG_CODEC, i, name);
      put(MEDIA_TAG_KIND, i, f.Type);
      put(MEDIA_TAG_STILL, i, i == picture || allStill ? 1 : 0);
      if (f.Type == PACKET_VIDEO) {
        // A size, rate or channel count of 0 means not known and is left out.
        if (f.Video.Width) put(MEDIA_TAG_WIDTH, i, f.Video.Width);
        if (f.Video.Height) put(MEDIA_TAG_HEIGHT, i, f.Video.Height);
      } else if (f.Type == PACKET_AUDIO) {
        if (f.Audio.SampleRate) put(MEDIA_TAG_SAMPLE_RATE, i, f.Audio.SampleRate);
        if (f.Audio.Channels) put(MEDIA_TAG_CHANNELS, i, f.Audio.Channels);
      }
    }
  }
  Fmt_Print(text, CountOf(text), u"%d", count);
  fn(target, MEDIA_TAG_STREAMS, -1, text);
}
