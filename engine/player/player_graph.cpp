// The pipeline graph: for every selected stream of the reader a chain of
// codec nodes that ends in the chosen audio or video output, found through
// the class registry by content type. The graph follows stream selection,
// the reader's stream changes and replacement requests; the audio output's
// timer becomes the clock.
//
// Every node of the pipeline is counted in the graph list (one reference
// per node, its count the chains that use it) and released when its count
// drops to 0.
#include <algorithm>
#include <vector>

#include "engine/audio/equalizer.h"
#include "engine/graph/links.h"
#include "engine/output/output.h"
#include "engine/player/player_internal.h"
#include "engine/graph/timer.h"
#include "framework/object/class.h"
#include "framework/object/error.h"

using namespace player;

namespace {

constexpr int32_t kVideoCodecText = 0x109;
constexpr int32_t kAudioCodecText = 0x108;
constexpr size_t kDescribeChars = 64;
constexpr uint32_t kFlowMeta = TYPE_META;
constexpr uint32_t kStreamRestartTime = 0x50;  // FMTB: where a network reader restarts its stream

using Outcome = GraphOutcome;

bool IsOutput(Node* node) { return Node_IsA(node, OUTPUT_CLASS); }

bool IsStreamPin(const ParamInfo& p) {
  return p.Id >= FORMAT_STREAM_PIN && p.Id < FORMAT_STREAM_PIN + kMaxStreams && Type_Code(p.TypeWord) == TYPE_PIN;
}

// --- the graph list -------------------------------------------------------------------------

bool InGraph(PlayerCore* c, Node* node) { return node && Graph_Find(c->Pipeline.Graph, node); }

// Counts a node the graph holds a reference to (taken over when new).
void Count(PlayerCore* c, Node* node) { Graph_Count(c->Pipeline.Graph, node); }

void ReleaseChain(PlayerCore* c, Node* node);

void Uncount(PlayerCore* c, Node* node) {
  if (!Graph_Uncount(c->Pipeline.Graph, node)) return;
  ReleaseChain(c, node);
  Node_Release(node);
}

void Unlinked(void* data, Node* peer) { Uncount(static_cast<PlayerCore*>(data), peer); }

void OnOutputRoom(void* data) { Player_Wake(static_cast<PlayerCore*>(data)); }

// Disconnects an output parameter and whatever hangs on it.
void DisconnectParam(PlayerCore* c, Node* node, const ParamInfo& p) {
  if (Node* peer = Graph_Unlink(node, p)) Uncount(c, peer);
}

void ReleaseChain(PlayerCore* c, Node* node) {
  if (node == c->Pipeline.VideoOutput) c->Pipeline.VideoOutput = nullptr;
  if (node == c->Pipeline.VideoIdct) c->Pipeline.VideoIdct = nullptr;
  if (node == c->Pipeline.AudioOutput) {
    (void)Node_Set(node, AOUT_ROOM_HOOK, nullptr, 0);
    c->Pipeline.AudioOutput = nullptr;
    Player_SetClock(c, Node_FindSingleton(c->Ctx, SYSTEM_TIMER_CLASS));
  }
  if (node == c->Pipeline.BufferedNode) c->Pipeline.BufferedNode = nullptr;
  (void)Node_SetInt(node, VOUT_SUSPEND, 0);
  Graph_UnlinkOutputs(node, Unlinked, c);
}

// A new node of a class (or the output already in the graph), counted.
Node* CreateGraphNode(PlayerCore* c, FourCC id) {
  if (id && (id == c->Pipeline.AOut || id == c->Pipeline.VOut)) {
    for (GraphEntry& e : c->Pipeline.Graph) {
      if (Node_ClassId(e.Node_) == id) {
        ++e.Uses;
        return e.Node_;
      }
    }
  }
  Node* node = Node_Create(c->Ctx, id);
  if (!node) return nullptr;
  if (Node_IsA(node, AOUT_CLASS)) {
    Player_PushAudioSettings(c, node);
    // The output lives on from the item before: it starts this media
    // flushed (and so fading in), as an output already in the pipeline
    // does at the flush of an open, whenever the reader's streams connect.
    (void)Node_SendEvent(node, FLOW_FLUSH);
  }
  const Pin owner{Player_Node(c), PLAYER_REPLACE_REQUEST};
  (void)Node_Set(node, FLOW_OWNER, &owner, sizeof(owner));
  (void)Node_SetBool(node, FLOW_LOW_DELAY, c->Params.LowDelay && c->Media.Live.load());
  Count(c, node);
  return node;
}

Outcome ConnectOutput(PlayerCore* c, Node* node, const ParamInfo& p);

// Continues the chain from a node that took its input; complete when it is
// an output or every output parameter of it completed.
bool AddToGraph(PlayerCore* c, Node* node) {
  bool complete = true;
  if (!IsOutput(node)) {
    const MetaHook meta{Player_OnTag, c, c->Pipeline.GraphStream + 1};
    for (const ParamInfo& p : Flow_ListParams(node)) {
      if (Type_Code(p.TypeWord) == kFlowMeta) {
        (void)Node_Set(node, p.Id, &meta, sizeof(meta));
      } else if ((p.TypeWord & TFLAG_OUTPUT) && ConnectOutput(c, node, p) != Outcome::kComplete) {
        complete = false;
        break;
      }
    }
    if (!complete) return false;
  }
  const FourCC id = Node_ClassId(node);
  if (id == c->Pipeline.VOut && Node_IsA(node, VOUT_CLASS)) {
    c->Pipeline.VideoOutput = node;
    (void)Node_SetBool(node, VOUT_PLAY, c->Playback.ClockRunning.load());
    c->Pipeline.VideoIdct = Node_GetNode(node, VOUT_IDCT);
  }
  if (id == c->Pipeline.AOut && Node_IsA(node, AOUT_CLASS)) {
    c->Pipeline.AudioOutput = node;
    // Room in the output is work for the process thread, which then need
    // not poll for it.
    const OutputRoomHook room{OnOutputRoom, c};
    (void)Node_Set(node, AOUT_ROOM_HOOK, &room, sizeof(room));
    if (Node* timer = Node_GetNode(node, AOUT_TIMER)) Player_SetClock(c, timer);
  }
  if (Node_GetBool(node, FLOW_BUFFERED)) c->Pipeline.BufferedNode = node;
  return true;
}

// The player's side of the trials: its counted nodes, its failed classes
// and its chosen outputs.
GraphBuilder Builder(PlayerCore* c) {
  return GraphBuilder{
      .Ctx = c->Ctx,
      .AudioOut = c->Pipeline.AOut,
      .VideoOut = c->Pipeline.VOut,
      .Data = c,
      .Create = [](void* data, FourCC id) { return CreateGraphNode(static_cast<PlayerCore*>(data), id); },
      .Uncount = [](void* data, Node* node) { Uncount(static_cast<PlayerCore*>(data), node); },
      .Extend = [](void* data, Node* node) { return AddToGraph(static_cast<PlayerCore*>(data), node); },
      .PassOver = [](void* data, FourCC id) { return Player_IsFailed(static_cast<PlayerCore*>(data), id); },
  };
}

// Node parameters (a codec's sub-node): only what is connected there is
// followed; the classes of the filter are tried for an empty one.
Outcome ConnectNodeParam(PlayerCore* c, Node* node, const ParamInfo& p) {
  const FourCC filter = static_cast<FourCC>(Node_Meta(node, p.Id, META_CLASS_FILTER));
  // The companion IDCT of the video output (its hardware decoder) lives
  // inside that output; hardware decoding is not asked for, so it is not
  // taken for a codec.
  const FourCC excluded = filter == IDCT_CLASS ? VOut_IdctClassFor(c->Ctx, c->Pipeline.VOut) : 0;
  Node* current = Node_GetNode(node, p.Id);
  if (current) {
    if (!Player_IsFailed(c, Node_ClassId(current)) && Node_ClassId(current) != excluded) {
      if (!InGraph(c, current)) {
        Count(c, Node_AddRef(current));
      }
      return AddToGraph(c, current) ? Outcome::kComplete : Outcome::kAccepted;
    }
    if (!(p.TypeWord & TFLAG_READONLY)) (void)Node_SetNode(node, p.Id, nullptr);
    if (InGraph(c, current)) Uncount(c, current);
  }
  if (p.TypeWord & TFLAG_READONLY) return Outcome::kNone;
  return Graph_TryNodeClasses(Builder(c), node, p);
}

// The equalizer is on but not in the graph: it goes in ahead of the audio
// output.
bool EqualizerPending(PlayerCore* c) {
  return c->Pipeline.EqualizerUse && c->Pipeline.EqualizerNode && !InGraph(c, c->Pipeline.EqualizerNode);
}

Outcome ConnectOutput(PlayerCore* c, Node* node, const ParamInfo& p) {
  if (Type_Code(p.TypeWord) == TYPE_NODE) return ConnectNodeParam(c, node, p);
  if (Type_Code(p.TypeWord) != TYPE_PIN) return Outcome::kComplete;

  // What is connected already stays unless it failed or is an output of
  // another class than the chosen one (or the audio output while the
  // equalizer waits to go in front of it).
  const bool equalizerPending = EqualizerPending(c);
  FourCC skip = 0;
  Pin current{};
  if (Node_Get(node, p.Id, &current, sizeof(current)) == ERR_NONE && current.Node_) {
    const FourCC id = Node_ClassId(current.Node_);
    const bool keep = !Player_IsFailed(c, id) && (!IsOutput(current.Node_) || id == c->Pipeline.VOut ||
                                                  (id == c->Pipeline.AOut && !equalizerPending));
    if (keep && InGraph(c, current.Node_)) {
      if (AddToGraph(c, current.Node_)) return Outcome::kComplete;
      skip = id;
    }
    (void)Pin_Disconnect(node, p.Id, current.Node_, current.Id);
    Uncount(c, current.Node_);
  }
  if (p.TypeWord & TFLAG_READONLY) return Outcome::kNone;

  PacketFormat format{};
  if (Node_Get(node, p.Id | PARAM_PIN_FORMAT, &format, sizeof(format)) != ERR_NONE) return Outcome::kNone;
  const GraphBuilder b = Builder(c);
  Outcome outcome = Outcome::kNone;
  FourCC output = 0;
  // Audio with the equalizer pending tries the output last, so that the
  // equalizer (a codec of PCM) goes in ahead of it.
  const bool outputLast = format.Type == PACKET_AUDIO && equalizerPending;
  if (format.Type == PACKET_VIDEO || format.Type == PACKET_AUDIO) {
    output = format.Type == PACKET_VIDEO ? c->Pipeline.VOut : c->Pipeline.AOut;
    if (!output) return Outcome::kAccepted;  // that kind of stream is not wanted
    if (!outputLast && output != skip && !Player_IsFailed(c, output) &&
        Graph_TryPinClass(b, node, p.Id, output, &outcome))
      return Outcome::kComplete;
  }
  Graph_TryFlowClasses(b, node, p.Id, format, output, skip, &outcome);
  if (outputLast && outcome != Outcome::kComplete && output != skip && !Player_IsFailed(c, output))
    (void)Graph_TryPinClass(b, node, p.Id, output, &outcome);
  return outcome;
}

// Puts the equalizer between the audio output and its source; the old link
// comes back when either new one fails.
void SpliceIn(PlayerCore* c, Node* eq) {
  Node* out = c->Pipeline.AudioOutput;
  Pin source{};
  if (!out || InGraph(c, eq) || Node_Get(out, OUTPUT_IN, &source, sizeof(source)) != ERR_NONE || !source.Node_)
    return;
  const Pin owner{Player_Node(c), PLAYER_REPLACE_REQUEST};
  (void)Node_Set(eq, FLOW_OWNER, &owner, sizeof(owner));
  if (Pin_Connect(source.Node_, source.Id, eq, CODEC_INPUT) == ERR_NONE &&
      Pin_Connect(eq, CODEC_OUTPUT, out, OUTPUT_IN) == ERR_NONE) {
    Count(c, Node_AddRef(eq));
    return;
  }
  // The equalizer's output first: clearing its input pushes its (empty)
  // output format to whatever that pin names.
  const Pin none{};
  (void)Node_Set(eq, CODEC_OUTPUT, &none, sizeof(none));
  (void)Pin_Connect(nullptr, 0, eq, CODEC_INPUT);
  (void)Pin_Connect(source.Node_, source.Id, out, OUTPUT_IN);
}

// Links the equalizer's source straight to its target and lets it go; when
// that link fails the equalizer's own links come back.
void SpliceOut(PlayerCore* c, Node* eq) {
  if (!InGraph(c, eq)) return;
  Pin source{}, target{};
  (void)Node_Get(eq, CODEC_INPUT, &source, sizeof(source));
  (void)Node_Get(eq, CODEC_OUTPUT, &target, sizeof(target));
  if (Pin_Connect(source.Node_, source.Id, target.Node_, target.Id) != ERR_NONE) {
    (void)Pin_Connect(source.Node_, source.Id, eq, CODEC_INPUT);
    (void)Pin_Connect(eq, CODEC_OUTPUT, target.Node_, target.Id);
    return;
  }
  const Pin none{};
  (void)Node_Set(eq, CODEC_OUTPUT, &none, sizeof(none));
  (void)Pin_Connect(nullptr, 0, eq, CODEC_INPUT);
  Uncount(c, eq);
}

// Listener of the equalizer's Use (on the thread that set it).
int OnEqualizerUse(void* data) {
  auto* c = static_cast<PlayerCore*>(data);
  if (c->Threads.Crashed.load() || !c->Pipeline.EqualizerNode) return 0;
  PlayerLock lock(c, false);
  c->Pipeline.EqualizerUse = Node_GetBool(c->Pipeline.EqualizerNode, EQ_USE);
  if (c->Pipeline.EqualizerUse)
    SpliceIn(c, c->Pipeline.EqualizerNode);
  else
    SpliceOut(c, c->Pipeline.EqualizerNode);
  return 0;
}

std::vector<ParamInfo> StreamPins(PlayerCore* c) {
  std::vector<ParamInfo> pins;
  if (!c->Media.Demux) return pins;
  for (const ParamInfo& p : Flow_ListParams(&c->Media.Demux->Base))
    if (IsStreamPin(p)) pins.push_back(p);
  return pins;
}

int32_t StreamType(PlayerCore* c, uint32_t pinId) {
  PacketFormat f{};
  if (Node_Get(&c->Media.Demux->Base, pinId | PARAM_PIN_FORMAT, &f, sizeof(f)) != ERR_NONE) return -1;
  return f.Type;
}

void ReportUnsupported(PlayerCore* c, uint32_t pinId, int32_t type) {
  PacketFormat f{};
  if (Node_Get(&c->Media.Demux->Base, pinId | PARAM_PIN_FORMAT, &f, sizeof(f)) != ERR_NONE) return;
  char16_t text[kDescribeChars];
  if (!Packet_FormatDescribe(&f, text, CountOf(text), c->Ctx)) text[0] = 0;
  Error_Report(c->Ctx, nullptr, PLAYER_CLASS, type == PACKET_VIDEO ? kVideoCodecText : kAudioCodecText,
               static_cast<const char16_t*>(text));
}

}  // namespace

ErrorCode Player_BuildGraph(PlayerCore* c, int32_t layoutMode, bool quiet) {
  c->Pipeline.RebuildRequested = false;
  if (!c->Media.Demux) return ERR_INVALID_PARAM;
  Node* demux = &c->Media.Demux->Base;
  const std::vector<ParamInfo> pins = StreamPins(c);
  // Streams no longer selected are disconnected first.
  for (const ParamInfo& p : pins) {
    const int32_t index = static_cast<int32_t>(p.Id - FORMAT_STREAM_PIN);
    const int32_t type = StreamType(c, p.Id);
    if (c->Pipeline.StreamFailed[index] || type <= PACKET_NONE || type > PACKET_SUBTITLE) continue;
    if (c->Pipeline.SelectedStream[type] >= 0 && c->Pipeline.SelectedStream[type] != index)
      DisconnectParam(c, demux, p);
  }
  for (const ParamInfo& p : pins) {
    const int32_t index = static_cast<int32_t>(p.Id - FORMAT_STREAM_PIN);
    const int32_t type = StreamType(c, p.Id);
    if (c->Pipeline.StreamFailed[index] || type < PACKET_NONE || type > PACKET_SUBTITLE) continue;
    if (c->Pipeline.SelectedStream[type] < 0) c->Pipeline.SelectedStream[type] = index;  // the first stream of a type
    if (c->Pipeline.SelectedStream[type] != index) continue;
    c->Pipeline.GraphStream = index;
    const Outcome outcome = ConnectOutput(c, demux, p);
    c->Pipeline.GraphStream = -1;
    if (outcome == Outcome::kRefused || outcome == Outcome::kNone) {
      c->Pipeline.SelectedStream[type] = -1;
      c->Pipeline.StreamFailed[index] = true;
      if (outcome == Outcome::kNone && !quiet && (type == PACKET_VIDEO || type == PACKET_AUDIO))
        ReportUnsupported(c, p.Id, type);
    }
  }
  Player_UpdateKeepAwake(c);
  Player_ApplyVideoLayout(c, c->Pipeline.VideoOutput, layoutMode, true);
  return ERR_NONE;
}

void Player_ReleaseGraph(PlayerCore* c) {
  if (c->Media.Demux)
    for (const ParamInfo& p : StreamPins(c)) DisconnectParam(c, &c->Media.Demux->Base, p);
  while (!c->Pipeline.Graph.empty()) {
    GraphEntry& last = c->Pipeline.Graph.back();
    last.Uses = 1;
    Uncount(c, last.Node_);
  }
}

int Player_OnStreamsChanged(void* data, void*, void*) {
  auto* c = static_cast<PlayerCore*>(data);
  // Inside Process the process thread holds ProcessLock alone; taking
  // StateLock there would invert the lock order, so it rebuilds after the
  // round.
  if (Player_HoldsLocks(c))
    (void)Player_BuildGraph(c, -1, false);
  else
    c->Pipeline.StreamsChanged = true;
  return 0;
}

int Player_OnDemuxerReset(void* data, void*, void*) {
  auto* c = static_cast<PlayerCore*>(data);
  if (c->Media.Demux)
    for (const ParamInfo& p : StreamPins(c)) DisconnectParam(c, &c->Media.Demux->Base, p);
  return 0;
}

ErrorCode Player_ReplaceRequest(PlayerCore* c, const Pin* pin) {
  if (!pin || !pin->Node_) return ERR_NOT_SUPPORTED;
  if (c->Threads.Crashed.load()) return ERR_NOT_SUPPORTED;
  LockGuard lock(c->Threads.ProcessLock);
  Node* node = pin->Node_;
  const FourCC own = Node_ClassId(node);
  Array ids;
  Array_InitOn(&ids, nullptr);
  PacketFormat format{};
  if (Node_Get(node, pin->Id | PARAM_PIN_FORMAT, &format, sizeof(format)) == ERR_NONE) {
    (void)Codec_FindFlowClasses(c->Ctx, &ids, &format);
  } else if (const FourCC filter = static_cast<FourCC>(Node_Meta(node, pin->Id, META_CLASS_FILTER))) {
    Class_ListDerived(c->Ctx, &ids, filter);
  }
  bool found = false;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !found; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    found = id != own && !Player_IsFailed(c, id);
  }
  Array_Free(&ids);
  if (!found) return ERR_NOT_SUPPORTED;
  c->Media.FailedClasses.push_back(own);
  c->Pipeline.RebuildRequested = true;
  return ERR_NONE;
}

ErrorCode Player_SelectStream(PlayerCore* c, int32_t type, int32_t index) {
  if (type < PACKET_VIDEO || type > PACKET_SUBTITLE) return ERR_INVALID_PARAM;
  if (c->Pipeline.SelectedStream[type] == index) return ERR_NONE;
  c->Pipeline.SelectedStream[type] = index;
  if (index >= 0 && index < kMaxStreams) c->Pipeline.StreamFailed[index] = false;
  if (Player_BuildGraph(c, 1, false) == ERR_NONE && c->Media.Demux) {
    const Tick time = Player_ClockTime(c);
    (void)Node_SetInt(&c->Media.Demux->Base, kStreamRestartTime, time);
  }
  for (uint32_t id : {PLAYER_VSTREAM, PLAYER_ASTREAM, PLAYER_SSTREAM}) Player_Notify(c, id);
  return ERR_NONE;
}

void Player_SendToGraph(PlayerCore* c, uint32_t event) {
  for (const GraphEntry& e : c->Pipeline.Graph) (void)Node_SendEvent(e.Node_, event);
}

void Player_SetGraphInt(PlayerCore* c, uint32_t id, int32_t value) {
  for (const GraphEntry& e : c->Pipeline.Graph) (void)Node_SetInt(e.Node_, id, value);
}

void Player_ResetOutputCounters(PlayerCore* c) {
  for (const GraphEntry& e : c->Pipeline.Graph) {
    if (!IsOutput(e.Node_)) continue;
    (void)Node_SetInt(e.Node_, OUTPUT_TOTAL, 0);
    (void)Node_SetInt(e.Node_, OUTPUT_DROPPED, 0);
  }
}

void Player_SetClock(PlayerCore* c, Node* timer) {
  if (!timer || timer == c->Media.Clock) return;
  Node* old = c->Media.Clock;
  const Tick time = old ? Player_ClockTime(c) : 0;
  (void)Node_Set(timer, TIMER_SPEED, &c->Playback.EffectiveSpeed, sizeof(c->Playback.EffectiveSpeed));
  if (time >= 0) (void)Node_SetInt(timer, TIMER_TIME, time);
  if (old) (void)Node_SetBool(old, TIMER_PLAY, false);
  c->Media.Clock = timer;
  Player_UpdateRunning(c);
}

// In this order: an output that applies its mode as settings arrive sees
// the stereo mode and quality before the volume.
void Player_PushAudioSettings(PlayerCore* c, Node* output) {
  if (!output) return;
  (void)Node_SetInt(output, AOUT_STEREO, c->Params.Stereo);
  (void)Node_SetInt(output, AOUT_QUALITY, c->Params.AQual);
  (void)Node_SetInt(output, AOUT_PREAMP, c->Params.PreAmp);
  (void)Node_SetInt(output, AOUT_VOLUME, c->Params.Volume);
  (void)Node_SetBool(output, AOUT_MUTE, c->Params.Mute != 0);
  (void)Node_SetInt(output, AOUT_BALANCE, c->Params.Balance);
  (void)Node_SetInt(output, AOUT_PRELOAD, c->Params.BufPreload);
}

void Player_AttachEqualizer(PlayerCore* c) {
  if (c->Pipeline.EqualizerNode) return;
  c->Pipeline.EqualizerNode = Node_AddRef(Node_FindSingleton(c->Ctx, EQUALIZER_CLASS));
  if (!c->Pipeline.EqualizerNode) return;
  c->Pipeline.EqualizerUse = Node_GetBool(c->Pipeline.EqualizerNode, EQ_USE);
  Node_AddListener(c->Pipeline.EqualizerNode, EQ_USE, OnEqualizerUse, c);
}

void Player_DetachEqualizer(PlayerCore* c) {
  if (!c->Pipeline.EqualizerNode) return;
  Node_RemoveListener(c->Pipeline.EqualizerNode, EQ_USE, OnEqualizerUse, c);
  Node_Release(c->Pipeline.EqualizerNode);
  c->Pipeline.EqualizerNode = nullptr;
  c->Pipeline.EqualizerUse = false;
}

bool Player_IsFailed(const PlayerCore* c, FourCC id) {
  return std::find(c->Media.FailedClasses.begin(), c->Media.FailedClasses.end(), id) != c->Media.FailedClasses.end();
}

bool Player_ShowsVideo(PlayerCore* c) {
  if (!c->Pipeline.VideoOutput) return false;
  int32_t cover = -1;
  if (c->Media.Demux && Node_Get(&c->Media.Demux->Base, FORMAT_COVER_INDEX, &cover, sizeof(cover)) == ERR_NONE &&
      cover >= 0 && c->Pipeline.SelectedStream[PACKET_VIDEO] == cover)
    return false;
  PacketFormat f{};
  if (Node_Get(c->Pipeline.VideoOutput, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)) != ERR_NONE) return false;
  return f.Type == PACKET_VIDEO && !(f.Video.Pixel.Flags & PF_STILL);
}
