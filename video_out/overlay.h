// The overlay video output base OVLA (parent VOUT, abstract): every video
// output that draws frames into a surface derives from it. The base takes
// frames on its input pin, decides whether each is due, blits it into the
// surface the subclass locks, and computes the geometry: the scale from the
// zoom mode and the pixel aspect, the direction (rotation and mirroring,
// including asking the decoder for pre-rotated frames), the destination
// rectangle inside the viewport and the borders around it. A subclass only
// supplies the surface, through the eight members of the record. The base
// also keeps the IDCT's frame buffers across a re-initialisation.
//
// Frames arrive on the player's process thread; parameters are set by the
// player under its process lock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/blit/blitter.h"
#include "engine/blit/picture_copy.h"
#include "engine/idct/idct.h"
#include "engine/output/output.h"

inline constexpr FourCC OVERLAY_CLASS = FOURCC("OVLA");

// The surface format (a PacketFormat whose video part is the surface's).
inline constexpr uint32_t OVERLAY_SURFACE = OUTPUT_OUT | PARAM_PIN_FORMAT;

// Zoom modes: a requested ScaleX of 0 or below.
inline constexpr int32_t ZOOM_FIT = 0;          // fit inside the viewport
inline constexpr int32_t ZOOM_FIT_WIDTH = -1;
inline constexpr int32_t ZOOM_FIT_HEIGHT = -2;
inline constexpr int32_t ZOOM_STRETCH = -3;     // both scales independent
inline constexpr int32_t ZOOM_FILL = -4;        // the larger scale, cropping
// Below -4: fit inside times -mode / 65536.

// Pictures of at most this many pixels get BLITFX_SMOOTH_FINE with BLITFX_SMOOTH.
inline constexpr int32_t OVERLAY_SMALL_PICTURE = 25344;
// BLITFX_SLOW_VIDEO is dropped below this horizontal scale (16.16).
inline constexpr int32_t OVERLAY_SLOW_VIDEO_MIN_SCALE = 43690;

struct Overlay;
using OverlayFn = void (*)(Overlay* output);
struct OverlayMembers {
  // Creates the surface for the current input format and fills Surface.
  ErrorCode (*Init)(Overlay* output);
  OverlayFn Done;  // releases the surface
  // Draws a packet (last: the planes of the frame before, or NULL).
  ErrorCode (*Blit)(Overlay* output, const Packet* packet, const void* const* last, int32_t key);
  OverlayFn Update;  // places the picture; default Overlay_UpdateRects
  OverlayFn Show;    // the Shown state changed
  OverlayFn Reset;   // the surface was lost or reset
  ErrorCode (*Lock)(Overlay* output, Planes planes, int mode);  // maps the surface
  OverlayFn Unlock;
};

struct Overlay {
  Node Base;
  OverlayMembers M;
  uint32_t ForcedFx, RefusedFx;  // BlitFx flags the surface forces or cannot do
  int32_t Caps;                  // -1 before the first set-up
  PacketFormat Surface;
  Node* Idct;                    // the output's own IDCT, if any
  int32_t Primary, IsOverlay, Initialised, NoSurface, ForceRecompute, FullScreen, FullRedraw, Visible, Clip,
      AutoPreRotate, Shown, Play;
  int32_t WindowClipped;  // the blit draws through the window's clipping; read by the player
  int32_t SupportsSuspend;  // set by subclasses that can release their surface (param 0x19)
  int32_t Suspended;
  Tick LastShownTime, LastCurrTime;
  // The time of the last picture shown (the clock then is LastShownTime);
  // PacedValid 0 before one, after a flush or a new set-up.
  Tick PacedRefTime;
  int32_t PacedValid;
  int32_t Total, Dropped;
  int32_t ColorKey;  // -1 none
  Blitter* Blit;
  Rect Viewport, SrcRect, OutRect, DstRect;
  BlitFx Fx;           // effective, made by the last recomputation
  BlitFx RequestedFx;  // as asked for (VOUT_FX)
  Fraction Aspect;       // VOUT_ASPECT
  Fraction ExtraAspect;  // multiplies the pixel aspect when set
  Fraction PixelAspect;  // as the last recomputation took it
  int32_t Direction;          // the output's own
  int32_t UpstreamDirection;  // wanted from the producer
  int32_t InRequest;          // guards the request for pre-rotated frames
  Pin In;
  PacketProcessFn InProcess;  // the input's packet function (Overlay_InputProcess unless a subclass wraps it)
  PacketFormat InFormat;
  IdctBufferState IdctState;
  int32_t LastKey;
};
static_assert(std::is_standard_layout_v<Overlay>);

// Constructor and destructor of OVLA (subclasses' run after and before).
ErrorCode Overlay_Create(Overlay* output);
void Overlay_Destroy(Overlay* output);
// The input pin's packet function: the frame gate, then Blit.
ErrorCode Overlay_InputProcess(Node* node, const Packet* packet, const FlowState* state);
// The default Blit: Lock, Blit_Frame, Unlock.
ErrorCode Overlay_Blit(Overlay* output, const Packet* packet, const void* const* last, int32_t key);
// The default Update: rectangles, blitter set-up, borders.
void Overlay_UpdateRects(Overlay* output);
// Releases the surface and builds it again for the input format.
ErrorCode Overlay_Reinit(Overlay* output);
// Recomputes scale and rectangles (forced, or when anything changed).
void Overlay_Recompute(Overlay* output, bool force);
void Overlay_UpdateVisibility(Overlay* output);
// Fills the areas between the viewport and the picture with black (RGB
// surfaces with Lock only).
void Overlay_FillBorders(Overlay* output);
// Fills the destination rectangle with black.
void Overlay_ClearSurface(Overlay* output);
// A frame a hardware decoder did not show: counted (the flag) it adds to
// the total; without a flow state or with a drop level it is a dropped one.
void Overlay_CountUnshown(Overlay* output, const FlowState* state, int counted);
// The Reset of an output with nothing lighter to redo: its Done, then its
// Init again.
void Overlay_Restart(Overlay* output);

// Marks the surface BLIT_PF_ALIGNED16 when both the frame memory it
// describes (frame) and its pitch are 16-byte aligned.
void VOut_MarkAligned16(VideoFormat* surface, const void* frame);

// Class block of OVLA (after VOUT's).
extern const MetaEntry g_OverlayClass[];
