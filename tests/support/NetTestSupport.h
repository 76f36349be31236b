// Test support for the terminal I/O layer: a caller's client that records
// every byte it receives, stand-ins for the storage looper and the online registry,
// requests with deadlines, and a fixture that runs a listener on a free port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/Log.h"
#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"
#include "net/NetworkThread.h"
#include "protocol/Application.h"

namespace net::test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// How long a test waits for what it expects before it fails. Generous: the
// suite must pass on two processors kept busy (tests/two-cores.sh), where a
// step that takes milliseconds alone can take seconds, and a wait ends as
// soon as its answer comes.
inline constexpr Millis kDeadline = 30000ms;

// Each piece as the caller receives it: its bytes and a NUL.
std::string Wire(std::initializer_list<std::string_view> pieces);

// A wait's failure: what did not happen, then the bytes received so far,
// escaped.
::testing::AssertionResult NotReceived(std::string_view what, const std::string& received);

// A caller's terminal: sends bytes, records every byte received.
class TestClient {
 public:
  explicit TestClient(std::unique_ptr<kit::NetEndpoint> endpoint);
  static std::unique_ptr<TestClient> Connect(uint16_t port);

  void Send(std::string_view bytes);
  // From now on a send that fails (the board went) is no test failure.
  void MayFail() { fMayFail = true; }
  // Reads until the recorded bytes satisfy done; a failure at the deadline
  // or when the board closed the connection first, its message the bytes
  // received (escaped), so a check on it shows what the caller saw.
  ::testing::AssertionResult ReadUntil(const std::function<bool(const std::string&)>& done,
                                       Millis deadline = kDeadline);
  ::testing::AssertionResult ReadUntilEndsWith(std::string_view suffix,
                                               Millis deadline = kDeadline);
  // Waits for the board to close the connection; a failure, with the bytes
  // received, when it stayed open.
  ::testing::AssertionResult WaitClosed(Millis deadline = kDeadline);
  // The bytes recorded so far, forgetting them.
  std::string Take();
  const std::string& Received() const { return fReceived; }
  kit::NetEndpoint& Endpoint() { return *fEndpoint; }
  void Close() { fEndpoint->Close(); }

 private:
  std::unique_ptr<kit::NetEndpoint> fEndpoint;
  std::string fReceived;
  bool fMayFail = false;
  bool fClosed = false;
};

// Sends a request from a thread of its own, so a test can wait for the
// answer with a deadline. Destroying it releases a sender still waiting.
class AsyncRequest {
 public:
  AsyncRequest(kit::Messenger target, kit::Message request);
  ~AsyncRequest();
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // The reply once it came, or false at the deadline.
  bool Wait(kit::Message* reply, Millis deadline = kDeadline);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    kit::Message reply;
  };
  std::shared_ptr<State> fState;
  kit::ThreadHandle fThread;
};

// A request answered within the deadline (a test failure otherwise).
kit::Message Ask(const kit::Messenger& target, kit::Message request, Millis deadline = kDeadline);
kit::Message GetStringRequest(int32_t mode);
// Waits until the connection looper is gone (its messenger invalid).
bool WaitGone(const kit::Messenger& connection, Millis deadline = kDeadline);
kit::Message SendStringRequest(std::string text, int32_t mode = 0, int32_t pageLength = -1,
                               int32_t width = 80);

// Answers 'gmpr' with its prompt and counts the requests.
class TestStorage : public kit::Looper {
 public:
  explicit TestStorage(std::string prompt)
      : kit::Looper(app::kStorageThread, app::kQueueCapacity), fPrompt(std::move(prompt)) {}
  int PromptRequests() const;
  void SetPrompt(std::string prompt);

 protected:
  void MessageReceived(kit::Message& message) override;

 private:
  mutable std::mutex fMutex;
  std::string fPrompt;
  int fRequests = 0;
};

// Records the "Username" of every 'ncco' and answers it. kKick makes it end
// the connection "Target" with a synchronous 'atsi' from its handler, the way
// a sysop who waits for the connection would, so it waits on it meanwhile.
inline constexpr uint32_t kKick = kit::Code("kick");
class TestRegistry : public kit::Looper {
 public:
  TestRegistry() : kit::Looper(app::kOnlineThread, app::kQueueCapacity) {}
  // The names received, once every message sent before this call is handled.
  std::vector<std::string> Closed();

 protected:
  void MessageReceived(kit::Message& message) override;

 private:
  std::mutex fMutex;
  std::vector<std::string> fClosed;
};

// One accepted caller as the fixture sees it: the client end, the
// connection's messenger and the user thread the factory made for it.
struct Caller {
  std::unique_ptr<TestClient> client;
  kit::Messenger connection;
  std::string userThreadName;
  kit::ThreadHandle userThread;
  std::string peerAddress;  // as the listener gave it to the factory
  std::string loginName;    // the same

  // Writes a marker through the connection and returns every byte the
  // client received before it: all the connection wrote up to now.
  std::string Flush();
  // Sends keys, then reads a line in mode; returns the reply.
  kit::Message TypeLine(std::string_view keys, int32_t mode);
};

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts) the listener with these options on a free port.
  void StartListener(NetworkOptions options);
  NetworkOptions DefaultOptions() const;
  // Connects a client and waits for its connection and user thread.
  Caller Connect();
  // Hands the listener one end of a socket pair, as a front door does, with
  // the given peer address and login name; the client speaks through the
  // other end.
  Caller ConnectThroughPair(const std::string& peerAddress, const std::string& loginName = "");
  int FactoryCalls();
  // Waits for the next connection the factory made and pairs it with client.
  Caller TakeMade(std::unique_ptr<TestClient> client);
  // The same for a caller whose client is not a TestClient (a web door's).
  Caller TakeMadeConnection();

  std::shared_ptr<TestStorage> fStorage;
  std::shared_ptr<TestRegistry> fRegistry;
  std::unique_ptr<CNetworkThread> fListener;
  uint16_t fPort = 0;

  struct Made {
    kit::Messenger connection;
    std::string name;
    kit::ThreadHandle thread;
    std::string peerAddress;
    std::string loginName;
  };
  std::mutex fMadeMutex;
  std::condition_variable fMadeCond;
  std::vector<Made> fMade;
  size_t fTaken = 0;
  std::vector<kit::Messenger> fConnections;
};

}  // namespace net::test
