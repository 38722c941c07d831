// The MPEG-1 slice and macroblock layer: I, P and B slices, intra and inter
// macroblocks, blocks and motion vectors, handed to the IDCT node.
#include <cstddef>
#include <cstring>

#include "base/byte_order.h"
#include "engine/bits/vlc.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg1/mpeg1_tables.h"

namespace {

Idct* IdctOf(Mpeg1Decoder* c) { return c->Base.Idct_; }

// The fields after an escape code, from the 22 bits at the top of bits:
// a 6-bit run, then an 8-bit level, or 0 / 0x80 and 8 more bits. Answers
// the bits they take (14 or 22).
inline int EscapeFields(uint32_t bits, int* run, int32_t* level) {
  *run = static_cast<int>(bits >> 16) & 63;
  const int32_t first = static_cast<int32_t>(bits >> 8) & 0xFF, second = static_cast<int32_t>(bits) & 0xFF;
  if (first == 0 || first == 0x80) {
    *level = first ? second - 256 : second;
    return 22;
  }
  *level = first >= 128 ? first - 256 : first;
  return 14;
}

// Reads an escaped run and level (the escape code was consumed).
inline void ReadEscape(BitReader* r, int* run, int32_t* level) {
  Bits_Refill(r);
  Bits_Skip(r, EscapeFields(Bits_Peek(r, 22), run, level));
}

// Quant times the block type's matrix, made again when the quantiser or a
// matrix changed.
template <bool Intra>
const int32_t* Multipliers(Mpeg1Decoder* c) {
  if (c->MulQuant != c->Quant) {
    const int32_t q = c->Quant;
    for (int i = 0; i < 64; ++i) {
      c->IntraMul[i] = q * c->IntraMatrix[i];
      c->NonIntraMul[i] = q * c->NonIntraMatrix[i];
    }
    c->MulQuant = q;
  }
  return Intra ? c->IntraMul : c->NonIntraMul;
}

// Dequantises and stores one coefficient at scan position pos. sign is 0
// or -1.
template <bool Intra>
inline void StoreCoefficient(int16_t* coef, const uint8_t* scan, const int32_t* mul, int pos, int32_t magnitude,
                             int32_t sign) {
  const int32_t p = (Intra ? magnitude : 2 * magnitude + 1) * mul[pos];
  const int32_t v = ((p >> (Intra ? 3 : 4)) - 1) | 1;
  coef[scan[pos]] = static_cast<int16_t>((v ^ sign) - sign);
}

// The coefficients of ReadCoefficients through the reader itself, for the
// last bytes of the data.
template <bool Intra>
int ReadCoefficientsNearEnd(Mpeg1Decoder* c, const int32_t* mul, int pos, int last) {
  BitReader local = c->Bits;
  BitReader* r = &local;
  for (;;) {
    Bits_Refill(r);
    const uint32_t sym = VlcReadT<9>(mpeg1::g_CoefNext, r);
    if (sym == mpeg1::COEF_EOB || sym == mpeg1::VLC_INVALID) break;
    int run;
    int32_t level;
    if (sym == mpeg1::COEF_ESCAPE) {
      ReadEscape(r, &run, &level);
    } else {
      run = static_cast<int>(sym >> 6);
      level = static_cast<int32_t>(sym & 63);
      // The longest code leaves a bit of the refill for the sign.
      if (Bits_ReadBit(r)) level = -level;
    }
    pos += run;
    if (pos > 63) break;
    StoreCoefficient<Intra>(c->Coef, c->Scan, mul, pos, level < 0 ? -level : level, level < 0 ? -1 : 0);
    last = ++pos;
  }
  c->Bits = local;
  return last;
}

// The AC (or, for inter blocks, all) coefficients of one block from scan
// position pos on; answers the position after the last coefficient. A run
// past position 63 ends the block.
// Away from the end of the data the bits are read straight from memory: the
// reader's word holds the four bytes before its Ptr, so its position is a
// bit count from Ptr - 4. A 64-bit window loaded at that count is shifted
// along as codes are consumed and loaded again when fewer bits than the
// longest code (17 with its sign) are left in it, or than an escape (28)
// when one comes; each code is one look-up.
// The reader is set back to the count where the block ends.
// first: the look-up of the first code (g_Coef.Short, or g_Coef.First at
// the start of a non-intra block).
template <bool Intra>
int ReadCoefficients(Mpeg1Decoder* c, int pos, int last, const mpeg1::CoefEntry* first) {
  constexpr int kLongest = 17, kEscape = 28;
  const int32_t* mul = Multipliers<Intra>(c);
  int16_t* const coef = c->Coef;
  const uint8_t* const scan = c->Scan;
  BitReader* r = &c->Bits;
  const uint8_t* base = r->Ptr - 4;
  // Windows loaded at counts up to limit lie below End, and so does the
  // reader's word at any count the window reaches (8 bytes on).
  const ptrdiff_t limit = (r->End - base - 12) * 8;
  ptrdiff_t bit = r->Used;
  if (bit > limit) {
    if (first == mpeg1::g_Coef.First && Bits_Peek(r, 1)) {
      Bits_Skip(r, 1);
      StoreCoefficient<Intra>(coef, scan, mul, 0, 1, Bits_ReadBit(r) ? -1 : 0);
      pos = last = 1;
    }
    return ReadCoefficientsNearEnd<Intra>(c, mul, pos, last);
  }
  const mpeg1::CoefEntry* table = first;
  uint64_t w = Be64(base + (bit >> 3)) << (bit & 7);
  int valid = 64 - static_cast<int>(bit & 7);  // bits of the window not consumed
  bool ended = false;
  for (;;) {
    if (valid < kLongest) {
      if (bit > limit) break;
      w = Be64(base + (bit >> 3)) << (bit & 7);
      valid = 64 - static_cast<int>(bit & 7);
    }
    const mpeg1::CoefEntry e = table[w >> (64 - mpeg1::COEF_SHORT_BITS)];
    table = mpeg1::g_Coef.Short;
    int run = e.Run;
    int32_t magnitude = e.Level, sign = e.Sign;
    int length = e.Length;
    if (run < 0) {
      if (run == mpeg1::COEF_RUN_ESCAPE) {
        if (valid < kEscape) {
          if (bit > limit) break;
          w = Be64(base + (bit >> 3)) << (bit & 7);
          valid = 64 - static_cast<int>(bit & 7);
        }
        int32_t level;
        length += EscapeFields(static_cast<uint32_t>(w >> (64 - length - 22)) & 0x3FFFFF, &run, &level);
        sign = level < 0 ? -1 : 0;
        magnitude = level < 0 ? -level : level;
      } else {
        const mpeg1::CoefEntry l =
            mpeg1::g_Coef.Long[(w >> (64 - 6 - mpeg1::COEF_LONG_BITS)) & ((1 << mpeg1::COEF_LONG_BITS) - 1)];
        // No code starts so: the reader takes it over, and consumes what
        // it always did for one.
        if (l.Run == mpeg1::COEF_RUN_INVALID) break;
        run = l.Run;
        magnitude = l.Level;
        sign = -static_cast<int32_t>((w << l.Length) >> 63);
        length = l.Length + 1;
      }
    }
    w <<= length;
    valid -= length;
    bit += length;
    pos += run;
    if (pos > 63) {
      ended = true;
      break;
    }
    StoreCoefficient<Intra>(coef, scan, mul, pos, magnitude, sign);
    last = ++pos;
  }
  const uint8_t* p = base + (bit >> 3);
  r->Word = Be32(p);
  r->Ptr = p + 4;
  r->Used = static_cast<int32_t>(bit & 7);
  return ended ? last : ReadCoefficientsNearEnd<Intra>(c, mul, pos, last);
}

void IntraMb(Mpeg1Decoder* c, int col, int row) {
  Idct* idct = IdctOf(c);
  BitReader* r = &c->Bits;
  idct->M.MbStart(idct, col, row);
  for (int b = 0; b < 6; ++b) {
    std::memset(c->Coef, 0, 64 * sizeof(int16_t));
    const int component = b < 4 ? 0 : b - 3;
    Bits_Refill(r);
    const uint32_t size = VlcReadT<9>(component == 0 ? mpeg1::g_DcLuma : mpeg1::g_DcChroma, r);
    int32_t diff = 0;
    if (size > 0 && size <= 8) {
      const int32_t v = static_cast<int32_t>(Bits_Read(r, static_cast<int>(size)));
      diff = (v >> (size - 1)) ? v : v - ((1 << size) - 1);
    }
    c->DcPred[component] += diff;
    c->Coef[0] = static_cast<int16_t>(c->DcPred[component] * 8);
    // Most intra blocks end right after their DC term.
    Bits_Refill(r);
    int end = 1;
    if (Bits_Peek(r, 2) == 0b10)
      Bits_Skip(r, 2);
    else
      end = ReadCoefficients<true>(c, 1, 1, mpeg1::g_Coef.Short);
    idct->M.IntraBlock(idct, c->Coef, end, 0);
  }
  c->ForwardMv.PredX = c->ForwardMv.PredY = 0;
  c->BackwardMv.PredX = c->BackwardMv.PredY = 0;
}

// An inter block: the first coefficient may be the short '1s' code.
int InterBlock(Mpeg1Decoder* c) {
  Bits_Refill(&c->Bits);
  return ReadCoefficients<false>(c, 0, 0, mpeg1::g_Coef.First);
}

void InterMb(Mpeg1Decoder* c, int col, int row, uint32_t type) {
  Idct* idct = IdctOf(c);
  idct->M.MbStart(idct, col, row);
  const PackedMv* fwd = c->ForwardMv.Mv[0] == MPEG1_NO_VECTOR ? nullptr : c->ForwardMv.Mv;
  const PackedMv* bwd = c->BackwardMv.Mv[0] == MPEG1_NO_VECTOR ? nullptr : c->BackwardMv.Mv;
  idct->M.MbMotion(idct, fwd, bwd);
  uint32_t pattern = 0;
  if (type & mpeg1::MB_PATTERN) {
    Bits_Refill(&c->Bits);
    pattern = VlcReadT<9>(mpeg1::g_Pattern, &c->Bits);
    if (pattern == mpeg1::VLC_INVALID) pattern = 0;
  }
  for (int b = 0; b < 6; ++b) {
    if (pattern & (32u >> b)) {
      std::memset(c->Coef, 0, 64 * sizeof(int16_t));
      idct->M.InterBlock(idct, c->Coef, InterBlock(c));
    } else {
      idct->M.InterBlock(idct, c->Coef, 0);
    }
  }
  c->DcPred[0] = c->DcPred[1] = c->DcPred[2] = 128;
}

// One motion vector component: the predictor's new value.
int ReadComponent(BitReader* r, int rsize, int pred) {
  Bits_Refill(r);
  const uint32_t sym = VlcReadT<9>(mpeg4::g_Mvd, r);
  if (sym == mpeg4::VLC_INVALID || sym <= 32) return pred;  // motion_code 0 (or no code)
  const int code = static_cast<int>(sym) - 32;
  const bool negative = Bits_ReadBit(r);
  int delta = code;
  if (rsize > 0) delta = (((code - 1) << rsize) | static_cast<int>(Bits_Read(r, rsize))) + 1;
  if (negative) delta = -delta;
  const int m = 16 << rsize;
  return ((pred + delta + m) & (2 * m - 1)) - m;
}

void MotionVectors(Mpeg1Decoder* c, Mpeg1MotionRecord* rec, int rsize, bool fullPel) {
  BitReader* r = &c->Bits;
  rec->PredX = static_cast<int16_t>(ReadComponent(r, rsize, rec->PredX));
  rec->PredY = static_cast<int16_t>(ReadComponent(r, rsize, rec->PredY));
  const int x = fullPel ? rec->PredX * 2 : rec->PredX, y = fullPel ? rec->PredY * 2 : rec->PredY;
  const PackedMv luma =
      static_cast<PackedMv>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
  const PackedMv chroma =
      static_cast<PackedMv>((static_cast<uint32_t>(static_cast<uint16_t>(y / 2)) << 16) | static_cast<uint16_t>(x / 2));
  for (int i = 0; i < 4; ++i) rec->Mv[i] = luma;
  rec->Mv[4] = rec->Mv[5] = chroma;
}

void ZeroVector(Mpeg1MotionRecord* rec) {
  rec->PredX = rec->PredY = 0;
  for (PackedMv& v : rec->Mv) v = 0;
}

// After a coded macroblock: the increment to the next one (SkipRun gets the
// macroblocks skipped before it). False when the slice ends here.
bool ReadIncrement(Mpeg1Decoder* c) {
  BitReader* r = &c->Bits;
  Bits_Refill(r);
  if (Bits_Peek(r, 8) == 0) return false;
  for (;;) {
    Bits_Refill(r);
    if (Bits_AtEnd(r)) return false;
    if (Bits_Peek(r, 1)) {
      Bits_Skip(r, 1);
      return true;
    }
    const uint32_t v = VlcReadT<9>(mpeg1::g_AddressIncrement, r);
    if (v == mpeg1::ADDR_ESCAPE) {
      c->SkipRun += 33;
    } else if (v == mpeg1::ADDR_STUFFING) {
      continue;
    } else if (v == mpeg1::VLC_INVALID) {
      return false;
    } else {
      c->SkipRun += static_cast<int32_t>(v) - 1;
      return true;
    }
    // A skip run can never pass the picture.
    if (c->SkipRun > c->MbEnd) return false;
  }
}

void Advance(Mpeg1Decoder* c, int* col, int* row) {
  if (++*col >= c->MbWidth) {
    *col = 0;
    ++*row;
  }
}

void SliceI(Mpeg1Decoder* c, int col, int row) {
  BitReader* r = &c->Bits;
  c->StampBase = c->Base.FrameCount;
  std::memset(c->MbStamp, 0, sizeof(c->MbStamp));
  while (row < c->MbHeight) {
    Bits_Refill(r);
    if (Bits_ReadBit(r) == 0) {
      // '01': intra with quantiser.
      Bits_Skip(r, 1);
      c->Quant = static_cast<int32_t>(Bits_Read(r, 5));
    }
    IntraMb(c, col, row);
    Bits_Refill(r);
    if (Bits_Peek(r, 8) == 0 || Bits_ReadBit(r) == 0) return;
    Advance(c, &col, &row);
  }
}

template <bool B>
void SliceInter(Mpeg1Decoder* c, int col, int row) {
  BitReader* r = &c->Bits;
  Idct* idct = IdctOf(c);
  c->CurrentStamp = (c->Base.FrameCount - c->StampBase) * 2;
  if (!B) c->BackwardMv.Mv[0] = MPEG1_NO_VECTOR;
  while (row < c->MbHeight) {
    const int p = row << 6 | col;
    if (c->SkipRun > 0) {
      --c->SkipRun;
      if (B) {
        const bool fwd = c->ForwardMv.Mv[0] != MPEG1_NO_VECTOR, bwd = c->BackwardMv.Mv[0] != MPEG1_NO_VECTOR;
        if (fwd && !bwd && c->ForwardMv.Mv[0] == 0 && c->ForwardMv.Mv[4] == 0) {
          idct->M.MbCopy(idct, col, row, 0);
        } else if (!fwd && bwd && c->BackwardMv.Mv[0] == 0 && c->BackwardMv.Mv[4] == 0) {
          idct->M.MbCopy(idct, col, row, 1);
        } else {
          InterMb(c, col, row, 0);
        }
      } else {
        if (c->DestPrevFrame < c->StampBase + (c->MbStamp[p] >> 1)) idct->M.MbCopy(idct, col, row, 0);
        c->ForwardMv.PredX = c->ForwardMv.PredY = 0;
      }
      c->DcPred[0] = c->DcPred[1] = c->DcPred[2] = 128;
    } else {
      if (!B) c->MbStamp[p] = static_cast<uint8_t>(c->CurrentStamp);
      Bits_Refill(r);
      uint32_t type = VlcReadT<9>(B ? mpeg1::g_MbTypeB : mpeg1::g_MbTypeP, r);
      if (type == mpeg1::VLC_INVALID) type = mpeg1::MB_INTRA;
      if (type & mpeg1::MB_QUANT) c->Quant = static_cast<int32_t>(Bits_Read(r, 5));
      if (type & mpeg1::MB_INTRA) {
        IntraMb(c, col, row);
      } else {
        if (type & mpeg1::MB_FORWARD)
          MotionVectors(c, &c->ForwardMv, c->ForwardRSize, c->FullPelForward);
        else if (B)
          c->ForwardMv.Mv[0] = MPEG1_NO_VECTOR;
        else
          ZeroVector(&c->ForwardMv);
        if (B) {
          if (type & mpeg1::MB_BACKWARD)
            MotionVectors(c, &c->BackwardMv, c->BackwardRSize, c->FullPelBackward);
          else
            c->BackwardMv.Mv[0] = MPEG1_NO_VECTOR;
        }
        InterMb(c, col, row, type);
      }
      if (!ReadIncrement(c)) return;
    }
    Advance(c, &col, &row);
    if (c->SkipRun == 0 && Bits_Left(r) < 0) return;
  }
}

}  // namespace

ErrorCode Mpeg1_DecodeSlice(Mpeg1Decoder* c, uint32_t startCode) {
  BitReader* r = &c->Bits;
  const int row = static_cast<int>((startCode - 1) & 0xFF);
  if (row >= c->MbHeight) return ERR_INVALID_DATA;
  Bits_Refill(r);
  c->Quant = static_cast<int32_t>(Bits_Read(r, 5));
  for (int guard = 0; guard < 1 << 16; ++guard) {
    Bits_Refill(r);
    if (Bits_AtEnd(r) || !Bits_ReadBit(r)) break;
    Bits_Skip(r, 8);
  }
  // The first increment places the slice's first macroblock in its row.
  int col = 0;
  for (;;) {
    Bits_Refill(r);
    if (Bits_AtEnd(r)) return ERR_INVALID_DATA;
    if (Bits_Peek(r, 1)) {
      Bits_Skip(r, 1);
      break;
    }
    const uint32_t v = VlcReadT<9>(mpeg1::g_AddressIncrement, r);
    if (v == mpeg1::ADDR_STUFFING) continue;
    if (v == mpeg1::VLC_INVALID) return ERR_INVALID_DATA;
    if (v == mpeg1::ADDR_ESCAPE) {
      col += 33;
    } else {
      col += static_cast<int>(v) - 1;
      break;
    }
    if (col >= c->MbWidth) return ERR_INVALID_DATA;
  }
  // A column past the picture would be placed outside the frame.
  if (col >= c->MbWidth) return ERR_INVALID_DATA;
  c->SkipRun = 0;
  c->DcPred[0] = c->DcPred[1] = c->DcPred[2] = 128;
  c->ForwardMv.PredX = c->ForwardMv.PredY = 0;
  c->BackwardMv.PredX = c->BackwardMv.PredY = 0;
  switch (c->PictureType) {
    case 1:
      SliceI(c, col, row);
      break;
    case 2:
      SliceInter<false>(c, col, row);
      break;
    case 3:
      SliceInter<true>(c, col, row);
      break;
    default:
      break;
  }
  return ERR_NONE;
}
