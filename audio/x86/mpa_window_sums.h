// The window sums of the x86-64 synthesis forms, written once over the
// vector operations V of a form (a type of internal linkage in that form's
// source, so that the AVX2 code never serves the SSE2 form):
//   V::Vec                     a register of 16-bit or 32-bit lanes
//   V::Load(p)                 the register at p (any alignment)
//   V::Low(a, b), V::High(a, b) the 16-bit lanes of a and b interleaved
//   V::MulAdd(a, b)            sums of the products of neighbouring lanes
//   V::Add(a, b), V::Zero()
//   V::Store(to, a, b)         the sums of Low (a) and High (b) in order
// The taps are taken two at a time: the ring words of both taps are
// interleaved into 16-bit pairs and multiplied with the window words of the
// same two taps (MpaPairedWindowTable), so that each multiply-add adds two
// products to each sum. The sums are the portable ones exactly: every
// partial sum stays within 32 bits as the whole sum does.
#pragma once

#include <cstdint>

#include "audio/x86/audio_x86.h"

namespace mpa_x86 {

// The sums of outputs from .. from + width - 1 of each kind (see
// mpa_synth::WindowSums), width the 16-bit lanes of V::Vec.
template <typename V>
[[gnu::always_inline]] inline void PairedWindowSums(const int16_t* ring, int phase, int from, int32_t* lowTop,
                                                    int32_t* lowBottom, int32_t* highTop, int32_t* highBottom) {
  const MpaPairedWindow& w = MpaPairedWindowTable();
  using Vec = typename V::Vec;
  Vec lt0 = V::Zero(), lt1 = lt0, lb0 = lt0, lb1 = lt0, ht0 = lt0, ht1 = lt0, hb0 = lt0, hb1 = lt0;
  for (int pair = 0; pair < 8; ++pair) {
    // Even taps read value k of their block, odd ones value 16 + k.
    const int16_t* even = ring + ((phase + 2 * pair) & 15) * 64 + from;
    const int16_t* odd = ring + ((phase + 2 * pair + 1) & 15) * 64 + 16 + from;
    const Vec topEven = V::Load(even), topOdd = V::Load(odd);
    const Vec bottomEven = V::Load(even + 32), bottomOdd = V::Load(odd + 32);
    const Vec top0 = V::Low(topEven, topOdd), top1 = V::High(topEven, topOdd);
    const Vec bottom0 = V::Low(bottomEven, bottomOdd), bottom1 = V::High(bottomEven, bottomOdd);
    const Vec low0 = V::Load(w.Low[pair][0] + from), low1 = V::Load(w.Low[pair][1] + from);
    const Vec high0 = V::Load(w.High[pair][0] + from), high1 = V::Load(w.High[pair][1] + from);
    lt0 = V::Add(lt0, V::MulAdd(top0, low0));
    lt1 = V::Add(lt1, V::MulAdd(top1, low1));
    lb0 = V::Add(lb0, V::MulAdd(bottom0, low0));
    lb1 = V::Add(lb1, V::MulAdd(bottom1, low1));
    ht0 = V::Add(ht0, V::MulAdd(top0, high0));
    ht1 = V::Add(ht1, V::MulAdd(top1, high1));
    hb0 = V::Add(hb0, V::MulAdd(bottom0, high0));
    hb1 = V::Add(hb1, V::MulAdd(bottom1, high1));
  }
  V::Store(lowTop + from, lt0, lt1);
  V::Store(lowBottom + from, lb0, lb1);
  V::Store(highTop + from, ht0, ht1);
  V::Store(highBottom + from, hb0, hb1);
}

}  // namespace mpa_x86
