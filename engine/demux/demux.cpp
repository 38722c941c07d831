// The FMTB class: its parameters (with the per-stream pins), construction,
// destruction and the reset that starts it on a new input.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/demux/demux_internal.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

constexpr FourCC kStreamClass = FOURCC("STRM");
constexpr int32_t kMaxSeekAlign = 0x100000;
constexpr int32_t kDefaultBlockLimit = 75;  // the player's default buffer (2400 KB)
constexpr int32_t kDefaultHeaderLimit = 0x8000;
constexpr int32_t kDefaultCommitDelay = 500;  // ms
// A DemuxHook is a function pointer plus a data pointer, so its size follows the pointer size and
// the parameter type has to be chosen per platform.
constexpr uint32_t kHookType = sizeof(void*) == 8 ? 35 : 17;  // two words
constexpr uint32_t kOutputPinType = TYPE_PIN | TFLAG_OUTPUT;

// The cast works in both directions because Demuxer is standard layout and has its Node as first
// member.
Demuxer* AsDemuxer(Node* node) { return reinterpret_cast<Demuxer*>(node); }
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, FORMAT_CLASS); }

template <typename T>
ErrorCode Answer(void* out, size_t size, const T& value) {
  // The caller's size must match the type exactly. A larger buffer is refused too, so a caller
  // with a wrong idea of the type gets an error, not a partly filled value.
  if (!out || size != sizeof(T)) return ERR_INVALID_DATA;
  std::memcpy(out, &value, sizeof(T));
  return ERR_NONE;
}

// Counterpart of Answer for setters. No data means "back to the zero value", whatever size says: a
// null input node, limit 0, an empty hook, a Pin without a node. On a size mismatch the target
// keeps its old value.
template <typename T>
ErrorCode Take(const void* data, size_t size, T* value) {
  if (!data) {
    *value = T{};
    return ERR_NONE;
  }
  if (size != sizeof(T)) return ERR_INVALID_DATA;
  std::memcpy(value, data, sizeof(T));
  return ERR_NONE;
}

// The cover takes the pin right after the streams: with 3 streams and a cover the count is 4 and
// the cover is pin 3.
int32_t PinCount(const Demuxer* d) { return d->StreamCount + (d->Cover ? 1 : 0); }

// --- parameter hooks ------------------------------------------------------------

ErrorCode GetInput(Demuxer* d, uint32_t, void* out, size_t size) {
  Node* input = d->Readers[0].Input ? &d->Readers[0].Input->Base : nullptr;
  return Answer(out, size, input);
}
ErrorCode SetInput(Demuxer* d, uint32_t, const void* data, size_t size) {
  Node* input = nullptr;
  // A wrong size returns before Format_Reset, so the current input is left alone. Null data
  // arrives as a null node, which only drops the current input.
  if (ErrorCode e = Take(data, size, &input)) return e;
  return Format_Reset(d, input);
}

// The player grows the limit from its process thread while Fill runs.
ErrorCode GetBlockLimit(Demuxer* d, uint32_t, void* out, size_t size) {
  LockGuard lock(d->BlockLock);
  return Answer(out, size, d->BlockLimit);
}
ErrorCode SetBlockLimit(Demuxer* d, uint32_t, const void* data, size_t size) {
  int32_t limit = 0;
  if (ErrorCode e = Take(data, size, &limit)) return e;
  LockGuard lock(d->BlockLock);
  // Negative limits are stored as 0, and so is a call without data.
  d->BlockLimit = std::max(limit, 0);
  return ERR_NONE;
}

ErrorCode GetFilePos(Demuxer* d, uint32_t, void* out, size_t size) {
  // Copied once, so that the value tested for being negative is also the value answered.
  const filepos_t position = d->Readers[0].Position;
  if (!d->EndAtOnce || position < 0) return ERR_NOT_SUPPORTED;
  return Answer(out, size, position);
}

// Every id except FORMAT_STREAMS_CHANGED ends at ResetHook. The class block uses these accessors
// for two ids; a third hook needs its own case here.
DemuxHook* HookOf(Demuxer* d, uint32_t id) { return id == FORMAT_STREAMS_CHANGED ? &d->StreamsChanged : &d->ResetHook; }
ErrorCode GetHook(Demuxer* d, uint32_t id, void* out, size_t size) { return Answer(out, size, *HookOf(d, id)); }
// Setting without data clears both Fn and Data. Format_Reset tests Fn before it calls the reset
// hook, so a cleared hook is skipped.
ErrorCode SetHook(Demuxer* d, uint32_t id, const void* data, size_t size) { return Take(data, size, HookOf(d, id)); }

ErrorCode SetProbeData(Demuxer* d, uint32_t, const void* data, size_t size) { return QueueProbeData(d, data, size); }

ErrorCode GetCoverIndex(Demuxer* d, uint32_t, void* out, size_t size) {
  if (!d->Cover) return ERR_NOT_SUPPORTED;
  return Answer(out, size, d->Cover->Index);
}
ErrorCode GetStreamCount(Demuxer* d, uint32_t, void* out, size_t size) { return Answer(out, size, PinCount(d)); }

ErrorCode GetSeekAlign(Demuxer* d, uint32_t, void* out, size_t size) { return Answer(out, size, d->SeekAlign); }
ErrorCode SetSeekAlign(Demuxer* d, uint32_t, const void* data, size_t size) {
  int32_t align = 1;
  if (ErrorCode e = Take(data, size, &align)) return e;
  // Anything but a power of two up to 1 MB would misplace every seek.
  const bool power = align > 0 && align <= kMaxSeekAlign && (align & (align - 1)) == 0;
  // A bad value is replaced, not reported. 0x8000 & 0x7fff is 0, so 0x8000 is kept; 3 & 2 is 2, so
  // 3 becomes 1, which aligns nothing. A call without data gives 0 and so also ends at 1.
  d->SeekAlign = power ? align : 1;
  return ERR_NONE;
}

ErrorCode GetReadAhead(Demuxer* d, uint32_t, void* out, size_t size) {
  // The threshold is kept in bytes and the division rounds down: 100000 bytes answer 3 blocks of
  // 32 KB.
  return Answer(out, size, d->ReadAheadThreshold / FORMAT_BLOCK_SIZE);
}

ErrorCode OnDropBuffers(Demuxer* d) { return DropBuffers(d); }

// data is the demuxer that Demux_Create registered with the listener. Demux_Delete has to remove
// it with the same function and data before the record goes away.
int OnAdvancedChanged(void* data) {
  ReadTolerances(static_cast<Demuxer*>(data));
  return 0;
}

// --- per-stream parameters ---------------------------------------------------------

enum class StreamParam { kNone, kPin, kSortKey, kFormat, kProcess };

// Splits a per-stream id into its kind and pin number: 0x1003 is the pin of stream 3, 0x3002 the
// sort key of stream 2. index is written only on a match. It lies below FORMAT_MAX_PINS but may
// still exceed the streams that exist, so callers must look the stream up and test the result.
StreamParam Classify(uint32_t id, int32_t* index) {
  struct Range {
    uint32_t Base;
    StreamParam Kind;
  };
  static constexpr Range kRanges[] = {{FORMAT_STREAM_PIN, StreamParam::kPin},
                                      {FORMAT_STREAM_SORT_KEY, StreamParam::kSortKey},
                                      {FORMAT_STREAM_FORMAT, StreamParam::kFormat},
                                      {FORMAT_STREAM_PROCESS, StreamParam::kProcess}};
  for (const Range& r : kRanges) {
    if (id >= r.Base && id < r.Base + FORMAT_MAX_PINS) {
      *index = static_cast<int32_t>(id - r.Base);
      return r.Kind;
    }
  }
  return StreamParam::kNone;
}

ErrorCode StreamGet(Demuxer* d, uint32_t id, void* out, size_t size) {
  int32_t index = 0;
  const StreamParam kind = Classify(id, &index);
  DemuxStream* s = kind == StreamParam::kNone ? nullptr : Format_StreamAt(d, index);
  // An id outside the ranges and a pin number without a stream give the same answer.
  if (!s) return ERR_INVALID_PARAM;
  switch (kind) {
    case StreamParam::kPin: return Answer(out, size, s->Pin);
    case StreamParam::kSortKey: return Answer(out, size, s->SortKey);
    case StreamParam::kFormat: return Answer(out, size, s->Format);  // shallow: the receiver copies what it keeps
    // A stream whose consumer set no function reports the default one, so the receiver does not
    // get a null pointer.
    case StreamParam::kProcess: return Answer(out, size, s->ProcessFn ? s->ProcessFn : Flow_DefaultProcess);
    case StreamParam::kNone: break;
  }
  return ERR_INVALID_PARAM;
}

ErrorCode StreamSet(Demuxer* d, uint32_t id, const void* data, size_t size) {
  int32_t index = 0;
  const StreamParam kind = Classify(id, &index);
  DemuxStream* s = kind == StreamParam::kNone ? nullptr : Format_StreamAt(d, index);
  if (!s) return ERR_INVALID_PARAM;
  switch (kind) {
    case StreamParam::kPin: {
      Pin pin{};
      // Read into a local first: a wrong size must leave the existing connection, its Sent mark
      // and the count as they are.
      if (ErrorCode e = Take(data, size, &pin)) return e;
      // Has to be taken before the pin is overwritten, because the change of ConnectedCount below
      // is computed from it.
      const bool was = s->Pin.Node_ != nullptr;
      s->Pin = pin;
      const bool sent = s->Sent != 0;
      // Sent describes the current connection only, so each pin change clears it, including a
      // change straight from one consumer to another. The old value is kept in sent for the flush
      // decision.
      s->Sent = 0;
      // Runs only on a disconnect. Replacing one node by another keeps the queue and ProcessFn.
      if (!pin.Node_) {
        s->ProcessFn = nullptr;
        // A consumer that took nothing (a decoder tried on the stream and
        // refused) leaves the queue as it is: its packets are still for the
        // consumer that follows.
        if (sent) Format_FlushStream(d, s);
        // The stream that decides the synchronisation must have a consumer, so a disconnected one
        // gives up that role.
        if (d->ResyncStream == s) d->ResyncStream = nullptr;
      }
      // Adds the difference between new and old state: connecting gives 1 - 0 = +1, replacing a
      // consumer 1 - 1 = 0, disconnecting 0 - 1 = -1. The cover is left out because ConnectedCount
      // covers the stream table only.
      if (s != d->Cover) d->ConnectedCount += (pin.Node_ != nullptr) - was;
      return ERR_NONE;
    }
    case StreamParam::kSortKey: return Take(data, size, &s->SortKey);
    case StreamParam::kFormat: {
      // Unlike the other per-stream setters, a call without data changes nothing here.
      if (!data) return ERR_NONE;
      if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
      // The given format is handed over together with the stream's own instead of being assigned,
      // so that what the reader filled in is not simply overwritten.
      Packet_FormatFillMissing(&s->Format, static_cast<const PacketFormat*>(data));
      return ERR_NONE;
    }
    // A call without data clears the function, after which StreamGet reports Flow_DefaultProcess
    // again.
    case StreamParam::kProcess: return Take(data, size, &s->ProcessFn);
    case StreamParam::kNone: break;
  }
  return ERR_INVALID_PARAM;
}

// --- node operations ------------------------------------------------------------------

ErrorCode Format_Get(Node* node, uint32_t id, void* out, size_t size) {
  const ErrorCode inherited = Inherited(node)->Get(node, id, out, size);
  // Only ERR_INVALID_PARAM passes the id on to the streams. Success and every other error, such as
  // a wrong size, are final.
  if (inherited != ERR_INVALID_PARAM) return inherited;
  return StreamGet(AsDemuxer(node), id, out, size);
}

ErrorCode Format_Set(Node* node, uint32_t id, const void* data, size_t size) {
  const ErrorCode inherited = Inherited(node)->Set(node, id, data, size);
  // SetInput can itself end in ERR_INVALID_PARAM, for a node that is no stream. If that arrives
  // here, StreamSet repeats the same answer, because 0x32 lies in none of the per-stream ranges.
  if (inherited != ERR_INVALID_PARAM) return inherited;
  return StreamSet(AsDemuxer(node), id, data, size);
}

uintptr_t Format_Meta(Node* node, uint32_t id, uint32_t kind) {
  // The pin ids are not in the class block, so their type is answered here. It is given for the
  // whole id range, whether or not a stream exists at that index.
  if (kind == META_TYPE && id >= FORMAT_STREAM_PIN && id < FORMAT_STREAM_PIN + FORMAT_MAX_PINS) return kOutputPinType;
  return Inherited(node)->Meta(node, id, kind);
}

// The inherited ids, then the stream pins: among streams of one Type in
// ascending SortKey.
ErrorCode Format_Enum(Node* node, Array* outIds) {
  if (ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  Demuxer* d = AsDemuxer(node);
  std::vector<DemuxStream*> pins;
  // Relies on Format_StreamAt giving a stream for each index below PinCount, since the loops below
  // use the pointers directly.
  for (int32_t i = 0; i < PinCount(d); ++i) pins.push_back(Format_StreamAt(d, i));
  // Each pass reorders one type within the places that type already holds, so the pattern of types
  // stays. With video, audio (key 2), subtitle, audio (key 1) at pins 0 to 3, the audio pass swaps
  // places 1 and 3 and the order becomes 0, 3, 2, 1.
  for (int32_t type = PACKET_NONE; type <= PACKET_SUBTITLE; ++type) {
    std::vector<size_t> slots;
    std::vector<DemuxStream*> ofType;
    for (size_t i = 0; i < pins.size(); ++i) {
      // Types above PACKET_SUBTITLE have no pass of their own and are sorted together with
      // PACKET_NONE.
      if (pins[i]->Format.Type != type && !(type == PACKET_NONE && pins[i]->Format.Type > PACKET_SUBTITLE)) continue;
      slots.push_back(i);
      ofType.push_back(pins[i]);
    }
    // The sort must be stable so that streams with equal keys, such as the zero of a fresh record,
    // stay in table order.
    std::stable_sort(ofType.begin(), ofType.end(),
                     [](const DemuxStream* a, const DemuxStream* b) { return a->SortKey < b->SortKey; });
    for (size_t k = 0; k < slots.size(); ++k) pins[slots[k]] = ofType[k];
  }
  for (const DemuxStream* s : pins) {
    // The id comes from the stream's Index, not from its place in the sorted list: sorting changes
    // the order of the ids but not which stream an id means.
    const uint32_t id = FORMAT_STREAM_PIN + static_cast<uint32_t>(s->Index);
    if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// --- life ----------------------------------------------------------------------------------

ErrorCode Demux_Create(Demuxer* d) {
  d->ReadPacket = Format_ReadPacket;
  d->SendStream = Format_SendStream;
  d->PacketSent = Format_PacketSent;
  for (FormatReader& r : d->Readers) InitReader(d, &r);
  Array_InitOn(&d->Steps, nullptr);
  // Registered with the same function and data that Demux_Delete passes to Reclaim_Remove; the two
  // calls must stay in step.
  if (!Reclaim_Add(d, Format_Reclaim, d)) return ERR_OUT_OF_MEMORY;
  if (Platform* p = Platform_Of(d); p && p->Advanced) {
    d->Advanced = p->Advanced;
    Node_AddListener(d->Advanced, ADVP_CHANGED, OnAdvancedChanged, d);
  }
  // Read after the listener is in place, so a change that falls between the two steps is not lost.
  // The call is also needed without a platform, when no listener is registered.
  ReadTolerances(d);
  return ERR_NONE;
}

void Demux_Delete(Demuxer* d) {
  // The reclaim callback and the settings listener both hold a pointer to this record, so they are
  // detached before anything is torn down.
  Reclaim_Remove(d, Format_Reclaim, d);
  Advanced_RemoveListener(d, d->Advanced, OnAdvancedChanged, d);
  d->Advanced = nullptr;
  (void)Format_Reset(d, nullptr);
  // Probe data given without an input is still queued.
  for (FormatReader& r : d->Readers) Reader_Reset(&r);
  // The pools are emptied after the reader resets, so that whatever those give back is freed as
  // well.
  FreeCachedBlocks(d);
  FreeRecycled(d);
}

}  // namespace

// ---------------------------------------------------------------------------

void demux::ReadTolerances(Demuxer* d) {
  // A settings change can arrive while the process thread uses these values, hence the atomic
  // stores. Relaxed order means each value is whole but the three are independent: a reader may
  // briefly see a new DropTol with an old SkipTol. Any access that can overlap this must go
  // through atomic_ref too.
  std::atomic_ref<Tick>(d->DropTol).store(Context_GetAdvanced(d, ADVP_DROP_TOL), std::memory_order_relaxed);
  std::atomic_ref<Tick>(d->SkipTol).store(Context_GetAdvanced(d, ADVP_SKIP_TOL), std::memory_order_relaxed);
  std::atomic_ref<Tick>(d->AVOffset).store(Context_GetAdvanced(d, ADVP_AV_OFFSET), std::memory_order_relaxed);
}

ErrorCode Format_Reset(Demuxer* d, Node* input) {
  FormatReader* primary = Format_Primary(d);
  FormatReader* secondary = Format_Secondary(d);
  // Without a previous input there is nothing to announce, so the first open calls neither the
  // hook nor Done.
  if (primary->Input) {
    // Flushing comes before Done because the reader's StreamFlushed and AfterFlush members may
    // still need the state that Done frees.
    Format_FlushAll(d);
    for (FormatReader& r : d->Readers) Reader_Reset(&r);
    if (d->ResetHook.Fn) d->ResetHook.Fn(d->ResetHook.Data, nullptr, nullptr);
    if (d->Done) d->Done(d);
  }
  while (d->StreamCount > 0) Format_RemoveLastStream(d);
  d->ConnectedCount = 0;
  FreeStreamRecord(d, d->Cover);
  d->Cover = nullptr;
  d->ResyncStream = nullptr;
  FreeRecycled(d);
  FreeCachedBlocks(d);
  FreeSteps(d);
  // The locks live only as long as an input. No other thread may be inside Fill or hold either
  // lock at this point. With a null or refused input both stay null.
  Lock_Destroy(d->InputLock);
  Lock_Destroy(d->BlockLock);
  d->InputLock = d->BlockLock = nullptr;
  // The secondary input is a duplicate the demuxer opened for itself, so it is closed here. The
  // primary input was handed in from outside; its pointer is merely cleared below.
  if (secondary->Input) {
    Reader_Reset(secondary);
    Stream_Close(secondary->Input);
    secondary->Input = nullptr;
  }
  // Both readers start over; probe data queued before the first input stays.
  for (FormatReader& r : d->Readers) InitReader(d, &r);
  primary->Input = nullptr;
  d->LastFilled = nullptr;
  if (!input) return ERR_NONE;
  // The test comes after the teardown, so a node of the wrong class has already cost the previous
  // input and leaves the demuxer empty.
  if (!Node_IsA(input, kStreamClass)) return ERR_INVALID_PARAM;

  primary->Input = reinterpret_cast<Stream*>(input);
  // Any negative length is folded into -1, the one value for "unknown"; a length of 0 stays 0.
  d->FileSize = std::max<filepos_t>(Stream_Length(primary->Input), -1);
  d->InputLock = Lock_Create();
  d->BlockLock = Lock_Create();
  // From here the per-input state is set again, since the last input may have changed it. Settings
  // made from outside, such as BlockLimit, SeekAlign, EndAtOnce and the hooks, are left alone and
  // carry over to the next input.
  d->FirstSync = 1;
  d->ResyncPending = 1;
  d->Duration = TICK_NOT_SET;
  d->ResyncTime = RESYNC_TIME_NONE;
  d->CatchUpTo = TICK_NOT_SET;
  d->HeaderDone = 0;
  d->ReadAheadThreshold = kReadAheadDefault;
  d->ReadSize = kReadSizeDefault;
  d->SmallReadCountdown = 0;
  d->TimeOffset = 0;
  d->SumByteRate = 0;
  d->DataStart = 0;
  d->PacketAlign = 1;
  d->PlayTime = FLOW_TIME_SYNCING;
  d->NoClock = 1;
  d->SeekingByEstimate = 0;
  d->NonBlocking = 0;
  // Runs after all defaults are set, so that what the reader chooses here, such as PacketAlign or
  // ReadSize, is not overwritten. A reader without Init counts as successful.
  const ErrorCode e = d->Init ? d->Init(d) : ERR_NONE;
  // Requested as a header step so that it keeps its place: if Init deferred steps for lack of
  // data, this one waits behind them. Its answer is dropped because the caller is to get Init's.
  if (e == ERR_NONE) (void)Format_RunStep(d, primary, ArmSmallReads, nullptr, 0);
  // After a failed Init the input stays set, so the next reset still calls Done and removes the
  // streams created so far.
  return e;
}

// Plain fields are exposed with META_STORE; parameters that need a lock, a check or a computed
// value go through the functions above. The per-stream ids are missing on purpose, because they
// depend on the streams present: Format_Get, Format_Set, Format_Meta and Format_Enum serve them. A
// new per-stream parameter therefore belongs in Classify, StreamGet and StreamSet, not in this
// table.
const MetaEntry g_DemuxerClass[] = {
    MetaClass(FORMAT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Demuxer>(),
    MetaVmtSize<DemuxerVmt>(),
    MetaCreate<Demux_Create>(),
    MetaDelete<Demux_Delete>(),
    META_METHOD(NodeVmt, Enum, Format_Enum),
    META_METHOD(NodeVmt, Get, Format_Get),
    META_METHOD(NodeVmt, Set, Format_Set),
    META_METHOD(NodeVmt, Meta, Format_Meta),
    META_METHOD(DemuxerVmt, Seek, Format_SeekMedia),
    META_METHOD(DemuxerVmt, Fill, Format_Fill),
    META_METHOD(DemuxerVmt, Process, Format_Process),
    META_METHOD(DemuxerVmt, ReadAhead, Format_ReadAhead),
    META_METHOD(DemuxerVmt, PrepareWait, Format_PrepareWait),

    META_DEFAULT(TYPE_INT, Demuxer, EndAtOnce, 1),
    META_DEFAULT(TYPE_INT, Demuxer, SeekAlign, 1),
    META_DEFAULT(TYPE_INT, Demuxer, HeaderLimit, kDefaultHeaderLimit),
    META_DEFAULT(TYPE_INT, Demuxer, CommitDelay, kDefaultCommitDelay),
    META_DEFAULT(TYPE_INT, Demuxer, PacketAlign, 1),
    META_DEFAULT(TYPE_INT, Demuxer, ReadSize, kReadSizeDefault),
    META_DEFAULT(TYPE_INT, Demuxer, BlockLimit, kDefaultBlockLimit),
    META_DEFAULT(TYPE_INT, Demuxer, ReadAheadThreshold, kReadAheadDefault),
    META_DEFAULT(TYPE_TICK, Demuxer, Duration, TICK_NOT_SET),
    META_DEFAULT(TYPE_TICK, Demuxer, ResyncTime, RESYNC_TIME_NONE),
    META_DEFAULT(TYPE_TICK, Demuxer, CatchUpTo, TICK_NOT_SET),
    META_DEFAULT(TYPE_TICK, Demuxer, PlayTime, FLOW_TIME_SYNCING),

    MetaName(FORMAT_INPUT, u"Input"),
    MetaType(FORMAT_INPUT, TYPE_NODE),
    MetaClassFilter(FORMAT_INPUT, kStreamClass),
    MetaGet<GetInput>(FORMAT_INPUT),
    MetaSet<SetInput>(FORMAT_INPUT),

    MetaName(FORMAT_DURATION, u"Duration"),
    MetaType(FORMAT_DURATION, TYPE_TICK),
    META_STORE(FORMAT_DURATION, TYPE_TICK, Demuxer, Duration),

    MetaName(FORMAT_FILE_POS, u"FilePos"),
    MetaType(FORMAT_FILE_POS, TYPE_FILEPOS | TFLAG_READONLY),
    MetaGet<GetFilePos>(FORMAT_FILE_POS),

    MetaName(FORMAT_SUM_BYTE_RATE, u"SumByteRate"),
    MetaType(FORMAT_SUM_BYTE_RATE, TYPE_INT | TFLAG_READONLY),
    META_STORE(FORMAT_SUM_BYTE_RATE, TYPE_INT, Demuxer, SumByteRate),

    MetaType(FORMAT_BLOCK_LIMIT, TYPE_INT),
    MetaGet<GetBlockLimit>(FORMAT_BLOCK_LIMIT),
    MetaSet<SetBlockLimit>(FORMAT_BLOCK_LIMIT),

    MetaType(FORMAT_STREAMS_CHANGED, kHookType | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaGet<GetHook>(FORMAT_STREAMS_CHANGED),
    MetaSet<SetHook>(FORMAT_STREAMS_CHANGED),

    MetaType(FORMAT_PROBE_DATA, TYPE_BINARY | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaSet<SetProbeData>(FORMAT_PROBE_DATA),

    MetaName(FORMAT_FILE_SIZE, u"FileSize"),
    MetaType(FORMAT_FILE_SIZE, TYPE_FILEPOS | TFLAG_READONLY),
    META_STORE(FORMAT_FILE_SIZE, TYPE_FILEPOS, Demuxer, FileSize),

    MetaName(FORMAT_FIND_SUBTITLES, u"FindSubTitles"),
    MetaType(FORMAT_FIND_SUBTITLES, TYPE_BOOL),
    META_STORE(FORMAT_FIND_SUBTITLES, TYPE_BOOL, Demuxer, FindSubTitles),

    MetaType(FORMAT_COVER_INDEX, TYPE_INT | TFLAG_READONLY),
    MetaGet<GetCoverIndex>(FORMAT_COVER_INDEX),

    MetaName(FORMAT_META, u"Meta"),
    MetaType(FORMAT_META, TYPE_META | TFLAG_VOLATILE),
    META_STORE(FORMAT_META, TYPE_META, Demuxer, MetaHook),

    MetaName(FORMAT_STREAM_COUNT, u"StreamCount"),
    MetaType(FORMAT_STREAM_COUNT, TYPE_INT | TFLAG_READONLY),
    MetaGet<GetStreamCount>(FORMAT_STREAM_COUNT),

    MetaType(FORMAT_SEEK_ALIGN, TYPE_INT),
    MetaGet<GetSeekAlign>(FORMAT_SEEK_ALIGN),
    MetaSet<SetSeekAlign>(FORMAT_SEEK_ALIGN),

    MetaName(FORMAT_AUTO_READ_SIZE, u"AutoReadSize"),
    MetaType(FORMAT_AUTO_READ_SIZE, TYPE_BOOL),
    META_STORE(FORMAT_AUTO_READ_SIZE, TYPE_BOOL, Demuxer, AutoReadSize),

    MetaType(FORMAT_RESET_HOOK, kHookType | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaGet<GetHook>(FORMAT_RESET_HOOK),
    MetaSet<SetHook>(FORMAT_RESET_HOOK),

    MetaType(FORMAT_END_AT_ONCE, TYPE_BOOL),
    META_STORE(FORMAT_END_AT_ONCE, TYPE_BOOL, Demuxer, EndAtOnce),

    MetaType(FORMAT_READ_AHEAD, TYPE_INT | TFLAG_READONLY),
    MetaGet<GetReadAhead>(FORMAT_READ_AHEAD),

    MetaType(FORMAT_COVER_STREAM, TYPE_POINTER | TFLAG_READONLY | TFLAG_VOLATILE),
    META_STORE(FORMAT_COVER_STREAM, TYPE_POINTER, Demuxer, Cover),
    MetaOptions(FORMAT_COVER_STREAM, POPT_NO_SET),

    MetaName(FORMAT_LOW_DELAY, u"LowDelay"),
    MetaType(FORMAT_LOW_DELAY, TYPE_BOOL),
    META_STORE(FORMAT_LOW_DELAY, TYPE_BOOL, Demuxer, LowDelay),

    MetaType(FORMAT_DROP_BUFFERS, TYPE_EVENT),
    MetaEvent<OnDropBuffers>(FORMAT_DROP_BUFFERS),

    MetaEnd(MEDIA_CLASS),
};
