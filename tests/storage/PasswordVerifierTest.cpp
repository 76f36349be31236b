// The verifier pool with real helper processes (tarn-verifier):
// helpers come with the checks that need them, go after a quiet spell, and
// one that dies is replaced without a wrong answer.
#include "storage/PasswordVerifier.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/Log.h"
#include "kit/Looper.h"
#include "protocol/Storage.h"
#include "storage/VerifierProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using storage::CPasswordVerifier;

constexpr auto kDeadline = 20s;
constexpr uint32_t kCheck = kit::Code("chek");

// The live (not yet reaped) child processes of this test: the helpers.
std::vector<pid_t> Helpers() {
  std::vector<pid_t> helpers;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string key;
    long long ppid = -1;
    while (ppid < 0 && status >> key) {
      if (key == "PPid:") status >> ppid;
      status.ignore(1 << 16, '\n');
    }
    if (ppid == getpid()) helpers.push_back(pid_t(std::atoll(entry->d_name)));
  }
  if (proc) closedir(proc);
  return helpers;
}

bool WaitForHelpers(size_t count) {
  for (auto until = std::chrono::steady_clock::now() + kDeadline;;) {
    if (Helpers().size() == count) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The pool's answer to a check sent through gate; an empty reply (none)
// fails the test.
bool Ask(const kit::Looper& gate, const std::string& typed) {
  kit::Message request(kCheck);
  request.AddString("Typed", typed);
  kit::Message reply = gate.GetMessenger().SendMessage(
      request, nullptr, std::chrono::duration_cast<std::chrono::microseconds>(kDeadline).count());
  EXPECT_FALSE(reply.IsEmpty()) << "no answer for " << typed;
  return reply.FindBool(storage::kFieldLoginOK);
}

// Hands each 'chek' request to the pool, as the storage looper does.
class Gate : public kit::Looper {
 public:
  Gate(CPasswordVerifier& verifier, CUser stored)
      : Looper("Gate", 16), fVerifier(verifier), fStored(std::move(stored)) {}
  void MessageReceived(kit::Message& message) override {
    if (message.what != kCheck) return Looper::MessageReceived(message);
    fVerifier.Verify(message, fStored, message.FindString("Typed"));
  }

 private:
  CPasswordVerifier& fVerifier;
  CUser fStored;
};

class PasswordVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { kit::SetLogEnabled(false); }
  void TearDown() override {
    CPasswordVerifier::SetHookForTesting(nullptr);
    if (fGate) fGate->Quit();
    fGate.reset();
    fVerifier.reset();  // its helpers closed and reaped
    kit::SetLogEnabled(true);
  }

  // A pool over an account whose password is "Secret"; with one thread,
  // every check goes to the same helper.
  void StartPool(const std::string& program, std::chrono::milliseconds quietTime,
                 size_t threads = 1) {
    fVerifier = std::make_unique<CPasswordVerifier>(threads, program, quietTime);
    CUser stored;
    stored.SetPassword("Secret");
    ASSERT_TRUE(stored.HashPlainPassword());
    fGate = kit::StartLooper<Gate>(*fVerifier, stored);
    ASSERT_NE(fGate, nullptr);
  }

  bool Matches(const std::string& typed) { return Ask(*fGate, typed); }

  std::unique_ptr<CPasswordVerifier> fVerifier;
  std::shared_ptr<Gate> fGate;
};

TEST_F(PasswordVerifierTest, AHelperComesWithTheFirstHashAndGoesAfterAQuietSpell) {
  // Quiet for long enough that two checks in a row never part on a busy
  // machine, short enough to wait for.
  // Three threads: checks one after another still keep to one helper.
  StartPool(TARN_VERIFIER, 3s, 3);
  EXPECT_TRUE(Helpers().empty());
  EXPECT_TRUE(Matches("Secret"));
  const std::vector<pid_t> first = Helpers();
  ASSERT_EQ(first.size(), 1u);
  for (const char* typed : {"secret", "Secret", "", "Secret "}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(Matches(typed), std::string(typed) == "Secret");
    EXPECT_EQ(Helpers(), first);
  }
  // Quiet: closed and reaped; the next check starts a new one.
  ASSERT_TRUE(WaitForHelpers(0));
  EXPECT_TRUE(Matches("Secret"));
  const std::vector<pid_t> second = Helpers();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

// Killed while idle, or while the check is with it: the check goes to a new
// helper and still gets the right answer.
TEST_F(PasswordVerifierTest, AKilledHelperIsReplacedAndTheCheckAnsweredRight) {
  const struct {
    const char* when;
    const char* typed;
    bool matches;
  } cases[] = {
      {"before the check", "Secret", true},
      {"before the check", "Sekret", false},
      {"during the check", "Secret", true},
      {"during the check", "Sekret", false},
  };
  // No quiet spell ends a helper in this test: a pid killed is one seen live.
  StartPool(TARN_VERIFIER, CPasswordVerifier::kHelperQuietTime);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", " + c.typed);
    EXPECT_TRUE(Matches("Secret"));  // a helper up
    const std::vector<pid_t> old = Helpers();
    ASSERT_EQ(old.size(), 1u);
    const bool during = std::string(c.when) == "during the check";
    std::thread killer;
    CPasswordVerifier::SetHookForTesting([&] {
      if (!during) {
        kill(old[0], SIGKILL);
        return;
      }
      // The request is written right after this hook; the kill lands while
      // the helper reads or hashes it (or, on a slow machine, after its
      // answer, which the next case's first check then finds).
      killer = std::thread([pid = old[0]] {
        std::this_thread::sleep_for(5ms);
        kill(pid, SIGKILL);
      });
    });
    EXPECT_EQ(Matches(c.typed), c.matches);
    CPasswordVerifier::SetHookForTesting(nullptr);
    if (killer.joinable()) killer.join();
    if (!during) {
      const std::vector<pid_t> now = Helpers();
      ASSERT_EQ(now.size(), 1u);  // the dead one reaped, a new one there
      EXPECT_NE(now, old);
    }
  }
}

// Without a helper program that starts, the thread hashes itself, and tries
// a helper again at each check.
// Logged once, not at every check.
TEST_F(PasswordVerifierTest, AHelperThatCannotStartLeavesTheCheckToTheThread) {
  kit::TempDir logDir;
  const int log = open((logDir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(dup2(log, STDERR_FILENO), 0);
  kit::SetLogEnabled(true);
  StartPool("/nonexistent/tarn", 300ms);
  for (const char* typed : {"Secret", "secret", "Secret"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(Matches(typed), std::string(typed) == "Secret");
  }
  kit::SetLogEnabled(false);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(log);
  EXPECT_TRUE(Helpers().empty());
  std::ifstream file(logDir / "log");
  const std::string logged((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(logged, "tarn: cannot start a password verifier process (No such file or directory)\n");
}

// The board finds its helper beside itself (a build tree), or in
// ../lib/tarn (installed), else serves as its own.
TEST(HelperProgramTest, TheSmallHelperIsFoundBesideTheBoardOrInItsLibraryDirectory) {
  const struct {
    const char* helper;  // where tarn-verifier is made, under the root; null: nowhere
    const char* found;   // what the board at root/bin/tarn is given
  } cases[] = {
      {"bin/tarn-verifier", "bin/tarn-verifier"},
      {"lib/tarn/tarn-verifier", "bin/../lib/tarn/tarn-verifier"},
      {nullptr, "bin/tarn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    kit::TempDir root;
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib/tarn");
    if (c.helper) {
      std::ofstream(root / c.helper) << "#!/bin/sh\n";
      ASSERT_EQ(chmod((root / c.helper).c_str(), 0755), 0);
    }
    EXPECT_EQ(storage::CVerifierProcess::HelperProgramFor(root / "bin/tarn"), root / c.found);
  }
}

}  // namespace
