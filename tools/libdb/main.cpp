// libdb: checks, dumps, queries and makes library.db files with the engine.
//   libdb check FILE   the load's status line; exit code 0 only for "ok"
//   libdb dump FILE    the whole database as JSON lines (tools/libdb/db_json.h),
//                      the form tools/fixtures/libdb_model.py dump prints
//   libdb query FILE TABLE TOKENS [KEYS]
//                      the ids a query answers, as {"ids": [...]} or
//                      {"code": E}; TOKENS and KEYS are the query's words and
//                      sort-key pairs as hexadecimal bytes (the form of a
//                      stored QURY or QRST cell), the form
//                      tools/fixtures/libquery_model.py query reads
//   libdb init DIR     opens and closes the media library with DIR as the
//                      data folder, as a first start does
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/context.h"
#include "library/media_library.h"
#include "tools/libdb/db_json.h"

namespace {

int Usage() {
  std::fputs("usage: libdb check|dump FILE\n"
             "       libdb query FILE TABLE TOKENS [KEYS]\n"
             "       libdb init DIR\n",
             stderr);
  return 2;
}

bool ReadFile(const char* path, std::string* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "libdb: cannot open %s\n", path);
    return false;
  }
  bytes->assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return true;
}

// Hexadecimal digits as bytes; false for anything else.
bool FromHex(const char* text, std::vector<uint8_t>* out) {
  const size_t n = std::strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char digits[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 16);
    if (*end) return false;
    out->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

int Query(int argc, char** argv) {
  std::string bytes;
  std::vector<uint8_t> tokens, keys;
  if (!ReadFile(argv[2], &bytes)) return 2;
  if (std::strlen(argv[3]) != 4 || !FromHex(argv[4], &tokens) || (argc == 6 && !FromHex(argv[5], &keys)))
    return Usage();
  Context context{};
  Context_Init(&context, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&context);
  const std::string line = DbJson_QueryBytes(&context, bytes, FourCCFromChars(argv[3][0], argv[3][1], argv[3][2], argv[3][3]),
                                             tokens, keys);
  Context_Done(&context);
  std::fputs(line.c_str(), stdout);
  return 0;
}

int Init(const char* folder) {
  if (setenv("VELMORA_DATA_DIR", folder, 1) != 0) return 2;
  Context context{};
  Context_Init(&context, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&context);
  (void)Node_SetString(&context.Base.Base, CONTEXT_PROJ_NAME, u"Velmora");
  Class_Register(&context, g_MediaLibraryClasses, nullptr);
  ErrorCode e = ERR_NOT_SUPPORTED;
  if (MediaLibrary* library = Library_Find(&context)) e = Library_Open(library);
  Context_Done(&context);  // the close saves
  if (e != ERR_NONE) std::fprintf(stderr, "libdb: the library did not open (%d)\n", e);
  return e == ERR_NONE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "init") == 0) return Init(argv[2]);
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "query") == 0) return Query(argc, argv);
  if (argc != 3 || (std::strcmp(argv[1], "check") != 0 && std::strcmp(argv[1], "dump") != 0)) return Usage();
  std::string bytes;
  if (!ReadFile(argv[2], &bytes)) return 2;
  Context context{};
  Context_Init(&context, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&context);
  const std::string dump = DbJson_DumpBytes(&context, bytes);
  Context_Done(&context);
  const std::string status = DbJson_Status(dump);
  std::fputs(std::strcmp(argv[1], "dump") == 0 ? dump.c_str() : status.c_str(), stdout);
  return status == "{\"status\": \"ok\"}\n" ? 0 : 1;
}
