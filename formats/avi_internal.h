// The AVI reader's records and the functions its two files share
// (formats/avi.cpp: chunks, headers and packets; formats/avi_index.cpp: the
// indexes, stream maps and seeking).
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/byte_order.h"
#include "engine/demux/demux.h"
#include "framework/runtime/array.h"

namespace avi {

inline constexpr int kStreamNumbers = 100;  // the two digits of a chunk id
inline constexpr int kTailStreams = 8;      // streams whose runs the index tail scan counts
inline constexpr int32_t kPageBytes = 8192;  // one page of idx1 (512 entries)
inline constexpr int32_t kIdx1EntryBytes = 16;
inline constexpr int32_t kPageEntries = kPageBytes / kIdx1EntryBytes;
inline constexpr uint32_t kKeyFrameFlag = 0x10;  // AVIIF_KEYFRAME of idx1
inline constexpr uint32_t kNotKeyBit = 0x80000000u;  // size bit of OpenDML standard index entries
inline constexpr int64_t kSkipEnd = INT64_MAX;  // closes a SkipFrames list

// One entry of an OpenDML super index: where a standard index lies and the
// frames it lists.
struct SuperEntry {
  filepos_t Offset;       // the standard index chunk (its header)
  uint32_t Size;          // bytes, as the super index gives them
  int64_t FirstFrame;     // frames (bytes for byte-counted audio) before its first entry
  int64_t EndFrame;
  filepos_t HighestData;  // the last chunk it lists; -1 until it was read
};

struct AviStream {
  DemuxStream Base;
  int32_t Number;  // the two digits of its chunk ids
  // int64_t per idx1 page plus one: the stream's frame count at the start
  // of each page (valid up to the reader's PagesCounted).
  Array PageFrames;
  // A frame (or byte) count n has the time StartTime + n x TimeNum / TimeDen.
  int64_t TimeNum;
  int64_t TimeDen;
  int64_t HeaderTimeNum;  // as the headers give them, before the AviFps rule
  int64_t HeaderTimeDen;
  Tick StartTime;
  int64_t FrameCount;    // frames (bytes in ByteMode) delivered or passed so far
  int32_t ByteMode;      // constant-size audio: counts are bytes
  int32_t BytesPerUnit;  // bytes of one frame of variable-size audio; INT32_MAX: one per chunk
  int32_t SampleSize;
  int32_t Length;        // frames the stream header lists
  Array SuperIndex;      // SuperEntry
  filepos_t MinOffset;   // chunks of the stream lie in [MinOffset, MaxOffset)
  filepos_t MaxOffset;
  filepos_t LastOffset;
  // int64_t frame numbers the index lists without data of their own
  // (ascending, closed by kSkipEnd); reading passes over them.
  Array SkipFrames;
  size_t SkipCursor;
  int32_t CheckLag;  // after a reposition: re-derive FrameCount when it lags
};
static_assert(std::is_standard_layout_v<AviStream>);

struct AviReader {
  Demuxer Base;
  MemBlock IndexPage;  // kPageBytes from the block allocator
  uint8_t ChunkIdChars[256];
  int32_t InMovi;  // the first movi list was entered
  filepos_t MoviStart;  // after the first movi list type; -1 before
  filepos_t MoviEnd;
  int32_t HasOdmlIndex;
  int32_t IndexTailValid;
  int32_t NeedStreamMaps;
  int32_t DroppedFrames;  // an OpenDML index lists empty entries
  int32_t IndexErrorReported;
  int32_t Idx1State;   // 0 not looked for, 1 found, -1 none or unreadable
  filepos_t Idx1Start;  // first entry
  int32_t Idx1Count;
  int32_t Idx1BaseKnown;
  filepos_t Idx1Base;  // 4 (offsets from movi) or MoviStart (absolute offsets)
  int32_t CurrentPage;  // in IndexPage, -1 none
  int32_t PagesCounted;
  int32_t TailEntries;  // index entries the tail scan walked
  int32_t Runs[kTailStreams];
  int32_t DurationSource;  // 0 none, 1 video, 2 audio
  // The last stream header.
  FourCC LastKind;   // 'vids', 'auds' or another kind; 0 none
  int32_t HeaderNumber;  // stream number of the last header, -1 none
  int32_t HeaderTaken;   // its strf made (or refused) a stream
  int32_t StreamHeaders;  // strh chunks seen
  FourCC VideoHandler;
  int32_t VideoScale, VideoRate, VideoStart, VideoLength;
  int32_t AudioScale, AudioRate, AudioStart, AudioLength, AudioSampleSize;
  int32_t MicroSecPerFrame;
  int32_t MaxBytesPerSec;
  AviStream* ByNumber[kStreamNumbers];
  filepos_t InputSize;    // the input's length before the RIFF size capped FileSize
  int32_t Scanning[2];    // per reader: looking for a chunk id past garbage
  Tick RepositionTime[2];  // per reader: the main stream's time after the last seek, -1 none
  int32_t FpsPending;     // the advanced settings changed (set on their thread)
};
static_assert(std::is_standard_layout_v<AviReader>);

inline Demuxer* Base(AviReader* a) { return &a->Base; }
inline int ReaderIndex(AviReader* a, const FormatReader* r) { return r == Format_Secondary(&a->Base) ? 1 : 0; }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// The stream number of a chunk id that starts with two digits, else -1.
inline int StreamNumberOf(const uint8_t* id) {
  return IsDigit(id[0]) && IsDigit(id[1]) ? (id[0] - '0') * 10 + (id[1] - '0') : -1;
}

// Frames one chunk (or index entry) of size bytes counts for a stream.
int64_t FramesOf(const AviStream* s, uint32_t size);
// The time of a count (clamped to the tick range); 0 without a TimeDen.
Tick TimeOfCount(const AviStream* s, int64_t count);
// The count at a time (not below 0); 0 without a TimeNum.
int64_t CountAtTime(const AviStream* s, Tick time);
// Moves the SkipFrames cursor to the first listed frame at or after the
// stream's FrameCount.
void ResetSkipCursor(AviStream* s);
// Reports the damaged index, once per file.
void ReportIndexError(AviReader* a);

// --- formats/avi_index.cpp --------------------------------------------------------------

// Reads the last 16 KB of the file for the idx1 entries there: whether
// they look valid, the runs of each stream and whether some entries have
// no data of their own.
void ScanIndexTail(AviReader* a);
// An indx chunk of size bytes at the reader's position (its header read).
void ReadIndxChunk(AviReader* a, FormatReader* r, uint32_t size);
// Each stream's byte range and SkipFrames from the indexes; the streams
// are placed on the base's two readers, which go to their first data.
void BuildStreamMaps(AviReader* a);
// Positions reader (every stream on it) for a time; ERR_NOT_SUPPORTED when
// the index cannot be read or holds no place to go.
ErrorCode SeekReader(AviReader* a, FormatReader* r, Tick time, filepos_t position, bool exact);
// Frees what the index code allocated for the file.
void FreeIndex(AviReader* a);

}  // namespace avi
