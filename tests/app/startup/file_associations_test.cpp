// FileAssociations: the store's association keys with their backups and
// the desktop's defaults, checked through xdg-mime itself, in XDG folders
// of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup/file_associations.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/registry_store.h"
#include "tests/support/isolation.h"

namespace {

// These ids serve twice: as class ids in kMediaClasses, and as the property ids under which the
// associations node reads and writes each type's on/off state. Set(kMp3, 1) turns the whole MP3
// class on.
constexpr FourCC kMp3 = FOURCC("TMP3");
constexpr FourCC kOgg = FOURCC("TOGG");
constexpr FourCC kRtsp = FOURCC("TRTP");
constexpr FourCC kWeb = FOURCC("TWEB");
constexpr FourCC kFeed = FOURCC("TFED");

// Several class definitions in one array, each closed by its own MetaEnd. Each one but the last
// passes true there, so a definition added at the end has to move that pattern along.
const MetaEntry kMediaClasses[] = {
    MetaClass(kMp3), MetaText(CTEXT_NAME, u"MP3 Audio (MPEG)"), MetaText(CTEXT_EXTENSIONS, u"mp3:A"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0055,audio/mpeg"), MetaEnd(FOURCC("FMTM"), true),
    MetaClass(kOgg), MetaText(CTEXT_NAME, u"Ogg Vorbis"), MetaText(CTEXT_EXTENSIONS, u"ogg:A"),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/ogg"), MetaEnd(FOURCC("FMTM"), true),
    MetaClass(kRtsp), MetaText(CTEXT_NAME, u"RTSP"), MetaText(CTEXT_SCHEMES, u"rtsp"), MetaEnd(FOURCC("FMTM"), true),
    MetaClass(kWeb), MetaText(CTEXT_NAME, u"Web"), MetaText(CTEXT_SCHEMES, u"http,tcp"), MetaEnd(FOURCC("FMTM"), true),
    // Schemes and types that other programs open, which the program also
    // reads.
    MetaClass(FOURCC("TSEC")), MetaText(CTEXT_NAME, u"Secure web"), MetaText(CTEXT_SCHEMES, u"https"),
    MetaEnd(FOURCC("FMTM"), true),
    MetaClass(FOURCC("TFIL")), MetaText(CTEXT_NAME, u"Files"), MetaText(CTEXT_SCHEMES, u"file"),
    MetaEnd(FOURCC("FMTM"), true),
    MetaClass(FOURCC("TRES")), MetaText(CTEXT_NAME, u"Inside"), MetaText(CTEXT_SCHEMES, u"res,urlpart,udp,stcp"),
    MetaEnd(FOURCC("FMTM"), true),
    MetaClass(kFeed), MetaText(CTEXT_NAME, u"Feed"), MetaText(CTEXT_EXTENSIONS, u"rss:P"),
    MetaText(CTEXT_CONTENT_TYPES, u"application/rss+xml,application/xml"), MetaEnd(FOURCC("FMTM")),
};

// Given to Context_Start as the registration callback in place of the program's own class list, so
// the test's results depend on these few media classes and not on the formats the player has.
void Register(Context* context) {
  Class_Register(context, kMediaClasses, nullptr);
  Class_Register(context, g_FileAssociationsClass, nullptr);
}

// Returns what the command prints on standard output, without trailing newlines. The exit status
// is dropped, so a command that fails silently and one that prints nothing both give "". Callers
// that need the status or the error text add "2>&1; echo $?" to the command.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each test gets a fresh context and works through the associations singleton in it. The checks
// then look from outside, at the registry store and at xdg-mime's answers, as well as at the
// node's own state.
class FileAssociationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool only skips the test on a developer's machine but fails it under CI, where a
    // skip could go unnoticed. Both ways leave SetUp before context_ is set.
    if (Shell("command -v xdg-mime").empty()) {
      if (testsupport::UnderCi()) FAIL() << "xdg-mime (xdg-utils) is not installed";
      GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    }
    // Only the test's folders: no desktop session, no system applications.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_SESSION_DESKTOP"})
      unsetenv(name);
    // Points the system-wide search at a folder of the test's own, so that applications installed
    // on the machine cannot answer a query. XDG_DATA_HOME, read next, must already be set.
    setenv("XDG_DATA_DIRS", testsupport::TempPath("system").c_str(), 1);
    applications_ = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    Shell("mkdir -p '" + applications_ + "'");
    // Another player that opens the same types (xdg-mime answers only
    // entries whose program exists).
    ASSERT_TRUE(testsupport::WriteFile(applications_ + "/other.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\n"
                                       "MimeType=x-scheme-handler/rtsp;\n"));
    // The program's own entry, without types: a default the test removes
    // is not answered by a fallback to it.
    ASSERT_TRUE(testsupport::WriteFile(applications_ + "/velmora.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Velmora\nExec=/bin/true %U\n"));
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, Register), ERR_NONE);
    assoc_ = Node_FindSingleton(context_, ASSOCIATIONS_CLASS);
    ASSERT_NE(assoc_, nullptr);
    // The path goes into the open command as it stands, so it has to be set before a type is
    // turned on.
    Assoc_SetModulePath(assoc_, u"\\opt\\velmora\\velmora");
  }
  // Also runs when SetUp skipped or failed early, hence the null check. It leaves context_
  // unchanged, so a test that calls it directly must assign a new context at once, or the old one
  // is destroyed twice.
  void TearDown() override {
    if (context_) Context_Destroy(context_);
  }

  // Gives the id of the desktop entry, such as "other.desktop", or "" when nothing opens the type.
  static std::string Default(const std::string& type) { return Shell("xdg-mime query default " + type); }
  static void SetDefault(const std::string& id, const std::string& type) {
    Shell("xdg-mime default " + id + " " + type);
  }
  // A value of the classes root; "<none>" when missing.
  static std::u16string Value(const std::u16string& key, const std::u16string& name) {
    // A missing key and a missing value give the same answer, while a value that exists but is
    // empty gives "". The tests rely on that difference, for instance to tell an empty backup from
    // a removed one. An empty name reads the key's default value.
    PlatRegKey k;
    char16_t text[MAXPATH];
    if (PlatReg_OpenClassesKey(key.c_str(), false, &k) != ERR_NONE ||
        PlatReg_ReadString(&k, name.c_str(), text, MAXPATH) != ERR_NONE)
      return u"<none>";
    return text;
  }
  // The assertions need a void function and leave only this helper when they fail; the calling
  // test goes on.
  static void Write(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    PlatRegKey k;
    ASSERT_EQ(PlatReg_OpenClassesKey(key.c_str(), true, &k), ERR_NONE);
    ASSERT_EQ(PlatReg_WriteString(&k, name.c_str(), text.c_str()), ERR_NONE);
  }
  // Another program takes mp3 over, in the store and on the desktop.
  static void OtherOwnsMp3() {
    Write(u".mp3", u"", u"Other.mp3");
    Write(u"Other.mp3\\Shell\\Open\\Command", u"", u"other \"%1\"");
    Write(u"Other.mp3\\Shell\\Open", u"FriendlyAppName", u"Other");
    // other.desktop lists only the rtsp scheme among its types, so it opens audio/mpeg only
    // through this explicit default.
    SetDefault("other.desktop", "audio/mpeg");
  }
  int32_t Get(FourCC id) { return Node_GetInt(assoc_, id); }
  // Asserts success, so a test that expects a refusal has to call Node_SetInt itself.
  void Set(FourCC id, int32_t value) { ASSERT_EQ(Node_SetInt(assoc_, id, value), ERR_NONE); }

  std::string applications_;
  Context* context_ = nullptr;
  // Belongs to context_, and must be fetched again whenever the context is replaced.
  Node* assoc_ = nullptr;
};

TEST_F(FileAssociationsTest, TurningATypeOnAndOffKeepsAndRestoresThePreviousOwner) {
  struct Case {
    const char* What;
    bool OtherBefore;     // another program owns mp3 before it is turned on
    bool OtherMeanwhile;  // another program takes it over while it is on
    // The default value of .mp3 once the type is off again.
    std::u16string StoreAfter;
    std::u16string BackupWhileOn;
    std::string DesktopAfter;
  } cases[] = {
      {"backed up and restored", true, false, u"Other.mp3", u"Other.mp3", "other.desktop"},
      {"an empty backup", false, false, u"", u"", ""},
      {"taken over meanwhile", false, true, u"Other.mp3", u"", "other.desktop"},
  };
  // Each case starts without a store and without desktop defaults: the context in use is
  // destroyed, both files are deleted, and a new context is made. On a first pass the files may
  // not exist, so the results of remove are ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TearDown();
    std::remove((std::string(std::getenv("XDG_CONFIG_HOME")) + "/mimeapps.list").c_str());
    std::remove(std::getenv("VELMORA_REGISTRY"));
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, Register), ERR_NONE);
    assoc_ = Node_FindSingleton(context_, ASSOCIATIONS_CLASS);
    Assoc_SetModulePath(assoc_, u"\\opt\\velmora\\velmora");
    if (c.OtherBefore) OtherOwnsMp3();

    Set(kMp3, 1);
    EXPECT_EQ(Get(kMp3), 1);
    // The program id is the extension in capitals followed by FILE: mp3 gives MP3FILE, ogg gives
    // OGGFILE.
    EXPECT_EQ(Value(u".mp3", u""), u"MP3FILE");
    // With no owner before, the backup is still written, as an empty text.
    EXPECT_EQ(Value(u".mp3", u"Velmora.bak"), c.BackupWhileOn);
    // The class name is "MP3 Audio (MPEG)"; the part in parentheses is left out of the
    // description.
    EXPECT_EQ(Value(u"MP3FILE", u""), u"MP3 Audio");
    EXPECT_EQ(Value(u"MP3FILE\\Shell\\Open\\Command", u""), u"\\opt\\velmora\\velmora \"%1\"");
    EXPECT_EQ(Default("audio/mpeg"), "velmora.desktop");

    if (c.OtherMeanwhile) OtherOwnsMp3();
    // Turning off restores the backup only while the type is still the program's. In the third
    // case .mp3 already says Other.mp3, so that owner stays and the empty backup is left behind;
    // in the other two the backup is used and removed.
    Set(kMp3, 0);
    EXPECT_EQ(Get(kMp3), 0);
    EXPECT_EQ(Value(u".mp3", u""), c.StoreAfter);
    EXPECT_EQ(Value(u".mp3", u"Velmora.bak"), c.OtherMeanwhile ? u"" : u"<none>");
    EXPECT_EQ(Default("audio/mpeg"), c.DesktopAfter);
  }
}

TEST_F(FileAssociationsTest, AModulePathWithABlankIsQuotedInTheOpenCommand) {
  // Only the program's path gains quotes when it holds a blank; the "%1" argument is quoted in
  // both cases.
  for (const auto& [path, command] : {std::pair<std::u16string, std::u16string>{u"\\opt\\my apps\\velmora",
                                                                                u"\"\\opt\\my apps\\velmora\" \"%1\""},
                                      {u"\\opt\\velmora\\velmora", u"\\opt\\velmora\\velmora \"%1\""}}) {
    Assoc_SetModulePath(assoc_, path.c_str());
    Set(kOgg, 1);
    EXPECT_EQ(Value(u"OGGFILE\\Shell\\Open\\Command", u""), command);
    EXPECT_EQ(Get(kOgg), 1);
    // Turned off so that the next round writes the command anew with its own path.
    Set(kOgg, 0);
  }
}

TEST_F(FileAssociationsTest, SchemesOfTheWebAndSocketsAreNotListedButRtspIs) {
  // The class id also selects the property whose flags are read; TFLAG_SETTING is the bit that
  // marks a type as listed.
  EXPECT_NE(Node_Meta(assoc_, kRtsp, META_TYPE) & TFLAG_SETTING, 0u);
  EXPECT_EQ(Node_Meta(assoc_, kWeb, META_TYPE) & TFLAG_SETTING, 0u);
  EXPECT_NE(Node_Meta(assoc_, kMp3, META_TYPE) & TFLAG_SETTING, 0u);
  // A scheme taken goes to the desktop and to the URL protocol handler.
  Set(kRtsp, 1);
  EXPECT_EQ(Get(kRtsp), 1);
  EXPECT_EQ(Default("x-scheme-handler/rtsp"), "velmora.desktop");
  EXPECT_EQ(Value(u"PROTOCOLS\\Handler\\rtsp", u"CLSID"), ASSO_HANDLER_CLSID);
  EXPECT_EQ(Value(u"rtsp", u""), u"URL:rtsp protocol");
  Set(kRtsp, 0);
  EXPECT_EQ(Get(kRtsp), 0);
  EXPECT_EQ(Value(u"PROTOCOLS\\Handler\\rtsp", u"CLSID"), u"");
  // Not a media class: refused.
  EXPECT_EQ(Node_SetInt(assoc_, FOURCC("ASSO"), 1), ERR_INVALID_PARAM);
}

TEST_F(FileAssociationsTest, ATypeTurnedOnBeforeAnyInstallationMakesTheDesktopEntry) {
  // Takes away the entry SetUp wrote, so that turning the type on has to create one.
  std::remove((applications_ + "/velmora.desktop").c_str());
  Set(kOgg, 1);
  EXPECT_EQ(Default("audio/ogg"), "velmora.desktop");
  // The output is exactly "0" only when the validator succeeds and prints no message at all. The
  // tool must be installed as well, since a missing one does not give 0.
  EXPECT_EQ(Shell("desktop-file-validate '" + applications_ + "/velmora.desktop' 2>&1; echo $?"), "0");
  EXPECT_EQ(Get(kOgg), 1);
}

TEST_F(FileAssociationsTest, InstallKeepsOtherOwnersTypesAndUninstallGivesBackOnlyItsOwn) {
  OtherOwnsMp3();
  ASSERT_EQ(Node_Set(assoc_, EVENT_INSTALL, nullptr, 0), ERR_NONE);
  // mp3 keeps its owner; the program is listed as able to open it.
  EXPECT_EQ(Get(kMp3), 0);
  EXPECT_EQ(Value(u".mp3", u""), u"Other.mp3");
  EXPECT_EQ(Default("audio/mpeg"), "other.desktop");
  // The program id is listed as a value name with an empty text, so "" means present here.
  EXPECT_EQ(Value(u".mp3\\OpenWithProgIds", u"Velmora.AssocFile.mp3"), u"");
  const std::string entry = testsupport::ReadFile(applications_ + "/velmora.desktop");
  EXPECT_NE(entry.find("audio/mpeg;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("x-scheme-handler/rtsp;"), std::string::npos) << entry;
  // The closing semicolon keeps a search for http from matching https.
  EXPECT_EQ(entry.find("x-scheme-handler/http;"), std::string::npos) << entry;
  EXPECT_EQ(Shell("desktop-file-validate '" + applications_ + "/velmora.desktop' 2>&1; echo $?"), "0");
  // What nobody opened is taken.
  EXPECT_EQ(Get(kOgg), 1);
  EXPECT_EQ(Default("audio/ogg"), "velmora.desktop");

  // Another program takes ogg's program id over before the uninstallation:
  // its name stays.
  Write(u"OGGFILE\\Shell\\Open", u"FriendlyAppName", u"Other");
  ASSERT_EQ(Node_Set(assoc_, EVENT_UNINSTALL, nullptr, 0), ERR_NONE);
  EXPECT_EQ(Get(kOgg), 0);
  EXPECT_EQ(Value(u"OGGFILE\\Shell\\Open", u"FriendlyAppName"), u"Other");
  EXPECT_EQ(Value(u".mp3", u""), u"Other.mp3");
  // The program id made for "open with" is gone, although mp3 itself never changed hands.
  EXPECT_EQ(Value(u"Velmora.AssocFile.mp3", u""), u"<none>");
  EXPECT_EQ(Default("audio/mpeg"), "other.desktop");
  EXPECT_EQ(Default("audio/ogg"), "");
}

// Installation in a fresh home takes the media types and the program's own
// media schemes that nobody opens, never a scheme or type of the web, of
// files or of the program's insides, and says what it took.
TEST_F(FileAssociationsTest, InstallTakesOnlyMediaTypesAndOwnSchemesAndSaysSo) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(Node_Set(assoc_, EVENT_INSTALL, nullptr, 0), ERR_NONE);
  // Pushes text still buffered by stdio into the capture before it is read.
  std::fflush(stdout);
  const std::string said = testing::internal::GetCapturedStdout();
  const std::string list = testsupport::ReadFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/mimeapps.list");
  for (const char* taken : {"audio/mpeg=velmora.desktop", "audio/ogg=velmora.desktop",
                            "application/rss+xml=velmora.desktop"}) {
    EXPECT_NE(list.find(taken), std::string::npos) << taken << "\n" << list;
    // Cuts the entry at the equals sign, so "audio/mpeg=velmora.desktop" is looked for in the
    // message as "audio/mpeg".
    EXPECT_NE(said.find(std::string(taken).substr(0, std::string(taken).find('='))), std::string::npos) << said;
  }
  // rtsp has a program of its own here.
  EXPECT_EQ(Default("x-scheme-handler/rtsp"), "other.desktop");
  // A type left to another program is reported with that program's entry in parentheses.
  EXPECT_NE(said.find("x-scheme-handler/rtsp (other.desktop)"), std::string::npos) << said;
  const std::string entry = testsupport::ReadFile(applications_ + "/velmora.desktop");
  // application/xml comes from the same class as application/rss+xml, which is taken above, so the
  // choice is made for each type and not for a whole class.
  for (const char* never : {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file",
                            "x-scheme-handler/tcp", "x-scheme-handler/udp", "x-scheme-handler/res",
                            "x-scheme-handler/urlpart", "x-scheme-handler/stcp", "application/xml"}) {
    EXPECT_EQ(list.find(std::string(never) + "="), std::string::npos) << never << "\n" << list;
    EXPECT_EQ(entry.find(std::string(never) + ";"), std::string::npos) << never << "\n" << entry;
    EXPECT_EQ(Default(never), "") << never;
  }
  // The three are audio/mpeg, audio/ogg and application/rss+xml. The rtsp scheme is not counted,
  // as it stays with other.desktop.
  EXPECT_NE(said.find("Velmora: now the default application of 3 types"), std::string::npos) << said;
}

}  // namespace
