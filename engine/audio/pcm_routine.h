// The PCM converter's ARM routine: one routine per configured pair of
// formats and settings, built from the converter's derived values
// (engine/audio/pcm.h) so that it computes exactly what the portable loop of the
// same configuration computes, in 32-bit registers.
//
// The routine's call:
//   (converter (not read), destination plane pointers, source plane
//    pointers, destination bytes (per plane), step state, gain 8.8)
// The step state is the converter's {rate, Step, Position, State1, State2}
// words: Step and Position are read, the two error-feedback words are read
// at entry and written back at exit when feedback is on.
#pragma once

#include <cstdint>

struct PcmConverter;

using PcmCodeFn = void (*)(PcmConverter* c, uint8_t* const* dst, const uint8_t* const* src, int32_t dstBytes,
                           int32_t* stepState, int32_t gain);

// Appends the routine for the converter's configuration to the generation in
// progress (between CodeGen_Begin and CodeGen_Finish). false, appending
// nothing, for configurations the routine does not serve: 3-byte samples,
// byte-swapped destinations or 32-bit sources, destinations of more than
// two channels, steps that need more than 32 bits, frame strides beyond
// 255 bytes. Those keep the portable loop on every processor.
bool CodeGen_PcmConvert(const PcmConverter* c);
