// FLV reader (RFLV): the tag chain and its resynchronisation, the audio and
// video tags, the AMF0 metadata of script tags, seeking.
#include "formats/flv.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/clamp.h"
#include "engine/demux/demux.h"
#include "engine/tags/tag.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"
#include "framework/runtime/muldiv.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"

namespace {

constexpr int32_t kTagAudio = 8;
constexpr int32_t kTagVideo = 9;
constexpr int32_t kTagScript = 18;
constexpr int32_t kTagHeaderSize = 11;
constexpr int32_t kTrailerSize = 4;
constexpr int32_t kHeaderScanLimit = 131072;
constexpr int32_t kWaitLimit = 0x40000;  // a tag up to this size waits until it is buffered whole
constexpr size_t kCandidateMax = 64;      // candidate tag starts kept while resynchronising (oldest dropped)
constexpr int kAmfDepthMax = 16;          // nesting of AMF objects and arrays
constexpr int32_t kAmfNameMax = 31;       // characters of a property name kept
constexpr uint32_t kVideoPixelFlags = 0x81;

constexpr int32_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr int32_t WAVE_FORMAT_AAC = 0xAAC0;
constexpr int32_t WAVE_FORMAT_FLASH_ADPCM = 0xCE00;

// AMF0 value types.
enum : int32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
};

struct Candidate {
  filepos_t Position;  // of the tag's type byte
  int32_t DataSize;
  int32_t Unused;
};

struct Keyframe {
  filepos_t Position;  // -1 until given
  Tick Time;           // -1 until given
  int32_t Unused;
};

struct FlvStream {
  DemuxStream Base;
  int32_t TagType;  // 8 audio, 9 video
};
static_assert(std::is_standard_layout_v<FlvStream>);

struct FlvReader {
  Demuxer Base;
  Array Candidates;     // Candidate, while resynchronising
  Array KeyframeIndex;  // Keyframe, sorted by time
  int32_t Resync;       // the next tag header must be searched for
  uint32_t ShiftWord;   // the last four bytes seen while searching
  filepos_t ExpectedPosition;  // just after the last tag read, -1 none
  int64_t TimeBase;            // ticks added to every packet time
  int32_t TimeBaseSet;
  int32_t ServerSeek;      // the network stream was restarted at a time
  int32_t NoTagSizeCheck;  // the file's previous-tag-size fields are 0
  int32_t Width, Height;
  int32_t VideoByteRate;
  Fraction FrameRate;
  int32_t AudioByteRate;
  int32_t AudioCodec;     // the metadata's audiocodecid + 1; 0 none
  int32_t TagHeaderRead;  // the pending tag's header is read, its data is not
  int32_t TagType;
  uint32_t Timestamp;  // ms: 24 bits and the extension byte as bits 24-31
  int32_t DataSize;
};
static_assert(std::is_standard_layout_v<FlvReader>);

Demuxer* Base(FlvReader* f) { return &f->Base; }


int64_t MsToTicks(int64_t ms) { return MulDivRound64(ms, TICKSPERSEC, 1000); }

// --- resynchronisation ---------------------------------------------------------------------

void StartResync(FlvReader* f) {
  f->Resync = 1;
  f->ShiftWord = 0xFFFFFFFFu;
  f->ExpectedPosition = -1;
  f->TagHeaderRead = 0;
  Array_Clear(&f->Candidates);
}

void AddCandidate(FlvReader* f, filepos_t position, int32_t dataSize) {
  if (Array_Count<Candidate>(&f->Candidates) >= kCandidateMax) Array_Remove(&f->Candidates, 0, sizeof(Candidate));
  const Candidate c{position, dataSize, 0};
  (void)Array_Append(&f->Candidates, &c, sizeof(c), 0);  // a candidate lost to memory only slows the search
}

// A candidate tag start at position, after the previous-tag size before:
// does it continue the chain of an earlier candidate?
bool ContinuesChain(const FlvReader* f, filepos_t position, uint32_t before) {
  const Candidate* c = Array_Data<Candidate>(&f->Candidates);
  const size_t n = Array_Count<Candidate>(&f->Candidates);
  for (size_t i = 0; i < n; ++i) {
    const filepos_t next = c[i].Position + kTagHeaderSize + c[i].DataSize + kTrailerSize;
    if (next != position) continue;
    if (f->NoTagSizeCheck || before == static_cast<uint32_t>(c[i].DataSize + kTagHeaderSize)) return true;
  }
  return false;
}

// Scans for a tag start: a type byte 8 or 9 after a previous-tag size
// below 2^24 that continues an earlier candidate's chain. Answers the type
// with the reader just after it.
ErrorCode ScanForTag(FlvReader* f, FormatReader* r, int32_t* type) {
  while (r->Available(r) > 10) {
    const int32_t c = r->Read8(r);
    if (c < 0) return ERR_END_OF_FILE;
    const uint32_t before = f->ShiftWord;
    f->ShiftWord = before << 8 | static_cast<uint32_t>(c);
    if ((c != kTagAudio && c != kTagVideo) || (before >> 24) != 0 || r->Position < 0) continue;
    const filepos_t at = r->Position - 1;
    if (ContinuesChain(f, at, before)) {
      f->Resync = 0;
      Array_Clear(&f->Candidates);
      *type = c;
      return ERR_NONE;
    }
    uint8_t size[3];
    if (r->Peek(r, 0, size, 3)) AddCandidate(f, at, size[0] << 16 | size[1] << 8 | size[2]);
  }
  // The search goes on where it stopped once more data is buffered.
  return Reader_Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
}

ErrorCode ReadTagHeader(FlvReader* f, FormatReader* r) {
  Demuxer* d = Base(f);
  if (r->Position != f->ExpectedPosition) StartResync(f);
  if (f->Resync && r->Position == d->DataStart) {
    f->Resync = 0;
    Array_Clear(&f->Candidates);
  }
  int32_t type;
  if (f->Resync) {
    if (const ErrorCode e = ScanForTag(f, r, &type); e != ERR_NONE) return e;
  } else {
    if (r->Available(r) < kTagHeaderSize) return ERR_NEED_MORE_DATA;
    type = r->Read8(r);
    if (type < 0) return ERR_END_OF_FILE;
  }
  uint8_t h[10];
  if (r->Read(r, h, sizeof(h)) != sizeof(h)) return ERR_END_OF_FILE;
  f->TagType = type;
  f->DataSize = h[0] << 16 | h[1] << 8 | h[2];
  f->Timestamp = static_cast<uint32_t>(h[3] << 16 | h[4] << 8 | h[5]) | static_cast<uint32_t>(h[6]) << 24;
  f->TagHeaderRead = 1;
  f->ExpectedPosition = r->Position;
  return ERR_NONE;
}

// --- AMF0 metadata ----------------------------------------------------------------------------

struct AmfParser {
  FlvReader* Reader;
  FormatReader* Input;
  filepos_t End;  // the tag's data end
};

int64_t Left(const AmfParser& p) { return p.End - p.Input->Position; }

bool Take(AmfParser& p, void* out, int64_t n) {
  if (n < 0 || Left(p) < n) return false;
  return p.Input->Read(p.Input, out, static_cast<int32_t>(n)) == n;
}

bool SkipBytes(AmfParser& p, int64_t n) {
  if (n < 0 || Left(p) < n) return false;
  p.Input->Skip(p.Input, n);
  return true;
}

bool TakeU16(AmfParser& p, uint32_t* v) {
  uint8_t b[2];
  if (!Take(p, b, 2)) return false;
  *v = static_cast<uint32_t>(b[0] << 8 | b[1]);
  return true;
}

bool TakeU32(AmfParser& p, uint32_t* v) {
  uint8_t b[4];
  if (!Take(p, b, 4)) return false;
  *v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1] << 16 | b[2] << 8 | b[3]);
  return true;
}

bool TakeNumber(AmfParser& p, double* v) {
  uint8_t b[8];
  if (!Take(p, b, 8)) return false;
  uint64_t bits = 0;
  for (uint8_t x : b) bits = bits << 8 | x;
  std::memcpy(v, &bits, sizeof(*v));
  return true;
}

// A property name: the first 31 characters kept, ASCII-only comparison.
bool TakeName(AmfParser& p, char* name) {
  uint32_t length;
  if (!TakeU16(p, &length)) return false;
  const uint32_t kept = std::min<uint32_t>(length, kAmfNameMax);
  if (!Take(p, name, kept)) return false;
  name[kept] = 0;
  return SkipBytes(p, length - kept);
}

// Whole ticks of seconds, 0 for values that are no time.
int64_t SecondsToTicks(double seconds) {
  const double t = seconds * TICKSPERSEC;
  return std::isfinite(t) && t > 0 ? static_cast<int64_t>(std::min(t, static_cast<double>(INT32_MAX))) : 0;
}

int32_t ClampInt(double v) {
  return std::isfinite(v) && v > 0 ? static_cast<int32_t>(std::min(v, static_cast<double>(INT32_MAX))) : 0;
}

// A rate in frames per second as a fraction over 1000.
Fraction RateFraction(double v) {
  const double scaled = v * 1000.0;
  if (!std::isfinite(scaled) || scaled <= 0 || scaled > INT32_MAX) return {0, 0};
  return {static_cast<int32_t>(std::lround(scaled)), 1000};
}

void ReadNumberProperty(AmfParser& p, const char* key, double v) {
  FlvReader* f = p.Reader;
  Demuxer* d = Base(f);
  if (!std::strcmp(key, "duration") || !std::strcmp(key, "totalduration")) {
    const Tick t = ClampToNonNegativeInt32(SecondsToTicks(v));
    if (t > d->Duration) d->Duration = t;
  } else if (!std::strcmp(key, "starttime")) {
    if (!f->ServerSeek && std::isfinite(v)) {
      f->TimeBase = static_cast<int64_t>(std::clamp(v * TICKSPERSEC, -1e12, 1e12));
      f->TimeBaseSet = 1;
    }
  } else if (!std::strcmp(key, "width")) {
    f->Width = ClampInt(v);
  } else if (!std::strcmp(key, "height")) {
    f->Height = ClampInt(v);
  } else if (!std::strcmp(key, "videodatarate")) {
    f->VideoByteRate = ClampInt(v * 125);
  } else if (!std::strcmp(key, "audiodatarate")) {
    f->AudioByteRate = ClampInt(v * 125);
  } else if (!std::strcmp(key, "audiocodecid")) {
    if (v >= 0 && v < 16) f->AudioCodec = static_cast<int32_t>(v) + 1;
  } else if (!std::strcmp(key, "framerate")) {
    f->FrameRate = RateFraction(v);
  }
}

bool ParseValue(AmfParser& p, const char* key, int depth, int keyframes);
bool ParseTyped(AmfParser& p, int32_t type, const char* key, int depth, int keyframes);

// The entries of the index grow as values arrive; a count from the file
// never sizes anything by itself.
Keyframe* KeyframeAt(FlvReader* f, size_t i) {
  while (Array_Count<Keyframe>(&f->KeyframeIndex) <= i) {
    const Keyframe k{-1, -1, 0};
    if (!Array_Append(&f->KeyframeIndex, &k, sizeof(k), 0)) return nullptr;
  }
  return Array_Data<Keyframe>(&f->KeyframeIndex) + i;
}

// "times" or "filepositions" of a keyframes object: n numbers.
bool ParseKeyframeArray(AmfParser& p, const char* key, uint32_t n, int depth) {
  FlvReader* f = p.Reader;
  const bool times = !std::strcmp(key, "times");
  const bool positions = !std::strcmp(key, "filepositions");
  const size_t have = Array_Count<Keyframe>(&f->KeyframeIndex);
  if ((times || positions) && have != 0 && have != n) Array_Clear(&f->KeyframeIndex);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t type;
    if (!Take(p, &type, 1)) return false;
    if (!times && !positions) {
      // Not part of the index: an ordinary value.
      if (!ParseTyped(p, type, "", depth + 1, 0)) return false;
      continue;
    }
    double v;
    if (type != kAmfNumber || !TakeNumber(p, &v) || !std::isfinite(v)) return false;
    Keyframe* k = KeyframeAt(f, i);
    if (!k) return false;
    if (times)
      k->Time = ClampToNonNegativeInt32(SecondsToTicks(v));
    else
      k->Position = v >= 0 && v < 9.0e18 ? static_cast<filepos_t>(v) : -1;
  }
  return true;
}

int CompareKeyframes(void*, const void* a, const void* b) {
  const Tick ta = static_cast<const Keyframe*>(a)->Time, tb = static_cast<const Keyframe*>(b)->Time;
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

// Entries given a time and a position, sorted by time.
void FinishKeyframes(FlvReader* f) {
  Keyframe* k = Array_Data<Keyframe>(&f->KeyframeIndex);
  const size_t n = Array_Count<Keyframe>(&f->KeyframeIndex);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i)
    if (k[i].Time >= 0 && k[i].Position >= 0) k[kept++] = k[i];
  Array_Shrink(&f->KeyframeIndex, (n - kept) * sizeof(Keyframe));
  Array_Sort(&f->KeyframeIndex, -1, sizeof(Keyframe), CompareKeyframes, nullptr, false);
}

// Properties up to the end marker or the tag's end.
bool ParseProperties(AmfParser& p, int depth, int keyframes) {
  while (Left(p) >= 3) {
    char name[kAmfNameMax + 1];
    if (!TakeName(p, name)) return false;
    if (name[0] == 0) {
      uint8_t type;
      if (!Take(p, &type, 1)) return false;
      if (type == kAmfObjectEnd) return true;
      if (!ParseTyped(p, type, name, depth + 1, keyframes)) return false;
      continue;
    }
    if (!ParseValue(p, name, depth + 1, keyframes)) return false;
  }
  return true;
}

bool ParseValue(AmfParser& p, const char* key, int depth, int keyframes) {
  uint8_t type;
  return Take(p, &type, 1) && ParseTyped(p, type, key, depth, keyframes);
}

bool ParseTyped(AmfParser& p, int32_t type, const char* key, int depth, int keyframes) {
  if (depth > kAmfDepthMax) return false;
  switch (type) {
    case kAmfNumber: {
      double v;
      if (!TakeNumber(p, &v)) return false;
      if (!keyframes) ReadNumberProperty(p, key, v);
      return true;
    }
    case kAmfBoolean: return SkipBytes(p, 1);
    case kAmfNull: return true;
    case kAmfReference: return SkipBytes(p, 2);
    case kAmfDate: return SkipBytes(p, 10);
    case kAmfLongString: {
      uint32_t length;
      return TakeU32(p, &length) && SkipBytes(p, length);
    }
    case kAmfString:
    case kAmfMovieClip: {
      uint32_t length;
      if (!TakeU16(p, &length) || Left(p) < length) return false;
      FourCC tag = 0;
      if (!std::strcmp(key, "artist")) tag = TAG_ARTIST;
      if (!std::strcmp(key, "album")) tag = TAG_ALBUM;
      if (!std::strcmp(key, "title")) tag = TAG_TITLE;
      int32_t read = 0;
      if (tag && !keyframes) read = Format_ReadCommentText(p.Input, tag, nullptr, static_cast<int32_t>(length));
      return SkipBytes(p, static_cast<int64_t>(length) - read);
    }
    case kAmfObject:
    case kAmfEcmaArray: {
      uint32_t count;
      if (type == kAmfEcmaArray && !TakeU32(p, &count)) return false;
      const bool index = !keyframes && !std::strcmp(key, "keyframes");
      if (index) Array_Clear(&p.Reader->KeyframeIndex);
      const bool ok = ParseProperties(p, depth, index ? 1 : keyframes);
      if (index) FinishKeyframes(p.Reader);
      return ok;
    }
    case kAmfStrictArray: {
      uint32_t n;
      if (!TakeU32(p, &n)) return false;
      if (keyframes) return ParseKeyframeArray(p, key, n, depth);
      for (uint32_t i = 0; i < n && Left(p) > 0; ++i)
        if (!ParseValue(p, "", depth + 1, 0)) return false;
      return true;
    }
    default: return false;
  }
}

// The script tag: the event name and its value. Answers false when the
// data does not parse.
bool ParseScript(FlvReader* f, FormatReader* r, filepos_t end) {
  AmfParser p{f, r, end};
  return ParseValue(p, "", 0, 0) && ParseValue(p, "", 0, 0);
}

// --- streams --------------------------------------------------------------------------------------

FlvStream* FindStream(FlvReader* f, int32_t type) {
  Demuxer* d = Base(f);
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<FlvStream*>(d->Streams[i]);
    if (s->TagType == type) return s;
  }
  return nullptr;
}

FlvStream* AddStream(FlvReader* f, int32_t type) {
  auto* s = reinterpret_cast<FlvStream*>(Format_AddStream(Base(f), sizeof(FlvStream)));
  if (s) s->TagType = type;
  return s;
}

bool SameExtra(const PacketFormat& format, const uint8_t* data, int32_t n) {
  return format.ExtraLength == n && (n == 0 || std::memcmp(format.Extra, data, static_cast<size_t>(n)) == 0);
}

bool SetExtra(PacketFormat* format, const uint8_t* data, int32_t n) {
  if (!Packet_FormatSetExtra(format, n)) return false;
  if (n > 0) std::memcpy(format->Extra, data, static_cast<size_t>(n));
  return true;
}

// A sequence header (decoder set-up) of n bytes at the reader. A new stream
// takes it before it is committed; a stream that has one takes a different
// one and is connected again, so that its decoder gets the new format.
void ReadSequenceHeader(FlvReader* f, FormatReader* r, FlvStream* s, bool isNew, int32_t n) {
  Demuxer* d = Base(f);
  if (n < 0) n = 0;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(n, 1))));
  if (!bytes) {
    r->Skip(r, n);
    if (isNew) Format_CommitStream(d, &s->Base);
    return;
  }
  n = std::max(r->Read(r, bytes, n), 0);
  if (isNew) {
    (void)SetExtra(&s->Base.Format, bytes, n);
    Format_CommitStream(d, &s->Base);
  } else if (!SameExtra(s->Base.Format, bytes, n) && SetExtra(&s->Base.Format, bytes, n) && s->Base.Pin.Node_) {
    (void)Pin_Connect(&d->Base, FORMAT_STREAM_PIN + static_cast<uint32_t>(s->Base.Index), s->Base.Pin.Node_,
                      s->Base.Pin.Id);
  }
  std::free(bytes);
}

int32_t AudioTag(int32_t soundFormat) {
  switch (soundFormat) {
    case 0:
    case 3: return WAVE_FORMAT_PCM;
    case 1: return WAVE_FORMAT_FLASH_ADPCM;
    case 2:
    case 14: return WAVE_FORMAT_MPEGLAYER3;
    case 10: return WAVE_FORMAT_AAC;
    default: return 0;
  }
}

// Sound formats this reader does not read (Nellymoser, G.711 A-law and
// u-law, Speex): a stream named by the codec, that no decoder takes, so
// that the player says which codec it cannot play; 0 for the rest.
int32_t UnreadAudioTag(int32_t soundFormat) {
  switch (soundFormat) {
    case 4:
    case 5:
    case 6: return static_cast<int32_t>(FOURCC("NELL"));
    case 7: return static_cast<int32_t>(FOURCC("ALAW"));
    case 8: return static_cast<int32_t>(FOURCC("ULAW"));
    case 11: return static_cast<int32_t>(FOURCC("SPX_"));
    default: return 0;
  }
}

FourCC VideoCodec(int32_t codec) {
  switch (codec) {
    case 2: return FOURCC("FLV1");
    case 4: return FOURCC("VP60");
    case 7: return FOURCC("H264");
    default: return 0;
  }
}

// The codec header of an audio tag: its stream (NULL: skip the tag) and the
// bytes before the packet data; a sequence header is taken here (NULL).
// The coding is the stream's once it exists, and for the tag that starts
// it the one the metadata names (when it names one this reader takes),
// whatever the tag's own sound format says: a damaged flag byte must not
// hand the decoder bytes of another coding, nor make the whole stream
// another coding (MP3 read as PCM is loud noise).
FlvStream* ReadAudioHeader(FlvReader* f, FormatReader* r, int32_t* header) {
  const int32_t b = r->Read8(r);
  if (b < 0) return nullptr;
  *header = 1;
  FlvStream* s = FindStream(f, kTagAudio);
  const bool isNew = s == nullptr;
  int32_t format = b >> 4;
  if (f->AudioCodec > 0 && AudioTag(f->AudioCodec - 1) != 0) format = f->AudioCodec - 1;
  int32_t tag = isNew ? AudioTag(format) : s->Base.Format.Audio.FormatTag;
  // A coding it does not read starts a stream only where the metadata
  // names none or the same one (a damaged flag byte names another).
  if (tag == 0 && isNew && (f->AudioCodec == 0 || f->AudioCodec - 1 == format)) tag = UnreadAudioTag(format);
  if (tag == 0) return nullptr;
  if (isNew) {
    s = AddStream(f, kTagAudio);
    if (!s) return nullptr;
    AudioFormat& a = s->Base.Format.Audio;
    s->Base.Format.Type = PACKET_AUDIO;
    s->Base.Format.ByteRate = f->AudioByteRate;
    a.FormatTag = tag;
    a.SampleRate = 44100 << ((b >> 2) & 3) >> 3;
    a.Bits = (b & 2) ? 16 : 8;
    a.Channels = (b & 1) + 1;
    if (tag == WAVE_FORMAT_PCM) {
      if (format == 0) a.Flags |= AF_BYTE_SWAPPED;
      // The sample layout the PCM routines read: significant bits, and 8
      // bits unsigned.
      Packet_FormatNormalize(&s->Base.Format);
    }
  }
  if (tag == WAVE_FORMAT_AAC) {
    const int32_t packetType = r->Read8(r);
    *header = 2;
    if (packetType == 0) {
      ReadSequenceHeader(f, r, s, isNew, f->DataSize - 2);
      return nullptr;
    }
  }
  if (isNew) Format_CommitStream(Base(f), &s->Base);
  return s;
}

FlvStream* ReadVideoHeader(FlvReader* f, FormatReader* r, int32_t* header, int32_t* key) {
  const int32_t b = r->Read8(r);
  if (b < 0) return nullptr;
  *header = 1;
  *key = (b >> 4) == 1 ? PACKET_KEY : 0;
  const FourCC codec = VideoCodec(b & 15);
  if (codec == 0) return nullptr;
  FlvStream* s = FindStream(f, kTagVideo);
  const bool isNew = s == nullptr;
  if (isNew) {
    s = AddStream(f, kTagVideo);
    if (!s) return nullptr;
    PacketFormat& v = s->Base.Format;
    v.Type = PACKET_VIDEO;
    v.ByteRate = f->VideoByteRate;
    v.PacketRate = f->FrameRate;
    v.Video.Pixel.Flags = kVideoPixelFlags;
    v.Video.Pixel.FourCC = codec;
    v.Video.Width = f->Width;
    v.Video.Height = f->Height;
    if (codec == FOURCC("VP60")) v.Video.Direction = DIR_MIRRORY;
  }
  const FourCC current = s->Base.Format.Video.Pixel.FourCC;
  if (codec == FOURCC("VP60") && current == codec) {
    const int32_t adjust = r->Read8(r);
    *header = 2;
    if (isNew && adjust >= 0) {
      const uint8_t byte = static_cast<uint8_t>(adjust);
      (void)SetExtra(&s->Base.Format, &byte, 1);
    }
  } else if (codec == FOURCC("H264") && current == codec) {
    uint8_t h[4] = {1, 0, 0, 0};
    (void)r->Read(r, h, 4);
    *header = 5;
    if (h[0] == 0) {
      ReadSequenceHeader(f, r, s, isNew, f->DataSize - 5);
      return nullptr;
    }
  }
  if (isNew) Format_CommitStream(Base(f), &s->Base);
  return s;
}

// --- members ----------------------------------------------------------------------------------------

void ResetState(FlvReader* f) {
  StartResync(f);
  f->TimeBase = 0;
  f->TimeBaseSet = 0;
  f->ServerSeek = 0;
}

ErrorCode Flv_Init(FlvReader* f) {
  Demuxer* d = Base(f);
  FormatReader* r = Format_Primary(d);
  uint8_t h[9];
  if (r->Read(r, h, sizeof(h)) != sizeof(h) || std::memcmp(h, "FLV", 3) != 0) return ERR_NOT_SUPPORTED;
  const uint32_t headerSize = static_cast<uint32_t>(h[5]) << 24 | static_cast<uint32_t>(h[6] << 16 | h[7] << 8 | h[8]);
  Array_Free(&f->Candidates);
  Array_Free(&f->KeyframeIndex);
  const size_t from = offsetof(FlvReader, Resync);
  std::memset(reinterpret_cast<uint8_t*>(f) + from, 0, sizeof(FlvReader) - from);
  d->DataStart = static_cast<filepos_t>(headerSize) + kTrailerSize;
  ResetState(f);
  return r->Seek(r, d->DataStart, SEEK_ORIGIN_START) == ERR_NONE ? ERR_NONE : ERR_INVALID_DATA;
}

void Flv_Done(FlvReader* f) {
  Array_Free(&f->Candidates);
  Array_Free(&f->KeyframeIndex);
}

// After an audio or video tag: the previous-tag size must close it.
bool TrailerMatches(FlvReader* f, FormatReader* r) {
  const uint32_t trailer = static_cast<uint32_t>(r->ReadBE32(r));
  return f->NoTagSizeCheck || trailer == static_cast<uint32_t>(f->DataSize + kTagHeaderSize);
}

ErrorCode Flv_ReadFrame(FlvReader* f, FormatReader* r, QueueEntry* e) {
  if (!f->TagHeaderRead || r->Position != f->ExpectedPosition) {
    if (const ErrorCode h = ReadTagHeader(f, r); h != ERR_NONE) return h;
  }
  if (f->DataSize + kTrailerSize <= kWaitLimit && r->Available(r) < f->DataSize + kTrailerSize)
    return ERR_NEED_MORE_DATA;
  f->TagHeaderRead = 0;
  const filepos_t dataStart = r->Position;
  const filepos_t dataEnd = dataStart + f->DataSize;
  f->ExpectedPosition = dataEnd + kTrailerSize;

  if (f->TagType == kTagScript) {
    const bool parsed = ParseScript(f, r, dataEnd);
    if (!parsed || r->Position > dataEnd) {
      StartResync(f);
      return ERR_DATA_NOT_FOUND;
    }
    f->NoTagSizeCheck = r->ReadBE32(r) == 0 ? 1 : 0;
    return r->Seek(r, dataEnd + kTrailerSize, SEEK_ORIGIN_START) == ERR_NONE ? ERR_NONE : ERR_END_OF_FILE;
  }

  FlvStream* s = nullptr;
  int32_t header = 0, key = PACKET_KEY;
  if (f->DataSize > 0) {
    if (f->TagType == kTagAudio) s = ReadAudioHeader(f, r, &header);
    if (f->TagType == kTagVideo) s = ReadVideoHeader(f, r, &header, &key);
  }
  if (r->Position > dataEnd) {  // a codec header longer than the tag
    StartResync(f);
    return ERR_DATA_NOT_FOUND;
  }
  const int64_t length = dataEnd - r->Position;
  BlockRef* refs = s && length > 0 ? r->ReadBlocks(r, static_cast<int32_t>(length)) : nullptr;
  r->Skip(r, dataEnd - r->Position);
  if (f->TagType == kTagAudio || f->TagType == kTagVideo) {
    if (!TrailerMatches(f, r)) {
      Format_ReleaseBlockRefs(Base(f), refs);
      StartResync(f);
      return ERR_DATA_NOT_FOUND;
    }
  } else {
    r->Skip(r, kTrailerSize);
  }
  if (!refs) return Reader_Eof(r) && r->Position < f->ExpectedPosition ? ERR_END_OF_FILE : ERR_NONE;
  const int64_t ticks = MsToTicks(f->Timestamp);
  if (!f->TimeBaseSet) {
    f->TimeBase = -ticks;
    f->TimeBaseSet = 1;
  }
  e->Refs = refs;
  e->Time = ClampToNonNegativeInt32(ticks + f->TimeBase);
  e->Key = key;
  e->Stream = &s->Base;
  return ERR_NONE;
}

ErrorCode Flv_Seek(FlvReader* f, Tick time, filepos_t position, bool exact) {
  Demuxer* d = Base(f);
  FormatReader* r = Format_Primary(d);
  if (time >= 0 && r->Input) {
    Tick t = time;
    if (Node_Set(&r->Input->Base, STREAM_SEEK_TIME, &t, sizeof(t)) == ERR_NONE) {
      // The server restarts the stream at that time: a new file from byte 0.
      f->ServerSeek = 1;
      f->TimeBase = 0;
      f->TimeBaseSet = 1;
      Reader_Reset(r);
      {
        LockGuard lock(d->BlockLock);
        r->EndOfInput = 0;
      }
      r->Offset = 0;
      r->Position = 0;
      Format_FlushAll(d);
      return ERR_NONE;
    }
  }
  const Keyframe* k = Array_Data<Keyframe>(&f->KeyframeIndex);
  const size_t n = Array_Count<Keyframe>(&f->KeyframeIndex);
  if (time >= 0 && n > 0) {
    size_t i = 0;
    while (i < n && k[i].Time < time) ++i;
    if (i == n) i = n - 1;
    if (exact && i > 0 && k[i].Time > time) --i;
    position = k[i].Position;
    time = -1;
  }
  return Format_SeekByEstimate(d, time, position, exact);
}

void Flv_AfterFlush(FlvReader* f) {
  Demuxer* d = Base(f);
  FormatReader* r = Format_Primary(d);
  StartResync(f);
  if (r->Position < 0) return;
  if (r->Position < d->DataStart) {
    (void)r->Seek(r, d->DataStart, SEEK_ORIGIN_START);
    return;
  }
  const Keyframe* k = Array_Data<Keyframe>(&f->KeyframeIndex);
  const size_t n = Array_Count<Keyframe>(&f->KeyframeIndex);
  for (size_t i = 0; i < n; ++i) {
    if (k[i].Position == r->Position) {
      f->Resync = 0;
      f->ExpectedPosition = r->Position;
      return;
    }
  }
}

}  // namespace

const MetaEntry g_FlvReaderClass[] = {
    MetaClass(FLV_CLASS),
    MetaSize<FlvReader>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-flv,video/flv"),
    MetaText(CTEXT_EXTENSIONS, u"flv:V"),
    MetaText(CTEXT_PROBE, u"and(eq(byte(0),0x46),eq(byte(1),0x4C),eq(byte(2),0x56),eq(byte(3),0x01))=100"),
    META_FORMAT_MEMBER(Init, Flv_Init),
    META_FORMAT_MEMBER(Done, Flv_Done),
    META_FORMAT_MEMBER(Seek, Flv_Seek),
    META_FORMAT_MEMBER(ReadFrame, Flv_ReadFrame),
    META_FORMAT_MEMBER(AfterFlush, Flv_AfterFlush),
    META_DEFAULT(TYPE_INT, Demuxer, HeaderLimit, kHeaderScanLimit),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
