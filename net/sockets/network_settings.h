// NetworkSettings (NETW): the user's network choices, shown as the
// settings page "Network" and saved in config.xml. The socket streams check
// Enabled and start with its TimeOut; HTTP and RTSP take the proxy and the
// User-Agent lines from here, RTSP its UDP port range and transport
// preference. NEIF is the abstract
// settings block of a network interface (no behaviour).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"

inline constexpr FourCC NETW_CLASS = FOURCC("NETW");
inline constexpr int32_t NETW_PRIORITY = 10578;

// NETW parameters (texts: group NETW, number = id).
inline constexpr uint32_t NETW_ENABLED = 0x3a;         // bool: network access allowed
inline constexpr uint32_t NETW_PREFER_UDP = 0x3c;      // bool
inline constexpr uint32_t NETW_UDP_FROM = 0x3d;        // int 1024..65535
inline constexpr uint32_t NETW_UDP_TO = 0x3f;          // int 1024..65535
inline constexpr uint32_t NETW_TYPE = 0x81;            // enum NETF: connection speed
inline constexpr uint32_t NETW_PROXY_ADDR = 0x88;      // string, 64 characters
inline constexpr uint32_t NETW_USER_AGENT = 0x90;      // string: one "User-Agent: ...\r\n" line
inline constexpr uint32_t NETW_AGENT_SPOOF = 0x91;     // enum NETO
inline constexpr uint32_t NETW_PROXY_PORT = 0x92;      // string, 8 characters
inline constexpr uint32_t NETW_WMV_USER_AGENT = 0x93;  // string, read-only: the fixed agent line
inline constexpr uint32_t NETW_PROXY = 0x96;           // enum NETP
inline constexpr uint32_t NETW_TIMEOUT = 0x94;         // int 1..600: seconds a connect or a read may wait

// Values of Proxy (NETP).
inline constexpr int32_t NETW_PROXY_DIRECT = 0;
inline constexpr int32_t NETW_PROXY_AUTO = 1;  // never offered
inline constexpr int32_t NETW_PROXY_MANUAL = 2;

// The time-out a stream starts with, in seconds, and its limits.
inline constexpr int32_t NETW_DEFAULT_TIMEOUT = 30;
inline constexpr int32_t NETW_MIN_TIMEOUT = 1;
inline constexpr int32_t NETW_MAX_TIMEOUT = 600;

inline constexpr size_t NETW_PROXY_ADDR_CHARS = 64;
inline constexpr size_t NETW_PROXY_PORT_CHARS = 8;

struct NetworkSettings {
  Node Base;
  int32_t Enabled;
  int32_t Type;
  int32_t TimeOut;
  int32_t Proxy;
  char16_t ProxyAddr[NETW_PROXY_ADDR_CHARS];
  char16_t ProxyPort[NETW_PROXY_PORT_CHARS];
  int32_t PreferUdp;
  int32_t UdpFrom;
  int32_t UdpTo;
  int32_t AgentSpoof;
  char16_t UserAgent[MAXPATH];
};
static_assert(std::is_standard_layout_v<NetworkSettings>);

// "http://" + ProxyAddr + ":" + ProxyPort into out (count characters) and
// 1, when a proxy is chosen and both texts are set; otherwise 0. anyNode
// gives the Context.
int Net_GetProxyUrl(const void* anyNode, char16_t* out, size_t count);
// The TimeOut setting in seconds (NETW_DEFAULT_TIMEOUT without settings).
int32_t Net_TimeOut(const void* anyNode);
// The agent line the constructor builds from the device facts and the
// product identity.
void Net_DefaultUserAgent(const void* anyNode, char16_t* out, size_t count);
// Whether text is one "User-Agent: " line of printable ASCII ending in
// CR LF (and nothing after it).
bool Net_IsUserAgentLine(const char16_t* text);

// Class blocks: NETW, NEIF.
extern const MetaEntry g_NetworkSettingsClasses[];
