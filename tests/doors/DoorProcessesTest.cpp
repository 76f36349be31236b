// Door programs' process groups: a program's end is seen, and ending a
// group leaves nothing of it behind, neither what ignores SIGTERM nor what
// its program left running when it exited.
#include "doors/DoorProcesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

doors::DoorCommand Shell(const kit::TempDir& dir, const std::string& script) {
  return {"/bin/sh", {"sh", "-c", script}, {"PATH=/usr/bin:/bin"}, dir.Path(), ""};
}

// The pid a script wrote into dir/name, once it has; 0 if it never did.
pid_t PidIn(const kit::TempDir& dir, const std::string& name) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    std::string text;
    std::ifstream(dir / name) >> text;
    if (!text.empty()) return pid_t(std::stoi(text));
  }
  return 0;
}

// No such process: ended and reaped.
bool Gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(DoorProcessesTest, AProgramThatExitsIsNoLongerRunningAndItsGroupIsForgotten) {
  kit::TempDir dir;
  doors::CDoorProcesses processes;
  const pid_t pid = processes.Start(Shell(dir, "read line"));  // ends at end of input
  ASSERT_GT(pid, 0);
  bool running = true;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       running && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    running = processes.Running(pid);
  }
  EXPECT_FALSE(running);
  EXPECT_TRUE(processes.Groups().empty());
  EXPECT_TRUE(Gone(pid));
}

TEST(DoorProcessesTest, EndingAGroupKillsWhatIgnoresTheSignalAndWhatTheProgramLeftBehind) {
  kit::TempDir dir;
  doors::CDoorProcesses processes;
  // One program that ignores SIGTERM with a child that does too; one that
  // exits at once and leaves a child running in its group.
  const pid_t stubborn =
      processes.Start(Shell(dir, "trap '' TERM; sleep 60 & echo $! > child; wait; sleep 60"));
  const pid_t parent = processes.Start(Shell(dir, "sleep 60 & echo $! > orphan"));
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(parent, 0);
  const pid_t child = PidIn(dir, "child"), orphan = PidIn(dir, "orphan");
  ASSERT_NE(child, 0);
  ASSERT_NE(orphan, 0);
  EXPECT_TRUE(processes.Running(stubborn));

  processes.EndAll({SIGTERM}, 200 * 1000);
  EXPECT_TRUE(processes.Groups().empty());
  for (pid_t pid : {stubborn, child, parent, orphan}) EXPECT_TRUE(Gone(pid)) << pid;
  EXPECT_FALSE(processes.Running(stubborn));
}

}  // namespace
