// The MPEG audio file reader over the fuzz bytes as a file in memory: it
// reads the file to its end as the player drives it (Xing and VBRI headers
// included), seeks to a time and a file position taken from the last bytes,
// and reads on. No packet may be larger than the file, and every block and
// BlockRef must be back once the reader lets go of its input.
#include <cstdlib>
#include <cstring>

#include "audio/mpa/mpa_decoder.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "platform/os/meminfo.h"
#include "devsupport/demux_driver.h"

namespace {

constexpr size_t kRounds = 1 << 14;

Context* TheContext() {
  static Context* context = [] {
    PlatMem_SetFreePhysical(int64_t{1} << 32);
    Context* c = Context_Create(nullptr, nullptr);
    for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_AdvancedClass, g_DemuxerClass,
                                   g_RawFormatClasses, g_FlowClasses, g_CodecClasses, g_MpegAudioClasses})
      Class_Register(c, block, nullptr);
    return c;
  }();
  return context;
}

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tick seekTime = 0;
  filepos_t seekPosition = 0;
  if (size >= 4) {
    uint16_t words[2];
    std::memcpy(words, data + size - 4, sizeof(words));
    seekTime = static_cast<Tick>(words[0]) * 8;
    seekPosition = words[1];
  }
  Context* c = TheContext();
  demuxdrv::Session session(c);
  auto* input = reinterpret_cast<Stream*>(Node_Create(c, FOURCC("MEMS")));
  if (!input) return 0;
  (void)Node_Set(&input->Base, STREAM_BLOCK, data, size);
  if (session.OpenStream(input, MPA_FILE_CLASS) != ERR_NONE) return 0;
  (void)session.Run(kRounds);
  Demuxer* d = session.Reader();
  if (Demuxer_Seek(d, seekTime, -1, (seekTime & 1) != 0) == ERR_NONE) (void)session.Run(kRounds);
  if (Demuxer_Seek(d, -1, seekPosition, false) == ERR_NONE) (void)session.Run(kRounds);
  for (const demuxdrv::Delivered& p : session.Log().Packets) Require(p.Size >= 0 && static_cast<size_t>(p.Size) <= size);
  Require(Node_SetNode(&d->Base, FORMAT_INPUT, nullptr) == ERR_NONE);
  Require(d->BlocksInUse == 0 && d->RefsInUse == 0);
  return 0;
}
