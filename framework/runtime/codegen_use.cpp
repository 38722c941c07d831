/*
 * The user count starts at -1, so the start that brings it to 0 creates the lock, and the stop
 * that takes it below 0 swaps the pointer out and destroys it.
 */
#include "framework/runtime/codegen_use.h"

#include <atomic>
#include <cstdint>

#include "framework/runtime/thread.h"

namespace {

std::atomic<int32_t> g_users{-1};
std::atomic<CritSection*> g_lock{nullptr};

}  // namespace

void CodeGen_Startup() {
  if (g_users.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) g_lock.store(Lock_Create(), std::memory_order_release);
}

void CodeGen_Shutdown() {
  if (g_users.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
    Lock_Destroy(g_lock.exchange(nullptr, std::memory_order_acq_rel));
}

CritSection* CodeGen_Lock() { return g_lock.load(std::memory_order_acquire); }
