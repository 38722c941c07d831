// Free physical memory of the host, as the memory allocators see it.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of physical memory available to the program: MemAvailable of
// /proc/meminfo (MemFree on kernels without it, the system's count of free
// pages when neither can be read). Thread-safe.
size_t PlatMem_FreePhysical();

// Pins the answer of PlatMem_FreePhysical for tests: bytes >= 0 fixes it,
// a negative value returns to the host's figure.
void PlatMem_SetFreePhysical(int64_t bytes);

// Reads the available bytes from the text of /proc/meminfo; false when it
// names neither MemAvailable nor MemFree.
bool PlatMem_ParseMeminfo(const char* text, size_t* bytes);
