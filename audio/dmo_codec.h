// The bridge to the system's decoder objects: the abstract codec `ADMO`
// (parent CODC) that loads a decoder library (platform/media/modules.h), makes
// its decoder object (platform/media/decoder_object.h), negotiates media types
// from the node's packet formats, feeds packets as media buffers and hands
// decoded pictures or PCM to its output pin; and six classes over it that
// name the libraries and content types:
//   WMV_  Windows Media video (and MS-MPEG4)    WMS_  Windows Media screen
//   WMVA  Windows Media video advanced profile WMA_  Windows Media audio
//   WMAV  Windows Media audio voice            WMP3  MPEG layer 3 audio
// A class is available only when one of its libraries is present; the
// audio ones then register the file class WMAF, the video ones WMVF (ASF
// reader variants), so Windows Media files are claimed only when they can
// be decoded. Built-in decoders rank above every one of them.
//
// Used only by the player's process thread; no locks.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "platform/media/decoder_object.h"

inline constexpr FourCC DMO_CODEC_CLASS = FOURCC("ADMO");
inline constexpr FourCC DMO_WMV_CLASS = FOURCC("WMV_");
inline constexpr FourCC DMO_WMS_CLASS = FOURCC("WMS_");
inline constexpr FourCC DMO_WMVA_CLASS = FOURCC("WMVA");
inline constexpr FourCC DMO_WMA_CLASS = FOURCC("WMA_");
inline constexpr FourCC DMO_WMAV_CLASS = FOURCC("WMAV");
inline constexpr FourCC DMO_MP3_CLASS = FOURCC("WMP3");
inline constexpr FourCC DMO_WMV_FILE_CLASS = FOURCC("WMVF");
inline constexpr FourCC DMO_WMA_FILE_CLASS = FOURCC("WMAF");

// Class texts of the concrete classes: the libraries (tried by the probe
// in the order 0x201, 0x204, 0x200, 0x203) and the decoder's class id.
inline constexpr uint32_t DMO_TEXT_DLL = 0x200;     // library with a class factory
inline constexpr uint32_t DMO_TEXT_DLL_DMO = 0x201; // library with CreateCodecDMO
inline constexpr uint32_t DMO_TEXT_CLSID = 0x202;
inline constexpr uint32_t DMO_TEXT_DLL_ALT = 0x203;
inline constexpr uint32_t DMO_TEXT_DLL_DMO_ALT = 0x204;

// The smallest audio output buffer.
inline constexpr uint32_t DMO_MIN_AUDIO_OUTPUT = 0x20000;

// The media buffer handed to decoder objects; returns to its pool's free
// list at its last release (or is freed when it has none).
class DmoBuffer;

struct DmoCodec {
  Codec Base;
  void* Library;  // the decoder library (platform handle)
  ComGuid Clsid;
  CreateCodecDmoFn CreateDmo;
  CreateCodecDmoExFn CreateDmoEx;
  QueryUnloadCodecDmoFn QueryUnload;
  DllGetClassObjectFn GetClassObject;
  DllCanUnloadNowFn CanUnloadNow;
  IMediaObjectLite* Object;  // the decoder object; NULL before an input type or after a fault
  DmoBuffer* FreeInputs;     // free list of input buffers
  DecoderOutputBuffer Outputs[2];
  int32_t NextOutput;  // record the next output goes to
  int32_t LastOutput;  // record of the last delivered output, -1 none
  int32_t WrapMask;    // 1 video (two records), 0 audio
  DecoderMediaType InType;
  DecoderMediaType OutType;
  uint8_t* Prefix;  // the input bitmap header copied in front of every packet (CreateCodecDMO decoders)
  int32_t PrefixSize;
  int32_t Wmv;      // the device's Windows Media version (9 or 10)
  int32_t WaitKey;  // video: packets before the next key frame are not decoded
  int32_t Video;
};
static_assert(std::is_standard_layout_v<DmoCodec>);

// A buffer of at least size bytes with length 0 and one reference, from
// *pool's free list or new (pool NULL: freed at its last release). NULL for
// a size below 1 or when memory runs out.
IMediaBufferLite* Dmo_BufferAcquire(int32_t size, DmoBuffer** pool);
// Frees every buffer of a free list.
void Dmo_BufferFreePool(DmoBuffer** pool);

// The codec's members (CODC contract) and the Resend event.
ErrorCode Dmo_Create(DmoCodec* codec);
void Dmo_Destroy(DmoCodec* codec);
ErrorCode Dmo_UpdateInput(Codec* codec);
void Dmo_Flush(Codec* codec);
int Dmo_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Dmo_Resend(DmoCodec* codec);

// Class blocks of ADMO, its six classes (after CODC's and RASF's).
extern const MetaEntry g_DmoCodecClasses[];
