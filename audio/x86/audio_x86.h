// The x86-64 forms of the audio engines' heaviest routines, present only in
// x86-64 builds (VELMORA_AUDIO_X86) and chosen when the capability word has
// their bit (CPU_SSE2, CPU_AVX2).
//
// The AAC filterbank's set for AVX2 (g_FilterbankAvx2) is declared with the
// others in audio/aac/aac_internal.h.
#pragma once

#include <cstdint>

// MPEG audio polyphase synthesis: the same results as
// MpegAudio_SynthPortable, bit for bit (see MpaSynthFn). The window sums
// run on 16-bit pairs in vector registers (mpa_window_sums.h).
void MpegAudio_SynthSse2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm);
// The same with AVX2, for processors that have it.
void MpegAudio_SynthAvx2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm);

// The AVX2 synthesis of several blocks (see MpaSynthBlocksFn): the DCTs of
// eight blocks at a time run in the lanes of vector registers.
void MpegAudio_SynthBlocksAvx2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm, int count);

// Layer III requantisation of small magnitudes with AVX2 (see
// MpaSmallLinesFn): eight lines at a time, the table in two registers.
bool MpegAudio_SmallLinesAvx2(const int32_t* quantised, int32_t* lines, int count, const int32_t* small);

// Layer III middle/side stereo (see MpaMidSideFn) and alias reduction (see
// MpaAliasFn) with AVX2, eight lines at a time.
int MpegAudio_MidSideAvx2(int32_t* left, int32_t* right, int count);
void MpegAudio_AliasReduceAvx2(int32_t* lines, int boundaries, const int32_t* cs, const int32_t* ca);

// MPEG audio Layer III hybrid filterbank with SSE2 and with AVX2: the same
// results as MpegAudio_HybridPortable, bit for bit (see MpaHybridFn).
void MpegAudio_HybridSse2(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed);
void MpegAudio_HybridAvx2(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed);

// The synthesis window of both forms with the taps in pairs: for the pair
// of taps (2p, 2p + 1), row v (0, 1) holds for each of the outputs 4v ..
// 4v + 3 the words of tap 2p and tap 2p + 1, then the same for outputs
// 8 + 4v .. 8 + 4v + 3: the order in which interleaving the 16-bit lanes of
// 16-byte registers (and of each half of 32-byte ones) pairs the ring words.
// Made once, by the SSE2 source (compiled for every x86-64 processor).
struct MpaPairedWindow {
  alignas(32) int16_t Low[8][2][16];
  alignas(32) int16_t High[8][2][16];
};
const MpaPairedWindow& MpaPairedWindowTable();
