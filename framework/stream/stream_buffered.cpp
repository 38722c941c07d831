// BufferedStream (BUFS): one 4,096-byte buffer in front of another stream,
// used either for reading ahead or for collecting writes.
#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/stream/stream_internal.h"

using stream_detail::SetCount;

namespace {

BufferedStream* AsBuffered(Stream* stream) { return reinterpret_cast<BufferedStream*>(stream); }

// Hands the collected bytes to the inner stream. Bytes it did not take stay
// in the buffer, so a failing flush loses nothing that a later one could
// still write.
ErrorCode Flush(BufferedStream* b) {
  if (!b->WriteFill) return ERR_NONE;
  if (!b->Inner) return ERR_WRITE;
  size_t put = 0;
  ErrorCode result = Stream_Write(b->Inner, b->Buffer, b->WriteFill, &put);
  put = std::min<size_t>(put, b->WriteFill);
  std::memmove(b->Buffer, b->Buffer + put, b->WriteFill - put);
  b->WriteFill -= static_cast<uint32_t>(put);
  if (result == ERR_NONE && b->WriteFill) result = ERR_WRITE;
  return result;
}

ErrorCode Buffered_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  BufferedStream* b = AsBuffered(stream);
  SetCount(read, 0);
  if (!b->Inner) return ERR_NOT_SUPPORTED;
  if (ErrorCode e = Flush(b)) return e;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  ErrorCode last = ERR_NONE;
  while (done < length) {
    if (b->ReadPos < b->ReadFill) {
      const size_t n = std::min<size_t>(b->ReadFill - b->ReadPos, length - done);
      std::memcpy(out + done, b->Buffer + b->ReadPos, n);
      b->ReadPos += static_cast<uint32_t>(n);
      done += n;
      continue;
    }
    // A refill that failed or met the end ends the read once its bytes are
    // served.
    if (last != ERR_NONE) break;
    size_t got = 0;
    const size_t rest = length - done;
    if (rest > STREAM_BUFFER_SIZE) {
      // Large requests go straight to the caller's buffer.
      last = Stream_Read(b->Inner, out + done, rest, &got);
      done += std::min(got, rest);
      break;
    }
    last = Stream_Read(b->Inner, b->Buffer, STREAM_BUFFER_SIZE, &got);
    b->ReadPos = 0;
    b->ReadFill = static_cast<uint32_t>(std::min(got, STREAM_BUFFER_SIZE));
    if (b->ReadFill == 0) break;
  }
  SetCount(read, done);
  return done < length ? last : ERR_NONE;
}

ErrorCode Buffered_Write(Stream* stream, const void* buffer, size_t length, size_t* written) {
  BufferedStream* b = AsBuffered(stream);
  SetCount(written, 0);
  if (!b->Inner) return ERR_NOT_SUPPORTED;
  // Read-ahead is dropped: the inner stream stands past it.
  b->ReadPos = b->ReadFill = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const size_t rest = length - done;
    if (b->WriteFill == 0 && rest > STREAM_BUFFER_SIZE) {
      size_t put = 0;
      const ErrorCode result = Stream_Write(b->Inner, in + done, rest, &put);
      SetCount(written, done + std::min(put, rest));
      return result;
    }
    const size_t n = std::min<size_t>(STREAM_BUFFER_SIZE - b->WriteFill, rest);
    std::memcpy(b->Buffer + b->WriteFill, in + done, n);
    b->WriteFill += static_cast<uint32_t>(n);
    done += n;
    if (b->WriteFill == STREAM_BUFFER_SIZE) {
      if (ErrorCode e = Flush(b)) {
        SetCount(written, done);
        return e;
      }
    }
  }
  SetCount(written, done);
  return ERR_NONE;
}

// Closing writes what is pending and closes the inner stream, answering
// the first failure: a writer learns of a full disk here.
ErrorCode Buffered_Open(Stream* stream, const char16_t* url, uint32_t) {
  if (url) return ERR_NOT_SUPPORTED;
  BufferedStream* b = AsBuffered(stream);
  ErrorCode result = Flush(b);
  b->ReadPos = b->ReadFill = 0;
  if (b->Inner) {
    const ErrorCode closed = Stream_Vmt(b->Inner)->Open(b->Inner, nullptr, 0);
    if (result == ERR_NONE) result = closed;
  }
  return result;
}

// Takes over the caller's reference to the new inner stream (NULL
// detaches). Pending writes go to the old one first; the answer is that
// flush's result.
ErrorCode Buffered_SetInner(BufferedStream* b, uint32_t, const void* data, size_t size) {
  Node* given = nullptr;
  if (data) {
    if (size != sizeof(Node*)) return ERR_INVALID_DATA;
    std::memcpy(&given, data, sizeof(given));
    if (given && !Node_IsA(given, FOURCC("STRM"))) return ERR_INVALID_DATA;
  }
  const ErrorCode result = Flush(b);
  Stream* old = b->Inner;
  b->Inner = reinterpret_cast<Stream*>(given);
  b->ReadPos = b->ReadFill = b->WriteFill = 0;
  if (old) Node_Release(&old->Base);
  return result;
}

void Buffered_Delete(BufferedStream* b) {
  (void)Flush(b);  // nobody is left to tell; writers close first to learn the result
  if (b->Inner) Node_Release(&b->Inner->Base);
  b->Inner = nullptr;
}

}  // namespace

const MetaEntry g_BufferedStreamClass[] = {
    MetaClass(FOURCC("BUFS")),
    MetaSize<BufferedStream>(),
    MetaDelete<Buffered_Delete>(),
    MetaSet<Buffered_SetInner>(STREAM_INNER),
    META_METHOD(StreamVmt, Open, Buffered_Open),
    META_METHOD(StreamVmt, Read, Buffered_Read),
    META_METHOD(StreamVmt, Write, Buffered_Write),
    MetaEnd(FOURCC("STRM")),
};
