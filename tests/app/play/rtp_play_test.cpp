// An MPEG audio file sent as RTP (payload type 14) to an "rtp" URL on
// loopback and played by the whole program headless: what played equals
// the play of the same file from disk, and the network play ends by itself
// once the sender has gone quiet (the clock is moved past the silence
// rule instead of waiting for it). Through a relay that loses, reorders and
// duplicates packets every frame that came through plays once, to the end.
// An SDP file written by ffmpeg for its AAC session plays the packets ffmpeg
// sent as ffmpeg decodes them. An RTSP session with GStreamer's server,
// over UDP and interleaved, shows ffmpeg's pictures of the file and plays
// its sound; one sending MP3 through its MPEG audio payloader plays what
// the file plays, nothing twice.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "net/sockets/network_settings.h"
#include "platform/audio/testdevice.h"
#include "platform/os/clock.h"
#include "tests/audio/pcm_compare.h"
#include "tests/net/http_peer.h"
#include "tests/net/net_fixture.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;
constexpr uint32_t kSilenceJumpMs = 20000;

using Bytes = std::vector<uint8_t>;
constexpr size_t kFade = 12000;  // samples after the start left to the fade-in

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return out;
}

// The host clock, moved forward by Offset.
std::atomic<uint32_t> g_offsetMs{0};
uint32_t ShiftedTicks(void*) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000) + g_offsetMs.load();
}

// Entries of a capture file, each after its big-endian length of width
// bytes.
std::vector<Bytes> Units(const std::string& bytes, size_t width = 4) {
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + width <= bytes.size();) {
    size_t n = 0;
    for (size_t i = 0; i < width; ++i) n = n << 8 | uint8_t(bytes[pos + i]);
    pos += width;
    if (n > bytes.size() - pos) break;
    out.emplace_back(bytes.begin() + pos, bytes.begin() + pos + n);
    pos += n;
  }
  return out;
}

// MPEG audio RTP packets of the frames: a few frames each after the 4-byte
// payload header, time stamps at 90 kHz.
std::vector<Bytes> Packetize(const std::vector<Bytes>& frames, int32_t sampleRate) {
  std::vector<Bytes> packets;
  uint16_t seq = 0x1234;
  uint64_t samples = 0;
  for (size_t i = 0; i < frames.size(); i += 3) {
    const uint32_t ts = static_cast<uint32_t>(samples * 90000 / sampleRate) + 0x7FFFFF00u;
    Bytes p = {0x80, 14, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
               uint8_t(ts), 1, 2, 3, 4, 0, 0, 0, 0};
    for (size_t k = i; k < frames.size() && k < i + 3; ++k) {
      p.insert(p.end(), frames[k].begin(), frames[k].end());
      samples += 1152;
    }
    packets.push_back(p);
    ++seq;
  }
  return packets;
}

// Plays url once, headless; prepare (when given) sees the started Context
// first.
std::string Play(const std::u16string& url, const std::function<void()>& whilePlaying,
                 void (*registrar)(Context*) = App_RegisterBuiltInClasses,
                 const std::function<void(Context*)>& prepare = nullptr) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  std::string played;
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = registrar;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    EXPECT_TRUE(h.ok());
    if (prepare) prepare(h.ctx());
    EXPECT_TRUE(h.AttachForComparison());
    h.SetList({url});
    EXPECT_TRUE(h.Start());
    if (whilePlaying) whilePlaying();
    EXPECT_TRUE(h.WaitForStop(kTimeoutMs));
    for (const auto& e : h.Errors()) ADD_FAILURE() << std::string(e.begin(), e.end());
    played = PlatAudioTest_Played();
  }
  PlatAudioTest_Uninstall();
  return played;
}

uint16_t FreeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Whether a UDP socket is bound to the port: the kernel's tables, whose
// second column is the local address, "ADDRESS:PORT" in hexadecimal.
bool UdpPortBound(uint16_t port) {
  char want[8];
  std::snprintf(want, sizeof(want), ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line, row, local;
    std::getline(in, line);  // the heading
    while (in >> row >> local) {
      if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
      std::getline(in, line);
    }
  }
  return false;
}

// Sends the packets to port once the player listens on listening (up to
// 30 s on a loaded host), then goes quiet and moves the clock past the
// player's silence limit.
void SendAndGoQuiet(const std::vector<Bytes>& packets, uint16_t port, uint16_t listening = 0) {
  for (int i = 0; i < 3000 && !UdpPortBound(listening ? listening : port); ++i) usleep(10000);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  for (const Bytes& p : packets) {
    sendto(sender, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    usleep(2000);
  }
  close(sender);
  usleep(500000);
  g_offsetMs += kSilenceJumpMs;
}

TEST(RtpPlay, MpegAudioOverRtpPlaysLikeTheFile) {
  const std::vector<Bytes> frames = Units(testsupport::ReadFile(testsupport::DataDir() + "/net/mpa.units"));
  ASSERT_GT(frames.size(), 10u);
  const std::string file = testing::TempDir() + "rtp_play.mp2";
  {
    std::ofstream out(file, std::ios::binary);
    for (const Bytes& f : frames) out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  const std::string local = Play(testsupport::ProgramPath(file), nullptr);
  ASSERT_GT(local.size(), 0u);

  const PlatClockSource clock{ShiftedTicks, nullptr, nullptr};
  PlatClock_Replace(&clock);
  const uint16_t port = FreeUdpPort();
  const std::string url = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::string sent =
      Play(std::u16string(url.begin(), url.end()), [&] { SendAndGoQuiet(Packetize(frames, 44100), port); });
  PlatClock_Replace(nullptr);
  // The same samples after the output's fade-in; the network play may
  // hold one frame more or less at its start (the decoder syncs on the
  // first frame header it sees).
  const std::vector<int16_t> ours = Samples(sent), ref = Samples(local);
  ASSERT_NEAR(double(ours.size()), double(ref.size()), 1152.0);
  bool matched = false;
  for (long shift : {0L, 1152L, -1152L}) {
    size_t compared = 0;
    int peak = 0;
    for (size_t i = kFade; i < ref.size(); ++i) {
      const long j = long(i) + shift;
      if (j < 0 || size_t(j) >= ours.size()) continue;
      peak = std::max(peak, std::abs(ours[size_t(j)] - ref[i]));
      ++compared;
    }
    if (compared + 2 * 1152 + kFade >= ref.size() && peak <= 2) matched = true;
  }
  EXPECT_TRUE(matched) << "sent " << ours.size() << " samples, local " << ref.size();
  std::remove(file.c_str());
}

TEST(RtpPlay, PlayThroughALossyRelayEndsCleanly) {
  const std::string python = net_test::FindTool("python3");
  NET_REQUIRE(!python.empty(), "python3 is needed for the relay");
  std::vector<Bytes> frames = Units(testsupport::ReadFile(testsupport::DataDir() + "/net/mpa.units"));
  ASSERT_GT(frames.size(), 10u);
  // Ten times the file: enough packets for the relay's losses to matter.
  std::vector<Bytes> longer;
  for (int i = 0; i < 10; ++i) longer.insert(longer.end(), frames.begin(), frames.end());
  const std::vector<Bytes> packets = Packetize(longer, 44100);
  const PlatClockSource clock{ShiftedTicks, nullptr, nullptr};
  PlatClock_Replace(&clock);
  const uint16_t port = FreeUdpPort();
  const std::string log = testing::TempDir() + "rtp_play_relay_" + std::to_string(port) + ".log";
  const std::string ready = testing::TempDir() + "rtp_play_relay_" + std::to_string(port) + ".port";
  std::remove(ready.c_str());
  net_test::Process relay;
  // The relay takes a port of its own and prints it; packets are sent
  // only once it listens (starting it can take seconds on a loaded host).
  ASSERT_TRUE(relay.Start({python, net_test::SourceDir() + "/tools/netpeer/rtp_relay.py", "--to",
                           std::to_string(port), "--count", std::to_string(packets.size()), "--log", log,
                           "--seed", "3", "--drop", "0.05", "--wrap", "65500", "--tail", "0", "--idle", "2"},
                          "", ready));
  uint16_t relayPort = 0;
  for (int i = 0; i < 6000 && relayPort == 0; ++i) {
    std::ifstream in(ready);
    if (!(in >> relayPort)) usleep(10000);
  }
  ASSERT_NE(relayPort, 0) << "the relay did not start";
  ASSERT_NE(relayPort, port);
  const std::string url = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::string played = Play(std::u16string(url.begin(), url.end()), [&] {
    SendAndGoQuiet(packets, relayPort, port);
    EXPECT_EQ(relay.Wait(10000), 0);
  });
  PlatClock_Replace(nullptr);
  // Every frame the relay let through played once, up to the last: a lost
  // packet costs only its own frames (each packet holds three, the last
  // what is left), and the packets held back behind one are not lost.
  std::set<size_t> sent;
  std::ifstream in(log);
  for (long seq, index; in >> seq >> index;) sent.insert(size_t((seq - 65500 - 0x1234 + 0x20000) & 0xFFFF));
  ASSERT_LT(sent.size(), packets.size());  // some were lost
  size_t came = 0;
  for (const size_t i : sent) came += std::min<size_t>(3, longer.size() - 3 * i);
  EXPECT_NEAR(double(played.size()) / 2, double(came * 1152), 1152.0) << sent.size() << " of " << packets.size();
  std::remove(log.c_str());
  std::remove(ready.c_str());
}

// The session description ffmpeg wrote for its AAC session (the port made
// one of the test's), played as a file: the player listens where it says
// and plays the packets ffmpeg sent as ffmpeg decodes their access units
// (tools/fixtures/rtp_reference.py), the first of them too.
TEST(RtpPlay, SdpFileOfTheSenderPlaysAsTheReferenceDecodes) {
  std::string sdp = testsupport::ReadFile(testsupport::DataDir() + "/net/aac.sdp");
  const std::vector<Bytes> packets = Units(testsupport::ReadFile(testsupport::DataDir() + "/net/aac.rtp"), 2);
  const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/net/aac.f32");
  ASSERT_FALSE(sdp.empty() || packets.empty() || reference.empty());
  const uint16_t port = FreeUdpPort();
  const size_t at = sdp.find("m=audio ") + 8;
  sdp.replace(at, sdp.find(' ', at) - at, std::to_string(port));
  const std::string file = testing::TempDir() + "rtp_play_" + std::to_string(port) + ".sdp";
  {
    std::ofstream out(file, std::ios::binary);
    out << sdp;
  }
  const PlatClockSource clock{ShiftedTicks, nullptr, nullptr};
  PlatClock_Replace(&clock);
  const std::string played = Play(testsupport::ProgramPath(file), [&] { SendAndGoQuiet(packets, port); });
  PlatClock_Replace(nullptr);
  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(played, reference, 0, 44100, 2);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
  std::remove(file.c_str());
}

// Whether Debian's python3 has GStreamer's RTSP server.
constexpr const char* kRtspProbe =
    "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
    "from gi.repository import GstRtspServer' >/dev/null 2>&1";

// GStreamer's RTSP server (tools/netpeer/rtsp_server.py) on a free port of
// 127.0.0.1, for 60 s at most.
class RtspServer {
 public:
  ~RtspServer() {
    if (!out_.empty()) std::remove(out_.c_str());
  }
  // Serves file; answers its URL, empty when the server did not start.
  std::string Start(const std::string& file) {
    const uint16_t port = net_test::FreePort();
    out_ = testing::TempDir() + "rtsp_server_" + std::to_string(port) + ".out";
    if (!process_.Start({"/usr/bin/python3", net_test::SourceDir() + "/tools/netpeer/rtsp_server.py", file,
                         std::to_string(port), "60"},
                        "", out_))
      return "";
    // GStreamer may first build its plugin registry: up to 30 s.
    for (int i = 0; i < 3000 && Output().find("ready") == std::string::npos; ++i) usleep(10000);
    if (Output().find("ready") == std::string::npos) return "";
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/av";
  }
  std::string Output() const { return testsupport::ReadFile(out_); }

 private:
  net_test::Process process_;
  std::string out_;
};

void RegisterWithTestVideo(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, g_FrameMd5OutputClasses, nullptr);
}

// GStreamer's RTSP server (tools/netpeer/rtsp_server.py) serves the MP4
// file with H.264 and AAC; the player plays rtsp://127.0.0.1:P/av with
// PreferUDP on and off. Every picture is ffmpeg's, in order, and the sound
// matches ffmpeg's decode after the fade-in (the server may leave out an
// AAC frame at either end). The server gives no duration: the play ends
// by the silence rule (the clock is moved past it once the media are out).
TEST(RtpPlay, RtspSessionOverUdpAndInterleavedShowsTheFile) {
  NET_REQUIRE(std::system(kRtspProbe) == 0, "GStreamer's RTSP server (gir1.2-gst-rtsp-server-1.0, python3-gi)");
  const std::string dir = testsupport::DataDir() + "/mp4/";
  const std::vector<std::string> pictures =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(dir + "av.mp4.framemd5"));
  const std::vector<int16_t> ref = Samples(testsupport::ReadFile(dir + "av.mp4.s16"));
  ASSERT_EQ(pictures.size(), 50u);
  RtspServer server;
  const std::string url = server.Start(dir + "av.mp4");
  ASSERT_FALSE(url.empty()) << server.Output();
  const PlatClockSource clock{ShiftedTicks, nullptr, nullptr};
  PlatClock_Replace(&clock);
  for (int udp : {1, 0}) {
    SCOPED_TRACE(udp ? "UDP" : "interleaved");
    testsupport::FrameMd5Clear();
    const std::string played = Play(
        std::u16string(url.begin(), url.end()),
        [] {
          usleep(5000000);  // the 2 s of media, sent in real time
          g_offsetMs += kSilenceJumpMs;
        },
        RegisterWithTestVideo,
        [udp](Context* c) { (void)Node_SetBool(Node_FindSingleton(c, NETW_CLASS), NETW_PREFER_UDP, udp != 0); });
    const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
    testsupport::FrameMd5Clear();
    ASSERT_EQ(frames.size(), pictures.size()) << testsupport::FrameMd5Text(frames);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Md5, pictures[i]) << "picture " << i;
    const std::vector<int16_t> ours = Samples(played);
    ASSERT_GT(ours.size() + 3 * 1024, ref.size());
    double best = -1e9;
    for (size_t at = 0; at <= 3 * 1024; at += 1024) {
      const size_t n = std::min(ours.size(), ref.size() - at);
      std::vector<int16_t> mine(ours.begin() + long(kFade), ours.begin() + long(n));
      std::vector<int16_t> theirs(ref.begin() + long(at + kFade), ref.begin() + long(at + n));
      best = std::max(best, pcmcompare::SnrDb(mine, theirs, theirs.size()));
    }
    EXPECT_GE(best, 60.0);
  }
  PlatClock_Replace(nullptr);
}

// GStreamer's RTSP server sends an MP3 file through its MPEG audio
// payloader; over UDP and interleaved what plays is the play of the file
// from disk, with no stretch played twice and none left out (the network
// play may hold a frame more or less at either end). The output pauses
// whenever the stream runs dry, which took back a buffer the device had
// already played and played it again.
TEST(RtpPlay, RtspMp3SessionPlaysEachFrameOnce) {
  NET_REQUIRE(std::system(kRtspProbe) == 0, "GStreamer's RTSP server (gir1.2-gst-rtsp-server-1.0, python3-gi)");
  const std::string file = testsupport::DataDir() + "/net/sweep.mp3";
  const std::vector<int16_t> ref = Samples(Play(testsupport::ProgramPath(file), nullptr));
  ASSERT_GT(ref.size(), 44100u * 2 * 2);
  RtspServer server;
  const std::string url = server.Start(file);
  ASSERT_FALSE(url.empty()) << server.Output();
  const PlatClockSource clock{ShiftedTicks, nullptr, nullptr};
  PlatClock_Replace(&clock);
  const long frame = 1152 * 2;  // samples of one frame, both channels
  for (const bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "UDP" : "interleaved");
    const std::vector<int16_t> ours = Samples(Play(
        std::u16string(url.begin(), url.end()),
        [] {
          usleep(4000000);  // the 3 s of media, sent in real time
          g_offsetMs += kSilenceJumpMs;
        },
        App_RegisterBuiltInClasses,
        [udp](Context* c) { (void)Node_SetBool(Node_FindSingleton(c, NETW_CLASS), NETW_PREFER_UDP, udp); }));
    EXPECT_NEAR(double(ours.size()), double(ref.size()), double(2 * frame));
    // Aligned on the frames at the start, every sample after the fade-in
    // (and the frame that may stand before it) is the file's.
    double best = -1e9;
    for (long at = -2 * frame; at <= 2 * frame; at += frame) {
      std::vector<int16_t> mine, theirs;
      for (size_t i = kFade + 2 * size_t(frame); i < ours.size(); ++i) {
        const long j = long(i) + at;
        if (j < 0 || size_t(j) >= ref.size()) continue;
        mine.push_back(ours[i]);
        theirs.push_back(ref[size_t(j)]);
      }
      if (theirs.size() + 6 * size_t(frame) + kFade >= ref.size())
        best = std::max(best, pcmcompare::SnrDb(mine, theirs, theirs.size()));
    }
    EXPECT_GE(best, 60.0);
  }
  PlatClock_Replace(nullptr);
}

}  // namespace
