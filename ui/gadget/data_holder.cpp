// The application window, data holders and the bitmap base: loading from
// the skin, a file or the downloader, and decoding pictures into surfaces.
#include "ui/gadget/data_holder.h"

#include <cstring>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/graph/probe.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/stream/zip.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/http/download.h"
#include "ui/gadget/desktop.h"
#include "ui/pixels/pixel_ops.h"
#include "ui/skin/loader.h"
#include "ui/gadget/style.h"

namespace {

// Turns a holder's Data or Url param into loaded content and, for bitmaps, into a filled surface.
// Activation and param changes both go through the Load slot, which gets a stream from the
// package, a file or the downloader and hands it to the LoadStream slot; LoadStream only borrows
// the stream, and whoever obtained it closes it. Bitmap_LoadStream probes the bytes, runs a
// decoder and lets ConvertInto fill the surface the subclass makes. The shared state is the
// gadget's Flags: DATA_LOADED guards against loading or unloading twice, and DATA_KEEP_LOADED lets
// content outlive deactivation.
DataHolder* AsHolder(Gadget* g) { return reinterpret_cast<DataHolder*>(g); }

// --- application ------------------------------------------------------------------

void AppActivate(Gadget* g) {
  // The inherited slot is looked up below CLASS_APPLICATION, not through the node's own table,
  // which would lead back here. It runs first, so the window is already activated when the context
  // learns of it.
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))->Activate(g);
  Context_SetAppWindow(Node_Context(Gadget_Node(g)), Gadget_Node(g));
}

void AppDeactivate(Gadget* g) {
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))->Deactivate(g);
  Context_SetAppWindow(Node_Context(Gadget_Node(g)), nullptr);
}

// --- data holder --------------------------------------------------------------------

void DataUnloadBase(DataHolder*) {}

// Called by the downloader with the holder as data. Without a stream the holder just stays
// unloaded. With one, this function owns it and closes it whatever LoadStream answers.
void OnDownloaded(void* data, Stream* stream, ErrorCode) {
  auto* h = static_cast<DataHolder*>(data);
  if (!stream) return;
  (void)Data_Vmt(h)->LoadStream(h, stream);
  Stream_Close(stream);
}

// The load result is dropped on purpose of the flow: a gadget whose content is missing still
// activates. Content kept from an earlier activation makes Data_Load return at once.
void DataActivate(Gadget* g) {
  GadgetBase_Activate(g);
  (void)Data_Vmt(AsHolder(g))->Load(AsHolder(g));
}

void DataDeactivate(Gadget* g) {
  DataHolder* h = AsHolder(g);
  // A holder that is not loaded may still have a download under way; it is cancelled so that
  // OnDownloaded does not fill a holder that is no longer active.
  if (!(g->Flags & DATA_LOADED)) Download_Cancel(Data_Node(h), OnDownloaded, h);
  else if (!(g->Flags & DATA_KEEP_LOADED)) Data_Unload(h);
  GadgetBase_Deactivate(g);
}

// The downloader holds a bare pointer to the holder, so a pending request must be gone before the
// memory is.
void DataDelete(DataHolder* h) { Download_Cancel(Data_Node(h), OnDownloaded, h); }

// Data or URL changed: a loaded holder is unloaded and, when it was loaded,
// is kept loaded or is active, loads again.
ErrorCode DataSourceChanged(DataHolder* h) {
  Gadget* g = Data_Gadget(h);
  // Read before Data_Unload, which clears DATA_LOADED; tested afterwards, a holder that was loaded
  // but is inactive and not kept would not load again.
  const bool again = (g->Flags & (DATA_LOADED | DATA_KEEP_LOADED | GADGET_ACTIVE)) != 0;
  // A request for the previous URL must not deliver its bytes after the source has changed.
  Download_Cancel(Data_Node(h), OnDownloaded, h);
  Data_Unload(h);
  if (again) (void)Data_Vmt(h)->Load(h);
  // The param itself was stored, so setting it succeeds even when the new content cannot be
  // loaded.
  return ERR_NONE;
}

// A name inside the skin's folder: not empty, not rooted, no scheme or
// drive, no ".." component.
bool StaysInSkinFolder(const char16_t* name) {
  if (!name || !name[0] || name[0] == u'\\' || name[0] == u'/') return false;
  for (const char16_t* p = name; *p; ++p) {
    if (*p == u':') return false;
    // Dots count only at the start of a component: "a..b.png" passes, "img/../x" is refused. The
    // tests stop early enough that neither p[-1] at the first character nor anything past the
    // terminator is read.
    const bool start = p == name || p[-1] == u'\\' || p[-1] == u'/';
    if (start && p[0] == u'.' && p[1] == u'.' && (!p[2] || p[2] == u'\\' || p[2] == u'/')) return false;
  }
  return true;
}

// The skin member of that name under the desktop, with its package stream.
SkinData* FindMember(DesktopBase* desk, const char16_t* name) {
  // Looks at the desktop's direct children only, compares without regard to case and takes the
  // first match. A member whose Zip is not set is passed over.
  for (Gadget* c = Gadget_FirstChild(Desktop_Gadget(desk)); c; c = Gadget_Next(c)) {
    Node* n = Gadget_Node(c);
    if (!Node_IsA(n, CLASS_SKIN_DATA)) continue;
    const char16_t* own = Tree_Name(&c->Base);
    if (own && Wcs_ICompare(own, name) == 0 && reinterpret_cast<SkinData*>(c)->Zip)
      return reinterpret_cast<SkinData*>(c);
  }
  return nullptr;
}

// --- bitmap base --------------------------------------------------------------------

// The whole stream's bytes: a memory stream's own block, else read into
// store. ERR_INVALID_DATA for a missing, empty or too long stream.
ErrorCode StreamBytes(Stream* stream, std::vector<uint8_t>* store, const uint8_t** data, size_t* size) {
  const filepos_t length = Stream_Length(stream);
  // The limit is checked before memory is taken, and it also keeps the size within the 32-bit
  // Packet.Length used later.
  if (length <= 0 || length > DATA_STREAM_LIMIT) return ERR_INVALID_DATA;
  if (Node_IsA(&stream->Base, FOURCC("MEMS"))) {
    const auto* m = reinterpret_cast<const MemoryStream*>(stream);
    // No copy is made here: the bytes stay the stream's own, so the result is valid only while the
    // stream is open.
    if (!m->Block || m->Size != static_cast<size_t>(length)) return ERR_INVALID_DATA;
    *data = m->Block;
    *size = m->Size;
    return ERR_NONE;
  }
  try {
    store->resize(static_cast<size_t>(length));
  } catch (...) {
    return ERR_OUT_OF_MEMORY;
  }
  size_t got = 0;
  (void)Stream_Read(stream, store->data(), store->size(), &got);
  // A short read is accepted and only the bytes that arrived are passed on; the probe and the
  // decoder decide whether they are enough.
  if (got == 0) return ERR_INVALID_DATA;
  *data = store->data();
  *size = got;
  return ERR_NONE;
}

// The decoder class whose picture format rates the bytes above 0.
FourCC FindDecoder(DesktopBase* desk, const uint8_t* data, size_t size, FourCC* format) {
  const auto* rows = Array_Data<ImageFormatRow>(&desk->ImageFormats);
  for (size_t i = 0, n = Array_Count<ImageFormatRow>(&desk->ImageFormats); i < n; ++i) {
    // The first row with a positive rating wins, not the highest one, so the order of
    // desk->ImageFormats matters when two formats match.
    if (rows[i].Probe && Probe_Match(data, size, rows[i].Probe) > 0) {
      *format = rows[i].Format;
      return rows[i].Decoder;
    }
  }
  return 0;
}

void ConvertInto(BitmapBase* b, DesktopBase* desk, const VideoFormat& picture, const Packet* frame) {
  Gadget* g = &b->Base.Base;
  int32_t width = 0, height = 0;
  // Starting from the desktop's screen format gives the surface the screen's pixel layout; only
  // size, direction and pitch are replaced. The size cannot be refused here, since
  // Bitmap_LoadStream has already accepted the same numbers.
  VideoFormat target = desk->Screen;
  (void)Bitmap_TargetSize(b, picture.Width, picture.Height, &width, &height);
  target.Width = width;
  target.Height = height;
  target.Direction = 0;
  (void)PixFmt_ComputePitch(&target);
  VideoFormat source = picture;
  // The source is flipped rather than the target, so the surface keeps direction 0. Exclusive or
  // is needed because the picture may already be stored mirrored: mirroring it again turns it the
  // plain way round.
  if (g->Flags & BITMAP_VMIRROR) source.Direction ^= DIR_MIRRORY;
  if (g->Flags & BITMAP_HMIRROR) source.Direction ^= DIR_MIRRORX;

  const bool alpha = (picture.Pixel.Flags & PF_ALPHA_MASK) || (g->Flags & BITMAP_ALPHA_MAP);
  bool border = (g->Flags & BITMAP_BORDER) != 0;
  int32_t mask = b->Mask;
  // Alpha takes the place of both the colour key and the border.
  if (alpha) {
    border = false;
    mask = -1;
  }
  // A colour key makes the bitmap translucent only without a border: with Mask 0xff00ff and no
  // border it is translucent, with BITMAP_BORDER set it counts as opaque. The two gadget flags are
  // kept opposite to each other.
  const bool translucent = alpha || (!border && mask != -1);
  (void)Gadget_ChangeFlags(g, GADGET_TRANSLUCENT, translucent);
  (void)Gadget_ChangeFlags(g, GADGET_OPAQUE, !translucent);

  Planes surface{};
  // CreateSurface may rewrite target's pixel format and pitch, so the blit and FinishSurface below
  // must use target as it was left, not desk->Screen.
  if (Bitmap_Vmt(b)->CreateSurface(b, &target, mask, &surface) != ERR_NONE) return;
  (void)Pixel_StretchBlit(&source, &target, frame->Data, surface, mask, static_cast<uint32_t>(b->Background));
  Bitmap_Vmt(b)->FinishSurface(b, &target, border, &surface);
}

// The two base slots keep the table complete; with this one in place ConvertInto stops before any
// pixel is written.
ErrorCode BitmapCreateSurfaceBase(BitmapBase*, VideoFormat*, int32_t, Planes*) { return ERR_NOT_SUPPORTED; }
void BitmapFinishSurfaceBase(BitmapBase*, VideoFormat*, bool, Planes*) {}

// --- construction ---------------------------------------------------------------------

ErrorCode BitmapCreate(BitmapBase* b) {
  b->Base.Base.Flags &= ~GADGET_VISIBLE;
  // The mask must be set to -1 explicitly, because 0 is a valid key: black.
  b->Mask = -1;
  b->Background = 0xffffff;
  return ERR_NONE;
}

}  // namespace

// The class test comes before the cast, so any node, or NULL, may be passed.
DataHolder* Data_From(Node* node) {
  return node && Node_IsA(node, CLASS_DATA_HOLDER) ? reinterpret_cast<DataHolder*>(node) : nullptr;
}

BitmapBase* Bitmap_From(Node* node) {
  return node && Node_IsA(node, CLASS_BITMAP_BASE) ? reinterpret_cast<BitmapBase*>(node) : nullptr;
}

void Data_Unload(DataHolder* h) {
  Gadget* g = Data_Gadget(h);
  if (!(g->Flags & DATA_LOADED)) return;
  // The slot runs while DATA_LOADED is still set, and listeners are told only after it is cleared,
  // so they read the new state. A second call finds the flag clear and does nothing.
  Data_Vmt(h)->Unload(h);
  g->Flags &= ~DATA_LOADED;
  Node_Notify(Data_Node(h), DATA_PARAM_LOADED);
}

// Overriding slots call this last, once their content is in place, because listeners on Loaded may
// use the content at once. The stream is neither read nor closed.
ErrorCode Data_LoadStreamBase(DataHolder* h, Stream*) {
  Data_Gadget(h)->Flags |= DATA_LOADED;
  Node_Notify(Data_Node(h), DATA_PARAM_LOADED);
  return ERR_NONE;
}

ErrorCode Data_Load(DataHolder* h) {
  if (Data_Gadget(h)->Flags & DATA_LOADED) return ERR_NONE;
  // Data takes precedence: with both params set, Url is not looked at, even if the skin has no
  // such member.
  if (h->Data[0]) return Data_LoadFromSkin(h, h->Data);
  // A holder without any source is no error; it stays unloaded.
  if (!h->Url[0]) return ERR_NONE;
  bool remote = false;
  (void)Url_Scheme(h->Url, nullptr, 0, &remote);
  // Success here means only that the request was accepted; DATA_LOADED is set later through
  // OnDownloaded. When no scheme is recognised, remote keeps its false and the text is opened as a
  // local path.
  if (remote)
    return Download_Request(Data_Node(h), h->Url, 0, DOWNLOAD_MODE_EXPIRES, OnDownloaded, h);
  Stream* s = Stream_Open(Data_Node(h), h->Url, SFLAG_READ | SFLAG_SILENT);
  if (!s) return ERR_FILE_NOT_FOUND;
  const ErrorCode err = Data_Vmt(h)->LoadStream(h, s);
  Stream_Close(s);
  return err;
}

ErrorCode Data_LoadFromSkin(DataHolder* h, const char16_t* name) {
  DesktopBase* desk = Desk_Find(Data_Node(h));
  if (!desk) return ERR_INVALID_DATA;
  // This return and the one above come before DATA_KEEP_LOADED is set, so a refused name does not
  // mark the holder.
  if (!StaysInSkinFolder(name)) return ERR_INVALID_PARAM;
  ErrorCode err = ERR_FILE_NOT_FOUND;
  if (SkinData* member = FindMember(desk, name)) {
    auto* zip = reinterpret_cast<Stream*>(member->Zip);
    // The package stream belongs to the member and is shared, so its position is saved and put
    // back whether or not the entry opened. If the entry does not open, the file beside the skin
    // is not tried.
    const filepos_t saved = Stream_Seek(zip, 0, SEEK_ORIGIN_CURRENT);
    if (Stream* s = Zip_OpenEntry(zip, member->ZipPos, false)) {
      err = Data_Vmt(h)->LoadStream(h, s);
      Stream_Close(s);
    }
    (void)Stream_Seek(zip, saved, SEEK_ORIGIN_START);
  } else {
    char16_t skin[MAXPATH];
    Wcs_Copy(skin, CountOf(skin), desk->Skin);
    // An empty Skin means the built-in skin, so its path is resolved to find the folder to look
    // in.
    if (!skin[0] && Context_ResolveResourcePath(Node_Context(Data_Node(h)), 0, DESKTOP_BUILTIN_SKIN, skin,
                                                CountOf(skin)) != ERR_NONE)
      skin[0] = 0;
    char16_t folder[MAXPATH], path[MAXPATH];
    Url_SplitPath(skin, folder, CountOf(folder), nullptr, 0, nullptr, 0);
    // With the skin at D:\skins\blue.zip and the name img\a.png, the file looked for is
    // D:\skins\img\a.png.
    Url_Combine(path, CountOf(path), name, folder);
    if (Stream* s = Stream_Open(Data_Node(h), path, SFLAG_READ | SFLAG_SILENT)) {
      err = Data_Vmt(h)->LoadStream(h, s);
      Stream_Close(s);
    }
  }
  // Set after a failed load too. DataSourceChanged then tries a new name straight away, even while
  // the holder is inactive.
  Data_Gadget(h)->Flags |= DATA_KEEP_LOADED;
  return err;
}

bool Bitmap_TargetSize(const BitmapBase* b, int64_t w, int64_t h, int32_t* outWidth, int32_t* outHeight) {
  if (w <= 0 || h <= 0) return false;
  const int64_t tw = b->Thumb[0], th = b->Thumb[1];
  int64_t width = w, height = h;
  if (tw > 0 && th > 0) {
    // Compares the aspect ratios without dividing. A 200x100 picture in a 50x50 box gives 10000
    // against 5000, so the width fills the box and the height is (100 * 50 + 100) / 200 = 25. Half
    // the divisor is added to round to nearest. Small pictures are enlarged to the box as well.
    if (w * th < h * tw) {
      width = (w * th + h / 2) / h;
      height = th;
    } else {
      height = (h * tw + w / 2) / w;
      width = tw;
    }
  } else {
    // Rounds a 16.16 scale to nearest: 101 pixels at 0x18000 (1.5) become 152. Each axis is scaled
    // by itself, and a full Thumb box replaces this scale altogether.
    if (b->DefinedAt.x) width = (w * b->DefinedAt.x + 0x8000) >> 16;
    if (b->DefinedAt.y) height = (h * b->DefinedAt.y + 0x8000) >> 16;
  }
  if (tw > 0 && th > 0) {
    // A very thin picture keeps one pixel across.
    if (width < 1) width = 1;
    // 1000x1 in a 50x50 box rounds to a height of 0 and is raised to 1. Without a box a size that
    // rounds to 0 is refused below.
    if (height < 1) height = 1;
  }
  // The limit applies to the result, not the source: 8000x6000 passes with a 100x100 box, as
  // 100x75. On refusal the outputs are left untouched.
  if (width <= 0 || height <= 0 || width > BITMAP_MAX_SIDE || height > BITMAP_MAX_SIDE) return false;
  *outWidth = static_cast<int32_t>(width);
  *outHeight = static_cast<int32_t>(height);
  return true;
}

ErrorCode Bitmap_LoadStream(DataHolder* h, Stream* stream) {
  auto* b = reinterpret_cast<BitmapBase*>(h);
  DesktopBase* desk = Desk_Find(Data_Node(h));
  if (!desk || !stream) return ERR_INVALID_DATA;
  // Declared here because data may point into it, and the packet refers to those bytes until the
  // decoder is done.
  std::vector<uint8_t> store;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ErrorCode err = StreamBytes(stream, &store, &data, &size);
  if (err != ERR_NONE) return err;
  FourCC format = 0;
  const FourCC decoderClass = FindDecoder(desk, data, size, &format);
  if (!decoderClass) return ERR_INVALID_DATA;
  Node* decoder = Node_Create(Data_Node(h), decoderClass);
  if (!decoder) return ERR_INVALID_DATA;

  // Stays in force unless every step below succeeds, so each failure falls through to the one
  // release of the decoder.
  err = ERR_INVALID_DATA;
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  // Only the compressed format's code is given to the decoder; the picture size is taken from its
  // output.
  in.Video.Pixel.Flags = PF_FOURCC;
  in.Video.Pixel.FourCC = format;
  in.Video.Aspect = 0x10000;
  Packet packet{};
  packet.Data[0] = const_cast<uint8_t*>(data);
  packet.Length = static_cast<int32_t>(size);
  packet.RefTime = TICK_NOT_SET;
  const SingleCodecVmt* codec = SingleCodec_Vmt(decoder);
  const Packet* frame = nullptr;
  const PacketFormat* out = nullptr;
  if (codec->Open(decoder, &in) == ERR_NONE && codec->Send(decoder, &packet) == ERR_NONE &&
      codec->Receive(decoder, &frame, &out) == ERR_NONE && frame) {
    PacketFormat current{};
    // A decoder may deliver a frame without a format; its output pin is then asked for the current
    // one.
    if (!out && Node_Get(decoder, CODEC_OUTPUT | PARAM_PIN_FORMAT, &current, sizeof(current)) == ERR_NONE)
      out = &current;
    int32_t width = 0, height = 0;
    if (out && out->Type == PACKET_VIDEO &&
        Bitmap_TargetSize(b, out->Video.Width, out->Video.Height, &width, &height)) {
      // The frame comes from the decoder, so it must be converted before the decoder is released.
      ConvertInto(b, desk, out->Video, frame);
      err = ERR_NONE;
    }
  }
  Node_Release(decoder);
  if (err != ERR_NONE) return err;
  return Data_LoadStreamBase(h, stream);
}

void Canvas_GetStyleColors(Canvas* canvas, int32_t out[2]) {
  // -1 cannot be mistaken for a colour, since 0x00BBGGRR values are not negative.
  const Style* s = canvas ? Style_From(canvas->Style) : nullptr;
  out[0] = s ? static_cast<int32_t>(s->BackColor) : -1;
  out[1] = s ? static_cast<int32_t>(s->Color) : 0;
}

// Describes one bit of the gadget's Flags word as a param; MetaBit picks the bit, because all
// these params share the same storage.
#define DATA_BIT_PARAM(id, name, type, bit) \
  MetaName((id), (name)), MetaType((id), (type)), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

// Only the two activation slots differ from the window class named in MetaEnd, so no size is
// given.
const MetaEntry g_ApplicationClass[] = {
    MetaClass(CLASS_APPLICATION),
    MetaFlags(CFLAG_TRANSIENT),
    MetaText(CTEXT_NAME, u"application"),
    META_METHOD(GadgetVmt, Activate, AppActivate),
    META_METHOD(GadgetVmt, Deactivate, AppDeactivate),
    MetaEnd(CLASS_WINDOW),
};

// Two class blocks in one table: the first MetaEnd passes true and the bitmap block follows it.
// Data and Url share DataSourceChanged, and POPT_SKIP_UNCHANGED keeps setting the same text from
// reloading the content.
const MetaEntry g_DataHolderClasses[] = {
    MetaClass(CLASS_DATA_HOLDER),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_TRANSIENT),
    MetaSize<DataHolder>(),
    MetaVmtSize<DataHolderVmt>(),
    MetaDelete<DataDelete>(),
    MetaName(DATA_PARAM_DATA, u"Data"),
    MetaType(DATA_PARAM_DATA, TYPE_STRING),
    META_STORE_STRING(DATA_PARAM_DATA, DataHolder, Data),
    MetaOptions(DATA_PARAM_DATA, POPT_SKIP_UNCHANGED),
    MetaPostSet<DataSourceChanged>(DATA_PARAM_DATA),
    MetaName(DATA_PARAM_URL, u"URL"),
    MetaType(DATA_PARAM_URL, TYPE_STRING),
    META_STORE_STRING(DATA_PARAM_URL, DataHolder, Url),
    MetaOptions(DATA_PARAM_URL, POPT_SKIP_UNCHANGED),
    MetaPostSet<DataSourceChanged>(DATA_PARAM_URL),
    DATA_BIT_PARAM(DATA_PARAM_LOADED, u"Loaded", TYPE_BIT | TFLAG_NOTIFIES | TFLAG_READONLY, DATA_LOADED),
    MetaOptions(DATA_PARAM_LOADED, POPT_NO_SET),
    DATA_BIT_PARAM(DATA_PARAM_KEEP_LOADED, u"KeepLoaded", TYPE_BIT, DATA_KEEP_LOADED),
    META_METHOD(GadgetVmt, Activate, DataActivate),
    META_METHOD(GadgetVmt, Deactivate, DataDeactivate),
    META_METHOD(DataHolderVmt, Unload, DataUnloadBase),
    META_METHOD(DataHolderVmt, LoadStream, Data_LoadStreamBase),
    META_METHOD(DataHolderVmt, Load, Data_Load),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_BITMAP_BASE),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_TRANSIENT),
    MetaSize<BitmapBase>(),
    MetaVmtSize<BitmapBaseVmt>(),
    MetaCreate<BitmapCreate>(),
    MetaType(BITMAP_PARAM_DEFINED_AT, TYPE_POINT),
    META_STORE(BITMAP_PARAM_DEFINED_AT, TYPE_POINT, BitmapBase, DefinedAt),
    MetaName(BITMAP_PARAM_THUMB, u"Thumb"),
    MetaType(BITMAP_PARAM_THUMB, TYPE_POINT16),
    META_STORE(BITMAP_PARAM_THUMB, TYPE_POINT16, BitmapBase, Thumb),
    MetaName(BITMAP_PARAM_BACKGROUND, u"Background"),
    MetaType(BITMAP_PARAM_BACKGROUND, TYPE_RGB),
    META_STORE(BITMAP_PARAM_BACKGROUND, TYPE_RGB, BitmapBase, Background),
    MetaName(BITMAP_PARAM_MASK, u"Mask"),
    MetaType(BITMAP_PARAM_MASK, TYPE_RGB),
    META_STORE(BITMAP_PARAM_MASK, TYPE_RGB, BitmapBase, Mask),
    DATA_BIT_PARAM(BITMAP_PARAM_BORDER, u"Border", TYPE_BIT, BITMAP_BORDER),
    DATA_BIT_PARAM(BITMAP_PARAM_ALPHA_MAP, u"AlphaMap", TYPE_BIT, BITMAP_ALPHA_MAP),
    DATA_BIT_PARAM(BITMAP_PARAM_VMIRROR, u"VMirror", TYPE_BIT, BITMAP_VMIRROR),
    DATA_BIT_PARAM(BITMAP_PARAM_HMIRROR, u"HMirror", TYPE_BIT, BITMAP_HMIRROR),
    META_METHOD(DataHolderVmt, LoadStream, Bitmap_LoadStream),
    META_METHOD(BitmapBaseVmt, CreateSurface, BitmapCreateSurfaceBase),
    META_METHOD(BitmapBaseVmt, FinishSurface, BitmapFinishSurfaceBase),
    MetaEnd(CLASS_DATA_HOLDER),
};

#undef DATA_BIT_PARAM
