// The process environment: the switches a run is given in environment
// variables (VELMORA_VIDEO_OUT, VELMORA_AUDIO_PACE, ...). Code outside the
// platform layer reads them through here.
#pragma once

// The value of the variable name; NULL when it is not set.
const char* PlatEnv_Get(const char* name);

// Whether the run names a desktop session to open windows on: DISPLAY,
// WAYLAND_DISPLAY or SDL_VIDEODRIVER set and not empty. Without one there
// is no window to open (a console has the frame buffer).
bool PlatEnv_DesktopSession();
