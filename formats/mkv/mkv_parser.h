// The Matroska parser: a self-contained reader of EBML documents with the
// DocType "matroska". It reads only through the caller's MkvInput table and
// takes all the memory it keeps from it, so it depends on nothing else in
// the system; the Matroska reader node supplies the table and converts the
// results.
//
// Opening parses the EBML header, finds the segment's top-level elements
// (a linear scan and the SeekHeads) and reads segment information, tracks,
// cues, attachments, chapters and tags into plain records owned by the
// parser. Every record stays valid until Ebml_Close.
//
// Times handed out are nanoseconds relative to the file's first block: the
// first cluster's Timecode plus the relative timecode of its first block,
// scaled by TimecodeScale, is subtracted from every block, cue and chapter
// time. Floating-point elements are held as signed 32.32 fixed point
// (value x 2^32). Texts are UTF-8 as stored, at most MKV_TEXT_MAX bytes of
// each, NULL when absent. Positions are 64-bit.
//
// The parser runs on one thread (the reader's process thread) and takes no
// locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

struct BlockRef;  // the demuxer's reference-counted chain of block pieces

// The caller's input and memory. Every function receives the table's own
// address first (a caller embeds the table in its own record and finds the
// record from it). Positions are absolute unless said otherwise.
struct MkvInput {
  // Reads count bytes at position; not called by the parser.
  int32_t (*Read)(MkvInput* input, filepos_t position, void* buffer, int32_t count);
  // Position of the first occurrence, at or after start, of the four bytes
  // of signature in big-endian order; negative when there is none.
  filepos_t (*Scan)(MkvInput* input, filepos_t start, uint32_t signature);
  // Bytes the input holds ready; bounds how much one read step parses.
  uint32_t (*BufferedBytes)(MkvInput* input);
  // A text describing the input's last failure; not called by the parser.
  const char* (*ErrorText)(MkvInput* input);
  // Memory: NULL when none can be had. Free takes NULL.
  void* (*Alloc)(MkvInput* input, size_t size);
  void* (*Realloc)(MkvInput* input, void* pointer, size_t size);
  void (*Free)(MkvInput* input, void* pointer);
  // Called while a long scan runs; answering 0 stops that scan.
  int32_t (*Progress)(MkvInput* input, filepos_t current, filepos_t end);
  // Size of the input, -1 when unknown. This entry may be NULL.
  filepos_t (*FileSize)(MkvInput* input);
  // The next byte, or -1 at the end of the input.
  int32_t (*ReadByte)(MkvInput* input);
  // Reads count bytes at the current position. A short read at the end of
  // the input is not reported: the parser zeroes buffers before reading.
  void (*ReadData)(MkvInput* input, void* buffer, uint32_t count);
  // Moves the current position: origin 0 absolute, 1 relative to the
  // current position.
  void (*SeekData)(MkvInput* input, filepos_t offset, int32_t origin);
  // The current position.
  filepos_t (*Tell)(MkvInput* input);
  // The next count bytes as a reference-counted chain, valid until
  // released; the current position moves past them.
  BlockRef* (*ReadRefs)(MkvInput* input, int32_t count);
  // Releases a chain from ReadRefs (NULL allowed).
  void (*ReleaseRefs)(MkvInput* input, BlockRef* chain);
};

// Open flags.
inline constexpr uint32_t MKV_OPEN_LINEAR = 0x1;  // no SeekHeads, no duration scan

// Bytes kept of every text element (and of chapter process data).
inline constexpr uint32_t MKV_TEXT_MAX = 1023;
// Tracks a parser holds at the most.
inline constexpr uint32_t MKV_MAX_TRACKS = 32;
// 1.0 in 32.32 fixed point.
inline constexpr int64_t MKV_FIXED_ONE = int64_t{1} << 32;

// A growing array owned by the parser: Count entries at Items, room for
// Capacity.
template <typename T>
struct MkvList {
  uint32_t Count;
  uint32_t Capacity;
  T* Items;
};

// Segment information.
struct MkvFileInfo {
  uint8_t SegmentUID[16];
  uint8_t PrevUID[16];
  uint8_t NextUID[16];
  char* SegmentFilename;
  char* PrevFilename;
  char* NextFilename;
  char* Title;
  char* MuxingApp;
  char* WritingApp;
  uint64_t TimecodeScale;  // nanoseconds per timecode unit (default 1000000)
  int64_t Duration;        // nanoseconds, 0 when unknown
  int64_t DateUTC;         // nanoseconds since 2001-01-01, as stored
};

// Track types.
inline constexpr uint8_t MKV_TRACK_VIDEO = 1;
inline constexpr uint8_t MKV_TRACK_AUDIO = 2;
inline constexpr uint8_t MKV_TRACK_SUBTITLE = 0x11;

// Track flags. The first four default to set.
inline constexpr uint32_t MKV_TRACK_ENABLED = 0x1;
inline constexpr uint32_t MKV_TRACK_DEFAULT = 0x2;
inline constexpr uint32_t MKV_TRACK_LACING = 0x4;
inline constexpr uint32_t MKV_TRACK_DECODE_ALL = 0x8;
inline constexpr uint32_t MKV_TRACK_COMPRESSED = 0x10;  // frames are delivered compressed, as stored

// Content compression methods.
inline constexpr uint32_t MKV_COMP_ZLIB = 0;
inline constexpr uint32_t MKV_COMP_HEADER_STRIPPING = 3;

struct MkvVideoInfo {
  uint8_t StereoMode;       // 0 to 3
  uint8_t DisplayUnit;      // 0 to 3 (3: the display size is an aspect ratio)
  uint8_t AspectRatioType;  // 0 to 2
  uint32_t PixelWidth;
  uint32_t PixelHeight;
  uint32_t DisplayWidth;   // PixelWidth unless the file gives one
  uint32_t DisplayHeight;  // PixelHeight unless the file gives one
  uint32_t PixelCropLeft;
  uint32_t PixelCropTop;
  uint32_t PixelCropRight;
  uint32_t PixelCropBottom;
  uint32_t ColourSpace;  // the element's first four bytes, big-endian
  int64_t GammaValue;    // 32.32
  uint32_t Interlaced;   // bit 0
};

struct MkvAudioInfo {
  int64_t SamplingFrequency;        // 32.32 Hz; 8000 when the file's is below 1
  int64_t OutputSamplingFrequency;  // 32.32 Hz; SamplingFrequency when below 1
  uint8_t Channels;                 // 1 to 255 (1 when absent)
  uint8_t BitDepth;
};

// One track. Its CodecPrivate, compression settings, Name and CodecID live
// in the same allocation as the record.
struct MkvTrackInfo {
  uint8_t Number;   // TrackNumber, 0 to 255
  uint8_t Type;     // 1 to 254: MKV_TRACK_VIDEO, MKV_TRACK_AUDIO, MKV_TRACK_SUBTITLE ...
  uint8_t Overlay;  // TrackOverlay (the last one given)
  uint64_t UID;
  uint64_t MinCache;
  uint64_t MaxCache;
  uint64_t DefaultDuration;  // nanoseconds, 0 none
  int64_t TimecodeScale;     // 32.32, default 1.0
  uint8_t* CodecPrivate;     // inflated when the file compressed it; NULL none
  uint32_t CodecPrivateSize;
  uint32_t CompMethod;  // MKV_COMP_ZLIB or MKV_COMP_HEADER_STRIPPING
  uint8_t* CompMethodPrivate;
  uint32_t CompMethodPrivateSize;
  uint32_t MaxBlockAdditionID;
  uint32_t Flags;  // MKV_TRACK_ENABLED ...
  union {
    MkvVideoInfo Video;  // Type MKV_TRACK_VIDEO
    MkvAudioInfo Audio;  // Type MKV_TRACK_AUDIO
  };
  char* Name;        // NULL when absent
  char Language[4];  // three letters and NUL; "eng" when the file gives none
  char* CodecID;
};

// A cue point: where playback at Time can start.
struct MkvCue {
  int64_t Time;       // nanoseconds relative to the first block (ordered as unsigned)
  uint64_t Position;  // of the cluster, relative to the segment data start
  uint64_t Block;     // CueBlockNumber
  uint8_t Track;      // CueTrack
};

// An attached file; its payload is never read by the parser.
struct MkvAttachment {
  filepos_t Position;  // absolute position of the payload
  uint64_t Length;     // bytes of the payload
  uint64_t UID;
  char* Name;
  char* Description;
  char* MimeType;
};

struct MkvChapterDisplay {
  char* String;
  char Language[4];  // up to three letters and NUL
  char Country[4];
};

struct MkvChapterCommand {
  uint32_t Time;
  uint32_t DataLength;  // bytes kept at Data (at most MKV_TEXT_MAX)
  uint8_t* Data;        // followed by a zero byte
};

struct MkvChapterProcess {
  uint32_t CodecID;
  uint32_t PrivateLength;  // bytes kept at Private (at most MKV_TEXT_MAX)
  uint8_t* Private;        // followed by a zero byte; NULL none
  MkvList<MkvChapterCommand> Commands;
};

// Chapter flags.
inline constexpr uint32_t MKV_CHAPTER_HIDDEN = 0x1;
inline constexpr uint32_t MKV_CHAPTER_ENABLED = 0x2;
inline constexpr uint32_t MKV_CHAPTER_DEFAULT_EDITION = 0x4;
inline constexpr uint32_t MKV_CHAPTER_ORDERED_EDITION = 0x8;

// An edition (the parser's chapter list holds editions; Start and End 0)
// or a chapter.
struct MkvChapter {
  uint64_t UID;   // EditionUID or ChapterUID
  int64_t Start;  // nanoseconds relative to the first block; 0 stays 0
  int64_t End;
  MkvList<uint64_t> Tracks;  // ChapterTrackNumber
  MkvList<MkvChapterDisplay> Displays;
  MkvList<MkvChapter> Children;  // an edition's chapters, a chapter's nested ones
  MkvList<MkvChapterProcess> Processes;
  uint8_t SegmentUID[16];  // zero when absent
  uint32_t Flags;          // MKV_CHAPTER_HIDDEN ...
};

// Tag target kinds.
inline constexpr uint32_t MKV_TARGET_TRACK = 0;
inline constexpr uint32_t MKV_TARGET_CHAPTER = 1;
inline constexpr uint32_t MKV_TARGET_ATTACHMENT = 2;
inline constexpr uint32_t MKV_TARGET_EDITION = 3;

struct MkvTagTarget {
  uint64_t UID;
  uint32_t Kind;  // MKV_TARGET_TRACK ...
};

struct MkvSimpleTag {
  char* Name;
  char* Value;
  char Language[4];
  uint32_t Flags;  // bit 0: TagDefault
};

struct MkvTag {
  MkvList<MkvTagTarget> Targets;
  MkvList<MkvSimpleTag> SimpleTags;
};

struct MkvParser;

// Opens the file at position 0 (Ebml_OpenEx with flags 0).
MkvParser* Ebml_Open(MkvInput* input, char* errorText, size_t errorSize);
// Opens the file whose EBML header (or, at a non-zero base, Segment) starts
// at base. NULL when the file is refused; the reason is then copied into
// errorText (at most errorSize - 1 characters, terminated; NULL with size 0
// allowed).
MkvParser* Ebml_OpenEx(MkvInput* input, filepos_t base, uint32_t flags, char* errorText, size_t errorSize);
// Frees everything the parser holds (queued frames released through the
// input), then the parser. NULL allowed.
void Ebml_Close(MkvParser* parser);

const MkvFileInfo* Ebml_GetFileInfo(const MkvParser* parser);
uint32_t Ebml_GetTrackCount(const MkvParser* parser);
// NULL when index >= the track count.
const MkvTrackInfo* Ebml_GetTrackInfo(const MkvParser* parser, uint32_t index);
// The parser's own arrays; the caller frees nothing.
void Ebml_GetAttachments(const MkvParser* parser, const MkvAttachment** attachments, uint32_t* count);
void Ebml_GetChapters(const MkvParser* parser, const MkvChapter** editions, uint32_t* count);
void Ebml_GetTags(const MkvParser* parser, const MkvTag** tags, uint32_t* count);
// Bit i set: track i is not read. Empties the frame queue of every masked
// track; does nothing while the parser is in its error state.
void Ebml_SetTrackMask(MkvParser* parser, uint32_t mask);

// Frame flags.
inline constexpr uint32_t MKV_FRAME_NO_OWN_START = 0x1;  // Start is its block's: laced frames after the first, additions
inline constexpr uint32_t MKV_FRAME_OPEN_END = 0x2;      // End is not known
inline constexpr uint32_t MKV_FRAME_IS_KEY = 0x4;
// Bits 24 to 31 of the flags: the BlockAddID of a block addition (0 for
// ordinary frames).
inline constexpr uint32_t MKV_FRAME_ADD_ID_SHIFT = 24;

// One frame handed out by Ebml_ReadFrame.
struct MkvFrameInfo {
  uint32_t Track;  // track index
  int64_t Start;   // nanoseconds relative to the first block
  int64_t End;
  filepos_t FilePos;  // of the frame's first byte
  uint32_t Size;
  BlockRef* Data;  // the caller's: released through the input's ReleaseRefs
  uint32_t Flags;  // MKV_FRAME_...
};

// The next frame among the tracks not in mask (bit i set: track i is left
// out): the smallest Start among the queue heads, Starts compared as
// unsigned values, the lower track index first on ties. Reads clusters as
// far as needed. 0, or -1 at the end of the data or after an error the
// reading could not recover from (then -1 until the next seek once the
// queues are empty).
int Ebml_ReadFrame(MkvParser* parser, uint32_t mask, MkvFrameInfo* frame);
// Frames were parsed and are waiting to be handed out.
bool Ebml_HasQueuedFrames(const MkvParser* parser);

// Seek flags.
inline constexpr uint32_t MKV_SEEK_TO_KEY = 0x1;  // every track starts at a key frame at or before the target

// Positions the reading for target (nanoseconds relative to the first
// block) through the cue index (built by sampling the file when it has
// none). A failure ends the seek where it got to.
void Ebml_Seek(MkvParser* parser, int64_t target, uint32_t flags);
