/*
 * Keeps the simulated screen's state behind one mutex: a single pixel, a power state and a
 * screen-saver flag with its hook. A colour written is first cut to the depth of the current
 * profile, and that stored result is what later reads return. Orientation comes straight from the
 * profile, which also decides whether the power escape is taken.
 */
#include "platform/sim/display.h"

#include <mutex>

#include "platform/os/device_profile.h"

namespace {

struct State {
  std::mutex Lock;
  uint32_t Pixel = 0;
  int32_t Power = SIMDISPLAY_POWER_ON;
  bool Inhibited = false;
  SimScreenSaverFn Hook = nullptr;
};
State g_state;

uint32_t Component(uint32_t rgb, int shift) { return (rgb >> shift) & 0xff; }

// A component kept with bits bits, widened back by a left shift.
uint32_t Reduce(uint32_t value, int bits) { return (value >> (8 - bits)) << (8 - bits); }

uint32_t PaletteEntry(int i) {
  // 3-3-2 cube: red and green in 3 bits, blue in 2, each widened by
  // repeating its bits.
  const uint32_t r = static_cast<uint32_t>((i >> 5) & 7) * 255 / 7;
  const uint32_t g = static_cast<uint32_t>((i >> 2) & 7) * 255 / 7;
  const uint32_t b = static_cast<uint32_t>(i & 3) * 255 / 3;
  return r | g << 8 | b << 16;
}

// Up to 8 bits, the top 3, 3 and 2 bits of red, green and blue form a palette index: red 0x3F
// alone gives index 32, which reads back as red 36. From 24 bits up only the top byte is dropped.
// In between, white becomes 0xF8FCF8 with greenBits 6 and 0xF8F8F8 with 5.
uint32_t Quantise(uint32_t rgb, int32_t bits, int32_t greenBits) {
  const uint32_t r = Component(rgb, 0), g = Component(rgb, 8), b = Component(rgb, 16);
  if (bits <= 8) {
    const int index = static_cast<int>((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
    return PaletteEntry(index);
  }
  if (bits >= 24) return rgb & 0xffffff;
  return Reduce(r, 5) | Reduce(g, greenBits) << 8 | Reduce(b, 5) << 16;
}

}  // namespace

void SimDisplay_Reset(const PlatDeviceProfile&) {
  std::lock_guard lock(g_state.Lock);
  g_state.Pixel = 0;
  g_state.Power = SIMDISPLAY_POWER_ON;
  g_state.Inhibited = false;
}

uint32_t SimDisplay_SetPixel(uint32_t rgb) {
  const PlatDeviceProfile* p = PlatDevice_Current();
  std::lock_guard lock(g_state.Lock);
  g_state.Pixel = Quantise(rgb, p->ScreenBits, p->GreenBits);
  return g_state.Pixel;
}

uint32_t SimDisplay_GetPixel() {
  std::lock_guard lock(g_state.Lock);
  return g_state.Pixel;
}

void SimDisplay_GetPalette(uint32_t* entries, int count) {
  for (int i = 0; i < count && i < 256; ++i) entries[i] = PaletteEntry(i);
}

bool SimDisplay_QueryOrientation(int32_t* degrees) {
  const PlatDeviceProfile* p = PlatDevice_Current();
  if (!p->OrientationQuery) return false;
  *degrees = p->Orientation;
  return true;
}

bool SimDisplay_PowerEscape(int32_t state) {
  if (!PlatDevice_Current()->DisplayPower) return false;
  std::lock_guard lock(g_state.Lock);
  g_state.Power = state;
  return true;
}

int32_t SimDisplay_PowerState() {
  std::lock_guard lock(g_state.Lock);
  return g_state.Power;
}

void SimDisplay_SetScreenSaverHook(SimScreenSaverFn fn) {
  std::lock_guard lock(g_state.Lock);
  g_state.Hook = fn;
}

void SimDisplay_InhibitScreenSaver(bool inhibit) {
  SimScreenSaverFn hook;
  {
    std::lock_guard lock(g_state.Lock);
    if (g_state.Inhibited == inhibit) return;
    g_state.Inhibited = inhibit;
    hook = g_state.Hook;
  }
  // Called with the lock released: the mutex is not recursive, so a hook that calls back into
  // these functions would deadlock.
  if (hook) hook(inhibit);
}

bool SimDisplay_ScreenSaverInhibited() {
  std::lock_guard lock(g_state.Lock);
  return g_state.Inhibited;
}
