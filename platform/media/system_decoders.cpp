// Decoder objects over GStreamer's decoder elements. One object decodes one
// stream: its input type becomes caps (codec data from the format's extra
// bytes), a decoder element is chosen for them, and a pipeline
// <decoder> ! <converter> ! appsink delivers I420 pictures or interleaved
// 16-bit PCM. Input is pushed through a source pad of the object's own on
// the caller's thread, so every output of an input waits in the sink when
// ProcessInput returns (the object then answers ProcessOutput at once, as a
// decoder object does). An error posted on the pipeline's bus is a fault
// of the call that caused it (thrown; the bridge guards every call).
#include "platform/media/system_decoders.h"

// The cast macros are plain casts and the reference counts real functions:
// nothing here may call GStreamer but through its table.
#define G_DISABLE_CAST_CHECKS
#define GST_DISABLE_MINIOBJECT_INLINE_FUNCTIONS
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/decoder_object.h"
#include "platform/media/modules.h"
#include "platform/os/system_library.h"

namespace {

// GStreamer (with GLib) is not linked: its functions and the two type
// values used are resolved when the media framework is first wanted
// (platform/os/system_library.h), so a start that does not need it loads
// neither it nor the libraries it loads in turn. The core's, GLib's and the
// video library's names are found through the video library, which loads
// them; the app sink's through its own.
// clang-format off
#define PLAT_GST_FUNCTIONS(X)                                                                                        \
  X(g_error_free) X(g_list_sort) X(g_object_set) X(gst_bin_add_many) X(gst_buffer_map) X(gst_buffer_new_memdup)      \
  X(gst_buffer_unmap) X(gst_buffer_unref) X(gst_bus_pop_filtered) X(gst_caps_new_empty_simple)                       \
  X(gst_caps_new_simple) X(gst_caps_set_simple) X(gst_caps_unref) X(gst_element_factory_create)                      \
  X(gst_element_factory_list_filter) X(gst_element_factory_list_get_elements) X(gst_element_factory_make)            \
  X(gst_element_get_bus) X(gst_element_get_static_pad) X(gst_element_link_many) X(gst_element_set_state)             \
  X(gst_event_new_caps) X(gst_event_new_flush_start) X(gst_event_new_flush_stop) X(gst_event_new_segment)            \
  X(gst_event_new_stream_start) X(gst_init_check) X(gst_message_parse_error) X(gst_message_unref) X(gst_object_ref)  \
  X(gst_object_unref) X(gst_pad_link) X(gst_pad_new) X(gst_pad_push) X(gst_pad_push_event) X(gst_pad_set_active)     \
  X(gst_pipeline_new) X(gst_plugin_feature_list_free) X(gst_plugin_feature_rank_compare_func)                        \
  X(gst_sample_get_buffer) X(gst_sample_get_caps) X(gst_sample_unref) X(gst_segment_init)                            \
  X(gst_util_set_object_arg) X(gst_video_frame_map) X(gst_video_frame_unmap) X(gst_video_info_from_caps)             \
  X(_gst_fraction_type) X(_gst_buffer_type)
// clang-format on

#define PLAT_GST_APP_FUNCTIONS(X) X(gst_app_sink_try_pull_sample)

// One slot per name of the list above. The same list also builds kNames in GstTable(), so slots
// and names share one order and a function is added in one place only.
struct GstApi {
  PLAT_GST_FUNCTIONS(PLAT_LIBRARY_SLOT)
};
struct GstAppApi {
  PLAT_GST_APP_FUNCTIONS(PLAT_LIBRARY_SLOT)
};

// Null when the table could not be had, which GstLoaded() tests. Gst() and GstApp() dereference
// the pointer without a test, so GstLoaded() must have answered true before either is used.
const GstApi* GstTable() {
  static constexpr const char* kNames[] = {PLAT_GST_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<GstApi>(VELMORA_GSTVIDEO_LIBRARY, kNames);
}
const GstAppApi* GstAppTable() {
  static constexpr const char* kNames[] = {PLAT_GST_APP_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<GstAppApi>(VELMORA_GSTAPP_LIBRARY, kNames);
}

// Whether both libraries could be had.
bool GstLoaded() { return GstTable() && GstAppTable(); }

// The tables once GstLoaded() answered true.
const GstApi& Gst() { return *GstTable(); }
const GstAppApi& GstApp() { return *GstAppTable(); }

// Counts living decoder objects: the constructor adds one, the destructor takes one away, and
// DllCanUnloadNow answers S_OK only at zero.
std::atomic<int> g_liveObjects{0};

// Packs four characters with the first in the lowest byte, the order a FOURCC has in a
// little-endian format header: "MP43" gives 0x3334504D. The array reference of five makes any
// literal of another length a compile error.
constexpr uint32_t Code(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Raises the letters a to z byte by byte and leaves digits and other bytes alone, so "wmv3" and
// "WMV3" compare equal. Format headers carry either spelling.
uint32_t UpperCode(uint32_t code) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (code >> (8 * i)) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    out |= c << (8 * i);
  }
  return out;
}

// Caps of a video FOURCC (no size or codec data yet); NULL when unknown.
GstCaps* VideoCaps(uint32_t fourcc) {
  // The tables below are written in capitals, so the code is raised once here and compared exactly
  // afterwards.
  const uint32_t code = UpperCode(fourcc);
  struct Wmv {
    uint32_t Code;
    int Version;
    const char* Format;
  };
  // The version alone does not tell these apart: five of the codes share version 3, and the format
  // string carries the difference to the decoder.
  static const Wmv kWmv[] = {{Code("WMV1"), 1, "WMV1"}, {Code("WMV2"), 2, "WMV2"}, {Code("WMV3"), 3, "WMV3"},
                             {Code("WMVP"), 3, "WMVP"}, {Code("WVC1"), 3, "WVC1"}, {Code("WMVA"), 3, "WMVA"},
                             {Code("WVP2"), 3, "WVP2"}};
  for (const Wmv& w : kWmv)
    if (w.Code == code)
      return Gst().gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, w.Version, "format", G_TYPE_STRING,
                                       w.Format, nullptr);
  struct MsMpeg {
    uint32_t Code;
    int Version;
  };
  // Two codes may name one version: MP43 and MPG3 both give 43, while MPG4 gives 41 in spite of
  // its name.
  static const MsMpeg kMsMpeg[] = {{Code("MP43"), 43}, {Code("MPG3"), 43}, {Code("MP42"), 42}, {Code("MPG4"), 41}};
  for (const MsMpeg& m : kMsMpeg)
    if (m.Code == code)
      return Gst().gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, m.Version, nullptr);
  // The screen codecs: GStreamer names them as Windows Media video of
  // versions 1 and 3 told apart by their format.
  if (code == Code("MSS1") || code == Code("MSS2"))
    return Gst().gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, code == Code("MSS1") ? 1 : 3, "format",
                                     G_TYPE_STRING, code == Code("MSS1") ? "MSS1" : "MSS2", nullptr);
  return nullptr;
}

// Caps of an audio format tag (no rate or codec data yet); NULL when unknown.
GstCaps* AudioCaps(uint32_t tag) {
  // The caller owns the caps returned and has to release them or hand them on. Rate, channels and
  // codec data are added in SetInputType; Backed() asks with these bare caps.
  switch (tag) {
    case 0x160: return Gst().gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 1, nullptr);
    case 0x161: return Gst().gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 2, nullptr);
    case 0x162: return Gst().gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 3, nullptr);
    case 0x163: return Gst().gst_caps_new_simple("audio/x-wma", "wmaversion", G_TYPE_INT, 4, nullptr);
    case 0x00A: return Gst().gst_caps_new_empty_simple("audio/x-wms");
    case 0x055:
      return Gst().gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 3, "parsed",
                                       G_TYPE_BOOLEAN, TRUE, nullptr);
    default: return nullptr;
  }
}

// The best decoder element for caps, or NULL.
GstElementFactory* FindDecoder(GstCaps* caps) {
  // Elements ranked below marginal are left out, so a decoder the framework ranks as not for
  // automatic use is never picked.
  GList* all = Gst().gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
  // The last argument asks for an intersection, not a subset: a decoder fits when its sink pad
  // could take some form of these caps. That lets the bare caps of Backed() match before size or
  // rate is known.
  GList* fit = Gst().gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fit = Gst().g_list_sort(fit, Gst().gst_plugin_feature_rank_compare_func);
  // The sort puts the highest rank first, so the head is the best. It gets a reference of its own
  // because freeing the lists drops theirs; the caller releases it. The caps stay the caller's.
  GstElementFactory* best = fit ? GST_ELEMENT_FACTORY(Gst().gst_object_ref(fit->data)) : nullptr;
  Gst().gst_plugin_feature_list_free(fit);
  Gst().gst_plugin_feature_list_free(all);
  return best;
}

// Takes over the caps and releases them, so a call can be written as HasDecoder(VideoCaps(code)).
// Null caps, from a code the tables do not know, count as no decoder.
bool HasDecoder(GstCaps* caps) {
  if (!caps) return false;
  GstElementFactory* f = FindDecoder(caps);
  Gst().gst_caps_unref(caps);
  if (!f) return false;
  Gst().gst_object_unref(f);
  return true;
}

// One decoded picture or one piece of PCM waiting for ProcessOutput. Read counts the bytes already
// handed out, as PCM may leave in several parts.
struct Output {
  std::vector<uint8_t> Data;
  size_t Read = 0;
  int64_t Time = -1;  // 100 ns, -1 none
};

// The calls follow an order: SetInputType picks caps_ and factory_, SetOutputType sets outputSet_,
// and only then may Build make the pipeline. ProcessInput pushes into src_ and drains sink_ into
// outputs_, which ProcessOutput empties from the front. A new or cleared input type tears all of
// it down.
class GstDecoderObject final : public IMediaObjectLite {
 public:
  GstDecoderObject() { ++g_liveObjects; }

  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IMediaObject || iid == IID_IUnknown) {
      // The pointer handed out counts as a reference, which the caller gives back with Release.
      AddRef();
      *out = static_cast<IMediaObjectLite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs_); }
  uint32_t Release() override {
    // The count is kept in a local because the object may be gone after the delete, and refs_ with
    // it.
    const int left = --refs_;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }

  HResult GetOutputType(uint32_t stream, uint32_t index, DecoderMediaType* type) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (!caps_) return DMO_E_TYPE_NOT_SET;
    if (!type) return E_POINTER;
    // One output type is offered per stream, so an enumeration ends at index 1.
    if (index > 0) return DMO_E_NO_MORE_ITEMS;
    *type = DecoderMediaType{};
    if (video_) {
      type->MajorType = MEDIATYPE_Video;
      type->SubType = ComGuid_FromFourCC(Code("I420"));
      type->FormatType = FORMAT_VideoInfo;
      type->FixedSizeSamples = 1;
      if (!DecoderType_AllocFormat(type, sizeof(VideoInfoHeader))) return E_OUTOFMEMORY;
      VideoInfoHeader vih{};
      vih.bmiHeader.biSize = sizeof(BitmapInfoHeader);
      vih.bmiHeader.biWidth = width_;
      vih.bmiHeader.biHeight = height_;
      vih.bmiHeader.biPlanes = 1;
      // I420 takes 12 bits a pixel: 8 for luma, and two chroma planes at a quarter of the size add
      // 2 each.
      vih.bmiHeader.biBitCount = 12;
      vih.bmiHeader.biCompression = Code("I420");
      vih.bmiHeader.biSizeImage = FrameBytes();
      std::memcpy(type->Format, &vih, sizeof vih);
    } else {
      type->MajorType = MEDIATYPE_Audio;
      type->SubType = ComGuid_FromFourCC(1);
      type->FormatType = FORMAT_WaveFormatEx;
      type->FixedSizeSamples = 1;
      if (!DecoderType_AllocFormat(type, sizeof(WaveFormatEx))) return E_OUTOFMEMORY;
      WaveFormatEx w{};
      w.wFormatTag = 1;
      w.nChannels = static_cast<uint16_t>(channels_);
      w.nSamplesPerSec = static_cast<uint32_t>(rate_);
      w.wBitsPerSample = 16;
      // Two bytes a sample for each channel: stereo at 44100 gives a block of 4 bytes and 176400
      // bytes a second.
      w.nBlockAlign = static_cast<uint16_t>(channels_ * 2);
      w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
      std::memcpy(type->Format, &w, sizeof w);
    }
    return S_OK;
  }

  HResult SetInputType(uint32_t stream, const DecoderMediaType* type, uint32_t flags) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (flags & DMO_SET_TYPEF_CLEAR) {
      Teardown();
      return S_OK;
    }
    if (!type || !type->Format) return E_POINTER;
    GstCaps* caps = nullptr;
    if (type->MajorType == MEDIATYPE_Video && type->FormatType == FORMAT_VideoInfo &&
        type->FormatSize >= sizeof(VideoInfoHeader)) {
      VideoInfoHeader vih;
      std::memcpy(&vih, type->Format, sizeof vih);
      caps = VideoCaps(vih.bmiHeader.biCompression);
      // The limit of 16384 a side keeps FrameBytes within an int: the largest picture takes
      // 402653184 bytes. The caps are ours by now, so a refusal releases them.
      if (!caps || vih.bmiHeader.biWidth <= 0 || vih.bmiHeader.biWidth > 16384 || vih.bmiHeader.biHeight == 0 ||
          std::abs(vih.bmiHeader.biHeight) > 16384) {
        if (caps) Gst().gst_caps_unref(caps);
        return DMO_E_TYPE_NOT_ACCEPTED;
      }
      width_ = vih.bmiHeader.biWidth;
      // The sign of a bitmap height tells only the order of the rows, so the size is taken without
      // it.
      height_ = std::abs(vih.bmiHeader.biHeight);
      Gst().gst_caps_set_simple(caps, "width", G_TYPE_INT, width_, "height", G_TYPE_INT, height_, nullptr);
      // The frame time is in units of 100 ns, so the rate is the fraction 10000000 over it: 333333
      // gives about 30 pictures a second. A time of zero sets no rate, and one too large for the
      // int of a fraction is clamped.
      if (vih.AvgTimePerFrame > 0)
        Gst().gst_caps_set_simple(caps, "framerate", *Gst()._gst_fraction_type, 10000000,
                                  static_cast<int>(std::min<int64_t>(vih.AvgTimePerFrame, INT32_MAX)), nullptr);
      // All bytes of the format behind the fixed header are the codec's own data.
      SetCodecData(caps, type->Format + sizeof vih, type->FormatSize - sizeof vih);
      video_ = true;
    } else if (type->MajorType == MEDIATYPE_Audio && type->FormatType == FORMAT_WaveFormatEx &&
               type->FormatSize >= sizeof(WaveFormatEx)) {
      WaveFormatEx w;
      std::memcpy(&w, type->Format, sizeof w);
      caps = AudioCaps(w.wFormatTag);
      if (!caps || !w.nChannels || !w.nSamplesPerSec) {
        if (caps) Gst().gst_caps_unref(caps);
        return DMO_E_TYPE_NOT_ACCEPTED;
      }
      // Output is stereo at most, while the caps below keep the stream's true channel count for
      // the decoder. With 6 channels in, Build asks the sink for 2 and audioconvert mixes them
      // down.
      channels_ = std::min<int>(w.nChannels, 2);
      rate_ = static_cast<int>(w.nSamplesPerSec);
      // The bit rate is worked out in 64 bits and clamped, since the caps field is an int: 16000
      // bytes a second give 128000. Streams that state no sample depth are described as 16 bits.
      Gst().gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate_, "channels", G_TYPE_INT, static_cast<int>(w.nChannels),
                                "block_align", G_TYPE_INT, static_cast<int>(w.nBlockAlign), "bitrate", G_TYPE_INT,
                                static_cast<int>(std::min<uint64_t>(uint64_t{w.nAvgBytesPerSec} * 8, INT32_MAX)),
                                "depth", G_TYPE_INT, static_cast<int>(w.wBitsPerSample ? w.wBitsPerSample : 16),
                                nullptr);
      if (w.wFormatTag != 0x55) {
        // cbSize is the stream's own claim, so it is cut to the bytes really there: a cbSize of 10
        // with 4 bytes following gives 4.
        const size_t extra = std::min<size_t>(w.cbSize, type->FormatSize - sizeof w);
        SetCodecData(caps, type->Format + sizeof w, extra);
      }
      video_ = false;
    } else {
      return DMO_E_TYPE_NOT_ACCEPTED;
    }
    GstElementFactory* factory = FindDecoder(caps);
    if (!factory) {
      Gst().gst_caps_unref(caps);
      return DMO_E_TYPE_NOT_ACCEPTED;
    }
    // A test needs the decoder looked up but not kept, so both references go back here.
    if (flags & DMO_SET_TYPEF_TEST_ONLY) {
      Gst().gst_object_unref(factory);
      Gst().gst_caps_unref(caps);
      return S_OK;
    }
    // Teardown comes before the assignments because it releases whatever caps_ and factory_ hold.
    // It also clears outputSet_, so the output type has to be set again after each new input type.
    Teardown();
    caps_ = caps;
    factory_ = factory;
    return S_OK;
  }

  HResult SetOutputType(uint32_t stream, const DecoderMediaType* type, uint32_t flags) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (!caps_) return DMO_E_TYPE_NOT_SET;
    if (flags & DMO_SET_TYPEF_CLEAR) return S_OK;
    if (!type || !type->Format) return E_POINTER;
    if (video_) {
      if (!(type->MajorType == MEDIATYPE_Video) || !(type->FormatType == FORMAT_VideoInfo) ||
          type->FormatSize < sizeof(VideoInfoHeader))
        return DMO_E_TYPE_NOT_ACCEPTED;
      VideoInfoHeader vih;
      std::memcpy(&vih, type->Format, sizeof vih);
      const uint32_t c = UpperCode(vih.bmiHeader.biCompression);
      // I420 and IYUV are two names of one layout. The width must be the input's, as CopyPicture
      // packs its rows at exactly that width.
      if ((c != Code("I420") && c != Code("IYUV")) || vih.bmiHeader.biWidth != width_) return DMO_E_TYPE_NOT_ACCEPTED;
    } else {
      if (!(type->MajorType == MEDIATYPE_Audio) || !(type->FormatType == FORMAT_WaveFormatEx) ||
          type->FormatSize < sizeof(WaveFormatEx))
        return DMO_E_TYPE_NOT_ACCEPTED;
      WaveFormatEx w;
      std::memcpy(&w, type->Format, sizeof w);
      // Only the format GetOutputType offers is taken: rate and channel count must match, as a
      // caller asking for others would misread the PCM.
      if (w.wFormatTag != 1 || w.wBitsPerSample != 16 || w.nChannels != channels_ ||
          static_cast<int>(w.nSamplesPerSec) != rate_)
        return DMO_E_TYPE_NOT_ACCEPTED;
    }
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    outputSet_ = true;
    return S_OK;
  }

  HResult GetOutputSizeInfo(uint32_t stream, uint32_t* size, uint32_t* alignment) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (!outputSet_) return DMO_E_TYPE_NOT_SET;
    // Zero for audio means no least size: ProcessOutput hands PCM out in parts of whatever size
    // the buffer has. A picture has to fit whole.
    if (size) *size = video_ ? FrameBytes() : 0;
    if (alignment) *alignment = 1;
    return S_OK;
  }

  HResult Flush() override {
    // Cleared before the pipeline is looked at, so outputs are dropped even when there is nothing
    // to flush.
    outputs_.clear();
    if (!pipeline_) return S_OK;
    (void)Gst().gst_pad_push_event(src_, Gst().gst_event_new_flush_start());
    (void)Gst().gst_pad_push_event(src_, Gst().gst_event_new_flush_stop(TRUE));
    // A flush wipes the segment the pads remember, and data pushed without one is an error in
    // GStreamer, so it is sent again before the next input. Anything the sink still holds is then
    // drained and thrown away.
    PushSegment();
    Drain();
    outputs_.clear();
    discont_ = true;
    CheckBus();
    return S_OK;
  }
  HResult Discontinuity(uint32_t stream) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    discont_ = true;
    return S_OK;
  }
  HResult AllocateStreamingResources() override {
    // Building here is optional. ProcessInput builds the pipeline itself when this was not called,
    // and Build answers true at once when it already stands.
    if (!outputSet_) return DMO_E_TYPE_NOT_SET;
    return Build() ? S_OK : E_FAIL;
  }
  HResult FreeStreamingResources() override {
    StopPipeline();
    return S_OK;
  }
  HResult GetInputStatus(uint32_t stream, uint32_t* flags) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (flags) *flags = DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
  }

  HResult ProcessInput(uint32_t stream, IMediaBufferLite* buffer, uint32_t flags, int64_t time, int64_t) override {
    if (stream) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    if (!outputSet_) return DMO_E_TYPE_NOT_SET;
    if (!pipeline_ && !Build()) return E_FAIL;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // An empty buffer is no failure: nothing is pushed and discont_ stays set for the next real
    // input.
    if (!Succeeded(buffer->GetBufferAndLength(&data, &length)) || !data || !length) return S_FALSE;
    // The bytes are copied, so the caller may reuse its buffer as soon as the call returns.
    GstBuffer* b = Gst().gst_buffer_new_memdup(data, length);
    // Times come in units of 100 ns and GStreamer counts in ns: 400000, which is 40 ms, becomes
    // 40000000. Without the time flag, or with a negative time, the buffer carries none.
    GST_BUFFER_PTS(b) = (flags & DMO_INPUT_DATA_BUFFERF_TIME) && time >= 0 ? static_cast<GstClockTime>(time) * 100
                                                                           : GST_CLOCK_TIME_NONE;
    // A delta unit cannot be decoded by itself, so input not marked as a sync point gets the flag.
    if (!(flags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT)) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    if (discont_) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
    discont_ = false;
    // The push takes over the buffer, so it is not released here. Decoder, converter and sink run
    // inside this call unless an element starts threads of its own.
    const GstFlowReturn flow = Gst().gst_pad_push(src_, b);
    // The bus is asked before the flow result is used, so a posted error reaches the caller with
    // its text and not just as E_FAIL. The throw also skips Drain, which leaves finished samples
    // in the sink for a later call.
    CheckBus();
    Drain();
    return flow == GST_FLOW_OK ? S_OK : E_FAIL;
  }

  HResult ProcessOutput(uint32_t flags, uint32_t count, DecoderOutputBuffer* buffers, uint32_t* status) override {
    if (status) *status = 0;
    if (!count || !buffers) return E_POINTER;
    // With no buffer, the discard flag drops one whole output per call; without the flag it is a
    // bad argument.
    if (!buffers[0].Buffer) {
      if (!(flags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return E_POINTER;
      if (outputs_.empty()) return S_FALSE;
      outputs_.pop_front();
      return S_OK;
    }
    buffers[0].Status = 0;
    if (outputs_.empty()) return S_FALSE;
    Output& o = outputs_.front();
    uint8_t* dest = nullptr;
    uint32_t max = 0, length = 0;
    (void)buffers[0].Buffer->GetBufferAndLength(&dest, &length);
    (void)buffers[0].Buffer->GetMaxLength(&max);
    // What remains of the front output. For example, 4608 bytes of PCM into a buffer of 4096 leave
    // in two calls, 4096 and then 512, with Read at 4096 between them.
    const size_t left = o.Data.size() - o.Read;
    if (video_ && left > max) {
      outputs_.pop_front();  // a picture that does not fit is lost, not cut
      return E_INVALIDARG;
    }
    const size_t n = std::min<size_t>(left, max);
    std::memcpy(dest, o.Data.data() + o.Read, n);
    (void)buffers[0].Buffer->SetLength(static_cast<uint32_t>(n));
    // The time belongs to the first byte of an output, so only its first part carries it.
    // TimeStamp is left untouched otherwise, and the status flag tells whether it counts.
    if (o.Time >= 0 && o.Read == 0) {
      buffers[0].Status |= DMO_OUTPUT_DATA_BUFFERF_TIME;
      buffers[0].TimeStamp = o.Time;
    }
    o.Read += n;
    if (o.Read >= o.Data.size())
      outputs_.pop_front();
    else
      buffers[0].Status |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    // The flag is also set when this output is finished but others wait, which tells the caller to
    // call again before giving more input.
    if (!outputs_.empty()) buffers[0].Status |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    return S_OK;
  }

 private:
  ~GstDecoderObject() {
    Teardown();
    --g_liveObjects;
  }

  uint32_t FrameBytes() const {
    // A full luma plane and two chroma planes of half the width, rounded down, and half the
    // height, rounded up: 320 by 240 gives 76800 + 2 * 19200 = 115200. CopyPicture uses the same
    // roundings, so the two must change together.
    return static_cast<uint32_t>(width_ * height_ + 2 * ((width_ / 2) * ((height_ + 1) / 2)));
  }

  static void SetCodecData(GstCaps* caps, const uint8_t* data, size_t size) {
    if (!size) return;
    GstBuffer* b = Gst().gst_buffer_new_memdup(data, size);
    Gst().gst_caps_set_simple(caps, "codec_data", *Gst()._gst_buffer_type, b, nullptr);
    // The caps hold a reference of their own by now, so the local one is given back.
    Gst().gst_buffer_unref(b);
  }

  void PushSegment() {
    GstSegment segment;
    // A fresh time segment starts at zero with no end and normal speed, so buffer times go through
    // unshifted and nothing is clipped.
    Gst().gst_segment_init(&segment, GST_FORMAT_TIME);
    (void)Gst().gst_pad_push_event(src_, Gst().gst_event_new_segment(&segment));
  }

  // Makes and starts the pipeline from factory_, caps_ and the chosen output. On failure it leaves
  // no pipeline behind, so a later call starts from the beginning.
  bool Build() {
    if (pipeline_) return true;
    pipeline_ = Gst().gst_pipeline_new(nullptr);
    GstElement* decoder = Gst().gst_element_factory_create(factory_, nullptr);
    GstElement* convert = Gst().gst_element_factory_make(video_ ? "videoconvert" : "audioconvert", nullptr);
    sink_ = Gst().gst_element_factory_make("appsink", nullptr);
    // Nothing is in the bin yet, so each element that was made has to be released by itself.
    if (!pipeline_ || !decoder || !convert || !sink_) {
      if (decoder) Gst().gst_object_unref(decoder);
      if (convert) Gst().gst_object_unref(convert);
      if (sink_) Gst().gst_object_unref(sink_);
      sink_ = nullptr;
      if (pipeline_) Gst().gst_object_unref(pipeline_);
      pipeline_ = nullptr;
      return false;
    }
    // Samples are rounded to 16 bits, never dithered: the same input gives the same PCM.
    if (!video_) Gst().gst_util_set_object_arg(G_OBJECT(convert), "dithering", "none");
    // These caps on the sink steer the converter: it turns whatever the decoder gives into this
    // format. channels_ is the capped count, so the mixing down follows from here too.
    GstCaps* out =
        video_ ? Gst().gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr)
               : Gst().gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                           "interleaved", "channels", G_TYPE_INT, channels_, nullptr);
    // Without sync the sink does not hold samples back until their clock time. Without async the
    // change to PLAYING does not wait for a first sample, which could not come before ProcessInput
    // pushes.
    Gst().g_object_set(sink_, "caps", out, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    Gst().gst_caps_unref(out);
    // The bin takes over the first reference of what is added to it. This second one is the
    // object's own, and StopPipeline gives it back.
    Gst().gst_object_ref(sink_);
    Gst().gst_bin_add_many(GST_BIN(pipeline_), decoder, convert, sink_, nullptr);
    bool ok = Gst().gst_element_link_many(decoder, convert, sink_, nullptr);
    // This pad belongs to no element, so it is activated by hand, and StopPipeline has to
    // deactivate and release it.
    src_ = Gst().gst_pad_new("src", GST_PAD_SRC);
    GstPad* decoderSink = Gst().gst_element_get_static_pad(decoder, "sink");
    ok = ok && decoderSink && Gst().gst_pad_link(src_, decoderSink) == GST_PAD_LINK_OK;
    if (decoderSink) Gst().gst_object_unref(decoderSink);
    ok = ok && Gst().gst_pad_set_active(src_, TRUE);
    // The elements must run before the first event arrives, as a pad that is not active refuses
    // events.
    ok = ok && Gst().gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (ok) {
      (void)Gst().gst_pad_push_event(src_, Gst().gst_event_new_stream_start("velmora"));
      // GStreamer wants stream start, caps and segment in this order before any data. A decoder
      // that cannot take the caps refuses here, which fails the build.
      ok = Gst().gst_pad_push_event(src_, Gst().gst_event_new_caps(caps_));
      PushSegment();
    }
    if (!ok) {
      StopPipeline();
      return false;
    }
    return true;
  }

  void StopPipeline() {
    if (!pipeline_) return;
    // Elements must be back in the NULL state before their last reference goes, so this comes
    // ahead of every release.
    Gst().gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (src_) {
      Gst().gst_pad_set_active(src_, FALSE);
      Gst().gst_object_unref(src_);
      src_ = nullptr;
    }
    Gst().gst_object_unref(sink_);
    sink_ = nullptr;
    Gst().gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    outputs_.clear();
  }

  // Forgets the stream altogether, while StopPipeline keeps the types so that a pipeline can be
  // built again from them. Each field is nulled, so calling it twice does no harm.
  void Teardown() {
    StopPipeline();
    if (caps_) Gst().gst_caps_unref(caps_);
    caps_ = nullptr;
    if (factory_) Gst().gst_object_unref(factory_);
    factory_ = nullptr;
    outputSet_ = false;
  }

  // An error on the bus is a fault of the call.
  void CheckBus() {
    GstBus* bus = Gst().gst_element_get_bus(pipeline_);
    // Takes one error and does not wait; other kinds of message are dropped on the way. Bus and
    // message are references to give back, which happens before the throw.
    GstMessage* m = Gst().gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    Gst().gst_object_unref(bus);
    if (!m) return;
    GError* error = nullptr;
    Gst().gst_message_parse_error(m, &error, nullptr);
    // The text is copied because it belongs to the GError freed on the next line.
    const std::string text = error && error->message ? error->message : "decoder error";
    if (error) Gst().g_error_free(error);
    Gst().gst_message_unref(m);
    throw std::runtime_error(text);
  }

  // Moves what the sink holds into the output queue.
  void Drain() {
    // A timeout of zero makes the pull answer null at once when the sink is empty, which ends the
    // loop.
    while (GstSample* sample = GstApp().gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0)) {
      // The buffer is borrowed from the sample, so it is used only until the sample is released
      // and gets no release of its own.
      GstBuffer* buffer = Gst().gst_sample_get_buffer(sample);
      Output o;
      // Back from ns to units of 100 ns, the reverse of ProcessInput: 40000000 becomes 400000.
      if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) o.Time = static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100);
      if (buffer && video_) CopyPicture(sample, buffer, &o.Data);
      if (buffer && !video_) {
        GstMapInfo map;
        if (Gst().gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          o.Data.assign(map.data, map.data + map.size);
          Gst().gst_buffer_unmap(buffer, &map);
        }
      }
      Gst().gst_sample_unref(sample);
      // Data stays empty when a sample could not be mapped or its picture has another size. Such a
      // sample is skipped, so the outputs queued always hold at least one byte.
      if (!o.Data.empty()) outputs_.push_back(std::move(o));
    }
  }

  // I420 planes packed at the pitch of the output type (the picture's width).
  void CopyPicture(GstSample* sample, GstBuffer* buffer, std::vector<uint8_t>* out) const {
    GstVideoInfo info;
    if (!Gst().gst_video_info_from_caps(&info, Gst().gst_sample_get_caps(sample))) return;
    // The caller's buffers are sized for the input type's picture, so a picture of another size is
    // left out and not copied wrongly.
    if (GST_VIDEO_INFO_WIDTH(&info) != width_ || GST_VIDEO_INFO_HEIGHT(&info) != height_) return;
    GstVideoFrame frame;
    if (!Gst().gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return;
    out->resize(FrameBytes());
    uint8_t* dest = out->data();
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? width_ / 2 : width_;
      const int h = plane ? (height_ + 1) / 2 : height_;
      const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
      // Rows go one at a time because GStreamer may pad them: a width of 322 can have a stride of
      // 324, and copying the plane in one piece would skew the picture.
      for (int y = 0; y < h; ++y) std::memcpy(dest + static_cast<size_t>(y) * w, src + static_cast<size_t>(y) * stride, static_cast<size_t>(w));
      dest += static_cast<size_t>(w) * h;
    }
    Gst().gst_video_frame_unmap(&frame);
  }

  // Starts at one for the creator, which CreateInstance gives back after its QueryInterface.
  std::atomic<int> refs_{1};
  GstCaps* caps_ = nullptr;
  GstElementFactory* factory_ = nullptr;
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstPad* src_ = nullptr;
  bool video_ = false;
  bool outputSet_ = false;
  // Marks the next input as following a gap. It is set for the first input, after Flush and by
  // Discontinuity, and cleared once a buffer carries it.
  bool discont_ = true;
  int width_ = 0, height_ = 0, channels_ = 0, rate_ = 0;
  std::deque<Output> outputs_;
};

// One static object serves every class id and library, so its reference counts are fixed and
// LockServer has nothing to hold.
class Factory final : public IClassFactoryLite {
 public:
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IClassFactory || iid == IID_IUnknown) {
      *out = static_cast<IClassFactoryLite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }  // static
  uint32_t Release() override { return 1; }
  HResult CreateInstance(IUnknownLite* outer, const ComGuid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return E_NOINTERFACE;
    auto* object = new (std::nothrow) GstDecoderObject;
    if (!object) return E_OUTOFMEMORY;
    const HResult r = object->QueryInterface(iid, out);
    // Drops the creator's reference. After a good QueryInterface one is left for the caller; after
    // a refused interface the count reaches zero and the object deletes itself.
    object->Release();
    return r;
  }
  HResult LockServer(int32_t) override { return S_OK; }
};

Factory g_factory;

// The decoder class ids of the bridge's classes.
constexpr ComGuid kClassIds[] = {
    {0x82d353df, 0x90bd, 0x4382, {0x8b, 0xc2, 0x3f, 0x61, 0x92, 0xb7, 0x6e, 0x34}},
    {0x7BAFB3B1, 0xD8F4, 0x4279, {0x92, 0x53, 0x27, 0xDA, 0x42, 0x31, 0x08, 0xDE}},
    {0x03BE3AC4, 0x84B7, 0x4E0E, {0xA7, 0x8D, 0xD3, 0x52, 0x4E, 0x60, 0x39, 0x5A}},
    {0x2eeb4adf, 0x4578, 0x4d10, {0xbc, 0xa7, 0xbb, 0x95, 0x5f, 0x56, 0x32, 0x0a}},
    {0x874131cb, 0x4ecc, 0x443b, {0x89, 0x48, 0x74, 0x6b, 0x89, 0x59, 0x5d, 0x20}},
    {0x6b928210, 0x84e7, 0x4930, {0x9b, 0x33, 0x1e, 0xb6, 0xf0, 0x2b, 0x52, 0x6e}},
};

// The libraries and the media each decodes: FOURCCs (video) and format tags (audio).
struct Library {
  const char16_t* Name;
  std::vector<uint32_t> Video;
  std::vector<uint32_t> Audio;
};

// The place in this list is the index used by Backed(), DllGetClassObject and kLibraryEntries, so
// a library added or moved here must be matched there.
const std::vector<Library>& Libraries() {
  static const std::vector<Library> libraries = [] {
    const std::vector<uint32_t> wmv = {Code("MP43"), Code("MP42"), Code("WMV1"), Code("WMV2"), Code("WMV3"),
                                       Code("WMVP"), Code("WVP2"), Code("WVC1"), Code("WMVA"), Code("MSS2")};
    const std::vector<uint32_t> advanced = {Code("WVP2"), Code("WMVA"), Code("WVC1")};
    const std::vector<uint32_t> screen = {Code("MSS1"), Code("MSS2")};
    const std::vector<uint32_t> wma = {0x160, 0x161, 0x162, 0x163, 0x0A};
    // wmsdmod.dll holds both the screen decoder and the voice decoder.
    return std::vector<Library>{
        {u"wmvdecod.dll", wmv, {}},        {u"wmvdmod.dll", wmv, {}},     {u"wmvadvd.dll", advanced, {}},
        {u"wmadmod.dll", {}, wma},         {u"wmspdmod.dll", {}, {0x0A}}, {u"wmsdmod.dll", screen, {0x0A}},
        {u"mp3dmod.dll", {}, {0x55}},      {u"wmvsdecd.dll", screen, {}},
    };
  }();
  return libraries;
}

// Which libraries the media framework has a decoder for, by their place in
// Libraries(). The framework is started and asked on the first call only:
// its start (and, in a fresh home folder, the scan of its plug-ins) is the
// larger part of a program start, which playing a file we decode ourselves
// does not need.
const std::vector<bool>& Backed() {
  static const std::vector<bool> backed = [] {
    std::vector<bool> out(Libraries().size(), false);
    GError* error = nullptr;
    // The order matters: Gst() dereferences the table, so GstLoaded() goes first. On failure every
    // library stays unbacked for the rest of the run, as the static is filled only once.
    if (!GstLoaded() || !Gst().gst_init_check(nullptr, nullptr, &error)) {
      if (error) Gst().g_error_free(error);
      return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      bool any = false;
      // One decodable format is enough to back a library. Once any is true the right side is no
      // longer evaluated, so no further caps are made or looked up.
      for (uint32_t code : Libraries()[i].Video) any = any || HasDecoder(VideoCaps(code));
      for (uint32_t tag : Libraries()[i].Audio) any = any || HasDecoder(AudioCaps(tag));
      out[i] = any;
    }
    return out;
  }();
  return backed;
}

// The class object of library `Index`: none when the media framework has no
// decoder for that library's media, as if the library were missing.
template <size_t Index>
HResult DllGetClassObject(const ComGuid& clsid, const ComGuid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The class id is checked first, so a request for an unknown class does not start the media
  // framework.
  if (std::find(std::begin(kClassIds), std::end(kClassIds), clsid) == std::end(kClassIds) || !Backed()[Index])
    return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

HResult DllCanUnloadNow() { return g_liveObjects.load() == 0 ? S_OK : S_FALSE; }

// The entry point is told nothing about which library it was called through, so each library gets
// its own instance with the index compiled in.
template <size_t Index>
const PlatModuleEntry kEntries[] = {
    {"DllGetClassObject", reinterpret_cast<void*>(&DllGetClassObject<Index>)},
    {"DllCanUnloadNow", reinterpret_cast<void*>(&DllCanUnloadNow)},
};

// The entry tables of the libraries, in the order of Libraries().
constexpr const PlatModuleEntry* kLibraryEntries[] = {kEntries<0>, kEntries<1>, kEntries<2>, kEntries<3>,
                                                      kEntries<4>, kEntries<5>, kEntries<6>, kEntries<7>};

}  // namespace

// Only names and entry tables are handed over here, and Backed() is not called, so registering
// does not load the media framework.
int PlatSystemDecoders_Register() {
  static_assert(std::size(kLibraryEntries) == 8);
  int count = 0;
  for (size_t i = 0; i < Libraries().size() && i < std::size(kLibraryEntries); ++i)
    count += PlatModule_Register(Libraries()[i].Name, kLibraryEntries[i], std::size(kEntries<0>)) ? 1 : 0;
  return count;
}

int PlatSystemDecoders_RegisterForRun() {
  const char* choice = std::getenv("VELMORA_SYSTEM_DECODERS");
  // Only the exact text "0" leaves the libraries out; an unset variable or any other value
  // registers them.
  return choice && std::strcmp(choice, "0") == 0 ? 0 : PlatSystemDecoders_Register();
}

void PlatSystemDecoders_Unregister() {
  for (const Library& library : Libraries()) PlatModule_Unregister(library.Name);
}

bool PlatSystemDecoders_Built() { return true; }
