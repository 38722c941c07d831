// The one-player lock, the hand-over frames and the window directory: a
// window published on this (the UI) thread is found and served from
// another thread as another process would; peers of another user are
// refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/instance.h"
#include "platform/gui/window.h"
#include "tests/support/isolation.h"

namespace {

constexpr const char16_t* kProduct = u"Velmora";

TEST(InstanceLockTest, OneHolderAtATimeAndTheFolderIsPrivate) {
  int first = -1, second = -1;
  ASSERT_EQ(PlatInstance_Lock(kProduct, u"instance", &first), PlatLockState::Held);
  EXPECT_EQ(PlatInstance_Lock(kProduct, u"instance", &second), PlatLockState::Busy);
  EXPECT_EQ(second, -1);
  PlatInstance_Unlock(first);
  ASSERT_EQ(PlatInstance_Lock(kProduct, u"instance", &second), PlatLockState::Held);
  PlatInstance_Unlock(second);
  struct stat st{};
  const std::string folder = testsupport::TempDir() + "/runtime/Velmora";
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder opened to others is closed again; a link in its place is refused.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(PlatInstance_Lock(kProduct, u"instance", &first), PlatLockState::Held);
  PlatInstance_Unlock(first);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(testsupport::TempDir() + "/elsewhere");
  std::filesystem::create_directory_symlink(testsupport::TempDir() + "/elsewhere", folder);
  EXPECT_EQ(PlatInstance_Lock(kProduct, u"instance", &first), PlatLockState::Failed);
  // Without a runtime folder the data folder holds it.
  std::filesystem::remove(folder);
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(PlatInstance_Lock(kProduct, u"instance", &first), PlatLockState::Held);
  PlatInstance_Unlock(first);
  EXPECT_TRUE(std::filesystem::exists(testsupport::TempDir() + "/velmora/run/instance.lock"));
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(HandoverFrameTest, DecodesWholeFramesOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    size_t taken;
    uint8_t kind;
    uint32_t size;
  };
  const Case cases[] = {
      {"front", Bytes({1, 2}), 1, PLATHANDOVER_FRONT, 0},
      {"empty copy", Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 13, PLATHANDOVER_COPYDATA, 0},
      {"copy", Bytes({2, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 9}), 15, PLATHANDOVER_COPYDATA, 2},
      {"short header", Bytes({2, 0, 0, 0}), 0, 0, 0},
      {"short data", Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a'}), 0, 0, 0},
      {"too large", Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 0}), PLATHANDOVER_BAD, 0, 0},
      {"unknown kind", Bytes({3}), PLATHANDOVER_BAD, 0, 0},
      {"nothing", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PlatHandoverFrame frame{};
    const size_t taken = PlatHandover_Decode(c.in.data(), c.in.size(), &frame);
    EXPECT_EQ(taken, c.taken) << c.what;
    if (taken == 0 || taken == PLATHANDOVER_BAD) continue;
    EXPECT_EQ(frame.Kind, c.kind) << c.what;
    EXPECT_EQ(frame.Copy.Size, c.size) << c.what;
    // What is encoded again is what came in.
    std::vector<uint8_t> again;
    ASSERT_TRUE(PlatHandover_Encode(frame, &again)) << c.what;
    EXPECT_EQ(again, std::vector<uint8_t>(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(taken))) << c.what;
  }
  PlatHandoverFrame copy{PLATHANDOVER_COPYDATA, {0, PLATHANDOVER_MAX_DATA + 1, "x"}};
  std::vector<uint8_t> out;
  EXPECT_FALSE(PlatHandover_Encode(copy, &out));
}

// A process of another user is refused: a child that gives up root
// connects (only where the tests run as root); the check itself always.
TEST(HandoverPeerTest, AnotherUserIsRefused) {
  EXPECT_TRUE(PlatHandover_UidMatches(static_cast<uint32_t>(getuid())));
  EXPECT_FALSE(PlatHandover_UidMatches(static_cast<uint32_t>(getuid()) + 1));
  if (getuid() != 0) GTEST_SKIP() << "a second user needs root to become";
  // A folder the other user can reach (the test's own is private).
  char pattern[] = "/tmp/velmora-peer-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  chmod(folder.c_str(), 0777);
  const std::string path = folder + "/s";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  chmod(path.c_str(), 0777);
  ASSERT_EQ(listen(listener, 1), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // The other end, run by root, is no peer of this user either.
    const bool accepted = connected && PlatHandover_PeerIsUser(fd);
    _exit(connected ? (accepted ? 3 : 0) : 4);
  }
  pollfd ready{listener, POLLIN, 0};
  const int c = poll(&ready, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
  EXPECT_GE(c, 0);
  if (c >= 0) {
    EXPECT_FALSE(PlatHandover_PeerIsUser(c));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (c >= 0) close(c);
  close(listener);
  std::filesystem::remove_all(folder);
}

// What reached the published window.
struct Received {
  std::vector<std::string> Messages;
  std::vector<uint64_t> Numbers;
  std::vector<uint32_t> Sizes;
  std::vector<std::u16string> Texts;
};
Received g_received;
constexpr uint32_t kFront = PLATWM_USER + 7;

intptr_t RecordingProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kFront) g_received.Messages.push_back("front");
  if (message == PLATWM_COPYDATA) {
    const auto* copy = reinterpret_cast<const PlatCopyData*>(lParam);
    g_received.Messages.push_back(wParam == reinterpret_cast<uintptr_t>(window) ? "copy" : "copy to another");
    g_received.Numbers.push_back(copy->Data);
    g_received.Sizes.push_back(copy->Size);
    g_received.Texts.emplace_back(static_cast<const char16_t*>(copy->Bytes), copy->Size / 2);
    return 41;
  }
  return PlatWin_DefProc(window, message, wParam, lParam);
}

class WindowDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_SCREEN", "headless", 1);
    PlatWin_ResetForTests();
    g_received = Received{};
    const PlatWindowClass cls{u"wVelmora", 0, RecordingProc, 0};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    window_ = PlatWin_Create(0, u"wVelmora", u"Velmora", PLATWS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    PlatWinDir_Withdraw(window_);
    PlatWin_ResetForTests();
  }
  // Forwards from another thread while this one runs the window's messages.
  PlatForward Forward(const char16_t* className, const PlatCopyData* copy, uint32_t* answer) {
    std::atomic<bool> done{false};
    PlatForward result = PlatForward::Failed;
    std::thread other([&] {
      result = PlatWinDir_Forward(kProduct, className, copy, answer, 10000);
      done = true;
    });
    while (!done) {
      (void)PlatMsg_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    (void)PlatMsg_Pump();
    return result;
  }
  PlatWindow* window_ = nullptr;
};

TEST_F(WindowDirectoryTest, APublishedWindowIsFoundByItsClassAndServed) {
  uint32_t answer = 7;
  EXPECT_EQ(Forward(u"wVelmora", nullptr, &answer), PlatForward::NotFound);
  ASSERT_TRUE(PlatWinDir_Publish(kProduct, window_, u"wVelmora", u"Velmora", kFront));
  const char16_t text[] = u"\\tmp\\a b.mp3";
  const PlatCopyData copy{0, sizeof(text), text};
  // Class names compare without case; the answer comes after the handling.
  EXPECT_EQ(Forward(u"WVELMORA", &copy, &answer), PlatForward::Delivered);
  EXPECT_EQ(answer, 41u);
  std::vector<std::string> messages = g_received.Messages;
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"copy", "front"}));
  ASSERT_EQ(g_received.Texts.size(), 1u);
  EXPECT_EQ(g_received.Numbers[0], 0u);
  EXPECT_EQ(g_received.Sizes[0], sizeof(text));
  EXPECT_EQ(g_received.Texts[0], std::u16string(text, sizeof(text) / 2));
  // Another class is not found; a withdrawn window is gone.
  EXPECT_EQ(Forward(u"wOther", &copy, &answer), PlatForward::NotFound);
  PlatWinDir_Withdraw(window_);
  EXPECT_EQ(Forward(u"wVelmora", &copy, &answer), PlatForward::NotFound);
  EXPECT_EQ(g_received.Texts.size(), 1u);
}

TEST_F(WindowDirectoryTest, AWithdrawalServesTheCopyThatWaits) {
  ASSERT_TRUE(PlatWinDir_Publish(kProduct, window_, u"wVelmora", u"Velmora", kFront));
  const PlatCopyData copy{0, 2, u""};
  uint32_t answer = 0;
  std::atomic<bool> done{false};
  std::thread other([&] {
    (void)PlatWinDir_Forward(kProduct, u"wVelmora", &copy, &answer, 10000);
    done = true;
  });
  // The copy waits for this thread, which withdraws the window meanwhile.
  for (int i = 0; i < 10000 && !PlatMsg_Pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(g_received.Texts.empty());
  PlatWinDir_Withdraw(window_);
  other.join();
  EXPECT_EQ(g_received.Texts.size(), 1u);
  EXPECT_EQ(answer, 41u);
}

// A connection to the published socket of the window, as a peer of this
// user that sends what it likes when it likes.
int ConnectRaw() {
  std::vector<char> folder;
  if (!PlatInstance_Folder(kProduct, &folder)) return -1;
  const std::string windows = std::string(folder.data()) + "/windows";
  // The test's folders are deep: the socket is named through its folder.
  const int dir = open(windows.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = -1;
  for (const auto& entry : std::filesystem::directory_iterator(windows)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + entry.path().filename().string();
    if (path.size() >= sizeof(address.sun_path)) continue;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    close(fd);
    fd = -1;
  }
  close(dir);
  return fd;
}

// A peer that sends its frame a byte at a time, slowly, holds neither
// another peer nor the withdrawal of the window, and is dropped when its
// time is up.
TEST_F(WindowDirectoryTest, ASlowPeerHoldsNobodyUp) {
  ASSERT_TRUE(PlatWinDir_Publish(kProduct, window_, u"wVelmora", u"Velmora", kFront));
  const int slow = ConnectRaw();
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> dropped_after_ms{-1};
  std::thread dripping([&] {
    const auto start = std::chrono::steady_clock::now();
    const uint8_t frame[] = {PLATHANDOVER_COPYDATA, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    for (size_t i = 0; !stop; i = (i + 1) % sizeof(frame)) {
      if (send(slow, frame + i, 1, MSG_NOSIGNAL) != 1) break;
      pollfd closed{slow, POLLIN, 0};
      if (poll(&closed, 1, 500) == 1) break;  // the end of the connection
    }
    dropped_after_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const char16_t text[] = u"/a.mp3";
  const PlatCopyData copy{0, sizeof(text), text};
  uint32_t answer = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Forward(u"wVelmora", &copy, &answer), PlatForward::Delivered);
  EXPECT_EQ(answer, 41u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The slow peer is closed once its time is up, a whole frame never sent.
  dripping.join();
  EXPECT_GE(dropped_after_ms, 4000);
  EXPECT_LT(dropped_after_ms, 9000);
  EXPECT_EQ(g_received.Texts.size(), 1u);
  // A withdrawal does not wait for a peer that sends nothing.
  const int silent = ConnectRaw();
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto withdrawing = std::chrono::steady_clock::now();
  PlatWinDir_Withdraw(window_);
  EXPECT_LT(std::chrono::steady_clock::now() - withdrawing, std::chrono::seconds(1));
  stop = true;
  close(silent);
  close(slow);
}

}  // namespace
