/*
 * Runs NetEndpoint over real loopback sockets, covering bytes moved across a connection and the
 * ways a call ends without success. Most tests get a connected pair from Connect() and drive one
 * end. They read the status as well as the count, since a receive of zero bytes may mean a
 * timeout, a close, a nudge or a stop. Two tests take away free descriptors, so whatever needs one
 * must be opened before the limit is set.
 */
#include "kit/NetEndpoint.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "kit/Thread.h"
#include "kit/Time.h"
#include "support/DescriptorLimit.h"

namespace kit {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<NetEndpoint> listener, client, server;
};

// Port 0 lets the system pick a free port, which LocalPort() then reports. One thread can connect
// before it accepts because the kernel completes the handshake and queues the connection on the
// listener. A failed step leaves a null pointer, so callers check before use.
Pair Connect() {
  Pair p;
  p.listener = NetEndpoint::Listen(0, 5);
  if (!p.listener) return p;
  p.client = NetEndpoint::Connect("127.0.0.1", p.listener->LocalPort());
  p.server = p.listener->Accept(5000000);
  return p;
}

TEST(NetEndpointTest, ListensOnIPv4AndIPv6AndMovesBytes) {
  Pair p = Connect();
  ASSERT_TRUE(p.listener && p.client && p.server);
  EXPECT_NE(p.listener->LocalPort(), 0);
  EXPECT_EQ(p.server->PeerAddress().rfind("127.0.0.1:", 0), 0u) << p.server->PeerAddress();
  ASSERT_EQ(p.client->Send("ab\0c", 4), 4);
  char buffer[8];
  size_t got = 0;
  // TCP keeps no message bounds, so the four bytes may arrive in pieces; a return of 0 fails the
  // test instead of looping forever.
  while (got < 4) {
    size_t n = p.server->Receive(buffer + got, sizeof buffer - got);
    ASSERT_GT(n, 0u);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 4), std::string("ab\0c", 4));
  // IPv6 loopback reaches the same listener where the host has IPv6.
  if (auto v6 = NetEndpoint::Connect("::1", p.listener->LocalPort())) {
    EXPECT_TRUE(p.listener->Accept(5000000));
  }
}

TEST(NetEndpointTest, ReceiveReportsTimeoutAndClose) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  p.server->SetTimeout(50000);
  char c;
  ReceiveStatus status;
  int64_t before = SystemTime();
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 0u);
  EXPECT_EQ(status, ReceiveStatus::kTimeout);
  // The receive must have waited out its timeout. The close below also yields 0 bytes, so only the
  // status tells the two apart.
  EXPECT_GE(SystemTime() - before, 50000);
  p.client->Close();
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 0u);
  EXPECT_EQ(status, ReceiveStatus::kClosed);
}

TEST(NetEndpointTest, ANudgeEndsAnInterruptibleReceiveUnlessDataWaits) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  ThreadContext& self = *ThisThread::Current();
  ASSERT_GE(self.WakeFd(), 0);
  // The nudge comes before the receive, so it has to be remembered until the thread waits.
  self.Nudge();
  p.server->SetInterruptible(true);
  char c = 0;
  ReceiveStatus status;
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 0u);
  EXPECT_EQ(status, ReceiveStatus::kInterrupted);
  // With a byte waiting the byte wins over a nudge.
  self.Nudge();
  ASSERT_EQ(p.client->Send("x", 1), 1);
  // A finished Send does not prove that the byte has reached the other socket; without this wait
  // the receive could find the nudge alone.
  pollfd arrived = {p.server->Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 1u);
  EXPECT_EQ(status, ReceiveStatus::kData);
  EXPECT_EQ(c, 'x');
  // Not interruptible, a receive passes over nudges; no nudge is a stop.
  p.server->SetInterruptible(false);
  p.server->SetTimeout(50000);
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 0u);
  EXPECT_EQ(status, ReceiveStatus::kTimeout);
  self.Nudge();
  EXPECT_EQ(p.server->Receive(&c, 1, &status), 0u);
  EXPECT_EQ(status, ReceiveStatus::kTimeout);
  EXPECT_FALSE(self.StopRequested());
}

TEST(NetEndpointTest, SendToAVanishedPeerFailsWithoutSigpipe) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  p.client.reset();
  std::string block(65536, 'x');
  ssize_t last = 0;
  for (int i = 0; i < 100 && last == ssize_t(block.size()); ++i)
    last = p.server->Send(block.data(), block.size());
  for (int i = 0; i < 100 && last > 0; ++i) last = p.server->Send(block.data(), block.size());
  EXPECT_LE(last, 0);  // and the process is still alive
}

TEST(NetEndpointTest, SendToAPeerThatStopsReadingTimesOut) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  p.server->SetSendTimeout(100000);
  std::string block(1 << 20, 'x');
  ssize_t sent = ssize_t(block.size());
  // Nobody reads at the client, so the buffers fill and a send ends short or fails; at most 64
  // blocks of 1 MiB are tried.
  for (int i = 0; i < 64 && sent == ssize_t(block.size()); ++i)
    sent = p.server->Send(block.data(), block.size());
  EXPECT_LT(sent, ssize_t(block.size()));
}

TEST(NetEndpointTest, StoppingTheThreadEndsReceiveAndAccept) {
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  // Both start at values the test rejects, so a pass needs results from the calls themselves.
  ReceiveStatus receiveStatus = ReceiveStatus::kData;
  bool accepted = true;
  ThreadHandle reader = SpawnThread("reader", [&] {
    char c;
    p.server->Receive(&c, 1, &receiveStatus);
  });
  ThreadHandle listen =
      SpawnThread("Listen", [&] { accepted = p.listener->Accept(-1) != nullptr; });
  std::this_thread::sleep_for(20ms);  // a stop before they block ends them just the same
  reader->Stop();
  listen->Stop();
  ASSERT_TRUE(reader->JoinFor(2s));
  ASSERT_TRUE(listen->JoinFor(2s));
  EXPECT_EQ(receiveStatus, ReceiveStatus::kStopped);
  EXPECT_FALSE(accepted);
}

// Out of descriptors a thread gets no wake descriptor; its receive then
// polls in short slices, so a stop still ends it (a shutdown must not wait
// for the caller to hang up).
TEST(NetEndpointTest, StopEndsAReceiveThatHasNoWakeDescriptor) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own for its checks.
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  Pair p = Connect();
  ASSERT_TRUE(p.server);
  // The sockets exist by now; from here on the reader cannot get a wake descriptor, which the -1
  // below confirms.
  DescriptorLimit limit(0);
  ASSERT_TRUE(limit.Active());
  std::atomic<int> wakeFd{0};
  std::atomic<bool> receiving{false};
  ReceiveStatus status = ReceiveStatus::kData;
  ThreadHandle reader = SpawnThread("reader", [&] {
    wakeFd = ThisThread::Current()->WakeFd();
    receiving = true;
    char c;
    p.server->Receive(&c, 1, &status);
  });
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!receiving && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // into its wait
  reader->Stop();
  bool joined = reader->JoinFor(2s);
  limit.Restore();
  EXPECT_EQ(wakeFd, -1);
  ASSERT_TRUE(joined);
  EXPECT_EQ(status, ReceiveStatus::kStopped);
}

TEST(NetEndpointTest, AcceptSaysWhyItFailed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not meaningful without free descriptors under AddressSanitizer";
#endif
  auto listener = NetEndpoint::Listen(0, 5);
  ASSERT_TRUE(listener);
  // The connection waits in the listener's queue, so the first Accept fails for want of a
  // descriptor, not of a client. It stays queued, and the Accept after Restore() takes it.
  auto client = NetEndpoint::Connect("127.0.0.1", listener->LocalPort());
  ASSERT_TRUE(client);
  ThisThread::Current()->WakeFd();  // made before the limit
  DescriptorLimit limit(0);
  ASSERT_TRUE(limit.Active());
  Status status;
  bool accepted = listener->Accept(5000000, &status) != nullptr;
  limit.Restore();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(status.code(), EMFILE);
  EXPECT_EQ(status.ToString(), "Too many open files");
  Status after;
  EXPECT_TRUE(listener->Accept(5000000, &after));
  EXPECT_TRUE(after.ok()) << after.ToString();
}

TEST(NetEndpointTest, ListenOnABusyPortFailsWithACause) {
  auto first = NetEndpoint::Listen(0, 5);
  ASSERT_TRUE(first);
  Status status;
  // The first listener still holds the port the system gave it, so this bind is refused; the
  // status text names the failing call ahead of the system's message.
  EXPECT_EQ(NetEndpoint::Listen(first->LocalPort(), 5, &status), nullptr);
  EXPECT_EQ(status.code(), EADDRINUSE);
  EXPECT_EQ(status.ToString(), std::string("bind: ") + strerror(EADDRINUSE));
}

}  // namespace
}  // namespace kit
