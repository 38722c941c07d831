// The viewport ('UIVW', element "viewport", a Drawable): where the video
// goes in a skin. The player window hands its screen rectangle to the
// player; the viewport paints the area around the video with its Style
// (and the colour key under an overlay with the window's key style), tells
// a GDI video output which device context to draw into, turns taps into
// play, pause and full-screen commands, and hides the pointer after
// MouseHide.
#pragma once

#include <cstdint>

#include "ui/controls/drawables.h"

inline constexpr FourCC CLASS_VIEWPORT = FOURCC("UIVW");

inline constexpr uint32_t VIEWPORT_PARAM_MOUSE_HIDE = 0x200;  // tick: the pointer hides after it; 0 never

struct Viewport {
  Drawable Base;
  Node* Player;
  Tick MouseHide;
  Node* KeyStyle;  // the window's style that carries the colour key
};

// What a tap asks of the player, in this order.
inline constexpr uint32_t TAP_TOGGLE_PLAY = 1;
inline constexpr uint32_t TAP_TOGGLE_FULLSCREEN = 2;
inline constexpr uint32_t TAP_TOGGLE_FULLSCREEN_PLAY = 4;

// The commands of a single or double tap by the player's OneClickFull and
// OneClickPause settings and whether it plays.
uint32_t Viewport_TapCommands(bool oneClickFull, bool oneClickPause, bool playing, bool doubleTap);

// Starts the pointer-hide timer when MouseHide is set and the viewport is
// active.
void Viewport_ArmMouseHide(Viewport* viewport);

inline Gadget* Viewport_Gadget(Viewport* v) { return &v->Base.Base; }
Viewport* Viewport_From(Node* node);

// The class block of 'UIVW' (after the drawables').
extern const MetaEntry g_ViewportClass[];
