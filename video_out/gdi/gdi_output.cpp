#include "video_out/gdi/gdi_output.h"

#include <algorithm>
#include <cstring>

#include "engine/graph/flow.h"
#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "platform/gui/screen.h"

namespace {

constexpr int32_t kMaxScale = 0x4000000;

GdiOutput* AsGdi(Overlay* o) { return reinterpret_cast<GdiOutput*>(o); }

void SetupBlitter(GdiOutput* g) {
  Overlay* o = &g->Base;
  (void)Blit_Setup(o->Blit, &g->DibFormat, &o->InFormat.Video, &o->Fx, &o->Caps);
  Blit_FitRects(o->Blit, &g->DibRect, &o->SrcRect);
}

// Gives up the image: the bitmap leaves the memory context, own planes go.
void DropImage(GdiOutput* g) {
  if (g->Bitmap) {
    if (g->MemDc) (void)PlatGdi_SelectObject(g->MemDc, g->OldBitmap);
    (void)PlatGdi_DeleteObject(g->Bitmap);
    g->Bitmap = nullptr;
  }
  if (g->Image[0] && !g->UseDib) VOut_FreePlanes(g->Image);
  g->Image[0] = nullptr;
  g->HasPicture = 0;
}

// Copies the image into a context whose screen origin lies at (x, y).
void ShowImage(GdiOutput* g, PlatDc* dc, int32_t x, int32_t y) {
  const Overlay* o = &g->Base;
  if (dc)
    (void)PlatGdi_BitBlt(dc, o->OutRect.x + x, o->OutRect.y + y, g->DibRect.Width, g->DibRect.Height, g->MemDc,
                         g->DibRect.x, g->DibRect.y, PLATGDI_SRCCOPY);
}

// Paints the parts of the viewport outside the video black (what shows
// around the video when it moved or shrank), where no window paints them.
void PaintAround(GdiOutput* g) {
  Overlay* o = &g->Base;
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  const Rect& v = o->Viewport;
  const Rect& in = o->OutRect;
  const Rect areas[4] = {
      {v.x, v.y, v.Width, in.y - v.y},
      {v.x, in.y + in.Height, v.Width, v.y + v.Height - in.y - in.Height},
      {v.x, in.y, in.x - v.x, in.Height},
      {in.x + in.Width, in.y, v.x + v.Width - in.x - in.Width, in.Height},
  };
  const int32_t bytes = f.Layout.Bits <= 8 ? 1 : f.Layout.Bits / 8;
  uint8_t black[4] = {};
  PlatPixel_Write(f.Layout, black, 0);
  uint8_t* pixels = PlatScreen_Lock();
  for (const Rect& a : areas) {
    const int32_t x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
    const int32_t x1 = std::min(a.x + a.Width, f.Width), y1 = std::min(a.y + a.Height, f.Height);
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x)
        std::copy(black, black + bytes, pixels + static_cast<ptrdiff_t>(y) * f.Pitch + x * bytes);
  }
  PlatScreen_Unlock();
}

ErrorCode Init(Overlay* o) {
  GdiOutput* g = AsGdi(o);
  VideoFormat& screen = o->Surface.Video;
  Platform_GetScreenFormat(Context_Of(o), &screen);
  o->Surface.Type = PACKET_VIDEO;
  VideoFormat& dib = g->DibFormat;
  dib = VideoFormat{};
  dib.Aspect = ASPECT_ONE;
  dib.Pixel = screen.Pixel;
  dib.Palette = screen.Palette;
  if (dib.Pixel.BitCount == 24) PixFmt_SetRgb(&dib.Pixel, 24, 8, 8, 8, 0, 0, 0);
  g->UseDib = (dib.Pixel.Flags & PF_RGB) != 0;
  if (g->UseDib) dib.Pixel.Flags |= BLIT_PF_ALIGNED16;
  g->Bitmap = g->OldBitmap = nullptr;
  PlatDc* dc = PlatGdi_GetDC();
  g->MemDc = dc ? PlatGdi_CreateCompatibleDC(dc) : nullptr;
  PlatGdi_ReleaseDC(dc);
  if (!g->MemDc) return ERR_DEVICE;
  o->RefusedFx = BLITFX_SLOW_VIDEO;  // no changed-pixels routine here
  return ERR_NONE;
}

void Done(Overlay* o) {
  GdiOutput* g = AsGdi(o);
  DropImage(g);
  PlatGdi_DeleteDC(g->MemDc);
  g->MemDc = nullptr;
}

// The screen is the desktop window's, which the user sizes and puts full
// screen: the surface takes the screen's size as it is now.
void FollowScreen(Overlay* o) {
  VideoFormat screen{};
  Platform_GetScreenFormat(Context_Of(o), &screen);
  if (screen.Width <= 0 || screen.Height <= 0) return;
  o->Surface.Video.Width = screen.Width;
  o->Surface.Video.Height = screen.Height;
  o->Surface.Video.Pitch = screen.Pitch;
}

// The surface's format (the player lays a full-screen picture out over it).
ErrorCode GetSurface(GdiOutput* g, uint32_t, void* out, size_t size) {
  FollowScreen(&g->Base);
  return Flow_GetFormat(&g->Base.Surface, out, size);
}

void Update(Overlay* o) {
  GdiOutput* g = AsGdi(o);
  if (!o->Blit) return;
  const Rect oldOut = o->OutRect, oldDst = o->DstRect;
  const int32_t oldWidth = g->DibFormat.Width, oldHeight = g->DibFormat.Height;
  FollowScreen(o);

  PixFmt_TransformRect(&o->Viewport, &o->DstRect, &o->Surface.Video);
  PixFmt_TransformRect(nullptr, &o->SrcRect, &o->InFormat.Video);
  (void)Blit_PlaceScaledFull(&o->DstRect, &o->SrcRect, &o->Fx, 2, 2, 1, kMaxScale);
  PixFmt_UntransformRect(&o->DstRect, &o->OutRect, &o->Surface.Video);

  VideoFormat& dib = g->DibFormat;
  dib.Width = (o->OutRect.Width + 15) & ~15;
  dib.Height = o->OutRect.Height;
  dib.Pitch = ((dib.Width * PixFmt_BitsPerPixel(&dib.Pixel) / 8) + 1) & ~1;
  g->DibRect = Rect{0, 0, o->OutRect.Width, o->OutRect.Height};
  SetupBlitter(g);
  o->OutRect.x += g->DibRect.x;
  o->OutRect.y += g->DibRect.y;
  o->OutRect.Width = g->DibRect.Width;
  o->OutRect.Height = g->DibRect.Height;
  PixFmt_TransformRect(&o->OutRect, &o->DstRect, &o->Surface.Video);

  if (dib.Width != oldWidth || dib.Height != oldHeight) DropImage(g);
  if (o->Shown && (!PixFmt_RectEqual(&o->DstRect, &oldDst) || !PixFmt_RectEqual(&o->OutRect, &oldOut))) {
    Context* context = Context_Of(o);
    if (Platform_HasAppWindow(context)) {
      // The windows repaint what the video left, and the viewport its
      // margins around the video, not over it.
      Platform_RedrawRect(context, &oldOut, false, nullptr);
      Platform_RedrawRect(context, &o->Viewport, true, &o->OutRect);
    } else {
      PaintAround(g);
    }
  }
}

// Makes the off-screen image; whether it exists afterwards.
bool CreateDib(GdiOutput* g) {
  if (g->UseDib) {
    PlatBitmapInfo info;
    Gdi_DibInfo(g, &info);
    PlatDc* dc = PlatGdi_GetDC();
    void* bits = nullptr;
    PlatBitmap* dib = dc ? PlatGdi_CreateDIBSection(dc, &info, &bits) : nullptr;
    PlatGdi_ReleaseDC(dc);
    if (dib) {
      PlatBitmap* old = PlatGdi_SelectObject(g->MemDc, dib);
      if (!old) {
        (void)PlatGdi_DeleteObject(dib);
        return false;
      }
      g->OldBitmap = old;
      g->Bitmap = dib;
      g->Image[0] = bits;
    }
  } else if (VOut_AllocPlanes(g->Image, &g->DibFormat) != ERR_NONE) {
    return false;
  }
  if (!g->Image[0]) return false;
  const bool aligned = (reinterpret_cast<uintptr_t>(g->Image[0]) & 15) == 0 && (g->DibFormat.Pitch & 15) == 0;
  const uint32_t flags = g->DibFormat.Pixel.Flags;
  g->DibFormat.Pixel.Flags = aligned ? flags | BLIT_PF_ALIGNED16 : flags & ~BLIT_PF_ALIGNED16;
  if (g->DibFormat.Pixel.Flags != flags) SetupBlitter(g);
  return true;
}

ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t key) {
  GdiOutput* g = AsGdi(o);
  if (!g->Image[0]) {
    if (!CreateDib(g)) return ERR_OUT_OF_MEMORY;
    last = nullptr;  // a new image holds no previous frame
  }
  Blit_SetFrameBits(o->Blit, (key >> 4) & 15);
  Blit_Frame(o->Blit, g->Image, packet->Data, last, g->DibFormat.Pitch, -1);
  if (!g->UseDib) {
    if (g->Bitmap) {
      (void)PlatGdi_SelectObject(g->MemDc, g->OldBitmap);
      (void)PlatGdi_DeleteObject(g->Bitmap);
      g->Bitmap = nullptr;
    }
    PlatBitmap* frame = PlatGdi_CreateBitmap(g->DibFormat.Width, g->DibFormat.Height, 1,
                                             PixFmt_BitsPerPixel(&g->DibFormat.Pixel), g->Image[0]);
    PlatBitmap* old = frame ? PlatGdi_SelectObject(g->MemDc, frame) : nullptr;
    if (!old) {
      (void)PlatGdi_DeleteObject(frame);
      return ERR_OUT_OF_MEMORY;
    }
    g->OldBitmap = old;
    g->Bitmap = frame;
  }
  g->HasPicture = 1;
  PlatDc* dc = PlatGdi_GetDC();
  ShowImage(g, dc, 0, 0);
  PlatGdi_ReleaseDC(dc);
  return ERR_NONE;
}

// The window painted the viewport, over the picture where its gadgets lie
// under the video, and in a context that reaches the screen after this
// frame's copy: the last picture is drawn into that context. A moving
// picture would soon be replaced anyway; a still one (a cover, a paused
// frame) would stay painted over.
ErrorCode OnRepaint(GdiOutput* g, uint32_t, const void* data, size_t size) {
  GdiRepaint r{};
  if (!data || size != sizeof(r)) return ERR_INVALID_PARAM;
  std::memcpy(&r, data, sizeof(r));
  const Overlay* o = &g->Base;
  if (r.Dc && o->Initialised && o->Shown && g->HasPicture && g->Bitmap && o->OutRect.Width > 0 &&
      o->OutRect.Height > 0)
    ShowImage(g, static_cast<PlatDc*>(r.Dc), r.OriginX, r.OriginY);
  return ERR_NONE;
}

ErrorCode Create(GdiOutput* g) {
  Overlay* o = &g->Base;
  o->M.Init = Init;
  o->M.Done = Done;
  o->M.Blit = Blit;
  o->M.Update = Update;
  o->M.Reset = Overlay_Restart;
  // The player places the video on the screen before the first frame.
  Platform_GetScreenFormat(Context_Of(o), &o->Surface.Video);
  return ERR_NONE;
}

void Delete(GdiOutput* g) { Done(&g->Base); }

}  // namespace

void Gdi_DibInfo(const GdiOutput* g, PlatBitmapInfo* out) {
  const VideoFormat& f = g->DibFormat;
  const int32_t bits = f.Pixel.BitCount;
  *out = PlatBitmapInfo{};
  out->Width = f.Width;
  out->Height = -f.Height;  // rows top-down
  out->BitCount = bits;
  out->Compression = bits == 16 || bits == 32 ? PLATGDI_BI_BITFIELDS : PLATGDI_BI_RGB;
  out->ImageSize = static_cast<uint32_t>(int64_t{bits} * f.Height * f.Width / 8);
  out->Masks[0] = f.Pixel.RMask;
  out->Masks[1] = f.Pixel.GMask;
  out->Masks[2] = f.Pixel.BMask;
}

const MetaEntry g_GdiOutputClass[] = {
    MetaClass(GDI_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"GDI"),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<GdiOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaSet<OnRepaint>(GDI_REPAINT),
    MetaGet<GetSurface>(OVERLAY_SURFACE),
    MetaEnd(OVERLAY_CLASS),
};
