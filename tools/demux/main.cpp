// demux: opens a file as the player does (the FMTB classes rated over its
// first 6144 bytes, URL extension and content type), drives the chosen
// reader and prints one line per packet its streams deliver:
//   stream,time in ticks (1/16384 s, -1 none),size,K or _ (key),MD5
// (a Vorbis packet record by the packet's own bytes)
// stream by stream, each in delivery order.
//   demux FILE
//   demux --seek T[,exact] FILE   the landing packet of each stream after a
//                                  seek to T seconds
//   demux --bench FILE            times a whole demux (no MD5s)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup/builtin_classes.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/stream/stream_urlpart.h"
#include "formats/ogg/ogg.h"
#include "platform/os/path.h"
#include "devsupport/demux_driver.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: demux [--seek SECONDS[,exact] | --bench] FILE\n");
  return 2;
}

// The stream classes and the built-in classes, without the configuration
// store (a developer tool leaves the data folder alone).
void RegisterClasses(Context* context) {
  const MetaEntry* const framework[] = {g_BufferedStreamClass, g_MemoryStreamClasses, g_StreamClasses,
                                        g_FileStreamClass,     g_UrlPartStreamClass,   g_AdvancedClass};
  for (const MetaEntry* block : framework) Class_Register(context, block, nullptr);
  App_RegisterBuiltInClasses(context);
}

const char* ErrorText(ErrorCode e) {
  switch (e) {
    case ERR_FILE_NOT_FOUND: return "cannot open the file";
    case ERR_NOT_SUPPORTED: return "no reader takes the file";
    case ERR_NEED_MORE_DATA: return "the reader stalled";
    case ERR_NOT_READY: return "the header is not read yet";
    default: return "the reader failed";
  }
}

int Run(Context* context, const char16_t* url, bool bench, bool seek, double seconds, bool exact) {
  demuxdrv::Session session(context);
  // Vorbis packets are printed by the bytes their records point at.
  session.Log().Unwrap = Ogg_VorbisPacketBytes;
  ErrorCode e = session.Open(url);
  if (e != ERR_NONE) {
    std::fprintf(stderr, "demux: %s (%d)\n", ErrorText(e), e);
    return 1;
  }
  if (seek) {
    std::vector<demuxdrv::Delivered> landing;
    e = session.Seek(static_cast<Tick>(std::lround(seconds * TICKSPERSEC)), exact, &landing);
    for (const demuxdrv::Delivered& p : landing) std::printf("%s\n", demuxdrv::PacketLine(p).c_str());
  } else if (bench) {
    session.Log().Hash = false;
    const auto start = std::chrono::steady_clock::now();
    e = session.Run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    int64_t bytes = 0;
    for (const demuxdrv::Delivered& p : session.Log().Packets) bytes += p.Size;
    std::printf("packets %zu bytes %lld time %.3f ms rate %.1f MB/s\n", session.Log().Packets.size(),
                static_cast<long long>(bytes), ms, ms > 0 ? bytes / ms / 1000.0 : 0.0);
  } else {
    e = session.Run();
    for (const std::string& line : demuxdrv::PacketLines(session.Log().Packets)) std::printf("%s\n", line.c_str());
  }
  if (e != ERR_NONE) {
    std::fprintf(stderr, "demux: %s (%d)\n", ErrorText(e), e);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool bench = false, seek = false, exact = false;
  double seconds = 0;
  int arg = 1;
  for (; arg < argc - 1; ++arg) {
    if (std::strcmp(argv[arg], "--bench") == 0) {
      bench = true;
    } else if (std::strcmp(argv[arg], "--seek") == 0 && arg + 1 < argc - 1) {
      const std::string value = argv[++arg];
      const size_t comma = value.find(',');
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || seconds < 0) return Usage();
      if (comma != std::string::npos) {
        if (value.substr(comma + 1) != "exact") return Usage();
        exact = true;
      }
      seek = true;
    } else {
      return Usage();
    }
  }
  if (arg != argc - 1 || (bench && seek)) return Usage();
  char16_t url[MAXPATH];
  if (PlatPath_FromArgument(argv[arg], url, MAXPATH) != ERR_NONE) {
    std::fprintf(stderr, "demux: the path is too long\n");
    return 1;
  }
  Context* context = Context_Create(nullptr, nullptr);
  if (!context) {
    std::fputs("demux: out of memory\n", stderr);
    return 1;
  }
  RegisterClasses(context);
  const int result = Run(context, url, bench, seek, seconds, exact);
  Context_Destroy(context);
  return result;
}
