// Scripted classes around the player, registered in a test Context:
//   PFST  a stream over named in-memory files ("memtest://..." is local,
//         "http://..." remote), which can hold bytes back, fail with device
//         errors, report a content type or no length, and counts its opens;
//   PFKA, PFKB  readers of a tiny container ("PFK1": tracks, then frames of
//         a fixed size round-robin over the tracks); PFKA rates higher but
//         refuses a file whose header asks so; either reports a redirect tag
//         when the header holds one;
//   PFCA, PFCB  codecs of audio tag 0x7777 into 16-bit PCM (PFCA preferred);
//   PFAO  an audio output with a clock of its own (PFTM), which records
//         the audio settings it gets; PFVO a video output, which records
//         the layout settings it gets and answers the suspend param and
//         its capabilities. Both count what reaches them and can refuse
//         packets.
// The wave output (WAVE) is registered too, below PFAO (on the test
// audio device, which the fixture installs).
// No GoogleTest here: the unit tests and the threading test share them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/flow.h"
#include "engine/output/null_output.h"
#include "engine/output/output.h"
#include "engine/player/player.h"
#include "engine/graph/probe.h"
#include "engine/graph/timer.h"
#include "engine/output/wave.h"
#include "engine/output/wave_base.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"

namespace player_fakes {

constexpr FourCC kStreamClass = FOURCC("PFST");
constexpr FourCC kReaderA = FOURCC("PFKA");
constexpr FourCC kReaderB = FOURCC("PFKB");
constexpr FourCC kCodecA = FOURCC("PFCA");
constexpr FourCC kCodecB = FOURCC("PFCB");
constexpr FourCC kAudioOut = FOURCC("PFAO");
constexpr FourCC kVideoOut = FOURCC("PFVO");
constexpr FourCC kTimer = FOURCC("PFTM");
// Must match the "acodec/0x7777" content type of both codecs in kClasses, where the number is
// spelled out as text.
constexpr int32_t kCodedTag = 0x7777;    // a codec exists for it
constexpr int32_t kUnknownTag = 0x7778;  // no codec takes it
constexpr FourCC kVideoCodec = FOURCC("FAKV");

// --- files ------------------------------------------------------------------------------

struct FakeFile {
  // Plain, unlike the atomics below, so set it before another thread reads the file. Fake_Read
  // takes the true size from it whatever Available or UnknownLength say.
  std::string Bytes;
  std::u16string ContentType;
  std::atomic<int64_t> Available{-1};  // bytes a read may reach now (-1: all)
  int64_t DeviceErrorsFrom = -1;       // reads from here on answer ERR_DEVICE
  // Makes Fake_GetLength answer ERR_NOT_SUPPORTED; reads and seeks still stop at the true size.
  bool UnknownLength = false;
  // Counts successful opens with a url. A close, which is Fake_Open with a null url, leaves it
  // alone.
  std::atomic<int> Opens{0};
  std::atomic<int> DeviceErrors{0};
};

// What the fakes share, held once per process by Fakes(). Counters are atomic so that engine
// threads can bump them while a test polls; the lists and structs need SettingsMutex.
struct State {
  // Owns the files; Add and Reset delete them, and streams only borrow the pointers. There is no
  // lock here, so fill the map before other threads open streams.
  std::map<std::u16string, FakeFile*> Files;
  std::atomic<int> InitsA{0};
  std::atomic<int> InitsB{0};
  // Outputs.
  std::atomic<int> AudioPackets{0};
  std::atomic<int> VideoPackets{0};
  std::atomic<int> AudioRefuse{0};  // the audio output answers ERR_BUFFER_FULL while set
  std::atomic<int> Flushes{0};
  std::atomic<int32_t> LastAudioTime{-1};
  // Starts at -9 so that "no packet yet" can be told from a packet that came with a clock time of
  // -1.
  std::atomic<int32_t> LastProcessTime{-9};  // clock time the last packet came with
  // The audio settings the audio outputs received, in order: (id, value).
  std::mutex SettingsMutex;
  std::vector<std::pair<uint32_t, int32_t>> AudioSettings;
  // The layout settings the video output received, in order: (id, value),
  // where a Rect gives its width, the effects their flags, the aspect its
  // numerator and the Update event 0; the last viewport and effects whole.
  std::vector<std::pair<uint32_t, int32_t>> VideoSettings;
  // Written under SettingsMutex, as is LastFx, so hold the lock to read them while the player may
  // still be setting the layout.
  Rect LastViewport{};
  BlitFx LastFx{};
  std::atomic<int32_t> VideoCaps{1};     // what the video output answers as its Caps
  std::atomic<int32_t> VideoSuspend{0};  // its suspend param as last set

  // Moves the list out under the lock, so an entry is returned once and the next call sees just
  // what arrived since.
  std::vector<std::pair<uint32_t, int32_t>> TakeAudioSettings() {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    return std::exchange(AudioSettings, {});
  }
  std::vector<std::pair<uint32_t, int32_t>> TakeVideoSettings() {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    return std::exchange(VideoSettings, {});
  }

  // Streams keep raw FakeFile pointers, so close them and stop the player first; otherwise a later
  // read would touch freed memory.
  void Reset() {
    for (auto& [url, file] : Files) delete file;
    Files.clear();
    InitsA = InitsB = 0;
    AudioPackets = VideoPackets = AudioRefuse = Flushes = 0;
    LastAudioTime = -1;
    LastProcessTime = -9;
    (void)TakeAudioSettings();
    (void)TakeVideoSettings();
    VideoCaps = 1;
    VideoSuspend = 0;
  }
  // Replaces and deletes an earlier file at the same url, so no stream may still have that one
  // open. The returned pointer stays owned by State and is valid until Reset or the next Add for
  // this url.
  FakeFile* Add(const std::u16string& url, const std::string& bytes) {
    auto* f = new FakeFile;
    f->Bytes = bytes;
    delete Files[url];
    Files[url] = f;
    return f;
  }
};

inline State& Fakes() {
  static State state;
  return state;
}

// --- the container ----------------------------------------------------------------------

struct Track {
  int32_t Type = PACKET_AUDIO;
  // A format tag for an audio track; for other types the reader takes the same 32 bits as the
  // pixel FourCC.
  int32_t Codec = WAVE_FORMAT_PCM;
};

struct Media {
  std::vector<Track> Tracks = std::vector<Track>(1);  // one default track
  Tick Duration = TICK_NOT_SET;
  Tick FrameTicks = 1638;  // a tenth of a second per frame of a track
  int32_t FrameSize = 1024;
  int32_t Frames = 20;      // frames per track
  // With two tracks, BigFrame 5 is the third frame of the second track: 5 % 2 = 1 and 5 / 2 = 2,
  // both counted from 0.
  int32_t BigFrame = -1;    // this frame (counted over all tracks) has BigSize bytes
  int32_t BigSize = 0;
  bool RefuseA = false;
  // At most 255 characters, since Build stores the length in one byte, and ASCII, since the reader
  // widens it byte by byte.
  std::string Redirect;     // reported as a TRED tag
};

constexpr uint32_t kFlagRefuseA = 1;

// Little-endian whatever the host, to match Get32: 0x7777 becomes the bytes 77 77 00 00.
inline void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
inline uint32_t Get32(const uint8_t* p) {
  // The casts come before the shifts because a plain uint8_t promotes to int, where p[3] << 24
  // could run into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Layout: magic (4), track count (1), padding (3), 8 bytes per track, seven 32-bit words (28),
// redirect length (1), redirect text, frames. One track without a redirect puts the first frame at
// 4 + 4 + 8 + 28 + 1 = 45. Reader_Init reads by fixed offsets, so change both together.
inline std::string Build(const Media& m) {
  std::string s = "PFK1";
  // One byte, so at most 255 tracks survive the round trip.
  s.push_back(static_cast<char>(m.Tracks.size()));
  s.append(3, '\0');
  for (const Track& t : m.Tracks) {
    s.push_back(static_cast<char>(t.Type));
    s.append(3, '\0');
    Put32(&s, static_cast<uint32_t>(t.Codec));
  }
  // Offsets from here, as Reader_Init uses them: duration 0, frame ticks 4, frame size 8, flags
  // 12, frames 16, big frame 20, big size 24, redirect length 28.
  Put32(&s, static_cast<uint32_t>(m.Duration));
  Put32(&s, static_cast<uint32_t>(m.FrameTicks));
  Put32(&s, static_cast<uint32_t>(m.FrameSize));
  Put32(&s, m.RefuseA ? kFlagRefuseA : 0);
  Put32(&s, static_cast<uint32_t>(m.Frames));
  Put32(&s, static_cast<uint32_t>(m.BigFrame));
  Put32(&s, static_cast<uint32_t>(m.BigSize));
  s.push_back(static_cast<char>(m.Redirect.size()));
  s += m.Redirect;
  const size_t frames = static_cast<size_t>(m.Frames) * m.Tracks.size();
  for (size_t k = 0; k < frames; ++k) {
    const size_t size = static_cast<int32_t>(k) == m.BigFrame ? static_cast<size_t>(m.BigSize) : static_cast<size_t>(m.FrameSize);
    // Each frame is filled with one letter, so a test can tell from the payload which frame it
    // got: frame 0 is all 'a', frame 1 all 'b', and frame 26 is 'a' again.
    s.append(size, static_cast<char>('a' + k % 26));
  }
  return s;
}

// --- PFST -------------------------------------------------------------------------------

struct FakeStream {
  // Must stay first: AsFake casts a Stream pointer straight to the whole struct.
  Stream Base;
  // Borrowed from State::Files; null while the stream is closed.
  FakeFile* File;
  filepos_t Position;
};

inline FakeStream* AsFake(Stream* s) { return reinterpret_cast<FakeStream*>(s); }

// A null url closes the stream. File and Position are cleared before the lookup, so a failed open
// also leaves the stream closed rather than on its old file.
inline ErrorCode Fake_Open(Stream* stream, const char16_t* url, uint32_t) {
  FakeStream* s = AsFake(stream);
  s->File = nullptr;
  s->Position = 0;
  if (!url) return ERR_NONE;
  auto it = Fakes().Files.find(url);
  if (it == Fakes().Files.end()) return ERR_FILE_NOT_FOUND;
  s->File = it->second;
  ++s->File->Opens;
  return ERR_NONE;
}

// Hands over what it can and explains a short read by its result. With 100 bytes, Available 40 and
// Position 30, a read of 20 yields 10 bytes and ERR_NEED_MORE_DATA; with everything available and
// Position 90 it yields 10 bytes and ERR_END_OF_FILE.
inline ErrorCode Fake_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  FakeStream* s = AsFake(stream);
  if (read) *read = 0;
  FakeFile* f = s->File;
  if (!f) return ERR_INVALID_PARAM;
  // Tests where the read starts, so one that begins before the mark and runs across it still
  // succeeds.
  if (f->DeviceErrorsFrom >= 0 && s->Position >= f->DeviceErrorsFrom) {
    ++f->DeviceErrors;
    return ERR_DEVICE;
  }
  const int64_t size = static_cast<int64_t>(f->Bytes.size());
  // Loaded once, so a test that raises it during the call can't make the limit change halfway.
  const int64_t available = f->Available.load();
  const int64_t limit = available >= 0 ? std::min(available, size) : size;
  // A seek ignores Available, so Position may lie beyond the limit; the lower clamp turns that
  // negative difference into an empty read.
  const int64_t n = std::clamp<int64_t>(limit - s->Position, 0, static_cast<int64_t>(length));
  if (n) std::memcpy(buffer, f->Bytes.data() + s->Position, static_cast<size_t>(n));
  s->Position += n;
  if (read) *read = static_cast<size_t>(n);
  // A full read is ERR_NONE even when it reaches the last byte; the end shows up on the next
  // non-empty read.
  if (n == static_cast<int64_t>(length)) return ERR_NONE;
  return s->Position < size ? ERR_NEED_MORE_DATA : ERR_END_OF_FILE;
}

// Works on the full size, also when bytes are held back or the length is reported as unknown. A
// target past the end is pulled back to it; one before the start answers -1 and leaves Position as
// it was.
inline filepos_t Fake_Seek(Stream* stream, filepos_t position, int origin) {
  FakeStream* s = AsFake(stream);
  if (!s->File) return -1;
  const filepos_t size = static_cast<filepos_t>(s->File->Bytes.size());
  const filepos_t base = origin == SEEK_ORIGIN_CURRENT ? s->Position : origin == SEEK_ORIGIN_END ? size : 0;
  const filepos_t target = base + position;
  if (target < 0) return -1;
  s->Position = std::min(target, size);
  return s->Position;
}

inline ErrorCode Fake_GetLength(FakeStream* s, uint32_t, void* out, size_t size) {
  if (!s->File || s->File->UnknownLength) return ERR_NOT_SUPPORTED;
  const filepos_t length = static_cast<filepos_t>(s->File->Bytes.size());
  // The caller must pass exactly a filepos_t; a 32-bit variable is refused rather than overrun.
  if (size != sizeof(length)) return ERR_INVALID_DATA;
  std::memcpy(out, &length, sizeof(length));
  return ERR_NONE;
}

inline ErrorCode Fake_GetContentType(FakeStream* s, uint32_t, void* out, size_t size) {
  if (!s->File || s->File->ContentType.empty()) return ERR_NOT_SUPPORTED;
  // The size arrives in bytes, while the copy takes its limit in characters.
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), s->File->ContentType.c_str());
  return ERR_NONE;
}

// --- PFKA / PFKB ---------------------------------------------------------------------------

struct FakeReader {
  Demuxer Base;
  int32_t Tracks;
  Tick FrameTicks;
  int32_t FrameSize;
  int64_t Big;      // index of the big frame, -1 none
  int64_t BigSize;
  // File offset just past the last frame, computed from the header, so it is known even when the
  // stream reports no length.
  int64_t End;
};

// Header size without the 8 bytes per track and the redirect text: magic, count with padding,
// seven words, redirect length.
constexpr int32_t kFixedHeader = 4 + 4 + 28 + 1;

// File offset of frame k; k may equal the frame count, which gives End. With DataStart 45, frames
// of 1024 and frame 2 of 3000 bytes, frame 2 starts at 45 + 2048 = 2093 and frame 3 at 45 + 3072 +
// 1976 = 5093, which is 3000 later.
inline int64_t FrameStart(const FakeReader* fr, int64_t k) {
  const int64_t extra = fr->Big >= 0 && k > fr->Big ? fr->BigSize - fr->FrameSize : 0;
  return fr->Base.DataStart + k * fr->FrameSize + extra;
}
// The frame at or after a position: its index, and the bytes to its start.
inline int64_t FrameAt(const FakeReader* fr, int64_t pos, int64_t* into) {
  int64_t rel = pos - fr->Base.DataStart;
  // Before the big frame the plain division below is enough; from its start on, its odd size has
  // to be allowed for.
  if (fr->Big >= 0 && rel >= fr->Big * fr->FrameSize) {
    if (rel < fr->Big * fr->FrameSize + fr->BigSize) {
      *into = rel - fr->Big * fr->FrameSize;
      return fr->Big;
    }
    // Past the big frame, take out its surplus so that all frames count as equal in size. In the
    // example at FrameStart, position 5093 gives rel 5048, then 5048 - 1976 = 3072, so frame 3
    // with 0 bytes into it.
    rel -= fr->BigSize - fr->FrameSize;
  }
  *into = rel % fr->FrameSize;
  return rel / fr->FrameSize;
}

// Peeks at the header in steps, as the track count and the redirect length each decide how much
// more there is. The init counter rises before any check, so refused attempts count too. Nothing
// is added to the demuxer until the whole header has been seen.
inline ErrorCode Reader_Init(FakeReader* fr, bool isA) {
  Demuxer* d = &fr->Base;
  FormatReader* r = Format_Primary(d);
  (isA ? Fakes().InitsA : Fakes().InitsB)++;
  uint8_t head[8];
  if (!r->Peek(r, 0, head, 8) || std::memcmp(head, "PFK1", 4) != 0) return ERR_INVALID_DATA;
  const int32_t n = head[4];
  // Sized for the longest redirect at once, so the second peek needs no resize and p stays valid.
  std::vector<uint8_t> h(static_cast<size_t>(kFixedHeader + 8 * n + 255));
  const int32_t fixed = kFixedHeader + 8 * n;
  if (!r->Peek(r, 0, h.data(), fixed)) return ERR_INVALID_DATA;
  const uint8_t* p = h.data() + 8 + 8 * n;
  const uint32_t flags = Get32(p + 12);
  // Refused before any stream is added, so the demuxer holds no half-built tracks when another
  // reader is tried.
  if (isA && (flags & kFlagRefuseA)) return ERR_INVALID_DATA;
  const int32_t redirect = p[28];
  if (!r->Peek(r, 0, h.data(), fixed + redirect)) return ERR_INVALID_DATA;
  fr->Tracks = n;
  fr->FrameTicks = static_cast<Tick>(Get32(p + 4));
  fr->FrameSize = static_cast<int32_t>(Get32(p + 8));
  // Widened before the multiplication, so that many frames times many tracks can't overflow 32
  // bits.
  const int64_t frames = static_cast<int64_t>(Get32(p + 16)) * n;
  // The cast to int32_t brings the stored 0xFFFFFFFF back as -1; assigned directly to the 64-bit
  // field it would be 4294967295 and pass for a real frame index.
  fr->Big = static_cast<int32_t>(Get32(p + 20));
  fr->BigSize = Get32(p + 24);
  for (int32_t i = 0; i < n; ++i) {
    DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
    if (!s) return ERR_OUT_OF_MEMORY;
    const uint8_t* t = h.data() + 8 + 8 * i;
    s->Format.Type = t[0];
    if (t[0] == PACKET_AUDIO) {
      AudioFormat& a = s->Format.Audio;
      a.FormatTag = static_cast<int32_t>(Get32(t + 4));
      a.Channels = 2;
      a.SampleRate = 44100;
      a.Bits = 16;
      a.BlockAlign = 4;
      // 44100 samples a second times the 4 bytes of a 16-bit stereo sample.
      s->Format.ByteRate = 176400;
    } else {
      s->Format.Video.Pixel.FourCC = Get32(t + 4);
      s->Format.Video.Pixel.Flags = PF_FOURCC;
      s->Format.Video.Width = 176;
      s->Format.Video.Height = 144;
    }
    // Committed after the format is filled in, so the demuxer gets the stream with its final
    // format.
    Format_CommitStream(d, s);
  }
  const uint32_t duration = Get32(p);
  // All bits set means that the header gives no duration, and the demuxer's own value is left
  // alone.
  if (duration != 0xFFFFFFFFu) d->Duration = static_cast<Tick>(duration);
  // Has to come before FrameStart below, which adds DataStart to its result.
  d->DataStart = fixed + redirect;
  fr->End = FrameStart(fr, frames);
  // Puts the input on frame 0; Reader_ReadFrame works out the frame from r->Position alone.
  r->Skip(r, d->DataStart);
  d->HeaderDone = 1;
  // Reported last, when streams, duration and DataStart are already in place for whoever handles
  // the tag. The text is a local, so its pointer is good just for the duration of the call.
  if (redirect > 0 && d->MetaHook.Fn) {
    std::u16string text(reinterpret_cast<const char*>(h.data() + fixed),
                        reinterpret_cast<const char*>(h.data() + fixed + redirect));
    d->MetaHook.Fn(d->MetaHook.Data, FOURCC("TRED"), 0, text.c_str());
  }
  return ERR_NONE;
}
inline ErrorCode ReaderA_Init(FakeReader* fr) { return Reader_Init(fr, true); }
inline ErrorCode ReaderB_Init(FakeReader* fr) { return Reader_Init(fr, false); }

// Keeps no frame counter: index, track and time all follow from r->Position, so a seek needs no
// extra bookkeeping in the reader.
inline ErrorCode Reader_ReadFrame(FakeReader* fr, FormatReader* r, QueueEntry* e) {
  Demuxer* d = &fr->Base;
  const int64_t pos = r->Position;
  // Past the last frame there is nothing to read, but the end is reported only once the input
  // itself has reached it.
  if (pos >= fr->End) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  int64_t into = 0;
  const int64_t k = FrameAt(fr, pos, &into);
  // After a seek to a byte position the input may be inside a frame. Skip to the next start and
  // return no packet; the following call then begins on a whole frame.
  if (into) {
    r->Skip(r, FrameStart(fr, k + 1) - pos);
    return ERR_DATA_NOT_FOUND;
  }
  const int64_t size = FrameStart(fr, k + 1) - pos;
  // Waits for the whole frame, unless the input has ended; then a truncated last frame is still
  // read.
  if (r->Available(r) < size && !r->Eof(r)) return ERR_NEED_MORE_DATA;
  e->Refs = r->ReadBlocks(r, static_cast<int32_t>(size));
  e->Stream = d->Streams[k % fr->Tracks];
  // Frames of one round share a time. With two tracks and 1638 ticks a frame, frames 4 and 5 both
  // get 4 / 2 = 5 / 2 = 2, so 3276. The integer division has to come before the multiplication.
  e->Time = static_cast<Tick>(k / fr->Tracks * fr->FrameTicks);
  e->Key = PACKET_KEY;
  return ERR_NONE;
}

// A negative position means seek by time, rounded down to the first frame of a round. Time 5000
// with 1638 ticks and two tracks gives 5000 / 1638 * 2 = frame 6, whose time is 4914. A given
// position is used as it is, even inside a frame, which Reader_ReadFrame sorts out.
inline ErrorCode Reader_Seek(FakeReader* fr, Tick time, filepos_t position, bool) {
  Demuxer* d = &fr->Base;
  if (position < 0) position = FrameStart(fr, static_cast<int64_t>(std::max<Tick>(time, 0)) / fr->FrameTicks * fr->Tracks);
  return Format_SeekInput(d, std::min<int64_t>(position, fr->End), SEEK_ORIGIN_START);
}

// --- PFCA / PFCB ----------------------------------------------------------------------------

struct FakeCodec {
  Codec Base;
};

// The output format is the input format with the tag changed to PCM, which fits since Process
// passes the payload on unchanged. Other packet types leave OutFormat alone.
inline ErrorCode FakeCodec_UpdateInput(Codec* c) {
  if (c->InFormat.Type == PACKET_AUDIO) {
    c->OutFormat.Type = PACKET_AUDIO;
    c->OutFormat.Audio = c->InFormat.Audio;
    c->OutFormat.Audio.FormatTag = WAVE_FORMAT_PCM;
  }
  return ERR_NONE;
}
inline void FakeCodec_Flush(Codec*) {}
// One packet in, one packet out: nothing is held back, so a call without a packet can only ask for
// more data.
inline int FakeCodec_Process(Codec* c, const Packet* packet, const FlowState*) {
  if (!packet) return ERR_NEED_MORE_DATA;
  c->PendingPacket = *packet;
  return ERR_NONE;
}
inline ErrorCode FakeCodec_Create(FakeCodec* f) {
  f->Base.UpdateInput = FakeCodec_UpdateInput;
  f->Base.Flush = FakeCodec_Flush;
  f->Base.Process = FakeCodec_Process;
  return ERR_NONE;
}

// --- PFAO / PFVO / PFTM ----------------------------------------------------------------------

// Runs on the tick count like the system timer (so tests move it with the
// hand-driven clock), but is a clock of its own.
struct FakeTimer {
  Node Base;
  // Holds the clock's value at BaseTick, not the current one; go through Timer_Now for that.
  Tick Time;          // at BaseTick
  uint32_t BaseTick;  // ms
  Fraction Speed;
  int32_t Play;
};

// Stands still at Time while paused or while the speed has no positive denominator, which also
// avoids a division by zero. Otherwise Time 0, 2000 ms since BaseTick and speed 1/2 give 2000 *
// TICKSPERSEC / 2000, one second of ticks.
inline Tick Timer_Now(const FakeTimer* t) {
  if (!t->Play || t->Speed.Den <= 0) return t->Time;
  const int64_t elapsed = static_cast<int64_t>(Time_GetTicks() - t->BaseTick) * TICKSPERSEC * t->Speed.Num /
                          (int64_t{1000} * t->Speed.Den);
  return static_cast<Tick>(t->Time + elapsed);
}
// Folds the elapsed time into Time and restarts the count. Time must be updated first, since
// Timer_Now still needs the old BaseTick.
inline void Timer_Rebase(FakeTimer* t) {
  t->Time = Timer_Now(t);
  t->BaseTick = Time_GetTicks();
}
inline ErrorCode Timer_Get(FakeTimer* t, uint32_t id, void* out, size_t size) {
  if (id == TIMER_TIME) {
    const Tick now = Timer_Now(t);
    if (size != sizeof(now)) return ERR_INVALID_DATA;
    std::memcpy(out, &now, sizeof(now));
    return ERR_NONE;
  }
  if (id == TIMER_SPEED && size == sizeof(Fraction)) {
    std::memcpy(out, &t->Speed, size);
    return ERR_NONE;
  }
  if (id == TIMER_PLAY && size == sizeof(int32_t)) {
    std::memcpy(out, &t->Play, size);
    return ERR_NONE;
  }
  return ERR_INVALID_DATA;
}
inline ErrorCode Timer_Set(FakeTimer* t, uint32_t id, const void* data, size_t size) {
  // Must precede the change: time already passed is settled at the old speed and play state, so a
  // new speed doesn't apply backwards, and a newly set time counts from this moment.
  Timer_Rebase(t);
  if (id == TIMER_TIME && size == sizeof(Tick)) std::memcpy(&t->Time, data, size);
  else if (id == TIMER_SPEED && size == sizeof(Fraction)) std::memcpy(&t->Speed, data, size);
  else if (id == TIMER_PLAY && size == sizeof(int32_t)) std::memcpy(&t->Play, data, size);
  else return ERR_INVALID_DATA;
  return ERR_NONE;
}

// Serves both PFAO and PFVO; Format.Type tells Output_Process which counters to use.
struct FakeOutput {
  Node Base;
  Pin In;
  PacketFormat Format;
  int32_t Total;
  int32_t Dropped;
  int32_t KeepAlive;
  int32_t VideoPlay;
  Node* Timer;  // audio: the output's clock
};

// Each refusal returns ERR_BUFFER_FULL before the counters, so AudioPackets and VideoPackets count
// accepted packets and a retried one counts once.
inline ErrorCode Output_Process(Node* node, const Packet* packet, const FlowState* state) {
  auto* o = reinterpret_cast<FakeOutput*>(node);
  if (!packet) return ERR_NONE;
  // Recorded before the refusals below, so it also changes for packets that are turned away.
  if (state) Fakes().LastProcessTime = state->CurrTime;
  // Paced by a clock that has a time, as every output is.
  if (state && state->CurrTime >= 0 && int64_t{packet->RefTime} - state->CurrTime > FLOW_AHEAD_LIMIT)
    return ERR_BUFFER_FULL;
  if (o->Format.Type == PACKET_AUDIO) {
    if (Fakes().AudioRefuse.load()) return ERR_BUFFER_FULL;
    ++Fakes().AudioPackets;
    Fakes().LastAudioTime = packet->RefTime;
  } else {
    ++Fakes().VideoPackets;
  }
  return ERR_NONE;
}

// Hands out the process function itself; the local variable is there so that a pointer to it can
// be copied from.
inline ErrorCode Output_GetProcess(FakeOutput*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Output_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, sizeof(fn));
  return ERR_NONE;
}

// Stores the format first and then checks it, so a refusal has to clear it again or
// Output_GetFormat would go on reporting a format that was turned down. PACKET_NONE passes, which
// lets the pin be disconnected.
inline ErrorCode AudioOut_SetFormat(FakeOutput* o, uint32_t, const void* data, size_t size) {
  if (const ErrorCode e = Flow_SetFormat(&o->Format, data, size)) return e;
  if (o->Format.Type == PACKET_NONE || o->Format.Audio.FormatTag == WAVE_FORMAT_PCM) return ERR_NONE;
  Packet_FormatClear(&o->Format);
  return ERR_INVALID_DATA;  // only PCM, refused as the wave output refuses it
}
inline ErrorCode VideoOut_SetFormat(FakeOutput* o, uint32_t, const void* data, size_t size) {
  return Flow_SetFormat(&o->Format, data, size);
}
inline ErrorCode Output_GetFormat(FakeOutput* o, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&o->Format, out, size);
}
// Registered for PFAO alone in kClasses, so Flushes doesn't count video flushes.
inline ErrorCode Output_Flush(FakeOutput*) {
  ++Fakes().Flushes;
  return ERR_NONE;
}
inline ErrorCode AudioOut_SetSetting(FakeOutput*, uint32_t id, const void* data, size_t size) {
  int32_t v = 0;
  if (size != sizeof(v)) return ERR_INVALID_DATA;
  std::memcpy(&v, data, sizeof(v));
  std::lock_guard<std::mutex> lock(Fakes().SettingsMutex);
  Fakes().AudioSettings.emplace_back(id, v);
  return ERR_NONE;
}
// Viewport and effects are kept whole and listed by one number. Other settings are listed by their
// leading four bytes, which is how a fraction comes out as its numerator. The lock covers both the
// copy and the list entry, so they stay in step.
inline ErrorCode VideoOut_SetSetting(FakeOutput*, uint32_t id, const void* data, size_t size) {
  int32_t v = 0;
  std::lock_guard<std::mutex> lock(Fakes().SettingsMutex);
  if (id == VOUT_VIEWPORT && data && size == sizeof(Rect)) {
    std::memcpy(&Fakes().LastViewport, data, size);
    v = Fakes().LastViewport.Width;
  } else if (id == VOUT_FX && data && size == sizeof(BlitFx)) {
    std::memcpy(&Fakes().LastFx, data, size);
    v = static_cast<int32_t>(Fakes().LastFx.Flags);
  } else if (data && size >= sizeof(v)) {
    std::memcpy(&v, data, sizeof(v));
  } else {
    return ERR_INVALID_DATA;
  }
  Fakes().VideoSettings.emplace_back(id, v);
  return ERR_NONE;
}
// Goes into the same list as the settings, so a test can check that the update came after them.
inline ErrorCode VideoOut_Update(FakeOutput*) {
  std::lock_guard<std::mutex> lock(Fakes().SettingsMutex);
  Fakes().VideoSettings.emplace_back(VOUT_UPDATE, 0);
  return ERR_NONE;
}
inline ErrorCode VideoOut_GetInt(FakeOutput*, uint32_t id, void* out, size_t size) {
  // VOUT_PRIMARY, the remaining id registered for this getter, answers 1.
  const int32_t v = id == VOUT_CAPS ? Fakes().VideoCaps.load() : id == VOUT_SUSPEND ? Fakes().VideoSuspend.load() : 1;
  if (!out || size != sizeof(v)) return ERR_INVALID_DATA;
  std::memcpy(out, &v, sizeof(v));
  return ERR_NONE;
}
// Kept apart from VideoSettings, so suspending leaves no entry there. The value lives in State and
// is thus shared by all PFVO instances.
inline ErrorCode VideoOut_SetSuspend(FakeOutput*, uint32_t, const void* data, size_t size) {
  int32_t v = 0;
  if (!data || size != sizeof(v)) return ERR_INVALID_DATA;
  std::memcpy(&v, data, sizeof(v));
  Fakes().VideoSuspend = v;
  return ERR_NONE;
}

// Creates the clock by class id, so kTimer has to be registered in the same Context; without it
// the output can't be created.
inline ErrorCode AudioOut_Create(FakeOutput* o) {
  o->Timer = Node_Create(o, kTimer);
  return o->Timer ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
inline void Output_Delete(FakeOutput* o) {
  Packet_FormatClear(&o->Format);
  Node_Release(o->Timer);
}

// Functions above are reached through these entries, so a new param or event needs a line in its
// class's block. A blocks beat B blocks by priority (1200 to 1100) and, for the readers, by probe
// score (300 to 200). PFKB lists no content type or extension, so it is found by its probe alone.
inline const MetaEntry kClasses[] = {
    MetaClass(kStreamClass),
    MetaSize<FakeStream>(),
    MetaText(CTEXT_SCHEMES, u"memtest,http"),
    META_METHOD(StreamVmt, Open, Fake_Open),
    META_METHOD(StreamVmt, Read, Fake_Read),
    META_METHOD(StreamVmt, Seek, Fake_Seek),
    MetaGet<Fake_GetLength>(STREAM_LENGTH),
    MetaGet<Fake_GetContentType>(STREAM_CONTENT_TYPE),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(kReaderA),
    MetaSize<FakeReader>(),
    MetaPriority(1200),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-pfk"),
    MetaText(CTEXT_EXTENSIONS, u"pfk:V"),
    MetaText(CTEXT_PROBE, u"eq(le32,'PFK1')=300"),
    META_FORMAT_MEMBER(Init, ReaderA_Init),
    META_FORMAT_MEMBER(ReadFrame, Reader_ReadFrame),
    META_FORMAT_MEMBER(Seek, Reader_Seek),
    MetaEnd(FORMAT_CLASS, true),

    MetaClass(kReaderB),
    MetaSize<FakeReader>(),
    MetaPriority(1100),
    MetaText(CTEXT_PROBE, u"eq(le32,'PFK1')=200"),
    META_FORMAT_MEMBER(Init, ReaderB_Init),
    META_FORMAT_MEMBER(ReadFrame, Reader_ReadFrame),
    META_FORMAT_MEMBER(Seek, Reader_Seek),
    MetaEnd(FORMAT_CLASS, true),

    MetaClass(kCodecA),
    MetaSize<FakeCodec>(),
    MetaPriority(1200),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x7777"),
    MetaCreate<FakeCodec_Create>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(kCodecB),
    MetaSize<FakeCodec>(),
    MetaPriority(1100),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x7777"),
    MetaCreate<FakeCodec_Create>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(kTimer),
    MetaSize<FakeTimer>(),
    MetaGet<Timer_Get>(TIMER_TIME),
    MetaSet<Timer_Set>(TIMER_TIME),
    MetaGet<Timer_Get>(TIMER_SPEED),
    MetaSet<Timer_Set>(TIMER_SPEED),
    MetaGet<Timer_Get>(TIMER_PLAY),
    MetaSet<Timer_Set>(TIMER_PLAY),
    MetaEnd(TIMER_CLASS, true),

    MetaClass(kAudioOut),
    MetaSize<FakeOutput>(),
    MetaPriority(20000),
    MetaCreate<AudioOut_Create>(),
    MetaDelete<Output_Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, FakeOutput, In),
    MetaSet<AudioOut_SetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Output_GetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Output_GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, FakeOutput, Total),
    META_STORE(OUTPUT_KEEP_ALIVE, TYPE_BOOL, FakeOutput, KeepAlive),
    MetaSet<AudioOut_SetSetting>(AOUT_STEREO),
    MetaSet<AudioOut_SetSetting>(AOUT_QUALITY),
    MetaSet<AudioOut_SetSetting>(AOUT_PREAMP),
    MetaSet<AudioOut_SetSetting>(AOUT_VOLUME),
    MetaSet<AudioOut_SetSetting>(AOUT_MUTE),
    MetaSet<AudioOut_SetSetting>(AOUT_BALANCE),
    MetaSet<AudioOut_SetSetting>(AOUT_PRELOAD),
    META_STORE(AOUT_TIMER, TYPE_NODE, FakeOutput, Timer),
    MetaEvent<Output_Flush>(FLOW_FLUSH),
    MetaEnd(AOUT_CLASS, true),

    MetaClass(kVideoOut),
    MetaSize<FakeOutput>(),
    MetaPriority(20000),
    MetaDelete<Output_Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, FakeOutput, In),
    MetaSet<VideoOut_SetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Output_GetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<Output_GetProcess>(OUTPUT_IN | PARAM_PIN_PROCESS),
    META_STORE(OUTPUT_TOTAL, TYPE_INT, FakeOutput, Total),
    META_STORE(VOUT_PLAY, TYPE_BOOL, FakeOutput, VideoPlay),
    MetaSet<VideoOut_SetSetting>(VOUT_FULLSCREEN),
    MetaSet<VideoOut_SetSetting>(VOUT_VIEWPORT),
    MetaSet<VideoOut_SetSetting>(VOUT_FX),
    MetaSet<VideoOut_SetSetting>(VOUT_ASPECT),
    MetaSet<VideoOut_SetSetting>(VOUT_CLIP),
    MetaSet<VideoOut_SetSetting>(VOUT_VISIBLE),
    MetaSet<VideoOut_SetSetting>(VOUT_AUTO_PREROTATE),
    MetaEvent<VideoOut_Update>(VOUT_UPDATE),
    MetaGet<VideoOut_GetInt>(VOUT_CAPS),
    MetaGet<VideoOut_GetInt>(VOUT_PRIMARY),
    MetaGet<VideoOut_GetInt>(VOUT_SUSPEND),
    MetaSet<VideoOut_SetSuspend>(VOUT_SUSPEND),
    MetaEnd(VOUT_CLASS),
};

// The engine's classes the player needs, the fakes and the player.
inline void RegisterAll(Context* context) {
  // Installed before the blocks below, whose reader classes carry probe expressions.
  Probe_Install(context);
  for (const MetaEntry* block :
       {g_FlowClasses, g_CodecClasses, g_OutputClasses, g_TimerClasses, g_NullOutputClasses, g_DemuxerClass,
        g_WaveBaseClass, g_WaveClasses, static_cast<const MetaEntry*>(kClasses), g_FormatManagerClass,
        g_PlayerClasses, g_PlayerPageClasses})
    Class_Register(context, block, nullptr);
}

// The clock time (0 with the default speed) of a fake timer.
inline FakeTimer* TimerOf(Node* output) {
  // Valid for a PFAO node only: the casts check nothing, and PFVO creates no timer. The output
  // keeps ownership, so don't release the result.
  return reinterpret_cast<FakeTimer*>(reinterpret_cast<FakeOutput*>(output)->Timer);
}

}  // namespace player_fakes
