// The macroblock pixel buffer: one macroblock is predicted, has its
// residual added and is deblocked here, together with the neighbouring
// samples that intra prediction and the edge filters read in place, before
// it is copied into the picture.
#pragma once

#include <cstdint>

// Row pitch of every MbBuffer in bytes. Kernels that write into a buffer
// take no destination stride: it is always this.
inline constexpr int AVC_MB_PITCH = 32;
inline constexpr int AVC_MB_ROWS = 30;

// Geometry (rows and columns are byte positions, pitch 32):
//   rows 4..19,  columns 16..31  luma samples of the macroblock
//   row 3,       columns 16..31  luma row above (intra prediction)
//   row 4,       columns 0..7    luma samples above-right: row 3 continues
//                                into them in memory
//   rows 0..3,   columns 12..31  last 4 rows of the macroblock above
//                                (deblocking)
//   rows 4..19,  column 15       luma column to the left (intra prediction)
//   rows 0..19,  columns 12..15  last 4 columns of the left macroblock
//                                (deblocking)
//   rows 22..29, columns 8..15   Cb samples;  columns 24..31  Cr samples
//   row 21,      columns 8..15, 24..31  chroma row above (intra prediction)
//   rows 20..21, columns 4..15, 20..31  last 2 chroma rows of the macroblock
//                                above (deblocking)
//   rows 22..29, columns 7, 23   chroma columns to the left (intra)
//   rows 20..29, columns 4..7, 20..23   last 4 chroma columns of the left
//                                macroblock (deblocking)
// The sample above-left of a block sits at row 3 column 15 (luma), row 21
// column 7 (Cb) and row 21 column 23 (Cr).
struct alignas(16) MbBuffer {
  uint8_t Pixels[AVC_MB_ROWS * AVC_MB_PITCH];
};
static_assert(sizeof(MbBuffer) == 960);

// Byte offsets of the first sample of each area inside MbBuffer::Pixels.
inline constexpr int AVC_MB_LUMA = 4 * AVC_MB_PITCH + 16;   // row 4, column 16
inline constexpr int AVC_MB_CB = 22 * AVC_MB_PITCH + 8;     // row 22, column 8
inline constexpr int AVC_MB_CR = 22 * AVC_MB_PITCH + 24;    // row 22, column 24
inline constexpr int AVC_MB_CR_FROM_CB = AVC_MB_CR - AVC_MB_CB;  // 16
inline constexpr int AVC_MB_ABOVE_RIGHT = 4 * AVC_MB_PITCH;  // row 4, column 0

// Luma position of each 4x4 block (decoding order 0..15) in the buffer, in
// 4-byte units: byte offset = 4 x entry. 16-byte alignment of the buffer
// makes every 4x4 block 4-byte aligned and every 8x8 block 8-byte aligned.
inline constexpr uint8_t kAvcBlockLumaPos[16] = {36,  37,  68,  69,  38,  39,  70,  71,
                                                 100, 101, 132, 133, 102, 103, 134, 135};

// Chroma position code of each 4x4 luma block: block column + 32 x block
// row. The block's 2x2 Cb area starts at byte 4 x (luma position) + 568 - 2c
// and its Cr area AVC_MB_CR_FROM_CB bytes further.
inline constexpr uint8_t kAvcBlockChromaCode[16] = {0,  1,  32, 33, 2,  3,  34, 35,
                                                    64, 65, 96, 97, 66, 67, 98, 99};
inline constexpr int AvcBlockCbOffset(int block) {
  return 4 * kAvcBlockLumaPos[block] + 568 - 2 * kAvcBlockChromaCode[block];
}

// Where a finished macroblock goes: the picture positions of its first luma,
// Cb and Cr samples and the row stride shared by the luma and chroma planes
// (bytes). The pointers are moved by 16 luma and 8 chroma samples per
// macroblock; they are not owned.
struct AvcWriteBack {
  uint8_t* Luma;
  uint8_t* Cb;
  uint8_t* Cr;
  int Stride;
};
