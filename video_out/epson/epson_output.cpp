/*
 * Renders each frame at half height into every second row of the display memory and has the
 * controller's BitBLT engine fill the rows between. Create claims the single user slot, probes the
 * hardware with Init and Done, and installs the methods once the probe succeeds. Init finds the
 * registers and the display memory; Update prepares the blitter for a surface of half the height
 * and twice the pitch. Blit then locks, renders and ends in DoubleLines, as does Unlock after a
 * plain Lock. DoubleLines restores the kernel-mode state Lock saved, so a successful Lock must be
 * followed by it once.
 */
#include "video_out/epson/epson_output.h"

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/device/cpu.h"
#include "framework/object/context.h"
#include "platform/gui/gdi.h"
#include "platform/os/mmio.h"
#include "platform/os/registry_store.h"
#include "platform/sim/hardware.h"
#include "video_out/single_user.h"

namespace {

// Must stay larger than kPortOffset, because the data port is reached through the same mapping as
// the byte registers.
constexpr uint32_t kWindow = 0x200000;      // bytes mapped of registers and of display memory
constexpr uint32_t kPortOffset = 0x100000;  // the BitBLT data port
// Register addresses from here up are translated by StaticAddress; lower ones are physical and
// need Phys_Map.
constexpr uint32_t kStaticArea = 0x80000000u;
constexpr int32_t kCapsDither = 0x01;

// BitBLT registers (byte registers, multi-byte values low byte first).
constexpr uint32_t kCtrl0 = 0x100, kCtrl1 = 0x101, kRop = 0x102, kOp = 0x103, kSrc = 0x104, kDst = 0x108,
                   kOffset = 0x10C, kWidth = 0x110, kHeight = 0x112;
// The same bit has two uses: read from kCtrl0 it tells that the engine is running, written there
// it starts an operation.
constexpr uint8_t kBusy = 0x80;
constexpr uint8_t kMove = 2, kSourceCopy = 0x0C;

SingleUser g_users;

EpsonOutput* AsEpson(Overlay* o) { return reinterpret_cast<EpsonOutput*>(o); }

uint8_t Read8(EpsonOutput* e, uint32_t offset) { return Mmio_Read8(e->Registers + offset); }
uint32_t Read16(EpsonOutput* e, uint32_t offset) { return Read8(e, offset) | uint32_t{Read8(e, offset + 1)} << 8; }
// Sends the low byte first: 0x012580 in 3 bytes goes out as 0x80, 0x25, 0x01 at rising offsets.
void Write(EpsonOutput* e, uint32_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) Mmio_Write8(e->Registers + offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Waits until the busy bit reads busy; false when it never did.
bool WaitBusy(EpsonOutput* e, bool busy) {
  // The bound counts register reads, not time, so it also works while interrupts are masked.
  for (int32_t i = 0; i < EPSON_WAIT_READS; ++i)
    if (((Read8(e, kCtrl0) & kBusy) != 0) == busy) return true;
  return false;
}

// An address of the system's statically mapped area (this host: the
// simulated device's).
uint8_t* StaticAddress(uint32_t address) { return static_cast<uint8_t*>(SimHw_StaticAddress(address)); }

bool ReadAddresses(uint32_t* registers, uint32_t* memory) {
  PlatRegKey key;
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Drivers\\Display\\S1D13806", false, &key) != ERR_NONE) return false;
  // A value of zero counts as missing, so the caller never maps address 0.
  return PlatReg_ReadDword(&key, u"RegBase", registers) == ERR_NONE &&
         PlatReg_ReadDword(&key, u"MemBase", memory) == ERR_NONE && *registers && *memory;
}

// Unmaps only what Init mapped; static addresses are just forgotten. It may run repeatedly or
// after a failed Init, and the cleared FrameStart makes Lock refuse until the next Init.
void Done(Overlay* o) {
  EpsonOutput* e = AsEpson(o);
  if (e->Mapped) {
    Phys_Unmap(Context_Of(o), e->Registers);
    Phys_Unmap(Context_Of(o), e->Memory);
  }
  e->Mapped = false;
  e->Registers = e->Memory = e->Port = e->FrameStart = nullptr;
}

ErrorCode Init(Overlay* o) {
  EpsonOutput* e = AsEpson(o);
  Context* context = Context_Of(o);
  VideoFormat& s = o->Surface.Video;
  Platform_GetScreenFormat(context, &s);
  PixFmt_ComputePitch(&s);
  uint32_t registers = 0, memory = 0;
  if (!ReadAddresses(&registers, &memory)) return ERR_NOT_SUPPORTED;
  // The register address alone decides for both blocks: the memory address is taken to be of the
  // same kind.
  if (registers < kStaticArea) {
    e->Registers = static_cast<uint8_t*>(Phys_Map(context, registers, kWindow, false));
    e->Memory = e->Registers ? static_cast<uint8_t*>(Phys_Map(context, memory, kWindow, true)) : nullptr;
    if (!e->Memory) {
      // Mapped is still false here, so Done would not release the register mapping; it has to be
      // undone by hand.
      if (e->Registers) Phys_Unmap(context, e->Registers);
      e->Registers = nullptr;
      return ERR_NOT_SUPPORTED;
    }
    e->Mapped = true;
  } else {
    e->Registers = StaticAddress(registers);
    e->Memory = StaticAddress(memory);
    if (!e->Registers || !e->Memory) {
      e->Registers = e->Memory = nullptr;
      return ERR_NOT_SUPPORTED;
    }
  }
  e->Port = e->Registers + kPortOffset;
  VOut_MarkAligned16(&s, e->Memory);
  e->FrameStart = e->Memory;
  Platform_AdjustForScreen(context, &s, false);
  o->ForcedFx = BLITFX_FLIP_SOURCE;
  return ERR_NONE;
}

// The rectangle update with a half-height destination: the blitter writes
// every second row of the picture's rectangle.
void Update(Overlay* o) {
  if (!o->Initialised || !o->Blit) return;
  const VideoFormat& s = o->Surface.Video;
  const bool sixteen = PixFmt_BitsPerPixel(&s.Pixel) == 16;
  Rect dst{}, src{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  PixFmt_TransformRect(&o->Viewport, &dst, &s);
  // From here to the fit, the rectangle counts rendered rows, not surface rows. With y 101 and
  // Height 121 it becomes 50 and 60, and if the fit leaves that alone it returns as 100 and 120,
  // so both end up even.
  dst.y >>= 1;
  dst.Height >>= 1;
  VideoFormat half = s;
  half.Height >>= 1;
  // A doubled pitch makes the blitter step over every other row: a 240 x 320 surface with pitch
  // 480 is presented as 240 x 160 with pitch 960.
  half.Pitch *= 2;
  BlitFx fx = o->Fx;
  // Only the scale along the surface's rows is halved; with the axes exchanged that is the
  // picture's x scale.
  if (fx.Direction & DIR_SWAPXY) fx.ScaleX >>= 1;
  else fx.ScaleY >>= 1;
  if (!sixteen) fx.Flags |= BLITFX_DITHER;
  (void)Blit_Setup(o->Blit, &half, &o->InFormat.Video, &fx, &o->Caps);
  // Has to run before the doubling below, since the blitter was set up for the half-height
  // surface.
  Blit_FitRects(o->Blit, &dst, &src);
  dst.y *= 2;
  dst.Height *= 2;
  if (!sixteen) o->Caps &= ~kCapsDither;
  o->DstRect = dst;
  o->SrcRect = src;
  PixFmt_UntransformRect(&dst, &o->OutRect, &s);
  if (o->Shown && (o->FullScreen || !o->Primary)) Overlay_FillBorders(o);
}

ErrorCode Lock(Overlay* o, Planes planes, int) {
  EpsonOutput* e = AsEpson(o);
  // Checked before the mode switch, so a failed Lock leaves the kernel mode untouched and must not
  // be followed by Unlock.
  if (!e->FrameStart) return ERR_DEVICE;
  e->SavedKMode = Cpu_SetKMode(1);
  planes[0] = e->FrameStart;
  return ERR_NONE;
}

// Copies each rendered row into the row below it with the BitBLT engine,
// then leaves kernel mode as Lock found it. ERR_DEVICE when the engine's
// busy bit did not change within its bound.
ErrorCode DoubleLines(EpsonOutput* e) {
  Overlay* o = &e->Base;
  ErrorCode result = ERR_NONE;
  const Rect& d = o->DstRect;
  // A height above 1 keeps the row count minus one written below from going negative. Without a
  // device context the copy is skipped, yet the kernel mode is still restored.
  PlatDc* dc = e->Registers && d.Width >= 1 && d.Height > 1 ? PlatGdi_GetDC() : nullptr;
  if (dc) {
    const VideoFormat& s = o->Surface.Video;
    bool running = false;
    for (int32_t i = 0; i < EPSON_FILL_TRIES && !running; ++i) {
      (void)PlatGdi_FillRect(dc, 0, 0, 1, s.Height - 1, 0);
      Irq_Disable();
      // The size registers hold one less than the size, so the one-pixel column reads as width 0,
      // and on a 320-row surface its 319 rows read as 318. Matching both tells this fill from
      // other work of the driver. On a match interrupts stay masked, so that the driver cannot
      // start another operation before the copy.
      running = (Read8(e, kCtrl0) & kBusy) && Read16(e, kWidth) == 0 &&
                Read16(e, kHeight) == static_cast<uint32_t>(s.Height - 2);
      if (!running) Irq_Enable();
    }
    // If the fill was never caught, the copy is left out for this frame, the result stays ERR_NONE
    // and interrupts are already enabled.
    if (running) {
      const int32_t bits = PixFmt_BitsPerPixel(&s.Pixel);
      // Byte offset of the first rendered pixel in display memory: x 10, y 20 at 16 bits and pitch
      // 480 gives 20 + 9600 = 9620, and the copy goes one row on, to 10100.
      const uint32_t start = static_cast<uint32_t>(d.x * (bits / 8) + d.y * s.Pitch);
      if (WaitBusy(e, false)) {
        (void)Mmio_Read16(e->Port);
        Write(e, kSrc, start, 3);
        Write(e, kDst, start + static_cast<uint32_t>(s.Pitch), 3);
        Write(e, kWidth, static_cast<uint32_t>(d.Width - 1), 2);
        // Half the rows were rendered, and the register takes one less: Height 120 writes 59.
        Write(e, kHeight, static_cast<uint32_t>(d.Height / 2 - 1), 2);
        Write(e, kOp, kMove, 1);
        Write(e, kRop, kSourceCopy, 1);
        Write(e, kCtrl1, bits == 16 ? 1 : 0, 1);
        Write(e, kOffset, static_cast<uint32_t>(s.Pitch), 2);
        // Must be the last write, as it starts the engine with the values loaded above.
        Write(e, kCtrl0, kBusy, 1);
        if (!WaitBusy(e, true)) result = ERR_DEVICE;  // the engine never took the copy
      } else {
        result = ERR_DEVICE;  // the driver's fill never ended
      }
      // Reached after a started copy and after either timeout, matching the masking the loop left
      // in force.
      Irq_Enable();
    }
    PlatGdi_ReleaseDC(dc);
  }
  Cpu_SetKMode(e->SavedKMode);
  return result;
}

void Unlock(Overlay* o) { (void)DoubleLines(AsEpson(o)); }

ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  Planes planes{};
  // Returns without DoubleLines, because a failed Lock has changed nothing.
  if (const ErrorCode r = Lock(o, planes, 1)) return r;
  // Both pitches the blitter's own: the destination's is the doubled one.
  Blit_Frame(o->Blit, planes, packet->Data, last, -1, -1);
  return DoubleLines(AsEpson(o));
}

ErrorCode Create(EpsonOutput* e) {
  Overlay* o = &e->Base;
  if (!SingleUser_Take(&g_users)) return ERR_DEVICE;
  if (Init(o) != ERR_NONE) {
    Done(o);
    SingleUser_Release(&g_users);
    return ERR_NOT_SUPPORTED;
  }
  // The probe's mappings are not kept; Init makes them again when the output is used.
  Done(o);
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Blit = Blit;
  o->M.Update = Update;
  o->M.Reset = Overlay_Restart;
  o->M.Lock = Lock;
  o->M.Unlock = Unlock;
  return ERR_NONE;
}

// Gives back the slot taken in Create, so that another instance can be made.
void Delete(EpsonOutput* e) {
  Done(&e->Base);
  SingleUser_Release(&g_users);
}

}  // namespace

const MetaEntry g_EpsonOutputClass[] = {
    MetaClass(EPSON_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"EPSON Graphics Controller"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(EPSON_OUTPUT_PRIORITY),
    MetaSize<EpsonOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaEnd(OVERLAY_CLASS),
};
