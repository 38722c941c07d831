// The MS-MPEG4 version 3 decoder MP43: picture header, the I- and P-picture
// loops with their slices, intra macroblocks with coded-block-pattern and
// DC prediction of their own, the three-mode escapes of the run/level
// tables and the vector tables. Prediction storage, motion, skipped and
// inter macroblocks are those of the MPEG-4 macroblock layer.
#include "video/mpeg4/msmpeg4v3.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/bits/vlc.h"
#include "video/mpeg4/coef_reader.h"
#include "framework/object/error.h"
#include "video/mpeg4/mpeg4_tables.h"
#include "video/mpeg4/msmpeg4v3_tables.h"

namespace {

constexpr int kInvalidBlock = 1;  // ReadBlock's answer for a block that cannot be decoded

MsV3Codec* AsMsV3(Mpeg4Codec* c) { return reinterpret_cast<MsV3Codec*>(c); }
Idct* IdctOf(Mpeg4Codec* c) { return c->Base.Idct_; }
int Column(int p) { return p & 63; }
int Row(int p) { return p >> 6; }

// The coded-block bits of macroblock p (p >= -65).
uint8_t& Coded(MsV3Codec* m, int p) { return m->CodedArea[65 + p]; }

// 0, 10, 11 code 0, 1, 2.
int Read012(BitReader* r) {
  if (!Bits_Read(r, 1)) return 0;
  return 1 + static_cast<int>(Bits_Read(r, 1));
}

uint32_t ReadSymbol(BitReader* r, const uint16_t* table) {
  Bits_Refill(r);
  return Vlc_Read(table, r);
}

void SelectRl(MsV3Codec* m, int luma, int chroma) {
  m->IntraRl = m->Tables[MSV3_RL + luma];
  m->IntraMax = m->MaxTables + MSV3_MAX_BYTES * luma;
  m->InterRl = m->Tables[MSV3_RL + 3 + chroma];
  m->InterMax = m->MaxTables + MSV3_MAX_BYTES * (3 + chroma);
  m->IntraCoef = m->CoefTables + mpeg4::COEF_ENTRIES * luma;
  m->InterCoef = m->CoefTables + mpeg4::COEF_ENTRIES * (3 + chroma);
}

void SelectDc(MsV3Codec* m, int set) {
  m->DcLumaVlc = m->Tables[MSV3_DC + set];
  m->DcChromaVlc = m->Tables[MSV3_DC + 2 + set];
}

// Enters macroblock p: a new slice begins every SliceRows macroblock rows
// (the vector predictors see nothing before it). False when the data is
// exhausted.
bool EnterMacroblock(MsV3Codec* m, int p) {
  if (p == m->SliceStart + m->SliceRows * 64) m->SliceStart = p;
  m->Base.PacketStart = m->SliceStart;
  Bits_Refill(&m->Base.Bits);
  return Bits_Left(&m->Base.Bits) > 0;
}

// The inter block reader of the shared inter macroblock: zigzag, from
// position 0, the chroma-or-inter table.
int InterBlock(Mpeg4Codec* c, const uint16_t*, const uint8_t*, int) {
  MsV3Codec* m = AsMsV3(c);
  return Mpeg4_MsV3ReadBlock(m, true, m->Scans[3], 0, 1);
}

// The coded-block bits of an I macroblock: each luma bit is predicted from
// the left (A), upper-left (B) and upper (C) blocks: B = C ? A : C.
int PredictCodedBlocks(MsV3Codec* m, int p, int coded) {
  auto bit = [](int v, int block) { return (v >> (5 - block)) & 1; };
  const int left = Coded(m, p - 1), upLeft = Coded(m, p - 65), up = Coded(m, p - 64);
  auto pred = [](int a, int b, int c) { return b == c ? a : c; };
  int v = coded;
  v ^= pred(bit(left, 1), bit(upLeft, 3), bit(up, 2)) << 5;
  v ^= pred(bit(v, 0), bit(up, 2), bit(up, 3)) << 4;
  v ^= pred(bit(left, 3), bit(left, 1), bit(v, 0)) << 3;
  v ^= pred(bit(v, 2), bit(v, 0), bit(v, 1)) << 2;
  return v;
}

ErrorCode UpdateInput(IdctCodec* codec) {
  const ErrorCode e = Mpeg4_UpdateInput(codec);
  // No stream headers: the size comes from the input format.
  auto* c = reinterpret_cast<Mpeg4Codec*>(codec);
  c->NeedVol = 0;
  c->HeaderValid = 1;
  return e;
}

void FreeTables(MsV3Codec* m) {
  for (int i = 0; i < MSV3_TABLES; ++i) Vlc_Free(&m->Tables[i], &m->TableCaps[i]);
  std::free(m->MaxTables);
  m->MaxTables = nullptr;
  std::free(m->CoefTables);
  m->CoefTables = nullptr;
}

// The one-look-up form of run/level set i.
void LayCoefTable(mpeg4::CoefEntry* out, const msv3::RlSet& s) {
  mpeg4::CodeWord codes[256];
  const int count = std::min(s.Count, 256);
  for (int j = 0; j < count; ++j)
    codes[j] = mpeg4::CodeWord{s.Codes[j], static_cast<uint8_t>(s.Symbols[j] >> 12), s.Symbols[j]};
  mpeg4::LayCoefTable(out, codes, count, msv3::ESCAPE);
}

bool BuildTables(MsV3Codec* m) {
  m->MaxTables = static_cast<uint8_t*>(std::malloc(6 * MSV3_MAX_BYTES));
  m->CoefTables = static_cast<mpeg4::CoefEntry*>(std::malloc(6 * mpeg4::COEF_ENTRIES * sizeof(mpeg4::CoefEntry)));
  if (!m->MaxTables || !m->CoefTables) return false;
  int ok = 1;
  for (int i = 0; i < 6; ++i) {
    const msv3::RlSet& s = msv3::g_RlSets[i];
    Mpeg4_MsV3MaxTables(m->MaxTables + MSV3_MAX_BYTES * i, s.Symbols, s.Count);
    LayCoefTable(m->CoefTables + mpeg4::COEF_ENTRIES * i, s);
    ok &= Vlc_Build(&m->Tables[MSV3_RL + i], &m->TableCaps[MSV3_RL + i], s.Codes, false, s.Symbols, s.Count,
                    msv3::ESCAPE, 9);
  }
  for (int i = 0; i < 2; ++i) {
    const msv3::MvSet& s = msv3::g_MvSets[i];
    ok &= Vlc_Build(&m->Tables[MSV3_MV + i], &m->TableCaps[MSV3_MV + i], s.Codes, true, s.Symbols, s.Count,
                    msv3::ESCAPE, 9);
  }
  for (int i = 0; i < 4; ++i)
    ok &= Vlc_Build(&m->Tables[MSV3_DC + i], &m->TableCaps[MSV3_DC + i], msv3::g_DcCodes[i], true, nullptr, 120,
                    msv3::ESCAPE, 9);
  ok &= Vlc_Build(&m->Tables[MSV3_MB_INTRA], &m->TableCaps[MSV3_MB_INTRA], msv3::g_MbIntraCodes, true, nullptr, 64,
                  msv3::ESCAPE, 9);
  ok &= Vlc_Build(&m->Tables[MSV3_MB_INTER], &m->TableCaps[MSV3_MB_INTER], msv3::g_MbInterCodes, true, nullptr, 128,
                  msv3::ESCAPE, 9);
  return ok != 0;
}

// x / s truncated as in C++, for |x| < 4096 and 1 <= s < 256, by a
// multiplication with reciprocal = ceil(2^20 / s) = (2^20 + e) / s, e < s:
// |x| e < 2^20, so |x| reciprocal / 2^20 = |x| / s + |x| e / (s 2^20)
// never reaches the next whole number.
int DivideByScale(int x, uint64_t reciprocal) {
  const uint64_t m = static_cast<uint64_t>(x < 0 ? -x : x);
  const int q = static_cast<int>((m * reciprocal) >> 20);
  return x < 0 ? -q : q;
}

uint64_t ScaleReciprocal(int s) { return ((uint64_t{1} << 20) + static_cast<uint64_t>(s) - 1) / static_cast<uint64_t>(s); }

// One intra macroblock (after ac_pred_flag; Cbp set).
void IntraMb(MsV3Codec* m, int p) {
  Mpeg4Codec* c = &m->Base;
  Idct* idct = IdctOf(c);
  BitReader* r = &c->Bits;
  idct->M.MbStart(idct, Column(p), Row(p));
  // The first row of a slice has no neighbours above.
  const bool top = Row(p) == Row(m->SliceStart);
  const int q = c->Quant;
  // The neighbours' DC are rescaled three times a block: by multiplication.
  const uint64_t lumaReciprocal = ScaleReciprocal(msv3::g_LumaDcScale[q]);
  const uint64_t chromaReciprocal = ScaleReciprocal(msv3::g_ChromaDcScale[q]);
  for (int b = 0; b < 6; ++b) {
    const bool chroma = b >= 4;
    const int s = chroma ? msv3::g_ChromaDcScale[q] : msv3::g_LumaDcScale[q];
    const uint64_t reciprocal = chroma ? chromaReciprocal : lumaReciprocal;
    int16_t* block = c->Block;
    std::memset(block, 0, 64 * sizeof(int16_t));
    const uint32_t size = ReadSymbol(r, chroma ? m->DcChromaVlc : m->DcLumaVlc);
    if (size == msv3::ESCAPE) {
      c->Corrupt = 1;
      return;
    }
    int diff = static_cast<int>(size);
    if (size == msv3::DC_ESCAPE) {
      diff = static_cast<int>(Bits_Read(r, 8));
      if (Bits_Read(r, 1)) diff = -diff;
    } else if (diff && Bits_Read(r, 1)) {
      diff = -diff;
    }
    // Prediction from the neighbours' DC at this block's scale: from above
    // (C) when |B - A| <= |B - C|, else from the left (A).
    int a, bb, cc;
    Mpeg4_DcNeighbours(c, p, b, top, &a, &bb, &cc);
    a = DivideByScale(a + s / 2, reciprocal);
    bb = DivideByScale(bb + s / 2, reciprocal);
    cc = DivideByScale(cc + s / 2, reciprocal);
    const bool vertical = std::abs(bb - a) <= std::abs(bb - cc);
    c->PredDir = vertical ? 1 : 2;
    const uint8_t* scan = c->AcPred ? m->Scans[vertical ? 1 : 2] : m->Scans[0];
    int length = 1;
    if (c->Cbp & (32 >> b)) {
      const int end = Mpeg4_MsV3ReadBlock(m, chroma, scan, 1, 0);
      if (end > 0) {
        c->Corrupt = 1;
        return;
      }
      length = end + 64;
    }
    const int16_t dc = Mpeg4_Saturate((diff + (vertical ? cc : a)) * s);
    Mpeg4_DcAt(c, p, b) = dc;
    Mpeg4_AcPredict(c, p, b, vertical, top);
    Mpeg4_DequantH263Edges(block, q);
    block[0] = dc;
    idct->M.IntraBlock(idct, block, Mpeg4_IntraLength(block, length), c->AcPred ? c->PredDir : 0);
  }
}

// The trailer after the last macroblock of an I-picture: 5 bits skipped,
// the byte rate / 128 in 11 bits, and the flag that makes rounding
// alternate between the P-pictures that follow.
void ReadTrailer(MsV3Codec* m) {
  BitReader* r = &m->Base.Bits;
  Bits_Refill(r);
  m->FlipFlop = 0;
  if (Bits_Left(r) < 17) return;
  Bits_Skip(r, 5);
  const int32_t rate = static_cast<int32_t>(Bits_Read(r, 11));
  if (rate) m->Base.Base.InFormat.ByteRate = rate * 128;
  m->FlipFlop = static_cast<uint8_t>(Bits_Read(r, 1));
}

}  // namespace

void Mpeg4_MsV3MaxTables(uint8_t* out, const uint16_t* symbols, int count) {
  std::memset(out, 0, MSV3_MAX_BYTES);
  for (int j = 0; j < count; ++j) {
    const int sym = symbols[j] & 0xFFF;
    if (sym == msv3::ESCAPE) continue;
    const int last = sym >> 11, run = (sym >> 5) & 63, level = sym & 31;
    uint8_t& maxLevel = out[run + 64 * last];
    uint8_t& maxRun = out[128 + level + 32 * last];
    maxLevel = static_cast<uint8_t>(std::max<int>(maxLevel, level));
    maxRun = static_cast<uint8_t>(std::max<int>(maxRun, run));
  }
}

namespace {

// One (last, run, level) event through the reader, the three escape modes
// included; false on invalid data. runOffset: added to the run of a
// mode 2 escape.
bool ReadEvent(BitReader* r, const uint16_t* table, const uint8_t* max, int runOffset, mpeg4::CoefEvent* ev) {
  uint32_t sym = ReadSymbol(r, table);
  if (sym == msv3::ESCAPE) {
    const uint32_t mode = Bits_Read(r, 1) ? 1 : Bits_Read(r, 1) ? 2 : 3;
    if (mode == 3) {
      // A signed level, moved away from zero by dequantisation.
      const int last = static_cast<int>(Bits_Read(r, 1));
      const int run = static_cast<int>(Bits_Read(r, 6));
      *ev = mpeg4::CoefEvent{last, run, Bits_ReadSigned(r, 8), true};
      return true;
    }
    sym = ReadSymbol(r, table);
    if (sym == msv3::ESCAPE) return false;
    *ev = mpeg4::EventOfSymbol(sym);
    if (mode == 1)
      ev->Level += max[ev->Run + 64 * ev->Last];
    else
      ev->Run += max[128 + ev->Level + 32 * ev->Last] + runOffset;
    if (Bits_Read(r, 1)) ev->Level = -ev->Level;
    return true;
  }
  *ev = mpeg4::EventOfSymbol(sym);
  // A code read after a refill leaves at least the sign bit in the word.
  if (Bits_ReadBit(r)) ev->Level = -ev->Level;
  return true;
}

// The escape modes for the shared block reader: 1 (level beyond the
// largest for the run) and 2 (run beyond the largest for the level) read
// one more run/level code, mode 3 is fixed-length.
struct EscapeRules {
  static constexpr int kEventBits = 26;  // a mode 3 escape: 9 + 2 + 1 + 6 + 8
  static constexpr uint32_t kFirstNonCode = msv3::ESCAPE;
  const uint16_t* Vlc;
  const mpeg4::CoefEntry* Coef;
  const uint8_t* Max;
  int RunOffset;

  int Escape(uint64_t bits, mpeg4::CoefEvent* ev, int* length) const {
    const int mode = bits >> 63 ? 1 : bits >> 62 ? 2 : 3;
    if (mode == 3) {
      const int last = static_cast<int>(bits >> 61 & 1);
      const int run = static_cast<int>(bits >> 55 & 63);
      const int level = static_cast<int>(static_cast<int64_t>(bits << 9) >> 56);
      *ev = mpeg4::CoefEvent{last, run, level, true};
      *length = 17;
      return 1;
    }
    bool negative = false;
    const int found = mpeg4::EscapedCode(Coef, bits, mode, ev, &negative, length);
    if (found <= 0) return found;
    if (mode == 1)
      ev->Level += Max[ev->Run + 64 * ev->Last];
    else
      ev->Run += Max[128 + ev->Level + 32 * ev->Last] + RunOffset;
    if (negative) ev->Level = -ev->Level;
    return 1;
  }

  bool Event(BitReader* r, mpeg4::CoefEvent* ev) const { return ReadEvent(r, Vlc, Max, RunOffset, ev); }
};

// The block reader on a reader of its own (kept in registers).
int ReadBlockFrom(BitReader* r, MsV3Codec* m, bool chromaOrInter, const uint8_t* scan, int first, int runOffset) {
  const EscapeRules rules{chromaOrInter ? m->InterRl : m->IntraRl, chromaOrInter ? m->InterCoef : m->IntraCoef,
                          chromaOrInter ? m->InterMax : m->IntraMax, runOffset};
  int16_t* block = m->Base.Block;
  int end;
  if (runOffset != 0) {
    // Inter blocks are dequantised here, the first row and column of intra
    // ones after AC prediction.
    const int q = m->Base.Quant;
    const int add = (q & 1) ? q : q - 1;
    end = mpeg4::ReadCoefBlock(r, rules.Coef, scan, first, rules, [block, q, add](int i, int level, mpeg4::CoefFrom from) {
      if (from == mpeg4::CoefFrom::Short) {
        block[i] = static_cast<int16_t>(Mpeg4_H263Nonzero(level, q));
        return;
      }
      const int value = from == mpeg4::CoefFrom::Escape ? Mpeg4_H263Value(level, q)
                        : level > 0                     ? 2 * q * level + add
                                                        : 2 * q * level - add;
      block[i] = Mpeg4_Saturate(value);
    });
  } else {
    const int q = m->Base.Quant;
    end = mpeg4::ReadCoefBlock(r, rules.Coef, scan, first, rules, [block, q](int i, int level, mpeg4::CoefFrom) {
      block[i] = Mpeg4_IntraH263Coefficient(i, Mpeg4_Saturate(level), q);
    });
  }
  return end > 64 ? kInvalidBlock : end - 64;
}

}  // namespace

int Mpeg4_MsV3ReadBlock(MsV3Codec* m, bool chromaOrInter, const uint8_t* scan, int first, int runOffset) {
  BitReader local = m->Base.Bits;
  const int end = ReadBlockFrom(&local, m, chromaOrInter, scan, first, runOffset);
  m->Base.Bits = local;
  return end;
}

PackedMv Mpeg4_MsV3ReadMv(PackedMv predictor, MsV3Codec* m) {
  BitReader* r = &m->Base.Bits;
  const uint32_t sym = ReadSymbol(r, m->MvVlc);
  int mx, my;
  if (sym == msv3::ESCAPE) {
    mx = static_cast<int>(Bits_Read(r, 6));
    my = static_cast<int>(Bits_Read(r, 6));
  } else {
    mx = static_cast<int>(sym & 63);
    my = static_cast<int>(sym >> 6);
  }
  auto wrap = [](int v) { return v <= -64 ? v + 64 : v >= 64 ? v - 64 : v; };
  return Mpeg4_Mv(wrap(Mpeg4_MvX(predictor) + mx - 32), wrap(Mpeg4_MvY(predictor) + my - 32));
}

int Mpeg4_MsV3Header(Mpeg4Codec* c) {
  MsV3Codec* m = AsMsV3(c);
  BitReader* r = &c->Bits;
  const uint32_t type = Bits_Read(r, 2);
  if (type > 1) return 0;
  const int quant = static_cast<int>(Bits_Read(r, 5));
  // Quantiser 0 has no DC scaler and no dequantisation: not a picture.
  if (quant == 0) return 0;
  c->Quant = quant;
  if (type == 0) {
    const int code = static_cast<int>(Bits_Read(r, 5));
    const int rows = code >= 24 ? c->MbHeight / (code - 22) : c->MbHeight;
    // Slices of no rows (a code too large for the picture) cannot be.
    if (rows < 1 && c->MbHeight > 0) return 0;
    const int chroma = Read012(r);
    const int luma = Read012(r);
    SelectRl(m, luma, chroma);
    SelectDc(m, static_cast<int>(Bits_Read(r, 1)));
    c->VopType = VOP_I;
    m->SliceRows = std::max(rows, 1);
    c->VopRounding = 1;
  } else {
    m->SkipBit = static_cast<uint8_t>(Bits_Read(r, 1));
    const int set = Read012(r);
    SelectRl(m, set, set);
    SelectDc(m, static_cast<int>(Bits_Read(r, 1)));
    m->MvVlc = m->Tables[MSV3_MV + Bits_Read(r, 1)];
    c->VopType = VOP_P;
    c->VopRounding = m->FlipFlop ? c->VopRounding ^ 1 : 0;
  }
  return 1;
}

void Mpeg4_MsV3DecodeI(Mpeg4Codec* c) {
  MsV3Codec* m = AsMsV3(c);
  BitReader* r = &c->Bits;
  Mpeg4_BeginI(c);
  m->SliceStart = 0;
  for (int row = 0; row < c->MbHeight; ++row) {
    for (int col = 0; col < c->MbWidth; ++col) {
      const int p = row << 6 | col;
      if (!EnterMacroblock(m, p)) {
        m->FlipFlop = 0;
        return;
      }
      const uint32_t code = ReadSymbol(r, m->Tables[MSV3_MB_INTRA]);
      if (code == msv3::ESCAPE) c->Corrupt = 1;
      if (c->Corrupt) break;
      const int cbp = PredictCodedBlocks(m, p, static_cast<int>(code));
      Coded(m, p) = static_cast<uint8_t>(cbp);
      c->Cbp = cbp;
      c->AcPred = static_cast<int32_t>(Bits_Read(r, 1));
      Mpeg4_StoreMv(c, p, -1, 0);
      IntraMb(m, p);
      if (c->Corrupt) break;
    }
    if (c->Corrupt) {
      m->FlipFlop = 0;
      return;
    }
  }
  ReadTrailer(m);
}

void Mpeg4_MsV3DecodeP(Mpeg4Codec* c) {
  MsV3Codec* m = AsMsV3(c);
  BitReader* r = &c->Bits;
  Idct* idct = IdctOf(c);
  Mpeg4_BeginP(c);
  m->SliceStart = 0;
  for (int row = 0; row < c->MbHeight; ++row) {
    for (int col = 0; col < c->MbWidth; ++col) {
      const int p = row << 6 | col;
      if (!EnterMacroblock(m, p)) return;
      if (m->SkipBit && Bits_ReadBit(r)) {
        Mpeg4_SkipMb(c, p);
        continue;
      }
      const uint32_t code = ReadSymbol(r, m->Tables[MSV3_MB_INTER]);
      if (code == msv3::ESCAPE) return;
      c->Cbp = static_cast<int32_t>(code & 63);
      if (code & 64) {
        c->MbStamp[p] = static_cast<uint8_t>(c->CurStamp | 1);
        Mpeg4_StoreMv(c, p, -1, Mpeg4_MsV3ReadMv(Mpeg4_PredictMv(c, 0, p), m));
        idct->M.MbStart(idct, col, row);
        Mpeg4_InterMb(c, p, 0);
      } else {
        c->MbStamp[p] = static_cast<uint8_t>(c->CurStamp);
        c->AcPred = static_cast<int32_t>(Bits_Read(r, 1));
        Mpeg4_StoreMv(c, p, -1, 0);
        Mpeg4_ClearIntraPred(c, p);
        IntraMb(m, p);
      }
      if (c->Corrupt) return;
    }
  }
}

ErrorCode Mpeg4_CreateMsV3(MsV3Codec* m) {
  Mpeg4Codec* c = &m->Base;
  c->Base.M.UpdateInput = UpdateInput;
  c->ParseHeader = Mpeg4_MsV3Header;
  c->DecodeI = Mpeg4_MsV3DecodeI;
  c->DecodeP = Mpeg4_MsV3DecodeP;
  c->DecodeB = nullptr;
  c->DecodeInterBlock = InterBlock;
  m->Scans[0] = m->Scans[3] = mpeg4::g_Zigzag;
  m->Scans[1] = mpeg4::g_AltHorizontal;
  m->Scans[2] = mpeg4::g_AltVertical;
  if (!BuildTables(m)) {
    // A constructor that fails gets no destructor call.
    FreeTables(m);
    return ERR_OUT_OF_MEMORY;
  }
  // Valid choices before the first picture header.
  SelectRl(m, 0, 0);
  SelectDc(m, 0);
  m->MvVlc = m->Tables[MSV3_MV];
  m->SliceRows = 1;
  return ERR_NONE;
}

void Mpeg4_DestroyMsV3(MsV3Codec* m) { FreeTables(m); }

const MetaEntry g_MsMpeg4V3Class[] = {
    MetaClass(MSMPEG4V3_CLASS),
    MetaSize<MsV3Codec>(),
    MetaText(CTEXT_NAME, u"MS-MPEG4 v3"),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/mp43,vcodec/mpg3,vcodec/div3,vcodec/div4,vcodec/div5,vcodec/div6,vcodec/ap41,vcodec/col0,"
             u"vcodec/col1,vcodec/3ivd"),
    MetaCreate<Mpeg4_CreateMsV3>(),
    MetaDelete<Mpeg4_DestroyMsV3>(),
    MetaEnd(MPEG4_BASE_CLASS),
};
