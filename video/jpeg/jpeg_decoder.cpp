#include "video/jpeg/jpeg_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/byte_order.h"
#include "engine/bits/vlc.h"
#include "engine/demux/demux.h"
#include "engine/graph/pixel_format.h"
#include "engine/readers/raw_format.h"
#include "framework/object/class.h"
#include "framework/object/error.h"
#include "video/jpeg/jpeg_tables.h"

namespace {

// Zigzag index -> natural (row-major) position.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Blocks are cleared by copying it: compilers make a memset of this size a
// string store, slow to start, and most blocks end after their DC.
alignas(16) constexpr int16_t kZeroBlock[64] = {};

constexpr int32_t kLevelShift = 1024;  // DC of a block of mid-grey (128) samples
constexpr int32_t kPredLimit = 1 << 24;  // predictors of damaged data stay far from overflow

JpegDecoder* AsJpeg(IdctCodec* c) { return reinterpret_cast<JpegDecoder*>(c); }

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

bool FromPictureFile(const JpegDecoder* d) {
  const Node* source = d->Base.In.Node_;
  return source && Node_IsA(source, RAW_IMAGE_CLASS);
}

ErrorCode ReportError(JpegDecoder* d) {
  if (!d->Reported) {
    d->Reported = 1;
    // A picture file is no motion-JPEG stream: its refusal says so.
    Error_Report(d, &d->Base.Base, JPEG_DECODER_CLASS,
                 FromPictureFile(d) ? JPEG_ERROR_UNSUPPORTED_PICTURE : JPEG_ERROR_UNSUPPORTED);
  }
  return ERR_NOT_SUPPORTED;
}

// --- entropy-coded data ------------------------------------------------------------------------

void ScanStart(JpegScanState* s, const uint8_t* data, const uint8_t* end) {
  Bits_Init(&s->Bits, data, 0);
  s->Bits.End = data;  // the shared refill (never needed for 16-bit codes) loads nothing
  s->DataEnd = end;
  s->PadBytes = 0;
}

// The next byte of entropy-coded data. After an FF byte, further FF bytes
// (fill) and then one 00 byte (stuffing) are passed over, so other marker
// bytes enter as data; past the end zeros enter, counted in pad.
inline uint32_t NextScanByte(const uint8_t*& p, const uint8_t* end, int& pad) {
  if (p >= end) {
    ++pad;
    return 0;
  }
  const uint32_t byte = *p++;
  if (byte == 0xFF) {
    while (p < end && *p == 0xFF) ++p;
    if (p < end && *p == 0) ++p;
  }
  return byte;
}

// Loads bytes until at least 25 bits are unread.
void Refill(JpegScanState* s) {
  BitReader* r = &s->Bits;
  while (r->Used >= 8) {
    r->Word = (r->Word << 8) | NextScanByte(r->Ptr, s->DataEnd, s->PadBytes);
    r->Used -= 8;
  }
}

// n bits, 0 to 16.
uint32_t GetBits(JpegScanState* s, int n) {
  Refill(s);
  if (n <= 0) return 0;
  const uint32_t v = (s->Bits.Word << s->Bits.Used) >> (32 - n);
  s->Bits.Used += n;
  return v;
}

// T.81 EXTEND: n bits as a signed magnitude category.
int32_t Receive(JpegScanState* s, int n) {
  if (n <= 0) return 0;
  const int32_t v = static_cast<int32_t>(GetBits(s, n));
  return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

// One symbol; codes the table does not define (and a missing table) read as
// symbol 0 without consuming anything. Codes are at most 16 bits, so the
// two levels of a 9-bit table hold them all.
int Decode(JpegScanState* s, const JpegHuffman& h) {
  Refill(s);
  if (!h.Table) return 0;
  return static_cast<int>(Vlc_Read(h.Table, &s->Bits));
}

// A size category; anything above 16 comes only from damaged tables.
int DecodeSize(JpegScanState* s, const JpegHuffman& h) {
  const int size = Decode(s, h);
  return size <= 16 ? size : 0;
}

// --- tables ---------------------------------------------------------------------------------------

// Canonical codes (T.81 Annex C) from counts and symbols into table index.
// False when the counts describe no prefix code or memory ran out.
bool BuildHuffman(JpegHuffman* h, const uint8_t counts[16], const uint8_t* symbols, int32_t count) {
  uint32_t codes[256];
  uint16_t values[256];
  uint32_t code = 0;
  int n = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length - 1]; ++i) {
      if (n >= count || code >= (1u << length)) return false;
      codes[n] = code << 5 | static_cast<uint32_t>(length);
      values[n] = symbols[n];
      ++code;
      ++n;
    }
    code <<= 1;
  }
  if (n == 0) return false;
  return Vlc_Build(&h->Table, &h->Capacity, codes, true, values, n, 0, 9) != 0;
}

void FreeTables(JpegHuffman* tables) {
  for (int i = 0; i < 8; ++i) Vlc_Free(&tables[i].Table, &tables[i].Capacity);
}

ErrorCode LoadStandardTables(JpegDecoder* d) {
  for (int i = 0; i < 4; ++i) {
    const JpegHuffmanSpec& t = g_JpegStandardTables[i];
    if (!BuildHuffman(&d->Huffman[JPEG_STANDARD_TABLE_INDEX[i]], t.Counts, t.Symbols, t.SymbolCount))
      return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// DHT payload: tables are rebuilt one by one; a damaged table ends the
// segment without failing the frame.
void ParseDht(JpegDecoder* d, const uint8_t* p, int32_t n) {
  if (n <= 16) return;
  while (n >= 17) {
    const int tc = p[0] >> 4, th = p[0] & 15;
    if (tc > 1 || th > 3) return;
    int32_t total = 0;
    for (int i = 0; i < 16; ++i) total += p[1 + i];
    if (total > 256 || n - 17 < total) return;
    JpegHuffman& table = d->Huffman[tc * 4 + th];
    if (!BuildHuffman(&table, p + 1, p + 17, total)) {
      Vlc_Free(&table.Table, &table.Capacity);  // a half-built table is never read
      return;
    }
    p += 17 + total;
    n -= 17 + total;
  }
}

// DQT payload.
ErrorCode ParseDqt(JpegDecoder* d, const uint8_t* p, int32_t n) {
  while (n > 64) {
    if ((p[0] >> 4) != 0) return ReportError(d);  // 16-bit tables
    const int tq = p[0] & 15;
    if (tq >= 4) return ERR_INVALID_DATA;
    std::memcpy(d->QuantTable[tq], p + 1, 64);
    p += 65;
    n -= 65;
  }
  return ERR_NONE;
}

// --- frame and scan headers ------------------------------------------------------------------------

// SOF payload (from its length field; n bytes available).
ErrorCode ParseSof(JpegDecoder* d, const uint8_t* p, int32_t n, bool progressive) {
  // A second frame header inside a frame would change the layout under the
  // scans already taken.
  if (d->ScansStarted > 0) return ERR_INVALID_DATA;
  d->Components = 0;
  d->Progressive = progressive;
  if (n < 8) return ERR_INVALID_DATA;
  if (p[2] != 8) return ReportError(d);
  const int32_t height = Be16(p + 3), width = Be16(p + 5), count = p[7];
  if (count != 1 && count != 3) return ReportError(d);
  if (static_cast<int32_t>(Be16(p)) != 8 + 3 * count || n < 8 + 3 * count) return ERR_INVALID_DATA;
  if (width == 0) return ERR_INVALID_DATA;
  if (height == 0) return ReportError(d);  // the height would follow in a DNL segment
  int32_t blocks = 0;
  // The factor every component shares across and down: a frame may state
  // its layout multiplied by it.
  int subH = 0, subV = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* c = p + 8 + 3 * i;
    int h = c[1] >> 4, v = c[1] & 15;
    if (c[2] >= 4) return ERR_INVALID_DATA;
    if (count == 1) h = v = 1;
    if (h < 1 || h > 4 || v < 1 || v > 4) return ReportError(d);
    d->ComponentId[i] = c[0];
    d->SampH[i] = h;
    d->SampV[i] = v;
    d->QuantSel[i] = c[2];
    blocks += h * v;
    subH = std::gcd(subH, h);
    subV = std::gcd(subV, v);
  }
  if (blocks > JPEG_MAX_MCU_BLOCKS) return ReportError(d);
  // Every other component once per plain macroblock.
  for (int i = 1; i < count; ++i)
    if (d->SampH[i] != subH || d->SampV[i] != subV) return ReportError(d);
  // RGB components (an Adobe segment that says so, or, without one, the
  // identifiers 'R', 'G', 'B'), as cjpeg -rgb writes them: only unsubsampled.
  d->Rgb = count == 3 && (d->AdobeTransform == 0 ||
                          (d->AdobeTransform < 0 && d->ComponentId[0] == 'R' && d->ComponentId[1] == 'G' &&
                           d->ComponentId[2] == 'B'));
  if (d->Rgb && (subH != d->SampH[0] || subV != d->SampV[0])) return ReportError(d);
  uint32_t layout;
  const int h0 = d->SampH[0], v0 = d->SampV[0];
  const int plainH = h0 / subH, plainV = v0 / subV;
  if (plainH == 1 && plainV == 1)
    layout = PF_YUV444;
  else if (plainH == 2 && plainV == 1)
    layout = PF_YUV422;
  else if (plainH == 2 && plainV == 2)
    layout = PF_YUV420;
  else
    return ReportError(d);
  d->BlocksPerMcu = blocks;
  // Each component's samples (T.81 A.1.1: the picture's size scaled by its
  // factors over the largest, which component 0 has) in whole blocks.
  for (int i = 0; i < count; ++i) {
    const int32_t columns = (width * d->SampH[i] + h0 - 1) / h0, rows = (height * d->SampV[i] + v0 - 1) / v0;
    d->BlocksPerLine[i] = (columns + 7) / 8;
    d->BlockRows[i] = (rows + 7) / 8;
  }
  d->McuCols = (width + 8 * h0 - 1) / (8 * h0);
  d->McuRows = (height + 8 * v0 - 1) / (8 * v0);
  d->SubH = subH;
  d->SubV = subV;
  d->MbCols = (width + 8 * plainH - 1) / (8 * plainH);
  d->MbRows = (height + 8 * plainV - 1) / (8 * plainV);
  const ErrorCode e = Codec_SetIdctFormat(&d->Base, layout | JPEG_FRAME_FLAG, width, height, width, height,
                                          d->Base.InFormat.Video.Aspect, true);
  if (e != ERR_NONE) return e;
  d->Components = count;
  return ERR_NONE;
}

// First block of component c in a whole MCU.
int FirstBlockOf(const JpegDecoder* d, int c) {
  int first = 0;
  for (int i = 0; i < c; ++i) first += d->SampH[i] * d->SampV[i];
  return first;
}

ErrorCode DecodeBaselineScan(JpegDecoder* d, JpegScanState* s);

// Snapshot of the current scan with copies of the tables in force.
ErrorCode KeepScan(JpegDecoder* d) {
  auto* snap = static_cast<JpegScanState*>(std::calloc(1, sizeof(JpegScanState)));
  if (!snap) return ERR_OUT_OF_MEMORY;
  *snap = d->Cur;
  d->Saved[d->SavedCount++] = snap;
  for (int i = 0; i < 8; ++i) {
    snap->Huffman[i] = JpegHuffman{};
    if (!d->Huffman[i].Table) continue;
    Vlc_CopyTable(&snap->Huffman[i].Table, &snap->Huffman[i].Capacity, d->Huffman[i].Table, d->Huffman[i].Capacity);
    if (!snap->Huffman[i].Table) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

void FreeScans(JpegDecoder* d) {
  for (int i = 0; i < d->SavedCount; ++i) {
    FreeTables(d->Saved[i]->Huffman);
    std::free(d->Saved[i]);
    d->Saved[i] = nullptr;
  }
  d->SavedCount = 0;
}

// SOS: p at its length field, n bytes available. *headerEnd receives the
// first byte of the scan data.
ErrorCode ParseSos(JpegDecoder* d, const uint8_t* p, int32_t n, const uint8_t* end, const uint8_t** headerEnd) {
  if (n < 3) return ERR_INVALID_DATA;
  const int32_t length = Be16(p), ns = p[2];
  if (length != 6 + 2 * ns || n < length) return ERR_INVALID_DATA;
  if (d->Components == 0) return ERR_INVALID_DATA;  // no frame header
  if (ns != d->Components && !(d->Progressive && d->Components == 3 && ns == 1)) return ReportError(d);
  JpegScanState& s = d->Cur;
  s.ScanComponent = -1;
  s.ScanBlocks = 0;
  std::memset(s.BlockList, 0, sizeof(s.BlockList));
  int last = -1;
  for (int i = 0; i < ns; ++i) {
    const int id = p[3 + 2 * i], td = p[4 + 2 * i] >> 4, ta = p[4 + 2 * i] & 15;
    int c = 0;
    while (c < d->Components && d->ComponentId[c] != id) ++c;
    if (c == d->Components || (ns > 1 && c <= last)) return ReportError(d);
    last = c;
    if (td >= 4 || ta >= 4) return ERR_INVALID_DATA;
    if (d->Progressive && ns == 1) s.ScanComponent = c;
    const int first = FirstBlockOf(d, c);
    for (int k = 0; k < d->SampH[c] * d->SampV[c]; ++k) {
      s.BlockList[first + k] = JpegMcuBlock{static_cast<uint8_t>(d->QuantSel[c]), static_cast<uint8_t>(c),
                                            static_cast<uint8_t>(4 + ta), static_cast<uint8_t>(td)};
      ++s.ScanBlocks;
    }
  }
  const uint8_t* q = p + 3 + 2 * ns;
  s.Ss = q[0];
  s.Se = q[1];
  s.Ah = q[2] >> 4;
  s.Al = q[2] & 15;
  // The band must lie inside the block: coefficients are placed up to Se.
  if (d->Progressive && (s.Ss > s.Se || s.Se > 63)) return ERR_INVALID_DATA;
  d->DcReset = d->Progressive ? 0 : kLevelShift;
  for (int32_t& pred : s.DcPred) pred = d->DcReset;
  s.EobRun = 0;
  s.BlockCol = s.BlockRow = 0;
  s.RestartInterval = d->RestartInterval;
  s.RestartCountdown = d->RestartInterval;

  if (d->ScansStarted == 0) {
    Idct* idct = d->Base.Idct_;
    if (!idct) return ERR_NOT_SUPPORTED;
    if (const ErrorCode e = idct->M.FrameStart(idct, 0, nullptr, 0, -1, -1, 0, 0)) return e;
  }
  *headerEnd = p + length;
  ScanStart(&s, p + length, end);
  ++d->ScansStarted;
  if (!d->Progressive) return DecodeBaselineScan(d, &s);
  if (d->SavedCount >= JPEG_MAX_SCANS) {
    // Scans past the limit are said once and left out: the picture is
    // built from the ones kept, and the rest of the data is passed over.
    (void)ReportError(d);
    *headerEnd = end;
    return ERR_NONE;
  }
  return KeepScan(d);
}

// --- baseline -------------------------------------------------------------------------------------

void NeutralChroma(JpegDecoder* d) {
  Idct* idct = d->Base.Idct_;
  for (int i = 0; i < 2; ++i) {
    std::memset(d->Coef, 0, 64 * sizeof(int16_t));
    d->Coef[0] = kLevelShift;
    idct->M.IntraBlock(idct, d->Coef, 1, 0);
  }
}

// Moves to the byte boundary and over a restart marker.
void SkipRestartMarker(JpegScanState* s, bool onlyMarker) {
  Bits_ByteAlign(&s->Bits);
  Refill(s);
  if (!onlyMarker || Bits_Peek(&s->Bits, 8) == 0xFF) s->Bits.Used += 16;
}

// A multiplied layout's MCU (its first `decoded` blocks in McuCoef) as the
// plain layout's macroblocks, row by row; those outside the picture are
// left out, and a macroblock ends at its first block that was not decoded.
void HandOnMcu(JpegDecoder* d, int col, int row, int decoded) {
  Idct* idct = d->Base.Idct_;
  for (int sy = 0; sy < d->SubV; ++sy)
    for (int sx = 0; sx < d->SubH; ++sx) {
      const int mbCol = col * d->SubH + sx, mbRow = row * d->SubV + sy;
      if (mbCol >= d->MbCols || mbRow >= d->MbRows) continue;
      idct->M.MbStart(idct, mbCol, mbRow);
      bool present = true;
      for (int c = 0; c < d->Components && present; ++c) {
        const int plainH = d->SampH[c] / d->SubH, plainV = d->SampV[c] / d->SubV;
        for (int v = 0; v < plainV && present; ++v)
          for (int h = 0; h < plainH && present; ++h) {
            const int b = FirstBlockOf(d, c) + (sy * plainV + v) * d->SampH[c] + sx * plainH + h;
            present = b < decoded;
            if (!present) break;
            std::memcpy(d->Coef, d->McuCoef[b], 64 * sizeof(int16_t));
            idct->M.IntraBlock(idct, d->Coef, d->McuEnd[b], 0);
          }
      }
    }
}

// The baseline loop's reader: the scan's bits in a 64-bit window held in
// locals, oldest bit at the top, loaded with the same unstuffing as Refill
// (so it reads the same bit sequence, only further ahead).
struct ScanBits {
  uint64_t Window;     // bits below the Count valid ones are zero
  int Count;           // valid bits
  int Pad;             // zero bytes loaded past the data
  const uint8_t* Ptr;  // next byte to load
  const uint8_t* End;  // the scan state's DataEnd
};

// Loads until more than 56 bits are valid. Eight bytes without an FF among
// them come in as one word; otherwise byte by byte as Refill does.
inline void FillBits(ScanBits& b) {
  if (b.End - b.Ptr >= 8) {
    uint64_t next = Be64(b.Ptr);
    const uint64_t inverse = ~next;  // an FF byte is a zero byte of it
    if (((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) == 0) {
      const int bytes = (64 - b.Count) >> 3;
      next &= ~uint64_t{0} << (64 - 8 * bytes);  // whole bytes only
      b.Window |= next >> b.Count;
      b.Count += 8 * bytes;
      b.Ptr += bytes;
      return;
    }
  }
  while (b.Count <= 56) {
    b.Window |= uint64_t{NextScanByte(b.Ptr, b.End, b.Pad)} << (56 - b.Count);
    b.Count += 8;
  }
}

// At least 32 bits valid: a code and its magnitude bits.
inline void NeedBits(ScanBits& b) {
  if (b.Count < 32) FillBits(b);
}

inline void SkipBits(ScanBits& b, int n) {
  b.Window <<= n;
  b.Count -= n;
}

// No unread bit of the data is left: every valid bit is padding.
inline bool BitsAtEnd(const ScanBits& b) { return b.Count <= 8 * b.Pad; }

// Decode's symbol from the window: the table's first level holds every code
// of up to 9 bits, its second level the rest (JPEG codes have at most 16).
// Like Vlc_Read, an undefined code consumes the bits of the levels it passed.
inline int DecodeSymbol(ScanBits& b, const uint16_t* table) {
  if (!table) return 0;
  uint32_t e = table[b.Window >> (64 - 9)];
  if (e >= VLC_LINK) {
    const int w = static_cast<int>(e >> 10) & 15;
    e = table[(e & 0x3FF) * 8 + static_cast<uint32_t>((b.Window << 9) >> (64 - w))];
    SkipBits(b, 9);
  }
  SkipBits(b, static_cast<int>(e >> 12));
  return static_cast<int>(e & 0xFFF);
}

// Receive for n = 1..16, without a branch on the sign: a first bit 0 means
// the value is v - (2^n - 1).
inline int32_t ExtendBits(ScanBits& b, int n) {
  const int32_t v = static_cast<int32_t>(b.Window >> (64 - n));
  const int32_t negative = static_cast<int32_t>(static_cast<int64_t>(~b.Window) >> 63);
  SkipBits(b, n);
  return v - (negative & ((1 << n) - 1));
}

// One AC table's 9-bit lookahead: where a whole coefficient (its code and
// magnitude bits, not EOB or ZRL) lies within the 9 bits, value << 16 |
// run << 8 | bits it takes; 0 where DecodeSymbol must decide.
void BuildAcLookahead(const JpegHuffman& h, int32_t out[512]) {
  for (uint32_t i = 0; i < 512; ++i) {
    out[i] = 0;
    const uint32_t e = h.Table ? h.Table[i] : VLC_LINK;
    if (e >= VLC_LINK) continue;
    const int length = static_cast<int>(e >> 12), rs = static_cast<int>(e & 0xFF), size = rs & 15;
    // At most 7 magnitude bits: 127 x 255 needs no clamp to 16 bits.
    if (length == 0 || size == 0 || size > 7 || length + size > 9) continue;
    const int32_t v = static_cast<int32_t>(i >> (9 - length - size)) & ((1 << size) - 1);
    const int32_t value = v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (rs >> 4) << 8 | (length + size);
  }
}

ErrorCode DecodeBaselineScan(JpegDecoder* d, JpegScanState* s) {
  Idct* idct = d->Base.Idct_;
  const bool multiplied = d->SubH * d->SubV > 1;
  // The lookahead of the AC tables the scan uses.
  int32_t acFast[4][512];
  bool built[4] = {};
  for (int i = 0; i < d->BlocksPerMcu; ++i) {
    const int t = s->BlockList[i].AcTable - 4;
    if (!built[t]) BuildAcLookahead(d->Huffman[4 + t], acFast[t]);
    built[t] = true;
  }
  const uint8_t* const scan = d->Scan;
  ScanBits bits{0, 0, 0, s->Bits.Ptr, s->DataEnd};
  s->RestartCountdown = s->RestartInterval;
  for (int row = 0; row < d->McuRows; ++row) {
    for (int col = 0; col < d->McuCols; ++col) {
      if (!multiplied) idct->M.MbStart(idct, col, row);
      bool whole = true;
      int b = 0;
      for (; b < d->BlocksPerMcu; ++b) {
        NeedBits(bits);
        if (BitsAtEnd(bits)) {
          whole = false;
          break;
        }
        int16_t* coef = multiplied ? d->McuCoef[b] : d->Coef;
        const JpegMcuBlock& blk = s->BlockList[b];
        const uint8_t* q = d->QuantTable[blk.Quant];
        const uint16_t* ac = d->Huffman[blk.AcTable].Table;
        const int32_t* fast = acFast[blk.AcTable - 4];
        std::memcpy(coef, kZeroBlock, sizeof(kZeroBlock));
        int size = DecodeSymbol(bits, d->Huffman[blk.DcTable].Table);
        size = size <= 16 ? size : 0;
        int32_t& pred = s->DcPred[blk.Component];
        if (size > 0) pred = std::clamp(pred + ExtendBits(bits, size) * q[0], -kPredLimit, kPredLimit);
        coef[0] = Clamp16(pred);
        int k = 1;
        while (k < 64) {
          NeedBits(bits);
          const int32_t f = fast[bits.Window >> (64 - 9)];
          if (f != 0) {
            SkipBits(bits, f & 31);
            k += (f >> 8) & 15;
            const int pos = k & 63;
            // A lookahead value has 7 bits at most: no clamp needed.
            coef[scan[pos]] = static_cast<int16_t>((f >> 16) * q[pos]);
            ++k;
            continue;
          }
          const int rs = DecodeSymbol(bits, ac);
          const int r = rs >> 4, sz = rs & 15;
          if (sz == 0) {
            if (r != 15) break;
            k += 16;
            continue;
          }
          k += r;
          const int pos = k & 63;
          coef[scan[pos]] = Clamp16(ExtendBits(bits, sz) * q[pos]);
          ++k;
        }
        if (multiplied)
          d->McuEnd[b] = std::min(k, 64);
        else
          idct->M.IntraBlock(idct, coef, std::min(k, 64), 0);
      }
      if (multiplied) HandOnMcu(d, col, row, b);
      if (whole && d->Components == 1) NeutralChroma(d);
      if (s->RestartInterval > 0 && --s->RestartCountdown == 0) {
        s->RestartCountdown = s->RestartInterval;
        for (int32_t& pred : s->DcPred) pred = kLevelShift;
        // To the byte boundary (bytes enter whole) and over the marker.
        SkipBits(bits, bits.Count & 7);
        NeedBits(bits);
        SkipBits(bits, 16);
      }
    }
  }
  return ERR_NONE;
}

// --- progressive ----------------------------------------------------------------------------------

void ProgressiveRestart(JpegDecoder* d, JpegScanState* s) {
  if (s->RestartInterval <= 0 || --s->RestartCountdown > 0) return;
  s->RestartCountdown = s->RestartInterval;
  // Every scan with DC first passes keeps its own predictors.
  for (int32_t& pred : s->DcPred) pred = d->DcReset;
  SkipRestartMarker(s, true);
  s->EobRun = 0;
}

// Refines the non-zero coefficient c by one bit of the scan.
void RefineNonZero(JpegScanState* s, int16_t& c, int p1) {
  if (GetBits(s, 1) && (c & p1) == 0) c = Clamp16(c >= 0 ? c + p1 : c - p1);
}

// Adds the scan's part of one block.
void DecodeProgressiveBlock(JpegDecoder* d, JpegScanState* s, const JpegMcuBlock& blk, int16_t* coef) {
  if (s->ScanComponent >= 0) {
    // A component alone: its blocks outside the picture are not coded.
    const int c = s->ScanComponent;
    ++s->BlockCol;
    if (s->BlockCol > d->BlocksPerLine[c]) {
      if (s->BlockCol <= d->McuCols * d->SampH[c]) return;
      ++s->BlockRow;
      s->BlockCol = 1;
    }
    if (s->BlockRow >= d->BlockRows[c]) return;
  }
  const uint8_t* zz = d->Scan;
  if (s->Ss == 0) {
    if (s->Ah == 0) {
      const int size = DecodeSize(s, s->Huffman[blk.DcTable]);
      int32_t& pred = s->DcPred[blk.Component];
      pred = std::clamp(pred + static_cast<int32_t>(static_cast<uint32_t>(Receive(s, size)) << s->Al), -kPredLimit,
                        kPredLimit);
      coef[0] = Clamp16(coef[0] + pred);
    } else if (GetBits(s, 1)) {
      coef[0] = static_cast<int16_t>(coef[0] | (1 << s->Al));
    }
  } else if (s->Ah == 0) {
    if (s->EobRun > 0) {
      --s->EobRun;
    } else {
      for (int k = s->Ss; k <= s->Se;) {
        const int rs = Decode(s, s->Huffman[blk.AcTable]);
        const int r = rs >> 4, sz = rs & 15;
        if (sz == 0) {
          if (r == 15) {
            k += 16;
            continue;
          }
          s->EobRun = (1 << r) - 1 + static_cast<int32_t>(GetBits(s, r));
          break;
        }
        k += r;
        if (k > s->Se) break;  // a run past the band ends the block
        coef[zz[k]] = Clamp16(static_cast<int32_t>(static_cast<uint32_t>(Receive(s, sz)) << s->Al));
        ++k;
      }
    }
  } else {
    const int p1 = 1 << s->Al;
    int k = s->Ss;
    if (s->EobRun == 0) {
      for (; k <= s->Se; ++k) {
        const int rs = Decode(s, s->Huffman[blk.AcTable]);
        int r = rs >> 4;
        const int sz = rs & 15;
        int value = 0;
        if (sz != 0) {
          if (sz != 1) break;
          value = GetBits(s, 1) ? p1 : -p1;
        } else if (r != 15) {
          s->EobRun = (1 << r) + static_cast<int32_t>(GetBits(s, r));
          break;
        }
        // Past r zero coefficients (refining the non-zero ones on the way)
        // to where the new coefficient goes.
        for (; k <= s->Se; ++k) {
          int16_t& c = coef[zz[k]];
          if (c != 0) {
            RefineNonZero(s, c, p1);
          } else if (--r < 0) {
            break;
          }
        }
        if (value != 0 && k <= s->Se) coef[zz[k]] = static_cast<int16_t>(value);
      }
    }
    if (s->EobRun > 0) {
      for (; k <= s->Se; ++k) {
        int16_t& c = coef[zz[k]];
        if (c != 0) RefineNonZero(s, c, p1);
      }
      --s->EobRun;
    }
  }
  ProgressiveRestart(d, s);
}

// Multiplies the non-zero coefficients by the table; answers the end
// position (last non-zero zigzag index + 1).
int Dequantize(const JpegDecoder* d, int16_t* coef, const uint8_t* q) {
  int end = 0;
  for (int k = 0; k < 64; ++k) {
    int16_t& c = coef[d->Scan[k]];
    if (c != 0) {
      c = Clamp16(c * q[k]);
      end = k + 1;
    }
  }
  return end;
}

// All kept scans together, MCU by MCU.
ErrorCode DecodeProgressiveFrame(JpegDecoder* d) {
  Idct* idct = d->Base.Idct_;
  for (int i = 0; i < d->SavedCount; ++i) {
    JpegScanState* s = d->Saved[i];
    if (s->ScanComponent < 0) s->RestartInterval *= s->ScanBlocks;  // the countdown counts blocks
    s->RestartCountdown = s->RestartInterval;
  }
  const bool multiplied = d->SubH * d->SubV > 1;
  // The upper block rows of an MCU row, of each component sampled more
  // than once down: its one-component scans run through them in picture
  // order, before the MCUs take them.
  size_t rowBlocks[3] = {}, rowStart[3] = {}, total = 0;
  for (int c = 0; c < d->Components; ++c) {
    rowBlocks[c] = static_cast<size_t>(d->McuCols) * d->SampH[c];
    rowStart[c] = total;
    total += rowBlocks[c] * (d->SampV[c] - 1);
  }
  int16_t* rows = nullptr;
  if (total > 0) {
    rows = static_cast<int16_t*>(std::malloc(total * 64 * sizeof(int16_t)));
    if (!rows) return ERR_OUT_OF_MEMORY;
  }
  const auto upperBlock = [&](int c, int v, size_t x) { return rows + (rowStart[c] + v * rowBlocks[c] + x) * 64; };
  for (int row = 0; row < d->McuRows; ++row) {
    for (int c = 0; c < d->Components; ++c)
      for (int v = 0; v + 1 < d->SampV[c]; ++v)
        for (size_t x = 0; x < rowBlocks[c]; ++x) {
          int16_t* block = upperBlock(c, v, x);
          std::memset(block, 0, 64 * sizeof(int16_t));
          const int b = FirstBlockOf(d, c) + v * d->SampH[c] + static_cast<int>(x % d->SampH[c]);
          for (int i = 0; i < d->SavedCount; ++i) {
            JpegScanState* s = d->Saved[i];
            if (s->ScanComponent == c) DecodeProgressiveBlock(d, s, s->BlockList[b], block);
          }
        }
    for (int col = 0; col < d->McuCols; ++col) {
      if (!multiplied) idct->M.MbStart(idct, col, row);
      int b = 0;
      for (int c = 0; c < d->Components; ++c)
        for (int v = 0; v < d->SampV[c]; ++v)
          for (int h = 0; h < d->SampH[c]; ++h, ++b) {
            int16_t* coef = multiplied ? d->McuCoef[b] : d->Coef;
            const bool upper = v + 1 < d->SampV[c];
            if (upper)
              std::memcpy(coef, upperBlock(c, v, static_cast<size_t>(col) * d->SampH[c] + h), 64 * sizeof(int16_t));
            else
              std::memset(coef, 0, 64 * sizeof(int16_t));
            for (int i = 0; i < d->SavedCount; ++i) {
              JpegScanState* s = d->Saved[i];
              if (s->ScanComponent < 0 || (s->ScanComponent == c && !upper))
                DecodeProgressiveBlock(d, s, s->BlockList[b], coef);
            }
            const int end = Dequantize(d, coef, d->QuantTable[d->QuantSel[c]]);
            coef[0] = Clamp16(coef[0] + kLevelShift);
            if (multiplied)
              d->McuEnd[b] = end > 0 ? end : 1;
            else
              idct->M.IntraBlock(idct, coef, end > 0 ? end : 1, 0);
          }
      if (multiplied) HandOnMcu(d, col, row, b);
      if (d->Components == 1) NeutralChroma(d);
    }
  }
  std::free(rows);
  return ERR_NONE;
}

// --- markers ------------------------------------------------------------------------------------------

// The reader of the segment at p (its length field): the payload after the
// length and its size, both bounded by the data.
struct Segment {
  const uint8_t* Payload;
  int32_t Size;    // payload bytes present
  int32_t Length;  // the length field (0 when missing)
};

Segment SegmentAt(const uint8_t* p, const uint8_t* end) {
  if (end - p < 2) return {end, 0, 0};
  const int32_t length = Be16(p);
  const int32_t size = static_cast<int32_t>(std::min<ptrdiff_t>(std::max(length - 2, 0), end - p - 2));
  return {p + 2, size, length};
}

// The first marker (FF, then a byte from C0 to FE) at or after p; end when
// there is none. The FF bytes are found with memchr: after a baseline scan
// this passes over all of its entropy-coded data.
const uint8_t* NextMarker(const uint8_t* p, const uint8_t* end) {
  while (end - p >= 2) {
    const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p - 1)));
    if (!ff) break;
    if (ff[1] >= 0xC0 && ff[1] <= 0xFE) return ff;
    p = ff + 1;
  }
  return end;
}

// The node that hands the decoder its packets, when it reads picture files.
const MetaHook* PictureFileHook(JpegDecoder* d, MetaHook* storage) {
  Node* source = d->Base.In.Node_;
  if (!source || !Node_IsA(source, RAW_IMAGE_CLASS)) return nullptr;
  if (Node_Get(source, FORMAT_META, storage, sizeof(*storage)) != ERR_NONE || !storage->Fn) return nullptr;
  return storage;
}

// The decoded R, G and B planes (4:4:4, in the Y, U and V planes) turned
// into full-range YCbCr in place (BT.601 in 16.16, rounded).
void RgbToYcbcr(Idct* idct) {
  Planes planes{};
  VideoFormat f{};
  int32_t brightness = 0;
  if (!idct->M.LockBuffer || idct->M.LockBuffer(idct, 0, planes, &brightness, &f) != ERR_NONE) return;
  if (planes[0] && planes[1] && planes[2]) {
    for (int32_t y = 0; y < f.Height; ++y) {
      auto* yRow = static_cast<uint8_t*>(planes[0]) + static_cast<ptrdiff_t>(y) * f.Pitch;
      auto* uRow = static_cast<uint8_t*>(planes[1]) + static_cast<ptrdiff_t>(y) * f.Pitch;
      auto* vRow = static_cast<uint8_t*>(planes[2]) + static_cast<ptrdiff_t>(y) * f.Pitch;
      for (int32_t x = 0; x < f.Width; ++x) {
        // An engine's brightness offset lies on the first (luma) plane only.
        const int32_t r = yRow[x] - brightness, g = uRow[x], b = vRow[x];
        const int32_t luma = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
        const int32_t cb = ((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128;
        const int32_t cr = ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128;
        yRow[x] = static_cast<uint8_t>(std::clamp(luma + brightness, 0, 255));
        uRow[x] = static_cast<uint8_t>(std::clamp(cb, 0, 255));
        vRow[x] = static_cast<uint8_t>(std::clamp(cr, 0, 255));
      }
    }
  }
  if (idct->M.UnlockBuffer) idct->M.UnlockBuffer(idct, 0);
}

}  // namespace

ErrorCode Jpeg_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick time) {
  JpegDecoder* d = AsJpeg(codec);
  Idct* idct = codec->Idct_;
  if (!idct) return ERR_NOT_SUPPORTED;
  if (codec->Late) return idct->M.DropFrame(idct, nullptr, 0);
  d->ScansStarted = 0;
  d->Progressive = 0;
  const uint8_t* p = data;
  const uint8_t* const end = data + std::max(length, 0);
  ErrorCode result = ERR_NONE;
  while (result == ERR_NONE) {
    p = NextMarker(p, end);
    if (end - p < 2 || p[1] == 0xD9) break;
    const int marker = p[1];
    p += 2;
    const Segment seg = SegmentAt(p, end);
    const uint8_t* next = seg.Payload + seg.Size;  // after the segment
    switch (marker) {
      case 0xC0:
      case 0xC2:
        result = ParseSof(d, p, static_cast<int32_t>(end - p), marker == 0xC2);
        break;
      case 0xC4:
        ParseDht(d, seg.Payload, seg.Size);
        break;
      case 0xDB:
        result = ParseDqt(d, seg.Payload, seg.Size);
        break;
      case 0xD8:
        d->RestartInterval = 0;
        d->AdobeTransform = -1;
        next = p;
        break;
      case 0xDD:
        if (seg.Length == 4 && seg.Size == 2) d->RestartInterval = Be16(seg.Payload);
        break;
      case 0xDA:
        // Later SOS of a baseline frame are passed over like the scan data.
        next = p;
        if (d->ScansStarted == 0 || d->Progressive) result = ParseSos(d, p, static_cast<int32_t>(end - p), end, &next);
        break;
      case 0xFE:  // comment text: its bytes are no markers
        break;
      default:
        if (marker >= 0xE0 && marker <= 0xEF) {
          // Application segments: a short one only loses its length field.
          if (seg.Length < 7) {
            next = std::min(p + 2, end);
          } else if (marker == 0xEE && seg.Size >= 12 && std::memcmp(seg.Payload, "Adobe", 5) == 0) {
            d->AdobeTransform = seg.Payload[11];
          } else if (marker == 0xE1) {
            MetaHook storage{};
            if (const MetaHook* hook = PictureFileHook(d, &storage)) Jpeg_ParseExif(d, seg.Payload, seg.Size, hook);
          }
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xCC) {
          result = ReportError(d);  // extended, lossless, hierarchical or arithmetic-coded frames
        } else {
          next = p;  // RSTn, DAC, DNL, JPGn...: only the marker
        }
        break;
    }
    p = next;
  }
  // A refused picture is not shown, not even its part decoded before the
  // refusal.
  if (d->ScansStarted > 0 && result == ERR_NOT_SUPPORTED) {
    idct->M.FrameEnd(idct);
  } else if (d->ScansStarted > 0) {
    if (d->Progressive) {
      const ErrorCode e = DecodeProgressiveFrame(d);
      if (result == ERR_NONE) result = e;
    }
    idct->M.FrameEnd(idct);
    if (d->Rgb) RgbToYcbcr(idct);
    codec->Present = 0;
    codec->DecodeTime = time;
  }
  FreeScans(d);
  return result;
}

namespace {

ErrorCode UpdateInput(IdctCodec* c) {
  JpegDecoder* d = AsJpeg(c);
  d->Coef = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(d->CoefArea) + 15) & ~uintptr_t{15});
  std::memcpy(d->Scan, kZigzag, sizeof(kZigzag));
  FreeTables(d->Huffman);
  FreeScans(d);
  d->Components = 0;
  d->RestartInterval = 0;
  d->AdobeTransform = -1;
  d->Rgb = 0;
  d->FinderState = 0;
  d->ScanOffset = 0;
  if (c->InFormat.Type != PACKET_VIDEO) return ERR_NONE;
  // Inputs with pixel flag 0x100000 want no reports.
  d->Reported = (c->InFormat.Video.Pixel.Flags & PF_STILL) ? 1 : 0;
  const PacketFormat& in = c->InFormat;
  if (const ErrorCode e = Codec_SetIdctFormat(c, PF_YUV422 | JPEG_FRAME_FLAG, in.Video.Width, in.Video.Height,
                                              in.Video.Width, in.Video.Height, in.Video.Aspect, false))
    return e;
  if (const ErrorCode e = LoadStandardTables(d)) return e;
  c->FrameDuration = in.PacketRate.Num > 0 && in.PacketRate.Den > 0
                         ? static_cast<Tick>(int64_t{in.PacketRate.Den} * TICKSPERSEC / in.PacketRate.Num)
                         : 0;
  return ERR_NONE;
}

void ResetFinder(IdctCodec* c) {
  JpegDecoder* d = AsJpeg(c);
  d->FinderState = 0;
  d->ScanOffset = 0;
}

// Gathered input: a frame ends where an SOI followed by a marker begins
// (FF D8 FF and a byte from C0 to FE). The SOI that begins the current
// frame is passed over.
bool FindFrame(IdctCodec* c) {
  JpegDecoder* d = AsJpeg(c);
  const uint8_t* base = c->Buffer + c->ReadPos;
  const int32_t available = c->BufferLength - c->ReadPos;
  int32_t i = std::max(d->ScanOffset, 0);
  for (; i < available; ++i) {
    const uint8_t byte = base[i];
    int state = d->FinderState;
    if (state < 0) {
      state = 0;
    } else if (state == 0 || state == 2) {
      state = byte == 0xFF ? state + 1 : 0;
    } else if (state == 1) {
      state = byte == 0xD8 ? 2 : byte == 0xFF ? 1 : 0;
    } else if (byte >= 0xC0 && byte <= 0xFE) {
      const int32_t start = i - 3;
      if (start > 0) {
        c->FrameLength = start;
        d->ScanOffset = 0;
        d->FinderState = -1;
        return true;
      }
      state = -1;  // the SOI at the read position begins this frame
    } else {
      state = byte == 0xFF ? 1 : 0;
    }
    d->FinderState = state;
  }
  d->ScanOffset = available;
  return false;
}

ErrorCode Create(IdctCodec* c) {
  c->M.UpdateInput = UpdateInput;
  c->M.DecodeFrame = Jpeg_DecodeFrame;
  c->M.FindFrame = FindFrame;
  c->M.AfterFlush = ResetFinder;
  c->EndEndsFrame = 1;  // a camera's last picture has no next one to end it
  c->BufNeeded = 1;
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_JpegDecoderClass[] = {
    MetaClass(JPEG_DECODER_CLASS),
    MetaSize<JpegDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/mjpg,vcodec/ljpg,vcodec/jpgl,vcodec/jpeg,vcodec/avrn,vcodec/mjpa,vcodec/mjpb"),
    MetaCreate<Create>(),
    MetaEnd(IDCT_CODEC_CLASS),
};
