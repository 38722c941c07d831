// Power, backlight and the telephony monitor.
#pragma once

struct Context;

// Starts or stops watching the telephone line for calls (while the
// application window exists).
void Phone_Monitor(Context* context, bool start);
