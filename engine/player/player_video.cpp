// What the player pushes to its outputs beyond the packets: the video
// layout (full screen, viewport, effects, aspect, clipping, visibility,
// pre-rotation) in the video output's order, the video area the window code
// places the picture by, the background and foreground rules, the video
// suspension, the full-screen play toggle, the audio settings read back
// from the system, and the node dump.
#include <algorithm>
#include <cstring>

#include "engine/output/output.h"
#include "engine/graph/pixel_format.h"
#include "engine/player/player_internal.h"
#include "engine/graph/profile.h"
#include "framework/context/advanced.h"
#include "framework/context/dump.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/datadir.h"

using namespace player;

namespace {

constexpr int32_t kAbsoluteDirection = 8;  // in FullDir and SkinDir: not combined with the screen rotation
constexpr int32_t kFxScaleOne = 65536;
constexpr int32_t kDumpText = 0x68;        // PLAT: the dump was written
constexpr int32_t kDumpTitle = 0x69;       // PLAT: "Dump"
constexpr char16_t kDumpFile[] = u"dump.xml";

// A read-only answer of the output; fallback when it gives none.
int32_t OutputInt(Node* output, uint32_t id, int32_t fallback) {
  int32_t v = 0;
  return Node_Get(output, id, &v, sizeof(v)) == ERR_NONE ? v : fallback;
}

// A colour adjustment of the colour profile, also where the output cannot
// apply it (the profile then answers ERR_NOT_SUPPORTED with the value).
int32_t ColorValue(PlayerCore* c, uint32_t id) {
  int32_t v = 0;
  if (c->Video.ColorProfile) (void)Node_Get(c->Video.ColorProfile, id, &v, sizeof(v));
  return v;
}

// full picks the full-screen zoom over the skin zoom and changes nothing else. Direction is left
// at 0 for Player_ApplyVideoLayout to fill in.
BlitFx LayoutFx(PlayerCore* c, bool full) {
  BlitFx fx{};
  if (c->Params.Deinterlace) fx.Flags |= BLITFX_DEINTERLACE;
  if (c->Params.Smooth == 1) fx.Flags |= BLITFX_SMOOTH;
  if (c->Params.Smooth == 2) fx.Flags |= BLITFX_SMOOTH_FINE;
  if (Context_GetAdvanced(c->Ctx, ADVP_SLOW_VIDEO)) fx.Flags |= BLITFX_SLOW_VIDEO;
  if (Context_GetAdvanced(c->Ctx, ADVP_LOOKUP)) fx.Flags |= BLITFX_LOOKUP;
  if (c->Params.Dither) fx.Flags |= BLITFX_DITHER;
  fx.Brightness = ColorValue(c, COLOR_BRIGHTNESS);
  fx.Contrast = ColorValue(c, COLOR_CONTRAST);
  fx.Saturation = ColorValue(c, COLOR_SATURATION);
  fx.RedOffset = ColorValue(c, COLOR_RED);
  fx.GreenOffset = ColorValue(c, COLOR_GREEN);
  fx.BlueOffset = ColorValue(c, COLOR_BLUE);
  const Fraction zoom = full ? c->Params.FullZ : c->Params.SkinZ;
  // Multiplied in 64 bits so that a large numerator cannot overflow before the division: 3/2 gives
  // 3 * 65536 / 2 = 98304. A zero denominator gives scale 0, and the clamp keeps the result within
  // the 32-bit field.
  const int64_t scale = zoom.Den ? int64_t{zoom.Num} * kFxScaleOne / zoom.Den : 0;
  fx.ScaleX = fx.ScaleY = static_cast<int32_t>(std::clamp<int64_t>(scale, INT32_MIN, INT32_MAX));
  return fx;
}

// A negative setting gives 0. With bit 8 set the rest is taken as it stands, so 10 gives 2 however
// the screen is turned; without it the direction is combined with the screen rotation, where a
// negative rotation counts as 0.
int32_t LayoutDirection(PlayerCore* c, bool full) {
  const int32_t wanted = full ? c->Params.FullDir : c->Params.SkinDir;
  if (wanted < 0) return 0;
  if (wanted & kAbsoluteDirection) return wanted & ~kAbsoluteDirection;
  return PixFmt_CombineDirection(std::max(Platform_GetRotation(c->Ctx), 0), wanted, 0);
}

// True while a start position, as a fraction (negative Num: none) or as a time, still waits; the
// picture is kept hidden until then.
bool StartPending(const PlayerCore* c) {
  return c->Media.PendingPercent.Num >= 0 || c->Media.PendingTime != TICK_NOT_SET;
}

bool Answers(Node* node, uint32_t id) {
  int32_t v = 0;
  return Node_Get(node, id, &v, sizeof(v)) == ERR_NONE;
}

}  // namespace

// Sets the layout values one by one, then sends VOUT_UPDATE after the last of them. mode says how
// a frame follows the change: 0 asks the buffered node to resend and falls back to a resync, a
// positive mode goes straight to the resync, a negative one does neither. With apply false the
// output is hidden and the player's record of the layout stays as it was.
void Player_ApplyVideoLayout(PlayerCore* c, Node* out, int32_t mode, bool apply) {
  const bool wantVisible =
      (c->Params.Foreground || c->Params.ShowInBack) && !c->Video.Hidden && !c->Video.Stopped && apply;
  Rect rect = c->Video.SkinViewport;
  int32_t primary = 1, direction = 0, overlay = 0, windowClipped = 0;
  if (out) {
    primary = OutputInt(out, VOUT_PRIMARY, 1) != 0;
    const bool full = c->Params.Fullscreen || !primary;
    PacketFormat screen{};
    // Full screen swaps the skin rectangle for one derived from the output's own format. If the
    // output has no video format to give, the skin viewport stays in use.
    if (full && Node_Get(out, OUTPUT_OUT | PARAM_PIN_FORMAT, &screen, sizeof(screen)) == ERR_NONE &&
        screen.Type == PACKET_VIDEO)
      PixFmt_UntransformRect(nullptr, &rect, &screen.Video);
    BlitFx fx = LayoutFx(c, full);
    direction = primary ? LayoutDirection(c, full) : 0;
    fx.Direction = direction;
    const bool visible = wantVisible && !StartPending(c) && rect.Width > 0 && rect.Height > 0;
    (void)Node_SetBool(out, VOUT_FULLSCREEN, full);
    (void)Node_Set(out, VOUT_VIEWPORT, &rect, sizeof(rect));
    (void)Node_Set(out, VOUT_FX, &fx, sizeof(fx));
    (void)Node_Set(out, VOUT_ASPECT, &c->Params.Aspect, sizeof(c->Params.Aspect));
    (void)Node_SetBool(out, VOUT_CLIP, c->Params.Clipping || c->Params.Clipping2);
    (void)Node_SetBool(out, VOUT_VISIBLE, visible);
    (void)Node_SetBool(out, VOUT_AUTO_PREROTATE, c->Params.AutoPreRot != 0);
    (void)Node_SendEvent(out, VOUT_UPDATE);
    // Read after VOUT_UPDATE, since the answers can depend on the layout just set.
    overlay = OutputInt(out, VOUT_OVERLAY, 0);
    windowClipped = OutputInt(out, VOUT_WINDOW_CLIPPED, 0);
  }
  if (apply) {
    c->Video.AppliedDir = direction;
    c->Video.AppliedRect = rect;
    c->Playback.VideoPrimary = primary;
    c->Video.Overlay = overlay;
    c->Video.OutputWindowClipped = windowClipped;
    if (out && mode >= 0 && !c->Playback.Resync.load()) {
      const bool resent =
          mode == 0 && c->Pipeline.BufferedNode && Node_SendEvent(c->Pipeline.BufferedNode, FLOW_RESEND) == ERR_NONE;
      if (!resent && c->Media.Demux) Player_Resync(c, false, false);
    }
    // -1 stands for no attached output, 0 for an output that does not answer.
    c->Video.VideoCaps = !c->Threads.Attached.load() || !out ? -1 : OutputInt(out, VOUT_CAPS, 0);
    if (c->Video.ColorProfile) (void)Node_SetInt(c->Video.ColorProfile, COLOR_CAPS, c->Video.VideoCaps);
    Player_NotifyPage(c, PLAYER_VIDEO_PAGE, PLAYER_DITHER);
  }
  for (uint32_t id : {PLAYER_ZOOM, PLAYER_ASPECT, PLAYER_FULL_DIR, PLAYER_SKIN_DIR, PLAYER_DEINTERLACE})
    Player_Notify(c, id);
}

void Player_GetVideoArea(Node* player, PlayerVideoArea* area) {
  PlayerCore* c = Player_Core(player);
  PlayerStateLock lock(c);
  *area = PlayerVideoArea{};
  area->ColorKey = -1;
  area->Viewport = c->Playback.VideoPrimary ? c->Video.AppliedRect : c->Video.SkinViewport;
  area->VideoPresent = c->Pipeline.VideoOutput && c->Playback.VideoPrimary;
  area->Overlay = c->Video.Overlay;
  Node* out = c->Pipeline.VideoOutput;
  Rect covered{};
  // A hidden picture covers nothing: the window paints the whole area.
  if (!out || !c->Playback.VideoPrimary || StartPending(c) || !OutputInt(out, VOUT_VISIBLE, 1) ||
      Node_Get(out, VOUT_OUT_RECT, &covered, sizeof(covered)) != ERR_NONE || covered.Width <= 0 || covered.Height <= 0)
    return;
  area->ColorKey = OutputInt(out, VOUT_COLOR_KEY, -1);
  // Output is filled when there is a colour key, or for a picture that is not an overlay when the
  // output reports window clipping or no clipping is asked for. An overlay without a key leaves it
  // empty.
  if (area->ColorKey != -1 ||
      (!c->Video.Overlay && (c->Video.OutputWindowClipped || !(c->Params.Clipping || c->Params.Clipping2))))
    area->Output = covered;
}

void Player_UpdateBackground(PlayerCore* c) {
  const int32_t state =
      c->Params.Background && !c->Params.ShowInBack && !c->Playback.Play.load() && !c->Playback.FFwd.load();
  if (state != c->Video.BackgroundState) {
    c->Video.BackgroundState = state;
    for (const GraphEntry& e : c->Pipeline.Graph)
      if (Answers(e.Node_, VOUT_SUSPEND)) (void)Node_SetInt(e.Node_, VOUT_SUSPEND, state);
  }
  // Outside the comparison above: with Background off the audio settings are read again at each
  // call, even when the suspend state has not changed.
  if (!c->Params.Background) Player_ReadBackAudio(c);
}

// Leaving the foreground stops playback unless the keep-playing setting for its kind, video or
// audio, is on; returning restarts it if it was stopped here and ContPlay is set. The layout
// follows in both cases, as visibility depends on Foreground.
void Player_ApplyForeground(PlayerCore* c) {
  if (!c->Params.Foreground) {
    const bool video = Player_ShowsVideo(c);
    if ((video && !c->Params.KeepPlayVideo) || (!video && !c->Params.KeepPlayAudio)) {
      // Saved before Play is cleared. Fast forward alone is not remembered: with Play 0 and FFwd 1
      // nothing restarts on return.
      const int32_t wasPlaying = c->Playback.Play.load();
      c->Playback.Play = 0;
      c->Playback.FFwd = 0;
      Player_ApplyPlayState(c, false);
      c->Playback.PausedForBackground = wasPlaying;
    }
  } else if (c->Playback.PausedForBackground && c->Params.ContPlay && !c->Playback.Play.load()) {
    c->Playback.Play = 1;
    Player_ApplyPlayState(c, false);
  }
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
}

void Player_SetVideoStopped(PlayerCore* c, bool stopped) {
  if ((c->Video.Stopped != 0) == stopped) return;
  c->Video.Stopped = stopped ? 1 : 0;
  // No frame is resent: the picture shows again with the next one.
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, -1, true);
  if (stopped) Player_Notify(c, PLAYER_INVALIDATE);
}

ErrorCode Player_SetSuspendVideo(PlayerCore* c, bool on) {
  PlayerLock lock(c, true);
  if (on == (c->Params.SuspendVideo != 0)) return ERR_NONE;
  c->Params.SuspendVideo = on;
  if (on) {
    // An output without VOUT_SUSPEND stays in the graph: just the setting is kept, and with
    // VideoSuspended unset, switching off later has nothing to undo.
    if (!c->Pipeline.VideoOutput || !Answers(c->Pipeline.VideoOutput, VOUT_SUSPEND)) return ERR_NONE;
    // Rebuilt as if no video output were chosen; the choice waits.
    c->Video.SuspendedVOut = c->Pipeline.VOut;
    c->Pipeline.VOut = 0;
    c->Video.VideoSuspended = true;
    (void)Player_BuildGraph(c, -1, false);
    if (c->Playback.Play.load() || c->Playback.FFwd.load()) {
      c->Playback.Play = 0;
      c->Playback.FFwd = 0;
      c->Playback.Preroll = 1;
      Player_ApplyPlayState(c, false);
    }
  } else if (c->Video.VideoSuspended) {
    // The choice must be back before the rebuild, or the graph would come up without its video
    // output again.
    c->Pipeline.VOut = c->Video.SuspendedVOut;
    c->Video.VideoSuspended = false;
    (void)Player_BuildGraph(c, -1, false);
    Player_Resync(c, true, false);
  }
  return ERR_NONE;
}

ErrorCode Player_SetFullscreen(PlayerCore* c, bool on) {
  // Full screen needs open media and a primary video output. A refusal still answers ERR_NONE, so
  // a caller has to look at the setting to learn the outcome.
  c->Params.Fullscreen = on && c->Media.Demux && c->Pipeline.VideoOutput && c->Playback.VideoPrimary;
  Player_UpdateKeepAwake(c);
  Player_Notify(c, PLAYER_FULLSCREEN);
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, 0, true);
  return ERR_NONE;
}

// Couples full screen and playback. From a paused window, on enters full screen and plays; off
// leaves it and pauses; on while the window already plays pauses and stays in the window. Live
// media changes full screen alone, and when no video is shown the call is a plain play toggle that
// ignores on.
ErrorCode Player_FullscreenPlay(PlayerCore* c, bool on) {
  if (!Player_ShowsVideo(c)) {
    (void)Player_SetFullscreen(c, false);
    return Player_SetPlay(c, !c->Playback.Play.load());
  }
  if (on == (c->Params.Fullscreen != 0)) return ERR_NONE;
  if (c->Media.Live.load()) return Player_SetFullscreen(c, on);
  const bool playing = c->Playback.Play.load() != 0;
  if (on && !playing) {
    (void)Player_SetFullscreen(c, true);
    return Player_SetPlay(c, true);
  }
  (void)Player_SetFullscreen(c, false);
  return Player_SetPlay(c, false);
}

void Player_ReadBackAudio(PlayerCore* c) {
  // Guards against re-entry: while one read-back is assigning the settings, a nested call returns
  // at once.
  if (c->Video.ReadingBack || !Context_GetAdvanced(c->Ctx, ADVP_SYSTEM_VOLUME)) return;
  Node* source = c->Pipeline.AudioOutput;
  if (!source && c->Pipeline.AOut) source = Node_FindSingleton(c->Ctx, c->Pipeline.AOut);
  if (!source) return;
  c->Video.ReadingBack = true;
  c->Params.Volume = OutputInt(source, AOUT_VOLUME, c->Params.Volume);
  c->Params.Mute = OutputInt(source, AOUT_MUTE, c->Params.Mute) != 0;
  c->Params.Balance = OutputInt(source, AOUT_BALANCE, c->Params.Balance);
  c->Video.ReadingBack = false;
  for (uint32_t id : {PLAYER_MUTE, PLAYER_BALANCE, PLAYER_VOLUME}) Player_NotifyPage(c, PLAYER_AUDIO_PAGE, id);
}

void Player_NotifyPage(PlayerCore* c, FourCC page, uint32_t id) {
  if (!page) return;
  if (Node* node = Node_FindSingleton(c->Ctx, page)) Node_NotifyOnMainThread(node, id);
}

ErrorCode Player_Dump(PlayerCore* c) {
  char16_t path[MAXPATH];
  Platform_GetDocumentsFolder(c->Ctx, path, MAXPATH);
  if (!path[0]) return ERR_NOT_SUPPORTED;
  Path_AddSeparator(path, MAXPATH);
  // CountOf includes the terminator: dump.xml needs 9 characters, so a path of MAXPATH - 9 still
  // fits and one more is refused rather than cut off.
  if (Wcs_Len(path) + CountOf(kDumpFile) > MAXPATH) return ERR_INVALID_DATA;
  Wcs_Cat(path, MAXPATH, kDumpFile);
  auto* out = reinterpret_cast<MemoryOutputStream*>(Node_Create(c->Ctx, MEMORY_OUTPUT_CLASS));
  if (!out) return ERR_OUT_OF_MEMORY;
  // Texts go into the dump without the user information of their URLs.
  Context_WriteDump(c->Ctx, &out->Base);
  ErrorCode e = out->Error;
  if (e == ERR_NONE) e = PlatFile_Replace(path, out->Bytes.Begin, Array_Size(&out->Bytes));
  // Released after the last use of Bytes, which belong to the stream, and ahead of the error
  // return so that both ways free it.
  Node_Release(&out->Base.Base);
  if (e != ERR_NONE) return e;
  Platform_MessageBox(c->Ctx, 0, Node_GetLangText(c->Ctx, FOURCC("PLAT"), kDumpTitle),
                      Node_GetLangText(c->Ctx, FOURCC("PLAT"), kDumpText));
  return ERR_NONE;
}
