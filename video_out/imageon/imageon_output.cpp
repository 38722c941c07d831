/*
 * Shows video through a driver library loaded at run time. Frame buffers in the chip's memory are
 * filled by the software blitter or the chip's IDCT, then shown by the hardware overlay or, on the
 * RGB path, blitted to the display surface. Init picks the path and installs its Update and Blit.
 * Update settles geometry, buffers and staging surfaces; frames then come through Blit, or through
 * the decoder's FrameStart, block calls, FrameEnd and Send. Output and decoder share the slot
 * array, the shown indexes and the frame format. Slots trade their memory in several places, so
 * surfaces must be read from the slot again afterwards.
 */
#include "video_out/imageon/imageon_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "platform/os/fault_guard.h"
#include "platform/os/mmio.h"
#include "platform/os/registry_store.h"
#include "video_out/single_user.h"

// The decoder's operation set for the frame buffers' orientation.
void SelectDecoderOps(ImageonOutput* a);

namespace {

constexpr FourCC kGroup = IMAGEON_OUTPUT_CLASS;
constexpr const char* kClient = "Ostrel";
constexpr const char* kClientVersion = "1.29.031201.07700";
// A slot's Kind records where its memory came from, 0 when it is empty. The internal, external and
// borrowed kinds are stored there; the alternate and first kinds below are requests, which
// AllocSlot expands into an order of attempts.
constexpr int32_t kKindInternal = AHI_MEM_INTERNAL, kKindExternal = AHI_MEM_EXTERNAL;
constexpr int32_t kKindBorrowed = -4;  // the display surface serves as a frame buffer
constexpr int32_t kKindAlternate = -3, kKindInternalFirst = -1, kKindExternalFirst = -2;
// The key while the video leaves part of the screen free. ArrangeBuffers uses 0 when the video
// fills the screen and -1 when no key applies.
constexpr uint32_t kColorKey = 0x200020;
constexpr uint32_t kOwnerParam = 0x1a;  // AHII: the output that carries the decoder
constexpr uint32_t kChangeDeviceReset = 0x4;  // the device must be reset for a change to take effect
// Ticks run at 16384 a second, so this is about 40 ms and the grace below about 8 ms. Send holds
// frames further ahead than these back.
constexpr Tick kTooEarly = 655;   // a frame this far ahead waits
constexpr Tick kEarlyGrace = 131;
constexpr uint32_t kPlanes[3] = {AHI_PLANE_Y, AHI_PLANE_U, AHI_PLANE_V};

constexpr const uint8_t* kZigzag = g_IdctScans[0];
constexpr const uint8_t* kAltHorizontal = g_IdctScans[1];
constexpr const uint8_t* kAltVertical = g_IdctScans[2];

// Tables for pictures stored with rows and columns exchanged, built at compile time. Scan walks a
// block that is still in the decoder's own layout in the order the chip expects for the turned
// block; Length says how far that walk must go.
struct TransposedTables {
  uint8_t Scan[64];
  uint8_t Length[65];
  constexpr TransposedTables() : Scan{}, Length{} {
    uint8_t index[64] = {};
    for (int i = 0; i < 64; ++i) {
      // Exchanges row and column of a position: 1 (row 0, column 1) becomes 8, and 10 (row 1,
      // column 2) becomes 17.
      Scan[i] = static_cast<uint8_t>((kZigzag[i] & 7) * 8 + (kZigzag[i] >> 3));
      // The inverse table: at which step of the turned scan a position is reached.
      index[Scan[i]] = static_cast<uint8_t>(i);
    }
    // Length[n] is the number of turned steps that cover the first n zigzag positions, kept as a
    // running maximum. With a zigzag starting 0, 1, 8 the turned scan starts 0, 8, 1, so two
    // coefficients need three steps: Length[2] is 3.
    int most = -1;
    Length[0] = 0;
    for (int n = 1; n <= 64; ++n) {
      most = std::max<int>(most, index[kZigzag[n - 1]]);
      Length[n] = static_cast<uint8_t>(most + 1);
    }
  }
};
constexpr TransposedTables kTransposed;

// Held from Create to Destroy, so that a second output cannot drive the chip at the same time.
SingleUser g_users;

// The cast relies on Base being the first member of ImageonOutput; AsDecoder below relies on the
// same for the decoder.
ImageonOutput* AsOutput(Overlay* o) { return reinterpret_cast<ImageonOutput*>(o); }

// The decoder fills the frame buffers: while its format is set and while
// the chip's IDCT is open.
bool DecoderMode(const ImageonOutput* a) { return a->DecoderFormat || a->Decoder.Handle != nullptr; }
ImageonDecoder* AsDecoder(Idct* idct) { return reinterpret_cast<ImageonDecoder*>(idct); }

// Accepts exactly four bytes and leaves v alone otherwise. The copy by memcpy makes no demand on
// the alignment of the caller's data.
bool ReadInt(const void* data, size_t size, int32_t* v) {
  if (!data || size != sizeof(int32_t)) return false;
  std::memcpy(v, data, sizeof(int32_t));
  return true;
}
ErrorCode WriteInt(void* out, size_t size, int32_t v) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &v, sizeof(int32_t));
  return ERR_NONE;
}

// --- the driver ------------------------------------------------------------------------

bool LoadEntries(ImageonOutput* a) {
  // The order must be that of the members of ImageonEntries, because the addresses are stored by
  // index. The assertion below checks the count, not the order.
  static constexpr const char* kNames[] = {
      "AhiInit", "AhiTerm", "AhiDevEnum", "AhiDevOpen", "AhiDevClose", "AhiDevClientVersion", "AhiDispModeGet",
      "AhiDispModeEnum", "AhiDispSurfGet", "AhiSurfGetLargestFreeBlockSize", "AhiSurfAlloc", "AhiSurfReuse",
      "AhiSurfFree", "AhiSurfLock", "AhiSurfUnlock", "AhiSurfInfo", "AhiSurfPlaneInfo", "AhiDrawRopSet",
      "AhiDrawSurfSrcSet", "AhiDrawSurfDstSet", "AhiDrawIdle", "AhiDispWaitVBlank", "AhiDrawBitBlt",
      "AhiDrawStretchBlt", "AhiDrawRotateBlt", "AhiDispOverlayCaps", "AhiDispOverlayState", "AhiDispOverlayPos",
      "AhiDispOverlaySurf", "AhiIDCTOpen", "AhiIDCTClose", "AhiIDCTPropGet", "AhiIDCTPropSet", "AhiIDCTFrameStart",
      "AhiIDCTFrameEnd", "AhiIDCTMComp8x8", "AhiIDCTMComp", "AhiIDCT8x8"};
  static_assert(std::size(kNames) * sizeof(void*) == sizeof(ImageonEntries));
  a->Library = Platform_LoadLibrary(u"ACE_DDI.DLL");
  auto* slots = reinterpret_cast<void**>(&a->Ahi);
  // The loop looks at Library in each round because Platform_GetProc receives its address: once
  // the handle is cleared the loop stops and the function returns false. Entry 9 is asked for with
  // a different last argument; GetFree copes with its absence.
  for (size_t i = 0; i < std::size(kNames) && a->Library; ++i) {
    void* fn = nullptr;
    (void)Platform_GetProc(&a->Library, &fn, kNames[i], i == 9);
    slots[i] = fn;
  }
  return a->Library != nullptr;
}

// AhiTerm, then the unmap routine of older drivers (never found here), or
// the term deferred while NoRelease holds.
void Term(ImageonOutput* a) {
  if (!a->Initialised) return;
  // Initialised stays true here, so the next StartDriver returns at once. NoReleaseChanged makes
  // up for the postponed call when the setting is switched off with no device open.
  if (a->NoRelease) {
    a->DeferredTerm = true;
    return;
  }
  a->Ahi.Term();
  a->Initialised = false;
  a->DeferredTerm = false;
}

// Initialised is a flag, not a count: one Term ends the driver however often this was called. That
// is why RotationSource and GetFree look at Device before they start and end the driver for
// themselves.
bool StartDriver(ImageonOutput* a) {
  if (a->Initialised) return true;
  if (a->Ahi.Init(0) != AHI_OK) return false;
  a->Initialised = true;
  return true;
}

// The first device that enumerates, within IMAGEON_MAX_DEVICES indexes; a
// driver that keeps failing without saying "no more" gives none.
bool FindDevice(ImageonOutput* a, uint32_t* id, AhiDevInfo* info) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(IMAGEON_MAX_DEVICES); ++i) {
    // An error other than AHI_NO_MORE moves on to the next index, so one failing entry does not
    // hide a later device.
    const int32_t r = a->Ahi.DevEnum(id, info, i);
    if (r == AHI_OK) return true;
    if (r == AHI_NO_MORE) return false;
  }
  return false;
}

// Copies the driver's record into the fields that the class table publishes.
void CopyInfo(ImageonOutput* a) {
  const AhiDevInfo& d = a->Info;
  for (size_t i = 0; i < 80; ++i) {
    // Going through unsigned char keeps a byte such as 0xE9 at 233 instead of a negative number
    // that would widen to a different character.
    a->Name[i] = static_cast<unsigned char>(d.Name[i]);
    a->Version[i] = static_cast<unsigned char>(d.Version[i]);
  }
  // A text that fills its 80 bytes without a terminator is cut to 79 characters.
  a->Name[79] = a->Version[79] = 0;
  a->Revision = static_cast<int32_t>(d.Revision);
  a->ChipId = static_cast<int32_t>(d.ChipId);
  a->RevisionId = static_cast<int32_t>(d.RevisionId);
  a->TotalMem = static_cast<int32_t>(d.TotalMemory);
  a->IntTotal = static_cast<int32_t>(d.InternalTotal);
  a->ExtTotal = static_cast<int32_t>(d.ExternalTotal);
  for (int i = 0; i < 4; ++i) a->Caps[i] = static_cast<int32_t>(d.Caps[i]);
}

// Opens the device under a fault guard; false on a failure or a fault.
bool OpenDevice(ImageonOutput* a) {
  FaultGuard guard;
  // Both locals are volatile because they change after sigsetjmp and are read after a possible
  // jump back; without it their values would be indeterminate. A fault inside DevOpen leaves
  // handle NULL, which counts as a failure below.
  AhiDevice* volatile handle = nullptr;
  volatile int32_t result = -1;
  FaultGuard_Arm(&guard);
  // The second argument saves the signal mask, so a jump out of a signal handler restores it and
  // the signal is not left blocked.
  if (sigsetjmp(guard.Jump, 1) == 0) {
    // DevOpen needs the address of a plain pointer, so the result goes through this local into the
    // volatile one.
    AhiDevice* h = nullptr;
    result = a->Ahi.DevOpen(&h, a->DeviceId, kClient, 2);
    handle = h;
  }
  FaultGuard_Disarm(&guard);
  if (result != AHI_OK || !handle) return false;
  a->Device = handle;
  return true;
}

// The display mode into the output's surface format.
void ReadDisplayMode(ImageonOutput* a) {
  Overlay* o = &a->Base;
  AhiDispMode& m = a->Mode;
  m = AhiDispMode{};
  // On failure the output's surface format keeps its earlier values, while Mode is left cleared.
  if (a->Ahi.DispModeGet(a->Device, &m) != AHI_OK) return;
  VideoFormat& s = o->Surface.Video;
  // The platform's format is the starting point; the driver's size, direction and, for RGB565,
  // pixel layout then replace its values.
  Platform_GetScreenFormat(Context_Of(o), &s);
  s.Width = static_cast<int32_t>(m.Width), s.Height = static_cast<int32_t>(m.Height), s.Aspect = ASPECT_ONE;
  // RotationSource holds the same table and the same mirror handling; the two must stay alike, or
  // the reported rotation would differ between an open and a closed device.
  static constexpr int32_t kDirection[4] = {0, 3, 6, 5};
  int32_t d = kDirection[m.Rotation & 3];
  // The mirrors are applied by exclusive or, so a mirror that the rotation's value already
  // contains cancels out.
  if (m.Mirror & 2) d ^= DIR_MIRRORX;
  if (m.Mirror & 1) d ^= DIR_MIRRORY;
  s.Direction = d;
  if (m.Format == AHI_FMT_RGB565) PixFmt_SetRgb(&s.Pixel, 16, 5, 6, 5, 0, 0, 0);
  // Comes after width and pixel format are final, since the pitch is derived from them.
  PixFmt_ComputePitch(&s);
  Platform_AdjustForScreen(Context_Of(o), &s, m.Rotation == 0 && m.Mirror == 0);
}

// --- LowBitDepth: the display controller's graphics depth ------------------------------

// Reads the status register until the vertical-blank bit is as wanted;
// false when it never is within IMAGEON_VBLANK_READS reads.
bool WaitBlank(volatile uint8_t* registers, bool set) {
  // Bounded by a number of reads, not by time, so a register that does not change cannot hang the
  // caller.
  for (int32_t i = 0; i < IMAGEON_VBLANK_READS; ++i)
    if (((Mmio_Read32(registers + AHI_REG_DISPLAY_STATUS) & AHI_STATUS_VBLANK) != 0) == set) return true;
  return false;
}

// Switches the graphics depth at the end of a vertical blank; false (and
// nothing written) when the blank bit does not change within its bound.
bool SwitchDepth(ImageonOutput* a, bool on) {
  // Returns true when there is nothing to switch: the setting is off, the chip is another one, or
  // the depth is already as asked.
  if (!a->LowBitDepth || static_cast<uint32_t>(a->ChipId) != IMAGEON_BUGGY_CHIP || on == a->LowDepthOn)
    return true;
  if (!a->Device || !a->Device->Registers) return false;
  volatile uint8_t* r = a->Device->Registers;
  // Waiting first for the bit to be set and then for it to clear finds the end of a blank from any
  // starting point; waiting for clear alone would return at once in the middle of a picture.
  if (!WaitBlank(r, true) || !WaitBlank(r, false)) return false;
  // Replaces the three lowest bits and keeps the others: 0x16 becomes 0x12 with on, and 0x12
  // becomes 0x16 without.
  const uint32_t v = Mmio_Read32(r + AHI_REG_GRAPHICS_DEPTH);
  Mmio_Write32(r + AHI_REG_GRAPHICS_DEPTH, (v & ~7u) | (on ? 2u : 6u));
  // Recorded after the write, so a call that ran out of reads is tried again by the next one.
  a->LowDepthOn = on;
  return true;
}

// --- frame buffers ---------------------------------------------------------------------

void FreeSlot(ImageonOutput* a, int i) {
  // Works on an empty slot too, where it just resets the fields; CloseDevice and ReleaseStaging
  // call it without looking.
  ImageonSlot& s = a->Slots[i];
  // Clearing the flag allows AllocSlot to borrow the display surface again.
  if (s.Kind == kKindBorrowed) a->DisplayBorrowed = false;
  // The companion is a second view made from Surface by SurfReuse, so it goes before the surface
  // it was made from.
  if (s.Companion) a->Ahi.SurfFree(a->Device, s.Companion);
  if (s.Surface) a->Ahi.SurfFree(a->Device, s.Surface);
  s = ImageonSlot{nullptr, nullptr, 0, -1};
}

void ClearSurface(ImageonOutput* a, AhiSurface* surface) {
  // New memory is made black: luma 0 with chroma 128, or zeros in the single RGB plane. A plane
  // that cannot be locked is skipped.
  for (int p = 0; p < (a->RgbPath ? 1 : 3); ++p) {
    void* pointer = nullptr;
    const uint32_t plane = a->RgbPath ? 0 : kPlanes[p];
    if (a->Ahi.SurfLock(a->Device, surface, &pointer, plane) != AHI_OK || !pointer) continue;
    AhiSurfInfoRecord info{};
    // The size comes from the driver's pitch and height, not from the picture, so that row padding
    // is covered as well.
    if (a->Ahi.SurfPlaneInfo(a->Device, surface, &info, plane) == AHI_OK)
      std::memset(pointer, p == 0 ? 0 : 128, static_cast<size_t>(info.Pitch) * info.Height);
    a->Ahi.SurfUnlock(a->Device, surface, plane);
  }
}

// Allocates slot i (w x h in the chip's format) with a memory kind request.
bool AllocSlot(ImageonOutput* a, int i, int32_t kind, int32_t width = 0, int32_t height = 0) {
  const VideoFormat& f = a->FrameFormat;
  // A size of 0 stands for the frame format's. UpdateStaging passes the destination size instead.
  const AhiSize size{static_cast<uint32_t>(width ? width : f.Width), static_cast<uint32_t>(height ? height : f.Height)};
  const uint32_t code = a->RgbPath ? AHI_FMT_RGB565 : AHI_FMT_I420;
  // Up to two attempts in order, 0 meaning none. A plain kind is tried by itself, without falling
  // back to the other memory.
  int32_t order[2] = {kind, 0};
  // Odd slots try internal memory first and even slots external, so neighbouring decoder buffers
  // lie in different memories as long as both have room.
  if (kind == kKindAlternate) kind = (i & 1) ? kKindInternalFirst : kKindExternalFirst;
  if (kind == kKindInternalFirst) order[0] = kKindInternal, order[1] = kKindExternal;
  if (kind == kKindExternalFirst) order[0] = kKindExternal, order[1] = kKindInternal;
  AhiSurface* surface = nullptr;
  int32_t got = 0;
  for (int32_t k : order)
    if (k && a->Ahi.SurfAlloc(a->Device, &surface, &size, code, static_cast<uint32_t>(k)) == AHI_OK) {
      got = k;
      break;
    }
  // Staging slots do not qualify, as their index starts at IMAGEON_MAX_BUFFERS, and one slot at
  // most can hold the display surface.
  if (!got && i < IMAGEON_MAX_BUFFERS && a->CoversScreen && !a->RotatedDisplay && !a->DisplayBorrowed &&
      a->PrimaryReUse && !a->RgbPath) {
    // Out of video memory while the video fills the screen: the display
    // surface serves as the frame buffer until it no longer does.
    AhiSurface* display = nullptr;
    if (a->Ahi.DispSurfGet(a->Device, &display) == AHI_OK &&
        a->Ahi.SurfReuse(a->Device, &surface, display, &size, code, 0) == AHI_OK) {
      got = kKindBorrowed;
      a->DisplayBorrowed = true;
    }
  }
  if (!got) return false;
  ImageonSlot& s = a->Slots[i];
  // The slot is filled in before the companion is made, so that FreeSlot can undo everything, the
  // borrowed flag included, when that fails.
  s = ImageonSlot{surface, nullptr, got, -1};
  if (i < IMAGEON_MAX_BUFFERS && !a->RgbPath) {
    // The companion views the same memory with width and height exchanged. Reorient depends on it
    // to change between upright and turned buffers without allocating.
    const AhiSize turned{size.Height, size.Width};
    if (a->Ahi.SurfReuse(a->Device, &s.Companion, surface, &turned, code, 0) != AHI_OK) {
      FreeSlot(a, i);
      return false;
    }
  }
  ClearSurface(a, surface);
  return true;
}

uint8_t* LockPlane(ImageonOutput* a, AhiSurface* surface, uint32_t plane, int32_t* pitch);
void ReleaseStaging(ImageonOutput* a);

// The chip copies buffer from's picture into buffer to's surface, plane
// after plane.
void ChipCopy(ImageonOutput* a, int from, int to) {
  // Queues three copies in the chip. A caller that then touches these surfaces with the processor
  // has to wait with DrawIdle first.
  const int32_t w = a->FrameFormat.Width, h = a->FrameFormat.Height;
  for (int p = 0; p < 3; ++p) {
    // The chroma planes of 4:2:0 have half the width and half the height.
    const int shift = p ? 1 : 0;
    const AhiRect dst{0, 0, w >> shift, h >> shift};
    const AhiPoint src{0, 0};
    a->Ahi.DrawSurfSrcSet(a->Device, a->Slots[from].Surface, kPlanes[p]);
    a->Ahi.DrawSurfDstSet(a->Device, a->Slots[to].Surface, kPlanes[p]);
    a->Ahi.DrawBitBlt(a->Device, &dst, &src, 0);
  }
}

// Slots i and j exchange their memory (surfaces, companions, kinds); frame
// numbers stay with the slots.
void ExchangeMemory(ImageonOutput* a, int i, int j) {
  std::swap(a->Slots[i].Surface, a->Slots[j].Surface);
  std::swap(a->Slots[i].Companion, a->Slots[j].Companion);
  // Kind travels with the surface because FreeSlot reads it to see whether the display surface is
  // being returned.
  std::swap(a->Slots[i].Kind, a->Slots[j].Kind);
}

// Buffers i and j exchange their memory, each keeping its picture: i's
// picture is kept aside, the chip copies j's into i's surface, the kept
// one goes into j's surface, then the memory changes hands.
void TradeKeepingPictures(ImageonOutput* a, int i, int j) {
  const int32_t w = a->FrameFormat.Width, h = a->FrameFormat.Height;
  std::vector<uint8_t> kept;
  // The processor reads the surface next, so drawing still queued for it must be finished.
  a->Ahi.DrawIdle(a->Device, 0);
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    int32_t pitch = 0;
    const uint8_t* src = LockPlane(a, a->Slots[i].Surface, kPlanes[p], &pitch);
    // Leaving here changes nothing: so far planes have been read and unlocked, and no memory has
    // moved.
    if (!src) return;
    // Rows are stored without their padding, so the copy does not depend on the pitch, which may
    // differ in the other surface.
    for (int32_t y = 0; y < ph; ++y) kept.insert(kept.end(), src + y * pitch, src + y * pitch + pw);
    a->Ahi.SurfUnlock(a->Device, a->Slots[i].Surface, kPlanes[p]);
  }
  ChipCopy(a, j, i);
  // The chip is still reading j's surface for the copy just queued; overwriting it before that
  // ends would spoil i's new contents.
  a->Ahi.DrawIdle(a->Device, 0);
  // Offset of the current plane in the kept bytes. At 176 by 144, Y starts at 0, U at 25344 and V
  // at 31680.
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    int32_t pitch = 0;
    uint8_t* dst = LockPlane(a, a->Slots[j].Surface, kPlanes[p], &pitch);
    if (!dst) return;
    for (int32_t y = 0; y < ph; ++y) std::memcpy(dst + y * pitch, kept.data() + at + static_cast<size_t>(y) * pw, pw);
    at += static_cast<size_t>(pw) * ph;
    a->Ahi.SurfUnlock(a->Device, a->Slots[j].Surface, kPlanes[p]);
  }
  // The surfaces now hold each other's pictures, so exchanging the memory gives both slots their
  // own picture back in the other kind of memory.
  ExchangeMemory(a, i, j);
}

// Before surplus decoder buffers go: a surplus buffer in the memory that
// the kept buffers have less of takes over the picture of the first kept
// buffer in the other memory and gives it its own memory, so that what is
// kept leans towards the scarcer memory.
void TradeSurplus(ImageonOutput* a, int32_t keep) {
  // Counts the kinds among the buffers that stay; the counts are updated with each trade so that
  // later surplus buffers see the new balance.
  int32_t internal = 0, external = 0;
  for (int i = 0; i < keep; ++i) {
    internal += a->Slots[i].Kind == kKindInternal;
    external += a->Slots[i].Kind == kKindExternal;
  }
  for (int s = keep; s < a->Allocated; ++s) {
    const int32_t kind = a->Slots[s].Kind;
    // A borrowed display surface belongs to neither memory and takes no part.
    if (kind != kKindInternal && kind != kKindExternal) continue;
    const int32_t mine = kind == kKindInternal ? internal : external;
    const int32_t other = kind == kKindInternal ? external : internal;
    // Trades while this memory is strictly scarcer among the kept buffers. With external,
    // internal, external kept and an internal surplus the counts are 1 and 2; slot 0 trades,
    // leaving two internal and one external.
    if (mine >= other) continue;
    const int32_t otherKind = kind == kKindInternal ? kKindExternal : kKindInternal;
    int k = 0;
    while (k < keep && a->Slots[k].Kind != otherKind) ++k;
    if (k == keep) continue;
    // The surplus buffer's own picture is overwritten, which costs nothing because SetBufferCount
    // frees that slot next.
    ChipCopy(a, k, s);
    ExchangeMemory(a, k, s);
    if (kind == kKindInternal) ++internal, --external;
    else ++external, --internal;
  }
}

// Sets the number of frame buffers to count plus extra spares; false when
// not all could be made (those that could stay).
//
// kindMode 2 puts the buffers in external memory (a scaled picture on a
// turned display, whose staging surface then gets the internal memory);
// 1 and 0 alternate between the memories (decoder) or try internal first.
void GiveDisplayBack(ImageonOutput* a);

bool SetBufferCount(ImageonOutput* a, int32_t count, int32_t extra, int kindMode = 1) {
  const int32_t total = count + extra;
  // Refused before anything is touched. MostBuffers drops when an allocation fails, which spares
  // repeated attempts, and ArrangeBuffers raises it again when the video covers the screen.
  if (total > a->MostBuffers || total > IMAGEON_MAX_BUFFERS) return false;
  if (a->FrameFormat.Width <= 0 || a->FrameFormat.Height <= 0) {
    // No picture size yet: buffers without memory, made when the size comes.
    while (a->Allocated > 0) FreeSlot(a, --a->Allocated);
    // Allocated now counts slots whose Surface is NULL. Code that needs pixels therefore also
    // tests the frame size or the surface.
    a->Allocated = total, a->Usable = count, a->Spare = extra;
    return true;
  }
  const bool decoder = DecoderMode(a);
  const int32_t kind = kindMode == 2 ? kKindExternal : decoder ? kKindAlternate : kKindInternalFirst;
  // Applies to the blitter's buffers; decoder buffers hold reference pictures and are not thrown
  // away for the sake of their place.
  if (!decoder && a->RotatedDisplay && a->Allocated > 0 && a->Slots[0].Surface &&
      a->Slots[0].Kind != (kind == kKindExternal ? kKindExternal : kKindInternal)) {
    // Buffer 0 is not where this mode wants it: start over.
    ReleaseStaging(a);
    while (a->Allocated > 0) FreeSlot(a, --a->Allocated);
  }
  if (total != a->Allocated) {
    // The staging surfaces go whenever buffers come or go; placing the
    // picture afterwards makes them again at the destination size.
    ReleaseStaging(a);
    // Fewer buffers: the display surface goes back first (the last buffer
    // takes its slot), so that the buffers kept are the chip's own.
    if (total < a->Allocated) GiveDisplayBack(a);
    // Comes after the display surface went back, so it works on the slots that will really remain,
    // and before the freeing, while the surplus memory still exists.
    if (decoder && total < a->Allocated && !a->RgbPath) TradeSurplus(a, total);
    while (a->Allocated > total) FreeSlot(a, --a->Allocated);
    // The first choice for a decoder is to have all buffers in internal memory. Missing spares
    // alone do not end that; too few usable buffers do, if external memory exists.
    if (decoder && a->FirstInternal) {
      while (a->Allocated < total && AllocSlot(a, a->Allocated, kKindInternal)) ++a->Allocated;
      if (a->Allocated < count && a->Info.ExternalTotal >= 1) {
        // Internal memory alone does not hold them: start over alternating.
        a->FirstInternal = false;
        while (a->Allocated > 0) FreeSlot(a, --a->Allocated);
      }
    }
    // Also runs after a partly successful internal attempt, and then adds the remaining spares
    // with the general kind.
    while (a->Allocated < total) {
      if (!AllocSlot(a, a->Allocated, kind)) {
        // Remembers how many fitted, but at least 1, so that a single buffer can still be asked
        // for later.
        a->MostBuffers = std::max(1, a->Allocated);
        break;
      }
      ++a->Allocated;
    }
    // Indexes past the end would name freed slots: the shown one falls back to buffer 0, the
    // others to none.
    if (a->Shown >= a->Allocated) a->Shown = 0;
    if (a->PreviousShown >= a->Allocated) a->PreviousShown = -1;
    if (a->Decoder.ShowNext >= a->Allocated) a->Decoder.ShowNext = -1;
    // Buffers that could be had count as usable first and as spare after that: asked for 3 and 1
    // with 3 made, this gives 3 usable and no spare.
    a->Usable = std::min(count, a->Allocated);
    a->Spare = a->Allocated - a->Usable;
  }
  if (extra == 0 && a->Allocated < total && a->Usable < 2 && a->MemoryMessage) {
    // Cleared before the report, so the user is told once until Init allows the message again.
    a->MemoryMessage = false;
    Error_Report(&a->Base, &a->Base.Base, kGroup, 0x200);
  }
  return a->Allocated >= total;
}

// Gives a borrowed display surface back: its buffer goes, the last one
// taking its place.
void GiveDisplayBack(ImageonOutput* a) {
  // FreeSlot clears DisplayBorrowed, which ends the loop after the one slot it can concern.
  for (int i = 0; i < a->Allocated && a->DisplayBorrowed; ++i) {
    if (a->Slots[i].Kind != kKindBorrowed) continue;
    FreeSlot(a, i);
    const int last = a->Allocated - 1;
    // Slots 0 to Allocated - 1 must stay without gaps, because loops and index checks rely on that
    // count.
    if (i != last) std::swap(a->Slots[i], a->Slots[last]);
    a->Allocated = last;
    a->Usable = std::min(a->Usable, a->Allocated);
    a->Spare = a->Allocated - a->Usable;
    if (a->Shown >= a->Allocated) a->Shown = 0;
    if (a->PreviousShown >= a->Allocated) a->PreviousShown = -1;
  }
}

// --- the overlay ------------------------------------------------------------------------

bool Staging(const ImageonOutput* a) { return a->Slots[IMAGEON_MAX_BUFFERS].Surface != nullptr; }

// The chip's filtered stretch is asked for: smoothing at any scale or at
// half size, or an input that asks for it.
bool Smooth(const Overlay* o) {
  return (o->Fx.Flags & (BLITFX_SMOOTH | BLITFX_SMOOTH_FINE)) != 0 ||
         (o->InFormat.Video.Pixel.Flags & PF_BLIT_HINT) != 0;
}

// Points the overlay at the surface to show: the shown buffer, or on the
// staging path the current staging surface (after the chip's blitter).
void PointOverlay(ImageonOutput* a, bool waitForBlitter) {
  if (!a->Device || a->Allocated <= 0 || a->Shown < 0) return;
  // An empty rectangle means that the picture has not been placed: Init clears the record and
  // ArrangeBuffers fills it.
  const AhiOverlayRecord& r = a->OverlayState;
  if (r.DstRight <= r.DstLeft || r.DstBottom <= r.DstTop || r.SrcRight <= r.SrcLeft || r.SrcBottom <= r.SrcTop) return;
  const bool staging = Staging(a);
  // The overlay would otherwise show a surface that the chip is still drawing. A staging surface
  // is filled by the chip's blitter, so that path waits regardless of the argument.
  if (waitForBlitter || staging) a->Ahi.DrawIdle(a->Device, 0);
  AhiSurface* surface =
      staging ? a->Slots[IMAGEON_MAX_BUFFERS + a->StagingToggle].Surface : a->Slots[a->Shown].Surface;
  a->Ahi.DispOverlaySurf(a->Device, surface, &r, 0);
}

void ReleaseStaging(ImageonOutput* a) {
  for (int i = IMAGEON_SLOTS - 1; i >= IMAGEON_MAX_BUFFERS; --i) FreeSlot(a, i);
  // The cleared size also keeps UpdateStaging from taking its shortcut for an unchanged size.
  a->StagingWidth = a->StagingHeight = 0;
  a->StagingToggle = 0;
}

// Stretches the shown buffer's picture into the staging surface with the
// chip's blitter, planes U, V, then Y. With two staging surfaces a frame
// to show at once goes into the other one, which the overlay then shows.
void StretchIntoStaging(ImageonOutput* a, bool showAtOnce) {
  Overlay* o = &a->Base;
  if (!Staging(a) || a->Shown < 0 || a->Shown >= a->Allocated) return;
  // The source size as ArrangeBuffers left it, which can be 2 pixels short of the picture in each
  // direction for a filtered stretch.
  const int32_t w = a->SourceWidth, h = a->SourceHeight;
  if (w <= 0 || h <= 0 || a->StagingWidth <= 0 || a->StagingHeight <= 0) return;
  const bool two = a->Slots[IMAGEON_MAX_BUFFERS + 1].Surface != nullptr;
  // The toggle changes before drawing, so the surface on the screen is not drawn over. Without
  // showAtOnce the stretch goes into the surface now being shown.
  if (two && showAtOnce) a->StagingToggle ^= 1;
  AhiSurface* staging = a->Slots[IMAGEON_MAX_BUFFERS + a->StagingToggle].Surface;
  AhiSurface* buffer = a->Slots[a->Shown].Surface;
  const bool down = a->StagingWidth < w || a->StagingHeight < h;
  const bool smooth = Smooth(o);
  static constexpr uint32_t kOrder[3] = {AHI_PLANE_U, AHI_PLANE_V, AHI_PLANE_Y};
  for (uint32_t plane : kOrder) {
    const int shift = plane == AHI_PLANE_Y ? 0 : 1;
    const AhiRect dst{0, 0, a->StagingWidth >> shift, a->StagingHeight >> shift};
    const AhiRect src{0, 0, w >> shift, h >> shift};
    if (down) a->Ahi.DrawIdle(a->Device, 0);
    a->Ahi.DrawSurfSrcSet(a->Device, buffer, plane);
    a->Ahi.DrawSurfDstSet(a->Device, staging, plane);
    // At equal size a plain copy does. This happens for decoder pictures on a turned display,
    // which go through staging without being scaled.
    if (a->StagingWidth == w && a->StagingHeight == h) {
      const AhiPoint from{0, 0};
      a->Ahi.DrawBitBlt(a->Device, &dst, &from, 0);
    } else {
      a->Ahi.DrawStretchBlt(a->Device, &dst, &src, smooth ? 5 : 1);
    }
  }
  if (two && showAtOnce) PointOverlay(a, true);
}

// Staging surfaces at the destination size while the picture is stretched
// (none otherwise): in the memory that buffer 0 does not use first.
void UpdateStaging(ImageonOutput* a, bool stretching, int32_t width, int32_t height, int kindMode) {
  // Staging needs a buffer to read from and a size to draw at; if either is missing, surfaces from
  // an earlier placement are dropped as well.
  if (!stretching || a->Allocated <= 0 || a->FrameFormat.Width <= 0 || width <= 0 || height <= 0) {
    ReleaseStaging(a);
    return;
  }
  // An unchanged size keeps the surfaces together with the picture in them.
  if (width == a->StagingWidth && height == a->StagingHeight && Staging(a)) return;
  ReleaseStaging(a);
  // Kind mode 2 asks for internal memory without a fallback, as the overlay can use a colour key
  // just there on a turned display. Failing is meaningful: ArrangeBuffers then tries its next
  // mode.
  const int32_t kind = kindMode == 2                        ? kKindInternal
                       : a->Slots[0].Kind == kKindInternal ? kKindExternalFirst
                                                            : kKindInternalFirst;
  // On failure the staging size stays 0 and Staging is false, which is how ArrangeBuffers learns
  // of it.
  if (!AllocSlot(a, IMAGEON_MAX_BUFFERS, kind, width, height)) return;
  // The second surface is optional. Without it Send holds early frames back instead of showing
  // them at once.
  if (a->StretchFlip) (void)AllocSlot(a, IMAGEON_MAX_BUFFERS + 1, kind, width, height);
  a->StagingWidth = width, a->StagingHeight = height;
  a->StagingToggle = 0;
  // Three buffers in both memories: buffers 0 and 1 share one memory and
  // buffer 2 has the other, each keeping its picture.
  const int32_t k0 = a->Slots[0].Kind, k1 = a->Slots[1].Kind, k2 = a->Slots[2].Kind;
  // Leaves out borrowed and empty slots, whose memory cannot be traded here.
  const auto chipMemory = [](int32_t k) { return k == kKindInternal || k == kKindExternal; };
  if (a->Usable == 3 && a->Allocated >= 3 && chipMemory(k0) && chipMemory(k1) && chipMemory(k2) &&
      !(k0 == k1 && k1 == k2)) {
    // External, internal, internal becomes internal, internal, external by trading 0 with 2;
    // internal, external, internal gets there by trading 1 with 2.
    if (k1 == k2) TradeKeepingPictures(a, 0, 2);
    else if (k0 == k2) TradeKeepingPictures(a, 1, 2);
  }
  // Fills the new surface with the picture being shown, so the overlay does not come up black
  // until the next frame.
  StretchIntoStaging(a, false);
}

// A plane of a surface, locked: its first byte and pitch (NULL on failure).
uint8_t* LockPlane(ImageonOutput* a, AhiSurface* surface, uint32_t plane, int32_t* pitch) {
  // A returned pointer leaves the plane locked and the caller must unlock it. On failure nothing
  // stays locked and pitch is not written.
  void* pointer = nullptr;
  AhiSurfInfoRecord info{};
  if (a->Ahi.SurfLock(a->Device, surface, &pointer, plane) != AHI_OK) return nullptr;
  if (a->Ahi.SurfPlaneInfo(a->Device, surface, &info, plane) != AHI_OK || !pointer) {
    a->Ahi.SurfUnlock(a->Device, surface, plane);
    return nullptr;
  }
  *pitch = info.Pitch;
  return static_cast<uint8_t*>(pointer);
}

// Turns the frame buffers, keeping their pictures: every slot's surface
// trades places with its turned view, and the chip's rotate blit turns
// each decoder buffer's picture into the spare buffer, which then takes
// the buffer's place. Without a spare, buffer 0's picture is kept aside and
// buffer 0 serves as the spare; the kept picture is written back turned.
void Reorient(ImageonOutput* a, bool swapped) {
  // The overlay is switched off, and a vertical blank awaited, before the buffers it reads change
  // their shape. A borrowed display surface goes back first, as it cannot be turned like a buffer.
  if (a->Base.Shown && a->Allocated > 0) {
    GiveDisplayBack(a);
    a->Ahi.DispOverlayState(a->Device, 0, 0);
    a->Ahi.DispWaitVBlank(a->Device, 0);
  }
  const int32_t oldW = a->FrameFormat.Width, oldH = a->FrameFormat.Height;
  // From here on Surface is the new orientation and Companion the old one, both over the same
  // memory. The picture inside is still stored the old way and is read through Companion below.
  for (ImageonSlot& s : a->Slots)
    if (s.Companion) std::swap(s.Surface, s.Companion);
  std::swap(a->FrameFormat.Width, a->FrameFormat.Height);
  // The planes are described without padding, so the pitch follows the exchanged width.
  a->FrameFormat.Pitch = a->FrameFormat.Width;
  a->FrameFormat.Direction = swapped ? DIR_SWAPXY : 0;
  a->Swapped = swapped;
  // Needs Swapped to be set already, since it chooses the upright or turned block functions by it.
  SelectDecoderOps(a);
  const int32_t buffers = std::min<int32_t>(a->Allocated, IMAGEON_MAX_BUFFERS);
  // The format and the functions have changed even when there are no pictures to turn, so buffers
  // made later fit the new orientation.
  if (!a->Device || buffers <= 0 || oldW <= 0 || oldH <= 0 || a->RgbPath) return;
  for (int i = 0; i < buffers; ++i)
    if (!a->Slots[i].Surface || !a->Slots[i].Companion) return;  // nothing to turn with

  // A picture cannot be turned within its own memory, so a free buffer is needed. If there is
  // none, buffer 0 is emptied into ordinary memory to become it.
  const bool keepAside = a->Spare == 0 || buffers == 1;
  const int spare = keepAside ? 0 : buffers - 1;
  std::vector<uint8_t> kept;
  if (keepAside) {
    // Buffer 0's picture in the old orientation, plane after plane.
    a->Ahi.DrawIdle(a->Device, 0);
    for (int p = 0; p < 3; ++p) {
      const int32_t w = p ? oldW / 2 : oldW, h = p ? oldH / 2 : oldH;
      int32_t pitch = 0;
      const uint8_t* src = LockPlane(a, a->Slots[0].Companion, kPlanes[p], &pitch);
      if (!src) return;
      for (int32_t y = 0; y < h; ++y) kept.insert(kept.end(), src + y * pitch, src + y * pitch + w);
      a->Ahi.SurfUnlock(a->Device, a->Slots[0].Companion, kPlanes[p]);
    }
  }
  // After each pass the spare slot owns the memory just read, which is free for the next one. With
  // A, B and spare C: A is turned into C's memory, then B into A's old memory.
  for (int i = keepAside ? 1 : 0; i < buffers; ++i) {
    if (i == spare) continue;
    for (int p = 0; p < 3; ++p) {
      const int shift = p ? 1 : 0;
      const AhiRect dst{0, 0, a->FrameFormat.Width >> shift, a->FrameFormat.Height >> shift};
      const AhiPoint src{0, 0};
      a->Ahi.DrawSurfSrcSet(a->Device, a->Slots[i].Companion, kPlanes[p]);
      a->Ahi.DrawSurfDstSet(a->Device, a->Slots[spare].Surface, kPlanes[p]);
      a->Ahi.DrawRotateBlt(a->Device, &dst, &src, 1, 1, 0);
    }
    // The turned picture's surface takes the buffer's place; frame numbers stay.
    std::swap(a->Slots[i].Surface, a->Slots[spare].Surface);
    std::swap(a->Slots[i].Companion, a->Slots[spare].Companion);
    std::swap(a->Slots[i].Kind, a->Slots[spare].Kind);
  }
  if (keepAside) {
    // The last rotation may still be reading the memory that slot 0 owns now.
    a->Ahi.DrawIdle(a->Device, 0);
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      const int32_t w = p ? oldW / 2 : oldW, h = p ? oldH / 2 : oldH;
      int32_t pitch = 0;
      uint8_t* dst = LockPlane(a, a->Slots[0].Surface, kPlanes[p], &pitch);
      if (!dst) return;
      // A plain exchange of rows and columns: the pixel at x 5, y 2 of the kept picture lands in
      // row 5, column 2.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) dst[x * pitch + y] = kept[at + static_cast<size_t>(y) * w + x];
      at += static_cast<size_t>(w) * h;
      a->Ahi.SurfUnlock(a->Device, a->Slots[0].Surface, kPlanes[p]);
    }
  }
  if (a->Shown >= a->Allocated) a->Shown = 0;
}

// The decoder's brightness: intra luma blocks get 8 times the effects'
// brightness on their DC, and the pictures already in the buffers are
// brightened by the chip (each buffer predicted unmoved into the spare
// with the change on every luma DC, then the two trade places). Without a
// spare, buffer 0 serves as one and its picture is changed aside.
void ApplyBrightness(ImageonOutput* a) {
  ImageonDecoder* d = &a->Decoder;
  // A DC coefficient 8 higher raises the 64 samples of its block by 1, hence the factor 8 here and
  // the division by 8 where pixels are changed directly.
  const int32_t offset = 8 * a->Base.Fx.Brightness;
  // The pictures in the buffers already carry the earlier offset, so just the difference is added.
  // Going from brightness 10 to 15 gives an offset of 120 and a delta of 40, 5 levels more.
  const int32_t delta = offset - d->DcOffset;
  if (delta == 0) return;
  // Stored before the checks below, so later intra blocks use it even when there are no buffers to
  // change now.
  d->DcOffset = offset;
  const int32_t buffers = std::min<int32_t>(a->Allocated, IMAGEON_MAX_BUFFERS);
  if (!d->Handle || buffers <= 0 || a->FrameFormat.Width <= 0) return;
  for (int i = 0; i < buffers; ++i)
    if (!a->Slots[i].Surface) return;
  const bool keepAside = a->Spare == 0 || buffers == 1;
  const int spare = keepAside ? 0 : buffers - 1;
  const int32_t w = a->FrameFormat.Width, h = a->FrameFormat.Height;
  std::vector<uint8_t> kept;
  int32_t pitch = 0;
  if (keepAside) {
    a->Ahi.DrawIdle(a->Device, 0);
    const uint8_t* y = LockPlane(a, a->Slots[0].Surface, AHI_PLANE_Y, &pitch);
    if (!y) return;
    for (int32_t r = 0; r < h; ++r) kept.insert(kept.end(), y + r * pitch, y + r * pitch + w);
    a->Ahi.SurfUnlock(a->Device, a->Slots[0].Surface, AHI_PLANE_Y);
  }
  // One group in the layout of Imageon_PackGroups: a single pair of run 0 and level delta, then
  // the end mark. The cast to 16 bits keeps a negative delta from spilling over.
  uint32_t groups[4] = {0x00FFFFFFu, static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16, 0, 0xFFFFFFFFu};
  const uint32_t none = 0xFFFFFFFFu;
  // The number of macroblocks: 11 times 9, or 99, at 176 by 144.
  const uint32_t positions = static_cast<uint32_t>(w / 16) * static_cast<uint32_t>(h / 16);
  for (int i = keepAside ? 1 : 0; i < buffers; ++i) {
    if (i == spare) continue;
    // Buffer i is the forward reference and the spare the destination, so each block below is a
    // copy by the zero vector plus its coefficients.
    a->Ahi.IdctFrameStart(d->Handle, a->Slots[spare].Surface, a->Slots[i].Surface, nullptr, d->Counter, 0);
    for (uint32_t p = 0; p < positions; ++p) {
      // The four luma blocks carry the DC change; the two chroma blocks after them are copied
      // without coefficients.
      for (int b = 0; b < 4; ++b) a->Ahi.IdctMComp8x8(d->Handle, groups, 1, &d->Zero, nullptr, p, 1);
      for (int b = 0; b < 2; ++b) a->Ahi.IdctMComp8x8(d->Handle, &none, 0, &d->Zero, nullptr, p, 0);
    }
    a->Ahi.IdctFrameEnd(d->Handle, d->Counter);
    // Advanced once per finished frame, as in FrameEnd, so these frames and decoded ones share one
    // sequence.
    ++d->Counter;
    // The brightened picture takes over slot i, and its old memory becomes the destination for the
    // next buffer.
    std::swap(a->Slots[i].Surface, a->Slots[spare].Surface);
    std::swap(a->Slots[i].Companion, a->Slots[spare].Companion);
    std::swap(a->Slots[i].Kind, a->Slots[spare].Kind);
  }
  if (keepAside) {
    a->Ahi.DrawIdle(a->Device, 0);
    uint8_t* y = LockPlane(a, a->Slots[0].Surface, AHI_PLANE_Y, &pitch);
    if (!y) return;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x)
        y[r * pitch + x] = static_cast<uint8_t>(std::clamp(kept[static_cast<size_t>(r) * w + x] + delta / 8, 0, 255));
    a->Ahi.SurfUnlock(a->Device, a->Slots[0].Surface, AHI_PLANE_Y);
  }
}

// Sets the buffer count (count usable, no spare) and places the picture
// for it: geometry, staging surfaces, colour key and the overlay pointed at
// what is shown. False when not all buffers could be made.
bool ArrangeBuffers(ImageonOutput* a, int32_t count) {
  Overlay* o = &a->Base;
  // Two exchanges of the axes cancel: a turned input shown with a turning effect needs upright
  // buffers.
  const bool swap = ((o->InFormat.Video.Direction ^ o->Fx.Direction) & DIR_SWAPXY) != 0;
  bool made = true;
  // Geometry: the picture at the effects' scales, centred in the viewport.
  const VideoFormat& s = o->Surface.Video;
  Rect viewport{};
  // The viewport is given in the user's orientation; the calculation below runs in the display's.
  PixFmt_TransformRect(&o->Viewport, &viewport, &s);
  const int32_t w = o->InFormat.Video.Width, h = o->InFormat.Video.Height;
  int32_t fxScaleX = o->Fx.ScaleX, fxScaleY = o->Fx.ScaleY;
  // Brings the scales from the shown picture's axes to the input's, in which w and h are measured.
  if (o->Fx.Direction & DIR_SWAPXY) std::swap(fxScaleX, fxScaleY);
  // Scales close to 1.0 and equal show without stretching.
  if (fxScaleX == fxScaleY && fxScaleX >= 64225 && fxScaleX <= 67501) fxScaleX = fxScaleY = 1 << 16;
  // Scales have 16 fraction bits, so 65536 is 1.0 and the range above runs from about 0.98 to
  // 1.03.
  const bool scaled = fxScaleX != 1 << 16 || fxScaleY != 1 << 16;
  const bool decoder = DecoderMode(a);
  // A scaled picture on a turned display first tries its buffers in
  // external memory and its staging surface in internal memory; when no
  // staging surface can be had, the memories are tried as usual, and last
  // the picture shows unscaled (kind mode 0).
  int kindMode = decoder || !a->RotatedDisplay || !scaled ? 1 : 2;
  Rect dst{};
  // Runs through the kind modes 2, 1 and 0, or 1 and 0, until the picture can be shown. Mode 0
  // does not stretch and so needs no staging surface, which ends the loop at the latest.
  for (;;) {
    const int32_t scaleX = kindMode ? fxScaleX : 1 << 16, scaleY = kindMode ? fxScaleY : 1 << 16;
    // Sizes rounded to the nearest even pixel, inside the viewport.
    int32_t outW = static_cast<int32_t>((int64_t{swap ? h : w} * (swap ? scaleY : scaleX) + 0x10000) >> 17) * 2;
    // The shift by 17 divides the fixed-point product by 2 with rounding, and the factor 2 makes
    // it even: 175 at scale 1.5 is 262.5 and gives 131 times 2, or 262. The product needs 64 bits.
    int32_t outH = static_cast<int32_t>((int64_t{swap ? w : h} * (swap ? scaleX : scaleY) + 0x10000) >> 17) * 2;
    outW = std::min(outW, viewport.Width);
    outH = std::min(outH, viewport.Height);
    dst = Rect{viewport.x + (viewport.Width - outW) / 2, viewport.y + (viewport.Height - outH) / 2, outW, outH};
    // Clearing the lowest bit gives even positions, matching chroma planes of half resolution; it
    // rounds down for negative positions too.
    dst.x &= ~1, dst.y &= ~1;
    o->DstRect = dst;
    o->SrcRect = Rect{0, 0, w, h};
    // DstRect stays in the display's orientation; OutRect is the same area in the user's.
    PixFmt_UntransformRect(&dst, &o->OutRect, &s);
    a->CoversScreen = dst.x <= 0 && dst.y <= 0 && dst.Width >= s.Width && dst.Height >= s.Height;
    o->IsOverlay = a->CoversScreen ? 0 : 1;
    // Covering the screen makes borrowing the display surface possible, so an earlier limit from
    // lack of memory no longer holds. Otherwise the surface goes back before the buffers are
    // counted.
    if (a->CoversScreen) a->MostBuffers = IMAGEON_MAX_BUFFERS;
    else GiveDisplayBack(a);

    made = SetBufferCount(a, count, 0, kindMode);
    // The picture is compared in the buffers' orientation, so a mere turn does not count as
    // stretching.
    bool stretching = kindMode > 0 && (dst.Width != (swap ? h : w) || dst.Height != (swap ? w : h));
    // The decoder's buffers on a turned display lie in external memory,
    // where the overlay has no colour key: a picture that does not fill
    // the screen goes through staging even at its own size.
    if (decoder && a->RotatedDisplay && kindMode > 0 && !a->CoversScreen) stretching = true;
    // The chip's filter reads past the source's far edges: a smoothly
    // stretched source leaves out its last 2 pixels each way (the picture
    // keeps its shown size, its scale growing by size / (size - 2)).
    a->SourceWidth = swap ? h : w, a->SourceHeight = swap ? w : h;
    if (stretching && Smooth(o)) {
      if (a->SourceWidth > 2) a->SourceWidth -= 2;
      if (a->SourceHeight > 2) a->SourceHeight -= 2;
    }
    // Needs the source size from just above, because new staging surfaces are filled with the
    // picture right away.
    UpdateStaging(a, stretching, dst.Width, dst.Height, kindMode);
    // A borrowed display surface is kept for the filled screen: unscaled,
    // the picture would give it back and be left without any buffer.
    if (!stretching || Staging(a) || a->DisplayBorrowed || --kindMode < 0 || a->Allocated <= 0) break;
  }

  // The blitter writes input frames into the frame buffers at scale 1.0.
  if (!DecoderMode(a)) {
    // The blitter does no more than exchange the axes. Scaling is left to the chip's stretch and
    // mirroring to the overlay record below.
    BlitFx fx = o->Fx;
    fx.ScaleX = fx.ScaleY = 1 << 16;
    fx.Direction &= DIR_SWAPXY;
    fx.Flags |= BLITFX_FLIP_SOURCE;
    (void)Blit_Setup(o->Blit, &a->FrameFormat, &o->InFormat.Video, &fx, &o->Caps);
    // The destination is the picture's true size inside a buffer whose sides are rounded up to 16.
    Rect fd{0, 0, swap ? h : w, swap ? w : h}, fs{0, 0, w, h};
    Blit_FitRects(o->Blit, &fd, &fs);
  } else {
    o->Caps = 2;
  }

  // The overlay keys only surfaces in internal memory on a turned display:
  // a shown surface in external memory (staging, or any buffer) gets none.
  bool shownExternal = false;
  // Staging comes first because its surface is then what the overlay shows; otherwise one external
  // buffer is enough to rule the key out, since any buffer may be shown next.
  if (a->RotatedDisplay) {
    if (Staging(a)) {
      shownExternal = a->Slots[IMAGEON_MAX_BUFFERS].Kind == kKindExternal;
    } else {
      for (int i = 0; i < std::min<int32_t>(a->Allocated, IMAGEON_MAX_BUFFERS); ++i)
        shownExternal = shownExternal || a->Slots[i].Kind == kKindExternal;
    }
  }
  const int32_t key = a->DisplayBorrowed || shownExternal ? -1
                      : a->CoversScreen                   ? 0
                                                          : static_cast<int32_t>(kColorKey);
  // Set before the visibility update, so that works with the new key.
  o->ColorKey = key;
  Overlay_UpdateVisibility(o);
  AhiOverlayRecord& r = a->OverlayState;
  r = AhiOverlayRecord{};
  r.DstLeft = dst.x, r.DstTop = dst.y, r.DstRight = dst.x + dst.Width, r.DstBottom = dst.y + dst.Height;
  // The overlay shows the staging surface, or the buffer, at its size.
  r.SrcLeft = 0, r.SrcTop = 0, r.SrcRight = dst.Width, r.SrcBottom = dst.Height;
  // The same mirror bits that ReadDisplayMode reads from the driver: 2 for X and 1 for Y.
  r.Mirror = ((o->Fx.Direction & DIR_MIRRORX) ? 2u : 0u) | ((o->Fx.Direction & DIR_MIRRORY) ? 1u : 0u);
  if (key >= 0) {
    // The overlay compares screen pixels, so the colour is converted to the screen's own format.
    // Without a key both fields stay 0 from the clearing above.
    r.KeyValue = PixFmt_ColorToPixel(static_cast<uint32_t>(key), &s.Pixel);
    r.KeyMask = key == 0 ? 15u : s.Pixel.RMask | s.Pixel.GMask | s.Pixel.BMask;
  }
  // Uses the record just filled; before this the overlay still has the old position.
  PointOverlay(a, false);
  return made;
}

void UpdateYuv(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  if (!o->Initialised || !o->Blit) return;
  const bool swap = ((o->InFormat.Video.Direction ^ o->Fx.Direction) & DIR_SWAPXY) != 0;
  // Turning comes first: brightness and placement both work with the buffers' current shape.
  if (swap != a->Swapped) Reorient(a, swap);
  // The blitter applies brightness through its own effects; decoder pictures need it in their
  // coefficients and in the buffers already decoded.
  if (DecoderMode(a)) ApplyBrightness(a);
  (void)ArrangeBuffers(a, DecoderMode(a) ? std::max(1, a->Usable) : 1);
  // A borrowed display surface keeps the overlay on, even when the window counts as hidden.
  if ((o->Shown || a->DisplayBorrowed) && a->Allocated > 0) {
    a->Ahi.DispOverlayState(a->Device, 1, 0);
    (void)SwitchDepth(a, a->CoversScreen);
  }
}

void ShowYuv(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  if (!a->Device) return;
  // The low depth is used just while visible video covers the screen, so hiding the video brings
  // the normal depth back for the desktop.
  const bool visible = o->Shown != 0;
  (void)SwitchDepth(a, visible && a->CoversScreen);
  a->Ahi.DispOverlayState(a->Device, visible ? 1 : 0, 0);
}

ErrorCode LockPlanes(ImageonOutput* a, int index, Planes planes) {
  AhiSurface* surface = a->Slots[index].Surface;
  const int n = a->RgbPath ? 1 : 3;
  for (int p = 0; p < n; ++p) {
    const uint32_t plane = a->RgbPath ? 0 : kPlanes[p];
    if (a->Ahi.SurfLock(a->Device, surface, &planes[p], plane) != AHI_OK || !planes[p]) {
      // Gives back the planes locked before the failing one, so a caller unlocks after ERR_NONE
      // and not otherwise.
      for (int q = 0; q < p; ++q) a->Ahi.SurfUnlock(a->Device, surface, a->RgbPath ? 0 : kPlanes[q]);
      return ERR_DEVICE;
    }
  }
  return ERR_NONE;
}

void UnlockPlanes(ImageonOutput* a, int index) {
  const int n = a->RgbPath ? 1 : 3;
  for (int p = 0; p < n; ++p) a->Ahi.SurfUnlock(a->Device, a->Slots[index].Surface, a->RgbPath ? 0 : kPlanes[p]);
}

ErrorCode BlitYuv(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  ImageonOutput* a = AsOutput(o);
  if (!a->Device || a->Allocated <= 0) return ERR_DEVICE;
  // The processor is about to write the buffer, so the chip must have finished its earlier stretch
  // from it.
  a->Ahi.DrawIdle(a->Device, 0);
  const int index = std::max(0, a->Shown);
  Planes planes{};
  if (const ErrorCode e = LockPlanes(a, index, planes)) return e;
  Blit_Frame(o->Blit, planes, packet->Data, last, -1, -1);
  // The planes are released before the chip reads the buffer for the stretch that follows.
  UnlockPlanes(a, index);
  // Without staging surfaces this returns at once, and the overlay already shows the buffer that
  // was written.
  StretchIntoStaging(a, false);
  return ERR_NONE;
}

// --- the RGB path -----------------------------------------------------------------------

void UpdateRgb(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  if (!o->Initialised || !o->Blit) return;
  // The picture is drawn into the display surface itself, so there is no overlay to key.
  o->ColorKey = -1;
  const VideoFormat& s = o->Surface.Video;
  BlitFx fx = o->Fx;
  const bool swap = (fx.Direction & DIR_SWAPXY) != 0;
  const int32_t w = o->InFormat.Video.Width, h = o->InFormat.Video.Height;
  VideoFormat& f = a->FrameFormat;
  // The frame buffer at full size, or when that does not fit, at half size
  // (the blitter then writes the frame at half size and the chip's stretch
  // makes up for it).
  int half = 0;
  for (; half < 2; ++half) {
    // Both sides are rounded up to a multiple of 8: a width of 175 gives 176, and at half size 87
    // gives 88.
    const int32_t fw = (((swap ? h : w) >> half) + 7) & ~7, fh = (((swap ? w : h) >> half) + 7) & ~7;
    // A buffer of the right size is kept together with its picture.
    if (a->Allocated > 0 && f.Width == fw && f.Height == fh) break;
    // Freed before the new attempt, so that the old buffer's memory is available to it.
    if (a->Allocated) FreeSlot(a, 0);
    a->Allocated = 0;
    f.Width = fw, f.Height = fh;
    PixFmt_SetRgb(&f.Pixel, 16, 5, 6, 5, 0, 0, 0);
    PixFmt_ComputePitch(&f);
    if (AllocSlot(a, 0, kKindInternalFirst)) {
      a->Allocated = 1;
      break;
    }
  }
  // After two failures half is 2 and is brought back to 1 for the sums below. Allocated is 0 then,
  // and BlitRgb returns ERR_DEVICE.
  half = std::min(half, 1);
  // The blitter turns the input by the effects' direction (mirrors before
  // the exchange); the frame buffer then holds the input's own turn with
  // that one on top, in the stored picture's reading (mirrors after the
  // exchange), which is the display's orientation with the asked-for turn.
  f.Direction = PixFmt_MirrorsFirst(
      PixFmt_CombineDirection(fx.Direction, PixFmt_MirrorsFirst(o->InFormat.Video.Direction), 0));
  // 65536 at full size and 32768 at half size.
  fx.ScaleX = fx.ScaleY = (1 << 16) >> half;
  a->Usable = a->Allocated, a->Spare = 0, a->Shown = 0;
  (void)Blit_Setup(o->Blit, &f, &o->InFormat.Video, &fx, &o->Caps);
  // The part of the buffer that the picture fills, without the rounding to 8.
  Rect fd{0, 0, (swap ? h : w) >> half, (swap ? w : h) >> half}, fs{0, 0, w, h};
  Blit_FitRects(o->Blit, &fd, &fs);
  Rect viewport{};
  PixFmt_TransformRect(&o->Viewport, &viewport, &s);
  // A half-size buffer needs twice the scale: an asked-for 1.0 becomes 131072, or 2.0.
  int32_t scaleX = o->Fx.ScaleX << half, scaleY = o->Fx.ScaleY << half;
  if (swap) std::swap(scaleX, scaleY);
  // Within about 6 percent of 1.0 the picture is shown unscaled, which lets BlitRgb use the plain
  // copy.
  if (scaleX >= 61441 && scaleX <= 69631) scaleX = 1 << 16;
  if (scaleY >= 61441 && scaleY <= 69631) scaleY = 1 << 16;
  const int32_t outW = std::min<int32_t>(static_cast<int32_t>(int64_t{fd.Width} * scaleX >> 16), viewport.Width);
  const int32_t outH = std::min<int32_t>(static_cast<int32_t>(int64_t{fd.Height} * scaleY >> 16), viewport.Height);
  o->DstRect = Rect{viewport.x + (viewport.Width - outW) / 2, viewport.y + (viewport.Height - outH) / 2, outW, outH};
  // SrcRect is an area of the frame buffer here, not of the input, because it is what the chip
  // copies from.
  o->SrcRect = fd;
  PixFmt_UntransformRect(&o->DstRect, &o->OutRect, &s);
}

ErrorCode BlitRgb(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  ImageonOutput* a = AsOutput(o);
  if (!a->Device || a->Allocated <= 0) return ERR_DEVICE;
  a->Ahi.DrawIdle(a->Device, 0);
  Planes planes{};
  // Waiting and locking come first, the blitter then writes the buffer, and the chip draws from it
  // after the unlock.
  if (const ErrorCode e = LockPlanes(a, 0, planes)) return e;
  Blit_Frame(o->Blit, planes, packet->Data, last, -1, -1);
  UnlockPlanes(a, 0);
  const Rect& d = o->DstRect;
  const Rect& s = o->SrcRect;
  // An empty area, such as a viewport of no size, is no error: the frame is in the buffer and
  // nothing needs drawing.
  if (d.Width <= 0 || d.Height <= 0 || s.Width <= 0 || s.Height <= 0) return ERR_NONE;
  a->Ahi.DrawSurfSrcSet(a->Device, a->Slots[0].Surface, 0);
  a->Ahi.DrawSurfDstSet(a->Device, a->Display, 0);
  // The driver takes corners, not sizes, so width and height are added to the origin.
  const AhiRect dst{d.x, d.y, d.x + d.Width, d.y + d.Height};
  if (d.Width != s.Width || d.Height != s.Height) {
    const AhiRect src{s.x, s.y, s.x + s.Width, s.y + s.Height};
    const bool smooth = Smooth(o);
    a->Ahi.DrawStretchBlt(a->Device, &dst, &src, smooth ? 5 : 1);
  } else {
    const AhiPoint src{s.x, s.y};
    a->Ahi.DrawBitBlt(a->Device, &dst, &src, 0);
  }
  return ERR_NONE;
}

// --- Init, Done ---------------------------------------------------------------------------

void CloseDevice(ImageonOutput* a) {
  // Closed in the reverse order of opening: the IDCT before the surfaces it works on, the surfaces
  // before the device they belong to. With nothing open this just resets fields, so Destroy may
  // call it after Done.
  if (a->Decoder.Handle) {
    a->Ahi.IdctClose(a->Decoder.Handle);
    a->Decoder.Handle = nullptr;
  }
  for (int i = IMAGEON_SLOTS - 1; i >= 0; --i) FreeSlot(a, i);
  a->Allocated = a->Usable = a->Spare = 0;
  if (a->Device) {
    (void)SwitchDepth(a, false);
    a->Ahi.DispOverlayState(a->Device, 0, 0);
    a->Ahi.DevClose(a->Device);
    a->Device = nullptr;
  }
  a->Display = nullptr;
}

void Done(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  // Read before CloseDevice clears Device. The driver is ended here only if a device was really
  // open.
  const bool open = a->Device != nullptr;
  CloseDevice(a);
  if (open) Term(a);
}

ErrorCode Init(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  // The fields that Done and CloseDevice look at are put in order before the first step that can
  // fail.
  a->DeviceId = 0;
  a->Device = nullptr;
  a->OverlayState = AhiOverlayRecord{};
  for (ImageonSlot& s : a->Slots) s = ImageonSlot{nullptr, nullptr, 0, -1};
  if (!StartDriver(a)) return ERR_DEVICE;

  const bool decoder = a->DecoderFormat;
  VideoFormat& f = a->FrameFormat;
  f = VideoFormat{};
  // Rounded up to whole macroblocks of 16: a height of 1080 gives 1088. The decoder states its own
  // buffer size, which can differ from the picture's.
  f.Width = ((decoder ? a->Decoder.BufWidth : o->InFormat.Video.Width) + 15) & ~15;
  f.Height = ((decoder ? a->Decoder.BufHeight : o->InFormat.Video.Height) + 15) & ~15;
  f.Direction = 0;
  f.Aspect = ASPECT_ONE;
  a->Swapped = false;
  const bool planar = PixFmt_IsPlanar420(&o->InFormat.Video.Pixel);
  // The chip's IDCT writes planar 4:2:0, so a decoder format in another layout is turned down
  // before a device is opened.
  if (decoder && !planar) {
    Term(a);
    return ERR_NOT_SUPPORTED;
  }
  a->MostBuffers = IMAGEON_MAX_BUFFERS;
  // Without a size no buffers with memory are made, so running out of memory could not be reported
  // sensibly.
  a->MemoryMessage = f.Width > 0 && f.Height > 0;
  a->FirstInternal = true;
  a->RotatedDisplay = false;
  a->Allocated = a->Usable = a->Spare = 0;
  a->Shown = 0;
  a->PreviousShown = a->Decoder.ShowNext = a->Decoder.LastDst = -1;
  a->Decoder.DcOffset = 0;  // new buffers hold no pictures to brighten

  AhiDevInfo info{};
  uint32_t id = 0;
  if (!FindDevice(a, &id, &info)) {
    Term(a);
    return ERR_DEVICE;
  }
  a->DeviceId = id;
  a->Info = info;
  CopyInfo(a);
  // The decoder needs driver version 1.27, showing frames needs 1.24. Error exits from here on
  // undo what was started: the device if open, then the driver.
  if (!Imageon_DriverAtLeast(info.Version, decoder ? 27 : 24)) {
    Error_Report(o, &o->Base, kGroup, 0x202, a->Info.Version);
    Term(a);
    return ERR_NOT_SUPPORTED;
  }
  if (!OpenDevice(a)) {
    Error_Report(o, &o->Base, kGroup, 0x201);
    Term(a);
    return ERR_NOT_SUPPORTED;
  }
  a->Ahi.DevClientVersion(a->Device, kClientVersion);
  a->Ahi.DrawRopSet(a->Device, 0xCCCC, 0xCC00);
  a->Ahi.DispOverlayState(a->Device, 0, 0);
  a->Ahi.DispSurfGet(a->Device, &a->Display);
  ReadDisplayMode(a);

  // The overlay path needs external memory and a planar 4:2:0 input; other inputs take the RGB
  // path.
  if (info.ExternalTotal >= 1 && planar) {
    a->RgbPath = false;
    f.Pixel = PixelFormat{};
    f.Pixel.Flags = PF_YUV420;
    PixFmt_ComputePitch(&f);
    // Overrides the computed pitch: the chip's luma rows are described as exactly one byte per
    // pixel.
    f.Pitch = f.Width;
    o->IsOverlay = 1;
    o->M.Show = ShowYuv;
    o->M.Update = UpdateYuv;
    o->M.Blit = BlitYuv;
  } else if (decoder) {
    CloseDevice(a);
    Term(a);
    return ERR_DEVICE;
  } else {
    // BlitRgb draws straight to the display, so there is no Show to switch an overlay.
    a->RgbPath = true;
    o->IsOverlay = 0;
    o->M.Show = nullptr;
    o->M.Update = UpdateRgb;
    o->M.Blit = BlitRgb;
  }
  // On a turned display the overlay's limits depend on which memory a buffer is in, so the attempt
  // to put everything into internal memory is skipped.
  if ((a->Mode.Rotation == 1 || a->Mode.Rotation == 3) && info.ExternalTotal >= 1) {
    a->RotatedDisplay = true;
    a->FirstInternal = false;
  }
  if (decoder) {
    ImageonDecoder* d = &a->Decoder;
    // An open Handle is what DecoderMode tests once DecoderFormat is false again, so it marks the
    // output as the decoder's until CloseDevice.
    if (a->Ahi.IdctOpen(a->Device, &d->Handle, 0) != AHI_OK) {
      d->Handle = nullptr;
      CloseDevice(a);
      Error_Report(o, &o->Base, kGroup, 0x201);
      Term(a);
      return ERR_NOT_SUPPORTED;
    }
    // Property 1 reads as rounding 0 through GetRounding; the IDCT is told so below, which keeps
    // both in step.
    d->Property = 1;
    // Init has cleared Swapped, so this brings back the upright block functions after an earlier
    // turned picture.
    SelectDecoderOps(a);
    const uint32_t zero = 0;
    a->Ahi.IdctPropSet(d->Handle, 3, &d->Property, 4);
    a->Ahi.IdctPropSet(d->Handle, 2, &zero, 4);
  }
  return ERR_NONE;
}

void Reset(Overlay* o) {
  ImageonOutput* a = AsOutput(o);
  if (a->Device) ReadDisplayMode(a);
}

// --- the rotation source and the crash notice -----------------------------------------

int32_t RotationSource(void* data) {
  auto* a = static_cast<ImageonOutput*>(data);
  // With an open device the answer comes from a fresh reading, which also renews the output's
  // surface format.
  if (a->Device) {
    ReadDisplayMode(a);
    return a->Base.Surface.Video.Direction;
  }
  // With no device open, the driver and a device are opened just for the question. -1 means that
  // the direction is unknown.
  if (!StartDriver(a)) return -1;
  int32_t direction = -1;
  uint32_t id = 0;
  AhiDevInfo info{};
  if (FindDevice(a, &id, &info) && Imageon_DriverAtLeast(info.Version, 24)) {
    AhiDevice* handle = nullptr;
    if (a->Ahi.DevOpen(&handle, id, kClient, 2) == AHI_OK && handle) {
      a->Ahi.DevClientVersion(handle, kClientVersion);
      AhiDispMode m{};
      if (a->Ahi.DispModeGet(handle, &m) == AHI_OK) {
        static constexpr int32_t kDirection[4] = {0, 3, 6, 5};
        direction = kDirection[m.Rotation & 3];
        if (m.Mirror & 2) direction ^= DIR_MIRRORX;
        if (m.Mirror & 1) direction ^= DIR_MIRRORY;
      }
      a->Ahi.DevClose(handle);
    }
  }
  // Matches the StartDriver above; with NoRelease set the driver stays up.
  Term(a);
  return direction;
}

// Runs the normal closing, so that the overlay is switched off and the display's depth put back
// although the program is going down.
int OnCrash(void* data) {
  auto* a = static_cast<ImageonOutput*>(data);
  Done(&a->Base);
  return 0;
}

// --- params of AHI_ ---------------------------------------------------------------------

ErrorCode GetFree(ImageonOutput* a, uint32_t id, void* out, size_t size) {
  // A driver without this entry reports 0 free bytes.
  if (!a->Ahi.SurfGetLargestFreeBlockSize) return WriteInt(out, size, 0);
  const uint32_t kind = id == IMAGEON_INT_FREE ? AHI_MEM_INTERNAL : AHI_MEM_EXTERNAL;
  uint32_t bytes = 0, other = 0;
  // An open device is asked directly. Otherwise one is opened for the question and the driver
  // ended again, in this branch alone, so a running output is not disturbed.
  if (a->Device) {
    a->Ahi.SurfGetLargestFreeBlockSize(a->Device, AHI_FMT_I420, &bytes, &other, kind);
  } else if (StartDriver(a)) {
    uint32_t dev = 0;
    AhiDevInfo info{};
    AhiDevice* handle = nullptr;
    if (FindDevice(a, &dev, &info) && Imageon_DriverAtLeast(info.Version, 24) &&
        a->Ahi.DevOpen(&handle, dev, kClient, 2) == AHI_OK && handle) {
      a->Ahi.SurfGetLargestFreeBlockSize(handle, AHI_FMT_I420, &bytes, &other, kind);
      a->Ahi.DevClose(handle);
    }
    Term(a);
  }
  // The product is formed in 64 bits, because three times a large byte count would not fit in 32:
  // 1000000 gives 1500000.
  return WriteInt(out, size, static_cast<int32_t>(uint64_t{bytes} * 3 / 2));
}

ErrorCode GetDevBmp(ImageonOutput*, uint32_t, void* out, size_t size) {
  PlatRegKey key;
  uint32_t type = 0, value = 0;
  // A key or value that does not exist, or cannot be read, counts as 0.
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\Drivers\\ATI", false, &key) != ERR_NONE ||
      PlatReg_ValueType(&key, u"DisableDeviceBitmap", &type) != ERR_NONE ||
      PlatReg_ReadDword(&key, u"DisableDeviceBitmap", &value) != ERR_NONE)
    value = 0;
  return WriteInt(out, size, value ? 1 : 0);
}

ErrorCode SetDevBmp(ImageonOutput* a, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  PlatRegKey key;
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\Drivers\\ATI", true, &key) != ERR_NONE)
    return ERR_NOT_SUPPORTED;
  if (const ErrorCode e = PlatReg_WriteDword(&key, u"DisableDeviceBitmap", v ? 1u : 0u)) return e;
  // Marked after the write has succeeded, so a failed change asks for no reset.
  if (Platform* p = Platform_Of(a)) p->ChangeFlags |= kChangeDeviceReset;
  return ERR_NONE;
}

ErrorCode IdctBugChanged(ImageonOutput* a) {
  // The setting is built into the InterBlock pointer when the functions are chosen, so a change
  // takes effect by choosing again.
  SelectDecoderOps(a);
  return ERR_NONE;
}

ErrorCode NoReleaseChanged(ImageonOutput* a) {
  // With a device still open nothing happens here: DeferredTerm stays, and the Term in Done ends
  // the driver.
  if (!a->NoRelease && a->DeferredTerm && !a->Device) {
    a->DeferredTerm = false;
    a->Ahi.Term();
    a->Initialised = false;
  }
  return ERR_NONE;
}

// --- construction ------------------------------------------------------------------------

ErrorCode Create(ImageonOutput* a) {
  Overlay* o = &a->Base;
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Reset = Reset;
  a->Device = nullptr;
  // These settings start switched on.
  a->PrimaryReUse = a->LowBitDepth = a->StretchFlip = 1;
  if (!LoadEntries(a)) return ERR_NOT_SUPPORTED;
  // Taken after the library has loaded, so a machine without the driver does not occupy the single
  // place. If it is taken already, the library is the one thing to undo.
  if (!SingleUser_Take(&g_users)) {
    Platform_FreeLibrary(&a->Library);
    return ERR_DEVICE;
  }
  a->UnMap = nullptr;
  a->Info = AhiDevInfo{};
  // A driver that does not start, or finds no device, does not fail the creation: the output then
  // has no decoder, and Init returns the error when it is used.
  if (StartDriver(a)) {
    uint32_t id = 0;
    if (FindDevice(a, &id, &a->Info)) {
      CopyInfo(a);
      if (a->Info.ChipId == IMAGEON_BUGGY_CHIP) a->IdctBug = 1;
      // The decoder's requirements are those Init checks for a decoder format: external memory and
      // driver version 1.27.
      if (a->Info.ExternalTotal >= 1 && Imageon_DriverAtLeast(a->Info.Version, 27)) {
        Context* context = Context_Of(o);
        Class_Register(context, g_ImageonDecoderClass, Node_GetModule(&o->Base));
        // The decoder is constructed inside the output's own structure, so it shares the output's
        // lifetime and Destroy ends it with Node_Destruct.
        if (Node_Construct(o, &a->Decoder, sizeof(a->Decoder), IMAGEON_DECODER_CLASS) == ERR_NONE) {
          // The decoder's functions reach the buffers and the driver through Owner, so it is set
          // before the decoder is offered as Idct.
          a->Decoder.Owner = a;
          a->HasDecoder = true;
          o->Idct = &a->Decoder.Base.Base;
          SelectDecoderOps(a);
        }
      }
    }
  }
  o->SupportsSuspend = 1;
  Platform_SetRotationHook(Context_Of(o), RotationSource, a);
  Node_AddListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, a);
  return ERR_NONE;
}

void Destroy(ImageonOutput* a) {
  Overlay* o = &a->Base;
  // The listener and the hook go first, so neither can be called with an output that is being
  // taken apart.
  Node_RemoveListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, a);
  Platform_SetRotationHook(Context_Of(o), nullptr, nullptr);
  CloseDevice(a);
  // Calls the driver directly instead of through Term, because NoRelease would postpone the call
  // and the library is unloaded below.
  if (a->Initialised) {
    a->Ahi.Term();
    a->Initialised = false;
  }
  // CloseDevice has closed the IDCT by now, so the node goes without an open handle.
  if (a->HasDecoder) {
    o->Idct = nullptr;
    Node_Destruct(&a->Decoder.Base.Base);
    a->HasDecoder = false;
  }
  // Comes last of the driver steps, since the function pointers in Ahi lead into this library.
  Platform_FreeLibrary(&a->Library);
  SingleUser_Release(&g_users);
}

// --- the decoder ---------------------------------------------------------------------------

uint32_t NormalVector(PackedMv v) { return (static_cast<uint32_t>(v) & ~0x8000u) << 1; }
// Both conversions double the two 16-bit halves of a vector; this one also exchanges them. Low 5
// and high 3, 0x00030005, becomes 0x0006000A upright and 0x000A0006 turned. The masks drop bits
// that would cross from one half into the other.
uint32_t TurnedVector(PackedMv v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return ((u << 17) | (u >> 15)) & ~0x10001u;
}

ImageonOutput* OwnerOf(Idct* idct) { return AsDecoder(idct)->Owner; }

void MbStart(Idct* idct, int x, int y) {
  ImageonDecoder* d = AsDecoder(idct);
  // The macroblock's number in reading order: x 3, y 2 with 11 in a row is 25. PerRow comes from
  // FrameStart, which must run first.
  d->Position = static_cast<uint32_t>(x) + static_cast<uint32_t>(y) * d->PerRow;
  d->BlockNo = 0;
  // Vectors of the previous macroblock must not reach this one. They stay NULL unless the motion
  // function is called after this.
  d->Forward = d->Backward = nullptr;
}

void MbStartTurned(Idct* idct, int x, int y) {
  ImageonDecoder* d = AsDecoder(idct);
  // In turned buffers x counts rows, and PerRow is taken from the turned width: x 3, y 2 with 9 in
  // a row is 29.
  d->Position = static_cast<uint32_t>(y) + static_cast<uint32_t>(x) * d->PerRow;
  d->BlockNo = 0;
  d->Forward = d->Backward = nullptr;
}

void MbCopyAt(ImageonDecoder* d, uint32_t position, int reference) {
  ImageonOutput* a = d->Owner;
  // An end mark alone: no coefficients, so the six blocks are pure copies.
  d->Groups[0] = 0xFFFFFFFFu;
  // A zero vector in the forward place copies from the forward reference, one in the backward
  // place from the backward reference. The position is passed in, so no MbStart is needed.
  for (int b = 0; b < 6; ++b)
    a->Ahi.IdctMComp8x8(d->Handle, d->Groups, 0, reference ? nullptr : &d->Zero, reference ? &d->Zero : nullptr,
                        position, 0);
}

void MbCopy(Idct* idct, int x, int y, int reference) {
  ImageonDecoder* d = AsDecoder(idct);
  MbCopyAt(d, static_cast<uint32_t>(x) + static_cast<uint32_t>(y) * d->PerRow, reference);
}

void MbCopyTurned(Idct* idct, int x, int y, int reference) {
  ImageonDecoder* d = AsDecoder(idct);
  MbCopyAt(d, static_cast<uint32_t>(y) + static_cast<uint32_t>(x) * d->PerRow, reference);
}

void Convert(ImageonDecoder* d, const PackedMv* forward, const PackedMv* backward, bool turned) {
  // Exchanging rows and columns makes the top right luma block the bottom left one, so vectors 1
  // and 2 change places; SendTurned sends the blocks in the same order.
  static constexpr int kTurnedOrder[6] = {0, 2, 1, 3, 4, 5};
  for (int i = 0; i < 6; ++i) {
    const int from = turned ? kTurnedOrder[i] : i;
    // The vectors are copied into the decoder's own lists, so the caller's arrays are not needed
    // once this returns. An array that is given must hold six vectors.
    if (forward) d->ForwardList[i] = turned ? TurnedVector(forward[from]) : NormalVector(forward[from]);
    if (backward) d->BackwardList[i] = turned ? TurnedVector(backward[from]) : NormalVector(backward[from]);
  }
  // These pointers walk the lists one entry per block sent; NULL says that the direction is not
  // used.
  d->Forward = forward ? d->ForwardList : nullptr;
  d->Backward = backward ? d->BackwardList : nullptr;
}

void MbMotion(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  Convert(AsDecoder(idct), forward, backward, false);
}
void MbMotionTurned(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  Convert(AsDecoder(idct), forward, backward, true);
}

void Advance(ImageonDecoder* d) {
  if (d->Forward) ++d->Forward;
  if (d->Backward) ++d->Backward;
}

// The intra DC rule: the offset on the DC of luma blocks; an empty luma
// block still carries it, as one pair even when it is 0 (true).
bool IntraDc(ImageonDecoder* d, int16_t* coefficients, int* length) {
  // Counts the block first, so luma blocks are 1 to 4 and the chroma blocks 5 and 6 leave
  // unchanged.
  ++d->BlockNo;
  if (d->BlockNo > 4) return false;
  // An empty block may hold old values, so its DC is assigned, not added to, and its length
  // becomes 1.
  if (*length < 1) {
    *length = 1;
    coefficients[0] = static_cast<int16_t>(d->DcOffset);
    return true;
  }
  coefficients[0] = static_cast<int16_t>(coefficients[0] + d->DcOffset);
  return false;
}

// Packs an intra block; a block that must carry its DC gets it as a pair.
uint32_t PackIntra(ImageonDecoder* d, const int16_t* coefficients, int length, const uint8_t* scan, bool keepDc) {
  // Packing drops zero levels, so a DC of 0 gives no group at all. With keepDc that case is
  // replaced by one group with run 0 and the DC as its level.
  uint32_t count = Imageon_PackGroups(coefficients, length, scan, d->Groups);
  if (count == 0 && keepDc) {
    d->Groups[0] = 0x00FFFFFFu;
    d->Groups[1] = static_cast<uint32_t>(static_cast<uint16_t>(coefficients[0])) << 16;
    d->Groups[2] = 0;
    d->Groups[3] = 0xFFFFFFFFu;
    count = 1;
  }
  return count;
}

void IntraBlock(Idct* idct, int16_t* coefficients, int length, int scan) {
  ImageonDecoder* d = AsDecoder(idct);
  // IntraDc writes to the first coefficient, so a block passed as NULL needs real memory to stand
  // in.
  alignas(16) int16_t empty[128] = {};
  if (!coefficients) coefficients = empty, length = 0;
  const bool keepDc = IntraDc(d, coefficients, &length);
  const uint8_t* table = scan == 1 ? kAltHorizontal : scan == 2 ? kAltVertical : kZigzag;
  const uint32_t count = PackIntra(d, coefficients, length, table, keepDc);
  // The last argument tells the chip the scan as a single bit: scan 0 gives 1, scan 1 gives 2 and
  // scan 2 gives 4.
  d->Owner->Ahi.Idct8x8(d->Handle, d->Groups, count, d->Position, 1u << (scan & 3));
}

// Sends a turned macroblock's block: block 1 waits until block 2 went, so
// that the chip receives Y0, Y2, Y1, Y3, U, V.
void SendTurned(ImageonDecoder* d, const uint32_t* groups, uint32_t count, uint32_t scan, bool inter) {
  ImageonOutput* a = d->Owner;
  // The callers have already counted this block, so its index from 0 is one less.
  const int32_t block = d->BlockNo - 1;  // of the block just packed
  auto send = [&](const uint32_t* g, uint32_t n, uint32_t s, bool mc) {
    if (mc)
      a->Ahi.IdctMComp8x8(d->Handle, g, n, d->Forward, d->Backward, d->Position, 1);
    else
      a->Ahi.Idct8x8(d->Handle, g, n, d->Position, s);
    Advance(d);
  };
  // The groups are copied because the next block is packed into the same memory. No vector is used
  // up yet, so block 2 takes list entry 1 and the held block then takes entry 2.
  if (block == 1) {
    std::memcpy(d->Held, groups, sizeof(d->Held));
    d->HeldCount = count, d->HeldScan = scan, d->HeldInter = inter;
    return;
  }
  send(groups, count, scan, inter);
  // Block 2 releases the held one, so a turned macroblock must deliver both; the kind, scan and
  // count kept with it may differ from block 2's.
  if (block == 2) send(d->Held, d->HeldCount, d->HeldScan, d->HeldInter != 0);
}

void IntraBlockTurned(Idct* idct, int16_t* coefficients, int length, int scan) {
  ImageonDecoder* d = AsDecoder(idct);
  alignas(16) int16_t empty[128] = {};
  if (!coefficients) coefficients = empty, length = 0;
  const bool keepDc = IntraDc(d, coefficients, &length);
  uint32_t count;
  uint32_t flag;
  // The two alternate scans are each other's transposition. The coefficients are therefore walked
  // in their own scan and just the flag names the other: scan 1 sends 4 and scan 2 sends 2, the
  // reverse of IntraBlock.
  if (scan == 1 || scan == 2) {
    count = PackIntra(d, coefficients, length, scan == 1 ? kAltHorizontal : kAltVertical, keepDc);
    flag = 1u << (3 - scan);
  } else {
    // The turned zigzag may need more steps to reach the same coefficients. Lengths outside 1 to
    // 64 pass unchanged, and Imageon_PackGroups makes no groups of them.
    const int mapped = length >= 1 && length <= 64 ? Imageon_TransposedLength(length) : length;
    count = PackIntra(d, coefficients, mapped, kTransposed.Scan, keepDc);
    flag = 1;
  }
  SendTurned(d, d->Groups, count, flag, false);
}

// The DC correction of the chip's diagonal half-sample prediction: +2 on
// the DC of a block whose forward vector has both half-sample bits.
void Correct(const uint32_t* vector, int16_t* coefficients, int* length) {
  // Converted vectors are doubled, so the half-sample bit, once the lowest, is bit 1 of each half:
  // 0x20002 when both are set.
  if (!vector || (*vector & 0x20002u) != 0x20002u) return;
  // An empty block gets a DC of 2 and length 1; otherwise the correction would be lost for blocks
  // without residual.
  if (*length < 1) {
    *length = 1;
    coefficients[0] = 2;
  } else {
    coefficients[0] = static_cast<int16_t>(coefficients[0] + 2);
  }
}

void InterCommon(ImageonDecoder* d, int16_t* coefficients, int length, bool correct) {
  ++d->BlockNo;
  alignas(16) int16_t empty[128] = {};
  if (!coefficients) coefficients = empty, length = 0;  // a block without residual may come without coefficients
  // Has to happen before packing, and with the vector that Advance has not yet moved past.
  if (correct) Correct(d->Forward, coefficients, &length);
  const uint32_t count = Imageon_PackGroups(coefficients, length, kZigzag, d->Groups);
  d->Owner->Ahi.IdctMComp8x8(d->Handle, d->Groups, count, d->Forward, d->Backward, d->Position, 1);
  Advance(d);
}

void InterBlock(Idct* idct, int16_t* coefficients, int length) {
  InterCommon(AsDecoder(idct), coefficients, length, false);
}
void InterBlockCorrected(Idct* idct, int16_t* coefficients, int length) {
  InterCommon(AsDecoder(idct), coefficients, length, true);
}

void InterTurnedCommon(ImageonDecoder* d, int16_t* coefficients, int length, bool correct) {
  // BlockNo is now the block's index plus 1, so the 2 tested below means block 1. Forward then
  // stands at list entry 1, while the block will be sent with entry 2.
  ++d->BlockNo;
  alignas(16) int16_t empty[128] = {};
  if (!coefficients) coefficients = empty, length = 0;
  // Block 1 goes after block 2, with the vector that is current then.
  if (correct) Correct(d->Forward ? d->Forward + (d->BlockNo == 2 ? 1 : 0) : nullptr, coefficients, &length);
  const int mapped = length >= 1 && length <= 64 ? Imageon_TransposedLength(length) : length;
  const uint32_t count = Imageon_PackGroups(coefficients, mapped, kTransposed.Scan, d->Groups);
  // The scan argument has no effect for predicted blocks, as the motion call takes none.
  SendTurned(d, d->Groups, count, 1, true);
}

void InterBlockTurned(Idct* idct, int16_t* coefficients, int length) {
  InterTurnedCommon(AsDecoder(idct), coefficients, length, false);
}
void InterBlockTurnedCorrected(Idct* idct, int16_t* coefficients, int length) {
  InterTurnedCommon(AsDecoder(idct), coefficients, length, true);
}

// Begins a decoded frame in slot dst. The decoder keeps using its own index while the memory
// behind it may be exchanged, so that the picture on the screen is not drawn over.
ErrorCode FrameStart(Idct* idct, int32_t frameNo, int32_t* previous, int dst, int forward, int backward, int show,
                     int32_t hint) {
  ImageonDecoder* d = AsDecoder(idct);
  ImageonOutput* a = d->Owner;
  if (!d->Handle) return ERR_DEVICE;
  if (dst < 0 || dst >= a->Allocated) return ERR_INVALID_PARAM;
  // With staging the overlay shows a copy, so the buffers themselves can be overwritten at once.
  if (!Staging(a) && (dst == a->Shown || dst == a->PreviousShown)) {
    // A substitute must not be on the screen, serve as a reference or be the next picture to show.
    auto taken = [&](int i) {
      return i == a->Shown || i == a->PreviousShown || i == forward || i == backward || i == show;
    };
    int free = -1;
    for (int i = 0; i < a->Allocated && free < 0; ++i)
      if (!taken(i)) free = i;
    // Adds one spare and keeps the usable count; if memory is short, free stays -1 and the last
    // resort below is tried.
    if (free < 0 && a->Allocated < IMAGEON_MAX_BUFFERS && SetBufferCount(a, a->Usable, a->Spare + 1))
      free = a->Allocated - 1;
    if (free >= 0) {
      // The whole slots trade places, frame numbers included, so dst now names memory that nobody
      // is looking at.
      std::swap(a->Slots[free], a->Slots[dst]);
      // Indexes that name a picture on the screen, or about to be, move with it: the one equal to
      // free becomes dst and the other way round.
      auto follow = [&](int32_t& index) {
        if (index == free) index = dst;
        else if (index == dst) index = free;
      };
      follow(a->Shown);
      follow(a->PreviousShown);
      follow(d->ShowNext);
    } else if (a->PreviousShown >= 0 && a->PreviousShown != a->Shown && a->PreviousShown != forward &&
               a->PreviousShown != backward) {
      // After a vertical blank the overlay has moved on from the previous picture, so its memory
      // can be reused. A nonzero hint skips the wait.
      if (!hint) a->Ahi.DispWaitVBlank(a->Device, 0);
      if (a->PreviousShown != dst) {
        // With Shown 0, PreviousShown 1 and dst 0 the slots trade, Shown becomes 1 and
        // PreviousShown -1: the visible picture is kept, and the frame goes into the older memory.
        const int other = a->PreviousShown;
        std::swap(a->Slots[other], a->Slots[dst]);
        a->PreviousShown = dst == a->Shown ? -1 : dst;
        if (a->Shown == dst) a->Shown = other;
      }
    }
  }
  d->ShowNext = show;
  // Reported before it is overwritten, and after any exchange above, so it is the number of the
  // memory the frame goes into.
  if (previous) *previous = a->Slots[dst].FrameNo;
  a->Slots[dst].FrameNo = frameNo;
  d->LastDst = dst;
  // Turned buffers give the turned width here, which is what the turned position functions expect.
  d->PerRow = static_cast<uint32_t>(a->FrameFormat.Width / 16);
  // A reference outside the buffers, such as -1 for none, becomes NULL.
  auto surface = [&](int i) { return i >= 0 && i < a->Allocated ? a->Slots[i].Surface : nullptr; };
  a->Ahi.IdctFrameStart(d->Handle, a->Slots[dst].Surface, surface(forward), surface(backward), d->Counter, 0);
  return ERR_NONE;
}

void FrameEnd(Idct* idct) {
  ImageonDecoder* d = AsDecoder(idct);
  if (!d->Handle) return;
  // The same counter value that FrameStart passed; it moves on after the frame is closed, so the
  // two must come in pairs.
  d->Owner->Ahi.IdctFrameEnd(d->Handle, d->Counter);
  ++d->Counter;
}

// Shows the buffer named by ShowNext when its time has come. The refusals below come before the
// output's state changes, so the caller can simply send the frame again.
ErrorCode Send(Idct* idct, Tick time, const FlowState* state) {
  ImageonDecoder* d = AsDecoder(idct);
  ImageonOutput* a = d->Owner;
  Overlay* o = &a->Base;
  if (d->ShowNext < 0) return ERR_NEED_MORE_DATA;
  const Tick current = state ? state->CurrTime : -1;
  bool atOnce = false;
  // A negative clock, or no state at all, means showing without regard to time.
  if (current < 0) {
    o->LastShownTime = time;
  } else {
    // While paused, one picture per clock value is enough.
    if (!o->Play && current == o->LastShownTime) return ERR_BUFFER_FULL;
    // With the clock at 1000, times up to 1654 are shown normally, 1655 to 1786 at once if there
    // are two staging surfaces, and later ones wait.
    if (time >= current + kTooEarly) {
      // With two staging surfaces a frame a little early is shown at once.
      if (!a->Slots[IMAGEON_MAX_BUFFERS + 1].Surface || time > current + kTooEarly + kEarlyGrace)
        return ERR_BUFFER_FULL;
      atOnce = true;
    }
    o->LastShownTime = current;
  }
  // The clock value -2 comes from OnResend: a picture shown again is not counted a second time.
  if (current != -2) ++o->Total;
  // FrameStart needs both indexes, because the overlay may still be reading the previous buffer
  // until the next blank.
  a->PreviousShown = a->Shown;
  a->Shown = d->ShowNext;
  if (!Staging(a)) {
    // Waiting for the chip is needed just when the buffer was the last one decoded into; older
    // ones were finished before.
    PointOverlay(a, a->Shown == d->LastDst);
  } else if (state && state->DropLevel != DROP_NONE) {
    // When frames are to be dropped the costly stretch is skipped and the old picture stays on the
    // screen, although Shown has moved on to the new buffer.
    ++o->Dropped;
  } else {
    StretchIntoStaging(a, atOnce);
  }
  return ERR_NONE;
}

ErrorCode DropFrame(Idct* idct, const FlowState* state, int counted) {
  Overlay_CountUnshown(&OwnerOf(idct)->Base, state, counted);
  return ERR_NONE;
}

void Invalidate(Idct* idct) {
  ImageonOutput* a = OwnerOf(idct);
  // -1 marks a buffer without a known picture.
  for (int i = 0; i < a->Allocated; ++i) a->Slots[i].FrameNo = -1;
}

ErrorCode LockBuffer(Idct* idct, int index, Planes planes, int32_t* brightness, VideoFormat* format) {
  ImageonOutput* a = OwnerOf(idct);
  // Converted from the DC scale to pixel levels, the reverse of the factor 8 in ApplyBrightness.
  // Brightness and format are given even when the index is refused.
  if (brightness) *brightness = AsDecoder(idct)->DcOffset / 8;
  if (format) *format = a->FrameFormat;
  if (index < 0 || index >= a->Allocated || !a->Device) {
    // The caller gets NULL planes instead of whatever the array held before.
    for (int i = 0; i < MAXPLANES; ++i) planes[i] = nullptr;
    return ERR_INVALID_PARAM;
  }
  // The chip may still be decoding into this buffer, and the processor is about to use it.
  a->Ahi.DrawIdle(a->Device, 0);
  return LockPlanes(a, index, planes);
}

void UnlockBuffer(Idct* idct, int index) {
  ImageonOutput* a = OwnerOf(idct);
  if (index >= 0 && index < a->Allocated && a->Device) UnlockPlanes(a, index);
}

// Fills in the functions that do not depend on orientation. The ones per macroblock follow from
// SelectDecoderOps, after Create has set HasDecoder.
ErrorCode CreateDecoder(ImageonDecoder* d) {
  IdctMembers& m = d->Base.M;
  m.Send = Send;
  m.DropFrame = DropFrame;
  m.Invalidate = Invalidate;
  m.LockBuffer = LockBuffer;
  m.UnlockBuffer = UnlockBuffer;
  m.FrameStart = FrameStart;
  m.FrameEnd = FrameEnd;
  m.GetFrame = nullptr;
  d->ShowNext = d->LastDst = -1;
  d->Property = 1;
  return ERR_NONE;
}

// --- params of AHII -----------------------------------------------------------------------

ErrorCode GetBuffered(ImageonDecoder*, uint32_t, void* out, size_t size) { return WriteInt(out, size, 1); }

ErrorCode OnResend(ImageonDecoder* d) {
  // The clock value -2 makes Send skip the timing and the count, and DROP_NONE makes it repeat the
  // stretch.
  const FlowState state{DROP_NONE, -2};
  return Send(&d->Base, -1, &state);
}

ErrorCode OnFlush(ImageonDecoder* d) {
  // Send answers ERR_NEED_MORE_DATA until another picture is named.
  d->ShowNext = -1;
  return ERR_NONE;
}

ErrorCode GetRounding(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  // The property has the opposite sense: 0 in the IDCT is rounding 1 here, and SetRounding turns
  // it round again.
  return WriteInt(out, size, d->Property == 0 ? 1 : 0);
}

ErrorCode SetRounding(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  // Without an open IDCT the value is not kept; Init starts with property 1 in any case.
  if (!d->Handle) return ERR_NONE;
  d->Property = v ? 0 : 1;
  d->Owner->Ahi.IdctPropSet(d->Handle, 3, &d->Property, 4);
  return ERR_NONE;
}

ErrorCode GetFormat(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(VideoFormat)) return ERR_INVALID_DATA;
  if (!d->Handle) return ERR_INVALID_DATA;
  const ImageonOutput* a = d->Owner;
  VideoFormat f = a->Base.InFormat.Video;
  // Reports the picture as it lies in the buffers: when they are turned against the input, width
  // and height change places and so does the direction bit.
  if ((f.Direction ^ a->FrameFormat.Direction) & DIR_SWAPXY) {
    std::swap(f.Width, f.Height);
    f.Direction ^= DIR_SWAPXY;
  }
  std::memcpy(out, &f, sizeof(f));
  return ERR_NONE;
}

ErrorCode SetFormat(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  ImageonOutput* a = d->Owner;
  Node* output = &a->Base.Base;
  // Init reads this flag to take the decoder's buffer size and open the IDCT. It is needed just
  // while the format is being set; afterwards the open handle marks decoder mode.
  a->DecoderFormat = true;
  PacketFormat f{};
  if (data && size == sizeof(VideoFormat)) {
    f.Type = PACKET_VIDEO;
    std::memcpy(&f.Video, data, sizeof(VideoFormat));
  }
  // The old format is cleared first, so that setting the same one again still closes and opens the
  // output. Data of another size stops after this and just closes it.
  PacketFormat none{};
  (void)Node_Set(output, OUTPUT_IN | PARAM_PIN_FORMAT, &none, sizeof(none));
  ErrorCode e = ERR_NONE;
  if (f.Type == PACKET_VIDEO) {
    e = Node_Set(output, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
    // Accepting the format is not enough: without an open IDCT the decoder could not work, so the
    // format is withdrawn again.
    if (e == ERR_NONE && !d->Handle) e = ERR_DEVICE;
    if (e != ERR_NONE) (void)Node_Set(output, OUTPUT_IN | PARAM_PIN_FORMAT, &none, sizeof(none));
  }
  a->DecoderFormat = false;
  return e;
}

ErrorCode GetOutputPin(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Pin)) return ERR_INVALID_DATA;
  Pin p{};
  p.Node_ = &d->Owner->Base.Base;
  p.Id = OUTPUT_IN;
  std::memcpy(out, &p, sizeof(p));
  return ERR_NONE;
}

ErrorCode GetOwnerNode(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_DATA;
  Node* node = &d->Owner->Base.Base;
  std::memcpy(out, &node, sizeof(node));
  return ERR_NONE;
}

// The decoder hands no packets on: it has no process function.
ErrorCode GetNoProcess(ImageonDecoder*, uint32_t, void* out, size_t size) {
  // Answers with a NULL function, and still insists on the size of a function pointer.
  if (!out || size != sizeof(PacketProcessFn)) return ERR_INVALID_DATA;
  const PacketProcessFn none = nullptr;
  std::memcpy(out, &none, sizeof(none));
  return ERR_NONE;
}

ErrorCode GetOutputFormat(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  if (!d->Handle) return ERR_INVALID_DATA;
  return Flow_GetFormat(&d->Owner->Base.InFormat, out, size);
}

ErrorCode GetBufCount(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  return WriteInt(out, size, d->Handle ? d->Owner->Usable : 0);
}

ErrorCode SetBufCount(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  ImageonOutput* a = d->Owner;
  // Asking for the present count leaves spares and placement alone.
  if (v == a->Usable) return ERR_NONE;
  if (!a->Device) return ERR_OUT_OF_MEMORY;
  // A count out of range is brought to the nearest possible one; the result still says whether the
  // buffers could be made.
  const int32_t count = std::clamp(v, 0, IMAGEON_MAX_BUFFERS);
  // Once the output is placed, a new count also re-places the picture, so
  // that it is never left without its staging surfaces until the next Update.
  const bool placed = a->Base.Initialised && a->Base.Blit && !a->RgbPath;
  const bool made = placed ? ArrangeBuffers(a, count) : SetBufferCount(a, count, 0);
  return made ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode SetShow(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  // An index in the spares or beyond becomes -1, so Send shows nothing for it. Negative values
  // pass through with the same effect.
  d->ShowNext = v < d->Owner->Usable ? v : -1;
  return ERR_NONE;
}

ErrorCode GetState(ImageonDecoder* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  return Idct_SaveBuffers(&d->Base, static_cast<IdctBufferState*>(out));
}

ErrorCode SetState(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(IdctBufferState)) return ERR_INVALID_DATA;
  // A local copy gives the restoring function aligned memory, whatever the caller passed.
  IdctBufferState state;
  std::memcpy(&state, data, sizeof(state));
  Idct_RestoreBuffers(&d->Base, &state);
  return ERR_NONE;
}

ErrorCode GetMode(ImageonDecoder*, uint32_t, void* out, size_t size) { return WriteInt(out, size, 0); }

ErrorCode SetMode(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  // Mode 0 is the one mode there is; others are refused instead of being stored.
  if (v != 0) return ERR_NOT_SUPPORTED;
  d->Mode = 0;
  return ERR_NONE;
}

ErrorCode SetAspect(ImageonDecoder* d, uint32_t, const void* data, size_t size) {
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  ImageonOutput* a = d->Owner;
  if (!a->Base.Initialised) return ERR_NOT_SUPPORTED;
  PacketFormat f = a->Base.InFormat;
  f.Video.Aspect = v;
  // Setting the format can run Init again, and the flag makes it choose the decoder's branch as
  // SetFormat does.
  a->DecoderFormat = true;
  const ErrorCode e = Node_Set(&a->Base.Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
  a->DecoderFormat = false;
  return e;
}

ErrorCode GetFrameNo(ImageonDecoder* d, uint32_t id, void* out, size_t size) {
  // Unsigned arithmetic: an id below the first one wraps to a huge number and fails the range
  // check too.
  const uint32_t i = id - IDCT_FRAME_NO;
  if (i >= static_cast<uint32_t>(d->Owner->Allocated)) return ERR_INVALID_PARAM;
  return WriteInt(out, size, d->Owner->Slots[i].FrameNo);
}

ErrorCode SetFrameNo(ImageonDecoder* d, uint32_t id, const void* data, size_t size) {
  const uint32_t i = id - IDCT_FRAME_NO;
  int32_t v;
  if (!ReadInt(data, size, &v)) return ERR_INVALID_DATA;
  if (i >= static_cast<uint32_t>(d->Owner->Allocated)) return ERR_INVALID_PARAM;
  d->Owner->Slots[i].FrameNo = v;
  return ERR_NONE;
}

}  // namespace

// Must run again whenever Swapped, IdctBug or HasDecoder changes, because the function pointers
// hold the choice. Mixing upright and turned functions within one frame would put blocks in the
// wrong places.
void SelectDecoderOps(ImageonOutput* a) {
  if (!a->HasDecoder) return;
  ImageonDecoder* d = &a->Decoder;
  IdctMembers& m = d->Base.M;
  const bool turned = a->Swapped;
  d->Transposed = turned;
  m.MbStart = turned ? MbStartTurned : MbStart;
  m.MbCopy = turned ? MbCopyTurned : MbCopy;
  // One function serves both motion calls, since the conversion takes six separate vectors either
  // way.
  m.MbMotion = m.MbMotion4 = turned ? MbMotionTurned : MbMotion;
  m.IntraBlock = turned ? IntraBlockTurned : IntraBlock;
  if (turned)
    m.InterBlock = a->IdctBug ? InterBlockTurnedCorrected : InterBlockTurned;
  else
    m.InterBlock = a->IdctBug ? InterBlockCorrected : InterBlock;
}

// The same values as kTransposed.Scan in a plain array that other files can use; taking them from
// the table keeps the two from drifting apart.
const uint8_t g_ImageonTransposedZigzag[64] = {
#define T(i) kTransposed.Scan[i]
    T(0),  T(1),  T(2),  T(3),  T(4),  T(5),  T(6),  T(7),  T(8),  T(9),  T(10), T(11), T(12),
    T(13), T(14), T(15), T(16), T(17), T(18), T(19), T(20), T(21), T(22), T(23), T(24), T(25),
    T(26), T(27), T(28), T(29), T(30), T(31), T(32), T(33), T(34), T(35), T(36), T(37), T(38),
    T(39), T(40), T(41), T(42), T(43), T(44), T(45), T(46), T(47), T(48), T(49), T(50), T(51),
    T(52), T(53), T(54), T(55), T(56), T(57), T(58), T(59), T(60), T(61), T(62), T(63)
#undef T
};

// Lengths outside 0 to 64 are brought to the nearest end of the table.
int Imageon_TransposedLength(int n) { return kTransposed.Length[std::clamp(n, 0, 64)]; }

// Packs nonzero levels as groups of three words: four runs of zeros, first in the top byte and
// 0xFF where unused, then four 16-bit levels, high half first. Levels 5, 0, 0, -3 give 0x0002FFFF,
// 0x0005FFFD and 0, then the end mark. The buffer needs room for 49 words: 16 full groups and the
// mark.
uint32_t Imageon_PackGroups(const int16_t* coefficients, int length, const uint8_t* scan, uint32_t* groups) {
  uint32_t count = 0, run = 0;
  int pair = 0;
  // A length above 64 gives no groups, just the end mark, and keeps the scan table from being read
  // past its end.
  for (int i = 0; length <= 64 && i < length; ++i) {
    const int16_t level = coefficients[scan[i]];
    if (level == 0) {
      ++run;
      continue;
    }
    // A group is opened when a level needs it, so zeros at the end of a block leave no empty group
    // behind.
    if (pair == 0) {
      uint32_t* fresh = groups + 3 * count++;
      fresh[0] = 0xFFFFFFFFu;
      fresh[1] = fresh[2] = 0;
    }
    uint32_t* g = groups + 3 * (count - 1);
    const int shift = 24 - 8 * pair;
    g[0] = (g[0] & ~(0xFFu << shift)) | (run << shift);
    // Without the cast to 16 bits a negative level would set the bits of its neighbour in the same
    // word.
    const uint32_t l = static_cast<uint16_t>(level);
    g[1 + pair / 2] |= (pair & 1) ? l : l << 16;
    pair = (pair + 1) & 3;
    run = 0;
  }
  groups[3 * count] = 0xFFFFFFFFu;
  return count;
}

bool Imageon_DriverAtLeast(const char* version, int minor) {
  int major = 0, low = 0;
  // A version that cannot be read as two numbers is accepted as new enough.
  if (!version || std::sscanf(version, "%d.%d", &major, &low) != 2) return true;  // counts as major 2
  // Major versions above 1 pass whatever their minor: 1.24 fails against 27, while 1.27 and 2.0
  // pass.
  return major > 1 || (major == 1 && low >= minor);
}

// Searches a program image for one routine by its instruction words and gives its byte offset.
// offset is written on success alone, and an ambiguous search counts as failure.
bool Imageon_FindUnMap(const uint8_t* image, size_t size, size_t* offset) {
  auto word = [&](size_t i) {
    uint32_t w;
    std::memcpy(&w, image + 4 * i, 4);
    return w;
  };
  if (!image || size < 32) return false;
  // The last 32 bytes are not used as starting points, and an image shorter than that has been
  // refused, so the subtraction cannot wrap.
  const size_t words = size / 4, limit = (size - 32) / 4;
  int found = 0;
  size_t candidate = 0, last = SIZE_MAX;
  for (size_t i = 0; i < limit; ++i) {
    if (word(i) != 0xE3A06A06u) continue;
    bool follows = false;
    // The second word must follow within seven words; the first one alone is not taken as a match.
    for (size_t k = 1; k <= 7 && i + k < words; ++k) follows = follows || word(i + k) == 0xE3866002u;
    if (!follows) continue;
    // Walks back up to 15 words to the nearest one whose upper half is 0xE92D, which is taken as
    // the routine's start.
    for (size_t k = 1; k <= 15 && k <= i; ++k)
      if ((word(i - k) >> 16) == 0xE92Du) {
        // Two matches that lead back to the same start are one routine and are counted once.
        if (i - k != last) {
          ++found;
          candidate = last = i - k;
        }
        break;
      }
  }
  if (found != 1) return false;
  *offset = candidate * 4;
  return true;
}

#define IMAGEON_FRAME_NO(i) MetaGet<GetFrameNo>(IDCT_FRAME_NO + (i)), MetaSet<SetFrameNo>(IDCT_FRAME_NO + (i))

const MetaEntry g_ImageonDecoderClass[] = {
    MetaClass(IMAGEON_DECODER_CLASS),
    MetaText(CTEXT_NAME, u"ATI IMAGEON Decoder"),
    MetaFlags(CFLAG_ABSTRACT),
    MetaPriority(IMAGEON_DECODER_PRIORITY),
    MetaSize<ImageonDecoder>(),
    MetaCreate<CreateDecoder>(),
    MetaGet<GetBuffered>(FLOW_BUFFERED),
    MetaEvent<OnResend>(FLOW_RESEND),
    MetaEvent<OnFlush>(FLOW_FLUSH),
    MetaGet<GetRounding>(IDCT_ROUNDING),
    MetaSet<SetRounding>(IDCT_ROUNDING),
    MetaGet<GetFormat>(IDCT_FORMAT),
    MetaSet<SetFormat>(IDCT_FORMAT),
    MetaType(IDCT_OUTPUT, TYPE_PIN | TFLAG_READONLY),
    MetaGet<GetOutputPin>(IDCT_OUTPUT),
    MetaGet<GetOutputFormat>(IDCT_OUTPUT | PARAM_PIN_FORMAT),
    MetaGet<GetNoProcess>(IDCT_OUTPUT | PARAM_PIN_PROCESS),
    MetaType(kOwnerParam, TYPE_NODE | TFLAG_READONLY),
    MetaGet<GetOwnerNode>(kOwnerParam),
    MetaGet<GetBufCount>(IDCT_BUF_COUNT),
    MetaSet<SetBufCount>(IDCT_BUF_COUNT),
    MetaSet<SetShow>(IDCT_SHOW),
    META_STORE(IDCT_SHOW, TYPE_INT, ImageonDecoder, ShowNext),
    META_STORE(IDCT_BUF_WIDTH, TYPE_INT, ImageonDecoder, BufWidth),
    META_STORE(IDCT_BUF_HEIGHT, TYPE_INT, ImageonDecoder, BufHeight),
    MetaGet<GetState>(IDCT_STATE),
    MetaSet<SetState>(IDCT_STATE),
    MetaGet<GetMode>(IDCT_MODE),
    MetaSet<SetMode>(IDCT_MODE),
    MetaSet<SetAspect>(IDCT_ASPECT),
    IMAGEON_FRAME_NO(0),
    IMAGEON_FRAME_NO(1),
    IMAGEON_FRAME_NO(2),
    IMAGEON_FRAME_NO(3),
    IMAGEON_FRAME_NO(4),
    IMAGEON_FRAME_NO(5),
    MetaEnd(IDCT_CLASS),
};

#define IMAGEON_SETTING(id, name, member) META_BOOL_SETTING(id, name, ImageonOutput, member)
// Read-only information; hex: shown in hexadecimal.
#define IMAGEON_INFO(id, name, member, type, hex)                                                                   \
  MetaName(id, name), MetaType(id, Type_WithFormat((type) | TFLAG_SAVE | TFLAG_READONLY, (hex) ? DISPLAY_HEX : 0)), \
      META_STORE(id, (type), ImageonOutput, member)

// Two of the settings need a function after they are set, because their values live on elsewhere:
// IdctBug in the chosen block function, NoRelease in a postponed end of the driver. The other
// switches are read at the moment they matter.
const MetaEntry g_ImageonOutputClass[] = {
    MetaClass(IMAGEON_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"ATI IMAGEON"),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(IMAGEON_OUTPUT_PRIORITY),
    MetaSize<ImageonOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Destroy>(),
    IMAGEON_SETTING(IMAGEON_IDCT_BUG, u"IDCTBug", IdctBug),
    MetaPostSet<IdctBugChanged>(IMAGEON_IDCT_BUG),
    IMAGEON_SETTING(IMAGEON_PRIMARY_REUSE, u"PrimaryReUse", PrimaryReUse),
    IMAGEON_SETTING(IMAGEON_LOW_BIT_DEPTH, u"LowBitDepth", LowBitDepth),
    IMAGEON_SETTING(IMAGEON_STRETCH_FLIP, u"StretchFlip", StretchFlip),
    IMAGEON_SETTING(IMAGEON_NO_RELEASE, u"NoRelease", NoRelease),
    MetaPostSet<NoReleaseChanged>(IMAGEON_NO_RELEASE),
    MetaName(IMAGEON_DEV_BMP, u"DevBmp"),
    MetaType(IMAGEON_DEV_BMP,
             Type_WithFormat(TYPE_BOOL | TFLAG_VOLATILE | TFLAG_SAVE | TFLAG_SETTING, DISPLAY_CHECKBOX)),
    MetaGet<GetDevBmp>(IMAGEON_DEV_BMP),
    MetaSet<SetDevBmp>(IMAGEON_DEV_BMP),
    MetaName(IMAGEON_NAME, u"Name"),
    MetaType(IMAGEON_NAME, TYPE_STRING | TFLAG_SAVE | TFLAG_READONLY),
    META_STORE_STRING(IMAGEON_NAME, ImageonOutput, Name),
    MetaName(IMAGEON_VERSION, u"Version"),
    MetaType(IMAGEON_VERSION, TYPE_STRING | TFLAG_SAVE | TFLAG_READONLY),
    META_STORE_STRING(IMAGEON_VERSION, ImageonOutput, Version),
    IMAGEON_INFO(IMAGEON_REVISION, u"Revision", Revision, TYPE_INT, false),
    IMAGEON_INFO(IMAGEON_CHIP_ID, u"ChipID", ChipId, TYPE_INT, true),
    IMAGEON_INFO(IMAGEON_REVISION_ID, u"RevisionID", RevisionId, TYPE_INT, false),
    IMAGEON_INFO(IMAGEON_TOTAL_MEM, u"TotalMem", TotalMem, TYPE_INT, false),
    IMAGEON_INFO(IMAGEON_INT_TOTAL, u"IntTotal", IntTotal, TYPE_INT, false),
    IMAGEON_INFO(IMAGEON_EXT_TOTAL, u"ExtTotal", ExtTotal, TYPE_INT, false),
    IMAGEON_INFO(IMAGEON_CAPS1, u"Caps1", Caps[0], TYPE_INT, true),
    IMAGEON_INFO(IMAGEON_CAPS1 + 1, u"Caps2", Caps[1], TYPE_INT, true),
    IMAGEON_INFO(IMAGEON_CAPS1 + 2, u"Caps3", Caps[2], TYPE_INT, true),
    IMAGEON_INFO(IMAGEON_CAPS1 + 3, u"Caps4", Caps[3], TYPE_INT, true),
    MetaName(IMAGEON_INT_FREE, u"IntFree"),
    MetaType(IMAGEON_INT_FREE, TYPE_INT | TFLAG_SAVE | TFLAG_READONLY),
    MetaGet<GetFree>(IMAGEON_INT_FREE),
    MetaName(IMAGEON_EXT_FREE, u"ExtFree"),
    MetaType(IMAGEON_EXT_FREE, TYPE_INT | TFLAG_SAVE | TFLAG_READONLY),
    MetaGet<GetFree>(IMAGEON_EXT_FREE),
    IMAGEON_INFO(IMAGEON_UNMAP, u"UnMap", UnMap, TYPE_POINTER, false),
    MetaEnd(OVERLAY_CLASS),
};
