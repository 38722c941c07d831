/*
 * Turns three signals into one number that the program polls. Install saves the handlers that
 * Uninstall restores. g_installed makes a repeated call of either do nothing.
 */
#include "platform/os/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<int> g_requested{0};

void OnRequest(int sig) {
  int none = 0;
  // Only the first signal swaps 0 for its number; after SIGINT, a SIGTERM finds 2 here and falls
  // through.
  if (g_requested.compare_exchange_strong(none, sig)) return;
  // Asked again: the run is not winding down fast enough for the user.
  signal(sig, SIG_DFL);
  // Blocked while its own handler runs, the signal takes its default action as the handler
  // returns.
  raise(sig);
}

}  // namespace

void PlatInterrupt_Install() {
  if (g_installed.exchange(true)) return;
  g_requested = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

void PlatInterrupt_Uninstall() {
  if (!g_installed.exchange(false)) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int PlatInterrupt_Requested() { return g_requested.load(); }
