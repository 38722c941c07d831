// Sequence and picture parameter sets (with VUI and scaling matrices) and
// the SEI messages the decoder acts on (picture timing, recovery point).
//
// Every value that sizes or indexes something is checked before use; a set
// that breaks a limit is refused with ERR_INVALID_DATA, one the decoder does
// not support with its AVC_ERR_* code. A refused set stays in its list with
// Valid cleared, so that slices referring to it fail.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "h264/avc_internal.h"

namespace {

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint16_t kSampleAspect[17][2] = {{0, 0},    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                           {24, 11},  {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                           {64, 33},  {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Reads an unsigned Exp-Golomb value; false when it exceeds max.
bool ReadUe(BitReader* r, uint32_t max, int* out) {
  const uint32_t v = Bits_ReadGolombLong(r) - 1;
  if (v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads a signed Exp-Golomb value; false outside min..max.
bool ReadSe(BitReader* r, int min, int max, int* out) {
  const int v = Bits_ReadSeLong(r);
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

uint32_t Read32(BitReader* r) {
  const uint32_t high = Bits_Read(r, 16);
  return high << 16 | Bits_Read(r, 16);
}

// One scaling list in raster order. The list holds its default on entry; a
// first nextScale of 0 keeps it, a later one repeats the last scale.
void ReadScalingList(BitReader* r, uint8_t* list, int size) {
  const uint8_t* zigzag = size == 16 ? kAvcZigzag4x4 : kAvcZigzag8x8;
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int delta = Bits_ReadSeLong(r);
      next = static_cast<int>((static_cast<unsigned>(last) + static_cast<unsigned>(delta)) & 0xFF);
      if (j == 0 && next == 0) return;  // the default matrix
    }
    if (next != 0) last = next;
    list[zigzag[j]] = static_cast<uint8_t>(last);
  }
}

// The lists of a matrix: six 4x4 lists and lists8x8 8x8 lists.
void ReadScalingMatrix(BitReader* r, AvcScalingMatrix* m, int lists8x8) {
  m->Present = 1;
  std::memset(m->ListPresent, 0, sizeof m->ListPresent);
  Avc_SetDefaultScalingLists(m);
  for (int i = 0; i < 6 + lists8x8; ++i) {
    Bits_Refill(r);
    m->ListPresent[i] = static_cast<uint8_t>(Bits_ReadBit(r));
    if (m->ListPresent[i]) {
      if (i < 6)
        ReadScalingList(r, m->List4x4[i], 16);
      else
        ReadScalingList(r, m->List8x8[i - 6], 64);
    }
  }
}

void ReadHrd(BitReader* r, AvcSps* sps, bool* ok) {
  int count = 0;
  if (!ReadUe(r, 31, &count)) {
    *ok = false;
    return;
  }
  Bits_Read(r, 8);  // bit_rate_scale, cpb_size_scale
  for (int i = 0; i <= count; ++i) {
    Bits_ReadGolombLong(r);  // bit_rate_value_minus1
    Bits_ReadGolombLong(r);  // cpb_size_value_minus1
    Bits_Read(r, 1);         // cbr_flag
  }
  sps->InitialCpbRemovalDelayLength = static_cast<int>(Bits_Read(r, 5)) + 1;
  sps->CpbRemovalDelayLength = static_cast<int>(Bits_Read(r, 5)) + 1;
  sps->DpbOutputDelayLength = static_cast<int>(Bits_Read(r, 5)) + 1;
  Bits_Read(r, 5);  // time_offset_length
  sps->HrdPresent = 1;
}

// The VUI: aspect ratio, colour description, timing, HRD lengths, picture
// structure presence and the bitstream restrictions.
bool ReadVui(BitReader* r, AvcSps* sps) {
  bool ok = true;
  if (Bits_Read(r, 1)) {  // aspect_ratio_info_present_flag
    const uint32_t idc = Bits_Read(r, 8);
    if (idc >= 1 && idc <= 16) {
      sps->Aspect = static_cast<int>((uint32_t{kSampleAspect[idc][0]} << 16) / kSampleAspect[idc][1]);
    } else if (idc == 255) {  // Extended_SAR
      const uint32_t width = Bits_Read(r, 16), height = Bits_Read(r, 16);
      const uint64_t ratio = height ? (uint64_t{width} << 16) / height : 0;
      sps->Aspect = ratio <= INT32_MAX ? static_cast<int>(ratio) : 0;
    }
  }
  if (Bits_Read(r, 1)) Bits_Read(r, 1);  // overscan
  if (Bits_Read(r, 1)) {                 // video_signal_type_present_flag
    Bits_Read(r, 3);                     // video_format
    if (Bits_Read(r, 1)) sps->PixelFlags |= AVC_PIXEL_FULL_RANGE;
    if (Bits_Read(r, 1)) {  // colour_description_present_flag
      Bits_Read(r, 16);     // colour_primaries, transfer_characteristics
      if (Bits_Read(r, 8) == 1) sps->PixelFlags |= AVC_PIXEL_BT709;
    }
  }
  if (Bits_Read(r, 1)) {  // chroma_loc_info_present_flag
    Bits_ReadGolombLong(r);
    Bits_ReadGolombLong(r);
  }
  if (Bits_Read(r, 1)) {  // timing_info_present_flag
    const uint32_t units = Read32(r), scale = Read32(r);
    if (Bits_Read(r, 1)) {  // fixed_frame_rate_flag
      sps->TimeUnits = units;
      sps->TimeScale = scale;
    }
  }
  const bool nalHrd = Bits_Read(r, 1);
  if (nalHrd) ReadHrd(r, sps, &ok);
  const bool vclHrd = ok && Bits_Read(r, 1);
  if (vclHrd) ReadHrd(r, sps, &ok);
  if (!ok) return false;
  if (nalHrd || vclHrd) Bits_Read(r, 1);  // low_delay_hrd_flag
  sps->PicStructPresent = static_cast<uint8_t>(Bits_Read(r, 1));
  if (Bits_Read(r, 1)) {  // bitstream_restriction_flag
    Bits_Read(r, 1);      // motion_vectors_over_pic_boundaries_flag
    Bits_ReadGolombLong(r);  // max_bytes_per_pic_denom
    Bits_ReadGolombLong(r);  // max_bits_per_mb_denom
    sps->MaxMvLengthH = static_cast<uint8_t>(std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 255));
    sps->MaxMvLengthV = static_cast<uint8_t>(std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 255));
    sps->NumReorderFrames = static_cast<int>(std::min<uint32_t>(Bits_ReadGolombLong(r) - 1, 15));
    Bits_ReadGolombLong(r);  // max_dec_frame_buffering
  }
  return true;
}

// Drops what the VUI set (it ran past the end of the unit).
void ClearVui(AvcSps* sps, int pixelFlags) {
  sps->PixelFlags = pixelFlags;
  sps->Aspect = 0;
  sps->NumReorderFrames = 0;
  sps->TimeUnits = sps->TimeScale = 0;
  sps->HrdPresent = sps->PicStructPresent = 0;
  sps->MaxMvLengthH = sps->MaxMvLengthV = 0;
}

template <typename T>
T* FindOrAdd(AvcInstance* inst, T** list, int id) {
  for (T* p = *list; p; p = p->Next)
    if (p->Id == id) return p;
  T* p = static_cast<T*>(Avc_AllocZero(inst, sizeof(T)));
  if (!p) return nullptr;
  p->Id = id;
  p->Next = *list;
  *list = p;
  return p;
}

// Parses an SPS into sps (a scratch record); answers the result.
ErrorCode ParseSps(BitReader* r, AvcSliceContext* sc, AvcSps* sps) {
  int v = 0;
  sps->ChromaFormatIdc = 1;
  sps->BitDepthLuma = sps->BitDepthChroma = 8;
  // The profiles whose SPS carries the chroma format, bit depths and
  // matrices: the High profiles and CAVLC 4:4:4 Intra (44), whose sets would
  // otherwise be misread as 4:2:0 ones (and the scalable 83 and 86).
  const int p = sps->ProfileIdc;
  if (p >= 100 || p == 44 || p == 83 || p == 86) {
    if (!ReadUe(r, 3, &sps->ChromaFormatIdc)) return ERR_INVALID_DATA;
    if (sps->ChromaFormatIdc == 3) Bits_Read(r, 1);  // separate_colour_plane_flag
    if (sps->ChromaFormatIdc != 1) return AVC_ERR_UNSUPPORTED;
    if (!ReadUe(r, 6, &v)) return AVC_ERR_UNSUPPORTED;  // deeper than 14 bits is no valid stream either
    sps->BitDepthLuma = v + 8;
    if (!ReadUe(r, 6, &v)) return AVC_ERR_UNSUPPORTED;
    sps->BitDepthChroma = v + 8;
    // Only 8-bit samples are decoded; deeper streams would come out as garbage.
    if (sps->BitDepthLuma != 8 || sps->BitDepthChroma != 8) return AVC_ERR_UNSUPPORTED;
    sps->TransformBypass = static_cast<uint8_t>(Bits_Read(r, 1));
    if (Bits_Read(r, 1)) ReadScalingMatrix(r, &sps->ScalingMatrix, 2);
  }
  if (!ReadUe(r, 12, &v)) return ERR_INVALID_DATA;
  sps->Log2MaxFrameNum = v + 4;
  if (!ReadUe(r, 2, &sps->PocType)) return AVC_ERR_UNSUPPORTED;
  if (sps->PocType == 0) {
    if (!ReadUe(r, 12, &v)) return ERR_INVALID_DATA;
    sps->Log2MaxPocLsb = v + 4;
  } else if (sps->PocType == 1) {
    sps->DeltaPicOrderAlwaysZero = static_cast<uint8_t>(Bits_Read(r, 1));
    sps->OffsetForNonRefPic = Bits_ReadSeLong(r);
    sps->OffsetForTopToBottomField = Bits_ReadSeLong(r);
    if (!ReadUe(r, 255, &sps->RefFramesInPocCycle)) return ERR_INVALID_DATA;
    uint32_t sum = 0;  // wraps like the 32-bit arithmetic of valid streams
    sps->PocCycleSums[0] = 0;
    for (int i = 0; i < sps->RefFramesInPocCycle; ++i) {
      sum += static_cast<uint32_t>(Bits_ReadSeLong(r));
      sps->PocCycleSums[i + 1] = static_cast<int>(sum);
    }
  }
  if (!ReadUe(r, 16, &sps->NumRefFrames)) return AVC_ERR_UNSUPPORTED;
  sps->GapsAllowed = static_cast<uint8_t>(Bits_Read(r, 1));
  const uint32_t widthMinus1 = Bits_ReadGolombLong(r) - 1;
  const uint32_t heightMinus1 = Bits_ReadGolombLong(r) - 1;
  sps->PixelFlags = AVC_PIXEL_BASE;
  sps->Aspect = 0;
  sps->NumReorderFrames = 0;
  if (widthMinus1 >= AVC_MAX_WIDTH_MBS) return AVC_ERR_WIDTH;
  sps->WidthMbs = static_cast<int>(widthMinus1) + 1;
  sps->FrameMbsOnly = static_cast<uint8_t>(Bits_Read(r, 1));
  if (!sps->FrameMbsOnly) {
    Bits_Read(r, 1);  // mb_adaptive_frame_field_flag
    return AVC_ERR_INTERLACED;
  }
  if (heightMinus1 >= AVC_MAX_HEIGHT_MBS || (heightMinus1 + 1) * static_cast<uint32_t>(sps->WidthMbs) > AVC_MAX_FRAME_MBS)
    return ERR_INVALID_DATA;
  sps->HeightMbs = static_cast<int>(heightMinus1) + 1;
  sps->FramePitch = (sps->WidthMbs + 4) * 16;
  sps->LumaAreaSize = sps->FramePitch * (sps->HeightMbs + 4) * 16;
  sps->Direct8x8Inference = static_cast<uint8_t>(Bits_Read(r, 1));
  int crop[4] = {0, 0, 0, 0};  // left, right, top, bottom in pixels
  if (Bits_Read(r, 1)) {
    for (int& c : crop) {
      if (!ReadUe(r, 0xFFFF, &v)) return ERR_INVALID_DATA;
      c = v * 2;
    }
  }
  if (crop[0] + crop[1] >= sps->WidthMbs * 16 || crop[2] + crop[3] >= sps->HeightMbs * 16) return ERR_INVALID_DATA;
  sps->CropLeft = crop[0];
  sps->CropTop = crop[2];
  sps->DisplayWidth = sps->WidthMbs * 16 - crop[0] - crop[1];
  sps->DisplayHeight = sps->HeightMbs * 16 - crop[2] - crop[3];
  if (crop[0] == 0) sps->PixelFlags |= AVC_PIXEL_LEFT_KEPT;
  if (Avc_PastEnd(sc)) return ERR_INVALID_DATA;
  if (Bits_Read(r, 1)) {  // vui_parameters_present_flag
    const int flags = sps->PixelFlags;
    if (!ReadVui(r, sps) || Avc_PastEnd(sc)) ClearVui(sps, flags);
  }
  sps->MayReorder = static_cast<uint8_t>((sps->ProfileIdc > 66 && sps->NumRefFrames > 1) || sps->ProfileIdc >= 100);
  return ERR_NONE;
}

}  // namespace

AvcSps* Avc_FindSps(AvcInstance* inst, int id) {
  for (AvcSps* p = inst->SpsList; p; p = p->Next)
    if (p->Id == id) return p;
  return nullptr;
}

AvcPps* Avc_FindPps(AvcInstance* inst, int id) {
  for (AvcPps* p = inst->PpsList; p; p = p->Next)
    if (p->Id == id) return p;
  return nullptr;
}

ErrorCode Avc_ParseSps(AvcSliceContext* sc, AvcInstance* inst) {
  BitReader* r = &sc->Bits;
  AvcSps parsed{};
  parsed.ProfileIdc = static_cast<int>(Bits_Read(r, 8));
  Bits_Read(r, 8);  // constraint flags, reserved bits
  parsed.LevelIdc = static_cast<int>(Bits_Read(r, 8));
  AvcSps* sps = nullptr;
  ErrorCode result = ERR_INVALID_DATA;
  if (ReadUe(r, 31, &parsed.Id)) {
    sps = FindOrAdd(inst, &inst->SpsList, parsed.Id);
    if (!sps) {
      result = ERR_OUT_OF_MEMORY;
    } else {
      result = ParseSps(r, sc, &parsed);
      // Values read beyond the end of a cut unit are no evidence of an
      // unsupported stream.
      if (result > 0 && Avc_PastEnd(sc)) result = ERR_INVALID_DATA;
      if (result == ERR_NONE) {
        // Accepted: the set takes the new values in place.
        parsed.Next = sps->Next;
        parsed.Valid = 1;
        *sps = parsed;
      } else {
        sps->Valid = 0;
      }
    }
  }
  if (inst->Trace) inst->Trace(inst->TraceData, 7, sc, result == ERR_NONE ? sps : &parsed, result);
  return result;
}

ErrorCode Avc_ParsePps(AvcSliceContext* sc, AvcInstance* inst) {
  BitReader* r = &sc->Bits;
  AvcPps parsed{};
  AvcPps* pps = nullptr;
  ErrorCode result = ERR_INVALID_DATA;
  int v = 0;
  const auto parse = [&]() -> ErrorCode {
    if (!ReadUe(r, 31, &parsed.SpsId)) return ERR_INVALID_DATA;
    parsed.Cabac = static_cast<uint8_t>(Bits_Read(r, 1));
    parsed.BottomFieldPicOrderPresent = static_cast<uint8_t>(Bits_Read(r, 1));
    if (Bits_ReadGolombLong(r) != 1) return AVC_ERR_FMO;  // num_slice_groups_minus1 above 0
    if (!ReadUe(r, 31, &v)) return ERR_INVALID_DATA;
    parsed.NumRefIdxL0Default = v + 1;
    if (!ReadUe(r, 31, &v)) return ERR_INVALID_DATA;
    parsed.NumRefIdxL1Default = v + 1;
    parsed.WeightedPred = static_cast<uint8_t>(Bits_Read(r, 1));
    parsed.WeightedBipredIdc = static_cast<uint8_t>(Bits_Read(r, 2));
    if (parsed.WeightedBipredIdc > 2) return ERR_INVALID_DATA;
    if (!ReadSe(r, -26, 25, &v)) return ERR_INVALID_DATA;
    parsed.InitQp = v + 26;
    if (!ReadSe(r, -26, 25, &v)) return ERR_INVALID_DATA;
    parsed.InitQs = v + 26;
    parsed.ChromaQpOffset = std::clamp(Bits_ReadSeLong(r), -12, 12);
    parsed.SecondChromaQpOffset = parsed.ChromaQpOffset;
    parsed.DeblockingControlPresent = static_cast<uint8_t>(Bits_Read(r, 1));
    parsed.ConstrainedIntraPred = static_cast<uint8_t>(Bits_Read(r, 1));
    parsed.RedundantPicCntPresent = static_cast<uint8_t>(Bits_Read(r, 1));
    if (Avc_PastEnd(sc)) return ERR_INVALID_DATA;
    if (Avc_BitPos(sc) >= sc->RbspEndBit) return ERR_NONE;
    // The High-profile fields; streams whose SPS is below High carry none
    // that count.
    const AvcSps* sps = Avc_FindSps(inst, parsed.SpsId);
    if (sps && sps->Valid && sps->ProfileIdc < 100) return ERR_NONE;
    parsed.Transform8x8 = static_cast<uint8_t>(Bits_Read(r, 1));
    if (Bits_Read(r, 1)) ReadScalingMatrix(r, &parsed.ScalingMatrix, parsed.Transform8x8 ? 2 : 0);
    parsed.SecondChromaQpOffset = std::clamp(Bits_ReadSeLong(r), -12, 12);
    return Avc_PastEnd(sc) ? ERR_INVALID_DATA : ERR_NONE;
  };
  if (ReadUe(r, 255, &parsed.Id)) {
    pps = FindOrAdd(inst, &inst->PpsList, parsed.Id);
    if (!pps) {
      result = ERR_OUT_OF_MEMORY;
    } else {
      result = parse();
      if (result == ERR_NONE) {
        // Accepted: the syntax values change in place, the dequantisation
        // cache stays with the record.
        parsed.Next = pps->Next;
        parsed.Valid = 1;
        parsed.BuiltSps = pps->BuiltSps;
        parsed.BuiltPps = pps->BuiltPps;
        std::copy(std::begin(pps->Dequant), std::end(pps->Dequant), parsed.Dequant);
        parsed.DequantTables = pps->DequantTables;
        *pps = parsed;
      } else {
        pps->Valid = 0;
      }
    }
  }
  if (inst->Trace) inst->Trace(inst->TraceData, 8, sc, result == ERR_NONE ? pps : &parsed, result);
  return result;
}

ErrorCode Avc_ParseSei(AvcSliceContext* sc, AvcInstance* inst) {
  const AvcSps* sps = inst->ActiveSps ? inst->ActiveSps : inst->SpsList;
  BitReader* r = &sc->Bits;
  while (Avc_BitPos(sc) < sc->RbspEndBit) {
    // payloadType and payloadSize: runs of 0xFF bytes plus a last byte.
    int64_t sums[2] = {0, 0};
    for (int64_t& sum : sums) {
      uint32_t b;
      do {
        b = Bits_Read(r, 8);
        sum += b;
      } while (b == 0xFF && Avc_BitPos(sc) < sc->RbspEndBit);
    }
    const int64_t type = sums[0], size = sums[1];
    const int start = Avc_BitPos(sc);
    if (type == 1 && sps) {  // picture timing
      if (sps->HrdPresent) {
        Bits_Skip(r, sps->CpbRemovalDelayLength);
        Bits_Refill(r);
        Bits_Skip(r, sps->DpbOutputDelayLength);
      }
      if (sps->PicStructPresent) {
        const uint32_t picStruct = Bits_Read(r, 4);
        inst->SeiPicStruct = picStruct > 8 ? 255 : static_cast<uint8_t>(picStruct);
      }
    } else if (type == 6) {  // recovery point
      Bits_ReadGolombLong(r);  // recovery_frame_cnt
      Bits_Read(r, 4);         // exact_match_flag, broken_link_flag, changing_slice_group_idc
      if (inst->State != AVC_STATE_NORMAL) inst->State = AVC_STATE_RECOVERY_POINT;
    }
    const int64_t next = start + size * 8;
    if (next < Avc_BitPos(sc) || next >= sc->RbspEndBit) break;
    Avc_SeekBits(sc, static_cast<int>(next));
  }
  return ERR_NONE;
}

void Avc_FreeParameterSets(AvcInstance* inst) {
  while (AvcSps* sps = inst->SpsList) {
    inst->SpsList = sps->Next;
    Avc_Free(inst, sps, sizeof *sps);
  }
  while (AvcPps* pps = inst->PpsList) {
    inst->PpsList = pps->Next;
    Avc_ReleaseDequant(inst, pps->DequantTables);
    Avc_Free(inst, pps, sizeof *pps);
  }
  inst->ActiveSps = nullptr;
}
