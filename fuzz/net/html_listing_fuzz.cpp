// HTML pages listed as folders: the input is the body of a page answered
// as text/html (its charset chosen by the first byte), whose links are
// listed through OpenDir and EnumDir, over the scripted transport.
#include <cstdio>
#include <string>

#include "fuzz/net/scripted_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_http;
  Context* context = FuzzContext();
  if (size < 1) return 0;
  static const char* const kCharsets[] = {"", "; charset=utf-8", "; charset=iso-8859-1", "; charset=windows-1251"};
  std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html") + kCharsets[data[0] & 3] +
                       (data[0] & 4 ? "\r\nTransfer-Encoding: chunked\r\n\r\n" : "\r\n\r\n");
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 4) {
    char line[32];
    snprintf(line, sizeof(line), "%zx\r\n", body.size());
    answer += body.empty() ? std::string() : line + body + "\r\n";
    answer += "0\r\n\r\n";
  } else {
    answer += body;
  }
  g_script = Script{};
  g_script.Answers.push_back(answer);
  g_script.Piece = (data[0] & 8) ? 5 : 4096;
  Stream* s = Stream_Create(context, u"http://fuzz.invalid/dir/", SFLAG_SILENT);
  if (!s) return 0;
  if (Stream_Vmt(s)->OpenDir(s, u"http://fuzz.invalid/dir/index.html") == ERR_NONE) {
    StreamDirEntry entry;
    for (int i = 0; i < 100000; ++i) {
      if (Stream_Vmt(s)->EnumDir(s, u"mp3:A;mp4:V;asx:P", (data[0] & 16) != 0, &entry) != ERR_NONE) break;
      if (std::char_traits<char16_t>::find(entry.Name, MAXPATH, u'\0') == nullptr) __builtin_trap();
    }
  }
  Stream_Close(s);
  return 0;
}
