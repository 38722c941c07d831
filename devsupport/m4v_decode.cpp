/*
 * Decodes a video elementary stream by running a codec node, an IDCT engine and a recording sink
 * in one private context, and returns the MD5 of the shown pictures. Input comes through a read
 * callback, either as samples behind 4-byte big-endian lengths or as plain bytes cut into pieces.
 * The codec hands its work to the engine, whose output pin feeds the sink, and the sink writes
 * into the Result that the decode returns. Error reports reach that same Result through a
 * file-wide pointer, so decodes must not overlap.
 */
#include "devsupport/m4v_decode.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/graph/codec.h"
#include "engine/graph/flow.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "devsupport/consumer_sink.h"
#include "devsupport/md5.h"
#include "video/idct/soft_idct.h"
#include "video/jpeg/jpeg_decoder.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/msmpeg4v3.h"

namespace m4vdec {
namespace {

constexpr FourCC kSinkClass = FOURCC("M4VS");
constexpr uint32_t kSinkIn = testsupport::kConsumerSinkIn;

// Out is borrowed from the running decode, which releases the sink before it returns the result.
struct SinkState {
  Result* Out;
  int32_t Keep;
  int32_t CountOnly;
};
using Sink = testsupport::ConsumerSink<SinkState>;

// Packs the picture without row padding before hashing, so the MD5 does not depend on the pitch. A
// call without a packet or without a first plane is not counted as a picture.
ErrorCode SinkProcess(Node* node, const Packet* packet, const FlowState*) {
  auto* s = reinterpret_cast<Sink*>(node);
  if (!packet || !packet->Data[0] || !s->Kept.Out) return ERR_NONE;
  ++s->Kept.Out->Shown;
  // Shown has already been raised here, so in this mode it grows while Md5 stays empty.
  if (s->Kept.CountOnly) return ERR_NONE;
  const VideoFormat& f = s->Format.Video;
  const int w = f.Width, h = f.Height, pitch = f.Pitch;
  std::string bytes;
  // Only a hint: for odd sizes the string grows past it, as 5x3 reserves 22 bytes and needs 27.
  bytes.reserve(static_cast<size_t>(w) * h * 3 / 2);
  const auto* y = static_cast<const uint8_t*>(packet->Data[0]);
  for (int r = 0; r < h; ++r) bytes.append(reinterpret_cast<const char*>(y + r * pitch), static_cast<size_t>(w));
  for (int p = 1; p < 3; ++p) {
    const auto* c = static_cast<const uint8_t*>(packet->Data[p]);
    // Chroma sizes round up, so a 5x3 picture has two planes of 3x2 after its 15 luma bytes.
    for (int r = 0; r < (h + 1) / 2; ++r)
      bytes.append(reinterpret_cast<const char*>(c + r * (pitch / 2)), static_cast<size_t>((w + 1) / 2));
  }
  s->Kept.Out->Width = w;
  s->Kept.Out->Height = h;
  s->Kept.Out->Md5.push_back(avcprobe::Md5Hex(bytes));
  // The luma plane comes first in the packed bytes, so the first w * h of them are exactly Y.
  if (s->Kept.Keep) s->Kept.Out->Y.emplace_back(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(w) * h);
  return ERR_NONE;
}

using SinkClass = testsupport::ConsumerSinkClass<SinkState, kSinkClass, SinkProcess>;

// The error hook is a plain function with no pointer to the result, hence this global; it is null
// outside a decode, and reports are then dropped.
Result* g_reports = nullptr;
void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) {
  if (g_reports) g_reports->Reports.push_back({group, number});
}

uint32_t Be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

// The input, a piece at a time: up to n bytes into out; the count read (0
// at the end).
using ReadFn = std::function<size_t(uint8_t* out, size_t n)>;

// Reads exactly n bytes; false when the input ends first.
bool ReadAll(const ReadFn& read, uint8_t* out, size_t n) {
  // A short read is continued, not taken as the end; only a read of 0 is. On false, out may
  // already hold part of the bytes.
  while (n > 0) {
    const size_t got = read(out, n);
    if (got == 0) return false;
    out += got, n -= got;
  }
  return true;
}

// packet: length bytes of data, then room the decoder may read past them.
void Feed(Node* codec, std::vector<uint8_t>& packet, int32_t length, Tick time) {
  // The decoders read up to 4 bytes past a packet, as the player's buffers allow.
  std::fill(packet.begin() + length, packet.end(), 0);
  Packet p{};
  p.Data[0] = packet.data();
  p.Length = length;
  p.RefTime = time;
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  // A full answer leaves the packet with the caller, who offers it again
  // once the waiting picture went out.
  for (int tries = 0; tries < 64 && Codec_IdctInputProcess(codec, &p, &state) == ERR_BUFFER_FULL; ++tries) {
  }
}

Result DecodeFrom(const ReadFn& read, const Options& options) {
  Result result;
  Context* context = Context_Create(nullptr, App_SetIdentity);
  context->ErrorHook = OnError;
  // Set before any class is registered or node made, so that reports from the set-up are recorded
  // too.
  g_reports = &result;
  for (const MetaEntry* block : {g_FlowClasses, g_IdctClass, g_SoftIdctClass, g_SoftIdctAspClass, g_CodecClasses,
                                 g_IdctCodecClass, g_Mpeg4Classes, g_MsMpeg4V3Class, g_Mpeg1Classes, g_H263Classes,
                                 g_JpegDecoderClass,
                                 static_cast<const MetaEntry*>(SinkClass::Block)})
    Class_Register(context, block, nullptr);
  auto* sink = reinterpret_cast<Sink*>(Node_Create(context, kSinkClass));
  sink->Kept.Out = &result;
  sink->Kept.Keep = options.KeepPictures;
  sink->Kept.CountOnly = options.CountOnly;
  Node* engine = Node_Create(context, SOFT_IDCT_ASP_CLASS);
  // The kernels are replaced before the engine is connected or given any work, so the whole decode
  // uses the same set.
  if (options.InstallKernels) options.InstallKernels(&reinterpret_cast<SoftIdct*>(engine)->K);
  (void)Pin_Connect(engine, IDCT_OUTPUT, &sink->Base, kSinkIn);
  const FourCC codecClass = options.Class ? options.Class : MPEG4_ASP_CLASS;
  const bool h263 = codecClass == H263_CLASS || codecClass == H263_FLV_CLASS || codecClass == H263_INTEL_CLASS;
  Node* codec = Node_Create(context, codecClass);
  (void)Node_SetNode(codec, IDCT_CODEC_IDCT, engine);
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  in.PacketRate = Fraction{25, 1};
  // Without Samples the packets are cut at arbitrary bytes, not at frame borders, and the flag
  // tells the codec so.
  in.Video.Pixel.Flags = PF_FOURCC | (options.Samples ? 0 : PF_UNALIGNED);
  in.Video.Pixel.FourCC = options.StreamFourCC ? options.StreamFourCC : h263 ? FOURCC("H263") : FOURCC("XVID");
  in.Video.Width = options.Width;
  in.Video.Height = options.Height;
  PacketFormat owned = in;
  // The set-up data with room to read past its end.
  if (!options.Extra.empty() && Packet_FormatSetExtra(&owned, static_cast<int32_t>(options.Extra.size()) + 8)) {
    std::memcpy(owned.Extra, options.Extra.data(), options.Extra.size());
    // The length goes back to the real size, so the 8 spare bytes are not taken for set-up data:
    // 20 bytes of Extra reserve 28 and announce 20.
    owned.ExtraLength = static_cast<int32_t>(options.Extra.size());
  }
  // A refusal is recorded but does not stop the decode; the input is still read and offered.
  result.Refused = Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &owned, sizeof(owned));
  Packet_FormatClear(&owned);
  const Tick step = TICKSPERSEC / 25;
  Tick time = 0;
  std::vector<uint8_t> packet;
  if (options.Samples) {
    for (uint8_t prefix[4]; ReadAll(read, prefix, 4);) {
      const uint32_t length = Be32(prefix);
      // Keeps length + 8 within int32_t. Reading ends here, since without a usable length the next
      // prefix cannot be found.
      if (length > INT32_MAX - 8) break;
      // The buffer grows with what arrives, not with what the prefix says:
      // a damaged length must not make it allocate gigabytes first.
      constexpr size_t kPiece = size_t{1} << 20;
      bool whole = true;
      // A sample of 2.5 MiB arrives as 1, 1 and 0.5 MiB, the buffer growing before each piece and
      // keeping 8 bytes of room behind it.
      for (size_t got = 0; got < length && whole;) {
        const size_t piece = std::min<size_t>(length - got, kPiece);
        packet.resize(got + piece + 8);
        whole = ReadAll(read, packet.data() + got, piece);
        got += piece;
      }
      // A sample cut off by the end of the input is dropped, not fed in part.
      if (!whole) break;
      // Matters for a length of 0: the loop above did not run, and the buffer still has the size
      // of the sample before.
      packet.resize(static_cast<size_t>(length) + 8);
      Feed(codec, packet, static_cast<int32_t>(length), time);
      time += step;
    }
  } else {
    // In pieces of 4 KB, as a stream reader delivers them.
    packet.resize(4096 + 8);
    // A piece has no frame of its own to be timed by, so it goes without a time; a short read is
    // fed at the length it has.
    for (size_t n; (n = read(packet.data(), 4096)) > 0;) Feed(codec, packet, static_cast<int32_t>(n), TICK_NOT_SET);
  }
  // The end of the input: it ends the last frame, and the last reference,
  // waiting one picture to be shown, is sent.
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  (void)Codec_IdctInputProcess(codec, nullptr, &state);
  (void)Node_SetNode(codec, IDCT_CODEC_IDCT, nullptr);
  Node_Release(codec);
  Node_Release(engine);
  Node_Release(&sink->Base);
  Context_Destroy(context);
  // Cleared only after the teardown, whose reports still belong to this result, and before the
  // result leaves this function.
  g_reports = nullptr;
  return result;
}

}  // namespace

Result Decode(const std::string& bytes, const Options& options) {
  size_t at = 0;
  return DecodeFrom(
      [&](uint8_t* out, size_t n) {
        // at never passes the size, so the subtraction cannot wrap; at the end n becomes 0, which
        // the reader takes as the end of the input.
        n = std::min(n, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, n);
        at += n;
        return n;
      },
      options);
}

// Reads from the file's current position and leaves it open for the caller. A read error looks
// like the end of the input, as fread then answers 0.
Result DecodeFile(std::FILE* file, const Options& options) {
  return DecodeFrom([file](uint8_t* out, size_t n) { return std::fread(out, 1, n, file); }, options);
}

// The picture's index serves as both dts and pts in units of 1/25 second. One size is printed for
// all lines, that of the last picture hashed.
std::string FrameMd5Text(const Result& r) {
  std::string s = "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n";
  char line[160];
  std::snprintf(line, sizeof(line), "#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: 0/1\n", r.Width, r.Height);
  s += line;
  s += "#stream#, dts,        pts, duration,     size, hash\n";
  // Must round as the sink does, to match the bytes hashed: 5x3 gives 15 + 2 * 3 * 2 = 27.
  const int size = r.Width * r.Height + 2 * ((r.Width + 1) / 2) * ((r.Height + 1) / 2);
  for (size_t i = 0; i < r.Md5.size(); ++i) {
    std::snprintf(line, sizeof(line), "0, %10zu, %10zu, %8d, %8d, %s\n", i, i, 1, size, r.Md5[i].c_str());
    s += line;
  }
  return s;
}

}  // namespace m4vdec
