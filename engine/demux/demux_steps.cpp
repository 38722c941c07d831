// Resumable header parsing. A reader parses a header that may not have
// arrived yet as a sequence of steps: a step that lacks data answers
// ERR_NEED_MORE_DATA and is deferred together with every step requested
// after it; ReadAhead brings data and runs the deferred steps in the order
// they were requested.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/demux/demux_internal.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

constexpr size_t kAlign = alignof(FormatStep);

size_t PaddedArgs(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

FormatStep* StepAt(Demuxer* d, size_t offset) { return reinterpret_cast<FormatStep*>(d->Steps.Begin + offset); }

size_t RecordSize(const FormatStep* step) { return sizeof(FormatStep) + step->ArgSize; }

// Inserts a step record at the insert position; false when memory runs out.
bool Defer(Demuxer* d, FormatReader* reader, FormatStepFn fn, const void* args, size_t size) {
  const FormatStep head{fn, reader, PaddedArgs(size)};
  std::vector<uint8_t> record(sizeof(FormatStep) + head.ArgSize, 0);
  std::memcpy(record.data(), &head, sizeof(head));
  if (args && size) std::memcpy(record.data() + sizeof(head), args, size);
  const size_t at = std::min(d->StepInsert, Array_Size(&d->Steps));
  if (!Array_Insert(&d->Steps, at, record.data(), record.size(), 0)) return false;
  d->StepInsert = at + record.size();
  return true;
}

ErrorCode WaitStep(Demuxer* d, FormatReader* r, const void* args) {
  int32_t n;
  std::memcpy(&n, args, sizeof(n));
  if (!r) r = Format_Primary(d);
  return Reader_Available(r) < n ? ERR_NEED_MORE_DATA : ERR_NONE;
}

// Reads the input of the first deferred step's reader once into a block
// with room (the partial block, the last queued one, else Current) or a new
// one. Clears the stored result when bytes came or the input ended.
void ReadForFirstStep(Demuxer* d) {
  FormatReader* r = StepAt(d, 0)->Reader;
  if (!r || !r->Input || Ended(r)) {
    d->StepResult = ERR_NONE;
    return;
  }
  LockGuard input(d->InputLock);
  BufferBlock* target = nullptr;
  bool current = false, fresh = false;
  {
    LockGuard blocks(d->BlockLock);
    if (r->PartialBlock) {
      target = r->PartialBlock;
    } else if (r->QueueTail) {
      if (r->QueueTail->Length < FORMAT_BLOCK_SIZE) target = r->QueueTail;
    } else if (r->Current && r->Length < FORMAT_BLOCK_SIZE) {
      target = r->Current;
      current = true;
    }
  }
  if (!target) {
    target = Format_AllocBlock(d, FORMAT_ALLOC_FORCE);
    if (!target) {
      d->StepResult = ERR_OUT_OF_MEMORY;
      return;
    }
    fresh = true;
  }
  size_t got = 0;
  const ErrorCode e = ReadInput(r, target, FORMAT_BLOCK_SIZE, &got);
  {
    LockGuard blocks(d->BlockLock);
    if (fresh) {
      if (target->Length > 0)
        Enqueue(r, target);
      else
        Format_ReleaseBlock(d, target);
    } else if (current) {
      r->Length = target->Length;
    } else if (target != r->PartialBlock) {
      r->Queued += static_cast<int32_t>(got);
    }
    // An input that fails otherwise is at its end as well: the steps then
    // see the end and decide.
    if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) r->EndOfInput = 1;
    if (r->EndOfInput && r->PartialBlock) {  // at the end nothing stays partial
      BufferBlock* partial = r->PartialBlock;
      r->PartialBlock = nullptr;
      if (partial->Length > 0)
        Enqueue(r, partial);
      else
        Format_ReleaseBlock(d, partial);
    }
  }
  if (r->EndOfInput || got > 0) d->StepResult = ERR_NONE;
}

}  // namespace

ErrorCode Format_RunStep(Demuxer* d, FormatReader* reader, FormatStepFn fn, const void* args, size_t size) {
  ErrorCode result = d->StepResult;
  if (result == ERR_NONE) {
    result = fn(d, reader, args);
    if (result != ERR_NONE) d->StepResult = result;
  }
  if (result == ERR_NEED_MORE_DATA && d->StepQueueOff == 0 && !Defer(d, reader, fn, args, size))
    d->StepResult = ERR_OUT_OF_MEMORY;
  return result;
}

ErrorCode Format_RunStepNow(Demuxer* d, FormatReader* reader, FormatStepFn fn, const void* args) {
  if (d->StepResult != ERR_NONE) return d->StepResult;
  ++d->StepQueueOff;
  const ErrorCode result = fn(d, reader, args);
  --d->StepQueueOff;
  if (result != ERR_NONE) d->StepResult = result;
  const ErrorCode stored = d->StepResult;
  d->StepResult = ERR_NONE;
  return stored;
}

ErrorCode Format_WaitBytes(Demuxer* d, FormatReader* reader, int32_t n) {
  if (n == 0) return ERR_NONE;
  return Format_RunStep(d, reader, WaitStep, &n, sizeof(n));
}

ErrorCode Format_ReadAhead(Demuxer* d, int flag) {
  if (d->StepResult == ERR_NEED_MORE_DATA && flag == 0 && Array_Size(&d->Steps) > 0) ReadForFirstStep(d);
  while (d->StepResult == ERR_NONE && Array_Size(&d->Steps) > 0) {
    // The record is copied out: the step may defer others, which moves the
    // queue's storage.
    const size_t size = RecordSize(StepAt(d, 0));
    std::vector<uint8_t> record(d->Steps.Begin, d->Steps.Begin + size);
    FormatStep step;
    std::memcpy(&step, record.data(), sizeof(step));
    d->StepInsert = size;  // steps it defers come right after it
    const ErrorCode result = step.Fn(d, step.Reader, record.data() + sizeof(step));
    if (result == ERR_NEED_MORE_DATA) {
      d->StepResult = result;  // it stays first
      break;
    }
    Array_Remove(&d->Steps, 0, size);
    if (result != ERR_NONE) d->StepResult = result;
  }
  d->StepInsert = Array_Size(&d->Steps);
  return d->StepResult;
}

ErrorCode demux::ArmSmallReads(Demuxer* d, FormatReader*, const void*) {
  if (!d->NoSmallReads) d->SmallReadCountdown = kSmallReads;
  return ERR_NONE;
}

void demux::FreeSteps(Demuxer* d) {
  Array_Free(&d->Steps);
  d->StepResult = ERR_NONE;
  d->StepInsert = 0;
  d->StepQueueOff = 0;
}
