// RtspStream: the session state machine, requests, the reply parser with
// interleaved packets, transports, pause, seek and TEARDOWN.
#include "net/rtp/rtsp.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "framework/text/charset.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/sockets/network_settings.h"
#include "net/rtp/sdp.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

using std::string;
using std::u16string;

// Runs an RTSP session over a non-blocking control connection. Rtsp_Process, which receives reach
// through ControlStep, writes the request bytes waiting in Send, parses replies and interleaved
// media out of In, and lets a finished reply move State on and queue the next request. The normal
// order is OPTIONS, DESCRIBE, a SETUP per track, then PLAY. Pause and seek come from other
// threads, so they take Lock, change State and append their own request. Failures that may pass
// reopen the whole session through Rtsp_Open until the retries are used up, after which Final
// holds the result.
struct RtspSession {
  // Taken by the step (input thread) and by the pause and seek sets (the
  // player's other threads): they queue requests and change the state.
  std::mutex Lock;
  u16string Url;          // the stream URL, without user information
  // Equals Url until a DESCRIBE reply arrives, which sets it to its Content-Base, else its
  // Content-Location, else Url again.
  u16string Base;         // the session's base URL (PLAY, PAUSE, TEARDOWN)
  u16string ContentBase;  // of the current reply
  u16string ContentLocation;
  // Survives ClearReply, since Rtsp_Process reads it when it reopens after a redirect and clears
  // it there.
  u16string Location;
  string SessionId;       // the server's "Session:" identifier
  string Send;            // request bytes not yet written
  // Bytes of Send already written. A partial write leaves both in place and the next Flush goes on
  // from here.
  size_t Sent = 0;
  string In;              // bytes received and not yet parsed
  // Bytes of In already parsed; the unparsed rest is In.size() - Used.
  size_t Used = 0;
  string Sdp;
  PlatSockAddr Server{};  // the control connection's peer
  uint32_t Flags = 0;
  bool ViaProxy = false;  // the control connection goes to the proxy of the network settings
  // A PlatClock_Ticks value that may have wrapped, so compare it through DeadlinePassed; it means
  // nothing while DeadlineArmed is false.
  uint32_t Deadline = 0;
  bool DeadlineArmed = false;
  // Number of the newest request. Rtsp_Open does not reset it, so numbers keep rising across
  // reconnects.
  int32_t CSeq = 0;
  // The reply being read.
  int32_t Status = 0;     // 0: none yet
  // -1 when the reply has no readable CSeq, which cannot match a request because those count from
  // 1.
  int32_t ReplyCSeq = -1;
  int32_t BodyLength = 0;
  bool InBody = false;
  bool ServerRequest = false;
  bool Switched = false;  // a refused SETUP taken as the cue to use the other transport
  bool SwitchedOnce = false;
  ErrorCode Failure = ERR_NONE;  // a fault found in a header line
  // The setup.
  int32_t SetupIndex = 0;
  // The transport now asked for. It equals PreferUdp until a refused SETUP flips it, and that
  // equality is what permits the flip.
  bool UseUdp = true;
  bool PreferUdp = true;
  // Once Rtsp_Open has set them, UdpFrom and PortOffset are even and UdpTo is odd, so the range
  // holds whole RTP/RTCP pairs.
  int32_t UdpFrom = 0, UdpTo = 0, PortOffset = 0;
  int32_t Retries = 0, Redirects = 0;
  ErrorCode Final = ERR_NONE;  // the session ended with this
};

namespace {

constexpr size_t kReadPiece = 4096;
// Receive stops reading at this many unparsed bytes. It must exceed the largest accepted body, or
// the parser would wait for bytes that are not read.
constexpr size_t kInputLimit = RTSP_MAX_BODY + RTSP_MAX_LINE + 4;
constexpr int32_t kNoPort = 0;
constexpr uint32_t kPrimingWord = 128;
constexpr size_t kPrimingBytes = 128;
// Atomic because Rtsp_SetRetryPause writes it without holding a session's Lock while an opening
// may be reading it.
std::atomic<int32_t> g_retryPauseMs{RTSP_RETRY_PAUSE_MS};

// The cast holds only while Base is the first member of RtspStream.
RtspStream* AsRtsp(RtpStream* s) { return reinterpret_cast<RtspStream*>(s); }
RtspSession* SessionOf(RtpStream* s) { return AsRtsp(s)->Session; }

// Turns bytes into UTF-16 units one for one, without charset decoding, so it suits ASCII text such
// as ports and header values.
u16string Widen(const string& bytes) { return u16string(bytes.begin(), bytes.end()); }
u16string Widen(const char* bytes) { return Widen(string(bytes)); }

string ToSystem(const void* node, const u16string& text) {
  // Reserves four bytes per UTF-16 unit and one for the terminator.
  std::vector<char> bytes(text.size() * 4 + 1);
  Charset_ToSystem(node, bytes.data(), bytes.size(), text.c_str());
  return bytes.data();
}

// Guards values that go back into requests: a CR or LF inside one would end its header line and
// begin another. The loop variable is unsigned so that bytes from 0x80 up do not compare as
// negative and count as controls.
bool HasControlChars(const string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool StartsWithI(const string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The value after a header name, blanks skipped.
string ValueAfter(const string& line, size_t nameLength) {
  size_t at = nameLength;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return line.substr(at);
}

// A decimal number at text[at...]; false when none.
bool ReadNumber(const string& text, size_t* at, int32_t* value) {
  size_t i = *at;
  // Up to ten digits fit in 64 bits and are then clamped, so "9999999999" yields 2147483647. An
  // eleventh digit stays unread at the returned position.
  int64_t v = 0;
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 10) v = v * 10 + (text[i++] - '0');
  if (i == start) return false;
  *value = static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
  *at = i;
  return true;
}

// "a-b" (b optional: a + 1).
bool ReadPair(const string& text, int32_t* first, int32_t* second) {
  size_t at = 0;
  if (!ReadNumber(text, &at, first)) return false;
  *second = *first < INT32_MAX ? *first + 1 : INT32_MAX;
  if (at < text.size() && text[at] == '-') {
    // When no digits follow the dash, ReadNumber leaves second alone: "8000" and "8000-" both give
    // 8000 and 8001, while "8000-8005" gives 8000 and 8005.
    ++at;
    (void)ReadNumber(text, &at, second);
  }
  return true;
}

// Empty items are kept, and an empty text gives one empty item, so callers see at least one.
std::vector<string> Split(const string& text, char separator) {
  std::vector<string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    string item = text.substr(start, end == string::npos ? string::npos : end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    out.push_back(item);
    if (end == string::npos) break;
    start = end + 1;
  }
  return out;
}

// The URL without "user:password@" and with blanks escaped.
u16string CleanUrl(const char16_t* url) {
  u16string text(url);
  const size_t scheme = text.find(u"://");
  if (scheme != u16string::npos) {
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = std::min(text.find(u'/', hostStart), text.size());
    const size_t at = text.rfind(u'@', hostEnd == 0 ? 0 : hostEnd - 1);
    if (at != u16string::npos && at >= hostStart && at < hostEnd) text.erase(hostStart, at + 1 - hostStart);
  }
  u16string out;
  for (char16_t c : text) {
    if (c == u' ')
      out += u"%20";
    else
      out += c;
  }
  return out;
}

bool IsMulticast(uint32_t networkAddr) {
  const uint32_t first = PlatNet_HostAddr(PlatSockAddr{PLAT_AF_INET, 0, networkAddr, {}}) >> 24;
  // The IPv4 multicast block is known by its first octet, 224 to 239.
  return first >= 224 && first <= 239;
}

u16string Dotted(uint32_t networkAddr) {
  char text[20];
  PlatNet_FormatDotted(networkAddr, text, sizeof text);
  return Widen(text);
}

void Arm(RtspSession* x, uint32_t ms) {
  x->Deadline = PlatClock_Ticks() + ms;
  x->DeadlineArmed = true;
}

bool DeadlinePassed(const RtspSession* x) {
  // The signed difference stays right when the tick counter wraps: at tick 0xFFFFFFF0 a deadline
  // of 0x10 gives -32, not yet passed. This holds for waits below 2^31 ms.
  return x->DeadlineArmed && static_cast<int32_t>(PlatClock_Ticks() - x->Deadline) >= 0;
}

int32_t PickPort(const RtspSession* x, int32_t n) {
  const int32_t count = x->UdpTo - x->UdpFrom + 1;
  // Rotates the pairs within the range. For 5000 to 5009 and offset 6, track 0 (n = 0, 1) gets
  // 5006 and 5007, track 1 gets 5008 and 5009, track 2 wraps to 5000 and 5001. Count and offset
  // are even, so a pair is not torn apart by the wrap. Tracks beyond the range go on after it
  // unrotated, n = 10 giving 5010, and so do not collide with the wrapped ones.
  if (n >= count) return x->UdpFrom + n;
  return x->UdpFrom + (n + x->PortOffset) % count;
}

string AgentLine(RtpStream* s) {
  char16_t line[MAXPATH] = {};
  // The default line stands in when there is no settings node, the setting cannot be read, or its
  // text does not pass Net_IsUserAgentLine.
  Node* settings = Node_FindSingleton(s, NETW_CLASS);
  if (!settings || Node_GetString(settings, NETW_USER_AGENT, line, MAXPATH) != ERR_NONE ||
      !Net_IsUserAgentLine(line))
    Net_DefaultUserAgent(s, line, MAXPATH);
  return ToSystem(s, line);
}

void ClearReply(RtspSession* x) {
  // Status 0 means "between replies"; the parser accepts a status line or an interleaved packet
  // only in that condition.
  x->Status = 0;
  x->ReplyCSeq = -1;
  x->BodyLength = 0;
  x->InBody = false;
  x->ServerRequest = false;
  x->Switched = false;
  x->Failure = ERR_NONE;
  x->ContentBase.clear();
  x->ContentLocation.clear();
  x->Sdp.clear();
}

// Every track waits for the PLAY reply; a datagram on each UDP socket
// opens the way through address translators.
void HoldTracks(RtpStream* s) {
  // Byte 0 stays zero, so its RTP version bits read 0 rather than 2 and the datagram does not pass
  // for a media packet.
  uint8_t priming[kPrimingBytes] = {};
  priming[3] = static_cast<uint8_t>(kPrimingWord);
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    // Packets may overtake the PLAY reply. Holding them keeps them queued until the reply has told
    // which sequence number comes first.
    t->NextSequence = RTP_SEQ_HOLD;
    t->LastTime = TICK_NOT_SET;
    // Either socket may be NULL, as with interleaved tracks or when the reply named no usable
    // local port.
    for (Stream* socket : {t->RtpSocket, t->RtcpSocket}) {
      size_t written = 0;
      if (socket) (void)Stream_Write(socket, priming, sizeof priming, &written);
    }
  }
}

// Tracks released from the hold start at their first packet, at the
// session's time.
void ReleaseTrack(RtpStream* s, RtpTrack* t) {
  t->NextSequence = RTP_SEQ_FIRST;
  t->FirstTimestampSet = 0;
  // A seek to 10 s with a preroll of 1 s gives an offset of 9 s.
  t->TimeOffset = s->SeekTime - t->Preroll;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

namespace {

// Builds the request that belongs to the current State and appends it to Send; Flush does the
// writing. Callers therefore set State first, and those on other threads hold Lock. A state
// without a request queues nothing and succeeds.
ErrorCode SendRequest(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  const char* method = nullptr;
  u16string url = x->Base;
  switch (s->State) {
    case RTSP_OPTIONS:
      method = "OPTIONS";
      url = x->Url;
      break;
    case RTSP_DESCRIBE:
      method = "DESCRIBE";
      url = x->Url;
      break;
    case RTSP_SETUP:
      method = "SETUP";
      // Also catches a session without tracks, whose index 0 is already past the end.
      if (static_cast<size_t>(x->SetupIndex) >= Rtp_TrackCount(s)) return ERR_INVALID_DATA;
      url = Rtp_Track(s, static_cast<size_t>(x->SetupIndex))->ControlUrl;
      break;
    case RTSP_PLAY:
    case RTSP_RESUME:
      method = "PLAY";
      break;
    case RTSP_PAUSE:
    case RTSP_PAUSE_SEEK:
      method = "PAUSE";
      break;
    case RTSP_TEARDOWN:
      method = "TEARDOWN";
      break;
    default:
      return ERR_NONE;
  }
  string text = string(method) + " " + ToSystem(s, url) + " RTSP/1.0\r\n";
  // ReplyDone compares replies with this newest number. If a seek is queued right after a pause,
  // the pause's reply no longer matches and cannot move the state.
  text += "CSeq: " + std::to_string(++x->CSeq) + "\r\n";
  if (!x->SessionId.empty()) text += "Session: " + x->SessionId + "\r\n";
  if (s->State == RTSP_DESCRIBE) text += "Accept: application/sdp\r\n";
  if (s->State == RTSP_SETUP) {
    const int32_t track = x->SetupIndex;
    RtpTrack* t = Rtp_Track(s, static_cast<size_t>(track));
    // A multicast session asks for UDP whatever UseUdp says, and is also exempt from the transport
    // switch in StatusLine.
    if (x->UseUdp || s->Multicast) {
      text += string("Transport: RTP/AVP;") + (s->Multicast ? "multicast" : "unicast") +
              ";client_port=" + std::to_string(PickPort(x, 2 * track)) + "-" +
              std::to_string(PickPort(x, 2 * track + 1)) + "\r\n";
    } else {
      // Set before the reply, so these channels hold if the server does not repeat them. Track 1
      // asks for channels 2 and 3.
      t->RtpChannel = 2 * track;
      t->RtcpChannel = 2 * track + 1;
      text += "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * track) + "-" +
              std::to_string(2 * track + 1) + "\r\n";
    }
  }
  // A RESUME carries no Range, so the server goes on where it paused. A PLAY from the start of a
  // session without a known range leaves it out too.
  if (s->State == RTSP_PLAY && (s->RangeKnown || s->SeekTime > 0)) {
    // The requested time is relative to RangeStart and not below zero: a seek to 12.5 s in a range
    // starting at 2 s sends "npt=10.500-". The 64-bit product below keeps the conversion to
    // milliseconds from overflowing.
    const Tick npt = std::max<Tick>(0, s->SeekTime - (s->RangeKnown ? s->RangeStart : 0));
    const int64_t ms = int64_t{npt} * 1000 / TICKSPERSEC;
    char range[48];
    std::snprintf(range, sizeof range, "Range: npt=%d.%03d-\r\n", static_cast<int>(ms / 1000),
                  static_cast<int>(ms % 1000));
    text += range;
  }
  // The hold must be in place before the request can go out, or the first media could be delivered
  // before the reply's RTP-Info is known.
  if (s->State == RTSP_PLAY || s->State == RTSP_RESUME) HoldTracks(s);
  text += AgentLine(s) + "\r\n";
  // A request that is too long is dropped whole; no part of it reaches Send.
  if (text.size() > RTSP_MAX_REQUEST) return ERR_OPEN_URL;
  x->Send += text;
  return ERR_NONE;
}

// Writes what is queued; 0 when all of it went (or the connection is not
// ready yet), else the failure.
ErrorCode Flush(RtpStream* s, size_t* written) {
  RtspSession* x = SessionOf(s);
  *written = 0;
  while (x->Sent < x->Send.size()) {
    size_t n = 0;
    const ErrorCode e = Stream_Write(s->Control, x->Send.data() + x->Sent, x->Send.size() - x->Sent, &n);
    // Counted before the result is looked at, so bytes that went out along with an error are not
    // sent twice.
    x->Sent += n;
    *written += n;
    // The connection takes no more for now. The rest stays queued and this counts as success; the
    // caller can tell from written whether anything went out.
    if (e == ERR_NEED_MORE_DATA || (e == ERR_NONE && n == 0)) break;
    if (e != ERR_NONE) return e;
  }
  if (x->Sent >= x->Send.size()) {
    x->Send.clear();
    x->Sent = 0;
  }
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Replies

namespace {

RtpTrack* SetupTrack(RtpStream* s) {
  // SetupIndex can be -1 while a refused SETUP is being repeated; as size_t that is larger than
  // the track count, so the answer is NULL.
  const size_t i = static_cast<size_t>(SessionOf(s)->SetupIndex);
  return i < Rtp_TrackCount(s) ? Rtp_Track(s, i) : nullptr;
}

// "Transport:" of a SETUP reply for the track being set up.
void TakeTransport(RtpStream* s, const string& value) {
  RtspSession* x = SessionOf(s);
  RtpTrack* t = SetupTrack(s);
  if (!t) return;
  bool interleaved = false, multicast = false;
  int32_t ttl = 1;
  int32_t serverRtp = kNoPort, serverRtcp = kNoPort, clientRtp = kNoPort, clientRtcp = kNoPort;
  int32_t portRtp = kNoPort, portRtcp = kNoPort;
  uint32_t destination = 0;
  for (const string& item : Split(value, ';')) {
    int32_t a = 0, b = 0;
    // Only this item marks the reply as interleaved; plain "RTP/AVP" leaves the UDP path in force.
    if (StartsWithI(item, "RTP/AVP/TCP")) {
      interleaved = true;
    } else if (StartsWithI(item, "multicast")) {
      multicast = true;
    } else if (StartsWithI(item, "ttl=")) {
      size_t at = 4;
      // Keeps the value within what a time to live can hold; the default of 1 stays if no number
      // follows.
      if (ReadNumber(item, &at, &a)) ttl = std::clamp(a, 1, 255);
    } else if (StartsWithI(item, "server_port=")) {
      if (ReadPair(item.substr(12), &a, &b)) serverRtp = a, serverRtcp = b;
    } else if (StartsWithI(item, "interleaved=")) {
      if (ReadPair(item.substr(12), &a, &b)) t->RtpChannel = a, t->RtcpChannel = b;
    } else if (StartsWithI(item, "client_port=")) {
      if (ReadPair(item.substr(12), &a, &b)) clientRtp = a, clientRtcp = b;
    } else if (StartsWithI(item, "port=")) {
      if (ReadPair(item.substr(5), &a, &b)) portRtp = a, portRtcp = b;
    } else if (StartsWithI(item, "destination=")) {
      uint32_t addr = 0;
      // An address that does not parse leaves destination at 0, which rules out a group below.
      if (PlatNet_ParseDotted(item.substr(12).c_str(), &addr)) destination = addr;
    }
    // "source=" is not used: unicast media come from the server itself.
  }
  // The media will come through the control connection by channel number, so no sockets are
  // opened.
  if (interleaved) return;
  // A destination is followed only into a multicast group.
  const bool group = multicast && destination != 0 && IsMulticast(destination);
  int32_t localRtp, localRtcp, remoteRtp, remoteRtcp;
  u16string host;
  if (group) {
    localRtp = portRtp;
    localRtcp = portRtcp;
    // In a group the "port=" pair serves both ends unless the server names ports of its own.
    remoteRtp = serverRtp ? serverRtp : portRtp;
    remoteRtcp = serverRtp ? serverRtcp : portRtcp;
    host = Dotted(destination);
    s->Multicast = 1;
  } else {
    localRtp = clientRtp;
    localRtcp = clientRtcp;
    remoteRtp = serverRtp;
    remoteRtcp = serverRtcp;
    // For unicast the remote host is the control connection's peer. A "destination=" naming
    // something else is ignored, so a reply cannot steer the stream to a third host.
    host = Dotted(x->Server.Addr);
  }
  Stream** sockets[2] = {&t->RtpSocket, &t->RtcpSocket};
  const int32_t locals[2] = {localRtp, localRtcp}, remotes[2] = {remoteRtp, remoteRtcp};
  for (int i = 0; i < 2; ++i) {
    // The old socket goes first: a repeated SETUP may be given the same local port, which must be
    // free again.
    Stream_Close(*sockets[i]);
    *sockets[i] = nullptr;
    // Without a usable local port the socket stays NULL, as when a unicast reply leaves out
    // "client_port=".
    if (locals[i] <= 0 || locals[i] > 65535) continue;
    const u16string url = u"udp://" + host + u":" + Widen(std::to_string(std::clamp(remotes[i], 0, 65535))) +
                          u"@:" + Widen(std::to_string(locals[i]));
    Stream* socket = Rtp_OpenTransport(s, url.c_str());
    if (socket && group) {
      (void)Node_SetInt(&socket->Base, STREAM_MULTICAST_TTL, ttl);
      const u16string groupUrl = u"rtp://" + host;
      const char16_t* join[2] = {u"", groupUrl.c_str()};
      (void)Node_Set(&socket->Base, STREAM_MULTICAST_JOIN, join, sizeof join);
    }
    *sockets[i] = socket;
  }
  // A group may have several senders, so only unicast tracks are bound to one source.
  s->LockSource = group ? 0 : 1;
  if (!group) {
    // Media only from the server's address (and its RTP port when named).
    t->SourceLocked = 1;
    // The SSRC is not known at SETUP, so that part of the lock is left for the first packet to
    // fill in.
    t->SsrcLocked = 0;
    t->Source = PlatNet_MakeAddr(PlatNet_HostAddr(x->Server), static_cast<uint16_t>(std::clamp(remoteRtp, 0, 65535)));
  }
}

// "RTP-Info:": the first sequence number of every track named.
void TakeRtpInfo(RtpStream* s, const string& value) {
  // This must come before the entries are read, because ReleaseTrack resets NextSequence. Tracks
  // the header does not name then start at their first packet.
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) ReleaseTrack(s, Rtp_Track(s, i));
  for (const string& entry : Split(value, ',')) {
    // Looked up afresh per entry. A "seq=" counts only after a "url=" that found a track, so their
    // order within the entry matters.
    RtpTrack* track = nullptr;
    for (const string& item : Split(entry, ';')) {
      if (StartsWithI(item, "url=")) {
        const u16string url = Widen(item.substr(4));
        for (size_t i = 0, n = Rtp_TrackCount(s); i < n && !track; ++i) {
          RtpTrack* t = Rtp_Track(s, i);
          // The whole URL must match the control URL, with ASCII case ignored. A relative or
          // differently written one finds no track, which then simply starts at its first packet.
          if (Wcs_Len(t->ControlUrl) == url.size() && Wcs_AsciiICompareN(t->ControlUrl, url.c_str(), url.size()) == 0)
            track = t;
        }
      } else if (StartsWithI(item, "seq=") && track) {
        size_t at = 4;
        int32_t seq = 0;
        // Cut to 16 bits, which also keeps the number clear of the RTP_SEQ_FIRST and RTP_SEQ_HOLD
        // markers: 65537 becomes 1.
        if (ReadNumber(item, &at, &seq)) track->NextSequence = seq & 0xFFFF;
      }
    }
  }
}

// Status 0, no reply yet, is no success. Server requests and switched SETUPs carry a made-up 200
// and pass, so callers that must exclude them test their flags too.
bool Success(const RtspSession* x) { return x->Status >= 1 && x->Status <= 299; }

// A header line of the reply.
void HeaderLine(RtpStream* s, const string& line) {
  RtspSession* x = SessionOf(s);
  auto value = [&](const char* name) { return ValueAfter(line, std::strlen(name)); };
  // Values echoed into later requests: no control characters.
  auto echoed = [&](const string& v) {
    // Only noted here; HeaderEnd turns it into the result, ahead of the status.
    if (HasControlChars(v)) x->Failure = ERR_INVALID_DATA;
    return !HasControlChars(v);
  };
  if (StartsWithI(line, "CSeq:")) {
    const string v = value("CSeq:");
    size_t at = 0;
    int32_t n = 0;
    x->ReplyCSeq = ReadNumber(v, &at, &n) ? n : -1;
  } else if (StartsWithI(line, "Content-Length:")) {
    const string v = value("Content-Length:");
    size_t at = 0;
    int32_t n = 0;
    // A missing or unreadable length means no body. An oversized one is refused in
    // Rtsp_ParseResponse once the header ends.
    x->BodyLength = ReadNumber(v, &at, &n) ? n : 0;
  } else if (StartsWithI(line, "Location:")) {
    const string v = value("Location:");
    if (echoed(v)) x->Location = CleanUrl(Widen(v).c_str());
  } else if (StartsWithI(line, "Content-Base:")) {
    const string v = value("Content-Base:");
    if (echoed(v)) x->ContentBase = Widen(v);
  } else if (StartsWithI(line, "Content-Location:")) {
    const string v = value("Content-Location:");
    if (echoed(v)) x->ContentLocation = Widen(v);
  } else if (!Success(x) || x->Switched || x->ServerRequest) {
    // The headers above are needed whatever the status: numbering, framing and where to go next.
    // Those below change the session, so they count only in a successful answer to a request of
    // ours.
    return;
  } else if (StartsWithI(line, "Public:")) {
    // A Public header that does not list PAUSE marks it as unsupported; without the header the
    // flag keeps its value. Rtsp_SeekTime uses it to skip the PAUSE before a new PLAY.
    s->NoPauseSupport = 1;
    for (const string& m : Split(value("Public:"), ','))
      if (m == "PAUSE") s->NoPauseSupport = 0;
  } else if (StartsWithI(line, "Session:")) {
    // The identifier goes back in every request; a ";timeout=" after it
    // belongs to the reply only (a server may not find a session named
    // with it).
    string v = value("Session:");
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (echoed(v)) x->SessionId = v;
  } else if (StartsWithI(line, "Transport:")) {
    if (s->State == RTSP_SETUP) TakeTransport(s, value("Transport:"));
  } else if (StartsWithI(line, "RTP-Info:")) {
    TakeRtpInfo(s, value("RTP-Info:"));
  }
}

// The status line; ERR_OPEN_URL when the line is none.
ErrorCode StatusLine(RtpStream* s, const string& line) {
  RtspSession* x = SessionOf(s);
  if (StartsWithI(line, "RTSP/1.0 ")) {
    size_t at = 9;
    int32_t status = 0;
    // A status of 0 is refused because the parser uses 0 for "no status line read yet".
    if (!ReadNumber(line, &at, &status) || status == 0) return ERR_OPEN_URL;
    x->Status = status;
    // A refused SETUP: the same track again over the other transport,
    // once per session.
    if (s->State == RTSP_SETUP && status >= 400 && !s->Multicast && x->UseUdp == x->PreferUdp &&
        !x->SwitchedOnce) {
      // Stays flipped for the tracks that follow, and retries keep it as well.
      x->UseUdp = !x->UseUdp;
      x->SwitchedOnce = true;
      x->Switched = true;
      // ReplyDone adds one again, so the same track is asked for: for track 0 the index goes 0,
      // -1, 0. The made-up 200 leads HeaderEnd and ReplyDone down the success path, which sends
      // the new SETUP.
      --x->SetupIndex;
      x->Status = 200;
    }
    return ERR_NONE;
  }
  // A line ending in the version is a request from the server. The 200 lets its header and body be
  // read like a reply's, while ServerRequest keeps it from moving the state.
  if (line.size() > 9 && line.compare(line.size() - 9, 9, " RTSP/1.0") == 0) {
    x->Status = 200;
    x->ServerRequest = true;
    return ERR_NONE;
  }
  return ERR_OPEN_URL;
}

// The empty line after the header: what the status means.
ErrorCode HeaderEnd(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  if (x->Failure != ERR_NONE) return x->Failure;
  const int32_t status = x->Status;
  if (status < 300) {
    // Redirects count in a row until the media are found: the OPTIONS
    // that every new connection starts with does not end the row (a
    // server redirecting each DESCRIBE would be followed for ever).
    if (status >= 1 && s->State != RTSP_OPTIONS) x->Redirects = 0;
    return ERR_NONE;
  }
  if (status < 400) {
    if (++x->Redirects >= RTSP_MAX_REDIRECTS) return ERR_OPEN_URL;
    // Redirects have their own limit, so following one does not use up the retries meant for
    // failures.
    x->Retries = 0;
    return ERR_REDIRECTED;
  }
  if (status == 401) return ERR_UNAUTHORIZED;
  if (status == 404 || status == 410) return ERR_FILE_NOT_FOUND;
  if (status == 461) return ERR_NOT_SUPPORTED;
  // Rtsp_Process retries ERR_OPEN_URL by reopening, whereas the ERR_FILE_NOT_FOUND given for a
  // status from 500 up is final.
  if (status < 500) return ERR_OPEN_URL;
  return ERR_FILE_NOT_FOUND;
}

// The reply is complete (header and body): the state advances.
ErrorCode ReplyDone(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  ErrorCode result = ERR_NONE;
  if (x->ServerRequest) {
    x->Send += "RTSP/1.0 501 Not Implemented\r\n\r\n";
  } else if (Success(x) && x->ReplyCSeq == x->CSeq) {
    // A reply that failed the test above, for example one to a request since overtaken by a seek,
    // is cleared away below without effect.
    switch (s->State) {
      case RTSP_OPTIONS:
        s->State = RTSP_DESCRIBE;
        break;
      case RTSP_DESCRIBE: {
        x->Base = !x->ContentBase.empty() ? x->ContentBase : !x->ContentLocation.empty() ? x->ContentLocation : x->Url;
        // UTF-8 does not decode to more UTF-16 units than it has bytes, so this size and a
        // terminator suffice.
        std::vector<char16_t> text(x->Sdp.size() + 1);
        Charset_ToWide(Charset_Make(CODE_PAGE_UTF8, 0), text.data(), text.size(), x->Sdp.c_str());
        result = Sdp_Parse(s, text.data(), SdpMode::Rtsp, x->Base.c_str());
        // A description that yields no tracks has nothing to set up, and the result is final.
        if (result == ERR_NONE && Rtp_TrackCount(s) == 0) result = ERR_NOT_SUPPORTED;
        x->SetupIndex = 0;
        s->State = RTSP_SETUP;
        break;
      }
      case RTSP_SETUP:
        if (static_cast<size_t>(++x->SetupIndex) >= Rtp_TrackCount(s)) {
          // Written once the last track is set up and before PLAY. A raw transport stream carries
          // no records, so it gets none.
          if (!s->RawTs) Rtp_WriteReadyRecord(s);
          s->State = RTSP_PLAY;
        }
        break;
      case RTSP_PLAY:
      case RTSP_RESUME:
        // The silence rule counts from here, not from before a pause.
        s->LastDataMs = PlatClock_Ticks();
        for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
          RtpTrack* t = Rtp_Track(s, i);
          // Tracks that RTP-Info has already released keep the sequence number it gave them;
          // releasing them again would lose it. Delivery follows at once, since packets may have
          // queued up during the hold.
          if (t->NextSequence == RTP_SEQ_HOLD) ReleaseTrack(s, t);
          Rtp_DeliverQueued(s, t);
        }
        x->DeadlineArmed = false;
        s->State = RTSP_PLAYING;
        break;
      case RTSP_PAUSE:
        s->State = RTSP_PAUSED;
        break;
      case RTSP_TEARDOWN:
        s->State = RTSP_CLOSED;
        break;
      case RTSP_PAUSE_SEEK:
        // The PAUSE half of a seek is done; the PLAY with the new range goes out below.
        s->State = RTSP_PLAY;
        break;
      default:
        break;
    }
    // State now names the next request, except in these three, where nothing is due.
    if (result == ERR_NONE && s->State != RTSP_PLAYING && s->State != RTSP_PAUSED && s->State != RTSP_CLOSED)
      result = SendRequest(s);
  }
  ClearReply(x);
  return result;
}

// An interleaved packet, whole in data.
void InterleavedPacket(RtpStream* s, uint8_t channel, const uint8_t* data, int32_t length) {
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    if (channel == t->RtpChannel) {
      // The packet points into In; that is enough, because Rtp_Reorder copies what it has to
      // queue.
      RtpPacket packet;
      if (Rtp_ParseHeader(data, length, &packet)) (void)Rtp_Reorder(s, t, &packet);
      return;
    }
    if (channel == t->RtcpChannel) {
      (void)Rtp_ParseSenderReport(t, data, length);
      (void)Rtp_ParseBye(t, data, length);
      return;
    }
  }
}

// Takes what the control connection has (without waiting); ERR_READ when
// it is closed or failed.
ErrorCode Receive(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  // Space is reclaimed only when nothing unparsed is left, so no bytes have to be moved.
  if (x->Used > 0 && x->Used == x->In.size()) {
    x->In.clear();
    x->Used = 0;
  }
  char piece[kReadPiece];
  while (x->In.size() - x->Used < kInputLimit) {
    size_t got = 0;
    const ErrorCode e = Stream_Vmt(s->Control)->ReadSome(s->Control, piece, sizeof piece, &got);
    // Appended before the result is checked, because the last bytes may arrive together with the
    // end of the connection.
    x->In.append(piece, got);
    if (e == ERR_NEED_MORE_DATA || (e == ERR_NONE && got == 0)) break;
    // If this read brought bytes, the failure is put off so that they count first. A plain end
    // becomes ERR_READ, which Rtsp_Process knows as a lost connection.
    if (e != ERR_NONE) return got ? ERR_NONE : (e == ERR_END_OF_FILE ? ERR_READ : e);
  }
  return ERR_NONE;
}

}  // namespace

// Reads what has arrived and consumes as many complete pieces as there are: header lines, bodies
// and '$' packets. An incomplete piece stays in In for the next call. A receive error is returned
// only after the bytes before it were parsed, so a reply followed by a close still counts.
ErrorCode Rtsp_ParseResponse(RtspStream* r) {
  RtpStream* s = &r->Base;
  RtspSession* x = r->Session;
  if (!s->Control) return ERR_READ;
  const ErrorCode received = Receive(s);
  for (;;) {
    const size_t left = x->In.size() - x->Used;
    const char* at = x->In.data() + x->Used;
    // Tested before the check for an empty buffer: a reply without a body has length 0 and must be
    // finished even if no further byte has arrived.
    if (x->InBody) {
      if (left < static_cast<size_t>(x->BodyLength)) break;
      if (s->State == RTSP_DESCRIBE && Success(x) && x->ReplyCSeq == x->CSeq && !x->ServerRequest)
        x->Sdp.assign(at, static_cast<size_t>(x->BodyLength));
      x->Used += static_cast<size_t>(x->BodyLength);
      x->InBody = false;
      const ErrorCode e = ReplyDone(s);
      if (e != ERR_NONE) return e;
      continue;
    }
    if (left == 0) break;
    // Interleaved packets are looked for only between replies. The frame is '$', a channel byte
    // and a big-endian length: 0x05 0xDC means 1500 bytes, and 1504 are consumed.
    if (x->Status == 0 && at[0] == '$') {
      if (left < 4) break;
      const size_t length = static_cast<size_t>(static_cast<uint8_t>(at[2]) << 8 | static_cast<uint8_t>(at[3]));
      if (left < 4 + length) break;
      // While closing, media are skipped but still consumed, so that the TEARDOWN reply behind
      // them can be reached.
      if (s->State != RTSP_TEARDOWN)
        InterleavedPacket(s, static_cast<uint8_t>(at[1]), reinterpret_cast<const uint8_t*>(at + 4),
                          static_cast<int32_t>(length));
      x->Used += 4 + length;
      continue;
    }
    const void* end = std::memchr(at, '\n', left);
    if (!end) {
      // Bounds an unfinished line, which would otherwise pile up for as long as no newline came.
      if (left > RTSP_MAX_LINE) return ERR_INVALID_DATA;
      break;
    }
    const size_t lineLength = static_cast<size_t>(static_cast<const char*>(end) - at);
    if (lineLength > RTSP_MAX_LINE) return ERR_INVALID_DATA;
    string line(at, lineLength);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    x->Used += lineLength + 1;
    x->DeadlineArmed = false;  // the server answers
    if (x->Status == 0) {
      if (line.empty()) continue;  // blank lines between replies
      const ErrorCode e = StatusLine(s, line);
      if (e != ERR_NONE) return e;
    } else if (!line.empty()) {
      HeaderLine(s, line);
    } else {
      const ErrorCode e = HeaderEnd(s);
      if (e != ERR_NONE) return e;
      // Checked before waiting for the body, since a larger one might not fit under kInputLimit
      // and would not complete.
      if (x->BodyLength < 0 || static_cast<size_t>(x->BodyLength) > RTSP_MAX_BODY) return ERR_INVALID_DATA;
      x->InBody = true;
    }
  }
  if (received != ERR_NONE) return received;
  if (DeadlinePassed(x)) {
    x->DeadlineArmed = false;
    // During setup the timeout is an error. From PLAY on it asks for a reconnect, which skips the
    // retry pause and keeps the seek time. The test relies on the setup states being numbered
    // below RTSP_PLAY.
    if (s->State < RTSP_PLAY) return ERR_TIMEOUT;
    if (s->State != RTSP_TEARDOWN) return ERR_REDIRECTED;  // reconnect
  }
  return ERR_NEED_MORE_DATA;
}

// ---------------------------------------------------------------------------
// Opening and the step

namespace {

// Results that reopening would not cure. ERR_NEED_MORE_DATA is among them because it is no failure
// and must not start a retry.
bool IsFinalResult(ErrorCode e) {
  return e == ERR_NETWORK || e == ERR_ADDRESS_NOT_FOUND || e == ERR_END_OF_FILE || e == ERR_FILE_NOT_FOUND ||
         e == ERR_NEED_MORE_DATA || e == ERR_NOT_SUPPORTED;
}

ErrorCode ReportError(RtpStream* s, ErrorCode e) {
  RtspSession* x = SessionOf(s);
  if (e == ERR_NONE || e == ERR_REDIRECTED || e == ERR_END_OF_FILE || e == ERR_NEED_MORE_DATA) return e;
  if (s->State != RTSP_TEARDOWN && !(x->Flags & SFLAG_SILENT)) {
    // Shown once: the silent flag set below is handed on to reopened sessions through Flags. A
    // timeout is shown as a failed opening, but the caller still gets ERR_TIMEOUT.
    Error_Report(s, nullptr, LANG_GROUP_ERRORS, e == ERR_TIMEOUT ? ERR_OPEN_URL : e, x->Url.c_str());
    x->Flags |= SFLAG_SILENT;
  }
  return e;
}

// Sends TEARDOWN for a session the server knows and waits a little for
// its reply.
void Teardown(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  // Without an identifier, or before the setup is complete, there is nothing to take down here.
  if (!s->Control || x->SessionId.empty() || s->State < RTSP_PLAY || s->State == RTSP_TEARDOWN ||
      s->State == RTSP_CLOSED)
    return;
  s->State = RTSP_TEARDOWN;
  ClearReply(x);
  if (SendRequest(s) != ERR_NONE) return;
  const uint32_t start = PlatClock_Ticks();
  // The unsigned difference bounds the wait even if the ticks wrap. The loop ends early when
  // ReplyDone sets RTSP_CLOSED.
  while (s->State == RTSP_TEARDOWN && PlatClock_Ticks() - start < RTSP_TEARDOWN_WAIT_MS) {
    size_t written = 0;
    if (Flush(s, &written) != ERR_NONE) break;
    const ErrorCode e = Rtsp_ParseResponse(AsRtsp(s));
    if (e != ERR_NEED_MORE_DATA && e != ERR_NONE) break;
    if (s->State == RTSP_TEARDOWN) Thread_Sleep(5);
  }
}

// The control connection: to the server of the URL, or to the proxy the
// network settings name (unless the open flags leave it out), which is
// sent the same requests (they name the whole URL).
ErrorCode OpenControl(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  char16_t proxy[MAXPATH];
  x->ViaProxy = !(x->Flags & RTSP_FLAG_NO_PROXY) && Net_GetProxyUrl(s, proxy, MAXPATH);
  char16_t host[MAXPATH];
  int32_t port = -1;
  Url_SplitHost(x->ViaProxy ? proxy : x->Url.c_str(), nullptr, 0, host, MAXPATH, &port, nullptr, 0);
  u16string url = u"tcp://" + u16string(host);
  // A URL without a port leaves port at -1, and the default set on the stream below applies.
  if (port > 0) url += u":" + Widen(std::to_string(port));
  Stream* control = Stream_Create(s, u"tcp://", SFLAG_SILENT);
  if (!control) return ERR_OPEN_URL;
  (void)Node_SetInt(&control->Base, STREAM_PORT, RTSP_DEFAULT_PORT);
  (void)Stream_Vmt(control)->SetBlocking(control, false);
  const ErrorCode e = Stream_Vmt(control)->Open(control, url.c_str(), SFLAG_READ | SFLAG_WRITE | SFLAG_SILENT);
  // ERR_NEED_MORE_DATA means the connection is still being made; requests queue up meanwhile and
  // Flush tries them later.
  if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) {
    Stream_Close(control);
    // An unknown address is kept apart because it is final; the other failures may be retried.
    return e == ERR_ADDRESS_NOT_FOUND ? e : ERR_OPEN_URL;
  }
  s->Control = control;
  // TakeTransport uses this address as the remote host and the permitted source of unicast media.
  if (Node_IsA(&control->Base, FOURCC("TCP_"))) x->Server = reinterpret_cast<TcpStream*>(control)->Remote;
  return ERR_NONE;
}

}  // namespace

// Serves a first opening, a reopening (RTSP_FLAG_RETRY) and, with a NULL url, closing. Teardown
// must run before Rtp_Close, as it needs the old connection and identifier. A retry keeps the
// counters, ports, transport choice and seek time. Rtsp_Process calls this with Lock held, so it
// must not take the lock itself: std::mutex is not recursive.
ErrorCode Rtsp_Open(RtspStream* r, const char16_t* url, uint32_t flags) {
  RtpStream* s = &r->Base;
  RtspSession* x = r->Session;
  if (!x) return ERR_OUT_OF_MEMORY;
  if (!(flags & RTSP_FLAG_RETRY)) x->Retries = x->Redirects = 0;
  const Tick seekTime = (flags & RTSP_FLAG_RETRY) ? s->SeekTime : 0;
  Teardown(s);
  Rtp_Close(s);
  x->SessionId.clear();
  x->Send.clear();
  x->Sent = 0;
  x->In.clear();
  x->Used = 0;
  x->Final = ERR_NONE;
  x->DeadlineArmed = false;
  x->SwitchedOnce = false;
  ClearReply(x);
  s->Url[0] = 0;
  if (!url) return ERR_NONE;
  // A failed server is given a pause before the next attempt; a redirect is followed at once.
  if ((flags & RTSP_FLAG_RETRY) && !(flags & RTSP_FLAG_REDIRECT)) Thread_Sleep(g_retryPauseMs.load());
  x->Flags = flags & ~RTSP_FLAG_REDIRECT;
  x->Url = CleanUrl(url);
  Wcs_Copy(s->Url, MAXPATH, x->Url.c_str());
  x->Base = x->Url;
  if (x->Url.size() > RTSP_MAX_URL) return ReportError(s, ERR_OPEN_URL);
  if (!(flags & RTSP_FLAG_RETRY)) {
    Node* settings = Node_FindSingleton(s, NETW_CLASS);
    x->UdpFrom = settings ? Node_GetInt(settings, NETW_UDP_FROM) : 0;
    x->UdpTo = settings ? Node_GetInt(settings, NETW_UDP_TO) : 0;
    x->PreferUdp = settings ? Node_GetBool(settings, NETW_PREFER_UDP) : true;
    // The next lines fit the range to whole pairs, even RTP port first: 5001 to 5010 becomes 5002
    // to 5009, and settings of 0 and 0 become 1024 to 1025.
    x->UdpFrom = std::clamp(x->UdpFrom, 1024, 65534);
    x->UdpTo = std::clamp(x->UdpTo, 1025, 65535);
    if (x->UdpFrom & 1) ++x->UdpFrom;
    if (!(x->UdpTo & 1)) --x->UdpTo;
    x->UdpTo = std::max(x->UdpTo, x->UdpFrom + 1);
    x->UseUdp = x->PreferUdp;
  }
  s->SeekTime = seekTime;
  const int32_t count = x->UdpTo - x->UdpFrom + 1;
  // A random even offset below count: 7 in a range of 10 ports becomes 6.
  x->PortOffset = static_cast<int32_t>((PlatRandom_Next() & 0xFFFF) % static_cast<uint32_t>(count)) & ~1;
  const ErrorCode e = OpenControl(s);
  if (e != ERR_NONE) return ReportError(s, e);
  s->State = RTSP_OPTIONS;
  (void)SendRequest(s);
  s->FirstRead = 1;
  return ERR_NONE;
}

ErrorCode Rtsp_Process(RtpStream* s) {
  RtspSession* x = SessionOf(s);
  std::lock_guard<std::mutex> lock(x->Lock);
  // An ended session keeps giving the same result until Rtsp_Open clears it.
  if (x->Final != ERR_NONE) return x->Final;
  for (int round = 0; round < 4; ++round) {
    ErrorCode e = ERR_NONE;
    size_t written = 0;
    // The connection was dropped while UDP media went on, so there is nothing to do here.
    if (!s->Control) return ERR_NEED_MORE_DATA;
    const bool unsent = x->Sent < x->Send.size();
    if (unsent) {
      // Armed with the first unsent bytes, so the time spent connecting counts too. A line from
      // the server disarms it.
      if (s->State <= RTSP_SETUP && !x->DeadlineArmed) Arm(x, RTSP_SETUP_WAIT_MS);
      e = Flush(s, &written);
    }
    // A proxy that takes no connection: after the retries, none goes to it.
    if (e == ERR_OPEN_URL && unsent && written == 0 && x->ViaProxy && x->Retries >= RTSP_MAX_RETRIES)
      x->Flags |= RTSP_FLAG_NO_PROXY;
    if (e == ERR_NONE) e = Rtsp_ParseResponse(AsRtsp(s));
    // A proxy that does not answer is left out: the session is asked for
    // from the server itself.
    if (e == ERR_TIMEOUT && x->ViaProxy) x->Flags |= RTSP_FLAG_NO_PROXY;
    if (e == ERR_READ && s->State == RTSP_PLAYING) {
      if (x->UseUdp || s->Multicast) {
        // The media still arrive; the session ends by their silence.
        Stream_Close(s->Control);
        s->Control = nullptr;
        return ERR_NEED_MORE_DATA;
      }
      // Cancels the increment below, so losing the connection of a playing session does not use up
      // a retry.
      --x->Retries;
      e = ERR_REDIRECTED;
    }
    if (e == ERR_NONE) continue;
    if (!IsFinalResult(e) && s->State != RTSP_TEARDOWN && !(x->Flags & RTSP_FLAG_NO_RETRY) &&
        x->Retries++ < RTSP_MAX_RETRIES) {
      // The new location counts only for a redirect; other failures go back to the same URL. The
      // copy is needed because Location is cleared next.
      const u16string url = e == ERR_REDIRECTED && !x->Location.empty() ? x->Location : x->Url;
      const uint32_t flags = x->Flags | RTSP_FLAG_RETRY | (e == ERR_REDIRECTED ? RTSP_FLAG_REDIRECT : 0);
      x->Location.clear();
      const ErrorCode reopened = Rtsp_Open(AsRtsp(s), url.c_str(), flags);
      if (reopened == ERR_NONE) return ERR_NEED_MORE_DATA;
      // A reopening that fails at once is not tried again; its result becomes Final.
      e = reopened;
    }
    if (e == ERR_NEED_MORE_DATA) return e;
    x->Final = e;
    return ReportError(s, e);
  }
  return ERR_NEED_MORE_DATA;
}

// Takes no lock itself; SetSeekTime holds it around the call. Output and queues still contain the
// old position, so they are dropped, and the tracks are held until the PLAY reply releases them at
// the new time.
ErrorCode Rtsp_SeekTime(RtspStream* r, Tick time) {
  RtpStream* s = &r->Base;
  RtspSession* x = r->Session;
  s->SeekTime = time;
  Buffer_Clear(&s->Output);
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    if (t->Payload) (void)Payload_Reset(t->Payload);
    Rtp_FreeQueue(t);
    t->NextSequence = RTP_SEQ_HOLD;
  }
  switch (s->State) {
    case RTSP_PLAY:
    case RTSP_PLAYING:
    case RTSP_PAUSE:
    case RTSP_PAUSED:
    case RTSP_RESUME:
    case RTSP_PAUSE_SEEK: {
      // If the server does not answer in time, the session is reopened and plays from SeekTime.
      Arm(x, RTSP_SEEK_WAIT_MS);
      const bool paused = s->State == RTSP_PAUSE || s->State == RTSP_PAUSED;
      // A playing server is paused first and gets the PLAY after its reply. If it is already
      // pausing or has no PAUSE, the PLAY goes out at once.
      s->State = s->NoPauseSupport || paused ? RTSP_PLAY : RTSP_PAUSE_SEEK;
      (void)SendRequest(s);
      return ERR_NONE;
    }
    default:
      // Before PLAY nothing needs sending: the stored SeekTime goes into the Range when that
      // request is built.
      return ERR_NONE;
  }
}

void Rtsp_SetRetryPause(int32_t ms) { g_retryPauseMs = ms; }

// ---------------------------------------------------------------------------
// The class

namespace {

ErrorCode OnPause(RtspStream* r) {
  RtpStream* s = &r->Base;
  std::lock_guard<std::mutex> lock(r->Session->Lock);
  // Pause set means playing, so a cleared flag sends PAUSE. A seek in its PAUSE half is in neither
  // branch and runs on undisturbed.
  if (!s->Pause && (s->State == RTSP_PLAY || s->State == RTSP_PLAYING || s->State == RTSP_RESUME)) {
    s->State = RTSP_PAUSE;
    (void)SendRequest(s);
  } else if (s->Pause && (s->State == RTSP_PAUSE || s->State == RTSP_PAUSED)) {
    s->State = RTSP_RESUME;
    (void)SendRequest(s);
  }
  return ERR_NONE;
}

ErrorCode SetSeekTime(RtspStream* r, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Tick)) return ERR_INVALID_PARAM;
  Tick time;
  // Copied bytewise, so data need not be aligned for a Tick.
  std::memcpy(&time, data, sizeof time);
  std::lock_guard<std::mutex> lock(r->Session->Lock);
  return Rtsp_SeekTime(r, time);
}

ErrorCode RtspStream_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  return Rtsp_Open(reinterpret_cast<RtspStream*>(stream), url, flags);
}

ErrorCode Rtsp_Create(RtspStream* r) {
  r->Session = new (std::nothrow) RtspSession;
  if (!r->Session) return ERR_OUT_OF_MEMORY;
  // Hooks the session into the receives of the RTP stream, which call this step while Control is
  // open.
  r->Base.ControlStep = Rtsp_Process;
  return ERR_NONE;
}

void Rtsp_Delete(RtspStream* r) {
  // Session is NULL when creation ran out of memory. Otherwise Teardown still needs it, so it is
  // deleted last.
  if (r->Session) {
    Teardown(&r->Base);
    Rtp_Close(&r->Base);
  }
  delete r->Session;
  r->Session = nullptr;
}

}  // namespace

const MetaEntry g_RtspStreamClass[] = {
    MetaClass(RTSP_STREAM_CLASS),
    MetaSize<RtspStream>(),
    MetaText(CTEXT_NAME, u"RTSP protocol"),
    MetaText(CTEXT_SCHEMES, u"rtsp"),
    MetaPriority(RTSP_STREAM_PRIORITY),
    MetaCreate<Rtsp_Create>(),
    MetaDelete<Rtsp_Delete>(),
    META_METHOD(StreamVmt, Open, RtspStream_Open),
    // The playing flag again, with the hook that sends PAUSE or PLAY.
    MetaType(STREAM_PAUSE, TYPE_BOOL | TFLAG_VOLATILE),
    META_STORE(STREAM_PAUSE, TYPE_BOOL, RtspStream, Base.Pause),
    MetaOptions(STREAM_PAUSE, POPT_SKIP_UNCHANGED),
    MetaPostSet<OnPause>(STREAM_PAUSE),
    MetaName(STREAM_SEEK_TIME, u"SeekTime"),
    MetaType(STREAM_SEEK_TIME, TYPE_TICK | TFLAG_VOLATILE),
    MetaSet<SetSeekTime>(STREAM_SEEK_TIME),
    MetaEnd(RTP_STREAM_CLASS),
};
