/*
 * Keeps the user's network choices in one settings object and answers questions about them for
 * code that holds any node of the same tree. The query functions look the object up afresh on each
 * call and have an answer ready when it is not there. A default agent line is built when the
 * object is made; a line stored later goes through the setter, which keeps it if the line check
 * passes and otherwise builds the default again. The class table at the end ties the fields to
 * parameters, limits and page rows.
 */
#include "net/sockets/network_settings.h"

#include <algorithm>
#include <cstring>

#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// Display format of the settings page's check boxes.
constexpr uint32_t kSetting = TFLAG_SAVE | TFLAG_SETTING;

// Separator rows of the page (after Type, after ProxyPort, after UDPTo).
constexpr uint32_t kSeparator1 = 0x400;
constexpr uint32_t kSeparator2 = 0x401;
constexpr uint32_t kSeparator3 = 0x402;

// Defaults for UDPFrom and UDPTo. Both must lie inside kPortMin..kPortMax, the limits the class
// table sets for these two parameters.
constexpr int32_t kUdpFrom = 4000;
constexpr int32_t kUdpTo = 9999;
// Ports below 1024 are commonly reserved for privileged processes, and 65535 is the largest number
// a 16-bit port field can hold.
constexpr int32_t kPortMin = 1024;
constexpr int32_t kPortMax = 65535;

// The trailing space is part of the prefix: Net_IsUserAgentLine compares all 12 characters and
// takes what follows as the agent value.
constexpr const char16_t* kAgentPrefix = u"User-Agent: ";
// A whole header line with its CR LF, so a caller can put it into a request without adding a line
// end.
constexpr const char16_t* kWmvUserAgent = u"User-Agent: NSPlayer/10.0.0.3802\r\n";

// Parameters of NEIF.
constexpr uint32_t kIfDhcp = 0x100;
constexpr uint32_t kIfIp = 0x101;
constexpr uint32_t kIfNetMask = 0x102;
constexpr uint32_t kIfGateway = 0x103;
constexpr uint32_t kIfDns = 0x104;
// The Curr values repeat IP, NetMask, Gateway and DNS in the same order, 0x10 higher: kIfIp 0x101
// pairs with kIfCurrIp 0x111. The class table marks this second group read-only.
constexpr uint32_t kIfCurrIp = 0x111;
constexpr uint32_t kIfCurrNetMask = 0x112;
constexpr uint32_t kIfCurrGateway = 0x113;
constexpr uint32_t kIfCurrDns = 0x114;
constexpr uint32_t kIfRefresh = 0x120;

// Can answer NULL, so callers test the result before they read a field. The cast relies on Base
// being the first member of the standard-layout NetworkSettings.
NetworkSettings* Settings(const void* anyNode) {
  return reinterpret_cast<NetworkSettings*>(Node_FindSingleton(anyNode, NETW_CLASS));
}

// The agent line depends on the device and the product, so it can't be a constant META_DEFAULT row
// and is built here. The node must already lead to its Context.
ErrorCode Net_Init(NetworkSettings* s) {
  Net_DefaultUserAgent(s, s->UserAgent, MAXPATH);
  return ERR_NONE;
}

// A line edited in config.xml goes into requests as it stands: anything but
// one well-formed agent line gives way to the default. config.xml keeps line
// ends as LF (CR LF on disk): a line read back ending in a bare LF gets its
// CR again.
ErrorCode SetUserAgent(NetworkSettings* s, uint32_t, const void* data, size_t size) {
  // Starts out empty: with NULL data or less than one character it stays so, fails the line check
  // and ends in the default. The copy is limited to MAXPATH - 1 because putting the CR back makes
  // the text one character longer.
  char16_t text[MAXPATH] = {};
  if (data && size >= sizeof(char16_t))
    Wcs_CopyN(text, MAXPATH - 1, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  const size_t n = Wcs_Len(text);
  // The LF moves up one place to make room for the CR. For "A" and LF, n is 2: index 1 becomes CR,
  // index 2 LF and index 3 the terminator. The n < 2 test comes first because a lone LF has no
  // character before it to look at.
  if (n >= 1 && text[n - 1] == u'\n' && (n < 2 || text[n - 2] != u'\r')) {
    text[n - 1] = u'\r';
    text[n] = u'\n';
    text[n + 1] = 0;
  }
  if (Net_IsUserAgentLine(text))
    Wcs_Copy(s->UserAgent, MAXPATH, text);
  else
    Net_DefaultUserAgent(s, s->UserAgent, MAXPATH);
  // A refused line is not an error to the caller, since a usable default has taken its place.
  return ERR_NONE;
}

// size counts bytes but Wcs_Copy takes characters, hence the division. A buffer too small for one
// character could not even hold the terminator and is refused.
ErrorCode Net_GetWmvUserAgent(NetworkSettings*, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), kWmvUserAgent);
  return ERR_NONE;
}

// The settings page offers no automatic proxy detection.
int Net_HideProxyChoice(NetworkSettings*, uint32_t, const void* value, size_t size) {
  // Answers 0 for NETW_PROXY_AUTO and 1 for other values. A value of unexpected size is not read;
  // v then stays 0, which is NETW_PROXY_DIRECT, and the answer is 1.
  int32_t v = 0;
  if (size == sizeof(v)) std::memcpy(&v, value, sizeof(v));
  return v != NETW_PROXY_AUTO;
}

}  // namespace

// The limits are applied again on reading, so a caller gets 1..600 whatever the field holds: 0
// becomes 1 and 5000 becomes 600.
int32_t Net_TimeOut(const void* anyNode) {
  const NetworkSettings* s = Settings(anyNode);
  return s ? std::clamp(s->TimeOut, NETW_MIN_TIMEOUT, NETW_MAX_TIMEOUT) : NETW_DEFAULT_TIMEOUT;
}

// Any mode but NETW_PROXY_DIRECT counts as a chosen proxy, provided address and port are both
// filled in. When the answer is 0, out is left untouched, so callers must look at the result
// before using the text.
int Net_GetProxyUrl(const void* anyNode, char16_t* out, size_t count) {
  const NetworkSettings* s = Settings(anyNode);
  if (!s || s->Proxy == NETW_PROXY_DIRECT || !s->ProxyAddr[0] || !s->ProxyPort[0] || !out || !count) return 0;
  Fmt_Print(out, count, u"http://%s:%s", static_cast<const char16_t*>(s->ProxyAddr),
            static_cast<const char16_t*>(s->ProxyPort));
  return 1;
}

// anyNode must lead to a Context, whose root node supplies the product name, version and build
// number. The device facts may be missing; their places in the line are then empty.
void Net_DefaultUserAgent(const void* anyNode, char16_t* out, size_t count) {
  Context* context = Context_Of(anyNode);
  Node* root = &context->Base.Base;
  const DeviceFacts* facts = Device_Of(anyNode);
  char16_t language[3] = {};
  if (facts) {
    // Lang packs its letters low byte first: 0x6e65 gives 0x65 'e', then 0x6e 'n', so "en". An
    // underscore in the second place means a one-letter code and is cut off. The third element
    // stays 0 as the terminator.
    language[0] = static_cast<char16_t>(facts->Lang & 0xff);
    language[1] = static_cast<char16_t>((facts->Lang >> 8) & 0xff);
    if (language[1] == u'_') language[1] = 0;
    Wcs_Lower(language);
  }
  char16_t name[MAXPATH], version[MAXPATH];
  // A failed read and an empty text are treated alike, so the name and version parts of the line
  // are not left blank.
  if (Node_GetString(root, CONTEXT_PROJ_NAME, name, MAXPATH) != ERR_NONE || !name[0]) Wcs_Copy(name, MAXPATH, u"Velmora");
  if (Node_GetString(root, CONTEXT_PROJ_VERSION, version, MAXPATH) != ERR_NONE || !version[0])
    Wcs_Copy(version, MAXPATH, u"1.0");
  // Without device facts the bracket shrinks to "( ; ; )", but the line keeps its shape and its CR
  // LF.
  Fmt_Print(out, count, u"User-Agent: Velmora/1.0 (%s %s; %s; %s) %s/%s_%d\r\n",
            static_cast<const char16_t*>(facts ? facts->TypeName : u""),
            static_cast<const char16_t*>(facts ? facts->VerName : u""),
            static_cast<const char16_t*>(facts ? facts->OemInfo : u""), static_cast<const char16_t*>(language),
            static_cast<const char16_t*>(name), static_cast<const char16_t*>(version),
            Node_GetInt(root, CONTEXT_BUILD_VERSION));
}

// The shortest line accepted is the 12-character prefix plus CR LF, 14 characters with an empty
// value. This length test must stay first, as it makes the n - 2 index below valid.
bool Net_IsUserAgentLine(const char16_t* text) {
  if (!text) return false;
  const size_t prefix = Wcs_Len(kAgentPrefix);
  const size_t n = Wcs_Len(text);
  if (n < prefix + 2 || Wcs_CompareN(text, kAgentPrefix, prefix) != 0) return false;
  if (text[n - 2] != u'\r' || text[n - 1] != u'\n') return false;
  // Checks the value between the prefix and the final CR LF; for a one-character value n is 15 and
  // just index 12 is looked at. A CR or LF inside the value would start another header line in the
  // request, so characters outside 0x20..0x7e are refused.
  for (size_t i = prefix; i + 2 < n; ++i)
    if (text[i] < 0x20 || text[i] > 0x7e) return false;
  return true;
}

// Two class blocks in a row; the MetaEnd with true is the one that another block follows.
// UserAgent is read from its field but written through SetUserAgent, so a new way of storing it
// must keep that check.
const MetaEntry g_NetworkSettingsClasses[] = {
    MetaClass(NETW_CLASS),
    MetaSize<NetworkSettings>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(NETW_PRIORITY),
    MetaText(CTEXT_NAME, u"Network"),
    MetaText(CTEXT_PAGE, u"Network"),
    MetaCreate<Net_Init>(),
    META_DEFAULT(TYPE_BOOL, NetworkSettings, Enabled, 1),
    META_DEFAULT(TYPE_BOOL, NetworkSettings, PreferUdp, 1),
    META_DEFAULT(TYPE_INT, NetworkSettings, UdpFrom, kUdpFrom),
    META_DEFAULT(TYPE_INT, NetworkSettings, UdpTo, kUdpTo),
    META_DEFAULT(TYPE_INT, NetworkSettings, AgentSpoof, 1),
    META_DEFAULT(TYPE_INT, NetworkSettings, TimeOut, NETW_DEFAULT_TIMEOUT),

    META_BOOL_SETTING(NETW_ENABLED, u"Enabled", NetworkSettings, Enabled),
    MetaOptions(NETW_ENABLED, POPT_NOTIFY),

    MetaName(NETW_TYPE, u"Type"),
    MetaType(NETW_TYPE, TYPE_INT | kSetting),
    META_STORE(NETW_TYPE, TYPE_INT, NetworkSettings, Type),
    MetaEnum(NETW_TYPE, FOURCC("NETF")),
    MetaGet<Param_GetEnumList>(NETW_TYPE | PARAM_ENUM_LIST),

    // How long a connect or a read waits for the server before the stream
    // tries again or gives up with a message.
    MetaName(NETW_TIMEOUT, u"TimeOut"),
    MetaType(NETW_TIMEOUT, TYPE_INT | kSetting),
    MetaMin(NETW_TIMEOUT, NETW_MIN_TIMEOUT),
    MetaMax(NETW_TIMEOUT, NETW_MAX_TIMEOUT),
    META_STORE(NETW_TIMEOUT, TYPE_INT, NetworkSettings, TimeOut),

    MetaType(kSeparator1, TYPE_NONE | TFLAG_SETTING),

    MetaName(NETW_PROXY, u"Proxy"),
    MetaType(NETW_PROXY, TYPE_INT | kSetting),
    META_STORE(NETW_PROXY, TYPE_INT, NetworkSettings, Proxy),
    MetaEnum(NETW_PROXY, FOURCC("NETP")),
    MetaEnumFilter<Net_HideProxyChoice>(NETW_PROXY),
    MetaGet<Param_GetEnumList>(NETW_PROXY | PARAM_ENUM_LIST),

    MetaName(NETW_PROXY_ADDR, u"ProxyAddr"),
    MetaType(NETW_PROXY_ADDR, TYPE_STRING | kSetting),
    META_STORE_STRING(NETW_PROXY_ADDR, NetworkSettings, ProxyAddr),

    MetaName(NETW_PROXY_PORT, u"ProxyPort"),
    MetaType(NETW_PROXY_PORT, TYPE_STRING | kSetting),
    META_STORE_STRING(NETW_PROXY_PORT, NetworkSettings, ProxyPort),

    MetaType(kSeparator2, TYPE_NONE | TFLAG_SETTING),

    META_BOOL_SETTING(NETW_PREFER_UDP, u"PreferUDP", NetworkSettings, PreferUdp),

    MetaName(NETW_UDP_FROM, u"UDPFrom"),
    MetaType(NETW_UDP_FROM, TYPE_INT | kSetting),
    MetaMin(NETW_UDP_FROM, kPortMin),
    MetaMax(NETW_UDP_FROM, kPortMax),
    META_STORE(NETW_UDP_FROM, TYPE_INT, NetworkSettings, UdpFrom),

    MetaName(NETW_UDP_TO, u"UDPTo"),
    MetaType(NETW_UDP_TO, TYPE_INT | kSetting),
    MetaMin(NETW_UDP_TO, kPortMin),
    MetaMax(NETW_UDP_TO, kPortMax),
    META_STORE(NETW_UDP_TO, TYPE_INT, NetworkSettings, UdpTo),

    MetaType(kSeparator3, TYPE_NONE | TFLAG_SETTING),

    MetaName(NETW_AGENT_SPOOF, u"AgentSpoof"),
    MetaType(NETW_AGENT_SPOOF, TYPE_INT | kSetting),
    META_STORE(NETW_AGENT_SPOOF, TYPE_INT, NetworkSettings, AgentSpoof),
    MetaEnum(NETW_AGENT_SPOOF, FOURCC("NETO")),
    MetaGet<Param_GetEnumList>(NETW_AGENT_SPOOF | PARAM_ENUM_LIST),

    // Saved, but not on the page; a line read from config.xml is checked.
    MetaName(NETW_USER_AGENT, u"UserAgent"),
    MetaType(NETW_USER_AGENT, TYPE_STRING | TFLAG_SAVE),
    META_STORE_STRING(NETW_USER_AGENT, NetworkSettings, UserAgent),
    MetaOptions(NETW_USER_AGENT, POPT_NO_SET),
    MetaSet<SetUserAgent>(NETW_USER_AGENT),

    MetaName(NETW_WMV_USER_AGENT, u"WmvUserAgent"),
    MetaType(NETW_WMV_USER_AGENT, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Net_GetWmvUserAgent>(NETW_WMV_USER_AGENT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("NEIF")),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_SETTINGS),
    MetaName(kIfDhcp, u"DHCP"),
    MetaType(kIfDhcp, TYPE_BOOL | TFLAG_SETTING),
    MetaName(kIfIp, u"IP"),
    MetaType(kIfIp, TYPE_STRING | TFLAG_SETTING),
    MetaName(kIfNetMask, u"NetMask"),
    MetaType(kIfNetMask, TYPE_STRING | TFLAG_SETTING),
    MetaName(kIfGateway, u"Gateway"),
    MetaType(kIfGateway, TYPE_STRING | TFLAG_SETTING),
    MetaName(kIfDns, u"DNS"),
    MetaType(kIfDns, TYPE_STRING | TFLAG_SETTING),
    MetaName(kIfCurrIp, u"CurrIP"),
    MetaType(kIfCurrIp, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    MetaName(kIfCurrNetMask, u"CurrNetMask"),
    MetaType(kIfCurrNetMask, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    MetaName(kIfCurrGateway, u"CurrGateway"),
    MetaType(kIfCurrGateway, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    MetaName(kIfCurrDns, u"CurrDNS"),
    MetaType(kIfCurrDns, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    MetaName(kIfRefresh, u"Refresh"),
    MetaType(kIfRefresh, TYPE_EVENT | TFLAG_SETTING),
    MetaEnd(FOURCC("NODE")),
};
