// The reader of elementary MPEG audio files: the first frame header gives
// the stream's format; a Xing (or Info) or VBRI header in that frame gives the frame
// count, the data size and a table for seeking. The data itself is cut into
// packets by the raw-audio base.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "audio/mpa/mpa_decoder.h"
#include "base/byte_order.h"
#include "engine/demux/demux_reader.h"
#include "engine/tags/id3.h"
#include "framework/runtime/muldiv.h"

namespace {

// Candidate bytes examined for a frame start: files without an ID3 tag may
// carry tens of kilobytes of other data (a foreign tag, a picture) first.
constexpr int32_t kScanBytes = 64 * 1024;
constexpr int32_t kMaxFrame = 2048;           // bytes of the longest frame (free format included)
constexpr int32_t kChainFrames = 3;           // consecutive frames that make a stream
// Behind other data, where chance agreement is likelier to be met, the
// frames that make a stream; a short file is not excused from them.
constexpr int32_t kLateChainFrames = 6;
// Also covers a Xing header behind the last candidate, and the frames that
// confirm it.
constexpr int32_t kHeadBytes = kScanBytes + kLateChainFrames * kMaxFrame + 256;
constexpr int32_t kVbriOffset = 36;           // from the frame start

// Bit rates in kbit/s: MPEG-1 Layers I, II, III; MPEG-2 Layer I; MPEG-2
// Layers II and III. Index 15 is no rate.
constexpr int16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr int32_t kSampleRates[4] = {44100, 48000, 32000, 99999};

struct FrameInfo {
  int32_t FormatTag = 0x55;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t ByteRate = 0;
  int32_t SamplesPerFrame = 0;
  int32_t SideInfo = 0;
};

// The first frame start among the first kScanBytes bytes from `from`: a
// byte 0xFF followed by one with its top three bits set and a layer other
// than 00.
int32_t FindFrame(const uint8_t* data, int32_t length, int32_t from = 0) {
  const int32_t last = length - 4 < kScanBytes ? length - 4 : kScanBytes;
  for (int32_t i = from; i < last; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t b = data[i + 1];
    if ((b & 0xE0) == 0xE0 && (b & 0x06) != 0) return i;
    ++i;  // the failed second byte is passed over too
  }
  return -1;
}

// The bits a stream's frames share: sync, version, layer, sampling rate.
constexpr uint32_t kStreamBits = 0xFFFE0C00u;

// A header that can start a frame: no reserved version, layer, bit rate
// (15) or sampling rate.
bool ValidHeader(uint32_t h) {
  return (h & 0xFFE00000u) == 0xFFE00000u && (h >> 19 & 3) != 1 && (h >> 17 & 3) != 0 && (h >> 12 & 15) != 15 &&
         (h >> 10 & 3) != 3;
}

// The length of the frame whose header is at data[at] (padding included);
// a free-format frame runs to the next header of the same stream and bit
// rate within kMaxFrame bytes. 0 when it cannot be told from the data.
int32_t FrameLength(const uint8_t* data, int32_t length, int32_t at) {
  const uint32_t h = Be32(data + at);
  const int version = h >> 19 & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = 4 - (h >> 17 & 3);
  const bool mpeg1 = version == 3;
  const int32_t rate = kSampleRates[h >> 10 & 3] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int32_t padding = h >> 9 & 1;
  const int row = mpeg1 ? layer - 1 : layer == 1 ? 3 : 4;
  const int32_t bitRate = kBitRates[row][h >> 12 & 15] * 1000;
  if (bitRate == 0) {
    for (int32_t next = at + 4; next + 4 <= length && next - at <= kMaxFrame; ++next)
      if ((Be32(data + next) & 0xFFFEFC00u) == (h & 0xFFFEFC00u)) return next - at;
    return 0;
  }
  if (layer == 1) return (12 * bitRate / rate + padding) * 4;
  return (layer == 3 && !mpeg1 ? 72 : 144) * bitRate / rate + padding;
}

// Whether the frame at data[at] starts a stream: kChainFrames frames in a
// row whose headers agree in version, layer and sampling rate, or fewer
// that end exactly where a file held in full ends. A frame that is not the
// data's first byte needs kLateChainFrames in a row: two headers that
// agree by chance in random bytes are no stream.
bool StartsStream(const uint8_t* data, int32_t length, int32_t at, bool whole) {
  const uint32_t first = Be32(data + at);
  if (!ValidHeader(first)) return false;
  const bool late = at > 0;
  const int chain = late ? kLateChainFrames : kChainFrames;
  for (int frames = 0; frames < chain; ++frames) {
    if (whole && !late && at == length) return frames > 0;
    if (at + 4 > length) return false;
    const uint32_t h = Be32(data + at);
    if (!ValidHeader(h) || (h & kStreamBits) != (first & kStreamBits)) return false;
    const int32_t frame = FrameLength(data, length, at);
    if (frame < 4) return false;
    at += frame;
  }
  return true;
}

// The first frame start that starts a stream; -1 when none does.
int32_t FindStream(const uint8_t* data, int32_t length, bool whole) {
  for (int32_t at = FindFrame(data, length); at >= 0; at = FindFrame(data, length, at + 1))
    if (StartsStream(data, length, at, whole)) return at;
  return -1;
}

FrameInfo ParseHeader(const uint8_t* h) {
  FrameInfo f;
  const int version = h[1] >> 3 & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = 4 - (h[1] >> 1 & 3);
  const bool mpeg1 = version == 3;
  f.SampleRate = kSampleRates[h[2] >> 2 & 3];
  if (version == 2) f.SampleRate /= 2;
  if (version < 2) f.SampleRate /= 4;
  const int row = mpeg1 ? layer - 1 : layer == 1 ? 3 : 4;
  f.ByteRate = kBitRates[row][h[2] >> 4] * 125;
  f.FormatTag = layer == 3 ? 0x55 : 0x50;
  const bool mono = (h[3] >> 6) == 3;
  f.Channels = mono ? 1 : 2;
  f.SamplesPerFrame = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
  f.SideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return f;
}

// A Xing header at frame + 4 + side information; "Info" is the same header
// in a constant-rate file. That frame holds no sound and may be coded at
// another bit rate than the stream, so without its frame count a short file
// would be timed by the wrong rate.
void ReadXing(MpegAudioFile* m, const uint8_t* p, const uint8_t* end) {
  if (end - p < 8 || (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0)) return;
  const uint32_t flags = Be32(p + 4);
  p += 8;
  if (flags) m->HasVbrHeader = 1;
  if (flags & 1) {
    if (end - p < 4) return;
    m->FrameCount = static_cast<int32_t>(Be32(p));
    p += 4;
  }
  if (flags & 2) {
    if (end - p < 4) return;
    m->DataBytes = static_cast<int32_t>(Be32(p));
    p += 4;
  }
  if (flags & 4) {
    if (end - p < 100) return;
    std::memcpy(m->Toc, p, 100);
    bool rising = m->Toc[99] != 0;
    for (int i = 1; i < 100 && rising; ++i) rising = m->Toc[i] >= m->Toc[i - 1];
    m->TocValid = rising;
  }
}

// A VBRI header at frame + 36; its table is read through the reader, which
// stands at frame + 36 + 26 afterwards.
void ReadVbri(MpegAudioFile* m, FormatReader* r, const uint8_t* p, const uint8_t* end) {
  if (end - p < 26 || std::memcmp(p, "VBRI", 4) != 0) return;
  m->DataBytes = static_cast<int32_t>(Be32(p + 10));
  m->FrameCount = static_cast<int32_t>(Be32(p + 14));
  m->HasVbrHeader = 1;
  const uint32_t count = Be16(p + 18);
  const int32_t scale = static_cast<int32_t>(Be16(p + 20));
  const uint32_t entrySize = Be16(p + 22);
  m->VbriFramesPerEntry = static_cast<int32_t>(Be16(p + 24));
  // Entries of 1 to 4 bytes only; without entries there is no table.
  if (count == 0 || entrySize < 1 || entrySize > 4) return;
  const int32_t entries = static_cast<int32_t>(count) + 1;
  auto* table = static_cast<int32_t*>(std::malloc(static_cast<size_t>(entries) * sizeof(int32_t)));
  if (!table) return;
  for (int32_t i = 0; i < entries; ++i) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < entrySize; ++b) value = value << 8 | static_cast<uint32_t>(r->Read8(r) & 0xFF);
    const int64_t bytes = int64_t{value} * scale;
    table[i] = static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes);
  }
  if (r->Eof(r)) {  // the file ends inside the table
    std::free(table);
    return;
  }
  m->VbriTable = table;
  m->VbriEntries = entries;
}

// Copies the head of the data (up to kHeadBytes) without taking it: the
// reader loads it and keeps it, so that an input that cannot seek back (a
// radio stream) still has those bytes for the frames. Answers the count.
int32_t PeekHead(FormatReader* r, uint8_t* head) {
  while (!r->Peek(r, 0, nullptr, kHeadBytes)) {
    const int32_t before = r->Available(r);
    if (before == READER_AVAILABLE_AT_END) break;
    (void)Reader_LoadBlock(r, true);
    if (r->Available(r) == before) break;  // nothing came (no block to load into)
  }
  // The most that is held: all of it, or found by halving.
  int32_t low = 0, high = kHeadBytes;
  while (low < high) {
    const int32_t mid = low + (high - low + 1) / 2;
    if (r->Peek(r, 0, nullptr, mid))
      low = mid;
    else
      high = mid - 1;
  }
  return low > 0 && r->Peek(r, 0, head, low) ? low : 0;
}

}  // namespace

ErrorCode MpaFile_Init(MpegAudioFile* m) {
  RawAudioFormat* raw = &m->Base;
  Demuxer* d = &raw->Base;
  MpaFile_Done(m);
  m->HasVbrHeader = m->FrameCount = m->TocValid = m->VbriFramesPerEntry = 0;
  (void)Id3_ReadFileTags(raw);
  const filepos_t start = d->DataStart;
  m->DataBytes = d->FileSize > start ? static_cast<int32_t>(d->FileSize - start > INT32_MAX ? INT32_MAX : d->FileSize - start) : 0;

  FormatReader* r = Format_Primary(d);
  // Not cleared: only the bytes PeekHead copies are read.
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHeadBytes]);
  if (!buffer) return ERR_OUT_OF_MEMORY;
  uint8_t* head = buffer.get();
  const int32_t got = PeekHead(r, head);
  // Data without frames in a row near its start is no MPEG audio (random
  // bytes hold many a lone frame header): refused, so that the file is
  // reported as of no known format.
  const int32_t at = got > 0 ? FindStream(head, got, got < kHeadBytes) : -1;
  if (at < 0) return ERR_INVALID_DATA;
  FrameInfo f = ParseHeader(head + at);
  ReadXing(m, head + at + 4 + f.SideInfo, head + got);
  if (!m->HasVbrHeader && r->Seek(r, start + at + kVbriOffset + 26, SEEK_ORIGIN_START) == ERR_NONE)
    ReadVbri(m, r, head + at + kVbriOffset, head + got);

  if (m->FrameCount > 0 && f.SampleRate > 0) {
    const int64_t duration = MulDiv64(int64_t{f.SamplesPerFrame} * TICKSPERSEC, m->FrameCount, f.SampleRate);
    d->Duration = static_cast<Tick>(duration > INT32_MAX ? INT32_MAX : duration);  // a claimed count of days stops at the tick range
    if (m->DataBytes > 0 && d->Duration > 0)
      f.ByteRate = static_cast<int32_t>(int64_t{m->DataBytes} * TICKSPERSEC / d->Duration);
  }
  (void)r->Seek(r, start, SEEK_ORIGIN_START);
  return Format_RawAudioAddStream(raw, f.FormatTag, f.SampleRate, f.Channels, f.ByteRate);
}

void MpaFile_Done(MpegAudioFile* m) {
  std::free(m->VbriTable);
  m->VbriTable = nullptr;
  m->VbriEntries = 0;
}

filepos_t MpaFile_SeekPosition(const MpegAudioFile* m, Tick time) {
  const Demuxer* d = &m->Base.Base;
  const int64_t duration = d->Duration;
  if (duration <= 0 || time <= 0) return -1;
  if (time > duration) time = static_cast<Tick>(duration);
  const filepos_t start = d->DataStart;
  if (m->VbriTable && m->VbriEntries > 0) {
    const int64_t step = duration / m->VbriEntries;
    if (step > 0) {
      filepos_t position = start;
      int64_t remaining = time;
      int64_t entry = 0;
      for (int32_t i = 0; remaining > 0 && i < m->VbriEntries; ++i) {
        entry = m->VbriTable[i];
        position += entry;
        remaining -= step;
      }
      // remaining <= 0 unless the table ended first: back within the last entry.
      if (remaining < 0) position += entry * remaining / step;
      return position;
    }
  }
  if (m->TocValid && m->DataBytes > 0) {
    int64_t p = int64_t{time} * 100 / duration;
    if (p > 99) p = 99;
    const int64_t a = m->Toc[p], b = p == 99 ? 256 : m->Toc[p + 1];
    // The share of the percent step that time lies into, times 100: the
    // step is Duration / 100 long.
    const int64_t within = (time - duration * p / 100) * 100 * (b - a) * 1024 / duration;
    return start + int64_t{m->DataBytes} * (a * 1024 + within) / (1 << 18);
  }
  return -1;
}

ErrorCode MpaFile_Seek(MpegAudioFile* m, Tick time, filepos_t position, bool exact) {
  Demuxer* d = &m->Base.Base;
  if (position < 0 && time > 0 && d->Duration > 0) {
    if (time > d->Duration) time = d->Duration;
    position = MpaFile_SeekPosition(m, time);
  }
  return Format_RawAudioSeek(&m->Base, time, position, exact);
}
