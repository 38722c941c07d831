// Each shell library exports exactly its entry points: everything else,
// the platform layer's store and window directory included, stays hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm over a built library's dynamic symbol table, gathers the names it defines into a set and
// compares that set with a fixed list for the library. Set equality fails on a missing export as
// well as on an extra one. When the pipe cannot be opened or nm prints nothing, the set is empty
// and matches neither list.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The name follows the last blank: a line such as "1120 T Foo" gives "Foo".
    const size_t space = text.rfind(' ');
    if (space != std::string::npos) names.insert(text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

TEST(ShellExportsTest, EachLibraryExportsExactlyItsEntryPoints) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the host's nm reads the libraries of the host's build";
#endif
  struct Case {
    const char* library;
    std::set<std::string> exports;
  };
  const Case cases[] = {
      {VELMORA_QIRO_HANDLER, {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}},
      {VELMORA_QYX, {"QyxIsRegistered", "QyxMenu_GetModule", "QyxRegister"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DefinedDynamicSymbols(c.library), c.exports) << c.library;
}

}  // namespace
