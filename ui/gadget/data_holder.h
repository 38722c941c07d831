// The application window, data holders, bitmaps and images.
//
// - The Application ('UIAP', element "application", below the native
//   Window 'UIW_') is the main window of a skin: while it is active it is
//   the context's application window.
// - A DataHolder ('UIDH', abstract) is a gadget whose content comes from a
//   member of the skin package (or a file beside the skin file), a file or
//   a URL, loaded while the gadget is active.
// - A BitmapBase ('UIBB', abstract, below 'UIDH') turns the loaded bytes
//   into a picture: it finds a decoder by probing, decodes, scales to the
//   skin's dpi or into a thumbnail box, mirrors and converts into a drawing
//   surface its subclass, the Bitmap 'UIBM', supplies.
// - An Image ('UIIM', element "img") paints a bitmap.
//
// Pictures are outside input: a stream longer than DATA_STREAM_LIMIT is
// refused before it is read, and so is a picture whose target size (after
// thumbnail or dpi scaling) is above BITMAP_MAX_SIDE on either axis. A
// refused picture leaves the holder unloaded, as a decoding failure does.
// A skin name that leaves the skin's folder ("..", an absolute path, a URL)
// loads nothing.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graph/packet.h"
#include "ui/gadget/window_base.h"

struct Stream;

inline constexpr FourCC CLASS_DATA_HOLDER = FOURCC("UIDH");
inline constexpr FourCC CLASS_BITMAP_BASE = FOURCC("UIBB");
inline constexpr FourCC CLASS_BITMAP = FOURCC("UIBM");
inline constexpr FourCC CLASS_IMAGE = FOURCC("UIIM");

// Params of 'UIDH'.
inline constexpr uint32_t DATA_PARAM_DATA = 0x100;         // string: a member of the skin package
inline constexpr uint32_t DATA_PARAM_URL = 0x101;          // string: a file path or URL
inline constexpr uint32_t DATA_PARAM_LOADED = 0x102;       // bit DATA_LOADED, notifies
inline constexpr uint32_t DATA_PARAM_KEEP_LOADED = 0x103;  // bit DATA_KEEP_LOADED

// Params of 'UIBB'.
inline constexpr uint32_t BITMAP_PARAM_DEFINED_AT = 0x200;  // point, 16.16: skin scale when defined
inline constexpr uint32_t BITMAP_PARAM_BORDER = 0x201;      // bit BITMAP_BORDER
inline constexpr uint32_t BITMAP_PARAM_MASK = 0x202;        // colour key, -1 none
inline constexpr uint32_t BITMAP_PARAM_BACKGROUND = 0x204;  // colour of alpha-map pictures
inline constexpr uint32_t BITMAP_PARAM_THUMB = 0x207;       // two 16-bit values: the box to fit into
inline constexpr uint32_t BITMAP_PARAM_ALPHA_MAP = 0x208;   // bit BITMAP_ALPHA_MAP
inline constexpr uint32_t BITMAP_PARAM_VMIRROR = 0x209;     // bit BITMAP_VMIRROR
inline constexpr uint32_t BITMAP_PARAM_HMIRROR = 0x20a;     // bit BITMAP_HMIRROR

// Params of 'UIIM' (Style 0xaf is the gadget's).
inline constexpr uint32_t IMAGE_PARAM_SRC = 0x100;       // node: the bitmap
inline constexpr uint32_t IMAGE_PARAM_OFS_LEFT = 0x101;  // int, x units
inline constexpr uint32_t IMAGE_PARAM_OFS_TOP = 0x102;   // int, y units

// Bytes of a stream a holder reads at most.
inline constexpr int64_t DATA_STREAM_LIMIT = int64_t{16} << 20;
// Pixels per side of a bitmap's surface at most (also keeps every size in
// 16-bit coordinates).
inline constexpr int64_t BITMAP_MAX_SIDE = 4096;

struct DataHolder {
  Gadget Base;
  char16_t Data[MAXPATH];
  char16_t Url[MAXPATH];
};

struct DataHolderVmt {
  GadgetVmt Base;
  // Frees the content (base: nothing).
  void (*Unload)(DataHolder* holder);
  // Takes the content from the stream (base: sets Loaded and notifies it).
  ErrorCode (*LoadStream)(DataHolder* holder, Stream* stream);
  // Loads from Data or URL unless loaded (Data_Load).
  ErrorCode (*Load)(DataHolder* holder);
};

struct BitmapBase {
  DataHolder Base;
  Point DefinedAt;      // 16.16 per axis, 0 = not scaled
  int16_t Thumb[2];     // width, height; 0 = none
  int32_t Background;   // 0x00BBGGRR
  int32_t Mask;         // 0x00BBGGRR, -1 none
};

struct BitmapBaseVmt {
  DataHolderVmt Base;
  // Makes the surface for a picture of the format's size (planes into
  // *surface); 0 or an error. The surface may take another pixel format
  // than the target's (an alpha map, RGB with alpha): the format is left
  // as the surface has it, pitch included, and the picture is converted
  // into that. Supplied by the Bitmap class.
  ErrorCode (*CreateSurface)(BitmapBase* bitmap, VideoFormat* format, int32_t mask, Planes* surface);
  // The surface was filled; border: it keeps a one-pixel border.
  void (*FinishSurface)(BitmapBase* bitmap, VideoFormat* format, bool border, Planes* surface);
};

struct Image {
  Gadget Base;
  Node* Src;
  int32_t OfsLeft;
  int32_t OfsTop;
  Node* Style;
  int32_t Listening;  // the listener on Src's Loaded is in
  Node* Listened;     // where it is
};

static_assert(std::is_standard_layout_v<DataHolder> && std::is_standard_layout_v<BitmapBase> &&
              std::is_standard_layout_v<Image>);

inline const DataHolderVmt* Data_Vmt(const DataHolder* h) {
  return reinterpret_cast<const DataHolderVmt*>(h->Base.Base.Base.Vmt);
}
inline const BitmapBaseVmt* Bitmap_Vmt(const BitmapBase* b) {
  return reinterpret_cast<const BitmapBaseVmt*>(b->Base.Base.Base.Base.Vmt);
}
inline Gadget* Data_Gadget(DataHolder* h) { return &h->Base; }
inline Node* Data_Node(DataHolder* h) { return &h->Base.Base.Base; }
// The node as a holder or bitmap, or NULL.
DataHolder* Data_From(Node* node);
BitmapBase* Bitmap_From(Node* node);

// Slot Load: nothing when loaded. With Data: Data_LoadFromSkin. Else with
// URL: a remote URL is requested from the downloader (LoadStream runs when
// it arrives), a local one is opened and handed to LoadStream at once.
ErrorCode Data_Load(DataHolder* holder);
// Loads the desktop's package member of that name, or else the file of
// that name beside the skin file, and marks the holder KeepLoaded.
// ERR_INVALID_DATA without a desktop; a name that leaves the skin's folder
// ("..", an absolute path, a URL) loads nothing (ERR_INVALID_PARAM).
ErrorCode Data_LoadFromSkin(DataHolder* holder, const char16_t* name);
// Unload, Loaded cleared and notified (nothing when not loaded).
void Data_Unload(DataHolder* holder);
// Slot LoadStream of the base: Loaded set and notified.
ErrorCode Data_LoadStreamBase(DataHolder* holder, Stream* stream);

// Slot LoadStream of 'UIBB': decodes the picture into a new surface.
// ERR_INVALID_DATA for a stream without length or over DATA_STREAM_LIMIT,
// bytes no decoder takes, no picture, or a target size that is refused;
// ERR_OUT_OF_MEMORY when the bytes cannot be held. Loaded is set once a
// picture was decoded and accepted, also when CreateSurface failed.
ErrorCode Bitmap_LoadStream(DataHolder* holder, Stream* stream);
// The surface size of a width x height picture with the bitmap's Thumb or
// definition scale, in 64 bits: false when it is refused (empty, or above
// BITMAP_MAX_SIDE on either axis).
bool Bitmap_TargetSize(const BitmapBase* bitmap, int64_t width, int64_t height, int32_t* outWidth,
                       int32_t* outHeight);

// The (background, foreground) colours of the canvas's Style (0x00BBGGRR),
// or (-1, 0) without one.
void Canvas_GetStyleColors(Canvas* canvas, int32_t out[2]);

// The class blocks of 'UIAP' (after the native Window), of 'UIDH' and
// 'UIBB', and of 'UIIM'.
extern const MetaEntry g_ApplicationClass[];
extern const MetaEntry g_DataHolderClasses[];
extern const MetaEntry g_ImageClass[];
