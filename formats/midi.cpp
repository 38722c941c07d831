// The MIDI reader: the whole song and the sound bank are handed to the
// synthesizer kit at Init; each SendStream call renders one block.
#include "formats/midi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/demux/demux.h"
#include "formats/decoded_pcm.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"
#include "framework/stream/stream.h"
#include "platform/sim/midi_kit.h"

namespace {

// Turns a MIDI song into a PCM stream by synthesis instead of demuxing packets. Init does the
// heavy work in a fixed order: configure the kit, load the bank, size one block, then read and
// load the song. After that the input is no longer read, and SendStream renders a block per call
// until the kit reports the end. Handle, Block and Playing are the shared state that decides
// whether Seek and SendStream can work, and Midi_Done returns the reader to a state from which
// Init can start again.
constexpr int32_t kRate = 44100;
constexpr int32_t kFrameBytes = 4;  // stereo 16-bit
constexpr int32_t kVoices = 100;
constexpr const char16_t* kBankResource = u"ziza.tsf";
// A bank larger than this is no bank of ours.
constexpr filepos_t kBankLimit = filepos_t{1} << 30;

struct MidiReader {
  Demuxer Base;
  const MidiKit* Kit;
  MidiKitHandle* Handle;
  uint8_t* Bank;  // images owned by the reader, lent to the kit until it closes
  uint8_t* Song;
  int16_t* Block;  // one rendered block
  int32_t BlockFrames;
  int32_t Playing;   // the kit renders on; 0 once the song has ended
  int64_t Position;  // render position in samples
};
// Standard layout keeps Base at the reader's own address, so a pointer to the one can be converted
// to the other.
static_assert(std::is_standard_layout_v<MidiReader>);

// The kit's memory services: the program's allocator and memory functions.
void* Midi_MemAlloc(size_t size) { return std::malloc(std::max<size_t>(size, 1)); }
void Midi_MemFree(void* block) { std::free(block); }
void* Midi_MemCopy(void* to, const void* from, size_t size) { return std::memcpy(to, from, size); }
void* Midi_MemSet(void* to, int value, size_t size) { return std::memset(to, value, size); }
void Midi_MemNothing() {}
// Static storage keeps the address passed to Create valid for the whole run.
constexpr MidiKitMemory kMemory = {Midi_MemAlloc, Midi_MemFree, Midi_MemCopy, Midi_MemSet, Midi_MemNothing};

// A failed Create forces Handle to null, so later code tests Handle alone before calling through
// Kit.
void OpenKit(MidiReader* m) {
  m->Kit = PlatMidiKit_Get();
  if (m->Kit && m->Kit->Create(&m->Handle, &kMemory) != MIDIKIT_OK) m->Handle = nullptr;
}

// Succeeds even without a kit; Init is where the absence becomes ERR_NOT_SUPPORTED.
ErrorCode Midi_Create(MidiReader* m) {
  OpenKit(m);
  return ERR_NONE;
}

// The kit is closed before the buffers are freed because it still borrows Bank and Song. Clearing
// the pointers makes a repeated call harmless, which matters since Init, the Done member and
// deletion all come here.
void Midi_Done(MidiReader* m) {
  if (m->Handle) (void)m->Kit->Close(m->Handle);
  m->Handle = nullptr;
  for (void* buffer : {static_cast<void*>(m->Bank), static_cast<void*>(m->Song), static_cast<void*>(m->Block)})
    std::free(buffer);
  m->Bank = m->Song = nullptr;
  m->Block = nullptr;
}

// Reads the sound bank resource whole and hands it to the kit.
ErrorCode LoadBank(MidiReader* m) {
  Stream* bank = Context_OpenResource(Node_Context(&m->Base.Base), MIDI_CLASS, kBankResource);
  if (!bank) return ERR_NOT_SUPPORTED;
  const filepos_t length = Stream_Length(bank);
  ErrorCode e = ERR_NONE;
  if (length <= 0 || length > kBankLimit) {
    e = ERR_NOT_SUPPORTED;
  } else if (!(m->Bank = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length))))) {
    e = ERR_OUT_OF_MEMORY;
  } else {
    size_t got = 0;
    const ErrorCode r = Stream_Read(bank, m->Bank, static_cast<size_t>(length), &got);
    // End of file counts as success if every byte arrived; a short read is refused. On failure
    // Bank stays in the reader for Midi_Done to free.
    if ((r != ERR_NONE && r != ERR_END_OF_FILE) || got != static_cast<size_t>(length)) e = ERR_NOT_SUPPORTED;
    else e = Midi_KitError(m->Kit->LoadBank(m->Handle, m->Bank, got));
  }
  Stream_Close(bank);
  return e;
}

// Reads the song whole from the input: FileSize bytes, or to the input's
// end when the size is not known; at most MIDI_SONG_LIMIT bytes.
ErrorCode ReadSong(MidiReader* m, size_t* size) {
  Demuxer* d = &m->Base;
  FormatReader* r = Format_Primary(d);
  if (d->FileSize > static_cast<filepos_t>(MIDI_SONG_LIMIT)) return ERR_INVALID_DATA;
  // With an unknown size, one byte beyond the limit is requested so that an oversized song can be
  // told from one of exactly 16 MiB. The buffer starts at 64 KiB and doubles, the last step being
  // cut to 16 MiB + 1.
  const size_t want = d->FileSize >= 0 ? static_cast<size_t>(d->FileSize) : MIDI_SONG_LIMIT + 1;
  size_t capacity = d->FileSize >= 0 ? want : 0x10000;
  m->Song = static_cast<uint8_t*>(std::malloc(std::max<size_t>(capacity, 1)));
  if (!m->Song) return ERR_OUT_OF_MEMORY;
  size_t got = 0;
  while (got < want) {
    if (got == capacity) {
      capacity = std::min(capacity * 2, want);
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated, still owned by Song.
      auto* grown = static_cast<uint8_t*>(std::realloc(m->Song, capacity));
      if (!grown) return ERR_OUT_OF_MEMORY;
      m->Song = grown;
    }
    const int32_t n = r->Read(r, m->Song + got, static_cast<int32_t>(std::min<size_t>(capacity - got, 0x10000)));
    // An error and the end of input both stop the loop; whatever was read before is kept and
    // passed on if it is not empty.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > MIDI_SONG_LIMIT || got == 0) return ERR_INVALID_DATA;
  *size = got;
  return ERR_NONE;
}

// Starts from a clean reader through Midi_Done, so it may be called again. The stream is committed
// before the kit is tried. Early returns leave their buffers in the reader's fields, where
// Midi_Done finds them.
ErrorCode Midi_Init(MidiReader* m) {
  Demuxer* d = &m->Base;
  Midi_Done(m);
  m->Position = 0;
  m->Playing = 1;
  d->HeaderDone = 1;
  DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream));
  if (!s) return ERR_OUT_OF_MEMORY;
  Decoded_SetPcmFormat(s, kRate, 2, 16);
  s->Format.ByteRate = 0;  // nothing to say about the input's rate
  Format_CommitStream(d, s);

  if (!m->Handle) OpenKit(m);  // closed by an earlier Done
  if (!m->Handle) return ERR_NOT_SUPPORTED;
  const MidiKitSettings settings = {kRate, 16, 2, kVoices};
  if (const ErrorCode e = Midi_KitError(m->Kit->Configure(m->Handle, &settings))) return e;
  if (const ErrorCode e = LoadBank(m)) return e;
  int32_t frames = 0;
  if (const ErrorCode e = Midi_KitError(m->Kit->BlockLength(m->Handle, &frames))) return e;
  // Bounds the allocation to 4 MiB. A block of 4410 frames, for example, takes 17640 bytes and
  // lasts 0.1 s.
  if (frames <= 0 || frames > 0x100000) return ERR_NOT_SUPPORTED;
  m->BlockFrames = frames;
  m->Block = static_cast<int16_t*>(std::malloc(static_cast<size_t>(frames) * kFrameBytes));
  if (!m->Block) return ERR_OUT_OF_MEMORY;

  size_t size = 0;
  if (const ErrorCode e = ReadSong(m, &size)) return e;
  if (m->Kit->LoadSong(m->Handle, m->Song, size) != MIDIKIT_OK) return ERR_INVALID_DATA;
  int64_t ms = 0;
  // A song whose length the kit cannot tell still opens, only without a duration.
  d->Duration = m->Kit->SongLength(m->Handle, &ms) == MIDIKIT_OK && ms >= 0
                    ? static_cast<Tick>(std::min<int64_t>(MulDiv64(ms, TICKSPERSEC, 1000), INT32_MAX))
                    : TICK_NOT_SET;
  return ERR_NONE;
}

ErrorCode Midi_Seek(MidiReader* m, Tick time, filepos_t position, bool) {
  Demuxer* d = &m->Base;
  if (!m->Handle || !m->Block) return ERR_NOT_SUPPORTED;
  if (time < 0 && position < 0) return ERR_NONE;  // nothing to move
  int64_t sample = 0;
  if (const ErrorCode e = Decoded_SeekTarget(d, time, position, kRate, &sample)) return e;
  // A byte position is scaled in proportion: byte 500 of a 2000-byte file means a quarter of the
  // duration. A given time takes precedence.
  const int64_t ticks = time >= 0 ? time : MulDiv64(position, d->Duration, d->FileSize);
  // Playing is 0 after the song's end or a failed render, and the kit is then reset before it
  // seeks. Playing and Position change only once the kit has accepted the seek.
  if (!m->Playing && m->Kit->Reset(m->Handle) != MIDIKIT_OK) return ERR_NOT_SUPPORTED;
  if (m->Kit->Seek(m->Handle, MulDiv64(ticks, 1000, TICKSPERSEC)) != MIDIKIT_OK) return ERR_NOT_SUPPORTED;
  m->Playing = 1;
  Format_FlushAll(d);
  m->Position = sample;
  return ERR_NONE;
}

ErrorCode Midi_SendStream(MidiReader* m, DemuxStream* s) {
  Demuxer* d = &m->Base;
  ErrorCode pending = ERR_NONE;
  // Pending output goes first; while this returns true, no new block is rendered.
  if (Decoded_OfferPending(d, s, &pending)) return pending;
  if (!m->Handle || !m->Block || !m->Playing) return Format_SendStreamEnd(d, s);
  int32_t playing = 0;
  if (m->Kit->Render(m->Handle, m->Block, &playing) != MIDIKIT_OK) {
    m->Playing = 0;
    (void)Format_SendStreamEnd(d, s);
    return ERR_INVALID_DATA;
  }
  // The block that ends the song is still sent below; the stream end follows on a later call, when
  // Playing is found to be 0.
  m->Playing = playing;
  return Decoded_SendPcm(d, s, reinterpret_cast<uint8_t*>(m->Block), m->BlockFrames, kFrameBytes, &m->Position, kRate);
}

// Nothing to do per packet, as ReadSong has already taken the input during Init.
ErrorCode Midi_ReadPacket(MidiReader*, FormatReader*) { return ERR_NONE; }
ErrorCode Midi_ReadFrame(MidiReader*, FormatReader*, QueueEntry*) { return ERR_INVALID_PARAM; }

// Kit result codes 0 to 19 as error codes.
constexpr ErrorCode kKitErrors[MIDIKIT_CODES] = {
    ERR_NONE,         ERR_INVALID_DATA,  ERR_FILE_NOT_FOUND, ERR_OUT_OF_MEMORY, ERR_BUFFER_FULL,
    ERR_INVALID_PARAM, ERR_NOT_SUPPORTED, ERR_INVALID_PARAM, ERR_INVALID_DATA,  ERR_REDIRECTED,
    ERR_END_OF_FILE,  ERR_INVALID_DATA,  ERR_OPEN_URL,      ERR_REDIRECTED,    ERR_INVALID_PARAM,
    ERR_REDIRECTED,   ERR_FILE_NOT_FOUND, ERR_BUFFER_FULL,  ERR_INVALID_PARAM, -255,
};

}  // namespace

// The range check guards the table index: 3 gives ERR_OUT_OF_MEMORY, while 20 or -1 never reaches
// the table.
ErrorCode Midi_KitError(int32_t code) { return code >= 0 && code < MIDIKIT_CODES ? kKitErrors[code] : -255; }

const MetaEntry g_MidiReaderClass[] = {
    MetaClass(MIDI_CLASS),
    MetaSize<MidiReader>(),
    MetaCreate<Midi_Create>(),
    MetaDelete<Midi_Done>(),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/mid,audio/midi"),
    MetaText(CTEXT_EXTENSIONS, u"mid:A"),
    META_FORMAT_MEMBER(Init, Midi_Init),
    META_FORMAT_MEMBER(Done, Midi_Done),
    META_FORMAT_MEMBER(Seek, Midi_Seek),
    META_FORMAT_MEMBER(ReadPacket, Midi_ReadPacket),
    META_FORMAT_MEMBER(ReadFrame, Midi_ReadFrame),
    META_FORMAT_MEMBER(SendStream, Midi_SendStream),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
