// The program as the person's-view check runs it (tools/ui/person_view.sh):
// the real start-up with the program's classes, as `velmora` starts, and a
// driver thread that reads commands, one per line, from the file named by
// $VELMORA_DRIVER (a named pipe the check writes into) and puts what they
// say into the platform's input queue, as the window system would:
//   key NAME...   the keys go down in order and up in reverse: a chord
//                 such as "key ctrl o"; NAME is ctrl, shift, alt, return,
//                 escape, space, tab, back, delete, up, down, left, right,
//                 f1 and f2 (the soft keys), or one letter or digit
//   text TEXT     types TEXT (UTF-8) into the focused field
//   close         closes the program's window
// and, for tests that read what the window shows (done on the UI thread,
// on the desktop's tick list, so while a benchmark holds the ticks they
// wait for its end):
//   state         answers "state MODE PAGE ACTIVE": the application
//                 window's mode, its hhbrowser's current page (-1 without
//                 one) and the active window's title
//   report NAME   answers "report NAME: LINE" for each line of the named
//                 report list's text, then "report NAME end"
//   shot PATH     writes the composed screen to PATH as PNG
//   shown NAME    answers "shown NAME: TEXT", the text the named label
//                 shows (the first one on screen, as several modes may
//                 hold gadgets of one name)
//   rect NAME     answers "rect NAME LEFT TOP WIDTH HEIGHT", the named
//                 gadget's rectangle on the screen (the first one shown)
//   bound PARAM   answers "bound PARAM LEFT TOP WIDTH HEIGHT", the
//                 rectangle of the first shown control bound to a param
//                 of that name (a settings page's check box)
//   rows NAME     answers "rows NAME: ROW MARK TEXTS" for each row of the
//                 named grid (the first one shown), in order: MARK is *
//                 when the row's gadget "loaded" shows, - otherwise, and
//                 TEXTS the texts of the row's labels joined by " | ";
//                 then "rows NAME end"
//   batch NAME    runs the skin's batch NAME, as its menu entry or a
//                 second start's --batch would
// Each command done is answered by its line in $VELMORA_DRIVER_LOG.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/startup/startup.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "platform/sim/compositor.h"
#include "platform/gui/window.h"
#include "tests/support/leak_suppressions.h"
#include "ui/controls/batch.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/control.h"
#include "ui/controls/drawables.h"
#include "ui/gadget/gadget.h"
#include "ui/lists/grid.h"
#include "ui/controls/page_browser.h"
#include "ui/lists/report_list.h"
#include "ui/gadget/window_base.h"

namespace {

uint32_t VirtualKey(const std::string& name) {
  static const struct {
    const char* Name;
    uint32_t Key;
  } kNames[] = {{"ctrl", PLATVK_CONTROL}, {"shift", PLATVK_SHIFT}, {"alt", PLATVK_MENU},
                {"return", PLATVK_RETURN}, {"escape", PLATVK_ESCAPE}, {"space", PLATVK_SPACE},
                {"tab", PLATVK_TAB},       {"back", PLATVK_BACK},     {"up", PLATVK_UP},
                {"down", PLATVK_DOWN},     {"left", PLATVK_LEFT},     {"right", PLATVK_RIGHT},
                {"f1", PLATVK_F1},         {"f2", PLATVK_F2},         {"delete", PLATVK_DELETE}};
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

// Answers come from the driver's thread and the UI thread.
std::mutex g_answerLock;

void Answer(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_answerLock);
  if (const char* log = std::getenv("VELMORA_DRIVER_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
}

std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? static_cast<char>(*t) : '?';
  return s;
}

Context* g_context = nullptr;
std::mutex g_lock;
std::deque<std::string> g_uiCommands;  // for the UI thread, in order

Gadget* Find(const char16_t* name) {
  DesktopBase* d = Desk_Find(g_context);
  TreeNode* t = d ? Tree_FindChild(&Desktop_Gadget(d)->Base, name, FOURCC("UIGD"), true) : nullptr;
  return t ? Gadget_From(&t->Base) : nullptr;
}

// The first gadget named name that is shown: it and every parent visible
// and not skipped.
Gadget* FindShown(Gadget* g, const char16_t* name) {
  if (!(g->Flags & GADGET_VISIBLE) || Gadget_IsSkipped(g)) return nullptr;
  if (Wcs_AsciiIEqual(Tree_Name(&g->Base), name)) return g;
  for (TreeNode* c = g->Base.FirstChild; c; c = c->Next)
    if (Node_IsA(&c->Base, FOURCC("UIGD")))
      if (Gadget* found = FindShown(Gadget_From(&c->Base), name)) return found;
  return nullptr;
}

// The first shown control below g bound to a param named name.
Gadget* FindBound(Gadget* g, const char16_t* name) {
  if (!(g->Flags & GADGET_VISIBLE) || Gadget_IsSkipped(g)) return nullptr;
  if (Control* c = Control_From(Gadget_Node(g)); c && c->Action.Node_) {
    const auto* param = reinterpret_cast<const char16_t*>(Node_Meta(c->Action.Node_, c->Action.Id, META_NAME));
    if (param && Wcs_AsciiIEqual(param, name)) return g;
  }
  for (TreeNode* c = g->Base.FirstChild; c; c = c->Next)
    if (Node_IsA(&c->Base, FOURCC("UIGD")))
      if (Gadget* found = FindBound(Gadget_From(&c->Base), name)) return found;
  return nullptr;
}

Gadget* FindShown(const std::string& name) {
  DesktopBase* d = Desk_Find(g_context);
  const std::u16string wide(name.begin(), name.end());
  return d && !name.empty() ? FindShown(Desktop_Gadget(d), wide.c_str()) : nullptr;
}

// One command of those read on the UI thread; false for one it cannot do.
bool RunOnUi(const std::string& line) {
  std::istringstream words(line);
  std::string verb, arg;
  words >> verb >> arg;
  if (verb == "state") {
    Gadget* main = Find(u"main");
    Node* mode = nullptr;
    if (main) (void)Node_Get(Gadget_Node(main), WINDOW_PARAM_MODE, &mode, sizeof(mode));
    TreeNode* found = main ? Tree_FindChild(&main->Base, u"hhbrowser", FOURCC("UIGD"), true) : nullptr;
    Gadget* browser = found ? Gadget_From(&found->Base) : nullptr;
    char16_t title[256] = {};
    if (PlatWindow* active = PlatWin_GetActive()) (void)PlatWin_GetText(active, title, 256);
    Answer("state " + (mode ? Narrow(Tree_Name(reinterpret_cast<TreeNode*>(mode))) : std::string("-")) + " " +
           std::to_string(browser ? Node_GetInt(Gadget_Node(browser), PAGE_BROWSER_PARAM_CURRENT) : -1) + " " +
           Narrow(title));
    return true;
  }
  if (verb == "report") {
    std::u16string name(arg.begin(), arg.end());
    Gadget* g = Find(name.c_str());
    if (!g) return false;
    std::vector<char16_t> text(16384);
    if (Node_GetString(Gadget_Node(g), REPORT_PARAM_TEXT, text.data(), text.size()) != ERR_NONE) return false;
    std::string row;
    for (const char16_t* t = text.data();; ++t) {
      if (*t == u'\r') continue;
      if (*t == u'\n' || !*t) {
        if (*t || !row.empty()) Answer("report " + arg + ": " + row);
        row.clear();
        if (!*t) break;
      } else {
        row += *t < 0x80 ? static_cast<char>(*t) : '?';
      }
    }
    Answer("report " + arg + " end");
    return true;
  }
  if (verb == "shown") {
    Gadget* g = FindShown(arg);
    char16_t text[256] = {};
    if (!g || Node_GetString(Gadget_Node(g), LABEL_PARAM_TEXT, text, 256) != ERR_NONE) return false;
    Answer("shown " + arg + ": " + Narrow(text));
    return true;
  }
  if (verb == "rect") {
    Gadget* g = FindShown(arg);
    if (!g) return false;
    const UiRect r = Gadget_GetWindowRect(g);
    Answer("rect " + arg + " " + std::to_string(r.Left) + " " + std::to_string(r.Top) + " " +
           std::to_string(r.Right - r.Left) + " " + std::to_string(r.Bottom - r.Top));
    return true;
  }
  if (verb == "bound") {
    DesktopBase* d = Desk_Find(g_context);
    const std::u16string wide(arg.begin(), arg.end());
    Gadget* g = d && !arg.empty() ? FindBound(Desktop_Gadget(d), wide.c_str()) : nullptr;
    if (!g) return false;
    const UiRect r = Gadget_GetWindowRect(g);
    Answer("bound " + arg + " " + std::to_string(r.Left) + " " + std::to_string(r.Top) + " " +
           std::to_string(r.Right - r.Left) + " " + std::to_string(r.Bottom - r.Top));
    return true;
  }
  if (verb == "rows") {
    Gadget* g = FindShown(arg);
    if (!g || !Node_IsA(Gadget_Node(g), CLASS_GRID)) return false;
    Grid* grid = reinterpret_cast<Grid*>(g);
    for (int32_t row = 0; row < grid->Rows; ++row) {
      Gadget* cell = Grid_FindCell(grid, 0, row);
      std::string texts, mark = "-";
      std::vector<Gadget*> walk;
      if (cell) walk.push_back(cell);
      while (!walk.empty()) {
        Gadget* at = walk.back();
        walk.pop_back();
        if (!(at->Flags & GADGET_VISIBLE) || Gadget_IsSkipped(at)) continue;
        if (Wcs_AsciiIEqual(Tree_Name(&at->Base), u"loaded")) mark = "*";
        char16_t text[256] = {};
        if (Node_IsA(Gadget_Node(at), CLASS_LABEL) && Node_GetString(Gadget_Node(at), LABEL_PARAM_TEXT, text, 256) == ERR_NONE)
          texts += (texts.empty() ? "" : " | ") + Narrow(text);
        std::vector<Gadget*> children;
        for (TreeNode* c = at->Base.FirstChild; c; c = c->Next)
          if (Node_IsA(&c->Base, FOURCC("UIGD"))) children.push_back(Gadget_From(&c->Base));
        walk.insert(walk.end(), children.rbegin(), children.rend());
      }
      Answer("rows " + arg + ": " + std::to_string(row) + " " + mark + " " + texts);
    }
    Answer("rows " + arg + " end");
    return true;
  }
  if (verb == "batch") {
    const std::u16string name(arg.begin(), arg.end());
    return !arg.empty() && Desk_RunBatch(&g_context->Base.Base, name.c_str()) == ERR_NONE;
  }
  if (verb == "shot") {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    return !arg.empty() && SimComp_Compose(&pixels, &width, &height) &&
           SimComp_WritePng(arg.c_str(), pixels, width, height);
  }
  return false;
}

int RunQueued(void*) {
  for (;;) {
    std::string line;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (g_uiCommands.empty()) return 1;
      line = g_uiCommands.front();
      g_uiCommands.pop_front();
    }
    Answer((RunOnUi(line) ? "done " : "unknown ") + line);
  }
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
  for (int opened = 0; opened < 100000; ++opened) {
    std::ifstream in(path);
    if (!in) return;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "state" || verb == "report" || verb == "shot" || verb == "shown" || verb == "rect" ||
          verb == "bound" || verb == "rows" || verb == "batch") {
        std::lock_guard<std::mutex> hold(g_lock);
        g_uiCommands.push_back(line);
        continue;
      }
      Answer((Run(line) ? "done " : "unknown ") + line);
      if (line == "close") return;
    }
  }
}

void Register(Context* context) {
  App_RegisterBuiltInClasses(context);
  g_context = context;
  (void)Desk_TickHook(context, RunQueued, nullptr, TICKSPERSEC / 20);
  if (const char* path = std::getenv("VELMORA_DRIVER")) std::thread(Drive, std::string(path)).detach();
}

}  // namespace

int main(int argc, char** argv) { return App_Start(argc, argv, Register); }
