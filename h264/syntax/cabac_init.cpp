// Context initialisation of CABAC slices and the start of the arithmetic
// decoder at the slice data.
#include <algorithm>

#include "h264/syntax/cabac.h"

void Avc_CabacInitContexts(AvcSliceContext* sc) {
  if (sc->CabacInitIdc < 0 || sc->CabacInitIdc > 3) return;  // CAVLC: no contexts
  const int8_t(*pairs)[2] = CabacInit[sc->CabacInitIdc];
  const int qp = std::clamp(sc->Qp, 0, 51);
  for (int i = 0; i < AVC_CABAC_CONTEXTS; ++i) {
    // preCtxState 1..126: 64 and above is valMPS 1 with pStateIdx v - 64,
    // below that valMPS 0 with pStateIdx 63 - v.
    const int v = std::clamp(((pairs[i][0] * qp) >> 4) + pairs[i][1], 1, 126);
    sc->CabacContexts[i] = static_cast<uint8_t>(v > 63 ? (v - 64) << 2 | 2 : (63 - v) << 2);
  }
}

void Avc_CabacStart(AvcSliceContext* sc) {
  BitReader* r = &sc->Bits;
  Bits_ByteAlign(r);
  // The word holds the four bytes before Ptr; Used bits of it are read.
  Avc_CabacRestart(sc, r->Ptr + ((r->Used >> 3) - 4));
  sc->RbspEndBit += 32;
}
