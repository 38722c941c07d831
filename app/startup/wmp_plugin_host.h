// WmpPluginHost (WMPP): UI plug-ins of the system's media player (version
// 10 or later) working with this program. The plug-ins registered on the
// device (HKLM SOFTWARE\Microsoft\MediaPlayer\UIPlugins) are listed as
// check boxes of the settings page "WMP UI plugins"; while the application
// window exists the enabled ones are created from their in-process
// libraries and handed a small imitation of the media player's central
// object, whose transport calls become media keys at the key-owning
// window and whose settings read and write the player's volume, mute,
// repeat and shuffle.
//
// The interfaces are COM's layout (platform/media/decoder_object.h: vtables,
// 32-bit results, GUIDs). A plug-in's library is loaded only from the
// absolute path its class registers (InprocServer32) and only when it
// passes the outside-library checks (platform/media/modules.h: PlatLibrary);
// otherwise ERR_NOT_SUPPORTED is reported for the host. A plug-in that
// faults while taking the host is never called again: its row is
// unchecked and the configuration saved, so the next start leaves it out.
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"
#include "platform/media/decoder_object.h"

struct PlatWindow;

inline constexpr FourCC WMP_HOST_CLASS = FOURCC("WMPP");
inline constexpr uint32_t WMP_SET = 0x100;        // bool, saved: the enabled list is fixed
inline constexpr uint32_t WMP_NOTICE = 0x101;     // the page's notice text
inline constexpr uint32_t WMP_ROW = 4096;         // + row: bool, the row is enabled
inline constexpr uint32_t WMP_ROW_CLSID = 8192;   // + row: the enabled row's class id (16 bytes, saved)
inline constexpr int32_t WMP_MAX_SINKS = 15;

// --- the media player's interfaces as the plug-ins see them ----------------------------------

inline constexpr ComGuid IID_IWMPPluginUI = {0x4C5E8F9F, 0xAD3E, 0x4BF9, {0x97, 0x53, 0xFC, 0xD3, 0x0D, 0x6D, 0x38, 0xDD}};
inline constexpr ComGuid IID_IWMPCore = {0xD84CCA99, 0xCCE2, 0x11D2, {0x9E, 0xCC, 0x00, 0x00, 0xF8, 0x08, 0x59, 0x81}};
inline constexpr ComGuid IID_IWMPControls = {0x74C09E02, 0xF828, 0x11D2, {0xA7, 0x4B, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x6E}};
inline constexpr ComGuid IID_IWMPSettings = {0x9104D1AB, 0x80C9, 0x4FED, {0xAB, 0xF0, 0x2E, 0x64, 0x17, 0xA6, 0xDF, 0x14}};
inline constexpr ComGuid IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr ComGuid IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr ComGuid IID_IWMPEvents = {0x19A6627B, 0xDA9E, 0x47C1, {0xBB, 0x23, 0x00, 0xB5, 0xE6, 0x68, 0x23, 0x6A}};

using VariantBool = int16_t;  // -1 true, 0 false

// IDispatch's methods come first in each of the player's objects; the host
// answers E_NOTIMPL to them.
struct IDispatchLite : IUnknownLite {
  virtual HResult GetTypeInfoCount(uint32_t* count) = 0;
  virtual HResult GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
  virtual HResult GetIDsOfNames(const ComGuid& iid, char16_t** names, uint32_t count, uint32_t locale,
                                int32_t* ids) = 0;
  virtual HResult Invoke(int32_t id, const ComGuid& iid, uint32_t locale, uint16_t flags, void* params,
                         void* result, void* exception, uint32_t* argError) = 0;

 protected:
  ~IDispatchLite() = default;
};

struct IWMPControlsLite : IDispatchLite {
  virtual HResult get_isAvailable(const char16_t* name, VariantBool* out) = 0;
  virtual HResult play() = 0;
  virtual HResult stop() = 0;
  virtual HResult pause() = 0;
  virtual HResult fastForward() = 0;
  virtual HResult fastReverse() = 0;
  virtual HResult get_currentPosition(double* out) = 0;
  virtual HResult put_currentPosition(double value) = 0;
  virtual HResult get_currentPositionString(char16_t** out) = 0;
  virtual HResult next() = 0;
  virtual HResult previous() = 0;
  virtual HResult get_currentItem(void** out) = 0;
  virtual HResult put_currentItem(void* item) = 0;
  virtual HResult get_currentMarker(int32_t* out) = 0;
  virtual HResult put_currentMarker(int32_t value) = 0;
  virtual HResult playItem(void* item) = 0;

 protected:
  ~IWMPControlsLite() = default;
};

struct IWMPSettingsLite : IDispatchLite {
  virtual HResult get_isAvailable(const char16_t* name, VariantBool* out) = 0;
  virtual HResult get_autoStart(VariantBool* out) = 0;
  virtual HResult put_autoStart(VariantBool value) = 0;
  virtual HResult get_baseURL(char16_t** out) = 0;
  virtual HResult put_baseURL(const char16_t* value) = 0;
  virtual HResult get_defaultFrame(char16_t** out) = 0;
  virtual HResult put_defaultFrame(const char16_t* value) = 0;
  virtual HResult get_invokeURLs(VariantBool* out) = 0;
  virtual HResult put_invokeURLs(VariantBool value) = 0;
  virtual HResult get_mute(VariantBool* out) = 0;
  virtual HResult put_mute(VariantBool value) = 0;
  virtual HResult get_playCount(int32_t* out) = 0;
  virtual HResult put_playCount(int32_t value) = 0;
  virtual HResult get_rate(double* out) = 0;
  virtual HResult put_rate(double value) = 0;
  virtual HResult get_balance(int32_t* out) = 0;
  virtual HResult put_balance(int32_t value) = 0;
  virtual HResult get_volume(int32_t* out) = 0;
  virtual HResult put_volume(int32_t value) = 0;
  virtual HResult getMode(const char16_t* mode, VariantBool* out) = 0;
  virtual HResult setMode(const char16_t* mode, VariantBool value) = 0;
  virtual HResult get_enableErrorDialogs(VariantBool* out) = 0;
  virtual HResult put_enableErrorDialogs(VariantBool value) = 0;

 protected:
  ~IWMPSettingsLite() = default;
};

struct IWMPCoreLite : IDispatchLite {
  virtual HResult close() = 0;
  virtual HResult get_URL(char16_t** out) = 0;
  virtual HResult put_URL(const char16_t* url) = 0;
  virtual HResult get_openState(int32_t* out) = 0;
  virtual HResult get_playState(int32_t* out) = 0;
  virtual HResult get_controls(IWMPControlsLite** out) = 0;
  virtual HResult get_settings(IWMPSettingsLite** out) = 0;
  virtual HResult get_currentMedia(void** out) = 0;
  virtual HResult put_currentMedia(void* media) = 0;
  virtual HResult get_mediaCollection(void** out) = 0;
  virtual HResult get_playlistCollection(void** out) = 0;
  virtual HResult get_versionInfo(char16_t** out) = 0;
  virtual HResult launchURL(const char16_t* url) = 0;
  virtual HResult get_network(void** out) = 0;
  virtual HResult get_currentPlaylist(void** out) = 0;
  virtual HResult put_currentPlaylist(void* playlist) = 0;
  virtual HResult get_cdromCollection(void** out) = 0;
  virtual HResult get_closedCaption(void** out) = 0;
  virtual HResult get_isOnline(VariantBool* out) = 0;
  virtual HResult get_error(void** out) = 0;
  virtual HResult get_status(char16_t** out) = 0;

 protected:
  ~IWMPCoreLite() = default;
};

struct IConnectionPointContainerLite;

struct IConnectionPointLite : IUnknownLite {
  virtual HResult GetConnectionInterface(ComGuid* out) = 0;
  virtual HResult GetConnectionPointContainer(IConnectionPointContainerLite** out) = 0;
  virtual HResult Advise(IUnknownLite* sink, uint32_t* cookie) = 0;
  virtual HResult Unadvise(uint32_t cookie) = 0;
  virtual HResult EnumConnections(void** out) = 0;

 protected:
  ~IConnectionPointLite() = default;
};

struct IConnectionPointContainerLite : IUnknownLite {
  virtual HResult EnumConnectionPoints(void** out) = 0;
  virtual HResult FindConnectionPoint(const ComGuid& iid, IConnectionPointLite** out) = 0;

 protected:
  ~IConnectionPointContainerLite() = default;
};

// A plug-in: the host calls only SetCore (with the core, and with NULL
// before the release) and Release.
struct IWMPPluginUILite : IUnknownLite {
  virtual HResult SetCore(IWMPCoreLite* core) = 0;

 protected:
  ~IWMPPluginUILite() = default;
};

// --- the host --------------------------------------------------------------------------------

struct WmpHostState;

struct WmpPluginHost {
  Node Base;
  int32_t Active;  // the plug-ins are created (the application window exists)
  int32_t Set;     // the enabled list is fixed
  WmpHostState* State;
};
static_assert(std::is_standard_layout_v<WmpPluginHost>);

// The key-owning window changed (any node gives the Context).
void Wmp_SetWindow(const void* anyNode, PlatWindow* window);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back.
bool ComGuid_Parse(const char16_t* text, ComGuid* out);
void ComGuid_Format(const ComGuid& guid, char16_t* out, size_t count);

extern const MetaEntry g_WmpPluginHostClass[];
