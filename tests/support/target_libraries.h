// How far the decodes of the outside libraries the build links may stand
// from the references, which the desktop's libraries made. Debian's armel
// libraries decode in their own arithmetic: Speex in fixed point, Tremor
// with its ARM assembly, which rounds some samples the other way.
#pragma once

namespace testsupport {

#if defined(__arm__)
inline constexpr bool kTargetLibrariesDiffer = true;
inline constexpr int kSpeexLargestDifference = 256;  // 16-bit steps
inline constexpr int kTremorLargestDifference = 1;
#else
inline constexpr bool kTargetLibrariesDiffer = false;
inline constexpr int kSpeexLargestDifference = 0;
inline constexpr int kTremorLargestDifference = 0;
#endif

}  // namespace testsupport
