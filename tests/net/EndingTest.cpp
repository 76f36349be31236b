// How a connection ends: lost caller, the caller leaving, the console asking,
// timeouts and stuck terminals. Each ends only its own user thread.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kit/LocalSocket.h"
#include "net/ConnectionThread.h"
#include "net/TelnetFilter.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

class EndingTest : public NetFixture {
 protected:
  // A caller whose terminal reads nothing, on a board that gives up on a send
  // after 200 ms. The buffers on both sides are small (the board's reached
  // through its hand-out), so they fill soon.
  Caller ConnectTerminalThatStopsReading() {
    NetworkOptions options = DefaultOptions();
    options.sendTimeoutUsecs = 200'000;
    StartListener(options);
    Caller caller = Connect();
    int receiveBuffer = 4096, sendBuffer = 16384;
    // Through the duplicate 'gend' hands out: the same socket.
    kit::Message endpoint = Ask(caller.connection, kit::Message(kGetEndpoint));
    const kit::SharedFd* board = endpoint.FindOwned<kit::SharedFd>(kFieldDescriptor);
    EXPECT_TRUE(board && setsockopt(board->Get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                                    sizeof sendBuffer) == 0);
    setsockopt(caller.client->Endpoint().Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
               sizeof receiveBuffer);
    return caller;
  }

  // Ended by a failed write: the client's side is left alone, as it still
  // holds what it never read.
  void ExpectEndedUnread(Caller& caller) {
    EXPECT_TRUE(WaitGone(caller.connection));
    EXPECT_TRUE(caller.userThread->StopRequested());
    EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{caller.userThreadName});
  }
};

// After the connection ended: the socket is closed, its own user thread
// stopped, and the registry told exactly what is expected.
void ExpectEnded(Caller& caller, TestRegistry& registry, const std::vector<std::string>& closed) {
  EXPECT_TRUE(WaitGone(caller.connection));
  EXPECT_TRUE(caller.client->WaitClosed());
  EXPECT_TRUE(caller.userThread->StopRequested());
  EXPECT_EQ(registry.Closed(), closed);
}

TEST_F(EndingTest, LostDuringLineInput) {
  Caller caller = Connect();
  AsyncRequest request(caller.connection, GetStringRequest(IO_NORMAL));
  caller.client->Send("ab");
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(Wire({"a", "b"})));
  caller.client->Close();
  kit::Message reply;
  ASSERT_TRUE(request.Wait(&reply));
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  EXPECT_TRUE(reply.IsEmpty());
  ExpectEnded(caller, *fRegistry, {caller.userThreadName});
}

TEST_F(EndingTest, NoInputForTheTimeout) {
  NetworkOptions options = DefaultOptions();
  options.receiveTimeoutUsecs = 200'000;
  StartListener(options);
  Caller caller = Connect();
  kit::Message reply = Ask(caller.connection, GetStringRequest(IO_COMMAND));
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  ExpectEnded(caller, *fRegistry, {caller.userThreadName});
}

TEST_F(EndingTest, ConsoleDisconnects) {
  Caller caller = Connect();
  Caller other = Connect();
  // The socket's identity, from the duplicate 'gend' hands out (closed with
  // the reply): after the answer no descriptor of the process may name it.
  struct stat socket;
  {
    kit::Message endpoint = Ask(caller.connection, kit::Message(kGetEndpoint));
    const kit::SharedFd* fd = endpoint.FindOwned<kit::SharedFd>(kFieldDescriptor);
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(fstat(fd->Get(), &socket), 0);
  }
  AsyncRequest request(caller.connection, kit::Message(kAbnormalTerminateSilent));
  kit::Message reply;
  ASSERT_TRUE(request.Wait(&reply));
  EXPECT_EQ(reply.what, kit::kNone);
  // Already done when the answer came.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat now;
    EXPECT_FALSE(stat(entry.path().c_str(), &now) == 0 && now.st_ino == socket.st_ino &&
                 now.st_dev == socket.st_dev)
        << "the socket was still open";
  }
  EXPECT_TRUE(caller.userThread->StopRequested());
  ExpectEnded(caller, *fRegistry, {});
  EXPECT_FALSE(other.userThread->StopRequested());
}

// The registry's looper waits on a connection (a kick queued behind the line being
// read) with its own queue full, and at that moment the caller hangs up: the
// connection's notice of its end must not wait for room, or neither would
// ever finish.
TEST_F(EndingTest, FullRegistryQueueAndAConnectionEndingTogetherBothFinish) {
  Caller caller = Connect();
  AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
  // The echo shows the line is being read before the kick is queued.
  caller.client->Send("ab");
  ASSERT_TRUE(caller.client->ReadUntil([](const std::string& r) { return r.find('b') != r.npos; }));
  kit::Message kick(kKick);
  kick.AddMessenger("Target", caller.connection);
  ASSERT_TRUE(fRegistry->PostMessage(kick));
  // Everything posted from here waits behind the kick; fill to the brim.
  while (fRegistry->PostMessage(kit::Code("fill"))) {
  }
  caller.client->Close();
  EXPECT_TRUE(WaitGone(caller.connection));
  kit::Message reply;
  EXPECT_TRUE(line.Wait(&reply));
  // The registry got through the kick and everything behind it, the notice
  // of the end included.
  EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{caller.userThreadName});
}

TEST_F(EndingTest, CallerLeavesOrQuitIsRequested) {
  std::vector<std::string> closed;
  for (uint32_t code : {kAbnormalTerminate, kit::kQuitRequested}) {
    SCOPED_TRACE(kit::CodeName(code));
    Caller caller = Connect();
    // Queued behind a line being read, it waits for the line to end.
    AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
    caller.client->Send("o");
    ASSERT_TRUE(caller.client->ReadUntilEndsWith(Wire({"o"})));
    caller.connection.PostMessage(code);
    caller.client->Send("k\r");
    kit::Message reply;
    ASSERT_TRUE(line.Wait(&reply));
    EXPECT_EQ(reply.FindString(kFieldString), "ok");
    closed.push_back(caller.userThreadName);
    ExpectEnded(caller, *fRegistry, closed);
  }
}

TEST_F(EndingTest, EndingOneCallerLeavesAnotherOfTheSameName) {
  Caller first = Connect();
  Caller second = Connect();
  for (Caller* caller : {&first, &second}) {
    kit::Message rename(kSetUserThreadName);
    rename.AddString(kFieldUsername, "Alice");
    EXPECT_EQ(Ask(caller->connection, rename).what, kit::kNone);
    EXPECT_EQ(caller->userThread->Name(), "Alice");
  }
  first.connection.PostMessage(kAbnormalTerminate);
  ExpectEnded(first, *fRegistry, {"Alice"});
  EXPECT_FALSE(second.userThread->StopRequested());
  EXPECT_EQ(second.TypeLine("hi\r", IO_NORMAL).FindString(kFieldString), "hi");
}

// The forced end of a looper (a console that gave up waiting) ends the
// connection at once, even in the middle of a paged text.
TEST_F(EndingTest, ForcedEndAtThePrompt) {
  Caller caller = Connect();
  AsyncRequest request(caller.connection, SendStringRequest(std::string(100, '\n'), IO_NORMAL, 24));
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(Wire({"< MORE >"})));
  caller.connection.StopTarget();
  kit::Message reply;
  ASSERT_TRUE(request.Wait(&reply));
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  ExpectEnded(caller, *fRegistry, {caller.userThreadName});
  EXPECT_EQ(caller.client->Received().find("< MORE >"), caller.client->Received().rfind("< MORE >"))
      << "no further page was written";
}

TEST_F(EndingTest, FailedWriteEndsTheConnection) {
  Caller caller = Connect();
  caller.client->Close();
  // The first sends may still be taken; one soon fails.
  kit::Message reply;
  for (int i = 0; i < 100 && reply.what != kit::kQuitRequested; ++i) {
    reply = Ask(caller.connection, SendStringRequest("text\n", IO_NORMAL));
  }
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  ExpectEnded(caller, *fRegistry, {caller.userThreadName});
}

TEST_F(EndingTest, TerminalThatStopsReading) {
  Caller caller = ConnectTerminalThatStopsReading();
  // The board's buffers fill and a send times out.
  std::string text(9000, 'x');
  kit::Message reply;
  for (int i = 0; i < 5000 && reply.what != kit::kQuitRequested; ++i) {
    reply = Ask(caller.connection, SendStringRequest(text, IO_NORMAL, -1, 100'000));
  }
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  ExpectEndedUnread(caller);
}

// Telnet answers are writes too: a client that keeps asking for options while
// reading nothing ends its connection once an answer cannot be sent in time.
TEST_F(EndingTest, TelnetAnswersToATerminalThatStopsReading) {
  using F = CTelnetFilter;
  Caller caller = ConnectTerminalThatStopsReading();
  kit::NetEndpoint& client = caller.client->Endpoint();
  client.SetSendTimeout(50'000);
  // Each toggle of the echo option is a change the board must answer.
  const char toggle[] = {char(F::kIac), char(F::kDo),   char(F::kEcho),
                         char(F::kIac), char(F::kDont), char(F::kEcho)};
  std::string toggles;
  for (int i = 0; i < 10'000; ++i) toggles.append(toggle, sizeof toggle);
  AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
  kit::Message reply;
  auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!line.Wait(&reply, 0ms) && std::chrono::steady_clock::now() < end) {
    client.Send(toggles.data(), toggles.size());
  }
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  ExpectEndedUnread(caller);
}

TEST_F(EndingTest, UserThreadGivenAfterTheEndIsStopped) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto connection = kit::StartLooper<CConnectionThread>(
      "pair", std::make_unique<kit::NetEndpoint>(fds[0]), "NewConnectionPair",
      ConnectionPeers{fStorage->GetMessenger(), fRegistry->GetMessenger()});
  kit::NetEndpoint peer(fds[1]);
  kit::Messenger messenger = connection->GetMessenger();
  messenger.PostMessage(kAbnormalTerminate);
  ASSERT_TRUE(WaitGone(messenger));
  kit::ThreadHandle late = kit::SpawnThread("late", [] {
    while (kit::ThisThread::Snooze(60'000'000)) {
    }
  });
  connection->SetUserThread(late);
  EXPECT_TRUE(late->StopRequested());
  EXPECT_TRUE(late->JoinFor(kDeadline));
  EXPECT_EQ(fRegistry->Closed(), std::vector<std::string>{"NewConnectionPair"});
}

}  // namespace
}  // namespace net::test
