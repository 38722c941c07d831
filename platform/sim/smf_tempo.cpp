#include "platform/sim/smf_tempo.h"

#include <algorithm>
#include <climits>

#include "base/byte_order.h"

namespace {

constexpr int64_t kDefaultTempo = 500000;  // microseconds per quarter note (120 per minute)
// Songs longer than this many ticks (months at any usual division) are
// refused: it keeps every product of ticks and tempo within 64 bits.
constexpr int64_t kMaxTick = INT32_MAX;

// A variable-length quantity of at most four bytes; false past end.
bool ReadVarLen(const uint8_t*& p, const uint8_t* end, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Walks one track's events; adds its tempo changes and answers its last tick.
bool ReadTrack(const uint8_t* p, const uint8_t* end, std::vector<SmfTempoChange>* tempo, int64_t* lastTick) {
  int64_t tick = 0;
  uint8_t status = 0;
  while (p < end) {
    uint32_t delta = 0;
    if (!ReadVarLen(p, end, &delta)) return false;
    tick += delta;
    if (tick > kMaxTick || p >= end) return false;
    uint8_t b = *p;
    if (b & 0x80) {
      ++p;
    } else {
      if (!status) return false;  // running status with nothing to run on
      b = status;
    }
    if (b == 0xFF) {
      if (p >= end) return false;
      const uint8_t type = *p++;
      uint32_t length = 0;
      if (!ReadVarLen(p, end, &length) || length > static_cast<size_t>(end - p)) return false;
      if (type == 0x51 && length == 3) {
        const int64_t micros = static_cast<int64_t>(p[0]) << 16 | p[1] << 8 | p[2];
        if (micros > 0) tempo->push_back({tick, micros});
      }
      p += length;
      status = 0;
      *lastTick = std::max(*lastTick, tick);
      if (type == 0x2F) return true;  // end of track
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      uint32_t length = 0;
      if (!ReadVarLen(p, end, &length) || length > static_cast<size_t>(end - p)) return false;
      p += length;
      status = 0;
    } else if (b >= 0xF0) {
      return false;  // system common and real-time messages do not belong in a file
    } else {
      status = b;
      const size_t data = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 1 : 2;
      if (data > static_cast<size_t>(end - p)) return false;
      p += data;
    }
    *lastTick = std::max(*lastTick, tick);
  }
  return true;
}

}  // namespace

bool Smf_ReadTiming(const uint8_t* bytes, size_t size, SmfTiming* timing) {
  *timing = SmfTiming{};
  if (size < 14 || Be32(bytes) != 0x4D546864) return false;  // "MThd"
  const uint32_t headerLength = Be32(bytes + 4);
  if (headerLength < 6 || headerLength > size - 8) return false;
  timing->Format = static_cast<int32_t>(Be16(bytes + 8));
  timing->Tracks = static_cast<int32_t>(Be16(bytes + 10));
  const uint32_t division = Be16(bytes + 12);
  if (timing->Format > 2 || timing->Tracks == 0 || division == 0) return false;
  if (division & 0x8000) {
    const int fps = -static_cast<int8_t>(division >> 8);
    const int perFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || perFrame == 0) return false;
    // 29 stands for 29.97 frames a second; the kit's player counts 29 too.
    timing->TicksPerSecond = static_cast<int64_t>(fps) * perFrame;
  } else {
    timing->Division = static_cast<int32_t>(division);
  }
  size_t at = 8 + headerLength;
  int32_t found = 0;
  std::vector<SmfTempoChange> tempo;
  while (found < timing->Tracks && size - at >= 8) {
    const uint32_t id = Be32(bytes + at);
    const uint32_t length = Be32(bytes + at + 4);
    if (length > size - at - 8) return false;
    const uint8_t* data = bytes + at + 8;
    if (id == 0x4D54726B) {  // "MTrk"; other chunks are passed over
      if (!ReadTrack(data, data + length, &tempo, &timing->LastTick)) return false;
      ++found;
    }
    at += 8 + length;
  }
  if (found < timing->Tracks) return false;
  std::stable_sort(tempo.begin(), tempo.end(),
                   [](const SmfTempoChange& a, const SmfTempoChange& b) { return a.Tick < b.Tick; });
  if (tempo.empty() || tempo.front().Tick > 0) tempo.insert(tempo.begin(), {0, kDefaultTempo});
  timing->Tempo = std::move(tempo);
  return true;
}

namespace {

// Microseconds of ticks at a tempo: ticks below 2^31, tempo below 2^24,
// division and SMPTE rate below 2^15, so no product leaves 64 bits.
int64_t SpanMicros(const SmfTiming& t, int64_t ticks, int64_t tempo) {
  if (t.TicksPerSecond > 0) return ticks * 1000000 / t.TicksPerSecond;
  return ticks * tempo / t.Division;
}

}  // namespace

int64_t Smf_TickToMicros(const SmfTiming& t, int64_t tick) {
  if (t.TicksPerSecond > 0) return SpanMicros(t, tick, 0);
  int64_t micros = 0;
  for (size_t i = 0; i < t.Tempo.size(); ++i) {
    const int64_t from = t.Tempo[i].Tick;
    if (from >= tick) break;
    const int64_t to = i + 1 < t.Tempo.size() ? std::min(t.Tempo[i + 1].Tick, tick) : tick;
    micros += SpanMicros(t, to - from, t.Tempo[i].MicrosPerQuarter);
  }
  return micros;
}

int64_t Smf_MicrosToTick(const SmfTiming& t, int64_t micros) {
  if (micros <= 0) return 0;
  if (micros >= Smf_TickToMicros(t, t.LastTick)) return t.LastTick;
  if (t.TicksPerSecond > 0) return micros * t.TicksPerSecond / 1000000;
  int64_t elapsed = 0;
  for (size_t i = 0; i < t.Tempo.size(); ++i) {
    const int64_t from = t.Tempo[i].Tick;
    const int64_t tempo = t.Tempo[i].MicrosPerQuarter;
    if (i + 1 < t.Tempo.size()) {
      const int64_t span = SpanMicros(t, t.Tempo[i + 1].Tick - from, tempo);
      if (elapsed + span <= micros) {
        elapsed += span;
        continue;
      }
    }
    return from + (micros - elapsed) * t.Division / tempo;
  }
  return 0;
}
