// AAC-LC decoding of byte streams (ADTS or ADIF files, or raw blocks after an
// AudioSpecificConfig), shared by the aacdec developer tool, the benchmark
// and the tests: what a refused stream is told, and streamed decoding that
// hands each frame's planes to the caller as it is decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/aac/aac.h"
#include "audio/aac/aac_internal.h"
#include "framework/text/format.h"

// Why a stream could or could not be configured from its own header.
enum class AacOpenKind {
  Ok,          // configured; HeaderBytes to skip
  NoHeader,    // neither an ADTS header in the first 1024 bytes nor "ADIF"
  Profile,     // a header of another profile or object type than LC
  RateIndex,   // a sampling-frequency index the engine does not accept
  Damaged,     // an ADIF header that does not parse
};

struct AacOpenResult {
  AacOpenKind Kind = AacOpenKind::NoHeader;
  int HeaderBytes = 0;
  int ObjectType = 0;  // from the header (ADTS profile + 1)
  int RateIndex = 0;
};

// Aac_ParseHeader, and on a refusal the reason read from the header.
inline AacOpenResult AacOpenStream(AacState* state, const uint8_t* data, int length) {
  AacOpenResult r;
  r.HeaderBytes = Aac_ParseHeader(state, data, length);
  if (r.HeaderBytes >= 0) {
    r.Kind = AacOpenKind::Ok;
    r.ObjectType = state->ObjectType;
    r.RateIndex = state->RateIndex;
    return r;
  }
  if (length >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
    r.Kind = AacOpenKind::Damaged;
    return r;
  }
  aac::AdtsHeader h;
  if (aac::FindAdtsHeader(data, length, &h) < 0) return r;
  r.ObjectType = h.ObjectType;
  r.RateIndex = h.RateIndex;
  r.Kind = h.ObjectType != 2 ? AacOpenKind::Profile : AacOpenKind::RateIndex;
  return r;
}

// The text the tool prints for a stream that was not configured.
inline void AacOpenText(const AacOpenResult& r, char16_t* text, size_t size) {
  static const char16_t* const kProfiles[4] = {u"Main", u"Low Complexity", u"Scalable Sample Rate", u"LTP"};
  switch (r.Kind) {
    case AacOpenKind::Ok: Fmt_Print(text, size, u"configured"); break;
    case AacOpenKind::NoHeader: Fmt_Print(text, size, u"no ADTS or ADIF header"); break;
    case AacOpenKind::Profile:
      Fmt_Print(text, size, u"the AAC %s profile is not supported (only Low Complexity)",
                kProfiles[(r.ObjectType - 1) & 3]);
      break;
    case AacOpenKind::RateIndex:
      Fmt_Print(text, size, u"sampling frequency index %d is not supported", r.RateIndex);
      break;
    case AacOpenKind::Damaged: Fmt_Print(text, size, u"the ADIF header is damaged or not supported"); break;
  }
}

// Every decode call of AacDecodeFile sees at least this many bytes unless
// the file ends there: an ADTS frame is at most 8191 bytes long.
inline constexpr size_t kAacMinBuffered = 8192;

// Decodes a stream read from a file a buffer at a time. The engine is
// configured from the stream's header (the outcome in *open), or by
// Aac_ParseConfig beforehand when `configured` is set (raw blocks).
// frame(const AacState&, int32_t** planes, int planeBytes) is called after
// every decoded frame (planeBytes 0 when it gave no output). Damaged frames
// are skipped byte by byte, as the codec node does. False when reading failed.
template <typename Frame>
bool AacDecodeFile(AacState* state, std::FILE* in, bool configured, AacOpenResult* open, Frame&& frame) {
  std::vector<uint8_t> buffer(1 << 16);
  size_t begin = 0, end = 0;
  bool eof = false;
  auto fill = [&]() {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    // The engine's reader may look 4 bytes past the data: keep 8 zeros.
    while (!eof && end + 8 < buffer.size()) {
      const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - 8 - end, in);
      end += got;
      eof = got == 0;
    }
    std::memset(buffer.data() + end, 0, 8);
    return !std::ferror(in);
  };
  if (!fill()) return false;
  if (!configured) {
    *open = AacOpenStream(state, buffer.data(), static_cast<int>(end));
    if (open->Kind != AacOpenKind::Ok) return true;
    begin = static_cast<size_t>(open->HeaderBytes);
  }
  for (;;) {
    if (!eof && end - begin < kAacMinBuffered && !fill()) return false;
    if (begin >= end) return true;
    int32_t* planes[AAC_MAX_CHANNELS];
    int bytes = 0;
    const int used = Aac_DecodeFrame(state, buffer.data() + begin, static_cast<int>(end - begin), planes, &bytes);
    if (used == 0) {
      ++begin;  // damaged: resynchronise byte by byte
      continue;
    }
    begin += static_cast<size_t>(used);
    frame(static_cast<const AacState&>(*state), planes, bytes);
  }
}
