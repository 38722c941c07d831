// The DirectDraw library as the program sees it ("DDRAW.DLL", loaded by
// name through platform/media/modules.h): its one entry "DirectDrawCreate"
// (DDrawCreateFn) makes a DirectDraw object, which is asked for one of two
// interface layouts:
//   - classic (DDRAW_IID_CLASSIC): descriptions of surfaces with the pixel
//     format after the colour keys, capability records of 316 bytes,
//     clippers, attached back buffers found by their caps;
//   - CE (DDRAW_IID_CE): descriptions with a signed pitch per pixel (the
//     surface may be turned or mirrored in memory), capability records of
//     112 bytes, no clippers, attached surfaces enumerated.
// Objects are reference-counted; every method answers DDRAW_OK or an
// error code (DDRAW_ERR_*), except Release, which answers the count left.
//
// The records hold pointers, so they are defined natively: on a 32-bit
// system a surface description is 108 bytes, as the library expects.
#pragma once

#include <cstdint>

inline constexpr int32_t DDRAW_OK = 0;
inline constexpr int32_t DDRAW_ERR_GENERIC = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t DDRAW_ERR_NOINTERFACE = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t DDRAW_ERR_INVALIDPARAMS = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t DDRAW_ERR_OUTOFVIDEOMEMORY = static_cast<int32_t>(0x8876017Cu);
inline constexpr int32_t DDRAW_ERR_INVALIDPIXELFORMAT = static_cast<int32_t>(0x88760091u);
inline constexpr int32_t DDRAW_ERR_NOOVERLAYHW = static_cast<int32_t>(0x88760104u);
inline constexpr int32_t DDRAW_ERR_SURFACELOST = static_cast<int32_t>(0x887601C2u);
inline constexpr int32_t DDRAW_ERR_NOTFOUND = static_cast<int32_t>(0x887600FFu);

struct DDrawGuid {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
inline constexpr DDrawGuid DDRAW_IID_CLASSIC = {0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr DDrawGuid DDRAW_IID_CE = {0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
inline bool DDraw_SameGuid(const DDrawGuid& a, const DDrawGuid& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Description flags (which fields are valid).
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PITCH = 0x8;
inline constexpr uint32_t DDSD_BACKBUFFERCOUNT = 0x20;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;

// Pixel format flags.
inline constexpr uint32_t DDPF_PALETTEINDEXED4 = 0x8;
inline constexpr uint32_t DDPF_FOURCC = 0x4;
inline constexpr uint32_t DDPF_PALETTEINDEXED8 = 0x20;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDPF_PALETTEINDEXED1 = 0x800;
inline constexpr uint32_t DDPF_PALETTEINDEXED2 = 0x1000;

// Surface caps, classic layout.
inline constexpr uint32_t DDSCAPS_BACKBUFFER = 0x4;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_FLIP = 0x10;
inline constexpr uint32_t DDSCAPS_OVERLAY = 0x80;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
inline constexpr uint32_t DDSCAPS_SYSTEMMEMORY = 0x800;
inline constexpr uint32_t DDSCAPS_VIDEOMEMORY = 0x4000;
// Surface caps, CE layout.
inline constexpr uint32_t DDSCAPS_CE_BACKBUFFER = 0x1;
inline constexpr uint32_t DDSCAPS_CE_FLIP = 0x4;
inline constexpr uint32_t DDSCAPS_CE_OVERLAY = 0x10;
inline constexpr uint32_t DDSCAPS_CE_PRIMARYSURFACE = 0x40;
inline constexpr uint32_t DDSCAPS_CE_SYSTEMMEMORY = 0x80;
inline constexpr uint32_t DDSCAPS_CE_VIDEOMEMORY = 0x100;

// Device caps (dwCaps of the classic record).
inline constexpr uint32_t DDCAPS_ALIGNBOUNDARYDEST = 0x2;
inline constexpr uint32_t DDCAPS_ALIGNSIZEDEST = 0x4;
inline constexpr uint32_t DDCAPS_BLTSTRETCH = 0x200;
inline constexpr uint32_t DDCAPS_OVERLAY = 0x800;
inline constexpr uint32_t DDCAPS_OVERLAYSTRETCH = 0x4000;
inline constexpr uint32_t DDCAPS_COLORKEY = 0x400000;
// Effect caps (dwFXCaps of the classic record).
inline constexpr uint32_t DDFXCAPS_BLTARITHSTRETCHY = 0x20;
inline constexpr uint32_t DDFXCAPS_OVERLAYARITHSTRETCHY = 0x40000;
// Overlay caps of the CE record.
inline constexpr uint32_t DDOVERLAYCAPS_CKEYDEST = 0x200;
inline constexpr uint32_t DDOVERLAYCAPS_OVERLAYSUPPORT = 0x80000000u;

// Overlay flags, classic layout.
inline constexpr uint32_t DDOVER_HIDE = 0x200;
inline constexpr uint32_t DDOVER_KEYDEST = 0x400;
inline constexpr uint32_t DDOVER_SHOW = 0x4000;
inline constexpr uint32_t DDOVER_DDFX = 0x80000;
inline constexpr uint32_t DDOVERFX_ARITHSTRETCHY = 0x1;
// Overlay flags, CE layout.
inline constexpr uint32_t DDOVER_CE_HIDE = 0x20;
inline constexpr uint32_t DDOVER_CE_KEYDESTOVERRIDE = 0x80;
inline constexpr uint32_t DDOVER_CE_SHOW = 0x400;

// Blt flags.
inline constexpr uint32_t DDBLT_WAIT = 0x200;  // classic: copy
inline constexpr uint32_t DDBLT_COLORFILL = 0x400;
inline constexpr uint32_t DDBLT_CE_WAITNOTBUSY = 0x1000000;
// Lock flags.
inline constexpr uint32_t DDLOCK_WAIT = 0x1;
inline constexpr uint32_t DDLOCK_CE_WAITNOTBUSY = 0x8;
// Flip flags.
inline constexpr uint32_t DDFLIP_WAIT = 0x1;
inline constexpr uint32_t DDFLIP_CE_WAITNOTBUSY = 0x8;
// Colour key kind.
inline constexpr uint32_t DDCKEY_DESTOVERLAY = 0x4;
// Cooperative level.
inline constexpr uint32_t DDSCL_NORMAL = 0x8;

struct DDrawRect {
  int32_t Left, Top, Right, Bottom;
};
struct DDrawColorKey {
  uint32_t Low, High;
};
// 32 bytes.
struct DDrawPixelFormat {
  uint32_t Size;
  uint32_t Flags;   // DDPF_*
  uint32_t FourCC;  // first character in the low byte
  uint32_t BitCount;
  uint32_t RMask, GMask, BMask, AlphaMask;
};

// The classic surface description.
struct DDrawDescClassic {
  uint32_t Size;
  uint32_t Flags;  // DDSD_*
  uint32_t Height, Width;
  int32_t Pitch;
  uint32_t BackBufferCount;
  uint32_t RefreshRate, AlphaBitDepth, Reserved;
  void* Surface;
  DDrawColorKey DestOverlay, DestBlt, SrcOverlay, SrcBlt;
  DDrawPixelFormat PixelFormat;
  uint32_t Caps;  // DDSCAPS_*
};
// The CE surface description: XPitch is the signed step between pixels of
// a row, Pitch between rows, and Surface the first pixel of the first row.
struct DDrawDescCe {
  uint32_t Size;
  uint32_t Flags;
  uint32_t Height, Width;
  int32_t Pitch;
  int32_t XPitch;
  uint32_t BackBufferCount, RefreshRate;
  void* Surface;
  DDrawColorKey DestOverlay, DestBlt, SrcOverlay, SrcBlt;
  DDrawPixelFormat PixelFormat;
  uint32_t Caps;  // DDSCAPS_CE_*
  uint32_t SurfaceSize;
};

// The classic capability record (316 bytes).
struct DDrawCapsClassic {
  uint32_t Size;
  uint32_t Caps, Caps2, CKeyCaps, FXCaps, FXAlphaCaps, PalCaps, SVCaps;
  uint32_t AlphaBltConstBitDepths, AlphaBltPixelBitDepths, AlphaBltSurfaceBitDepths, AlphaOverlayConstBitDepths,
      AlphaOverlayPixelBitDepths, AlphaOverlaySurfaceBitDepths, ZBufferBitDepths;
  uint32_t VidMemTotal, VidMemFree, MaxVisibleOverlays, CurrVisibleOverlays, NumFourCCCodes;
  uint32_t AlignBoundarySrc, AlignSizeSrc, AlignBoundaryDest, AlignSizeDest, AlignStrideAlign;
  uint32_t Rops[8];
  uint32_t SurfaceCaps;
  uint32_t MinOverlayStretch, MaxOverlayStretch;  // x 1000
  uint32_t Rest[43];
};
static_assert(sizeof(DDrawCapsClassic) == 316);
// The CE capability record (112 bytes).
struct DDrawCapsCe {
  uint32_t Size;
  uint32_t VidMemTotal, VidMemFree, VidMemStride, SurfaceCaps, NumFourCCCodes;
  uint32_t PalCaps, BltCaps, CKeyCaps, AlphaCaps, Rops[8];
  uint32_t OverlayCaps;  // byte 72
  uint32_t MaxVisibleOverlays, CurrVisibleOverlays, AlignBoundarySrc, AlignSizeSrc;
  uint32_t AlignBoundaryDest, AlignSizeDest;      // bytes 92, 96
  uint32_t MinOverlayStretch, MaxOverlayStretch;  // bytes 100, 104 (x 1000)
  uint32_t MiscCaps;
};
static_assert(sizeof(DDrawCapsCe) == 112);

// Effects of Blt: classic 100 bytes, CE 28 bytes.
struct DDrawBltFxClassic {
  uint32_t Size;
  uint32_t Words[19];
  uint32_t FillColor;  // byte 80
  DDrawColorKey DestKey, SrcKey;
};
static_assert(sizeof(DDrawBltFxClassic) == 100);
struct DDrawBltFxCe {
  uint32_t Size;
  uint32_t Rop, AlphaDest, AlphaSrc;
  uint32_t FillColor;
  uint32_t Reserved[2];
};
static_assert(sizeof(DDrawBltFxCe) == 28);
// Effects of UpdateOverlay: classic 56 bytes, CE 28 bytes.
struct DDrawOverlayFxClassic {
  uint32_t Size;
  uint32_t AlphaWords[7];
  DDrawColorKey DestKey, SrcKey;
  uint32_t DDFX;  // DDOVERFX_*
  uint32_t Flags;
};
static_assert(sizeof(DDrawOverlayFxClassic) == 56);
struct DDrawOverlayFxCe {
  uint32_t Size;
  uint32_t AlphaDest, AlphaSrc;
  DDrawColorKey DestKey;
  uint32_t Reserved[2];
};
static_assert(sizeof(DDrawOverlayFxCe) == 28);

// --- interfaces ---------------------------------------------------------------------------

struct DDrawClassic;
struct DDrawCe;
struct DDrawSurfaceClassic;
struct DDrawSurfaceCe;
struct DDrawClipper;

// What DirectDrawCreate makes: an object to ask for a layout.
struct DDrawObject {
  struct Vtbl {
    int32_t (*QueryInterface)(DDrawObject* self, const DDrawGuid* iid, void** out);
    uint32_t (*AddRef)(DDrawObject* self);
    uint32_t (*Release)(DDrawObject* self);
  };
  const Vtbl* V;
};
// The library's entry "DirectDrawCreate" (guid NULL: the display driver).
using DDrawCreateFn = int32_t (*)(const DDrawGuid* driver, DDrawObject** out, void* outer);

struct DDrawClipper {
  struct Vtbl {
    uint32_t (*Release)(DDrawClipper* self);
    int32_t (*SetHWnd)(DDrawClipper* self, uint32_t flags, void* window);
  };
  const Vtbl* V;
};

struct DDrawClassic {
  struct Vtbl {
    int32_t (*QueryInterface)(DDrawClassic* self, const DDrawGuid* iid, void** out);
    uint32_t (*AddRef)(DDrawClassic* self);
    uint32_t (*Release)(DDrawClassic* self);
    int32_t (*CreateClipper)(DDrawClassic* self, uint32_t flags, DDrawClipper** out, void* outer);
    int32_t (*CreateSurface)(DDrawClassic* self, DDrawDescClassic* desc, DDrawSurfaceClassic** out, void* outer);
    int32_t (*GetCaps)(DDrawClassic* self, DDrawCapsClassic* driver, DDrawCapsClassic* emulation);
    int32_t (*SetCooperativeLevel)(DDrawClassic* self, void* window, uint32_t flags);
  };
  const Vtbl* V;
};

struct DDrawSurfaceClassic {
  struct Vtbl {
    uint32_t (*Release)(DDrawSurfaceClassic* self);
    int32_t (*Blt)(DDrawSurfaceClassic* self, const DDrawRect* dst, DDrawSurfaceClassic* src, const DDrawRect* srcRect,
                   uint32_t flags, DDrawBltFxClassic* fx);
    int32_t (*Flip)(DDrawSurfaceClassic* self, DDrawSurfaceClassic* target, uint32_t flags);
    int32_t (*GetAttachedSurface)(DDrawSurfaceClassic* self, const uint32_t* caps, DDrawSurfaceClassic** out);
    int32_t (*GetSurfaceDesc)(DDrawSurfaceClassic* self, DDrawDescClassic* desc);
    int32_t (*Lock)(DDrawSurfaceClassic* self, const DDrawRect* rect, DDrawDescClassic* desc, uint32_t flags,
                    void* event);
    int32_t (*Restore)(DDrawSurfaceClassic* self);
    int32_t (*SetClipper)(DDrawSurfaceClassic* self, DDrawClipper* clipper);
    int32_t (*SetColorKey)(DDrawSurfaceClassic* self, uint32_t flags, const DDrawColorKey* key);
    int32_t (*Unlock)(DDrawSurfaceClassic* self, void* pointer);
    int32_t (*UpdateOverlay)(DDrawSurfaceClassic* self, const DDrawRect* src, DDrawSurfaceClassic* dstSurface,
                             const DDrawRect* dst, uint32_t flags, DDrawOverlayFxClassic* fx);
  };
  const Vtbl* V;
};

struct DDrawCe {
  struct Vtbl {
    int32_t (*QueryInterface)(DDrawCe* self, const DDrawGuid* iid, void** out);
    uint32_t (*AddRef)(DDrawCe* self);
    uint32_t (*Release)(DDrawCe* self);
    int32_t (*CreateSurface)(DDrawCe* self, DDrawDescCe* desc, DDrawSurfaceCe** out, void* outer);
    int32_t (*GetCaps)(DDrawCe* self, DDrawCapsCe* driver, DDrawCapsCe* emulation);
    int32_t (*SetCooperativeLevel)(DDrawCe* self, void* window, uint32_t flags);
  };
  const Vtbl* V;
};

// Called for each attached surface; answers 1 to go on, 0 to stop. The
// callee owns the reference handed over.
using DDrawEnumCeFn = int32_t (*)(DDrawSurfaceCe* surface, DDrawDescCe* desc, void* context);

struct DDrawSurfaceCe {
  struct Vtbl {
    uint32_t (*Release)(DDrawSurfaceCe* self);
    int32_t (*Blt)(DDrawSurfaceCe* self, const DDrawRect* dst, DDrawSurfaceCe* src, const DDrawRect* srcRect,
                   uint32_t flags, DDrawBltFxCe* fx);
    int32_t (*EnumAttachedSurfaces)(DDrawSurfaceCe* self, void* context, DDrawEnumCeFn fn);
    int32_t (*Flip)(DDrawSurfaceCe* self, DDrawSurfaceCe* target, uint32_t flags);
    int32_t (*GetSurfaceDesc)(DDrawSurfaceCe* self, DDrawDescCe* desc);
    int32_t (*Lock)(DDrawSurfaceCe* self, const DDrawRect* rect, DDrawDescCe* desc, uint32_t flags, void* event);
    int32_t (*Restore)(DDrawSurfaceCe* self);
    int32_t (*SetColorKey)(DDrawSurfaceCe* self, uint32_t flags, const DDrawColorKey* key);
    int32_t (*Unlock)(DDrawSurfaceCe* self, const DDrawRect* rect);
    int32_t (*UpdateOverlay)(DDrawSurfaceCe* self, const DDrawRect* src, DDrawSurfaceCe* dstSurface,
                             const DDrawRect* dst, uint32_t flags, DDrawOverlayFxCe* fx);
  };
  const Vtbl* V;
};
