// The raw frame-buffer output (class RAWD, parent OVLA, singleton, priority
// 1095): frames are blitted straight into the display's frame buffer, which
// the display driver hands out through its escapes (platform/gui/gdi.h): the
// raw frame-buffer record (on Linux the console's fbdev, platform/gui/fbdev.h),
// or, on systems above 4.20, the game-display record once a write test
// shows that its memory is really the screen. Without a usable frame
// buffer the class registers the GAPI output in its place
// (video_out/gapi/gapi_output.h) and drops out.
#pragma once

#include <type_traits>

#include "platform/gui/gdi.h"
#include "video_out/overlay.h"

inline constexpr FourCC RAW_FB_OUTPUT_CLASS = FOURCC("RAWD");
inline constexpr int32_t RAW_FB_OUTPUT_PRIORITY = 1095;

// Read-only params: the frame buffer as the driver reported it.
inline constexpr uint32_t RAW_FB_WIDTH = 0x100;    // int: PixelsX
inline constexpr uint32_t RAW_FB_HEIGHT = 0x101;   // int: PixelsY
inline constexpr uint32_t RAW_FB_PITCH_X = 0x102;  // int: StrideX
inline constexpr uint32_t RAW_FB_PITCH_Y = 0x103;  // int: StrideY
inline constexpr uint32_t RAW_FB_BPP = 0x104;      // 16-bit
inline constexpr uint32_t RAW_FB_FORMAT = 0x105;   // 16-bit, shown in hexadecimal
inline constexpr uint32_t RAW_FB_POINTER = 0x106;  // pointer: FramePointer

struct RawFbOutput {
  Overlay Base;
  uint8_t* FrameStart;  // the pixel at the top-left of Surface
  PlatRawFrameBufferInfo RawInfo;
};
static_assert(std::is_standard_layout_v<RawFbOutput>);

// Asks the driver for a frame buffer into *info; whether one was found.
bool Fb_RawQuery(Context* context, PlatRawFrameBufferInfo* info);
// Builds Surface, FrameStart and the forced effects from the driver's
// frame buffer: ERR_DEVICE when there is none or its format is unknown.
ErrorCode Fb_RawInit(Overlay* output);
// The same from the record already in RawInfo (ERR_DEVICE without a frame
// pointer or for an unknown format); applyRotation combines the screen's
// rotation into the direction (Fb_RawInit does).
ErrorCode Fb_RawSetup(Overlay* output, bool applyRotation);

extern const MetaEntry g_RawFbOutputClass[];
