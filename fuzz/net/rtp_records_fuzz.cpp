// RtpFormat over hostile "RTP$" record streams: the bytes are the input of
// the reader, delivered in pieces of a size the first byte picks, through
// the demuxer base's rounds of Fill and Process until the input ends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/demux/demux.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "net/rtp/record.h"
#include "platform/os/meminfo.h"

namespace {

constexpr FourCC kPieceClass = FOURCC("FPCS");
constexpr int32_t kBlocks = 64;

// A memory input that gives at most Piece bytes a read.
struct PieceStream {
  // Must stay the first member: the node is cast between Stream and PieceStream in both
  // directions.
  Stream Base;
  // Borrowed from the fuzz input, so it is valid only during the call that set it.
  const uint8_t* Data;
  size_t Size;
  size_t Position;
  size_t Piece;
};

// A short read still delivers its bytes but returns ERR_NEED_MORE_DATA: with Piece 65 and 300
// bytes left, a request for 200 yields 65. End of file comes only from a call that starts with
// nothing left.
ErrorCode Piece_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  auto* p = reinterpret_cast<PieceStream*>(stream);
  if (read) *read = 0;
  if (p->Position >= p->Size) return ERR_END_OF_FILE;
  size_t n = p->Size - p->Position;
  if (n > length) n = length;
  if (n > p->Piece) n = p->Piece;
  std::memcpy(buffer, p->Data + p->Position, n);
  p->Position += n;
  if (read) *read = n;
  return n < length ? ERR_NEED_MORE_DATA : ERR_NONE;
}

// MetaSize makes room for the fields after Base, which the casts to PieceStream rely on.
const MetaEntry kPieceClassBlock[] = {
    MetaClass(kPieceClass),
    MetaSize<PieceStream>(),
    META_METHOD(StreamVmt, Read, Piece_Read),
    MetaEnd(FOURCC("STRM")),
};

void Register(Context* c) {
  Class_Register(c, g_DemuxerClass, nullptr);
  Class_Register(c, g_RtpFormatClass, nullptr);
  Class_Register(c, kPieceClassBlock, nullptr);
}

Context* FuzzContext() {
  // Built once and shared by all inputs, so each run has to release its own nodes.
  static Context* context = [] {
    PlatMem_SetFreePhysical(int64_t{1} << 32);
    Context* c = Context_Create(nullptr, App_SetIdentity);
    if (c && Context_Start(c, Register) != ERR_NONE) __builtin_trap();
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Context* context = FuzzContext();
  auto* input = reinterpret_cast<PieceStream*>(Node_Create(context, kPieceClass));
  Node* node = Node_Create(context, RTP_FORMAT_CLASS);
  if (!input || !node) __builtin_trap();
  input->Data = data + 1;
  input->Size = size - 1;
  // Ranges from 1 to 255 * 64 + 1 = 16321. Zero would make reads return no bytes without ever
  // reaching the end.
  input->Piece = static_cast<size_t>(data[0]) * 64 + 1;
  Demuxer* d = reinterpret_cast<Demuxer*>(node);
  (void)Node_SetInt(node, FORMAT_BLOCK_LIMIT, kBlocks);
  (void)Node_SetNode(node, FORMAT_INPUT, &input->Base.Base);
  // The cap, 68 rounds for a one-byte input, ends the run even if the reader stops making
  // progress. Errors not handled below just lead to another round.
  for (size_t round = 0; round < 4 * size + 64; ++round) {
    DemuxProcessState state{-1, 0, 0, 0};
    const ErrorCode e = Demuxer_Process(d, &state);
    if (e == ERR_END_OF_FILE || e == ERR_INVALID_DATA) break;
    if (e == ERR_NEED_MORE_DATA) {
      int32_t used = 0;
      if (Demuxer_Fill(d, kBlocks, &used) == ERR_BUFFER_FULL) Format_FlushAll(d);
    }
  }
  (void)Format_Reset(d, nullptr);
  // The reader goes before the input it was given, so it never holds a released stream.
  Node_Release(node);
  Node_Release(&input->Base.Base);
  return 0;
}
