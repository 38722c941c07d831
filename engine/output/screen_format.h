// The device screen as a picture format, and the fitting of a picture to
// it: what video outputs ask before they choose a blitter.
#pragma once

#include "engine/graph/pixel_format.h"

struct Context;

// PixelFormat flag of the screen's own format.
inline constexpr uint32_t PF_SCREEN = 0x800000;

// The screen (Platform_GetScreen, framework/device/device.h) as a VideoFormat:
// its width and height, square pixels (ASPECT_ONE), direction 0, the pitch
// of its rows and its pixels: RGB by the screen's masks, or a palette of
// the screen's depth (pointing at the system palette when it has more than
// 4 bits), with PF_SCREEN.
void Platform_GetScreenFormat(Context* context, VideoFormat* out);

// Fits a picture format to the screen: when the screen is exactly twice the
// picture's width and height (either way round) the picture is shown with
// its pixels doubled (PF_HALF_SIZE, the pixel-doubling flag); with
// applyRotation its direction is combined with the screen's rotation
// (Platform_GetRotation: the picture's own direction first, then the
// screen's). Then, on a screen that is not square, a picture whose size in
// its direction fits the screen only with width and height exchanged is
// turned the other way: its direction is exclusive-ored with 3 when the
// rotation code has bit 0x02 (180 and 270 degrees), else with 5.
void Platform_AdjustForScreen(Context* context, VideoFormat* format, bool applyRotation);
