#include "framework/power.h"

// No telephone line to watch yet.
void Phone_Monitor(Context*, bool) {}
