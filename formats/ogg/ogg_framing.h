// The Ogg framing layer as the Ogg reader uses it: libogg's sync state over
// the demuxer's 32 KB input blocks. The library keeps its own buffer, so a
// block's bytes are copied into it and the block goes back to the demuxer
// at once (through the release hook, as a library that borrowed the block
// would do when it dropped its last reference).
#pragma once

#include <ogg/ogg.h>

#include "engine/demux/demux_reader.h"

// Returns a block lent to the framing layer; nothing when either is NULL.
void Ogg_ReleaseBlockHook(Demuxer* owner, BufferBlock* block);

// Hands bytes of an input block to the sync state, which copies them (the
// caller then releases the block). False when the layer has no room (out
// of memory).
bool OggFraming_Feed(ogg_sync_state* sync, const uint8_t* data, int32_t length);
