/*
 * Answers the display driver's video escapes: a record arriving through the first or next escape
 * is copied, logged and, when its length is accepted, translated into an overlay plane for the
 * compositor, which the stop escape takes away again. SimQtv_Install clears the state and
 * registers the handlers, so it has to run first. g_lock guards the record, its length and the
 * accepted length.
 */
#include "platform/sim/qtv.h"

#include <cstring>
#include <utility>
#include <mutex>

#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/sim/compositor.h"
#include "platform/sim/hardware.h"

void SimQtv_Install();

namespace {

std::mutex g_lock;
// Compared with the byte length in Show; -1 refuses every record because a taken one has a
// positive length.
int32_t g_accepted = 0;
uint32_t g_record[30];
int32_t g_recordLength = 0;

int32_t Query(void*, int32_t, int32_t, const void*, int32_t, void*) { return 1; }

// The frame of the record taken, on the display's overlay plane.
void ShowOverlay() {
  const uint32_t* r = g_record;
  SimOverlayPlane p{};
  const uint32_t flags = r[11];
  switch (r[1]) {
    case 0: p.Format = SimOverlayFormat::Rgb565, p.Pitch = static_cast<int32_t>(r[4]) * 2; break;
    case 1: p.Format = SimOverlayFormat::Rgb32, p.Pitch = static_cast<int32_t>(r[4]) * 16; break;
    default: p.Format = SimOverlayFormat::Nv12, p.Pitch = static_cast<int32_t>(r[4]); break;
  }
  p.Planes[0] = r[2];
  p.Planes[1] = r[3];
  p.SrcX = static_cast<int32_t>(r[5]);
  p.SrcY = static_cast<int32_t>(r[7]);
  // The last column and row are inclusive: columns 16 to 335 give Width 336 and SrcWidth 320.
  p.Width = static_cast<int32_t>(r[6]) + 1;
  p.Height = static_cast<int32_t>(r[8]) + 1;
  p.SrcWidth = p.Width - p.SrcX;
  p.SrcHeight = p.Height - p.SrcY;
  uint32_t size0 = r[16], size1 = r[17];
  if (flags & 4) std::swap(size0, size1);  // the size words come exchanged with a quarter turn
  p.DstX = static_cast<int32_t>(r[9]);
  p.DstY = static_cast<int32_t>(r[10]);
  // With a zero second size word both sizes are packed in the first, width in the low half:
  // 0x00F00140 gives 320 by 240. The test sees the words after the exchange above.
  p.DstWidth = static_cast<int32_t>(size1 ? size0 : size0 & 0xFFFF);
  p.DstHeight = static_cast<int32_t>(size1 ? size1 : size0 >> 16);
  // Flags 7 gives 5; a single low bit, as in flags 1, gives 0.
  p.Direction = ((flags & 4) ? 1 : 0) | ((flags & 3) == 3 ? 4 : 0);
  // The key is in the screen's pixel layout.
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  uint8_t key[4];
  std::memcpy(key, &r[12], 4);
  p.Keyed = true;
  p.ColorKey = PlatPixel_Read(f.Layout, key);
  SimComp_SetOverlay(&p);
}

int32_t Show(void*, int32_t code, int32_t inSize, const void* in, int32_t, void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  const bool taken = in && inSize > 0 && (g_accepted == 0 || inSize == g_accepted);
  if (in && inSize >= 0) {
    // Cleared first so that words past the end of a short record read as zero, not as the previous
    // frame's. This happens for refused records too.
    std::memset(g_record, 0, sizeof(g_record));
    // Copies at most the 120 bytes the array holds; a negative length must not get here, as the
    // cast would make it huge.
    std::memcpy(g_record, in, std::min<size_t>(static_cast<size_t>(inSize), sizeof(g_record)));
  }
  SimLog_Add("qtv.%s len=%d fmt=%u flags=0x%X src=%u,%u-%u,%u dst=%u,%u size=0x%X,0x%X %s",
             code == SIMQTV_ESCAPE_FIRST ? "first" : "next", inSize, g_record[1], g_record[11], g_record[5],
             g_record[7], g_record[6], g_record[8], g_record[9], g_record[10], g_record[16], g_record[17],
             taken ? "taken" : "refused");
  if (taken) {
    g_recordLength = inSize;
    ShowOverlay();
  }
  return taken ? 1 : 0;
}

int32_t Stop(void*, int32_t, int32_t, const void*, int32_t, void*) {
  SimLog_Add("qtv.stop");
  SimComp_SetOverlay(nullptr);
  return 1;
}

// The stop escape as the crash report's listeners send it, in the fault
// handler: the overlay goes without the log or any lock.
int32_t StopInFault(void*, int32_t, int32_t, const void*, int32_t, void*) {
  // A fault can strike while a lock is held, and waiting for it here would hang.
  SimComp_HideOverlayInFault();
  return 1;
}

}  // namespace

void SimQtv_SetAcceptedLength(int32_t length) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_accepted = length;
}

int32_t SimQtv_LastRecord(uint32_t words[30]) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::memcpy(words, g_record, sizeof(g_record));
  return g_recordLength;
}

void SimQtv_Install() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_accepted = 0;
    g_recordLength = 0;
    std::memset(g_record, 0, sizeof(g_record));
  }
  PlatGdi_SetEscape(SIMQTV_ESCAPE_QUERY, Query, nullptr);
  PlatGdi_SetEscape(SIMQTV_ESCAPE_FIRST, Show, nullptr);
  PlatGdi_SetEscape(SIMQTV_ESCAPE_NEXT, Show, nullptr);
  PlatGdi_SetEscape(SIMQTV_ESCAPE_STOP, Stop, nullptr);
  (void)PlatGdi_SetFaultEscape(SIMQTV_ESCAPE_STOP, StopInFault, nullptr);
}
