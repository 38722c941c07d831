/*
 * Gathers what is known about the device into one DeviceFacts record and offers folder, library,
 * repaint, screen, rotation, help and clipboard services on top of the platform layer.
 * Device_Detect loads the device profile and fills the record; later calls reach the record
 * through Device_Of and the profile through PlatDevice_Current. Several services fall back step by
 * step when the device lacks a feature, as in the search for a library, the repaint of a screen
 * area and the rotation query. The rotation is cached in the record, and the palette lives in one
 * static buffer, so both outlast the call that filled them.
 */
#include "framework/device/device.h"

#include <cstring>
#include <string_view>

#include "framework/context/platform.h"
#include "framework/context/power.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "platform/os/device_profile.h"
#include "platform/media/modules.h"
#include "platform/os/random.h"
#include "platform/os/registry_store.h"
#include "platform/gui/shell.h"
#include "platform/sim/display.h"
#include "platform/gui/window.h"

namespace {

constexpr const char16_t* kAsfCodecsKey = u"SOFTWARE\\Microsoft\\MediaPlayer\\ASFCodecs";
constexpr const char16_t* kRotationKey = u"System\\GDI\\ROTATION";
constexpr size_t kHelpCopyChunk = 1024;
constexpr int32_t kFirstVersionWithoutAygshell = 300;  // older shells lack the shell library
// The test is strictly greater: version 4.20 gives 420 and is not asked, 4.21 gives 421 and is.
constexpr int32_t kRotationQueryVersion = 420;         // the system answers rotation queries above this

// Each entry takes one bit of the 64-bit Entries mask, so PlatEntry values must stay below 64; a
// larger shift is undefined.
uint64_t EntryBit(PlatEntry e) { return uint64_t{1} << static_cast<unsigned>(e); }

// --- DeviceModel from the maker's text ----------------------------------------------

struct Variant {
  const char16_t* Text;
  int32_t Model;
};

bool Has(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }
bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The model of the first variant the text contains, 0 when none.
template <size_t N>
int32_t FirstVariant(std::u16string_view text, const Variant (&variants)[N]) {
  // The table order decides when a text contains several variants, so a more specific text has to
  // stand before a shorter one that it contains.
  for (const Variant& v : variants)
    if (Has(text, v.Text)) return v.Model;
  return 0;
}

// iPAQ models are told by their series: the first three characters of the
// model name ("H3870" is of the H3800 series).
constexpr Variant kIpaqColour[] = {{u"H36", 1}, {u"H37", 2}};
constexpr Variant kIpaq[] = {{u"H38", 3}, {u"H39", 4}, {u"HX4700", 37}};
constexpr Variant kJornada[] = {{u"680", 15}, {u"690", 16}, {u"710", 17}, {u"720", 18}};
constexpr Variant kToshiba[] = {{u"E740", 6}, {u"E750", 7}, {u"E80", 33}};
constexpr Variant kNav[] = {{u"NAV700", 71}, {u"NAV720", 71}, {u"NAV730", 71}, {u"NAV740", 71}};
constexpr Variant kNexio[] = {{u"XP40", 63}, {u"XP30", 62}};

// --- screen ------------------------------------------------------------------------

// The system palette, as R, G, B and an unused byte per entry.
uint8_t g_palette[256 * 4];

uint32_t Red(uint32_t rgb) { return rgb & 0xff; }
uint32_t Green(uint32_t rgb) { return (rgb >> 8) & 0xff; }
uint32_t Blue(uint32_t rgb) { return (rgb >> 16) & 0xff; }

// Whether a 16-bit screen keeps six bits of green: grey levels are written
// to the first pixel until one reads back with green unlike red while red
// equals blue. The pixel is put back afterwards.
bool GreenHasSixBits() {
  // A five-bit channel that drops the low three bits turns 0x04 into 0, while a six-bit one keeps
  // it as 1. Writing 0x040404 can then read back with green set and red and blue both zero, which
  // settles the question. Equal red and blue are required so that a screen that merely distorts
  // colours does not count.
  const uint32_t saved = SimDisplay_GetPixel();
  bool six = false;
  for (uint32_t grey : {0x080808u, 0x040404u, 0x020202u, 0x010101u}) {
    const uint32_t back = SimDisplay_SetPixel(grey);
    if (Green(back) != Red(back) && Red(back) == Blue(back)) {
      six = true;
      break;
    }
  }
  SimDisplay_SetPixel(saved);
  return six;
}

// Turns an angle into the direction code that Platform_GetRotation returns. Zero and every angle
// not listed give 0, which counts as an answer there and so ends the search for one.
int32_t DirectionOfAngle(int32_t degrees) {
  switch (degrees) {
    case 90: return 5;
    case 180: return 6;
    case 270: return 3;
    default: return 0;
  }
}

// --- help ----------------------------------------------------------------------------

// Copies a resource into a file; false when either side cannot be opened or
// the copy fails (a partial file is removed).
bool CopyResource(Context* context, const char16_t* resource, const char16_t* path) {
  Stream* in = Stream_Open(context, resource, SFLAG_READ | SFLAG_SILENT);
  if (!in) return false;
  Stream* out = Stream_Open(context, path, SFLAG_WRITE | SFLAG_CREATE | SFLAG_SILENT);
  bool ok = out != nullptr;
  uint8_t buffer[kHelpCopyChunk];
  while (ok) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(in, buffer, sizeof(buffer), &got);
    size_t put = 0;
    // Data that arrives together with an end or error code is still written before that code is
    // looked at. A short write counts as a failure, since the file would lack bytes in the middle.
    if (got && (Stream_Write(out, buffer, got, &put) != ERR_NONE || put != got)) ok = false;
    // A short read without an error ends the copy just like the end-of-file code. A resource of
    // 2500 bytes is copied as 1024, 1024 and 452 bytes, and the last read stops the loop.
    if (e == ERR_END_OF_FILE || (e == ERR_NONE && got < sizeof(buffer))) break;
    if (e != ERR_NONE) ok = false;
  }
  Stream_Close(out);
  Stream_Close(in);
  // The removal comes after both streams are closed, and only when the output was opened, so a
  // file that could not be opened for writing is left alone.
  if (!ok && out) (void)File_Remove(context, path, true);
  return ok;
}

}  // namespace

DeviceFacts* Device_Of(const void* anyNode) {
  Platform* p = Platform_Of(anyNode);
  return p ? &p->Device : nullptr;
}

bool Device_HasEntry(const DeviceFacts* facts, int entry) {
  return facts && (facts->Entries & EntryBit(static_cast<PlatEntry>(entry)));
}

// Upper-cases the maker's text and tests it against upper-case patterns, so the match ignores
// case. The first match wins, and 0 means no known model. capBits must not be null: it is cleared
// first and then set for some families, even when the exact model stays unknown, so a Jornada
// without a listed number returns 0 but still has its capability bit.
int32_t Device_ModelFromOem(const char16_t* oemInfo, uint32_t* capBits) {
  char16_t upper[64];
  Wcs_UpperCopy(upper, CountOf(upper), oemInfo ? oemInfo : u"");
  const std::u16string_view t(upper);
  *capBits = 0;
  if (Has(t, u"KRS NAVIGATION")) return 75;
  if (int32_t m = FirstVariant(t, kNav)) return m;
  if (Has(t, u"GIGABYTE") && Has(t, u"GSMART")) return 70;
  if (Has(t, u"NOVOGO")) return DEVICE_MODEL_NOVOGO;
  if (Has(t, u"NEONODE")) return DEVICE_MODEL_NEONODE;
  if (Has(t, u"GPS NAVIGATION SYSTEM")) return 74;
  if (Has(t, u"TYPHOON")) return 35;
  if (Has(t, u"PW10B") || Has(t, u"PW10A")) {
    *capBits = DEVICE_CAP_RGB444;
    return 5;
  }
  if (Has(t, u"COMPAL P6C")) return 13;
  if (Has(t, u"POCKET PC J710")) return 12;
  if (Has(t, u"JORNADA")) {
    *capBits = DEVICE_CAP_JORNADA;
    return FirstVariant(t, kJornada);
  }
  if (Has(t, u"IPAQ")) {
    // The H36 and H37 series are tried first because they also get the RGB444 bit, which later
    // makes Platform_GetScreen report four bits per colour. "iPAQ H3630" gives model 1 with both
    // bits; "iPAQ H3870" misses this table and gives model 3 from the next one, with the iPAQ bit
    // alone.
    if (int32_t m = FirstVariant(t, kIpaqColour)) {
      *capBits = DEVICE_CAP_IPAQ | DEVICE_CAP_RGB444;
      return m;
    }
    *capBits = DEVICE_CAP_IPAQ;
    return FirstVariant(t, kIpaq);
  }
  if (Has(t, u"TOSHIBA")) {
    *capBits = DEVICE_CAP_IPAQ;
    return FirstVariant(t, kToshiba);
  }
  if (Has(t, u"AXIM")) {
    // The ending is compared because "X5" is also contained in "X50"; a plain search would take an
    // X50 for an X5. An Axim with another ending falls through to the tests below.
    if (EndsWith(t, u"X5")) return DEVICE_MODEL_AXIM_X5;
    if (EndsWith(t, u"X50") || EndsWith(t, u"X50V")) return DEVICE_MODEL_AXIM_X50;
  }
  if (Has(t, u"LOOX") && Has(t, u"720")) return 40;
  if (Has(t, u"NEXIO"))
    if (int32_t m = FirstVariant(t, kNexio)) return m;
  if (Has(t, u"PALM") && Has(t, u"TREO 750")) return 69;
  if (Has(t, u"I780")) return 76;
  if (Has(t, u"EMULATOR")) return DEVICE_MODEL_EMULATOR;
  return 0;
}

void Device_Detect(Context* context, DeviceFacts* facts) {
  // The profile has to be loaded before PlatDevice_Current is read. The whole record is then
  // reset, so a rotation hook set before detection is lost and has to be set again afterwards.
  PlatDevice_Load();
  const PlatDeviceProfile* device = PlatDevice_Current();
  *facts = DeviceFacts{};

  // Version, the initial capabilities, the media-decoder version.
  facts->Ver = device->VersionMajor * 100 + device->VersionMinor;
  // Two digits for the minor number keep the text in step with Ver: major 4 and minor 20 give 420
  // and "4.20", major 3 and minor 0 give 300 and "3.00".
  Fmt_Print(facts->VerName, CountOf(facts->VerName), u"%d.%02d", device->VersionMajor, device->VersionMinor);
  facts->UiCaps = DEVICE_CAPS_INITIAL;
  PlatRegKey key;
  // The presence of the codecs key alone decides between 10 and 9; no value in it is read.
  facts->Wmv = PlatReg_OpenKey(PlatRegHive::LocalMachine, kAsfCodecsKey, false, &key) == ERR_NONE ? 10 : 9;

  // Platform type; a Smartphone has a number pad and no pointer. A
  // refused request is a Smartphone's answer.
  facts->Type = DEVICE_TYPE_CE;
  const char16_t* typeName = u"Windows CE";
  if (device->TypeAnswer == PlatTypeAnswer::AccessDenied) {
    typeName = u"Smartphone";
  } else if (device->TypeAnswer == PlatTypeAnswer::Text) {
    typeName = device->PlatformType;
  }
  if (Wcs_AsciiIEqual(typeName, u"PocketPC")) {
    facts->Type = DEVICE_TYPE_POCKETPC;
  } else if (Wcs_AsciiIEqual(typeName, u"Smartphone")) {
    facts->Type = DEVICE_TYPE_SMARTPHONE;
    // This has to come before the desktop test below, which adds the mouse bit again for a desktop
    // profile of this type.
    facts->UiCaps = (facts->UiCaps & ~DEVICE_CAP_MOUSE) | DEVICE_CAP_NUMPAD;
  } else {
    typeName = u"Windows CE";
  }
  Wcs_Copy(facts->TypeName, CountOf(facts->TypeName), typeName);
  // A desktop computer has a mouse and a keyboard, and the skins lay out
  // for it (a menu bar, no soft keys).
  if (device->Desktop) facts->UiCaps |= DEVICE_CAP_DESKTOP | DEVICE_CAP_MOUSE;

  // The maker's text and the model it names.
  Wcs_Copy(facts->OemInfo, CountOf(facts->OemInfo), device->OemInfo);
  uint32_t modelBits;
  // The model is read from the copy in the record, so OemInfo and Model agree even if the copy was
  // cut to the size of the field.
  facts->Model = Device_ModelFromOem(facts->OemInfo, &modelBits);
  facts->UiCaps |= modelBits;

  // Language, the entries and libraries the device has, the display-off
  // event.
  facts->Lang = Platform_DefaultLanguage();
  for (int e = 0; e < static_cast<int>(PlatEntry::Count); ++e)
    if (PlatDevice_HasEntry(static_cast<PlatEntry>(e))) facts->Entries |= EntryBit(static_cast<PlatEntry>(e));
  facts->Libraries = device->Libraries;
  facts->DisplayOffEvent = true;
  facts->Rotation = DEVICE_ROTATION_UNKNOWN;

  // Old-style shell.
  const bool aygshell = facts->Libraries & PLATLIB_AYGSHELL;
  // Two cases count as the old shell: a version below 300 without the shell library, or a device
  // other than a Smartphone that has the library but whose work area starts at the very top of the
  // screen. Version 2.11 without the library qualifies; version 3.00 without it does not.
  if ((!aygshell && facts->Ver < kFirstVersionWithoutAygshell) ||
      (facts->Type != DEVICE_TYPE_SMARTPHONE && aygshell && device->WorkAreaTop == 0))
    facts->UiCaps |= DEVICE_CAP_OLD_SHELL;

  // The random source.
  facts->Crypto = Device_HasEntry(facts, static_cast<int>(PlatEntry::CryptAcquireContext));
  // Without a way to acquire a context the other two functions are of no use, so their bits are
  // cleared and Device_HasEntry denies them as well.
  if (!facts->Crypto)
    facts->Entries &= ~(EntryBit(PlatEntry::CryptReleaseContext) | EntryBit(PlatEntry::CryptGenRandom));

  // Whatever a crashed run left overridden goes back.
  Power_KeepScreenOn(context, false, false);
}

void Platform_Shutdown(Context* context, DeviceFacts* facts) {
  Power_SetDisplay(context, true, false);
  (void)Power_SetKeyLight(context, true);
  Power_Restore(context);
  facts->Crypto = false;
  facts->DisplayOffEvent = false;
}

FourCC Platform_DefaultLanguage() { return Lang_FromAbbreviation(PlatDevice_Current()->Locale); }

// The address of a static byte serves as the instance handle: it is not null, stays the same for
// the whole run and points to nothing of use.
void* Platform_GetInstance() {
  static char instance;
  return &instance;
}

// ---------------------------------------------------------------------------
// Folders

ErrorCode Platform_GetWindowsPath(Context*, char16_t* out, size_t count, const char16_t* name) {
  if (!out || !count) return ERR_INVALID_PARAM;
  const char16_t* folder = PlatDevice_Current()->WindowsFolder;
  if (!folder[0]) folder = u"\\Windows";
  out[0] = 0;
  // The 1 stands for the backslash, and >= leaves room for the closing zero. "\Windows" with
  // "a.dll" is 8 + 1 + 5 = 14 characters and needs a count of at least 15. On failure the output
  // is already an empty string.
  if (Wcs_Len(folder) + 1 + Wcs_Len(name ? name : u"") >= count) return ERR_BUFFER_FULL;
  Fmt_Print(out, count, u"%s\\%s", folder, name ? name : u"");
  return ERR_NONE;
}

// There is no error code: an empty output is the only sign that the shell library is absent or the
// folder does not fit.
void Platform_GetDocumentsFolder(Context* context, char16_t* out, size_t count) {
  if (!out || !count) return;
  out[0] = 0;
  const DeviceFacts* facts = Device_Of(context);
  const uint32_t libraries = facts ? facts->Libraries : PlatDevice_Current()->Libraries;
  const char16_t* folder = PlatDevice_Current()->DocumentsFolder;
  if ((libraries & PLATLIB_CESHELL) && Wcs_Len(folder) < count) Wcs_Copy(out, count, folder);
}

// Without cardsOnly, index 0 is the documents folder and index n is card n - 1; with it, index n
// is card n. Index 0 can fail on a device without a documents folder while index 1 still names a
// card, so a caller that lists folders should not take the first false as the end.
bool Platform_GetStorageFolder(Context* context, int n, char16_t* out, size_t count, bool cardsOnly) {
  if (!out || !count) return false;
  out[0] = 0;
  if (!cardsOnly) {
    if (n == 0) {
      Platform_GetDocumentsFolder(context, out, count);
      return out[0] != 0;
    }
    --n;
  }
  const PlatDeviceProfile* device = PlatDevice_Current();
  if (n < 0 || n >= device->CardCount) return false;
  const char16_t* folder = device->Cards[n].Folder;
  if (Wcs_Len(folder) >= count) return false;
  Wcs_Copy(out, count, folder);
  return true;
}

namespace {

// Whether a load of that name or path finds a module (the program's
// libraries are the modules registered in platform/media/modules.h; a file of
// that name that no module stands for cannot be loaded).
bool Loads(const char16_t* nameOrPath) {
  void* library = Platform_LoadLibrary(nameOrPath);
  if (!library) return false;
  Platform_FreeLibrary(&library);
  return true;
}

}  // namespace

// Answers whether the library can be loaded from anywhere, trying the remembered path first, then
// the bare name, the Windows folder and the program's folder. Each try loads and frees the library
// again, so the caller still has to load it. Without a context or product name nothing is
// remembered, but the search runs all the same.
bool Platform_FindDll(Context* context, const char16_t* dllName) {
  if (!dllName || !*dllName) return false;
  char16_t product[MAXPATH];
  PlatRegKey key;
  bool haveKey = false;
  if (context && Node_GetString(&context->Base.Base, CONTEXT_PROJ_NAME, product, MAXPATH) == ERR_NONE && product[0]) {
    char16_t path[MAXPATH];
    Fmt_Print(path, MAXPATH, u"SOFTWARE\\%s\\DLLPath", static_cast<const char16_t*>(product));
    haveKey = PlatReg_OpenKey(PlatRegHive::LocalMachine, path, true, &key) == ERR_NONE;
  }
  if (haveKey) {
    char16_t remembered[MAXPATH];
    if (PlatReg_ReadString(&key, dllName, remembered, MAXPATH) == ERR_NONE) {
      // A remembered path that no longer loads is deleted, so that the search below can store a
      // new one in its place.
      if (Loads(remembered)) return true;
      (void)PlatReg_DeleteValue(&key, dllName);
    }
  }
  // Loading by name finds a built-in module first; then a copy that lies
  // only in the Windows folder, then one beside the program.
  if (Loads(dllName)) return true;
  char16_t found[MAXPATH];
  bool loads = Platform_GetWindowsPath(context, found, MAXPATH, dllName) == ERR_NONE && Loads(found);
  if (!loads && Platform_GetModuleFolder(context, 0, found, MAXPATH) == ERR_NONE &&
      Wcs_Len(found) + Wcs_Len(dllName) < MAXPATH) {
    // The name is appended without a separator, so this relies on the module folder ending in one.
    Wcs_Cat(found, MAXPATH, dllName);
    loads = Loads(found);
  }
  if (!loads) return false;
  // Only a path found in one of the two folders is stored; a library that loads by its bare name
  // has returned earlier.
  if (haveKey) (void)PlatReg_WriteString(&key, dllName, found);
  return true;
}

// ---------------------------------------------------------------------------
// Libraries

void* Platform_LoadLibrary(const char16_t* dllName) { return PlatModule_Load(dllName); }

void Platform_FreeLibrary(void** handle) {
  if (!handle || !*handle) return;
  PlatModule_Free(static_cast<PlatModule*>(*handle));
  *handle = nullptr;
}

// When a required function is missing the library is freed and the caller's handle set to null.
// Further lookups through that handle then give null without freeing twice, so a caller can fetch
// several functions in a row and test the handle at the end. An optional function that is missing
// leaves the library loaded.
void* Platform_GetProc(void** handle, void** fnOut, const char* name, bool optional) {
  void* fn = handle && *handle ? PlatModule_GetProc(static_cast<PlatModule*>(*handle), name) : nullptr;
  if (!fn && !optional) Platform_FreeLibrary(handle);
  if (fnOut) *fnOut = fn;
  return fn;
}

// ---------------------------------------------------------------------------
// Window repaints

namespace {

PlatWindow* AppWindowHandle(Context* context) {
  Platform* p = Platform_Of(context);
  void* handle = nullptr;
  // A window that is no node of a class (tests' stand-ins) has no native window.
  if (!p || !p->AppWindow || !p->AppWindow->Vmt ||
      Node_Get(p->AppWindow, PLATFORM_WINDOW_NATIVE_HANDLE, &handle, sizeof(handle)) != ERR_NONE)
    return nullptr;
  auto* w = static_cast<PlatWindow*>(handle);
  return PlatWin_IsWindow(w) ? w : nullptr;
}

// Changes position and size into edges: x 10, y 20, width 30, height 40 becomes left 10, top 20,
// right 40, bottom 60.
PlatRect ToPlat(const Rect& r) { return {r.x, r.y, r.x + r.Width, r.y + r.Height}; }

// A screen rectangle in a window's client coordinates.
PlatRect ToClient(PlatWindow* w, const Rect& r) {
  // The client point (0, 0) is turned into screen coordinates and then subtracted. With the client
  // area starting at screen (0, 26), a rectangle at y 30 comes out at y 4.
  int32_t x = 0, y = 0;
  (void)PlatWin_ClientToScreen(w, &x, &y);
  return PlatRect_Offset(ToPlat(r), -x, -y);
}

}  // namespace

// Invalidates the part of a screen rectangle that lies in this window, its children and all of its
// following siblings. It recurses only into the first child, because the loop then visits that
// child's siblings. A window that is hidden or outside the rectangle is skipped with its children,
// but its siblings are still visited.
void Platform_InvalidateWindowTree(void* window, const Rect* rect) {
  for (auto* w = static_cast<PlatWindow*>(window); w && rect;) {
    if (PlatWin_IsVisible(w)) {
      PlatRect frame{};
      (void)PlatWin_GetRect(w, &frame);
      const PlatRect part = PlatRect_Intersect(frame, ToPlat(*rect));
      if (!PlatRect_IsEmpty(part)) {
        const Rect screen{part.Left, part.Top, part.Right - part.Left, part.Bottom - part.Top};
        const PlatRect client = ToClient(w, screen);
        (void)PlatWin_Invalidate(w, &client);
        PlatWindow* first = nullptr;
        if (PlatWin_GetChildren(w, &first, 1)) Platform_InvalidateWindowTree(first, rect);
      }
    }
    // The following sibling.
    PlatWindow* parent = PlatWin_GetParent(w);
    PlatWindow* list[256];
    const size_t n = parent ? PlatWin_GetChildren(parent, list, 256) : 0;
    PlatWindow* next = nullptr;
    // The list is searched for the window itself, and the entry after it is next. The second bound
    // keeps the reads inside the array should the count exceed its size. A window without a parent
    // has an empty list, which ends the loop.
    for (size_t i = 0; i + 1 < n && i + 1 < 256; ++i)
      if (list[i] == w) next = list[i + 1];
    w = next;
  }
}

// Repaints a screen rectangle and then takes another out of the app window's pending repaint;
// either may be null. The validation must come last, since an invalidation after it would mark the
// same area again.
void Platform_RedrawRect(Context* context, const Rect* rect, bool onAppWindow, const Rect* validate) {
  PlatWindow* app = AppWindowHandle(context);
  if (rect) {
    // When the app window is asked for but has no native window, the request goes on to the
    // screen-wide ways below.
    if (onAppWindow && app) {
      const PlatRect client = ToClient(app, *rect);
      (void)PlatWin_Invalidate(app, &client);
    } else if (PlatDevice_HasEntry(PlatEntry::RedrawWindow)) {
      const PlatRect screen = ToPlat(*rect);
      (void)PlatWin_Redraw(nullptr, &screen, nullptr, PLATRDW_INVALIDATE | PLATRDW_ALLCHILDREN);
    } else {
      PlatWindow* tops[256];
      const size_t n = PlatWin_GetTopLevels(tops, 256);
      for (size_t i = 0; i < n && i < 256; ++i)
        if (PlatWin_IsVisible(tops[i])) {
          PlatWindow* self = tops[i];
          // One top-level window with its children; its siblings are the
          // following top-level windows of this loop.
          PlatRect frame{};
          (void)PlatWin_GetRect(self, &frame);
          const PlatRect part = PlatRect_Intersect(frame, ToPlat(*rect));
          if (PlatRect_IsEmpty(part)) continue;
          const PlatRect client = ToClient(self, {part.Left, part.Top, part.Right - part.Left, part.Bottom - part.Top});
          (void)PlatWin_Invalidate(self, &client);
          PlatWindow* first = nullptr;
          if (PlatWin_GetChildren(self, &first, 1)) Platform_InvalidateWindowTree(first, rect);
        }
    }
  }
  if (validate && app && validate->Width > 0 && validate->Height > 0) {
    const PlatRect client = ToClient(app, *validate);
    (void)PlatWin_Validate(app, &client);
  }
}

void Platform_UpdateAppWindow(Context* context) {
  if (PlatWindow* app = AppWindowHandle(context)) (void)PlatWin_Update(app);
}

bool Platform_HasAppWindow(Context* context) { return AppWindowHandle(context) != nullptr; }

// ---------------------------------------------------------------------------
// Screen

void Platform_GetScreen(Context* context, DeviceScreen* out) {
  const PlatDeviceProfile* device = PlatDevice_Current();
  const DeviceFacts* facts = Device_Of(context);
  *out = DeviceScreen{};
  out->Width = device->ScreenWidth;
  out->Height = device->ScreenHeight;
  out->Bits = device->ScreenBits;
  if (out->Bits <= 8) {
    out->Palette = true;
    // Screens of four bits or fewer are marked as palette screens but get no entries. For the
    // others the caller receives a pointer to the shared buffer, which the next call fills again.
    if (out->Bits > 4) {
      uint32_t entries[256];
      SimDisplay_GetPalette(entries, 256);
      for (int i = 0; i < 256; ++i) {
        g_palette[i * 4 + 0] = static_cast<uint8_t>(Red(entries[i]));
        g_palette[i * 4 + 1] = static_cast<uint8_t>(Green(entries[i]));
        g_palette[i * 4 + 2] = static_cast<uint8_t>(Blue(entries[i]));
        g_palette[i * 4 + 3] = 0;
      }
      out->PaletteEntries = g_palette;
    }
    return;
  }
  int red = 8, green = 8, blue = 8;
  if (facts && (facts->UiCaps & DEVICE_CAP_RGB444)) {
    red = green = blue = 4;
  } else if (out->Bits < 24) {
    red = blue = 5;
    green = GreenHasSixBits() ? 6 : 5;
  }
  // Blue takes the lowest bits, green the next and red the highest. Five, six and five bits give
  // 0x1F, 0x7E0 and 0xF800; four bits each give 0xF, 0xF0 and 0xF00.
  out->BMask = (1u << blue) - 1;
  out->GMask = ((1u << green) - 1) << blue;
  out->RMask = ((1u << red) - 1) << (blue + green);
}

// Asks the system, then the hook, then the registry, where a negative value means no answer yet;
// if all fail the result is 0. The answer is cached in the record, so a later turn of the screen
// goes unseen until Rotation is set back to unknown.
int32_t Platform_GetRotation(Context* context) {
  DeviceFacts* facts = Device_Of(context);
  if (facts && facts->Rotation != DEVICE_ROTATION_UNKNOWN) return facts->Rotation;
  int32_t rotation = -1;
  int32_t degrees;
  if (facts && facts->Ver > kRotationQueryVersion &&
      Device_HasEntry(facts, static_cast<int>(PlatEntry::ChangeDisplaySettingsEx)) &&
      SimDisplay_QueryOrientation(&degrees))
    rotation = DirectionOfAngle(degrees);
  if (rotation < 0 && facts && facts->RotationHook) rotation = facts->RotationHook(facts->RotationData);
  if (rotation < 0) {
    PlatRegKey key;
    uint32_t angle;
    rotation = PlatReg_OpenKey(PlatRegHive::LocalMachine, kRotationKey, false, &key) == ERR_NONE &&
                       PlatReg_ReadDword(&key, u"Angle", &angle) == ERR_NONE
                   ? DirectionOfAngle(static_cast<int32_t>(angle))
                   : 0;
  }
  if (facts) facts->Rotation = rotation;
  return rotation;
}

// Forgetting the cached rotation makes the next query consult the new hook, though only when the
// system gives no answer first. The data pointer is kept as it is and has to stay valid as long as
// the hook is set.
void Platform_SetRotationHook(Context* context, RotationFn fn, void* data) {
  DeviceFacts* facts = Device_Of(context);
  if (!facts) return;
  facts->RotationHook = fn;
  facts->RotationData = data;
  facts->Rotation = DEVICE_ROTATION_UNKNOWN;
}

// ---------------------------------------------------------------------------
// Shell and data

void Platform_ShellOpen(const char16_t* url) {
  // The flag tells a path on the device, which starts with a backslash, from a URL.
  if (url && *url) (void)PlatShell_Open(url, url[0] == u'\\');
}

// Opens the help file beside the program, or else copies it out of the program's resources into
// the data folder and opens that copy. Each failure on the way returns ERR_NONE, so the caller
// cannot tell whether any help was shown.
ErrorCode Platform_ShowHelp(Node* platform) {
  Context* context = Context_Of(platform);
  char16_t name[MAXPATH];
  if (Node_GetString(&context->Base.Base, CONTEXT_HELP_FILE, name, MAXPATH) != ERR_NONE || !name[0]) return ERR_NONE;
  char16_t path[MAXPATH];
  if (Platform_GetModuleFolder(context, 0, path, MAXPATH) != ERR_NONE || Wcs_Len(path) + Wcs_Len(name) >= MAXPATH)
    return ERR_NONE;
  Wcs_Cat(path, MAXPATH, name);
  if (!File_Exists(context, path)) {
    char16_t resource[MAXPATH];
    if (Wcs_Len(name) + 6 >= MAXPATH) return ERR_NONE;
    Fmt_Print(resource, MAXPATH, u"res://%s", static_cast<const char16_t*>(name));
    // This overwrites path, so from here on it names the copy in the data folder, both for writing
    // and for opening.
    if (Platform_GetDataPath(context, path, MAXPATH, name, true) != ERR_NONE) return ERR_NONE;
    if (!CopyResource(context, resource, path)) return ERR_NONE;
  }
  Platform_ShellOpen(path);
  return ERR_NONE;
}

// The length argument is ignored, so the text must end in a zero. A null or empty text leaves the
// clipboard as it was and counts as success.
ErrorCode Clipboard_SetText(Node*, uint32_t, const void* data, size_t) {
  const auto* text = static_cast<const char16_t*>(data);
  if (!text || !*text) return ERR_NONE;
  return PlatShell_SetClipboard(text) == ERR_NONE ? ERR_NONE : ERR_NOT_SUPPORTED;
}

// Answers each parameter with zero bytes and success, whatever its id.
ErrorCode Platform_GetClipboardParam(Node*, uint32_t, void* out, size_t size) {
  if (out && size) std::memset(out, 0, size);
  return ERR_NONE;
}

void Platform_VMessageBox(Context*, uint32_t iconFlags, const char16_t* title, const char16_t* format, FmtArgs args) {
  char16_t text[PLATFORM_MESSAGE_CHARS];
  text[0] = 0;
  Fmt_VPrint(text, CountOf(text), format ? format : u"", args);
  PlatShell_MessageBox(title ? title : u"", text, PLATFORM_MB_FOREGROUND | iconFlags);
}

uint32_t Platform_Random() { return PlatRandom_Next(); }

// A seed has no effect: Platform_Random draws from PlatRandom_Next, so a caller cannot make a
// sequence repeat through this.
void Platform_SeedRandom(uint32_t) {}

int Platform_ReturnZero() { return 0; }
