// The channel framework with two test services: the Channels page forwards
// their settings, disabling one drops it from the lists, and a channel
// stream resolves (or fails to resolve) an entry into an inner stream that
// reports the entry's tags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/text/wcs.h"
#include "net/channels/channel.h"
#include "tests/net/net_fixture.h"

namespace {

// Defines two small services, each a settings singleton plus a channel class, and a stream class
// for the testch scheme, then drives them through the framework. The fixture puts these class
// tables in the net fixture's global list before set-up and looks up the Channels singleton that
// the settings tests work on. Those tests reach a set through forwarded ids and then check the
// set's own state behind them. The stream test opens a URL whose id makes the entry callback
// succeed or fail, and compares the bytes, tags and errors that come out.
constexpr FourCC kChannelA = FOURCC("TCHA");
constexpr FourCC kChannelB = FOURCC("TCHB");
constexpr FourCC kSetA = FOURCC("TSTA");
constexpr FourCC kSetB = FOURCC("TSTB");
constexpr FourCC kStream = FOURCC("TCST");
// The low byte is what survives forwarding: 0x110 is expected at 768 + 0x10 for Alpha and at 832 +
// 0x10 for Beta.
constexpr uint32_t kSetText = 0x110;    // a string setting of each set
constexpr uint32_t kSetNotify = 0x111;  // an int whose Set notifies its forwarded id
constexpr const char kMedia[] = "the media bytes";

// Base has to stay the first member, because a node pointer is cast straight to TestSet and the
// class derives from CHANNEL_SET_CLASS.
struct TestSet {
  ChannelSet Base;
  char16_t Text[MAXPATH];
  int32_t Number;
};

// Resolves "good" into a memory stream over kMedia with a full entry; any
// other id fails as a service would.
ErrorCode TestOpenEntry(ChannelStream* s) {
  const char16_t* id = Node_GetStringValue(&s->Base.Base, CHANNEL_STREAM_ENTRY_ID);
  if (!id || Wcs_Compare(id, u"good") != 0) return ERR_INVALID_DATA;
  auto* entry = reinterpret_cast<ChannelEntry*>(Node_Create(s, CHANNEL_ENTRY_CLASS));
  Node* e = &entry->Base;
  Node_SetValue(e, CHANNEL_ENTRY_TITLE, TYPE_STRING, u"A title");
  Node_SetValue(e, CHANNEL_ENTRY_AUTHOR, TYPE_STRING, u"An author");
  Node_SetValue(e, CHANNEL_ENTRY_DESCRIPTION, TYPE_STRING, u"Words");
  Node_SetValue(e, CHANNEL_ENTRY_THUMBNAIL, TYPE_STRING, u"http://127.0.0.1/t.jpg");
  const DateSeconds date = 123456789;
  Node_SetValue(e, CHANNEL_ENTRY_PUBLISHED, TYPE_DATE, &date);
  // These 61 seconds are expected back as the tag text "1:01", so the value covers both the minute
  // carry and the zero padding.
  const Tick duration = 61 * TICKSPERSEC;
  Node_SetValue(e, CHANNEL_ENTRY_DURATION, TYPE_TICK, &duration);
  // Channel_SendEntryTags gets nothing but the stream, so the entry must be stored on it before
  // the call at the end.
  s->Entry = entry;
  s->Inner = reinterpret_cast<Stream*>(Node_Create(s, FOURCC("MEMS")));
  // The size leaves out the terminating NUL, so the stream holds just the 15 characters. EXPECT is
  // used because ASSERT cannot return from a function with a result.
  EXPECT_EQ(Node_Set(&s->Inner->Base, STREAM_BLOCK, kMedia, sizeof(kMedia) - 1), ERR_NONE);
  return Channel_SendEntryTags(s);
}

// These two stubs give the test channels their methods without any entries, since the tests look
// only at how the classes are listed.
ErrorCode SelectNothing(Channel*, int32_t) { return ERR_NONE; }
ChannelEntry* NoEntry(Channel*, int32_t) { return nullptr; }

// Text and Number differ in their flags on purpose: only Number carries CHANNELS_NOTIFY_FORWARDED,
// which is what the listener counts check.
#define TEST_SET(id, name, notice)                                                                         \
  MetaClass(id), MetaSize<TestSet>(), MetaFlags(CFLAG_SINGLETON | CFLAG_SAVE), MetaText(CTEXT_NAME, name), \
      MetaText(CHANNEL_SET_NOTICE, notice), MetaName(kSetText, u"Text"),                                    \
      MetaType(kSetText, TYPE_STRING | TFLAG_SAVE | TFLAG_SETTING), META_STORE_STRING(kSetText, TestSet, Text), \
      MetaName(kSetNotify, u"Number"), MetaType(kSetNotify, TYPE_INT | CHANNELS_NOTIFY_FORWARDED),          \
      META_STORE(kSetNotify, TYPE_INT, TestSet, Number), MetaEnd(CHANNEL_SET_CLASS, true)
#define TEST_CHANNEL(id, name, priority)                                                             \
  MetaClass(id), MetaPriority(priority), MetaText(CTEXT_NAME, name),                                   \
      META_METHOD(ChannelVmt, SelectSection, SelectNothing), META_METHOD(ChannelVmt, GetEntry, NoEntry), \
      MetaEnd(CHANNEL_CLASS, true)

// Classes that have another one after them end with true; the last class leaves it out and so
// closes the table.
const MetaEntry kTestClasses[] = {
    TEST_SET(kSetA, u"Alpha", u"Alpha notice"),
    TEST_SET(kSetB, u"Beta", u"Beta notice"),
    TEST_CHANNEL(kChannelA, u"Alpha", 1100),
    TEST_CHANNEL(kChannelB, u"Beta", 1000),
    MetaClass(kStream),
    MetaText(CTEXT_SCHEMES, u"testch"),
    META_METHOD(ChannelStreamVmt, OpenEntry, TestOpenEntry),
    MetaEnd(CHANNEL_STREAM_CLASS),
};

class ChannelTest : public net_test::NetTest {
 protected:
  void SetUp() override {
    // The list must be filled before the base set-up, as the lookup right after it already needs
    // the Channels class.
    net_test::g_extraBlocks = {g_ChannelClasses, kTestClasses};
    NetTest::SetUp();
    channels_ = Node_FindSingleton(context_, CHANNELS_CLASS);
    ASSERT_NE(channels_, nullptr);
  }
  void TearDown() override {
    NetTest::TearDown();
    // The list is global, so entries left here would carry over into the next test of the process.
    net_test::g_extraBlocks.clear();
  }

  // Values and texts of a list sub-query of Channels.
  std::vector<std::pair<uint32_t, std::u16string>> List(uint32_t id) {
    // Values lie ElementSize bytes apart and texts follow one another with a NUL after each, so
    // the two are paired by position. After "Alpha" the text pointer moves 5 + 1 units to reach
    // "Beta". A failed query gives an empty list.
    EnumList list{};
    std::vector<std::pair<uint32_t, std::u16string>> out;
    if (Node_Get(channels_, id, &list, sizeof(list)) != ERR_NONE) return out;
    const char16_t* text = Array_Data<char16_t>(&list.Texts);
    const size_t n = Array_Size(&list.Values) / list.ElementSize;
    for (size_t i = 0; i < n; ++i) {
      uint32_t value = 0;
      // Copying four bytes avoids relying on the alignment of the byte array, and works for
      // elements that are wider than the id.
      std::memcpy(&value, Array_Data<uint8_t>(&list.Values) + i * list.ElementSize, sizeof(value));
      out.emplace_back(value, text);
      text += Wcs_Len(text) + 1;
    }
    EnumList_Free(&list);
    return out;
  }

  Node* channels_ = nullptr;
};

int CountCall(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST_F(ChannelTest, SettingsOfEachServiceAreForwarded) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  ASSERT_EQ(Node_Enum(channels_, &ids), ERR_NONE);
  std::vector<uint32_t> listed(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
  Array_Free(&ids);
  // Each service has its enable switch first and its own settings after it. The bases are 64
  // apart, and a separator stands between the services.
  const std::vector<uint32_t> forwarded = {768, 768 + 0x10, 768 + 0x11, CHANNELS_SEPARATOR, 832, 832 + 0x10, 832 + 0x11};
  // Without this check a shorter list would make the iterator subtraction below run past the
  // beginning. Only the tail is compared, as other ids may come first.
  ASSERT_GE(listed.size(), forwarded.size());
  EXPECT_EQ(std::vector<uint32_t>(listed.end() - static_cast<ptrdiff_t>(forwarded.size()), listed.end()), forwarded);

  const struct {
    uint32_t Id;
    const char16_t* Text;
  } texts[] = {{768, u"Enable Alpha"}, {832, u"Enable Beta"}};
  for (const auto& t : texts) {
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Node_Meta(channels_, t.Id, META_TEXT))), t.Text);
    const auto type = static_cast<uint32_t>(Node_Meta(channels_, t.Id, META_TYPE));
    EXPECT_EQ(Type_Code(type), TYPE_BOOL);
    EXPECT_EQ(type & TFLAG_SAVE, 0u) << "the set saves it";
  }

  // Get and Set reach the set; only a param flagged for it notifies.
  Node* setB = Node_FindSingleton(context_, kSetB);
  ASSERT_EQ(Node_SetString(channels_, 832 + 0x10, u"typed"), ERR_NONE);
  EXPECT_EQ(std::u16string(reinterpret_cast<TestSet*>(setB)->Text), u"typed");
  int textCalls = 0, numberCalls = 0;
  Node_AddListener(channels_, 832 + 0x10, &CountCall, &textCalls);
  Node_AddListener(channels_, 832 + 0x11, &CountCall, &numberCalls);
  ASSERT_EQ(Node_SetString(channels_, 832 + 0x10, u"again"), ERR_NONE);
  ASSERT_EQ(Node_SetInt(channels_, 832 + 0x11, 7), ERR_NONE);
  EXPECT_EQ(Node_GetInt(channels_, 832 + 0x11), 7);
  EXPECT_EQ(textCalls, 0);
  EXPECT_EQ(numberCalls, 1);
  // The listeners hold pointers to local counters, so they have to go before the function returns.
  Node_RemoveListener(channels_, 832 + 0x10, &CountCall, &textCalls);
  Node_RemoveListener(channels_, 832 + 0x11, &CountCall, &numberCalls);
}

TEST_F(ChannelTest, DisablingAServiceDropsItsClassAndNotice) {
  using Item = std::pair<uint32_t, std::u16string>;
  EXPECT_EQ(List(CHANNELS_SELECTED | PARAM_ENUM_LIST), (std::vector<Item>{{kChannelA, u"Alpha"}, {kChannelB, u"Beta"}}));
  EXPECT_EQ(List(CHANNELS_LICENSE | PARAM_ENUM_LIST), (std::vector<Item>{{0, u"Alpha notice"}, {0, u"Beta notice"}}));

  int calls[4] = {};
  const uint32_t notified[4] = {0x10100, 0x30100, 0x10102, 0x30102};
  // A counter for each id keeps a doubled notification on one from hiding a lost one on another.
  for (int i = 0; i < 4; ++i) Node_AddListener(channels_, notified[i], &CountCall, &calls[i]);
  ASSERT_EQ(Node_SetBool(channels_, 768, false), ERR_NONE);
  ASSERT_EQ(Node_SetBool(channels_, 768, false), ERR_NONE);  // unchanged: no second notification
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i], 1) << std::hex << notified[i];
    Node_RemoveListener(channels_, notified[i], &CountCall, &calls[i]);
  }
  EXPECT_FALSE(Node_GetBool(Node_FindSingleton(context_, kSetA), CHANNEL_SET_ENABLED));
  EXPECT_EQ(List(CHANNELS_SELECTED | PARAM_ENUM_LIST), (std::vector<Item>{{kChannelB, u"Beta"}}));
  EXPECT_EQ(List(CHANNELS_LICENSE | PARAM_ENUM_LIST), (std::vector<Item>{{0, u"Beta notice"}}));
  EXPECT_EQ(List(CHANNELS_SELECTED | CHANNELS_TEXT_LIST).size(), 1u);
}

struct Tag {
  FourCC Key;
  std::u16string Text;
};
// The text is copied into the Tag, so the later comparison does not depend on how long the
// caller's pointer stays valid.
void CollectTag(void* data, FourCC key, int32_t stream, const char16_t* text) {
  EXPECT_EQ(stream, -1);
  static_cast<std::vector<Tag>*>(data)->push_back({key, text});
}

TEST_F(ChannelTest, StreamResolvesTheEntryOrAnswersItsFailure) {
  Stream* bad = NewStream(u"testch://missing/");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(Open(bad, u"testch://missing/"), ERR_INVALID_DATA);
  char buffer[64];
  // Starting at 99 shows that the failing read itself writes the zero.
  size_t got = 99;
  EXPECT_EQ(Stream_Read(bad, buffer, sizeof(buffer), &got), ERR_INVALID_DATA);
  EXPECT_EQ(got, 0u);

  Stream* good = NewStream(u"testch://good/");
  std::vector<Tag> tags;
  const MetaHook hook{&CollectTag, &tags, 0};
  // The hook has to be in place before Open, because the entry callback sends the tags while the
  // stream is being opened.
  ASSERT_EQ(Node_Set(&good->Base, STREAM_META, &hook, sizeof(hook)), ERR_NONE);
  ASSERT_EQ(Open(good, u"testch://good/"), ERR_NONE);
  EXPECT_EQ(Text(good, CHANNEL_STREAM_ENTRY_ID), u"good");
  ErrorCode end = ERR_NONE;
  got = 0;
  // The buffer is larger than the media, so a single read returns all the data together with the
  // end of file.
  end = Stream_Read(good, buffer, sizeof(buffer), &got);
  EXPECT_EQ(std::string(buffer, got), kMedia);
  EXPECT_EQ(end, ERR_END_OF_FILE);
  std::vector<std::pair<FourCC, std::u16string>> seen;
  for (const Tag& t : tags) seen.emplace_back(t.Key, t.Text);
  // The order is part of the check and is not the order in which the entry was filled: the
  // thumbnail was set before the date but its tag comes last.
  const std::vector<std::pair<FourCC, std::u16string>> expected = {
      {FOURCC("TIT2"), u"A title"},  {FOURCC("TPE1"), u"An author"}, {FOURCC("COMM"), u"Words"},
      {FOURCC("DTCR"), u"123456789"}, {FOURCC("DURA"), u"1:01"},     {FOURCC("APIC"), u"http://127.0.0.1/t.jpg"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
