// The x86-64 forms of the PCM converter's hot pairs (16-bit and 32-bit
// sources of one or two channels into native 16-bit frames, one to one),
// SSE2, which every x86-64 processor has. They give the portable loop's
// bytes; what they do not serve (resampling steps, error feedback, shifts
// the lanes cannot hold) they hand to the portable routine.
#pragma once

#include "engine/audio/pcm.h"

// The vector routine for the converter's derived values, or nullptr when
// the configuration is not one of the hot pairs (or the build is not for
// x86-64). portable is what runs for the calls it does not serve.
PcmRoutine PcmX86_Choose(const PcmConverter* c);

// The routine the configuration runs without vector forms (shared with
// the vector routines for the calls they hand back).
PcmRoutine PcmConv_PortableRoutine(const PcmConverter* c);
