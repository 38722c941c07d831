// The player window's command line: the text the program was started with,
// or one a second start handed over. Words are separated by blanks (space,
// TAB, CR, LF); double quotes group blanks into a word and are dropped, and
// inside them a doubled quote stands for one quote (PlayerCmd_Quote writes
// any word so). Options come first and are compared without regard to case:
//   --install, --uninstall     broadcast the event and close the window
//   --skin FILE                another skin: the window closes and the
//                              skin loop loads it
//   --batch NAME               run the skin's batch of that name
// Every other word is media, and so is every word after the first media
// word, whatever it looks like. The first one clears the playlist; a folder as
// the first media word opens the media dialog there; files and URLs are
// inserted in order, and the player plays the first once it is open.
//
// A word that a path buffer cannot hold (MAXPATH units with its terminator)
// is refused with a message and the others go on; it is never cut short,
// which would open another file.
//
// The hand-over from a second start can carry every option (a skin is code
// that runs, a batch changes settings): it is accepted only through the
// same-user socket of app/startup/startup.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Context;

// The words of a command line. Words too long for a path buffer go to
// *refused (may be NULL) instead of the list.
std::vector<std::u16string> PlayerCmd_Words(const char16_t* text, std::vector<std::u16string>* refused);

// The word as one word of a command line: as it is when it holds no blank
// and no quote and is not empty, else in double quotes with its quotes
// doubled.
std::u16string PlayerCmd_Quote(const std::u16string& word);

// True when the text holds any word besides --batch, --skin and the word
// after each (the playlist is then not restored from the previous run).
bool PlayerCmd_HasMedia(const char16_t* text);

// The word after the last --skin among the options, "" without one.
std::u16string PlayerCmd_SkinWord(const char16_t* text);

// What the command line acts on: the player, the desktop and the window.
class PlayerCmdHost {
 public:
  virtual ~PlayerCmdHost() = default;
  // EVENT_INSTALL or EVENT_UNINSTALL to every node.
  virtual void Broadcast(uint32_t event) = 0;
  // The desktop's Skin; true when it was changed and a reload requested.
  virtual bool ChangeSkin(const char16_t* file) = 0;
  virtual void RunBatch(const char16_t* name) = 0;
  // An existing local folder.
  virtual bool IsFolder(const char16_t* path) = 0;
  // ListCount = 0.
  virtual void ClearList() = 0;
  // CurrentDir = folder, then the media dialog opens there.
  virtual void OpenFolder(const char16_t* folder) = 0;
  // The window repaints at once (unless an open plays in full screen).
  virtual void ShowNow() = 0;
  // Inserts at index; answers the next index.
  virtual int32_t Insert(int32_t index, const char16_t* url) = 0;
  // ListCurr = 0; true when the player took it.
  virtual bool SelectFirst() = 0;
  // The player plays once the pending open completes (0xdc = 1).
  virtual void PlayWhenOpen() = 0;
  // A word that was refused, with the reason.
  virtual void Refuse(const std::u16string& word, const char* why) = 0;
};

// Runs the words of text on the host. Answers 1 when an option asks the
// window to close, else 0.
int PlayerCmd_Run(PlayerCmdHost* host, const char16_t* text);

// The refusal as one line for standard error: "Velmora: WORD: WHY\n", the
// word shortened to its first and last units when it is long.
std::string PlayerCmd_RefusalText(Context* context, const std::u16string& word, const char* why);
