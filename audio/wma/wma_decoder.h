// The WMA codec node `WMAD`: a thin codec (parent CODC) around the WMA
// engine (audio/wma/wma.h) that turns Windows Media Audio packets into 16-bit
// interleaved PCM, and `WMAF`, the ASF reader for files with the extension
// "wma" (it waits for the ASF reader class RASF to register).
#pragma once

#include <cstdint>
#include <type_traits>

#include "audio/wma/wma.h"
#include "engine/graph/codec.h"
#include "framework/runtime/array.h"

inline constexpr FourCC WMA_DECODER_CLASS = FOURCC("WMAD");
inline constexpr FourCC WMA_FILE_CLASS = FOURCC("WMAF");
inline constexpr FourCC ASF_READER_CLASS = FOURCC("RASF");

struct WmaDecoder {
  Codec Base;
  WmaEngine* Engine;         // owned
  Array PcmBuffer;           // one PCM packet, grown in steps of 4096 bytes
  int32_t Status;            // the engine's status word
  int32_t FrameBytes;        // bytes per output sample frame: channels x 2
  uint32_t SamplesReady;     // sample frames ready after the last decode call
  WmaDecodeOptions Options;  // all zero
  int32_t EndSignalled;      // the end of the input went to the engine
};
static_assert(std::is_standard_layout_v<WmaDecoder>);

// Tick (1/16384 s) to 100 ns, rounded; and back.
int64_t Wma_TickToTime(Tick tick);
Tick Wma_TimeToTick(int64_t time);

// The codec's members (CODC contract).
ErrorCode Wma_Create(WmaDecoder* node);
void Wma_Destroy(WmaDecoder* node);
ErrorCode Wma_UpdateInput(Codec* codec);
void Wma_Flush(Codec* codec);
int Wma_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Class blocks of WMAD and WMAF (after CODC's).
extern const MetaEntry g_WmaDecoderClasses[];
