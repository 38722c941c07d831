// The CABAC engine and the context tables on real streams, apart from the
// decoder's macroblock layer: a plain syntax walker (no prediction, no
// reconstruction) reads every CABAC slice of x264's and the conformance
// suite's streams through the engine, deriving each bin's context from the
// syntax alone. One wrong initialisation value, table entry or engine step
// throws the arithmetic decoder off track, and then the slice no longer ends
// with end_of_slice_flag 1 where its arithmetic code ends. The streams cover
// the I set, cabac_init_idc 0 for P and B slices with 8x8 transforms, and
// cabac_init_idc 1 and 2 for P slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "h264/syntax/cabac.h"
#include "tests/h264/avc_test_support.h"

namespace {

// What later bins of the slice need to know of a decoded macroblock.
struct MbInfo {
  bool Available;  // decoded in the current slice
  bool Intra, Skip, Pcm, I16x16, Direct16x16;
  bool Transform8x8;
  uint8_t Cbp;                // luma bits 0..3, chroma pattern in bits 4..5 (I_PCM: all coded)
  uint8_t ChromaMode;         // intra_chroma_pred_mode; 0 for inter and I_PCM
  uint8_t LumaFlags[16];      // coded_block_flag by 4x4 raster position (8x8 blocks: 1)
  uint8_t ChromaFlags[2][4];  // AC blocks by 2x2 raster position
  uint8_t DcFlags[3];         // Y (Intra 16x16), Cb, Cr
  int8_t RefIdx[2][4];        // by 8x8 quarter; -1 list unused, 0 also for skipped and direct ones
  int32_t AbsMvd[2][16][2];   // by 4x4 raster position and component
};

// A partition in 4x4 units of the macroblock.
struct Part {
  int X, Y, W, H;
};

// Lists a B partition predicts from: bit 0 list 0, bit 1 list 1.
constexpr uint8_t kL0 = 1, kL1 = 2, kBi = 3;

// Walks one slice. sc is a private copy of the decoder's slice context,
// standing right after the slice header.
class SliceWalker {
 public:
  // strict: the stream comes from an encoder that ends the arithmetic code
  // exactly at the stop bit.
  SliceWalker(AvcSliceContext* sc, bool strict)
      : sc_(sc), strict_(strict), width_(sc->Sps->WidthMbs), height_(sc->Sps->HeightMbs), mbs_(width_ * height_) {}

  // "" when the slice ended with end_of_slice_flag 1 where its arithmetic
  // code ends.
  std::string Walk() {
    Avc_CabacInitContexts(sc_);
    Avc_CabacStart(sc_);
    const int stop = sc_->RbspEndBit - 32;
    int addr = (sc_->FirstMb >> 6) * width_ + (sc_->FirstMb & 63);
    for (;; ++addr) {
      if (addr >= width_ * height_) return "the slice runs past the last macroblock";
      if (Avc_PastEnd(sc_)) return "the end test tripped at macroblock " + std::to_string(addr);
      x_ = addr % width_;
      y_ = addr / width_;
      cur_ = &mbs_[addr];
      *cur_ = MbInfo{};
      for (auto& list : cur_->RefIdx) std::fill(std::begin(list), std::end(list), -1);
      const bool skipped = sc_->SliceType != AVC_SLICE_I && SkipFlag();
      if (skipped)
        MarkSkipped();
      else if (!Macroblock())
        return failure_ + " at macroblock " + std::to_string(addr);
      cur_->Available = true;
      if (Terminate()) break;
    }
    // The standard's encoder ends the arithmetic code with the stop bit,
    // which the engine then has just read; x264 pads the code with up to 7
    // bits of its own before the stop bit.
    const int64_t pos = (sc_->Bits.Ptr - sc_->NalStart) * 8 - sc_->Bits.Used;
    const int64_t gap = stop + 1 - pos;
    if (gap < 0 || gap > (strict_ ? 0 : 7))
      return "the slice ended at bit " + std::to_string(pos) + ", its stop bit is at " + std::to_string(stop) +
             " (macroblock " + std::to_string(addr) + ")";
    return "";
  }

  int Pcm() const { return pcm_; }

 private:
  // Engine steps, each after a refill (the engine test covers grouping).
  int Decision(int ctxIdx) {
    Avc_CabacRefill(sc_);
    return Avc_CabacDecision(sc_, &sc_->CabacContexts[ctxIdx]);
  }
  int Bypass() {
    Avc_CabacRefill(sc_);
    return Avc_CabacBypass(sc_);
  }
  int Terminate() {
    Avc_CabacRefill(sc_);
    return Avc_CabacTerminate(sc_);
  }
  bool Fail(const char* what) {
    failure_ = what;
    return false;
  }

  // Neighbouring macroblocks of the slice (nullptr: not available).
  const MbInfo* Left() const { return x_ > 0 && cur_[-1].Available ? cur_ - 1 : nullptr; }
  const MbInfo* Up() const { return y_ > 0 && cur_[-width_].Available ? cur_ - width_ : nullptr; }

  // The 4x4 block (or 2x2 chroma block, size 2) left of / above (bx, by):
  // its macroblock and position there.
  struct Neighbour {
    const MbInfo* Mb;
    int X, Y;
  };
  Neighbour A(int bx, int by, int size = 4) const {
    return bx > 0 ? Neighbour{cur_, bx - 1, by} : Neighbour{Left(), size - 1, by};
  }
  Neighbour B(int bx, int by, int size = 4) const {
    return by > 0 ? Neighbour{cur_, bx, by - 1} : Neighbour{Up(), bx, size - 1};
  }

  bool SkipFlag() {
    const int base = sc_->SliceType == AVC_SLICE_B ? 24 : 11;
    const MbInfo* a = Left();
    const MbInfo* b = Up();
    return Decision(base + (a && !a->Skip) + (b && !b->Skip)) != 0;
  }

  void MarkSkipped() {
    cur_->Skip = true;
    prevQpDeltaNonZero_ = false;
    // P_Skip refers to index 0; B_Skip is direct: neither counts for ref_idx.
    for (int q = 0; q < 4; ++q) {
      cur_->RefIdx[0][q] = 0;
      if (sc_->SliceType == AVC_SLICE_B) cur_->RefIdx[1][q] = 0;
    }
  }

  // ---- mb_type ----------------------------------------------------------

  // The I mb_type bins after the prefix: 0 I_NxN, 25 I_PCM, else 1 +
  // prediction mode + 4 x chroma pattern + 12 x (luma pattern != 0).
  int IntraType(int bin0Ctx, int lumaCtx, int chroma1Ctx, int chroma2Ctx, int pred1Ctx, int pred2Ctx) {
    if (!Decision(bin0Ctx)) return 0;
    if (Terminate()) return 25;
    const int luma = Decision(lumaCtx);
    int chroma = Decision(chroma1Ctx);
    if (chroma) chroma += Decision(chroma2Ctx);
    const int pred = Decision(pred1Ctx) << 1;
    return 1 + (pred | Decision(pred2Ctx)) + 4 * chroma + 12 * luma;
  }

  bool Macroblock() {
    const int type = sc_->SliceType;
    if (type == AVC_SLICE_I) {
      const MbInfo* a = Left();
      const MbInfo* b = Up();
      // Neighbours other than I_NxN count (all neighbours in I slices are intra).
      const int inc = (a && (a->I16x16 || a->Pcm)) + (b && (b->I16x16 || b->Pcm));
      return IntraMacroblock(IntraType(3 + inc, 6, 7, 8, 9, 10));
    }
    if (type == AVC_SLICE_P) {
      if (Decision(14)) return IntraMacroblock(IntraType(17, 18, 19, 19, 20, 20));
      if (!Decision(15)) return Decision(16) ? SubMacroblocks() : PartitionsP({{0, 0, 4, 4}});
      return Decision(17) ? PartitionsP({{0, 0, 4, 2}, {0, 2, 4, 2}}) : PartitionsP({{0, 0, 2, 4}, {2, 0, 2, 4}});
    }
    if (type != AVC_SLICE_B) return Fail("SP or SI slice");
    const MbInfo* a = Left();
    const MbInfo* b = Up();
    const int inc = (a && !a->Skip && !a->Direct16x16) + (b && !b->Skip && !b->Direct16x16);
    if (!Decision(27 + inc)) return Direct16x16();
    if (!Decision(30)) return PartitionsB(Decision(32) ? 2 : 1);
    int bits = Decision(31) << 3;
    bits |= Decision(32) << 2;
    bits |= Decision(32) << 1;
    bits |= Decision(32);
    if (bits < 8) return PartitionsB(bits + 3);  // 1 1 0 x x x
    if (bits == 13) return IntraMacroblock(IntraType(32, 33, 34, 34, 35, 35));
    if (bits == 14) return PartitionsB(11);
    if (bits == 15) return SubMacroblocks();             // B_8x8
    return PartitionsB((bits << 1 | Decision(32)) - 4);  // 1 1 1 0 x x x and 1 1 1 1 0 0 x: 12..21
  }

  // ---- intra ------------------------------------------------------------

  bool IntraMacroblock(int type) {
    cur_->Intra = true;
    if (type == 25) {
      // Samples from the byte after the engine's position, then a restart.
      cur_->Pcm = true;
      cur_->Cbp = 0x2F;
      std::fill(std::begin(cur_->LumaFlags), std::end(cur_->LumaFlags), 1);
      for (auto& c : cur_->ChromaFlags) std::fill(std::begin(c), std::end(c), 1);
      std::fill(std::begin(cur_->DcFlags), std::end(cur_->DcFlags), 1);
      Avc_CabacRestart(sc_, Avc_CabacBytePos(sc_) + 384);
      prevQpDeltaNonZero_ = false;
      ++pcm_;
      return true;
    }
    if (type == 0) {
      if (sc_->Transform8x8) cur_->Transform8x8 = TransformSizeFlag();
      for (int i = 0; i < (cur_->Transform8x8 ? 4 : 16); ++i)
        if (!Decision(68)) {
          Decision(69);
          Decision(69);
          Decision(69);
        }
    } else {
      cur_->I16x16 = true;
      cur_->Cbp = static_cast<uint8_t>(((type - 1) / 12 ? 15 : 0) | ((type - 1) / 4 % 3) << 4);
    }
    ChromaPredMode();
    if (type == 0) CodedBlockPattern();
    return Residual();
  }

  bool TransformSizeFlag() {
    const MbInfo* a = Left();
    const MbInfo* b = Up();
    return Decision(399 + (a && a->Transform8x8) + (b && b->Transform8x8)) != 0;
  }

  void ChromaPredMode() {
    const MbInfo* a = Left();
    const MbInfo* b = Up();
    int mode = 0;
    if (Decision(64 + (a && a->ChromaMode) + (b && b->ChromaMode))) {
      mode = 1;
      if (Decision(67)) mode += 1 + Decision(67);
    }
    cur_->ChromaMode = static_cast<uint8_t>(mode);
  }

  // ---- inter ------------------------------------------------------------

  bool Direct16x16() {
    cur_->Direct16x16 = true;
    for (int q = 0; q < 4; ++q) cur_->RefIdx[0][q] = cur_->RefIdx[1][q] = 0;
    return InterRest(sc_->Direct8x8Inference);
  }

  int RefIdx(int list, const Part& p) {
    const Neighbour a = A(p.X, p.Y);
    const Neighbour b = B(p.X, p.Y);
    auto above0 = [&](const Neighbour& n) { return n.Mb && n.Mb->RefIdx[list][(n.Y / 2) * 2 + n.X / 2] > 0; };
    if (!Decision(54 + above0(a) + 2 * above0(b))) return 0;
    if (!Decision(58)) return 1;
    int v = 2;
    while (Decision(59)) {
      if (++v > 32) return -1;
    }
    return v;
  }

  void SetRef(int list, const Part& p, int value) {
    for (int y = p.Y; y < p.Y + p.H; y += 2)
      for (int x = p.X; x < p.X + p.W; x += 2) cur_->RefIdx[list][(y / 2) * 2 + x / 2] = static_cast<int8_t>(value);
  }

  bool ReadRef(int list, const Part& p) {
    const int v = sc_->NumRefIdxActive[list] > 1 ? RefIdx(list, p) : 0;
    if (v < 0 || v >= sc_->NumRefIdxActive[list]) return Fail("ref_idx out of range");
    SetRef(list, p, v);
    return true;
  }

  // One mvd component: UEG3 with uCoff 9, signed.
  int MvdComponent(int base, int sum) {
    if (!Decision(base + (sum < 3 ? 0 : sum > 32 ? 2 : 1))) return 0;
    static constexpr int kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int v = 1;
    while (v < 9 && Decision(base + kInc[v])) ++v;
    if (v >= 9) {
      int k = 3;
      while (Bypass()) {
        v += 1 << k;
        if (++k > 24) return 1 << 30;
      }
      while (k--) v += Bypass() << k;
    }
    return Bypass() ? -v : v;
  }

  bool ReadMvd(int list, const Part& p) {
    const Neighbour a = A(p.X, p.Y);
    const Neighbour b = B(p.X, p.Y);
    for (int comp = 0; comp < 2; ++comp) {
      const int sum =
          (a.Mb ? a.Mb->AbsMvd[list][a.Y * 4 + a.X][comp] : 0) + (b.Mb ? b.Mb->AbsMvd[list][b.Y * 4 + b.X][comp] : 0);
      const int v = MvdComponent(comp ? 47 : 40, sum);
      if (v >= 1 << 30) return Fail("mvd suffix too long");
      for (int y = p.Y; y < p.Y + p.H; ++y)
        for (int x = p.X; x < p.X + p.W; ++x) cur_->AbsMvd[list][y * 4 + x][comp] = std::abs(v);
    }
    return true;
  }

  bool PartitionsP(const std::vector<Part>& parts) {
    for (const Part& p : parts)
      if (!ReadRef(0, p)) return false;
    for (const Part& p : parts)
      if (!ReadMvd(0, p)) return false;
    return InterRest(true);
  }

  // B mb_type 1..21 (Table 7-14).
  bool PartitionsB(int type) {
    static constexpr uint8_t kPairs[9][2] = {{kL0, kL0}, {kL1, kL1}, {kL0, kL1}, {kL1, kL0}, {kL0, kBi},
                                             {kL1, kBi}, {kBi, kL0}, {kBi, kL1}, {kBi, kBi}};
    std::vector<Part> parts;
    std::vector<uint8_t> lists;
    if (type <= 3) {
      parts = {{0, 0, 4, 4}};
      lists = {static_cast<uint8_t>(type)};
    } else {
      parts =
          type % 2 == 0 ? std::vector<Part>{{0, 0, 4, 2}, {0, 2, 4, 2}} : std::vector<Part>{{0, 0, 2, 4}, {2, 0, 2, 4}};
      lists = {kPairs[(type - 4) / 2][0], kPairs[(type - 4) / 2][1]};
    }
    for (int list = 0; list < 2; ++list)
      for (size_t i = 0; i < parts.size(); ++i)
        if ((lists[i] >> list & 1) && !ReadRef(list, parts[i])) return false;
    for (int list = 0; list < 2; ++list)
      for (size_t i = 0; i < parts.size(); ++i)
        if ((lists[i] >> list & 1) && !ReadMvd(list, parts[i])) return false;
    return InterRest(true);
  }

  // P_8x8 and B_8x8.
  bool SubMacroblocks() {
    const bool b = sc_->SliceType == AVC_SLICE_B;
    int types[4];
    for (int& t : types) {
      if (!b) {
        t = Decision(21) ? 0 : !Decision(22) ? 1 : Decision(23) ? 2 : 3;
      } else if (!Decision(36)) {
        t = 0;
      } else if (!Decision(37)) {
        t = 1 + Decision(39);
      } else if (Decision(38)) {
        if (Decision(39)) {
          t = 11 + Decision(39);
        } else {
          t = 7 + (Decision(39) << 1);
          t += Decision(39);
        }
      } else {
        t = 3 + (Decision(39) << 1);
        t += Decision(39);
      }
    }
    // Per sub-macroblock: its lists and its partitions (origin-relative).
    bool noSmallParts = true;
    uint8_t lists[4];
    std::vector<Part> parts[4];
    for (int s = 0; s < 4; ++s) {
      const int ox = 2 * (s & 1), oy = 2 * (s >> 1);
      int shape;  // 0 8x8, 1 8x4, 2 4x8, 3 4x4
      if (!b) {
        lists[s] = kL0;
        shape = types[s];
      } else if (types[s] == 0) {
        lists[s] = 0;  // direct
        shape = 0;
        if (!sc_->Direct8x8Inference) noSmallParts = false;
        cur_->RefIdx[0][s] = cur_->RefIdx[1][s] = 0;
      } else {
        static constexpr uint8_t kLists[13] = {0, kL0, kL1, kBi, kL0, kL0, kL1, kL1, kBi, kBi, kL0, kL1, kBi};
        static constexpr uint8_t kShapes[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};
        lists[s] = kLists[types[s]];
        shape = kShapes[types[s]];
      }
      if (shape) noSmallParts = false;
      if (!lists[s]) continue;
      if (shape == 0) parts[s] = {{ox, oy, 2, 2}};
      if (shape == 1) parts[s] = {{ox, oy, 2, 1}, {ox, oy + 1, 2, 1}};
      if (shape == 2) parts[s] = {{ox, oy, 1, 2}, {ox + 1, oy, 1, 2}};
      if (shape == 3) parts[s] = {{ox, oy, 1, 1}, {ox + 1, oy, 1, 1}, {ox, oy + 1, 1, 1}, {ox + 1, oy + 1, 1, 1}};
    }
    for (int list = 0; list < 2; ++list)
      for (int s = 0; s < 4; ++s)
        if ((lists[s] >> list & 1) && !ReadRef(list, Part{2 * (s & 1), 2 * (s >> 1), 2, 2})) return false;
    for (int list = 0; list < 2; ++list)
      for (int s = 0; s < 4; ++s)
        if (lists[s] >> list & 1)
          for (const Part& p : parts[s])
            if (!ReadMvd(list, p)) return false;
    return InterRest(noSmallParts);
  }

  // coded_block_pattern, transform_size_8x8_flag and the residual of an
  // inter macroblock.
  bool InterRest(bool transformFlagAllowed) {
    CodedBlockPattern();
    if ((cur_->Cbp & 15) && sc_->Transform8x8 && transformFlagAllowed) cur_->Transform8x8 = TransformSizeFlag();
    return Residual();
  }

  // ---- coded_block_pattern, mb_qp_delta ---------------------------------

  void CodedBlockPattern() {
    const MbInfo* left = Left();
    const MbInfo* up = Up();
    int luma = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
      // A neighbour 8x8 that is not coded counts; missing macroblocks count
      // as coded.
      const int a = (b8 & 1) ? !(luma >> (b8 - 1) & 1) : left ? !(left->Cbp >> (b8 + 1) & 1) : 0;
      const int b = (b8 & 2) ? !(luma >> (b8 - 2) & 1) : up ? !(up->Cbp >> (b8 + 2) & 1) : 0;
      luma |= Decision(73 + a + 2 * b) << b8;
    }
    auto chroma = [](const MbInfo* n) { return n ? n->Cbp >> 4 : 0; };
    int c = 0;
    if (Decision(77 + (chroma(left) != 0) + 2 * (chroma(up) != 0)))
      c = 1 + Decision(81 + (chroma(left) == 2) + 2 * (chroma(up) == 2));
    cur_->Cbp = static_cast<uint8_t>(luma | c << 4);
  }

  bool QpDelta() {
    if (!Decision(60 + prevQpDeltaNonZero_)) {
      prevQpDeltaNonZero_ = false;
      return true;
    }
    int k = 1;
    for (int ctx = 62; Decision(ctx); ctx = 63)
      if (++k > 104) return Fail("mb_qp_delta too long");
    prevQpDeltaNonZero_ = true;
    return true;
  }

  // ---- residual ---------------------------------------------------------

  // coded_block_flag from the neighbours' flags; a missing neighbour counts
  // as coded for intra macroblocks only.
  int CodedFlag(int cat, int a, int b, bool aMissing, bool bMissing) {
    static constexpr int kOffset[5] = {0, 4, 8, 12, 16};
    const int ca = aMissing ? cur_->Intra : a != 0;
    const int cb = bMissing ? cur_->Intra : b != 0;
    return Decision(85 + kOffset[cat] + ca + 2 * cb);
  }

  // Significance map and levels of a block of category cat (0..5).
  bool Coefficients(int cat, int count) {
    static constexpr int kSig[5] = {0, 15, 29, 44, 47};
    static constexpr int kLevel[5] = {0, 10, 20, 30, 39};
    const int sigBase = cat == 5 ? 402 : 105 + kSig[cat];
    const int lastBase = cat == 5 ? 417 : 166 + kSig[cat];
    const int levelBase = cat == 5 ? 426 : 227 + kLevel[cat];
    int coded = 0;
    bool last = false;
    for (int i = 0; i < count - 1 && !last; ++i) {
      const int sigInc = cat == 5 ? CabacSig8x8[i] : cat == 3 ? std::min(i, 2) : i;
      if (Decision(sigBase + sigInc)) {
        ++coded;
        last = Decision(lastBase + (cat == 5 ? CabacLast8x8[i] : sigInc)) != 0;
      }
    }
    if (!last) ++coded;
    int eq1 = 0, gt1 = 0;
    for (int n = 0; n < coded; ++n) {
      int level = 0;  // coeff_abs_level_minus1
      if (Decision(levelBase + (gt1 ? 0 : std::min(4, 1 + eq1)))) {
        const int inc = 5 + std::min(4 - (cat == 3), gt1);
        level = 1;
        while (level < 14 && Decision(levelBase + inc)) ++level;
        if (level >= 14) {
          int k = 0;
          while (Bypass())
            if (++k > 24) return Fail("level suffix too long");
          int suffix = (1 << k) - 1;
          while (k--) suffix += Bypass() << k;
          level += suffix;
        }
      }
      Bypass();  // sign
      if (level == 0)
        ++eq1;
      else
        ++gt1;
    }
    return true;
  }

  bool LumaBlock(int cat, int bx, int by) {
    const Neighbour a = A(bx, by);
    const Neighbour b = B(bx, by);
    const int coded = CodedFlag(cat, a.Mb ? a.Mb->LumaFlags[a.Y * 4 + a.X] : 0,
                                b.Mb ? b.Mb->LumaFlags[b.Y * 4 + b.X] : 0, !a.Mb, !b.Mb);
    cur_->LumaFlags[by * 4 + bx] = static_cast<uint8_t>(coded);
    return !coded || Coefficients(cat, cat == 1 ? 15 : 16);
  }

  bool Residual() {
    if (!cur_->Cbp && !cur_->I16x16) {
      prevQpDeltaNonZero_ = false;
      return true;
    }
    if (!QpDelta()) return false;
    const MbInfo* left = Left();
    const MbInfo* up = Up();
    if (cur_->I16x16) {
      cur_->DcFlags[0] =
          static_cast<uint8_t>(CodedFlag(0, left ? left->DcFlags[0] : 0, up ? up->DcFlags[0] : 0, !left, !up));
      if (cur_->DcFlags[0] && !Coefficients(0, 16)) return false;
    }
    for (int b8 = 0; b8 < 4; ++b8) {
      if (!(cur_->Cbp >> b8 & 1)) continue;
      const int ox = 2 * (b8 & 1), oy = 2 * (b8 >> 1);
      if (cur_->Transform8x8) {
        for (int i = 0; i < 4; ++i) cur_->LumaFlags[(oy + i / 2) * 4 + ox + i % 2] = 1;
        if (!Coefficients(5, 64)) return false;
        continue;
      }
      for (int i = 0; i < 4; ++i)
        if (!LumaBlock(cur_->I16x16 ? 1 : 2, ox + i % 2, oy + i / 2)) return false;
    }
    const int chroma = cur_->Cbp >> 4;
    if (chroma)
      for (int c = 0; c < 2; ++c) {
        const int coded = CodedFlag(3, left ? left->DcFlags[1 + c] : 0, up ? up->DcFlags[1 + c] : 0, !left, !up);
        cur_->DcFlags[1 + c] = static_cast<uint8_t>(coded);
        if (coded && !Coefficients(3, 4)) return false;
      }
    if (chroma == 2)
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i) {
          const Neighbour a = A(i % 2, i / 2, 2);
          const Neighbour b = B(i % 2, i / 2, 2);
          const int coded = CodedFlag(4, a.Mb ? a.Mb->ChromaFlags[c][a.Y * 2 + a.X] : 0,
                                      b.Mb ? b.Mb->ChromaFlags[c][b.Y * 2 + b.X] : 0, !a.Mb, !b.Mb);
          cur_->ChromaFlags[c][i] = static_cast<uint8_t>(coded);
          if (coded && !Coefficients(4, 15)) return false;
        }
    return true;
  }

  AvcSliceContext* sc_;
  bool strict_;
  int width_, height_;
  std::vector<MbInfo> mbs_;
  MbInfo* cur_ = nullptr;
  int x_ = 0, y_ = 0;
  bool prevQpDeltaNonZero_ = false;
  int pcm_ = 0;
  std::string failure_;
};

// Feeds a stream through the decoder's parsers and walks a copy of every
// CABAC slice right after its header.
struct StreamWalk {
  bool Strict;
  int Slices = 0, Pcm = 0;
  int SlicesBySet[4][3] = {};  // [cabac_init_idc, 3 for I][P, B, I]
  std::vector<std::string> Failures;

  static void OnTrace(void* data, int kind, const AvcSliceContext* sc, const void*, ErrorCode result) {
    auto* self = static_cast<StreamWalk*>(data);
    if ((kind != 1 && kind != 5) || result != ERR_NONE || !sc->Cabac || sc->RedundantPicCnt > 0) return;
    auto copy = std::make_unique<AvcSliceContext>(*sc);
    SliceWalker walker(copy.get(), self->Strict);
    const std::string failure = walker.Walk();
    if (!failure.empty() && self->Failures.size() < 5)
      self->Failures.push_back("slice " + std::to_string(self->Slices) + " (type " + std::to_string(sc->SliceType) +
                               ", cabac_init_idc " + std::to_string(sc->CabacInitIdc) + ", first_mb " +
                               std::to_string(sc->Syntax.FirstMbInSlice) + "): " + failure);
    ++self->Slices;
    self->Pcm += walker.Pcm();
    if (sc->CabacInitIdc >= 0 && sc->SliceType <= AVC_SLICE_I) ++self->SlicesBySet[sc->CabacInitIdc][sc->SliceType];
  }

  StreamWalk(const std::string& bytes, bool strict) : Strict(strict) {
    AvcInstance inst{};
    if (Avc_Init(&inst, 0, Mem_SystemAllocator(), 0) != ERR_NONE) std::abort();
    inst.Trace = OnTrace;
    inst.TraceData = this;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // One NAL unit per call, as a demuxer without parsing hands them over.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
    starts.push_back(bytes.size());
    uint8_t* planes[4];
    int structure = 0;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      ErrorCode r = Avc_Decode(&inst, data + starts[i], static_cast<int>(starts[i + 1] - starts[i]), nullptr, planes,
                               nullptr, &structure, 0);
      while (r == 0) r = Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, &structure, 0);
    }
    for (int guard = 0; guard < 1000; ++guard)
      if (Avc_Decode(&inst, nullptr, 0, nullptr, planes, nullptr, &structure, AVC_FLAG_DRAIN) != 0) break;
    Avc_Done(&inst);
  }
};

// Walks a stream; every slice that does not end right fails the test, and
// so does a slice count other than the reference decoder's.
StreamWalk WalkStream(const std::string& name, const std::string& bytes, bool strict, int slices) {
  SCOPED_TRACE(name);
  EXPECT_FALSE(bytes.empty());
  StreamWalk walk(bytes, strict);
  for (const std::string& f : walk.Failures) ADD_FAILURE() << f;
  EXPECT_EQ(walk.Slices, slices);
  return walk;
}

// Slice counts from ffmpeg's header trace of each stream.
TEST(AvcCabacStreamTest, EverySliceOfTheEncoderFixturesEndsWhereItsCodeEnds) {
  // I, P and B slices with cabac_init_idc 0: 8x8 transforms and
  // multiple references (high_8x8_cqm, multiref), weighted prediction,
  // B pyramids and direct modes.
  for (const char* name : {"high_8x8_cqm.264", "main_bpyramid.264", "multiref.264", "recovery.264", "weighted.264"})
    WalkStream(name, avctest::Fixture(name), false, 25);
}

TEST(AvcCabacStreamTest, EverySliceOfTheConformanceStreamsEndsAtItsStopBit) {
  VELMORA_REQUIRE_CONFORMANCE(folder, "h264");
  auto read = [&](const char* name) { return testsupport::ReadFile(folder + "/" + name); };
  // P slices with cabac_init_idc 0, 1 and 2, many slices per picture.
  const StreamWalk sliced = WalkStream("test_cif_P_CABAC_slice", read("test_cif_P_CABAC_slice.264"), true, 4200);
  EXPECT_GT(sliced.SlicesBySet[1][AVC_SLICE_P], 0);
  EXPECT_GT(sliced.SlicesBySet[2][AVC_SLICE_P], 0);
  // I_PCM macroblocks: the engine restarts after their samples.
  EXPECT_GT(WalkStream("QCIF_2P_I_allIPCM", read("QCIF_2P_I_allIPCM.264"), true, 2).Pcm, 0);
  WalkStream("Cisco_Men_whisper_640x320_CABAC_Bframe_9", read("Cisco_Men_whisper_640x320_CABAC_Bframe_9.264"), true, 9);
  WalkStream("test_qcif_cabac", read("test_qcif_cabac.264"), true, 30);
}

}  // namespace
