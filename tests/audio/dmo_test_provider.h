// A decoder library for the bridge's tests, registered under any library
// name: an audio object that passes 16-bit PCM through with a set latency
// (in inputs), and a video object that turns each input into an I420
// picture (filled with the input's first byte), optionally refusing the
// YUV request and offering RGB 5-6-5 as its second output type. Faults are
// injected by naming the method that throws; every call is logged.
#pragma once

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/decoder_object.h"
#include "platform/media/modules.h"

namespace dmotest {

// The test object reads these at each call rather than at creation, so a test can change them in
// mid-run; Reset puts the defaults back.
struct Script {
  int Latency = 0;              // audio: outputs held back this many inputs
  bool RefuseYuv = false;       // video: only the offered RGB types are taken
  uint32_t SizeInfo = 0;        // GetOutputSizeInfo's answer
  // Matched against the names the methods pass to Call, so QueryInterface and AddRef, which don't
  // use it, cannot be made to throw.
  std::string Throw;            // the method that throws
};

// Shared by all test objects until Reset. In and Out hold copies of the types with format blocks
// of their own.
struct Log {
  std::vector<std::string> Calls;
  DecoderMediaType In{};
  DecoderMediaType Out{};
  std::vector<uint32_t> OutputMaxLengths;  // of each buffer given to ProcessOutput
  std::string Library;                     // the library whose entry made the object
  int Inputs = 0;
};

inline Script g_script;
inline Log g_log;

inline void Reset() {
  // Both format blocks must be freed before the log is overwritten, as the assignment would lose
  // their pointers.
  DecoderType_Free(&g_log.In);
  DecoderType_Free(&g_log.Out);
  g_log = Log{};
  g_script = Script{};
}

// Calls that threw are counted too, because Call logs before it throws.
inline int Count(const std::string& call) {
  int n = 0;
  for (const std::string& c : g_log.Calls) n += c == call;
  return n;
}

class TestObject final : public IMediaObjectLite {
 public:
  HResult QueryInterface(const ComGuid& iid, void** out) override {
    if (!(iid == IID_IMediaObject) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    ++refs_;
    *out = static_cast<IMediaObjectLite*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs_); }
  // The factory's own release in CreateInstance is logged as well, so tests compare counts before
  // and after instead of expecting an absolute number.
  uint32_t Release() override {
    Call("Release");
    const int left = --refs_;
    if (!left) delete this;
    return static_cast<uint32_t>(left);
  }
  // The picture size comes from SetInputType, so the input type has to be set first. An audio
  // object offers no types.
  HResult GetOutputType(uint32_t, uint32_t index, DecoderMediaType* type) override {
    Call("GetOutputType");
    if (!video_ || index > 1) return DMO_E_NO_MORE_ITEMS;
    const bool sixteen = index == 1;  // 0: 32-bit RGB, 1: RGB 5-6-5
    *type = DecoderMediaType{};
    type->MajorType = MEDIATYPE_Video;
    type->SubType = sixteen ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB32;
    type->FormatType = FORMAT_VideoInfo;
    (void)DecoderType_AllocFormat(type, sizeof(VideoInfoHeader));
    VideoInfoHeader vih{};
    vih.bmiHeader = {40, width_, height_, 1, static_cast<uint16_t>(sixteen ? 16 : 32), sixteen ? BI_BITFIELDS : BI_RGB,
                     0, 0, 0, 0, 0};
    std::memcpy(type->Format, &vih, sizeof vih);
    return S_OK;
  }
  HResult SetInputType(uint32_t, const DecoderMediaType* type, uint32_t) override {
    Call("SetInputType");
    (void)DecoderType_Copy(&g_log.In, type);
    // The input type decides between audio and video for all later calls.
    video_ = type->MajorType == MEDIATYPE_Video;
    if (video_) {
      VideoInfoHeader vih;
      std::memcpy(&vih, type->Format, sizeof vih);
      width_ = vih.bmiHeader.biWidth;
      height_ = vih.bmiHeader.biHeight;
    }
    return S_OK;
  }
  HResult SetOutputType(uint32_t, const DecoderMediaType* type, uint32_t) override {
    Call("SetOutputType");
    if (video_ && g_script.RefuseYuv) {
      VideoInfoHeader vih;
      std::memcpy(&vih, type->Format, sizeof vih);
      // A refused type returns before the copy below, so the log's Out keeps the last accepted
      // one.
      if (vih.bmiHeader.biCompression != BI_RGB && vih.bmiHeader.biCompression != BI_BITFIELDS)
        return DMO_E_TYPE_NOT_ACCEPTED;
    }
    (void)DecoderType_Copy(&g_log.Out, type);
    return S_OK;
  }
  HResult GetOutputSizeInfo(uint32_t, uint32_t* size, uint32_t* alignment) override {
    Call("GetOutputSizeInfo");
    *size = g_script.SizeInfo;
    *alignment = 1;
    return S_OK;
  }
  HResult Flush() override {
    Call("Flush");
    // Outputs still held back by the latency must not appear after a flush.
    held_.clear();
    return S_OK;
  }
  HResult Discontinuity(uint32_t) override { return Call("Discontinuity"), S_OK; }
  HResult AllocateStreamingResources() override { return Call("AllocateStreamingResources"), S_OK; }
  HResult FreeStreamingResources() override { return Call("FreeStreamingResources"), S_OK; }
  HResult GetInputStatus(uint32_t, uint32_t* flags) override {
    Call("GetInputStatus");
    *flags = DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
  }
  HResult ProcessInput(uint32_t, IMediaBufferLite* buffer, uint32_t flags, int64_t time, int64_t) override {
    Call("ProcessInput");
    // Counted after Call, so an input whose call throws is logged but not counted here.
    ++g_log.Inputs;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    buffer->GetBufferAndLength(&data, &length);
    // The bytes are copied, so the input buffer is not needed after this call. A time of -1 marks
    // an input without the time flag.
    Output o{std::string(reinterpret_cast<char*>(data), length), (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? time : -1};
    // I420 takes one and a half bytes per pixel: 64 x 48 gives 4608 bytes. Empty input gives a
    // picture of zeros.
    if (video_) o.Bytes.assign(static_cast<size_t>(width_ * height_ * 3 / 2), length ? o.Bytes[0] : 0);
    held_.push_back(std::move(o));
    return S_OK;
  }
  HResult ProcessOutput(uint32_t, uint32_t, DecoderOutputBuffer* buffers, uint32_t*) override {
    Call("ProcessOutput");
    // Without a buffer the output that is due is discarded, and the result is S_OK even when none
    // was due.
    if (!buffers[0].Buffer) {
      if (static_cast<int>(held_.size()) > g_script.Latency) held_.pop_front();
      return S_OK;
    }
    uint32_t max = 0;
    buffers[0].Buffer->GetMaxLength(&max);
    g_log.OutputMaxLengths.push_back(max);
    // With a latency of 1, the first input leaves one output held and gives S_FALSE; the second
    // makes it two, and the first comes out.
    if (static_cast<int>(held_.size()) <= g_script.Latency) return S_FALSE;
    const Output o = held_.front();
    held_.pop_front();
    uint8_t* dest = nullptr;
    buffers[0].Buffer->GetBufferAndLength(&dest, nullptr);
    // An output larger than the buffer is cut to fit, and its rest is lost since it has already
    // left the queue.
    std::memcpy(dest, o.Bytes.data(), std::min<size_t>(o.Bytes.size(), max));
    buffers[0].Buffer->SetLength(static_cast<uint32_t>(std::min<size_t>(o.Bytes.size(), max)));
    if (o.Time >= 0) {
      buffers[0].Status = DMO_OUTPUT_DATA_BUFFERF_TIME;
      buffers[0].TimeStamp = o.Time;
    }
    return S_OK;
  }

 private:
  struct Output {
    std::string Bytes;
    int64_t Time;
  };
  // Methods call this before changing any state, so an injected fault leaves the object as it was.
  void Call(const char* name) {
    g_log.Calls.push_back(name);
    if (g_script.Throw == name) throw std::runtime_error(name);
  }
  // The first reference belongs to whoever creates the object.
  int refs_ = 1;
  bool video_ = false;
  int32_t width_ = 0, height_ = 0;
  std::deque<Output> held_;
};

// Lives in a static variable, so its reference counts are constant and it is never deleted.
class TestFactory final : public IClassFactoryLite {
 public:
  HResult QueryInterface(const ComGuid&, void** out) override { return *out = this, S_OK; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HResult CreateInstance(IUnknownLite*, const ComGuid& iid, void** out) override {
    auto* o = new TestObject;
    const HResult r = o->QueryInterface(iid, out);
    // Drops the creator's reference: after a successful query the caller holds the only one, and
    // after a refused interface this deletes the object.
    o->Release();
    return r;
  }
  HResult LockServer(int32_t) override { return S_OK; }
};

// The caller takes over the object's first reference, so unlike the factory path this logs no
// Release.
template <int N>
HResult CreateDmo(IMediaObjectLite** out) {
  g_log.Library = "CreateCodecDMO#" + std::to_string(N);
  *out = new TestObject;
  return S_OK;
}
template <int N>
HResult GetClassObject(const ComGuid&, const ComGuid&, void** out) {
  // One factory for each N, handed out whatever class or interface is asked for.
  static TestFactory factory;
  g_log.Library = "DllGetClassObject#" + std::to_string(N);
  *out = &factory;
  return S_OK;
}

// Module tables: N tells which registration made the object.
template <int N>
inline const PlatModuleEntry kDirect[] = {{"CreateCodecDMO", reinterpret_cast<void*>(&CreateDmo<N>)}};
// Each table exports only one of the two entry names, so the name logged in Library shows which
// way the object was made.
template <int N>
inline const PlatModuleEntry kFactory[] = {{"DllGetClassObject", reinterpret_cast<void*>(&GetClassObject<N>)}};

}  // namespace dmotest
