// Peers of the HTTP tests: programs the test starts on 127.0.0.1 with their
// own configuration in the test's folder (the scriptable fake of
// tools/netpeer, nginx, Apache, Python's file server, openssl s_server),
// each stopped by its PID when the test ends, with every wait bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/stream/wait_record.h"
#include "net/http/http_stream.h"
#include "tests/net/net_fixture.h"

namespace net_test {

// The full path of a program: the system's own first (as a fresh machine
// has them), else the first found in PATH; "" when there is none.
inline std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A child process: its output goes to a file of the test's folder.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Stop(); }

  bool Start(const std::vector<std::string>& argv, const std::string& cwd = "", const std::string& output = "") {
    // Everything the child needs is made before the fork: between fork and
    // exec the child may not allocate (another thread may have held the
    // allocator's lock at the fork, and the child would wait for ever).
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* outPath = output.empty() ? "/dev/null" : output.c_str();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      const int out = open(outPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }
  // SIGTERM, then SIGKILL after 3 s.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits up to ms for the process to end: its exit code, or -1 (killed
  // when it did not end in time).
  int Wait(int ms) {
    for (int i = 0; pid_ > 0 && i < ms / 10; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end (at most 30 s); true when it exits with 0.
inline bool RunTool(const std::vector<std::string>& argv, const std::string& cwd = "") {
  Process p;
  return p.Start(argv, cwd) && p.Wait(30000) == 0;
}

// Waits (at most 5 s) until something accepts connections on the port.
inline bool WaitListening(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    if (ConnectTo(port).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The byte at offset i of the peers' test pattern.
inline uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>((i + 3 * (i >> 8)) % 251); }
inline std::string Pattern(int64_t first, int64_t last) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(last - first));
  for (int64_t i = first; i < last; ++i) bytes.push_back(static_cast<char>(PatternByte(i)));
  return bytes;
}

inline std::string SourceDir() {
  namespace fs = std::filesystem;
  return fs::path(testsupport::DataDir()).parent_path().parent_path().string();
}

// tools/netpeer/http_fake.py on its own ports.
class FakePeer {
 public:
  // root: the folder of the files it serves (/files, /asffile, /flvfile).
  explicit FakePeer(int ports = 1, const std::string& root = ".") {
    Launch("http_fake.py", {"--ports", std::to_string(ports), "--root", root});
  }
  // Another peer of tools/netpeer that takes --ready and --log and writes
  // the same log, with its own arguments.
  FakePeer(const std::string& script, const std::vector<std::string>& args) { Launch(script, args); }
  bool ok() const { return !ports_.empty(); }
  uint16_t port(size_t i = 0) const { return ports_.at(i); }
  std::string base(size_t i = 0) const { return "http://127.0.0.1:" + std::to_string(port(i)); }

  struct Request {
    uint16_t Port;
    std::string Head;
  };
  // Every request head received so far, in order.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    const std::string log = testsupport::ReadFile(log_);
    size_t at = 0;
    while ((at = log.find("=== ", at)) != std::string::npos) {
      const size_t lineEnd = log.find('\n', at);
      const size_t headEnd = log.find("\r\n\r\n", lineEnd);
      if (lineEnd == std::string::npos || headEnd == std::string::npos) break;
      out.push_back({static_cast<uint16_t>(std::stoi(log.substr(at + 4, lineEnd - at - 4))),
                     log.substr(lineEnd + 1, headEnd + 4 - lineEnd - 1)});
      at = headEnd + 4;
    }
    return out;
  }

 private:
  void Launch(const std::string& script, const std::vector<std::string>& args) {
    const std::string python = FindTool("python3");
    if (python.empty()) return;
    ready_ = testsupport::TempPath("fake.ready");
    log_ = testsupport::TempPath("fake.log");
    std::vector<std::string> argv = {python, SourceDir() + "/tools/netpeer/" + script, "--ready", ready_, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process_.Start(argv, "", testsupport::TempPath("fake.out"))) return;
    for (int i = 0; i < 500 && ports_.empty(); ++i) {
      std::ifstream in(ready_);
      for (int port; in >> port;) ports_.push_back(static_cast<uint16_t>(port));
      if (ports_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Process process_;
  std::string ready_, log_;
  std::vector<uint16_t> ports_;
};

// The Context with the HTTP classes, a short pause between retries, and
// helpers to read streams.
class HttpTest : public NetTest {
 protected:
  void SetUp() override {
    Http_SetRetryPause(20);
    NetTest::SetUp();
  }
  void TearDown() override {
    NetTest::TearDown();
    Http_SetRetryPause(HTTP_RETRY_PAUSE_MS);
  }

  static HttpStream* Http(Stream* s) { return reinterpret_cast<HttpStream*>(s); }
  static std::u16string W(const std::string& text) { return U16(text); }
  static std::string N(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  // Reads to the end in pieces of the given size (blocking): the bytes, and
  // the last result in *end.
  static std::string ReadAll(Stream* s, size_t piece = 7919, ErrorCode* end = nullptr, size_t limit = 1 << 24) {
    std::string out;
    std::vector<char> buffer(piece);
    ErrorCode e = ERR_NONE;
    while (e == ERR_NONE && out.size() < limit) {
      size_t got = 0;
      e = Stream_Read(s, buffer.data(), buffer.size(), &got);
      out.append(buffer.data(), got);
      if (e == ERR_NONE && got == 0) break;
    }
    if (end) *end = e;
    return out;
  }

  // Reads to the end without blocking, waiting on the wait record whenever
  // a read needs more data (at most 10 s in all): the bytes; the last
  // result in *end. An HTTP stream is checked to wait on its transport.
  static std::string ReadWaiting(Stream* s, ErrorCode* end) {
    std::string body;
    std::vector<char> buffer(10000);
    ErrorCode e = ERR_NONE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t got = 0;
      e = Stream_Read(s, buffer.data(), buffer.size(), &got);
      body.append(buffer.data(), got);
      if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) break;
      if (e == ERR_NEED_MORE_DATA) {
        WaitRecord wait{};
        wait.TimeOut = TICKSPERSEC;
        EXPECT_EQ(Stream_Vmt(s)->PrepareWait(s, true, &wait), ERR_NONE);
        if (!wait.Wait) break;
        if (wait.Wait(&wait) == ERR_NONE && Node_IsA(&s->Base, HTTP_CLASS)) {
          EXPECT_EQ(wait.Streams[0], Http(s)->Transport);
        }
      }
    }
    *end = e;
    return body;
  }

  static filepos_t Length(Stream* s) { return Stream_Length(s); }
  static bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
  }
};

// The fake video service serving tests/data/mp4, with the config.xml of the
// data folder pointing the video-service channel at it (format 18); none
// when it did not start.
inline std::unique_ptr<FakePeer> StartVideoService() {
  auto peer = std::make_unique<FakePeer>("video_service.py",
                                         std::vector<std::string>{"--media", testsupport::DataDir() + "/mp4"});
  const char* data = std::getenv("VELMORA_DATA_DIR");
  if (!peer->ok() || !data) return nullptr;
  const std::string config = "<CONFIG>\r\n  <YUTB Format=\"18\" FeedBase=\"" + peer->base() + "/feeds/api/\" WebHost=\"" +
                             peer->base() + "\"/>\r\n</CONFIG>\r\n";
  if (!testsupport::WriteFile(std::string(data) + "/config.xml", config)) return nullptr;
  return peer;
}

}  // namespace net_test
