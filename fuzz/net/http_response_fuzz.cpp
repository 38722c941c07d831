// HTTP responses from a hostile server: status lines, headers (lengths,
// ranges, encodings, redirects, challenges, caching dates, ICY), chunked
// and compressed bodies and ICY metadata, served by a scripted transport
// (scripted_transport.h) a few bytes at a time, in blocking and
// non-blocking mode, with seeks between the reads. The first byte chooses
// the mode; the rest is the script of answers.
#include <algorithm>

#include "fuzz/net/scripted_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_http;
  Context* context = FuzzContext();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  LoadWithMode(mode, data + 1, size - 1);
  const bool blocking = !(mode & 1);

  Stream* s = Stream_Create(context, u"http://fuzz.invalid/media/a.mp3", SFLAG_SILENT | (blocking ? 0 : SFLAG_NONBLOCKING));
  if (!s) return 0;
  MetaHook hook{WalkTagText, nullptr, 0};
  (void)Node_Set(&s->Base, STREAM_META, &hook, sizeof(hook));
  if (mode & 2) (void)Node_SetString(&s->Base, STREAM_CACHED_ETAG, u"v1");
  const uint32_t flags = SFLAG_READ | SFLAG_SILENT | ((mode & 0x80) ? SFLAG_NO_RETRY : 0);
  ErrorCode e = Stream_Vmt(s)->Open(s, u"http://user:pw@fuzz.invalid/media/a.mp3", flags);
  static uint8_t buffer[70000];
  const size_t piece = kPieces[(mode >> 5) & 7] * 3 + 1;
  for (int i = 0; i < 2000 && (e == ERR_NONE || e == ERR_NEED_MORE_DATA); ++i) {
    size_t got = 0;
    e = Stream_Read(s, buffer, std::min(piece, sizeof(buffer)), &got);
    if (got > sizeof(buffer)) __builtin_trap();
    if (e == ERR_NONE && got == 0) break;
    if ((mode & 0x40) && i % 5 == 2) (void)Stream_Seek(s, static_cast<filepos_t>(i) * 977, i % 3);
  }
  char16_t text[HTTP_URL_CHARS];
  (void)Node_GetString(&s->Base, STREAM_URL, text, HTTP_URL_CHARS);
  (void)Node_GetString(&s->Base, STREAM_PRAGMA_GET, text, HTTP_URL_CHARS);
  (void)Stream_Length(s);
  Stream_Close(s);
  return 0;
}
