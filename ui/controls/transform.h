// The transform ('UIMT', element "transform", a drawable) paints its
// subtree at an opacity and a scale, and fades in and out when shown or
// hidden with AnimShow or AnimHide (ticks). It is painted as translucent:
// inside the painter's pixel lock it copies what lies beneath, paints its
// subtree, stretches that about its top left by Scale and blends the copy
// back by 1 - the current opacity. Nested transforms multiply: each blends
// and stretches what it painted, and the canvas carries the products for
// painters that read them.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/drawables.h"

inline constexpr FourCC CLASS_TRANSFORM = FOURCC("UIMT");

// Params of 'UIMT' (16.16 fixed point unless said otherwise).
inline constexpr uint32_t TRANSFORM_PARAM_OPACITY = 0x200;
inline constexpr uint32_t TRANSFORM_PARAM_SCALE = 0x201;
inline constexpr uint32_t TRANSFORM_PARAM_ANIM_SHOW = 0x202;  // ticks; 0 or less: at once
inline constexpr uint32_t TRANSFORM_PARAM_ANIM_HIDE = 0x203;
inline constexpr uint32_t TRANSFORM_PARAM_CURRENT = 0x204;    // the opacity painted now

// A fade step: one 655-tick period (40 ms) is 0x28f0000 / duration of 1.0.
inline constexpr Tick TRANSFORM_FADE_PERIOD = 655;
inline constexpr int64_t TRANSFORM_FADE_STEP = 0x28f0000;
inline constexpr int32_t TRANSFORM_ONE = 0x10000;

struct Transform {
  Drawable Base;
  int32_t Opacity;
  int32_t Current;
  int32_t Scale;
  Tick AnimShow;
  Tick AnimHide;
  int32_t Showing;  // the fade under way shows (1) or hides (0)
};

struct TransformVmt {
  GadgetVmt Base;
  // Puts the current opacity back to Opacity.
  void (*ResetOpacity)(Transform* transform);
};

static_assert(std::is_standard_layout_v<Transform>);

inline Gadget* Transform_Gadget(Transform* t) { return &t->Base.Base; }
Transform* Transform_From(Node* node);

// The class block of 'UIMT'.
extern const MetaEntry g_TransformClass[];
