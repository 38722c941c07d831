/*
 * Drives a hardware video overlay through a library bound at run time, either as a plain output or
 * as the target of a decoder. In blitter mode Blit converts a packet into the next frame of a ring
 * and flips to it. In decoder mode the nested decoder object turns macroblock calls into command
 * words and coefficient pairs for the chip, and IdctSend flips to the finished frame.
 * FormatByDecoder, raised while a format is set, picks the mode in Init, which must take the chip
 * before frames exist. Both modes share the frame handles, the indices Current, Previous and
 * Shown, and the applied attribute block. Update lays out the frames and places the overlay, and
 * Recover rebuilds everything after the chip reports itself lost.
 */
#include "video_out/pvr2700/pvr2700_output.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/text/date.h"
#include "platform/os/clock.h"
#include "platform/os/fault_guard.h"
#include "platform/gui/gdi.h"
#include "platform/os/mmio.h"
#include "platform/os/registry_store.h"
#include "platform/sim/hardware.h"
#include "platform/sim/pvr2700.h"
#include "video_out/single_user.h"

namespace {

constexpr const char16_t* kLibrary = u"PVRVADD.DLL";
// Update writes this colour, converted to the screen's pixel format, into the attribute block and
// hands it to the base as ColorKey. Both must agree with what the windows paint in the viewport,
// or the picture does not appear there.
constexpr uint32_t kColorKey = 0x200020;
// The one answer of the library that leads to Recover. LockFrame, SetupFrames and IdctFrameStart
// test for it; other non-zero answers count as plain failures.
constexpr int32_t kChipLost = 5;
constexpr const char16_t* kPlayerTitle = u"Windows Media";

// Taken in Create and given back at the end of Destroy, so a further output created in between
// fails with ERR_DEVICE.
SingleUser g_users;

Pvr2700Output* AsOut(Overlay* o) { return reinterpret_cast<Pvr2700Output*>(o); }
// The cast holds as long as the Idct record is the first member of Pvr2700Idct. The decoder
// members below reach the output's state this way, so Owner must be set before they run.
Pvr2700Output* OwnerOf(Idct* idct) { return reinterpret_cast<Pvr2700Idct*>(idct)->Owner; }

// Milliseconds: the virtual clock on simulated hardware, else the host's.
uint32_t NowMs() { return SimHw_Active() ? static_cast<uint32_t>(SimClock_Now() / 1000) : PlatClock_Ticks(); }
void Wait(uint32_t ms) { SimClock_Sleep(ms); }

// Low byte first, whatever the alignment of p. Bits above 16 are dropped, so a negative coordinate
// goes out in two's complement: -8 becomes F8 FF.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
// Offset 28 holds a 32-bit word that Update writes as 0 or 1, low byte first, so this one byte
// decides. Blit and IdctSend flip only when it is set in the block last applied.
bool Visible(const uint8_t* a) { return a[28] != 0; }

// --- the chip ---------------------------------------------------------------------------

// Takes the chip: 4 tries 50 ms apart; when they fail and the CloseWMP
// setting allows it (its text tells the user), WM_CLOSE goes to the last
// top-level "Windows Media" window, once, and 4 more tries follow.
bool CloseWmp(Pvr2700Output* out) {
  bool closed = false;
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      // The wait lies between tries, not before the first, so a round of four failures costs 150
      // ms and a chip that is free costs nothing.
      if (i > 0) Wait(50);
      if (out->Api.Initialise(0) == 0) {
        out->ChipHeld = true;
        return true;
      }
    }
    // The closed flag limits this to two rounds: after the message was posted, a second round of
    // four failures ends here instead of posting again.
    if (!out->CloseWmp || closed) break;
    int32_t found = -1;
    for (int32_t i = 0; i < SimWin_Count(); ++i) {
      std::u16string title;
      bool popup;
      if (SimWin_Get(i, &title, &popup) && !popup && title.substr(0, 64) == kPlayerTitle) found = i;
    }
    if (found < 0) break;
    SimWin_PostClose(found);
    closed = true;
  }
  Error_Report(out, nullptr, PVR2700_OUTPUT_CLASS, 0x400);
  return false;
}

// Black in 4:2:0 is luma 0 with both chroma planes at 128. The chroma rows step by the full pitch
// and hold the two planes half a pitch apart: for 320 x 240 with pitch 512 they start at byte
// 122880, the second plane 256 bytes further. Bytes between the width and the pitch are left
// alone.
void ClearFrame(const VideoFormat& f, uint8_t* p, int32_t pitch) {
  for (int32_t y = 0; y < f.Height; ++y) std::memset(p + static_cast<ptrdiff_t>(y) * pitch, 0, static_cast<size_t>(f.Width));
  uint8_t* c = p + static_cast<ptrdiff_t>(pitch) * f.Height;
  for (int32_t y = 0; y < f.Height / 2; ++y) {
    std::memset(c + static_cast<ptrdiff_t>(y) * pitch, 128, static_cast<size_t>(f.Width / 2));
    std::memset(c + static_cast<ptrdiff_t>(y) * pitch + pitch / 2, 128, static_cast<size_t>(f.Width / 2));
  }
}

// The three planes of an IMC4 picture in one block.
void Imc4Planes(uint8_t* base, int32_t pitch, int32_t height, void** planes) {
  const ptrdiff_t luma = static_cast<ptrdiff_t>(pitch) * height;
  planes[0] = base;
  planes[1] = base + luma;
  planes[2] = base + luma + pitch / 2;
}

bool HasBackup(const Pvr2700Output* out, int32_t i) { return out->Backup[i][0] != nullptr; }

// The first pointer owns the whole block, so it alone is freed; the others are just cleared. An
// empty slot passes through unharmed, as free accepts null.
void FreeBackup(Pvr2700Output* out, int32_t i) {
  std::free(out->Backup[i][0]);
  for (void*& p : out->Backup[i]) p = nullptr;
}

// Backups beyond the frames go, except those a restored state brings.
void FreeSurplusBackups(Pvr2700Output* out) {
  // While IdctSetState runs, backups are adopted before their frames exist. With 1 frame allocated
  // and 3 restored backups, freeing starts at slot 3; going by Allocated alone would free slots 1
  // and 2 before they were copied.
  for (int32_t i = std::max(out->Allocated, out->RestoredBackups); i < PVR2700_MAX_FRAMES; ++i) FreeBackup(out, i);
}

// A backup of frame i in the frame format (its own pitch), cleared black.
ErrorCode AllocBackup(Pvr2700Output* out, int32_t i) {
  FreeBackup(out, i);
  VideoFormat f = out->FrameFormat;
  f.Pitch = f.Width;
  void* block = nullptr;
  // Full-pitch luma rows plus half as many full-pitch chroma rows: 320 x 240 needs 76800 + 38400 =
  // 115200 bytes. The old backup is already gone here, so a failure leaves the slot empty, which
  // HasBackup reports.
  const size_t size = static_cast<size_t>(f.Pitch) * f.Height * 3 / 2;
  if (f.Width <= 0 || f.Height <= 0 || posix_memalign(&block, 16, size) != 0) return ERR_OUT_OF_MEMORY;
  ClearFrame(f, static_cast<uint8_t*>(block), f.Pitch);
  out->Backup[i][0] = block;
  out->BackupFormat[i] = f;
  return ERR_NONE;
}

// The format of a picture turned to no direction, for copies that turn it
// explicitly.
VideoFormat Unturned(VideoFormat f) {
  // Calls to VOut_CopyFrame get both formats through this, so that a plain copy does not turn the
  // picture. Where a turn is wanted, SetupFrames passes it separately.
  f.Direction = 0;
  return f;
}

void Done(Overlay* o);
void Recover(Pvr2700Output* out);
void Update(Overlay* o);

// Maps a frame: planes 0-2 (IMC4: U and V side by side below the luma).
ErrorCode LockFrame(Pvr2700Output* out, int32_t index, void** planes, bool recovery) {
  // On success the frame stays mapped until the caller ends the access with FrameEndAccess. The
  // call also writes the chip's pitch into FrameFormat.Pitch, so code that needs the pitch must
  // read it after locking, not before.
  if (index < 0 || index >= out->Allocated) return ERR_INVALID_PARAM;
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* p = nullptr;
    const int32_t answer = out->Api.FrameBeginAccess(out->Handles[index], &p, &out->FrameFormat.Pitch, 1);
    if (answer == 0) {
      auto* b = static_cast<uint8_t*>(p);
      const ptrdiff_t luma = static_cast<ptrdiff_t>(out->FrameFormat.Pitch) * out->FrameFormat.Height;
      planes[0] = b;
      planes[1] = b + luma;
      planes[2] = b + luma + out->FrameFormat.Pitch / 2;
      return ERR_NONE;
    }
    // Recover is tried once, and not from within itself or Init. Callers that walk the frames,
    // such as SetupFrames and the state functions, pass recovery as false because a rebuild would
    // replace the handles under their loop.
    if (answer != kChipLost || !recovery || out->Recovering || attempt > 0) break;
    Recover(out);
    // Recover frees and allocates the frames again and may end up with fewer, so the index checked
    // at the top has to be checked once more before the second attempt.
    if (!out->ChipHeld || index >= out->Allocated) break;
  }
  return ERR_DEVICE;
}

ErrorCode SetFrameCount(Pvr2700Output* out, int32_t count, int32_t extra) {
  // Update places nothing with fewer than two frames, so a lone frame gets an extra one: count 1,
  // extra 0 becomes 1 + 1. A count of 0 stays 0.
  if (count > 0 && count + extra < 2) ++extra;
  if (count + extra > PVR2700_MAX_FRAMES) return ERR_INVALID_PARAM;
  const int32_t wanted = count + extra;
  // Shrinking frees the tail. Going from 4 frames to 2 releases handles 2 and 3 in one call, and
  // the backups of those slots go after Allocated was lowered, as FreeSurplusBackups works from
  // it.
  if (wanted < out->Allocated) {
    out->Api.FrameFree(&out->Handles[wanted], out->Allocated - wanted);
    out->Allocated = wanted;
    out->Count = count;
    out->Extra = extra;
    FreeSurplusBackups(out);
    return ERR_NONE;
  }
  ErrorCode e = ERR_NONE;
  while (out->Allocated < wanted) {
    const int32_t i = out->Allocated;
    // Sampled before AllocBackup below, because the fresh black backup made there must not count
    // as a kept picture. A slot that had one already is neither cleared nor loses its frame
    // number.
    const bool had = HasBackup(out, i);
    if (out->DecoderMode && !had && AllocBackup(out, i) != ERR_NONE) {
      e = ERR_OUT_OF_MEMORY;
      break;
    }
    // Frames are requested one by one, so that when the chip runs out the ones obtained so far
    // remain usable and the counters describe them.
    if (out->Api.FrameAllocate(&out->Handles[i], 1) != 0) {
      e = ERR_OUT_OF_MEMORY;
      break;
    }
    // A frame whose backup came before holds that backup's picture later.
    void* p = nullptr;
    int32_t pitch = 0;
    if (!had && out->Api.FrameBeginAccess(out->Handles[i], &p, &pitch, 1) == 0) {
      ClearFrame(out->FrameFormat, static_cast<uint8_t*>(p), pitch);
      // The pitch is chosen by the chip, not derived from the width, and is taken over here from
      // the first access.
      out->FrameFormat.Pitch = pitch;
      out->Api.FrameEndAccess(out->Handles[i]);
    }
    // A frame whose picture is kept keeps its number (the decoder goes on
    // predicting from it).
    if (!had) out->FrameNo[i] = -1;
    ++out->Allocated;
    // The decoder's own frames are served first and extras get the rest. With count 3 and extra 1,
    // two frames allocated read as 2 + 0, and four as 3 + 1.
    out->Count = std::min(out->Allocated, count);
    out->Extra = out->Allocated - out->Count;
  }
  out->Count = std::min(out->Allocated, count);
  out->Extra = out->Allocated - out->Count;
  FreeSurplusBackups(out);
  return e;
}

// Backups stay on purpose: in decoder mode SetupFrames frees the frames and then fills the new
// ones from them. Done frees the backups separately.
void FreeFrames(Pvr2700Output* out) {
  if (out->Allocated > 0) out->Api.FrameFree(out->Handles, out->Allocated);
  out->Allocated = out->Count = out->Extra = 0;
}

void SetColour(Pvr2700Output* out) {
  // The settings are centred on 0 and the chip's on 0x80, so a neutral brightness or contrast of 0
  // goes out as 128. Saturation and the colour offsets travel in the conversion matrix instead.
  out->Api.OverlayBrightness(out->Brightness + 0x80);
  out->Api.OverlayContrast(out->Contrast + 0x80);
  int16_t m[9];
  Pvr2700_ColourMatrix(out->Saturation, out->OffsetR, out->OffsetG, out->OffsetB, m);
  out->Api.OverlaySetColorspaceConversion(m);
}

void ApplyAttributes(Pvr2700Output* out, const uint8_t* a) {
  for (int i = 0; i < 2 && i < out->Allocated; ++i) out->Api.OverlaySetAttributes(a, out->Handles[i]);
}

void Flip(Pvr2700Output* out, int32_t index) {
  // An index outside the frames, such as a Shown of -1, is ignored without a report.
  if (index >= 0 && index < out->Allocated) out->Api.OverlayFlipSurface(out->Handles[index], 0);
}

// A word of the chip's registers read under a fault guard: false when the
// read faults (nothing is mapped there on this device).
bool ProbeWord(uintptr_t address, uint32_t* value) {
  FaultGuard guard;
  // Both locals change between sigsetjmp and a possible jump back; without volatile their values
  // would be indeterminate after the jump. On a fault ok keeps its false. The second argument of
  // sigsetjmp saves the signal mask, so that a later probe can catch a fault again.
  volatile bool ok = false;
  volatile uint32_t v = 0;
  FaultGuard_Arm(&guard);
  if (sigsetjmp(guard.Jump, 1) == 0) {
    v = Mmio_Read32(reinterpret_cast<const volatile void*>(address));
    ok = true;
  }
  FaultGuard_Disarm(&guard);
  *value = v;
  return ok;
}

void ReadRotation(Pvr2700Output* out) {
  Overlay* o = &out->Base;
  Context* ctx = Context_Of(o);
  out->DisplayDirection = 0;
  // A null ScanLine tells WaitScanline that there is no line counter to wait on; frames that come
  // early are then refused instead of waited for.
  out->ScanLine = nullptr;
  PlatRawFrameBufferInfo info{};
  PlatDc* dc = PlatGdi_GetDC();
  const bool raw = dc && PlatGdi_ExtEscape(dc, PLATGDI_GETRAWFRAMEBUFFER, 0, nullptr, sizeof(info), &info) > 0 &&
                   info.FramePointer;
  if (dc) PlatGdi_ReleaseDC(dc);
  if (raw) {
    int32_t width = info.PixelsX, height = info.PixelsY;
    const int64_t sx = std::abs(int64_t{info.StrideX}), sy = std::abs(int64_t{info.StrideY});
    // The strides show how the panel's memory really runs. A 320 x 240 screen with a 480-byte step
    // in x and 2 bytes in y has sy below sx * 320, so the panel is taken as 240 wide and 320 high.
    // The height found here is used below to judge the line registers.
    if (sy < sx * width) std::swap(width, height);
    int32_t dir;
    if (sy < sx) {
      dir = info.StrideX < 0 ? 5 : 1;
      if (info.StrideY < 0) dir |= DIR_MIRRORX;
    } else {
      dir = info.StrideX < 0 ? DIR_MIRRORX : 0;
      if (info.StrideY < 0) dir |= DIR_MIRRORY;
    }
    const int32_t rotation = std::max(0, Platform_GetRotation(ctx));
    out->DisplayDirection = PixFmt_CombineDirection(0, dir, rotation);
    out->SectionBase = reinterpret_cast<uintptr_t>(info.FramePointer) & ~uintptr_t{0xFFFFF};
    out->LinesPerFrame = -1;
    out->TargetLine = 0;
    // The chip's registers lie 64 MB past the frame buffer's 1 MB section;
    // on a device without the chip nothing may be mapped there, so every
    // read goes through a fault guard and a fault ends the probe.
    uint32_t id = 0, lines = 0, first = 0, last = 0;
    const uintptr_t b = out->SectionBase;
    // The order of the tests matters: the identity word is read first, and the other registers are
    // touched only after it matched.
    if (ProbeWord(b + 0x3FE0FF0, &id) && (id & 0xFFFFFF) == 0x727189 && ProbeWord(b + 0x3FE2164, &lines) &&
        ProbeWord(b + 0x3FE2168, &first) && ProbeWord(b + 0x3FE216C, &last)) {
      out->FramePeriod = 273;
      out->LinesPerFrame = static_cast<int32_t>(lines & 0xFFF);
      const int32_t firstLine = static_cast<int32_t>(first & 0xFFF), lastLine = static_cast<int32_t>(last & 0xFFF);
      // FramePeriod counts 1/16384 s, so 273 is about 16.7 ms. With 340 lines per frame this gives
      // 340 * 16384 / 273000 = 20 lines per millisecond, rounded down.
      out->LinesPerMs = static_cast<int32_t>(int64_t{out->LinesPerFrame} * 16384 / (int64_t{out->FramePeriod} * 1000));
      // The counter is used only if the registers describe a believable screen: the last line
      // inside the frame and at least the panel's height between first and last. Otherwise
      // ScanLine stays null. The target lies 16 lines before the last line.
      if (out->LinesPerFrame >= lastLine && lastLine - firstLine >= height) {
        out->TargetLine = lastLine - 16;
        out->ScanLine = reinterpret_cast<const volatile uint32_t*>(b + 0x3FE2308);
      }
    }
  }
  // Without a frame buffer the display driver of a plain system may tell
  // its rotation in the registry.
  out->RegistryRotation = false;
  PlatRegKey key;
  uint32_t rotate = 0;
  if (!raw && Device_Of(o)->Type == DEVICE_TYPE_CE &&
      PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display\\Intel", false, &key) == ERR_NONE &&
      PlatReg_ReadDword(&key, u"Rotate", &rotate) == ERR_NONE) {
    // The flag reaches beyond this function: SetupFrames then turns the frames themselves even
    // with IdctRotate off, Init refuses 4:2:2 input, and Update sets the word at offset 32 of the
    // attributes. Angles other than 90, 180 and 270 add no turn.
    out->RegistryRotation = true;
    const int32_t add = rotate == 90 ? 3 : rotate == 180 ? 6 : rotate == 270 ? 5 : 0;
    out->DisplayDirection = PixFmt_CombineDirection(out->DisplayDirection, add, 0);
  }
  VideoFormat& s = o->Surface.Video;
  Platform_GetScreenFormat(ctx, &s);
  const int32_t rotation = Platform_GetRotation(ctx);
  s.Direction = rotation < 0 ? 0 : rotation;
  if (s.Direction & DIR_SWAPXY) std::swap(s.Width, s.Height);
}

// Lays the frames out for the direction in force; true when they were rebuilt.
bool SetupFrames(Pvr2700Output* out) {
  Overlay* o = &out->Base;
  out->OverlayFx = o->Fx;
  out->FrameFx = BlitFx{};
  // The blitter converts at a scale of 1.0 (0x10000) and keeps just the dither flag. The zoom
  // stays in OverlayFx, for the overlay to carry out.
  out->FrameFx.Flags = o->Fx.Flags & BLITFX_DITHER;
  out->FrameFx.ScaleX = out->FrameFx.ScaleY = 0x10000;
  const int32_t fxDir = o->Fx.Direction, surface = o->Surface.Video.Direction;
  int32_t frameDir;
  // Here the frames stay unturned and the overlay does the whole rotation. 4:2:2 input needs this,
  // as its writers know no rotation. In the other branch the blitter or the turned macroblock
  // writers bring the frames into the display's direction, and the overlay adds just the rest.
  if (out->DecoderMode && !out->RegistryRotation && (!out->IdctRotate || out->Input422)) {
    frameDir = 0;
    out->OverlayDirection = PixFmt_CombineDirection(0, fxDir, surface);
  } else {
    frameDir = PixFmt_CombineDirection(0, fxDir, out->DisplayDirection);
    out->OverlayDirection = PixFmt_CombineDirection(out->DisplayDirection, 0, surface);
  }
  if (frameDir & DIR_SWAPXY) std::swap(out->OverlayFx.ScaleX, out->OverlayFx.ScaleY);
  // An odd number of axis swaps among the three directions turns the scan-line wait off, just as a
  // disabled VSync setting does.
  out->NoScanWait = !out->VSync || ((out->OverlayDirection ^ out->DisplayDirection ^ surface) & DIR_SWAPXY);
  const int32_t newDir = PixFmt_CombineDirection(o->InFormat.Video.Direction, frameDir, 0);
  // Frames cover whole macroblocks: a height of 180 gave LastY 176 in Init and gives 192 here.
  int32_t w = out->Mb.LastX + 16, h = out->Mb.LastY + 16;
  if (newDir & DIR_SWAPXY) std::swap(w, h);
  // The direction alone decides about a rebuild. Init and Recover therefore set it to -1, which
  // forces one; a new size has to come through Init.
  if (newDir == out->FrameFormat.Direction) return false;
  // The overlay is hidden first, as the frames it shows are about to be freed.
  if (out->AttributesApplied) {
    Wait(50);
    out->Attributes[28] = 0;
    ApplyAttributes(out, out->Attributes);
    Wait(20);
  }
  const int32_t count = out->Count, extra = out->Extra;
  // Keep the content: every frame in its backup (decoder mode), or the
  // frame on screen in a copy.
  const VideoFormat old = out->FrameFormat;
  void* temp[MAXPLANES] = {};
  bool haveTemp = false;
  if (out->DecoderMode) {
    for (int32_t i = 0; i < out->Allocated; ++i) {
      void* planes[MAXPLANES] = {};
      // The backup is tested before the lock, so skipping a frame without one leaves no access
      // open.
      if (!HasBackup(out, i) || LockFrame(out, i, planes, false) != ERR_NONE) continue;
      if (out->BackupFormat[i].Width != old.Width || out->BackupFormat[i].Height != old.Height)
        (void)AllocBackup(out, i);
      if (HasBackup(out, i)) {
        void* backup[MAXPLANES] = {};
        Imc4Planes(static_cast<uint8_t*>(out->Backup[i][0]), out->BackupFormat[i].Pitch, old.Height, backup);
        const VideoFormat src = Unturned(out->FrameFormat), dst = Unturned(out->BackupFormat[i]);
        (void)VOut_CopyFrame(o, &src, &dst, planes, backup, nullptr);
        // This mark tells the copy back which backups hold a picture in the old direction. A
        // backup without it, for instance one newly made black, is not copied back.
        out->BackupFormat[i].Direction = old.Direction;
      }
      out->Api.FrameEndAccess(out->Handles[i]);
    }
  } else if (out->Current >= 0 && out->Current < out->Allocated && old.Width > 0) {
    void* planes[MAXPLANES] = {};
    uint8_t* block = nullptr;
    // Blitter mode keeps no backups, so the one picture on screen goes into a temporary block. The
    // width test above skips the first set-up, where the format still has size 0.
    const size_t size = static_cast<size_t>(old.Width) * old.Height * 3 / 2;
    if (LockFrame(out, out->Current, planes, false) == ERR_NONE) {
      if (posix_memalign(reinterpret_cast<void**>(&block), 16, size) == 0) {
        Imc4Planes(block, old.Width, old.Height, temp);
        VideoFormat dst = Unturned(old);
        dst.Pitch = old.Width;
        const VideoFormat src = Unturned(out->FrameFormat);
        haveTemp = VOut_CopyFrame(o, &src, &dst, planes, temp, nullptr) == ERR_NONE;
        if (!haveTemp) std::free(block);
      }
      out->Api.FrameEndAccess(out->Handles[out->Current]);
    }
  }
  FreeFrames(out);
  // The indices are repaired for new handles: the picture to keep is the one chosen for showing,
  // Previous no longer means anything, and the overlay must be flipped to a new handle before it
  // is shown.
  if (out->Shown >= 0) out->Current = out->Shown;
  out->FlipBeforeShow = true;
  out->Previous = -1;
  if (out->Current >= count) out->Current = 0;
  // The height goes first in this call. If the chip is lost, Recover runs this function again with
  // Recovering set, which stops a further recursion. The temporary picture is given up then, and
  // has to be freed before the early return.
  if (out->Api.FrameDimensions(h, w) == kChipLost && !out->Recovering) {
    if (haveTemp) std::free(temp[0]);
    Recover(out);
    return true;
  }
  out->FrameFormat.Direction = newDir;
  out->FrameFormat.Width = w;
  out->FrameFormat.Height = h;
  out->FrameFormat.Pitch = w;
  (void)SetFrameCount(out, count, extra);
  // Put the content back, turned into the new direction.
  const int32_t turn = PixFmt_CombineDirection(old.Direction, 0, newDir);
  const VideoFormat dst = Unturned(out->FrameFormat);
  // An old direction of -1 means there was no earlier layout, and so nothing to put back.
  for (int32_t i = 0; i < out->Allocated && old.Direction >= 0; ++i) {
    const bool fromTemp = !out->DecoderMode && haveTemp && i == out->Current;
    if (!fromTemp && !(out->DecoderMode && HasBackup(out, i) && out->BackupFormat[i].Direction == old.Direction)) continue;
    void* planes[MAXPLANES] = {};
    if (LockFrame(out, i, planes, false) != ERR_NONE) continue;
    VideoFormat src = Unturned(old);
    void* from[MAXPLANES] = {};
    if (fromTemp) {
      src.Pitch = old.Width;
      std::copy(std::begin(temp), std::end(temp), std::begin(from));
    } else {
      src.Pitch = out->BackupFormat[i].Pitch;
      Imc4Planes(static_cast<uint8_t*>(out->Backup[i][0]), src.Pitch, old.Height, from);
    }
    (void)VOut_CopyFrameDirected(o, &src, &dst, from, planes, turn);
    out->Api.FrameEndAccess(out->Handles[i]);
  }
  if (haveTemp) std::free(temp[0]);
  return true;
}

ErrorCode Init(Overlay* o) {
  Pvr2700Output* out = AsOut(o);
  out->NoScanWait = !out->VSync;
  out->Allocated = out->Count = out->Extra = 0;
  out->Input422 = false;
  const PixelFormat& pf = o->InFormat.Video.Pixel;
  // FormatByDecoder is up only while SetFormat or IdctSetAspect passes a format to the input pin.
  // The decoder writes planar 4:2:0, or 4:2:2 when no registry rotation asks for turned frames. In
  // blitter mode the format is not restricted here.
  if (out->FormatByDecoder && !PixFmt_IsPlanar420(&pf)) {
    if (out->RegistryRotation || !PixFmt_IsPlanar422(&pf)) return ERR_NOT_SUPPORTED;
    out->Input422 = true;  // intra pictures, written into 4:2:0 frames
  }
  // Held through the whole set-up, so that a chip lost in between ends in an error rather than in
  // Recover working on a half-built output.
  out->Recovering = true;
  if (!CloseWmp(out)) {
    out->Recovering = false;
    return ERR_NOT_SUPPORTED;
  }
  if (out->Api.VdispInitialise(0) != 0) {
    out->Recovering = false;
    Done(o);
    return ERR_DEVICE;
  }
  out->DecoderMode = out->FormatByDecoder;
  out->DisplayInit = true;
  out->FirstUpdate = true;
  std::memset(out->Attributes, 0, sizeof(out->Attributes));
  out->AttributesApplied = false;
  out->Brightness = out->Contrast = out->Saturation = out->OffsetR = out->OffsetG = out->OffsetB = 0;
  out->LastFlip = NowMs();
  out->SectionBase = 0;
  out->Rounding = 0;
  const int32_t w = out->DecoderMode ? out->DecBufWidth : o->InFormat.Video.Width;
  const int32_t h = out->DecoderMode ? out->DecBufHeight : o->InFormat.Video.Height;
  // The left edge of the last macroblock column: a width of 720 gives 704, and 100 gives 112 - 16
  // = 96. The clamp keeps a size of 0 at 0. The writers get the full extent back by adding 16.
  out->Mb.LastX = std::max(0, ((w + 15) & ~15) - 16);
  out->Mb.LastY = std::max(0, ((h + 15) & ~15) - 16);
  if (out->DecoderMode) {
    // The decoder's frames start from an unturned picture, so the input format is brought to
    // direction 0 with its sides exchanged to match.
    if (o->InFormat.Video.Direction & DIR_SWAPXY) std::swap(o->InFormat.Video.Width, o->InFormat.Video.Height);
    o->InFormat.Video.Direction = 0;
  } else if (o->InFormat.Video.Direction & DIR_SWAPXY) {
    // In blitter mode the direction is kept, so the extents are stored unturned here; SetupFrames
    // exchanges them again for a turned frame.
    std::swap(out->Mb.LastX, out->Mb.LastY);
  }
  out->Shown = out->Previous = -1;
  out->Current = 0;
  ReadRotation(out);
  out->FrameFormat = o->InFormat.Video;
  out->FrameFormat.Direction = -1;
  out->FrameFormat.Aspect = 0x10000;
  out->FrameFormat.Width = out->FrameFormat.Height = out->FrameFormat.Pitch = 0;
  out->FrameFormat.Pixel = PixelFormat{};
  out->FrameFormat.Pixel.Flags = PF_FOURCC;
  out->FrameFormat.Pixel.FourCC = FOURCC("IMC4");
  SetColour(out);
  (void)SetupFrames(out);
  // SetupFrames ran with a count of 0, so it fixed the dimensions but allocated nothing; the
  // frames come here. Decoder mode gets 2 and blitter mode 3, or as many as a state being restored
  // brings: 4 restored pictures ask for 4 frames.
  ErrorCode e = SetFrameCount(out, std::max(3 - (out->DecoderMode ? 1 : 0), out->RestoredBackups), 0);
  out->Recovering = false;
  if (e == ERR_NONE && out->Allocated == 0) e = ERR_DEVICE;
  if (e != ERR_NONE) Done(o);
  o->IsOverlay = 1;
  o->ColorKey = kColorKey;
  return e;
}

// Releases in the reverse order of Init: display, frames, chip. Flags and counters guard the
// steps, so a second call, as after a failed Init or IdctGetState, finds nothing left to release.
// Without the library the entry points are unbound, hence the early return.
void Done(Overlay* o) {
  Pvr2700Output* out = AsOut(o);
  if (!out->Library) return;
  if (out->DisplayInit) out->Api.VdispDeinitialise();
  out->DisplayInit = false;
  FreeFrames(out);
  for (int32_t i = 0; i < PVR2700_MAX_FRAMES; ++i) FreeBackup(out, i);
  if (out->ChipHeld) out->Api.Deinitialise();
  out->ChipHeld = false;
}

void Recover(Pvr2700Output* out) {
  // Saved first, because FreeFrames sets both to 0.
  const int32_t count = out->Count, extra = out->Extra;
  if (out->DisplayInit) out->Api.VdispDeinitialise();
  out->DisplayInit = false;
  FreeFrames(out);
  if (out->ChipHeld) out->Api.Deinitialise();
  out->ChipHeld = false;
  out->Recovering = true;
  if (CloseWmp(out)) {
    if (out->Api.VdispInitialise(0) == 0) {
      out->DisplayInit = true;
      std::memset(out->Attributes, 0, sizeof(out->Attributes));
      out->AttributesApplied = false;
      // The direction of -1 makes SetupFrames build anew. Update below calls SetupFrames once
      // more, finds the direction unchanged and leaves the new frames alone.
      out->FrameFormat.Direction = -1;
      out->FirstUpdate = true;
      out->LastKick = NowMs() - 10000;
      SetColour(out);
      (void)SetupFrames(out);
      (void)SetFrameCount(out, count, extra);
      Update(&out->Base);
    } else {
      // With the display part unavailable the chip is given back. ChipHeld stays false, and Blit
      // and IdctFrameStart answer ERR_DEVICE until a later Init succeeds.
      out->Api.Deinitialise();
      out->ChipHeld = false;
    }
  }
  out->Recovering = false;
}

void Update(Overlay* o) {
  Pvr2700Output* out = AsOut(o);
  if (!out->DisplayInit) return;
  // This comes first because everything below depends on its results: the frame format, OverlayFx
  // and OverlayDirection.
  const bool rebuilt = SetupFrames(out);
  const BlitFx& fx = o->Fx;
  if (fx.Brightness != out->Brightness || fx.Contrast != out->Contrast || fx.Saturation != out->Saturation ||
      fx.RedOffset != out->OffsetR || fx.GreenOffset != out->OffsetG || fx.BlueOffset != out->OffsetB) {
    out->Brightness = fx.Brightness, out->Contrast = fx.Contrast, out->Saturation = fx.Saturation;
    out->OffsetR = fx.RedOffset, out->OffsetG = fx.GreenOffset, out->OffsetB = fx.BlueOffset;
    SetColour(out);
  }
  o->ColorKey = kColorKey;
  Rect dst{}, src{};
  PixFmt_TransformRect(&o->Viewport, &dst, &o->Surface.Video);
  const Rect whole{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  PixFmt_TransformRect(&whole, &src, &o->InFormat.Video);
  const int32_t frameDir = out->FrameFormat.Direction;
  if (out->DecoderMode) {
    Rect fs = src;
    if (frameDir & DIR_SWAPXY) {
      std::swap(fs.x, fs.y);
      std::swap(fs.Width, fs.Height);
    }
    // Macroblock padding lies at the right and bottom of the unturned frame, so mirroring moves
    // the picture away from the origin: 700 columns in a frame 720 wide start at 720 - 700 - 0 =
    // 20.
    if (frameDir & DIR_MIRRORX) fs.x = out->FrameFormat.Width - fs.Width - fs.x;
    if (frameDir & DIR_MIRRORY) fs.y = out->FrameFormat.Height - fs.Height - fs.y;
    out->FrameSource = fs;
    o->Caps = 0;
  } else {
    out->FrameSource = Rect{0, 0, out->FrameFormat.Width, out->FrameFormat.Height};
    Rect input = src;
    if (o->Blit && Blit_Setup(o->Blit, &out->FrameFormat, &o->InFormat.Video, &out->FrameFx, &o->Caps) == ERR_NONE)
      Blit_FitRects(o->Blit, &out->FrameSource, &input);
  }
  o->Caps |= 0x1E;
  BlitFx place = out->OverlayFx;
  place.Direction = out->OverlayDirection;
  (void)Blit_PlaceScaledFull(&dst, &out->FrameSource, &place, 2, 2, 0x4000, 0x80000);
  PixFmt_UntransformRect(&dst, &o->OutRect, &o->Surface.Video);
  o->DstRect = dst;
  o->SrcRect = src;
  // The base calls Show when the shown state changed (also to hide the
  // picture before the output is released); it is not recomputed then.
  if (!out->InShow) Overlay_UpdateVisibility(o);
  // The viewport shows the colour key: the windows repaint it.
  if (o->ColorKey != -1) Platform_RedrawRect(Context_Of(o), &o->Viewport, true, nullptr);
  // Fewer than two frames cannot be given attributes; the rectangles above are still valid for the
  // base.
  if (out->Allocated < 2) return;
  // In decoder mode the overlay also stays hidden until the decoder has told its buffer size.
  bool visible = o->Shown != 0;
  if (out->DecoderMode) visible = visible && out->DecBufWidth > 0 && out->DecBufHeight > 0;
  uint8_t a[40] = {};
  const int32_t d = out->OverlayDirection;
  const uint32_t angle = (d & DIR_SWAPXY) ? ((d & DIR_MIRRORY) ? 90 : 270) : ((d & DIR_MIRRORY) ? 180 : 0);
  // The block is filled by byte offset. The destination goes out as top, left, bottom, right, but
  // the source as left, top, right, bottom, with the end one past the last. A 320 x 240 picture at
  // (10, 20) gives 20, 10, 260, 330 for the destination and 0, 0, 320, 240 for an unshifted
  // source.
  Put16(a, 0x77);
  Put16(a + 2, static_cast<uint32_t>(dst.y));
  Put16(a + 4, static_cast<uint32_t>(dst.x));
  Put16(a + 6, static_cast<uint32_t>(dst.y + dst.Height));
  Put16(a + 8, static_cast<uint32_t>(dst.x + dst.Width));
  const Rect& fs = out->FrameSource;
  Put16(a + 10, static_cast<uint32_t>(fs.x));
  Put16(a + 12, static_cast<uint32_t>(fs.y));
  Put16(a + 14, static_cast<uint32_t>(fs.x + fs.Width));
  Put16(a + 16, static_cast<uint32_t>(fs.y + fs.Height));
  Put32(a + 20, 1);
  Put32(a + 24, PixFmt_ColorToPixel(kColorKey, &o->Surface.Video.Pixel));
  Put32(a + 28, visible ? 1 : 0);
  Put32(a + 32, out->RegistryRotation ? 1 : 0);
  Put16(a + 36, angle);
  // Repeated calls with nothing new end here and skip the waits below. The comparison covers all
  // 40 bytes, which works because the array starts zeroed and its unused bytes are therefore
  // equal.
  if (out->AttributesApplied && std::memcmp(a, out->Attributes, sizeof(a)) == 0) return;
  if (!rebuilt && !out->FirstUpdate) Wait(50);
  // FirstUpdate is not cleared on this path, so an output that starts hidden still goes through
  // the first-time sequence when it becomes visible.
  if (!visible) {
    ApplyAttributes(out, a);
    Wait(20);
  } else if (out->FirstUpdate) {
    out->FirstUpdate = false;
    const uint32_t now = NowMs();
    // The first showing starts with a 16 x 16 rectangle at the origin for both source and
    // destination, a flip and a pause, before the real attributes follow. LastKick keeps this from
    // repeating within 500 ms. The difference is unsigned, so it survives a wrap of the clock.
    if (now - out->LastKick > 500) {
      out->LastKick = now;
      uint8_t kick[40];
      std::memcpy(kick, a, sizeof(kick));
      for (int off : {2, 4, 10, 12}) Put16(kick + off, 0);
      for (int off : {6, 8, 14, 16}) Put16(kick + off, 16);
      Put32(kick + 28, Device_Of(o)->Ver >= 500 ? 1 : 0);
      ApplyAttributes(out, kick);
      Flip(out, out->Current);
      Wait(50);
    }
    ApplyAttributes(out, a);
    Wait(20);
    out->FlipBeforeShow = false;
  } else {
    // An overlay that is visible, or whose angle (the two bytes at 36) changes, is first given the
    // new block with the visible byte off. It is then flipped and shown. The byte goes back to 1
    // so that the block saved at the end tells the final state.
    if ((out->AttributesApplied && Visible(out->Attributes)) ||
        (out->AttributesApplied && std::memcmp(a + 36, out->Attributes + 36, 2) != 0)) {
      a[28] = 0;
      ApplyAttributes(out, a);
      a[28] = 1;
      out->FlipBeforeShow = true;
    }
    if (out->FlipBeforeShow) {
      Flip(out, out->Current);
      Wait(50);
    }
    ApplyAttributes(out, a);
    Wait(20);
    out->FlipBeforeShow = false;
  }
  // Saved after the chip has received it. This copy is what the next Update compares with and what
  // the flips in Blit and IdctSend go by.
  std::memcpy(out->Attributes, a, sizeof(a));
  out->AttributesApplied = true;
}

void Show(Overlay* o) {
  Pvr2700Output* out = AsOut(o);
  // Breaks a circle: Update would otherwise call Overlay_UpdateVisibility, which can lead back
  // here.
  out->InShow = true;
  Update(o);
  out->InShow = false;
}

// Reads the rotation and screen format anew and leaves the frames as they are; the next Update
// lays them out again if the direction came out different.
void Reset(Overlay* o) { ReadRotation(AsOut(o)); }

ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  Pvr2700Output* out = AsOut(o);
  if (!out->ChipHeld || out->Allocated == 0 || out->Crashed) return ERR_DEVICE;
  out->Previous = out->Current;
  // Drawing goes round the ring, with three frames 0, 1, 2, 0, so the new picture is written
  // beside the one flipped to last.
  out->Current = (out->Current + 1) % out->Allocated;
  void* planes[MAXPLANES] = {};
  if (const ErrorCode e = LockFrame(out, out->Current, planes, true)) return e;
  if (o->Blit) Blit_Frame(o->Blit, planes, packet->Data, o->FullRedraw ? nullptr : last, out->FrameFormat.Pitch, -1);
  out->Api.FrameEndAccess(out->Handles[out->Current]);
  // Without a running clock (LastCurrTime below 0) frames may arrive faster than the screen
  // refreshes. The picture is drawn, but flips closer than 16 ms apart are left out.
  if (o->LastCurrTime < 0 && o->LastShownTime >= 0) {
    const uint32_t now = NowMs();
    if (now - out->LastFlip < 16) return ERR_NONE;
    out->LastFlip = now;
  }
  if (Visible(out->Attributes)) Flip(out, out->Current);
  return ERR_NONE;
}

// --- the decoder: command writers -------------------------------------------------------------

constexpr const uint8_t* kZigzag = g_IdctScans[0];
constexpr const uint8_t* kAltHorizontal = g_IdctScans[1];
constexpr const uint8_t* kAltVertical = g_IdctScans[2];

struct Place {
  int32_t Column, Row;
};

// Where a size x size block at (x, y) of a plane of extent (ew, eh) lands.
template <int R>
Place Map(int32_t x, int32_t y, int32_t s, int32_t ew, int32_t eh) {
  // R counts quarter turns, and the extents are those of the unturned plane. A 16 x 16 block at
  // (0, 0) of a 64 x 48 plane lands at column 0, row 0 for R = 0; at (0, 48) for 1; at (48, 32)
  // for 2; at (32, 0) for 3.
  if constexpr (R == 0) return {x, y};
  else if constexpr (R == 1) return {y, ew - s - x};
  else if constexpr (R == 2) return {ew - s - x, eh - s - y};
  else return {eh - s - y, x};
}

// The destination index of a coefficient and whether it is negated.
template <int R>
int CoefficientIndex(int i, bool* negate) {
  // A quarter turn of the samples transposes the coefficients, and reversing an axis negates that
  // axis's odd frequencies. For R = 1, coefficient 1 (row 0, column 1) moves to index 8 and
  // changes sign; for R = 3 it moves to 8 with its sign kept. This lets the chip produce a turned
  // block without any extra pass.
  const int row = i >> 3, column = i & 7;
  if constexpr (R == 0) {
    *negate = false;
    return i;
  } else if constexpr (R == 1) {
    *negate = column & 1;
    return column * 8 + row;
  } else if constexpr (R == 2) {
    *negate = (row + column) & 1;
    return i;
  } else {
    *negate = row & 1;
    return column * 8 + row;
  }
}

// The destination quarter (bit 0 right, bit 1 bottom) of source quarter q.
template <int R>
int Quarter(int q) {
  // Uses the block mapping on a 16 x 16 macroblock. With R = 1 the upper left quarter maps to
  // column 0, row 8, which is quarter 2, the lower left.
  const Place p = Map<R>((q & 1) * 8, (q >> 1) * 8, 8, 16, 16);
  return (p.Column ? 1 : 0) + (p.Row ? 2 : 0);
}

uint32_t VectorWord(uint32_t kind, Place p) {
  // Four bits of kind, then 14 bits of row and 14 of column. Positions outside the picture may be
  // negative; the mask keeps their two's complement, so -1 becomes 0x3FFF and does not spill into
  // the neighbouring field.
  return kind << 28 | (static_cast<uint32_t>(p.Row) & 0x3FFF) << 14 | (static_cast<uint32_t>(p.Column) & 0x3FFF);
}
// The horizontal part is the low half, and the cast restores its sign: 0xFFFF reads as -1. The
// vertical part sits in the high half.
int32_t MvX(PackedMv v) { return static_cast<int16_t>(v & 0xFFFF); }
int32_t MvY(PackedMv v) { return v >> 16; }

void Cmd(Pvr2700Output* out, uint32_t word) { out->Api.WriteMCCmdData(word); }

template <int R>
void Coefficients(Pvr2700Output* out, const int16_t* c, int length, const uint8_t* scan) {
  // Coefficients go out as pairs of doubled index and value, zeros left out. Doubling frees bit 0,
  // which marks the last pair. A lone DC of 100 becomes (1, 100); with R = 1 a lone 50 at index 1
  // becomes (17, -50).
  uint16_t* pairs = out->Mb.Pairs;
  int n = 0;
  for (int k = 0; k < std::min(length, 64); ++k) {
    const int i = scan[k];
    if (!c[i]) continue;
    bool negate;
    const int index = CoefficientIndex<R>(i, &negate);
    pairs[2 * n] = static_cast<uint16_t>(2 * index);
    pairs[2 * n + 1] = static_cast<uint16_t>(negate ? -c[i] : c[i]);
    ++n;
  }
  if (n == 0) {
    // A block needs at least one pair to carry the end mark, so an empty one is sent as a zero at
    // index 0.
    pairs[0] = 0;
    pairs[1] = 0;
    n = 1;
  }
  pairs[2 * (n - 1)] |= 1;
  out->Api.WriteIZZBlock(pairs, n);
}

template <int R>
void SetPositions(Pvr2700Output* out, int32_t x, int32_t y) {
  Pvr2700Mb& m = out->Mb;
  // The position words carry the row from bit 11 up and the column below it. Column 16, row 32
  // gives 0x1D010010 for luma and, with both halved, 0x1A808008 for chroma. The writers send such
  // a word after the data of its plane.
  const Place p = Map<R>(x, y, 16, m.LastX + 16, m.LastY + 16);
  m.P = p.Column;
  m.Q = p.Row;
  m.LumaPos = 0x1D000000u + (static_cast<uint32_t>(p.Row) << 11) + static_cast<uint32_t>(p.Column);
  m.ChromaPos = 0x1A800000u + (static_cast<uint32_t>(p.Row / 2) << 11) + static_cast<uint32_t>(p.Column / 2);
}

template <int R>
void MbStart(Idct* idct, int column, int row) {
  Pvr2700Output* out = OwnerOf(idct);
  // X and Y stay in the unturned picture, because motion vectors are added to them before the
  // result is turned. N restarts the block count by which InterBlock and IntraBlock tell luma from
  // chroma.
  out->Mb.X = 16 * column;
  out->Mb.Y = 16 * row;
  SetPositions<R>(out, out->Mb.X, out->Mb.Y);
  out->Mb.N = 0;
}

template <int R>
Place LumaVector(const Pvr2700Mb& m, int32_t x, int32_t y, int32_t s) {
  // Luma vectors count half samples, so position, extent and block size are doubled: a macroblock
  // at x = 16 with a vector of 3 gives 35, and a 16-sample block has size 32.
  return Map<R>(x, y, s, 2 * (m.LastX + 16), 2 * (m.LastY + 16));
}

template <int R>
Place ChromaVector(const Pvr2700Mb& m, int32_t x, int32_t y) {
  // Chroma planes have half the luma size, so in half samples their extent equals the luma extent
  // in whole samples. The macroblock's own X and Y can therefore be used undoubled, and a block of
  // 8 samples has size 16.
  return Map<R>(x, y, 16, m.LastX + 16, m.LastY + 16);
}

template <int R>
void MbCopy(Idct* idct, int column, int row, int backward) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  // Starts the macroblock itself. The copy then uses the macroblock's own position as a zero
  // vector and writes all three planes at once, so no block calls are needed after it.
  MbStart<R>(idct, column, row);
  const uint32_t kind = backward ? 0xD : 0xC;
  Cmd(out, 0x28);
  Cmd(out, 0x08000000);
  Cmd(out, VectorWord(kind, LumaVector<R>(m, 2 * m.X, 2 * m.Y, 32)));
  Cmd(out, m.LumaPos);
  for (uint32_t plane = 0; plane < 2; ++plane) {
    Cmd(out, 0x15 + plane);
    Cmd(out, 0x08000000);
    Cmd(out, VectorWord(kind, ChromaVector<R>(m, m.X, m.Y)));
    Cmd(out, m.ChromaPos);
  }
}

template <int R>
void StoreChroma(Pvr2700Mb& m, const PackedMv* record, uint32_t kind, uint32_t* words) {
  // Entries 4 and 5 of a vector record belong to the two chroma planes. Their words are kept
  // instead of sent, because the luma of the macroblock has to be finished first; InterBlock sends
  // them with blocks 4 and 5.
  for (int p = 0; p < 2; ++p)
    words[p] = VectorWord(kind, ChromaVector<R>(m, m.X + MvX(record[4 + p]), m.Y + MvY(record[4 + p])));
}

template <int R, bool Bidir>
void MbMotion(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  // Zero stands for no prediction from that side. A real word cannot be 0, as its kind fills the
  // top bits, so InterBlock can test the word itself.
  if constexpr (Bidir) m.Fwd[0] = m.Fwd[1] = m.Bwd[0] = m.Bwd[1] = 0;
  else backward = nullptr;
  Cmd(out, 0x28 + m.Rounding);
  Cmd(out, 0x08000000);
  if (forward) {
    Cmd(out, VectorWord(0xC, LumaVector<R>(m, 2 * m.X + MvX(forward[0]), 2 * m.Y + MvY(forward[0]), 32)));
    StoreChroma<R>(m, forward, 0xC, m.Fwd);
  }
  if (backward) {
    // Backward prediction has two kinds: 0xD when it stands alone and 0x9 when it follows a
    // forward vector of the same macroblock.
    const uint32_t kind = forward ? 0x9 : 0xD;
    Cmd(out, VectorWord(kind, LumaVector<R>(m, 2 * m.X + MvX(backward[0]), 2 * m.Y + MvY(backward[0]), 32)));
    StoreChroma<R>(m, backward, kind, m.Bwd);
  }
}

// Source quarters in the order they are sent. The turned quarters then begin with the upper left:
// they come out as 0, 1, 2, 3 for R = 0 and 2, and as 0, 2, 1, 3 for R = 1 and 3.
template <int R>
constexpr int kQuarterOrder[4] = {R == 0 ? 0 : R == 1 ? 1 : R == 2 ? 3 : 2, R == 0 ? 1 : R == 1 ? 0 : R == 2 ? 2 : 3,
                                  R == 0 ? 2 : R == 1 ? 3 : R == 2 ? 1 : 0, R == 0 ? 3 : R == 1 ? 2 : R == 2 ? 0 : 1};

template <int R, bool Bidir>
void MbMotion4(Idct* idct, const PackedMv* forward, const PackedMv* backward) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  if constexpr (Bidir) m.Fwd[0] = m.Fwd[1] = m.Bwd[0] = m.Bwd[1] = 0;
  else backward = nullptr;
  Cmd(out, 0x14 + m.Rounding);
  const PackedMv* records[2] = {forward, backward};
  for (int r = 0; r < 2; ++r) {
    const PackedMv* v = records[r];
    if (!v) continue;
    const uint32_t kind = r == 0 ? 0xC : forward ? 0x9 : 0xD;
    StoreChroma<R>(m, v, kind, r == 0 ? m.Fwd : m.Bwd);
    for (int k : kQuarterOrder<R>) {
      const int q = Quarter<R>(k);
      Cmd(out, 0x08000000u + ((q & 1) ? 0x40 : 0) + ((q & 2) ? 0x10 : 0));
      // The offset is that of the source quarter, since the vector belongs to it; the word before
      // names the turned quarter. Size 16 is 8 samples in half-sample units.
      const int32_t ox = (k & 1) * 8, oy = (k >> 1) * 8;
      Cmd(out, VectorWord(kind, LumaVector<R>(m, 2 * (m.X + ox) + MvX(v[k]), 2 * (m.Y + oy) + MvY(v[k]), 16)));
    }
  }
}

template <int R>
uint32_t Header(int n) {
  // Chroma blocks fill their plane's whole 8 x 8 area and need no quarter. Luma blocks name theirs
  // after turning: with R = 1, block 0 is the lower left and gives 0x10000020.
  if (n >= 4) return 0x10000000;
  const int q = Quarter<R>(n);
  return 0x10000000u + ((q & 1) ? 0x08 : 0) + ((q & 2) ? 0x20 : 0);
}

template <int R, bool Bidir>
void InterBlock(Idct* idct, int16_t* coefficients, int length) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  // Blocks are known by the order of the calls: 0 to 3 luma, 4 and 5 chroma, further ones ignored.
  // The caller must call for empty blocks too, with length 0, because the words that finish luma
  // and chroma are sent from blocks 3, 4 and 5.
  const int n = m.N++;
  if (n > 5) return;
  if (n >= 4) {
    const int plane = n - 4;
    // Selects the chroma plane, 0x15 for block 4 and 0x16 for block 5, the same words MbCopy uses,
    // plus the frame's rounding bit. The prediction kept by StoreChroma follows before the
    // residual.
    Cmd(out, 0x14 + static_cast<uint32_t>(n - 3) + m.Rounding);
    Cmd(out, 0x08000000);
    if constexpr (Bidir) {
      if (m.Fwd[plane]) Cmd(out, m.Fwd[plane]);
      if (m.Bwd[plane]) Cmd(out, m.Bwd[plane]);
    } else {
      Cmd(out, m.Fwd[plane]);
    }
  }
  if (length > 0) {
    Cmd(out, Header<R>(n));
    Coefficients<R>(out, coefficients, length, kZigzag);
  }
  if (n == 3) Cmd(out, m.LumaPos);
  else if (n >= 4) Cmd(out, m.ChromaPos);
}

template <int R>
void IntraBlock(Idct* idct, int16_t* coefficients, int length, int scan) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  const int n = m.N++;
  if (n > 5) return;
  if (n == 0) Cmd(out, 0x28);
  else if (n >= 4) Cmd(out, 0x14 + static_cast<uint32_t>(n - 3));
  // The header differs from an inter block's by 0x02. There is no prediction to fall back on, so
  // an empty block is still written. The scan table gives unturned positions; Coefficients turns
  // them afterwards.
  Cmd(out, Header<R>(n) + 0x02);
  Coefficients<R>(out, coefficients, length, scan == 1 ? kAltHorizontal : scan == 2 ? kAltVertical : kZigzag);
  if (n == 3) Cmd(out, m.LumaPos);
  else if (n >= 4) Cmd(out, m.ChromaPos);
}

// The 4:2:2 path (intra pictures of 16 x 8 macroblocks, no rotation).
void MbStart422(Idct* idct, int column, int row) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  // Macroblocks are 8 rows high here, and their chroma covers 4 rows of the 4:2:0 frame. Row 3,
  // column 2 gives 0x1B00C020 for luma and 0x18806010 for chroma.
  m.LumaPos = 0x1B000000u + (static_cast<uint32_t>(8 * row) << 11) + static_cast<uint32_t>(16 * column);
  m.ChromaPos = 0x18800000u + (static_cast<uint32_t>(4 * row) << 11) + static_cast<uint32_t>(8 * column);
  m.N = 0;
  Cmd(out, 0);
}

// A chroma block at half height: coefficient row r goes to row 2r, so that
// the upper four rows of the chip's 8 x 8 result are the four-point inverse
// transform of the four lowest vertical frequencies; rows 4-7 are left out.
void Chroma422Coefficients(Pvr2700Output* out, const int16_t* c, int length) {
  uint16_t* pairs = out->Mb.Pairs;
  int n = 0;
  for (int k = 0; k < std::min(length, 64); ++k) {
    const int i = kZigzag[k], row = i >> 3;
    // Rows above 3 would land past row 7 once doubled. A coefficient at row 1, column 1 goes to
    // index 17, so its pair starts with 34.
    if (row > 3 || !c[i]) continue;
    pairs[2 * n] = static_cast<uint16_t>(2 * (16 * row + (i & 7)));
    pairs[2 * n + 1] = static_cast<uint16_t>(c[i]);
    ++n;
  }
  if (n == 0) {
    pairs[0] = pairs[1] = 0;
    n = 1;
  }
  pairs[2 * (n - 1)] |= 1;
  out->Api.WriteIZZBlock(pairs, n);
}

void IntraBlock422(Idct* idct, int16_t* coefficients, int length, int scan) {
  Pvr2700Output* out = OwnerOf(idct);
  Pvr2700Mb& m = out->Mb;
  // Four blocks make up a macroblock here: the left and right luma blocks, then one per chroma
  // plane. The luma position follows the second block, and later calls are ignored.
  const int n = m.N++;
  if (n > 3) return;
  if (n < 2) {
    Cmd(out, n == 0 ? 0x10000002 : 0x1000000A);
    Coefficients<0>(out, coefficients, length, scan == 1 ? kAltHorizontal : scan == 2 ? kAltVertical : kZigzag);
    if (n == 1) Cmd(out, m.LumaPos);
    return;
  }
  Cmd(out, static_cast<uint32_t>(n - 1));
  Cmd(out, 0x10000002);
  Chroma422Coefficients(out, coefficients, length);
  Cmd(out, m.ChromaPos);
}

// Members a 4:2:2 intra picture never calls.
void NoCopy(Idct*, int, int, int) {}
void NoMotion(Idct*, const PackedMv*, const PackedMv*) {}
void NoInter(Idct*, int16_t*, int) {}

template <int R>
void InstallWriters(Idct* idct, bool bidir) {
  // The rotation and the direction of prediction are fixed in the function chosen, so they are not
  // tested per macroblock. Both can change from frame to frame, which is why IdctFrameStart
  // installs the set again each time.
  IdctMembers& m = idct->M;
  m.MbStart = MbStart<R>;
  m.MbCopy = MbCopy<R>;
  m.IntraBlock = IntraBlock<R>;
  m.MbMotion = bidir ? MbMotion<R, true> : MbMotion<R, false>;
  m.MbMotion4 = bidir ? MbMotion4<R, true> : MbMotion4<R, false>;
  m.InterBlock = bidir ? InterBlock<R, true> : InterBlock<R, false>;
}

// --- the decoder: frames ------------------------------------------------------------------------

void SwapSlots(Pvr2700Output* out, int32_t a, int32_t b) {
  // Exchanges what stands behind two indices while the decoder keeps its numbering. If frame 1 is
  // on screen and 2 is free, the swap leaves the shown picture in slot 2, moves Current to 2 and
  // frees slot 1 for decoding. The frame numbers move with their pictures.
  std::swap(out->Handles[a], out->Handles[b]);
  std::swap(out->FrameNo[a], out->FrameNo[b]);
  for (int32_t* ref : {&out->Current, &out->Previous, &out->Shown}) {
    if (*ref == a) *ref = b;
    else if (*ref == b) *ref = a;
  }
}

ErrorCode IdctFrameStart(Idct* idct, int32_t frameNo, int32_t* previousFrameNo, int d, int forward, int backward, int shown,
                         int32_t) {
  Pvr2700Output* out = OwnerOf(idct);
  for (int attempt = 0;; ++attempt) {
    if (!out->ChipHeld || d < 0 || d >= out->Allocated) return ERR_DEVICE;
    // The frame on screen and the one shown before it must not be overwritten. A slot that is no
    // reference and not about to be shown is looked for; failing that, an extra frame is
    // allocated, and as a last resort Previous is used. If none is found, decoding goes into d as
    // it stands.
    if (d == out->Current || d == out->Previous) {
      int32_t k = -1;
      for (int32_t i = 0; i < out->Allocated && k < 0; ++i)
        if (i != out->Current && i != out->Previous && i != forward && i != backward && i != shown)
          k = i;
      if (k < 0) {
        const int32_t before = out->Allocated;
        if (SetFrameCount(out, out->Count, out->Extra + 1) == ERR_NONE && out->Allocated > before) k = before;
        else if (out->Previous >= 0 && out->Previous != out->Current && out->Previous != forward &&
                 out->Previous != backward && out->Previous != d)
          k = out->Previous;
      }
      if (k >= 0 && k != d) SwapSlots(out, k, d);
    }
    int32_t answer = out->Api.BeginFrame(out->Handles[d], 1);
    if (answer == 0) {
      // References are set after the frame is opened. If one is refused, the frame is closed
      // again, and the answer of 1 ends the call with ERR_DEVICE instead of starting a recovery.
      if ((forward >= 0 && out->Api.SetReferenceFrameAddress(1, out->Handles[forward]) != 0) ||
          (backward >= 0 && out->Api.SetReferenceFrameAddress(2, out->Handles[backward]) != 0)) {
        out->Api.EndFrame(1);
        answer = 1;
      }
    }
    if (answer == 0) break;
    if (answer != kChipLost || attempt > 0) return ERR_DEVICE;
    // One recovery is tried. The loop then begins from the top, because the handles, and possibly
    // their number, are new.
    Recover(out);
  }
  const int32_t dir = out->FrameFormat.Direction;
  const int rotation = (dir & DIR_SWAPXY) ? ((dir & DIR_MIRRORY) ? 1 : 3) : ((dir & DIR_MIRRORY) ? 2 : 0);
  out->Mb.Rotation = rotation;
  const bool bidir = backward >= 0;
  if (out->Input422) {
    IdctMembers& m = idct->M;
    m.MbStart = MbStart422;
    m.IntraBlock = IntraBlock422;
    m.MbCopy = NoCopy;
    m.MbMotion = m.MbMotion4 = NoMotion;
    m.InterBlock = NoInter;
  } else switch (rotation) {
    case 0: InstallWriters<0>(idct, bidir); break;
    case 1: InstallWriters<1>(idct, bidir); break;
    case 2: InstallWriters<2>(idct, bidir); break;
    default: InstallWriters<3>(idct, bidir); break;
  }
  out->Shown = shown;
  // Read after the swap, so the decoder learns which picture the memory it now writes to held
  // before; -1 means none it can build on.
  if (previousFrameNo) *previousFrameNo = out->FrameNo[d];
  out->FrameNo[d] = frameNo;
  out->Mb.Rounding = out->Rounding ? 0x40 : 0;
  out->Api.SetIZZMode(3);
  return ERR_NONE;
}

void IdctFrameEnd(Idct* idct) { OwnerOf(idct)->Api.EndFrame(1); }

// Whether a frame of time pt is due at flow time t, waiting for the panel's
// target scan line when it is a little early.
bool WaitScanline(Pvr2700Output* out, Tick t, Tick pt) {
  Overlay* o = &out->Base;
  // Without a flow clock the picture is due at once, and its own time is recorded as the last one
  // shown.
  if (t < 0) {
    o->LastShownTime = pt;
    o->LastCurrTime = t;
    return true;
  }
  if (!o->Play && t == o->LastShownTime) return false;
  // A picture counts as due 655 ticks, about 40 ms, ahead of its time. With pt = 10000, at t =
  // 9400 the result is -55 and it is shown; at 9200 it is 145 and still early.
  const Tick d = pt - t - 655;
  if (d >= 0) {
    // At most 327 ticks, about 20 ms, of earliness can be bridged by waiting for the scan line;
    // without a usable counter an early picture is refused.
    if (out->NoScanWait || !out->ScanLine || out->LinesPerFrame <= 0 || d > 327) return false;
    int32_t line = static_cast<int32_t>(Mmio_Read32(out->ScanLine) & 0xFFF);
    if ((out->TargetLine - line) * 273 / out->LinesPerFrame > 131) return false;
    int32_t reference = line;
    int wraps = 0;
    // Bounded by the reads and by time: the target is at most 8 ms away, so
    // a counter that stopped never holds the thread beyond 20 ms.
    const uint32_t start = NowMs();
    for (int32_t reads = 0; reads < 10000000 && NowMs() - start <= 20; ++reads) {
      const int32_t remaining = out->TargetLine - line;
      if (remaining <= 0) break;
      // Sleeps until about a millisecond before the target and polls from there: 60 lines left at
      // 20 per millisecond sleep for 2 ms.
      if (out->LinesPerMs > 0 && remaining >= 2 * out->LinesPerMs) Wait(static_cast<uint32_t>(remaining / out->LinesPerMs - 1));
      const int32_t now = static_cast<int32_t>(Mmio_Read32(out->ScanLine) & 0xFFF);
      // A smaller reading means the counter began a new screen. One wrap is tolerated, and the
      // second ends the wait.
      if (now < reference) {
        if (++wraps == 2) break;
        reference = now;
      }
      line = now;
    }
  }
  o->LastShownTime = t;
  o->LastCurrTime = t;
  return true;
}

ErrorCode IdctSend(Idct* idct, Tick time, const FlowState* state) {
  Pvr2700Output* out = OwnerOf(idct);
  Overlay* o = &out->Base;
  // Shown is -1 after a flush or before the first picture was chosen. A picture that is not due
  // yet leaves Shown and Current untouched, so the same one can be sent again.
  if (out->Shown < 0) return ERR_NEED_MORE_DATA;
  const Tick t = state ? state->CurrTime : -1;
  if (!WaitScanline(out, t, time)) return ERR_BUFFER_FULL;
  // A clock value of -2 comes from IdctResend, which sends the last picture again and must not
  // count it twice.
  if (t != -2) ++o->Total;
  // The same 16 ms limit as in Blit. IdctResend passes a time of -1, which gets past it, so the
  // last picture is not held back.
  if (t < 0 && time >= 0) {
    const uint32_t now = NowMs();
    if (now - out->LastFlip < 16) return ERR_NONE;
    out->LastFlip = now;
  }
  out->Previous = out->Current;
  out->Current = out->Shown;
  if (Visible(out->Attributes)) Flip(out, out->Shown);
  return ERR_NONE;
}

// Counts a dropped frame in the owner's statistics, reached through the
// decoder's owner pointer.
ErrorCode IdctDropFrame(Idct* idct, const FlowState* state, int counted) {
  Overlay_CountUnshown(&OwnerOf(idct)->Base, state, counted);
  return ERR_NONE;
}

void IdctInvalidate(Idct* idct) {
  Pvr2700Output* out = OwnerOf(idct);
  // Just the numbers go; the pixels stay, but the decoder no longer finds a picture it could take
  // as already decoded.
  for (int32_t i = 0; i < out->Allocated; ++i) out->FrameNo[i] = -1;
}

ErrorCode IdctLock(Idct* idct, int index, Planes planes, int32_t* brightness, VideoFormat* format) {
  Pvr2700Output* out = OwnerOf(idct);
  if (brightness) *brightness = 0;
  // The lock comes before the format is copied, since it is the lock that sets the pitch. The
  // format is filled in even when the lock fails.
  const ErrorCode e = LockFrame(out, index, planes, true);
  if (format) {
    *format = out->FrameFormat;
  }
  return e;
}

void IdctUnlock(Idct* idct, int index) {
  Pvr2700Output* out = OwnerOf(idct);
  if (index >= 0 && index < out->Allocated) out->Api.FrameEndAccess(out->Handles[index]);
}

// --- the decoder's parameters ---------------------------------------------------------------------

ErrorCode WriteInt(void* out, size_t size, int32_t v) {
  if (size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(out, &v, sizeof(v));
  return ERR_NONE;
}
bool ReadInt(const void* data, size_t size, int32_t* v) {
  if (!data || size != sizeof(int32_t)) return false;
  std::memcpy(v, data, sizeof(*v));
  return true;
}

ErrorCode SetFormat(Pvr2700Output* out, const void* data, size_t size) {
  Overlay* o = &out->Base;
  // The flag is up for the whole exchange, so that an Init run by Node_Set takes decoder mode, and
  // down again before returning, so that a format from elsewhere gets blitter mode. The pin is
  // emptied first and, if the new format is refused, once more. Null data just empties it.
  out->FormatByDecoder = true;
  PacketFormat none{};
  (void)Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &none, sizeof(none));
  ErrorCode e = ERR_NONE;
  if (data && size == sizeof(VideoFormat)) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    std::memcpy(&f.Video, data, sizeof(VideoFormat));
    e = Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
    if (e != ERR_NONE) (void)Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &none, sizeof(none));
  } else if (data) {
    e = ERR_INVALID_PARAM;
  }
  out->FormatByDecoder = false;
  return e;
}

ErrorCode IdctGetInt(Pvr2700Idct* d, uint32_t id, void* outData, size_t size) {
  Pvr2700Output* out = d->Owner;
  switch (id) {
    case FLOW_BUFFERED: return WriteInt(outData, size, 1);
    case IDCT_ROUNDING: return WriteInt(outData, size, out->Rounding);
    // Extra frames are not reported: they exist to keep the shown picture out of the decoder's way
    // and are not the decoder's to number.
    case IDCT_BUF_COUNT: return WriteInt(outData, size, out->Count);
    case IDCT_SHOW: return WriteInt(outData, size, out->Shown);
    case IDCT_BUF_WIDTH: return WriteInt(outData, size, out->DecBufWidth);
    case IDCT_BUF_HEIGHT: return WriteInt(outData, size, out->DecBufHeight);
    case IDCT_MODE: return WriteInt(outData, size, 0);
    default: break;
  }
  if (id >= IDCT_FRAME_NO && id < IDCT_FRAME_NO + PVR2700_MAX_FRAMES) {
    const int32_t i = static_cast<int32_t>(id - IDCT_FRAME_NO);
    if (i >= out->Allocated) return ERR_INVALID_PARAM;
    return WriteInt(outData, size, out->FrameNo[i]);
  }
  return ERR_INVALID_PARAM;
}

ErrorCode IdctGetFormat(Pvr2700Idct* d, uint32_t, void* outData, size_t size) {
  Pvr2700Output* out = d->Owner;
  if (!out->DecoderMode || size != sizeof(VideoFormat)) return ERR_INVALID_PARAM;
  std::memcpy(outData, &out->Base.InFormat.Video, sizeof(VideoFormat));
  return ERR_NONE;
}

ErrorCode IdctGetOutput(Pvr2700Idct* d, uint32_t, void* outData, size_t size) {
  if (size != sizeof(Pin)) return ERR_INVALID_PARAM;
  const Pin pin{&d->Owner->Base.Base, OUTPUT_IN};
  std::memcpy(outData, &pin, sizeof(pin));
  return ERR_NONE;
}

ErrorCode IdctSetInt(Pvr2700Idct* d, uint32_t id, const void* data, size_t size) {
  Pvr2700Output* out = d->Owner;
  int32_t v = 0;
  // Handled before the integer check, because its data is a whole VideoFormat.
  if (id == IDCT_FORMAT) return SetFormat(out, data, size);
  if (!ReadInt(data, size, &v)) return ERR_INVALID_PARAM;
  switch (id) {
    case IDCT_ROUNDING: out->Rounding = v != 0; return ERR_NONE;
    case IDCT_BUF_COUNT:
      if (v == out->Count) return ERR_NONE;
      return SetFrameCount(out, v, 0);
    // An index beyond the decoder's own frames becomes -1, so that IdctSend reports that it needs
    // more data rather than flipping to a wrong frame.
    case IDCT_SHOW: out->Shown = v < out->Count ? v : -1; return ERR_NONE;
    case IDCT_BUF_WIDTH: out->DecBufWidth = v; return ERR_NONE;
    case IDCT_BUF_HEIGHT: out->DecBufHeight = v; return ERR_NONE;
    case IDCT_MODE: return v == 0 ? ERR_NONE : ERR_NOT_SUPPORTED;
    default: break;
  }
  if (id >= IDCT_FRAME_NO && id < IDCT_FRAME_NO + PVR2700_MAX_FRAMES) {
    const int32_t i = static_cast<int32_t>(id - IDCT_FRAME_NO);
    if (i >= out->Allocated) return ERR_INVALID_PARAM;
    out->FrameNo[i] = v;
    return ERR_NONE;
  }
  return ERR_INVALID_PARAM;
}

// The frames' pictures handed over in a state (decoder mode only); the
// output's input format is released then.
ErrorCode IdctGetState(Pvr2700Idct* d, uint32_t, void* outData, size_t size) {
  Pvr2700Output* out = d->Owner;
  if (!outData || size != sizeof(IdctBufferState)) return ERR_INVALID_PARAM;
  if (!out->DecoderMode) return ERR_INVALID_DATA;
  IdctBufferState st;
  // Cleared whole, so buffers without a picture keep null planes and the receiver can tell them
  // from filled ones.
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  st.Format = out->Base.InFormat.Video;
  st.BufWidth = out->DecBufWidth;
  st.BufHeight = out->DecBufHeight;
  st.BufCount = std::min(out->Allocated, IDCT_MAX_SAVED);
  st.ShowIndex = out->Shown;
  out->Recovering = true;
  for (int32_t i = 0; i < st.BufCount; ++i) {
    IdctSavedBuffer& r = st.Buffer[i];
    r.FrameNo = out->FrameNo[i];
    if (!HasBackup(out, i) || out->BackupFormat[i].Width != out->FrameFormat.Width ||
        out->BackupFormat[i].Height != out->FrameFormat.Height)
      (void)AllocBackup(out, i);
    if (!HasBackup(out, i)) continue;
    void* planes[MAXPLANES] = {};
    if (LockFrame(out, i, planes, false) == ERR_NONE) {
      void* backup[MAXPLANES] = {};
      Imc4Planes(static_cast<uint8_t*>(out->Backup[i][0]), out->BackupFormat[i].Pitch, out->FrameFormat.Height, backup);
      const VideoFormat src = Unturned(out->FrameFormat), dst = Unturned(out->BackupFormat[i]);
      (void)VOut_CopyFrame(&out->Base, &src, &dst, planes, backup, nullptr);
      out->Api.FrameEndAccess(out->Handles[i]);
    } else {
      // If the frame cannot be mapped, the state gets black instead of whatever an earlier copy
      // left in the backup.
      ClearFrame(out->BackupFormat[i], static_cast<uint8_t*>(out->Backup[i][0]), out->BackupFormat[i].Pitch);
    }
    r.Data[0] = out->Backup[i][0];
    r.Format = out->BackupFormat[i];
    r.Format.Direction = out->FrameFormat.Direction;
    // The block now belongs to the state. Clearing the pointer keeps Done, called below, from
    // freeing it.
    out->Backup[i][0] = nullptr;
  }
  out->Recovering = false;
  std::memcpy(outData, &st, sizeof(st));
  // The input format goes and the chip with it. The base's own
  // re-initialisation, which follows, must not see the format again (it
  // would set the output up in blitter mode) nor free the state handed out.
  Packet_FormatClear(&out->Base.InFormat);
  Done(&out->Base);
  return ERR_NONE;
}

bool IsImc4(const VideoFormat& f) { return (f.Pixel.Flags & PF_FOURCC) && f.Pixel.FourCC == FOURCC("IMC4"); }

// A state's pictures back in the frames: the output set up again for its
// format, each picture copied into its frame, turned into the frames'
// direction. The state's planes are freed (or adopted as backups).
ErrorCode IdctSetState(Pvr2700Idct* d, uint32_t, const void* data, size_t size) {
  Pvr2700Output* out = d->Owner;
  if (!data || size != sizeof(IdctBufferState)) return ERR_INVALID_PARAM;
  IdctBufferState st;
  std::memcpy(static_cast<void*>(&st), data, sizeof(st));
  // The base's own snapshot is taken over here: setting the format up again
  // below re-initialises the base, which would free it meanwhile.
  if (data == &out->Base.IdctState) std::memset(static_cast<void*>(&out->Base.IdctState), 0, sizeof(st));
  if (st.Format.Width > 0 && st.Format.Height > 0) {
    out->DecBufWidth = st.BufWidth;
    out->DecBufHeight = st.BufHeight;
    const int32_t n = std::clamp(st.BufCount, 0, IDCT_MAX_SAVED);
    for (int32_t i = 0; i < n; ++i) {
      IdctSavedBuffer& r = st.Buffer[i];
      FreeBackup(out, i);
      // A picture in one IMC4 block can serve as a backup without copying. Other layouts stay with
      // the state and are converted into the frame further down.
      if (r.Data[0] && IsImc4(r.Format) && !r.Data[1]) {
        out->Backup[i][0] = r.Data[0];  // adopted
        out->BackupFormat[i] = r.Format;
      }
    }
    // Makes Init allocate at least this many frames and protects the adopted backups from
    // FreeSurplusBackups. It is reset straight after, since it applies to this one set-up.
    out->RestoredBackups = n;
    const ErrorCode e = SetFormat(out, &st.Format, sizeof(st.Format));
    out->RestoredBackups = 0;
    for (int32_t i = 0; i < n && e == ERR_NONE; ++i) {
      IdctSavedBuffer& r = st.Buffer[i];
      if (i >= out->Allocated) break;
      out->FrameNo[i] = r.FrameNo;
      void* planes[MAXPLANES] = {};
      if (r.Data[0] && LockFrame(out, i, planes, false) == ERR_NONE) {
        void* from[MAXPLANES] = {r.Data[0], r.Data[1], r.Data[2]};
        if (IsImc4(r.Format) && !r.Data[1]) Imc4Planes(static_cast<uint8_t*>(r.Data[0]), r.Format.Pitch, r.Format.Height, from);
        (void)Idct_CopyPicture(&out->Base, &r.Format, from, r.Brightness, &out->FrameFormat, planes, 0, 0x10000);
        out->Api.FrameEndAccess(out->Handles[i]);
      }
    }
    // A block that is still the output's backup is taken out of the state, as Idct_FreeState would
    // otherwise free memory the output goes on using.
    for (int32_t i = 0; i < n; ++i)
      if (out->Backup[i][0] && out->Backup[i][0] == st.Buffer[i].Data[0]) st.Buffer[i].Data[0] = nullptr;
    out->FirstUpdate = true;
    out->Shown = st.ShowIndex < out->Count ? st.ShowIndex : -1;
  }
  Idct_FreeState(&st);
  return ERR_NONE;
}

ErrorCode IdctFlush(Pvr2700Idct* d) {
  // The frames and their numbers stay. IdctSend has nothing to show until the next frame start,
  // IDCT_SHOW or a restored state sets Shown again.
  d->Owner->Shown = -1;
  return ERR_NONE;
}

// The end of the stream: the last picture goes out now.
ErrorCode IdctResend(Pvr2700Idct* d) {
  // The clock of -2 passes WaitScanline at once and is left out of the total; the picture time of
  // -1 avoids the 16 ms limit.
  const FlowState state{DROP_NONE, -2};
  (void)IdctSend(&d->Base, -1, &state);
  Wait(20);
  return ERR_NONE;
}

ErrorCode IdctGetOwner(Pvr2700Idct* d, uint32_t, void* outData, size_t size) {
  if (size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* owner = &d->Owner->Base.Base;
  std::memcpy(outData, &owner, sizeof(owner));
  return ERR_NONE;
}

ErrorCode IdctGetPinFormat(Pvr2700Idct* d, uint32_t, void* outData, size_t size) {
  Pvr2700Output* out = d->Owner;
  if (!out->DecoderMode) return ERR_INVALID_PARAM;
  return Flow_GetFormat(&out->Base.InFormat, outData, size);
}

// The decoder's output goes to the overlay itself: no packet function.
ErrorCode IdctGetProcess(Pvr2700Idct*, uint32_t, void* outData, size_t size) {
  if (size != sizeof(PacketProcessFn)) return ERR_INVALID_PARAM;
  const PacketProcessFn none = nullptr;
  std::memcpy(outData, &none, sizeof(none));
  return ERR_NONE;
}

// A new aspect without new frames: the output's input format again with it.
ErrorCode IdctSetAspect(Pvr2700Idct* d, uint32_t, const void* data, size_t size) {
  Pvr2700Output* out = d->Owner;
  int32_t aspect;
  if (!ReadInt(data, size, &aspect)) return ERR_INVALID_PARAM;
  if (!out->Base.Initialised) return ERR_NOT_SUPPORTED;
  PacketFormat f{};
  if (const ErrorCode e = Flow_GetFormat(&out->Base.InFormat, &f, sizeof(f))) return e;
  f.Video.Aspect = aspect;
  // Raised as in SetFormat, so that an Init caused by the new aspect stays in decoder mode.
  out->FormatByDecoder = true;
  const ErrorCode e = Node_Set(&out->Base.Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
  out->FormatByDecoder = false;
  Packet_FormatClear(&f);
  return e;
}

ErrorCode IdctCreate(Pvr2700Idct*) { return ERR_NONE; }

// The decoder class exists only where the chip's library does.
int IdctProbe(FourCC, const NodeVmt*, int) {
  // Loaded just to see whether it is there, and released at once; the output binds its own copy in
  // BindApi.
  void* library = Platform_LoadLibrary(kLibrary);
  if (!library) return 1;
  Platform_FreeLibrary(&library);
  return 0;
}

// --- the output's construction and parameters -----------------------------------------------------

// The crash notice comes in the fault handler, where only
// async-signal-safe work may be done: the library's entries may lock and
// allocate, so none is called; the output only stops drawing (the process
// is ending, and the report releases the physical memory).
int OnCrash(void* data) {
  AsOut(static_cast<Overlay*>(data))->Crashed = 1;
  return 0;
}

bool BindApi(Pvr2700Output* out) {
  struct Binding {
    const char* Name;
    size_t Offset;
  };
#define BIND(name, member) Binding{name, offsetof(Pvr2700Api, member)}
  static const Binding kBindings[] = {
      BIND("M24VA_FrameDimensions", FrameDimensions),
      BIND("M24VA_FrameAllocate", FrameAllocate),
      BIND("M24VA_FrameFree", FrameFree),
      BIND("M24VA_BeginFrame", BeginFrame),
      BIND("M24VA_EndFrame", EndFrame),
      BIND("M24VA_SetReferenceFrameAddress", SetReferenceFrameAddress),
      BIND("M24VA_FCFrameAllocate", FCFrameAllocate),
      BIND("M24VA_FrameConvert", FrameConvert),
      BIND("M24VA_FrameBeginAccess", FrameBeginAccess),
      BIND("M24VA_FrameEndAccess", FrameEndAccess),
      BIND("M24VA_WriteIZZBlock", WriteIZZBlock),
      BIND("M24VA_WriteIZZData", WriteIZZData),
      BIND("M24VA_SetIZZMode", SetIZZMode),
      BIND("M24VA_WriteResidualDifferenceData", WriteResidualDifferenceData),
      BIND("M24VA_WriteMCCmdData", WriteMCCmdData),
      BIND("M24VA_Initialise", Initialise),
      BIND("M24VA_Deinitialise", Deinitialise),
      BIND("M24VA_Reset", Reset),
      BIND("VDISP_Initialise", VdispInitialise),
      BIND("VDISP_Deinitialise", VdispDeinitialise),
      BIND("VDISP_OverlaySetAttributes", OverlaySetAttributes),
      BIND("VDISP_OverlayFlipSurface", OverlayFlipSurface),
      BIND("VDISP_OverlayContrast", OverlayContrast),
      BIND("VDISP_OverlayGamma", OverlayGamma),
      BIND("VDISP_OverlayBrightness", OverlayBrightness),
      BIND("VDISP_OverlaySetColorspaceConversion", OverlaySetColorspaceConversion),
  };
#undef BIND
  out->Library = Platform_LoadLibrary(kLibrary);
  for (const Binding& b : kBindings) {
    // Each entry is stored through its offset in the Api record, so a new function needs both a
    // member there and a line in the table. The result of the function depends on the library
    // alone.
    auto* slot = reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(&out->Api) + b.Offset);
    (void)Platform_GetProc(&out->Library, slot, b.Name, false);
  }
  return out->Library != nullptr;
}

ErrorCode Create(Pvr2700Output* out) {
  Overlay* o = &out->Base;
  if (!BindApi(out)) return ERR_NOT_SUPPORTED;
  // Taken after the library, so a refusal has to release the library again. The later steps of
  // Create do not fail.
  if (!SingleUser_Take(&g_users)) {
    Platform_FreeLibrary(&out->Library);
    return ERR_DEVICE;
  }
  // The tearing compensation is on for drivers older than 2004-12-05.
  DateTime reference{};
  reference.Year = 2004;
  reference.Month = 12;
  reference.Day = 5;
  const DateSeconds limit = Date_FromDateTime(&reference, false);
  char16_t path[MAXPATH];
  DateSeconds date = 0;
  if (Platform_GetWindowsPath(Context_Of(o), path, MAXPATH, kLibrary) == ERR_NONE) date = File_GetDate(o, path);
  // If the library's path cannot be found, the date stays 0 and counts as old, which turns the
  // compensation on.
  out->VSync = date < limit ? 1 : 0;
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Blit = Blit;
  o->M.Update = Update;
  o->M.Show = Show;
  o->M.Reset = Reset;
  out->Decoder.Owner = out;
  // A decoder that cannot be constructed is not an error: the output then works in blitter mode
  // alone, and HasDecoder tells Destroy there is nothing to destruct.
  out->HasDecoder = Node_Construct(o, &out->Decoder, sizeof(out->Decoder), PVR2700_IDCT_CLASS) == ERR_NONE;
  if (out->HasDecoder) {
    IdctMembers& m = out->Decoder.Base.M;
    out->Decoder.Owner = out;
    m.Send = IdctSend;
    m.DropFrame = IdctDropFrame;
    m.Invalidate = IdctInvalidate;
    m.LockBuffer = IdctLock;
    m.UnlockBuffer = IdctUnlock;
    m.FrameStart = IdctFrameStart;
    m.FrameEnd = IdctFrameEnd;
    InstallWriters<0>(&out->Decoder.Base, false);
    o->Idct = &out->Decoder.Base.Base;
  }
  o->IsOverlay = 1;
  // The base keeps the decoder's frames across a release of the chip.
  o->SupportsSuspend = 1;
  // Ten seconds back, so that the 500 ms limit in Update does not hold up the first showing. If
  // the clock is below 10000 the value wraps, and the unsigned difference still comes out right.
  out->LastKick = NowMs() - 10000;
  out->IdctRotate = 1;
  out->CloseWmp = 1;
  out->Shown = out->Previous = -1;
  out->FrameFormat.Direction = -1;
  Node_AddListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, o);
  return ERR_NONE;
}

void Destroy(Pvr2700Output* out) {
  Overlay* o = &out->Base;
  // The listener goes first, so no crash notice reaches an output being taken apart. Done still
  // calls into the library, which is therefore freed after it, and the single place is given up
  // last, when a successor finds the chip released.
  Node_RemoveListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, o);
  Done(o);
  if (out->HasDecoder) Node_Destruct(&out->Decoder.Base.Base);
  o->Idct = nullptr;
  Platform_FreeLibrary(&out->Library);
  SingleUser_Release(&g_users);
}

// The frames are laid out again for the new setting.
ErrorCode Relayout(Pvr2700Output* out) {
  // VSync and IdctRotate are both read in SetupFrames, so a forced recomputation is needed for a
  // changed setting to take effect.
  Overlay_Recompute(&out->Base, true);
  return ERR_NONE;
}

}  // namespace

void Pvr2700_ColourMatrix(int32_t saturation, int32_t offsetR, int32_t offsetG, int32_t offsetB, int16_t* m) {
  // Negative saturation is halved so that -128 becomes -64 and the chroma factor s + 64 reaches
  // exactly 0, a grey picture.
  const int32_t s = saturation < 0 ? saturation >> 1 : saturation;
  const int32_t r = 256 + offsetR, g = 256 + offsetG, b = 256 + offsetB;
  // Three rows for red, green and blue, each with factors for luma and the two chroma planes,
  // where 256 is 1.0. Neutral settings give 298, 0, 408; 298, -100, -208; 298, 517, 0, the usual
  // conversion from video-range YUV. An offset scales its colour's whole row.
  const int32_t values[9] = {(r * 298) >> 8,
                             0,
                             ((((s + 64) * 1632) >> 8) * r) >> 8,
                             (g * 298) >> 8,
                             ((((-64 - s) * 400) >> 8) * g) >> 8,
                             ((((-64 - s) * 832) >> 8) * g) >> 8,
                             (b * 298) >> 8,
                             ((((s + 64) * 2068) >> 8) * b) >> 8,
                             0};
  // Values are kept within 11 signed bits. Saturation 128 makes the blue factor 192 * 2068 / 256 =
  // 1551, which is sent as 1023.
  for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(std::clamp(values[i], -1024, 1023));
}

// A getter and a setter for one frame number. IdctGetInt and IdctSetInt accept ids up to
// PVR2700_MAX_FRAMES, so the uses in the table below have to follow that constant.
#define PVR2700_FRAME_NO(i) MetaGet<IdctGetInt>(IDCT_FRAME_NO + (i)), MetaSet<IdctSetInt>(IDCT_FRAME_NO + (i))

// Two class blocks: the decoder, derived from IDCT_CLASS, and the output, derived from
// OVERLAY_CLASS. IDCT_FORMAT has a getter of its own, but its setter goes through IdctSetInt,
// which passes it on to SetFormat.
const MetaEntry g_Pvr2700Classes[] = {
    MetaClass(PVR2700_IDCT_CLASS),
    MetaText(CTEXT_NAME, u"Intel 2700G Decoder"),
    MetaFlags(CFLAG_ABSTRACT),
    MetaPriority(1050),
    MetaSize<Pvr2700Idct>(),
    MetaCreate<IdctCreate>(),
    MetaProbe<IdctProbe>(),
    MetaGet<IdctGetInt>(FLOW_BUFFERED),
    MetaEvent<IdctFlush>(FLOW_FLUSH),
    MetaEvent<IdctResend>(FLOW_RESEND),
    MetaGet<IdctGetOwner>(PVR2700_IDCT_OWNER),
    MetaGet<IdctGetPinFormat>(IDCT_OUTPUT | PARAM_PIN_FORMAT),
    MetaGet<IdctGetProcess>(IDCT_OUTPUT | PARAM_PIN_PROCESS),
    MetaSet<IdctSetAspect>(IDCT_ASPECT),
    MetaGet<IdctGetState>(IDCT_STATE),
    MetaSet<IdctSetState>(IDCT_STATE),
    MetaGet<IdctGetInt>(IDCT_ROUNDING),
    MetaSet<IdctSetInt>(IDCT_ROUNDING),
    MetaGet<IdctGetFormat>(IDCT_FORMAT),
    MetaSet<IdctSetInt>(IDCT_FORMAT),
    MetaGet<IdctGetOutput>(IDCT_OUTPUT),
    MetaGet<IdctGetInt>(IDCT_BUF_COUNT),
    MetaSet<IdctSetInt>(IDCT_BUF_COUNT),
    MetaGet<IdctGetInt>(IDCT_SHOW),
    MetaSet<IdctSetInt>(IDCT_SHOW),
    MetaGet<IdctGetInt>(IDCT_BUF_WIDTH),
    MetaSet<IdctSetInt>(IDCT_BUF_WIDTH),
    MetaGet<IdctGetInt>(IDCT_BUF_HEIGHT),
    MetaSet<IdctSetInt>(IDCT_BUF_HEIGHT),
    MetaGet<IdctGetInt>(IDCT_MODE),
    MetaSet<IdctSetInt>(IDCT_MODE),
    PVR2700_FRAME_NO(0),
    PVR2700_FRAME_NO(1),
    PVR2700_FRAME_NO(2),
    PVR2700_FRAME_NO(3),
    PVR2700_FRAME_NO(4),
    PVR2700_FRAME_NO(5),
    MetaEnd(IDCT_CLASS, true),

    MetaClass(PVR2700_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Intel 2700G"),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(PVR2700_OUTPUT_PRIORITY),
    MetaSize<Pvr2700Output>(),
    MetaCreate<Create>(),
    MetaDelete<Destroy>(),
    META_BOOL_SETTING(PVR2700_VSYNC, u"VSync", Pvr2700Output, VSync),
    MetaPostSet<Relayout>(PVR2700_VSYNC),
    META_BOOL_SETTING(PVR2700_IDCT_ROTATE, u"IDCTRotate", Pvr2700Output, IdctRotate),
    MetaPostSet<Relayout>(PVR2700_IDCT_ROTATE),
    // Closing asks another program to end: its setting's name says so.
    META_BOOL_SETTING(PVR2700_CLOSE_WMP, u"CloseWMP", Pvr2700Output, CloseWmp),
    MetaEnd(OVERLAY_CLASS),
};
