// The cross tools that check generated ARM words: the disassembler renders
// them as text and the assembler, told an architecture, turns that text back
// into words (so an instruction the architecture lacks is refused). The
// project's dependency script installs them with the cross compiler; where
// they are missing the checks skip, and fail under CI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace armtools {

// Whether arm-linux-gnueabi-objdump and -as run here.
bool Present();
// Skips the calling test (GTEST_SKIP in the caller) unless the tools are
// present; under CI=true a missing tool is a failure instead. Answers
// whether to go on.
bool Require();

// One line per word: mnemonic and operands with single spaces, objdump's
// "@ ..." comments dropped. machine: "arm" or "iwmmxt".
std::vector<std::string> Disassemble(const std::vector<uint32_t>& words, const char* machine = "arm");
// Assembles the lines for -march=<march> (ARM state); empty with the
// assembler's complaint in *error when it refuses a line.
std::vector<uint32_t> Assemble(const std::vector<std::string>& lines, const char* march, std::string* error);
// Instructions of words up to and including the first return (LDMFD sp!,
// {..., pc}): disassembled and assembled again for march; an empty answer
// when every word comes back the same, else what differed. Branches are
// kept as words (their text holds absolute addresses). machine as for
// Disassemble ("iwmmxt", with march "iwmmxt", for Wireless MMX routines).
std::string Lint(const std::vector<uint32_t>& words, const char* march, const char* machine = "arm");

// Lint for many routines: the tools start once per architecture instead of
// four times per routine. Run answers what differed, each routine's report
// under its label, or nothing when every routine came back the same.
class LintBatch {
 public:
  void Add(const std::vector<uint32_t>& words, const char* march, std::string label, const char* machine = "arm");
  std::string Run();
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<uint32_t> Code;
    std::string March, Machine, Label;
  };
  std::vector<Entry> entries_;
};

// The words of a finished code buffer.
std::vector<uint32_t> Words(const uint8_t* block, int32_t used);

}  // namespace armtools
