// The benchmark report: the player's counters after a benchmark run
// against the nominal rates of the file.
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/player/reports.h"
#include "base/clamp.h"
#include "engine/graph/format_manager.h"
#include "engine/graph/packet.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"

namespace {

constexpr FourCC kBenchTexts = FOURCC("BENC");
// Bounds the stream walk in Read, whatever count the player answers.
constexpr int32_t kMaxStreams = 64;

// Type words of the lines: integer, fraction, fraction as a decimal with
// fraction digits, time, integer in KB, integer as a data rate.
constexpr uint32_t kInt = 0x200102;
constexpr uint32_t kFraction = 0x200103;
constexpr uint32_t kSpeed = 0x2200103;
constexpr uint32_t kTime = 0x20010d;
constexpr uint32_t kKBytes = 0x3200102;
constexpr uint32_t kDataRate = 0xe200102;

// a * b / c for a >= 0, 0 <= b <= 2^31 and 0 < c <= 2^31, saturating at
// INT64_MAX: the remainder's product stays below 2^62.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  // Splitting a into q * c + r keeps the result exact without forming a * b: for 7 * 3 / 2, q is 3
  // and r is 1, giving 9 + 1 = 10.
  const int64_t q = a / c, r = a % c;
  // The limit is tested by division, before the product could overflow; q > 0 also keeps the
  // divisor from being zero.
  if (q > 0 && b > INT64_MAX / q) return INT64_MAX;
  const int64_t whole = q * b, part = r * b / c;
  return whole > INT64_MAX - part ? INT64_MAX : whole + part;
}


void Read(BenchInputs* in, Node* player) {
  *in = BenchInputs{};
  filepos_t bytes = 0;
  // A failed read leaves the zero set above, which the computation takes as unknown; negative
  // values become zero too.
  if (Node_Get(player, PLAYER_FILE_POS, &bytes, sizeof(bytes)) == ERR_NONE) in->Bytes = std::max<int64_t>(bytes, 0);
  bool video = false, audio = false;
  const int32_t streams = std::min(Node_GetInt(player, PLAYER_DEMUX_STREAMS), kMaxStreams);
  for (int32_t i = 0; i < streams; ++i) {
    // The class is fetched but not used further: a stream counts only if both its class and its
    // format can be read. The first video and the first audio stream supply the rates, and later
    // ones are passed over.
    FourCC codec = 0;
    PacketFormat format{};
    if (Node_Get(player, PLAYER_STREAM_CLASS + static_cast<uint32_t>(i), &codec, sizeof(codec)) != ERR_NONE ||
        Node_Get(player, PLAYER_STREAM_FORMAT + static_cast<uint32_t>(i), &format, sizeof(format)) != ERR_NONE)
      continue;
    if (format.Type == PACKET_VIDEO && !video) {
      video = true;
      in->FrameRate = format.PacketRate;
    } else if (format.Type == PACKET_AUDIO && !audio) {
      audio = true;
      in->SampleRate = format.Audio.SampleRate;
    }
  }
  // The output counters are taken only when a stream of that kind was found.
  if (video) in->Frames = std::max(Node_GetInt(player, PLAYER_VOUT_FRAMES), 0);
  if (audio) in->Samples = std::max(Node_GetInt(player, PLAYER_AOUT_SAMPLES), 0);
  Tick time = 0;
  if (Node_Get(player, PLAYER_BENCH_TIME, &time, sizeof(time)) == ERR_NONE) in->BenchTime = std::max(time, 0);
}

void Fill(ReportList* list, const BenchFigures& f) {
  // The size passed on is that of the value itself, so the type word must match the field:
  // fractions for kSpeed and kFraction, integers for the others.
  auto add = [&](int32_t number, uint32_t type, const auto& value) {
    (void)List_ReportAddValue(list, kBenchTexts, number, type, &value, sizeof(value));
  };
  add(0x105, kSpeed, f.AverageSpeed);
  add(0x100, kInt, f.Frames);
  add(0x106, kInt, f.Samples);
  add(0x110, kKBytes, f.Amount);
  List_ReportAddBlank(list);
  add(0x101, kTime, f.BenchTime);
  add(0x102, kFraction, f.BenchFrameRate);
  add(0x107, kInt, f.BenchSampleRate);
  add(0x111, kDataRate, f.BenchDataRate);
  List_ReportAddBlank(list);
  add(0x103, kTime, f.NominalTime);
  add(0x104, kFraction, f.NominalFrameRate);
  add(0x108, kInt, f.NominalSampleRate);
  add(0x112, kDataRate, f.NominalDataRate);
}

void BenchActivate(Gadget* g) {
  auto* list = reinterpret_cast<ReportList*>(g);
  // The hold lasts to the end of the function, past the inherited Activate.
  gadget_detail::GadgetHold hold(g);
  // Old lines go first, so activating again rebuilds the report instead of adding to it. Without a
  // player it is committed empty.
  List_ReportFree(list);
  if (Node* player = Node_FindSingleton(Gadget_Node(g), PLAYER_CLASS)) {
    BenchInputs in;
    Read(&in, player);
    BenchFigures figures;
    BenchReport_Compute(in, &figures);
    Fill(list, figures);
  }
  List_ReportCommit(list);
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_BENCH_REPORT))->Activate(g);
}

}  // namespace

Fraction Report_FitFraction(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return Fraction{0, 0};
  // Halving both sides keeps the ratio, apart from the bits shifted out. 300,000 frames in 10,000
  // seconds give 4,915,200,000 over 163,840,000; two halvings make 1,228,800,000 over 40,960,000,
  // still 30 per second.
  while (num > INT32_MAX || den > INT32_MAX) {
    num >>= 1;
    den >>= 1;
  }
  // A numerator far larger than the denominator can shift the latter down to zero; the answer is
  // then the largest fraction instead of a division by zero.
  if (den == 0) return Fraction{INT32_MAX, 1};
  return Fraction{static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

void BenchReport_Compute(const BenchInputs& in, BenchFigures* out) {
  BenchFigures f{};
  // Counts are the player's ints: frames * 16384 stays below 2^45.
  const int64_t bytes = std::max<int64_t>(in.Bytes, 0), frames = std::clamp<int64_t>(in.Frames, 0, INT32_MAX),
                samples = std::clamp<int64_t>(in.Samples, 0, INT32_MAX);
  const bool rateKnown = in.FrameRate.Num > 0 && in.FrameRate.Den > 0;
  // Playing time comes from the frames when their rate is known, otherwise from the samples.
  // 30,000 frames at 30000/1001 give 16,400,384 ticks, which is 1001 seconds.
  int64_t nominal = 0;
  if (frames > 0 && rateKnown)
    nominal = MulDiv(frames * TICKSPERSEC, in.FrameRate.Den, in.FrameRate.Num);
  else if (samples > 0 && in.SampleRate > 0)
    nominal = MulDiv(samples, TICKSPERSEC, in.SampleRate);
  f.NominalTime = ClampToNonNegativeInt32(nominal);
  f.Frames = ClampToNonNegativeInt32(frames);
  f.Samples = ClampToNonNegativeInt32(samples);
  f.Amount = ClampToNonNegativeInt32(bytes / 1024);
  const int64_t time = std::max<Tick>(in.BenchTime, 0);
  // Without a measured time the run's own figures stay zero, which also keeps zero out of the
  // divisions; the nominal ones are still filled in.
  if (time > 0) {
    f.BenchTime = static_cast<Tick>(time);
    if (f.NominalTime > 0) f.AverageSpeed = Report_FitFraction(f.NominalTime, time);
    if (frames > 0) f.BenchFrameRate = Report_FitFraction(frames * TICKSPERSEC, time);
    f.BenchSampleRate = ClampToNonNegativeInt32(MulDiv(samples, TICKSPERSEC, time));
    f.BenchDataRate = ClampToNonNegativeInt32(MulDiv(bytes, TICKSPERSEC, time));
  }
  if (rateKnown) f.NominalFrameRate = in.FrameRate;
  f.NominalSampleRate = std::max(in.SampleRate, 0);
  // The bytes are spread over the media's playing time, not the run's: 2,048,000 bytes over
  // 262,144 ticks (16 seconds) are 128,000 bytes per second.
  if (f.NominalTime > 0) f.NominalDataRate = ClampToNonNegativeInt32(MulDiv(bytes, TICKSPERSEC, f.NominalTime));
  *out = f;
}

// The class adds no fields to the report list and replaces Activate alone, so the figures are
// those of the last activation.
const MetaEntry g_BenchReportClass[] = {
    MetaClass(CLASS_BENCH_REPORT),
    MetaSize<ReportList>(),
    MetaText(CTEXT_NAME, u"benchprop"),
    META_METHOD(GadgetVmt, Activate, BenchActivate),
    MetaEnd(CLASS_REPORT_LIST),
};
