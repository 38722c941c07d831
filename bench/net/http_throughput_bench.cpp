// HTTP reading speed over loopback: 256 MiB served by nginx (started here
// with its own configuration in a temporary folder, stopped by its PID),
// read by the HTTP stream in blocking mode and in non-blocking mode through
// the wait record, and by curl; prints each mode's speed and its ratio to
// curl's. Needs nginx and curl.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/wait_record.h"
#include "net/http/http_stream.h"
#include "net/sockets/network_settings.h"
#include "net/sockets/secure_tcp_stream.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/net.h"

namespace {

namespace fs = std::filesystem;

// 268,435,456 bytes. The file served has this size, and a read that returns any other total counts
// as failed.
constexpr int64_t kBytes = 256ll << 20;
constexpr size_t kPiece = 64 << 10;

// Set by main before the benchmarks run, because a benchmark function is handed nothing but its
// state and captured arguments.
std::string g_url;
Context* g_context = nullptr;
struct Totals {
  double Bytes = 0;
  double Seconds = 0;
};
// Summed by ReadFile over its iterations and read by main for the closing report.
Totals g_blocking, g_waited;

// Handed to Context_Start, which gets the network and stream classes into the context before any
// stream is created.
void RegisterNet(Context* context) {
  Net_Startup(context);
  Class_Register(context, g_NetworkSettingsClasses, nullptr);
  Class_Register(context, g_TcpStreamClasses, nullptr);
  Class_Register(context, g_SecureTcpStreamClass, nullptr);
  Class_Register(context, g_HttpStreamClasses, nullptr);
}

// Widens byte by byte, which is right for ASCII only; the URL built in main is ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads the whole file once; the bytes read.
int64_t ReadOnce(bool blocking) {
  const std::u16string url = Wide(g_url);
  Stream* s = Stream_Create(g_context, url.c_str(), blocking ? 0 : SFLAG_NONBLOCKING);
  if (!s) return 0;
  std::vector<uint8_t> buffer(kPiece);
  int64_t total = 0;
  ErrorCode e = Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ | SFLAG_SILENT);
  // ERR_NEED_MORE_DATA keeps the loop going, also when it comes from Open. Any other error ends
  // it, and the caller notices by the byte count.
  while (e == ERR_NONE || e == ERR_NEED_MORE_DATA) {
    size_t got = 0;
    e = Stream_Read(s, buffer.data(), buffer.size(), &got);
    // Added before the code is looked at, so bytes that arrive together with ERR_NEED_MORE_DATA
    // count as well.
    total += static_cast<int64_t>(got);
    if (e == ERR_NEED_MORE_DATA) {
      // A fresh record for each wait, limited to one second. If no wait can be prepared, the loop
      // simply reads again.
      WaitRecord wait{};
      wait.TimeOut = TICKSPERSEC;
      if (Stream_Vmt(s)->PrepareWait(s, true, &wait) == ERR_NONE && wait.Wait) (void)wait.Wait(&wait);
    } else if (e == ERR_NONE && got == 0) {
      // Success with no bytes is the end of the file.
      break;
    }
  }
  Stream_Close(s);
  return total;
}

void ReadFile(benchmark::State& state, bool blocking) {
  Totals& totals = blocking ? g_blocking : g_waited;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t bytes = ReadOnce(blocking);
    // Timed here as well as by the library, because the report in main needs sums it can divide.
    totals.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    totals.Bytes += static_cast<double>(bytes);
    if (bytes != kBytes) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Real time, because much of the work is done by nginx in another process and by waiting, which
// this process's CPU time leaves out.
BENCHMARK_CAPTURE(ReadFile, blocking, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(ReadFile, wait_record, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::string Which(const char* name) {
  // Looks in fixed folders and not in PATH, which for ordinary users often lacks the sbin folders
  // where nginx is installed.
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

uint16_t FreePort() {
  PlatSocket s = PlatSock_Create(false);
  // Port 0 lets the system choose a free port, which LocalName then reads back. The socket is
  // closed so that nginx can bind the port. 0 is returned on failure.
  PlatSockAddr a = PlatNet_MakeAddr(0x7f000001, 0);
  PlatSockAddr bound{};
  const bool ok = s != PLAT_SOCKET_NONE && PlatSock_Bind(s, a) && PlatSock_LocalName(s, &bound);
  PlatSock_Close(s);
  return ok ? PlatNet_HostPort(bound) : 0;
}

// curl's speed in bytes per second (best of three).
double CurlSpeed(const std::string& curl) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    // The body goes to /dev/null, so the pipe carries just the speed. Output that is no number
    // counts as 0.
    const std::string command = curl + " -s -o /dev/null -w '%{speed_download}' " + g_url;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    double speed = 0;
    if (fscanf(p, "%lf", &speed) != 1) speed = 0;
    pclose(p);
    best = std::max(best, speed);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string nginx = Which("nginx"), curl = Which("curl");
  if (nginx.empty() || curl.empty()) {
    std::fprintf(stderr, "http_throughput needs nginx and curl\n");
    return 1;
  }
  char pattern[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  fs::create_directories(dir + "/www");
  {
    // The inner scope closes the file, and so flushes it, before nginx serves it.
    std::ofstream big(dir + "/www/big.bin", std::ios::binary);
    const std::vector<char> block(1 << 20, '\x5a');
    // Writes whole blocks of 1 MiB, 256 in all, so kBytes has to stay a multiple of that or the
    // file comes out longer.
    for (int64_t i = 0; i < kBytes; i += static_cast<int64_t>(block.size())) big.write(block.data(), block.size());
  }
  const uint16_t port = FreePort();
  // Without daemon and master process, nginx stays in the forked child, so pid is the server
  // itself and the signal at the end reaches it.
  std::string conf = "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                     "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  sendfile on;\n";
  // Keeps nginx's temporary folders in ours, as its default ones may not be writable for the user
  // running this.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir + "/www;\n  }\n}\n";
  // The temporary stream is closed at the end of this statement, so the configuration is complete
  // before the fork.
  std::ofstream(dir + "/nginx.conf") << conf;
  const pid_t pid = fork();
  if (pid == 0) {
    execl(nginx.c_str(), "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(), nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and the stdio buffers copied from
    // the parent.
    _exit(127);
  }
  g_url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  // Gives nginx time to start listening before curl connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  g_context = Context_Create(nullptr, App_SetIdentity);
  (void)Context_Start(g_context, RegisterNet);
  const double curlSpeed = CurlSpeed(curl);
  benchmark::RunSpecifiedBenchmarks();
  Context_Destroy(g_context);
  kill(pid, SIGTERM);
  // Waits until nginx has ended, as its log and PID file are in the folder removed next.
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);

  const auto report = [&](const char* mode, const Totals& t) {
    // The mean over all reads: three reads are 805,306,368 bytes, which in one second would print
    // as 805.3 MB/s, a megabyte being 10^6 bytes. Without a speed from curl the ratio shows as 0.
    const double speed = t.Seconds > 0 ? t.Bytes / t.Seconds : 0;
    std::printf("%-12s %8.1f MB/s  ratio to curl %.2f\n", mode, speed / 1e6, curlSpeed > 0 ? speed / curlSpeed : 0);
  };
  std::printf("curl         %8.1f MB/s\n", curlSpeed / 1e6);
  report("blocking", g_blocking);
  report("wait record", g_waited);
  benchmark::Shutdown();
  return 0;
}
