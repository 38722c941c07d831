// The MS-MPEG4 version 3 decoder, class MP43 (display name "MS-MPEG4 v3"),
// on the MPEG-4 decoder base MP4B.
//
// Every packet is one whole I- or P-picture (no B-pictures, no start codes);
// the picture size comes from the input format. Its own parts are the short
// picture header, slices in place of video packets, coded-block-pattern
// prediction in I-pictures, fourteen code tables laid out when the decoder
// is created, three-mode escapes and its own DC scalers; the vector
// prediction, AC prediction and residual conventions are the MPEG-4 ones.
#pragma once

#include <cstdint>
#include <type_traits>

#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/mpeg4_tables.h"

inline constexpr FourCC MSMPEG4V3_CLASS = FOURCC("MP43");

// Indices of MsV3Codec::Tables.
enum : int {
  MSV3_RL = 0,       // six run/level tables: intra luma 0..2, chroma or inter 0..2
  MSV3_MV = 6,       // two vector tables
  MSV3_DC = 8,       // luma 0, luma 1, chroma 0, chroma 1
  MSV3_MB_INTRA = 12,
  MSV3_MB_INTER = 13,
  MSV3_TABLES = 14,
};
inline constexpr int MSV3_MAX_BYTES = 192;  // per run/level table in MaxTables

struct MsV3Codec {
  Mpeg4Codec Base;
  uint8_t FlipFlop;  // rounding alternates between P-pictures (from the I-picture's trailer)
  uint8_t SkipBit;   // every P macroblock starts with a skip bit
  int32_t SliceStart;  // macroblock index at which the current slice begins
  int32_t SliceRows;   // slice height in macroblock rows (at least 1)
  // One block of 6 x 192 bytes: per run/level table the largest level by
  // run + 64 x last (128 bytes), then the largest run by level + 32 x last.
  uint8_t* MaxTables;
  const uint16_t* DcLumaVlc;
  const uint16_t* DcChromaVlc;
  const uint16_t* MvVlc;
  const uint16_t* IntraRl;  // intra luma blocks
  const uint16_t* InterRl;  // chroma and inter blocks
  const uint8_t* IntraMax;
  const uint8_t* InterMax;
  // The run/level tables as one-look-up tables for the block reader
  // (MSV3_RL order, mpeg4::COEF_ENTRIES each), and those of IntraRl and
  // InterRl.
  mpeg4::CoefEntry* CoefTables;
  const mpeg4::CoefEntry* IntraCoef;
  const mpeg4::CoefEntry* InterCoef;
  uint16_t* Tables[MSV3_TABLES];
  int32_t TableCaps[MSV3_TABLES];
  const uint8_t* Scans[4];  // zigzag, alternate horizontal, alternate vertical, zigzag (inter)
  // Coded-block bits of each macroblock of an I-picture (luma blocks 0..3
  // in bits 5..2, chroma in bits 1 and 0), 65 entries of margin before
  // index 0 so the neighbours above row 0 read 0.
  uint8_t CodedArea[65 + 4096];
};
static_assert(std::is_standard_layout_v<MsV3Codec> && std::is_trivially_copyable_v<MsV3Codec>);

ErrorCode Mpeg4_CreateMsV3(MsV3Codec* m);
void Mpeg4_DestroyMsV3(MsV3Codec* m);
// Largest level by (last, run) and largest run by (last, level) of a
// run/level table's symbols (the escape left out) into 192 bytes.
void Mpeg4_MsV3MaxTables(uint8_t* out, const uint16_t* symbols, int count);
int Mpeg4_MsV3Header(Mpeg4Codec* c);
void Mpeg4_MsV3DecodeI(Mpeg4Codec* c);
void Mpeg4_MsV3DecodeP(Mpeg4Codec* c);
// Decodes the (last, run, level) events of one block into c->Block from
// scan position `first` (intra blocks: as Mpeg4_IntraH263Coefficient
// stores them at c->Quant; inter blocks, runOffset 1: dequantised,
// saturated to -2048..2047). Answers the scan
// position after the last coefficient minus 64, or a value above 0 when
// the block is invalid (a run past position 63, or a code no table has).
int Mpeg4_MsV3ReadBlock(MsV3Codec* m, bool chromaOrInter, const uint8_t* scan, int first, int runOffset);
PackedMv Mpeg4_MsV3ReadMv(PackedMv predictor, MsV3Codec* m);

extern const MetaEntry g_MsMpeg4V3Class[];
