// NetworkSettings: the proxy URL, the choices offered, the User-Agent line
// and its round trip through config.xml.
#include "framework/context/config.h"
#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

class NetworkSettingsTest : public NetTest {
 protected:
  Node* settings() { return Node_FindSingleton(context_, NETW_CLASS); }
  std::u16string Agent() {
    char16_t text[MAXPATH];
    return Node_GetString(settings(), NETW_USER_AGENT, text, MAXPATH) == ERR_NONE ? text : u"<error>";
  }
  static std::string ConfigPath() { return std::string(std::getenv("VELMORA_DATA_DIR")) + "/config.xml"; }
};

TEST_F(NetworkSettingsTest, Defaults) {
  ASSERT_NE(settings(), nullptr);
  EXPECT_EQ(Node_GetInt(settings(), NETW_ENABLED), 1);
  EXPECT_EQ(Node_GetInt(settings(), NETW_PREFER_UDP), 1);
  EXPECT_EQ(Node_GetInt(settings(), NETW_UDP_FROM), 4000);
  EXPECT_EQ(Node_GetInt(settings(), NETW_UDP_TO), 9999);
  EXPECT_EQ(Node_GetInt(settings(), NETW_AGENT_SPOOF), 1);
  EXPECT_EQ(Node_GetInt(settings(), NETW_PROXY), 0);
  EXPECT_EQ(Node_GetInt(settings(), NETW_TIMEOUT), 30);
  // New socket streams start with the time-out (within its limits).
  for (const auto& [set, kept] : {std::pair{7, 7}, {0, 1}, {100000, 600}}) {
    (void)Node_SetInt(settings(), NETW_TIMEOUT, set);
    Stream* s = Stream_Create(context_, u"tcp://", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Node_GetInt(&s->Base, STREAM_TIMEOUT), kept) << set;
    Stream_Close(s);
  }
  char16_t text[MAXPATH];
  ASSERT_EQ(Node_GetString(settings(), NETW_WMV_USER_AGENT, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"User-Agent: NSPlayer/10.0.0.3802\r\n");
}

TEST_F(NetworkSettingsTest, ProxyUrlOnlyWithAProxyChosenAndBothTextsSet) {
  struct Case {
    int32_t Proxy;
    const char16_t* Address;
    const char16_t* Port;
    const char16_t* Url;  // NULL: no proxy
  } cases[] = {
      {NETW_PROXY_MANUAL, u"proxy.lan", u"8080", u"http://proxy.lan:8080"},
      {NETW_PROXY_MANUAL, u"proxy.lan", u"", nullptr},
      {NETW_PROXY_MANUAL, u"", u"8080", nullptr},
      {NETW_PROXY_DIRECT, u"proxy.lan", u"8080", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Proxy << " " << std::string(c.Address, c.Address + 0));
    ASSERT_EQ(Node_SetInt(settings(), NETW_PROXY, c.Proxy), ERR_NONE);
    ASSERT_EQ(Node_SetString(settings(), NETW_PROXY_ADDR, c.Address), ERR_NONE);
    ASSERT_EQ(Node_SetString(settings(), NETW_PROXY_PORT, c.Port), ERR_NONE);
    char16_t url[MAXPATH] = u"untouched";
    EXPECT_EQ(Net_GetProxyUrl(context_, url, MAXPATH), c.Url ? 1 : 0);
    if (c.Url) {
      EXPECT_EQ(std::u16string(url), c.Url);
    }
  }
}

TEST_F(NetworkSettingsTest, AutoDetectIsNeverOffered) {
  EnumList list{};
  Array_InitOn(&list.Texts, nullptr);
  Array_InitOn(&list.Values, nullptr);
  ASSERT_EQ(Node_Get(settings(), NETW_PROXY | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  std::vector<int32_t> values(Array_Data<int32_t>(&list.Values),
                              Array_Data<int32_t>(&list.Values) + Array_Count<int32_t>(&list.Values));
  std::vector<std::u16string> texts;
  for (const char16_t* t = Array_Data<char16_t>(&list.Texts); t < reinterpret_cast<const char16_t*>(list.Texts.End);
       t += std::char_traits<char16_t>::length(t) + 1)
    texts.emplace_back(t);
  EnumList_Free(&list);
  EXPECT_EQ(values, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Direct connection to Internet", u"Manual proxy configuration"}));
}

TEST_F(NetworkSettingsTest, UserAgentTellsTheDeviceAndTheProduct) {
  setenv("VELMORA_DEVICE", (testsupport::DataDir() + "/devices/pocketpc-2003.device").c_str(), 1);
  Restart();
  EXPECT_EQ(Agent(), u"User-Agent: Velmora/1.0 (PocketPC 4.20; HP iPAQ h3870; de) Velmora/0.1.0_0\r\n");
}

TEST_F(NetworkSettingsTest, EditedAgentLineSurvivesConfigXmlUnlessItCarriesMoreThanOneLine) {
  const std::u16string standard = Agent();
  ASSERT_TRUE(Net_IsUserAgentLine(standard.c_str()));
  ASSERT_EQ(Node_SetString(settings(), NETW_USER_AGENT, u"User-Agent: Custom/2.0 (test)\r\n"), ERR_NONE);
  ASSERT_EQ(Config_Save(context_), ERR_NONE);
  Restart();
  EXPECT_EQ(Agent(), u"User-Agent: Custom/2.0 (test)\r\n");

  // Edited in the file: a second header line smuggled into the value.
  std::string xml = testsupport::ReadFile(ConfigPath());
  const std::string custom = "Custom/2.0 (test)";
  const size_t at = xml.find(custom);
  ASSERT_NE(at, std::string::npos) << xml;
  xml.replace(at, custom.size(), "Custom/2.0&#13;&#10;X-Extra: 1");
  ASSERT_TRUE(testsupport::WriteFile(ConfigPath(), xml));
  Restart();
  EXPECT_EQ(Agent(), standard);

  struct Case {
    const char16_t* Line;
    bool Kept;
  } cases[] = {
      {u"User-Agent: A/1\r\n", true},
      {u"User-Agent: A/1\r\nX: 2\r\n", false},
      {u"User-Agent: A/1", false},
      {u"Cookie: a=1\r\n", false},
      {u"User-Agent: A\u00e9/1\r\n", false},
      {u"User-Agent: A\t1\r\n", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.Line)));
    ASSERT_EQ(Node_SetString(settings(), NETW_USER_AGENT, c.Line), ERR_NONE);
    EXPECT_EQ(Agent(), c.Kept ? std::u16string(c.Line) : standard);
  }
  // config.xml gives line ends back as LF.
  ASSERT_EQ(Node_SetString(settings(), NETW_USER_AGENT, u"User-Agent: B/1\n"), ERR_NONE);
  EXPECT_EQ(Agent(), u"User-Agent: B/1\r\n");
}

}  // namespace
}  // namespace net_test
