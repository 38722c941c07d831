// The desktop base ('UDSK', abstract, below 'UIGD'): the root gadget of
// the user interface. The skin's top-level elements become its children; it
// describes the screen (size, pixel format, dpi after the user's skin zoom),
// owns the skin choice and the load-and-run loop that builds the skin and
// runs its application window, reloading when the skin changes. The
// concrete singleton is the native layer's Desktop 'DESK', which derives
// from it; every operation here finds the desktop as the 'DESK' singleton.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/gadget/window_base.h"

struct Stream;

inline constexpr FourCC CLASS_DESKTOP_BASE = FOURCC("UDSK");
inline constexpr FourCC CLASS_DESKTOP = FOURCC("DESK");

// Params of 'UDSK'.
inline constexpr uint32_t DESKTOP_PARAM_SKIN = 0x100;         // string: the skin file, "" = built-in
inline constexpr uint32_t DESKTOP_PARAM_RELOAD = 0x101;       // bool: changing it requests a reload
inline constexpr uint32_t DESKTOP_PARAM_BLANK = 0x102;        // bool: display and key light off
inline constexpr uint32_t DESKTOP_PARAM_SKIN_FOLDER = 0x103;  // string: folder searched for skins
inline constexpr uint32_t DESKTOP_PARAM_EXIT = 0x106;         // event: closes every window
inline constexpr uint32_t DESKTOP_PARAM_VIRTUAL_KEYBOARD = 0x108;
inline constexpr uint32_t DESKTOP_PARAM_APP = 0x109;          // node: the running application window
inline constexpr uint32_t DESKTOP_PARAM_SHAPE = 0x10a;

// The built-in skin package.
inline constexpr const char16_t* DESKTOP_BUILTIN_SKIN = u"skin.cps";
// Size of the values of the skin choice list, in bytes.
inline constexpr size_t DESKTOP_SKIN_CHOICE_BYTES = 2048;
// Gadgets one skin may make, elements and template copies together.
inline constexpr int32_t DESKTOP_GADGET_LIMIT = 200000;
// Screens at most this many 96-dpi units high are small.
inline constexpr int32_t DESKTOP_SMALL_HEIGHT = 240;

// Method table of 'UDSK', after the Gadget slots: what the native layer
// tells of the screen.
struct DesktopBaseVmt {
  GadgetVmt Base;
  // The screen's size and pixel format (base: the device's screen).
  void (*GetScreen)(DesktopBase* desktop, VideoFormat* out);
  // The screen's dpi, 16.16 (base: 96 both ways).
  void (*GetScreenDpi)(DesktopBase* desktop, int32_t* dpiX, int32_t* dpiY);
  // Shows the cursor for the gadget under the pointer, or the plain one
  // for none (base: nothing).
  void (*SetCursorFor)(DesktopBase* desktop, Gadget* gadget);
};

inline const DesktopBaseVmt* Desktop_Vmt(const DesktopBase* d) {
  return reinterpret_cast<const DesktopBaseVmt*>(d->Base.Base.Base.Vmt);
}
inline Gadget* Desktop_Gadget(DesktopBase* d) { return &d->Base; }
inline Node* Desktop_Node(DesktopBase* d) { return &d->Base.Base.Base; }

// The 'DESK' singleton as a desktop base; NULL when there is none (or it is
// no desktop base).
DesktopBase* Desk_Find(const void* anyNode);

// The load-and-run loop: loads the chosen skin (the built-in one when it is
// empty or does not open; also when the chosen one holds no application
// element), runs its application window until it closes, and again while a
// reload is pending. 1 when a skin ran (or there is no desktop), 0 when not
// even the built-in skin has an application element.
int Desk_RunSkin(Context* context);
// Frees the skin tree and notifies Exit.
void Desk_UnloadSkin(Context* context);
// Closes every shown window, releases the pending-release list and deletes
// every child except hot keys and tick entries.
void Desk_FreeSkinTree(DesktopBase* desktop);
// Close on every child window of class 'UIW_'.
ErrorCode Desk_Exit(DesktopBase* desktop);
// The screen set-up (run when the configuration has been applied, before
// the native desktop's own handler): the desktop's rectangle and pixel
// format, the dpi after skin zoom, the small-screen flag.
ErrorCode Desk_ApplyScreen(DesktopBase* desktop);
// Builds the image-format table from the raw picture classes and the codec
// classes that decode them.
void Desk_CollectImageFormats(DesktopBase* desktop);
// The choice list of Skin (a getter of Skin | PARAM_ENUM_LIST).
ErrorCode Desk_ListSkins(Node* desktop, uint32_t id, void* out, size_t size);
// A TickEntry of the desktop for (callback, data), given the period and
// started; NULL without a desktop or tick-entry class. ReleaseTickHook
// releases one.
TickEntry* Desk_TickHook(Context* context, TickFn callback, void* data, Tick period);
void Desk_ReleaseTickHook(TickEntry* entry);
// Detaches the node from its parent and releases it from the desktop's
// tick list (at once without a desktop).
void Desk_ReleaseLater(Node* node);

// The skin package and its description (skin_loader.cpp).

// Loads a skin package (a zip with one XML description and the bitmaps it
// names) or a plain XML description. ERR_INVALID_DATA when the package or
// its description is refused (the message has then been shown).
ErrorCode Desk_LoadPackage(DesktopBase* desktop, Stream* stream);
// Parses the description in two passes under the desktop; on an error the
// message "Invalid skin xml!" is shown, the tree is freed and the answer is
// ERR_INVALID_DATA. A stream whose root is not "SKIN" loads nothing
// (ERR_NONE).
ErrorCode Desk_ParseSkin(DesktopBase* desktop, Stream* stream);
// After a load: for every mode in the tree with a hot-key node, each
// hot-key child of that node gets its command applied with the mode's
// window as scope.
void Desk_PrepareHotkeys(Gadget* node);

// The class block of 'UDSK'.
extern const MetaEntry g_DesktopBaseClass[];
