// libdb: checks, dumps, queries and makes library.db files with the engine.
//   libdb check FILE   the load's status line as the player loads library.db
//                      (a database of another class is an error); exit code
//                      0 only for "ok"
//   libdb dump FILE    the whole database as JSON lines (devsupport/db_json.h),
//                      the form tools/fixtures/libdb_model.py dump prints
//   libdb query FILE TABLE TOKENS [KEYS]
//                      the ids a query answers, as {"ids": [...]} or
//                      {"code": E}; TOKENS and KEYS are the query's words and
//                      sort-key pairs as hexadecimal bytes (the form of a
//                      stored QURY or QRST cell), the form
//                      tools/fixtures/libquery_model.py query reads
//   libdb init DIR     opens and closes the media library with DIR as the
//                      data folder, as a first start does
//   libdb scan FOLDER... [--data DIR]
//                      the program's scan of the folders as sources (each
//                      added as a storage card is, for good), stepped to its
//                      end with every built-in reader and codec; then the
//                      library is closed and the DICT rows of the saved file
//                      are printed as the dump prints them. DIR is the data
//                      folder (a fresh temporary one, removed afterwards,
//                      when not given). With --stats a line on stderr tells
//                      the steps, the scan's time, its longest step (in
//                      processor time; also in wall time) and what it did,
//                      the time of a rescan of the unchanged folders, the
//                      library's memory (heap in use after the scan less
//                      the heap before the library opened, and the most
//                      seen after any step) and the process's peak memory
//                      (the benchmark's measures). While it runs, what the
//                      scan found is saved once a minute as in the player;
//                      SIGINT, SIGTERM or SIGHUP stop it, save what it found
//                      and end it with the signal. A save that fails is told
//                      on stderr and the exit code is 1.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "library/library_manager.h"
#include "library/library_manager_internal.h"
#include "library/media_library.h"
#include "platform/os/path.h"
#include "devsupport/db_json.h"

namespace {

int Usage() {
  std::fputs("usage: libdb check|dump FILE\n"
             "       libdb query FILE TABLE TOKENS [KEYS]\n"
             "       libdb init DIR\n"
             "       libdb scan FOLDER... [--data DIR] [--stats]\n",
             stderr);
  return 2;
}

bool ReadFile(const char* path, std::string* bytes) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    std::fprintf(stderr, "libdb: %s is a folder, not a file\n", path);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "libdb: cannot open %s\n", path);
    return false;
  }
  try {
    bytes->assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {  // a read error of the host
    std::fprintf(stderr, "libdb: cannot read %s\n", path);
    return false;
  }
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

// The lines of the DICT table's rows in a dump.
std::string ItemRows(const std::string& dump) {
  std::istringstream lines(dump);
  std::string line, rows;
  bool inItems = false;
  while (std::getline(lines, line)) {
    if (line.find("\"table\": ") != std::string::npos) inItems = line.find("\"table\": \"DICT\"") != std::string::npos;
    if (inItems && line.rfind("{\"cells\": ", 0) == 0) rows += line + "\n";
  }
  return rows;
}

// Times of a scan. Steps are measured in processor time of the thread: on
// a shared machine the wall time of one step mostly measures the wait for
// a processor.
struct ScanTimes {
  long Steps = 0;
  std::vector<double> StepMs;  // processor time of every step
  double TotalMs = 0;
  double LongestMs = 0;      // processor time
  double LongestWallMs = 0;
  std::string LongestWhat;   // what the longest step did, with its system time and page faults
  size_t PeakHeap = 0;       // most heap in use after a step
};

// Bytes allocated: the arenas' blocks in use and the blocks of their own
// mappings (large arrays).
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t ch : text) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

// What the coming step is about to do, from the scan's state.
std::string StepKind(LibraryManager* manager) {
  LibraryManagerCore* c = Manager_Core(manager);
  if (c->RecheckPending) return "recheck";
  if (c->WalkPending) return c->WalkStack.empty() ? "walk start" : "walk " + Narrow(c->WalkStack.back().Folder);
  if (c->ReadingItem == -1) return "offer";
  char16_t path[MAXPATH];
  Library_BuildItemPath(c->LibraryNode->Dict, c->ReadingItem, path, MAXPATH);
  return "read " + Narrow(path);
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The signal that asked the scan to stop (0: none).
volatile sig_atomic_t g_stopSignal = 0;

// Marks the folders for a scan and steps it to its end.
int ScanAll(LibraryManager* manager, const std::vector<const char*>& folders, bool stats, ScanTimes* times) {
  using Clock = std::chrono::steady_clock;
  for (const char* folder : folders) {
    char16_t url[MAXPATH];
    if (PlatPath_FromArgument(folder, url, MAXPATH) != ERR_NONE || Library_ScanFolder(manager, url, 1) != ERR_NONE) {
      std::fprintf(stderr, "libdb: %s cannot be scanned\n", folder);
      return 1;
    }
  }
  const Clock::time_point start = Clock::now();
  MediaLibrary* lib = Manager_Core(manager)->LibraryNode;
  for (bool more = true; more && !g_stopSignal;) {
    std::string what = stats ? StepKind(manager) : std::string();
    const uint32_t saves = lib->LastSaveTicks;
    rusage usageBefore{}, usageAfter{};
    getrusage(RUSAGE_THREAD, &usageBefore);
    const Clock::time_point before = Clock::now();
    const double cpuBefore = ThreadCpuMs();
    more = Library_ScanStep(manager) != 0;
    const double cpuMs = ThreadCpuMs() - cpuBefore;
    getrusage(RUSAGE_THREAD, &usageAfter);
    if (stats && what == "offer" && Manager_Core(manager)->ReadingItem != -1) what = "open " + StepKind(manager).substr(5);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    if (cpuMs > times->LongestMs) {
      times->LongestMs = cpuMs;
      const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
      char facts[96];
      std::snprintf(facts, sizeof(facts), " (system %.1f ms, %ld page faults, %ld from disk)",
                    ms(usageAfter.ru_stime) - ms(usageBefore.ru_stime), usageAfter.ru_minflt - usageBefore.ru_minflt,
                    usageAfter.ru_majflt - usageBefore.ru_majflt);
      times->LongestWhat = what + (lib->LastSaveTicks != saves ? " + save" : "") + facts;
    }
    times->LongestWallMs = std::max(times->LongestWallMs, ms);
    if (stats) times->PeakHeap = std::max(times->PeakHeap, HeapInUse());
    if (stats) times->StepMs.push_back(cpuMs);
    ++times->Steps;
  }
  times->TotalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return 0;
}

void OnStopSignal(int signal) { g_stopSignal = signal; }

void CatchStopSignals() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Every report of the library goes to stderr (the scan silences its reports
// for the UI); a failed save is remembered for the exit code.
ErrorHookFn g_programHook = nullptr;
bool g_saveFailed = false;

void ReportToStderr(Context* context, Node* source, FourCC group, int32_t number, FmtArgs args) {
  if (group == MEDIA_LIBRARY_CLASS) {
    if (number == LIBRARY_TEXT_SAVE_FAILED) g_saveFailed = true;
    char16_t text[ERROR_TEXT_CHARS];
    Error_FormatReport(context, source, group, number, args, text, ERROR_TEXT_CHARS);
    char bytes[ERROR_TEXT_CHARS * 3];
    Charset_ToUtf8(context, bytes, sizeof(bytes), text);
    std::fprintf(stderr, "libdb: %s\n", bytes);
    return;
  }
  if (g_programHook) g_programHook(context, source, group, number, args);
}

int Scan(int argc, char** argv) {
  std::vector<const char*> folders;
  std::string data;
  bool stats = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
      data = argv[++i];
    else if (std::strcmp(argv[i], "--stats") == 0)
      stats = true;
    else
      folders.push_back(argv[i]);
  }
  if (folders.empty()) return Usage();
  CatchStopSignals();
  const bool temporary = data.empty();
  if (temporary) {
    char pattern[] = "/tmp/libdb-scan-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    data = pattern;
  }
  if (setenv("VELMORA_DATA_DIR", data.c_str(), 1) != 0) return 2;
  Context* context = Context_Create(nullptr, App_SetIdentity);
  if (!context) return 2;
  context->MainThreadId = Thread_CurrentId();
  (void)Context_Start(context, App_RegisterBuiltInClasses);
  g_programHook = context->ErrorHook;
  context->ErrorHook = ReportToStderr;
  int result = 0;
  if (Platform* platform = Platform_Of(context)) platform->Database = 1;
  const size_t heapBefore = HeapInUse();
  LibraryManager* manager = Library_FindManager(context);
  if (!manager || !Library_GetBrowser(manager, LIBRARY_PLAYER_KEY)) {
    std::fputs("libdb: the library did not open\n", stderr);
    result = 1;
  }
  ScanTimes first, again;
  if (result == 0) result = ScanAll(manager, folders, stats, &first);
  if (result == 0 && stats && !g_stopSignal) {
    const size_t heapAfter = HeapInUse();
    result = ScanAll(manager, folders, stats, &again);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto kb = [heapBefore](size_t heap) { return static_cast<long>((heap - std::min(heap, heapBefore)) / 1024); };
    // A step that stands alone far above the others is more often the
    // machine than the step: the 99.9th percentile and the count over the
    // target tell the two apart.
    std::vector<double> sorted = first.StepMs;
    std::sort(sorted.begin(), sorted.end());
    const double p999 = sorted.empty() ? 0 : sorted[sorted.size() * 999 / 1000];
    const long over = static_cast<long>(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 50; }));
    std::string what;
    for (const char ch : first.LongestWhat) {
      if (ch == '"' || ch == '\\') what += '\\';
      what += ch;
    }
    std::fprintf(stderr,
                 "{\"steps\": %ld, \"scan_ms\": %.1f, \"longest_step_ms\": %.2f, \"longest_step_wall_ms\": %.2f, "
                 "\"longest_step\": \"%s\", \"step_ms_p999\": %.2f, \"steps_over_50_ms\": %ld, "
                 "\"rescan_ms\": %.1f, \"rescan_longest_step_ms\": %.2f, "
                 "\"library_kb\": %ld, \"library_peak_kb\": %ld, \"max_rss_kb\": %ld}\n",
                 first.Steps, first.TotalMs, first.LongestMs, first.LongestWallMs, what.c_str(), p999, over, again.TotalMs,
                 again.LongestMs, kb(heapAfter), kb(std::max(first.PeakHeap, again.PeakHeap)), usage.ru_maxrss);
  }
  // The close saves (compacted); a save that failed, then or before, and
  // was not made good by a later one fails the scan.
  if (manager) {
    if (MediaLibrary* lib = Manager_Core(manager)->LibraryNode) {
      Library_Close(lib);
      if (lib->SaveFailReported) {
        std::fprintf(stderr, "libdb: the library was not saved in %s\n", data.c_str());
        result = 1;
      }
    }
  }
  Context_Destroy(context);
  if (g_stopSignal) {
    if (temporary) {
      std::error_code ignored;
      std::filesystem::remove_all(data, ignored);
    }
    std::fprintf(stderr, "libdb: stopped by signal %d%s\n", static_cast<int>(g_stopSignal),
                 temporary ? "" : result == 0 ? "; what the scan found is saved" : "; what the scan found is not saved");
    // Ended by the signal itself, as the caller expects.
    const int stop = g_stopSignal;
    signal(stop, SIG_DFL);
    raise(stop);
    return 128 + stop;
  }
  std::string bytes;
  if (result == 0 && ReadFile((data + "/library.db").c_str(), &bytes)) {
    Context plain{};
    Context_Init(&plain, nullptr, nullptr, nullptr);
    DbJson_RegisterClasses(&plain);
    std::fputs(ItemRows(DbJson_DumpBytes(&plain, bytes)).c_str(), stdout);
    Context_Done(&plain);
  } else if (result == 0) {
    result = 1;
  }
  if (temporary) {
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "scan") == 0) return Scan(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "init") == 0) return Init(argv[2]);
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "query") == 0) return Query(argc, argv);
  if (argc != 3 || (std::strcmp(argv[1], "check") != 0 && std::strcmp(argv[1], "dump") != 0)) return Usage();
  std::string bytes;
  if (!ReadFile(argv[2], &bytes)) return 2;
  Context context{};
  Context_Init(&context, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&context);
  std::string dump = DbJson_DumpBytes(&context, bytes);
  Context_Done(&context);
  std::string status = DbJson_Status(dump);
  // The player loads library.db as its media library, which refuses a
  // database of another class: so does the check.
  const std::string ownClass = "CTDB";
  if (bytes.compare(0, ownClass.size(), ownClass) != 0 && status.find("\"error\"") == std::string::npos) {
    dump.resize(dump.size() - status.size());
    status = "{\"code\": " + std::to_string(ERR_NOT_SUPPORTED) + ", \"status\": \"error\"}\n";
    dump += status;
  }
  std::fputs(std::strcmp(argv[1], "dump") == 0 ? dump.c_str() : status.c_str(), stdout);
  return status == "{\"status\": \"ok\"}\n" ? 0 : 1;
}
