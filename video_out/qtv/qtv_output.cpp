/*
 * Shows video by blitting each frame into a physically contiguous buffer and describing it to the
 * display driver in one record of words. Init picks the buffer format and allocates the ring.
 * Update works out how the turning is shared between blitter and driver and ends in Show, which
 * writes the geometry words. Blit fills the next buffer and calls Send, which adds the addresses
 * and passes the record on. Init must come first, since Update measures against Frame, and Blit
 * draws nothing until Show has found the rectangles valid. A non-null Fallback switches these
 * methods to the raw frame buffer.
 */
#include "video_out/qtv/qtv_output.h"

#include <cstring>
#include <utility>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "platform/sim/hardware.h"
#include "video_out/single_user.h"

namespace {

constexpr int32_t kEscapeQuery = 100004;
constexpr int32_t kEscapeFirst = 100010;
constexpr int32_t kEscapeNext = 100011;
constexpr int32_t kEscapeStop = 100012;
constexpr int32_t kColorKey = 0x200020;
constexpr int32_t kMaxScale = 0x4000000;
constexpr const char16_t* kDriverModeEvent = u"{9925697E-8F64-469a-8A2F-9C047B6B62AF}";

// Record words.
enum : int {
  // Indexes of 32-bit words. The last one used, 17, ends at byte 72, so even the shortest length
  // tried (120 - 4 x 8 - 8 = 80 bytes) carries every word written here; the others stay at the
  // zero Init gave them.
  kFormat = 1, kPlane0 = 2, kPlane1 = 3, kStride = 4, kLeft = 5, kRight = 6, kTop = 7, kBottom = 8,
  kDestX = 9, kDestY = 10, kFlags = 11, kKey = 12, kSize0 = 16, kSize1 = 17,
};

SingleUser g_users;

QtvOutput* AsQtv(Overlay* o) { return reinterpret_cast<QtvOutput*>(o); }

// A path that cannot be built counts as a missing file.
bool WindowsFileExists(Overlay* o, const char16_t* name) {
  char16_t path[MAXPATH];
  return Platform_GetWindowsPath(Context_Of(o), path, MAXPATH, name) == ERR_NONE && File_Exists(o, path);
}

void ReadScreenFormat(Overlay* o) {
  VideoFormat& s = o->Surface.Video;
  Platform_GetScreenFormat(Context_Of(o), &s);
  const int32_t rotation = Platform_GetRotation(Context_Of(o));
  s.Direction = rotation < 0 ? 0 : rotation;
  if (s.Direction & DIR_SWAPXY) std::swap(s.Width, s.Height);
}

// Clearing Started makes the next Send open with kEscapeFirst again, so every change that needs a
// fresh start goes through here.
void Stop(QtvOutput* q) {
  if (q->Dc) (void)PlatGdi_ExtEscape(q->Dc, kEscapeStop, 0, nullptr, 0, nullptr);
  q->Started = false;
}

// Hands the current buffer to the driver, probing the record length the
// driver takes until it is found.
void Send(QtvOutput* q) {
  if (!q->Dc || q->Count == 0) return;
  const QtvBuffer& b = q->Buffers[q->Current];
  q->Record[kPlane0] = b.Run.Physical;
  // Pitch is in bytes, unlike the record's Stride. In an NV12 frame of 320x240 the chroma plane
  // starts 76800 bytes after the luma, the same place Blit gives the blitter.
  q->Record[kPlane1] = b.Run.Physical + static_cast<uint32_t>(q->Frame.Pitch * q->Frame.Height);
  q->Record[kStride] = static_cast<uint32_t>(q->Stride);
  for (;;) {
    const int32_t length = QTV_RECORD_BYTES - 4 * q->Probe - (q->DrvMode ? 0 : 8);
    // A refusal lowers Probe, which lengthens the record by 4 bytes, and tries again at once: 80,
    // 84 and so on to 112. Once a length was taken, a later refusal is not probed again. If all
    // are refused Probe stays 0, and later calls try only the longest.
    if (PlatGdi_ExtEscape(q->Dc, q->Started ? kEscapeNext : kEscapeFirst, length, q->Record, 0, nullptr) > 0) {
      q->LengthFound = true;
      break;
    }
    if (q->LengthFound || q->Probe == 0) break;
    --q->Probe;
  }
  // Set after the loop, so that every length probed for a first frame goes out as kEscapeFirst.
  q->Started = true;
}

// Rewrites the geometry words from Source, Dest and Transform, then sends or stops. Blit reuses
// these words for each frame, so any change of the rectangles has to pass through here.
void Show(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  if (q->Fallback) return;
  const Rect& s = q->Source;
  const Rect& d = q->Dest;
  q->Invalid = s.Width < 2 || s.Height < 2 || d.Width <= 0 || d.Height <= 0;
  uint32_t* r = q->Record;
  r[kKey] = PixFmt_ColorToPixel(static_cast<uint32_t>(o->ColorKey), &o->Surface.Video.Pixel);
  r[kLeft] = static_cast<uint32_t>(s.x);
  // Right and bottom are inclusive: x 0 with width 320 gives 319.
  r[kRight] = static_cast<uint32_t>(s.x + s.Width - 1);
  r[kTop] = static_cast<uint32_t>(s.y);
  r[kBottom] = static_cast<uint32_t>(s.y + s.Height - 1);
  r[kDestX] = static_cast<uint32_t>(d.x);
  r[kDestY] = static_cast<uint32_t>(d.y);
  if (q->DrvMode) {
    r[kSize0] = static_cast<uint32_t>(d.Width);
    r[kSize1] = static_cast<uint32_t>(d.Height);
  } else {
    // Without the driver mode both sides share one word, the height in the upper half: 240x320
    // gives 0x014000F0.
    r[kSize0] = (static_cast<uint32_t>(d.Width) & 0xFFFF) | static_cast<uint32_t>(d.Height) << 16;
    r[kSize1] = 0;
  }
  if (q->Transform & DIR_SWAPXY) std::swap(r[kSize0], r[kSize1]);
  // Only the Y mirror and the swap reach the driver; both together give 0x87. Update prepares
  // Transform with this in mind.
  r[kFlags] = 0x80 + ((q->Transform & DIR_MIRRORY) ? 3 : 0) + ((q->Transform & DIR_SWAPXY) ? 4 : 0);
  if (o->Shown && !q->Invalid) {
    // After a flush the buffers hold an old picture, so nothing is sent until Blit has drawn a new
    // one.
    if (q->Drawn) Send(q);
  } else if (q->Started) {
    Stop(q);
  }
}

void Update(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  if (q->Fallback) {
    Overlay_UpdateRects(o);
    return;
  }
  if (!o->Initialised || !o->Blit) return;
  // Two effects are prepared: place puts the frame on the screen with the full scale and
  // direction, while surface is the blitter's part, at default scale, because the driver does the
  // scaling.
  BlitFx place{};
  place.Flags = o->Fx.Flags;
  place.ScaleX = o->Fx.ScaleX;
  place.ScaleY = o->Fx.ScaleY;
  int32_t t = o->Fx.Direction;
  place.Direction = t;
  BlitFx surface = Blit_DefaultFx();
  surface.Flags = o->Fx.Flags;
  surface.Direction = t & ~7;
  // These directions have an odd number of their three low bits set. Changing one bit turns 1, 2,
  // 4 and 7 into 3, 6, 0 and 5, so the driver is left with 0, 3, 5 or 6, and the blitter makes up
  // the difference by writing the frame mirrored.
  if (t == 1 || t == 2 || t == 4 || t == 7) {
    t ^= (t & 1) ? 2 : 4;
    surface.Direction |= DIR_MIRRORY;  // the blitter writes the frame upside down
  }
  q->Transform = t;
  Rect dst{}, src{0, 0, q->Frame.Width, q->Frame.Height};
  PixFmt_TransformRect(&o->Viewport, &dst, &o->Surface.Video);
  (void)Blit_PlaceScaledFull(&dst, &src, &place, 1, 1, 1, kMaxScale);
  // The placement is done in the surface's own turned coordinates; the driver wants the rectangle
  // as the screen sees it, so it is turned back for OutRect and Dest.
  PixFmt_UntransformRect(&dst, &o->OutRect, &o->Surface.Video);
  q->Dest = o->OutRect;
  Rect input{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  (void)Blit_Setup(o->Blit, &q->Frame, &o->InFormat.Video, &surface, &o->Caps);
  Blit_FitRects(o->Blit, &src, &input);
  q->Source = src;
  o->DstRect = dst;
  o->SrcRect = input;
  // Stopping first makes Show send the new geometry as a first frame.
  if (q->Started) Stop(q);
  Show(o);
}

void FreeBuffers(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  // Count must cover exactly the buffers that were allocated, as Init keeps it; it drops to 0 at
  // the end, so a repeated call frees nothing twice.
  for (int32_t i = 0; i < q->Count; ++i) Phys_Free(Context_Of(o), q->Buffers[i].Virtual, &q->Buffers[i].Run, 1);
  std::memset(q->Buffers, 0, sizeof(q->Buffers));
  q->Count = 0;
}

void Done(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  // The driver is stopped while the context still exists and before the buffers are freed, since
  // it shows them by physical address.
  if (q->Dc) {
    if (q->Started) Stop(q);
    PlatGdi_ReleaseDC(q->Dc);
    q->Dc = nullptr;
  }
  FreeBuffers(o);
  q->Invalid = true;
  q->Fallback = nullptr;
}

// The screen's raw frame buffer, when no physical memory can be had: the
// driver's own record only (no game-display route), turned as its strides
// say, adjusted for pixel doubling but not turned by the screen's rotation.
ErrorCode InitFallback(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  PlatRawFrameBufferInfo& info = q->Base.RawInfo;
  // Cleared beforehand because the result of the escape is ignored: if the driver fills nothing,
  // Fb_RawSetup sees zeros.
  info = PlatRawFrameBufferInfo{};
  (void)PlatGdi_ExtEscape(q->Dc, PLATGDI_GETRAWFRAMEBUFFER, 0, nullptr, sizeof(info), &info);
  if (const ErrorCode e = Fb_RawSetup(o, false)) return e;
  q->Fallback = q->Base.FrameStart;
  o->IsOverlay = 0;
  o->SupportsSuspend = 0;
  o->ForcedFx = BLITFX_FLIP_SOURCE;
  return ERR_NONE;
}

ErrorCode Init(Overlay* o) {
  QtvOutput* q = AsQtv(o);
  ReadScreenFormat(o);
  o->ForcedFx = 0;
  o->IsOverlay = 1;
  o->SupportsSuspend = 1;
  q->Fallback = nullptr;
  // A context an earlier Init kept (one that failed is not followed by
  // Done) is given back before another is taken.
  if (q->Dc) PlatGdi_ReleaseDC(q->Dc);
  q->Dc = PlatGdi_GetDC();
  if (!q->Dc) return ERR_NOT_SUPPORTED;

  VideoFormat& f = q->Frame;
  f = o->InFormat.Video;
  f.Direction = 0;
  if (PixFmt_IsYuv(&f.Pixel)) {
    // NV12 has one chroma pair for each 2x2 pixels, so both sides are made even: 321x241 becomes
    // 322x242 with a pitch of 324.
    f.Width = (f.Width + 1) & ~1;
    f.Height = (f.Height + 1) & ~1;
    f.Pitch = (f.Width + 3) & ~3;
    f.Pixel = PixelFormat{};
    f.Pixel.Flags = PF_FOURCC;
    f.Pixel.FourCC = FOURCC("NV12");
    q->RecordFormat = 2;
    q->Stride = f.Pitch;
  } else if (PixFmt_CanonicalFourCC(&o->InFormat.Video.Pixel) == FOURCC("R16_")) {
    PixFmt_SetRgb(&f.Pixel, 16, 5, 6, 5, 0, 0, 0);
    // The pitch is in bytes, rounded up to 4, and the record's stride in pixels: width 321 gives
    // 644 and 322.
    f.Pitch = (2 * f.Width + 3) & ~3;
    q->RecordFormat = 0;
    q->Stride = f.Pitch / 2;
  } else {
    PixFmt_SetRgb(&f.Pixel, 32, 8, 8, 8, 0, 0, 0);
    f.Pitch = 4 * f.Width;
    q->RecordFormat = 1;
    q->Stride = f.Pitch / 16;
  }
  std::memset(q->Record, 0, sizeof(q->Record));
  q->Record[kFormat] = static_cast<uint32_t>(q->RecordFormat);

  // NV12 needs half as much again for chroma: 320x240 takes 115200 bytes. The RGB formats take
  // just pitch times height.
  const size_t bytes = static_cast<size_t>(f.Pitch) * f.Height * (q->RecordFormat == 2 ? 3 : 2) / 2;
  const int32_t wanted = (o->InFormat.Video.Pixel.Flags & PF_BLIT_HINT) ? 1 : QTV_MAX_BUFFERS;
  q->Count = 0;
  while (q->Count < wanted) {
    QtvBuffer& b = q->Buffers[q->Count];
    // One run is allowed, as the record has room for a single start address per plane. The first
    // failure ends the loop, and the buffers made so far are used.
    int runs = 1;
    b.Virtual = static_cast<uint8_t*>(Phys_Alloc(Context_Of(o), bytes, &b.Run, &runs, false));
    if (!b.Virtual) break;
    ++q->Count;
  }
  if (q->Count == 0) {
    const ErrorCode e = InitFallback(o);
    if (e != ERR_NONE) {
      PlatGdi_ReleaseDC(q->Dc);
      q->Dc = nullptr;
    }
    return e;
  }
  o->ColorKey = kColorKey;
  // Keeps Blit from sending a record without geometry until Update has run Show.
  q->Invalid = true;
  q->Current = 0;
  q->Drawn = false;
  return ERR_NONE;
}

void Reset(Overlay* o) {
  if (AsQtv(o)->Fallback) {
    Done(o);
    (void)Init(o);
    return;
  }
  ReadScreenFormat(o);
  Update(o);
}

ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  QtvOutput* q = AsQtv(o);
  if (q->Fallback) {
    void* planes[MAXPLANES] = {q->Fallback};
    Blit_Frame(o->Blit, planes, packet->Data, last, o->Surface.Video.Pitch, -1);
    return ERR_NONE;
  }
  if (q->Invalid || q->Count == 0) return ERR_NONE;
  // Moves on before drawing, so with more than one buffer the frame sent last is not overwritten.
  // The first frame after Init goes into buffer 1 if there is one.
  q->Current = (q->Current + 1) % q->Count;
  uint8_t* frame = q->Buffers[q->Current].Virtual;
  void* planes[MAXPLANES] = {frame, frame + q->Frame.Pitch * q->Frame.Height};
  Blit_Frame(o->Blit, planes, packet->Data, last, q->Frame.Pitch, -1);
  q->Drawn = true;
  Send(q);
  return ERR_NONE;
}

// Runs on a flush. It resets no count: it marks the buffers as out of date, so Show will not send
// one, and asks for a full redraw.
ErrorCode ResetCount(QtvOutput* q) {
  q->Drawn = false;
  q->Base.Base.FullRedraw = 1;
  return ERR_NONE;
}

// A new driver mode: the record length is probed again, and a frame that
// shows is sent again with it.
ErrorCode DrvModeChanged(QtvOutput* q) {
  q->LengthFound = false;
  q->Probe = QTV_PROBE_START;
  if (q->Started) {
    Stop(q);
    Send(q);
  }
  return ERR_NONE;
}

// The crash report's notice, in the fault handler: the driver is told to
// stop showing the overlay, through the escape path that neither locks
// nor allocates. The context and the physical buffers are left to the
// end of the process (the report releases the physical memory).
int OnCrash(void* data) {
  QtvOutput* q = AsQtv(static_cast<Overlay*>(data));
  if (q->Dc && q->Started) (void)PlatGdi_ExtEscapeInFault(q->Dc, kEscapeStop, 0, nullptr, 0, nullptr);
  q->Started = false;
  return 0;
}

ErrorCode Create(QtvOutput* q) {
  Overlay* o = &q->Base.Base;
  if (WindowsFileExists(o, u"WinQVP.dll")) return ERR_NOT_SUPPORTED;
  if (!WindowsFileExists(o, u"msm_time.dll") && !WindowsFileExists(o, u"msm7500usbfn.dll")) return ERR_NOT_SUPPORTED;
  PlatDc* dc = PlatGdi_GetDC();
  if (!dc) return ERR_NOT_SUPPORTED;
  const int32_t code = kEscapeQuery;
  const int32_t supported = PlatGdi_ExtEscape(dc, PLATGDI_QUERYESCSUPPORT, sizeof(code), &code, 0, nullptr);
  PlatGdi_ReleaseDC(dc);
  if (supported <= 0) return ERR_NOT_SUPPORTED;
  // Taken after all other refusals, so no failing path has to give it back.
  if (!SingleUser_Take(&g_users)) return ERR_DEVICE;
  // The "TyTN II" driver announces itself by a named event of its own.
  q->DrvMode = SimNamed_Create(kDriverModeEvent) ? 1 : 0;
  SimNamed_Close(kDriverModeEvent);
  ReadScreenFormat(o);
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Blit = Blit;
  o->M.Update = Update;
  o->M.Show = Show;
  o->M.Reset = Reset;
  q->LengthFound = false;
  q->Probe = QTV_PROBE_START;
  Node_AddListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, o);
  return ERR_NONE;
}

// The listener goes first, so no notice can reach an object being taken down. The hardware is
// given up last, once Done has stopped the driver and freed the buffers.
void Delete(QtvOutput* q) {
  Overlay* o = &q->Base.Base;
  Node_RemoveListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, o);
  Done(o);
  SingleUser_Release(&g_users);
}

}  // namespace

const MetaEntry g_QtvOutputClass[] = {
    MetaClass(QTV_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"QTv Display"),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(QTV_OUTPUT_PRIORITY),
    MetaSize<QtvOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaEvent<ResetCount>(FLOW_FLUSH),
    META_BOOL_SETTING(QTV_DRV_MODE, u"DrvMode", QtvOutput, DrvMode),
    MetaOptions(QTV_DRV_MODE, POPT_SKIP_UNCHANGED),
    MetaPostSet<DrvModeChanged>(QTV_DRV_MODE),
    MetaEnd(OVERLAY_CLASS),
};
