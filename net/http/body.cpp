// The body of the HTTP streams: the transfer layers (ICY metadata
// interleave, chunked transfer, gzip and deflate decoding, the received
// bytes), resumption after a premature end, seeking and seeking by time.
//
// Layers, outermost first: Read -> ICY metadata -> chunked transfer ->
// content decoding -> the reader's buffered bytes -> the transport.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/stream/stream_internal.h"
#include "net/http/internal.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/clock.h"

using stream_detail::SetCount;

namespace http_detail {
namespace {

constexpr size_t kSkipPiece = 4096;
constexpr int kZlibWindow = 15;
constexpr int kRawWindow = -15;

// Raw body bytes: the buffered ones first, then from the transport (in a
// "some" read only when nothing was buffered).
ErrorCode ReadRaw(HttpStream* h, uint8_t* buffer, size_t n, size_t* got) {
  ByteBuffer* b = &h->Reader.Buffer;
  const size_t take = std::min(n, static_cast<size_t>(b->Write - b->Read));
  if (take) std::memcpy(buffer, b->Read, take);
  b->Read += take;
  *got = take;
  if (take == n || (take && h->ReadSome)) return ERR_NONE;
  size_t more = 0;
  Stream* t = h->Transport;
  ErrorCode e = h->ReadSome ? Stream_Vmt(t)->ReadSome(t, buffer + take, n - take, &more)
                            : Stream_Read(t, buffer + take, n - take, &more);
  *got += std::min(more, n - take);
  if (take && e == ERR_END_OF_FILE) e = ERR_NONE;  // what was buffered is delivered first
  return e;
}

// deflate bodies come zlib-wrapped (as the standard says) or raw (as some
// servers send them): a zlib header is two bytes whose value is a multiple
// of 31 with method 8 and a window of at most 32 KB.
bool LooksZlibWrapped(const uint8_t* p, size_t n) {
  if (n == 0 || (p[0] & 0x0F) != 8 || (p[0] >> 4) > 7) return false;
  return n < 2 || ((p[0] << 8) | p[1]) % 31 == 0;
}

// The decoding layer: up to size bytes of content from at most rawLimit
// raw bytes (-1: no limit); *consumed counts the raw bytes, *produced the
// content bytes.
ErrorCode ReadDecoded(HttpStream* h, uint8_t* buffer, size_t size, filepos_t rawLimit, filepos_t* consumed,
                      size_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (h->Encoding == HTTP_ENCODING_NONE || !h->Inflate) {
    const size_t n = rawLimit < 0 ? size : static_cast<size_t>(std::min<filepos_t>(rawLimit, size));
    size_t got = 0;
    const ErrorCode e = ReadRaw(h, buffer, n, &got);
    *consumed = static_cast<filepos_t>(got);
    *produced = got;
    return e;
  }
  if (size == 0) return ERR_NEED_MORE_DATA;
  HttpInflate* f = h->Inflate;
  bool rawEnded = false;
  for (;;) {
    if (f->InputLength == 0 && rawLimit != 0) {
      const size_t want =
          rawLimit < 0 ? HTTP_INPUT_BYTES : static_cast<size_t>(std::min<filepos_t>(rawLimit, HTTP_INPUT_BYTES));
      size_t got = 0;
      const ErrorCode e = ReadRaw(h, f->Input, want, &got);
      f->InputPos = 0;
      f->InputLength = got;
      if (e == ERR_END_OF_FILE && got) rawEnded = true;
      else if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) return e;
    }
    if (f->InputLength == 0) return ERR_NEED_MORE_DATA;
    if (!f->Started) {
      const int window = LooksZlibWrapped(f->Input, f->InputLength) ? kZlibWindow : kRawWindow;
      if (inflateInit2(&f->Z, window) != Z_OK) return ERR_NOT_READY;
      f->Started = true;
    }
    const size_t available = f->InputLength - f->InputPos;
    f->Z.next_in = f->Input + f->InputPos;
    f->Z.avail_in = static_cast<uInt>(available);
    f->Z.next_out = buffer + *produced;
    f->Z.avail_out = static_cast<uInt>(size - *produced);
    const size_t producedBefore = *produced;
    const int r = inflate(&f->Z, Z_SYNC_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return ERR_INVALID_DATA;
    const size_t used = available - f->Z.avail_in;
    f->InputPos += used;
    *consumed += static_cast<filepos_t>(used);
    if (rawLimit > 0) rawLimit -= static_cast<filepos_t>(used);
    *produced = size - f->Z.avail_out;
    if (f->InputPos >= f->InputLength) f->InputPos = f->InputLength = 0;
    if (r == Z_STREAM_END) {
      h->Length = static_cast<filepos_t>(f->Z.total_out);
      return ERR_END_OF_FILE;
    }
    if (used == 0 && *produced == producedBefore) return ERR_INVALID_DATA;  // no progress on the input there is
    if (*produced >= size) return ERR_NONE;
    if (rawEnded && f->InputLength == 0) return ERR_END_OF_FILE;  // the data ends inside the compressed stream
  }
}

// A chunk-size line: hexadecimal digits (extensions after ';' ignored), at
// most 0x7FFFFFFF.
bool ParseChunkSize(const std::string& line, filepos_t* size) {
  size_t i = 0;
  filepos_t value = 0;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + digit;
    if (value > 0x7FFFFFFF) return false;
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return false;
  *size = value;
  return true;
}

// The chunked layer (the decoding layer alone without chunked transfer).
ErrorCode ReadChunked(HttpStream* h, uint8_t* buffer, size_t size, size_t* got) {
  *got = 0;
  if (!h->Chunked) {
    filepos_t consumed;
    return ReadDecoded(h, buffer, size, -1, &consumed, got);
  }
  ErrorCode e = ERR_NONE;
  std::string line;
  while (*got < size && e == ERR_NONE) {
    if (h->ChunkLeft == 0) {
      if ((e = Http_ReadLine(h, &line, HTTP_CHUNK_LINE_LIMIT))) break;
      if (!line.empty()) return ERR_INVALID_DATA;  // the chunk was not as long as it said
      h->ChunkLeft = -1;
    }
    if (h->ChunkLeft < 0) {
      if ((e = Http_ReadLine(h, &line, HTTP_CHUNK_LINE_LIMIT))) break;
      filepos_t chunk;
      if (!ParseChunkSize(line, &chunk)) return ERR_INVALID_DATA;
      h->ChunkLeft = chunk;
      if (chunk == 0) {
        h->Length = h->Position + static_cast<filepos_t>(*got);
        return ERR_END_OF_FILE;
      }
    }
    filepos_t consumed = 0;
    size_t produced = 0;
    e = ReadDecoded(h, buffer + *got, size - *got, h->ChunkLeft, &consumed, &produced);
    *got += produced;
    h->ChunkLeft -= consumed;
    // Compressed data that goes on in the next chunk.
    if (e == ERR_NEED_MORE_DATA && h->ChunkLeft == 0 && h->Encoding != HTTP_ENCODING_NONE) e = ERR_NONE;
    if (e == ERR_NONE && produced == 0 && consumed == 0) break;
  }
  return e;
}

// The metadata block that follows every ICY interval of audio bytes.
ErrorCode ReadIcyMeta(HttpStream* h) {
  if (h->IcyLeft < 0) {
    uint8_t length;
    size_t got = 0;
    const ErrorCode e = ReadChunked(h, &length, 1, &got);
    if (got == 0) return e != ERR_NONE ? e : ERR_NEED_MORE_DATA;
    h->IcyLeft = length * 16;
    if (!h->IcyBuffer && !(h->IcyBuffer = static_cast<uint8_t*>(std::malloc(HTTP_ICY_BLOCK_BYTES))))
      return ERR_BUFFER_FULL;
    h->IcyFill = 0;
  }
  while (h->IcyLeft > 0) {
    size_t got = 0;
    const ErrorCode e = ReadChunked(h, h->IcyBuffer + h->IcyFill, static_cast<size_t>(h->IcyLeft), &got);
    h->IcyFill += static_cast<int32_t>(got);
    h->IcyLeft -= static_cast<int32_t>(got);
    if (e != ERR_NONE) return e;  // the block goes on in the next call
    if (got == 0) return ERR_NEED_MORE_DATA;
  }
  if (h->Meta.Fn && h->IcyFill > 0) {
    // StreamTitle='...'; the title ends at "';" (a title may hold quotes),
    // else at the last quote, else with the block.
    const std::string block(reinterpret_cast<const char*>(h->IcyBuffer),
                            strnlen(reinterpret_cast<const char*>(h->IcyBuffer), static_cast<size_t>(h->IcyFill)));
    const size_t at = block.find("StreamTitle='");
    if (at != std::string::npos && at + 13 < block.size() && block[at + 13] != '\'') {
      const size_t begin = at + 13;
      size_t end = block.find("';", begin);
      if (end == std::string::npos) end = block.rfind('\'');
      if (end == std::string::npos || end < begin) end = block.size();
      char16_t title[MAXPATH];
      Charset_FromSystem(h, title, MAXPATH, block.substr(begin, end - begin).c_str());
      h->Meta.Fn(h->Meta.Data, FOURCC("TIT2"), h->Meta.Stream, title);
    }
  }
  h->IcyLeft = -1;
  h->IcyCountdown = h->IcyInterval;
  return ERR_NONE;
}

// Content bytes through the ICY and chunked layers; the position advances.
ErrorCode ReadLayers(HttpStream* h, uint8_t* buffer, size_t size, size_t* got) {
  *got = 0;
  ErrorCode e = ERR_NONE;
  while (h->IcyInterval && static_cast<size_t>(h->IcyCountdown) < size - *got && e == ERR_NONE) {
    if (h->IcyCountdown > 0) {
      size_t n = 0;
      e = ReadChunked(h, buffer + *got, static_cast<size_t>(h->IcyCountdown), &n);
      *got += n;
      h->Position += static_cast<filepos_t>(n);
      h->IcyCountdown -= static_cast<int32_t>(n);
      if (e != ERR_NONE) break;
      if (n == 0) return ERR_NEED_MORE_DATA;  // nothing came: the block boundary must not be passed
    }
    if (h->IcyCountdown == 0) e = ReadIcyMeta(h);
  }
  if (e == ERR_NONE && *got < size) {
    size_t n = 0;
    e = ReadChunked(h, buffer + *got, size - *got, &n);
    *got += n;
    h->Position += static_cast<filepos_t>(n);
    if (h->IcyInterval) h->IcyCountdown -= static_cast<int32_t>(n);
  }
  return e;
}

// Drops the pending skip through the layers.
ErrorCode SkipBody(HttpStream* h) {
  uint8_t scratch[kSkipPiece];
  while (h->Skip > 0) {
    size_t got = 0;
    const ErrorCode e = ReadLayers(h, scratch, static_cast<size_t>(std::min<filepos_t>(h->Skip, kSkipPiece)), &got);
    h->Skip -= static_cast<filepos_t>(got);
    if (e != ERR_NONE) return e;
    if (got == 0) return ERR_NEED_MORE_DATA;
  }
  return ERR_NONE;
}

// A read that cannot go on is said once (with the text that tells it),
// unless the caller opened silently.
ErrorCode ReadFailed(HttpStream* h, ErrorCode result) {
  if (result != ERR_NONE && result != ERR_NEED_MORE_DATA && result != ERR_END_OF_FILE && !h->CallerSilent) {
    const int32_t text = result == ERR_READ ? h->FailText : Http_FailureText(h, result);
    if (text) {
      h->CallerSilent = 1;
      Error_Report(h, nullptr, HTTP_CLASS, text, static_cast<const char16_t*>(h->Url));
    }
  }
  return h->LastRead = result;
}

ErrorCode ReadBody(HttpStream* h, void* buffer, size_t size, size_t* got, bool some) {
  SetCount(got, 0);
  if (!h->Url[0]) return ERR_READ;  // not open
  h->ReadSome = some ? 1 : 0;
  ErrorCode result = ERR_NONE;
  if (!h->HeadersComplete) {
    result = Http_Fill(h, ERR_NONE);
    if (result != ERR_NONE || !h->HeadersComplete) return ReadFailed(h, result);
  }
  if (h->Skip > 0) {
    // A resume skips what was read however far that is; a seek only so far
    // (the server ignored its range).
    if (h->Skip > HTTP_SKIP_LIMIT && !h->Resuming) {
      h->FailText = HTTP_TEXT_NO_RANGES;
      return ReadFailed(h, ERR_READ);
    }
    const filepos_t before = h->Skip;
    result = SkipBody(h);
    // The first resume catching up is progress too (the later ones share
    // what is left of the TimeOut).
    if (h->Skip < before && h->ResumeCount <= 1) h->DeliveredMs = PlatClock_Ticks();
    if (h->Skip == 0) h->Resuming = 0;
  }
  if (result == ERR_NONE && h->Length >= 0 && h->Position >= h->Length) return h->LastRead = ERR_END_OF_FILE;
  size_t delivered = 0;
  if (result == ERR_NONE) result = ReadLayers(h, static_cast<uint8_t*>(buffer), size, &delivered);
  if (delivered) {
    h->ResumeCount = 0;
    h->DeliveredMs = PlatClock_Ticks();
  }
  // A connection idle for a share of the TimeOut is given up for a resumed
  // one, so that the resumes fit in one TimeOut from the last byte
  // delivered (the first is made however late the stall is seen); when
  // that has passed, the stream has timed out.
  const uint32_t timeOut = Http_TimeOutMs(h);
  const bool idle = !delivered && timeOut && (result == ERR_NEED_MORE_DATA || result == ERR_READ) &&
                    h->ResumeCount < HTTP_MAX_RETRIES &&
                    Sock_IdleMs(h->Transport) >= timeOut / (HTTP_MAX_RETRIES + 1) &&
                    (h->ResumeCount == 0 || PlatClock_Ticks() - h->DeliveredMs < timeOut);
  if (!delivered && !idle) result = Http_Stalled(h, result);
  // Resumption after a read error, a stall or a premature end: by range,
  // else from the start with what was read skipped.
  const bool premature = result == ERR_END_OF_FILE && h->Length >= 0 && h->Position < h->Length;
  const bool broken = result == ERR_READ || idle;
  if ((broken || premature) && h->Encoding == HTTP_ENCODING_NONE && h->ResumeCount < HTTP_MAX_RETRIES) {
    // The first resume has at least its share of the TimeOut, however late
    // the stall was seen.
    const uint32_t share = timeOut / (HTTP_MAX_RETRIES + 1);
    if (h->ResumeCount == 0 && PlatClock_Ticks() - h->DeliveredMs > timeOut - share)
      h->DeliveredMs = PlatClock_Ticks() - (timeOut - share);
    ++h->ResumeCount;
    h->Resuming = h->Length >= 0 ? HTTP_RESUME_SKIP : HTTP_RESUME_LIVE;
    const ErrorCode e = Http_Reopen(h, SFLAG_REOPEN | SFLAG_SILENT);
    if (e == ERR_NONE || e == ERR_NEED_MORE_DATA)
      result = delivered ? ERR_NONE : ERR_NEED_MORE_DATA;
    else
      result = delivered ? ERR_NONE : e;
    // A blocking read goes on with the new connection for the rest.
    if (e == ERR_NONE && h->Blocking && delivered < size && !(some && delivered)) {
      size_t more = 0;
      result = ReadBody(h, static_cast<uint8_t*>(buffer) + delivered, size - delivered, &more, some);
      delivered += more;
      if (delivered && result == ERR_END_OF_FILE) result = ERR_NONE;
    }
  }
  SetCount(got, delivered);
  return delivered ? h->LastRead = result : ReadFailed(h, result);
}

}  // namespace

ErrorCode Http_Read(Stream* stream, void* buffer, size_t size, size_t* got) {
  return ReadBody(AsHttp(stream), buffer, size, got, false);
}

ErrorCode Http_ReadSome(Stream* stream, void* buffer, size_t size, size_t* got) {
  return ReadBody(AsHttp(stream), buffer, size, got, true);
}

filepos_t Http_Seek(Stream* stream, filepos_t offset, int origin) {
  HttpStream* h = AsHttp(stream);
  h->Resuming = 0;
  if (origin == SEEK_ORIGIN_CURRENT) {
    offset += h->Skip + h->Position;
  } else if (origin == SEEK_ORIGIN_END) {
    if (h->Length < 0) return -1;
    offset += h->Length;
  } else if (origin != SEEK_ORIGIN_START) {
    return -1;
  }
  if (offset < 0 || !h->Url[0]) return -1;
  const filepos_t delta = offset - h->Position;
  // A stream of interleaved titles has no positions to ask for.
  if (h->IcyInterval && delta != 0) return -1;
  // An encoded body cannot be entered in the middle: a new request asks
  // for the bytes as they are.
  if (h->Encoding != HTTP_ENCODING_NONE && (delta < 0 || delta >= HTTP_SKIP_LIMIT)) h->Identity = 1;
  const auto reopened = [](ErrorCode e) { return e == ERR_NONE || e == ERR_NEED_MORE_DATA; };
  constexpr uint32_t kSeekReopen = SFLAG_NO_PAUSE | SFLAG_REOPEN | SFLAG_SILENT;
  if (delta < 0 && offset < HTTP_SKIP_LIMIT) {
    // Back near the start: from the beginning, skipping.
    h->KeepLength = 1;
    h->Position = 0;
    h->Skip = 0;
    if (reopened(Http_Reopen(h, kSeekReopen))) {
      h->Skip = offset;
      return offset;
    }
  } else if (delta >= 0 && delta < HTTP_SKIP_LIMIT && !h->PragmaChanged) {
    h->Skip = delta;  // skipped by the next Read on this connection
    return offset;
  }
  h->Skip = 0;
  if (h->RangesKnown && !h->Seekable && offset != 0) return -1;
  h->PrevPosition = h->Position;
  h->Position = offset;
  if (!h->HeadersComplete && h->SendPos == 0 && !h->UrlSeek && !h->Blocking) {
    // Nothing sent yet: the request only asks for the new range.
    return Http_BuildRequest(h) == ERR_NONE ? h->Position : -1;
  }
  h->KeepLength = 1;
  if (!reopened(Http_Reopen(h, kSeekReopen))) return -1;
  return h->Skip + h->Position;
}

ErrorCode Http_SetSeekTime(HttpStream* h, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Tick)) return ERR_INVALID_PARAM;
  if (h->SeekTime == TICK_NOT_SET) return ERR_NOT_SUPPORTED;  // no time-seek request was ever made
  Tick time;
  std::memcpy(&time, data, sizeof(time));
  h->SeekTime = std::max<Tick>(0, time);
  h->KeepLength = 1;
  h->Position = h->Skip = 0;
  const ErrorCode e = Http_Reopen(h, SFLAG_NO_PAUSE | SFLAG_REOPEN | SFLAG_SILENT);
  return e == ERR_NEED_MORE_DATA ? ERR_NONE : e;
}

}  // namespace http_detail
