// A launcher menu module for tests: it keeps the registration of one
// product in memory and counts the register calls.
#include <string>

namespace {
std::u16string g_registered;
int g_registerCalls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QyxRegister(const char16_t* product, int registerIt) {
  ++g_registerCalls;
  g_registered = registerIt && product ? product : u"";
  return 1;
}

__attribute__((visibility("default"))) int QyxIsRegistered(const char16_t* product) {
  return product && !g_registered.empty() && g_registered == product;
}

__attribute__((visibility("default"))) int QyxStub_RegisterCalls() { return g_registerCalls; }

}  // extern "C"
