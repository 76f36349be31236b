// A terminal program for the stdio door tests: prints its argument, its
// terminal's size and its drop file, then answers every line with
// "got:<line>" until "quit". Its process id goes into pid in its working
// directory, so a test can see it end. With the argument --child it first
// starts a child that ignores SIGHUP, keeps the terminal and sleeps until it
// is killed; its process id goes into child.pid.
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Whole or not at all: a test may read it at any moment.
void WritePid(const std::string& file, pid_t pid) {
  { std::ofstream(file + ".new") << pid << "\n"; }
  rename((file + ".new").c_str(), file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGHUP, SIG_IGN);
      for (;;) pause();
    }
    WritePid("child.pid", child);
  }
  WritePid("pid", getpid());
  winsize size{};
  ioctl(0, TIOCGWINSZ, &size);
  std::cout << "arg=" << (argc > 1 ? argv[1] : "") << " size=" << size.ws_col << "x" << size.ws_row
            << "\n";
  const char* drop = getenv("TARN_DROPFILE");
  std::ifstream file(drop ? drop : "");
  std::string line, joined;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    joined += line + "|";
  }
  std::cout << "drop=" << joined << std::endl;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << "got:" << line << std::endl;
  }
  std::cout << "bye" << std::endl;
  return 0;
}
