/*
 * Copies input bytes into libogg's sync state and passes blocks back to their demuxer.
 */
#include "formats/ogg/ogg_framing.h"

#include <cstring>

void Ogg_ReleaseBlockHook(Demuxer* owner, BufferBlock* block) {
  if (owner && block) Format_ReleaseBlock(owner, block);
}

bool OggFraming_Feed(ogg_sync_state* sync, const uint8_t* data, int32_t length) {
  if (!data || length <= 0) return true;
  // This can move the library's buffer, so pointers in pages taken earlier go stale.
  char* buffer = ogg_sync_buffer(sync, length);
  if (!buffer) return false;
  std::memcpy(buffer, data, static_cast<size_t>(length));
  return ogg_sync_wrote(sync, length) == 0;
}
