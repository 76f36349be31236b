// The web door over loopback, against a real listener: a WebSocket caller
// is a caller like a TCP one, both ends' closes, every bound of the HTTP and
// WebSocket sides, and the faults a browser can bring (one that stops
// reading, one that never asks, one that speaks garbage) held to that
// browser alone; and the page's size messages, as the board receives them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontdoors/web/WebDoor.h"
#include "frontdoors/web/WebFrame.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"
#include "support/WebTestClient.h"

namespace net::test {
namespace {

// The doors under test hand their callers to the listener of NetFixture.
using namespace frontdoors;

using namespace std::string_literals;

class WebDoorTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    StartDoor();
  }
  void TearDown() override {
    fDoor.reset();
    NetFixture::TearDown();
  }
  void StartDoor() {
    WebDoorOptions options;
    options.port = 0;
    options.requestTimeoutUsecs = 400'000;
    options.closeTimeoutUsecs = 500'000;
    options.retryUsecs = 50'000;
    fDoor.reset();
    fDoor = std::make_unique<CWebDoor>(options, fListener->Handle());
    fWebPort = fDoor->WaitUntilListening(kDeadline);
    ASSERT_NE(fWebPort, 0);
  }
  // A WebSocket caller and its connection on the board's side.
  struct WebCaller {
    std::unique_ptr<WebTestClient> client;
    Caller board;
  };
  WebCaller OpenWeb(int receiveBuffer = 0) {
    WebCaller caller;
    caller.client = WebTestClient::Open(fWebPort, true, receiveBuffer);
    EXPECT_TRUE(caller.client);
    caller.board = TakeMadeConnection();
    return caller;
  }
  // The board's side reads a line; the keys typed were its text.
  std::string ReadLine(const Caller& board) {
    return Ask(board.connection, GetStringRequest(IO_NORMAL)).FindString(kFieldString);
  }
  // A line written and a line read, through the connection of board.
  void ExpectServed(WebTestClient& client, const Caller& board) {
    Ask(board.connection, SendStringRequest("still here"));
    EXPECT_TRUE(client.ReadUntilEndsWith(Wire({"still here"})));
    client.Take();
    client.SendKeys("ok\r");
    EXPECT_EQ(ReadLine(board), "ok");
  }
  void ExpectServed(Caller& tcp) {
    EXPECT_EQ(tcp.TypeLine("fine\r", IO_NORMAL).FindString(kFieldString), "fine");
  }
  // The lines of the log that the test captured holding text.
  static std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      if (line.find(text) != std::string::npos) lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }
  void CaptureLog() {
    kit::SetLogEnabled(true);
    ::testing::internal::CaptureStderr();
  }
  std::string CapturedLog() {
    std::string log = ::testing::internal::GetCapturedStderr();
    kit::SetLogEnabled(false);
    return log;
  }

  std::unique_ptr<CWebDoor> fDoor;
  uint16_t fWebPort = 0;
};

TEST_F(WebDoorTest, AWebSocketIsACallerLikeAnyOther) {
  Caller tcp = Connect();
  WebCaller web = OpenWeb();
  EXPECT_EQ(web.board.connection.TargetName(), "1");
  EXPECT_EQ(web.board.userThreadName, "NewConnection1");
  // The browser's own TCP peer, as the log and the console show it.
  EXPECT_EQ(web.board.peerAddress, web.client->LocalAddress());

  // Keys split over frames, a fragmented message with a ping inside it.
  web.client->SendKeys("he");
  web.client->SendFrame(ws::kBinary, "l", false);
  web.client->SendFrame(ws::kPing, "are you there");
  web.client->SendFrame(ws::kContinuation, "l", false);
  web.client->SendFrame(ws::kContinuation, "o\r");
  EXPECT_EQ(ReadLine(web.board), "hello");
  // What the connection writes arrives byte for byte, NULs and all.
  Ask(web.board.connection, SendStringRequest("one\ntwo\n"));
  EXPECT_TRUE(web.client->ReadUntilEndsWith(Wire({"one\r\n", "two\r\n"})));
  EXPECT_EQ(web.client->Take(), Wire({"h", "e", "l", "l", "o", "\r\n", "one\r\n", "two\r\n"}));
  ASSERT_EQ(web.client->Controls().size(), 1u);
  EXPECT_EQ(web.client->Controls()[0].opcode, ws::kPong);
  EXPECT_EQ(web.client->Controls()[0].payload, "are you there");
  ExpectServed(tcp);
}

// Between keys, a size message is no key: the line read holds the keys
// alone, and the connection goes on reading.
TEST_F(WebDoorTest, ASizeMessageIsNoKey) {
  WebCaller web = OpenWeb();
  web.client->SendKeys("si");
  web.client->SendFrame(ws::kText, R"({"cols":255,"rows":40})");
  web.client->SendFrame(ws::kText, "ze");
  web.client->SendKeys("ze\r");
  EXPECT_EQ(ReadLine(web.board), "size");
  ExpectServed(*web.client, web.board);
}

TEST_F(WebDoorTest, TheBoardsCloseEndsTheWebSocketWithACloseFrame) {
  WebCaller web = OpenWeb();
  Ask(web.board.connection, SendStringRequest("Goodbye!\n"));
  web.board.connection.PostMessage(kit::kQuitRequested);
  EXPECT_EQ(web.client->WaitCloseFrame(), ws::kCloseNormal);
  // Everything written before the close came first.
  EXPECT_EQ(web.client->Take(), Wire({"Goodbye!\r\n"}));
  web.client->SendFrame(ws::kClose, ws::ClosePayload(ws::kCloseNormal));
  EXPECT_TRUE(web.client->WaitClosed());
}

TEST_F(WebDoorTest, ADoorThatOutlivesTheListenerClosesItsNewWebSocketsAtOnce) {
  fListener.reset();
  for (int i = 0; i < 2; ++i) {
    auto client = WebTestClient::Open(fWebPort, true);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->WaitCloseFrame(), ws::kCloseNormal);
    EXPECT_EQ(client->Take(), "");
  }
  EXPECT_EQ(FactoryCalls(), 0);
}

TEST_F(WebDoorTest, TheBrowsersCloseIsAHangUp) {
  static const struct {
    const char* name;
    bool closeFrame;
  } cases[] = {{"close frame", true}, {"connection dropped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebCaller web = OpenWeb();
    if (c.closeFrame) {
      web.client->SendFrame(ws::kClose, ws::ClosePayload(ws::kCloseGoingAway, "tab closed"));
      // The answer repeats the browser's code, and the door closes.
      EXPECT_EQ(web.client->WaitCloseFrame(), ws::kCloseGoingAway);
      EXPECT_TRUE(web.client->WaitClosed());
    } else {
      web.client.reset();
    }
    web.board.connection.PostMessage(GetStringRequest(IO_NORMAL));
    EXPECT_TRUE(WaitGone(web.board.connection));
  }
  EXPECT_EQ(fRegistry->Closed(), (std::vector<std::string>{"NewConnection0", "NewConnection1"}));
}

TEST_F(WebDoorTest, AProtocolFaultDropsThatBrowserWithOneLogLine) {
  std::string reserved = ws::EncodeFrame(ws::kBinary, "x", true, "abcd");
  reserved[0] = char(reserved[0] | 0x20);
  static const struct {
    const char* name;
    std::string bytes;
    uint16_t code;
  } cases[] = {
      {"garbage", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"s, ws::kCloseProtocolError},
      {"unmasked frame", ws::EncodeFrame(ws::kBinary, "keys"), ws::kCloseProtocolError},
      {"reserved bits", reserved, ws::kCloseProtocolError},
      // Only the header of a frame over 64 KiB: refused before its payload.
      {"oversized frame",
       ws::EncodeFrame(ws::kBinary, std::string(ws::kMaxFramePayload + 1, 'x'), true, "abcd")
           .substr(0, 14),
       ws::kCloseTooBig},
  };
  Caller tcp = Connect();
  WebCaller other = OpenWeb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebCaller web = OpenWeb();
    CaptureLog();
    web.client->SendRaw(c.bytes);
    EXPECT_EQ(web.client->WaitCloseFrame(), c.code);
    // The door waits for the close's answer a while, then closes.
    EXPECT_TRUE(web.client->WaitClosed());
    web.board.connection.PostMessage(GetStringRequest(IO_NORMAL));
    EXPECT_TRUE(WaitGone(web.board.connection));
    const std::string log = CapturedLog();
    // The fault's line only, though the close was never answered either.
    const std::vector<std::string> lines = LinesWith(log, "web caller ");
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_NE(lines[0].find(web.client->LocalAddress() + " dropped: "), std::string::npos);
    ExpectServed(tcp);
    ExpectServed(*other.client, other.board);
  }
}

TEST_F(WebDoorTest, BadRequestsAreRefusedAndClosedWithOneLogLine) {
  const std::string host = "127.0.0.1:" + std::to_string(fWebPort);
  std::string handshake = HandshakeRequest(fWebPort);
  std::string foreign = handshake;
  foreign.replace(foreign.find("Origin: http://127.0.0.1"), 24, "Origin: http://evil.test");
  static const struct {
    const char* name;
    std::string request;
    std::string status;
  } cases[] = {
      {"header flood", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(9000, 'x'),
       "431"},
      {"malformed", "GET / HTTP/1.1\nHost: x\n\n", "400"},
      {"garbage", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n"s, "400"},
      {"unknown page", "GET /admin HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "404"},
      {"POST", "POST /ws HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "405"},
      {"foreign origin", foreign, "403"},
  };
  Caller tcp = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog();
    const std::string answer = HttpExchange(fWebPort, c.request);
    const std::string log = CapturedLog();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(LinesWith(log, "refused: " + c.status).size(), 1u) << log;
  }
  // None of them became a caller; the page itself is served.
  EXPECT_EQ(FactoryCalls(), 1);
  const std::string page = HttpExchange(fWebPort, "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_TRUE(page.ends_with("</html>\n"));
  ExpectServed(tcp);
}

TEST_F(WebDoorTest, ABrowserThatNeverFinishesItsRequestIsDroppedAtTheTimeout) {
  Caller tcp = Connect();
  CaptureLog();
  auto silent = WebTestClient::Open(fWebPort, false);
  // One that trickles a byte at a time is held to the same limit.
  auto trickler = WebTestClient::Open(fWebPort, false);
  ASSERT_TRUE(silent && trickler);
  const std::string request = HandshakeRequest(fWebPort);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < request.size() - 1 && !trickler->WaitClosed(20ms); ++i) {
    trickler->Endpoint().Send(&request[i], 1);
  }
  EXPECT_TRUE(trickler->WaitClosed());
  EXPECT_TRUE(silent->WaitClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const std::string log = CapturedLog();
  EXPECT_EQ(LinesWith(log, "no whole request").size(), 2u) << log;
  EXPECT_EQ(FactoryCalls(), 1);
  ExpectServed(tcp);
}

TEST_F(WebDoorTest, ABrowserThatStopsReadingHoldsOnlyItsOwnRelay) {
  NetworkOptions options = DefaultOptions();
  options.sendTimeoutUsecs = 300'000;
  StartListener(options);
  StartDoor();
  // A small receive buffer: loopback would otherwise take megabytes.
  WebCaller stuck = OpenWeb(4096);
  WebCaller other = OpenWeb();
  Caller tcp = Connect();
  // Far more than the relay's window and every socket buffer on the way:
  // a relay that kept reading would take it all and the connection would
  // live on; one that stops reading leaves the board's send to time out.
  const std::string chunk(1 << 20, 'x');
  std::vector<std::unique_ptr<AsyncRequest>> writes;
  for (int i = 0; i < 24; ++i) {
    writes.push_back(
        std::make_unique<AsyncRequest>(stuck.board.connection, SendStringRequest(chunk, IO_TEXT)));
  }
  EXPECT_TRUE(WaitGone(stuck.board.connection, 60s));
  ExpectServed(*other.client, other.board);
  ExpectServed(tcp);
  // The relay then closes: what it holds, the close frame, and the end.
  EXPECT_TRUE(stuck.client->WaitClosed(60s));
}

TEST_F(WebDoorTest, StoppingTheDoorClosesItsBrowsersAsGoingAway) {
  WebCaller web = OpenWeb();
  fDoor.reset();
  EXPECT_EQ(web.client->WaitCloseFrame(), ws::kCloseGoingAway);
  web.board.connection.PostMessage(GetStringRequest(IO_NORMAL));
  EXPECT_TRUE(WaitGone(web.board.connection));
  // Nothing listens on the web port any more; the board's port still does.
  EXPECT_EQ(kit::NetEndpoint::Connect("127.0.0.1", fWebPort), nullptr);
  Caller tcp = Connect();
  ExpectServed(tcp);
}

// A listener that keeps the board's end of the first caller handed to it,
// so a test reads the very bytes the relay writes to the board.
class KeepingListener : public Listener {
 public:
  void Adopt(std::unique_ptr<kit::NetEndpoint> caller, const std::string& /*loginName*/) override {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fCaller) fCaller = std::move(caller);
    fAdopted.notify_all();
  }
  // The board's end, as a test client; null when none came in time.
  std::unique_ptr<TestClient> Take() {
    std::unique_lock<std::mutex> lock(fMutex);
    fAdopted.wait_for(lock, kDeadline, [this] { return fCaller != nullptr; });
    return fCaller ? std::make_unique<TestClient>(std::move(fCaller)) : nullptr;
  }

 private:
  std::mutex fMutex;
  std::condition_variable fAdopted;
  std::unique_ptr<kit::NetEndpoint> fCaller;
};

// Each size message becomes one NAWS report, its 255s doubled, in its place
// among the keys; text that is no size message reaches the board as nothing.
TEST(WebRelayTest, TheBoardReceivesEachSizeAsNawsAmongTheKeys) {
  auto listener = std::make_shared<KeepingListener>();
  WebDoorOptions options;
  CWebDoor door(options, listener);
  const uint16_t port = door.WaitUntilListening(kDeadline);
  ASSERT_NE(port, 0);
  auto client = WebTestClient::Open(port);
  ASSERT_TRUE(client);
  std::unique_ptr<TestClient> board = listener->Take();
  ASSERT_TRUE(board);

  client->SendKeys("a");
  client->SendFrame(ws::kText, R"({"cols":40,"rows":20})");
  client->SendFrame(ws::kText, R"({"cols":40,"rows":20,"x":1})");
  client->SendFrame(ws::kText, "b");
  client->SendFrame(ws::kText, R"({"rows":255,)", false);
  client->SendFrame(ws::kPing, "p");
  client->SendFrame(ws::kContinuation, R"( "cols":65535})");
  client->SendFrame(ws::kText, R"({"cols":0,"rows":0})");
  client->SendKeys("c");
  const std::string expected =
      "a"
      "\xff\xfa\x1f\x00\x28\x00\x14\xff\xf0"              // 40 x 20
      "\xff\xfa\x1f\xff\xff\xff\xff\x00\xff\xff\xff\xf0"  // 65535 x 255
      "\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0"              // neither known
      "c"s;
  EXPECT_TRUE(board->ReadUntilEndsWith("c"));
  EXPECT_EQ(board->Take(), expected);
}

}  // namespace
}  // namespace net::test
