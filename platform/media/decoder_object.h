// The interfaces of the system's decoder objects: the reference-counted
// objects, class factories, media objects and media buffers that decoder
// libraries hand out through their entry points, with their result codes,
// media types and the packed format headers those types carry.
//
// A decoder library is a module of platform/media/modules.h whose entries are
// some of: CreateCodecDMO, CreateCodecDMOEx, QueryUnloadCodecDMO (the
// decoder made directly), DllGetClassObject, DllCanUnloadNow (the decoder
// made through a class factory). Media type formats are task memory
// (malloc/free); whoever fills a type allocates its format, whoever owns
// the type frees it with DecoderType_Free.
//
// Calls of one object come from one thread at a time. Implementations may
// throw: callers guard every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using HResult = int32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);
inline constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002u);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111u);
inline constexpr HResult DMO_E_INVALIDSTREAMINDEX = static_cast<HResult>(0x80040201u);
inline constexpr HResult DMO_E_INVALIDTYPE = static_cast<HResult>(0x80040202u);
inline constexpr HResult DMO_E_TYPE_NOT_SET = static_cast<HResult>(0x80040203u);
inline constexpr HResult DMO_E_NOTACCEPTING = static_cast<HResult>(0x80040204u);
inline constexpr HResult DMO_E_TYPE_NOT_ACCEPTED = static_cast<HResult>(0x80040205u);
inline constexpr HResult DMO_E_NO_MORE_ITEMS = static_cast<HResult>(0x80040206u);

inline bool Succeeded(HResult r) { return r >= 0; }

// The usual 16-byte GUID layout.
struct ComGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(ComGuid) == 16);

inline bool operator==(const ComGuid& a, const ComGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The media subtype of a FOURCC or wave format tag: code-0000-0010-8000-00AA00389B71.
inline constexpr ComGuid ComGuid_FromFourCC(uint32_t code) {
  return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr ComGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr ComGuid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr ComGuid IID_IMediaObject = {0xD8AD0F58, 0x5494, 0x4102, {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4}};
inline constexpr ComGuid IID_IMediaBuffer = {0x59EFF8B9, 0x938C, 0x4A26, {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37}};
// Major types and format types of media types.
inline constexpr ComGuid MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr ComGuid MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr ComGuid FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr ComGuid FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// RGB subtypes.
inline constexpr ComGuid MEDIASUBTYPE_RGB565 = {0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr ComGuid MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Bitmap compressions.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

#pragma pack(push, 1)
struct ComRect {
  int32_t Left, Top, Right, Bottom;
};
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct VideoInfoHeader {
  ComRect rcSource;
  ComRect rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;  // 100 ns units
  BitmapInfoHeader bmiHeader;
};
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // extra bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(VideoInfoHeader) == 88);
static_assert(sizeof(WaveFormatEx) == 18);

struct IUnknownLite;

// A media type. Format is task memory owned by the type.
struct DecoderMediaType {
  ComGuid MajorType;
  ComGuid SubType;
  int32_t FixedSizeSamples;
  int32_t TemporalCompression;
  uint32_t SampleSize;
  ComGuid FormatType;
  IUnknownLite* Unk;  // always NULL here
  uint32_t FormatSize;
  uint8_t* Format;
};

// Task memory.
inline void* TaskMem_Alloc(size_t size) { return std::malloc(size ? size : 1); }
inline void TaskMem_Free(void* p) { std::free(p); }

// Frees the format of a type and clears the type.
inline void DecoderType_Free(DecoderMediaType* type) {
  if (!type) return;
  TaskMem_Free(type->Format);
  *type = DecoderMediaType{};
}
// Gives the type a zeroed format of size bytes; false when memory runs out.
inline bool DecoderType_AllocFormat(DecoderMediaType* type, uint32_t size) {
  TaskMem_Free(type->Format);
  type->Format = static_cast<uint8_t*>(TaskMem_Alloc(size));
  type->FormatSize = type->Format ? size : 0;
  if (!type->Format) return false;
  std::memset(type->Format, 0, size);
  return true;
}
// A deep copy of src into dst (whose old format is freed); false when memory runs out.
inline bool DecoderType_Copy(DecoderMediaType* dst, const DecoderMediaType* src) {
  DecoderType_Free(dst);
  *dst = *src;
  dst->Format = nullptr;
  dst->FormatSize = 0;
  if (!src->FormatSize) return true;
  if (!DecoderType_AllocFormat(dst, src->FormatSize)) return false;
  std::memcpy(dst->Format, src->Format, src->FormatSize);
  return true;
}

// IUnknown.
struct IUnknownLite {
  virtual HResult QueryInterface(const ComGuid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknownLite() = default;
};

// A block of memory handed to a decoder object: input data, or room for output.
struct IMediaBufferLite : IUnknownLite {
  virtual HResult SetLength(uint32_t length) = 0;
  virtual HResult GetMaxLength(uint32_t* maxLength) = 0;
  virtual HResult GetBufferAndLength(uint8_t** buffer, uint32_t* length) = 0;

 protected:
  ~IMediaBufferLite() = default;
};

// Flags of media objects.
inline constexpr uint32_t DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
inline constexpr uint32_t DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
inline constexpr uint32_t DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
inline constexpr uint32_t DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
inline constexpr uint32_t DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
inline constexpr uint32_t DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
inline constexpr uint32_t DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
inline constexpr uint32_t DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000;
inline constexpr uint32_t DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1;
inline constexpr uint32_t DMO_SET_TYPEF_TEST_ONLY = 0x1;
inline constexpr uint32_t DMO_SET_TYPEF_CLEAR = 0x2;

// One output stream's buffer and what the object says of it.
struct DecoderOutputBuffer {
  IMediaBufferLite* Buffer;
  uint32_t Status;  // DMO_OUTPUT_DATA_BUFFERF_*
  int64_t TimeStamp;   // 100 ns units, with ..._TIME
  int64_t TimeLength;  // 100 ns units, with ..._TIMELENGTH
};

// A decoder object: one input and one output stream (index 0).
struct IMediaObjectLite : IUnknownLite {
  // S_OK and the type (its format the caller's to free) for index; DMO_E_NO_MORE_ITEMS past the last.
  virtual HResult GetOutputType(uint32_t stream, uint32_t index, DecoderMediaType* type) = 0;
  virtual HResult SetInputType(uint32_t stream, const DecoderMediaType* type, uint32_t flags) = 0;
  virtual HResult SetOutputType(uint32_t stream, const DecoderMediaType* type, uint32_t flags) = 0;
  virtual HResult GetOutputSizeInfo(uint32_t stream, uint32_t* size, uint32_t* alignment) = 0;
  virtual HResult Flush() = 0;
  virtual HResult Discontinuity(uint32_t stream) = 0;
  virtual HResult AllocateStreamingResources() = 0;
  virtual HResult FreeStreamingResources() = 0;
  virtual HResult GetInputStatus(uint32_t stream, uint32_t* flags) = 0;
  virtual HResult ProcessInput(uint32_t stream, IMediaBufferLite* buffer, uint32_t flags, int64_t time,
                               int64_t timeLength) = 0;
  // S_FALSE: no output. buffers[0].Buffer NULL with the discard flag drops one output.
  virtual HResult ProcessOutput(uint32_t flags, uint32_t count, DecoderOutputBuffer* buffers, uint32_t* status) = 0;

 protected:
  ~IMediaObjectLite() = default;
};

struct IClassFactoryLite : IUnknownLite {
  virtual HResult CreateInstance(IUnknownLite* outer, const ComGuid& iid, void** out) = 0;
  virtual HResult LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactoryLite() = default;
};

// Entry points of a decoder library.
using CreateCodecDmoFn = HResult (*)(IMediaObjectLite** out);
using CreateCodecDmoExFn = HResult (*)(uint32_t code, IMediaObjectLite** out);
using QueryUnloadCodecDmoFn = HResult (*)();  // S_OK: may be unloaded
using DllGetClassObjectFn = HResult (*)(const ComGuid& clsid, const ComGuid& iid, void** out);
using DllCanUnloadNowFn = HResult (*)();  // S_OK: may be unloaded
