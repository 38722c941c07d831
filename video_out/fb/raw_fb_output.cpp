/*
 * Draws straight into the frame buffer that the display driver describes through a GDI escape.
 * Fb_RawQuery fills RawInfo from the raw frame-buffer escape or, failing that, from the
 * game-display record after testing that its memory is the screen's. Fb_RawSetup turns RawInfo
 * into the surface format and the address that Lock hands out. Fb_RawInit runs the two in that
 * order and serves as the probe in Create, as Init and, through Reset, as the way to pick up a
 * changed screen.
 */
#include "video_out/fb/raw_fb_output.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "platform/os/device_profile.h"
#include "platform/os/fault_guard.h"
#include "video_out/gapi/gapi_output.h"

namespace {

constexpr uint32_t kGxLandscape = 0x8;
constexpr int32_t kGxInfoVersion = 100;
constexpr int32_t kGxInfoSince = 420;  // the game-display record is asked for above this system version
constexpr int32_t kModelWithoutGxInfo = DEVICE_MODEL_NEONODE;

RawFbOutput* AsRaw(Overlay* o) { return reinterpret_cast<RawFbOutput*>(o); }

// Both sources are brought to major * 100 + minor, so 4.20 becomes 420 and 5.1 becomes 501,
// comparable with kGxInfoSince.
int32_t SystemVersion(Context* context) {
  if (const DeviceFacts* f = Device_Of(context)) return f->Ver;
  const PlatDeviceProfile* p = PlatDevice_Current();
  return p->VersionMajor * 100 + p->VersionMinor;
}

int32_t Model(Context* context) {
  const DeviceFacts* f = Device_Of(context);
  return f ? f->Model : 0;
}

// Whether writing the buffer's first word changes what the screen shows;
// a fault while trying rejects the buffer.
bool WritesTheScreen(PlatDc* dc, void* frame) {
  // Volatile because it is changed after sigsetjmp: an ordinary local would have an indeterminate
  // value after the jump back.
  volatile bool changed = false;
  // Volatile keeps the compiler from dropping the two inversions, which cancel each other out.
  auto* word = static_cast<volatile uint32_t*>(frame);
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  // Zero on the direct call; a fault returns here with a nonzero value, skips the test and leaves
  // changed false. The second argument saves the signal mask, so the jump out of the handler
  // restores it.
  if (sigsetjmp(guard.Jump, 1) == 0) {
    const uint32_t c0 = PlatGdi_GetPixel(dc, 0, 0);
    *word = ~*word;
    // Read between the two inversions: 0x0000F800 is 0xFFFF07FF at this moment and is put back by
    // the next line.
    const uint32_t c1 = PlatGdi_GetPixel(dc, 0, 0);
    *word = ~*word;
    changed = c0 != c1;
  }
  FaultGuard_Disarm(&guard);
  return changed;
}

// The game-display record, when it describes the screen and its memory is
// the screen's.
void QueryGxInfo(PlatDc* dc, PlatRawFrameBufferInfo* info) {
  const int32_t code = PLATGDI_GETGXINFO;
  // Asks first whether the driver knows the escape; zero or less means it does not, and info stays
  // as it was.
  if (PlatGdi_ExtEscape(dc, PLATGDI_QUERYESCSUPPORT, sizeof(code), &code, 0, nullptr) <= 0) return;
  const int32_t horizontal = PlatGdi_GetDeviceCaps(dc, PLATGDI_HORZRES);
  const int32_t vertical = PlatGdi_GetDeviceCaps(dc, PLATGDI_VERTRES);
  PlatGxDeviceInfo gx{};
  gx.Version = kGxInfoVersion;
  if (PlatGdi_ExtEscape(dc, PLATGDI_GETGXINFO, 0, nullptr, sizeof(gx), &gx) <= 0) return;
  // The sizes may be exchanged, as 240 x 320 against 320 x 240, since the record and the GDI caps
  // can differ in rotation.
  const bool sameScreen = (gx.Width == horizontal && gx.Height == vertical) || (gx.Width == vertical && gx.Height == horizontal);
  if (gx.Stride == 0 || (gx.FormatFlags & kGxLandscape) || !sameScreen || !gx.FrameBuffer) return;
  // The last test, because it writes to the memory: the pointer has been checked for NULL by now.
  // Nothing is stored in info before it passes, so a rejected record leaves FramePointer NULL for
  // Fb_RawQuery to report.
  if (!WritesTheScreen(dc, gx.FrameBuffer)) return;
  info->Format = static_cast<uint16_t>(gx.FormatFlags);
  info->Bpp = static_cast<uint16_t>(gx.Bpp);
  info->FramePointer = gx.FrameBuffer;
  // Bytes from one pixel to the next: 16 bits give 2.
  info->StrideX = gx.Bpp / 8;
  info->StrideY = gx.Stride;
  info->PixelsX = gx.Width;
  info->PixelsY = gx.Height;
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Needs no mode switch and therefore no matching Unlock; the address is the one from the latest
// Fb_RawSetup.
ErrorCode Lock(Overlay* o, Planes planes, int) {
  planes[0] = AsRaw(o)->FrameStart;
  return ERR_NONE;
}

// Asks the driver again instead of reusing RawInfo, so new strides or a new pointer take effect.
void Reset(Overlay* o) { (void)Fb_RawInit(o); }

ErrorCode Create(RawFbOutput* r) {
  Overlay* o = &r->Base;
  o->M.Init = Fb_RawInit;
  o->M.Reset = Reset;
  o->M.Lock = Lock;
  if (Fb_RawInit(o) == ERR_NONE) return ERR_NONE;
  // No usable frame buffer: the game display output takes this one's
  // place (a singleton, made by its registration), and this class drops
  // out.
  Class_Register(Context_Of(o), g_GapiOutputClass, Node_GetModule(&o->Base));
  return ERR_NOT_SUPPORTED;
}

}  // namespace

bool Fb_RawQuery(Context* context, PlatRawFrameBufferInfo* info) {
  PlatDc* dc = PlatGdi_GetDC();
  if (!dc) return false;
  *info = PlatRawFrameBufferInfo{};
  (void)PlatGdi_ExtEscape(dc, PLATGDI_GETRAWFRAMEBUFFER, 0, nullptr, sizeof(*info), info);
  // The second source is tried only when the first gave no pointer. The record was cleared
  // beforehand, so an escape that fails without writing is seen as NULL here.
  if (!info->FramePointer && SystemVersion(context) > kGxInfoSince && Model(context) != kModelWithoutGxInfo)
    QueryGxInfo(dc, info);
  PlatGdi_ReleaseDC(dc);
  return info->FramePointer != nullptr;
}

ErrorCode Fb_RawInit(Overlay* o) {
  if (!Fb_RawQuery(Context_Of(o), &AsRaw(o)->RawInfo)) return ERR_DEVICE;
  return Fb_RawSetup(o, true);
}

// Works from RawInfo alone and does not query the driver, so RawInfo must be filled first. An
// unknown Format fails after the surface has been partly rewritten.
ErrorCode Fb_RawSetup(Overlay* o, bool applyRotation) {
  RawFbOutput* r = AsRaw(o);
  const PlatRawFrameBufferInfo& info = r->RawInfo;
  if (!info.FramePointer) return ERR_DEVICE;
  int32_t w = info.PixelsX, h = info.PixelsY;
  const int32_t b = info.Bpp;
  // The signs matter only for direction and start address; the size tests use magnitudes, in 64
  // bits so that the products cannot overflow.
  const int64_t sx = Abs(info.StrideX), sy = Abs(info.StrideY);
  // The smaller stride is the step between neighbouring pixels in memory. Strides of 2 and 480 are
  // the usual layout; 480 and 2 mean that neighbours in memory lie below each other on the screen.
  const bool rowsDown = sy < sx;  // the buffer's rows run down the screen
  if (rowsDown) {
    // Exchanges the reported sizes when they do not fit the stride but would the other way round.
    // With 240 x 320 at 16 bits and an x stride of 480, a run of 320 pixels needs 5120 bits and
    // only 3840 are there, while 240 pixels fit exactly, so w becomes 320 and h 240.
    if (sx * 8 < int64_t{h} * b && int64_t{w} * b <= sx * 8) std::swap(w, h);
  } else if (sy * 8 < int64_t{w} * b && int64_t{h} * b <= sy * 8) {
    std::swap(w, h);
  }
  VideoFormat& s = o->Surface.Video;
  s = VideoFormat{};
  o->Surface.Type = PACKET_VIDEO;
  s.Aspect = ASPECT_ONE;
  s.Width = w;
  s.Height = h;
  switch (info.Format) {
    case 1: case 128: case 160: case 168: PixFmt_SetRgb(&s.Pixel, b, 5, 6, 5, 0, 0, 0); break;
    case 2: case 64: case 96: case 104: PixFmt_SetRgb(&s.Pixel, b, 5, 5, 5, 0, 0, 0); break;
    default: return ERR_DEVICE;
  }
  if (rowsDown) {
    // The mirror bits are crossed because the surface's y runs along the screen's x here: a
    // negative StrideX mirrors the surface's y.
    s.Direction = DIR_SWAPXY | (info.StrideX < 0 ? DIR_MIRRORY : 0) | (info.StrideY < 0 ? DIR_MIRRORX : 0);
    s.Pitch = static_cast<int32_t>(sx);
    // Only the surface's sizes are exchanged; w and h stay in screen terms for the address below.
    std::swap(s.Width, s.Height);
  } else {
    s.Direction = (info.StrideX < 0 ? DIR_MIRRORX : 0) | (info.StrideY < 0 ? DIR_MIRRORY : 0);
    s.Pitch = static_cast<int32_t>(sy);
  }
  // The driver's pointer is the screen's top-left pixel, which with a negative stride is not the
  // lowest address. StrideY -480 with h 320 moves the start back 480 * 319 = 153120 bytes.
  r->FrameStart = static_cast<uint8_t*>(info.FramePointer) +
                  (info.StrideX < 0 ? static_cast<ptrdiff_t>(info.StrideX) * (w - 1) : 0) +
                  (info.StrideY < 0 ? static_cast<ptrdiff_t>(info.StrideY) * (h - 1) : 0);
  VOut_MarkAligned16(&s, r->FrameStart);
  o->ForcedFx = BLITFX_FLIP_SOURCE | ((s.Direction & DIR_SWAPXY) ? BLITFX_STRIPES : 0);
  Platform_AdjustForScreen(Context_Of(o), &s, applyRotation);
  return ERR_NONE;
}

// The read-only entries point into RawInfo, so they show the values as queried; the exchanges in
// Fb_RawSetup work on copies and do not appear here.
const MetaEntry g_RawFbOutputClass[] = {
    MetaClass(RAW_FB_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Raw FrameBuffer"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(RAW_FB_OUTPUT_PRIORITY),
    MetaSize<RawFbOutput>(),
    MetaCreate<Create>(),
    // What the driver reported, for the user's information.
    MetaName(RAW_FB_WIDTH, u"Width"),
    MetaType(RAW_FB_WIDTH, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_WIDTH, TYPE_INT, RawFbOutput, RawInfo.PixelsX),
    MetaOptions(RAW_FB_WIDTH, POPT_NO_SET),
    MetaName(RAW_FB_HEIGHT, u"Height"),
    MetaType(RAW_FB_HEIGHT, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_HEIGHT, TYPE_INT, RawFbOutput, RawInfo.PixelsY),
    MetaOptions(RAW_FB_HEIGHT, POPT_NO_SET),
    MetaName(RAW_FB_PITCH_X, u"PitchX"),
    MetaType(RAW_FB_PITCH_X, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_PITCH_X, TYPE_INT, RawFbOutput, RawInfo.StrideX),
    MetaOptions(RAW_FB_PITCH_X, POPT_NO_SET),
    MetaName(RAW_FB_PITCH_Y, u"PitchY"),
    MetaType(RAW_FB_PITCH_Y, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_PITCH_Y, TYPE_INT, RawFbOutput, RawInfo.StrideY),
    MetaOptions(RAW_FB_PITCH_Y, POPT_NO_SET),
    MetaName(RAW_FB_BPP, u"BPP"),
    MetaType(RAW_FB_BPP, TYPE_INT16 | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_BPP, TYPE_INT16, RawFbOutput, RawInfo.Bpp),
    MetaOptions(RAW_FB_BPP, POPT_NO_SET),
    MetaName(RAW_FB_FORMAT, u"Format"),
    MetaType(RAW_FB_FORMAT, Type_WithFormat(TYPE_INT16 | TFLAG_READONLY | TFLAG_SETTING, DISPLAY_HEX)),
    META_STORE(RAW_FB_FORMAT, TYPE_INT16, RawFbOutput, RawInfo.Format),
    MetaOptions(RAW_FB_FORMAT, POPT_NO_SET),
    MetaName(RAW_FB_POINTER, u"Pointer"),
    MetaType(RAW_FB_POINTER, TYPE_POINTER | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(RAW_FB_POINTER, TYPE_POINTER, RawFbOutput, RawInfo.FramePointer),
    MetaOptions(RAW_FB_POINTER, POPT_NO_SET),
    MetaEnd(OVERLAY_CLASS),
};
