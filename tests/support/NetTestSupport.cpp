/*
 * Runs a listener and reaches it as callers would, over loopback or a socket pair, while small
 * loopers answer for the storage and the registry. A new connection goes to the factory lambda,
 * which records it in fMade under fMadeMutex; the test thread takes it from there and pairs it
 * with its client. Requests go through Ask, which sends from a helper thread so that a missing
 * answer becomes a test failure. SetUp starts the loopers before the listener, which needs their
 * messengers, and TearDown ends the listener first.
 */
#include "support/NetTestSupport.h"

#include "protocol/Connection.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"

namespace net::test {

namespace {

constexpr std::string_view kMarker = "<flush-marker>";

}  // namespace

std::string Wire(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) {
    out += piece;
    out += '\0';
  }
  return out;
}

TestClient::TestClient(std::unique_ptr<kit::NetEndpoint> endpoint)
    : fEndpoint(std::move(endpoint)) {}

std::unique_ptr<TestClient> TestClient::Connect(uint16_t port) {
  auto endpoint = kit::NetEndpoint::Connect("127.0.0.1", port);
  if (!endpoint) return nullptr;
  return std::make_unique<TestClient>(std::move(endpoint));
}

void TestClient::Send(std::string_view bytes) {
  const ssize_t sent = fEndpoint->Send(bytes.data(), bytes.size());
  // A short send fails too. The assertion leaves only this function, so the calling test goes on.
  if (!fMayFail) {
    ASSERT_EQ(sent, ssize_t(bytes.size()));
  }
}

::testing::AssertionResult NotReceived(std::string_view what, const std::string& received) {
  return ::testing::AssertionFailure()
         << what << "; received " << ::testing::PrintToString(received);
}

::testing::AssertionResult TestClient::ReadUntil(
    const std::function<bool(const std::string&)>& done, Millis deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tried before the closed flag and the deadline, so bytes already recorded, or
  // ones that came just before the close, still count as success.
  while (!done(fReceived)) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (fClosed) return NotReceived("the board closed the connection first", fReceived);
    if (left.count() <= 0) {
      return NotReceived("not there after " + std::to_string(deadline.count()) + " ms", fReceived);
    }
    // Each read gets just the time that is left, in microseconds, so a trickle of bytes cannot
    // stretch the wait past the deadline.
    fEndpoint->SetTimeout(left.count());
    char buffer[4096];
    kit::ReceiveStatus status;
    size_t n = fEndpoint->Receive(buffer, sizeof buffer, &status);
    // An empty read that timed out goes round again and meets the deadline check; any other empty
    // read marks the connection closed for good.
    if (n == 0 && status != kit::ReceiveStatus::kTimeout) fClosed = true;
    fReceived.append(buffer, n);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TestClient::ReadUntilEndsWith(std::string_view suffix, Millis deadline) {
  ::testing::AssertionResult result =
      ReadUntil([suffix](const std::string& r) { return r.ends_with(suffix); }, deadline);
  if (!result) result << "; waited for the end " << ::testing::PrintToString(std::string(suffix));
  return result;
}

::testing::AssertionResult TestClient::WaitClosed(Millis deadline) {
  ReadUntil([this](const std::string&) { return fClosed; }, deadline);
  if (fClosed) return ::testing::AssertionSuccess();
  return NotReceived("still open after " + std::to_string(deadline.count()) + " ms", fReceived);
}

std::string TestClient::Take() {
  std::string out;
  out.swap(fReceived);
  return out;
}

AsyncRequest::AsyncRequest(kit::Messenger target, kit::Message request)
    : fState(std::make_shared<State>()) {
  // The thread shares ownership of the state and locks it only after the answer is in, so Wait can
  // give up at its deadline while the send is still blocked.
  fThread = kit::SpawnThread("request", [state = fState, target, request]() mutable {
    kit::Message reply = target.SendMessage(std::move(request));
    std::lock_guard<std::mutex> lock(state->mutex);
    state->reply = std::move(reply);
    state->done = true;
    state->cond.notify_all();
  });
  EXPECT_NE(fThread, nullptr) << "no thread for the request";
}

AsyncRequest::~AsyncRequest() {
  if (!fThread) return;
  // Stop comes before Join: the thread may still be blocked in SendMessage, and joining it first
  // could wait for an answer that never comes.
  fThread->Stop();
  fThread->Join();
}

bool AsyncRequest::Wait(kit::Message* reply, Millis deadline) {
  std::unique_lock<std::mutex> lock(fState->mutex);
  // The done flag covers an answer that came before the wait began. At the deadline the reply is
  // left untouched.
  if (!fState->cond.wait_for(lock, deadline, [this] { return fState->done; })) return false;
  *reply = fState->reply;
  return true;
}

kit::Message Ask(const kit::Messenger& target, kit::Message request, Millis deadline) {
  std::string code = kit::CodeName(request.what);
  AsyncRequest pending(target, std::move(request));
  kit::Message reply;
  EXPECT_TRUE(pending.Wait(&reply, deadline)) << "no answer to '" << code << "' in time";
  return reply;
}

kit::Message GetStringRequest(int32_t mode) {
  kit::Message request(kGetString);
  request.AddInt32(kFieldEnum, mode);
  request.AddInt32(kFieldPageLength, 24);
  request.AddInt32(kFieldScreenWidth, 80);
  return request;
}

kit::Message SendStringRequest(std::string text, int32_t mode, int32_t pageLength, int32_t width) {
  kit::Message request(kSendString);
  request.AddString(kFieldString, std::move(text));
  request.AddInt32(kFieldEnum, mode);
  request.AddInt32(kFieldPageLength, pageLength);
  request.AddInt32(kFieldScreenWidth, width);
  return request;
}

int TestStorage::PromptRequests() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fRequests;
}

void TestStorage::SetPrompt(std::string prompt) {
  std::lock_guard<std::mutex> lock(fMutex);
  fPrompt = std::move(prompt);
}

void TestStorage::MessageReceived(kit::Message& message) {
  if (message.what != storage::kGetMorePrompt) return kit::Looper::MessageReceived(message);
  kit::Message reply(0);
  {
    // The count goes up before the reply leaves, so a test that has its answer sees it counted.
    std::lock_guard<std::mutex> lock(fMutex);
    ++fRequests;
    reply.AddString(storage::kFieldMore, fPrompt);
  }
  message.SendReply(std::move(reply));
}

// The ping matches neither branch of MessageReceived and is simply answered, which shows that the
// messages queued before it were handled.
std::vector<std::string> TestRegistry::Closed() {
  // A request queued behind everything posted so far.
  Ask(GetMessenger(), kit::Message(kit::Code("ping")));
  std::lock_guard<std::mutex> lock(fMutex);
  return fClosed;
}

void TestRegistry::MessageReceived(kit::Message& message) {
  if (message.what == kKick) {
    message.FindMessenger("Target").SendMessage(kit::Message(kAbnormalTerminateSilent));
  } else if (message.what == online::kCloseConnection) {
    std::lock_guard<std::mutex> lock(fMutex);
    fClosed.push_back(message.FindString(online::kFieldUsername));
  }
  message.SendReply(kit::kNone);
}

std::string Caller::Flush() {
  // The marker follows earlier output through the same connection, so its arrival shows that this
  // output is complete. With "Hi" and a NUL before it, 18 bytes come in, the 15 of the marker and
  // its NUL are cut, and 3 are returned. Without the marker the bytes are returned whole.
  Ask(connection, SendStringRequest(std::string(kMarker), IO_TEXT));
  std::string marker = Wire({kMarker});
  EXPECT_TRUE(client->ReadUntilEndsWith(marker)) << "marker not received";
  std::string bytes = client->Take();
  if (bytes.ends_with(marker)) bytes.resize(bytes.size() - marker.size());
  return bytes;
}

kit::Message Caller::TypeLine(std::string_view keys, int32_t mode) {
  client->Send(keys);
  return Ask(connection, GetStringRequest(mode));
}

void NetFixture::SetUp() {
  kit::SetLogEnabled(false);
  fStorage = kit::StartLooper<TestStorage>("< MORE >");
  fRegistry = kit::StartLooper<TestRegistry>();
  StartListener(DefaultOptions());
}

NetworkOptions NetFixture::DefaultOptions() const {
  NetworkOptions options;
  // Port 0 lets the system pick a free port; StartListener puts the real one in fPort.
  options.port = 0;
  options.receiveTimeoutUsecs = 10'000'000;
  options.sendTimeoutUsecs = 2'000'000;
  options.retryUsecs = 50'000;
  return options;
}

void NetFixture::StartListener(NetworkOptions options) {
  // Ends the old listener before the new one is built; assigning alone would build the new one
  // while the old still existed.
  fListener.reset();
  fListener = std::make_unique<CNetworkThread>(
      options, ConnectionPeers{fStorage->GetMessenger(), fRegistry->GetMessenger()},
      [this](kit::Messenger connection, const std::string& name, const std::string& peerAddress,
             const std::string& loginName) {
        // A user thread that does nothing until its connection stops it.
        kit::ThreadHandle thread = kit::SpawnThread(name, [] {
          while (kit::ThisThread::Snooze(60'000'000)) {
          }
        });
        std::lock_guard<std::mutex> lock(fMadeMutex);
        fMade.push_back({connection, name, thread, peerAddress, loginName});
        fMadeCond.notify_all();
        return thread;
      });
  fPort = fListener->WaitUntilListening(kDeadline);
  ASSERT_NE(fPort, 0) << "the listener did not start";
}

Caller NetFixture::Connect() {
  return TakeMade(TestClient::Connect(fPort));
}

Caller NetFixture::ConnectThroughPair(const std::string& peerAddress,
                                      const std::string& loginName) {
  std::unique_ptr<kit::NetEndpoint> relayEnd, boardEnd;
  EXPECT_TRUE(kit::NetEndpoint::Pair(&relayEnd, &boardEnd));
  if (!boardEnd) return Caller{};
  boardEnd->SetPeerAddress(peerAddress);
  fListener->Adopt(std::move(boardEnd), loginName);
  return TakeMade(std::make_unique<TestClient>(std::move(relayEnd)));
}

Caller NetFixture::TakeMade(std::unique_ptr<TestClient> client) {
  EXPECT_TRUE(client) << "cannot connect";
  Caller caller = TakeMadeConnection();
  caller.client = std::move(client);
  return caller;
}

// Connections are handed out in the order the factory made them, not matched to a client, so take
// each caller before connecting the next. With two made and one taken, 2 > 1 holds, fMade[1] is
// used and fTaken becomes 2. At the deadline the Caller comes back empty.
Caller NetFixture::TakeMadeConnection() {
  Caller caller;
  std::unique_lock<std::mutex> lock(fMadeMutex);
  if (!fMadeCond.wait_for(lock, kDeadline, [this] { return fMade.size() > fTaken; })) {
    ADD_FAILURE() << "the listener did not make a connection";
    return caller;
  }
  // This reference holds only under the lock: a push_back in the factory may move the elements.
  const Made& made = fMade[fTaken++];
  caller.connection = made.connection;
  caller.userThreadName = made.name;
  caller.userThread = made.thread;
  caller.peerAddress = made.peerAddress;
  caller.loginName = made.loginName;
  fConnections.push_back(made.connection);
  return caller;
}

int NetFixture::FactoryCalls() {
  std::lock_guard<std::mutex> lock(fMadeMutex);
  return int(fMade.size());
}

bool WaitGone(const kit::Messenger& connection, Millis deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (connection.IsValid()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    kit::ThisThread::Snooze(2'000);
  }
  return true;
}

void NetFixture::TearDown() {
  // The listener goes first, so that no new connection is recorded while fMade is walked below
  // without its lock.
  fListener.reset();
  for (const kit::Messenger& connection : fConnections) {
    connection.PostMessage(kit::kQuitRequested);
    EXPECT_TRUE(WaitGone(connection)) << "a connection did not end";
  }
  // Comes after the connections are gone, because a user thread sleeps until its connection stops
  // it.
  for (const Made& made : fMade) {
    EXPECT_TRUE(made.thread->JoinFor(kDeadline)) << made.name << " was not stopped";
  }
  // The loopers outlast the connections, which may still send to them while ending.
  fStorage->Quit();
  fRegistry->Quit();
  kit::StopAndJoinAllThreads();
  kit::SetLogEnabled(true);
}

}  // namespace net::test
