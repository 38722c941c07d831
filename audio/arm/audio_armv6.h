// The ARMv6 forms of the audio engines' heaviest routines, present only in
// the 32-bit ARM build (VELMORA_AUDIO_ARMV6) and chosen when the processor
// has the ARMv6 instructions (CPU_ARMV6).
#pragma once

#include <cstdint>

// MPEG audio: the same results as MpegAudio_HybridPortable and
// MpegAudio_SynthPortable, bit for bit (see MpaHybridFn, MpaSynthFn).
void MpegAudio_HybridArmV6(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed);
void MpegAudio_SynthArmV6(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm);
