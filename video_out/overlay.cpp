/*
 * Shared base of the video outputs: it holds format, effects, viewport and visibility, and drives
 * the surface through the members in M that a subclass fills in. A new format goes through Reinit,
 * which releases the old surface, calls M.Init, computes the geometry and settles visibility.
 * Setters of geometry store and mark, and VOUT_UPDATE turns that into a recomputation and
 * M.Update. Frames enter at Overlay_InputProcess, which times and counts them, then hands them to
 * M.Blit while the surface is up and shown. FullRedraw carries the need for a whole picture from
 * these paths to the next blit.
 */
#include "video_out/overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/graph/pixel_format.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/object/error.h"

namespace {

constexpr FourCC kPlayerClass = FOURCC("PLAY");
constexpr uint32_t kPlayerVideoLayout = 0x90;  // event of the player: recompute the video layout
constexpr FourCC kErrorGroup = FOURCC("ERR_");
// 98 %: a picture narrower than this part of its height is turned when
// frames may be pre-rotated.
constexpr int64_t kTurnPercent = 98;

Overlay* AsOverlay(Node* node) { return reinterpret_cast<Overlay*>(node); }

void NotifyFx(Overlay* o) { Node_NotifyOnMainThread(&o->Base, VOUT_FX); }

// Only sets the mark; the work waits for the next Overlay_Recompute, for instance on VOUT_UPDATE.
// The data pointer is the overlay registered in Overlay_Create.
int OnSettingsChanged(void* data) {
  static_cast<Overlay*>(data)->ForceRecompute = 1;
  return 0;
}

uint32_t CpuCapsOf(const void* anyNode) {
  const Platform* p = anyNode ? Platform_Of(anyNode) : nullptr;
  return p ? p->Cpu.Caps : 0;
}

int64_t Gcd(int64_t a, int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// num / den reduced into a Fraction; square pixels for a zero or
// unrepresentable fraction.
Fraction Reduce(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return Fraction{1, 1};
  const int64_t g = Gcd(num, den);
  num /= g, den /= g;
  while (num > INT32_MAX || den > INT32_MAX) num >>= 1, den >>= 1;
  // Halving can bring the smaller side to zero: 2^40 / 1 needs ten halvings to fit and ends with
  // denominator 0, so it becomes 1/1 and later divisions by the aspect stay defined.
  if (num <= 0 || den <= 0) return Fraction{1, 1};
  return Fraction{static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

// Keeps a computed scale at 1 or more, so an empty viewport gives the smallest scale and not zero.
int32_t ClampScale(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); }

bool InputRotated(const Overlay* o) { return (o->InFormat.Video.Direction & DIR_SWAPXY) != 0; }

// The pixel aspect of the picture as a fraction.
Fraction PixelAspect(const Overlay* o) {
  const VideoFormat& v = o->InFormat.Video;
  Fraction a{1, 1};
  // A positive Aspect is a pixel aspect and wins over the format's own; a negative numerator marks
  // a display aspect; a zero numerator, the initial state, leaves the choice to the format.
  if (o->Aspect.Num > 0 && o->Aspect.Den > 0) {
    a = Reduce(o->Aspect.Num, o->Aspect.Den);
  } else if (o->Aspect.Num < 0 && o->Aspect.Den > 0) {
    // A display aspect: the pixel aspect that makes the picture that shape.
    const int64_t w = InputRotated(o) ? v.Height : v.Width, h = InputRotated(o) ? v.Width : v.Height;
    // For -16/9 on a 720 x 576 picture this is 16 x 576 / (9 x 720) = 64/45, and 720 x 64/45 =
    // 1024 gives the 16:9 width for 576 lines.
    a = Reduce(-int64_t{o->Aspect.Num} * h, int64_t{o->Aspect.Den} * w);
  } else if (v.Aspect > 0) {
    a = Reduce(v.Aspect, ASPECT_ONE);
  }
  // The extra aspect multiplies whichever aspect was chosen above, including the square default.
  if (o->ExtraAspect.Num > 0 && o->ExtraAspect.Den > 0)
    a = Reduce(int64_t{a.Num} * o->ExtraAspect.Num, int64_t{a.Den} * o->ExtraAspect.Den);
  return a;
}

void ComputeAspectSize(Overlay* o) {
  if (!o->Initialised) return;
  const VideoFormat& v = o->InFormat.Video;
  // Starts again from the format's direction on each call, so repeated calls do not turn the
  // picture back and forth.
  o->Direction = v.Direction;
  if (!o->AutoPreRotate || (v.Pixel.Flags & PF_NO_PREROTATE)) return;
  const int64_t aspect = v.Aspect > 0 ? v.Aspect : ASPECT_ONE;
  const int64_t width = int64_t{v.Width} * aspect, height = int64_t{v.Height} * ASPECT_ONE;
  // With square pixels, 240 x 320 gives 24000 < 31360 and is turned, while 320 x 320 gives 32000
  // against 31360 and stays. The 2 % margin keeps nearly square pictures as they are.
  if (width * 100 < height * kTurnPercent) {
    const bool swapped = (o->Direction & DIR_SWAPXY) != 0;
    o->Direction ^= DIR_SWAPXY | (swapped ? DIR_MIRRORX : DIR_MIRRORY);
  }
}

void RequestDirection(Overlay* o) {
  // The upstream node may answer the request by setting this pin's format, which leads back here
  // through SetInFormat and Overlay_Recompute; InRequest stops that nested call from asking again.
  if (!o->Initialised || o->InRequest || !o->In.Node_) return;
  const int32_t current = o->InFormat.Video.Direction;
  if (o->UpstreamDirection == current) return;
  PacketFormat wanted = o->InFormat;
  wanted.Video.Direction = o->UpstreamDirection;
  // Sizes are given as stored, so a request that changes DIR_SWAPXY must exchange them too: 320 x
  // 240 is asked for as 240 x 320.
  if ((current ^ o->UpstreamDirection) & DIR_SWAPXY) std::swap(wanted.Video.Width, wanted.Video.Height);
  o->InRequest = 1;
  (void)Node_Set(o->In.Node_, o->In.Id | PARAM_PIN_FORMAT, &wanted, sizeof(wanted));
  o->InRequest = 0;
}

// The scale of a zoom mode (requested ScaleX <= 0) into *scaleX, *scaleY.
void ZoomScales(const Overlay* o, int32_t direction, const Fraction& aspect, int32_t* scaleX, int32_t* scaleY) {
  const VideoFormat& v = o->InFormat.Video;
  int64_t vw = o->Viewport.Width, vh = o->Viewport.Height;
  // Brings the viewport into the picture's axes: when the two directions together turn the
  // picture, its width runs along the viewport's height.
  if ((o->Direction ^ direction) & DIR_SWAPXY) std::swap(vw, vh);
  const bool rotated = InputRotated(o);
  // Width scale with the aspect, height scale without (exchanged for
  // rotated input); 16.16.
  const int64_t picW = std::max(v.Width, 1), picH = std::max(v.Height, 1);
  int64_t scaleW, scaleH;
  if (!rotated) {
    // The aspect is divided out of the width scale so that both scales compare directly. A 720 x
    // 576 picture of pixel aspect 64/45 in a 1024 x 576 viewport gives 1.0 for both.
    scaleW = vw * ASPECT_ONE * aspect.Den / (picW * aspect.Num);
    scaleH = vh * ASPECT_ONE / picH;
  } else {
    scaleW = vw * ASPECT_ONE / picW;
    scaleH = vh * ASPECT_ONE * aspect.Den / (picH * aspect.Num);
  }
  int32_t mode = o->RequestedFx.ScaleX;
  // Fitting the width or height is meant as seen on the screen, so a turned picture needs the
  // other of its own two scales.
  if ((mode == ZOOM_FIT_WIDTH || mode == ZOOM_FIT_HEIGHT) && (o->Direction & DIR_SWAPXY))
    mode = mode == ZOOM_FIT_WIDTH ? ZOOM_FIT_HEIGHT : ZOOM_FIT_WIDTH;
  int64_t chosen;
  switch (mode) {
    case ZOOM_FIT: chosen = std::min(scaleW, scaleH); break;
    case ZOOM_FIT_WIDTH: chosen = scaleW; break;
    case ZOOM_FIT_HEIGHT: chosen = scaleH; break;
    case ZOOM_FILL: chosen = std::max(scaleW, scaleH); break;
    case ZOOM_STRETCH: chosen = rotated ? scaleW : scaleH; break;
    // Any other mode is a negated 16.16 factor on the fitting scale: -1.5 x ASPECT_ONE shows the
    // picture at one and a half times the fitted size.
    default: chosen = std::min(scaleW, scaleH) * -int64_t{mode} / ASPECT_ONE; break;
  }
  // The chosen scale is the height's; the width's follows with the aspect
  // (roles exchanged for rotated input). Stretching keeps both.
  int64_t other = chosen * aspect.Num / aspect.Den;
  // Stretching takes each axis from its own scale. Multiplying by the aspect undoes the division
  // above, so the picture fills the viewport whatever its pixel aspect.
  if (mode == ZOOM_STRETCH) other = (rotated ? scaleH : scaleW) * aspect.Num / aspect.Den;
  if (!rotated) {
    *scaleY = ClampScale(chosen);
    *scaleX = ClampScale(other);
  } else {
    *scaleX = ClampScale(chosen);
    *scaleY = ClampScale(other);
  }
}

// Compares only what the surface depends on. Two formats that differ in aspect alone count as the
// same image, which lets SetInFormat keep the surface.
bool SameImage(const PacketFormat* a, const PacketFormat* b) {
  return a->Type == PACKET_VIDEO && b->Type == PACKET_VIDEO && a->Video.Width == b->Video.Width &&
         a->Video.Height == b->Video.Height && a->Video.Direction == b->Video.Direction &&
         PixFmt_Equal(&a->Video.Pixel, &b->Video.Pixel);
}

// The areas of a rectangle outside an inner one, filled with value.
void FillOutside(Overlay* o, const Rect& outer, const Rect& inner, uint32_t value) {
  Planes planes{};
  if (!o->M.Lock || o->M.Lock(o, planes, 1) != ERR_NONE) return;
  const VideoFormat& s = o->Surface.Video;
  const int bits = PixFmt_BitsPerPixel(&s.Pixel);
  auto* plane = static_cast<uint8_t*>(planes[0]);
  // The strips are above, below, left and right, without overlap. Outer (0, 0, 100, 100) and inner
  // (10, 20, 50, 30) give heights 20 and 50 at full width, then widths 10 and 40 beside the inner
  // part.
  const Rect areas[4] = {
      {outer.x, outer.y, outer.Width, inner.y - outer.y},
      {outer.x, inner.y + inner.Height, outer.Width, outer.y + outer.Height - inner.y - inner.Height},
      {outer.x, inner.y, inner.x - outer.x, inner.Height},
      {inner.x + inner.Width, inner.y, outer.x + outer.Width - inner.x - inner.Width, inner.Height},
  };
  for (Rect r : areas) {
    PixFmt_ClipRect(&r, &s);
    // An inner rectangle that reaches past the outer one makes a strip with a negative size, which
    // is skipped here.
    if (plane && r.Width > 0 && r.Height > 0) PixFmt_FillRect(plane, s.Pitch, r.x, r.y, r.Width, r.Height, bits, value);
  }
  if (o->M.Unlock) o->M.Unlock(o);
}

void ReleaseSurface(Overlay* o) {
  if (!o->Initialised) return;
  // Hiding comes before Done, so M.Show runs with Shown already 0 while the surface still exists.
  if (o->Shown) {
    o->Shown = 0;
    if (o->M.Show) o->M.Show(o);
  }
  if (o->M.Done) o->M.Done(o);
  Blit_Destroy(o->Blit);
  o->Blit = nullptr;
  o->Initialised = 0;
  o->SrcRect = o->OutRect = o->DstRect = Rect{};
}

ErrorCode Reinit(Overlay* o, bool keepSnapshot) {
  ReleaseSurface(o);
  // SetSuspend passes keepSnapshot because IdctState then holds the frames it has just taken or is
  // about to give back; for a new format they are worthless.
  if (!keepSnapshot) Idct_FreeState(&o->IdctState);
  o->Fx = Blit_DefaultFx();
  o->Total = o->Dropped = 0;
  o->SrcRect = o->OutRect = o->DstRect = Rect{};
  o->FullRedraw = 1;
  o->LastShownTime = -1;
  o->PacedValid = 0;
  o->ColorKey = -1;
  o->NoSurface = 0;

  VideoFormat& v = o->InFormat.Video;
  if (o->InFormat.Type == PACKET_NONE) return ERR_NONE;
  if (o->InFormat.Type != PACKET_VIDEO || PixFmt_IsCompressed(&v.Pixel)) return ERR_INVALID_DATA;
  // A size not known yet (a decoder before its first picture) makes a
  // small stand-in surface rather than one of no size.
  if (v.Width <= 0 || v.Height <= 0) {
    if (v.Width <= 0) v.Width = 2;
    if (v.Height <= 0) v.Height = 2;
    o->NoSurface = 1;
  }
  // While suspended the new format is only remembered. Resuming runs Reinit again and builds the
  // surface from it.
  if (o->Suspended) return ERR_NONE;
  o->Blit = Blit_Create(CpuCapsOf(o), nullptr);
  if (!o->Blit) return ERR_OUT_OF_MEMORY;
  const ErrorCode e = o->M.Init ? o->M.Init(o) : ERR_NOT_SUPPORTED;
  if (e != ERR_NONE) {
    Blit_Destroy(o->Blit);
    o->Blit = nullptr;
    // The caller sees success with Initialised still 0, so Overlay_InputProcess goes on timing and
    // counting frames but returns before M.Blit.
    if (e == ERR_DEVICE) {
      // Frames are taken and not drawn; the user hears why.
      Error_Report(o, &o->Base, kErrorGroup, ERR_DEVICE);
      return ERR_NONE;
    }
    return e;
  }
  // Must precede the calls below: ComputeAspectSize and Overlay_Recompute return at once while it
  // is 0, and the visibility would come out as hidden.
  o->Initialised = 1;
  o->ForceRecompute = 1;
  ComputeAspectSize(o);
  Overlay_Recompute(o, true);
  Overlay_UpdateVisibility(o);
  return ERR_NONE;
}

// --- parameters --------------------------------------------------------------------------------------

ErrorCode GetInFormat(Overlay* o, uint32_t, void* out, size_t size) { return Flow_GetFormat(&o->InFormat, out, size); }
ErrorCode GetSurface(Overlay* o, uint32_t, void* out, size_t size) { return Flow_GetFormat(&o->Surface, out, size); }

ErrorCode SetInFormat(Overlay* o, uint32_t, const void* data, size_t size) {
  if (data && size == sizeof(PacketFormat) && o->Initialised) {
    const auto* f = static_cast<const PacketFormat*>(data);
    // A change limited to aspect, turn or mirrors needs new geometry only. Taking this path also
    // keeps the counters and the IDCT snapshot, which Overlay_Reinit would discard.
    if (SameImage(f, &o->InFormat) || Packet_SameVideoMasked(&o->InFormat, f, DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY)) {
      if (const ErrorCode e = Flow_SetFormat(&o->InFormat, data, size)) return e;
      ComputeAspectSize(o);
      Overlay_Recompute(o, true);
      return ERR_NONE;
    }
  }
  if (const ErrorCode e = Flow_SetFormat(&o->InFormat, data, size)) return e;
  return Overlay_Reinit(o);
}

ErrorCode GetFx(Overlay* o, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(BlitFx)) return ERR_INVALID_DATA;
  std::memcpy(out, &o->RequestedFx, sizeof(BlitFx));
  return ERR_NONE;
}

ErrorCode SetFx(Overlay* o, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(BlitFx)) return ERR_INVALID_DATA;
  const auto* fx = static_cast<const BlitFx*>(data);
  // An unchanged value sends no notification. A changed one is only stored: Fx, which the blitter
  // uses, follows at the next Overlay_Recompute, which notices the difference without a mark.
  if (Blit_SameFx(fx, &o->RequestedFx)) return ERR_NONE;
  o->RequestedFx = *fx;
  NotifyFx(o);
  return ERR_NONE;
}

ErrorCode SetVisible(Overlay* o, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(&o->Visible, data, sizeof(int32_t));
  Overlay_UpdateVisibility(o);
  return ERR_NONE;
}

ErrorCode SetClip(Overlay* o, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(&o->Clip, data, sizeof(int32_t));
  Overlay_UpdateVisibility(o);
  return ERR_NONE;
}

// Parameters whose change forces the next recomputation.
ErrorCode SetForcing(Overlay* o, uint32_t id, const void* data, size_t size) {
  // Every id other than the viewport and the aspect lands on FullScreen, so another parameter
  // registered with this setter needs its own branch here and in the size below.
  void* field = id == VOUT_VIEWPORT ? static_cast<void*>(&o->Viewport)
                : id == VOUT_ASPECT ? static_cast<void*>(&o->Aspect)
                                    : static_cast<void*>(&o->FullScreen);
  const size_t want = id == VOUT_VIEWPORT ? sizeof(Rect) : id == VOUT_ASPECT ? sizeof(Fraction) : sizeof(int32_t);
  if (!data || size != want) return ERR_INVALID_DATA;
  if (std::memcmp(field, data, want) != 0) {
    std::memcpy(field, data, want);
    o->ForceRecompute = 1;
  }
  return ERR_NONE;
}

// Rectangles and the colour key exist only with a surface.
ErrorCode GetWithSurface(Overlay* o, uint32_t id, void* out, size_t size) {
  if (o->NoSurface || !o->Initialised) return ERR_NOT_SUPPORTED;
  if (id == VOUT_OUT_RECT) {
    if (!out || size != sizeof(Rect)) return ERR_INVALID_DATA;
    std::memcpy(out, &o->OutRect, sizeof(Rect));
  } else {
    if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
    std::memcpy(out, &o->ColorKey, sizeof(int32_t));
  }
  return ERR_NONE;
}

ErrorCode GetSuspend(Overlay* o, uint32_t, void* out, size_t size) {
  if (!o->SupportsSuspend) return ERR_NOT_SUPPORTED;
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &o->Suspended, sizeof(int32_t));
  return ERR_NONE;
}

// Suspending releases the surface but keeps the IDCT's frames; resuming
// brings both back.
ErrorCode SetSuspend(Overlay* o, uint32_t, const void* data, size_t size) {
  if (!o->SupportsSuspend) return ERR_NOT_SUPPORTED;
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  int32_t value;
  std::memcpy(&value, data, sizeof(value));
  const int32_t suspend = value != 0;
  if (suspend == o->Suspended) return ERR_NONE;
  o->Suspended = suspend;
  if (suspend) {
    // Frees an older snapshot before Node_Get writes over its pointers. The new one must be taken
    // before Reinit releases the surface.
    Idct_FreeState(&o->IdctState);
    if (o->Idct && Node_Get(o->Idct, IDCT_STATE, &o->IdctState, sizeof(o->IdctState)) != ERR_NONE)
      Idct_FreeState(&o->IdctState);
    return Reinit(o, true);
  }
  // Only a snapshot with buffers is worth handing back. The surface is rebuilt first, so the IDCT
  // receives its frames when the output is ready for them.
  const bool snapshot = o->IdctState.BufCount > 0;
  const ErrorCode e = Reinit(o, true);
  if (snapshot && o->Idct) {
    // The IDCT takes the snapshot's copies over (and frees them).
    if (Node_Set(o->Idct, IDCT_STATE, &o->IdctState, sizeof(o->IdctState)) == ERR_NONE)
      std::memset(static_cast<void*>(&o->IdctState), 0, sizeof(o->IdctState));
    (void)Node_SendEvent(o->Idct, FLOW_RESEND);
  } else if (o->Initialised) {
    // With no snapshot to restore from, the player is asked to lay the video out again on the new
    // surface.
    if (Node* player = Node_FindSingleton(o, kPlayerClass)) (void)Node_SendEvent(player, kPlayerVideoLayout);
  }
  // After a successful hand-over the struct is zeroed, so this releases only a snapshot the IDCT
  // did not take.
  Idct_FreeState(&o->IdctState);
  return e;
}

ErrorCode OnReset(Overlay* o) {
  if (o->M.Reset) o->M.Reset(o);
  Overlay_Recompute(o, true);
  return ERR_NONE;
}

ErrorCode OnUpdate(Overlay* o) {
  ComputeAspectSize(o);
  // This is where stored changes take effect: the mark forces a full recomputation, and without it
  // Overlay_Recompute still compares the effects and stops if they are equal.
  Overlay_Recompute(o, o->ForceRecompute != 0);
  Overlay_UpdateVisibility(o);
  return ERR_NONE;
}

ErrorCode OnClear(Overlay* o) {
  if (o->Shown && o->Initialised && !o->IsOverlay) Overlay_ClearSurface(o);
  return ERR_NONE;
}

ErrorCode OnFlush(Overlay* o) {
  o->FullRedraw = 1;
  // After a flush the next picture may come from elsewhere in the stream, so it is not spaced
  // against the one shown before.
  o->PacedValid = 0;
  return ERR_NONE;
}

}  // namespace

// --- the frame gate ------------------------------------------------------------------------------------

ErrorCode Overlay_InputProcess(Node* node, const Packet* packet, const FlowState* state) {
  Overlay* o = AsOverlay(node);
  const FlowState none{DROP_NONE, FLOW_TIME_NONE};
  if (!state) state = &none;
  if (!packet || state->DropLevel > DROP_NONE) {
    if (state->DropLevel > DROP_NONE) ++o->Dropped;
    return ERR_NONE;
  }
  // Waiting applies only with a running clock. If the last picture, time 1000, showed at 970, one
  // of time 1040 waits until 1010; had the last shown at 1010, it would go at its own time, 1040.
  // ERR_BUFFER_FULL leaves every field untouched, so the same packet can be offered again.
  if (state->CurrTime >= 0) {
    // One frame per clock step while paused; none too far ahead.
    if ((!o->Play && state->CurrTime == o->LastShownTime) || packet->RefTime >= state->CurrTime + FLOW_AHEAD_LIMIT)
      return ERR_BUFFER_FULL;
    // While playing, a picture keeps its distance from the one before: it
    // waits until as much clock time has passed since that one showed as
    // lies between their times, or until its own time, whichever comes
    // first. The gate alone lets a picture through up to 40 ms early, so
    // the second picture of a play replaced the first within a millisecond
    // and every later one showed a frame early; a picture is never held
    // past its time.
    if (o->Play && o->PacedValid && packet->RefTime > o->PacedRefTime &&
        packet->RefTime - o->PacedRefTime <= TICKSPERSEC && state->CurrTime < packet->RefTime &&
        int64_t{state->CurrTime} - o->LastShownTime < int64_t{packet->RefTime} - o->PacedRefTime)
      return ERR_BUFFER_FULL;
    o->LastShownTime = state->CurrTime;
  } else {
    // Shown before the clock runs (the picture of a start or a seek): the
    // clock starts from it, as if it had shown at its own time.
    o->LastShownTime = packet->RefTime;
  }
  // Every picture shown sets the pace, one shown before play starts too.
  o->PacedRefTime = packet->RefTime;
  o->PacedValid = 1;
  o->LastCurrTime = state->CurrTime;
  if (state->CurrTime != FLOW_TIME_SHOW_UNCOUNTED) ++o->Total;
  // Timing and totals are already updated, so a hidden or uninitialised output still consumes
  // frames at the normal pace.
  if (!o->Initialised || !o->Shown || !packet->Data[0] || !o->M.Blit) return ERR_NONE;
  o->LastKey = packet->Key;
  // LastData lets the blitter compare with the previous picture. That is valid only if the surface
  // still holds it, so a full redraw passes NULL.
  const void* const* last = o->FullRedraw ? nullptr : packet->LastData;
  const ErrorCode e = o->M.Blit(o, packet, last, packet->Key);
  // A failed blit keeps the mark, and the next picture is drawn whole.
  if (e == ERR_NONE) o->FullRedraw = 0;
  return e;
}

ErrorCode Overlay_Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t) {
  if (!o->M.Lock) return ERR_NOT_SUPPORTED;
  Planes planes{};
  // A failed lock returns before Unlock, which keeps lock counts such as MemorySurface's balanced.
  if (const ErrorCode e = o->M.Lock(o, planes, 1)) return e;
  Blit_Frame(o->Blit, planes, packet->Data, last, o->Surface.Video.Pitch, -1);
  if (o->M.Unlock) o->M.Unlock(o);
  return ERR_NONE;
}

// --- geometry ----------------------------------------------------------------------------------------

void Overlay_Recompute(Overlay* o, bool force) {
  if (!o->Initialised) return;
  force = force || o->ForceRecompute;
  // Cleared before the work, so a mark set by a callback during this recomputation survives for
  // the next one.
  o->ForceRecompute = 0;
  const VideoFormat& v = o->InFormat.Video;
  const Fraction aspect = PixelAspect(o);
  o->PixelAspect = aspect;

  BlitFx fx = o->RequestedFx;
  // Refused flags are removed last and therefore win over both requested and forced ones.
  fx.Flags = (o->RequestedFx.Flags | o->ForcedFx) & ~o->RefusedFx;
  // The surface's direction places rectangles (PixFmt_TransformRect): x and
  // y exchanged, then mirrored in the stored picture's axes. The
  // composition takes a direction whose mirrors come before the exchange,
  // so a turned surface's mirrors change axes on the way in; otherwise a
  // turned and mirrored surface would get the picture upside down inside
  // its own rectangle.
  fx.Direction = PixFmt_CombineDirection(PixFmt_MirrorsFirst(o->Surface.Video.Direction), o->RequestedFx.Direction,
                                         o->Direction);
  const int32_t upstream = PixFmt_CombineDirection(fx.Direction, v.Direction, 0);
  if ((fx.Flags & BLITFX_SMOOTH) && int64_t{v.Width} * v.Height <= OVERLAY_SMALL_PICTURE) fx.Flags |= BLITFX_SMOOTH_FINE;

  if (o->RequestedFx.ScaleX >= 1) {
    // An explicit scale gets the aspect on one axis only: ScaleX 2.0 with pixel aspect 64/45
    // becomes about 2.84 while ScaleY stays 2.0. For rotated input the roles change.
    const int64_t scaled = int64_t{InputRotated(o) ? o->RequestedFx.ScaleY : o->RequestedFx.ScaleX} * aspect.Num / aspect.Den;
    if (InputRotated(o))
      fx.ScaleY = ClampScale(scaled);
    else
      fx.ScaleX = ClampScale(scaled);
  } else {
    ZoomScales(o, fx.Direction, aspect, &fx.ScaleX, &fx.ScaleY);
  }
  // A half-size surface has half the pixels each way, so a scale of 2.0 becomes 1.0 on it, never
  // below 1.
  if (o->Surface.Video.Pixel.Flags & PF_HALF_SIZE) {
    fx.ScaleX = std::max(fx.ScaleX >> 1, 1);
    fx.ScaleY = std::max(fx.ScaleY >> 1, 1);
  }
  if (fx.ScaleX < OVERLAY_SLOW_VIDEO_MIN_SCALE) fx.Flags &= ~BLITFX_SLOW_VIDEO;

  if (!force && Blit_SameFx(&fx, &o->Fx)) return;
  o->Fx = fx;
  o->UpstreamDirection = upstream;
  if (o->M.Update) o->M.Update(o);
  o->FullRedraw = 1;
  // No clock time of 0 or more equals -1, so a paused output accepts a picture again at the same
  // clock time and redraws it with the new geometry.
  o->LastShownTime = -1;
  // Comes after Fx and the rectangles are stored, because the request may re-enter
  // Overlay_Recompute through SetInFormat.
  RequestDirection(o);
  NotifyFx(o);
}

void Overlay_UpdateRects(Overlay* o) {
  if (!o->Initialised || !o->Blit) return;
  Rect dst{}, src{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  // DstRect is kept in the surface's own axes and OutRect in the viewport's, hence the transform
  // here and its inverse after the rectangles are fitted.
  PixFmt_TransformRect(&o->Viewport, &dst, &o->Surface.Video);
  (void)Blit_Setup(o->Blit, &o->Surface.Video, &o->InFormat.Video, &o->Fx, &o->Caps);
  Blit_FitRects(o->Blit, &dst, &src);
  o->DstRect = dst;
  o->SrcRect = src;
  PixFmt_UntransformRect(&dst, &o->OutRect, &o->Surface.Video);
  if (o->Shown && (o->FullScreen || !o->Primary)) Overlay_FillBorders(o);
}

void Overlay_UpdateVisibility(Overlay* o) {
  // Clip hides the output only when it is primary, has no colour key and WindowClipped is 0. With
  // a colour key set, Clip has no effect.
  const int32_t shown = o->Initialised && o->Visible &&
                        !(o->ColorKey == -1 && !o->WindowClipped && o->Clip && o->Primary);
  if (shown == o->Shown) return;
  o->Shown = shown;
  o->FullRedraw = 1;
  o->LastShownTime = -1;
  // M.Show takes no state argument and has to read Shown, so the field is set first.
  if (o->M.Show) o->M.Show(o);
  NotifyFx(o);
}

void Overlay_FillBorders(Overlay* o) {
  if (!(o->Surface.Video.Pixel.Flags & PF_RGB) || !o->M.Lock) return;
  Rect viewport{};
  PixFmt_TransformRect(&o->Viewport, &viewport, &o->Surface.Video);
  FillOutside(o, viewport, o->DstRect, PixFmt_ColorToPixel(0, &o->Surface.Video.Pixel));
  // The fill touches the surface behind the blitter's back, so the next picture is drawn without
  // relying on the previous one.
  o->FullRedraw = 1;
}

void Overlay_Restart(Overlay* o) {
  // Replaces the surface while the blitter and the stored geometry stay. Both members must be set,
  // as neither is tested here.
  o->M.Done(o);
  (void)o->M.Init(o);
}

void Overlay_ClearSurface(Overlay* o) {
  if (!(o->Surface.Video.Pixel.Flags & PF_RGB)) return;
  // The empty inner rectangle at the top left corner leaves only the strip below it, which then
  // covers all of DstRect; the other three have zero width or height.
  FillOutside(o, o->DstRect, Rect{o->DstRect.x, o->DstRect.y, 0, 0}, PixFmt_ColorToPixel(0, &o->Surface.Video.Pixel));
}

void Overlay_CountUnshown(Overlay* o, const FlowState* state, int counted) {
  if (counted) ++o->Total;
  // A missing state counts as dropped, just like any drop level other than DROP_NONE.
  if (!state || state->DropLevel != DROP_NONE) ++o->Dropped;
}

ErrorCode Overlay_Reinit(Overlay* o) { return Reinit(o, false); }

// --- life ----------------------------------------------------------------------------------------------

ErrorCode Overlay_Create(Overlay* o) {
  o->Caps = -1;
  o->Surface.Type = PACKET_VIDEO;
  o->Primary = 1;
  o->ForceRecompute = 1;
  o->ColorKey = -1;
  o->LastShownTime = -1;
  o->Aspect = Fraction{0, 1};
  o->RequestedFx = o->Fx = Blit_DefaultFx();
  o->InProcess = Overlay_InputProcess;
  // Defaults that a subclass may replace. Init has none, and without it Reinit ends with
  // ERR_NOT_SUPPORTED.
  o->M.Blit = Overlay_Blit;
  o->M.Update = Overlay_UpdateRects;
  if (Platform* p = Platform_Of(o); p && p->Advanced) Node_AddListener(p->Advanced, ADVP_CHANGED, OnSettingsChanged, o);
  Node_AddListener(&Context_Of(o)->Base.Base, PLATFORM_APP_WINDOW, OnSettingsChanged, o);
  return ERR_NONE;
}

// The listeners hold this overlay's address, so they are removed with the same function and data
// before the object goes. M.Done is not called: a subclass frees its surface in its own delete, as
// MemorySurface does.
void Overlay_Destroy(Overlay* o) {
  if (Platform* p = Platform_Of(o); p && p->Advanced)
    Node_RemoveListener(p->Advanced, ADVP_CHANGED, OnSettingsChanged, o);
  Node_RemoveListener(&Context_Of(o)->Base.Base, PLATFORM_APP_WINDOW, OnSettingsChanged, o);
  Blit_Destroy(o->Blit);
  o->Blit = nullptr;
  Idct_FreeState(&o->IdctState);
  Packet_FormatClear(&o->InFormat);
  Packet_FormatClear(&o->Surface);
}

// --- surfaces ----------------------------------------------------------------------------------------

void VOut_MarkAligned16(VideoFormat* surface, const void* frame) {
  // Both tests are needed: an aligned start with a pitch of 328 would put the second row 8 bytes
  // off.
  if ((reinterpret_cast<uintptr_t>(frame) & 15) == 0 && (surface->Pitch & 15) == 0)
    surface->Pixel.Flags |= BLIT_PF_ALIGNED16;
}

// Ids with both a setter and a stored field need more than storing: SetForcing marks a
// recomputation, while SetVisible and SetClip settle the visibility at once.
const MetaEntry g_OverlayClass[] = {
    MetaClass(OVERLAY_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Overlay>(),
    MetaCreate<Overlay_Create>(),
    MetaDelete<Overlay_Destroy>(),
    MetaGet<GetSuspend>(VOUT_SUSPEND),
    MetaSet<SetSuspend>(VOUT_SUSPEND),
    META_STORE(OUTPUT_IN, TYPE_PIN, Overlay, In),
    MetaGet<GetInFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaSet<SetInFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    META_STORE(OUTPUT_IN | PARAM_PIN_PROCESS, TYPE_FUNCTION, Overlay, InProcess),
    MetaOptions(OUTPUT_IN | PARAM_PIN_PROCESS, POPT_NO_SET),
    MetaGet<GetSurface>(OVERLAY_SURFACE),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, Overlay, Total),
    META_STORE(OUTPUT_DROPPED, TYPE_INT, Overlay, Dropped),
    META_STORE(VOUT_PRIMARY, TYPE_BOOL, Overlay, Primary),
    META_STORE(VOUT_IDCT, TYPE_NODE, Overlay, Idct),
    MetaGet<GetFx>(VOUT_FX),
    MetaSet<SetFx>(VOUT_FX),
    MetaSet<SetVisible>(VOUT_VISIBLE),
    META_STORE(VOUT_VISIBLE, TYPE_BOOL, Overlay, Visible),
    MetaSet<SetForcing>(VOUT_VIEWPORT),
    META_STORE(VOUT_VIEWPORT, TYPE_RECT, Overlay, Viewport),
    MetaGet<GetWithSurface>(VOUT_OUT_RECT),
    MetaGet<GetWithSurface>(VOUT_COLOR_KEY),
    META_STORE(VOUT_AUTO_PREROTATE, TYPE_BOOL, Overlay, AutoPreRotate),
    META_STORE(VOUT_PLAY, TYPE_BOOL, Overlay, Play),
    MetaSet<SetClip>(VOUT_CLIP),
    META_STORE(VOUT_CLIP, TYPE_BOOL, Overlay, Clip),
    MetaEvent<OnReset>(VOUT_RESET),
    MetaSet<SetForcing>(VOUT_ASPECT),
    META_STORE(VOUT_ASPECT, TYPE_FRACTION, Overlay, Aspect),
    META_STORE(VOUT_CAPS, TYPE_INT, Overlay, Caps),
    MetaEvent<OnUpdate>(VOUT_UPDATE),
    META_STORE(VOUT_OVERLAY, TYPE_BOOL, Overlay, IsOverlay),
    MetaSet<SetForcing>(VOUT_FULLSCREEN),
    META_STORE(VOUT_FULLSCREEN, TYPE_BOOL, Overlay, FullScreen),
    MetaEvent<OnClear>(VOUT_CLEAR),
    META_STORE(VOUT_WINDOW_CLIPPED, TYPE_BOOL, Overlay, WindowClipped),
    MetaEvent<OnFlush>(FLOW_FLUSH),
    MetaEnd(VOUT_CLASS),
};
