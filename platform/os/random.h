// Random numbers for identifiers that peers must not guess or see repeated
// (network client ids, authentication nonces, RTP values): the kernel's
// generator (getrandom), never the C library's rand().
#pragma once

#include <cstddef>
#include <cstdint>

// Fills size bytes. The kernel's generator is used; should it fail, the
// bytes come from /dev/urandom, and only when that fails too from a mix of
// the clocks and a counter (logged once).
void PlatRandom_Fill(void* out, size_t size);
uint32_t PlatRandom_Next();
