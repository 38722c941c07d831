/*
 * Shows frames by handing the blitter the address of a frame buffer looked up in a table by device
 * model. Create probes with Init, undoes it with Done and installs the methods if the model and
 * its memory were found. Init fills the surface format from the table row and obtains the address
 * by mapping or by static translation. Lock then passes that address out in kernel mode, and
 * Unlock puts the previous mode back.
 */
#include "video_out/fb/direct_output.h"

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/device/cpu.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "platform/sim/hardware.h"

namespace {

// Unused places in Models are zero-filled by the initialiser, which is why model 0 can never be a
// real entry.
struct Row {
  int32_t Models[6];  // 0 ends the list
  DirectFrameBuffer Fb;
};

// Unless a row says otherwise: 240 x 320, pitch 480, direction 0, 16-bit RGB.
constexpr Row kDevices[] = {
    {{1, 2}, {0xAC050020u, false, 0, 320, 240, 640, DIR_SWAPXY | DIR_MIRRORX, false}},
    {{3}, {0xAC050020u, false, 0, 320, 240, 640, DIR_SWAPXY | DIR_MIRRORY, false}},
    {{8, 9, 34}, {0xAA200000u, false, 0, 240, 320, 512, 0, false}},
    {{14}, {0x445C0000u, false, 0, 1024, 600, 2048, 0, false}},
    {{15, 16}, {0xB2000000u, false, 0, 640, 240, 1280, 0, false}},
    {{17, 18}, {0x48200000u, true, 307200, 640, 240, 1280, 0, false}},
    {{19}, {0xAA000000u, false, 0, 640, 240, 1280, 0, false}},
    {{20}, {0xB0800000u, false, 0, 640, 240, 1280, 0, false}},
    {{21}, {0x14800000u, true, 768000, 800, 480, 1600, 0, false}},
    {{22, 23, 25, 26, 30, 67}, {0xAA180100u, false, 0, 640, 240, 1280, 0, false}},
    {{29}, {0xAA000000u, false, 0, 640, 240, 1600, 0, false}},
    {{31}, {0x6C000000u, true, 768000, 800, 480, 1600, 0, false}},
    {{36}, {0x15000000u, true, 153600, 240, 320, 480, 0, false}},
    {{41}, {0xAA000000u, false, 0, 320, 240, 0, DIR_SWAPXY | DIR_MIRRORX, true}},
};

DirectOutput* AsDirect(Overlay* o) { return reinterpret_cast<DirectOutput*>(o); }

int32_t Model(Overlay* o) {
  const DeviceFacts* f = Device_Of(o);
  return f ? f->Model : 0;
}

// Only a mapped address is cleared; a static one needs no release and stays in FrameAddress.
// Calling it twice is harmless, since Mapping is NULL after the first call.
void Done(Overlay* o) {
  DirectOutput* d = AsDirect(o);
  if (d->Mapping) {
    Phys_Unmap(Context_Of(o), d->Mapping);
    d->FrameAddress = nullptr;  // the memory is no longer ours
  }
  d->Mapping = nullptr;
}

ErrorCode Init(Overlay* o) {
  DirectOutput* d = AsDirect(o);
  Context* context = Context_Of(o);
  const DirectFrameBuffer* row = Direct_FindDevice(Model(o));
  if (!row) return ERR_NOT_SUPPORTED;
  VideoFormat& s = o->Surface.Video;
  s = VideoFormat{};
  o->Surface.Type = PACKET_VIDEO;
  s.Aspect = ASPECT_ONE;
  s.Width = row->Width;
  s.Height = row->Height;
  s.Direction = row->Direction;
  if (row->Palette) {
    VideoFormat screen{};
    Platform_GetScreenFormat(context, &screen);
    const int32_t bits = PixFmt_BitsPerPixel(&screen.Pixel);
    s.Pixel.Flags = PF_PALETTE | PF_INVERTED;
    s.Pixel.BitCount = bits;
    s.Palette = screen.Palette;
    // 40 bytes per bit is 320 pixels divided by 8, which fits the 320-wide palette row: 4 bits
    // give 160 bytes, 8 bits give 320.
    s.Pitch = 40 * bits;
  } else {
    const DeviceFacts* facts = Device_Of(o);
    if (facts && (facts->UiCaps & DEVICE_CAP_RGB444))
      PixFmt_SetRgb(&s.Pixel, 16, 4, 4, 4, 1, 2, 1);  // the top bits of each 5:6:5 field
    else
      PixFmt_SetRgb(&s.Pixel, 16, 5, 6, 5, 0, 0, 0);
    s.Pitch = row->Pitch;
  }
  if (row->Physical) {
    // Kept in Mapping as well as FrameAddress, because Mapping is what tells Done that there is
    // something to unmap.
    d->Mapping = Phys_Map(context, row->Address, row->MapSize, true);
    if (!d->Mapping) return ERR_NOT_SUPPORTED;
    d->FrameAddress = static_cast<uint8_t*>(d->Mapping);
  } else {
    // A kernel address: what the device's static mapping makes of it.
    d->FrameAddress = static_cast<uint8_t*>(SimHw_StaticAddress(row->Address));
    if (!d->FrameAddress) return ERR_NOT_SUPPORTED;
  }
  VOut_MarkAligned16(&s, d->FrameAddress);
  Platform_AdjustForScreen(context, &s, false);
  o->ForcedFx = BLITFX_FLIP_SOURCE;
  return ERR_NONE;
}

ErrorCode Lock(Overlay* o, Planes planes, int) {
  DirectOutput* d = AsDirect(o);
  if (!d->FrameAddress) return ERR_DEVICE;
  // There is one place for the saved mode, so Lock and Unlock must be paired: a second Lock would
  // overwrite it with the mode the first one set.
  d->SavedKernelMode = Cpu_SetKMode(1);
  planes[0] = d->FrameAddress;
  return ERR_NONE;
}

// Restores the saved mode instead of switching kernel mode off, so a caller that was already in it
// stays there.
void Unlock(Overlay* o) { Cpu_SetKMode(AsDirect(o)->SavedKernelMode); }

ErrorCode Create(DirectOutput* d) {
  Overlay* o = &d->Base;
  // A failed probe still runs Done, and no methods are installed.
  if (Init(o) != ERR_NONE) {
    Done(o);
    return ERR_NOT_SUPPORTED;
  }
  Done(o);  // Init maps it again when the output is used
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Reset = Overlay_Restart;
  o->M.Lock = Lock;
  o->M.Unlock = Unlock;
  return ERR_NONE;
}

void Delete(DirectOutput* d) { Done(&d->Base); }

}  // namespace

const DirectFrameBuffer* Direct_FindDevice(int32_t model) {
  // Without this test, model 0 would match the zero padding of the first row. It is also what
  // Model answers when there are no device facts.
  if (model == 0) return nullptr;
  for (const Row& r : kDevices)
    for (int32_t m : r.Models)
      if (m == model) return &r.Fb;
  return nullptr;
}

const MetaEntry g_DirectOutputClass[] = {
    MetaClass(DIRECT_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"Direct"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(DIRECT_OUTPUT_PRIORITY),
    MetaSize<DirectOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaEnd(OVERLAY_CLASS),
};
