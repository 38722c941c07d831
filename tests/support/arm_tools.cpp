/*
 * Turns machine words into text and back with the arm-linux-gnueabi binutils, run as shell
 * commands on scratch files. Lint cuts a routine after its return, disassembles it, assembles that
 * text for the wanted architecture and compares both the words and what they mean. LintBatch joins
 * routines of equal march and machine into one such pass, and falls back to Lint for each routine
 * when the pass does not give back as many words as went in. Present or Require comes first:
 * without the tools Disassemble yields only empty strings.
 */
#include "tests/support/arm_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace armtools {
namespace {

namespace fs = std::filesystem;

// A scratch folder of this process, removed at exit.
struct Scratch {
  fs::path Dir;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  Scratch() {
    Dir = fs::temp_directory_path() / ("velmora-arm-" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  // The error_code overload is used because an exception leaving a destructor would end the
  // process.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
};

// Only names a file; the caller creates it. The folder is made on the first call, and the atomic
// counter keeps names distinct across threads: f0.bin, then f1.s.
fs::path NewFile(const char* suffix) {
  static Scratch scratch;
  static std::atomic<int> counter{0};
  return scratch.Dir / ("f" + std::to_string(counter++) + suffix);
}

// Runs a command, answering its standard output (and error) and exit status.
int Run(const std::string& command, std::string* output) {
  output->clear();
  // Standard error is merged in so that the assembler's complaints reach the caller's report.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  // This is the wait status, not the bare exit code (exit 1 arrives as 256), so callers compare it
  // with 0 only.
  return pclose(pipe);
}

// A blank is only remembered, and written before the next visible character. Leading and trailing
// blanks therefore vanish and runs shrink to one: "add\tr0, r1, #4\t@ 0x4" becomes "add r0, r1,
// #4".
std::string Normalise(std::string text) {
  for (const char* comment : {"@", ";"})
    if (const size_t at = text.find(comment); at != std::string::npos) text.erase(at);
  std::string out;
  bool space = false;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// The disassembler's rendering of coprocessor operands ("7, cr2, {0}")
// in the assembler's syntax ("p7, c2, 0").
std::string AssemblerSyntax(const std::string& line) {
  // The second group takes a condition suffix along: "mrcne 7, 0, r1, cr2, cr3, {0}" becomes
  // "mrcne p7, 0, r1, c2, c3, 0". The first operand must be a bare number, so a line already
  // written with "p7" passes unchanged.
  static const std::regex coprocessor(R"(^(mcr2?|mrc2?|cdp2?|ldc2?l?|stc2?l?|mcrr2?|mrrc2?)(\w*) (\d+),)");
  std::smatch m;
  if (!std::regex_search(line, m, coprocessor)) return line;
  std::string out = m[1].str() + m[2].str() + " p" + m[3].str() + "," + m.suffix().str();
  out = std::regex_replace(out, std::regex(R"(\bcr(\d+))"), "c$1");
  return std::regex_replace(out, std::regex(R"(\{(\d+)\})"), "$1");
}

void WriteWords(const fs::path& file, const std::vector<uint32_t>& words) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

}  // namespace

bool Present() {
  // A static local, so the tools are probed once per process and the answer is kept.
  static const bool present = [] {
    std::string out;
    return Run("arm-linux-gnueabi-objdump --version", &out) == 0 && Run("arm-linux-gnueabi-as --version", &out) == 0;
  }();
  return present;
}

bool Require() {
  if (Present()) return true;
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true") {
    // A non-fatal failure: Require still returns false and the caller can skip.
    ADD_FAILURE() << "arm-linux-gnueabi binutils missing (tools/install-deps.sh installs them)";
  }
  return false;
}

std::vector<std::string> Disassemble(const std::vector<uint32_t>& words, const char* machine) {
  const fs::path bin = NewFile(".bin");
  WriteWords(bin, words);
  std::string out;
  // -D decodes the raw file as code, and -z keeps runs of zero words, which objdump would
  // otherwise shorten to "...".
  Run(std::string("arm-linux-gnueabi-objdump -D -z -b binary -m") + machine + " " + bin.string(), &out);
  // Sized up front so that line i belongs to word i even if objdump printed nothing for it; such a
  // line stays empty.
  std::vector<std::string> lines(words.size());
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(.*)$)");
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    // The address is a hexadecimal byte offset: "10:" is byte 16, thus word 4.
    const size_t index = std::stoul(m[1].str(), nullptr, 16) / 4;
    if (index < lines.size()) lines[index] = Normalise(m[2].str());
  }
  return lines;
}

std::vector<uint32_t> Assemble(const std::vector<std::string>& lines, const char* march, std::string* error) {
  const fs::path source = NewFile(".s"), object = NewFile(".o"), bin = NewFile(".bin");
  {
    // The inner scope closes the stream, so the source is fully written before the assembler opens
    // it.
    std::ofstream out(source);
    out << ".syntax unified\n.arm\n";
    for (const std::string& l : lines) out << "\t" << AssemblerSyntax(l) << "\n";
  }
  std::string out;
  // objcopy runs only if assembling succeeded; it strips the object file down to the bare bytes of
  // .text.
  if (Run("arm-linux-gnueabi-as -march=" + std::string(march) + " -o " + object.string() + " " + source.string(),
          &out) != 0 ||
      Run("arm-linux-gnueabi-objcopy -O binary -j .text " + object.string() + " " + bin.string(), &out) != 0) {
    if (error) *error = out;
    return {};
  }
  std::ifstream in(bin, std::ios::binary);
  std::vector<uint32_t> words;
  uint32_t w;
  while (in.read(reinterpret_cast<char*>(&w), 4)) words.push_back(w);
  return words;
}

namespace {

// The words up to and including the first return (LDMFD sp!, {..., pc}).
std::vector<uint32_t> UpToReturn(const std::vector<uint32_t>& words) {
  // The mask leaves out the condition and registers r0 to r14, but keeps the pc bit: 0xE8BD8010
  // (r4, pc) gives 0x08BD8000 and matches, while 0xE8BD4010 (r4, lr) does not. Without a return
  // all words are kept.
  size_t end = 0;
  while (end < words.size() && (words[end] & 0x0FFF8000u) != 0x08BD8000u) ++end;
  if (end < words.size()) ++end;
  return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The text the assembler gets for each word: branches stay words, since
// their text holds absolute addresses.
std::vector<std::string> SourceLines(const std::vector<uint32_t>& code, const std::vector<std::string>& text) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < code.size(); ++i) {
    char word[32];
    std::snprintf(word, sizeof word, ".word 0x%08x", code[i]);
    // Bits 27 to 25 equal to 5 mark a branch: 0xEB000002 >> 25 is 0x75, and its low three bits are
    // 5.
    lines.push_back(((code[i] >> 25) & 7) == 5 ? std::string(word) : text[i]);
  }
  return lines;
}

// What differs in words [from, from + count) of code assembled again.
// Another encoding of the same instruction (an immediate's rotation) is no
// difference: what the words mean is compared.
std::string Differences(const std::vector<uint32_t>& code, const std::vector<std::string>& text,
                        const std::vector<uint32_t>& again, const std::vector<std::string>& meant, size_t from,
                        size_t count) {
  std::string report;
  for (size_t i = from; i < from + count; ++i) {
    // The bounds test has to come first, since meant holds one line per word of again.
    if (i >= again.size() || (again[i] != code[i] && meant[i] != text[i])) {
      char line[160];
      std::snprintf(line, sizeof line, "word %zu: 0x%08x \"%s\" assembles as 0x%08x\n", i - from, code[i],
                    text[i].c_str(), i < again.size() ? again[i] : 0u);
      report += line;
    }
  }
  return report;
}

}  // namespace

std::string Lint(const std::vector<uint32_t>& words, const char* march, const char* machine) {
  const std::vector<uint32_t> code = UpToReturn(words);
  const std::vector<std::string> text = Disassemble(code, machine);
  std::string error;
  const std::vector<uint32_t> again = Assemble(SourceLines(code, text), march, &error);
  // No words back from a routine that had some means the tools failed; an empty routine passes on
  // and reports nothing.
  if (again.empty() && !code.empty()) return "refused for " + std::string(march) + ": " + error;
  return Differences(code, text, again, Disassemble(again, machine), 0, code.size());
}

void LintBatch::Add(const std::vector<uint32_t>& words, const char* march, std::string label, const char* machine) {
  // Cutting here keeps data behind a return out of the joined code. March and machine are stored
  // as strings, so the caller's pointers need not outlive the call.
  entries_.push_back({UpToReturn(words), march, machine, std::move(label)});
}

std::string LintBatch::Run() {
  std::string report;
  std::vector<bool> done(entries_.size());
  for (size_t first = 0; first < entries_.size(); ++first) {
    if (done[first]) continue;
    // Every routine for the same architecture goes through the tools at once.
    std::vector<size_t> group, starts;
    std::vector<uint32_t> code;
    for (size_t i = first; i < entries_.size(); ++i) {
      if (done[i] || entries_[i].March != entries_[first].March || entries_[i].Machine != entries_[first].Machine)
        continue;
      done[i] = true;
      group.push_back(i);
      // Offsets in the joined code: routines of 5, 3 and 4 words start at 0, 5 and 8.
      starts.push_back(code.size());
      code.insert(code.end(), entries_[i].Code.begin(), entries_[i].Code.end());
    }
    const char* march = entries_[first].March.c_str();
    const char* machine = entries_[first].Machine.c_str();
    const std::vector<std::string> text = Disassemble(code, machine);
    std::string error;
    const std::vector<uint32_t> again = Assemble(SourceLines(code, text), march, &error);
    // Any change in length counts as a refusal, because the offsets in starts would no longer
    // point at the right words.
    const bool refused = again.size() != code.size();
    const std::vector<std::string> meant = refused ? std::vector<std::string>() : Disassemble(again, machine);
    for (size_t g = 0; g < group.size(); ++g) {
      const Entry& e = entries_[group[g]];
      // A refusal names no routine: each is then checked alone.
      const std::string found = refused ? Lint(e.Code, march, machine)
                                        : Differences(code, text, again, meant, starts[g], e.Code.size());
      // Reports follow the groups, not strictly the order of Add: architectures A, B, A are
      // reported as entries 0, 2, 1.
      if (!found.empty()) report += e.Label + ": " + found;
    }
  }
  // Emptied so that the batch can be filled and run again.
  entries_.clear();
  return report;
}

// used counts bytes, and an incomplete last word is dropped: 10 bytes give 2 words, zero or less
// gives none. Copying with memcpy puts no alignment demand on block.
std::vector<uint32_t> Words(const uint8_t* block, int32_t used) {
  std::vector<uint32_t> words(used > 0 ? static_cast<size_t>(used) / 4 : 0);
  if (!words.empty()) std::memcpy(words.data(), block, words.size() * 4);
  return words;
}

}  // namespace armtools
