// Developer probe of the H.264 decoder: feeds a stream through Avc_Decode
// and records what the decoder parsed (one normalised line per parameter set
// and slice header) and the order in which it hands the pictures out.
// Shared by the avcprobe tool and the decoder's tests; the same line format
// is written from the reference decoder's header trace by
// tools/fixtures/h264_trace.py, so the two can be compared as text.
//
// Input forms:
// - Annex B byte stream: fed one NAL unit per call; each picture is named by
//   the byte offset of the NAL header of its first slice.
// - Length-prefixed samples (the video track of an MP4 file, extracted by
//   tools/fixtures/h264_extract_mp4.py): a 32-bit big-endian length and the
//   avcC record, then each sample as a 32-bit big-endian length and its
//   bytes; each picture is named by the index of its sample.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bits/start_code.h"
#include "framework/runtime/memory.h"
#include "h264/avc.h"
#include "h264/avc_internal.h"
#include "devsupport/md5.h"

namespace avcprobe {

inline void Append(std::string& s, const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  s += buffer;
}

struct Result {
  std::vector<std::string> Trace;  // normalised header lines
  std::vector<int64_t> Order;      // picture names in output order
  ErrorCode Refusal = 0;           // the first positive decoder code met
  int Pictures = 0;
  // Per picture handed out, with Probe::WithMd5: the MD5 of its cropped Y,
  // U and V planes (packed rows, as ffmpeg's framemd5 hashes them), its
  // size in bytes and its dimensions.
  std::vector<std::string> Md5;
  int Width = 0, Height = 0;
};

// MD5 of the cropped planes of a picture handed out.
inline std::string PictureMd5(uint8_t* const* planes, int width, int height, int pitch) {
  Md5 md5;
  for (int y = 0; y < height; ++y) md5.Update(planes[0] + y * pitch, width);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < height / 2; ++y) md5.Update(planes[p] + y * pitch, width / 2);
  return md5.Hex();
}

// The pictures in ffmpeg's framemd5 form (time base 1/25, one tick each).
inline std::string FrameMd5Text(const Result& r) {
  std::string s = "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n";
  Append(s, "#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: 0/1\n", r.Width, r.Height);
  s += "#stream#, dts,        pts, duration,     size, hash\n";
  const int size = r.Width * r.Height * 3 / 2;
  for (size_t i = 0; i < r.Md5.size(); ++i)
    Append(s, "0, %10zu, %10zu, %8d, %8d, %s\n", i, i, 1, size, r.Md5[i].c_str());
  return s;
}

// The hashes of a framemd5 text, in order.
inline std::vector<std::string> FrameMd5Hashes(const std::string& text) {
  std::vector<std::string> hashes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    size_t start = comma + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    hashes.push_back(line.substr(start));
  }
  return hashes;
}

// Scaling lists in scan order: "-" for an absent list.
inline void AppendMatrix(std::string& s, const AvcScalingMatrix& m, int lists) {
  if (!m.Present) return;
  s += " matrix=";
  for (int i = 0; i < lists; ++i) {
    if (i) s += '/';
    if (!m.ListPresent[i]) {
      s += '-';
      continue;
    }
    const int size = i < 6 ? 16 : 64;
    const uint8_t* list = i < 6 ? m.List4x4[i] : m.List8x8[i - 6];
    for (int j = 0; j < size; ++j)
      Append(s, j ? ",%d" : "%d", list[size == 16 ? kAvcZigzag4x4[j] : kAvcZigzag8x8[j]]);
  }
}

inline std::string SpsLine(const AvcSliceContext* sc, const AvcSps* p) {
  std::string s;
  Append(s, "SPS id=%d profile=%d level=%d chroma=%d depth=%d,%d bypass=%d frame_num_bits=%d poc_type=%d", p->Id,
         p->ProfileIdc, p->LevelIdc, p->ChromaFormatIdc, p->BitDepthLuma, p->BitDepthChroma, p->TransformBypass,
         p->Log2MaxFrameNum, p->PocType);
  if (p->PocType == 0) Append(s, " poc_lsb_bits=%d", p->Log2MaxPocLsb);
  if (p->PocType == 1) {
    Append(s, " poc_zero=%d poc_nonref=%d poc_t2b=%d poc_sums=", p->DeltaPicOrderAlwaysZero, p->OffsetForNonRefPic,
           p->OffsetForTopToBottomField);
    for (int i = 1; i <= p->RefFramesInPocCycle; ++i) Append(s, i > 1 ? ",%d" : "%d", p->PocCycleSums[i]);
  }
  Append(s, " ref_frames=%d gaps=%d mbs=%dx%d direct8x8=%d crop=%d,%d size=%dx%d", p->NumRefFrames, p->GapsAllowed,
         p->WidthMbs, p->HeightMbs, p->Direct8x8Inference, p->CropLeft, p->CropTop, p->DisplayWidth,
         p->DisplayHeight);
  Append(s, " aspect=%d full_range=%d bt709=%d timing=%u/%u", p->Aspect, (p->PixelFlags & AVC_PIXEL_FULL_RANGE) != 0,
         (p->PixelFlags & AVC_PIXEL_BT709) != 0, p->TimeUnits, p->TimeScale);
  if (p->HrdPresent)
    Append(s, " hrd=%d,%d,%d", p->InitialCpbRemovalDelayLength, p->CpbRemovalDelayLength, p->DpbOutputDelayLength);
  Append(s, " pic_struct=%d mv=%d,%d reorder=%d", p->PicStructPresent, p->MaxMvLengthH, p->MaxMvLengthV,
         p->NumReorderFrames);
  AppendMatrix(s, p->ScalingMatrix, 8);
  Append(s, " end=%d/%d", Avc_BitPos(sc), sc->RbspEndBit);
  return s;
}

inline std::string PpsLine(const AvcSliceContext* sc, const AvcPps* p) {
  std::string s;
  Append(s, "PPS id=%d sps=%d cabac=%d bottom_poc=%d refs=%d,%d wp=%d wbi=%d qp=%d qs=%d cqp=%d,%d", p->Id, p->SpsId,
         p->Cabac, p->BottomFieldPicOrderPresent, p->NumRefIdxL0Default, p->NumRefIdxL1Default, p->WeightedPred,
         p->WeightedBipredIdc, p->InitQp, p->InitQs, p->ChromaQpOffset, p->SecondChromaQpOffset);
  Append(s, " deblock_ctl=%d cip=%d redundant=%d t8x8=%d", p->DeblockingControlPresent, p->ConstrainedIntraPred,
         p->RedundantPicCntPresent, p->Transform8x8);
  AppendMatrix(s, p->ScalingMatrix, p->Transform8x8 ? 8 : 6);
  Append(s, " end=%d/%d", Avc_BitPos(sc), sc->RbspEndBit);
  return s;
}

inline std::string SliceLine(const AvcSliceContext* sc) {
  const AvcSliceSyntax& x = sc->Syntax;
  std::string s;
  Append(s, "SLICE nal=%d ref=%d first_mb=%d type=%d pps=%d frame_num=%d", sc->NalType, sc->NalRefIdc,
         x.FirstMbInSlice, x.SliceType, x.PpsId, x.FrameNum);
  if (sc->NalType == 5) Append(s, " idr_id=%d", x.IdrPicId);
  Append(s, " poc=%d,%d,%d,%d", x.PocLsb, x.DeltaPocBottom, x.DeltaPoc[0], x.DeltaPoc[1]);
  if (sc->RedundantPicCntPresent) Append(s, " redundant=%d", sc->RedundantPicCnt);
  if (sc->SliceType == AVC_SLICE_B) Append(s, " direct_spatial=%d", sc->DirectSpatial);
  Append(s, " refs=%d,%d", sc->NumRefIdxActive[0], sc->NumRefIdxActive[1]);
  const bool explicitWeights = (sc->WeightedPred && (sc->SliceType == AVC_SLICE_P || sc->SliceType == AVC_SLICE_SP)) ||
                               (sc->WeightedBipredIdc == 1 && sc->SliceType == AVC_SLICE_B);
  if (explicitWeights) {
    const AvcRecon& r = sc->Recon;
    Append(s, " weights=%d,%d", r.LumaLog2Denom, r.ChromaLog2Denom);
    for (int list = 0; list < 2; ++list) {
      for (int i = 0; i < sc->NumRefIdxActive[list]; ++i) {
        const AvcWeight& w = r.Weights[list * 64 + sc->RefList[list][i]];
        Append(s, "%c%d,%d,%d,%d,%d,%d", i ? ';' : ':', w.LumaWeight, w.LumaOffset, w.CbWeight, w.CbOffset,
               w.CrWeight, w.CrOffset);
      }
    }
  }
  Append(s, " qp=%d cabac_init=%d deblock=%d,%d,%d end=%d", sc->Qp, sc->CabacInitIdc, sc->DeblockMode,
         sc->FilterOffsetA, sc->FilterOffsetB, x.HeaderEndBit);
  return s;
}

// The trace lines and the ORDER line, as tools/fixtures/h264_trace.py
// writes them.
inline std::string Text(const Result& r) {
  std::string text;
  for (const std::string& line : r.Trace) text += line + "\n";
  text += "ORDER";
  for (int64_t name : r.Order) {
    text += ' ';
    text += std::to_string(name);
  }
  return text + "\n";
}

struct Probe {
  AvcInstance Inst{};
  Result Out;
  bool WithTrace = true;
  bool WithMd5 = false;
  // A picture handed out without a record is named -1 (else it keeps the
  // name of the one before it in the same call).
  bool NameMissing = false;
  std::FILE* Yuv = nullptr;  // receives the cropped planes of every picture when set

  static void OnTrace(void* data, int kind, const AvcSliceContext* sc, const void* record, ErrorCode result) {
    auto* self = static_cast<Probe*>(data);
    if (result > 0 && self->Out.Refusal == 0) self->Out.Refusal = result;
    if (!self->WithTrace) return;
    if (result != ERR_NONE) {
      std::string s;
      Append(s, "REFUSED nal=%d result=%d", kind, result);
      self->Out.Trace.push_back(s);
      return;
    }
    if (kind == 7) self->Out.Trace.push_back(SpsLine(sc, static_cast<const AvcSps*>(record)));
    if (kind == 8) self->Out.Trace.push_back(PpsLine(sc, static_cast<const AvcPps*>(record)));
    if (kind == 1 || kind == 5) self->Out.Trace.push_back(SliceLine(sc));
  }

  // cpuCaps: the CPU capability word the decoder chooses its kernels by.
  explicit Probe(int flags = 0, uint32_t cpuCaps = 0) : Flags(flags) {
    if (Avc_Init(&Inst, cpuCaps, Mem_SystemAllocator(), sizeof(int64_t)) != ERR_NONE) std::abort();
    Inst.Trace = OnTrace;
    Inst.TraceData = this;
  }
  ~Probe() { Avc_Done(&Inst); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  int Flags;

  void Note(ErrorCode r, int64_t name, uint8_t* const* planes = nullptr) {
    if (r == 0) {
      Out.Order.push_back(name);
      ++Out.Pictures;
      if (WithMd5 && planes && Inst.ActiveSps) {
        const AvcSps* sps = Inst.ActiveSps;
        Out.Width = sps->DisplayWidth;
        Out.Height = sps->DisplayHeight;
        Out.Md5.push_back(PictureMd5(planes, sps->DisplayWidth, sps->DisplayHeight, sps->FramePitch));
      }
      if (Yuv && planes && Inst.ActiveSps) {
        const AvcSps* sps = Inst.ActiveSps;
        for (int p = 0; p < 3; ++p)
          for (int y = 0; y < sps->DisplayHeight >> (p ? 1 : 0); ++y)
            std::fwrite(planes[p] + y * sps->FramePitch, 1, sps->DisplayWidth >> (p ? 1 : 0), Yuv);
      }
    } else if (r > 0 && Out.Refusal == 0) {
      Out.Refusal = r;
    }
  }

  // One call with data, then calls without data while pictures come out.
  void Feed(const uint8_t* data, int length, int64_t name) {
    uint8_t* planes[4];
    int64_t user = -1;
    int structure = 0;
    ErrorCode r = Avc_Decode(&Inst, data, length, &name, planes, &user, &structure, Flags);
    while (r == 0) {
      Note(r, user, planes);
      if (NameMissing) user = -1;
      r = Avc_Decode(&Inst, nullptr, 0, nullptr, planes, &user, &structure, Flags);
    }
    Note(r, user);
  }

  void Drain() {
    uint8_t* planes[4];
    int64_t user = -1;
    int structure = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
      if (NameMissing) user = -1;
      const ErrorCode r = Avc_Decode(&Inst, nullptr, 0, nullptr, planes, &user, &structure, Flags | AVC_FLAG_DRAIN);
      if (r != 0) break;
      Note(r, user, planes);
    }
  }
};

inline int64_t ReadBe32(const std::string& b, size_t pos) {
  return int64_t{static_cast<uint8_t>(b[pos])} << 24 | static_cast<uint8_t>(b[pos + 1]) << 16 |
         static_cast<uint8_t>(b[pos + 2]) << 8 | static_cast<uint8_t>(b[pos + 3]);
}

// Offsets of the NAL header bytes of an Annex B stream.
inline std::vector<size_t> NalHeaders(const std::string& bytes) {
  std::vector<size_t> headers;
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) headers.push_back(i + 3);
  return headers;
}

// A picture carries the record of the call whose data started its access
// unit, which may be a parameter set or SEI before its first slice: the
// picture is named by the first slice at or after that unit.
inline int64_t FirstSliceFrom(const std::string& bytes, const std::vector<size_t>& headers, int64_t offset) {
  for (size_t h : headers)
    if (static_cast<int64_t>(h) >= offset && h < bytes.size() && ((bytes[h] & 0x1F) == 1 || (bytes[h] & 0x1F) == 5))
      return static_cast<int64_t>(h);
  return offset;
}

inline Result ProbeAnnexB(const std::string& bytes, int flags = 0, bool withTrace = true, bool withMd5 = false,
                          std::FILE* yuv = nullptr, uint32_t cpuCaps = 0) {
  Probe probe(flags, cpuCaps);
  probe.WithTrace = withTrace;
  probe.WithMd5 = withMd5;
  probe.Yuv = yuv;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::vector<size_t> headers = NalHeaders(bytes);
  for (size_t i = 0; i < headers.size(); ++i) {
    const size_t start = headers[i] - 3;
    const size_t end = i + 1 < headers.size() ? headers[i + 1] - 3 : bytes.size();
    probe.Feed(data + start, static_cast<int>(end - start), static_cast<int64_t>(headers[i]));
  }
  probe.Drain();
  for (int64_t& name : probe.Out.Order) name = FirstSliceFrom(bytes, headers, name);
  return probe.Out;
}

inline Result ProbeSamples(const std::string& bytes, int flags = 0, bool withTrace = true, bool withMd5 = false,
                           std::FILE* yuv = nullptr, uint32_t cpuCaps = 0) {
  Probe probe(flags, cpuCaps);
  probe.WithTrace = withTrace;
  probe.WithMd5 = withMd5;
  probe.Yuv = yuv;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  if (bytes.size() < 4) return probe.Out;
  const int64_t avccLength = ReadBe32(bytes, 0);
  if (avccLength > static_cast<int64_t>(bytes.size()) - 4) return probe.Out;
  const ErrorCode r = Avc_SetExtraData(&probe.Inst, data + 4, static_cast<int>(avccLength), -1);
  if (r > 0 && probe.Out.Refusal == 0) probe.Out.Refusal = r;
  pos = 4 + static_cast<size_t>(avccLength);
  for (int64_t index = 0; pos + 4 <= bytes.size(); ++index) {
    const int64_t length = ReadBe32(bytes, pos);
    if (length > static_cast<int64_t>(bytes.size() - pos - 4)) break;
    probe.Feed(data + pos + 4, static_cast<int>(length), index);
    pos += 4 + static_cast<size_t>(length);
  }
  probe.Drain();
  return probe.Out;
}

// Decodes a file read a block at a time, with no trace, hashing or output
// (the decoder's own time, for benchmarks): an Annex B byte stream cut at
// its start codes, or with samples the length-prefixed samples. Answers the
// pictures handed out and the refusal code, if any.
inline Result DecodeFile(std::FILE* file, bool samples, int flags = 0, uint32_t cpuCaps = 0) {
  Probe probe(flags, cpuCaps);
  probe.WithTrace = false;
  if (samples) {
    std::vector<uint8_t> buffer;
    auto readExactly = [&](size_t n) {
      buffer.resize(n);
      return std::fread(buffer.data(), 1, n, file) == n;
    };
    auto be32 = [&] { return size_t{buffer[0]} << 24 | size_t{buffer[1]} << 16 | size_t{buffer[2]} << 8 | buffer[3]; };
    if (!readExactly(4) || !readExactly(be32())) return probe.Out;
    const ErrorCode r = Avc_SetExtraData(&probe.Inst, buffer.data(), static_cast<int>(buffer.size()), -1);
    if (r > 0 && probe.Out.Refusal == 0) probe.Out.Refusal = r;
    for (int64_t index = 0; readExactly(4);) {
      const size_t length = be32();
      if (length > INT32_MAX || !readExactly(length)) break;
      probe.Feed(buffer.data(), static_cast<int>(length), index++);
    }
  } else {
    // buffer[0, size) holds the stream from offset base on; a unit is fed
    // once the next start code (or the end) is found after it. Blocks are
    // small enough to stay in the cache while they are scanned and decoded,
    // and the buffer is not cleared before a read fills it: it is only
    // written by reads, and only grows for a unit longer than a block.
    constexpr size_t kBlock = 64 << 10;
    size_t capacity = 2 * kBlock, size = 0;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    size_t base = 0, unit = SIZE_MAX, scanned = 0;
    for (bool end = false; !end;) {
      if (capacity - size < kBlock) {
        std::unique_ptr<uint8_t[]> grown(new uint8_t[2 * capacity]);
        std::memcpy(grown.get(), buffer.get(), size);
        buffer = std::move(grown);
        capacity *= 2;
      }
      const size_t got = std::fread(buffer.get() + size, 1, kBlock, file);
      size += got;
      end = got == 0;
      while (scanned + 3 <= size) {
        const uint8_t* one = StartCode_FindAfterZeros(buffer.get() + scanned + 2, buffer.get() + size, 1);
        if (!one) {
          scanned = size - 2;
          break;
        }
        const size_t at = static_cast<size_t>(one - buffer.get()) - 2;
        if (unit != SIZE_MAX)
          probe.Feed(buffer.get() + unit, static_cast<int>(at - unit), static_cast<int64_t>(base + unit + 3));
        unit = at;
        scanned = at + 1;
      }
      if (end && unit != SIZE_MAX)
        probe.Feed(buffer.get() + unit, static_cast<int>(size - unit), static_cast<int64_t>(base + unit + 3));
      // What was fed goes; the unit being gathered moves to the front.
      const size_t keep = unit == SIZE_MAX ? scanned : unit;
      std::memmove(buffer.get(), buffer.get() + keep, size - keep);
      size -= keep;
      base += keep, scanned -= keep;
      if (unit != SIZE_MAX) unit = 0;
    }
  }
  probe.Drain();
  return probe.Out;
}

}  // namespace avcprobe
