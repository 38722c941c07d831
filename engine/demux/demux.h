// The demuxer base (class FMTB): what every container reader builds on.
//
// A reader (a class derived from FMTB) only parses its format. The base owns
// the input stream and reads it ahead in reference-counted 32 KB blocks, keeps
// the table of streams the reader creates, a queue of parsed packets per
// stream, and hands those packets to each stream's consumer at the clock's
// time with drop levels for late packets. It resynchronises after an open or
// a seek and ends the streams at the end of the input.
//
// How a reader plugs in:
//   - its record embeds Demuxer first (struct MyReader { Demuxer Base; ... });
//   - its class block names FMTB as parent and sets the members it needs with
//     META_FORMAT_MEMBER (Init, ReadFrame and usually Seek), and class
//     defaults of the Demuxer fields with META_DEFAULT;
//   - Init creates streams with Format_AddStream (a record of its own size
//     whose first member is DemuxStream), fills their Format and commits them
//     with Format_CommitStream; it sets HeaderDone when the header is parsed;
//   - ReadFrame parses one frame at the reader's parse point through the
//     FormatReader operations (engine/demux/demux_reader.h) and fills a QueueEntry.
//
// Threads. The player's input thread calls Fill, ReadAhead and PrepareWait;
// its process thread calls Process and Seek, and every member of the reader
// runs there. The base keeps two locks: InputLock around every operation on
// an input stream, BlockLock around the block pool, block reference counts
// and the readers' block queues; InputLock is always taken first. Streams,
// packet queues and delivery belong to the process thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "engine/demux/demux_reader.h"
#include "engine/output/output.h"
#include "engine/graph/packet.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/buffer.h"
#include "framework/runtime/memory.h"
#include "framework/stream/stream.h"

struct CritSection;
struct Demuxer;
struct DemuxStream;

inline constexpr FourCC FORMAT_CLASS = FOURCC("FMTB");
inline constexpr FourCC MEDIA_CLASS = FOURCC("FMTM");  // everything opened by URL

// --- parameters ------------------------------------------------------------------

inline constexpr uint32_t FORMAT_INPUT = 0x32;           // node (STRM): Set resets and starts on it
inline constexpr uint32_t FORMAT_DURATION = 0x33;        // tick, -1 unknown
inline constexpr uint32_t FORMAT_FILE_POS = 0x36;        // filepos_t of the primary parse point (EndAtOnce only)
inline constexpr uint32_t FORMAT_SUM_BYTE_RATE = 0x38;   // int: the streams' byte rates summed
inline constexpr uint32_t FORMAT_BLOCK_LIMIT = 0x3a;     // int: 32 KB blocks the demuxer may hold
inline constexpr uint32_t FORMAT_STREAMS_CHANGED = 0x41; // DemuxHook, called as fn(data, NULL, NULL)
inline constexpr uint32_t FORMAT_PROBE_DATA = 0x42;      // bytes: queued on the primary reader
inline constexpr uint32_t FORMAT_FILE_SIZE = 0x44;       // filepos_t, -1 unknown
inline constexpr uint32_t FORMAT_FIND_SUBTITLES = 0x45;  // bool: cleared by committing a video stream
inline constexpr uint32_t FORMAT_COVER_INDEX = 0x46;     // int: i of the cover stream's pin 0x1000 + i
inline constexpr uint32_t FORMAT_META = 0x47;            // MetaHook: tag callback
inline constexpr uint32_t FORMAT_STREAM_COUNT = 0x48;    // int: stream pins (streams plus the cover)
inline constexpr uint32_t FORMAT_SEEK_ALIGN = 0x49;      // int: a power of two from 1 to 1 MB
inline constexpr uint32_t FORMAT_AUTO_READ_SIZE = 0x4b;  // bool: smaller reads for low-rate streams
inline constexpr uint32_t FORMAT_RESET_HOOK = 0x4c;      // DemuxHook, called as fn(data, NULL, NULL)
inline constexpr uint32_t FORMAT_END_AT_ONCE = 0x4e;     // bool, default 1
inline constexpr uint32_t FORMAT_READ_AHEAD = 0x4f;      // int: read-ahead threshold in 32 KB blocks
inline constexpr uint32_t FORMAT_COVER_STREAM = 0x51;    // pointer: the cover stream, read-only
inline constexpr uint32_t FORMAT_LOW_DELAY = 0x52;       // bool
inline constexpr uint32_t FORMAT_DROP_BUFFERS = 0x53;    // event: flush every stream, empty both readers
// Per stream pin i (i below FORMAT_MAX_PINS).
inline constexpr uint32_t FORMAT_STREAM_PIN = 0x1000;       // Pin: the consumer (NULL node disconnects)
inline constexpr uint32_t FORMAT_STREAM_SORT_KEY = 0x3000;  // int
inline constexpr uint32_t FORMAT_STREAM_FORMAT = FORMAT_STREAM_PIN | PARAM_PIN_FORMAT;    // PacketFormat
inline constexpr uint32_t FORMAT_STREAM_PROCESS = FORMAT_STREAM_PIN | PARAM_PIN_PROCESS;  // PacketProcessFn
inline constexpr uint32_t FORMAT_MAX_PINS = 0x40;

inline constexpr int FORMAT_MAX_STREAMS = 62;
inline constexpr Tick LAST_TIME_NONE = -4;  // DemuxStream LastTime after creation and after a flush
inline constexpr Tick RESYNC_TIME_NONE = -4;

// Hooks of parameters 0x41 and 0x4c. The answer is ignored.
using DemuxHookFn = int (*)(void* data, void* arg1, void* arg2);
struct DemuxHook {
  DemuxHookFn Fn;
  void* Data;
};

// --- packets between the reader and delivery ---------------------------------------

// One parsed packet, queued on its stream. Recycled through the demuxer's
// free list.
struct QueueEntry {
  BlockRef* Refs;       // the packet's data (owned: released with the entry)
  Tick Time;            // TICK_NOT_SET when none
  Tick EndTime;         // TICK_NOT_SET when none (subtitles: when the text goes)
  DemuxStream* Stream;  // NULL: data to skip
  QueueEntry* Next;
  int32_t Key;          // PACKET_* flags, PACKET_KEY unless the reader says otherwise
};

// Stream record. A reader that keeps more per stream embeds this first
// (struct MyStream { DemuxStream Base; ... }) and passes its own size to
// Format_AddStream, which answers the record zeroed.
struct DemuxStream {
  int32_t Index;       // position in the stream table at creation (its pin is 0x1000 + Index)
  int32_t RecordSize;  // bytes allocated for the record
  FormatReader* Reader;  // where its data comes from (the primary reader unless placed)
  ::Pin Pin;             // consumer node and pin id (param 0x1000 + i)
  PacketProcessFn ProcessFn;  // the consumer's packet function
  PacketFormat Format;        // param 0x11000 + i
  int32_t Fragmented;   // every BlockRef of a packet goes as its own packet
  int32_t ForceCopy;    // always copy a packet into CopyBuffer
  int32_t NoLateCheck;  // no lateness rules (the previous DropLevel stays)
  int32_t PacketsPerRound;  // video and subtitle 1, audio 6
  ByteBuffer CopyBuffer;    // a packet made contiguous, 256 spare bytes after it
  MemBlock WorkBuffer;      // Format_AllocStreamBuffer
  int32_t WorkBufferSize;   // usable bytes of WorkBuffer
  int32_t PendingState;     // STREAM_PENDING_*
  Tick LastTime;            // time of the last timed packet; LAST_TIME_NONE after creation or a flush
  ::Packet Packet;          // the packet being delivered
  ::FlowState FlowState;    // its delivery state
  QueueEntry* QueueHead;
  QueueEntry* QueueTail;
  int32_t SortKey;  // param 0x3000 + i: orders the pins of one type
  int32_t Sent;     // a packet went to the consumer since the pin was set
};
static_assert(std::is_standard_layout_v<DemuxStream>);

inline constexpr int32_t STREAM_PENDING_NONE = 0;
inline constexpr int32_t STREAM_PENDING_PACKET = 1;
inline constexpr int32_t STREAM_PENDING_FRAGMENT = 2;

// The state one Process call works with.
struct DemuxProcessState {
  Tick Time;             // in: the clock's time, negative without a running clock;
                         // out, after ERR_SYNCHRONIZED: the time synchronised to
  int32_t NeedFill;      // the caller wants to know whether more input is needed
  int32_t BlocksBefore;  // blocks in use before the call
  int32_t BlocksAfter;   // and after it
};

// One deferred header step (Format_RunStep); its argument bytes follow it.
using FormatStepFn = ErrorCode (*)(Demuxer* demuxer, FormatReader* reader, const void* args);
struct FormatStep {
  FormatStepFn Fn;
  FormatReader* Reader;
  size_t ArgSize;  // argument bytes that follow, padded to the record alignment
};

// --- the demuxer record ---------------------------------------------------------------

struct Demuxer {
  Node Base;

  // Members: the reader's part of the work. The constructor installs the
  // defaults; a reader sets its own with META_FORMAT_MEMBER. A NULL member
  // is not called.
  // Parses or starts parsing the header (header steps may defer the rest),
  // creates the streams.
  ErrorCode (*Init)(Demuxer* demuxer);
  // Frees the reader's state before a reset; may run more than once.
  void (*Done)(Demuxer* demuxer);
  // Positions the input for a time or a file position (-1 when not given).
  ErrorCode (*Seek)(Demuxer* demuxer, Tick time, filepos_t position, bool exact);
  // Reads one packet into its stream's queue (default Format_ReadPacket).
  ErrorCode (*ReadPacket)(Demuxer* demuxer, FormatReader* reader);
  // Parses the next frame into entry: Refs (from the reader's ReadBlocks),
  // Time, EndTime, Key and Stream (NULL for data to skip). Answers
  // ERR_NEED_MORE_DATA while the frame is incomplete and ERR_DATA_NOT_FOUND
  // when nothing usable was found.
  ErrorCode (*ReadFrame)(Demuxer* demuxer, FormatReader* reader, QueueEntry* entry);
  // Frees what the reader added to a stream.
  void (*ReleaseStream)(Demuxer* demuxer, DemuxStream* stream);
  // A stream's queue was emptied (not called for the cover stream).
  void (*StreamFlushed)(Demuxer* demuxer, DemuxStream* stream);
  // Every stream was flushed.
  void (*AfterFlush)(Demuxer* demuxer);
  // Delivers queued packets (default Format_SendStream).
  ErrorCode (*SendStream)(Demuxer* demuxer, DemuxStream* stream);
  // The pending packet was taken (default Format_PacketSent).
  void (*PacketSent)(Demuxer* demuxer, DemuxStream* stream);
  // 1 saves, 0 restores the parser's state around a scan of data out of order.
  void (*SaveParserState)(Demuxer* demuxer, int save);

  // Settings a reader may give as class defaults.
  int32_t AutoReadSize;    // param 0x4b
  int32_t AbsoluteTimes;   // times are positions in the medium (duration from the last time stamp)
  int32_t FirstSync;       // set on reset, cleared after the after-open work
  int32_t FindSubTitles;   // param 0x45
  int32_t NoBufferSeek;    // Reader_Seek always repositions the input
  int32_t NoThresholdWait; // ReadPacket never reads by itself; SendStream does not wait for the threshold
  int32_t ParsedAhead;     // the reader holds frames it parsed beyond the parse point: ReadPacket
                           // calls ReadFrame even when the reader holds no input
  int32_t LowDelay;        // param 0x52
  Tick Duration;           // param 0x33, -1 unknown
  filepos_t FileSize;      // param 0x44, -1 unknown
  // From the advanced settings, updated when they change.
  Tick DropTol;   // lateness above which a packet goes at DROP_LATE
  Tick SkipTol;   // lateness above DropTol + SkipTol: DROP_VERY_LATE
  Tick AVOffset;  // added to audio times
  Tick TimeOffset;  // added to every packet time
  DemuxHook StreamsChanged;  // param 0x41
  DemuxHook ResetHook;       // param 0x4c
  int32_t SeekAlign;     // param 0x49: absolute input seeks are aligned down to it
  int32_t HeaderLimit;   // bytes of header phase once streams exist (0: no limit by size); default 0x8000
  int32_t CommitDelay;   // ms a partial block may wait before it is queued (non-blocking inputs)
  int32_t NonBlocking;   // the inputs joined the input thread's wait
  int32_t HoldNotify;    // Format_HoldStreamNotify depth
  int32_t NotifyHeld;    // a streams-changed call was held back
  filepos_t DataStart;   // where the media data starts
  int32_t PacketAlign;   // seeks land on DataStart + k x PacketAlign
  int32_t StreamCount;   // streams in Streams
  int32_t ConnectedCount;  // streams with a consumer
  DemuxStream* Streams[FORMAT_MAX_STREAMS];
  int32_t ReadAheadThreshold;  // bytes the readers should hold (0: read-ahead off); Fill reads it: change under BlockLock
  ::MetaHook MetaHook;         // param 0x47
  int32_t ResyncPending;
  int32_t NoSmallReads;
  int32_t SmallReadCountdown;  // loads left at the small read size
  DemuxStream* ResyncStream;   // the stream that decides the synchronisation
  Tick ResyncTime;             // RESYNC_TIME_NONE until found
  // The target of an exact seek that landed on an earlier key picture
  // (TICK_NOT_SET: none): the video before it is decoded in full and
  // passed on as it comes, what else lies before it is dropped, and the
  // synchronisation is reported at the target.
  Tick CatchUpTo;

  // Block pool (engine/demux/demux_reader.h). Under BlockLock.
  CritSection* BlockLock;
  BufferBlock* FreeBlocks;  // cached for reuse
  int32_t FreeBlockCount;
  BlockRef* FreeRefs;
  int32_t BlocksInUse;  // blocks with a reference (cached ones not counted)
  int32_t RefsInUse;    // BlockRefs handed out
  int32_t BlockLimit;   // param 0x3a
  int32_t NextSerial;
  QueueEntry* FreeEntries;  // process thread only
  int32_t ReadSize;         // bytes per input read, default 0x4000; Fill reads it: change under BlockLock
  FormatReader Readers[2];  // primary (input) and secondary (a duplicate of it)
  FormatReader* LastFilled;

  Tick PlayTime;   // CurrTime of deliveries; FLOW_TIME_SYNCING while synchronising
  int32_t NoClock;  // PlayTime is negative
  int32_t HeaderDone;
  int32_t SeekingByEstimate;
  CritSection* InputLock;
  int32_t SumByteRate;  // param 0x38
  int32_t EndAtOnce;    // param 0x4e: 0 holds an end inside the first 5 s of play time
  DemuxStream* Cover;   // the cover stream (pin after the streams), or NULL

  // Deferred header steps: FormatStep records with their arguments.
  Array Steps;
  ErrorCode StepResult;  // stored result: while non-zero, requested steps do not run
  size_t StepInsert;     // byte offset where the next deferred step goes
  int32_t StepQueueOff;  // while above 0 nothing is deferred

  Node* Advanced;  // the advanced settings listened to, or NULL
};
static_assert(std::is_standard_layout_v<Demuxer>);

inline FormatReader* Format_Primary(Demuxer* d) { return &d->Readers[0]; }
inline FormatReader* Format_Secondary(Demuxer* d) { return &d->Readers[1]; }

// --- method table -------------------------------------------------------------------------

struct DemuxerVmt {
  NodeVmt Base;
  // time and position both negative only resynchronise where the input is.
  ErrorCode (*Seek)(Demuxer* demuxer, Tick time, filepos_t position, bool exact);
  // Reads the input ahead while fewer than limit blocks are in use;
  // *blocksInUse receives the count. 0, ERR_BUFFER_FULL, ERR_NEED_MORE_DATA,
  // ERR_END_OF_FILE or ERR_DEVICE.
  ErrorCode (*Fill)(Demuxer* demuxer, int32_t limit, int32_t* blocksInUse);
  // One round of delivery: 0, ERR_NEED_MORE_DATA, ERR_END_OF_FILE,
  // ERR_BUFFER_FULL, ERR_SYNCHRONIZED or ERR_DROPPING.
  ErrorCode (*Process)(Demuxer* demuxer, DemuxProcessState* state);
  // Reads for and runs the deferred header steps (flag 0), or only runs them
  // (flag 1); answers the stored step result, 0 when every step ran.
  ErrorCode (*ReadAhead)(Demuxer* demuxer, int flag);
  // Lets the inputs join the input thread's wait; answers 0.
  ErrorCode (*PrepareWait)(Demuxer* demuxer, WaitRecord* wait);
};

inline const DemuxerVmt* Demuxer_Vmt(const Demuxer* d) { return reinterpret_cast<const DemuxerVmt*>(d->Base.Vmt); }
inline ErrorCode Demuxer_Seek(Demuxer* d, Tick time, filepos_t position, bool exact) {
  return Demuxer_Vmt(d)->Seek(d, time, position, exact);
}
inline ErrorCode Demuxer_Fill(Demuxer* d, int32_t limit, int32_t* blocksInUse) {
  return Demuxer_Vmt(d)->Fill(d, limit, blocksInUse);
}
inline ErrorCode Demuxer_Process(Demuxer* d, DemuxProcessState* state) { return Demuxer_Vmt(d)->Process(d, state); }
inline ErrorCode Demuxer_ReadAhead(Demuxer* d, int flag) { return Demuxer_Vmt(d)->ReadAhead(d, flag); }
inline ErrorCode Demuxer_PrepareWait(Demuxer* d, WaitRecord* wait) { return Demuxer_Vmt(d)->PrepareWait(d, wait); }

// The slot defaults.
ErrorCode Format_SeekMedia(Demuxer* demuxer, Tick time, filepos_t position, bool exact);
ErrorCode Format_Fill(Demuxer* demuxer, int32_t limit, int32_t* blocksInUse);
ErrorCode Format_Process(Demuxer* demuxer, DemuxProcessState* state);
ErrorCode Format_ReadAhead(Demuxer* demuxer, int flag);
ErrorCode Format_PrepareWait(Demuxer* demuxer, WaitRecord* wait);

// --- members: the defaults a reader may call or replace ------------------------------------

ErrorCode Format_ReadPacket(Demuxer* demuxer, FormatReader* reader);
ErrorCode Format_SendStream(Demuxer* demuxer, DemuxStream* stream);
void Format_PacketSent(Demuxer* demuxer, DemuxStream* stream);
// Offers the stream's Packet to its consumer with the lateness rules;
// ERR_BUFFER_FULL keeps it pending; ERR_SYNCHRONIZED when it finished a
// resynchronisation.
ErrorCode Format_SendStreamPacket(Demuxer* demuxer, DemuxStream* stream);
// Ends a stream: the consumer gets a NULL packet (ERR_END_OF_FILE), unless
// EndAtOnce is 0 and play time lies in the first 5 s (ERR_BUFFER_FULL).
ErrorCode Format_SendStreamEnd(Demuxer* demuxer, DemuxStream* stream);

// --- input and reset -------------------------------------------------------------------------

// Drops everything of the previous input (the reader's Done, every stream)
// and starts on input (NULL: only drops). ERR_INVALID_PARAM for a node that
// is no stream; otherwise Init's answer.
ErrorCode Format_Reset(Demuxer* demuxer, Node* input);

// --- streams -----------------------------------------------------------------------------------

// A new stream record of size bytes (at least sizeof(DemuxStream)), zeroed,
// on the primary reader with LastTime LAST_TIME_NONE; NULL when the table
// holds FORMAT_MAX_STREAMS streams or memory runs out.
DemuxStream* Format_AddStream(Demuxer* demuxer, size_t size);
// Completes a stream once its Format is filled and tells the player.
void Format_CommitStream(Demuxer* demuxer, DemuxStream* stream);
void Format_RemoveLastStream(Demuxer* demuxer);
// While held the streams-changed hook is not called; releasing calls it once.
void Format_HoldStreamNotify(Demuxer* demuxer, bool hold);
// WorkBuffer of at least bytes usable bytes (256 spare after them); false
// when memory runs out.
bool Format_AllocStreamBuffer(Demuxer* demuxer, DemuxStream* stream, int32_t bytes);
// Seeks the primary reader (SEEK_ORIGIN_*) and flushes every stream on success.
ErrorCode Format_SeekInput(Demuxer* demuxer, filepos_t position, int origin);
// The same, always repositioning the input.
ErrorCode Format_SeekInputForced(Demuxer* demuxer, filepos_t position, int origin);
// The connected stream of the lowest Type (video, audio, subtitle), only
// among reader's streams when reader is given; the first in table order on
// ties; NULL when none.
DemuxStream* Format_MainStream(Demuxer* demuxer, FormatReader* reader);
void Format_FlushStream(Demuxer* demuxer, DemuxStream* stream);
void Format_FlushAll(Demuxer* demuxer);
// The stream of pin i (streams, then the cover), or NULL.
DemuxStream* Format_StreamAt(Demuxer* demuxer, int32_t index);
// Places a stream's bytes [first, end) on the reader whose range fits it,
// giving the secondary reader a duplicate of the input on first use.
void Format_PlaceStream(Demuxer* demuxer, int32_t index, filepos_t first, filepos_t end);
// Sends VOUT_CLEAR to every video output reached from node through output
// pins and node parameters.
void Format_ClearOutputs(Node* node);

// --- header steps ----------------------------------------------------------------------------------

// Runs a header step unless a result is stored (then that result counts).
// A step answering ERR_NEED_MORE_DATA is deferred with its argument bytes,
// and so is every step requested after it; ReadAhead runs them in order
// once data arrives.
ErrorCode Format_RunStep(Demuxer* demuxer, FormatReader* reader, FormatStepFn fn, const void* args, size_t size);
// Runs a step at once with nothing deferred; answers its result (or the
// result already stored, without running it).
ErrorCode Format_RunStepNow(Demuxer* demuxer, FormatReader* reader, FormatStepFn fn, const void* args);
// The steps requested after this one wait until reader holds n bytes.
ErrorCode Format_WaitBytes(Demuxer* demuxer, FormatReader* reader, int32_t n);

// --- work done elsewhere -----------------------------------------------------------------------------

// The work done once at the first synchronisation (duration, read-ahead
// sizing, cover search) and the delivery of the cover picture; Process calls
// them.
void Format_AfterOpen(Demuxer* demuxer);
ErrorCode Format_SendCover(Demuxer* demuxer);

// --- services for readers ------------------------------------------------------------------------

// A Seek member for formats without an index: the input goes to the
// target's share of the file (40 ms early), then, while the main stream's
// first time read there lies more than 0.5 s before or after the target,
// up to three corrections (by the same share, then along the line through
// the last two landings). Formats without AbsoluteTimes shift their times
// so that the landing reads as the target instead. ERR_NOT_SUPPORTED while
// FileSize or Duration is unknown, or when the input cannot seek.
ErrorCode Format_SeekByEstimate(Demuxer* demuxer, Tick time, filepos_t position, bool exact);

// Reports a tag through the demuxer's MetaHook: stream NULL for the whole
// file (number 0), else that stream's pin (number Index + 1). Nothing
// without a hook or with an empty text.
void Format_ReportComment(Demuxer* demuxer, FourCC key, const DemuxStream* stream, const char16_t* text);
// Reports a UTF-8 comment: with key 0 the text is "KEY=value" and the key
// is mapped by name (Tag_IdFromName); a comment of unknown key is dropped.
void Format_ReportKeyValueComment(Demuxer* demuxer, FourCC key, const DemuxStream* stream, const char* text);
// Reads up to 510 bytes of comment text (UTF-16 after a FE FF or FF FE
// mark, else UTF-8; a zero character ends it) and reports it under key.
// Answers the bytes read; the caller skips the rest of length.
int32_t Format_ReadCommentText(FormatReader* reader, FourCC key, const DemuxStream* stream, int32_t length);

// The header helpers of engine/readers/format_helpers.h over a FormatReader: read
// length bytes (a negative length reads nothing), describe format from them
// and answer whether the header was taken.
bool Format_ReadWaveFormat(FormatReader* reader, PacketFormat* format, int32_t length);
bool Format_ReadBitmapInfo(FormatReader* reader, PacketFormat* format, int32_t length);

// The memory-reclaim callback of every demuxer (data: the demuxer).
int Format_Reclaim(void* demuxer, int level);

// --- class block ---------------------------------------------------------------------------------------

// FMTB (parent FMTM, abstract). Registered by the built-in class list.
extern const MetaEntry g_DemuxerClass[];

namespace demux_detail {

template <typename F>
struct MemberThunk;
// A member written for a reader's own record: called through a thunk taking
// Demuxer*, so no function is called through a pointer of another type.
template <typename R, typename... A>
struct MemberThunk<R (*)(Demuxer*, A...)> {
  template <auto Fn>
  static R Call(Demuxer* d, A... args) {
    return Fn(reinterpret_cast<meta_detail::HookRecord<Fn>*>(d), args...);
  }
};

template <typename Slot, auto Fn>
uintptr_t MemberValue() {
  using Record = meta_detail::HookRecord<Fn>;
  static_assert(meta_detail::IsRecordOf<Record, Demuxer>(),
                "a demuxer member takes Demuxer* or a pointer to a record that embeds Demuxer first");
  if constexpr (std::is_same_v<decltype(Fn), Slot>) {
    return reinterpret_cast<uintptr_t>(Fn);
  } else {
    Slot thunk = &MemberThunk<Slot>::template Call<Fn>;
    return reinterpret_cast<uintptr_t>(thunk);
  }
}

}  // namespace demux_detail

// A member of the Demuxer record set by a reader's class: the function's
// first parameter is Demuxer* or the reader's own record, the others those
// of the member.
#define META_FORMAT_MEMBER(member, fn)                                                                  \
  (MetaEntry{MetaKey(static_cast<uint32_t>(offsetof(Demuxer, member)), META_DEFAULT | TYPE_FUNCTION), \
             ::demux_detail::MemberValue<decltype(Demuxer::member), fn>()})
