// Macroblock reconstruction: the stores of the macroblock layer, the
// per-row and per-macroblock hand-over between the two macroblock buffers,
// write-back into the picture, and the frame borders of reference pictures.
//
// A macroblock is predicted and has its residual added in the current
// MbBuffer, which also holds in place the unfiltered samples above and to
// the left that intra prediction reads; the finished macroblock is copied
// into the picture at once. The deblocking filter follows row by row in the
// picture (deblock.cpp), and reference pictures get their borders once the
// picture is complete.
#include <algorithm>
#include <cstring>

#include "h264/avc_internal.h"

bool Avc_PrepareMacroblockStores(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps) {
  if (!sc->Columns) {
    sc->Columns = static_cast<AvcColumnStore*>(Avc_AllocZero(inst, sizeof(AvcColumnStore)));
    if (!sc->Columns) return false;
  }
  std::memset(sc->Columns->Type, AVC_MB_NONE, sizeof sc->Columns->Type);
  const size_t count = static_cast<size_t>(sps->WidthMbs) * sps->HeightMbs;
  if (count > sc->MbInfoCount) {
    Avc_Free(inst, sc->MbInfo, sc->MbInfoCount * sizeof(AvcMbInfo));
    sc->MbInfoCount = 0;
    sc->MbInfo = static_cast<AvcMbInfo*>(Avc_Alloc(inst, count * sizeof(AvcMbInfo)));
    if (!sc->MbInfo) return false;
    sc->MbInfoCount = count;
  }
  for (size_t i = 0; i < count; ++i) sc->MbInfo[i].Type = AVC_MB_UNDECODED;
  sc->DeblockNext = 0;
  sc->SliceNum = 0;
  return true;
}

void Avc_FreeMacroblockStores(AvcSliceContext* sc, AvcInstance* inst) {
  Avc_Free(inst, sc->Columns, sizeof(AvcColumnStore));
  Avc_Free(inst, sc->MbInfo, sc->MbInfoCount * sizeof(AvcMbInfo));
  sc->Columns = nullptr;
  sc->MbInfo = nullptr;
  sc->MbInfoCount = 0;
}

void Avc_SliceStart(AvcSliceContext* sc) {
  ++sc->SliceNum;
  sc->SkipRun = -1;
  sc->PrevQpDeltaNonZero = 0;
  Avc_SetPredictRoutines(sc);
  std::memset(sc->Coeffs, 0, sizeof sc->Coeffs);
}

void Avc_RowStart(AvcSliceContext* sc, int column, int row) {
  AvcRecon& rc = sc->Recon;
  sc->MbPos = row << 6 | column;
  sc->MbX = (column + 2) * 64;
  sc->MbY = (row + 2) * 64;
  const int s = rc.Stride;
  rc.Dest.Stride = s;
  rc.Dest.Luma = rc.Frame + s * (32 + 16 * row) + 32 + 16 * column;
  rc.Dest.Cb = rc.Frame + rc.ChromaOffset + s * (16 + 8 * row) + 16 + 8 * column;
  rc.Dest.Cr = rc.Dest.Cb + s / 2;
}

// The unfiltered samples around an intra macroblock: the bottom rows of
// the macroblocks above (this column's, and for I_NxN the first 8 luma
// samples of the next column's as the samples above-right) and the right
// columns of the previous macroblock, which the other buffer still holds
// untouched (only intra macroblocks read them, so they are not copied for
// the others).
void Avc_LoadIntraNeighbours(AvcSliceContext* sc, bool aboveRight) {
  const int column = (sc->MbPos & 63) + 1;
  const uint8_t* line = sc->Columns->Line[column];
  uint8_t* buf = sc->Recon.Current->Pixels;
  const uint8_t* left = sc->Recon.Other->Pixels;
  std::memcpy(buf + AVC_MB_LUMA - AVC_MB_PITCH, line, 16);
  std::memcpy(buf + AVC_MB_CB - AVC_MB_PITCH, line + 16, 8);
  std::memcpy(buf + AVC_MB_CR - AVC_MB_PITCH, line + 24, 8);
  if (aboveRight) std::memcpy(buf + AVC_MB_ABOVE_RIGHT, sc->Columns->Line[column + 1], 8);
  for (int y = 0; y < 16; ++y) buf[AVC_MB_LUMA - 1 + y * AVC_MB_PITCH] = left[AVC_MB_LUMA + 15 + y * AVC_MB_PITCH];
  for (int y = 0; y < 8; ++y) {
    buf[AVC_MB_CB - 1 + y * AVC_MB_PITCH] = left[AVC_MB_CB + 7 + y * AVC_MB_PITCH];
    buf[AVC_MB_CR - 1 + y * AVC_MB_PITCH] = left[AVC_MB_CR + 7 + y * AVC_MB_PITCH];
  }
}

// Hand-over to the next macroblock, then write-back: the other buffer
// receives the above-left samples (from this column's line store before it
// is replaced); the line store takes this macroblock's bottom rows; the
// buffers swap, so that the next macroblock finds this one in the other
// buffer.
void Avc_MbDone(AvcSliceContext* sc, int type) {
  AvcRecon& rc = sc->Recon;
  uint8_t* cur = rc.Current->Pixels;
  uint8_t* next = rc.Other->Pixels;
  uint8_t* line = sc->Columns->Line[(sc->MbPos & 63) + 1];
  next[AVC_MB_LUMA - AVC_MB_PITCH - 1] = line[15];
  next[AVC_MB_CB - AVC_MB_PITCH - 1] = line[23];
  next[AVC_MB_CR - AVC_MB_PITCH - 1] = line[31];
  std::memcpy(line, cur + AVC_MB_LUMA + 15 * AVC_MB_PITCH, 16);
  std::memcpy(line + 16, cur + AVC_MB_CB + 7 * AVC_MB_PITCH, 8);
  std::memcpy(line + 24, cur + AVC_MB_CR + 7 * AVC_MB_PITCH, 8);
  rc.Kernels.WriteBack(&rc.Dest, rc.Current);
  std::swap(rc.Current, rc.Other);
  if (AvcPicture* pic = sc->CurrentPicture; pic && pic->MbMap) pic->MbMap[sc->MbPos] = static_cast<uint8_t>(type);
}

// End of a macroblock row: the next row starts without left neighbours,
// and the filter catches up with decoding while the row is in the cache.
void Avc_RowDone(AvcSliceContext* sc) {
  sc->Cache.TypeA = sc->Cache.TypeD = AVC_MB_NONE;
  Avc_DeblockAdvance(sc);
}

// Borders of a complete reference picture: every row's first and last
// samples repeated 32 (luma) or 16 (chroma, per plane) times, then the
// first and last rows repeated into the 32 (16) rows above and below.
void Avc_ExtendBorders(AvcSliceContext* sc) {
  const AvcRecon& rc = sc->Recon;
  const int s = rc.Stride;
  const int width = rc.WidthMbs * 16, height = rc.HeightMbs * 16;
  uint8_t* luma = rc.Frame;
  for (int y = 32; y < 32 + height; ++y) {
    uint8_t* row = luma + y * s;
    std::memset(row, row[32], 32);
    std::memset(row + 32 + width, row[31 + width], 32);
  }
  for (int y = 0; y < 32; ++y) {
    std::memcpy(luma + y * s, luma + 32 * s, s);
    std::memcpy(luma + (32 + height + y) * s, luma + (31 + height) * s, s);
  }
  uint8_t* chroma = rc.Frame + rc.ChromaOffset;
  const int cw = width / 2, ch = height / 2;
  for (int y = 16; y < 16 + ch; ++y) {
    for (uint8_t* row = chroma + y * s; row < chroma + y * s + s; row += s / 2) {
      std::memset(row, row[16], 16);
      std::memset(row + 16 + cw, row[15 + cw], 16);
    }
  }
  for (int y = 0; y < 16; ++y) {
    std::memcpy(chroma + y * s, chroma + 16 * s, s);
    std::memcpy(chroma + (16 + ch + y) * s, chroma + (15 + ch) * s, s);
  }
}

// After the last slice of the access unit: the deblocking filter of what
// is left, then the borders of a reference picture.
void Avc_FinishPicture(AvcSliceContext* sc) {
  if (!sc->CurrentPicture || !sc->Recon.Frame) return;
  Avc_DeblockFinish(sc);
  if (sc->IsReference) Avc_ExtendBorders(sc);
}
