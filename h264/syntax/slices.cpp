// The slice driver: decodes the slices of one access unit under a fault
// guard, so that data which sends a slice decoder astray ends the access
// unit instead of the process.
#include <csetjmp>
#include <cstring>

#include "h264/avc_internal.h"
#include "h264/syntax/cabac.h"
#include "platform/os/fault_guard.h"

// Slice data decoders by entropy mode (CAVLC, CABAC) and slice type (P, B,
// I, SP, SI). SP and SI slices have none: their data is not decoded.
using AvcSliceDataFn = void (*)(AvcSliceContext* sc);
static const AvcSliceDataFn kSliceData[2][5] = {
    {Avc_SliceP, Avc_SliceB, Avc_SliceI, nullptr, nullptr},
    {Avc_CabacSliceP, Avc_CabacSliceB, Avc_CabacSliceI, nullptr, nullptr},
};

static void DecodeSliceData(AvcSliceContext* sc) {
  if (sc->RedundantPicCnt > 0) return;  // redundant slices are parsed, not decoded
  const AvcSliceDataFn decode = kSliceData[sc->Cabac ? 1 : 0][sc->SliceType];
  if (!decode) return;
  if (sc->Cabac) {
    // The arithmetic decoder starts at the slice data; the intra chroma
    // modes of earlier slices are not neighbours.
    Avc_CabacStart(sc);
    std::memset(sc->Columns->ChromaMode, 0, sizeof sc->Columns->ChromaMode);
  }
  decode(sc);
  Avc_DeblockAdvance(sc);  // the part of a row where the slice ended
}

// The slice headers after the first one of the access unit: a header that
// does not parse skips its slice. Answers false when the units ran out.
static bool NextSlice(AvcSliceContext* sc) {
  AvcInstance* inst = sc->Instance;
  for (;;) {
    const int header = Avc_NextNal(sc);
    if (header < 0) return false;
    const int type = header & 0x1F;
    if (type != 1 && type != 5) continue;  // parameter sets inside an access unit are ignored
    const ErrorCode result = Avc_SliceHeader(sc, nullptr, nullptr);
    if (inst->Trace) inst->Trace(inst->TraceData, type, sc, sc, result);
    if (result == ERR_NONE) return true;
  }
}

void Avc_DecodeSlices(AvcSliceContext* sc, bool firstHeaderFailed) {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  if (sigsetjmp(guard.Jump, 1) == 0) {
    if (firstHeaderFailed ? NextSlice(sc) : true) {
      do {
        DecodeSliceData(sc);
      } while (NextSlice(sc));
    }
  }
  // After a fault the rest of the access unit is abandoned; the picture
  // keeps what was decoded and is output like any other.
  FaultGuard_Disarm(&guard);
  Avc_FinishPicture(sc);
  Avc_ReleaseSliceContext(sc);
}
