// Helpers shared by the demuxer base's files; not for readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/clamp.h"
#include "engine/demux/demux.h"

namespace demux {

inline constexpr int32_t kReadAheadDefault = 0x20000;  // threshold after a reset, and with video
inline constexpr int32_t kReadAheadAudio = 0x8000;     // threshold without video
inline constexpr int32_t kReadSizeDefault = 0x4000;
inline constexpr int32_t kSmallReads = 6;               // small loads after a reset or seek

// 64-bit arithmetic brought back into the Tick range.
inline bool TimeKnown(Tick t) { return t >= 0; }

// Installs the operations and the empty state of a reader.
void InitReader(Demuxer* d, FormatReader* r);
// Weight from the reader's range (-1 when the range is empty).
void UpdateWeight(FormatReader* r);
// Bytes the reader holds for the parser: queued plus the rest of Current.
int32_t Held(FormatReader* r);
// Unread bytes of Current (0 when the parse point ran past it).
int32_t CurrentRest(const FormatReader* r);
// Appends a filled block to the reader's queue.
void Enqueue(FormatReader* r, BufferBlock* b);
// Releases the partial and the queued blocks (not Current).
void ReleaseReadAhead(FormatReader* r);
// The reader's input reported its end (read under BlockLock).
bool Ended(FormatReader* r);
// The parser loads one more block itself (services that read out of
// order: the duration scan, seeking by estimate); false when nothing came.
bool LoadMore(FormatReader* r);
// Read errors that may pass (a time-out, a failed read or write) count as
// ERR_DEVICE.
ErrorCode FoldReadError(ErrorCode e);
// Reads up to want bytes of the reader's input into the block after its
// data (never past its end) and counts them in; *got receives how many. The
// caller holds InputLock.
ErrorCode ReadInput(FormatReader* r, BufferBlock* b, int32_t want, size_t* got);

// A BlockRef holding one more reference to block (under BlockLock); NULL
// when memory runs out.
BlockRef* NewRef(Demuxer* d, BufferBlock* block, const uint8_t* data, int32_t length);
// Frees the cached blocks; answers how many went.
int FreeCachedBlocks(Demuxer* d);
// Frees every recycled BlockRef and QueueEntry record.
void FreeRecycled(Demuxer* d);

// Format_ReadPacket with the frame parser given: one frame read by
// readFrame is timed (time offset, restarted time stamps) and queued on its
// stream; untimed frames after a flush are dropped until a timed one.
using ReadFrameFn = ErrorCode (*)(Demuxer* demuxer, FormatReader* reader, QueueEntry* entry);
ErrorCode ReadPacketWith(Demuxer* d, FormatReader* r, ReadFrameFn readFrame);

// Queue entries (process thread).
QueueEntry* TakeEntry(Demuxer* d);
void ReleaseEntry(Demuxer* d, QueueEntry* e);  // with its blocks
void QueueEntryOn(DemuxStream* s, QueueEntry* e);
// Removes and releases the head entry of a stream's queue.
void DropHead(Demuxer* d, DemuxStream* s);
// Discards the oldest queued packet of every stream (mode-1 allocation);
// true when any went.
bool DiscardOldestPackets(Demuxer* d);

// Stream records.
DemuxStream* NewStreamRecord(Demuxer* d, size_t size);
void FreeStreamRecord(Demuxer* d, DemuxStream* s);  // ReleaseStream member, then everything it owns
void NotifyStreamsChanged(Demuxer* d);

// The nodes a node hands its output to (the peers of its output pins) and,
// with nodeParams, the nodes its node parameters hold, in parameter order.
std::vector<Node*> NextNodes(Node* node, bool nodeParams);

// Parameter 0x42: bytes queued on the primary reader as if read.
ErrorCode QueueProbeData(Demuxer* d, const void* data, size_t size);
// Event 0x53: every stream flushed, both readers emptied.
ErrorCode DropBuffers(Demuxer* d);

// Deferred header steps.
void FreeSteps(Demuxer* d);
ErrorCode ArmSmallReads(Demuxer* d, FormatReader* r, const void* args);

// Reads the advanced settings' tolerances into the demuxer (on any thread:
// the settings notify on theirs), and one of them on the process thread.
void ReadTolerances(Demuxer* d);
inline Tick Tolerance(Tick& field) { return std::atomic_ref<Tick>(field).load(std::memory_order_relaxed); }

}  // namespace demux
