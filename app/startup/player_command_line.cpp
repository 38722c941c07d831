// The player window's command line: words, options and media.
#include "app/startup/player_command_line.h"

#include "base/types.h"
#include "framework/object/context_charset.h"
#include "framework/object/node.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

namespace {

constexpr const char* kTooLong = "the word is too long for a path";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool Is(const std::u16string& word, const char16_t* option) { return Wcs_ICompare(word.c_str(), option) == 0; }

// Options that take the next word.
bool TakesWord(const std::u16string& word) { return Is(word, u"--skin") || Is(word, u"--batch"); }

// Neither a remote URL nor a network share: a folder may be meant.
bool MayBeFolder(const std::u16string& word) {
  if (word.size() >= 2 && word[0] == u'\\' && word[1] == u'\\') return false;
  bool remote = false;
  (void)Url_Scheme(word.c_str(), nullptr, 0, &remote);
  return !remote;
}

// The words as the sender wrote them: blanks separate; double quotes group
// and are dropped, and inside them a doubled quote stands for one.
std::vector<std::u16string> AllWords(const char16_t* text) {
  std::vector<std::u16string> words;
  if (!text) return words;
  const char16_t* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    std::u16string word;
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
      if (*p != u'"') {
        word += *p;
      } else if (quoted && p[1] == u'"') {
        word += u'"';
        ++p;
      } else {
        quoted = !quoted;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// A path buffer holds the word with its terminator.
bool FitsPath(const std::u16string& word) { return word.size() < MAXPATH; }

// Options come first: the first word that is none starts the media, and
// every word after it is media whatever it looks like (a file may be
// called "--skin").
bool IsMedia(const std::u16string& word) {
  return !TakesWord(word) && !Is(word, u"--install") && !Is(word, u"--uninstall");
}

}  // namespace

std::vector<std::u16string> PlayerCmd_Words(const char16_t* text, std::vector<std::u16string>* refused) {
  std::vector<std::u16string> words;
  for (std::u16string& word : AllWords(text)) {
    if (!FitsPath(word)) {
      if (refused) refused->push_back(std::move(word));
    } else {
      words.push_back(std::move(word));
    }
  }
  return words;
}

std::u16string PlayerCmd_Quote(const std::u16string& word) {
  bool quote = word.empty();
  for (char16_t c : word) quote = quote || IsBlank(c) || c == u'"';
  if (!quote) return word;
  std::u16string out(u"\"");
  for (char16_t c : word) {
    if (c == u'"') out += u'"';  // doubled inside the quotes
    out += c;
  }
  out += u'"';
  return out;
}

bool PlayerCmd_HasMedia(const char16_t* text) {
  const std::vector<std::u16string> words = AllWords(text);
  for (size_t i = 0; i < words.size(); ++i) {
    if (!TakesWord(words[i])) return true;
    ++i;  // the option's word
  }
  return false;
}

std::u16string PlayerCmd_SkinWord(const char16_t* text) {
  const std::vector<std::u16string> words = AllWords(text);
  std::u16string skin;
  for (size_t i = 0; i < words.size() && !IsMedia(words[i]); ++i)
    if (TakesWord(words[i])) {
      if (i + 1 < words.size() && Is(words[i], u"--skin") && FitsPath(words[i + 1])) skin = words[i + 1];
      ++i;
    }
  return skin;
}

int PlayerCmd_Run(PlayerCmdHost* host, const char16_t* text) {
  const std::vector<std::u16string> words = AllWords(text);
  int close = 0;
  bool options = true;
  bool firstMedia = true;
  int32_t index = 0;
  bool inserted = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::u16string& word = words[i];
    options = options && !IsMedia(word);
    if (options && (Is(word, u"--install") || Is(word, u"--uninstall"))) {
      host->Broadcast(Is(word, u"--install") ? EVENT_INSTALL : EVENT_UNINSTALL);
      close = 1;
      continue;
    }
    if (options && TakesWord(word)) {
      if (++i >= words.size()) break;
      if (!FitsPath(words[i])) {
        host->Refuse(words[i], kTooLong);
      } else if (Is(word, u"--batch")) {
        host->RunBatch(words[i].c_str());
      } else if (host->ChangeSkin(words[i].c_str())) {
        close = 1;
      }
      continue;
    }
    if (!FitsPath(word)) {
      host->Refuse(word, kTooLong);
      continue;
    }
    if (word.empty()) continue;
    const bool folder = MayBeFolder(word) && host->IsFolder(word.c_str());
    if (firstMedia) {
      firstMedia = false;
      host->ClearList();
      if (folder)
        host->OpenFolder(word.c_str());
      else
        host->ShowNow();
    }
    if (folder) continue;
    const int32_t next = host->Insert(index, word.c_str());
    if (next > index) inserted = true;
    if (next >= 0) index = next;
  }
  if (inserted && host->SelectFirst()) host->PlayWhenOpen();
  return close;
}

std::string PlayerCmd_RefusalText(Context* context, const std::u16string& word, const char* why) {
  std::u16string shown = word;
  if (shown.size() > 60) shown = shown.substr(0, 28) + u"..." + shown.substr(shown.size() - 28);
  std::string utf8(shown.size() * 3 + 1, '\0');
  Charset_ToUtf8(context, utf8.data(), utf8.size(), shown.c_str());
  utf8.resize(std::char_traits<char>::length(utf8.c_str()));
  return "Velmora: " + utf8 + ": " + why + "\n";
}
