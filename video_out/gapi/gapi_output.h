// The GAPI video output (class GAPI, parent OVLA, singleton, priority
// 1050): frames are blitted straight into the display memory that the
// game display library gx.dll hands out between its begin-draw and
// end-draw calls (on this host the simulated library, platform/sim/gx.h).
// The library's display properties give the memory's scan order, from
// which the surface's direction, pitch and the offset of its top-left
// pixel are derived.
//
// The class is in no static list: the raw frame-buffer output registers it
// when it finds no frame buffer (video_out/fb/raw_fb_output.h). Without a
// usable gx.dll (searched by name, then in the Windows folder) the class
// drops out. The display is opened for the application window and closed
// when the window goes (a display whose memory was taken once for good
// stays open).
#pragma once

#include <type_traits>

#include "platform/sim/gx.h"
#include "video_out/overlay.h"

inline constexpr FourCC GAPI_OUTPUT_CLASS = FOURCC("GAPI");
inline constexpr int32_t GAPI_OUTPUT_PRIORITY = 1050;

// Read-only params: the display properties as the library gave them.
inline constexpr uint32_t GAPI_WIDTH = 0x100;
inline constexpr uint32_t GAPI_HEIGHT = 0x101;
inline constexpr uint32_t GAPI_PITCH_X = 0x102;
inline constexpr uint32_t GAPI_PITCH_Y = 0x103;
inline constexpr uint32_t GAPI_BPP = 0x104;
inline constexpr uint32_t GAPI_FORMAT = 0x105;
inline constexpr uint32_t GAPI_POINTER = 0x106;
inline constexpr uint32_t GAPI_DRAM = 0x107;

// The model whose display memory is taken once and kept (a system-memory
// display in portrait).
inline constexpr int32_t GAPI_FIXED_POINTER_MODEL = 35;

using GapiFullScreenFn = int (*)(void* window, uint32_t state);

struct GapiOutput {
  Overlay Base;
  int32_t LoadRetried;  // the Windows folder's copy was tried
  int32_t Open;         // the display is open and the properties valid
  int32_t Dram;         // the display memory is system memory
  Node* Window;         // the display was opened for this window
  int32_t StartOffset;  // bytes from the begin-draw pointer to the surface's top-left pixel
  uint8_t* FixedPointer;  // begin-draw pointer kept for the output's life, or NULL
  uint8_t* Pointer;       // of the last Lock
  void* GxModule;
  void* AygshellModule;
  int32_t Width, Height, PitchX, PitchY, Bpp, Format;  // the display properties
  GxOpenDisplayFn OpenDisplay;
  GxCloseDisplayFn CloseDisplay;
  GxBeginDrawFn BeginDraw;
  GxEndDrawFn EndDraw;
  GxGetDisplayPropertiesFn GetDisplayProperties;
  GxSetViewportFn SetViewport;             // may be NULL
  GxIsDisplayDramBufferFn IsDisplayDram;  // may be NULL
  GapiFullScreenFn FullScreen;             // may be NULL
};
static_assert(std::is_standard_layout_v<GapiOutput>);

// Builds the surface and the forced or refused effects from the display
// properties; reports GAPI 0x200 and answers ERR_NOT_SUPPORTED while the
// display is not open.
ErrorCode Gapi_Init(Overlay* output);

extern const MetaEntry g_GapiOutputClass[];
