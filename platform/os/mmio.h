// Accesses to device registers: uncached loads and stores of exactly the
// given width. On this host a register block is a simulated device's window
// (platform/sim/hardware.h), whose model sees each access; anything else is
// a plain volatile access.
#pragma once

#include <cstdint>

#include "platform/sim/hardware.h"

inline uint32_t Mmio_Read32(const volatile void* address) {
  uint32_t v;
  if (SimReg_Read(address, 4, &v)) return v;
  return *static_cast<const volatile uint32_t*>(address);
}
inline uint16_t Mmio_Read16(const volatile void* address) {
  uint32_t v;
  if (SimReg_Read(address, 2, &v)) return static_cast<uint16_t>(v);
  return *static_cast<const volatile uint16_t*>(address);
}
inline uint8_t Mmio_Read8(const volatile void* address) {
  uint32_t v;
  if (SimReg_Read(address, 1, &v)) return static_cast<uint8_t>(v);
  return *static_cast<const volatile uint8_t*>(address);
}
inline void Mmio_Write32(volatile void* address, uint32_t value) {
  if (!SimReg_Write(address, 4, value)) *static_cast<volatile uint32_t*>(address) = value;
}
inline void Mmio_Write16(volatile void* address, uint16_t value) {
  if (!SimReg_Write(address, 2, value)) *static_cast<volatile uint16_t*>(address) = value;
}
inline void Mmio_Write8(volatile void* address, uint8_t value) {
  if (!SimReg_Write(address, 1, value)) *static_cast<volatile uint8_t*>(address) = value;
}
