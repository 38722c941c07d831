/*
 * Reads device profiles, text files of "key = value" lines, and compares the resulting
 * PlatDeviceProfile field by field. Most tests write such a file, fill a profile with
 * PlatDevice_HostProfile and then read the file over it. The error code and the fields are checked
 * separately, because a file with bad lines still applies its good ones. The last test goes
 * through VELMORA_DEVICE and the process-wide current profile, so it loads once more at its end
 * with the variable put back.
 */
#include "platform/os/device_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <string>

#include "tests/support/isolation.h"

namespace {

// Makes a string object so that EXPECT_EQ compares the characters and not two addresses. The text
// must be terminated and not null.
std::u16string Text(const char16_t* t) { return t; }

// The profile takes its Name from the file name without the extension, so tests that read this
// file expect "p".
std::string WriteProfile(const std::string& text) {
  const std::string path = testsupport::TempPath("p.device");
  testsupport::WriteFile(path, text);
  return path;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope; an empty one would still leave it set.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change below, since setenv and unsetenv may invalidate the storage that
    // getenv points into.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was unset before is unset again, not left empty.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DeviceProfile, EveryKeyIsRead) {
  // Set before the read because both card lines refer to it, once as $CARDS and once as ${CARDS}:
  // "$CARDS/sd" comes out as \mnt\cards\sd.
  ScopedEnv cards("CARDS", "/mnt/cards");
  const std::string path = WriteProfile(
      "# comment\n"
      "platform = Smartphone\n"
      "version = 4.21\n"
      "oem =  Maker Model 7  \n"
      "locale = DEU\n"
      "libraries = aygshell, note_prj\n"
      "missing = lineGetCallInfo SetPowerRequirement\n"
      "workarea_top = 0\n"
      "screen = 176x220x16\n"
      "green_bits = 5\n"
      "orientation = 270\n"
      "orientation_query = no\n"
      "display_power = no\n"
      "key_light = yes\n"
      "lines = 0x10 4\n"
      "windows = Windows\n"
      "documents = /home/u/My Documents\n"
      "card = Storage Card : $CARDS/sd\n"
      "card = CF : ${CARDS}/cf\n");
  PlatDeviceProfile p;
  PlatDevice_HostProfile(&p);
  ASSERT_EQ(PlatDevice_ReadProfile(path.c_str(), &p), ERR_NONE);
  EXPECT_EQ(Text(p.Name), u"p");
  EXPECT_EQ(p.TypeAnswer, PlatTypeAnswer::Text);
  EXPECT_EQ(Text(p.PlatformType), u"Smartphone");
  EXPECT_EQ(p.VersionMajor, 4);
  EXPECT_EQ(p.VersionMinor, 21);
  // Blanks around the value are dropped while those inside it stay.
  EXPECT_EQ(Text(p.OemInfo), u"Maker Model 7");
  EXPECT_EQ(Text(p.Locale), u"DEU");
  EXPECT_EQ(p.Libraries, PLATLIB_AYGSHELL | PLATLIB_NOTE_PRJ);
  // One bit for each PlatEntry, at the position of its enumerator. The 1 is widened to 64 bits
  // first, because shifting a plain int could not reach the upper positions.
  EXPECT_EQ(p.MissingEntries, (uint64_t{1} << static_cast<int>(PlatEntry::LineGetCallInfo)) |
                                  (uint64_t{1} << static_cast<int>(PlatEntry::SetPowerRequirement)));
  EXPECT_EQ(p.WorkAreaTop, 0);
  EXPECT_EQ(p.ScreenWidth, 176);
  EXPECT_EQ(p.ScreenHeight, 220);
  EXPECT_EQ(p.ScreenBits, 16);
  EXPECT_EQ(p.GreenBits, 5);
  EXPECT_EQ(p.Orientation, 270);
  EXPECT_FALSE(p.OrientationQuery);
  EXPECT_FALSE(p.DisplayPower);
  EXPECT_TRUE(p.KeyLight);
  // Stops the test here if the count is wrong, before the entries are looked at. The line mixes
  // hexadecimal and decimal: "0x10 4" gives 16 and 4.
  ASSERT_EQ(p.LineCount, 2);
  EXPECT_EQ(p.LineModes[0], 0x10u);
  EXPECT_EQ(p.LineModes[1], 4u);
  // A relative folder is the profile's own folder's.
  std::u16string windows;
  // Folders are held with backslashes, so the expected text is converted here. Widening byte by
  // byte is right only for an ASCII temporary path.
  for (char c : testsupport::TempDir() + "/Windows") windows += c == '/' ? u'\\' : static_cast<char16_t>(c);
  EXPECT_EQ(Text(p.WindowsFolder), windows);
  EXPECT_EQ(Text(p.DocumentsFolder), u"\\home\\u\\My Documents");
  ASSERT_EQ(p.CardCount, 2);  // the profile's cards replace the host's
  EXPECT_EQ(Text(p.Cards[0].Name), u"Storage Card");
  EXPECT_EQ(Text(p.Cards[0].Folder), u"\\mnt\\cards\\sd");
  EXPECT_EQ(Text(p.Cards[1].Folder), u"\\mnt\\cards\\cf");
}

TEST(DeviceProfile, BadLinesAreReportedAndTheRestCounts) {
  const std::string path = WriteProfile(
      "version = 4.2x\n"
      "screen = 240x320x15\n"
      "colour = blue\n"
      "no equals sign\n"
      "platform_error = denied\n"
      "missing = RedrawWindow NoSuchEntry\n"
      "version = 3.00\n");
  PlatDeviceProfile p;
  PlatDevice_HostProfile(&p);
  EXPECT_EQ(PlatDevice_ReadProfile(path.c_str(), &p), ERR_INVALID_DATA);
  EXPECT_EQ(p.TypeAnswer, PlatTypeAnswer::AccessDenied);
  // The first version line, "4.2x", is refused without ending the read, so the later "3.00"
  // decides.
  EXPECT_EQ(p.VersionMajor, 3);
  EXPECT_EQ(p.VersionMinor, 0);
  EXPECT_EQ(p.ScreenBits, 32);     // the host's, kept
  EXPECT_EQ(p.MissingEntries & (uint64_t{1} << static_cast<int>(PlatEntry::RedrawWindow)), 0u);  // the line was refused whole
  // A file that is not there has its own code, apart from the one for a file with bad lines.
  EXPECT_EQ(PlatDevice_ReadProfile(testsupport::TempPath("none.device").c_str(), &p), ERR_FILE_NOT_FOUND);
}

// A line that is not understood is logged escaped and cut: a binary file
// named as the profile writes no control bytes to the terminal.
TEST(DeviceProfile, ABinaryLineIsLoggedEscapedAndCut) {
  std::string binary = "oem = \x1b]0;owned\x07\x1b[2J";
  for (int i = 0; i < 600; ++i) binary += static_cast<char>(i % 256 == '\n' ? 1 : i % 256);
  const std::string path = WriteProfile(binary + "\nversion = 3.00\n");
  PlatDeviceProfile p;
  PlatDevice_HostProfile(&p);
  // Capturing starts just before the read, so the log holds what the read writes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlatDevice_ReadProfile(path.c_str(), &p), ERR_INVALID_DATA);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.VersionMajor, 3);
  // Unprintable bytes appear as \x and two hex digits. The final \x00\x01 are the first two bytes
  // added by the loop above.
  ASSERT_NE(log.find("line 1 not understood: oem = \\x1b]0;owned\\x07\\x1b[2J\\x00\\x01"), std::string::npos) << log;
  // The last byte is exempt, which allows for a closing line feed. Writing i + 1 < size also keeps
  // an empty log from wrapping around below zero.
  for (size_t i = 0; i + 1 < log.size(); ++i)
    EXPECT_TRUE(log[i] >= 0x20 && log[i] < 0x7f) << "byte " << i << " of the log is " << int(uint8_t(log[i]));
  // The line is over 600 bytes long and escapes take four characters each, so only a cut line
  // stays under this limit.
  EXPECT_LT(log.size(), 400u);
}

// The game display library's line: its properties and where it lies.
TEST(DeviceProfile, TheGameDisplayLibraryIsDescribed) {
  // Want lists the members of PlatDeviceGx in their declared order, so reordering that struct
  // means reordering these rows. An empty Want means no device: it is expected for "none" and also
  // after a refused line, which must not leave half of its values behind.
  struct Case {
    const char* Line;
    bool Read;
    PlatDeviceGx Want;
  } const cases[] = {
      {"gx = 240x320x16 -640 2 0x80 dram windows", true, {true, true, true, 240, 320, 16, -640, 2, 0x80}},
      {"gx = 240x320x16 0 -480 0x80", true, {true, false, false, 240, 320, 16, 0, -480, 0x80}},
      {"gx = 0x0x0 0 0 0", true, {true, false, false, 0, 0, 0, 0, 0, 0}},  // zero properties are a device too
      {"gx = none", true, {}},
      {"gx = 240x320x16 2 480", false, {}},
      {"gx = 240x320x16 2 480 0x80 fast", false, {}},
      {"gx = 240x320 2 480 0x80", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const std::string path = WriteProfile(std::string(c.Line) + "\n");
    PlatDeviceProfile p;
    PlatDevice_HostProfile(&p);
    EXPECT_EQ(PlatDevice_ReadProfile(path.c_str(), &p), c.Read ? ERR_NONE : ERR_INVALID_DATA);
    EXPECT_EQ(p.Gx.Present, c.Want.Present);
    EXPECT_EQ(p.Gx.Dram, c.Want.Dram);
    EXPECT_EQ(p.Gx.WindowsOnly, c.Want.WindowsOnly);
    EXPECT_EQ(p.Gx.Width, c.Want.Width);
    EXPECT_EQ(p.Gx.Height, c.Want.Height);
    EXPECT_EQ(p.Gx.Bits, c.Want.Bits);
    EXPECT_EQ(p.Gx.PitchX, c.Want.PitchX);
    EXPECT_EQ(p.Gx.PitchY, c.Want.PitchY);
    EXPECT_EQ(p.Gx.Format, c.Want.Format);
  }
}

// A profile that never ends (/dev/zero) or holds an endless line is read
// no further than its cap: the lines before count, the rest is refused.
TEST(DeviceProfile, EndlessProfilesAndLinesAreCut) {
  // One character over the limit, the shortest line that must be refused for its length.
  const std::string longLine = std::string(PLATDEV_LINE_MAX + 1, 'x');
  // The order matters. The version after the long line shows that reading goes on with the next
  // line. The run of '#' alone fills the whole cap, so the last oem line lies beyond it and would
  // replace "First" if it were read.
  const std::string big = "oem = First\n" + longLine + "\nversion = 3.00\n" + std::string(PLATDEV_PROFILE_MAX, '#') +
                          "\noem = Past the cap\n";
  const struct {
    const char* Name;
    std::string Path;
  } cases[] = {{"zeros", "/dev/zero"}, {"long", WriteProfile(big)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PlatDeviceProfile p;
    PlatDevice_HostProfile(&p);
    EXPECT_EQ(PlatDevice_ReadProfile(c.Path.c_str(), &p), ERR_INVALID_DATA);
    // The zeros contain no line that could count, so for them the error code and the return itself
    // are the whole check.
    if (c.Path != "/dev/zero") {
      EXPECT_EQ(Text(p.OemInfo), u"First");
      EXPECT_EQ(p.VersionMajor, 3);
    }
  }
}

TEST(DeviceProfile, TheHostIsADesktopWithTheLocalesLanguage) {
  const struct {
    const char* Locale;
    const char16_t* Abbreviation;
  } cases[] = {
      {"de_DE.UTF-8", u"DE"}, {"pt_BR.UTF-8", u"PTB"}, {"pt_PT", u"PT"}, {"zh_TW.UTF-8", u"CHT"},
      {"zh_CN.UTF-8", u"CHS"}, {"ja_JP.UTF-8", u"JPN"}, {"fr", u"FR"},    {"C.UTF-8", u""},
      {"POSIX", u""},
  };
  // Both take precedence over LANG in the usual locale rules, so they are removed to let LANG
  // decide in the loop.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  for (const auto& c : cases) {
    // Lives for one round of the loop, so LANG has its former value again when the next case
    // starts. The region matters where a language has several abbreviations: pt_BR gives PTB,
    // pt_PT gives PT.
    ScopedEnv lang("LANG", c.Locale);
    PlatDeviceProfile p;
    PlatDevice_HostProfile(&p);
    EXPECT_EQ(Text(p.Locale), c.Abbreviation) << c.Locale;
  }
  PlatDeviceProfile p;
  PlatDevice_HostProfile(&p);
  EXPECT_TRUE(p.Desktop);
  EXPECT_NE(Text(p.PlatformType), u"PocketPC");  // a plain system
  // Both parts in one figure: 5 * 100 + 2 stands for version 5.2.
  EXPECT_EQ(p.VersionMajor * 100 + p.VersionMinor, 502);
  EXPECT_FALSE(p.Libraries & PLATLIB_AYGSHELL);  // no soft keys, menu bars of the shell
  EXPECT_EQ(p.WorkAreaTop, 0);
  EXPECT_EQ(p.LineCount, 0);
}

// A profile names a handheld: read over the desktop host it is a Pocket PC
// with its shell unless it says otherwise.
TEST(DeviceProfile, AProfileIsAPocketPcUnlessItSaysDesktop) {
  // Each text has a single line, so the other values checked are what a profile gets by default.
  // "desktop = yes" changes the Desktop flag alone: platform, libraries and work area remain those
  // of the Pocket PC.
  for (const auto& [text, desktop] : {std::pair{"version = 4.21\n", false}, std::pair{"desktop = yes\n", true}}) {
    SCOPED_TRACE(text);
    PlatDeviceProfile p;
    PlatDevice_HostProfile(&p);
    ASSERT_EQ(PlatDevice_ReadProfile(WriteProfile(text).c_str(), &p), ERR_NONE);
    EXPECT_EQ(p.Desktop, desktop);
    EXPECT_EQ(Text(p.PlatformType), u"PocketPC");
    EXPECT_EQ(p.Libraries, PLATLIB_AYGSHELL | PLATLIB_CESHELL);
    EXPECT_EQ(p.WorkAreaTop, 26);
  }
}

TEST(DeviceProfile, LoadFollowsVelmoraDevice) {
  const std::string path = WriteProfile("oem = Test Device\n");
  {
    // The inner blocks end each setting before the next begins.
    ScopedEnv device("VELMORA_DEVICE", path.c_str());
    PlatDevice_Load();
    EXPECT_EQ(Text(PlatDevice_Current()->OemInfo), u"Test Device");
    EXPECT_EQ(Text(PlatDevice_Current()->Name), u"p");
  }
  {
    // The temporary string may go at the end of this statement, because setenv copies the value
    // and ScopedEnv keeps only the name.
    ScopedEnv device("VELMORA_DEVICE", testsupport::TempPath("missing.device").c_str());
    PlatDevice_Load();  // unreadable: the host stands in
    EXPECT_EQ(Text(PlatDevice_Current()->Name), u"host");
  }
  // The current profile outlives the test, so it is loaded again without the test's settings.
  // Expecting "host" requires that VELMORA_DEVICE was not naming a readable profile beforehand.
  PlatDevice_Load();
  EXPECT_EQ(Text(PlatDevice_Current()->Name), u"host");
}

}  // namespace
