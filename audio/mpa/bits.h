// Bit-reader set-up shared by the MPEG audio layer decoders.
#pragma once

#include <cstdint>

#include "audio/bit_window.h"
#include "audio/mpa/mpa_engine.h"

// Starts the engine's reader on length bytes at data. The reader may load up
// to 4 bytes beyond them, but never at or past readableEnd (it shifts in
// zeros there), so frames at the very end of the caller's data are safe.
// state->End keeps the logical end (data + length + 4).
inline void MpaBitsInit(MpegAudioState* st, const uint8_t* data, int32_t length, const uint8_t* readableEnd) {
  Bits_Init(&st->Reader, data, static_cast<size_t>(length));
  st->End = st->Reader.End;
  if (readableEnd < st->Reader.End) st->Reader.End = readableEnd;
}

// Unread bits before the logical end (negative once reads ran past it).
inline int64_t MpaBitsLeft(const MpegAudioState* st) {
  return static_cast<int64_t>(st->End - st->Reader.Ptr) * 8 - st->Reader.Used;
}

inline bool MpaBitsPastEnd(const MpegAudioState* st) { return MpaBitsLeft(st) < 0; }

// The reader of the inner loops (Layer II samples, Layer III Huffman data):
// one refill gives at least 56 bits, enough for a Layer III pair with its
// linbits and signs (at most 19 + 2 x (13 + 1) bits), five count1
// quadruples (10 bits each) or three Layer II samples (16 bits each).
using MpaBitWindow = AudioBitWindow;
