#include "platform/sim/qtv.h"

#include <cstring>
#include <mutex>

#include "platform/gdi.h"
#include "platform/sim/hardware.h"

void SimQtv_Install();

namespace {

std::mutex g_lock;
int32_t g_accepted = 0;
uint32_t g_record[30];
int32_t g_recordLength = 0;

int32_t Query(void*, int32_t, int32_t, const void*, int32_t, void*) { return 1; }

int32_t Show(void*, int32_t code, int32_t inSize, const void* in, int32_t, void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  const bool taken = in && inSize > 0 && (g_accepted == 0 || inSize == g_accepted);
  if (in && inSize >= 0) {
    std::memset(g_record, 0, sizeof(g_record));
    std::memcpy(g_record, in, std::min<size_t>(static_cast<size_t>(inSize), sizeof(g_record)));
  }
  SimLog_Add("qtv.%s len=%d fmt=%u flags=0x%X src=%u,%u-%u,%u dst=%u,%u size=0x%X,0x%X %s",
             code == SIMQTV_ESCAPE_FIRST ? "first" : "next", inSize, g_record[1], g_record[11], g_record[5],
             g_record[7], g_record[6], g_record[8], g_record[9], g_record[10], g_record[16], g_record[17],
             taken ? "taken" : "refused");
  if (taken) g_recordLength = inSize;
  return taken ? 1 : 0;
}

int32_t Stop(void*, int32_t, int32_t, const void*, int32_t, void*) {
  SimLog_Add("qtv.stop");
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
}
