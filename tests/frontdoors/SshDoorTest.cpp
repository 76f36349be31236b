// The SSH front door over loopback with libssh's client: a shell is a caller
// like a TCP one, known by its transport's peer; hang-ups both ways; what is
// refused; a client that stops reading; many callers relayed at once, one
// of them leaving, and the door's stop; and the host key's file.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontdoors/ssh/SshDoor.h"
#include "frontdoors/ssh/SshHostKey.h"
#include "kit/Files.h"
#include "kit/Thread.h"
#include "protocol/Application.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"
#include "support/SshTestClient.h"
#include "support/TempDir.h"

namespace net::test {
namespace {

// The doors under test hand their callers to the listener of NetFixture.
using namespace frontdoors;

// The key's file in each test's own directory: the board's name for it is
// the wiring's, not the door's.
constexpr const char* kKeyFileName = "ssh_host_ed25519_key";

// Callers at their shells through the door, each with its board connection.
struct Relayed {
  std::vector<std::unique_ptr<SshTestClient>> ssh;  // the bridges' owners
  std::vector<Caller> callers;
};

class SshDoorTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    bool made = false;
    kit::Status status;
    auto key = SshHostKey::LoadOrMake(fKeyDir / kKeyFileName, &made, &status);
    ASSERT_TRUE(key) << status.ToString();
    SshDoorOptions options;
    options.handshakeUsecs = 5'000'000;
    fDoor = std::make_unique<CSshDoor>(fListener->Handle(), options, std::move(key));
    fSshPort = fDoor->WaitUntilListening(kDeadline);
    ASSERT_NE(fSshPort, 0);
  }
  void TearDown() override {
    fDoor.reset();
    NetFixture::TearDown();
  }

  // A client at its shell, its channel still its own.
  std::unique_ptr<SshTestClient> OpenShell() {
    std::string error;
    auto ssh = SshTestClient::Connect(fSshPort, &error);
    EXPECT_TRUE(ssh) << error;
    if (ssh) {
      EXPECT_TRUE(ssh->OpenShell()) << ssh_get_error(ssh->Session());
    }
    return ssh;
  }
  // count more callers at their shells, in order.
  void OpenShells(int count, Relayed* into) {
    for (int i = 0; i < count; ++i) {
      into->ssh.push_back(OpenShell());
      ASSERT_TRUE(into->ssh.back());
      into->callers.push_back(TakeMade(into->ssh.back()->Bridge()));
    }
  }
  // The connection the listener made for the last shell opened.
  Made NextMade() {
    std::unique_lock<std::mutex> lock(fMadeMutex);
    EXPECT_TRUE(fMadeCond.wait_for(lock, kDeadline, [this] { return fMade.size() > fTaken; }))
        << "the listener did not make a connection";
    if (fMade.size() <= fTaken) return {};
    fConnections.push_back(fMade[fTaken].connection);
    return fMade[fTaken++];
  }

  kit::TempDir fKeyDir;
  std::unique_ptr<CSshDoor> fDoor;
  uint16_t fSshPort = 0;
};

// Reads the channel until EOF; false when it stays open past the deadline.
bool ReadToEof(ssh_channel channel, std::string* received) {
  auto end = std::chrono::steady_clock::now() + kDeadline;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
    if (n > 0) received->append(buffer, size_t(n));
    if (n < 0 || (n == 0 && ssh_channel_is_eof(channel))) return ssh_channel_is_eof(channel);
  }
  return false;
}

TEST_F(SshDoorTest, AShellIsACallerLikeATcpOneKnownByItsTransportsPeer) {
  auto ssh = OpenShell();
  ASSERT_TRUE(ssh);
  Caller door = TakeMade(ssh->Bridge());
  EXPECT_EQ(door.peerAddress, "127.0.0.1:" + std::to_string(ssh->LocalPort()));
  EXPECT_EQ(door.userThreadName, "NewConnection0");
  Caller tcp = Connect();
  // The same exchange on both: every byte the board writes is the same.
  for (Caller* caller : {&door, &tcp}) {
    EXPECT_EQ(caller->TypeLine("yes\b\bah\r", IO_NORMAL).FindString(kFieldString), "yah");
    Ask(caller->connection, SendStringRequest("Two\nlines\n", IO_NORMAL));
  }
  const std::string seen = door.Flush();
  EXPECT_EQ(seen, tcp.Flush());
  EXPECT_NE(seen.find("Two"), std::string::npos) << seen;
}

TEST_F(SshDoorTest, TheCallersEndIsAHangUpAndTheBoardsCloseEndsTheSession) {
  struct {
    const char* how;
    std::function<void(SshTestClient&)> hangUp;
  } cases[] = {
      {"EOF", [](SshTestClient& c) { ssh_channel_send_eof(c.Channel()); }},
      {"channel closed", [](SshTestClient& c) { ssh_channel_close(c.Channel()); }},
      {"connection dropped",
       [](SshTestClient& c) { shutdown(ssh_get_fd(c.Session()), SHUT_RDWR); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto ssh = OpenShell();
    ASSERT_TRUE(ssh);
    Made made = NextMade();
    c.hangUp(*ssh);
    // As on TCP, the board sees the hang-up at its next read.
    AsyncRequest line(made.connection, GetStringRequest(IO_NORMAL));
    kit::Message reply;
    EXPECT_TRUE(line.Wait(&reply));
    EXPECT_EQ(reply.what, kit::kQuitRequested);
    EXPECT_TRUE(WaitGone(made.connection));
  }

  // The board's goodbye reaches the client before its end, which is a shell
  // that exited.
  auto ssh = OpenShell();
  ASSERT_TRUE(ssh);
  Made made = NextMade();
  Ask(made.connection, SendStringRequest(std::string(100'000, 'g') + "\nbye\n", IO_NORMAL));
  made.connection.PostMessage(kit::Message(kAbnormalTerminate));
  std::string received;
  EXPECT_TRUE(ReadToEof(ssh->Channel(), &received));
  EXPECT_TRUE(received.ends_with(Wire({"bye\r\n"}))) << received.substr(received.size() - 20);
  EXPECT_EQ(ssh_channel_get_exit_status(ssh->Channel()), 0);
  EXPECT_TRUE(WaitGone(made.connection));
}

TEST_F(SshDoorTest, ADoorThatOutlivesTheListenerEndsItsNewShellsAtOnce) {
  fListener.reset();
  auto ssh = OpenShell();
  ASSERT_TRUE(ssh);
  std::string received;
  EXPECT_TRUE(ReadToEof(ssh->Channel(), &received));
  EXPECT_EQ(received, "");
  EXPECT_EQ(FactoryCalls(), 0);
}

TEST_F(SshDoorTest, RequestsBeyondOneShellAreRefusedAndTheShellStillOpens) {
  const uint16_t board = fPort;
  struct {
    const char* what;
    std::function<bool(ssh_session, ssh_channel)> refused;
  } cases[] = {
      {"exec", [](ssh_session, ssh_channel ch) { return ssh_channel_request_exec(ch, "id"); }},
      {"subsystem sftp",
       [](ssh_session, ssh_channel ch) { return ssh_channel_request_subsystem(ch, "sftp"); }},
      {"direct-tcpip",
       [board](ssh_session s, ssh_channel) {
         ssh_channel forward = ssh_channel_new(s);
         int rc = ssh_channel_open_forward(forward, "127.0.0.1", board, "127.0.0.1", 5555);
         ssh_channel_free(forward);
         return rc;
       }},
      {"tcpip-forward",
       [](ssh_session s, ssh_channel) {
         int bound = 0;
         return ssh_channel_listen_forward(s, "127.0.0.1", 0, &bound);
       }},
      {"a second session channel",
       [](ssh_session s, ssh_channel) {
         ssh_channel second = ssh_channel_new(s);
         int rc = ssh_channel_open_session(second);
         ssh_channel_free(second);
         return rc;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto ssh = SshTestClient::Connect(fSshPort, &error);
    ASSERT_TRUE(ssh) << error;
    ssh_channel channel = ssh_channel_new(ssh->Session());
    ASSERT_EQ(ssh_channel_open_session(channel), SSH_OK);
    EXPECT_NE(c.refused(ssh->Session(), channel), SSH_OK);
    EXPECT_EQ(ssh_channel_request_shell(channel), SSH_OK) << ssh_get_error(ssh->Session());
    // Once the shell runs, exec on its channel is refused as well.
    EXPECT_NE(ssh_channel_request_exec(channel, "id"), SSH_OK);
    Made made = NextMade();
    EXPECT_TRUE(made.connection.IsValid());
    ssh_channel_free(channel);
  }
  EXPECT_EQ(FactoryCalls(), int(std::size(cases)));
}

TEST_F(SshDoorTest, AClientThatStopsReadingHoldsOnlyItsOwnRelay) {
  auto stalled = OpenShell();
  ASSERT_TRUE(stalled);
  Made made = NextMade();
  // The board writes to a client that reads nothing: the relay stops taking
  // from the pair once the channel's window is used up, and a send times
  // out (2 s here). A relay that buffered without bound would take it all.
  const std::string text(9000, 'x');
  size_t written = 0;
  kit::Message last;
  std::thread writer([&] {
    for (int i = 0; i < 5000 && last.what != kit::kQuitRequested; ++i) {
      last = Ask(made.connection, SendStringRequest(text, IO_NORMAL, -1, 100'000));
      if (last.what != kit::kQuitRequested) written += text.size();
    }
  });
  // Meanwhile every other caller is served.
  auto other = OpenShell();
  ASSERT_TRUE(other);
  Caller ssh = TakeMade(other->Bridge());
  Caller tcp = Connect();
  EXPECT_EQ(ssh.TypeLine("ssh\r", IO_NORMAL).FindString(kFieldString), "ssh");
  EXPECT_EQ(tcp.TypeLine("tcp\r", IO_NORMAL).FindString(kFieldString), "tcp");
  writer.join();
  EXPECT_EQ(last.what, kit::kQuitRequested);
  EXPECT_LT(written, size_t(8) << 20);
  EXPECT_TRUE(WaitGone(made.connection));
}

// As on TCP, the board sees a hang-up at its next read, and the connection
// ends.
bool SeesHangUp(Caller& caller) {
  AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
  kit::Message reply;
  return line.Wait(&reply) && reply.what == kit::kQuitRequested && WaitGone(caller.connection);
}

bool WaitUntil(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + kDeadline; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

size_t RelayThreads() {
  return kit::FindThreadsWithPrefix(app::kSshRelayThread).size();
}

TEST_F(SshDoorTest, ManyCallersRelayedAtOnceEachGetTheirOwnBytes) {
  // More than one relay's share, so that several relays serve them.
  constexpr int kCallers = 20;
  Relayed relayed;
  ASSERT_NO_FATAL_FAILURE(OpenShells(kCallers, &relayed));
  EXPECT_GT(RelayThreads(), 1u);
  // Every caller types at once, and the board writes to every one at once.
  for (int i = 0; i < kCallers; ++i) {
    relayed.callers[size_t(i)].client->Send("from " + std::to_string(i) + "\r");
  }
  for (int i = 0; i < kCallers; ++i) {
    Caller& caller = relayed.callers[size_t(i)];
    EXPECT_EQ(Ask(caller.connection, GetStringRequest(IO_NORMAL)).FindString(kFieldString),
              "from " + std::to_string(i));
    caller.connection.PostMessage(SendStringRequest("<to " + std::to_string(i) + ">\n", IO_NORMAL));
  }
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(i);
    // The line's echo, key by key, then the board's text for this caller
    // alone.
    std::string expected;
    for (char key : "from " + std::to_string(i)) expected += Wire({std::string(1, key)});
    expected += Wire({"\r\n", "<to " + std::to_string(i) + ">\r\n"});
    EXPECT_EQ(relayed.callers[size_t(i)].Flush(), expected);
  }
}

TEST_F(SshDoorTest, OneCallersEndLeavesTheOthersOfItsRelayGoingAndFreesItsPlace) {
  // One relay's share of callers.
  constexpr int kCallers = 8;
  Relayed relayed;
  ASSERT_NO_FATAL_FAILURE(OpenShells(kCallers, &relayed));
  ASSERT_EQ(RelayThreads(), 1u);
  // Caller 2 hangs up while the board writes it a long text; the board
  // closes caller 5, whose goodbye is still delivered before its end.
  Caller& hangsUp = relayed.callers[2];
  Caller& closed = relayed.callers[5];
  AsyncRequest text(hangsUp.connection, SendStringRequest(std::string(200'000, 't'), IO_NORMAL));
  ASSERT_TRUE(hangsUp.client->ReadUntil([](const std::string& seen) { return !seen.empty(); }));
  shutdown(ssh_get_fd(relayed.ssh[2]->Session()), SHUT_RDWR);
  Ask(closed.connection, SendStringRequest("goodbye\n", IO_NORMAL));
  closed.connection.PostMessage(kit::Message(kAbnormalTerminate));
  EXPECT_TRUE(closed.client->WaitClosed());
  EXPECT_TRUE(closed.client->Received().ends_with(Wire({"goodbye\r\n"})))
      << closed.client->Received();
  kit::Message ignored;
  text.Wait(&ignored);
  EXPECT_TRUE(SeesHangUp(hangsUp));
  EXPECT_TRUE(WaitGone(closed.connection));

  for (int i : {0, 1, 3, 4, 6, 7}) {
    SCOPED_TRACE(i);
    const std::string line = "still " + std::to_string(i);
    EXPECT_EQ(relayed.callers[size_t(i)].TypeLine(line + "\r", IO_NORMAL).FindString(kFieldString),
              line);
  }
  // A caller who comes now is served as ever.
  ASSERT_NO_FATAL_FAILURE(OpenShells(1, &relayed));
  EXPECT_EQ(relayed.callers.back().TypeLine("late\r", IO_NORMAL).FindString(kFieldString), "late");
  // Once all have left, every place is free again and the relay ends.
  relayed.ssh.clear();
  EXPECT_TRUE(WaitUntil([] { return RelayThreads() == 0; })) << RelayThreads();
}

TEST_F(SshDoorTest, StoppingTheDoorCutsOffEveryRelayedCaller) {
  Relayed relayed;
  ASSERT_NO_FATAL_FAILURE(OpenShells(12, &relayed));
  // One of them in the middle of a long text, which fails.
  AsyncRequest text(relayed.callers[0].connection,
                    SendStringRequest(std::string(200'000, 't'), IO_NORMAL));
  fDoor.reset();
  kit::Message reply;
  EXPECT_TRUE(text.Wait(&reply));
  EXPECT_TRUE(relayed.callers[0].client->WaitClosed());
  EXPECT_TRUE(WaitGone(relayed.callers[0].connection));
  for (size_t i = 1; i < relayed.callers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(relayed.callers[i].client->WaitClosed());
    EXPECT_TRUE(SeesHangUp(relayed.callers[i]));
  }
  EXPECT_EQ(RelayThreads(), 0u);
}

std::string Mode(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(status.st_mode & 07777));
  return text;
}

TEST(SshHostKeyTest, MadeOnceWithMode0600ThenReadBack) {
  kit::TempDir dir;
  const std::string path = dir / kKeyFileName;
  bool made = false;
  kit::Status status;
  auto first = SshHostKey::LoadOrMake(path, &made, &status);
  ASSERT_TRUE(first) << status.ToString();
  EXPECT_TRUE(made);
  EXPECT_EQ(Mode(path), "0600");
  EXPECT_EQ(first->Fingerprint().rfind("SHA256:", 0), 0u) << first->Fingerprint();
  auto second = SshHostKey::LoadOrMake(path, &made, &status);
  ASSERT_TRUE(second) << status.ToString();
  EXPECT_FALSE(made);
  EXPECT_EQ(second->Fingerprint(), first->Fingerprint());
  // As OpenSSH's own tools show it.
  std::string listed;
  if (FILE* keygen = popen(("ssh-keygen -l -f " + path).c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, keygen)) listed += line;
    pclose(keygen);
  }
  EXPECT_NE(listed.find(first->Fingerprint()), std::string::npos) << listed;
}

TEST(SshHostKeyTest, AKeyFileThatCannotServeIsRefusedWithItsReason) {
  kit::TempDir keys;
  bool made = false;
  kit::Status status;
  const std::string good = keys / "good";
  ASSERT_TRUE(SshHostKey::LoadOrMake(good, &made, &status)) << status.ToString();
  std::string goodText;
  ASSERT_TRUE(kit::ReadWholeFile(good, &goodText));
  struct {
    const char* name;
    std::string content;  // empty: a directory
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"group-readable", goodText, 0640, "has mode 0640, open to group or others"},
      {"other-readable", goodText, 0604, "has mode 0604, open to group or others"},
      {"group-writable", goodText, 0620, "has mode 0620, open to group or others"},
      {"not a key", "not a key at all\n", 0600, "is not an ed25519 private key"},
      {"a directory", "", 0700, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir;
    const std::string path = dir / kKeyFileName;
    if (c.content.empty()) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    } else {
      std::ofstream(path) << c.content;
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    status = kit::Status::Ok();
    EXPECT_FALSE(SshHostKey::LoadOrMake(path, &made, &status));
    const std::string error = status.ToString();
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace net::test
