// The interface of the Imageon graphics chip's driver library "ACE_DDI.DLL"
// as the program sees it: the records its entries fill and the types of
// the entries, which the program looks up by name (platform/media/modules.h).
// On this host the library is the simulated chip's (platform/sim/imageon.h).
//
// Results: 0 success; AHI_NO_MORE from AhiDevEnum past the last device;
// any other value a failure.
#pragma once

#include <cstdint>
#include <type_traits>

inline constexpr int32_t AHI_OK = 0;
inline constexpr int32_t AHI_NO_MORE = 5;

// Chip pixel format codes.
inline constexpr uint32_t AHI_FMT_RGB565 = 5;
inline constexpr uint32_t AHI_FMT_I420 = 9;

// Memory kinds of surfaces.
inline constexpr uint32_t AHI_MEM_INTERNAL = 64;
inline constexpr uint32_t AHI_MEM_EXTERNAL = 32;

// Plane selectors of planar surfaces (0: the whole surface).
inline constexpr uint32_t AHI_PLANE_Y = 0x10000000;
inline constexpr uint32_t AHI_PLANE_U = 0x20000000;
inline constexpr uint32_t AHI_PLANE_V = 0x40000000;

// Device information (332 bytes).
struct AhiDevInfo {
  char Name[80];     // system code page
  char Version[80];  // "major.minor"
  uint32_t Revision;
  uint32_t ChipId;
  uint32_t RevisionId;
  uint32_t TotalMemory;
  uint32_t Reserved0;
  uint32_t InternalTotal;
  uint32_t ExternalTotal;
  uint32_t Caps[4];
  uint32_t Reserved[32];
};
static_assert(sizeof(AhiDevInfo) == 332);

struct AhiDispMode {
  uint32_t Width, Height;
  uint32_t Format;  // chip pixel format code
  uint32_t Reserved;
  uint32_t Rotation;  // 0..3 quarter turns
  uint32_t Mirror;    // 1 mirror y, 2 mirror x
};

struct AhiSize {
  uint32_t Width, Height;
};

struct AhiRect {
  int32_t Left, Top, Right, Bottom;
};

struct AhiPoint {
  int32_t X, Y;
};

// What AhiSurfInfo and AhiSurfPlaneInfo answer.
struct AhiSurfInfoRecord {
  uint32_t Width, Height;
  uint32_t Format;
  int32_t Pitch;  // bytes per row (of the plane asked for)
  uint32_t Kind;  // memory kind
};

// The overlay's state (52 bytes).
struct AhiOverlayRecord {
  int32_t DstLeft, DstTop, DstRight, DstBottom;
  int32_t SrcLeft, SrcTop, SrcRight, SrcBottom;
  uint32_t KeyValue;
  uint32_t KeyMask;
  uint32_t Reserved;
  uint32_t Mirror;  // 2 mirror x, 1 mirror y
  uint32_t Reserved2;
};
static_assert(sizeof(AhiOverlayRecord) == 52);

struct AhiSurface;  // opaque: a surface of video memory
struct AhiIdct;     // opaque: the chip's IDCT engine

// The record a device handle points at. The driver keeps the display
// controller's register block mapped for its client: Registers is that
// block (NULL when the driver has none mapped), owned by this record and
// valid while the device is open.
struct AhiDevice {
  uint32_t Id;
  volatile uint8_t* Registers;
};

// Registers of the display controller's block (byte offsets).
inline constexpr uint32_t AHI_REG_GRAPHICS_DEPTH = 0x414;  // low three bits: the graphics depth code
inline constexpr uint32_t AHI_REG_DISPLAY_STATUS = 0x54C;  // bit 0x400: in the vertical blank
inline constexpr uint32_t AHI_STATUS_VBLANK = 0x400;

// Entry types, by entry name.
using AhiInitFn = int32_t (*)(uint32_t flags);
using AhiTermFn = int32_t (*)();
using AhiDevEnumFn = int32_t (*)(uint32_t* id, AhiDevInfo* info, uint32_t index);
using AhiDevOpenFn = int32_t (*)(AhiDevice** handle, uint32_t id, const char* client, uint32_t flags);
using AhiDevCloseFn = int32_t (*)(AhiDevice* handle);
using AhiDevClientVersionFn = int32_t (*)(AhiDevice* handle, const char* version);
using AhiDispModeGetFn = int32_t (*)(AhiDevice* handle, AhiDispMode* mode);
using AhiDispModeEnumFn = int32_t (*)(AhiDevice* handle, AhiDispMode* mode, uint32_t index);
using AhiDispSurfGetFn = int32_t (*)(AhiDevice* handle, AhiSurface** surface);
using AhiSurfGetLargestFreeBlockSizeFn = int32_t (*)(AhiDevice* handle, uint32_t format, uint32_t* size,
                                                     uint32_t* other, uint32_t kind);
using AhiSurfAllocFn = int32_t (*)(AhiDevice* handle, AhiSurface** surface, const AhiSize* size, uint32_t format,
                                   uint32_t kind);
using AhiSurfReuseFn = int32_t (*)(AhiDevice* handle, AhiSurface** surface, AhiSurface* of, const AhiSize* size,
                                   uint32_t format, uint32_t flags);
using AhiSurfFreeFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface);
using AhiSurfLockFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, void** pointer, uint32_t plane);
using AhiSurfUnlockFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, uint32_t plane);
using AhiSurfInfoFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, AhiSurfInfoRecord* info);
using AhiSurfPlaneInfoFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, AhiSurfInfoRecord* info,
                                       uint32_t plane);
using AhiDrawRopSetFn = int32_t (*)(AhiDevice* handle, uint32_t rop3, uint32_t rop4);
using AhiDrawSurfSetFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, uint32_t plane);
using AhiDrawIdleFn = int32_t (*)(AhiDevice* handle, uint32_t flags);
using AhiDispWaitVBlankFn = int32_t (*)(AhiDevice* handle, uint32_t flags);
using AhiDrawBitBltFn = int32_t (*)(AhiDevice* handle, const AhiRect* dst, const AhiPoint* src, uint32_t flags);
using AhiDrawStretchBltFn = int32_t (*)(AhiDevice* handle, const AhiRect* dst, const AhiRect* src, uint32_t mode);
using AhiDrawRotateBltFn = int32_t (*)(AhiDevice* handle, const AhiRect* dst, const AhiPoint* src, uint32_t rotation,
                                       uint32_t mirror, uint32_t flags);
using AhiDispOverlayCapsFn = int32_t (*)(AhiDevice* handle, void* caps);
using AhiDispOverlayStateFn = int32_t (*)(AhiDevice* handle, uint32_t on, uint32_t flags);
using AhiDispOverlayPosFn = int32_t (*)(AhiDevice* handle, const AhiPoint* position, uint32_t flags);
using AhiDispOverlaySurfFn = int32_t (*)(AhiDevice* handle, AhiSurface* surface, const AhiOverlayRecord* record,
                                         uint32_t flags);
using AhiIdctOpenFn = int32_t (*)(AhiDevice* handle, AhiIdct** idct, uint32_t flags);
using AhiIdctCloseFn = int32_t (*)(AhiIdct* idct);
using AhiIdctPropGetFn = int32_t (*)(AhiIdct* idct, uint32_t property, void* value, uint32_t size);
using AhiIdctPropSetFn = int32_t (*)(AhiIdct* idct, uint32_t property, const void* value, uint32_t size);
using AhiIdctFrameStartFn = int32_t (*)(AhiIdct* idct, AhiSurface* dst, AhiSurface* forward, AhiSurface* backward,
                                        uint32_t counter, uint32_t flags);
using AhiIdctFrameEndFn = int32_t (*)(AhiIdct* idct, uint32_t counter);
// groups: count groups of three 32-bit words (run/level pairs) and an end
// word; vectors: one 32-bit vector (quarter units of the plane, x low, y
// high) or NULL for no prediction from that side.
using AhiIdctMComp8x8Fn = int32_t (*)(AhiIdct* idct, const uint32_t* groups, uint32_t count, const uint32_t* forward,
                                      const uint32_t* backward, uint32_t position, uint32_t flags);
using AhiIdctMCompFn = int32_t (*)(AhiIdct* idct, const void* macroblock);
using AhiIdct8x8Fn = int32_t (*)(AhiIdct* idct, const uint32_t* groups, uint32_t count, uint32_t position,
                                 uint32_t scan);

static_assert(std::is_standard_layout_v<AhiDevice>);
