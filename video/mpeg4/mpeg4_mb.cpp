// The macroblock layer of the DIVX decoder: the picture loops of I-, P-,
// S- and B-pictures, video packets, motion-vector prediction and
// decoding, intra DC and AC prediction, and the coefficient decoding with
// its two inverse quantisation methods.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video/mpeg4/coef_reader.h"
#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace {

using mpeg4::RunLevelLimits;

constexpr int kBlockOverrun = 1;  // DecodeInterBlock's answer for a block that cannot be decoded

Idct* IdctOf(Mpeg4Codec* c) { return c->Base.Idct_; }
int Column(int p) { return p & 63; }
int Row(int p) { return p >> 6; }

int16_t Saturate(int v) { return Mpeg4_Saturate(v); }

// --- coefficients -------------------------------------------------------------------------------------

const RunLevelLimits& LimitsOf(const uint16_t* table) {
  return table == mpeg4::g_TcoefIntra ? mpeg4::IntraLimits() : mpeg4::InterLimits();
}

// One (last, run, level) event through the reader, escapes included;
// false on invalid data.
bool ReadEvent(BitReader* r, const uint16_t* table, const RunLevelLimits& lim, mpeg4::CoefEvent* ev) {
  Bits_Refill(r);
  uint32_t sym = VlcReadT<9>(table, r);
  if (sym == mpeg4::TCOEF_INVALID) return false;
  if (sym != mpeg4::TCOEF_ESCAPE) {
    *ev = mpeg4::EventOfSymbol(sym);
  } else {
    // Escapes: type 1 ('0') adds the largest level of the run, type 2
    // ('10') the largest run of the level and 1, type 3 ('11') is fixed.
    const bool type1 = !Bits_ReadBit(r);
    if (!type1 && Bits_ReadBit(r)) {
      Bits_Refill(r);
      const int last = static_cast<int>(Bits_ReadBit(r));
      const int run = static_cast<int>(Bits_Read(r, 6));
      Bits_Skip(r, 1);
      *ev = mpeg4::CoefEvent{last, run, Bits_ReadSigned(r, 12), false};
      Bits_Skip(r, 1);
      return true;
    }
    sym = VlcReadT<9>(table, r);
    if (sym >= mpeg4::TCOEF_INVALID) return false;
    *ev = mpeg4::EventOfSymbol(sym);
    if (type1)
      ev->Level += lim.MaxLevel[ev->Last][ev->Run];
    else
      ev->Run += lim.MaxRun[ev->Last][ev->Level] + 1;
  }
  if (Bits_ReadBit(r)) ev->Level = -ev->Level;
  return true;
}

// The TCOEF rules of the shared block reader: escapes of type 1 (level
// beyond the table's largest for the run) and 2 (run beyond the largest
// for the level) read one more run/level code, type 3 is fixed-length.
struct TcoefRules {
  static constexpr int kEventBits = 30;  // a type 3 escape: 7 + 2 + 1 + 6 + 1 + 12 + 1
  static constexpr uint32_t kFirstNonCode = mpeg4::TCOEF_INVALID;
  const uint16_t* Vlc;
  const mpeg4::CoefEntry* Coef;
  const RunLevelLimits& Lim;

  int Escape(uint64_t bits, mpeg4::CoefEvent* ev, int* length) const {
    const int type = bits >> 63 ? (bits >> 62 & 1 ? 3 : 2) : 1;
    if (type == 3) {
      const int last = static_cast<int>(bits >> 61 & 1);
      const int run = static_cast<int>(bits >> 55 & 63);
      const int level = static_cast<int>(static_cast<int64_t>(bits << 10) >> 52);  // 12 bits after a marker
      *ev = mpeg4::CoefEvent{last, run, level, false};
      *length = 23;
      return 1;
    }
    bool negative = false;
    const int found = mpeg4::EscapedCode(Coef, bits, type, ev, &negative, length);
    if (found <= 0) return found;
    if (type == 1)
      ev->Level += Lim.MaxLevel[ev->Last][ev->Run];
    else
      ev->Run += Lim.MaxRun[ev->Last][ev->Level] + 1;
    if (negative) ev->Level = -ev->Level;
    return 1;
  }

  bool Event(BitReader* r, mpeg4::CoefEvent* ev) const { return ReadEvent(r, Vlc, Lim, ev); }
};

// Reads the (last, run, level) events of one block from the first scan
// position on, calling put(raster index, signed level, mpeg4::CoefFrom)
// for each. Answers
// the scan position after the last coefficient, or 65 and over when the
// data is invalid or the run leaves the block. The reader is worked on in
// a local copy so that it stays in registers across the stores.
template <typename Put>
int ReadEvents(BitReader* r, const uint16_t* table, const uint8_t* scan, int pos, Put put) {
  const mpeg4::CoefEntry* coef = table == mpeg4::g_TcoefIntra ? mpeg4::g_CoefIntra : mpeg4::g_CoefInter;
  const TcoefRules rules{table, coef, LimitsOf(table)};
  BitReader local = *r;
  pos = mpeg4::ReadCoefBlock(&local, coef, scan, pos, rules, put);
  *r = local;
  return pos;
}

int H263Value(int level, int q) { return Mpeg4_H263Value(level, q); }

int MpegValue(int level, int q, int k, int w) {
  if (level == 0) return 0;
  const int magnitude = (2 * std::abs(level) + k) * q * w / 16;
  return level < 0 ? -magnitude : magnitude;
}

// Mismatch control of the MPEG quantisation method (clause 7.4.4.4): when
// the sum of the dequantised coefficients is even, the lowest bit of the
// last coefficient is toggled. True when it was.
bool MismatchControl(int16_t* block) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  if (sum & 1) return false;
  block[63] = static_cast<int16_t>(block[63] ^ 1);
  return true;
}

// Intra levels of one block (raster order): quantised with the MPEG
// method, else as Mpeg4_IntraH263Coefficient stores them.
int ReadLevels(Mpeg4Codec* c, const uint8_t* scan, int first) {
  int16_t* block = c->Block;
  if (c->MpegQuant)
    return ReadEvents(&c->Bits, mpeg4::g_TcoefIntra, scan, first,
                      [block](int i, int level, mpeg4::CoefFrom) { block[i] = static_cast<int16_t>(level); });
  const int q = c->Quant;
  return ReadEvents(&c->Bits, mpeg4::g_TcoefIntra, scan, first,
                    [block, q](int i, int level, mpeg4::CoefFrom) { block[i] = Mpeg4_IntraH263Coefficient(i, level, q); });
}

// --- video packets and resync -----------------------------------------------------------------------------

bool IsResync(Mpeg4Codec* c) {
  BitReader t = c->Bits;
  Bits_Refill(&t);
  const int k = 8 - (t.Used & 7);
  if (Bits_Peek(&t, k) != (1u << (k - 1)) - 1) return false;
  Bits_Skip(&t, k);
  Bits_Refill(&t);
  return Bits_Peek(&t, c->ResyncBits) == 1;
}

int BitsFor(uint32_t v) {
  int n = 1;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

// Reads a video packet header; answers the macroblock index it names
// (MbLimit when the marker is not one of this picture).
int VideoPacket(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  Bits_SkipToNextByte(r);
  Bits_Refill(r);
  int zeros = 0;
  while (zeros < 32 && Bits_Read(r, 1) == 0) {
    ++zeros;
    if (Bits_Left(r) <= 0) return c->MbLimit;
  }
  if (zeros + 1 != c->ResyncBits) return c->MbLimit;
  const int count = c->MbWidth * c->MbHeight;
  const int number = static_cast<int>(Bits_Read(r, BitsFor(static_cast<uint32_t>(std::max(count - 1, 1)))));
  if (number >= count) return c->MbLimit;
  const int index = (number % c->MbWidth) | ((number / c->MbWidth) << 6);
  const int q = static_cast<int>(Bits_Read(r, c->QuantBits));
  if (q) c->Quant = std::clamp(q, 1, 31);
  if (Bits_Read(r, 1)) {
    while (Bits_Read(r, 1) && Bits_Left(r) > 0) {
    }
    Bits_Skip(r, 1);
    (void)Bits_Read(r, c->TimeBits);
    Bits_Skip(r, 1);
    (void)Bits_Read(r, 2 + 3);
    if (c->VopType != VOP_I) (void)Bits_Read(r, 3);
    if (c->VopType == VOP_B) (void)Bits_Read(r, 3);
  }
  Mpeg4_ResetPrediction(c);
  c->PacketStart = index;
  return index;
}

// Common start of a macroblock: false when the picture ends here. *p may
// move on to the macroblock a video packet header names.
bool NextMacroblock(Mpeg4Codec* c, int* p) {
  Bits_Refill(&c->Bits);
  if (c->Corrupt || Bits_Left(&c->Bits) <= 0) return false;
  // A packet may hold no macroblock (B-pictures skip those whose co-located
  // macroblock was skipped): another header can follow at once.
  while (IsResync(c)) {
    const int index = VideoPacket(c);
    if (index >= c->MbLimit || Column(index) >= c->MbWidth) return false;
    if (c->VopType != VOP_B) *p = index;
    Bits_Refill(&c->Bits);
  }
  return true;
}

int ReadDquant(Mpeg4Codec* c) {
  static constexpr int kSteps[4] = {-1, -2, 1, 2};
  return std::clamp(c->Quant + kSteps[Bits_Read(&c->Bits, 2)], 1, 31);
}

uint32_t ReadVlc(Mpeg4Codec* c, const uint16_t* table) {
  Bits_Refill(&c->Bits);
  const uint32_t sym = VlcReadT<9>(table, &c->Bits);
  if (sym == mpeg4::VLC_INVALID) c->Corrupt = 1;
  return sym;
}

// --- intra macroblocks -------------------------------------------------------------------------------------

int16_t& DcAt(Mpeg4Codec* c, int p, int block) { return c->DcPred[(p * 8 + block) & 1023]; }

// The DC of the left (A), upper-left (B) and upper (C) neighbours of a
// block; in the first row (of the picture, or of a slice) the blocks above
// count as absent (1024).
void DcNeighbours(Mpeg4Codec* c, int p, int b, bool firstRow, int* a, int* bb, int* cc) {
  switch (b) {
    case 0:
      *a = DcAt(c, p - 1, 1);
      *bb = firstRow ? 1024 : DcAt(c, p - 65, 3);
      *cc = firstRow ? 1024 : DcAt(c, p - 64, 2);
      break;
    case 1:
      *a = DcAt(c, p, 0);
      *bb = firstRow ? 1024 : DcAt(c, p - 64, 2);
      *cc = firstRow ? 1024 : DcAt(c, p - 64, 3);
      break;
    case 2:
      *a = DcAt(c, p - 1, 3);
      *bb = DcAt(c, p - 1, 1);
      *cc = DcAt(c, p, 0);
      break;
    case 3:
      *a = DcAt(c, p, 2);
      *bb = DcAt(c, p, 0);
      *cc = DcAt(c, p, 1);
      break;
    default:
      *a = DcAt(c, p - 1, b);
      *bb = firstRow ? 1024 : DcAt(c, p - 65, b);
      *cc = firstRow ? 1024 : DcAt(c, p - 64, b);
      break;
  }
}

int RoundedDiv(int a, int b) { return (a > 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

// The stored first row (vertical) or column of the block that predicts
// block b, with the column it is stored under and its block slot.
void AcSource(int p, int b, bool vertical, int* column, int* slot) {
  const int col = Column(p);
  static constexpr int kAbove[6] = {2, 3, 0, 1, 4, 5};
  static constexpr int kLeft[6] = {1, 0, 3, 2, 4, 5};
  static constexpr bool kAboveInside[6] = {false, false, true, true, false, false};
  static constexpr bool kLeftInside[6] = {false, true, false, true, false, false};
  if (vertical) {
    *column = col;
    *slot = kAbove[b];
    (void)kAboveInside;
  } else {
    *column = kLeftInside[b] ? col : (col - 1) & 63;
    *slot = kLeft[b];
  }
}

// AC prediction of block b (levels in c->Block) from the first row
// (vertical) or column of the block above or left, rescaled to this
// quantiser, when AcPred is set and that block exists (firstRow: none
// above this macroblock); then stores this block's first row and column
// for the blocks below and right.
void AcPredict(Mpeg4Codec* c, int p, int b, bool vertical, bool firstRow) {
  int16_t* block = c->Block;
  const int col = Column(p), q = c->Quant;
  if (c->AcPred) {
    const bool available = vertical ? (!firstRow || b == 2 || b == 3) : (col > 0 || b == 1 || b == 3);
    if (available) {
      int column, slot;
      AcSource(p, b, vertical, &column, &slot);
      const int16_t* source = vertical ? c->AcRow[column][slot] : c->AcCol[column][slot];
      const int qn = c->AcQuant[column][slot];
      for (int i = 1; i < 8; ++i) {
        int v = source[i];
        if (v && qn && qn != q) v = RoundedDiv(v * qn, q);
        const int at = vertical ? i : 8 * i;
        block[at] = static_cast<int16_t>(block[at] + v);
      }
    }
  }
  for (int i = 1; i < 8; ++i) {
    c->AcRow[col][b][i] = block[i];
    c->AcCol[col][b][i] = block[8 * i];
  }
  c->AcQuant[col][b] = static_cast<uint8_t>(q);
}

// Reads one intra DC differential (size code and value); false on an
// invalid code.
bool ReadDcDiff(BitReader* r, bool chroma, int* diff) {
  Bits_Refill(r);
  const uint32_t size = VlcReadT<9>(chroma ? mpeg4::g_DcChroma : mpeg4::g_DcLuma, r);
  if (size == mpeg4::VLC_INVALID) return false;
  *diff = 0;
  if (size > 0) {
    const uint32_t v = Bits_Read(r, static_cast<int>(size));
    *diff = (v >> (size - 1)) ? static_cast<int>(v) : static_cast<int>(v) - ((1 << size) - 1);
    if (size > 8) Bits_Skip(r, 1);
  }
  return true;
}

// One intra macroblock; DC differentials from the stream, or from
// storedDc (data partitioning, read with the first partition).
void IntraMb(Mpeg4Codec* c, int p, const int16_t* storedDc) {
  Idct* idct = IdctOf(c);
  const int col = Column(p), row = Row(p);
  idct->M.MbStart(idct, col, row);
  if (c->MbFieldDct) idct->M.FieldDct(idct, 0);
  const int q = c->Quant;
  for (int b = 0; b < 6; ++b) {
    const bool chroma = b >= 4;
    const int s = mpeg4::DcScaler(q, chroma);
    int16_t* block = c->Block;
    std::memset(block, 0, 64 * sizeof(int16_t));
    int first = 0;
    if (q < c->DcThreshold) {
      int diff = 0;
      if (storedDc) {
        diff = storedDc[b];
      } else if (!ReadDcDiff(&c->Bits, chroma, &diff)) {
        c->Corrupt = 1;
        return;
      }
      block[0] = static_cast<int16_t>(diff);
      first = 1;
    }
    // Prediction direction from the neighbours' DC.
    int a, bb, cc;
    DcNeighbours(c, p, b, row == 0, &a, &bb, &cc);
    const bool vertical = std::abs(bb - a) < std::abs(bb - cc);
    c->PredDir = vertical ? 1 : 2;
    const int predictor = vertical ? cc : a;
    // Interlaced VOPs may scan every block alternate vertically.
    const uint8_t* scan = c->AltScan  ? mpeg4::g_AltVertical
                          : c->AcPred ? (vertical ? mpeg4::g_AltHorizontal : mpeg4::g_AltVertical)
                                      : mpeg4::g_Zigzag;
    int length = first;
    if (c->Cbp & (32 >> b)) {
      length = ReadLevels(c, scan, first);
      if (length > 64) {
        c->Corrupt = 1;
        return;
      }
    }
    // DC: level plus the scaled predictor, in pixel scale.
    const int predLevel = predictor > 0 ? (predictor + s / 2) / s : (predictor - s / 2) / s;
    int dc = (block[0] + predLevel) * s;
    if (dc < 0) dc = 0;
    if (dc > 2047) dc = 2047;
    DcAt(c, p, b) = static_cast<int16_t>(dc);
    AcPredict(c, p, b, vertical, row == 0);
    // Dequantisation of the AC levels (H.263: of the first row and column).
    if (c->MpegQuant) {
      for (int i = 1; i < 64; ++i)
        if (block[i]) block[i] = Saturate(MpegValue(block[i], q, 0, c->IntraMatrix[i]));
    } else {
      Mpeg4_DequantH263Edges(block, q);
    }
    block[0] = static_cast<int16_t>(dc);
    if (c->MpegQuant && MismatchControl(block)) length = 64;
    idct->M.IntraBlock(idct, block, Mpeg4_IntraLength(block, length), c->AltScan ? 2 : c->AcPred ? c->PredDir : 0);
  }
}

// Resets the stored predictors of neighbours that are not intra (stamp
// bit 0) before an intra macroblock of a P- or S-picture.
void ClearIntraPred(Mpeg4Codec* c, int p) {
  const int col = Column(p);
  auto inter = [c](int q) { return q >= 0 && (c->MbStamp[q] & 1); };
  if (inter(p - 65)) {
    for (int b : {3, 4, 5}) DcAt(c, p - 65, b) = 1024;
  }
  if (col > 0 && inter(p - 1)) {
    for (int b : {1, 3, 4, 5}) DcAt(c, p - 1, b) = 1024;
    std::memset(c->AcCol[col - 1], 0, sizeof(c->AcCol[0]));
    std::memset(c->AcRow[col - 1], 0, sizeof(c->AcRow[0]));
  }
  if (inter(p - 64)) {
    for (int b : {2, 3, 4, 5}) DcAt(c, p - 64, b) = 1024;
    std::memset(c->AcRow[col], 0, sizeof(c->AcRow[0]));
    std::memset(c->AcCol[col], 0, sizeof(c->AcCol[0]));
  }
}

// --- motion vectors ----------------------------------------------------------------------------------------

MbVectors& Vectors(Mpeg4Codec* c, int p) { return c->MvStore[p & c->MvMask]; }

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

PackedMv MvPredict(Mpeg4Codec* c, int kind, int p) {
  const int col = Column(p);
  const MbVectors& cur = Vectors(c, p);
  const bool aboveIn = Row(p) > 0 && p - 64 >= c->PacketStart;
  const bool rightIn = Row(p) > 0 && p - 63 >= c->PacketStart && col + 1 < c->MbWidth;
  const bool leftIn = col > 0 && p - 1 >= c->PacketStart;
  PackedMv a = 0, b = 0, cc = 0;
  bool va = true, vb = true, vc = true;
  switch (kind) {
    case 0:
      a = Vectors(c, p - 1).V[1], va = leftIn;
      b = Vectors(c, p - 64).V[2], vb = aboveIn;
      cc = Vectors(c, p - 63).V[2], vc = rightIn;
      break;
    case 1:
      a = cur.V[0];
      b = Vectors(c, p - 64).V[3], vb = aboveIn;
      cc = Vectors(c, p - 63).V[2], vc = rightIn;
      break;
    case 2:
      a = Vectors(c, p - 1).V[3], va = leftIn;
      b = cur.V[0];
      cc = cur.V[1];
      break;
    default:
      a = cur.V[2];
      b = cur.V[0];
      cc = cur.V[1];
      break;
  }
  const int valid = va + vb + vc;
  if (valid == 0) return 0;
  if (valid == 1) return va ? a : vb ? b : cc;
  if (!va) a = 0;
  if (!vb) b = 0;
  if (!vc) cc = 0;
  return Mpeg4_Mv(Median(Mpeg4_MvX(a), Mpeg4_MvX(b), Mpeg4_MvX(cc)),
                  Median(Mpeg4_MvY(a), Mpeg4_MvY(b), Mpeg4_MvY(cc)));
}

int ReadMvComponent(Mpeg4Codec* c, int fcode, int pred) {
  const uint32_t sym = ReadVlc(c, mpeg4::g_Mvd);
  if (sym == mpeg4::VLC_INVALID) return pred;
  int m = static_cast<int>(sym) - 32;
  if (m == 0) return pred;
  const bool negative = Bits_Read(&c->Bits, 1) != 0;
  int diff = m;
  if (fcode > 1) {
    const int r = fcode - 1;
    diff = ((m - 1) << r) + static_cast<int>(Bits_Read(&c->Bits, r)) + 1;
  }
  if (negative) diff = -diff;
  int v = pred + diff;
  const int range = 1 << (fcode + 5);
  if (v < -range / 2) v += range;
  if (v > range / 2 - 1) v -= range;
  return v;
}

int HalfChroma(int x) { return (x >> 1) | (x & 1); }

PackedMv ChromaOf(Mpeg4Codec* c, PackedMv v) {
  if (c->ChromaMv) v = c->ChromaMv(v);
  return Mpeg4_Mv(HalfChroma(Mpeg4_MvX(v)), HalfChroma(Mpeg4_MvY(v)));
}

// --- inter residual ----------------------------------------------------------------------------------------

template <bool Mc>
void InterBlocks(Mpeg4Codec* c) {
  Idct* idct = IdctOf(c);
  for (int b = 0; b < 6; ++b) {
    auto block = Mc ? idct->M.InterBlockMc : idct->M.InterBlock;
    if (c->Cbp & (32 >> b)) {
      std::memset(c->Block, 0, 64 * sizeof(int16_t));
      const int r = c->DecodeInterBlock(c, mpeg4::g_TcoefInter, c->AltScan ? mpeg4::g_AltVertical : mpeg4::g_Zigzag, 0);
      if (r > 0) {
        c->Corrupt = 1;
        block(idct, nullptr, 0);
        continue;
      }
      block(idct, c->Block, r + 64);
    } else {
      block(idct, nullptr, 0);
    }
  }
}

// The vector set of one vector (luma four times, then the chroma vector
// twice) in slot `slot` of the macroblock's sets.
PackedMv* SetOfOne(Mpeg4Codec* c, int slot, PackedMv v) {
  PackedMv* set = c->Sets[slot];
  set[0] = set[1] = set[2] = set[3] = v;
  set[4] = set[5] = ChromaOf(c, v);
  return set;
}

// --- interlaced macroblocks -----------------------------------------------------------------------------------

// The field vectors store of interlaced pictures; NULL when out of memory.
Mpeg4FieldVectors* FieldStore(Mpeg4Codec* c) {
  if (!c->FieldMvs) c->FieldMvs = static_cast<Mpeg4FieldVectors*>(std::calloc(64 * 64, sizeof(Mpeg4FieldVectors)));
  return c->FieldMvs;
}

void NoteFieldVectors(Mpeg4Codec* c, int p, bool field, const PackedMv* v = nullptr, const int* select = nullptr) {
  Mpeg4FieldVectors* store = FieldStore(c);
  if (!store) return;
  Mpeg4FieldVectors& f = store[p & 4095];
  f = Mpeg4FieldVectors{};
  if (!field) return;
  f.Field = 1;
  for (int i = 0; i < 2; ++i) {
    f.Mv[i] = v[i];
    f.Select[i] = static_cast<uint8_t>(select[i]);
  }
}

// A record of one vector (four luma blocks, its chroma vector) and a
// reference field.
IdctMotionRecord RecordOfOne(Mpeg4Codec* c, PackedMv v, int select) {
  IdctMotionRecord r{};
  r.Mv[0] = r.Mv[1] = r.Mv[2] = r.Mv[3] = v;
  r.Mv[4] = r.Mv[5] = ChromaOf(c, v);
  r.FieldSelect = select;
  return r;
}

IdctMotionRecord RecordOfSet(const PackedMv* set) {
  IdctMotionRecord r{};
  std::copy(set, set + 6, r.Mv);
  return r;
}

constexpr IdctMotionRecord kUnused{{IDCT_MV_UNUSED}, 0};

// Two field vectors: each read against the frame predictor with its
// vertical part halved (field lines); pred[i] follow them (B-pictures keep
// one predictor per field, vertical in frame lines).
void ReadFieldVectors(Mpeg4Codec* c, int fcode, PackedMv pred0, PackedMv pred1, PackedMv out[2]) {
  const PackedMv preds[2] = {pred0, pred1};
  for (int i = 0; i < 2; ++i)
    out[i] = Mpeg4_ReadMv(c, fcode, Mpeg4_Mv(Mpeg4_MvX(preds[i]), Mpeg4_MvY(preds[i]) / 2));
}

// The vector a field-predicted macroblock stands for in the prediction of
// its neighbours: the two fields' horizontal parts averaged, their
// vertical parts added (frame lines).
PackedMv FrameVectorOfFields(const PackedMv v[2]) {
  const int x = Mpeg4_MvX(v[0]) + Mpeg4_MvX(v[1]);
  return Mpeg4_Mv((x >> 1) | (x & 1), Mpeg4_MvY(v[0]) + Mpeg4_MvY(v[1]));
}

// --- global motion -----------------------------------------------------------------------------------------

PackedMv GmcMbVector(Mpeg4Codec* c, int p) {
  return Mpeg4_Mv(Mpeg4_GmcComponent(c->FcodeForward, &c->Gmc, p, 0, c->QuarterPel),
                  Mpeg4_GmcComponent(c->FcodeForward, &c->Gmc, p, 1, c->QuarterPel));
}

void StoreAll(Mpeg4Codec* c, int p, PackedMv v) {
  MbVectors& m = Vectors(c, p);
  for (PackedMv& x : m.V) x = v;
}

// A not-coded macroblock of a P- or S-picture (its vectors are stored).
void SkippedMb(Mpeg4Codec* c, int p, bool sprite) {
  Idct* idct = IdctOf(c);
  const int col = Column(p), row = Row(p);
  uint8_t& stamp = c->MbStamp[p];
  if (sprite) {
    stamp = static_cast<uint8_t>(c->CurStamp | 1);
    idct->M.MbStart(idct, col, row);
    idct->M.MbGmc(idct, col, row);
    for (int b = 0; b < 6; ++b) idct->M.InterBlockMc(idct, nullptr, 0);
  } else {
    // Copied only when the destination does not hold this content already.
    if (c->DstPrevFrame < c->StampBase + stamp / 2) idct->M.MbCopy(idct, col, row, 0);
    stamp |= 1;
  }
}

// The prediction and residual of an inter macroblock of a P- or S-picture
// from its stored vectors (type 2: four), after MbStart and with Cbp and
// Quant set; interlaced macroblocks with field DCT or field prediction
// (fields: the two field vectors and their reference fields) through the
// interlaced members.
void InterMb(Mpeg4Codec* c, int p, int type, bool gmc, bool fieldDct = false, const PackedMv* fields = nullptr,
             const int* select = nullptr) {
  Idct* idct = IdctOf(c);
  const int col = Column(p);
  const MbVectors& v = Vectors(c, p);
  if (fields) {
    const IdctMotionRecord top = RecordOfOne(c, fields[0], select[0]);
    const IdctMotionRecord bottom = RecordOfOne(c, fields[1], select[1]);
    idct->M.MbFieldMotion(idct, &top, nullptr, &bottom, nullptr);
    if (fieldDct) idct->M.FieldDct(idct, 1);
    InterBlocks<false>(c);
  } else if (fieldDct) {
    IdctMotionRecord r{};
    if (type < 2) {
      r = RecordOfOne(c, v.V[0], 0);
    } else {
      std::copy(v.V, v.V + 4, r.Mv);
      r.Mv[4] = r.Mv[5] = Mpeg4_Average4Mv(v.V, c->QuarterPel);
    }
    idct->M.MbFrameMotion(idct, &r, nullptr);
    idct->M.FieldDct(idct, 1);
    InterBlocks<false>(c);
  } else if (gmc) {
    idct->M.MbGmc(idct, col, Row(p));
    InterBlocks<true>(c);
  } else if (type < 2) {
    idct->M.MbMotion(idct, SetOfOne(c, 0, v.V[0]), nullptr);
    InterBlocks<false>(c);
  } else {
    PackedMv* set = c->Sets[0];
    std::copy(v.V, v.V + 4, set);
    set[4] = set[5] = Mpeg4_Average4Mv(v.V, c->QuarterPel);
    idct->M.MbMotion4(idct, set, nullptr);
    InterBlocks<false>(c);
  }
  // Intra prediction of later macroblocks does not use this one.
  for (int b = 0; b < 6; ++b) DcAt(c, p, b) = 1024;
  std::memset(c->AcRow[col], 0, sizeof(c->AcRow[0]));
  std::memset(c->AcCol[col], 0, sizeof(c->AcCol[0]));
}

}  // namespace

// --- exported pieces ---------------------------------------------------------------------------------------

int Mpeg4_DecodeInterBlock(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first) {
  int16_t* block = c->Block;
  const int q = c->Quant;
  const int pos = ReadEvents(&c->Bits, table, scan, first,
                             [block, q](int i, int level, mpeg4::CoefFrom from) {
                               block[i] = from == mpeg4::CoefFrom::Short ? static_cast<int16_t>(Mpeg4_H263Nonzero(level, q))
                                                                         : Saturate(H263Value(level, q));
                             });
  return pos > 64 ? kBlockOverrun : pos - 64;
}

int Mpeg4_DecodeInterBlockMpeg(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first) {
  int16_t* block = c->Block;
  const int q = c->Quant;
  const bool inter = table == mpeg4::g_TcoefInter;
  const uint8_t* w = inter ? c->InterMatrix : c->IntraMatrix;
  const int k = inter ? 1 : 0;
  const int pos = ReadEvents(&c->Bits, table, scan, first, [block, q, w, k](int i, int level, mpeg4::CoefFrom) {
    block[i] = Saturate(MpegValue(level, q, k, w[i]));
  });
  if (pos > 64) return kBlockOverrun;
  // Intra blocks take their DC later and apply the control themselves.
  if (inter && MismatchControl(block)) return 0;
  return pos - 64;
}

PackedMv Mpeg4_ReadMv(Mpeg4Codec* c, int fcode, PackedMv pred) {
  const int x = ReadMvComponent(c, fcode, Mpeg4_MvX(pred));
  const int y = ReadMvComponent(c, fcode, Mpeg4_MvY(pred));
  return Mpeg4_Mv(x, y);
}

PackedMv Mpeg4_Average4Mv(const PackedMv* v, bool quarterPel) {
  static constexpr int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};
  int sx = 0, sy = 0;
  for (int i = 0; i < 4; ++i) {
    // Quarter-pel vectors are halved one by one, as the reference decoders do.
    sx += quarterPel ? Mpeg4_MvX(v[i]) / 2 : Mpeg4_MvX(v[i]);
    sy += quarterPel ? Mpeg4_MvY(v[i]) / 2 : Mpeg4_MvY(v[i]);
  }
  auto round = [](int s) { return s ? (s >> 3) + kRound[s & 15] : 0; };
  return Mpeg4_Mv(round(sx), round(sy));
}

int32_t Mpeg4_GmcComponent(int fcode, const GmcParams* g, int p, int component, bool quarterPel) {
  const int qp = quarterPel ? 1 : 0;
  int64_t v;
  int d;
  if (g->Points <= 1) {
    v = component ? g->LumaY : g->LumaX;
    d = 15 - qp;
  } else {
    const int col = Column(p), row = Row(p);
    const int64_t step = component ? g->M10 : int64_t{g->M00} - 0x10000;
    const int64_t rowStep = component ? int64_t{g->M11} - 0x10000 : g->M01;
    int64_t start = (component ? g->LumaY : g->LumaX) + 16 * (col * step + row * rowStep);
    const int shift = 16 - g->Accuracy;
    v = 0;
    for (int y = 0; y < 16; ++y) {
      int64_t term = start + y * rowStep;
      for (int x = 0; x < 16; ++x) {
        v += term >> shift;
        term += step;
      }
    }
    d = g->Accuracy - qp + 7;
  }
  int64_t r = (v - (v <= 0 ? 1 : 0) + (int64_t{1} << (d - 1))) >> d;
  const int64_t limit = int64_t{1} << (fcode + 4);
  r = std::clamp(r, -limit, limit - 1);
  return static_cast<int32_t>(r);
}

namespace {

// The start of an I-picture, with or without partitions: it begins the
// stamps anew, and no macroblock of the last picture counts.
void BeginI(Mpeg4Codec* c) {
  c->CurFrame = c->StampBase = c->Base.FrameCount;
  c->MvState = 2;
  c->Corrupt = 0;
  c->ResyncBits = 17;
  std::memset(c->MbStamp, 0, sizeof(c->MbStamp));
  Mpeg4_ResetPrediction(c);
}

// The start of a P- or S-picture, with or without partitions: global
// motion set up, the stamps and the predictors of a new picture.
void BeginP(Mpeg4Codec* c) {
  Idct* idct = IdctOf(c);
  const bool sprite = c->VopType == VOP_S;
  if (sprite && idct->M.SetupGmc) idct->M.SetupGmc(idct, &c->Gmc);
  c->CurStamp = 2 * (c->Base.FrameCount - c->StampBase);
  c->MvState = 0;
  c->CurFrame = c->Base.FrameCount;
  c->Corrupt = 0;
  c->ResyncBits = 16 + c->FcodeForward;
  Mpeg4_ResetPrediction(c);
}

}  // namespace

void Mpeg4_DecodeI(Mpeg4Codec* c) {
  BeginI(c);
  for (int p = 0; p < c->MbLimit; p += 64 - c->MbWidth) {
    for (int end = p + c->MbWidth; p < end; ++p) {
      if (!NextMacroblock(c, &p)) return;
      end = (p & ~63) + c->MbWidth;
      if (!Mpeg4_ReadIntraHeader(c, &c->AcPred)) return;
      c->MbFieldDct = c->Interlaced ? static_cast<uint8_t>(Bits_Read(&c->Bits, 1)) : 0;
      Vectors(c, p) = MbVectors{};
      if (c->Interlaced) NoteFieldVectors(c, p, false);
      IntraMb(c, p, nullptr);
      c->MbFieldDct = 0;
      if (c->Corrupt) return;
    }
  }
}

void Mpeg4_DecodeP(Mpeg4Codec* c) {
  BeginP(c);
  Idct* idct = IdctOf(c);
  const bool sprite = c->VopType == VOP_S;
  for (int p = 0; p < c->MbLimit; p += 64 - c->MbWidth) {
    for (int end = p + c->MbWidth; p < end; ++p) {
      if (!NextMacroblock(c, &p)) return;
      end = (p & ~63) + c->MbWidth;
      const int col = Column(p), row = Row(p);
      uint8_t& stamp = c->MbStamp[p];
      uint32_t mcbpc = mpeg4::MCBPC_STUFFING;
      bool skipped = false;
      while (mcbpc == mpeg4::MCBPC_STUFFING) {
        Bits_Refill(&c->Bits);
        if (Bits_Left(&c->Bits) <= 0) return;
        if (Bits_ReadBit(&c->Bits)) {
          skipped = true;
          break;
        }
        mcbpc = ReadVlc(c, mpeg4::g_McbpcInter);
        if (c->Corrupt) return;
      }
      if (c->Interlaced) NoteFieldVectors(c, p, false);
      if (skipped) {
        StoreAll(c, p, sprite ? GmcMbVector(c, p) : 0);
        SkippedMb(c, p, sprite);
        continue;
      }
      const int type = static_cast<int>(mcbpc >> 2);
      if (type >= 3) {
        stamp = static_cast<uint8_t>(c->CurStamp);
        c->AcPred = static_cast<int32_t>(Bits_Read(&c->Bits, 1));
        const uint32_t cbpy = ReadVlc(c, mpeg4::g_Cbpy);
        if (c->Corrupt) return;
        c->Cbp = static_cast<int32_t>(cbpy << 2 | (mcbpc & 3));
        if (type == 4) c->Quant = ReadDquant(c);
        c->MbFieldDct = c->Interlaced ? static_cast<uint8_t>(Bits_Read(&c->Bits, 1)) : 0;
        StoreAll(c, p, 0);
        ClearIntraPred(c, p);
        IntraMb(c, p, nullptr);
        c->MbFieldDct = 0;
        if (c->Corrupt) return;
        continue;
      }
      const bool gmc = sprite && type < 2 && Bits_Read(&c->Bits, 1);
      idct->M.MbStart(idct, col, row);
      stamp = static_cast<uint8_t>(c->CurStamp | 1);
      const uint32_t cbpy = ReadVlc(c, mpeg4::g_Cbpy);
      if (c->Corrupt) return;
      c->Cbp = static_cast<int32_t>((15 - cbpy) << 2 | (mcbpc & 3));
      if (type == 1) c->Quant = ReadDquant(c);
      // Interlaced: the field DCT flag (coded blocks only), then field
      // prediction with its two reference fields (one-vector macroblocks).
      bool fieldDct = false, fieldPred = false;
      int select[2] = {0, 0};
      if (c->Interlaced) {
        if (c->Cbp) fieldDct = Bits_Read(&c->Bits, 1) != 0;
        if (type < 2 && !gmc && Bits_Read(&c->Bits, 1)) {
          fieldPred = true;
          select[0] = static_cast<int>(Bits_Read(&c->Bits, 1));
          select[1] = static_cast<int>(Bits_Read(&c->Bits, 1));
        }
      }
      PackedMv fields[2] = {};
      if (gmc) {
        StoreAll(c, p, GmcMbVector(c, p));
      } else if (fieldPred) {
        const PackedMv pred = MvPredict(c, 0, p);
        ReadFieldVectors(c, c->FcodeForward, pred, pred, fields);
        StoreAll(c, p, FrameVectorOfFields(fields));
        NoteFieldVectors(c, p, true, fields, select);
      } else if (type < 2) {
        StoreAll(c, p, Mpeg4_ReadMv(c, c->FcodeForward, MvPredict(c, 0, p)));
      } else {
        MbVectors& m = Vectors(c, p);
        for (int i = 0; i < 4; ++i) m.V[i] = Mpeg4_ReadMv(c, c->FcodeForward, MvPredict(c, i, p));
      }
      InterMb(c, p, type, gmc, fieldDct, fieldPred ? fields : nullptr, select);
      if (c->Corrupt) return;
    }
  }
}

namespace {

int Scaled(int v, int num, int den) { return den ? num * v / den : 0; }

// Direct mode from a field-predicted co-located macroblock: each field's
// vector scaled by the field distances (in fields, with the parities of
// the fields involved), forward from the field it selected, backward from
// the field of the same parity. delta: the coded correction.
void DirectFieldMv(Mpeg4Codec* c, const Mpeg4FieldVectors& col, PackedMv delta, bool fieldDct) {
  Idct* idct = IdctOf(c);
  // The distances in fields: from the frame period of the first B-picture,
  // 2 and 4 when the times do not order.
  auto fields = [c](int64_t t) {
    const int64_t period = std::max<int64_t>(c->FieldPeriod, 1);
    return (t >= 0 ? t + period / 2 : t - period / 2) / period;
  };
  int64_t pp = (fields(c->LastRefVop) - fields(c->PrevRefVop)) * 2;
  int64_t pb = (fields(c->VopTime) - fields(c->PrevRefVop)) * 2;
  if (pp <= pb || pb <= 1) pb = 2, pp = 4;
  const int dx = Mpeg4_MvX(delta), dy = Mpeg4_MvY(delta);
  IdctMotionRecord fwd[2], bwd[2];
  for (int i = 0; i < 2; ++i) {
    const int select = col.Select[i];
    const int shift = c->TopFieldFirst ? i - select : select - i;
    const int tpp = static_cast<int>(pp + shift), tpb = static_cast<int>(pb + shift);
    const int vx = Mpeg4_MvX(col.Mv[i]), vy = Mpeg4_MvY(col.Mv[i]);
    const int fx = Scaled(vx, tpb, tpp) + dx, fy = Scaled(vy, tpb, tpp) + dy;
    const int bx = dx ? fx - vx : Scaled(vx, tpb - tpp, tpp);
    const int by = dy ? fy - vy : Scaled(vy, tpb - tpp, tpp);
    fwd[i] = RecordOfOne(c, Mpeg4_Mv(fx, fy), select);
    bwd[i] = RecordOfOne(c, Mpeg4_Mv(bx, by), i);
  }
  idct->M.MbFieldMotion(idct, &bwd[0], &fwd[0], &bwd[1], &fwd[1]);
  if (fieldDct) idct->M.FieldDct(idct, 1);
  InterBlocks<false>(c);
}

void DirectMv(Mpeg4Codec* c, int p, PackedMv delta, bool fieldDct = false) {
  Idct* idct = IdctOf(c);
  if (c->Interlaced && c->FieldMvs && c->FieldMvs[p & 4095].Field) {
    DirectFieldMv(c, c->FieldMvs[p & 4095], delta, fieldDct);
    return;
  }
  const int trd = c->Trd, trb = c->Trd - c->TrbRest;
  const MbVectors& col = Vectors(c, p);
  PackedMv* bwd = c->Sets[0];
  PackedMv* fwd = c->Sets[1];
  const int dx = Mpeg4_MvX(delta), dy = Mpeg4_MvY(delta);
  for (int i = 0; i < 4; ++i) {
    const int vx = Mpeg4_MvX(col.V[i]), vy = Mpeg4_MvY(col.V[i]);
    const int fx = Scaled(vx, trb, trd) + dx, fy = Scaled(vy, trb, trd) + dy;
    const int bx = dx ? fx - vx : Scaled(vx, trb - trd, trd);
    const int by = dy ? fy - vy : Scaled(vy, trb - trd, trd);
    fwd[i] = Mpeg4_Mv(fx, fy);
    bwd[i] = Mpeg4_Mv(bx, by);
  }
  // Direct prediction is made per 8x8 block (with quarter-pel this differs
  // from one 16x16 prediction even when the four vectors are equal).
  fwd[4] = fwd[5] = Mpeg4_Average4Mv(fwd, c->QuarterPel);
  bwd[4] = bwd[5] = Mpeg4_Average4Mv(bwd, c->QuarterPel);
  if (fieldDct) {
    const IdctMotionRecord b = RecordOfSet(bwd), f = RecordOfSet(fwd);
    idct->M.MbFrameMotion(idct, &b, &f);
    idct->M.FieldDct(idct, 1);
  } else {
    idct->M.MbMotion4(idct, bwd, fwd);
  }
  InterBlocks<false>(c);
}

}  // namespace

void Mpeg4_DecodeB(Mpeg4Codec* c) {
  Idct* idct = IdctOf(c);
  c->Corrupt = 0;
  c->ResyncBits = std::max(std::max(c->FcodeForward, c->FcodeBackward) + 16, 18);
  for (int p = 0; p < c->MbLimit; p += 64 - c->MbWidth) {
    // Vector predictors, one per field (vertical in frame lines).
    PackedMv fwdPred[2] = {}, bwdPred[2] = {};
    for (int end = p + c->MbWidth; p < end; ++p) {
      const int col = Column(p), row = Row(p);
      const uint8_t stamp = c->MbStamp[p];
      if (c->StampBase + stamp / 2 < c->CurFrame || p < c->PacketStart) {
        if (c->DstPrevFrame < c->StampBase + stamp / 2 && c->DstPrevFrame >= -c->CurFrame)
          idct->M.MbCopy(idct, col, row, 1);
        continue;
      }
      const int packetBefore = c->PacketStart;
      if (!NextMacroblock(c, &p)) return;
      if (c->PacketStart != packetBefore) {
        fwdPred[0] = fwdPred[1] = bwdPred[0] = bwdPred[1] = 0;
        if (p < c->PacketStart) {
          --p;
          continue;
        }
      }
      idct->M.MbStart(idct, col, row);
      BitReader* r = &c->Bits;
      Bits_Refill(r);
      if (Bits_ReadBit(r)) {
        c->Cbp = 0;
        DirectMv(c, p, 0);
        continue;
      }
      const bool noCbp = Bits_ReadBit(r) != 0;
      int type = 0;
      while (type < 4 && !Bits_ReadBit(r)) ++type;
      if (type == 4) {
        c->Corrupt = 1;
        return;
      }
      c->Cbp = noCbp ? 0 : static_cast<int32_t>(Bits_Read(r, 6));
      if (type != 0 && c->Cbp) {
        if (Bits_Read(r, 1)) c->Quant = std::clamp(c->Quant + (Bits_Read(r, 1) ? 2 : -2), 1, 31);
      }
      // Types: 0 direct, 1 interpolated, 2 backward, 3 forward.
      const bool usesFwd = type == 1 || type == 3, usesBwd = type == 1 || type == 2;
      bool fieldDct = false, fieldPred = false;
      int fwdSelect[2] = {0, 0}, bwdSelect[2] = {0, 0};
      if (c->Interlaced) {
        if (c->Cbp) fieldDct = Bits_Read(r, 1) != 0;
        if (type != 0 && Bits_Read(r, 1)) {
          fieldPred = true;
          for (int* select : {usesFwd ? fwdSelect : nullptr, usesBwd ? bwdSelect : nullptr})
            if (select) select[0] = static_cast<int>(Bits_Read(r, 1)), select[1] = static_cast<int>(Bits_Read(r, 1));
        }
      }
      if (type == 0) {
        DirectMv(c, p, Mpeg4_ReadMv(c, 1, 0), fieldDct);
        continue;
      }
      if (fieldPred) {
        PackedMv fwdField[2] = {}, bwdField[2] = {};
        if (usesFwd) ReadFieldVectors(c, c->FcodeForward, fwdPred[0], fwdPred[1], fwdField);
        if (usesBwd) ReadFieldVectors(c, c->FcodeBackward, bwdPred[0], bwdPred[1], bwdField);
        for (int i = 0; i < 2; ++i) {
          if (usesFwd) fwdPred[i] = Mpeg4_Mv(Mpeg4_MvX(fwdField[i]), Mpeg4_MvY(fwdField[i]) * 2);
          if (usesBwd) bwdPred[i] = Mpeg4_Mv(Mpeg4_MvX(bwdField[i]), Mpeg4_MvY(bwdField[i]) * 2);
        }
        IdctMotionRecord f[2] = {kUnused, kUnused}, b[2] = {kUnused, kUnused};
        for (int i = 0; i < 2; ++i) {
          if (usesFwd) f[i] = RecordOfOne(c, fwdField[i], fwdSelect[i]);
          if (usesBwd) b[i] = RecordOfOne(c, bwdField[i], bwdSelect[i]);
        }
        idct->M.MbFieldMotion(idct, &b[0], &f[0], &b[1], &f[1]);
        if (fieldDct) idct->M.FieldDct(idct, 1);
        InterBlocks<false>(c);
        if (c->Corrupt) return;
        continue;
      }
      if (usesFwd) fwdPred[0] = fwdPred[1] = Mpeg4_ReadMv(c, c->FcodeForward, fwdPred[0]);
      if (usesBwd) bwdPred[0] = bwdPred[1] = Mpeg4_ReadMv(c, c->FcodeBackward, bwdPred[0]);
      PackedMv* bwd = SetOfOne(c, 0, bwdPred[0]);
      PackedMv* fwd = SetOfOne(c, 1, fwdPred[0]);
      if (fieldDct) {
        const IdctMotionRecord b = usesBwd ? RecordOfSet(bwd) : kUnused, f = usesFwd ? RecordOfSet(fwd) : kUnused;
        idct->M.MbFrameMotion(idct, &b, &f);
        idct->M.FieldDct(idct, 1);
      } else {
        idct->M.MbMotion(idct, usesBwd ? bwd : nullptr, usesFwd ? fwd : nullptr);
      }
      InterBlocks<false>(c);
      if (c->Corrupt) return;
    }
  }
}

// --- data partitioning ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t kDcMarker = 0x6B001;      // 19 bits, ends the first partition of I-pictures
constexpr uint32_t kMotionMarker = 0x1F001;  // 17 bits, ends it in P- and S-pictures

int NextIndex(const Mpeg4Codec* c, int p) { return Column(p) + 1 < c->MbWidth ? p + 1 : (Row(p) + 1) << 6; }

Mpeg4PartitionedMb* Partitions(Mpeg4Codec* c) {
  if (!c->DpInfo)
    c->DpInfo = static_cast<Mpeg4PartitionedMb*>(std::calloc(64 * 64, sizeof(Mpeg4PartitionedMb)));
  return c->DpInfo;
}

// True when a marker of `bits` bits follows; it is then consumed.
bool TakeMarker(Mpeg4Codec* c, int bits, uint32_t marker) {
  Bits_Refill(&c->Bits);
  if (Bits_Peek(&c->Bits, bits) != marker) return false;
  Bits_Skip(&c->Bits, bits);
  return true;
}

bool ReadDcs(Mpeg4Codec* c, Mpeg4PartitionedMb& m) {
  for (int b = 0; b < 6; ++b) {
    int diff = 0;
    if (!ReadDcDiff(&c->Bits, b >= 4, &diff)) return false;
    m.Dc[b] = static_cast<int16_t>(diff);
  }
  return true;
}

// Moves on to the next video packet; false when the picture ends.
bool NextPacket(Mpeg4Codec* c, int* p) {
  Bits_Refill(&c->Bits);
  if (c->Corrupt || Bits_Left(&c->Bits) <= 0 || !IsResync(c)) return false;
  *p = VideoPacket(c);
  return *p < c->MbLimit && Column(*p) < c->MbWidth;
}

void IntraFromPartitions(Mpeg4Codec* c, const Mpeg4PartitionedMb& m) {
  c->Quant = m.Quant;
  c->AcPred = m.AcPred;
  c->Cbp = m.Cbpy << 2 | m.Cbpc;
  IntraMb(c, m.Index, m.Dc);
}

}  // namespace

void Mpeg4_DecodeIDp(Mpeg4Codec* c) {
  BeginI(c);
  Mpeg4PartitionedMb* info = Partitions(c);
  if (!info) return;
  int p = 0;
  do {
    // Partition 1: types, quantiser changes and DC, up to the DC marker.
    int n = 0, q = c->Quant;
    for (int mb = p; !TakeMarker(c, 19, kDcMarker); mb = NextIndex(c, mb)) {
      if (Bits_Left(&c->Bits) <= 0 || mb >= c->MbLimit || n >= 64 * 64) return;
      uint32_t mcbpc;
      do mcbpc = ReadVlc(c, mpeg4::g_McbpcIntra);
      while (mcbpc == mpeg4::MCBPC_STUFFING && Bits_Left(&c->Bits) > 0);
      if (c->Corrupt || mcbpc == mpeg4::MCBPC_STUFFING) return;
      Mpeg4PartitionedMb& m = info[n++];
      m.Index = static_cast<int16_t>(mb);
      m.Type = static_cast<uint8_t>(mcbpc >> 2);
      m.Cbpc = static_cast<uint8_t>(mcbpc & 3);
      if (m.Type == 4) {
        c->Quant = q;
        q = ReadDquant(c);
      }
      m.Quant = static_cast<uint8_t>(q);
      if (q < c->DcThreshold && !ReadDcs(c, m)) return;
    }
    // Partition 2: AC prediction flags and luma patterns.
    for (int i = 0; i < n; ++i) {
      Bits_Refill(&c->Bits);
      info[i].AcPred = static_cast<uint8_t>(Bits_ReadBit(&c->Bits));
      info[i].Cbpy = static_cast<uint8_t>(ReadVlc(c, mpeg4::g_Cbpy));
      if (c->Corrupt) return;
    }
    // Texture.
    for (int i = 0; i < n; ++i) {
      Vectors(c, info[i].Index) = MbVectors{};
      IntraFromPartitions(c, info[i]);
      if (c->Corrupt) return;
    }
  } while (NextPacket(c, &p));
}

void Mpeg4_DecodePDp(Mpeg4Codec* c) {
  BeginP(c);
  Idct* idct = IdctOf(c);
  const bool sprite = c->VopType == VOP_S;
  Mpeg4PartitionedMb* info = Partitions(c);
  if (!info) return;
  int p = 0;
  do {
    // Partition 1: not_coded, types and vectors, up to the motion marker.
    int n = 0;
    for (int mb = p; !TakeMarker(c, 17, kMotionMarker);) {
      if (Bits_Left(&c->Bits) <= 0 || mb >= c->MbLimit || n >= 64 * 64) return;
      Mpeg4PartitionedMb& m = info[n];
      m = Mpeg4PartitionedMb{};
      m.Index = static_cast<int16_t>(mb);
      if (Bits_ReadBit(&c->Bits)) {
        m.Type = DP_SKIPPED;
        StoreAll(c, mb, sprite ? GmcMbVector(c, mb) : 0);
      } else {
        const uint32_t mcbpc = ReadVlc(c, mpeg4::g_McbpcInter);
        if (c->Corrupt) return;
        if (mcbpc == mpeg4::MCBPC_STUFFING) continue;
        m.Type = static_cast<uint8_t>(mcbpc >> 2);
        m.Cbpc = static_cast<uint8_t>(mcbpc & 3);
        m.Gmc = sprite && m.Type < 2 && Bits_Read(&c->Bits, 1);
        if (m.Type >= 3) {
          StoreAll(c, mb, 0);
        } else if (m.Gmc) {
          StoreAll(c, mb, GmcMbVector(c, mb));
        } else if (m.Type < 2) {
          StoreAll(c, mb, Mpeg4_ReadMv(c, c->FcodeForward, MvPredict(c, 0, mb)));
        } else {
          MbVectors& v = Vectors(c, mb);
          for (int i = 0; i < 4; ++i) v.V[i] = Mpeg4_ReadMv(c, c->FcodeForward, MvPredict(c, i, mb));
        }
        if (c->Corrupt) return;
      }
      ++n;
      mb = NextIndex(c, mb);
    }
    // Partition 2: AC prediction flags, patterns, quantiser changes, DC.
    int q = c->Quant;
    for (int i = 0; i < n; ++i) {
      Mpeg4PartitionedMb& m = info[i];
      if (m.Type != DP_SKIPPED) {
        Bits_Refill(&c->Bits);
        if (m.Type >= 3) m.AcPred = static_cast<uint8_t>(Bits_ReadBit(&c->Bits));
        const uint32_t cbpy = ReadVlc(c, mpeg4::g_Cbpy);
        if (c->Corrupt) return;
        m.Cbpy = static_cast<uint8_t>(m.Type >= 3 ? cbpy : 15 - cbpy);
        if (m.Type == 1 || m.Type == 4) {
          c->Quant = q;
          q = ReadDquant(c);
        }
        if (m.Type >= 3 && q < c->DcThreshold && !ReadDcs(c, m)) return;
      }
      m.Quant = static_cast<uint8_t>(q);
    }
    // Texture.
    for (int i = 0; i < n; ++i) {
      const Mpeg4PartitionedMb& m = info[i];
      const int mb = m.Index, col = Column(mb), row = Row(mb);
      uint8_t& stamp = c->MbStamp[mb];
      if (m.Type == DP_SKIPPED) {
        SkippedMb(c, mb, sprite);
        continue;
      }
      if (m.Type >= 3) {
        stamp = static_cast<uint8_t>(c->CurStamp);
        ClearIntraPred(c, mb);
        IntraFromPartitions(c, m);
        if (c->Corrupt) return;
        continue;
      }
      idct->M.MbStart(idct, col, row);
      stamp = static_cast<uint8_t>(c->CurStamp | 1);
      c->Quant = m.Quant;
      c->Cbp = m.Cbpy << 2 | m.Cbpc;
      InterMb(c, mb, m.Type, m.Gmc);
      if (c->Corrupt) return;
    }
  } while (NextPacket(c, &p));
}

// --- pieces the MS-MPEG4 v3 macroblock layer shares ----------------------------------------------------

void Mpeg4_BeginI(Mpeg4Codec* c) { BeginI(c); }
void Mpeg4_BeginP(Mpeg4Codec* c) { BeginP(c); }
int16_t& Mpeg4_DcAt(Mpeg4Codec* c, int p, int block) { return DcAt(c, p, block); }
void Mpeg4_DcNeighbours(Mpeg4Codec* c, int p, int b, bool firstRow, int* a, int* bb, int* cc) {
  DcNeighbours(c, p, b, firstRow, a, bb, cc);
}
void Mpeg4_AcPredict(Mpeg4Codec* c, int p, int b, bool vertical, bool firstRow) {
  AcPredict(c, p, b, vertical, firstRow);
}
void Mpeg4_ClearIntraPred(Mpeg4Codec* c, int p) { ClearIntraPred(c, p); }
// --- pieces the H.263 decoders build on ----------------------------------------------------------------

void Mpeg4_BeginPicture(Mpeg4Codec* c) {
  if (c->VopType == VOP_I)
    BeginI(c);
  else
    BeginP(c);
}

uint32_t Mpeg4_ReadVlc(Mpeg4Codec* c, const uint16_t* table) { return ReadVlc(c, table); }

bool Mpeg4_ReadIntraHeader(Mpeg4Codec* c, int32_t* acPred) {
  uint32_t mcbpc;
  do {
    mcbpc = ReadVlc(c, mpeg4::g_McbpcIntra);
    if (c->Corrupt) return false;
  } while (mcbpc == mpeg4::MCBPC_STUFFING && Bits_Left(&c->Bits) > 0);
  if (mcbpc == mpeg4::MCBPC_STUFFING) return false;
  if (acPred) *acPred = static_cast<int32_t>(Bits_Read(&c->Bits, 1));
  const uint32_t cbpy = ReadVlc(c, mpeg4::g_Cbpy);
  if (c->Corrupt) return false;
  c->Cbp = static_cast<int32_t>(cbpy << 2 | (mcbpc & 3));
  if ((mcbpc >> 2) == 4) c->Quant = ReadDquant(c);
  return true;
}

int Mpeg4_ReadDquant(Mpeg4Codec* c) { return ReadDquant(c); }

PackedMv Mpeg4_PredictMv(Mpeg4Codec* c, int block, int p) { return MvPredict(c, block, p); }

void Mpeg4_StoreMv(Mpeg4Codec* c, int p, int block, PackedMv v) {
  if (block < 0)
    StoreAll(c, p, v);
  else
    Vectors(c, p).V[block] = v;
}

PackedMv Mpeg4_StoredMv(Mpeg4Codec* c, int p, int block) { return Vectors(c, p).V[block & 3]; }

void Mpeg4_SkipMb(Mpeg4Codec* c, int p) {
  StoreAll(c, p, 0);
  SkippedMb(c, p, false);
}

void Mpeg4_InterMb(Mpeg4Codec* c, int p, int type) { InterMb(c, p, type, false); }
