// The listener: connection numbers and names, retrying the listening
// socket, and accept failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/TelnetFilter.h"
#include "protocol/Connection.h"
#include "support/DescriptorLimit.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

using ListenerTest = NetFixture;

// Connects a socket made beforehand (none can be made under a tight limit)
// to the listener on loopback; connect()'s result.
int ConnectSocket(int fd, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

TEST_F(ListenerTest, NumbersAndNames) {
  // The console's shutdown finds the accept loop by this name.
  EXPECT_EQ(fListener->Thread()->Name(), "Listen");
  for (int n = 0; n < 3; ++n) {
    Caller caller = Connect();
    EXPECT_EQ(caller.connection.TargetName(), std::to_string(n));
    EXPECT_EQ(caller.userThreadName, "NewConnection" + std::to_string(n));
    EXPECT_EQ(caller.userThread->Name(), caller.userThreadName);
    // Numbers are not reused after a caller leaves.
    caller.connection.PostMessage(kAbnormalTerminate);
    EXPECT_TRUE(WaitGone(caller.connection));
  }
  EXPECT_EQ(fRegistry->Closed(),
            (std::vector<std::string>{"NewConnection0", "NewConnection1", "NewConnection2"}));
}

// A front door's caller is numbered in the same sequence as TCP callers, is
// known by the address and the login name the door names, is served like
// them, and its transport closing the pair is a hang-up the registry hears
// of.
TEST_F(ListenerTest, AnAdoptedPairIsACallerLikeAnyOther) {
  Caller tcp = Connect();
  Caller door = ConnectThroughPair("192.0.2.7:40022", "Ann");
  EXPECT_EQ(tcp.loginName, "");
  EXPECT_EQ(door.connection.TargetName(), "1");
  EXPECT_EQ(door.userThreadName, "NewConnection1");
  EXPECT_EQ(door.peerAddress, "192.0.2.7:40022");
  EXPECT_EQ(door.loginName, "Ann");
  EXPECT_EQ(door.TypeLine("yes\r", IO_NORMAL).FindString(kFieldString), "yes");
  door.client.reset();
  // The hang-up is seen by the next read, as on TCP.
  door.connection.PostMessage(GetStringRequest(IO_NORMAL));
  EXPECT_TRUE(WaitGone(door.connection));
  EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{"NewConnection1"});
  EXPECT_EQ(Connect().connection.TargetName(), "2");
}

// Offering telnet is for TCP callers: a front door's transport would show
// the offer as stray bytes.
TEST_F(ListenerTest, AnAdoptedPairGetsNoTelnetOffer) {
  NetworkOptions options = DefaultOptions();
  options.telnet = true;
  StartListener(options);
  Caller tcp = Connect();
  Caller door = ConnectThroughPair("192.0.2.7:40022");
  EXPECT_EQ(tcp.Flush().substr(0, 1), std::string(1, char(CTelnetFilter::kIac)));
  EXPECT_EQ(door.Flush(), "");
}

TEST_F(ListenerTest, BusyPortIsRetriedWithOneLogLine) {
  std::unique_ptr<kit::NetEndpoint> squatter = kit::NetEndpoint::Listen(0, 5);
  ASSERT_TRUE(squatter);
  NetworkOptions options = DefaultOptions();
  options.port = squatter->LocalPort();
  kit::SetLogEnabled(true);
  ::testing::internal::CaptureStderr();
  fListener.reset();
  fListener = std::make_unique<CNetworkThread>(options, ConnectionPeers{}, nullptr);
  // Several attempts pass (one every 50 ms) while the port is taken.
  EXPECT_EQ(fListener->WaitUntilListening(400ms), 0);
  squatter.reset();
  EXPECT_EQ(fListener->WaitUntilListening(kDeadline), options.port);
  fListener.reset();
  std::string log = ::testing::internal::GetCapturedStderr();
  kit::SetLogEnabled(false);
  size_t lines = 0;
  for (size_t at = log.find("cannot listen"); at != std::string::npos;
       at = log.find("cannot listen", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("listening on port " + std::to_string(options.port)), std::string::npos);
}

// With no descriptor left, accepting fails; the listener hands nothing on
// and serves the waiting caller once descriptors are free again.
TEST_F(ListenerTest, FailedAcceptHandsNothingOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own for its checks.
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  kit::DescriptorLimit limit(0);
  ASSERT_TRUE(limit.Active());
  int rc = ConnectSocket(client, fPort);
  // The accept keeps failing for as long as the limit holds.
  std::unique_lock<std::mutex> lock(fMadeMutex);
  bool made = fMadeCond.wait_for(lock, 300ms, [this] { return !fMade.empty(); });
  lock.unlock();
  limit.Restore();
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(made);
  Caller caller;
  caller.client = std::make_unique<TestClient>(std::make_unique<kit::NetEndpoint>(client));
  lock.lock();
  ASSERT_TRUE(fMadeCond.wait_for(lock, kDeadline, [this] { return !fMade.empty(); }));
  caller.connection = fMade[0].connection;
  fConnections.push_back(caller.connection);
  fTaken = 1;
  lock.unlock();
  EXPECT_EQ(caller.TypeLine("yes\r", IO_NORMAL).FindString(kFieldString), "yes");
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// A caller the listener could not equip: closed at once, before a byte.
void ExpectClosedAtOnce(uint16_t port) {
  auto refused = TestClient::Connect(port);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->WaitClosed());
  EXPECT_EQ(refused->Received(), "");
}

// At the thread limit, whichever of a caller's two threads cannot start, the
// caller is closed at once and nobody else hears of it (no 'ncco'), a user
// thread that did start is stopped, one log line covers a run of such
// callers, and the next caller is served.
TEST_F(ListenerTest, ACallerWhoseThreadsCannotStartIsClosedAndTheNextIsServed) {
  // The connection looper's thread is spawned first, and it starts the user
  // thread; either failing ends the connection at once.
  static const struct {
    const char* name;
    bool looperStarts;  // and then the user thread fails
  } cases[] = {{"connection looper fails", false}, {"user thread fails", true}};
  std::atomic<bool> failUserThread{false};
  fListener.reset();
  fListener = std::make_unique<CNetworkThread>(
      DefaultOptions(), ConnectionPeers{fStorage->GetMessenger(), fRegistry->GetMessenger()},
      [this, &failUserThread](kit::Messenger connection, const std::string& name,
                              const std::string& /*peerAddress*/,
                              const std::string& /*loginName*/) {
        if (failUserThread) kit::SetSpawnFailureForTesting(1);
        kit::ThreadHandle thread = kit::SpawnThread(name, [] {
          while (kit::ThisThread::Snooze(60'000'000)) {
          }
        });
        if (!thread) return thread;
        std::lock_guard<std::mutex> lock(fMadeMutex);
        fMade.push_back({connection, name, thread, "", ""});
        fMadeCond.notify_all();
        return thread;
      });
  fPort = fListener->WaitUntilListening(kDeadline);
  ASSERT_NE(fPort, 0);
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::SetLogEnabled(true);
    ::testing::internal::CaptureStderr();
    const int firstRefused = number;
    failUserThread = c.looperStarts;
    for (int i = 0; i < 2; ++i, ++number) {
      if (!c.looperStarts) kit::SetSpawnFailureForTesting(1);
      ExpectClosedAtOnce(fPort);
      std::lock_guard<std::mutex> lock(fMadeMutex);
      EXPECT_EQ(fMade.size(), fTaken);  // no user thread runs for it
    }
    failUserThread = false;
    Caller served = Connect();
    EXPECT_EQ(served.connection.TargetName(), std::to_string(number++));
    EXPECT_EQ(served.TypeLine("yes\r", IO_NORMAL).FindString(kFieldString), "yes");
    std::string log = ::testing::internal::GetCapturedStderr();
    kit::SetLogEnabled(false);
    EXPECT_EQ(CountOf(log, "cannot start a thread for connection"), 1u) << log;
    EXPECT_EQ(CountOf(log, "cannot start a thread for connection " + std::to_string(firstRefused) +
                               " (Resource temporarily unavailable); closing it"),
              1u)
        << log;
  }
  EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{});
}

// Out of descriptors, a caller can get its socket but not the wake
// descriptor its connection needs for a stop to end a receive. It is closed
// at once rather than run half-equipped, and the next caller is served.
TEST_F(ListenerTest, ACallerWithoutAWakeDescriptorIsClosedAndTheNextIsServed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  // What this thread needs is made before the limit: its wake descriptor,
  // the log's capture file, the client's socket.
  kit::ThisThread::Current()->WakeFd();
  kit::SetLogEnabled(true);
  ::testing::internal::CaptureStderr();
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  kit::DescriptorLimit limit(1);  // room for the caller's socket alone
  ASSERT_TRUE(limit.Active());
  int rc = ConnectSocket(client, fPort);
  TestClient refused(std::make_unique<kit::NetEndpoint>(client));
  bool closed = rc == 0 && refused.WaitClosed();
  limit.Restore();
  std::string log = ::testing::internal::GetCapturedStderr();
  kit::SetLogEnabled(false);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(refused.Received(), "");
  EXPECT_EQ(CountOf(log,
                    "cannot make a wake descriptor for connection 0 (Too many open files); "
                    "closing it"),
            1u)
      << log;
  {
    std::lock_guard<std::mutex> lock(fMadeMutex);
    EXPECT_TRUE(fMade.empty());  // no user thread was started for it
  }
  Caller served = Connect();
  EXPECT_EQ(served.TypeLine("yes\r", IO_NORMAL).FindString(kFieldString), "yes");
  EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace net::test
