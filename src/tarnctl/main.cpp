// tarnctl: the sysop console's actions for a board without a window, over the
// board's control socket (protocol/Control.h).
//
// Exit status: 0 done; 1 the board refused (its reason on standard error) or
// is not running; 2 a command line that is no command.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/TextInstaller.h"
#include "kit/DataDir.h"
#include "kit/Files.h"
#include "kit/LocalSocket.h"
#include "model/FileNames.h"
#include "protocol/Control.h"
#include "tarnctl/Command.h"

namespace {

// How long quit waits for the board's process to end.
constexpr auto kExitWait = std::chrono::seconds(60);

// Gone, or a zombie its parent has not yet collected.
bool Exited(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool WaitForExit(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kExitWait;
  while (!Exited(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "tarnctl: %s\n", text.c_str());
  return 1;
}

// The written texts shipped beside this program: <prefix>/bin/tarnctl and
// <prefix>/share/tarn/texts; from the build tree, the source's texts/.
std::string ShippedTexts() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::string exe(self, size_t(n));
    const std::string bin = exe.substr(0, exe.rfind('/'));
    const std::string installed = bin.substr(0, bin.rfind('/')) + "/share/tarn/texts";
    if (kit::IsDirectory(installed)) return installed;
  }
  return TARN_SOURCE_TEXTS;
}

// texts install: on the files themselves, so it needs no board; the board
// reads its texts afresh for every caller.
int InstallTexts(const std::string& directory, const std::string& from) {
  const std::string source = from.empty() ? ShippedTexts() : from;
  if (!kit::IsDirectory(directory)) return Fail("no data directory " + directory);
  kit::DataDir dir(directory);
  int status = 0;
  for (const console::InstalledText& text : console::InstallTexts(dir, source)) {
    using Outcome = console::InstalledText::Outcome;
    if (text.outcome == Outcome::kFailed) {
      status = Fail(text.file + ": " + text.status.ToString());
    } else {
      std::printf("%s %s\n", text.outcome == Outcome::kInstalled ? "installed" : "kept",
                  text.file.c_str());
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  tarnctl::Command command;
  std::string error;
  if (!tarnctl::ParseCommand(std::vector<std::string>(argv + 1, argv + argc), &command, &error)) {
    std::fprintf(stderr, "tarnctl: %s\n%s", error.c_str(), tarnctl::kUsage);
    return 2;
  }
  if (command.help) {
    std::fputs(tarnctl::kUsage, stdout);
    return 0;
  }
  if (command.request.FindString(control::kFieldCommand) == control::kTextsInstall) {
    return InstallTexts(
        command.dataDirectory.empty() ? model::DefaultDataDirectory() : command.dataDirectory,
        command.textsSource);
  }
  kit::Message request = command.request;
  std::string text = command.text;
  if (command.input != tarnctl::Input::kNone) {
    if (command.input == tarnctl::Input::kPassword) {
      // Its first line: typed at a terminal, Enter ends it.
      std::getline(std::cin, text);
      text = tarnctl::PasswordLine(text);
      if (text.empty()) return Fail("no password on standard input");
    } else {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
  }
  request.AddString(control::kFieldText, text);

  const std::string directory =
      command.dataDirectory.empty() ? model::DefaultDataDirectory() : command.dataDirectory;
  const std::string path =
      kit::JoinPath(kit::JoinPath(directory, model::kRunFolder), control::kSocketName);
  const int fd = kit::ConnectLocal(path);
  if (fd < 0) return Fail("no board is running in " + directory);
  pid_t pid = -1;
  uid_t uid = 0;
  kit::PeerCredentials(fd, &pid, &uid);
  kit::Message reply;
  int passed = -1;
  if (!kit::SendFrame(fd, request) ||
      kit::ReceiveFrame(fd, &reply, &passed) != kit::FrameStatus::kMessage) {
    close(fd);
    return Fail("the board in " + directory + " did not answer");
  }
  close(fd);
  if (passed >= 0) close(passed);
  if (reply.FindInt32(control::kFieldStatus) != 0)
    return Fail(reply.FindString(control::kFieldError));
  const std::string name = request.FindString(control::kFieldCommand);
  std::fputs(tarnctl::FormatReply(name, reply, command.json).c_str(), stdout);
  if (name == control::kQuit && !WaitForExit(pid)) return Fail("the board has not exited");
  return 0;
}
