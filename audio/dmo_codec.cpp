// The codec node over a system decoder object: library binding, media type
// negotiation, packets in as media buffers, pictures or PCM out.
#include "audio/dmo_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/wma/wma_decoder.h"
#include "framework/device/cpu.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "platform/os/registry_store.h"

// Runs a system decoder object as a codec node: it binds a decoder library, negotiates input and
// output media types, feeds packets in as media buffers and hands out pictures or 16-bit PCM.
// Dmo_Create binds the library, Dmo_UpdateInput builds the object and its output buffers through
// Setup, Dmo_Process moves packets through them, and Dmo_Destroy takes everything down. DmoBuffer
// carries the data both ways; its count starts at zero, and the last Release puts it on its pool
// or deletes it. DmoCodec holds the shared state, and a null Object means nothing is decoded until
// a format is set up again.
class DmoBuffer final : public IMediaBufferLite {
 public:
  explicit DmoBuffer(DmoBuffer** pool) : pool_(pool) {}
  ~DmoBuffer() { TaskMem_Free(memory_); }

  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IMediaBuffer || iid == IID_IUnknown) {
      AddRef();
      *out = static_cast<IMediaBufferLite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override {
    ++refs_;
    return 0;
  }
  uint32_t Release() override {
    const int32_t left = --refs_;
    if (left > 0) return static_cast<uint32_t>(left);
    length_ = 0;
    if (pool_) {
      // The pool is a list linked through next_, last in, first out. memory_ and max_ are kept, so
      // the next user of the buffer saves an allocation when its data fits.
      next_ = *pool_;
      *pool_ = this;
    } else {
      delete this;
    }
    return 0;
  }
  HResult SetLength(uint32_t length) override {
    // The limit is the memory held, which in a reused buffer can be more than the size last asked
    // of Dmo_BufferAcquire.
    if (length > max_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HResult GetMaxLength(uint32_t* maxLength) override {
    if (!maxLength) return E_POINTER;
    *maxLength = max_;
    return S_OK;
  }
  HResult GetBufferAndLength(uint8_t** buffer, uint32_t* length) override {
    // Either pointer may be null. The memory still belongs to this object, and a later Reserve
    // that grows it makes the address stale.
    if (buffer) *buffer = memory_;
    if (length) *length = length_;
    return S_OK;
  }

  // Memory of at least size bytes; false when it cannot grow.
  bool Reserve(uint32_t size) {
    if (size <= max_) return true;
    // The new block is obtained before the old one is freed, so a failure leaves the buffer as it
    // was. The old contents are not copied: a buffer is grown before it is filled.
    auto* grown = static_cast<uint8_t*>(TaskMem_Alloc(size));
    if (!grown) return false;
    TaskMem_Free(memory_);
    memory_ = grown;
    max_ = size;
    return true;
  }
  DmoBuffer* TakeNext() {
    DmoBuffer* n = next_;
    next_ = nullptr;
    return n;
  }

 private:
  int32_t refs_ = 0;
  uint32_t length_ = 0;
  uint32_t max_ = 0;
  uint8_t* memory_ = nullptr;
  DmoBuffer** pool_;
  DmoBuffer* next_ = nullptr;
};

// Hands out an empty buffer with one reference, owned by the caller. With a pool, the most
// recently returned buffer is taken first and grown if too small: one that held 5000 bytes serves
// a 3000-byte packet as it is and is reallocated for 8000. Without a pool the last Release deletes
// the buffer. Null means a size below 1 or no memory.
IMediaBufferLite* Dmo_BufferAcquire(int32_t size, DmoBuffer** pool) {
  if (size < 1) return nullptr;
  DmoBuffer* b = pool ? *pool : nullptr;
  if (b) {
    *pool = b->TakeNext();
  } else {
    b = new (std::nothrow) DmoBuffer(pool);
    if (!b) return nullptr;
  }
  b->AddRef();
  (void)b->SetLength(0);
  if (!b->Reserve(static_cast<uint32_t>(size))) {
    // Dropping the one reference sends the buffer back to its pool, or deletes it if it has none,
    // so nothing leaks.
    b->Release();
    return nullptr;
  }
  return b;
}

void Dmo_BufferFreePool(DmoBuffer** pool) {
  // The pool lists idle buffers alone; one that a decoder still holds is not on it and is not
  // freed here. The link is taken before the delete because it lives inside the buffer.
  while (DmoBuffer* b = *pool) {
    *pool = b->TakeNext();
    delete b;
  }
}

namespace {

// The cast relies on the Codec base being the first member of DmoCodec.
DmoCodec* AsDmo(Codec* codec) { return reinterpret_cast<DmoCodec*>(codec); }

// Every call into a decoder object runs here: false when it threw.
template <class F>
bool Guarded(HResult* result, F&& call) {
  // The return value tells a throw from a refusal: a call that returns a failure code still gives
  // true, so a caller that needs success must test *result as well. During streaming a false
  // return makes the callers drop the object, as its state is then unknown.
  try {
    *result = call();
    return true;
  } catch (...) {
    *result = E_FAIL;
    return false;
  }
}

constexpr uint32_t kWmv2 = FOURCC("WMV2");
constexpr uint32_t kWmv3 = FOURCC("WMV3");
constexpr uint32_t kI420 = FOURCC("I420");
constexpr uint32_t kYuy2 = FOURCC("YUY2");
constexpr uint32_t kQtvoClass = FOURCC("QTVO");

const MetaEntry kWmaFileClass[] = {
    MetaClass(DMO_WMA_FILE_CLASS),
    MetaText(CTEXT_EXTENSIONS, u"wma:A"),
    MetaEnd(FOURCC("RASF")),
};
const MetaEntry kWmvFileClass[] = {
    MetaClass(DMO_WMV_FILE_CLASS),
    MetaText(CTEXT_EXTENSIONS, u"wm:V;wmv:V"),
    MetaEnd(FOURCC("RASF")),
};

// Available when one of the class's libraries is found; then the file
// class of its media registers too.
int Dmo_Probe(FourCC classId, const NodeVmt* vmt, int) {
  Context* context = vmt->Ctx;
  const NodeClass* record = Class_FromVmt(vmt);
  bool found = false;
  // The libraries with a direct creation function come first, then the COM ones, as in Dmo_Create.
  // The probe asks whether a file can be found and does not load it, so Dmo_Create can still fail
  // later.
  for (uint32_t text : {DMO_TEXT_DLL_DMO, DMO_TEXT_DLL_DMO_ALT, DMO_TEXT_DLL, DMO_TEXT_DLL_ALT}) {
    const char16_t* name = Class_GetText(record, text);
    if (name && *name && Platform_FindDll(context, name)) {
      found = true;
      break;
    }
  }
  if (!found) return ERR_NOT_SUPPORTED;
  if (classId == DMO_WMA_CLASS || classId == DMO_WMAV_CLASS) Class_Register(context, kWmaFileClass, nullptr);
  if (classId == DMO_WMV_CLASS || classId == DMO_WMS_CLASS || classId == DMO_WMVA_CLASS)
    Class_Register(context, kWmvFileClass, nullptr);
  if (classId == DMO_WMAV_CLASS) {
    const DeviceFacts* facts = Device_Of(context);
    const auto caps = static_cast<uint32_t>(Node_GetInt(&context->Base.Base, PLATFORM_CPU_CAPS));
    PlatRegKey key;
    // The voice decoder's setting is written just for version 9 on a processor with the XScale DSP
    // instructions. The result is ignored, since the class is usable without it.
    if (facts && facts->Wmv == 9 && (caps & CPU_XSCALE_DSP) &&
        PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows Media Player\\Codecs\\WMAVoice", true,
                        &key) == ERR_NONE)
      (void)PlatReg_WriteDword(&key, u"CPUPerformance", 1);
  }
  return 0;
}

void* LoadText(Node* node, uint32_t text) {
  const char16_t* name = Node_GetClassText(node, text);
  return name && *name ? Platform_LoadLibrary(name) : nullptr;
}

// The library handle goes in by address, and Dmo_Create tests it after the binds rather than
// before them. Optional functions may come back null, so their callers check the pointer.
template <class Fn>
Fn Bind(void** library, const char* name, bool optional) {
  void* fn = nullptr;
  Platform_GetProc(library, &fn, name, optional);
  return reinterpret_cast<Fn>(fn);
}

// Releases the decoder object (streaming resources first).
void DropObject(DmoCodec* d) {
  if (!d->Object) return;
  IMediaObjectLite* object = d->Object;
  // The pointer is cleared first, so the codec no longer refers to the object even if a call below
  // throws. The two calls are guarded separately: a fault while freeing resources does not skip
  // the Release.
  d->Object = nullptr;
  HResult r;
  (void)Guarded(&r, [&] { return object->FreeStreamingResources(); });
  (void)Guarded(&r, [&] { return static_cast<HResult>(object->Release()); });
}

// Everything a format set up: output buffers, media types, the prefix and the object.
void DropAll(DmoCodec* d) {
  // Works on a half-built codec too, which is how Dmo_UpdateInput cleans up after a failed Setup:
  // each part is either tested for null or reset to its empty state. Output buffers have no pool,
  // so their last Release deletes them.
  for (DecoderOutputBuffer& out : d->Outputs) {
    if (out.Buffer) out.Buffer->Release();
    out = DecoderOutputBuffer{};
  }
  d->NextOutput = 0;
  d->LastOutput = -1;
  DecoderType_Free(&d->InType);
  DecoderType_Free(&d->OutType);
  TaskMem_Free(d->Prefix);
  d->Prefix = nullptr;
  d->PrefixSize = 0;
  DropObject(d);
}

// True when the library creates decoders by its own exported function instead of through a class
// factory. Such video decoders also get the header prefix that VideoInputType builds.
bool DirectDecoder(const DmoCodec* d) { return d->CreateDmo || d->CreateDmoEx; }

IMediaObjectLite* MakeObject(DmoCodec* d, uint32_t code) {
  IMediaObjectLite* object = nullptr;
  HResult r;
  // The extended function needs a codec code; with code 0 the plain one is used. A failure here
  // ends the attempt, and the other ways are not tried.
  if (d->CreateDmoEx && code) {
    if (!Guarded(&r, [&] { return d->CreateDmoEx(code, &object); }) || !Succeeded(r)) return nullptr;
  } else if (d->CreateDmo) {
    if (!Guarded(&r, [&] { return d->CreateDmo(&object); }) || !Succeeded(r)) return nullptr;
  } else if (d->GetClassObject) {
    IClassFactoryLite* factory = nullptr;
    // The factory is needed for this one creation, so it is released below whether or not
    // CreateInstance succeeded.
    if (!Guarded(&r, [&] { return d->GetClassObject(d->Clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)); }) ||
        !Succeeded(r) || !factory)
      return nullptr;
    if (!Guarded(&r, [&] { return factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&object)); }) ||
        !Succeeded(r))
      object = nullptr;
    (void)Guarded(&r, [&] { return static_cast<HResult>(factory->Release()); });
  }
  return object;
}

// Set*Type under the guard: a fault is a refusal.
bool SetType(DmoCodec* d, bool input, const DecoderMediaType* type) {
  HResult r;
  IMediaObjectLite* o = d->Object;
  const bool ran = Guarded(&r, [&] { return input ? o->SetInputType(0, type, 0) : o->SetOutputType(0, type, 0); });
  return ran && Succeeded(r);
}

int32_t ExtraLength(const PacketFormat& in) { return in.Extra && in.ExtraLength > 0 ? in.ExtraLength : 0; }

ErrorCode VideoInputType(DmoCodec* d) {
  const PacketFormat& in = d->Base.InFormat;
  const VideoFormat& v = in.Video;
  int32_t extra = ExtraLength(in);
  const uint32_t fourcc = PixFmt_UpperFourCC(v.Pixel.FourCC);
  // For these two codecs no more than 4 bytes of the extra data are passed on, so 10 bytes become
  // 4. The shortened length then goes into the format block, biSize and the prefix alike.
  if ((fourcc == kWmv2 || fourcc == kWmv3) && extra > 4) extra = 4;
  DecoderMediaType& t = d->InType;
  t.MajorType = MEDIATYPE_Video;
  t.SubType = ComGuid_FromFourCC(v.Pixel.FourCC);
  t.FormatType = FORMAT_VideoInfo;
  if (!DecoderType_AllocFormat(&t, static_cast<uint32_t>(sizeof(VideoInfoHeader) + extra))) return ERR_OUT_OF_MEMORY;
  VideoInfoHeader vih{};
  vih.rcSource = {0, 0, v.Width, v.Height};
  vih.rcTarget = vih.rcSource;
  const int64_t imageSize = static_cast<int64_t>(v.Pixel.BitCount) * v.Width * v.Height / 8;
  // The frame time is in units of 100 ns: 25/1 gives 400000, and 30000/1001 gives 333666. Without
  // a valid rate both fields stay zero, which also avoids a division by zero. The bit rate is that
  // of the uncompressed picture, clamped to 32 bits.
  if (in.PacketRate.Num > 0 && in.PacketRate.Den > 0) {
    vih.AvgTimePerFrame = INT64_C(10000000) * in.PacketRate.Den / in.PacketRate.Num;
    vih.dwBitRate = static_cast<uint32_t>(std::clamp<int64_t>(imageSize * 8 * in.PacketRate.Num / in.PacketRate.Den, 0,
                                                              INT64_C(0xFFFFFFFF)));
  }
  BitmapInfoHeader& b = vih.bmiHeader;
  // The size counts the extra data that follows the header directly, so the decoder can find it
  // there.
  b.biSize = static_cast<uint32_t>(sizeof(BitmapInfoHeader) + extra);
  b.biWidth = v.Width;
  b.biHeight = v.Height;
  b.biPlanes = 1;
  b.biBitCount = static_cast<uint16_t>(v.Pixel.BitCount);
  b.biCompression = v.Pixel.FourCC;
  // Above version 9 the size is left at zero here; Dmo_Process writes the packet's length into the
  // prefix copy of this field instead.
  b.biSizeImage = d->Wmv > 9 ? 0 : static_cast<uint32_t>(std::max<int64_t>(imageSize, 0));
  std::memcpy(t.Format, &vih, sizeof vih);
  if (extra) std::memcpy(t.Format + sizeof vih, in.Extra, static_cast<size_t>(extra));
  if (!SetType(d, true, &t)) return ERR_INVALID_DATA;
  if (DirectDecoder(d)) {
    // The prefix is the bitmap header and its extra data, cut from the format block after the
    // leading VideoInfoHeader fields. Dmo_Process puts it before the data of every packet it
    // submits.
    d->PrefixSize = static_cast<int32_t>(sizeof(BitmapInfoHeader) + extra);
    d->Prefix = static_cast<uint8_t*>(TaskMem_Alloc(static_cast<size_t>(d->PrefixSize)));
    if (!d->Prefix) return ERR_OUT_OF_MEMORY;
    std::memcpy(d->Prefix, t.Format + offsetof(VideoInfoHeader, bmiHeader), static_cast<size_t>(d->PrefixSize));
  }
  return ERR_NONE;
}

enum class OutKind { Yuv, Rgb16, Rgb32, Other };

// Sorts an offered type by its bitmap header. The header is copied out before it is read, after
// its size is checked. Uncompressed 24-bit RGB gives Other and is passed over, while a compression
// code that is neither BI_RGB nor BI_BITFIELDS counts as Yuv.
OutKind KindOf(const DecoderMediaType& t) {
  if (!(t.FormatType == FORMAT_VideoInfo) || t.FormatSize < sizeof(VideoInfoHeader) || !t.Format) return OutKind::Other;
  VideoInfoHeader vih;
  std::memcpy(&vih, t.Format, sizeof vih);
  const BitmapInfoHeader& b = vih.bmiHeader;
  if (b.biCompression == BI_BITFIELDS || t.SubType == MEDIASUBTYPE_RGB565) return b.biBitCount == 16 ? OutKind::Rgb16 : OutKind::Other;
  if (b.biCompression == BI_RGB) return b.biBitCount == 32 ? OutKind::Rgb32 : OutKind::Other;
  return OutKind::Yuv;
}

// The output packet format of an RGB or YUV bitmap header (normalised
// from the header's bitmap form: compression and signed height).
void OutputFromHeader(PacketFormat* out, const PacketFormat& in, const BitmapInfoHeader& b) {
  Packet_FormatClear(out);
  out->Type = PACKET_VIDEO;
  out->PacketRate = in.PacketRate;
  VideoFormat& v = out->Video;
  v.Width = b.biWidth;
  v.Height = b.biHeight;
  v.Pixel.BitCount = b.biBitCount;
  v.Pixel.FourCC = b.biCompression;
  if (b.biCompression == BI_BITFIELDS) {
    // The masks are fixed at 5-6-5 and not read from the type, which fits because KindOf accepts
    // bit-field formats at 16 bits alone.
    v.Pixel.RMask = 0xF800;
    v.Pixel.GMask = 0x07E0;
    v.Pixel.BMask = 0x001F;
  }
  v.Aspect = ASPECT_ONE;
  Packet_FormatNormalize(out);
}

// Fills t with an RGB request after the screen's depth.
bool RgbRequest(DecoderMediaType* t, const VideoFormat& v, bool sixteen) {
  constexpr uint32_t kMasks[3] = {0xF800, 0x07E0, 0x001F};
  t->MajorType = MEDIATYPE_Video;
  t->SubType = sixteen ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB32;
  t->FormatType = FORMAT_VideoInfo;
  t->FixedSizeSamples = 1;
  // The 16-bit form carries its three colour masks, 12 bytes, right after the header, where
  // BI_BITFIELDS expects them. At 320x240 the picture size is 153600 bytes in 16 bits and 307200
  // in 32.
  if (!DecoderType_AllocFormat(t, static_cast<uint32_t>(sizeof(VideoInfoHeader) + (sixteen ? sizeof kMasks : 0))))
    return false;
  VideoInfoHeader vih{};
  vih.rcSource = {0, 0, v.Width, v.Height};
  vih.rcTarget = vih.rcSource;
  BitmapInfoHeader& b = vih.bmiHeader;
  b.biSize = sizeof(BitmapInfoHeader);
  b.biWidth = v.Width;
  b.biHeight = v.Height;
  b.biPlanes = 1;
  b.biBitCount = sixteen ? 16 : 32;
  b.biCompression = sixteen ? BI_BITFIELDS : BI_RGB;
  b.biSizeImage = static_cast<uint32_t>(v.Width * v.Height * (sixteen ? 2 : 4));
  t->SampleSize = b.biSizeImage;
  std::memcpy(t->Format, &vih, sizeof vih);
  if (sixteen) std::memcpy(t->Format + sizeof vih, kMasks, sizeof kMasks);
  return true;
}

// Settles the output type in two tries: one request built here, RGB or YUV, then a search of the
// types the decoder offers. On success OutFormat describes what was accepted and *yuv tells
// whether it is planar or packed YUV, which Setup needs to work out the buffer size.
ErrorCode VideoOutputType(DmoCodec* d, bool* yuv) {
  Codec* c = &d->Base;
  Context* context = c->Base.Vmt->Ctx;
  const DeviceFacts* facts = Device_Of(context);
  DeviceScreen screen{};
  Platform_GetScreen(context, &screen);
  const bool sixteen = screen.Bits == 16;
  const auto caps = static_cast<uint32_t>(Node_GetInt(&context->Base.Base, PLATFORM_CPU_CAPS));
  const bool qualcommOnly = facts && facts->Ver > 501 && Node_FindSingleton(context, kQtvoClass) && !(caps & CPU_WMMX);
  // RGB is asked for first just with a directly created decoder at version 10, unless the device
  // is one where the QTVO output is present and the processor lacks WMMX. Elsewhere YUV is tried
  // first.
  const bool askRgb = DirectDecoder(d) && d->Wmv == 10 && !qualcommOnly;
  const VideoFormat& v = c->InFormat.Video;
  DecoderMediaType& t = d->OutType;
  if (askRgb) {
    if (!RgbRequest(&t, v, sixteen)) return ERR_OUT_OF_MEMORY;
    if (SetType(d, false, &t)) {
      VideoInfoHeader vih;
      std::memcpy(&vih, t.Format, sizeof vih);
      OutputFromHeader(&c->OutFormat, c->InFormat, vih.bmiHeader);
      *yuv = false;
      return ERR_NONE;
    }
  } else {
    Packet_FormatClear(&c->OutFormat);
    c->OutFormat.Type = PACKET_VIDEO;
    c->OutFormat.PacketRate = c->InFormat.PacketRate;
    c->OutFormat.Video = v;
    c->OutFormat.Video.Palette = nullptr;
    c->OutFormat.Video.Pitch = v.Width;
    c->OutFormat.Video.Pixel = PixelFormat{PF_FOURCC, kI420, 16, 0, 0, 0, 0};
    t.MajorType = MEDIATYPE_Video;
    t.SubType = ComGuid_FromFourCC(kYuy2);
    t.FormatType = FORMAT_VideoInfo;
    t.FixedSizeSamples = 1;
    if (!DecoderType_AllocFormat(&t, sizeof(VideoInfoHeader))) return ERR_OUT_OF_MEMORY;
    VideoInfoHeader vih{};
    vih.rcSource = {0, 0, v.Width, v.Height};
    vih.rcTarget = vih.rcSource;
    vih.bmiHeader.biSize = sizeof(BitmapInfoHeader);
    vih.bmiHeader.biWidth = v.Width;
    vih.bmiHeader.biHeight = v.Height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 16;
    vih.bmiHeader.biCompression = kI420;
    vih.bmiHeader.biSizeImage = static_cast<uint32_t>(v.Width * v.Height * 3 / 2);
    std::memcpy(t.Format, &vih, sizeof vih);
    if (SetType(d, false, &t)) {
      *yuv = true;
      return ERR_NONE;
    }
  }
  // The decoder's own types: YUV (unless RGB was asked for), 16-bit RGB on
  // a 16-bit screen, then 32-bit RGB.
  DecoderType_Free(&t);
  // Other marks an empty slot. With YUV allowed on a 16-bit screen the order is Yuv, Rgb16, Rgb32;
  // after a refused RGB request on a 32-bit screen just Rgb32 is left.
  const OutKind order[3] = {askRgb ? OutKind::Other : OutKind::Yuv, sixteen ? OutKind::Rgb16 : OutKind::Other,
                            OutKind::Rgb32};
  for (OutKind want : order) {
    if (want == OutKind::Other) continue;
    // The list is walked from the start for each wanted kind, so preference goes by our order and
    // not the decoder's. It ends at the first result other than S_OK, such as the one for an index
    // past the last type.
    for (uint32_t i = 0;; ++i) {
      DecoderMediaType offered{};
      HResult r;
      if (!Guarded(&r, [&] { return d->Object->GetOutputType(0, i, &offered); }) || r != S_OK) {
        DecoderType_Free(&offered);
        break;
      }
      if (KindOf(offered) == want && SetType(d, false, &offered)) {
        VideoInfoHeader vih;
        std::memcpy(&vih, offered.Format, sizeof vih);
        OutputFromHeader(&c->OutFormat, c->InFormat, vih.bmiHeader);
        // Ownership of the format block moves to OutType, so this offered type must not be freed.
        // The requested type was freed before the search, so nothing is overwritten here that
        // still owns memory.
        t = offered;  // the record keeps the format
        *yuv = want == OutKind::Yuv;
        return ERR_NONE;
      }
      DecoderType_Free(&offered);
    }
  }
  return ERR_INVALID_DATA;
}

// Bytes of one picture of the output format.
uint32_t FrameSize(const VideoFormat& v, bool yuv) {
  // Pitch is in bytes. For YUV two chroma planes of half the pitch and half the height, rounded
  // up, are added: 320x240 gives 76800 + 2 x 19200 = 115200. SetPlanes uses the same layout.
  const int64_t luma = static_cast<int64_t>(v.Pitch) * v.Height;
  const int64_t size = yuv ? luma + 2 * (static_cast<int64_t>(v.Pitch / 2) * ((v.Height + 1) / 2)) : luma;
  return static_cast<uint32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
}

// Sets the compressed type as input, then 16-bit PCM as output, in that order. The minimum is four
// blocks' worth of PCM: blocks of 2000 bytes at 8000 bytes a second last a quarter of a second, so
// at 176400 PCM bytes a second one block is 44100 bytes and the minimum 176400, raised to
// DMO_MIN_AUDIO_OUTPUT if lower.
ErrorCode AudioTypes(DmoCodec* d, uint32_t* minimum) {
  Codec* c = &d->Base;
  const PacketFormat& in = c->InFormat;
  const AudioFormat& a = in.Audio;
  const auto* extra = static_cast<const uint8_t*>(in.Extra);
  int32_t extraLength = ExtraLength(in);
  uint8_t adjusted[12];
  WaveFormatEx wave{};
  wave.wFormatTag = static_cast<uint16_t>(a.FormatTag);
  wave.nChannels = static_cast<uint16_t>(a.Channels);
  wave.nSamplesPerSec = static_cast<uint32_t>(a.SampleRate);
  wave.nAvgBytesPerSec = static_cast<uint32_t>(in.ByteRate);
  wave.nBlockAlign = static_cast<uint16_t>(a.BlockAlign);
  wave.wBitsPerSample = static_cast<uint16_t>(a.Bits);
  if (a.FormatTag == 0x55 && !extraLength) {
    // The MPEG layer 3 extension: id 1, flags 2, block size 1, one frame per block, codec delay 1393.
    const uint8_t mp3[12] = {1, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0x71, 0x05};
    std::memcpy(adjusted, mp3, sizeof mp3);
    extra = adjusted;
    extraLength = 12;
    wave.nAvgBytesPerSec = 1152;
    wave.nBlockAlign = 1;
  } else if (a.FormatTag == 0x161 && extraLength == 10 && DirectDecoder(d) && d->Wmv == 9) {
    // The version 9 direct decoder gets the first 6 bytes moved up by two, with zeros around them:
    // two zero bytes, the six, two zero bytes. The length stays 10.
    std::memset(adjusted, 0, 10);
    std::memcpy(adjusted + 2, extra, 6);
    extra = adjusted;
  }
  wave.cbSize = static_cast<uint16_t>(extraLength);
  DecoderMediaType& t = d->InType;
  t.MajorType = MEDIATYPE_Audio;
  // A wave format's subtype is its tag placed in the first field of the common GUID, so the FourCC
  // helper serves for 0x161 as it does for a video code.
  t.SubType = ComGuid_FromFourCC(static_cast<uint32_t>(a.FormatTag));
  t.FixedSizeSamples = 1;
  t.FormatType = FORMAT_WaveFormatEx;
  if (!DecoderType_AllocFormat(&t, static_cast<uint32_t>(sizeof wave + extraLength))) return ERR_OUT_OF_MEMORY;
  std::memcpy(t.Format, &wave, sizeof wave);
  if (extraLength) std::memcpy(t.Format + sizeof wave, extra, static_cast<size_t>(extraLength));
  if (!SetType(d, true, &t)) return ERR_INVALID_DATA;

  Packet_FormatSetPcm(&c->OutFormat, &in, 16);
  WaveFormatEx pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = static_cast<uint16_t>(c->OutFormat.Audio.Channels);
  pcm.nSamplesPerSec = static_cast<uint32_t>(c->OutFormat.Audio.SampleRate);
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<uint16_t>(pcm.nChannels * 2);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  DecoderMediaType& o = d->OutType;
  o.MajorType = MEDIATYPE_Audio;
  o.SubType = ComGuid_FromFourCC(WAVE_FORMAT_PCM);
  o.FixedSizeSamples = 1;
  o.SampleSize = pcm.nBlockAlign;
  o.FormatType = FORMAT_WaveFormatEx;
  if (!DecoderType_AllocFormat(&o, sizeof pcm)) return ERR_INVALID_DATA;
  std::memcpy(o.Format, &pcm, sizeof pcm);
  if (!SetType(d, false, &o)) return ERR_INVALID_DATA;
  // A block's PCM, four times over.
  const int64_t perBlock = wave.nAvgBytesPerSec
                               ? static_cast<int64_t>(wave.nBlockAlign) * pcm.nAvgBytesPerSec / wave.nAvgBytesPerSec * 4
                               : 0;
  *minimum = static_cast<uint32_t>(std::clamp<int64_t>(perBlock, DMO_MIN_AUDIO_OUTPUT, INT32_MAX));
  return ERR_NONE;
}

// Builds object, types and buffers for the current input format. It returns at the first failure
// without undoing anything; Dmo_UpdateInput then calls DropAll. Input comes before output because
// the decoder's output types depend on its input.
ErrorCode Setup(DmoCodec* d) {
  Codec* c = &d->Base;
  const PacketFormat& in = c->InFormat;
  d->Video = in.Type == PACKET_VIDEO;
  const uint32_t code = d->Video ? (in.Video.Pixel.Flags & PF_FOURCC ? in.Video.Pixel.FourCC : 0)
                                 : static_cast<uint32_t>(in.Audio.FormatTag);
  d->Object = MakeObject(d, code);
  if (!d->Object) return ERR_INVALID_PARAM;
  uint32_t minimum = 0;
  bool rounded = false;
  if (d->Video) {
    if (const ErrorCode e = VideoInputType(d)) return e;
    bool yuv = false;
    if (const ErrorCode e = VideoOutputType(d, &yuv)) return e;
    VideoFormat& out = c->OutFormat.Video;
    if (d->Wmv == 9 && yuv && (out.Pitch & 3)) {
      // Rounds the pitch up to a multiple of 4, so 322 becomes 324. This must come before
      // FrameSize, and a decoder's own figure that is too small for the wider lines is then
      // replaced by ours.
      out.Pitch = (out.Pitch + 3) & ~3;
      rounded = true;
    }
    minimum = FrameSize(out, yuv);
    d->WrapMask = 1;
    d->WaitKey = 1;
  } else {
    if (const ErrorCode e = AudioTypes(d, &minimum)) return e;
    d->WrapMask = 0;
    d->WaitKey = 0;
  }
  // The decoder is asked after both types are set, as its answer depends on them. A reported zero
  // gives way to our minimum; above version 9 a reported size gets 4096 bytes of slack, so 115200
  // becomes 119296.
  uint32_t size = 0, alignment = 0;
  HResult r;
  if (!Guarded(&r, [&] { return d->Object->GetOutputSizeInfo(0, &size, &alignment); }) || !Succeeded(r))
    return ERR_INVALID_DATA;
  if (size == 0 || (rounded && size < minimum))
    size = minimum;
  else if (d->Wmv > 9)
    size = size > UINT32_MAX - 4096 ? UINT32_MAX : size + 4096;
  // Dmo_BufferAcquire takes a signed size, so a larger figure must stop here before the cast makes
  // it negative.
  if (size > INT32_MAX) return ERR_OUT_OF_MEMORY;
  // WrapMask is the last buffer index: video has two buffers, so that the previous picture
  // survives while the next is decoded, and audio has one.
  for (int i = 0; i <= d->WrapMask; ++i) {
    d->Outputs[i].Buffer = Dmo_BufferAcquire(static_cast<int32_t>(size), nullptr);
    if (!d->Outputs[i].Buffer) return ERR_OUT_OF_MEMORY;
  }
  d->NextOutput = 0;
  d->LastOutput = -1;
  (void)Guarded(&r, [&] { return d->Object->AllocateStreamingResources(); });  // a fault here is ignored
  return ERR_NONE;
}

void Discontinuity(DmoCodec* d) {
  HResult r;
  // A fault drops the object, so a caller that goes on using d->Object has to test it again
  // afterwards.
  if (!Guarded(&r, [&] { return d->Object->Discontinuity(0); })) DropObject(d);
}

// Points the output packet's planes into buffer.
void SetPlanes(DmoCodec* d, Packet* out, uint8_t* data) {
  for (int i = 0; i < MAXPLANES; ++i) out->Data[i] = nullptr;
  out->Data[0] = data;
  const VideoFormat& v = d->Base.OutFormat.Video;
  // I420 is split into three planes; other formats use Data[0] alone. At 320x240 with pitch 320
  // the second plane starts at byte 76800 and the third at 96000.
  if (d->Video && (v.Pixel.Flags & PF_FOURCC) && v.Pixel.FourCC == kI420) {
    out->Data[1] = data + static_cast<size_t>(v.Pitch) * v.Height;
    out->Data[2] = static_cast<uint8_t*>(out->Data[1]) + static_cast<size_t>(v.Pitch / 2) * ((v.Height + 1) / 2);
  }
}

}  // namespace

ErrorCode Dmo_Create(DmoCodec* d) {
  Codec* c = &d->Base;
  Node* node = &c->Base;
  c->UpdateInput = Dmo_UpdateInput;
  c->Flush = Dmo_Flush;
  c->Process = Dmo_Process;
  d->LastOutput = -1;
  d->Library = LoadText(node, DMO_TEXT_DLL_DMO);
  if (!d->Library) d->Library = LoadText(node, DMO_TEXT_DLL_DMO_ALT);
  // The plain creation function is the one a direct library must have; the other two are optional.
  d->CreateDmo = Bind<CreateCodecDmoFn>(&d->Library, "CreateCodecDMO", false);
  d->CreateDmoEx = Bind<CreateCodecDmoExFn>(&d->Library, "CreateCodecDMOEx", true);
  d->QueryUnload = Bind<QueryUnloadCodecDmoFn>(&d->Library, "QueryUnloadCodecDMO", true);
  if (!d->Library) {
    // The pointers are cleared before the COM route is tried, because DirectDecoder and MakeObject
    // choose by them and would otherwise call into a library that is not held.
    d->CreateDmo = nullptr;
    d->CreateDmoEx = nullptr;
    d->QueryUnload = nullptr;
    const char16_t* clsid = Node_GetClassText(node, DMO_TEXT_CLSID);
    Guid guid;
    if (clsid && Str_ToGuid(clsid, &guid)) {
      static_assert(sizeof guid == sizeof d->Clsid);
      std::memcpy(&d->Clsid, &guid, sizeof guid);
      d->Library = LoadText(node, DMO_TEXT_DLL);
      if (!d->Library) d->Library = LoadText(node, DMO_TEXT_DLL_ALT);
      d->GetClassObject = Bind<DllGetClassObjectFn>(&d->Library, "DllGetClassObject", false);
      d->CanUnloadNow = Bind<DllCanUnloadNowFn>(&d->Library, "DllCanUnloadNow", true);
    }
  }
  if (!d->Library) return ERR_NOT_SUPPORTED;
  const DeviceFacts* facts = Device_Of(node);
  // Without device facts version 10 is assumed, which selects the behaviour for newer decoders
  // throughout.
  d->Wmv = facts ? facts->Wmv : 10;
  return ERR_NONE;
}

void Dmo_Destroy(DmoCodec* d) {
  // The object goes first: releasing it lets it give back input buffers, which land in FreeInputs
  // and are freed next. The library is released last, since the object's code lives in it.
  DropAll(d);
  Dmo_BufferFreePool(&d->FreeInputs);
  if (!d->Library) return;
  // With neither query function the result stays S_OK and the library is freed. A throw leaves
  // E_FAIL, so the library then stays loaded.
  HResult r = S_OK;
  if (d->QueryUnload)
    (void)Guarded(&r, [&] { return d->QueryUnload(); });
  else if (d->CanUnloadNow)
    (void)Guarded(&r, [&] { return d->CanUnloadNow(); });
  // A library still in use stays loaded.
  if (r == S_OK) Platform_FreeLibrary(&d->Library);
  d->Library = nullptr;
}

ErrorCode Dmo_UpdateInput(Codec* codec) {
  DmoCodec* d = AsDmo(codec);
  // Everything from the old format goes first, even when the new one is empty or neither audio nor
  // video; in that case the codec is left without an object and the result is ERR_NONE.
  DropAll(d);
  ErrorCode result = ERR_NONE;
  const int32_t type = codec->InFormat.Type;
  if (d->Library && (type == PACKET_VIDEO || type == PACKET_AUDIO)) {
    result = Setup(d);
    if (result != ERR_NONE) DropAll(d);
  }
  Dmo_BufferFreePool(&d->FreeInputs);
  return result;
}

void Dmo_Flush(Codec* codec) {
  DmoCodec* d = AsDmo(codec);
  // Forgetting the last output keeps a picture from before the flush out of LastData and makes
  // Dmo_Resend refuse. Video then waits for a key packet, as the reference pictures are gone.
  d->LastOutput = -1;
  if (d->Video) d->WaitKey = 1;
  if (!d->Object) return;
  HResult r;
  if (!Guarded(&r, [&] { return d->Object->Discontinuity(0); }) ||
      !Guarded(&r, [&] { return d->Object->Flush(); }))
    DropObject(d);
}

// Submits a packet, if there is one, and then tries to collect one output. ERR_NONE means
// PendingPacket holds a result; ERR_NEED_MORE_DATA means the decoder has none now. A null packet
// skips the input part and just collects what is still inside. A throw from the decoder drops the
// object, and later calls return ERR_NOT_SUPPORTED.
int Dmo_Process(Codec* codec, const Packet* packet, const FlowState* state) {
  DmoCodec* d = AsDmo(codec);
  if (!d->Object) return ERR_NOT_SUPPORTED;
  const int32_t dropLevel = state ? state->DropLevel : DROP_NONE;
  HResult r;
  if (packet) {
    // A very late packet is not decoded at all. The decoder is told of the gap, and since later
    // pictures may refer to the missing one, video resumes at a key packet.
    if (dropLevel >= DROP_VERY_LATE) {
      Discontinuity(d);
      if (d->Video) d->WaitKey = 1;
      return ERR_NONE;
    }
    uint32_t status = 0;
    const bool statusRan = Guarded(&r, [&] { return d->Object->GetInputStatus(0, &status); });
    if (!statusRan) {
      DropObject(d);
      return ERR_NOT_SUPPORTED;
    }
    // A decoder that does not accept data, or cannot say so, is told of a discontinuity, just as
    // for a packet marked with one. That call can drop the object, hence the test after it.
    if ((packet->Key & PACKET_DISCONTINUITY) || !Succeeded(r) || !(status & DMO_INPUT_STATUSF_ACCEPT_DATA)) {
      Discontinuity(d);
      if (!d->Object) return ERR_NOT_SUPPORTED;
    }
    uint32_t flags = 0;
    if (packet->Key & (PACKET_KEY | PACKET_COVER)) flags |= DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
    else if (d->WaitKey) return ERR_NEED_MORE_DATA;
    int64_t time = 0;
    if (packet->RefTime != TICK_NOT_SET) {
      flags |= DMO_INPUT_DATA_BUFFERF_TIME;
      time = Wma_TickToTime(packet->RefTime);
    }
    const int32_t length = std::max(packet->Length, 0);
    // Written as a subtraction so that the check itself cannot overflow; the sum below then fits a
    // signed 32-bit size.
    if (length > INT32_MAX - d->PrefixSize) return ERR_INVALID_DATA;
    IMediaBufferLite* buffer = Dmo_BufferAcquire(d->PrefixSize + length, &d->FreeInputs);
    if (!buffer) return ERR_OUT_OF_MEMORY;
    uint8_t* memory = nullptr;
    (void)buffer->GetBufferAndLength(&memory, nullptr);
    if (d->PrefixSize) {
      std::memcpy(memory, d->Prefix, static_cast<size_t>(d->PrefixSize));
      if (d->Wmv > 9) {
        // Each packet has its own size, so the field is patched in the buffer's copy, leaving the
        // stored prefix unchanged.
        const auto imageSize = static_cast<uint32_t>(length);
        std::memcpy(memory + offsetof(BitmapInfoHeader, biSizeImage), &imageSize, sizeof imageSize);
      }
    }
    if (length) std::memcpy(memory + d->PrefixSize, packet->Data[0], static_cast<size_t>(length));
    (void)buffer->SetLength(static_cast<uint32_t>(d->PrefixSize + length));
    const bool ran = Guarded(&r, [&] { return d->Object->ProcessInput(0, buffer, flags, time, 0); });
    // Gives up our reference. If the decoder kept its own, the buffer returns to FreeInputs when
    // the decoder releases it; otherwise it goes back at once.
    buffer->Release();
    if (!ran) {
      DropObject(d);
      return ERR_NOT_SUPPORTED;
    }
  }
  if (dropLevel >= DROP_LATE) {
    // With a null buffer and the discard flag the decoder may throw away its pending output
    // instead of writing it. Its result code is not looked at; just a throw matters.
    DecoderOutputBuffer discard{};
    uint32_t status = 0;
    if (!Guarded(&r, [&] { return d->Object->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &discard, &status); })) {
      DropObject(d);
      return ERR_NOT_SUPPORTED;
    }
  }
  for (;;) {
    DecoderOutputBuffer& out = d->Outputs[d->NextOutput];
    if (!out.Buffer) return ERR_NEED_MORE_DATA;
    (void)out.Buffer->SetLength(0);
    out.Status = 0;
    out.TimeStamp = 0;
    out.TimeLength = 0;
    uint32_t status = 0;
    if (!Guarded(&r, [&] { return d->Object->ProcessOutput(0, 1, &out, &status); })) {
      DropObject(d);
      return ERR_NOT_SUPPORTED;
    }
    uint8_t* data = nullptr;
    uint32_t produced = 0;
    (void)out.Buffer->GetBufferAndLength(&data, &produced);
    // S_FALSE, a failure code and an empty buffer are treated alike: there is nothing to deliver.
    if (r != S_OK || produced == 0) return ERR_NEED_MORE_DATA;
    if (dropLevel >= DROP_LATE) {
      if (codec->Out.Node_ && codec->OutProcess) {
        // For output that is too late, the next node gets a null packet with DROP_LATE in place of
        // the data. The loop then goes on until the decoder has nothing more.
        const FlowState dropped{DROP_LATE, TICK_NOT_SET};
        (void)codec->OutProcess(codec->Out.Node_, nullptr, &dropped);
      }
      continue;
    }
    if (d->PrefixSize) {
      // Decoders fed with a header prefix put the picture's offset in the first word.
      uint32_t offset = 0;
      if (produced >= sizeof offset) std::memcpy(&offset, data, sizeof offset);
      // The offset comes from the decoder's data, so it is checked against the bytes produced
      // before the pointer moves. With 115204 bytes and an offset of 4, the picture is the 115200
      // bytes from byte 4.
      if (produced < sizeof offset || offset > produced) return ERR_INVALID_DATA;
      data += offset;
      produced -= offset;
    }
    Packet& pending = codec->PendingPacket;
    // LastData gets the previous picture's planes when that picture is in the other buffer. With
    // audio's single buffer both indexes are 0, and after a flush LastOutput is -1; in both cases
    // the planes are null.
    if (d->LastOutput >= 0 && d->LastOutput != d->NextOutput && d->Outputs[d->LastOutput].Buffer) {
      uint8_t* last = nullptr;
      (void)d->Outputs[d->LastOutput].Buffer->GetBufferAndLength(&last, nullptr);
      Packet previous{};
      SetPlanes(d, &previous, last);
      std::memcpy(pending.LastData, previous.Data, sizeof pending.LastData);
    } else {
      for (void*& plane : pending.LastData) plane = nullptr;
    }
    SetPlanes(d, &pending, data);
    pending.Length = static_cast<int32_t>(produced);
    pending.Key = 0;
    pending.RefTime = (out.Status & DMO_OUTPUT_DATA_BUFFERF_TIME) ? Wma_TimeToTick(out.TimeStamp) : TICK_NOT_SET;
    d->LastOutput = d->NextOutput;
    // With WrapMask 1 the index runs 0, 1, 0, 1; with 0 it stays 0. The data just delivered lies
    // in the buffer itself, so it holds until that buffer's turn comes round again.
    d->NextOutput = (d->NextOutput + 1) & d->WrapMask;
    d->WaitKey = 0;
    return ERR_NONE;
  }
}

ErrorCode Dmo_Resend(DmoCodec* d) {
  Codec* c = &d->Base;
  // Needs a picture delivered since the last flush or format change. Its planes lie in the
  // LastOutput buffer, which for video is not the one decoded into next.
  if (d->LastOutput < 0 || !c->Out.Node_ || !c->OutProcess || !c->PendingPacket.Data[0]) return ERR_INVALID_DATA;
  Packet again = c->PendingPacket;
  // The copy goes out without a time and with the uncounted marker, so the repeat does not pass
  // for a new timed picture; PendingPacket keeps its own time.
  again.RefTime = TICK_NOT_SET;
  const FlowState uncounted{DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED};
  return c->OutProcess(c->Out.Node_, &again, &uncounted);
}

// The library and class texts shared by the concrete classes, with the probe that reads them. A
// null text stands for a library the class does not have; Dmo_Probe and LoadText skip it.
#define DMO_CLASS_TEXTS(dmo, dmoAlt, dll, dllAlt, clsid)                                                  \
  MetaText(DMO_TEXT_DLL, dll), MetaText(DMO_TEXT_DLL_DMO, dmo), MetaText(DMO_TEXT_CLSID, clsid),         \
      MetaText(DMO_TEXT_DLL_ALT, dllAlt), MetaText(DMO_TEXT_DLL_DMO_ALT, dmoAlt), MetaProbe<Dmo_Probe>()

// The abstract first class supplies the size and the create and delete functions, and the concrete
// ones add names, content types and libraries. Priority 905 puts the advanced profile class ahead
// of the general WMV class, at 900, for the types both list. FLOW_RESEND is handled by the three
// video classes alone. Every record but the last ends with a true argument, so a class added at
// the end has to move it along.
const MetaEntry g_DmoCodecClasses[] = {
    MetaClass(DMO_CODEC_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<DmoCodec>(),
    MetaCreate<Dmo_Create>(),
    MetaDelete<Dmo_Destroy>(),
    MetaEnd(CODEC_CLASS, true),

    // Below the built-in decoders (the default priority), so that they win
    // wherever one exists.
    MetaClass(DMO_WMV_CLASS),
    MetaText(CTEXT_NAME, u"DMO WMV"),
    MetaPriority(900),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/mp43,vcodec/mp42,vcodec/mpeg3,vcodec/wmv1,vcodec/wmv2,vcodec/wmv3,vcodec/wmvp,vcodec/wvp2,"
             u"vcodec/wvc1,vcodec/wmva,vcodec/mss2"),
    DMO_CLASS_TEXTS(u"wmvdecoder.dll", u"wmv9decoder.dll", u"wmvdecod.dll", u"wmvdmod.dll",
                    u"82d353df-90bd-4382-8bc2-3f6192b76e34"),
    MetaEvent<Dmo_Resend>(FLOW_RESEND),
    MetaEnd(DMO_CODEC_CLASS, true),

    MetaClass(DMO_WMS_CLASS),
    MetaText(CTEXT_NAME, u"DMO WMV Screen"),
    MetaPriority(900),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/mss2,vcodec/mss1"),
    DMO_CLASS_TEXTS(nullptr, nullptr, u"wmvsdecd.dll", u"wmsdmod.dll", u"7BAFB3B1-D8F4-4279-9253-27DA423108DE"),
    MetaEvent<Dmo_Resend>(FLOW_RESEND),
    MetaEnd(DMO_CODEC_CLASS, true),

    MetaClass(DMO_WMVA_CLASS),
    MetaText(CTEXT_NAME, u"DMO WMV Advanced profile"),
    MetaPriority(905),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/wvp2,vcodec/wmva,vcodec/wvc1"),
    DMO_CLASS_TEXTS(nullptr, nullptr, u"wmvadvd.dll", nullptr, u"03BE3AC4-84B7-4E0E-A78D-D3524E60395A"),
    MetaEvent<Dmo_Resend>(FLOW_RESEND),
    MetaEnd(DMO_CODEC_CLASS, true),

    MetaClass(DMO_WMA_CLASS),
    MetaText(CTEXT_NAME, u"DMO WMA"),
    MetaPriority(900),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0160,acodec/0x0161,acodec/0x0162,acodec/0x0163,acodec/0x000A"),
    DMO_CLASS_TEXTS(u"wmadecoder.dll", u"wma9prodecoder.dll", u"wmadmod.dll", nullptr,
                    u"2eeb4adf-4578-4d10-bca7-bb955f56320a"),
    MetaEnd(DMO_CODEC_CLASS, true),

    MetaClass(DMO_WMAV_CLASS),
    MetaText(CTEXT_NAME, u"DMO WMA Voice"),
    MetaPriority(900),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x000A"),
    DMO_CLASS_TEXTS(u"wmavdecoder.dll", nullptr, u"wmspdmod.dll", u"wmsdmod.dll",
                    u"874131cb-4ecc-443b-8948-746b89595d20"),
    MetaEnd(DMO_CODEC_CLASS, true),

    MetaClass(DMO_MP3_CLASS),
    MetaText(CTEXT_NAME, u"DMO MP3"),
    MetaPriority(900),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0055"),
    DMO_CLASS_TEXTS(nullptr, nullptr, u"mp3dmod.dll", nullptr, u"6b928210-84e7-4930-9b33-1eb6f02b526e"),
    MetaEnd(DMO_CODEC_CLASS),
};
