// The program as the person's-view check runs it (tools/ui/person_view.sh):
// the real start-up with the program's classes, as `velmora` starts, and a
// driver thread that reads commands, one per line, from the file named by
// $VELMORA_DRIVER (a named pipe the check writes into) and puts what they
// say into the platform's input queue, as the window system would:
//   key NAME...   the keys go down in order and up in reverse: a chord
//                 such as "key ctrl o"; NAME is ctrl, shift, alt, return,
//                 escape, space, tab, back, up, down, left, right, or one
//                 letter or digit
//   text TEXT     types TEXT (UTF-8) into the focused field
//   close         closes the program's window
// Each command done is answered by its line in $VELMORA_DRIVER_LOG.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/builtin_classes.h"
#include "app/startup.h"
#include "framework/context/context.h"
#include "platform/window.h"

namespace {

uint32_t VirtualKey(const std::string& name) {
  static const struct {
    const char* Name;
    uint32_t Key;
  } kNames[] = {{"ctrl", PLATVK_CONTROL}, {"shift", PLATVK_SHIFT}, {"alt", PLATVK_MENU},
                {"return", PLATVK_RETURN}, {"escape", PLATVK_ESCAPE}, {"space", PLATVK_SPACE},
                {"tab", PLATVK_TAB},       {"back", PLATVK_BACK},     {"up", PLATVK_UP},
                {"down", PLATVK_DOWN},     {"left", PLATVK_LEFT},     {"right", PLATVK_RIGHT}};
  for (const auto& n : kNames)
    if (name == n.Name) return n.Key;
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(name[0])));
  return 0;
}

std::u16string Widen(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) code = (c & 0x07u) << 18 | (utf8[i + 1] & 0x3Fu) << 12 | (utf8[i + 2] & 0x3Fu) << 6 | (utf8[i + 3] & 0x3Fu), n = 4;
    else if (c >= 0xE0 && i + 2 < utf8.size()) code = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu), n = 3;
    else if (c >= 0xC0 && i + 1 < utf8.size()) code = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu), n = 2;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += n;
  }
  return out;
}

void Answer(const std::string& line) {
  if (const char* log = std::getenv("VELMORA_DRIVER_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
}

// One command; false for one it does not know.
bool Run(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "key") {
    std::vector<uint32_t> keys;
    for (std::string name; words >> name;) {
      const uint32_t key = VirtualKey(name);
      if (!key) return false;
      keys.push_back(key);
    }
    if (keys.empty()) return false;
    for (uint32_t key : keys) PlatInput_Key(key, true);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) PlatInput_Key(*key, false);
    return true;
  }
  if (verb == "text") {
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    PlatInput_Text(Widen(rest).c_str());
    return true;
  }
  if (verb == "close") {
    PlatInput_HostClose();
    return true;
  }
  return false;
}

// Reads the pipe until the check closes it for good (reopening it after
// each writer, as the check writes one command at a time).
void Drive(std::string path) {
  for (int opened = 0; opened < 1000; ++opened) {
    std::ifstream in(path);
    if (!in) return;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      Answer((Run(line) ? "done " : "unknown ") + line);
      if (line == "close") return;
    }
  }
}

void Register(Context* context) {
  App_RegisterBuiltInClasses(context);
  if (const char* path = std::getenv("VELMORA_DRIVER")) std::thread(Drive, std::string(path)).detach();
}

}  // namespace

int main(int argc, char** argv) { return App_Start(argc, argv, Register); }
