// libogg's and Tremor's functions, as the Ogg reader and the Vorbis decoder
// call them (by their own names, declared by the libraries' headers): the
// program is not linked with the two libraries, and each function here
// loads its library by its SONAME on the first call of any of them
// (system_library.h), so that a run that plays no Ogg or Vorbis stream
// never loads them. Without the library a function answers as the library
// does on an error (a failed init, no buffer, no page, no packet), which
// the callers already report; the library's absence is logged once.
// Builds that link the libraries (the 32-bit ARM build) leave this file out.
#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include "platform/os/system_library.h"

namespace {

#define OGG_FUNCTIONS(X)       \
  X(ogg_sync_init)             \
  X(ogg_sync_clear)            \
  X(ogg_sync_reset)            \
  X(ogg_sync_buffer)           \
  X(ogg_sync_wrote)            \
  X(ogg_sync_pageseek)         \
  X(ogg_stream_init)           \
  X(ogg_stream_clear)          \
  X(ogg_stream_reset_serialno) \
  X(ogg_stream_pagein)         \
  X(ogg_stream_packetout)      \
  X(ogg_page_serialno)         \
  X(ogg_page_granulepos)

#define TREMOR_FUNCTIONS(X)    \
  X(vorbis_info_init)          \
  X(vorbis_info_clear)         \
  X(vorbis_comment_init)       \
  X(vorbis_comment_clear)      \
  X(vorbis_synthesis_headerin) \
  X(vorbis_synthesis_init)     \
  X(vorbis_synthesis_restart)  \
  X(vorbis_synthesis)          \
  X(vorbis_synthesis_blockin)  \
  X(vorbis_synthesis_pcmout)   \
  X(vorbis_synthesis_read)     \
  X(vorbis_block_init)         \
  X(vorbis_block_clear)        \
  X(vorbis_dsp_clear)

PLAT_CODEC_LIBRARY(OggApi, Ogg, OGG_FUNCTIONS, VELMORA_OGG_LIBRARY)
PLAT_CODEC_LIBRARY(TremorApi, Tremor, TREMOR_FUNCTIONS, VELMORA_TREMOR_LIBRARY)

// The library's function Slot called with the arguments, or failed when the
// library cannot be had.
template <auto Slot, typename Api, typename Result, typename... Args>
Result Call(const Api* api, Result failed, Args... args) {
  return api ? (api->*Slot)(args...) : failed;
}

template <auto Slot, typename Api, typename... Args>
void CallVoid(const Api* api, Args... args) {
  if (api) (api->*Slot)(args...);
}

// Tremor's answer to a call it cannot serve.
constexpr int kVorbisFault = OV_EFAULT;

}  // namespace

extern "C" {

int ogg_sync_init(ogg_sync_state* oy) { return Call<&OggApi::ogg_sync_init>(Ogg(), -1, oy); }
int ogg_sync_clear(ogg_sync_state* oy) { return Call<&OggApi::ogg_sync_clear>(Ogg(), 0, oy); }
int ogg_sync_reset(ogg_sync_state* oy) { return Call<&OggApi::ogg_sync_reset>(Ogg(), -1, oy); }
char* ogg_sync_buffer(ogg_sync_state* oy, long size) {
  return Call<&OggApi::ogg_sync_buffer>(Ogg(), static_cast<char*>(nullptr), oy, size);
}
int ogg_sync_wrote(ogg_sync_state* oy, long bytes) { return Call<&OggApi::ogg_sync_wrote>(Ogg(), -1, oy, bytes); }
long ogg_sync_pageseek(ogg_sync_state* oy, ogg_page* og) { return Call<&OggApi::ogg_sync_pageseek>(Ogg(), 0L, oy, og); }
int ogg_stream_init(ogg_stream_state* os, int serialno) {
  return Call<&OggApi::ogg_stream_init>(Ogg(), -1, os, serialno);
}
int ogg_stream_clear(ogg_stream_state* os) { return Call<&OggApi::ogg_stream_clear>(Ogg(), 0, os); }
int ogg_stream_reset_serialno(ogg_stream_state* os, int serialno) {
  return Call<&OggApi::ogg_stream_reset_serialno>(Ogg(), -1, os, serialno);
}
int ogg_stream_pagein(ogg_stream_state* os, ogg_page* og) {
  return Call<&OggApi::ogg_stream_pagein>(Ogg(), -1, os, og);
}
int ogg_stream_packetout(ogg_stream_state* os, ogg_packet* op) {
  return Call<&OggApi::ogg_stream_packetout>(Ogg(), 0, os, op);
}
int ogg_page_serialno(const ogg_page* og) { return Call<&OggApi::ogg_page_serialno>(Ogg(), 0, og); }
ogg_int64_t ogg_page_granulepos(const ogg_page* og) {
  return Call<&OggApi::ogg_page_granulepos>(Ogg(), static_cast<ogg_int64_t>(-1), og);
}

void vorbis_info_init(vorbis_info* vi) { CallVoid<&TremorApi::vorbis_info_init>(Tremor(), vi); }
void vorbis_info_clear(vorbis_info* vi) { CallVoid<&TremorApi::vorbis_info_clear>(Tremor(), vi); }
void vorbis_comment_init(vorbis_comment* vc) { CallVoid<&TremorApi::vorbis_comment_init>(Tremor(), vc); }
void vorbis_comment_clear(vorbis_comment* vc) { CallVoid<&TremorApi::vorbis_comment_clear>(Tremor(), vc); }
int vorbis_synthesis_headerin(vorbis_info* vi, vorbis_comment* vc, ogg_packet* op) {
  return Call<&TremorApi::vorbis_synthesis_headerin>(Tremor(), kVorbisFault, vi, vc, op);
}
int vorbis_synthesis_init(vorbis_dsp_state* v, vorbis_info* vi) {
  return Call<&TremorApi::vorbis_synthesis_init>(Tremor(), kVorbisFault, v, vi);
}
int vorbis_synthesis_restart(vorbis_dsp_state* v) {
  return Call<&TremorApi::vorbis_synthesis_restart>(Tremor(), kVorbisFault, v);
}
int vorbis_synthesis(vorbis_block* vb, ogg_packet* op) {
  return Call<&TremorApi::vorbis_synthesis>(Tremor(), kVorbisFault, vb, op);
}
int vorbis_synthesis_blockin(vorbis_dsp_state* v, vorbis_block* vb) {
  return Call<&TremorApi::vorbis_synthesis_blockin>(Tremor(), kVorbisFault, v, vb);
}
int vorbis_synthesis_pcmout(vorbis_dsp_state* v, ogg_int32_t*** pcm) {
  return Call<&TremorApi::vorbis_synthesis_pcmout>(Tremor(), 0, v, pcm);
}
int vorbis_synthesis_read(vorbis_dsp_state* v, int samples) {
  return Call<&TremorApi::vorbis_synthesis_read>(Tremor(), kVorbisFault, v, samples);
}
int vorbis_block_init(vorbis_dsp_state* v, vorbis_block* vb) {
  return Call<&TremorApi::vorbis_block_init>(Tremor(), kVorbisFault, v, vb);
}
int vorbis_block_clear(vorbis_block* vb) { return Call<&TremorApi::vorbis_block_clear>(Tremor(), 0, vb); }
void vorbis_dsp_clear(vorbis_dsp_state* v) { CallVoid<&TremorApi::vorbis_dsp_clear>(Tremor(), v); }

}  // extern "C"
