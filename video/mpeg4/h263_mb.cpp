// The macroblock layer of the H.263 decoders: the I- and P-picture loops
// with their group-of-blocks headers, intra macroblocks with a fixed-length
// DC, and the coefficient decoding with the H.263 escape.
#include <algorithm>
#include <cstring>

#include "video/mpeg4/h263.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace {

H263Decoder* AsH263(Mpeg4Codec* c) { return reinterpret_cast<H263Decoder*>(c); }
Idct* IdctOf(Mpeg4Codec* c) { return c->Base.Idct_; }
int Column(int p) { return p & 63; }
int Row(int p) { return p >> 6; }

constexpr int kBlockInvalid = 1;  // H263_ReadBlock's answer for a block that cannot be decoded

int Dequantise(int level, int q) {
  const int add = (q & 1) ? q : q - 1;
  const int magnitude = 2 * q * std::abs(level) + add;
  return std::clamp(level < 0 ? -magnitude : magnitude, -2048, 2047);
}

// Common start of a macroblock: false when the picture ends here. A group
// of blocks header moves *p on to the macroblock it names.
bool NextMacroblock(Mpeg4Codec* c, int* p) {
  BitReader* r = &c->Bits;
  Bits_Refill(r);
  if (c->Corrupt || Bits_Left(r) <= 0) return false;
  while (Bits_Peek(r, 16) == 0) {
    const int index = AsH263(c)->Slices ? H263_SliceHeader(c) : H263_GobHeader(c);
    if (index >= c->MbLimit || Bits_Left(r) <= 0) return false;
    *p = index;
    Bits_Refill(r);
  }
  return true;
}

// Block b of an overlapped macroblock's coefficients.
int16_t* ObmcBlock(H263Decoder* h, int b) {
  auto* area = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(h->ObmcArea) + 15) & ~uintptr_t{15});
  return area + 128 * b;
}

// The coded blocks of an inter macroblock (Cbp) read into the decoder's
// blocks before their prediction is made; lengths 0 for uncoded blocks.
// False on invalid data (Corrupt set).
bool ReadObmcResidual(Mpeg4Codec* c, int lengths[6]) {
  H263Decoder* h = AsH263(c);
  int16_t* const block = c->Block;
  for (int b = 0; b < 6; ++b) {
    lengths[b] = 0;
    if (!(c->Cbp & (32 >> b))) continue;
    c->Block = ObmcBlock(h, b);
    std::memset(c->Block, 0, 64 * sizeof(int16_t));
    const int end = H263_ReadBlock(c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0);
    c->Block = block;
    if (end > 0) {
      c->Corrupt = 1;
      return false;
    }
    lengths[b] = end + 64;
  }
  return true;
}

}  // namespace

namespace {

// Skips 16 zero bits, then the bits up to the 1 that ends a group or slice
// start code; false when the data ends first.
bool SkipStartCode(BitReader* r) {
  Bits_Skip(r, 16);
  Bits_Refill(r);
  while (!Bits_ReadBit(r)) {
    if (Bits_Left(r) <= 0) return false;
    Bits_Refill(r);
  }
  return true;
}

}  // namespace

int H263_SliceAddressBits(const Mpeg4Codec* c) {
  // By the number of macroblocks of the picture.
  static constexpr int kMaxAddress[6] = {47, 98, 395, 1583, 6335, 9215};
  static constexpr int kAddressBits[6] = {6, 7, 9, 11, 13, 14};
  const int count = c->MbWidth * c->MbHeight;
  int k = 0;
  while (k < 5 && count - 1 > kMaxAddress[k]) ++k;
  return kAddressBits[k];
}

int H263_SliceHeader(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  if (!SkipStartCode(r)) return c->MbLimit;
  const int count = c->MbWidth * c->MbHeight;
  (void)Bits_Read(r, 1);  // SEPB1
  const int number = static_cast<int>(Bits_Read(r, H263_SliceAddressBits(c)));
  if (count > 1584) (void)Bits_Read(r, 1);  // SEPB2
  const int q = static_cast<int>(Bits_Read(r, 5));
  if (q) c->Quant = q;
  (void)Bits_Read(r, 1 + 2);  // SEPB3, GFID
  if (number >= count || c->MbWidth <= 0) return c->MbLimit;
  Mpeg4_ResetPrediction(c);
  c->PacketStart = (number % c->MbWidth) | (number / c->MbWidth) << 6;
  return c->PacketStart;
}

int H263_GobHeader(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  if (!SkipStartCode(r)) return c->MbLimit;
  int row = static_cast<int>(Bits_Read(r, 5));
  (void)Bits_Read(r, 2);  // GFID
  const int q = static_cast<int>(Bits_Read(r, 5));
  if (q) c->Quant = q;
  if (c->MbWidth >= 26) row *= 2;
  if (c->MbWidth > 50) row *= 2;
  Mpeg4_ResetPrediction(c);
  c->PacketStart = row << 6;
  return c->PacketStart;
}

int H263_ReadBlock(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int pos) {
  const H263Decoder* h = AsH263(c);
  BitReader* r = &c->Bits;
  int16_t* block = c->Block;
  const int q = c->Quant;
  for (;;) {
    Bits_Refill(r);
    const uint32_t sym = VlcReadT<9>(table, r);
    int last, run, level;
    if (sym == mpeg4::TCOEF_ESCAPE) {
      if (h->FlvVersion == 1) {
        const bool wide = Bits_ReadBit(r) != 0;
        last = static_cast<int>(Bits_ReadBit(r));
        run = static_cast<int>(Bits_Read(r, 6));
        level = Bits_ReadSigned(r, wide ? 11 : 7);
      } else {
        last = static_cast<int>(Bits_ReadBit(r));
        run = static_cast<int>(Bits_Read(r, 6));
        level = Bits_ReadSigned(r, 8);
        if (level == -128) {
          const int u = static_cast<int>(Bits_Read(r, 5));
          level = static_cast<int>(static_cast<uint32_t>(Bits_ReadSigned(r, 6)) << 5) | u;
        }
      }
    } else if (sym == mpeg4::TCOEF_INVALID) {
      return kBlockInvalid;
    } else {
      last = static_cast<int>(sym >> 11);
      run = static_cast<int>((sym >> 5) & 63);
      level = static_cast<int>(sym & 31);
      if (Bits_ReadBit(r)) level = -level;
    }
    pos += run;
    // A run past the block's last position is invalid data: it would
    // write beyond the 64 coefficients.
    if (pos >= 64) return kBlockInvalid;
    block[scan[pos]] = static_cast<int16_t>(level ? Dequantise(level, q) : 0);
    ++pos;
    if (last) return pos - 64;
  }
}

void H263_IntraMb(Mpeg4Codec* c, int p) {
  Idct* idct = IdctOf(c);
  BitReader* r = &c->Bits;
  idct->M.MbStart(idct, Column(p), Row(p));
  for (int b = 0; b < 6; ++b) {
    int16_t* block = c->Block;
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int dc = static_cast<int>(Bits_Read(r, 8));
    block[0] = static_cast<int16_t>((dc == 255 ? 128 : dc) * 8);
    int length = 1;
    if (c->Cbp & (32 >> b)) {
      const int end = H263_ReadBlock(c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 1);
      if (end > 0) {
        c->Corrupt = 1;
        return;
      }
      length = end + 64;
    }
    idct->M.IntraBlock(idct, block, length, 0);
  }
}

void H263_DecodeI(Mpeg4Codec* c) {
  Mpeg4_BeginPicture(c);
  for (int p = 0; p < c->MbLimit; p += 64 - c->MbWidth) {
    for (int end = p + c->MbWidth; p < end; ++p) {
      if (!NextMacroblock(c, &p)) return;
      end = (p & ~63) + c->MbWidth;
      if (!Mpeg4_ReadIntraHeader(c, nullptr)) return;
      Mpeg4_StoreMv(c, p, -1, 0);
      H263_IntraMb(c, p);
      if (c->Corrupt) return;
    }
  }
}

namespace {

// --- overlapped block motion compensation ---------------------------------------------------------------

bool IsIntra(const Mpeg4Codec* c, int p) { return (c->MbStamp[p] & 1) == 0; }

// The vectors of the macroblock after p as the stream codes them, read
// ahead on the reader without consuming anything: false when it is intra,
// begins a group or slice, or cannot be read.
bool PreviewNext(Mpeg4Codec* c, int p, PackedMv out[4]) {
  const int q = p + 1;
  const BitReader saved = c->Bits;
  const int32_t quant = c->Quant, corrupt = c->Corrupt;
  PackedMv slot[4];
  for (int i = 0; i < 4; ++i) slot[i] = Mpeg4_StoredMv(c, q, i);
  BitReader* r = &c->Bits;
  bool inter = false;
  for (;;) {
    Bits_Refill(r);
    if (Bits_Left(r) <= 0 || Bits_Peek(r, 16) == 0) break;
    if (Bits_ReadBit(r)) {
      for (int i = 0; i < 4; ++i) out[i] = 0;
      inter = true;
      break;
    }
    const uint32_t mcbpc = Mpeg4_ReadVlc(c, mpeg4::g_McbpcInter);
    if (c->Corrupt) break;
    if (mcbpc == mpeg4::MCBPC_STUFFING) continue;
    const int type = static_cast<int>(mcbpc >> 2);
    if (type >= 3) break;
    (void)Mpeg4_ReadVlc(c, mpeg4::g_Cbpy);
    if (type == 1) (void)Bits_Read(r, 2);
    if (type < 2) {
      out[0] = out[1] = out[2] = out[3] = Mpeg4_ReadMv(c, 1, Mpeg4_PredictMv(c, 0, q));
    } else {
      for (int i = 0; i < 4; ++i) {
        out[i] = Mpeg4_ReadMv(c, 1, Mpeg4_PredictMv(c, i, q));
        Mpeg4_StoreMv(c, q, i, out[i]);  // later blocks predict from it
      }
    }
    inter = !c->Corrupt;
    break;
  }
  c->Bits = saved;
  c->Quant = quant;
  c->Corrupt = corrupt;
  for (int i = 0; i < 4; ++i) Mpeg4_StoreMv(c, q, i, slot[i]);
  return inter;
}

// The prediction and residual of a macroblock with overlapped compensation
// (its vectors stored, its coefficients read into the decoder's blocks);
// above: the vectors the macroblock above had (the store is a ring that the
// current macroblock's vectors overwrite).
void ObmcMb(Mpeg4Codec* c, int p, const PackedMv above[4], const int lengths[6]) {
  H263Decoder* h = AsH263(c);
  Idct* idct = IdctOf(c);
  const int col = Column(p), row = Row(p);
  PackedMv own[4];
  for (int i = 0; i < 4; ++i) own[i] = Mpeg4_StoredMv(c, p, i);
  // Neighbour vectors by side, for the block rows (above, below) and block
  // columns (left, right) of the macroblock: an intra neighbour or one
  // outside the picture lends the block's own vector; the row below is not
  // decoded yet, so the lower blocks use their own.
  PackedMv up[2] = {own[0], own[1]}, left[2] = {own[0], own[2]}, right[2] = {own[1], own[3]};
  if (row > 0 && !IsIntra(c, p - 64)) up[0] = above[2], up[1] = above[3];
  if (col > 0 && !IsIntra(c, p - 1)) left[0] = Mpeg4_StoredMv(c, p - 1, 1), left[1] = Mpeg4_StoredMv(c, p - 1, 3);
  PackedMv next[4] = {};
  if (col + 1 < c->MbWidth && PreviewNext(c, p, next)) right[0] = next[0], right[1] = next[2];
  PackedMv* v = h->ObmcList;
  std::copy(own, own + 4, v);
  v[4] = v[5] = Mpeg4_Average4Mv(own, false);
  for (int b = 0; b < 4; ++b) {
    const int x = b & 1, y = b >> 1;
    PackedMv* remote = v + 6 + 4 * b;
    remote[0] = y ? own[b - 2] : up[x];
    remote[1] = y ? own[b] : own[b + 2];
    remote[2] = x ? own[b - 1] : left[y];
    remote[3] = x ? right[y] : own[b + 1];
  }
  idct->M.MbStart(idct, col, row);
  idct->M.MbObmc(idct, v);
  for (int b = 0; b < 6; ++b) idct->M.InterBlock(idct, lengths[b] > 0 ? ObmcBlock(h, b) : nullptr, lengths[b]);
}

}  // namespace

void H263_DecodeP(Mpeg4Codec* c) {
  Mpeg4_BeginPicture(c);
  H263Decoder* h = AsH263(c);
  Idct* idct = IdctOf(c);
  for (int p = 0; p < c->MbLimit; p += 64 - c->MbWidth) {
    for (int end = p + c->MbWidth; p < end; ++p) {
      if (!NextMacroblock(c, &p)) return;
      end = (p & ~63) + c->MbWidth;
      BitReader* r = &c->Bits;
      PackedMv above[4];
      for (int i = 0; i < 4; ++i) above[i] = Mpeg4_StoredMv(c, p - 64, i);
      uint32_t mcbpc = mpeg4::MCBPC_STUFFING;
      bool skipped = false;
      while (mcbpc == mpeg4::MCBPC_STUFFING) {
        Bits_Refill(r);
        if (Bits_Left(r) <= 0) return;
        if (Bits_ReadBit(r)) {
          skipped = true;
          break;
        }
        mcbpc = Mpeg4_ReadVlc(c, mpeg4::g_McbpcInter);
        if (c->Corrupt) return;
      }
      uint8_t& stamp = c->MbStamp[p];
      if (skipped && h->Obmc) {
        // Overlapped: not a copy of the reference.
        Mpeg4_StoreMv(c, p, -1, 0);
        stamp = static_cast<uint8_t>(c->CurStamp | 1);
        static constexpr int kNoResidual[6] = {};
        ObmcMb(c, p, above, kNoResidual);
        continue;
      }
      if (skipped) {
        Mpeg4_SkipMb(c, p);
        continue;
      }
      const int type = static_cast<int>(mcbpc >> 2);
      const uint32_t cbpy = Mpeg4_ReadVlc(c, mpeg4::g_Cbpy);
      if (c->Corrupt) return;
      if (type >= 3) {
        stamp = static_cast<uint8_t>(c->CurStamp);
        c->Cbp = static_cast<int32_t>(cbpy << 2 | (mcbpc & 3));
        if (type == 4) c->Quant = Mpeg4_ReadDquant(c);
        Mpeg4_StoreMv(c, p, -1, 0);
        H263_IntraMb(c, p);
        if (c->Corrupt) return;
        continue;
      }
      stamp = static_cast<uint8_t>(c->CurStamp | 1);
      c->Cbp = static_cast<int32_t>((15 - cbpy) << 2 | (mcbpc & 3));
      if (type == 1) c->Quant = Mpeg4_ReadDquant(c);
      if (type < 2) {
        Mpeg4_StoreMv(c, p, -1, Mpeg4_ReadMv(c, 1, Mpeg4_PredictMv(c, 0, p)));
      } else {
        for (int i = 0; i < 4; ++i) Mpeg4_StoreMv(c, p, i, Mpeg4_ReadMv(c, 1, Mpeg4_PredictMv(c, i, p)));
      }
      if (c->Corrupt) return;
      if (h->Obmc) {
        int lengths[6] = {};
        if (!ReadObmcResidual(c, lengths)) return;
        ObmcMb(c, p, above, lengths);
        continue;
      }
      idct->M.MbStart(idct, Column(p), Row(p));
      Mpeg4_InterMb(c, p, type);
      if (c->Corrupt) return;
    }
  }
}
