// What every container reader's fuzz target does with the fuzz bytes as a
// file in memory: each class named reads the file to its end as the player
// drives it, seeks to a time (exact or not) and to a file position, both
// taken from the last four bytes, and reads on. No packet may be larger than the file (or
// than the limit a reader that rebuilds packets gives), and every block and BlockRef must be
// back once the reader lets go of its input.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "platform/os/meminfo.h"
#include "devsupport/demux_driver.h"

namespace readerfuzz {

constexpr size_t kRounds = 1 << 14;

// A context with the stream classes, FMTB and the reader (and stream
// filter) classes given.
inline Context* MakeContext(std::initializer_list<const MetaEntry*> readers) {
  PlatMem_SetFreePhysical(int64_t{1} << 32);
  Context* c = Context_Create(nullptr, nullptr);
  for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_AdvancedClass, g_DemuxerClass})
    Class_Register(c, block, nullptr);
  for (const MetaEntry* block : readers) Class_Register(c, block, nullptr);
  return c;
}
inline Context* MakeContext(const MetaEntry* readers) { return MakeContext({readers}); }

inline void Require(bool condition) {
  if (!condition) abort();
}

inline void ReadAs(Context* c, FourCC id, const uint8_t* data, size_t size, Tick seekTime, bool exact,
                   filepos_t seekPosition, FourCC filter, size_t packetLimit) {
  demuxdrv::Session session(c);
  auto* input = reinterpret_cast<Stream*>(Node_Create(c, FOURCC("MEMS")));
  if (!input) return;
  (void)Node_Set(&input->Base, STREAM_BLOCK, data, size);
  if (session.OpenStream(input, id, filter) != ERR_NONE) return;
  (void)session.Run(kRounds);
  Demuxer* d = session.Reader();
  if (Demuxer_Seek(d, seekTime, -1, exact) == ERR_NONE) (void)session.Run(kRounds);
  if (Demuxer_Seek(d, -1, seekPosition, false) == ERR_NONE) (void)session.Run(kRounds);
  for (const demuxdrv::Delivered& p : session.Log().Packets) Require(p.Size >= 0 && static_cast<size_t>(p.Size) <= packetLimit);
  Require(Node_SetNode(&d->Base, FORMAT_INPUT, nullptr) == ERR_NONE);
  Require(d->BlocksInUse == 0 && d->RefsInUse == 0);
}

// The whole target: the seek time and position from the last four bytes.
// With a filter class, each reader reads what the filter makes of the bytes.
// packetLimit: the largest packet allowed beyond the file's size.
inline void Run(Context* c, std::initializer_list<FourCC> ids, const uint8_t* data, size_t size, FourCC filter = 0,
                size_t packetLimit = 0) {
  Tick seekTime = 0;
  filepos_t seekPosition = 0;
  bool exact = false;
  if (size >= 4) {
    uint16_t words[2];
    std::memcpy(words, data + size - 4, sizeof(words));
    seekTime = static_cast<Tick>(words[0] >> 1) * 16;
    exact = (words[0] & 1) != 0;
    seekPosition = words[1];
  }
  for (FourCC id : ids)
    ReadAs(c, id, data, size, seekTime, exact, seekPosition, filter, std::max(size, packetLimit));
}

}  // namespace readerfuzz
