// WMA engine: the interface, packet intake (superframe headers, sequence
// numbers, packet times), the bit FIFO, the frame stage and PCM output.
#include <cstdlib>
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "framework/device/cpu.h"

using namespace wma;

namespace {

// Packet times count in units of 100 ns, so this many make one second. PacketStart and
// Wma_EngineGetPcm pass it to Rescale to go from time to sample frames and back: at 44100 Hz,
// 10000000 units are 44100 sample frames.
constexpr int64_t kHundredNs = 10000000;
// The first time slot after a reset: a value no real time equals.
constexpr int64_t kNoTime = INT64_MIN;

// std::aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
// bytes become 128. The block is not cleared, is null on failure, and goes back through std::free.
void* AllocAligned(size_t bytes) {
  // 32-byte aligned blocks from the general heap.
  return std::aligned_alloc(32, (bytes + 31) & ~size_t(31));
}

// x * num / den for a 64-bit x (den > 0, num > 0; truncating like the plain
// expression), saturated where the result leaves the 64-bit range.
int64_t Rescale(int64_t x, int64_t num, int64_t den) {
  // Whole multiples of den and the remainder are scaled apart, so that x * num need not fit in 64
  // bits. For x = 15000000, num = 44100, den = 10000000: 1 x 44100 plus 5000000 x 44100 / 10000000
  // = 22050 gives 66150.
  const int64_t whole = x / den;
  if (whole > INT64_MAX / num) return INT64_MAX;
  if (whole < INT64_MIN / num) return INT64_MIN;
  int64_t result;
  if (__builtin_add_overflow(whole * num, x % den * num / den, &result)) return x < 0 ? INT64_MIN : INT64_MAX;
  return result;
}

// Positions wrap instead of overflowing.
int64_t AddWrap(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }

}  // namespace

// ---------------------------------------------------------------------------
// Bit FIFO
// ---------------------------------------------------------------------------
namespace wma {

// Empties the FIFO but keeps its memory. The bytes must be zero again because Bits_Append ORs new
// bits into them and a peek past the end relies on reading zeros.
void Bits_Clear(BitFifo* f) {
  if (f->Data) std::memset(f->Data, 0, f->Capacity + 8);
  f->Base += f->Bits;  // stream positions keep growing
  f->Bits = 0;
  f->Pos = 0;
  f->Overrun = false;
  f->SegmentCount = 0;
}

// Room for count more bits: drops the bytes already read, then grows.
static bool Bits_Reserve(BitFifo* f, uint32_t count) {
  // Whole bytes go, so Pos ends up in 0 .. 7. Base grows by what Bits and Pos lose, which leaves
  // the stream position of every held bit unchanged; the positions stored in Segments and Queue
  // depend on that.
  const uint32_t drop = f->Pos >> 3;
  if (drop) {
    const uint32_t keep = (f->Bits + 7) / 8 - drop;
    std::memmove(f->Data, f->Data + drop, keep);
    std::memset(f->Data + keep, 0, f->Capacity + 8 - keep);
    f->Bits -= drop * 8;
    f->Pos -= drop * 8;
    f->Base += drop * 8;
  }
  const uint64_t needBytes = (static_cast<uint64_t>(f->Bits) + count + 7) / 8;
  if (needBytes <= f->Capacity) return true;
  // An upper limit of 2^28 bytes; it also keeps the doubling below within 32 bits.
  if (needBytes > (1u << 28)) return false;
  uint32_t capacity = f->Capacity ? f->Capacity : 1024;
  while (capacity < needBytes) capacity *= 2;
  // On failure the old block stays valid and owned by the FIFO. The 8 extra bytes let Bits_Load64
  // read a full word at the last valid bit.
  auto* grown = static_cast<uint8_t*>(std::realloc(f->Data, capacity + 8));
  if (!grown) return false;
  std::memset(grown + f->Capacity, 0, capacity + 8 - f->Capacity);
  f->Data = grown;
  f->Capacity = capacity;
  return true;
}

// Copies count bits of src, starting at bit firstBit with the top bit of a byte as bit 0, behind
// the valid bits. Source and FIFO may have different bit alignments, so the work splits into
// leading bits, whole bytes and trailing bits. False means no room, with nothing appended.
bool Bits_Append(BitFifo* f, const uint8_t* src, uint32_t firstBit, uint32_t count) {
  if (count == 0) return true;
  if (!Bits_Reserve(f, count)) return false;
  uint32_t in = firstBit;
  // Leading bits until the source is byte-aligned.
  while (count && (in & 7)) {
    const uint32_t bit = (src[in >> 3] >> (7 - (in & 7))) & 1;
    f->Data[f->Bits >> 3] |= static_cast<uint8_t>(bit << (7 - (f->Bits & 7)));
    ++f->Bits;
    ++in;
    --count;
  }
  const uint8_t* p = src + (in >> 3);
  const uint32_t shift = f->Bits & 7;
  if (shift == 0) {
    const uint32_t bytes = count >> 3;
    std::memcpy(f->Data + (f->Bits >> 3), p, bytes);
    f->Bits += bytes * 8;
    p += bytes;
    count -= bytes * 8;
  } else {
    // Each source byte straddles two FIFO bytes. With shift = 3 its upper 5 bits fill the rest of
    // d[0] and its lower 3 bits become the top of d[1]. Plain assignment to d[1] is enough since
    // no valid bits lie there yet.
    for (; count >= 8; count -= 8, ++p) {
      uint8_t* d = f->Data + (f->Bits >> 3);
      d[0] |= static_cast<uint8_t>(*p >> shift);
      d[1] = static_cast<uint8_t>(*p << (8 - shift));
      f->Bits += 8;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = (*p >> (7 - i)) & 1;
    f->Data[f->Bits >> 3] |= static_cast<uint8_t>(bit << (7 - (f->Bits & 7)));
    ++f->Bits;
  }
  return true;
}

// Targets are stream positions, not FIFO offsets, so they survive the dropping of read bytes in
// Bits_Reserve.
WmaResult Bits_SeekTo(BitFifo* f, int64_t target) {
  const int64_t here = Bits_Position(*f);
  if (target >= here) {
    const int64_t gap = target - here;
    if (gap > Bits_Available(*f)) {
      // The bits up to the end are given up now, so the next append can reuse their space. A later
      // call with the same target covers the remaining distance.
      f->Pos = f->Bits;
      return WMARES_ON_HOLD;
    }
    f->Pos += static_cast<uint32_t>(gap);
    return WMARES_OK;
  }
  if (target < f->Base) return WMARES_BROKEN_FRAME;
  f->Pos = static_cast<uint32_t>(target - f->Base);
  return WMARES_OK;
}

// The FIFO is packed without packet headers, so its own byte boundaries mean nothing here. The
// last segment starting at or before the read position supplies the packet's byte 0: 21 bits past
// it, pad is 3; exactly on a boundary, pad is 0.
void Bits_AlignToPacketByte(BitFifo* f) {
  const int64_t pos = Bits_Position(*f);
  int64_t origin = pos;
  for (int i = 0; i < f->SegmentCount; ++i)
    if (f->Segments[i].Start <= pos) origin = f->Segments[i].Origin;
  const int pad = static_cast<int>((8 - (pos - origin) % 8) % 8);
  Bits_Skip(*f, pad);
}

}  // namespace wma

namespace {

// Grows a malloc'd array of count elements to room for one more.
template <typename T>
bool Room(T** items, int32_t count, int32_t* capacity) {
  // The capacity runs 4, 8, 16 and so on. When realloc fails, the old array and its capacity stay
  // as they were, so the caller still owns a valid block.
  if (count < *capacity) return true;
  const int32_t grown = *capacity ? *capacity * 2 : 4;
  void* block = std::realloc(*items, static_cast<size_t>(grown) * sizeof(T));
  if (!block) return false;
  *items = static_cast<T*>(block);
  *capacity = grown;
  return true;
}

// Must run before the packet's data is appended, because start is the current end of the FIFO. The
// segment that covers the read position is kept even when it is the oldest, as
// Bits_AlignToPacketByte still needs its origin.
bool AddSegment(BitFifo* f, int64_t start, int64_t origin) {
  // Segments the reading has left behind are dropped first.
  const int64_t pos = Bits_Position(*f);
  int drop = 0;
  while (drop + 1 < f->SegmentCount && f->Segments[drop + 1].Start <= pos) ++drop;
  if (drop) {
    std::memmove(f->Segments, f->Segments + drop, static_cast<size_t>(f->SegmentCount - drop) * sizeof(*f->Segments));
    f->SegmentCount -= drop;
  }
  if (!Room(&f->Segments, f->SegmentCount, &f->SegmentCapacity)) return false;
  f->Segments[f->SegmentCount++] = {start, origin};
  return true;
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
void FreeBuffers(WmaEngine* e) {
  for (Channel& c : e->Ch) {
    std::free(c.Quant);
    std::free(c.Coefs);
    std::free(c.Ola);
    std::free(c.Envelope);
    c = Channel{};
  }
  std::free(e->Scratch);
  std::free(e->EnvelopeWork);
  std::free(e->Bits.Data);
  std::free(e->Bits.Segments);
  std::free(e->Queue);
  e->Queue = nullptr;
  e->Queued = e->QueueCapacity = 0;
  e->Scratch = nullptr;
  e->EnvelopeWork = nullptr;
  e->Bits = BitFifo{};
}

// Sizes everything from Cfg, which must be filled first. On failure it returns at once with some
// buffers allocated, and the caller has to run FreeBuffers.
bool AllocBuffers(WmaEngine* e) {
  const size_t n = static_cast<size_t>(e->Cfg.FrameLength);
  for (int c = 0; c < e->Cfg.Channels; ++c) {
    Channel& ch = e->Ch[c];
    ch.Coefs = static_cast<int32_t*>(AllocAligned(n * 4));
    ch.Quant = static_cast<int32_t*>(AllocAligned(n * 4));
    ch.Ola = static_cast<int32_t*>(AllocAligned(2 * n * 4));
    ch.Envelope = static_cast<uint32_t*>(AllocAligned(n * 4));
    if (!ch.Coefs || !ch.Quant || !ch.Ola || !ch.Envelope) return false;
  }
  e->Scratch = static_cast<int32_t*>(AllocAligned(n * 4));
  e->EnvelopeWork = static_cast<uint32_t*>(AllocAligned(n * 4));
  if (!e->Scratch || !e->EnvelopeWork) return false;
  // Room for two packets plus 32 bytes to begin with. A BlockAlign of 1487 asks for 24048 bits,
  // that is 3006 bytes, and the doubling from 1024 gives 4096.
  return Bits_Reserve(&e->Bits, static_cast<uint32_t>(e->Cfg.BlockAlign) * 16 + 256);
}

// Clears the overlap-add buffers and output positions (reset, and the first
// frame after a gap).
void ResetSynthesis(WmaEngine* e) {
  const size_t n = static_cast<size_t>(e->Cfg.FrameLength);
  for (int c = 0; c < e->Cfg.Channels; ++c) std::memset(e->Ch[c].Ola, 0, 2 * n * 4);
  e->ReadPos = e->ReadyPos = e->TailEnd = 0;
  e->FramePending = false;
}

// Brings packet intake, frame stage and output back to the start of a stream while keeping
// configuration, buffers and noise generator. It needs the buffers in place. With InPacket false,
// further pieces of a packet in progress are ignored until the caller starts a new one.
void ResetDecoding(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  Bits_Clear(&e->Bits);
  e->InPacket = false;
  e->PacketBytes = 0;
  e->HeaderDone = false;
  e->FirstPacket = true;
  e->EndOfInput = false;
  e->TailDone = false;
  e->Queued = 0;
  e->FrameStep = FRAME_START;
  e->PacketStart = true;
  e->Discontinuity = true;
  e->FirstFrame = true;
  e->FrameHeaderDue = false;
  e->FramesRemaining = 0;
  e->PrevLength = e->CurLength = e->NextLength = cfg.FrameLength;
  e->BlockPos = 0;
  e->SubStep = SUB_NEXT_LENGTH;
  e->SubChannel = 0;
  e->CoefPos = 0;
  e->Discard = 0;
  e->Position = 0;
  e->Times[0] = e->Times[1] = kNoTime;
  e->TimeCount = 0;
  for (int c = 0; c < cfg.Channels; ++c) {
    Channel& ch = e->Ch[c];
    // Length 0 marks that no exponents are held from an earlier block.
    ch.ExponentLength = 0;
    ch.MaxExponent = 0;
    std::memset(ch.Coefs, 0, static_cast<size_t>(cfg.FrameLength) * 4);
  }
  ResetSynthesis(e);
  e->Status = WMA_STATUS_NEED_INPUT;
}

bool QueuePacket(WmaEngine* e, const PacketRecord& record) {
  if (!Room(&e->Queue, e->Queued, &e->QueueCapacity)) return false;
  e->Queue[e->Queued++] = record;
  return true;
}

// Holds at most two times, for the packet starts to come. With 100, 200 and 300 arriving before a
// packet start, 100 and 300 remain. Times[0] keeps its value after use, so a repeat of the time
// last applied is ignored as well.
void QueueTime(WmaEngine* e, int64_t time) {
  if (e->TimeCount == 2) e->TimeCount = 1;
  if (time == e->Times[0]) return;
  if (e->TimeCount == 0) {
    e->Times[0] = time;
    e->TimeCount = 1;
  } else {
    e->Times[1] = time;
    e->TimeCount = 2;
  }
}

// A packet whose sequence number jumped: drop what was held, decode from
// the first frame that begins in this packet.
void LosePacket(WmaEngine* e) {
  e->Queued = 0;
  e->Bits.Pos = e->Bits.Bits;
  e->Discontinuity = true;
  e->PacketStart = true;
  e->FrameStep = FRAME_START;
  e->SubStep = SUB_NEXT_LENGTH;
  e->FramesRemaining = 0;
}

// The superframe header of the current packet, complete in HeaderBytes.
WmaResult ReadPacketHeader(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  // The fields lie from the top bit down: 4 bits sequence, 4 bits frame count, then ByteOffsetBits
  // + 3 bits of offset. With ByteOffsetBits = 10, the bytes 52 06 40 00 (hex) give sequence 5, 2
  // frames and an offset of 200 bits.
  const uint32_t word = static_cast<uint32_t>(e->HeaderBytes[0]) << 24 | static_cast<uint32_t>(e->HeaderBytes[1]) << 16 |
                        static_cast<uint32_t>(e->HeaderBytes[2]) << 8 | e->HeaderBytes[3];
  const int sequence = static_cast<int>(word >> 28);
  const int frames = static_cast<int>((word >> 24) & 15);
  const int offsetBits = cfg.ByteOffsetBits + 3;
  const int offset = static_cast<int>((word << 8) >> (32 - offsetBits));
  // The difference is taken modulo 16, so 15 followed by 0 counts as consecutive, while a repeated
  // number counts as a loss. The first packet after a reset has no predecessor to compare with.
  const bool lost = !e->FirstPacket && ((sequence - e->PrevSequence) & 15) != 1;
  e->FirstPacket = false;
  e->PrevSequence = sequence;
  e->HeaderDone = true;
  const int64_t dataStart = e->Bits.Base + e->Bits.Bits;
  WmaResult result = WMARES_OK;
  if (lost) {
    LosePacket(e);
    result = WMARES_LOST_PACKET;
  }
  // The origin lies HeaderBits before the data, since the header shares the packet's bytes but is
  // left out of the FIFO.
  if (!AddSegment(&e->Bits, dataStart, dataStart - cfg.HeaderBits) || !QueuePacket(e, {dataStart, frames, offset}))
    return WMARES_OUT_OF_MEMORY;
  return result;
}

// With the bit reservoir nothing is queued yet; the record follows from ReadPacketHeader once the
// header is complete.
WmaResult StartPacket(WmaEngine* e) {
  e->InPacket = true;
  e->PacketBytes = 0;
  e->HeaderDone = false;
  if (!e->Cfg.BitReservoir) {
    // Every packet is one frame from its first bit.
    const int64_t dataStart = e->Bits.Base + e->Bits.Bits;
    e->HeaderDone = true;
    if (!AddSegment(&e->Bits, dataStart, dataStart) || !QueuePacket(e, {dataStart, 1, 0})) return WMARES_OUT_OF_MEMORY;
  }
  return WMARES_OK;
}

// Takes one piece of a packet, which may end inside the header. Header bytes gather in HeaderBytes
// until all are there; then the header is read and the rest goes to the FIFO. A lost-packet result
// does not stop the append, because decoding resumes in this very packet.
WmaResult TakeBytes(WmaEngine* e, const uint8_t* data, uint32_t length) {
  const Config& cfg = e->Cfg;
  WmaResult result = WMARES_OK;
  uint32_t firstBit = 0;
  if (!e->HeaderDone) {
    const uint32_t headerBytes = static_cast<uint32_t>(cfg.HeaderBits + 7) / 8;
    for (uint32_t i = 0; i < length && e->PacketBytes + i < headerBytes; ++i) e->HeaderBytes[e->PacketBytes + i] = data[i];
    if (e->PacketBytes + length < headerBytes) {
      e->PacketBytes += length;
      return WMARES_OK;
    }
    for (uint32_t i = e->PacketBytes + length; i < 4; ++i) e->HeaderBytes[i] = 0;
    result = ReadPacketHeader(e);
    const uint64_t seen = static_cast<uint64_t>(e->PacketBytes) * 8;
    // Skips what is left of the header in this piece. With a 21-bit header and one byte seen
    // earlier, the data begins at bit 13; with the whole header in this piece, at bit 21.
    firstBit = static_cast<uint32_t>(seen >= static_cast<uint64_t>(cfg.HeaderBits) ? 0 : cfg.HeaderBits - seen);
  }
  if (!Bits_Append(&e->Bits, data, firstBit, length * 8 - firstBit)) return WMARES_OUT_OF_MEMORY;
  e->PacketBytes += length;
  return result;
}

// Packet start: the next packet's header decides where its first frame
// begins and how many begin in it.
WmaResult PacketStart(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  if (e->Queued == 0) return WMARES_ON_HOLD;
  const PacketRecord record = e->Queue[0];
  if (record.Frames > 0) {
    // Frames start at the header's bit offset; a sound stream is already
    // there, a stream after a gap (or with padding) moves there.
    const WmaResult r = Bits_SeekTo(&e->Bits, record.DataStart + record.BitOffset);
    // The record stays at the head of the queue, so once more input has arrived the next decode
    // call tries the same packet again.
    if (r != WMARES_OK) return r;
    if (e->Discontinuity) {
      e->FirstFrame = true;
      e->Discontinuity = false;
    }
  }
  --e->Queued;
  std::memmove(e->Queue, e->Queue + 1, static_cast<size_t>(e->Queued) * sizeof(PacketRecord));
  // A packet in which no frame begins leaves 0 here. FrameStage then answers
  // WMARES_NO_MORE_FRAMES, and the next decode call goes on to the next packet; a pending
  // discontinuity carries over to it.
  e->FramesRemaining = record.Frames;
  e->FrameHeaderDue = cfg.VariableBlocks;
  e->FrameStep = FRAME_START;
  // Re-base the output position on the packet's time.
  if (e->TimeCount > 0) {
    // Position belongs to the next sample to be delivered. Rebasing works here because decoding
    // runs only after all ready samples were fetched.
    e->Position = Rescale(e->Times[0], cfg.SampleRate, kHundredNs);
    if (e->TimeCount == 2) {
      e->Times[0] = e->Times[1];
      e->TimeCount = 1;
    } else {
      e->TimeCount = 0;
    }
  }
  return WMARES_OK;
}

// A block length from a length field; 0 when out of range.
int BlockLength(const Config& cfg, uint32_t field) {
  if (static_cast<int>(field) >= cfg.Rows) return 0;
  const int length = cfg.FrameLength >> field;
  if (cfg.Version == 1 && length != cfg.FrameLength) return 0;  // version 1 has one layout
  return length;
}

// The frame stage: one subframe per call.
WmaResult FrameStage(WmaEngine* e) {
  const Config& cfg = e->Cfg;
  const int n = cfg.FrameLength;
  BitFifo& f = e->Bits;
  if (e->FrameStep == FRAME_START) {
    if (e->FramesRemaining == 0) return WMARES_NO_MORE_FRAMES;
    if (e->FirstFrame) {
      ResetSynthesis(e);
    } else if (e->FramePending) {
      // The buffers move by one frame: what was ahead of it now starts at 0.
      for (int c = 0; c < cfg.Channels; ++c) {
        int32_t* ola = e->Ch[c].Ola;
        std::memmove(ola, ola + n, static_cast<size_t>(n) * 4);
        std::memset(ola + n, 0, static_cast<size_t>(n) * 4);
      }
      // All three positions move with the data, so they still name the same samples.
      e->ReadPos -= n;
      e->ReadyPos -= n;
      e->TailEnd -= n;
      e->FramePending = false;
    }
    e->BlockPos = 0;
    e->FrameStep = FRAME_HEADER;
  }
  if (e->FrameStep == FRAME_HEADER) {
    if (e->FrameHeaderDue) {
      // Both lengths are read or neither. If the second one runs out of bits, the first must be
      // read again, and Overrun has to be cleared or the retry would fail too.
      const uint32_t mark = f.Pos;
      const uint32_t e1 = Bits_Get(f, cfg.LengthBits);
      const uint32_t e2 = Bits_Get(f, cfg.LengthBits);
      if (f.Overrun) {
        f.Pos = mark;
        f.Overrun = false;
        return WMARES_ON_HOLD;
      }
      const int prev = BlockLength(cfg, e1), cur = BlockLength(cfg, e2);
      if (!prev || !cur) return WMARES_BROKEN_FRAME;
      e->PrevLength = prev;
      e->CurLength = cur;
      // Later frames that begin in the same packet take their lengths from the shift of CurLength
      // and NextLength at the end of the previous block.
      e->FrameHeaderDue = false;
    } else if (!cfg.VariableBlocks) {
      e->PrevLength = e->CurLength = n;
    }
    e->FrameStep = FRAME_SUBFRAME;
    e->SubStep = SUB_NEXT_LENGTH;
  }

  WmaResult r = Subframe_Read(e);
  if (r != WMARES_OK) return r;
  bool allCoded = true, nonZero = false;
  for (int c = 0; c < cfg.Channels; ++c) {
    allCoded = allCoded && e->Ch[c].Coded;
    nonZero = nonZero || e->Ch[c].NonZero;
  }
  // Used when the first frame completes, to decide how much output to drop.
  e->LastSubframeSilent = e->ExponentsPresent && allCoded && !nonZero;
  r = Spectrum_Rebuild(e);
  if (r != WMARES_OK) return r;
  Synth_Block(e);

  const int cur = e->CurLength, next = e->NextLength;
  if (e->FirstFrame && e->BlockPos == 0) {
    // The samples before the end of the first block's rising edge lack
    // their overlap partner.
    const int rise = e->PrevLength < cur ? e->PrevLength : cur;
    const int riseEnd = e->PrevLength < cur ? (e->PrevLength + cur) / 2 : cur;
    // Must be worked out before PrevLength is overwritten below. With n = cur = 2048 and a
    // previous length of 256, the rise ends at (256 + 2048) / 2 = 1152, and 1024 + 1152 - 1024
    // drops 1152 samples. With a previous length of 2048 it drops 2048.
    e->Discard = n / 2 + riseEnd - cur / 2;
    e->FirstRise = rise;
  }
  e->BlockPos += cur;
  e->SubStep = SUB_NEXT_LENGTH;
  e->PrevLength = cur;
  e->CurLength = next;
  if (e->BlockPos < n) return WMARES_OK;

  // The frame is complete.
  --e->FramesRemaining;
  const int fall = cur < next ? cur : next;
  const int fallStart = cur + (cur - fall) / 2;
  // Samples are final up to where the last block's falling edge starts; the edge itself waits for
  // the next block. With n = 2048, cur = 2048 and next = 256, fallStart is 2944, ReadyPos 2944 and
  // TailEnd 3200. Equal full-length blocks give 2048 and 4096.
  e->ReadyPos = n + n / 2 - 3 * cur / 2 + fallStart;
  e->TailEnd = e->ReadyPos + fall;
  if (e->FirstFrame) {
    if (e->LastSubframeSilent) {
      // This can exceed what the frame has ready; the rest stays in Discard and is taken from the
      // following frames.
      e->Discard = 2 * n;
    } else {
      e->Position = AddWrap(e->Position, e->FirstRise);
    }
    e->FirstFrame = false;
  }
  int drop = e->ReadyPos - e->ReadPos;
  if (drop > e->Discard) drop = e->Discard;
  e->ReadPos += drop;
  e->Discard -= drop;
  // The move by N waits until the next frame starts, because the ready samples must still be
  // fetched from their present place.
  e->FramePending = true;
  e->BlockPos = 0;
  e->FrameStep = FRAME_START;
  return e->FramesRemaining == 0 ? WMARES_NO_MORE_FRAMES : WMARES_OK;
}

// End of input: the falling edge of the last complete block is delivered
// as it stands (windowed, without a partner).
void FlushTail(WmaEngine* e) {
  e->TailDone = true;
  if (e->TailEnd > e->ReadyPos) e->ReadyPos = e->TailEnd;
  int drop = e->ReadyPos - e->ReadPos;
  if (drop > e->Discard) drop = e->Discard;
  e->ReadPos += drop;
  e->Discard -= drop;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------
WmaEngine* Wma_EngineNew(int32_t flag, int32_t value) {
  if (flag != 0 && value < 0) return nullptr;
  auto* e = static_cast<WmaEngine*>(std::calloc(1, sizeof(WmaEngine)));
  if (!e) return nullptr;
  e->Status = WMA_STATUS_NONE;
  e->Discontinuity = true;
  e->Times[0] = e->Times[1] = kNoTime;
  wma::Engine_SelectKernels(&e->Kernels, 0);
  return e;
}

namespace wma {

void Engine_SelectKernels(EngineKernels* k, uint32_t cpuCaps) {
  // Every pointer gets its portable kernel first, so a capability that is absent leaves a working
  // one in place.
  k->Dct4 = Dct4;
  k->WindowAdd = Window_Add;
  k->PcmWrite = Pcm_Write;
  k->MidSide = MidSide;
  k->DequantizeBand = Dequantize_Band;
#if defined(__x86_64__)
  if (cpuCaps & CPU_SSE2) k->PcmWrite = Pcm_Write_Sse2;
  if (cpuCaps & CPU_AVX2) {
    k->Dct4 = Dct4_Avx2;
    k->WindowAdd = Window_Add_Avx2;
    k->MidSide = MidSide_Avx2;
    k->DequantizeBand = Dequantize_Band_Avx2;
  }
#endif
  (void)cpuCaps;
}

}  // namespace wma

// Wma_EngineInit and resets do not touch the kernels, so the choice holds across configurations.
void Wma_EngineUseCpu(WmaEngine* e, uint32_t cpuCaps) {
  if (e) wma::Engine_SelectKernels(&e->Kernels, cpuCaps);
}

void Wma_EngineDelete(WmaEngine* e) {
  if (!e) return;
  FreeBuffers(e);
  std::free(e);
}

// Checks the formats, builds the configuration, allocates and resets. A failure after the argument
// check leaves the engine unconfigured, even if it worked before. The order of the checks decides
// which error code a doubtful format gets.
WmaResult Wma_EngineInit(WmaEngine* e, const WmaStreamFormat* stream, const WmaPcmFormat* pcm,
                         const WmaDecodeOptions* options, int32_t* status, void* pullSource) {
  if (!e || !status || !stream || !pcm) return WMARES_INVALID_ARG;
  // The old configuration goes first.
  FreeBuffers(e);
  e->Configured = false;
  e->Status = WMA_STATUS_NONE;
  *status = WMA_STATUS_NONE;
  if (stream->FormatTag < 0x0160 || stream->FormatTag > 0x0163) return WMARES_NOT_SUPPORTED;
  if (stream->FormatTag == 0x0163 && pcm->SampleRate != stream->SampleRate) return WMARES_NOT_SUPPORTED;
  if (stream->FormatTag <= 0x0161) {
    if (stream->SampleRate > 48000 || stream->Channels > 2 || stream->BitsPerSample != 16) return WMARES_NOT_SUPPORTED;
  } else {
    if (stream->Channels > 32) return WMARES_NOT_SUPPORTED;
    return WMARES_NOT_SUPPORTED;  // the professional and lossless variants
  }
  if (stream->SampleRate == 0 || stream->Channels == 0 || pcm->SampleType != 0 ||
      (pcm->BytesPerSample != 2 && pcm->BytesPerSample != 3))
    return WMARES_NOT_SUPPORTED;
  if (pcm->BitsPerSample == 16 && pcm->BytesPerSample != 2) return WMARES_INVALID_ARG;
  if (stream->BitsPerSample != 16 && stream->BitsPerSample != 20 && stream->BitsPerSample != 24 &&
      stream->BitsPerSample != 32)
    return WMARES_NOT_SUPPORTED;
  if (pcm->BytesPerSample < (pcm->BitsPerSample + 7) / 8) return WMARES_NOT_SUPPORTED;
  if ((stream->ByteRate & 0x80000000u) || stream->BlockAlign == 0) return WMARES_INVALID_ARG;
  if (pcm->Channels != stream->Channels || pcm->ChannelMask != stream->ChannelMask) return WMARES_NOT_SUPPORTED;
  if (static_cast<uint64_t>(pcm->SampleRate) * 4 < stream->SampleRate ||
      pcm->SampleRate > static_cast<uint64_t>(stream->SampleRate) * 6)
    return WMARES_NOT_SUPPORTED;
  // The engine neither resamples nor writes other sample sizes, and knows
  // no decoding options.
  if (pcm->SampleRate != stream->SampleRate || pcm->BitsPerSample != 16) return WMARES_NOT_SUPPORTED;
  if (options) {
    // Options must be zero byte for byte; a null pointer means the same.
    static const WmaDecodeOptions kNone = {};
    if (std::memcmp(options, &kNone, sizeof(kNone)) != 0) return WMARES_NOT_SUPPORTED;
  }
  if (pullSource) return WMARES_NOT_SUPPORTED;

  const WmaResult r = Config_Build(&e->Cfg, *stream);
  if (r != WMARES_OK) return r;
  if (!AllocBuffers(e)) {
    // Releases whatever AllocBuffers managed to get before it failed.
    FreeBuffers(e);
    return WMARES_OUT_OF_MEMORY;
  }
  e->Configured = true;
  // The noise generator starts from zero with each configuration; resets
  // leave it running.
  e->NoiseState = 0;
  e->NoisePrev = 0;
  // Comes last since it clears buffers sized by the new configuration. It also sets the status to
  // WMA_STATUS_NEED_INPUT, which goes to the caller.
  ResetDecoding(e);
  *status = e->Status;
  return WMARES_OK;
}

void Wma_EngineReset(WmaEngine* e) {
  if (!e || !e->Configured) return;
  ResetDecoding(e);
}

// A packet may come in several pieces, with newPacket set for the first. A length of 0 signals the
// end of the input, as does lastPacket together with the final data.
WmaResult Wma_EngineInput(WmaEngine* e, const uint8_t* data, uint32_t length, int32_t newPacket, int32_t lastPacket,
                          int32_t hasTime, int64_t time, int32_t* status, void* skip) {
  (void)skip;
  if (!e || !e->Configured || !status || (length && !data)) return WMARES_INVALID_ARG;
  if (newPacket && hasTime) QueueTime(e, time);
  // Data after a signalled end: the stream goes on after all.
  if (length) e->EndOfInput = e->TailDone = false;
  WmaResult result = WMARES_OK;
  if (newPacket && length) result = StartPacket(e);
  if (e->InPacket && length) {
    const WmaResult r = TakeBytes(e, data, length);
    if (r != WMARES_OK) result = r;
  }
  if (length == 0 || lastPacket) e->EndOfInput = true;
  if (result < 0) {
    // Negative results are errors. Otherwise samples still waiting keep WMA_STATUS_PCM_READY, so
    // that the caller fetches them before decoding goes on.
    e->Status = WMA_STATUS_NONE;
  } else if (e->Status != WMA_STATUS_PCM_READY) {
    e->Status = WMA_STATUS_DECODE;
  }
  *status = e->Status;
  return result;
}

// One step of the decode loop: at most one packet start and one subframe. Zero samples with
// WMA_STATUS_DECODE asks for another call; WMA_STATUS_NEED_INPUT asks for data first.
WmaResult Wma_EngineDecode(WmaEngine* e, uint32_t* samples, int32_t* status, void* reserved) {
  (void)reserved;
  if (!e || !e->Configured || !samples || !status) return WMARES_INVALID_ARG;
  *samples = 0;
  if (e->Status != WMA_STATUS_DECODE) {
    *status = e->Status;
    return WMARES_WRONG_STATE;
  }
  WmaResult r = WMARES_OK;
  if (e->PacketStart) {
    r = PacketStart(e);
    // Stays set when the packet start was held up, so the next call begins there again.
    if (r == WMARES_OK) e->PacketStart = false;
  }
  if (r == WMARES_OK) r = FrameStage(e);
  if (r == WMARES_NO_MORE_FRAMES) {
    e->PacketStart = true;
    r = WMARES_OK;
  }
  if (r == WMARES_BROKEN_FRAME) {
    // The damaged frame and the rest of its packet are dropped; the next
    // packet's header leads back to the first whole frame.
    ResetDecoding(e);
    *status = e->Status;
    return WMARES_OK;
  }
  bool hold = false;
  if (r == WMARES_ON_HOLD) {
    hold = true;
    if (e->EndOfInput && !e->TailDone) FlushTail(e);
  } else if (r != WMARES_OK) {
    e->Status = WMA_STATUS_NONE;
    *status = e->Status;
    return r;
  }
  const int32_t ready = e->ReadyPos - e->ReadPos;
  *samples = static_cast<uint32_t>(ready);
  if (ready > 0) e->Status = WMA_STATUS_PCM_READY;
  else if (!hold) e->Status = WMA_STATUS_DECODE;
  else e->Status = e->EndOfInput ? WMA_STATUS_NONE : WMA_STATUS_NEED_INPUT;
  *status = e->Status;
  return WMARES_OK;
}

WmaResult Wma_EngineGetPcm(WmaEngine* e, uint32_t maxSamples, uint32_t* samples, uint8_t* buffer, uint32_t bufferBytes,
                           uint32_t* bytes, int64_t* time, int32_t* status) {
  if (!e || !e->Configured || !samples || (maxSamples && !buffer)) return WMARES_INVALID_ARG;
  *samples = 0;
  if (bytes) *bytes = 0;
  if (e->Status != WMA_STATUS_PCM_READY) {
    if (status) *status = e->Status;
    return WMARES_WRONG_STATE;
  }
  const Config& cfg = e->Cfg;
  const int channels = cfg.Channels;
  uint32_t count = maxSamples & 0xFFFF;
  // Sample frames that fit in the buffer: 4096 bytes hold 1024 in stereo, so 2048 ready ones need
  // two calls.
  const uint32_t fit = bufferBytes / (2u * static_cast<uint32_t>(channels));
  if (count > fit) count = fit;
  if (count > 32767) count = 32767;
  const uint32_t ready = static_cast<uint32_t>(e->ReadyPos - e->ReadPos);
  if (count > ready) count = ready;
  const int32_t* src[wma::kMaxChannels];
  // ReadPos counts samples per channel, and every channel shares it.
  for (int c = 0; c < channels; ++c) src[c] = e->Ch[c].Ola + e->ReadPos;
  e->Kernels.PcmWrite(src, channels, count, buffer);
  *samples = count;
  if (bytes) *bytes = count * 2u * static_cast<uint32_t>(channels);
  // Taken before Position moves on, so it is the time of the first sample delivered.
  if (time) *time = Rescale(e->Position, kHundredNs, cfg.SampleRate);
  e->Position = AddWrap(e->Position, count);
  e->ReadPos += static_cast<int32_t>(count);
  // Once drained, the engine may still hold undecoded bits, so the next decode call finds out
  // whether input is needed.
  e->Status = e->ReadPos < e->ReadyPos ? WMA_STATUS_PCM_READY : WMA_STATUS_DECODE;
  if (status) *status = e->Status;
  return WMARES_OK;
}
