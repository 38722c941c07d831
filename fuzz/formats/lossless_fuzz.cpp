// The readers that decode whole files through libraries (WavPack, FLAC,
// Musepack) over the fuzz bytes as a file in memory, as every reader
// target drives its reader (fuzz/formats/reader_fuzz.h). Their packets are
// decoded PCM: at most a FLAC block of 65535 samples of eight 32-bit
// channels.
#include "formats/flac.h"
#include "formats/musepack.h"
#include "formats/wavpack.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context =
      readerfuzz::MakeContext({g_WavPackReaderClass, g_FlacReaderClass, g_MusepackReaderClass});
  readerfuzz::Run(context, {WAVPACK_CLASS, FLAC_CLASS, MUSEPACK_CLASS}, data, size, 0, size_t{65535} * 8 * 4);
  return 0;
}
