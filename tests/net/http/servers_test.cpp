// The HTTP streams against independent servers started by the test on
// 127.0.0.1 with their own configuration: nginx (ranges, gzip answered
// chunked, folder index), Apache with Digest authentication, Python's file
// server (which ignores ranges) and openssl s_server over TLS with a CA of
// the test's own.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "platform/crypto/md5.h"
#include "tests/net/http_peer.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;

// Each test writes a small site to its own folder, starts a real server on a free loopback port
// and compares what a Stream delivers with bytes computed here. The site and any configuration
// must be on disk before Process::Start, and WaitListening must succeed before the first Open. The
// Process objects are locals of the test body, so the servers stop before TearDown closes the
// streams. Errors that the streams report through the Context collect in errors_, which some tests
// expect to stay empty and the TLS test compares word for word.
class HttpServersTest : public HttpTest {
 protected:
  // A folder of files to serve in the test's folder.
  std::string MakeSite() {
    const std::string www = testsupport::TempPath("www");
    // Missing parents are created too, so this also makes www and media. The folder sub stays
    // empty; it exists to show up in the folder index.
    fs::create_directories(www + "/media/sub");
    fs::create_directories(www + "/sec");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return
    // the path. A failed write is recorded and the test goes on.
    EXPECT_TRUE(testsupport::WriteFile(www + "/big.bin", Pattern(0, kBig)));
    EXPECT_TRUE(testsupport::WriteFile(www + "/text.txt", Prose()));
    EXPECT_TRUE(testsupport::WriteFile(www + "/media/song.mp3", Pattern(0, 1000)));
    EXPECT_TRUE(testsupport::WriteFile(www + "/media/movie.mp4", Pattern(0, 1000)));
    EXPECT_TRUE(testsupport::WriteFile(www + "/media/notes.txt", "notes"));
    EXPECT_TRUE(testsupport::WriteFile(www + "/sec/a.txt", "behind digest\n"));
    return www;
  }
  // The number makes each of the 4000 lines different, so a lost, repeated or misplaced block
  // changes the result. The text is 162890 bytes: 4000 times 37 fixed characters plus 14890
  // digits.
  static std::string Prose() {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
  }
  std::string Url(uint16_t port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Large enough that a seek to 200000 lies far beyond the 64 KB a stream skips by reading, yet
  // still leaves 100000 bytes to read after it.
  static constexpr int kBig = 300000;
};

TEST_F(HttpServersTest, NginxServesRangesGzipChunkedAndAFolderIndex) {
  const std::string nginx = FindTool("nginx");
  NET_REQUIRE(!nginx.empty(), "needs nginx (nginx-light)");
  const std::string www = MakeSite();
  const std::string dir = testsupport::TempPath("nginx");
  fs::create_directories(dir);
  const uint16_t port = FreePort();
  // With both settings off nginx stays the very process that was forked. Otherwise it would go to
  // the background and Process::Stop would signal a PID that has already ended.
  std::string conf = "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                     "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n";
  // nginx creates these folders when it starts. Its built-in locations may need more rights than
  // the test has, so each one is moved into the test's folder.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
  // Only the .txt files match gzip_types. big.bin falls to the default type and is sent
  // uncompressed, which keeps its length known and its ranges usable for the seeks below.
  conf += "  types { text/html html; text/plain txt; audio/mpeg mp3; video/mp4 mp4; }\n"
          "  default_type application/octet-stream;\n"
          "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + www +
          ";\n    autoindex on;\n    gzip on;\n    gzip_types text/plain;\n    gzip_min_length 1;\n  }\n}\n";
  ASSERT_TRUE(testsupport::WriteFile(dir + "/nginx.conf", conf));
  Process server;
  ASSERT_TRUE(server.Start({nginx, "-c", dir + "/nginx.conf", "-p", dir}, dir, dir + "/out.log"));
  ASSERT_TRUE(WaitListening(port)) << testsupport::ReadFile(dir + "/error.log");

  // Ranges (206) far away, skips near.
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Open(s, W(Url(port, "/big.bin"))), ERR_NONE);
  EXPECT_EQ(Length(s), kBig);
  // The jump of 200000 bytes is too far to skip, so the stream has to ask for a range; the status
  // 206 proves that the server honoured it.
  EXPECT_EQ(Stream_Seek(s, 200000, SEEK_ORIGIN_START), 200000);
  EXPECT_EQ(Http(s)->Status, 206);
  EXPECT_TRUE(Http(s)->Seekable);
  std::string piece(5000, '\0');
  ASSERT_EQ(Stream_Read(s, piece.data(), piece.size(), nullptr), ERR_NONE);
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
  EXPECT_TRUE(piece == Pattern(200000, 205000));
  // The position is now 205000, so this seek goes backwards, where skipping cannot help. Reading
  // on to the end also checks that the new answer continues past the range read before.
  EXPECT_EQ(Stream_Seek(s, 1000, SEEK_ORIGIN_START), 1000);
  EXPECT_TRUE(ReadAll(s) == Pattern(1000, kBig));

  // A compressible text comes gzip-encoded in chunks.
  Stream* t = NewStream(u"http://");
  ASSERT_EQ(Open(t, W(Url(port, "/text.txt"))), ERR_NONE);
  // nginx compresses while it sends and does not know the final length beforehand, which is why
  // the answer is chunked.
  EXPECT_EQ(Http(t)->Encoding, HTTP_ENCODING_GZIP);
  EXPECT_TRUE(Http(t)->Chunked);
  // Pieces of 1000 bytes need at least 163 reads, so the decoder must keep its state between
  // calls.
  EXPECT_TRUE(ReadAll(t, 1000) == Prose());

  // The folder index, without its parent.
  Stream* d = NewStream(u"http://");
  ASSERT_EQ(Stream_Vmt(d)->OpenDir(d, W(Url(port, "/media/")).c_str()), ERR_NONE);
  std::vector<std::pair<std::u16string, char16_t>> entries;
  StreamDirEntry entry;
  while (Stream_Vmt(d)->EnumDir(d, u"mp3:A;mp4:V", true, &entry) == ERR_NONE) entries.emplace_back(entry.Name, entry.Type);
  // The order of the server's index is not under test; sorting by URL gives the order of the
  // expected list.
  std::sort(entries.begin(), entries.end());
  // notes.txt is missing because the filter names only mp3 and mp4. The folder is returned
  // although the filter does not name it, with type D and no slash at the end.
  const decltype(entries) expected = {{W(Url(port, "/media/movie.mp4")), u'V'},
                                      {W(Url(port, "/media/song.mp3")), u'A'},
                                      {W(Url(port, "/media/sub")), u'D'}};
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HttpServersTest, ApacheDigestAcceptsTheCredentialsOfTheUrl) {
  const std::string apache = FindTool("apache2");
  NET_REQUIRE(!apache.empty() && fs::exists("/usr/lib/apache2/modules/mod_auth_digest.so"),
              "needs apache2 with mod_auth_digest");
  const std::string www = MakeSite();
  const std::string dir = testsupport::TempPath("apache");
  fs::create_directories(dir);
  // The server's workers run as www-data: they must reach the files.
  chmod(fs::path(testsupport::TempDir()).parent_path().c_str(), 0755);
  chmod(testsupport::TempDir().c_str(), 0755);
  chmod(dir.c_str(), 0755);
  // The iterator visits what is below www but not www itself, which is changed separately. Folders
  // need the execute bit to be entered; files do not.
  for (const auto& e : fs::recursive_directory_iterator(www)) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  chmod(www.c_str(), 0755);
  // The password file as htdigest writes it: user:realm:MD5(user:realm:password).
  const std::string a1 = "bob:test realm:secret";
  uint8_t digest[PLAT_MD5_BYTES];
  PlatMd5(a1.data(), a1.size(), digest);
  std::string line = "bob:test realm:";
  // High half first: the byte 0x3f becomes "3" and then "f". The comma joins both appends into one
  // loop body.
  for (const uint8_t b : digest) line += "0123456789abcdef"[b >> 4], line += "0123456789abcdef"[b & 15];
  ASSERT_TRUE(testsupport::WriteFile(dir + "/digest.pw", line + "\n"));
  chmod((dir + "/digest.pw").c_str(), 0644);
  const uint16_t port = FreePort();
  const std::string modules = "/usr/lib/apache2/modules/";
  std::string conf = "ServerRoot " + dir + "\nListen 127.0.0.1:" + std::to_string(port) + "\nPidFile " + dir +
                     "/httpd.pid\nErrorLog " + dir + "/error.log\nDefaultRuntimeDir " + dir + "\n";
  // Apache does not start without a processing module, hence mpm_event. The name auth_digest, for
  // example, becomes auth_digest_module loaded from mod_auth_digest.so.
  for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
    conf += std::string("LoadModule ") + m + "_module " + modules + "mod_" + m + ".so\n";
  // AuthName must equal the realm hashed into digest.pw, or even the right password would be
  // refused. Only /sec asks for credentials.
  conf += "User www-data\nGroup www-data\nServerName localhost\nDocumentRoot " + www + "\n<Directory " + www +
          "/sec>\n  AuthType Digest\n  AuthName \"test realm\"\n  AuthDigestProvider file\n  AuthUserFile " + dir +
          "/digest.pw\n  Require valid-user\n</Directory>\n";
  ASSERT_TRUE(testsupport::WriteFile(dir + "/httpd.conf", conf));
  Process server;
  // FOREGROUND keeps the parent as the process that was started, so stopping it by PID also ends
  // its workers.
  ASSERT_TRUE(server.Start({apache, "-f", dir + "/httpd.conf", "-DFOREGROUND"}, dir, dir + "/out.log"));
  ASSERT_TRUE(WaitListening(port)) << testsupport::ReadFile(dir + "/error.log");

  const std::string host = "127.0.0.1:" + std::to_string(port);
  Stream* s = NewStream(u"http://");
  // A Digest answer needs the nonce from the server's challenge, so success shows that the stream
  // handled the refusal and tried again with the credentials.
  ASSERT_EQ(Open(s, W("http://bob:secret@" + host + "/sec/a.txt")), ERR_NONE)
      << testsupport::ReadFile(dir + "/error.log");
  EXPECT_EQ(ReadAll(s), "behind digest\n");
  const std::u16string challenge = Text(s, STREAM_AUTH_CHALLENGE);
  EXPECT_NE(challenge.find(u"qop=\"auth\""), std::u16string::npos);
  // The same stream is opened again on purpose: the password accepted before must not help a URL
  // with a wrong one, nor the next URL, which has none.
  EXPECT_EQ(Open(s, W("http://bob:wrong@" + host + "/sec/a.txt"), SFLAG_SILENT), ERR_UNAUTHORIZED);
  EXPECT_EQ(Open(s, W("http://" + host + "/sec/a.txt"), SFLAG_SILENT), ERR_UNAUTHORIZED);
}

// Python's file server answers every range with the whole file.
TEST_F(HttpServersTest, PythonFileServerIgnoresRangesAndTheStreamSkipsInstead) {
  const std::string python = FindTool("python3");
  NET_REQUIRE(!python.empty(), "needs python3");
  const std::string www = MakeSite();
  const uint16_t port = FreePort();
  Process server;
  // http.server serves its working folder, so www is passed as the child's folder and not as an
  // argument.
  ASSERT_TRUE(server.Start({python, "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)}, www,
                           testsupport::TempPath("python.log")));
  ASSERT_TRUE(WaitListening(port));
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Open(s, W(Url(port, "/big.bin"))), ERR_NONE);
  EXPECT_EQ(Length(s), kBig);
  std::string piece(100, '\0');
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, nullptr), ERR_NONE);
  EXPECT_EQ(Stream_Seek(s, 1000, SEEK_ORIGIN_CURRENT), 1100);  // skipped on the same connection
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, nullptr), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(1100, 1200));
  // From 1200 to 200000 is 198800 bytes, over the limit. The failed seek must leave the position
  // alone, which the next read checks by expecting bytes 1200 to 1299.
  EXPECT_EQ(Stream_Seek(s, 200000, SEEK_ORIGIN_START), -1);  // the range is ignored and 64 KB is the most to skip
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, nullptr), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(1200, 1300));
  // Going back works even here: the new answer starts at byte 0, and 500 bytes are few enough to
  // skip.
  EXPECT_EQ(Stream_Seek(s, 500, SEEK_ORIGIN_START), 500);
  EXPECT_TRUE(ReadAll(s) == Pattern(500, kBig));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HttpServersTest, HttpsChecksTheCertificateChainAndTheHostName) {
  const std::string openssl = FindTool("openssl");
  NET_REQUIRE(!openssl.empty(), "needs openssl");
  const std::string www = MakeSite();
  const std::string dir = testsupport::TempPath("tls");
  fs::create_directories(dir);
  // A CA of this run and two server certificates it signs.
  ASSERT_TRUE(RunTool({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Velmora Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}));
  // Server certificates it signs: for this host, for another one, and for
  // this host but expired (valid until a day before it was made).
  const struct {
    // File is the stem of the key, request, extension and certificate files; Name goes into the
    // certificate. They differ for the expired one, so that its date is its only flaw.
    std::string File, Name, Days;
  } certificates[] = {{"localhost", "localhost", "2"}, {"wrong.example", "wrong.example", "2"}, {"expired", "localhost", "-1"}};
  for (const auto& c : certificates) {
    const std::string base = dir + "/" + c.File;
    // Signing a request does not copy its extensions by default, so the host name is handed to the
    // signing step in a file of its own.
    ASSERT_TRUE(testsupport::WriteFile(base + ".ext", "subjectAltName=DNS:" + c.Name + "\n"));
    ASSERT_TRUE(RunTool({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + c.Name}));
    ASSERT_TRUE(RunTool({openssl, "x509", "-req", "-in", base + ".csr", "-CA", dir + "/ca.pem", "-CAkey",
                         dir + "/ca.key", "-CAcreateserial", "-out", base + ".pem", "-days", c.Days, "-extfile",
                         base + ".ext"}));
  }
  const uint16_t goodPort = FreePort();
  const uint16_t wrongPort = FreePort();
  const uint16_t expiredPort = FreePort();
  Process good, wrong, expired;
  // Process cannot be copied, so the tuples carry pointers.
  for (const auto& [server, port, file] : {std::tuple{&good, goodPort, "localhost"},
                                           std::tuple{&wrong, wrongPort, "wrong.example"},
                                           std::tuple{&expired, expiredPort, "expired"}}) {
    ASSERT_TRUE(server->Start({openssl, "s_server", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                               dir + "/" + file + ".pem", "-key", dir + "/" + file + ".key"},
                              www, dir + "/" + file + ".log"));
  }
  ASSERT_TRUE(WaitListening(goodPort) && WaitListening(wrongPort) && WaitListening(expiredPort));

  // OpenSSL takes its default CA file from this variable. It stays set for the wrong-host and
  // expired cases, so that those fail for their own reason and not for an unknown CA.
  setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  const std::u16string good_url = W("https://localhost:" + std::to_string(goodPort) + "/text.txt");
  Stream* s = NewStream(good_url.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(Node_IsA(&s->Base, HTPS_CLASS));
  ASSERT_EQ(Open(s, good_url), ERR_NONE) << testsupport::ReadFile(dir + "/good.log");
  EXPECT_TRUE(ReadAll(s) == Prose());
  // s_server answers one connection at a time, until the client closes it.
  ASSERT_EQ(Stream_Vmt(s)->Open(s, nullptr, 0), ERR_NONE);
  // Without blocking: the connect and the handshake go on between waits.
  Stream* nb = NewStream(good_url.c_str(), false);
  ASSERT_EQ(Open(nb, W("https://localhost:" + std::to_string(goodPort) + "/big.bin")), ERR_NONE);
  ErrorCode end;
  EXPECT_TRUE(ReadWaiting(nb, &end) == Pattern(0, kBig));
  // This tells a complete body from one where ReadWaiting gave up at its deadline.
  EXPECT_EQ(end, ERR_END_OF_FILE);
  // The last refusal below connects to this same server, so its only connection must be free
  // again.
  ASSERT_EQ(Stream_Vmt(nb)->Open(nb, nullptr, 0), ERR_NONE);
  // Each refusal says why, with the URL, reading with and without blocking.
  const auto refused = [&](const std::u16string& url, const std::u16string& why) {
    errors_.clear();
    for (const bool blocking : {true, false}) {
      SCOPED_TRACE(blocking);
      Stream* r = NewStream(url.c_str(), blocking);
      ErrorCode end = Open(r, url);
      // Without blocking, Open may return before the handshake is over; the refusal then arrives
      // as the result of a later read.
      if (!blocking && end == ERR_NONE) (void)ReadWaiting(r, &end);
      EXPECT_EQ(end, ERR_OPEN_URL);
    }
    // Exactly two entries, one for each mode: a refusal that was reported twice, or not at all,
    // fails here.
    EXPECT_EQ(errors_, std::vector<std::u16string>(2, url + u"\n" + why));
  };
  refused(W("https://localhost:" + std::to_string(wrongPort) + "/text.txt"),
          u"The server's certificate is not for this host name!");
  refused(W("https://localhost:" + std::to_string(expiredPort) + "/text.txt"), u"The server's certificate has expired!");
  // Without the test's CA the chain is not trusted.
  unsetenv("SSL_CERT_FILE");
  // This certificate was accepted above, so the missing CA is the only thing that changed.
  refused(good_url, u"The server's certificate is not trusted!");
}

}  // namespace
}  // namespace net_test
