// Layer III hybrid filterbank: IMDCT of each subband's 18 lines (one 36-point
// or three 12-point transforms), windowing and overlap-add, with the
// frequency inversion of odd subbands applied as the samples are stored.
#include "audio/mpa_engine.h"
#include "audio/mpa_tables.h"

namespace {

// 36-point IMDCT through an 18-point DCT-IV y: the 36 outputs are
// y[9..17], -y[17..0], -y[0..8] in turn; then the block type's window.
void LongBlock(const int32_t* x, int32_t* z, const int32_t* window, const MpaSharedTables& t) {
  int32_t y[18];
  for (int n = 0; n < 18; ++n) {
    int32_t s = 0;
    for (int k = 0; k < 18; ++k) s = MpaAdd(s, MpaMulHigh(x[k], t.Cos18[k][n]));
    y[n] = MpaShl(s, 1);
  }
  for (int i = 0; i < 36; ++i) {
    int32_t v;
    if (i < 9) v = y[9 + i];
    else if (i < 27) v = MpaSub(0, y[26 - i]);
    else v = MpaSub(0, y[i - 27]);
    z[i] = MpaShl(MpaMulHigh(v, window[i]), 1);
  }
}

// Three 12-point IMDCTs (6-point DCT-IV each) of the interleaved windows,
// windowed and overlapped at offsets 6, 12 and 18.
void ShortBlock(const int32_t* x, int32_t* z, const MpaSharedTables& t) {
  for (int i = 0; i < 36; ++i) z[i] = 0;
  const int32_t* window = t.Window[2];
  for (int w = 0; w < 3; ++w) {
    int32_t y[6];
    for (int n = 0; n < 6; ++n) {
      int32_t s = 0;
      for (int k = 0; k < 6; ++k) s = MpaAdd(s, MpaMulHigh(x[3 * k + w], t.Cos6[k][n]));
      y[n] = MpaShl(s, 1);
    }
    for (int i = 0; i < 12; ++i) {
      int32_t v;
      if (i < 3) v = y[3 + i];
      else if (i < 9) v = MpaSub(0, y[8 - i]);
      else v = MpaSub(0, y[i - 9]);
      int32_t& dst = z[6 + 6 * w + i];
      dst = MpaAdd(dst, MpaShl(MpaMulHigh(v, window[i]), 1));
    }
  }
}

}  // namespace

void MpegAudio_HybridPortable(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  const MpaSharedTables& t = MpaTables();
  int last = 575;
  while (last >= 0 && spectrum[last] == 0) --last;
  int limit = last / 18 + 1;
  if (limit < 2) limit = 2;

  for (int sb = 0; sb < 32; ++sb) {
    int32_t* ov = overlap + sb * 18;
    const bool invert = sb & 1;
    if (sb >= limit) {
      for (int i = 0; i < 18; ++i) {
        const int32_t v = ov[i];
        output[i * 32 + sb] = (invert && (i & 1)) ? MpaSub(0, v) : v;
        ov[i] = 0;
      }
      continue;
    }
    const int type = (mixed && sb < 2) ? 0 : blockType;
    int32_t z[36];
    if (type == 2) ShortBlock(spectrum + sb * 18, z, t);
    else LongBlock(spectrum + sb * 18, z, t.Window[type & 3], t);
    for (int i = 0; i < 18; ++i) {
      const int32_t v = MpaAdd(z[i], ov[i]);
      output[i * 32 + sb] = (invert && (i & 1)) ? MpaSub(0, v) : v;
      ov[i] = z[18 + i];
    }
  }
}
