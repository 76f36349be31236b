// A terminal program for the stdio door tests: prints its argument, its
// terminal's size and its drop file, then answers every line with
// "got:<line>" until "quit". Its process id goes into pid in its working
// directory, so a test can see it end.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::ofstream("pid") << getpid() << "\n";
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
