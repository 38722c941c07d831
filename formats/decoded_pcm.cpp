/*
 * Shared steps for readers that decode to PCM themselves: setting the stream format, packing
 * samples, offering packets, reading ID3 tags and seeking. A send first retries the packet still
 * pending, then checks the buffered input, and after decoding hands over the new samples. The
 * caller owns the decode position: sending advances it and a seek replaces it, so packet times
 * follow from it alone.
 */
#include "formats/decoded_pcm.h"

#include <algorithm>
#include <limits>

#include "engine/tags/id3.h"
#include "framework/runtime/muldiv.h"

// Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2. The clamp keeps 0 bits at one byte and
// depths above 32 at four.
int32_t Pcm_SampleBytes(int32_t bits) { return std::clamp((bits + 7) / 8, 1, 4); }

void Pcm_PackSamples(const int32_t* samples, int32_t count, int32_t bits, uint8_t* out, int32_t stride) {
  const int32_t bytes = Pcm_SampleBytes(bits);
  // Unused low bits of the container: 20 bits in 3 bytes shift by 4, so 0x7FFFF is stored as
  // 0x7FFFF0.
  const int shift = bytes * 8 - bits;
  for (int32_t i = 0; i < count; ++i, out += stride) {
    // Read before writing: out may overlap the samples not yet packed
    // behind this one only.
    const auto v = static_cast<uint32_t>(samples[i]) << shift;
    if (bytes == 1) {
      // Moves signed values to the unsigned range: -128 becomes 0, 0 becomes 128 and 127 becomes
      // 255.
      out[0] = static_cast<uint8_t>(v + 128);
      continue;
    }
    for (int32_t b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

void Decoded_SetPcmFormat(DemuxStream* s, int32_t rate, int32_t channels, int32_t bits) {
  AudioFormat& a = s->Format.Audio;
  s->Format.Type = PACKET_AUDIO;
  a.FormatTag = WAVE_FORMAT_PCM;
  a.Channels = channels;
  a.SampleRate = rate;
  a.Bits = bits;
  Packet_FormatNormalize(&s->Format);
  s->PacketsPerRound = 1;
  s->NoLateCheck = 1;
}

Tick Decoded_Duration(int64_t samples, int32_t rate) {
  if (samples < 0 || rate <= 0) return TICK_NOT_SET;
  // The limit is applied in 64 bits because narrowing first could wrap a long duration.
  return static_cast<Tick>(std::min<int64_t>(MulDiv64(samples, TICKSPERSEC, rate), std::numeric_limits<Tick>::max()));
}

bool Decoded_OfferPending(Demuxer* d, DemuxStream* s, ErrorCode* result) {
  if (s->PendingState == STREAM_PENDING_NONE) return false;
  const ErrorCode r = Format_SendStreamPacket(d, s);
  *result = r;
  return r == ERR_BUFFER_FULL || r == ERR_SYNCHRONIZED;
}

bool Decoded_WaitInput(Demuxer* d) {
  FormatReader* r = Format_Primary(d);
  // Once input has ended the threshold no longer applies, or a tail shorter than it would never be
  // decoded.
  return !r->EndOfInput && r->Available(r) < DECODED_INPUT_THRESHOLD;
}

ErrorCode Decoded_SendPcm(Demuxer* d, DemuxStream* s, uint8_t* data, int32_t samples, int32_t frameBytes,
                          int64_t* position, int32_t rate) {
  Packet& p = s->Packet;
  p = Packet{};
  // Only the pointer is stored, so the caller must leave these bytes unchanged while the packet is
  // pending.
  p.Data[0] = data;
  p.Length = samples * frameBytes;
  // Uses the position before it advances: at 48000 Hz, position 96000 starts at two seconds.
  p.RefTime = static_cast<Tick>(MulDiv64(*position, TICKSPERSEC, rate));
  p.Key = PACKET_KEY;
  *position += samples;
  s->PendingState = STREAM_PENDING_PACKET;
  const ErrorCode e = Format_SendStreamPacket(d, s);
  return e == ERR_BUFFER_FULL || e == ERR_NEED_MORE_DATA ? ERR_NONE : e;
}

ErrorCode Decoded_SeekTarget(const Demuxer* d, Tick time, filepos_t position, int32_t rate, int64_t* sample) {
  if (rate <= 0) return ERR_NOT_SUPPORTED;
  int64_t t = time;
  if (t < 0) {
    if (position < 0 || d->Duration <= 0 || d->FileSize <= 0) return ERR_NOT_SUPPORTED;
    t = MulDiv64(position, d->Duration, d->FileSize);
  }
  *sample = MulDivRound64(t, rate, TICKSPERSEC);
  return ERR_NONE;
}

void Decoded_ReadId3V1(Demuxer* d) {
  FormatReader* r = Format_Primary(d);
  // A negative file size also fails this test, so the seek below cannot get a negative offset.
  if (!d->MetaHook.Fn || d->FileSize < static_cast<filepos_t>(ID3V1_SIZE)) return;
  uint8_t tag[ID3V1_SIZE];
  if (r->Seek(r, d->FileSize - static_cast<filepos_t>(ID3V1_SIZE), SEEK_ORIGIN_START) == ERR_NONE &&
      r->Read(r, tag, sizeof(tag)) == static_cast<int32_t>(sizeof(tag)))
    (void)Id3_ReadV1(tag, &d->MetaHook);
  (void)r->Seek(r, 0, SEEK_ORIGIN_START);
}

namespace {

bool ReadFromReader(void* data, uint8_t* buffer, size_t length) {
  auto* r = static_cast<FormatReader*>(data);
  // Tags are read only up to ID3V2_TAG_LIMIT, far below the count's range.
  return length <= ID3V2_TAG_LIMIT && r->Read(r, buffer, static_cast<int32_t>(length)) == static_cast<int32_t>(length);
}

}  // namespace

void Decoded_ReadId3V2(Demuxer* d) {
  FormatReader* r = Format_Primary(d);
  if (!d->MetaHook.Fn) return;
  uint8_t header[ID3V2_HEADER_SIZE];
  if (r->Seek(r, 0, SEEK_ORIGIN_START) == ERR_NONE &&
      r->Read(r, header, sizeof(header)) == static_cast<int32_t>(sizeof(header)))
    (void)Id3_ReadV2Tag(header, d->FileSize, &ReadFromReader, r, &d->MetaHook, r->Input);
  (void)r->Seek(r, 0, SEEK_ORIGIN_START);
}

ErrorCode Decoded_Seek(Demuxer* d, Tick time, filepos_t position, int32_t rate, int64_t total, DecodedSeekFn seek,
                       void* self, int64_t* decodePosition, int32_t* atEnd) {
  if (time < 0 && position < 0) return ERR_NONE;  // nothing to move
  int64_t target = 0;
  if (const ErrorCode e = Decoded_SeekTarget(d, time, position, rate, &target)) return e;
  // An unknown total of -1 skips this branch. With a total of 1000, target 1000 ends the stream
  // while 999 is sought.
  if (total >= 0 && target >= total) {
    *atEnd = 1;
    *decodePosition = total;
  } else {
    // A refused seek returns before the position, end flag or queued packets are touched.
    if (!seek(self, target)) return ERR_NOT_SUPPORTED;
    *atEnd = 0;
    *decodePosition = target;
  }
  Format_FlushAll(d);
  return ERR_NONE;
}
