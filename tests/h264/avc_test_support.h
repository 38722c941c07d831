// Helpers of the H.264 decoder tests: a bit writer for hand-made parameter
// sets and slices, an arithmetic encoder for hand-made CABAC slice data, the
// committed fixtures, and an allocator that counts and can refuse.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/runtime/memory.h"
#include "h264/avc.h"
#include "h264/avc_internal.h"
#include "h264/syntax/cabac.h"
#include "tests/support/isolation.h"
#include "devsupport/avc_probe.h"

namespace avctest {

// Writes bits most significant first; Nal() adds the stop bit and the
// emulation-prevention bytes and puts a start code in front.
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(value >> i & 1);
    return *this;
  }
  BitWriter& Bit(uint32_t b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
    return *this;
  }
  BitWriter& Ue(uint32_t v) {
    const uint64_t k = uint64_t{v} + 1;
    int len = 0;
    while (k >> (len + 1)) ++len;
    Bits(0, len);
    for (int i = len; i >= 0; --i) Bit(static_cast<uint32_t>(k >> i & 1));
    return *this;
  }
  BitWriter& Se(int v) { return Ue(v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * static_cast<uint32_t>(-v)); }
  // A code given as a string of '0' and '1'.
  BitWriter& Code(const char* bits) {
    for (; *bits; ++bits) Bit(*bits == '1');
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitWriter& Align() {
    while (used_ % 8) Bit(0);
    return *this;
  }
  int Size() const { return used_; }
  // The bytes written so far, without a stop bit.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // The RBSP with its stop bit, without escapes.
  std::vector<uint8_t> Rbsp() const {
    BitWriter copy = *this;
    copy.Bit(1);
    return copy.bytes_;
  }
  // Start code, header byte and the escaped RBSP.
  std::string Nal(uint8_t header) const {
    std::string out("\0\0\1", 3);
    out += static_cast<char>(header);
    int zeros = 0;
    for (uint8_t b : Rbsp()) {
      if (zeros >= 2 && b <= 3) {
        out += '\3';
        zeros = 0;
      }
      out += static_cast<char>(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// The encoder of H.264 clause 9.3.4 (InitEncoder, EncodeDecision, RenormE,
// PutBit, EncodeBypass, EncodeTerminate, EncodeFlush), one bit per element.
// It keeps its contexts as (pStateIdx, valMPS) and reads rangeTabLPS and
// transIdxLPS through their standard indices.
class CabacEncoder {
 public:
  struct Context {
    int State, Mps;
  };

  explicit CabacEncoder(std::vector<uint8_t>* bits) : bits_(bits) {}

  void Decision(Context* c, int bin) {
    const int lps = CabacTables.RangeLps[4 + c->State * 4 + (range_ >> 6 & 3)];
    range_ -= lps;
    if (bin != c->Mps) {
      low_ += range_;
      range_ = lps;
      if (c->State == 0) c->Mps = 1 - c->Mps;
      c->State = CabacTables.Transition[4 * c->State + 2] >> 2;  // the LPS entry of (state, valMPS 1)
    } else if (c->State < 62) {
      ++c->State;
    }
    Renorm();
  }

  void Bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      PutBit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      PutBit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }

  // A 1 flushes: the last bit written is the stop bit (or the bit before
  // the alignment of I_PCM samples).
  void Terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      Renorm();
      return;
    }
    low_ += range_;
    range_ = 2;
    Renorm();
    PutBit(low_ >> 9 & 1);
    bits_->push_back(low_ >> 8 & 1);
    bits_->push_back(1);
  }

 private:
  void PutBit(int b) {
    if (first_)
      first_ = false;
    else
      bits_->push_back(static_cast<uint8_t>(b));
    for (; outstanding_ > 0; --outstanding_) bits_->push_back(static_cast<uint8_t>(1 - b));
  }

  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }

  std::vector<uint8_t>* bits_;
  uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
};

// Fields of a hand-made SPS (frame_mbs_only unless said).
struct SpsFields {
  int Profile = 66, Level = 30, Id = 0;
  int ChromaFormat = 1, DepthLuma = 8, DepthChroma = 8;
  int Log2MaxFrameNum = 8, PocType = 0, Log2MaxPocLsb = 8;
  int NumRefFrames = 1, WidthMbs = 11, HeightMbs = 9, FrameMbsOnly = 1;
  int CropRight = 0;  // in 2-pixel units
  int PocCycle = 0;   // offset_for_ref_frame entries (poc type 1)
  int PocNonRefOffset = 0;
  bool Vui = false;
  int AspectIdc = 0, SarWidth = 0, SarHeight = 0;
  bool FullRange = false, Bt709 = false;
  int NumReorderFrames = -1;  // -1: no bitstream restrictions
  bool Matrix = false;        // one present 4x4 list whose first delta ends it
};

inline std::string Sps(const SpsFields& f) {
  BitWriter w;
  w.Bits(static_cast<uint32_t>(f.Profile), 8).Bits(0, 8).Bits(static_cast<uint32_t>(f.Level), 8).Ue(f.Id);
  if (f.Profile >= 100 || f.Profile == 44) {
    w.Ue(f.ChromaFormat);
    if (f.ChromaFormat == 3) w.Bit(0);
    w.Ue(f.DepthLuma - 8).Ue(f.DepthChroma - 8).Bit(0);
    w.Bit(f.Matrix);
    if (f.Matrix) {
      w.Bit(1).Se(-8);  // list 0: nextScale 0 at once: the default matrix
      for (int i = 1; i < 8; ++i) w.Bit(0);
    }
  }
  w.Ue(f.Log2MaxFrameNum - 4).Ue(f.PocType);
  if (f.PocType == 0) w.Ue(f.Log2MaxPocLsb - 4);
  if (f.PocType == 1) {
    w.Bit(0).Se(f.PocNonRefOffset).Se(0).Ue(f.PocCycle);
    for (int i = 0; i < f.PocCycle; ++i) w.Se(2);
  }
  w.Ue(f.NumRefFrames).Bit(0).Ue(f.WidthMbs - 1).Ue(f.HeightMbs - 1).Bit(f.FrameMbsOnly);
  if (!f.FrameMbsOnly) w.Bit(0);
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(f.CropRight != 0);
  if (f.CropRight) w.Ue(0).Ue(f.CropRight).Ue(0).Ue(0);
  w.Bit(f.Vui);
  if (f.Vui) {
    w.Bit(f.AspectIdc != 0);
    if (f.AspectIdc) {
      w.Bits(static_cast<uint32_t>(f.AspectIdc), 8);
      if (f.AspectIdc == 255) w.Bits(static_cast<uint32_t>(f.SarWidth), 16).Bits(static_cast<uint32_t>(f.SarHeight), 16);
    }
    w.Bit(0);  // overscan
    w.Bit(1).Bits(5, 3).Bit(f.FullRange).Bit(1).Bits(1, 8).Bits(1, 8).Bits(f.Bt709 ? 1 : 6, 8);
    w.Bit(0).Bit(0).Bit(0).Bit(0).Bit(0);  // chroma loc, timing, NAL HRD, VCL HRD, pic_struct
    w.Bit(f.NumReorderFrames >= 0);
    if (f.NumReorderFrames >= 0) w.Bit(1).Ue(0).Ue(0).Ue(16).Ue(16).Ue(f.NumReorderFrames).Ue(4);
  }
  return w.Nal(0x67);
}

struct PpsFields {
  int Id = 0, SpsId = 0, Cabac = 0, SliceGroups = 0;
  int RefL0 = 1, RefL1 = 1, WeightedBipredIdc = 0, InitQpMinus26 = 0, ChromaQpOffset = 0;
  bool HighFields = false;  // transform_8x8_mode_flag 1, a PPS matrix, second chroma offset -3
};

inline std::string Pps(const PpsFields& f) {
  BitWriter w;
  w.Ue(f.Id).Ue(f.SpsId).Bit(f.Cabac).Bit(0).Ue(f.SliceGroups);
  if (f.SliceGroups) w.Ue(0).Ue(0).Ue(0);  // slice_group_map_type 0 with one run length each
  w.Ue(f.RefL0 - 1).Ue(f.RefL1 - 1).Bit(0).Bits(static_cast<uint32_t>(f.WeightedBipredIdc), 2);
  w.Se(f.InitQpMinus26).Se(0).Se(f.ChromaQpOffset).Bit(1).Bit(0).Bit(0);
  if (f.HighFields) {
    w.Bit(1).Bit(1);
    for (int i = 0; i < 8; ++i) {
      w.Bit(i == 0);
      if (i == 0)
        for (int j = 0; j < 16; ++j) w.Se(j == 0 ? 8 : 0);  // all 16
    }
    w.Se(-3);
  }
  return w.Nal(0x68);
}

// A slice header of an I slice (IDR or not) of a frame, with the data
// left out: the decoder parses no further than the header here.
inline std::string IdrSlice(int idrPicId, int pocLsb = 0, int firstMb = 0) {
  BitWriter w;
  w.Ue(firstMb).Ue(7).Ue(0).Bits(0, 8).Ue(idrPicId).Bits(static_cast<uint32_t>(pocLsb), 8);
  w.Bit(0).Bit(0).Se(0);  // no_output_of_prior_pics, long_term_reference, slice_qp_delta
  w.Ue(0).Se(0).Se(0);    // deblocking: idc 0, offsets
  return w.Nal(0x65);
}

// An I slice header for an SPS with POC type 1 (a delta_pic_order_cnt[0]).
inline std::string PocType1ISlice(bool idr, bool reference, int frameNum, int deltaPoc) {
  BitWriter w;
  w.Ue(0).Ue(7).Ue(0).Bits(static_cast<uint32_t>(frameNum), 8);
  if (idr) w.Ue(0);
  w.Se(deltaPoc);
  if (reference) w.Bits(0, idr ? 2 : 1);
  w.Se(0).Ue(0).Se(0).Se(0);
  return w.Nal(static_cast<uint8_t>((reference ? 0x60 : 0) | (idr ? 5 : 1)));
}

inline std::string Fixture(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/h264/" + name);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

// The system allocator with a running count; allocation number FailAt (1
// based) and every later one fail when FailAt > 0.
struct CountingAllocator {
  Allocator Table;
  int Allocations = 0;
  int FailAt = 0;
  int64_t Live = 0;

  CountingAllocator() {
    Table = *Mem_SystemAllocator();
    Table.Alloc = [](Allocator* self, size_t size, int) -> void* {
      auto* me = reinterpret_cast<CountingAllocator*>(self);
      if (me->FailAt > 0 && ++me->Allocations >= me->FailAt) return nullptr;
      if (me->FailAt <= 0) ++me->Allocations;
      me->Live += static_cast<int64_t>(size);
      return std::malloc(size);
    };
    Table.Free = [](Allocator* self, void* block, size_t size) {
      reinterpret_cast<CountingAllocator*>(self)->Live -= static_cast<int64_t>(size);
      std::free(block);
    };
    Table.Realloc = [](Allocator* self, void* block, size_t oldSize, size_t newSize) -> void* {
      auto* me = reinterpret_cast<CountingAllocator*>(self);
      if (me->FailAt > 0 && ++me->Allocations >= me->FailAt) return nullptr;
      if (me->FailAt <= 0) ++me->Allocations;
      void* grown = std::realloc(block, newSize);
      if (grown) me->Live += static_cast<int64_t>(newSize) - static_cast<int64_t>(block ? oldSize : 0);
      return grown;
    };
  }
  Allocator* Get() { return &Table; }
};
static_assert(offsetof(CountingAllocator, Table) == 0);

// Compares the pictures of a decode (made with MD5s) with a framemd5
// reference; the message names the first picture that differs.
inline void ExpectSameFrames(const std::string& name, const avcprobe::Result& got, const std::string& reference) {
  const std::vector<std::string> expected = avcprobe::FrameMd5Hashes(reference);
  ASSERT_FALSE(expected.empty()) << name;
  EXPECT_EQ(got.Refusal, 0) << name;
  EXPECT_EQ(got.Md5.size(), expected.size()) << name;
  for (size_t i = 0; i < got.Md5.size() && i < expected.size(); ++i) {
    if (got.Md5[i] != expected[i]) {
      ADD_FAILURE() << name << ": picture " << i << " differs (tools/h264/avcprobe --yuv shows it)";
      return;
    }
  }
}

}  // namespace avctest
