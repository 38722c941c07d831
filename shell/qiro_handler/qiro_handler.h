// The URL protocol handler library (libQiroHandler.so): an in-process COM
// server whose one class hands the URLs a browser asks it to start to the
// program registered as the scheme's open command.
//
// Exports (C names): DllCanUnloadNow, DllGetClassObject, DllRegisterServer,
// DllUnregisterServer.
#pragma once

#include <cstdint>

#include "platform/media/decoder_object.h"

inline constexpr ComGuid CLSID_QiroHandler = {0x50CABFC1, 0x93C2, 0x4749, {0xA1, 0xE4, 0x87, 0x4C, 0xC8, 0x96, 0xFE, 0x12}};
inline constexpr ComGuid IID_IInternetProtocolRoot = {0x79EAC9E3, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
inline constexpr ComGuid IID_IInternetProtocol = {0x79EAC9E4, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
inline constexpr ComGuid IID_IInternetProtocolSink = {0x79EAC9E5, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
inline constexpr HResult CLASS_E_NOAGGREGATION = static_cast<HResult>(0x80040110u);

// What the browser is told of a request.
struct IInternetProtocolSinkLite : IUnknownLite {
  virtual HResult Switch(void* data) = 0;
  virtual HResult ReportProgress(uint32_t status, const char16_t* text) = 0;
  virtual HResult ReportData(uint32_t flags, uint32_t progress, uint32_t progressMax) = 0;
  virtual HResult ReportResult(HResult result, uint32_t error, const char16_t* text) = 0;

 protected:
  ~IInternetProtocolSinkLite() = default;
};

struct IInternetProtocolRootLite : IUnknownLite {
  virtual HResult Start(const char16_t* url, IInternetProtocolSinkLite* sink, void* bindInfo, uint32_t flags,
                        uintptr_t reserved) = 0;
  virtual HResult Continue(void* data) = 0;
  virtual HResult Abort(HResult reason, uint32_t options) = 0;
  virtual HResult Terminate(uint32_t options) = 0;
  virtual HResult Suspend() = 0;
  virtual HResult Resume() = 0;

 protected:
  ~IInternetProtocolRootLite() = default;
};

struct IInternetProtocolLite : IInternetProtocolRootLite {
  virtual HResult Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  virtual HResult Seek(int64_t move, uint32_t origin, uint64_t* position) = 0;
  virtual HResult LockRequest(uint32_t options) = 0;
  virtual HResult UnlockRequest() = 0;

 protected:
  ~IInternetProtocolLite() = default;
};

using DllRegisterServerFn = HResult (*)();
