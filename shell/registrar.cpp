/*
 * Turns a registration script into a tree of keys and values, then writes that tree to the
 * registry store or takes it out again. Split cuts the text into words, Parser builds the Root and
 * Entry tree from them with the variables filled in, and Install or Remove walks the tree
 * recursively. The whole script is parsed before the store is opened, so a syntax error or an
 * unknown variable leaves the store untouched. From then on the first store error that is not
 * tolerated ends the run, and the steps done before it stay done.
 */
#include "shell/registrar.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/registry_store.h"

namespace {

enum class Mark : uint8_t { None, NoRemove, ForceRemove };

// One key or named value. Dword selects whether Number or Text holds the data; for a key both
// count only when HasValue is set.
struct Entry {
  bool IsValue = false;  // "val name = ..."
  Mark KeyMark = Mark::None;
  std::u16string Name;
  bool HasValue = false;  // for a key: its default value
  bool Dword = false;
  std::u16string Text;
  uint32_t Number = 0;
  std::vector<Entry> Children;
};

struct Root {
  PlatRegHive Hive;
  // When set, Hive is not read and the classes key is opened instead.
  bool Classes;
  std::vector<Entry> Keys;
};

// Quoted outlives the quote marks, so the parser can still tell the text '{' from a brace.
struct Word {
  std::u16string Text;
  bool Quoted;
};

// Fails only on a quote left open. A brace is structure only as a word of its own, so {50CA...}
// stays a name.
bool Split(const char16_t* script, std::vector<Word>* words) {
  const char16_t* p = script;
  while (*p) {
    if (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') {
      ++p;
      continue;
    }
    Word w{u"", *p == u'\''};
    if (w.Quoted) {
      for (++p;; ++p) {
        if (!*p) return false;
        if (*p == u'\'') {
          // Two quotes in a row add one to the text and the word goes on: 'it''s' becomes it's.
          if (p[1] != u'\'') break;
          ++p;
        }
        w.Text += *p;
      }
      ++p;
    } else {
      while (*p && *p != u' ' && *p != u'\t' && *p != u'\r' && *p != u'\n') w.Text += *p++;
    }
    words->push_back(std::move(w));
  }
  return true;
}

// Text put in for a variable is not scanned again: with MODULE set to a%b, %MODULE%;%% becomes
// a%b;%. A lone % fails, and a variable whose Text is null counts as empty.
bool Substitute(std::u16string* text, const RegistrarVariable* variables, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] != u'%') {
      out += (*text)[i];
      continue;
    }
    const size_t end = text->find(u'%', i + 1);
    if (end == std::u16string::npos) return false;
    const std::u16string name = text->substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += u'%';
    } else {
      size_t v = 0;
      while (v < count && name != variables[v].Name) ++v;
      if (v == count) return false;
      out += variables[v].Text ? variables[v].Text : u"";
    }
    i = end;
  }
  *text = std::move(out);
  return true;
}

bool Is(const Word& w, const char16_t* text) { return !w.Quoted && w.Text == text; }

bool ParseNumber(const std::u16string& text, uint32_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  // A bare 0x is too short for this, is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * base + static_cast<uint64_t>(d);
    // Checking after each digit keeps v below 2^32 before the next step, so the 64-bit product
    // cannot overflow: 4294967295 passes, 4294967296 is refused.
    if (v > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

class Parser {
 public:
  Parser(std::vector<Word> words, const RegistrarVariable* variables, size_t count)
      : words_(std::move(words)), variables_(variables), count_(count) {}

  bool Script(std::vector<Root>* roots) {
    while (at_ < words_.size()) {
      const Word& w = words_[at_++];
      Root root{PlatRegHive::LocalMachine, false, {}};
      if (Is(w, u"HKCR") || Is(w, u"HKEY_CLASSES_ROOT")) root.Classes = true;
      else if (Is(w, u"HKCU") || Is(w, u"HKEY_CURRENT_USER")) root.Hive = PlatRegHive::CurrentUser;
      else if (!Is(w, u"HKLM") && !Is(w, u"HKEY_LOCAL_MACHINE")) return false;
      if (!Block(&root.Keys, false)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  bool Next(Word* out) {
    if (at_ >= words_.size()) return false;
    *out = words_[at_++];
    return true;
  }
  bool Peek(const char16_t* text) const { return at_ < words_.size() && Is(words_[at_], text); }

  // "{" entries "}"
  bool Block(std::vector<Entry>* entries, bool values) {
    if (!Peek(u"{")) return false;
    ++at_;
    // When the words run out Peek is false, so a missing closing brace leads into One, which fails
    // for want of a word.
    while (!Peek(u"}")) {
      Entry e;
      // Counts entries nested in one another and refuses the 65th level, which also bounds the
      // recursion of Install and Remove. A failure leaves the count raised, but the whole parse is
      // given up then.
      if (++depth_ > 64 || !One(&e, values)) return false;
      --depth_;
      entries->push_back(std::move(e));
    }
    ++at_;
    return true;
  }

  bool One(Entry* e, bool values) {
    Word w;
    if (!Next(&w)) return false;
    if (Is(w, u"val")) {
      if (!values) return false;  // a value needs a key
      e->IsValue = true;
      if (!Next(&w)) return false;
    } else if (Is(w, u"NoRemove") || Is(w, u"ForceRemove")) {
      e->KeyMark = Is(w, u"NoRemove") ? Mark::NoRemove : Mark::ForceRemove;
      if (!Next(&w)) return false;
    }
    if (!w.Quoted && (w.Text == u"{" || w.Text == u"}" || w.Text == u"=")) return false;
    e->Name = w.Text;
    if (!Substitute(&e->Name, variables_, count_)) return false;
    // Tested after substitution, so a variable's text cannot make a key name empty or turn it into
    // a path. Value names are free of both limits.
    if (!e->IsValue && (e->Name.empty() || e->Name.find(u'\\') != std::u16string::npos)) return false;
    if (Peek(u"=")) {
      ++at_;
      Word type, value;
      if (!Next(&type) || !Next(&value) || type.Quoted) return false;
      if (!Substitute(&value.Text, variables_, count_)) return false;
      e->HasValue = true;
      if (type.Text == u"s") {
        e->Text = value.Text;
      } else if (type.Text == u"d") {
        e->Dword = true;
        if (!ParseNumber(value.Text, &e->Number)) return false;
      } else {
        return false;
      }
    } else if (e->IsValue) {
      return false;
    }
    // A brace after a value is left unread; the enclosing Block takes it for the next entry and
    // One refuses it, so values have no children.
    if (!e->IsValue && Peek(u"{")) return Block(&e->Children, true);
    return true;
  }

  std::vector<Word> words_;
  const RegistrarVariable* variables_;
  size_t count_;
  size_t at_ = 0;
  int depth_ = 0;
};

ErrorCode WriteValue(const PlatRegKey* key, const char16_t* name, const Entry& e) {
  return e.Dword ? PlatReg_WriteDword(key, name, e.Number) : PlatReg_WriteString(key, name, e.Text.c_str());
}

ErrorCode Install(const PlatRegKey* parent, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    ErrorCode r;
    if (e.IsValue) {
      r = WriteValue(parent, e.Name.c_str(), e);
    } else {
      // Deleting first clears what an earlier registration left in the key; on a first
      // registration it is simply not found.
      if (e.KeyMark == Mark::ForceRemove) {
        r = PlatReg_DeleteKey(parent, e.Name.c_str());
        if (r != ERR_NONE && r != ERR_FILE_NOT_FOUND) return r;
      }
      PlatRegKey key;
      r = PlatReg_OpenSubKey(parent, e.Name.c_str(), true, &key);
      if (r == ERR_NONE && e.HasValue) r = WriteValue(&key, u"", e);
      if (r == ERR_NONE) r = Install(&key, e.Children);
    }
    if (r != ERR_NONE) return r;
  }
  return ERR_NONE;
}

// An enumeration that ends at index 0 found nothing. Any other error counts as not empty, so the
// key is kept.
bool Empty(const PlatRegKey* key) {
  char16_t name[PLATREG_NAME_MAX];
  uint32_t type;
  return PlatReg_EnumKey(key, 0, name, PLATREG_NAME_MAX) == ERR_END_OF_FILE &&
         PlatReg_EnumValue(key, 0, name, PLATREG_NAME_MAX, &type) == ERR_END_OF_FILE;
}

ErrorCode Remove(const PlatRegKey* parent, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    ErrorCode r = ERR_NONE;
    if (e.IsValue) {
      r = PlatReg_DeleteValue(parent, e.Name.c_str());
    } else if (e.KeyMark == Mark::ForceRemove) {
      r = PlatReg_DeleteKey(parent, e.Name.c_str());
    } else {
      PlatRegKey key;
      r = PlatReg_OpenSubKey(parent, e.Name.c_str(), false, &key);
      // Children go first, because whether this key may go depends on what is left in it
      // afterwards.
      if (r == ERR_NONE) r = Remove(&key, e.Children);
      if (r == ERR_NONE && e.KeyMark == Mark::None) {
        if (e.HasValue) r = PlatReg_DeleteValue(&key, u"");
        if ((r == ERR_NONE || r == ERR_FILE_NOT_FOUND) && Empty(&key)) r = PlatReg_DeleteKey(parent, e.Name.c_str());
      }
    }
    // What is already gone needs no removing.
    if (r != ERR_NONE && r != ERR_FILE_NOT_FOUND) return r;
  }
  return ERR_NONE;
}

}  // namespace

ErrorCode Registrar_Run(const char16_t* script, const RegistrarVariable* variables, size_t count, bool install) {
  std::vector<Word> words;
  if (!script || !Split(script, &words)) return ERR_INVALID_DATA;
  std::vector<Root> roots;
  if (!Parser(std::move(words), variables, count).Script(&roots)) return ERR_INVALID_DATA;
  for (const Root& root : roots) {
    PlatRegKey top;
    const ErrorCode e = root.Classes ? PlatReg_OpenClassesKey(u"", true, &top) : PlatReg_OpenKey(root.Hive, u"", true, &top);
    if (e != ERR_NONE) return e;
    const ErrorCode r = install ? Install(&top, root.Keys) : Remove(&top, root.Keys);
    if (r != ERR_NONE) return r;
  }
  return ERR_NONE;
}
