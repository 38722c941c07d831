// The simulated QTv display driver (installed by SimHw_Reset for SIMHW_QTV):
// the escapes 100004 (supported), 100010 and 100011 (show a frame record)
// and 100012 (stop). A frame escape is accepted (answer 1) when the record
// length is one the driver takes, else refused (0). Log lines:
// "qtv.first len=N ...", "qtv.next len=N ...", "qtv.stop".
#pragma once

#include <cstdint>

inline constexpr int32_t SIMQTV_ESCAPE_QUERY = 100004;
inline constexpr int32_t SIMQTV_ESCAPE_FIRST = 100010;
inline constexpr int32_t SIMQTV_ESCAPE_NEXT = 100011;
inline constexpr int32_t SIMQTV_ESCAPE_STOP = 100012;

// The record length the driver takes: 0 any (the default), -1 none.
void SimQtv_SetAcceptedLength(int32_t length);
// The last frame record received (up to 30 words) and its length in bytes
// (0 before any).
int32_t SimQtv_LastRecord(uint32_t words[30]);
