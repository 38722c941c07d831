// Block reading of the demuxer base: 32 KB reference-counted blocks, the
// references that packets are made of, and the FormatReader through which a
// reader parses its input.
//
// The input thread fills blocks ahead of the parser (the demuxer's Fill);
// the parser reads them through a FormatReader, which copies nothing until
// a packet must be contiguous. A packet's data is a chain of BlockRefs into
// the blocks; a block lives while the reader or any BlockRef holds it.
//
// Every reader operation runs on the process thread. The parse point
// (Current, Offset, Length, Position) is the process thread's alone; the
// block queue is shared with the input thread under the demuxer's BlockLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "framework/runtime/memory.h"

struct Demuxer;
struct Stream;

inline constexpr int32_t FORMAT_BLOCK_SIZE = 0x8000;  // bytes of block memory
// Readable bytes that follow a packet's data when it is handed on in place
// (bit readers of the decoders refill past the end).
inline constexpr int32_t FORMAT_PACKET_SPARE = 256;
inline constexpr int32_t READER_AVAILABLE_AT_END = 0x7FFFFFFF;

// A 32 KB block of input. Length and Next change only under BlockLock once
// the block is queued; RefCount only ever under BlockLock.
struct BufferBlock {
  int32_t Serial;    // running number
  int32_t Length;    // valid bytes
  int32_t RefCount;  // the reader's hold plus one per BlockRef
  BufferBlock* Next;  // queue or free-list link
  MemBlock Memory;    // FORMAT_BLOCK_SIZE bytes from the block allocator
};

// A piece of a packet: Length bytes at Data inside Block. Recycled through
// the demuxer's free list.
struct BlockRef {
  BufferBlock* Block;  // holds one reference
  const uint8_t* Data;
  int32_t Length;
  int32_t Tail;  // bytes of block memory from Data to the block's end
  BlockRef* Next;
};

// Reading position over one input. The operations are called through the
// record (reader->Read8(reader)); the defaults are the Reader_ functions
// below.
struct FormatReader {
  ErrorCode (*Seek)(FormatReader* reader, filepos_t position, int origin);
  bool (*Eof)(FormatReader* reader);
  void (*Skip)(FormatReader* reader, filepos_t n);
  int32_t (*Read)(FormatReader* reader, void* destination, int32_t n);
  int32_t (*Read8)(FormatReader* reader);
  int32_t (*ReadBE16)(FormatReader* reader);
  int32_t (*ReadLE16)(FormatReader* reader);
  int32_t (*ReadBE32)(FormatReader* reader);
  int32_t (*ReadLE32)(FormatReader* reader);
  int32_t (*ReadBE64)(FormatReader* reader);
  int32_t (*ReadLE64)(FormatReader* reader);
  BlockRef* (*ReadBlocks)(FormatReader* reader, int32_t n);
  bool (*NextBlock)(FormatReader* reader);
  int32_t (*Available)(FormatReader* reader);
  bool (*Peek)(FormatReader* reader, int32_t offset, void* destination, int32_t n);

  Demuxer* Owner;
  int32_t Weight;  // fill priority: 0x7FFFFFFF / width of the placed range; -1 after a reset
  Stream* Input;   // NULL: no input (the secondary's is a duplicate it owns)
  int32_t EndOfInput;  // the input reported its end
  int32_t Queued;      // bytes in the queued blocks (BlockLock)
  BufferBlock* QueueHead;  // filled blocks not yet reached by the parser (BlockLock)
  BufferBlock* QueueTail;
  uint32_t PartialDeadline;   // ms (PlatClock_Ticks): when the partial block is queued even if not full
  BufferBlock* PartialBlock;  // being filled (InputLock)
  BufferBlock* Current;       // the block the parser is in
  int64_t Offset;   // parse offset in Current; may run past its end (the excess carries on)
  int32_t Length;   // valid bytes of Current
  filepos_t Position;  // file position of the parse point, -1 unknown
  filepos_t RangeMin;  // bytes of the streams placed on this reader (empty: RangeMin > RangeMax)
  filepos_t RangeMax;
};
static_assert(std::is_standard_layout_v<FormatReader>);

// --- reader operations (the first argument is always the reader) ---------------------

// Moves the parse point (SEEK_ORIGIN_START / CURRENT / END). Inside the
// buffered data only the parse point moves; otherwise the input seeks to the
// target aligned down to SeekAlign and the rest is skipped in the first
// block. ERR_NOT_SUPPORTED without an input or when the input cannot seek.
ErrorCode Reader_Seek(FormatReader* reader, filepos_t position, int origin);
// The input ended and nothing is left to read.
bool Reader_Eof(FormatReader* reader);
// Moves the parse point n bytes on without touching data; n <= 0 does nothing.
void Reader_Skip(FormatReader* reader, filepos_t n);
// Copies up to n bytes; answers how many (fewer only when the data ends).
int32_t Reader_Read(FormatReader* reader, void* destination, int32_t n);
// The next byte, or -1 when there is none.
int32_t Reader_Read8(FormatReader* reader);
// Composed reads. Past the end of the data each missing byte reads as -1
// (0xFF: a 32-bit read that finds nothing answers -1) and Reader_Eof turns
// true; no read ever leaves block memory. A value read from the file is only
// to be trusted (as a size or a count) after checking Reader_Eof.
int32_t Reader_ReadBE16(FormatReader* reader);
int32_t Reader_ReadLE16(FormatReader* reader);
int32_t Reader_ReadBE32(FormatReader* reader);
int32_t Reader_ReadLE32(FormatReader* reader);
// Eight bytes; the low 32 bits of the value (big-endian: the last four
// bytes, little-endian: the first four).
int32_t Reader_ReadBE64(FormatReader* reader);
int32_t Reader_ReadLE64(FormatReader* reader);
// Eight bytes as the full 64-bit value (for 64-bit sizes and positions).
int64_t Reader_ReadBE64Full(FormatReader* reader);
int64_t Reader_ReadLE64Full(FormatReader* reader);
// n > 0: the next n bytes as a chain (fewer at the end, NULL when none).
// n < 0: at most -n bytes, only from the current block (one is loaded when
// needed). The caller owns the chain (Format_ReleaseBlockRefs).
BlockRef* Reader_ReadBlocks(FormatReader* reader, int32_t n);
// Leaves the current block (the rest of it unread) for the next one,
// loading from the input when none is queued; false when there is none.
bool Reader_NextBlock(FormatReader* reader);
// Bytes buffered ahead of the parse point; READER_AVAILABLE_AT_END once the
// input has ended. Test Reader_Eof before trusting a count taken from the
// file against it.
int32_t Reader_Available(FormatReader* reader);
// Copies n bytes starting offset bytes after the parse point without moving;
// false when they are not all buffered.
bool Reader_Peek(FormatReader* reader, int32_t offset, void* destination, int32_t n);

// Removes the first queued block and hands over its reference; NULL when
// none is queued.
BufferBlock* Reader_TakeBlock(FormatReader* reader);
// Reads the input into a block and queues it (the partial block, or a new
// one); the read is small while the demuxer's small-read countdown runs and
// allowSmall is set. False when nothing is queued afterwards.
bool Reader_LoadBlock(FormatReader* reader, bool allowSmall);
// Releases the reader's current, queued and partial blocks. The parse
// position moves past what was dropped (it stays the input's position).
void Reader_Reset(FormatReader* reader);

// --- blocks ------------------------------------------------------------------------------

inline constexpr int FORMAT_ALLOC_FILL = 0;   // below BlockLimit, keeping the memory reserve
inline constexpr int FORMAT_ALLOC_NEED = 1;   // a reader that must have data now: queued packets may go
inline constexpr int FORMAT_ALLOC_FORCE = 2;  // beyond BlockLimit, without the reserve (probe data, header steps)

// A block with one reference, Length 0; NULL when none can be had.
BufferBlock* Format_AllocBlock(Demuxer* demuxer, int mode);
// Drops one reference (NULL allowed).
void Format_ReleaseBlock(Demuxer* demuxer, BufferBlock* block);
// Releases a whole chain (NULL allowed).
void Format_ReleaseBlockRefs(Demuxer* demuxer, BlockRef* chain);
// A new chain for bytes [offset, offset + n) of chain, sharing its blocks;
// n is limited to the chain's end; NULL when offset lies beyond it.
BlockRef* Format_SliceBlockRefs(Demuxer* demuxer, const BlockRef* chain, int32_t offset, int32_t n);
// A new chain holding a copy of n bytes (n > 0) in blocks of the demuxer's
// own, each piece followed by FORMAT_PACKET_SPARE zero bytes; NULL when
// memory runs out. For packet data a reader has to rebuild (decompressed
// frames).
BlockRef* Format_RefsFromBytes(Demuxer* demuxer, const uint8_t* bytes, int32_t n);
// Bytes of a chain.
int32_t Format_BlockRefsLength(const BlockRef* chain);
