// Inside the Matroska parser: the parser context, element ids, the error
// mechanism, the EBML element readers and the growing arrays shared by the
// parser's files.
//
// Errors: Mkv_Fail formats the text into the context, sets the error state
// and throws MkvFailure, which only the parser's recovery points catch
// (Mkv_Recover); it never leaves a public function. Every allocation is
// reachable from the context before anything can fail, so an unwind loses
// nothing and Ebml_Close frees it all: records are appended to their arrays
// first and filled afterwards, and a track's parts wait in Scratch until
// its record is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "formats/mkv/mkv_parser.h"

// --- element ids (with their length marker bits) ----------------------------------

namespace mkv_id {
inline constexpr uint32_t EBML = 0x1A45DFA3;
inline constexpr uint32_t EBMLVersion = 0x4286;
inline constexpr uint32_t EBMLReadVersion = 0x42F7;
inline constexpr uint32_t EBMLMaxIDLength = 0x42F2;
inline constexpr uint32_t EBMLMaxSizeLength = 0x42F3;
inline constexpr uint32_t DocType = 0x4282;
inline constexpr uint32_t DocTypeVersion = 0x4287;
inline constexpr uint32_t DocTypeReadVersion = 0x4285;

inline constexpr uint32_t Segment = 0x18538067;
inline constexpr uint32_t SeekHead = 0x114D9B74;
inline constexpr uint32_t Seek = 0x4DBB;
inline constexpr uint32_t SeekID = 0x53AB;
inline constexpr uint32_t SeekPosition = 0x53AC;
inline constexpr uint32_t Info = 0x1549A966;
inline constexpr uint32_t Tracks = 0x1654AE6B;
inline constexpr uint32_t Cues = 0x1C53BB6B;
inline constexpr uint32_t Attachments = 0x1941A469;
inline constexpr uint32_t Chapters = 0x1043A770;
inline constexpr uint32_t Tags = 0x1254C367;
inline constexpr uint32_t Cluster = 0x1F43B675;

inline constexpr uint32_t TimecodeScale = 0x2AD7B1;
inline constexpr uint32_t Duration = 0x4489;
inline constexpr uint32_t DateUTC = 0x4461;
inline constexpr uint32_t Title = 0x7BA9;
inline constexpr uint32_t MuxingApp = 0x4D80;
inline constexpr uint32_t WritingApp = 0x5741;
inline constexpr uint32_t SegmentFilename = 0x7384;
inline constexpr uint32_t PrevFilename = 0x3C83AB;
inline constexpr uint32_t NextFilename = 0x3E83BB;
inline constexpr uint32_t SegmentUID = 0x73A4;
inline constexpr uint32_t PrevUID = 0x3CB923;
inline constexpr uint32_t NextUID = 0x3EB923;

inline constexpr uint32_t Timecode = 0xE7;
inline constexpr uint32_t SilentTracks = 0x5854;
inline constexpr uint32_t ClusterPosition = 0xA7;
inline constexpr uint32_t PrevSize = 0xAB;
inline constexpr uint32_t BlockGroup = 0xA0;
inline constexpr uint32_t Block = 0xA1;
inline constexpr uint32_t SimpleBlock = 0xA3;
inline constexpr uint32_t BlockDuration = 0x9B;
inline constexpr uint32_t ReferenceBlock = 0xFB;
inline constexpr uint32_t BlockAdditions = 0x75A1;
inline constexpr uint32_t BlockMore = 0xA6;
inline constexpr uint32_t BlockAddID = 0xEE;
inline constexpr uint32_t BlockAdditional = 0xA5;

inline constexpr uint32_t TrackEntry = 0xAE;
inline constexpr uint32_t TrackNumber = 0xD7;
inline constexpr uint32_t TrackUID = 0x73C5;
inline constexpr uint32_t TrackType = 0x83;
inline constexpr uint32_t FlagEnabled = 0xB9;
inline constexpr uint32_t FlagDefault = 0x88;
inline constexpr uint32_t FlagLacing = 0x9C;
inline constexpr uint32_t MinCache = 0x6DE7;
inline constexpr uint32_t MaxCache = 0x6DF8;
inline constexpr uint32_t DefaultDuration = 0x23E383;
inline constexpr uint32_t TrackTimecodeScale = 0x23314F;
inline constexpr uint32_t MaxBlockAdditionID = 0x55EE;
inline constexpr uint32_t Name = 0x536E;
inline constexpr uint32_t Language = 0x22B59C;
inline constexpr uint32_t CodecID = 0x86;
inline constexpr uint32_t CodecPrivate = 0x63A2;
inline constexpr uint32_t CodecDecodeAll = 0xAA;
inline constexpr uint32_t TrackOverlay = 0x6FAB;
inline constexpr uint32_t Video = 0xE0;
inline constexpr uint32_t Audio = 0xE1;
inline constexpr uint32_t ContentEncodings = 0x6D80;
inline constexpr uint32_t ContentEncoding = 0x6240;
inline constexpr uint32_t ContentEncodingOrder = 0x5031;
inline constexpr uint32_t ContentEncodingScope = 0x5032;
inline constexpr uint32_t ContentEncodingType = 0x5033;
inline constexpr uint32_t ContentCompression = 0x5034;
inline constexpr uint32_t ContentCompAlgo = 0x4254;
inline constexpr uint32_t ContentCompSettings = 0x4255;

inline constexpr uint32_t FlagInterlaced = 0x9A;
inline constexpr uint32_t StereoMode = 0x53B8;
inline constexpr uint32_t PixelWidth = 0xB0;
inline constexpr uint32_t PixelHeight = 0xBA;
inline constexpr uint32_t PixelCropBottom = 0x54AA;
inline constexpr uint32_t PixelCropTop = 0x54BB;
inline constexpr uint32_t PixelCropLeft = 0x54CC;
inline constexpr uint32_t PixelCropRight = 0x54DD;
inline constexpr uint32_t DisplayWidth = 0x54B0;
inline constexpr uint32_t DisplayHeight = 0x54BA;
inline constexpr uint32_t DisplayUnit = 0x54B2;
inline constexpr uint32_t AspectRatioType = 0x54B3;
inline constexpr uint32_t ColourSpace = 0x2EB524;
inline constexpr uint32_t GammaValue = 0x2FB523;

inline constexpr uint32_t SamplingFrequency = 0xB5;
inline constexpr uint32_t OutputSamplingFrequency = 0x78B5;
inline constexpr uint32_t Channels = 0x9F;
inline constexpr uint32_t BitDepth = 0x6264;

inline constexpr uint32_t CuePoint = 0xBB;
inline constexpr uint32_t CueTime = 0xB3;
inline constexpr uint32_t CueTrackPositions = 0xB7;
inline constexpr uint32_t CueTrack = 0xF7;
inline constexpr uint32_t CueClusterPosition = 0xF1;
inline constexpr uint32_t CueBlockNumber = 0x5378;
inline constexpr uint32_t CueCodecState = 0xEA;
inline constexpr uint32_t CueReference = 0xDB;
inline constexpr uint32_t CueRefTime = 0x96;
inline constexpr uint32_t CueRefCluster = 0x97;
inline constexpr uint32_t CueRefNumber = 0x535F;
inline constexpr uint32_t CueRefCodecState = 0xEB;

inline constexpr uint32_t AttachedFile = 0x61A7;
inline constexpr uint32_t FileDescription = 0x467E;
inline constexpr uint32_t FileName = 0x466E;
inline constexpr uint32_t FileMimeType = 0x4660;
inline constexpr uint32_t FileData = 0x465C;
inline constexpr uint32_t FileUID = 0x46AE;

inline constexpr uint32_t EditionEntry = 0x45B9;
inline constexpr uint32_t EditionUID = 0x45BC;
inline constexpr uint32_t EditionFlagHidden = 0x45BD;
inline constexpr uint32_t EditionFlagDefault = 0x45DB;
inline constexpr uint32_t EditionFlagOrdered = 0x45DD;
inline constexpr uint32_t ChapterAtom = 0xB6;
inline constexpr uint32_t ChapterUID = 0x73C4;
inline constexpr uint32_t ChapterTimeStart = 0x91;
inline constexpr uint32_t ChapterTimeEnd = 0x92;
inline constexpr uint32_t ChapterFlagHidden = 0x98;
inline constexpr uint32_t ChapterFlagEnabled = 0x4598;
inline constexpr uint32_t ChapterSegmentUID = 0x6E67;
inline constexpr uint32_t ChapterTrack = 0x8F;
inline constexpr uint32_t ChapterTrackNumber = 0x89;
inline constexpr uint32_t ChapterDisplay = 0x80;
inline constexpr uint32_t ChapString = 0x85;
inline constexpr uint32_t ChapLanguage = 0x437C;
inline constexpr uint32_t ChapCountry = 0x437E;
inline constexpr uint32_t ChapProcess = 0x6944;
inline constexpr uint32_t ChapProcessCodecID = 0x6955;
inline constexpr uint32_t ChapProcessPrivate = 0x450D;
inline constexpr uint32_t ChapProcessCommand = 0x6911;
inline constexpr uint32_t ChapProcessTime = 0x6922;
inline constexpr uint32_t ChapProcessData = 0x6933;

inline constexpr uint32_t Tag = 0x7373;
inline constexpr uint32_t Targets = 0x63C0;
inline constexpr uint32_t TagTrackUID = 0x63C5;
inline constexpr uint32_t TagEditionUID = 0x63C9;
inline constexpr uint32_t TagChapterUID = 0x63C4;
inline constexpr uint32_t TagAttachmentUID = 0x63C6;
inline constexpr uint32_t SimpleTag = 0x67C8;
inline constexpr uint32_t TagName = 0x45A3;
inline constexpr uint32_t TagLanguage = 0x447A;
inline constexpr uint32_t TagDefault = 0x4484;
inline constexpr uint32_t TagString = 0x4487;
}  // namespace mkv_id

// --- the context ------------------------------------------------------------------

// Parser flags beside the open flags.
inline constexpr uint32_t MKV_ERROR_STATE = 0x10000;  // an error was raised and not yet cleared

// Seen flags.
inline constexpr uint32_t MKV_SEEN_INFO = 0x1;
inline constexpr uint32_t MKV_SEEN_CLUSTER = 0x2;  // the first Cluster was read
inline constexpr uint32_t MKV_SEEN_TRACKS = 0x4;
inline constexpr uint32_t MKV_SEEN_CUES = 0x8;
inline constexpr uint32_t MKV_SEEN_ATTACHMENTS = 0x10;
inline constexpr uint32_t MKV_SEEN_CHAPTERS = 0x20;
inline constexpr uint32_t MKV_SEEN_TAGS = 0x40;

inline constexpr size_t MKV_ERROR_SIZE = 128;
// The segment end of a Segment of unknown size on an input of unknown size.
inline constexpr filepos_t MKV_UNBOUNDED = INT64_MAX;

// Limits the file cannot raise: how deep chapter atoms nest, how many
// SeekHeads one open parses, and how large a compressed CodecPrivate may
// inflate.
inline constexpr int MKV_MAX_CHAPTER_DEPTH = 16;
inline constexpr int MKV_MAX_SEEKHEADS = 8;
inline constexpr size_t MKV_MAX_INFLATED_PRIVATE = size_t{16} << 20;
// Bytes a CodecPrivate may have as stored.
inline constexpr uint64_t MKV_MAX_CODEC_PRIVATE = 0x40000;
// Bytes of ContentCompSettings a track may have.
inline constexpr uint64_t MKV_MAX_COMP_SETTINGS = 256;

// A frame parsed but not yet handed out.
struct MkvFrame {
  MkvFrame* Next;
  uint32_t Size;
  int64_t Start;  // nanoseconds
  int64_t End;
  filepos_t FilePos;
  BlockRef* Data;  // owned until handed out
  uint32_t Flags;  // MKV_FRAME_..., bits 24-31 the BlockAddID of an addition
};

struct MkvQueue {
  MkvFrame* Head;
  MkvFrame* Tail;
};

// The parts of the track entry being parsed, held here until its record is
// built so that an error leaves nothing unreachable.
struct MkvTrackScratch {
  uint8_t* CodecPrivate;
  uint8_t* CompSettings;
  char* Name;
  char* CodecID;
};

struct MkvParser {
  uint32_t Flags;  // MKV_OPEN_... | MKV_ERROR_STATE
  MkvInput* Input;
  char ErrorText[MKV_ERROR_SIZE];
  filepos_t SegmentStart;  // position after the Segment's size

  // Absolute positions, 0 = unknown.
  filepos_t NextSeekHeadPos;
  filepos_t InfoPos;
  filepos_t FirstClusterPos;
  filepos_t TracksPos;
  filepos_t CuesPos;
  filepos_t AttachmentsPos;
  filepos_t ChaptersPos;
  filepos_t TagsPos;
  uint32_t Seen;  // MKV_SEEN_...
  // How many SeekHead pointers the SeekHead being parsed holds.
  uint32_t SeekHeadLinks;
  // Positions of the SeekHeads parsed so far.
  filepos_t SeekHeads[MKV_MAX_SEEKHEADS];
  uint32_t SeekHeadCount;

  int64_t FirstTimecode;  // file timecode units
  MkvFileInfo FileInfo;
  MkvList<MkvTrackInfo*> Tracks;

  // Frames (read by the cluster reader).
  MkvFrame* FreeFrames;
  MkvList<MkvFrame*> FramePools;
  MkvQueue* Queues;  // one per track, from the end of the open

  // Reading state.
  filepos_t CurrentPos;
  uint32_t TrackMask;
  filepos_t SegmentEnd;
  int64_t ClusterTimecode;

  MkvList<MkvCue> Cues;
  MkvList<MkvAttachment> Attachments;
  MkvList<MkvChapter> Chapters;  // editions
  MkvList<MkvTag> Tags;

  MkvTrackScratch Scratch;
};
static_assert(std::is_standard_layout_v<MkvParser> && std::is_trivially_copyable_v<MkvParser>);

// --- formatting and errors --------------------------------------------------------

// One argument of the parser's formatter.
struct MkvFormatArg {
  enum Kind : uint8_t { SIGNED, UNSIGNED, TEXT } Type;
  union {
    int64_t Signed;
    uint64_t Unsigned;
    const char* Text;
  };
};

template <typename T>
MkvFormatArg Mkv_Arg(T value) {
  MkvFormatArg arg{};
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    arg.Type = MkvFormatArg::TEXT;
    arg.Text = value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    arg.Type = MkvFormatArg::SIGNED;
    arg.Signed = value;
  } else {
    static_assert(std::is_integral_v<T>, "the parser's formatter takes integers and texts");
    arg.Type = MkvFormatArg::UNSIGNED;
    arg.Unsigned = value;
  }
  return arg;
}

// The parser's own formatter. After '%': one optional flag ('-' pads on the
// right with spaces, '0' on the left with zeros; spaces on the left
// otherwise), a decimal width, up to two 'l' (two take the argument as 64
// bits, else its low 32 bits count) and a conversion: d, u, x, X or s. Any
// other conversion, a third 'l', or an argument of the wrong kind or
// missing prints nothing; only conversions that print take an argument.
// "%%" prints '%'. The output stops one byte before the end of buffer and is
// always terminated (size > 0). Answers the characters written.
size_t Mkv_VFormat(char* buffer, size_t size, const char* format, const MkvFormatArg* args, size_t count);

template <typename... A>
size_t Mkv_Format(char* buffer, size_t size, const char* format, A... args) {
  const MkvFormatArg list[sizeof...(A) + 1] = {Mkv_Arg(args)...};
  return Mkv_VFormat(buffer, size, format, list, sizeof...(A));
}

// What Mkv_Fail throws; caught only by the parser's recovery points.
struct MkvFailure {};

// Sets the error state with the text already in ErrorText and unwinds.
[[noreturn]] void Mkv_Raise(MkvParser* parser);

template <typename... A>
[[noreturn]] void Mkv_Fail(MkvParser* parser, const char* format, A... args) {
  Mkv_Format(parser->ErrorText, sizeof parser->ErrorText, format, args...);
  Mkv_Raise(parser);
}

// A recovery point: runs body; false when an error was raised inside it
// (the error state then stays set for the caller to clear or keep).
template <typename F>
bool Mkv_Recover(MkvParser* /*parser*/, F&& body) {
  try {
    body();
    return true;
  } catch (const MkvFailure&) {
    return false;
  }
}

// Runs body; when an error is raised inside it, runs undo (which removes a
// record left incomplete) and lets the error go on unwinding. Records that
// must never be listed half-parsed (an attachment without its data, a
// chapter display without its string, a simple tag without its value)
// are parsed this way, since a contained error keeps what was parsed.
template <typename F, typename G>
void Mkv_UndoOnFailure(MkvParser* parser, F&& body, G&& undo) {
  if (!Mkv_Recover(parser, body)) {
    undo();
    Mkv_Raise(parser);
  }
}

// --- fixed point ------------------------------------------------------------------

// (a x b) >> 32 over the full 128-bit product, shifted arithmetically; the
// low 64 bits of the result.
int64_t Mkv_MulFixed(int64_t a, int64_t b);
// The same without a 128-bit type (the 32-bit build).
int64_t Mkv_MulFixedPortable(int64_t a, int64_t b);

// Two's-complement arithmetic on values from the file, which may overflow.
inline int64_t Mkv_Add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Mkv_Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Mkv_Mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// position + offset for positions in the input: INT64_MAX (beyond any
// input) instead of overflowing.
inline filepos_t Mkv_Offset(filepos_t position, uint64_t offset) {
  if (position < 0) position = 0;
  return offset > static_cast<uint64_t>(INT64_MAX - position) ? INT64_MAX : position + static_cast<filepos_t>(offset);
}

// --- memory -----------------------------------------------------------------------

inline void* Mkv_Alloc(MkvParser* parser, size_t size) { return parser->Input->Alloc(parser->Input, size); }
inline void Mkv_Free(MkvParser* parser, void* pointer) { parser->Input->Free(parser->Input, pointer); }

// Makes room for one more entry (capacity doubling from 1) and appends it
// zeroed; raises "Out of memory in ArrayAlloc" when it cannot.
void* ArrayAllocRaw(MkvParser* parser, uint32_t& count, uint32_t& capacity, void*& items, size_t entrySize);
// Shrinks an array to its count (memory is kept when the input cannot
// shrink it; an empty array is freed).
void ArrayShrinkRaw(MkvParser* parser, uint32_t count, uint32_t& capacity, void*& items, size_t entrySize);

template <typename T>
T* ArrayAlloc(MkvParser* parser, MkvList<T>& list) {
  void* items = list.Items;
  T* entry = static_cast<T*>(ArrayAllocRaw(parser, list.Count, list.Capacity, items, sizeof(T)));
  list.Items = static_cast<T*>(items);
  return entry;
}
template <typename T>
void ArrayShrink(MkvParser* parser, MkvList<T>& list) {
  void* items = list.Items;
  ArrayShrinkRaw(parser, list.Count, list.Capacity, items, sizeof(T));
  list.Items = static_cast<T*>(items);
}
template <typename T>
void ArrayFree(MkvParser* parser, MkvList<T>& list) {
  Mkv_Free(parser, list.Items);
  list = {};
}
// Gives every entry to release, then frees the array.
template <typename T, typename Release>
void ArrayFree(MkvParser* parser, MkvList<T>& list, Release&& release) {
  for (uint32_t i = 0; i < list.Count; ++i) release(list.Items[i]);
  ArrayFree(parser, list);
}

// --- reading ----------------------------------------------------------------------

inline filepos_t Mkv_Tell(MkvParser* parser) { return parser->Input->Tell(parser->Input); }
inline void Mkv_SeekTo(MkvParser* parser, filepos_t position) { parser->Input->SeekData(parser->Input, position, 0); }
// Zeroes buffer, then reads count bytes into it.
void Mkv_ReadBytes(MkvParser* parser, void* buffer, uint32_t count);
// Moves the position to end (relative seek) unless it is there already.
void Mkv_SkipTo(MkvParser* parser, filepos_t end);

// An element id with its length marker bits; -1 at the end of the input.
int64_t Ebml_ReadId(MkvParser* parser);
// A variable-length integer without its marker bit; 0 at the end of the
// input. *unknown (NULL allowed) tells whether all its value bits are set.
uint64_t Ebml_ReadVint(MkvParser* parser, bool* unknown);
// An element size; the unknown size raises.
uint64_t Ebml_ReadSize(MkvParser* parser);

uint64_t readUInt(MkvParser* parser, uint64_t size);
int64_t readFloat(MkvParser* parser, uint64_t size);
void readString(MkvParser* parser, uint64_t size, char* buffer, int64_t capacity);
// A language or country code: at most 3 bytes into a zeroed 4-byte field.
void Ebml_ReadLanguage(MkvParser* parser, uint64_t size, char code[4]);
// A text element into a new allocation of min(size, MKV_TEXT_MAX) + 1
// bytes stored in *slot (an earlier text there is freed first). With
// required, an allocation failure raises "Out of memory"; otherwise it
// leaves *slot NULL.
void Mkv_ReadText(MkvParser* parser, uint64_t size, char** slot, bool required);
// Process data: the first min(size, MKV_TEXT_MAX) bytes and a zero into a
// new allocation stored in *slot with its kept length; raises "Out of
// memory" when it cannot be allocated.
void Mkv_ReadData(MkvParser* parser, uint64_t size, uint8_t** slot, uint32_t* length);

// One child element of a master: id, data size and where its data ends.
struct MkvElement {
  uint32_t Id;
  uint64_t Size;
  filepos_t Start;  // first byte of the data
  filepos_t End;
};

// Walks the children of a master element whose data ends at End: each Step
// first moves to the end of the previous child (skipping what its handler
// left unread), then reads the next header. False at the master's end; the
// end of the input before it raises "Unexpected EOF while reading EBML
// container", a child of unknown size "Unspecified element size is not
// supported here.". A child's End never lies beyond its master's: a size
// that overruns the master cannot make the same bytes be walked again at
// every level of nesting.
struct MkvChildren {
  MkvParser* Parser;
  filepos_t End;
  filepos_t Next;
  bool Step(MkvElement& child);
};
// The children of the element whose data starts at the current position
// and has size bytes.
inline MkvChildren Mkv_Children(MkvParser* parser, uint64_t size) {
  const filepos_t start = Mkv_Tell(parser);
  return {parser, Mkv_Offset(start, size), start};
}
// The children of element (the position at its data).
inline MkvChildren Mkv_Children(MkvParser* parser, const MkvElement& element) {
  return {parser, element.End, element.Start};
}

// Calls each(child) for every child with the id.
template <typename F>
void Mkv_EachChild(MkvChildren children, uint32_t id, F&& each) {
  MkvElement child;
  while (children.Step(child))
    if (child.Id == id) each(child);
}

// Appends an entry to list and reads it with parse, which answers whether
// the entry is complete; an incomplete entry, or one inside which an error
// is raised, is taken out again and given to release.
template <typename T, typename Parse, typename Release>
void Mkv_ParseEntry(MkvParser* parser, MkvList<T>& list, Parse&& parse, Release&& release) {
  T* entry = ArrayAlloc(parser, list);
  auto dropLast = [&list, &release] { release(list.Items[--list.Count]); };
  bool complete = false;
  Mkv_UndoOnFailure(parser, [&] { complete = parse(*entry); }, dropLast);
  if (!complete) dropLast();
}

// --- the parts of the open --------------------------------------------------------

void Mkv_ParseTracks(MkvParser* parser, uint64_t size);
void Mkv_ParseCues(MkvParser* parser, uint64_t size);
void Mkv_ParseAttachments(MkvParser* parser, uint64_t size);
void Mkv_ParseChapters(MkvParser* parser, uint64_t size);
void Mkv_ParseTags(MkvParser* parser, uint64_t size);

// Freeing at close.
void Mkv_FreeTracks(MkvParser* parser);
void Mkv_FreeAttachments(MkvParser* parser);
void Mkv_FreeChapters(MkvParser* parser);
void Mkv_FreeTags(MkvParser* parser);

// Releases the frames queued for track index (their data through the
// input) back to the free list.
void Mkv_EmptyQueue(MkvParser* parser, uint32_t index);
void Mkv_EmptyQueues(MkvParser* parser);

// --- reading clusters -------------------------------------------------------------

// The frame pool: a record from the free list (a new block of
// MKV_FRAME_POOL records when it is empty; "Ouf of memory" when none can be
// had), and a record given back.
inline constexpr uint32_t MKV_FRAME_POOL = 512;
MkvFrame* Mkv_NewFrame(MkvParser* parser);
void Mkv_FreeFrame(MkvParser* parser, MkvFrame* frame);
// Unlinks the head of a track's queue (NULL when empty).
MkvFrame* Mkv_PopFrame(MkvParser* parser, uint32_t index);

// One read step from the current position: 0, 1 when it had to
// resynchronise on a later cluster, -1 at the end of the segment or when
// it could not recover (the error state then stays set).
int Mkv_ReadClusters(MkvParser* parser);
// Read steps until a track outside mask has a queued frame: the last
// step's answer, or -1 when the data ended without one.
int Mkv_FillQueues(MkvParser* parser, uint32_t mask);

// The sampled cue index of a file without usable Cues.
void Mkv_BuildCues(MkvParser* parser);
// The end of the first video track's last frame (nanoseconds), read from
// the last part of the file; 0 when there is none.
int64_t Mkv_ScanDuration(MkvParser* parser);
