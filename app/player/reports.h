// The player's two reports, report lists that read the player singleton
// ('PLAY'):
// - the benchmark report ('UIBE', element "benchprop") shows, when it is
//   activated, what the last benchmark run measured (frames, samples and
//   bytes against the benchmark time) beside the file's nominal rates;
// - the media properties ('UIMP', element "MediaProp") show the tags, the
//   reader, the size and length and each stream's facts of the media the
//   player has loaded, and rebuild whenever the player's Title changes
//   while they are active.
//
// Counts and rates are computed in 64 bits: 30,000 frames x 16384 ticks x
// 1001 or 100 MB x 16384 overflow 32 bits. A time that does not fit a Tick
// (about 36 hours) and a rate that does not fit an int are clamped, never
// wrapped.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "ui/lists/report_list.h"

inline constexpr FourCC CLASS_BENCH_REPORT = FOURCC("UIBE");
inline constexpr FourCC CLASS_MEDIA_PROPERTIES = FOURCC("UIMP");

// What a benchmark run left in the player's counters.
struct BenchInputs {
  int64_t Bytes;       // FilePos
  int64_t Frames;      // VOutFrames (with a video stream), else 0
  int64_t Samples;     // AOutSamples (with an audio stream), else 0
  Fraction FrameRate;  // of the first video stream; 0/0 unknown
  int32_t SampleRate;  // of the first audio stream; 0 unknown
  Tick BenchTime;      // ticks; 0 none
};

// The report's values; 0 (or 0/0) leaves a line out.
struct BenchFigures {
  Fraction AverageSpeed;   // nominal time / benchmark time
  int32_t Frames;
  int32_t Samples;
  int32_t Amount;          // KB read
  Tick BenchTime;
  Fraction BenchFrameRate; // frames per second of the run
  int32_t BenchSampleRate;
  int32_t BenchDataRate;   // bytes per second of the run
  Tick NominalTime;        // the media's own playing time
  Fraction NominalFrameRate;
  int32_t NominalSampleRate;
  int32_t NominalDataRate; // bytes per second of the media
};

void BenchReport_Compute(const BenchInputs& in, BenchFigures* out);

// num / den (both >= 0) as a Fraction of two ints, both halved until they
// fit; 0/0 when either is 0.
Fraction Report_FitFraction(int64_t num, int64_t den);

struct MediaProperties {
  ReportList Base;
  Node* Player;       // the singleton listened to while active (its Title)
  int32_t Listening;
};

static_assert(std::is_standard_layout_v<MediaProperties>);

// The class blocks of 'UIBE' and 'UIMP'.
extern const MetaEntry g_BenchReportClass[];
extern const MetaEntry g_MediaPropertiesClass[];
