// The playlist readers and writers (ASX, PLS, M3U) driven as the player
// drives them: a node of the class, the stream attached, entries read until
// the end; and lists written through a class and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/readers/playlist_format.h"
#include "engine/graph/probe.h"
#include "formats/playlist.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "platform/os/path.h"
#include "tests/support/isolation.h"

namespace {

// Checks what the playlist and feed classes make of fixed input: the entries read, the tags
// reported, the class chosen for a name and its content, and the exact text written. Read creates
// a node, Attach gives it the probe bytes, the tag hook and last the stream, ReadAll collects
// entries, and Detach takes the stream away before node and stream are let go. Write goes the
// other way into a memory stream, so its text can be handed back to Read. Tags gather in the
// fixture and are not cleared between reads, so a test that counts them does so before it reads
// again.
struct Entry {
  std::u16string Url;
  std::u16string Title;
  Tick Length = TICK_NOT_SET;
  bool operator==(const Entry&) const = default;
};

// Lets a failed comparison show entries as text. Each UTF-16 unit is cut to one char, so U+20AC
// comes out as the byte AC: good enough for a message, not for comparing.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  std::string url(e.Url.begin(), e.Url.end()), title(e.Title.begin(), e.Title.end());
  return out << "{" << url << ", " << title << ", " << e.Length << "}";
}

// One report to the tag hook. Entry is -1 for the list or feed itself, otherwise the zero-based
// index of the item.
struct Tag {
  FourCC Id;
  int32_t Entry;
  std::u16string Text;
};

// Binary mode keeps line ends and non-ASCII bytes as they are in the file. A file that can't be
// opened gives an empty string, so it shows up as missing entries and not as an open error.
std::string FileBytes(const std::string& name) {
  std::ifstream in(testsupport::DataDir() + "/playlists/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A reader class that plays "audio/mpeg", as feeds' enclosures need one.
const MetaEntry kAudioReaderClass[] = {
    MetaClass(FOURCC("TAUD")),
    MetaSize<Demuxer>(),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/mpeg"),
    MetaEnd(FORMAT_CLASS),
};

class PlaylistTest : public testing::Test {
 protected:
  void SetUp() override {
    ctx_ = Context_Create(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_FileStreamClass, g_DemuxerClass,
                                   kAudioReaderClass, g_PlaylistFormatClass, g_AsxPlaylistClass, g_PlsPlaylistClass,
                                   g_M3uPlaylistClass, g_RssFeedClass})
      Class_Register(ctx_, block, nullptr);
    Probe_Install(ctx_);
  }
  void TearDown() override { Context_Destroy(ctx_); }

  // Plain callback for the hook set in Attach, whose data pointer is the fixture. A null text is
  // stored as an empty one, since a u16string can't be built from null.
  static void OnTag(void* data, FourCC id, int32_t entry, const char16_t* text) {
    static_cast<PlaylistTest*>(data)->tags_.push_back({id, entry, text ? text : u""});
  }

  // Attaches a memory stream over bytes (after feeding the first `fed` of
  // them as the player hands over its probe bytes); answers the set's result.
  ErrorCode Attach(PlaylistFormat* list, const std::string& bytes, size_t fed = 0) {
    // The stream is given a pointer into this copy, not into the argument, which is often a
    // temporary of the caller. The copy must stay unchanged until Detach has closed the stream.
    bytes_ = bytes;
    auto* stream = reinterpret_cast<Stream*>(Node_Create(ctx_, FOURCC("MEMS")));
    EXPECT_NE(stream, nullptr);
    streams_.push_back(stream);
    // The stream holds only what was not fed: with fed = 20 it begins at byte 20, and the first 20
    // bytes reach the list through PLAYLIST_PROBE_DATA alone.
    EXPECT_EQ(Node_Set(&stream->Base, STREAM_BLOCK, bytes_.data() + fed, bytes_.size() - fed), ERR_NONE);
    if (fed) {
      EXPECT_EQ(Node_Set(&list->Base, PLAYLIST_PROBE_DATA, bytes_.data(), fed), ERR_NONE);
    }
    // Probe bytes and hook go in before the stream, because setting the stream is the step that
    // can already judge the content; its result is what the caller gets.
    const MetaHook hook{OnTag, this, 0};
    EXPECT_EQ(Node_Set(&list->Base, PLAYLIST_META, &hook, sizeof(hook)), ERR_NONE);
    Node* node = &stream->Base;
    return Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node));
  }

  // Any answer but ERR_NONE ends the list, so a read error and the normal end look the same here.
  // The guard stops a reader that never reports an end after 100 entries instead of hanging the
  // test.
  std::vector<Entry> ReadAll(PlaylistFormat* list) {
    std::vector<Entry> entries;
    char16_t url[PLAYLIST_URL_SIZE], title[PLAYLIST_TITLE_SIZE];
    Tick length = 0;
    for (int guard = 0; guard < 100; ++guard) {
      if (list->ReadEntry(list, url, PLAYLIST_URL_SIZE, title, PLAYLIST_TITLE_SIZE, &length) != ERR_NONE) break;
      entries.push_back({url, title, length});
    }
    return entries;
  }

  // A refused stream gives an empty result, just as a list without entries does; a test that must
  // tell them apart calls Attach itself. Detach runs in both cases.
  std::vector<Entry> Read(FourCC id, const std::string& bytes, size_t fed = 0) {
    auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(ctx_, id));
    EXPECT_NE(list, nullptr);
    if (!list) return {};
    std::vector<Entry> entries;
    if (Attach(list, bytes, fed) == ERR_NONE) entries = ReadAll(list);
    Detach(list);
    return entries;
  }

  // The order matters: the list gives up its stream, then is released, and only then are the
  // streams closed, so it never holds a closed one. It also serves after a refused Attach, as the
  // stream was recorded before it was offered.
  void Detach(PlaylistFormat* list) {
    Node* none = nullptr;
    (void)Node_Set(&list->Base, PLAYLIST_STREAM, &none, sizeof(none));
    Node_Release(&list->Base);
    for (Stream* s : streams_) Stream_Close(s);
    streams_.clear();
  }

  std::string Write(FourCC id, const std::vector<Entry>& entries) {
    auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(ctx_, id));
    auto* out = reinterpret_cast<MemoryOutputStream*>(Node_Create(ctx_, MEMORY_OUTPUT_CLASS));
    EXPECT_TRUE(list && out);
    if (!list || !out) return {};
    Node* node = &out->Base.Base;
    EXPECT_EQ(Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node)), ERR_NONE);
    for (const Entry& e : entries) EXPECT_EQ(list->WriteEntry(list, e.Url.c_str(), e.Title.c_str(), e.Length), ERR_NONE);
    // A null URL marks the end of the list. Text that depends on the whole list, such as the entry
    // count in PLS, can't be known before this call.
    EXPECT_EQ(list->WriteEntry(list, nullptr, nullptr, 0), ERR_NONE);
    Node* none = nullptr;
    (void)Node_Set(&list->Base, PLAYLIST_STREAM, &none, sizeof(none));
    Node_Release(&list->Base);
    // Copied while the output stream still exists, since the bytes belong to it, but after the
    // list is released, so that nothing it writes on the way out is missed.
    std::string bytes(reinterpret_cast<const char*>(out->Bytes.Begin), Array_Size(&out->Bytes));
    Node_Release(node);
    return bytes;
  }

  // The best playlist class for a name and its first bytes.
  FourCC Rate(const char16_t* url, const std::string& bytes) {
    // The content type is passed empty, which leaves the name and the first bytes to decide.
    return Class_FindForMedia(ctx_, nullptr, PLAYLIST_FORMAT_CLASS, u"", url,
                              reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  Context* ctx_ = nullptr;
  std::string bytes_;
  std::vector<Stream*> streams_;
  std::vector<Tag> tags_;
};

// Lists state lengths in whole seconds while entries carry ticks, so an expected 5 seconds is
// written 5 * kSecond. An expected length of -1 stands for none known.
constexpr Tick kSecond = TICKSPERSEC;

TEST_F(PlaylistTest, ReadsTheListsAsWritten) {
  struct Case {
    const char* File;
    FourCC Class;
    std::vector<Entry> Want;
  };
  const Case cases[] = {
      {"table.pls", PLS_PLAYLIST_CLASS, {{u"one.wav", u"One", 5 * kSecond}, {u"http://example.com/two.mp3", u"", -1}}},
      {"radio.m3u", M3U_PLAYLIST_CLASS, {{u"http://radio.example/stream", u"Radio", -1}}},
      // Of two REFs the local path wins over HTTP.
      {"two_refs.asx", ASX_PLAYLIST_CLASS, {{u"\\media\\show.wmv", u"Show", 90 * kSecond}}},
      {"reference.asx", ASX_PLAYLIST_CLASS,
       {{u"http://example.com/a.wmv", u"", -1}, {u"mms://example.com/b.wmv", u"", -1}}},
      {"bom.m3u", M3U_PLAYLIST_CLASS, {{u"caf\u00e9.wav", u"Caf\u00e9", 3 * kSecond}}},
      {"cp1252.pls", PLS_PLAYLIST_CLASS, {{u"caf\u00e9.wav", u"Caf\u00e9 \u20ac", -1}}},
      // A URL that does not fit an entry is skipped, not cut.
      {"long.pls", PLS_PLAYLIST_CLASS, {{u"short.wav", u"", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // Compares order, count and all three fields at once, so an extra or a skipped entry fails as
    // well as a wrong one.
    EXPECT_EQ(Read(c.Class, FileBytes(c.File)), c.Want);
  }
}

TEST_F(PlaylistTest, ProbeBytesFedFirstAreReadBeforeTheStream) {
  const std::string bytes = FileBytes("table.pls");
  EXPECT_EQ(Read(PLS_PLAYLIST_CLASS, bytes, 20), Read(PLS_PLAYLIST_CLASS, bytes));
  // Two empty results would also be equal above; the count proves that entries were really read.
  EXPECT_EQ(Read(PLS_PLAYLIST_CLASS, bytes, 20).size(), 2u);
}

TEST_F(PlaylistTest, AsxReportsTheListTitleAndRefusesAMediaFile) {
  (void)Read(ASX_PLAYLIST_CLASS, FileBytes("two_refs.asx"));
  // Exactly one report: the title of the entry itself comes back through ReadEntry and is not sent
  // to the hook as well.
  ASSERT_EQ(tags_.size(), 1u);
  EXPECT_EQ(tags_[0].Id, FOURCC("TIT2"));
  EXPECT_EQ(tags_[0].Entry, -1);
  EXPECT_EQ(tags_[0].Text, u"Shows");

  auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(ctx_, ASX_PLAYLIST_CLASS));
  ASSERT_NE(list, nullptr);
  // The refusal must come when the stream is set, before any entry is asked for.
  EXPECT_EQ(Attach(list, FileBytes("asf_named.asx")), ERR_INVALID_DATA);
  Detach(list);
}

TEST_F(PlaylistTest, ClassesAreChosenByNameAndContent) {
  EXPECT_EQ(Rate(u"\\a\\x.pls", FileBytes("table.pls")), PLS_PLAYLIST_CLASS);
  EXPECT_EQ(Rate(u"\\a\\x.m3u", FileBytes("radio.m3u")), M3U_PLAYLIST_CLASS);
  EXPECT_EQ(Rate(u"\\a\\x.asx", FileBytes("two_refs.asx")), ASX_PLAYLIST_CLASS);
  // From here the name says nothing about the format, so the content has to decide.
  EXPECT_EQ(Rate(u"\\a\\x.txt", FileBytes("table.pls")), PLS_PLAYLIST_CLASS);
  EXPECT_EQ(Rate(u"\\a\\x.txt", FileBytes("two_refs.asx")), ASX_PLAYLIST_CLASS);
}

// Any short line of text looks like an M3U list: a file not named as one
// is taken only when its line names a URL or a file beside it.
TEST_F(PlaylistTest, TextNotNamedAsAListMustNameMedia) {
  // Gives "beside.txt" a real neighbour to name; "missing.txt" names a file that isn't there and
  // so is refused.
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempPath("song.wav"), "RIFF"));
  struct Case {
    const char* Name;
    const char* Text;
    bool Taken;
  };
  const Case cases[] = {
      {"note.txt", "just a note\n", false},
      {"empty_line.txt", "\n", false},
      {"missing.txt", "gone.wav", false},
      {"comment.txt", "# only a remark\n", false},
      {"beside.txt", "song.wav\n", true},
      {"url.txt", "http://radio.example/stream\n", true},
      {"header.txt", "#EXTM3U\nhttp://radio.example/stream", true},
      // Named as a list, a list is read as it stands (its entry may be missing).
      {"note.m3u", "just a note\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string host = testsupport::TempPath(c.Name);
    ASSERT_TRUE(testsupport::WriteFile(host, c.Text));
    char16_t path[MAXPATH];
    ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, MAXPATH), ERR_NONE);
    // A file stream and not a memory stream, because the answer depends on the list's own name and
    // on the folder it lies in.
    Stream* stream = Stream_Open(ctx_, path, SFLAG_READ | SFLAG_SILENT);
    ASSERT_NE(stream, nullptr);
    auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(ctx_, M3U_PLAYLIST_CLASS));
    ASSERT_NE(list, nullptr);
    // The player hands over the bytes it probed, as here.
    EXPECT_EQ(Node_Set(&list->Base, PLAYLIST_PROBE_DATA, c.Text, strlen(c.Text)), ERR_NONE);
    (void)Stream_Seek(stream, static_cast<filepos_t>(strlen(c.Text)), SEEK_ORIGIN_START);
    // The whole text went in as probe bytes and the stream was moved past it, so the decision
    // rests on those bytes. Read from the start again, the text would be seen twice.
    EXPECT_EQ(Node_SetNode(&list->Base, PLAYLIST_STREAM, &stream->Base) == ERR_NONE, c.Taken);
    if (c.Taken) {
      // One entry in each accepted case: the #EXTM3U line is not counted, and a last line without
      // a line end still is.
      EXPECT_EQ(ReadAll(list).size(), 1u);
    }
    (void)Node_SetNode(&list->Base, PLAYLIST_STREAM, nullptr);
    Node_Release(&list->Base);
    Stream_Close(stream);
  }
}

TEST_F(PlaylistTest, M3uWritesExtinfOnlyForEntriesWithTitleOrLength) {
  // The first entry has both values, the second neither, so its URL stands alone. With a title but
  // no length, as below, the line is still written, with -1 for the length.
  EXPECT_EQ(Write(M3U_PLAYLIST_CLASS, {{u"a.wav", u"A", 5 * kSecond}, {u"b.wav", u"", -1}}),
            "#EXTM3U\r\n#EXTINF:5,A\r\na.wav\r\nb.wav\r\n");
  EXPECT_EQ(Write(M3U_PLAYLIST_CLASS, {{u"c.wav", u"C", -1}}), "#EXTM3U\r\n#EXTINF:-1,C\r\nc.wav\r\n");
}

TEST_F(PlaylistTest, PlsAndAsxWriteTheirLayout) {
  // The second entry has no Title2 or Length2 line, as it has nothing to put there. The count
  // follows the entries because it is known only at the end.
  EXPECT_EQ(Write(PLS_PLAYLIST_CLASS, {{u"a.wav", u"A", 5 * kSecond}, {u"b.wav", u"", -1}}),
            "[playlist]\r\nFile1=a.wav\r\nTitle1=A\r\nLength1=5\r\nFile2=b.wav\r\nNumberOfEntries=2\r\nVersion=2\r\n");
  EXPECT_EQ(Write(ASX_PLAYLIST_CLASS, {{u"a.wav", u"A", -1}}),
            "<ASX version = \"3.0\">\r\n  <PARAM NAME = \"Encoding\" VALUE = \"UTF-8\" />\r\n  <ENTRY>\r\n"
            "    <TITLE>A</TITLE>\r\n    <REF HREF = \"a.wav\" />\r\n  </ENTRY>\r\n</ASX>\r\n");
}

// Outside text in titles and URLs never adds entries of its own.
TEST_F(PlaylistTest, WrittenListsReadBackWithHostileTitles) {
  // Aimed at both kinds of list: the line end would make "File9=x.wav" a line of its own in PLS or
  // M3U, and the closing tag would end the ASX title and let the REF in as a second reference.
  const std::u16string hostile = u"A <b> & \"c\"\nFile9=x.wav</TITLE><REF HREF=\"y.wav\"/>";
  const std::vector<Entry> entries = {{u"one & two.wav", hostile, 7 * kSecond}, {u"http://h/x?a=1&b=<2>", u"", -1}};
  struct Case {
    FourCC Class;
    bool KeepsLineEnds;  // XML escapes them; line-based lists turn them into blanks
    bool KeepsLength;
  };
  for (const Case c : {Case{ASX_PLAYLIST_CLASS, true, false}, Case{PLS_PLAYLIST_CLASS, false, true},
                       Case{M3U_PLAYLIST_CLASS, false, true}}) {
    SCOPED_TRACE(c.Class);
    std::vector<Entry> want = entries;
    // The index is taken from the unchanged text, where the line end is character 11; a blank
    // replaces it one for one, so the rest of the title keeps its place.
    if (!c.KeepsLineEnds) want[0].Title[hostile.find(u'\n')] = u' ';
    // The ASX writer puts out no length, so the 7 seconds written come back as -1.
    if (!c.KeepsLength) want[0].Length = -1;
    EXPECT_EQ(Read(c.Class, Write(c.Class, entries)), want);
  }
}

// --- feeds ----------------------------------------------------------------------------

// The last text of each (tag, entry) reported, as the library keeps them.
std::map<std::pair<FourCC, int32_t>, std::u16string> LastTags(const std::vector<Tag>& tags) {
  // A later report for the same tag and entry overwrites the earlier one. That is what makes a
  // number given back by a skipped item and then used by the next one come out right.
  std::map<std::pair<FourCC, int32_t>, std::u16string> last;
  for (const Tag& t : tags) last[{t.Id, t.Entry}] = t.Text;
  return last;
}

TEST_F(PlaylistTest, FeedItemsWithPlayableEnclosuresAreEntries) {
  EXPECT_EQ(Read(RSS_FEED_CLASS, FileBytes("feed.rss")),
            (std::vector<Entry>{{u"http://example.com/one.mp3", u"One", 62 * kSecond},
                                {u"http://example.com/two.mp3", u"Two", 75 * kSecond},
                                {u"http://example.com/three.mp3", u"Three", -1}}));
  auto last = LastTags(tags_);
  // A tag that was never reported is looked up as empty text, so it fails the comparison with a
  // readable message instead of throwing.
  auto tag = [&](FourCC id, int32_t entry) { return last[std::make_pair(id, entry)]; };
  EXPECT_EQ(tag(FOURCC("TIT2"), -1), u"Feed & Co");
  // The page item reported a number and gave it back: three items counted.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(tag(FOURCC("TRCK"), i), std::u16string(1, u'1' + i));
  EXPECT_EQ(tag(FOURCC("TTRK"), -1), u"3");
  EXPECT_EQ(tag(FOURCC("RFSH"), -1), u"10800");
  EXPECT_EQ(tag(FOURCC("KEYW"), 0), u"News");
  EXPECT_EQ(tag(FOURCC("TPE1"), 0), u"Ann");
  // Expected dates, one blank-separated word per item in feed order. They are widened char by
  // char, which holds for ASCII only.
  std::istringstream dates(FileBytes("feeds.txt"));
  for (int32_t i = 0; i < 3; ++i) {
    std::string want;
    ASSERT_TRUE(dates >> want);
    EXPECT_EQ(tag(FOURCC("DTCR"), i), std::u16string(want.begin(), want.end())) << "item " << i;
  }
}

TEST_F(PlaylistTest, FeedTtlIsTheRefreshInterval) {
  EXPECT_EQ(Read(RSS_FEED_CLASS, FileBytes("ttl.rss")).size(), 1u);
  // Counted over the raw reports, since LastTags would hide a second interval sent for the same
  // feed.
  int refreshes = 0;
  for (const Tag& t : tags_)
    if (t.Id == FOURCC("RFSH")) {
      ++refreshes;
      EXPECT_EQ(t.Text, u"3600");
    }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Rate(u"\\a\\feed.xml", FileBytes("feed.rss")), RSS_FEED_CLASS);
  // Input that is no feed gives no entries, whether the stream is refused or the first read fails.
  EXPECT_TRUE(Read(RSS_FEED_CLASS, FileBytes("radio.m3u")).empty());
}

}  // namespace
