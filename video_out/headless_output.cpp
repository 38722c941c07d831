#include "video_out/headless_output.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/environment.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "video_out/framemd5.h"

namespace {

constexpr const char* kPathVariable = "VELMORA_VIDEO_OUT";
constexpr int32_t kTicksPerSecond = 16384;
constexpr int32_t kUnknownRate = 25;  // pictures per second taken for a stream that gives none
// The pixel flag of full-range pictures: set by the H.264 decoder for the
// full-range flag, and on every JPEG frame.
constexpr uint32_t kFullRange = 0x40000;
constexpr size_t kRatePictures = 4;   // pictures whose times give a rate the stream does not

// The one file of the process.
struct Writer {
  std::mutex Lock;
  PlatFile File = PLAT_FILE_NONE;
  std::string Path;
  bool Y4m = false;
  bool Y4mHeader = false;
  // YUV4MPEG2 of a stream that gives no rate: the first pictures wait
  // until their times give the rate of the header (whole ticks tell
  // 30000/1001 from 30 only over a few pictures).
  std::vector<std::string> Held;
  Tick HeldTime = 0;
  int32_t HeldWidth = 0, HeldHeight = 0;
  bool HeldFullRange = false;
  // framemd5: a line waits for the next picture, which gives its duration.
  bool Pending = false;
  Tick PendingTime = 0;
  int32_t PendingSize = 0;
  std::string PendingMd5;
  int64_t PendingFallback = 1;  // its duration when no picture follows: one frame of the stream
};

Writer& TheWriter() {
  static Writer writer;
  return writer;
}

bool EndsWithY4m(const char* path) {
  const size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* tail = path + n - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'y' && tail[2] == '4' && (tail[3] | 0x20) == 'm';
}

void WritePendingLine(Writer& w, int64_t duration);
void WriteHeldPictures(Writer& w);

// Bytes to the open file; a failed write loses them, as the run's output
// is only compared afterwards.
void Write(Writer& w, const std::string& bytes) {
  size_t put = 0;
  (void)PlatFile_Write(w.File, bytes.data(), bytes.size(), &put);
}

// Opens the file once per process, or again when the variable names
// another file (whose predecessor is then finished and closed); false when
// it cannot be written.
bool OpenWriter() {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> hold(w.Lock);
  const char* path = PlatEnv_Get(kPathVariable);
  if (w.File != PLAT_FILE_NONE && (!path || w.Path == path)) return true;
  if (!path || !*path) return false;
  if (w.File != PLAT_FILE_NONE) {
    if (!w.Y4m) WritePendingLine(w, w.PendingFallback);
    WriteHeldPictures(w);
    (void)PlatFile_Close(w.File, false);
    w.File = PLAT_FILE_NONE;
  }
  w.Pending = false;
  w.Y4mHeader = false;
  w.Held.clear();
  if (PlatFile_OpenHost(path, PLATFILE_CREATE | PLATFILE_WRITE, &w.File) != ERR_NONE) {
    Plat_Log("cannot write %s", path);
    return false;
  }
  w.Path = path;
  w.Y4m = EndsWithY4m(path);
  if (!w.Y4m) Write(w, FrameMd5_Header());
  return true;
}

// The pictures per second of steps pictures from first to last: the
// common rate nearest to it within a tick (times are whole ticks), else
// the nearest whole number; unknown without times going forward. (Times of
// whole milliseconds cannot tell 30000/1001 from 30.)
Fraction RateBetween(Tick first, Tick last, int64_t steps) {
  const int64_t span = int64_t{last} - first;
  if (first < 0 || last < 0 || span <= 0 || steps <= 0) return Fraction{kUnknownRate, 1};
  constexpr Fraction kCommon[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                  {50, 1},       {60000, 1001}, {60, 1}, {15, 1}, {12, 1}, {10, 1}};
  const Fraction* closest = nullptr;
  int64_t off = 2;  // ticks
  for (const Fraction& f : kCommon) {
    const int64_t error = std::abs(int64_t{kTicksPerSecond} * f.Den * steps - span * f.Num);  // in 1/Num ticks
    if (error < off * f.Num) {
      closest = &f;
      off = (error + f.Num - 1) / f.Num;
    }
  }
  if (closest) return *closest;
  const int64_t perSecond = (int64_t{kTicksPerSecond} * steps + span / 2) / span;
  return Fraction{static_cast<int32_t>(std::clamp<int64_t>(perSecond, 1, kTicksPerSecond)), 1};
}

// The stream header: size, rate, progressive, square pixels unknown, and
// the chroma siting with the levels: full-range (JPEG) pictures as
// "C420jpeg", video levels as "C420mpeg2", each with the range spelled out
// as ffmpeg's yuv4mpegpipe writes it.
void WriteY4mHeader(Writer& w, int32_t width, int32_t height, Fraction rate, bool fullRange) {
  char header[160];
  std::snprintf(header, sizeof(header), "YUV4MPEG2 W%d H%d F%d:%d Ip A0:0 %s\n", width, height, rate.Num, rate.Den,
                fullRange ? "C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL" : "C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED");
  Write(w, header);
  w.Y4mHeader = true;
}

// Pictures still waiting for their rate go out, with the rate taken for
// unknown streams when fewer came than give one.
void WriteHeldPictures(Writer& w) {
  if (w.Held.empty()) return;
  if (!w.Y4mHeader) WriteY4mHeader(w, w.HeldWidth, w.HeldHeight, Fraction{kUnknownRate, 1}, w.HeldFullRange);
  for (const std::string& picture : w.Held) {
    Write(w, "FRAME\n");
    Write(w, picture);
  }
  w.Held.clear();
}

void WritePendingLine(Writer& w, int64_t duration) {
  if (!w.Pending) return;
  Write(w, FrameMd5_Line(w.PendingTime, duration, w.PendingSize, w.PendingMd5));
  w.Pending = false;
}

std::atomic<bool> g_unshown{false};

// Pictures that are not written (the blitter cannot convert them to
// planar 4:2:0, or RGB pictures for a YUV4MPEG2 file); the run says so once
// and fails.
void ReportUnconvertible(const Overlay* o) {
  g_unshown = true;
  static std::once_flag once;
  const PixelFormat& p = o->InFormat.Video.Pixel;
  std::call_once(once, [&p] {
    Plat_Log("the headless video output cannot convert pictures of flags 0x%x, FOURCC 0x%08x, %d bits", p.Flags,
             p.FourCC, p.BitCount);
  });
}

bool WritesY4m() {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> hold(w.Lock);
  return w.Y4m;
}

// RGB and palette pictures are hashed from the decoder's own rows, not
// through the surface (see FrameMd5_PackRgb); a YUV4MPEG2 file gets them
// as the blitter converts them to the planar surface, as a screen output
// would show them.
bool WrittenAsTheyAre(const Overlay* o) {
  return o->InFormat.Type == PACKET_VIDEO && (o->InFormat.Video.Pixel.Flags & (PF_RGB | PF_PALETTE)) != 0 &&
         !WritesY4m();
}

int64_t FrameTicks(const PacketFormat& f) {
  if (f.PacketRate.Num <= 0 || f.PacketRate.Den <= 0) return kTicksPerSecond / kUnknownRate;
  return int64_t{kTicksPerSecond} * f.PacketRate.Den / f.PacketRate.Num;
}

// The picture drawn on the surface, or an RGB or palette packet's own.
std::string PackedPicture(const MemorySurface* m, const Packet* packet) {
  const Overlay* o = &m->Base;
  const VideoFormat& v = o->InFormat.Video;
  if (WrittenAsTheyAre(o)) return FrameMd5_PackRgb(v, static_cast<const uint8_t*>(packet->Data[0]));
  const VideoFormat& s = o->Surface.Video;
  if (!m->Data[0] || !m->Data[1] || !m->Data[2]) return {};
  return FrameMd5_PackPicture(static_cast<const uint8_t*>(m->Data[0]), static_cast<const uint8_t*>(m->Data[1]),
                              static_cast<const uint8_t*>(m->Data[2]), v.Width, v.Height, s.Pitch, s.Pitch / 2);
}

void Record(MemorySurface* m, const Packet* packet) {
  Overlay* o = &m->Base;
  const VideoFormat& v = o->InFormat.Video;
  Tick time = packet->RefTime;
  const std::string picture = PackedPicture(m, packet);
  if (picture.empty()) {
    if (WrittenAsTheyAre(o)) ReportUnconvertible(o);  // a depth that is not whole bytes
    return;
  }
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> hold(w.Lock);
  if (w.File == PLAT_FILE_NONE) return;
  if (w.Y4m) {
    const bool fullRange = (v.Pixel.Flags & kFullRange) != 0;
    if (!w.Y4mHeader) {
      Fraction rate = o->InFormat.PacketRate;
      if (rate.Num <= 0 || rate.Den <= 0) {
        if (w.Held.empty()) {
          w.HeldTime = time;
          w.HeldWidth = v.Width;
          w.HeldHeight = v.Height;
          w.HeldFullRange = fullRange;
        }
        if (w.Held.size() + 1 < kRatePictures) {
          w.Held.push_back(picture);
          return;
        }
        rate = RateBetween(w.HeldTime, time, static_cast<int64_t>(w.Held.size()));
      }
      WriteY4mHeader(w, w.Held.empty() ? v.Width : w.HeldWidth, w.Held.empty() ? v.Height : w.HeldHeight, rate,
                     w.Held.empty() ? fullRange : w.HeldFullRange);
      WriteHeldPictures(w);
    }
    Write(w, "FRAME\n");
    Write(w, picture);
    return;
  }
  // A picture without a time (raw streams) follows the one before by one
  // frame of the stream.
  if (time < 0) time = w.Pending ? static_cast<Tick>(w.PendingTime + FrameTicks(o->InFormat)) : 0;
  if (w.Pending) {
    const int64_t duration = int64_t{time} - w.PendingTime;
    WritePendingLine(w, duration > 0 ? duration : FrameTicks(o->InFormat));
  }
  w.Pending = true;
  w.PendingTime = time;
  w.PendingSize = static_cast<int32_t>(picture.size());
  w.PendingMd5 = FrameMd5_Hex(picture.data(), picture.size());
  w.PendingFallback = FrameTicks(o->InFormat);
}

// The overlay base's gate and blit, then the picture is written when it
// was drawn (or is written as it is) and counts as shown (a picture shown
// again is not written).
ErrorCode Process(Node* node, const Packet* packet, const FlowState* state) {
  auto* m = reinterpret_cast<MemorySurface*>(node);
  Overlay* o = &m->Base;
  const int32_t shownBefore = o->Total;
  const bool drawable =
      o->Initialised && o->Shown && (WrittenAsTheyAre(o) || (o->Blit && o->Blit->Routine[0].Entry));
  const ErrorCode e = Overlay_InputProcess(node, packet, state);
  if (e == ERR_NONE && packet && packet->Data[0] && drawable && o->Total > shownBefore) Record(m, packet);
  return e;
}

// Pictures written as they are need no drawing.
ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t key) {
  return WrittenAsTheyAre(o) ? ERR_NONE : Overlay_Blit(o, packet, last, key);
}

// The picture as it is stored: scale 1.0, no turn, no effects, the whole
// picture (an odd width or height included, which the blitter's fitting
// would round down to its alignment).
void Update(Overlay* o) {
  o->Fx = Blit_DefaultFx();
  o->Viewport = Rect{0, 0, o->Surface.Video.Width, o->Surface.Video.Height};
  Overlay_UpdateRects(o);
  if (!o->Blit) return;
  const Rect whole{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  o->Blit->DstRect = o->Blit->SrcRect = o->DstRect = o->SrcRect = whole;
  if (!o->Blit->Routine[0].Entry && !WrittenAsTheyAre(o)) ReportUnconvertible(o);
}

ErrorCode Create(MemorySurface* m) {
  if (!OpenWriter()) return ERR_DEVICE;
  m->Base.InProcess = Process;
  m->Base.M.Blit = Blit;
  m->Base.M.Update = Update;
  m->Base.SupportsSuspend = 0;
  return ERR_NONE;
}

void Delete(MemorySurface*) {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> hold(w.Lock);
  if (w.File == PLAT_FILE_NONE) return;
  if (!w.Y4m) WritePendingLine(w, w.PendingFallback);
  WriteHeldPictures(w);
}

// Registered only for a run that asks for it.
int Probe(FourCC, const NodeVmt*, int) {
  const char* path = PlatEnv_Get(kPathVariable);
  return path && *path ? 0 : 1;
}

}  // namespace

bool HeadlessVideo_LeftPicturesUnshown() { return g_unshown; }

const MetaEntry g_HeadlessVideoClass[] = {
    MetaClass(HEADLESS_VIDEO_CLASS),
    MetaText(CTEXT_NAME, u"Headless video"),
    MetaSize<MemorySurface>(),
    MetaPriority(HEADLESS_VIDEO_PRIORITY),
    MetaProbe<Probe>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaEnd(MEMORY_SURFACE_CLASS),
};
