// The media information reader MTRD: opening a URL (stream, stream filter,
// container reader), the decoder chains on the reader's streams, the
// processing calls and the stream facts.
#include "library/media_info.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/flow.h"
#include "engine/graph/links.h"
#include "engine/output/null_output.h"
#include "engine/output/output.h"
#include "engine/graph/packet.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/stream/wait_record.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/file.h"

namespace {

constexpr FourCC kFilterClass = FOURCC("STRP");
constexpr uint32_t kFilterScouting = 0xaa;  // STRP: only looking, not playing
constexpr uint32_t kFilterProbe = 0xb1;     // STRP: the bytes already read
// ReadProbe reads at most this many bytes, and TryFormats uses the same number as the position to
// go back to after a refused reader.
constexpr size_t kProbeSize = 4096;
constexpr int32_t kBlocks = 16;
// ReadInput returns the first 19 device errors to the caller; the 20th is treated as the end of
// the file.
constexpr int32_t kMaxDeviceErrors = 20;
constexpr size_t kTagReserve = 1024;
// The stream is opened non-blocking, so a read may answer ERR_NEED_MORE_DATA; ReadProbe switches
// to blocking for its own reads.
constexpr uint32_t kOpenFlags = SFLAG_READ | SFLAG_SILENT | SFLAG_NONBLOCKING;

}  // namespace

// Working state of one reader. Ready and CanRead are derived from FormatNode, InputStream,
// IsLoaded and Ended, so Recompute has to run after a change to one of these.
struct MediaInfoCore {
  MediaInfoReader* Self = nullptr;
  Context* Ctx = nullptr;
  TextTable Tags{};
  // The list holds one reference to each node in it, which Uncount releases when the last use
  // goes.
  GraphList Nodes;  // the nodes of the chains, counted
  std::vector<FourCC> Excluded;
  FourCC VideoOutputClass = NULL_VIDEO_CLASS;
  FourCC AudioOutputClass = NULL_AUDIO_CLASS;
  // Set while BuildChains works on a stream, -1 otherwise. Extend puts it into the tag hooks of
  // the decoders, so their texts land under the right stream.
  int32_t CurrentStream = -1;
  // What the container reader reads from: the opened stream, or the filter placed in front of it.
  // In the second case OuterStream keeps the opened stream.
  Stream* InputStream = nullptr;
  Stream* OuterStream = nullptr;
  // Borrowed pointers to the shared null outputs; the references belong to Nodes, and Uncount
  // clears the pointers when the nodes go.
  Node* NullAudioNode = nullptr;
  Node* NullVideoNode = nullptr;
  Demuxer* FormatNode = nullptr;
  bool Remote = false;
  // True from a successful open until the facts are reported, so it means that processing is still
  // to be done, not that it has finished.
  bool IsLoaded = false;
  bool Ended = false;
  // The container reader answered that its buffers are full; ReadInput does nothing until
  // processing has cleared this.
  bool Blocked = false;
  bool Rebuild = false;
  bool Ready = false;
  bool CanRead = false;
  // The owner has been told to step. It stays set until a processing call answers idle, so one run
  // of work raises one event.
  bool Announced = false;
  int32_t DeviceRetries = 0;
  // Streams for which no node took the data; BuildChains passes over them until the next Open
  // clears the marks.
  uint8_t NoDecoder[MEDIA_INFO_MAX_STREAMS] = {};
};

namespace {

// The cast relies on Base being the first member of a standard-layout struct.
MediaInfoCore* CoreOf(Node* node) { return reinterpret_cast<MediaInfoReader*>(node)->Core; }
Node* SelfNode(MediaInfoCore* c) { return &c->Self->Base; }
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, MEDIA_INFO_CLASS); }

// Keeps a text under (tag, stream index); -1 is the whole media.
void StoreTag(void* data, FourCC tag, int32_t stream, const char16_t* text) {
  auto* c = static_cast<MediaInfoCore*>(data);
  if (c) (void)Lang_SetText(&c->Tags, false, tag, stream, text && text[0] ? text : nullptr);
}

// The tag hooks of streams, readers and codecs number the whole media 0
// and stream i as i + 1.
void OnTag(void* data, FourCC tag, int32_t number, const char16_t* text) {
  StoreTag(data, tag, number > 0 ? number - 1 : -1, text);
}

// Derives the two step flags and wakes the owner when there is work. Announced is set before the
// event goes out, so a handler that comes back in here does not raise it a second time.
void Recompute(MediaInfoCore* c) {
  c->Ready = c->FormatNode && c->InputStream && c->IsLoaded;
  c->CanRead = c->FormatNode && c->InputStream && !c->Ended;
  if ((c->Ready || (c->CanRead && !c->Blocked)) && !c->Announced) {
    c->Announced = true;
    Node_Notify(SelfNode(c), MEDIA_INFO_PROCESS_LOOP);
  }
}

// --- the chain nodes ---------------------------------------------------------------------

bool InChains(MediaInfoCore* c, Node* node) { return Graph_Find(c->Nodes, node) != nullptr; }
void Count(MediaInfoCore* c, Node* node) { Graph_Count(c->Nodes, node); }

// Takes one use off a node; when that was the last, the node is taken apart and the same is done
// to the nodes behind it. The reference is released at the very end because the unlinking still
// needs the node.
void Uncount(MediaInfoCore* c, Node* node) {
  if (!Graph_Uncount(c->Nodes, node)) return;
  // The node leaves its chains: no owner, no tag hooks, nothing behind it.
  (void)Node_Set(node, FLOW_OWNER, nullptr, 0);
  Graph_UnlinkOutputs(node, [](void* data, Node* peer) { Uncount(static_cast<MediaInfoCore*>(data), peer); }, c);
  // Without this GetNode would hand out a released null output for the next stream.
  if (node == c->NullAudioNode) c->NullAudioNode = nullptr;
  if (node == c->NullVideoNode) c->NullVideoNode = nullptr;
  Node_Release(node);
}

bool IsOutput(Node* node) { return Node_IsA(node, OUTPUT_CLASS); }
bool IsNullOutput(MediaInfoCore* c, Node* node) {
  const FourCC id = Node_ClassId(node);
  return id == c->AudioOutputClass || id == c->VideoOutputClass;
}
bool IsExcluded(MediaInfoCore* c, FourCC id) {
  return std::find(c->Excluded.begin(), c->Excluded.end(), id) != c->Excluded.end();
}

// Disconnects an output parameter of a node and releases what hangs on it.
void DisconnectParam(MediaInfoCore* c, Node* node, const ParamInfo& p) {
  if (Node* peer = Graph_Unlink(node, p)) Uncount(c, peer);
}

// A node of the class, counted: the null outputs are shared.
Node* GetNode(MediaInfoCore* c, FourCC id) {
  Node** shared = id == c->AudioOutputClass ? &c->NullAudioNode : id == c->VideoOutputClass ? &c->NullVideoNode : nullptr;
  if (shared && *shared) {
    // One null output can end several chains, so each chain adds a use instead of creating a node.
    Count(c, *shared);
    return *shared;
  }
  Node* node = Node_Create(c->Ctx, id);
  if (!node) return nullptr;
  // With this owner pin a failing node reports to the reader's MEDIA_INFO_FAILED parameter, which
  // Set passes on to DecoderFailed.
  const Pin owner{SelfNode(c), MEDIA_INFO_FAILED};
  (void)Node_Set(node, FLOW_OWNER, &owner, sizeof(owner));
  // The list takes over the reference that came with the creation, so there is no release here.
  Count(c, node);
  if (shared) *shared = node;
  return node;
}

// Declared early because the functions call each other: ConnectOutput tries classes through the
// builder, whose Extend hook leads back to ConnectOutput for the next node.
bool ConnectOutput(MediaInfoCore* c, Node* node, const ParamInfo& p, bool* found);

// Continues the chain from a node that took its input; true when it
// completed (an output, or every output parameter of the node connected).
bool Extend(MediaInfoCore* c, Node* node) {
  if (IsOutput(node)) return true;
  // OnTag subtracts one again: for stream 2 the hook carries 3, and the text is stored under 2.
  const MetaHook meta{OnTag, c, c->CurrentStream + 1};
  bool found = false;
  for (const ParamInfo& p : Flow_ListParams(node)) {
    if (Type_Code(p.TypeWord) == TYPE_META)
      (void)Node_Set(node, p.Id, &meta, sizeof(meta));
    else if ((p.TypeWord & TFLAG_OUTPUT) && !ConnectOutput(c, node, p, &found))
      return false;
  }
  return true;
}

// The reader's side of the trials: its counted nodes, its excluded classes
// and its null outputs.
GraphBuilder Builder(MediaInfoCore* c) {
  // The shared graph code calls back through these hooks with the core as Data, so nodes it
  // creates or drops go through the same counting as those handled here.
  return GraphBuilder{
      .Ctx = c->Ctx,
      .AudioOut = c->AudioOutputClass,
      .VideoOut = c->VideoOutputClass,
      .Data = c,
      .Create = [](void* data, FourCC id) { return GetNode(static_cast<MediaInfoCore*>(data), id); },
      .Uncount = [](void* data, Node* node) { Uncount(static_cast<MediaInfoCore*>(data), node); },
      .Extend = [](void* data, Node* node) { return Extend(static_cast<MediaInfoCore*>(data), node); },
      .PassOver = [](void* data, FourCC id) { return IsExcluded(static_cast<MediaInfoCore*>(data), id); },
  };
}

// What a trial showed, as ConnectOutput reports it: true when the chain
// completed; found is set when any node took the data on the way.
bool Report(GraphOutcome outcome, bool* found) {
  // The comparison relies on the order of the outcomes, with those from kAccepted upwards meaning
  // that a node took the data.
  if (outcome >= GraphOutcome::kAccepted) *found = true;
  return outcome == GraphOutcome::kComplete;
}

bool ConnectNodeParam(MediaInfoCore* c, Node* node, const ParamInfo& p, bool* found) {
  // A read-only node parameter cannot be filled from here, so it counts as connected and does not
  // fail the chain.
  if (p.TypeWord & TFLAG_READONLY) return true;
  Node* current = Node_GetNode(node, p.Id);
  if (current) {
    if (!IsExcluded(c, Node_ClassId(current))) {
      // A node that was already set on the parameter was not created by GetNode, so it needs a
      // reference of its own before the list may count it.
      if (!InChains(c, current)) Count(c, Node_AddRef(current));
      return Extend(c, current);
    }
    (void)Node_SetNode(node, p.Id, nullptr);
    if (InChains(c, current)) Uncount(c, current);
  }
  return Report(Graph_TryNodeClasses(Builder(c), node, p), found);
}

// Connects an output parameter of a node; found tells whether any node
// took the data on the way.
bool ConnectOutput(MediaInfoCore* c, Node* node, const ParamInfo& p, bool* found) {
  if (Type_Code(p.TypeWord) == TYPE_NODE) return ConnectNodeParam(c, node, p, found);
  // Output parameters that are neither nodes nor pins carry no chain and must not make Extend
  // fail.
  if (Type_Code(p.TypeWord) != TYPE_PIN) return true;
  Pin current{};
  if (Node_Get(node, p.Id, &current, sizeof(current)) == ERR_NONE && current.Node_) {
    Node* peer = current.Node_;
    // An existing connection is kept when its class is not excluded, the node is counted here, and
    // it is not an output other than the null outputs. This is how a rebuild reuses decoders that
    // still work.
    const bool keep = !IsExcluded(c, Node_ClassId(peer)) && (!IsOutput(peer) || IsNullOutput(c, peer)) &&
                      InChains(c, peer);
    if (keep && Extend(c, peer)) return true;
    (void)Pin_Disconnect(node, p.Id, peer, current.Id);
    // Reached also when the kept node could not be extended; its branch is dropped and the pin is
    // tried again from the start.
    Uncount(c, peer);
  }
  if (p.TypeWord & TFLAG_READONLY) return false;
  PacketFormat format{};
  if (Node_Get(node, p.Id | PARAM_PIN_FORMAT, &format, sizeof(format)) != ERR_NONE) return false;
  // Stays 0 for packet types other than video and audio; the null output trial is then skipped and
  // the search goes straight to the flow classes.
  FourCC output = 0;
  if (format.Type == PACKET_VIDEO) output = c->VideoOutputClass;
  if (format.Type == PACKET_AUDIO) output = c->AudioOutputClass;
  const GraphBuilder b = Builder(c);
  GraphOutcome outcome = GraphOutcome::kNone;
  // The null output is tried on the pin first, so data it takes directly needs no decoder. Other
  // classes are searched only when that fails.
  if (!output || !Class_IsA(c->Ctx, output, OUTPUT_CLASS) || !Graph_TryPinClass(b, node, p.Id, output, &outcome))
    Graph_TryFlowClasses(b, node, p.Id, format, output, 0, &outcome);
  return Report(outcome, found);
}

// The range check also guards NoDecoder, which BuildChains indexes with the pin number less
// FORMAT_STREAM_PIN.
bool IsStreamPin(const ParamInfo& p) {
  return p.Id >= FORMAT_STREAM_PIN && p.Id < FORMAT_STREAM_PIN + MEDIA_INFO_MAX_STREAMS &&
         Type_Code(p.TypeWord) == TYPE_PIN;
}

void BuildChains(MediaInfoCore* c) {
  // Cleared before the work, so a request raised while the chains are being built stays set for
  // the next processing call.
  c->Rebuild = false;
  if (!c->FormatNode) return;
  Node* format = &c->FormatNode->Base;
  for (const ParamInfo& p : Flow_ListParams(format)) {
    if (!IsStreamPin(p)) continue;
    const int32_t index = static_cast<int32_t>(p.Id - FORMAT_STREAM_PIN);
    PacketFormat f{};
    if (c->NoDecoder[index] || Node_Get(format, p.Id | PARAM_PIN_FORMAT, &f, sizeof(f)) != ERR_NONE ||
        f.Type == PACKET_NONE)
      continue;
    c->CurrentStream = index;
    bool found = false;
    // A stream is given up only when nothing took its data. If a decoder accepted it but the chain
    // did not complete, the next rebuild tries it again.
    if (!ConnectOutput(c, format, p, &found) && !found) c->NoDecoder[index] = 1;
    c->CurrentStream = -1;
  }
}

void DisconnectStreams(MediaInfoCore* c) {
  if (!c->FormatNode) return;
  Node* format = &c->FormatNode->Base;
  for (const ParamInfo& p : Flow_ListParams(format))
    if (IsStreamPin(p)) DisconnectParam(c, format, p);
}

int OnStreamsChanged(void* data, void*, void*) {
  // Just a mark: the hook can fire while the container reader is in the middle of a call, and
  // MediaInfo_ProcessLoop looks at the mark once Demuxer_Process has returned.
  static_cast<MediaInfoCore*>(data)->Rebuild = true;
  return 0;
}

int OnFormatReset(void* data, void*, void*) {
  DisconnectStreams(static_cast<MediaInfoCore*>(data));
  return 0;
}

void SendToNodes(MediaInfoCore* c, uint32_t event) {
  for (const GraphEntry& e : c->Nodes) (void)Node_SendEvent(e.Node_, event);
}

// --- opening and closing -----------------------------------------------------------------

void ReleaseFormat(MediaInfoCore* c) {
  if (!c->FormatNode) return;
  Node* format = &c->FormatNode->Base;
  // The chains go while FormatNode is still set, because DisconnectStreams finds the stream pins
  // through it. The hooks are then removed since they carry a pointer to this core.
  DisconnectStreams(c);
  (void)Node_Set(format, FORMAT_META, nullptr, 0);
  (void)Node_Set(format, FORMAT_STREAMS_CHANGED, nullptr, 0);
  (void)Node_Set(format, FORMAT_RESET_HOOK, nullptr, 0);
  c->FormatNode = nullptr;
  Node_Release(format);  // before its input: the reader does not own the stream
}

void ReleaseStream(Stream** stream) {
  if (!*stream) return;
  Node* node = &(*stream)->Base;
  *stream = nullptr;
  (void)Node_Set(node, STREAM_META, nullptr, 0);
  Node_Release(node);
}

// Releases from the consumer to the source: the container reader, then the stream it reads, then
// the stream under a filter. It can be called in a half-open state, which Open uses on its failure
// paths.
void Close(MediaInfoCore* c) {
  ReleaseFormat(c);
  ReleaseStream(&c->InputStream);
  ReleaseStream(&c->OuterStream);
  while (!c->Nodes.empty()) {
    // Forces the next Uncount to be the last one, whatever number of chains still shared the node,
    // so each round removes at least one entry and the loop ends.
    c->Nodes.back().Uses = 1;
    Uncount(c, c->Nodes.back().Node_);
  }
  Lang_ClearTable(&c->Tags);
  c->Excluded.clear();
  c->Ended = false;
  c->IsLoaded = false;
  c->Blocked = false;
  c->Rebuild = false;
  c->DeviceRetries = 0;
  // With no format node both flags become false, so closing raises no event.
  Recompute(c);
}

// Reads up to the probe size from the input (blocking); answers the count.
size_t ReadProbe(MediaInfoCore* c, const MemBlock* block) {
  // Short reads are joined: 1500 bytes and then 2596 make a full probe of 4096. Blocking mode is
  // on just for this loop.
  Stream* s = c->InputStream;
  (void)Stream_Vmt(s)->SetBlocking(s, true);
  size_t total = 0;
  while (total < kProbeSize) {
    size_t read = 0;
    const ErrorCode e = Stream_Vmt(s)->ReadBlock(s, block, total, kProbeSize - total, &read);
    read = std::min(read, kProbeSize - total);
    total += read;
    // Tested after the addition, so bytes delivered together with an error or the end still count.
    if (read == 0 || e != ERR_NONE) break;
  }
  (void)Stream_Vmt(s)->SetBlocking(s, false);
  return total;
}

void ContentType(Stream* s, char16_t* type) {
  if (Node_GetString(&s->Base, STREAM_CONTENT_TYPE, type, MAXPATH) != ERR_NONE) type[0] = 0;
}

// Puts a stream filter in front of the input when one takes it; true then.
bool TryFilters(MediaInfoCore* c, const MemBlock* probe, size_t length) {
  char16_t type[MAXPATH];
  ContentType(c->InputStream, type);
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Class_FindForMedia(c->Ctx, &ids, kFilterClass, type, c->Self->Url, probe->Data, length);
  bool taken = false;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !taken; ++i) {
    Node* filter = Node_Create(c->Ctx, Array_Data<FourCC>(&ids)[i]);
    if (!filter) continue;
    const MetaHook meta{OnTag, c, 0};
    (void)Node_SetInt(filter, kFilterScouting, 1);
    (void)Node_Set(filter, STREAM_META, &meta, sizeof(meta));
    (void)Node_Set(filter, kFilterProbe, probe->Data, length);
    Node* input = &c->InputStream->Base;
    // Setting the input is the filter's decision, which is why the scouting flag, tag hook and
    // probe bytes are set before it. A refusing filter is released and InputStream stays as it
    // was.
    if (Node_Set(filter, STREAM_INPUT, &input, sizeof(input)) == ERR_NONE) {
      c->OuterStream = c->InputStream;
      c->InputStream = reinterpret_cast<Stream*>(filter);
      taken = true;
    } else {
      Node_Release(filter);
    }
  }
  Array_Free(&ids);
  return taken;
}

// Reads input until the reader has parsed its header: 0 taken, another
// answer refused. Bounded: a reader still waiting after the input ended, or
// after kHeaderRounds fills, refuses.
constexpr int kHeaderRounds = 256;
ErrorCode ReadHeader(Demuxer* d) {
  bool ended = false;
  for (int round = 0; round < kHeaderRounds; ++round) {
    const ErrorCode r = Demuxer_ReadAhead(d, round == 0 ? 1 : 0);  // 1: the first look
    // An answer other than ERR_NEED_MORE_DATA is final. Once the input has ended, a reader that
    // still wants more is refused, so if the fill of round 5 fails, round 6 is the last look.
    if (r != ERR_NEED_MORE_DATA || ended) return r == ERR_NEED_MORE_DATA ? ERR_NOT_SUPPORTED : r;
    int32_t used = 0;
    const ErrorCode filled = Demuxer_Fill(d, kBlocks, &used);
    if (filled == ERR_NEED_MORE_DATA) {
      WaitRecord record{};
      (void)Demuxer_PrepareWait(d, &record);
      if (record.Wait) (void)record.Wait(&record);
    } else if (filled != ERR_NONE) {
      ended = true;  // one more look at what was read
    }
  }
  return ERR_NOT_SUPPORTED;
}

// Tries the container readers that match, best first; the first that
// accepts becomes the format node.
void TryFormats(MediaInfoCore* c, const MemBlock* probe, size_t length) {
  char16_t type[MAXPATH];
  ContentType(c->InputStream, type);
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Class_FindForMedia(c->Ctx, &ids, MEDIA_CLASS, type, c->Self->Url, probe->Data, length);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !c->FormatNode; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    // The search covers the wider media class, so matches that are not container readers are
    // passed over.
    if (!Class_IsA(c->Ctx, id, FORMAT_CLASS)) continue;
    Node* node = Node_Create(c->Ctx, id);
    if (!node) continue;
    const MetaHook meta{OnTag, c, 0};
    const DemuxHook changed{OnStreamsChanged, c};
    const DemuxHook reset{OnFormatReset, c};
    (void)Node_SetInt(node, FORMAT_BLOCK_LIMIT, kBlocks);
    (void)Node_SetBool(node, FORMAT_AUTO_READ_SIZE, c->Remote);
    (void)Node_SetInt(node, FORMAT_SEEK_ALIGN, c->Remote ? 1 : 4096);
    (void)Node_Set(node, FORMAT_PROBE_DATA, probe->Data, length);
    (void)Node_SetBool(node, FORMAT_FIND_SUBTITLES, !c->Remote);
    (void)Node_Set(node, FORMAT_META, &meta, sizeof(meta));
    (void)Node_Set(node, FORMAT_STREAMS_CHANGED, &changed, sizeof(changed));
    (void)Node_Set(node, FORMAT_RESET_HOOK, &reset, sizeof(reset));
    auto* d = reinterpret_cast<Demuxer*>(node);
    Node* input = &c->InputStream->Base;
    // The settings, probe bytes and hooks above are in place before the input, since parsing may
    // begin with it. ERR_NEED_MORE_DATA is no refusal here; ReadHeader goes on from there.
    ErrorCode r = Node_Set(node, FORMAT_INPUT, &input, sizeof(input));
    if (r == ERR_NONE || r == ERR_NEED_MORE_DATA) r = ReadHeader(d);
    if (r == ERR_NONE) {
      // Set only after the header was accepted. A reset hook that fires during parsing therefore
      // finds no format node and does nothing.
      c->FormatNode = d;
      break;
    }
    (void)Node_Set(node, FORMAT_META, nullptr, 0);
    (void)Node_Set(node, FORMAT_STREAMS_CHANGED, nullptr, 0);
    (void)Node_Set(node, FORMAT_RESET_HOOK, nullptr, 0);
    Node_Release(node);
    // The next candidate gets the first 4096 bytes as probe data, so the stream must not stand
    // beyond them. After a reader that went to 20000 it goes back to 4096.
    if (Stream_Seek(c->InputStream, 0, SEEK_ORIGIN_CURRENT) > static_cast<filepos_t>(kProbeSize))
      (void)Stream_Seek(c->InputStream, static_cast<filepos_t>(kProbeSize), SEEK_ORIGIN_START);
  }
  Array_Free(&ids);
}

// Closes what was open and opens the reader's Url, returning after the header is parsed; tracks
// are decoded later by the processing calls. Failures after the stream was made go through Close,
// so nothing stays half open.
ErrorCode Open(MediaInfoCore* c) {
  Close(c);
  const char16_t* url = c->Self->Url;
  if (!url[0]) return ERR_NONE;
  bool remote = false;
  Url_Scheme(url, nullptr, 0, &remote);
  // A path starting with two backslashes is a network share and gets the remote settings, although
  // it may have no scheme.
  c->Remote = remote || (url[0] == u'\\' && url[1] == u'\\');
  std::fill(std::begin(c->NoDecoder), std::end(c->NoDecoder), uint8_t{0});
  // A local name that is a pipe or a device (song.mp3 made by mkfifo) would
  // make the reader wait or read without end: regular files only.
  if (!c->Remote && url[0] == u'\\') {
    PlatFileInfo info{};
    // When the file cannot be examined the open goes on, and the stream gives the error.
    if (PlatFile_Stat(url, &info) == ERR_NONE && !info.Regular) return ERR_NOT_SUPPORTED;
  }

  Stream* stream = Stream_Create(c->Ctx, url, kOpenFlags);
  if (!stream) return ERR_NOT_SUPPORTED;
  // Stored before it is opened, so that Close can release it if the opening fails.
  c->InputStream = stream;
  const MetaHook meta{OnTag, c, 0};
  (void)Node_Set(&stream->Base, STREAM_META, &meta, sizeof(meta));
  const ErrorCode opened = Stream_Vmt(stream)->Open(stream, url, kOpenFlags);
  if (opened != ERR_NONE && opened != ERR_NEED_MORE_DATA) {
    Close(c);
    return opened;
  }

  MemBlock probe{};
  if (!Mem_AllocBlock(c->Ctx, kProbeSize, &probe, false)) {
    Close(c);
    return ERR_OUT_OF_MEMORY;
  }
  size_t length = ReadProbe(c, &probe);
  if (length > 0) {
    // The first probe holds the unfiltered bytes. Once a filter is in front, the container readers
    // must be matched against what the filter delivers, so the probe is read again.
    if (!c->OuterStream && TryFilters(c, &probe, length)) length = ReadProbe(c, &probe);
    if (length > 0) TryFormats(c, &probe, length);
  }
  Mem_FreeBlock(c->Ctx, &probe);

  if (!c->FormatNode) {
    Close(c);
    return ERR_NOT_SUPPORTED;
  }
  c->IsLoaded = true;
  c->Ended = false;
  c->Blocked = false;
  c->Rebuild = true;  // the chains are built by the first processing call
  SendToNodes(c, FLOW_FLUSH);
  Recompute(c);
  return ERR_NONE;
}

// --- processing --------------------------------------------------------------------------

ErrorCode ReadInput(MediaInfoCore* c, bool wait) {
  // Fills the container reader once and turns the answer into state: the end sets Ended, full
  // buffers set Blocked. The end is returned as ERR_NONE because buffered data may still be
  // waiting for processing.
  if (c->Blocked || !c->CanRead) return ERR_NONE;
  int32_t used = 0;
  ErrorCode r = Demuxer_Fill(c->FormatNode, kBlocks, &used);
  if (r == ERR_DEVICE) {
    if (++c->DeviceRetries < kMaxDeviceErrors) return r;
    r = ERR_END_OF_FILE;
  }
  switch (r) {
    case ERR_NEED_MORE_DATA:
      if (wait) {
        WaitRecord record{};
        (void)Demuxer_PrepareWait(c->FormatNode, &record);
        if (record.Wait) (void)record.Wait(&record);
      }
      return r;
    case ERR_END_OF_FILE:
      c->Ended = true;
      Recompute(c);
      return ERR_NONE;
    case ERR_BUFFER_FULL:
      c->Blocked = true;
      return r;
    default:
      // Other answers end the run of device errors; waiting for data or full buffers leaves the
      // count as it is.
      c->DeviceRetries = 0;
      return r;
  }
}

}  // namespace

ErrorCode MediaInfo_ProcessLoop(Node* reader) {
  MediaInfoCore* c = CoreOf(reader);
  // Nothing is left to process, but input may still be read. When that is not possible either,
  // Announced is cleared so that Recompute can wake the owner again later.
  if (!c->Ready) {
    if (c->CanRead && !c->Blocked) return ReadInput(c, false);
    c->Announced = false;
    return MEDIA_INFO_IDLE;
  }
  DemuxProcessState state{FLOW_TIME_NONE, 0, 0, 0};
  ErrorCode r = Demuxer_Process(c->FormatNode, &state);
  // After the end of the input no more data can come, so a demand for more means that everything
  // was processed.
  if (r == ERR_NEED_MORE_DATA && c->Ended) r = ERR_END_OF_FILE;
  if (c->Rebuild) {
    BuildChains(c);
    // Data processed so far passed without the new chains, so reading starts again from the
    // beginning and the nodes drop what they hold.
    if (c->FormatNode && c->InputStream && Demuxer_Seek(c->FormatNode, 0, -1, false) == ERR_NONE) {
      SendToNodes(c, FLOW_FLUSH);
      c->IsLoaded = true;
      c->Ended = false;
      c->Blocked = false;
      Recompute(c);
    }
    // The answer from before the rebuild is dropped; otherwise an end reached without decoders
    // would report the facts too early.
    r = ERR_NONE;
  }
  switch (r) {
    case ERR_NEED_MORE_DATA:
      c->Blocked = false;
      (void)ReadInput(c, true);
      // If the buffers are full and processing still wants data, further steps would gain nothing,
      // so the facts are reported as they stand.
      if (!c->Blocked) return ERR_NONE;
      r = ERR_NONE;
      [[fallthrough]];
    case ERR_END_OF_FILE:
    case ERR_SYNCHRONIZED:
      c->IsLoaded = false;
      Recompute(c);
      // The facts are stored before the Loaded event, because its receiver may read them at once.
      MediaInfo_ReportStreams(c, StoreTag, c->FormatNode ? &c->FormatNode->Base : nullptr);
      if (c->FormatNode) Node_Notify(reader, MEDIA_INFO_LOADED);
      return r;
    case ERR_BUFFER_FULL:
      if (c->Blocked) return r;
      return ReadInput(c, false);
    default:
      // The readers hold all they may and processing used none of it.
      if (c->Blocked && state.BlocksAfter >= state.BlocksBefore) return r;
      // Processing used some blocks, for example 16 before and 14 after, so there is room to read
      // again.
      c->Blocked = false;
      if (r != ERR_DROPPING && !c->IsLoaded) (void)ReadInput(c, false);
      return r;
  }
}

int MediaInfo_ReadTag(Node* reader, FourCC tag, int32_t stream, char16_t* out, size_t size) {
  MediaInfoCore* c = CoreOf(reader);
  // The numbers ascend from -1 (the whole media): the first entry, or -1
  // when there is none (which then reads as absent).
  if (stream < 0) stream = Lang_GetNthNumber(&c->Tags, tag, 0);
  // A tag stored only for stream 1 is thus found when asked for with -1, and the result is 1 when
  // a text was copied, otherwise 0.
  return Lang_CopyText(&c->Tags, tag, stream, out, size) ? 1 : 0;
}

namespace {

// A decoder failed: another class is tried when the format has one. The
// pin is the failing decoder's own input pin (as pipeline nodes report to
// their owner), or the output pin the decoder is connected to.
ErrorCode DecoderFailed(MediaInfoCore* c, const Pin* pin) {
  if (!pin || !pin->Node_) return ERR_NOT_SUPPORTED;
  PacketFormat format{};
  if (Node_Get(pin->Node_, pin->Id | PARAM_PIN_FORMAT, &format, sizeof(format)) != ERR_NONE) return ERR_NOT_SUPPORTED;
  ParamInfo info{};
  Pin current{};
  FourCC own = 0;
  // An input pin belongs to the failing decoder itself; for an output pin the decoder is the node
  // connected to it.
  if (Node_GetParamInfo(pin->Node_, pin->Id, &info) && (info.TypeWord & TFLAG_INPUT))
    own = Node_ClassId(pin->Node_);
  else if (Node_Get(pin->Node_, pin->Id, &current, sizeof(current)) == ERR_NONE && current.Node_)
    own = Node_ClassId(current.Node_);
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Codec_FindFlowClasses(c->Ctx, &ids, &format);
  bool other = false;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && !other; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    other = id != own && !IsExcluded(c, id);
  }
  Array_Free(&ids);
  // Without another class to try nothing is excluded, and the chains stay as they are.
  if (!other) return ERR_NOT_SUPPORTED;
  // The exclusion holds for all streams until Close. At the rebuild ConnectOutput disconnects the
  // nodes of this class and tries the others.
  if (own) c->Excluded.push_back(own);
  c->Rebuild = true;
  return ERR_NONE;
}

ErrorCode Set(Node* node, uint32_t id, const void* data, size_t size) {
  MediaInfoCore* c = CoreOf(node);
  if (id == MEDIA_INFO_URL) {
    const auto* text = static_cast<const char16_t*>(data);
    // The size is in bytes, so 20 bytes are at most 10 units; the text ends at its first zero or
    // at the size. Null data gives an empty URL, which closes.
    const size_t units = text ? std::min(size / sizeof(char16_t), CountOf(c->Self->Url) - 1) : 0;
    size_t n = 0;
    while (n < units && text[n]) ++n;
    if (text && n == units && units == CountOf(c->Self->Url) - 1 && size / sizeof(char16_t) > units && text[n])
      return ERR_INVALID_PARAM;  // a URL longer than the buffer is refused, never cut
    std::copy(text, text + n, c->Self->Url);
    c->Self->Url[n] = 0;
    return Open(c);
  }
  if (id == MEDIA_INFO_FAILED) {
    if (size != sizeof(Pin)) return ERR_INVALID_PARAM;
    return DecoderFailed(c, static_cast<const Pin*>(data));
  }
  return Inherited(node)->Set(node, id, data, size);
}

ErrorCode Get(Node* node, uint32_t id, void* out, size_t size) {
  if (id == MEDIA_INFO_URL) {
    const char16_t* url = reinterpret_cast<MediaInfoReader*>(node)->Url;
    const size_t bytes = (Wcs_Len(url) + 1) * sizeof(char16_t);
    // The terminating zero must fit too: a URL of 5 units needs 12 bytes.
    if (size < bytes) return ERR_INVALID_PARAM;
    std::copy(url, url + bytes / sizeof(char16_t), static_cast<char16_t*>(out));
    return ERR_NONE;
  }
  return Inherited(node)->Get(node, id, out, size);
}

ErrorCode CreateReader(MediaInfoReader* reader) {
  auto* c = new (std::nothrow) MediaInfoCore;
  if (!c) return ERR_OUT_OF_MEMORY;
  reader->Core = c;
  c->Self = reader;
  c->Ctx = Node_Context(&reader->Base);
  Lang_InitTable(&c->Tags, Mem_SystemAllocator(), kTagReserve);
  return ERR_NONE;
}

void DeleteReader(MediaInfoReader* reader) {
  MediaInfoCore* c = reader->Core;
  // There is no core when its allocation failed in CreateReader.
  if (!c) return;
  reader->Url[0] = 0;
  // Close still uses the tag table, so the table is freed after it and the core last.
  Close(c);
  Lang_FreeTable(&c->Tags);
  delete c;
  reader->Core = nullptr;
}

}  // namespace

// Binds the functions above to the class. The Failed and URL parameters have no storage entry
// here: Set and Get handle their ids and pass other ids to the inherited class.
const MetaEntry g_MediaInfoClass[] = {
    MetaClass(MEDIA_INFO_CLASS),
    MetaSize<MediaInfoReader>(),
    MetaVmtSize<FormatManagerVmt>(),
    MetaCreate<CreateReader>(),
    MetaDelete<DeleteReader>(),
    META_METHOD(NodeVmt, Get, Get),
    META_METHOD(NodeVmt, Set, Set),
    META_METHOD(FormatManagerVmt, ProcessLoop, MediaInfo_ProcessLoop),
    META_METHOD(FormatManagerVmt, ReadTag, MediaInfo_ReadTag),
    MetaName(MEDIA_INFO_FAILED, u"Failed"),
    MetaType(MEDIA_INFO_FAILED, TYPE_PIN),
    MetaName(MEDIA_INFO_URL, u"URL"),
    MetaType(MEDIA_INFO_URL, TYPE_STRING),
    MetaName(MEDIA_INFO_PROCESS_LOOP, u"ProcessLoop"),
    MetaType(MEDIA_INFO_PROCESS_LOOP, TYPE_EVENT),
    MetaName(MEDIA_INFO_LOADED, u"Loaded"),
    MetaType(MEDIA_INFO_LOADED, TYPE_EVENT),
    MetaEnd(FORMAT_MANAGER_CLASS),
};
