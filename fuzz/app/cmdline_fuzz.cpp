// The player window's command line on random UTF-16 text (the input's
// bytes in pairs): no crash or over-read, no word longer than a path buffer
// reaches the player, and every word given to it is one of the text's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup/player_command_line.h"
#include "base/types.h"

namespace {

class Host : public PlayerCmdHost {
 public:
  explicit Host(const std::u16string& text) : text_(text) {}
  void Broadcast(uint32_t) override {}
  bool ChangeSkin(const char16_t* file) override { return Check(file); }
  void RunBatch(const char16_t* name) override { Check(name); }
  bool IsFolder(const char16_t* path) override { return Check(path) && path[0] == u'/'; }
  void ClearList() override {}
  void OpenFolder(const char16_t* folder) override { Check(folder); }
  void ShowNow() override {}
  int32_t Insert(int32_t index, const char16_t* url) override {
    Check(url);
    return index + 1;
  }
  bool SelectFirst() override { return true; }
  void PlayWhenOpen() override {}
  void Refuse(const std::u16string& word, const char*) override {
    if (word.size() < MAXPATH) std::abort();
  }

 private:
  // The word fits a path buffer and its units all come from the text.
  bool Check(const char16_t* word) {
    const size_t n = std::char_traits<char16_t>::length(word);
    if (n >= MAXPATH) std::abort();
    for (size_t i = 0; i < n; ++i)
      if (text_.find(word[i]) == std::u16string::npos) std::abort();
    return n & 1;
  }
  const std::u16string& text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  Host host(text);
  (void)PlayerCmd_Run(&host, text.c_str());
  (void)PlayerCmd_HasMedia(text.c_str());
  return 0;
}
