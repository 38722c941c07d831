// libdb: checks and dumps library.db files with the engine's loader.
//   libdb check FILE   the load's status line; exit code 0 only for "ok"
//   libdb dump FILE    the whole database as JSON lines (tools/libdb/db_json.h),
//                      the form tools/fixtures/libdb_model.py dump prints
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/context.h"
#include "tools/libdb/db_json.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "check") != 0 && std::strcmp(argv[1], "dump") != 0)) {
    std::fputs("usage: libdb check|dump FILE\n", stderr);
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "libdb: cannot open %s\n", argv[2]);
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Context context{};
  Context_Init(&context, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&context);
  const std::string dump = DbJson_DumpBytes(&context, bytes);
  Context_Done(&context);
  const std::string status = DbJson_Status(dump);
  std::fputs(std::strcmp(argv[1], "dump") == 0 ? dump.c_str() : status.c_str(), stdout);
  return status == "{\"status\": \"ok\"}\n" ? 0 : 1;
}
