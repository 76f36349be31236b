// The listener: connection numbers and names, retrying the listening
// socket, and accept failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "NetTestSupport.h"
#include "protocol/Connection.h"

namespace net::test {
namespace {

using ListenerTest = NetFixture;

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
  EXPECT_EQ(fConsole->Closed(),
            (std::vector<std::string>{"NewConnection0", "NewConnection1", "NewConnection2"}));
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
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The accept keeps failing for as long as the limit holds.
  std::unique_lock<std::mutex> lock(fMadeMutex);
  bool made = fMadeCond.wait_for(lock, 300ms, [this] { return !fMade.empty(); });
  lock.unlock();
  setrlimit(RLIMIT_NOFILE, &saved);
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

}  // namespace
}  // namespace net::test
