// Global motion compensation of the subclass SIDA: the macroblocks of an
// S-picture are predicted by warping the forward reference with one
// translation or one affine mapping for the whole picture. Positions are
// 16.16 (0x10000 = one sample) with 1/16-sample bilinear interpolation:
//   out = ((16 - fy) ((16 - fx) a + fx b) + fy ((16 - fx) c + fx d) + Rounder) >> 8
// with a, b, c, d the samples at (U >> 16, V >> 16), one right, one below
// and one below right, fx = (U >> 12) & 15 and fy likewise. Positions are
// summed in 32-bit two's complement, as the decoder computes them.
//
// No bounds check is needed: the affine warp clamps every position to the
// picture area (reading at most one sample beyond it) and the translation
// clamps the block start to between 16 samples before the picture and its
// far edge, so the 9 x 9 samples read stay inside the 32-sample border
// (16 for chroma).
#include <algorithm>

#include "video/idct/soft_idct.h"
#include "video/idct/wrap32.h"

namespace {

using W = Wrap32;

SoftIdctAsp* AsAsp(Idct* idct) { return reinterpret_cast<SoftIdctAsp*>(idct); }
SoftIdctAsp* AsAsp(SoftIdct* e) { return reinterpret_cast<SoftIdctAsp*>(e); }

int32_t Add(int32_t a, int32_t b) { return (W(a) + b).Value(); }
int32_t Mul(int32_t a, int32_t b) { return (W(a) * b).Value(); }

int Bilinear(const uint8_t* p, int pitch, int fx, int fy, int rounder) {
  const int a = p[0], b = p[1], c = p[pitch], d = p[pitch + 1];
  return ((16 - fy) * ((16 - fx) * a + fx * b) + fy * ((16 - fx) * c + fx * d) + rounder) >> 8;
}

// The block's plane and step, or false when no macroblock was started with
// global motion or all its blocks are done.
bool Current(SoftIdctAsp* a, GmcPlane** plane, GmcBlockStep** step) {
  if (!a->CurPlane || !a->CurStep || a->CurStep < a->Steps || a->CurStep >= a->Steps + 6) return false;
  *plane = a->CurPlane;
  *step = a->CurStep;
  return true;
}

// Moves on to the next block: after Y3 the chroma plane.
void NextBlock(SoftIdctAsp* a) {
  if (a->CurStep == a->Steps + 3) a->CurPlane = &a->ChromaPlane;
  ++a->CurStep;
}

void BlockAffine(SoftIdct* e, uint8_t* dst, int dstPitch) {
  SoftIdctAsp* a = AsAsp(e);
  GmcPlane* p;
  GmcBlockStep* s;
  if (!Current(a, &p, &s)) return;
  const int pitch = e->Stride;
  W u = p->U, v = p->V;
  for (int y = 0; y < 8; ++y, dst += dstPitch) {
    for (int x = 0; x < 8; ++x) {
      const int32_t uc = std::min(p->UMax, std::max(0, u.Value())), vc = std::min(p->VMax, std::max(0, v.Value()));
      const uint8_t* src = s->Base + int64_t{vc >> 16} * pitch + (uc >> 16);
      dst[x] = static_cast<uint8_t>(Bilinear(src, pitch, (uc >> 12) & p->FracMask, (vc >> 12) & p->FracMask, p->Rounder));
      u = u + p->DuDx;
      v = v + p->DvDx;
    }
    u = u + (W(p->DuDy) - W(p->DuDx) * 8);
    v = v + (W(p->DvDy) - W(p->DvDx) * 8);
  }
  p->U = Add(p->U, s->StepU);
  p->V = Add(p->V, s->StepV);
  NextBlock(a);
}

void BlockTranslate(SoftIdct* e, uint8_t* dst, int dstPitch) {
  SoftIdctAsp* a = AsAsp(e);
  GmcPlane* p;
  GmcBlockStep* s;
  if (!Current(a, &p, &s)) return;
  const int32_t u = p->U, v = p->V;
  p->U = Add(p->U, s->StepU);
  p->V = Add(p->V, s->StepV);
  NextBlock(a);
  const int pitch = e->Stride;
  const int32_t uc = std::min(p->UMax, std::max(-0x100000, u)), vc = std::min(p->VMax, std::max(-0x100000, v));
  const uint8_t* src = s->Base + int64_t{vc >> 16} * pitch + (uc >> 16);
  if (((uc | vc) & 0x7000) == 0) {
    // Whole or half samples: the half-sample kernel of the Rounding gives
    // the bilinear values.
    e->ActiveKernels[((uc >> 15) & 1) + 2 * ((vc >> 15) & 1)](src, dst, pitch, dstPitch);
    return;
  }
  const int fx = (uc >> 12) & 15, fy = (vc >> 12) & 15;
  for (int y = 0; y < 8; ++y, dst += dstPitch, src += pitch)
    for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(Bilinear(src + x, pitch, fx, fy, p->Rounder));
}

void StartPlane(GmcPlane& p, int32_t scale, int mbx, int mby, bool affine) {
  if (affine) {
    p.U = Add(p.U0, Mul(scale, Add(Mul(mbx, p.DuDx), Mul(mby, p.DuDy))));
    p.V = Add(p.V0, Mul(scale, Add(Mul(mbx, p.DvDx), Mul(mby, p.DvDy))));
  } else {
    // scale 16 samples (luma) or 8 (chroma) per macroblock in 16.16.
    p.U = Add(p.U0, (W(mbx) * (scale << 16)).Value());
    p.V = Add(p.V0, (W(mby) * (scale << 16)).Value());
  }
}

template <bool Affine>
void MbGmc(Idct* idct, int mbx, int mby) {
  SoftIdctAsp* a = AsAsp(idct);
  a->CurPlane = &a->LumaPlane;
  a->CurStep = a->Steps;
  StartPlane(a->LumaPlane, 16, mbx, mby, Affine);
  StartPlane(a->ChromaPlane, 8, mbx, mby, Affine);
}

}  // namespace

void SoftIdct_SetupGmc(Idct* idct, const void* params) {
  SoftIdctAsp* a = AsAsp(idct);
  SoftIdct* e = &a->Base;
  const auto* g = static_cast<const GmcParams*>(params);
  a->CurPlane = nullptr;
  a->CurStep = nullptr;
  e->Warp = nullptr;
  uint8_t* f = e->Fwd.Base;
  // Global motion works on 4:2:0 buffers at full size, forward reference only.
  if (!g || !f || e->Xs != 1 || e->Ys != 1 || e->Shift != 0 || (e->Out.Video.Direction & DIR_SWAPXY)) return;
  const int accuracy = std::clamp(g->Accuracy, 1, 4);
  const int32_t s = e->S, h = e->H;
  const int64_t l = e->LumaBytes;
  GmcPlane& luma = a->LumaPlane;
  GmcPlane& chroma = a->ChromaPlane;
  luma.UMax = (s - 64) << 16;
  luma.VMax = (h - 64) << 16;
  chroma.UMax = luma.UMax / 2;
  chroma.VMax = luma.VMax / 2;
  const int32_t rounder = e->Rounding ? 128 - (256 >> (2 * accuracy)) : 128;
  const int32_t mask = 15 - (15 >> accuracy);
  for (GmcPlane* p : {&luma, &chroma}) {
    p->Rounder = rounder;
    p->FracMask = mask;
    p->DuDx = g->M00;
    p->DvDx = g->M10;
    p->DuDy = g->M01;
    p->DvDy = g->M11;
  }
  luma.U0 = g->LumaX;
  luma.V0 = g->LumaY;
  chroma.U0 = g->ChromaX;
  chroma.V0 = g->ChromaY;
  uint8_t* lumaOrigin = f + 32 * int64_t{s} + 32;
  uint8_t* cb = f + l + 16 * int64_t{s / 2} + 16;
  uint8_t* cr = cb + l / 4;
  const int32_t right8U = Mul(8, g->M00), right8V = Mul(8, g->M10);
  a->Steps[0] = {lumaOrigin, right8U, right8V};
  a->Steps[1] = {lumaOrigin, Mul(8, (W(g->M01) - g->M00).Value()), Mul(8, (W(g->M11) - g->M10).Value())};
  a->Steps[2] = {lumaOrigin, right8U, right8V};
  a->Steps[3] = {lumaOrigin, 0, 0};
  a->Steps[4] = {cb, 0, 0};
  a->Steps[5] = {cr, 0, 0};
  a->Affine = g->Points > 1;
  e->Warp = a->Affine ? BlockAffine : BlockTranslate;
  e->Base.M.MbGmc = a->Affine ? MbGmc<true> : MbGmc<false>;
}
