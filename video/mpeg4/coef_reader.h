// The block reader loop the decoders of the family share: (last, run,
// level) events of one block, read through a 64-bit bit window with one
// look-up per code (mpeg4::CoefEntry). Escapes are decoded from the window
// by the decoder's own rules; a code too long for the look-up, a bit
// pattern no code starts and the last bytes of the data go through the
// decoder's reader-based event instead, so every event decodes exactly as
// that one does.
#pragma once

#include <cstdint>

#include "engine/bits/bitreader.h"
#include "engine/bits/vlc.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace mpeg4 {

struct CoefEvent {
  int Last, Run, Level;
  bool Raw;  // a fixed-length escape level, which some decoders dequantise apart
};

// Where a level came from, for the store: a code of the look-up (its
// magnitude is at most 31, so that no dequantised value of it needs
// saturation), another code or escape, or a fixed-length escape.
enum class CoefFrom { Short, Escape, Raw };

// The event of a run/level symbol (last << 11 | run << 5 | level), its
// level still unsigned.
inline CoefEvent EventOfSymbol(uint32_t sym) {
  return CoefEvent{static_cast<int>(sym >> 11 & 1), static_cast<int>((sym >> 5) & 63), static_cast<int>(sym & 31),
                   false};
}

// The run/level code of an escape of the first two kinds, found in `bits`
// after `skip` mode bits: 1 with its event (level unsigned, *negative its
// sign) and the bits it takes after the escape code in *length; -1 for
// another escape (invalid data); 0 for a code the look-up does not hold.
inline int EscapedCode(const CoefEntry* table, uint64_t bits, int skip, CoefEvent* ev, bool* negative,
                       int* length) {
  const CoefEntry e = table[(bits << skip) >> (64 - COEF_BITS)];
  if (e.Level == 0) return e.Length ? -1 : 0;
  *negative = e.Level < 0;
  *ev = CoefEvent{e.Last, e.Run, e.Level < 0 ? -e.Level : e.Level, false};
  *length = skip + e.Length;
  return 1;
}

// One symbol of a VLC table (engine/bits/vlc.h, 9-bit first level, at
// most three levels) from the top of `bits`, as VlcReadT reads it from a
// reader: the bits it takes go to *length.
inline uint32_t VlcReadBits(const uint16_t* table, uint64_t bits, int* length) {
  uint32_t e = table[bits >> (64 - 9)];
  int used = 0, width = 9;
  for (int level = 1; e >= VLC_LINK && level < 3; ++level) {
    const uint16_t* sub = table + (e & 0x3FF) * 8;
    used += width;
    width = static_cast<int>((e >> 10) & 15);
    e = sub[(bits << used) >> (64 - width)];
    table = sub;
  }
  *length = used + static_cast<int>(e >> 12);
  return e & 0xFFF;
}

// Policy provides
//   static constexpr int kEventBits: bits the longest event read from the
//     window takes (escape included; at most 57)
//   static constexpr uint32_t kFirstNonCode: the least symbol of Vlc that is no
//     run/level code (escape, invalid)
//   const uint16_t* Vlc: the run/level codes as a VLC table
//   int Escape(uint64_t bits, CoefEvent* ev, int* length): the event whose
//     escape code was just read (bits: the window after it); answers 1
//     (ev and the bits taken after the escape code in *length), 0 (the
//     reader is to decode the whole event) or -1 (invalid data)
//   bool Event(BitReader* r, CoefEvent* ev): one event through the reader;
//     false on invalid data
// put(raster index, level, CoefFrom) stores a coefficient. Answers the scan
// position after the last coefficient, or 65 when the data is invalid or
// a run leaves the block. The reader ends after the last code read.
template <typename Policy, typename Put>
int ReadCoefBlock(BitReader* r, const CoefEntry* table, const uint8_t* scan, int pos, const Policy& policy, Put put) {
  BitWindow w;
  bool open = BitWindow_Open(&w, r);
  for (;;) {
    int last, level;
    CoefFrom from = CoefFrom::Short;
    CoefEntry e{};
    if (open && BitWindow_Ensure(&w, Policy::kEventBits)) e = table[w.Bits >> (64 - COEF_BITS)];
    if (e.Level != 0) {
      // The common case, kept apart from the others so that the event
      // stays in registers; one test finds both the last code and a run
      // past the block.
      BitWindow_Skip(&w, e.Length);
      pos += e.Run;
      if (pos + (e.Last << 6) < 64) {
        put(scan[pos], e.Level, CoefFrom::Short);
        ++pos;
        continue;
      }
      last = e.Last;
      level = e.Level;
    } else {
      CoefEvent ev;
      int got = 0;  // 1: from the window; 0: through the reader; -1: invalid
      if (e.Length != 0) {
        int length = 0;
        got = policy.Escape(w.Bits << e.Length, &ev, &length);
        if (got > 0) BitWindow_Skip(&w, e.Length + length);
      } else if (open && w.Valid >= Policy::kEventBits) {
        // A code longer than the look-up's, through the VLC table; a
        // pattern no code starts is left to the reader.
        int length = 0;
        const uint32_t sym = VlcReadBits(policy.Vlc, w.Bits, &length);
        if (sym < Policy::kFirstNonCode) {
          ev = EventOfSymbol(sym);
          if ((w.Bits << length) >> 63) ev.Level = -ev.Level;
          BitWindow_Skip(&w, length + 1);
          got = 1;
        }
      }
      if (got <= 0 && open) {
        BitWindow_Close(&w, r);
        open = false;
      }
      if (got < 0) return 65;
      if (got == 0) {
        if (!policy.Event(r, &ev)) return 65;
        open = BitWindow_Open(&w, r);
      }
      pos += ev.Run;
      last = ev.Last;
      level = ev.Level;
      from = ev.Raw ? CoefFrom::Raw : CoefFrom::Escape;
    }
    // A run past the block's last position ends the block as invalid data
    // (it would write beyond the 64 coefficients).
    if (pos >= 64 || last) {
      if (open) BitWindow_Close(&w, r);
      if (pos >= 64) return 65;
      put(scan[pos], level, from);
      return pos + 1;
    }
    put(scan[pos], level, from);
    ++pos;
  }
}

}  // namespace mpeg4
