/*
 * Runs the board on a thread inside the test program and gives tests what they need to reach it. A
 * test takes a port from FreePort, starts a BoardThread with it, connects through ConnectAtPrompt,
 * and has the board quit before Join can return.
 */
#include "InProcessBoard.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/TarnApp.h"
#include "console/ConsoleModel.h"
#include "storage/VerifierProcess.h"

namespace app_test {

using namespace std::chrono_literals;

// Binding to port 0 makes the kernel choose one, which getsockname reads back; 0 is returned on
// failure.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::unique_ptr<e2e::Caller> ConnectAtPrompt(uint16_t port) {
  // Up to 200 tries with 50 ms pauses, about 10 seconds in all.
  for (int i = 0; i < 200; ++i) {
    auto caller = std::make_unique<e2e::Caller>(port);
    if (caller->Connected()) {
      caller->Command("");
      return caller;
    }
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

void AddEchoDoor(const std::string& dataDirectory) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(dataDirectory) / "doors/echo");
  fs::copy_file(TEST_DOOR, fs::path(dataDirectory) / "doors/echo/echo");
}

// The thread member is declared last, so fApp and fStatus are initialised before Run can use them.
BoardThread::BoardThread(const Options& options, std::shared_ptr<console::ConsoleView> view)
    : fApp(std::make_shared<TarnApp>(options, std::move(view))),
      fThread([this] { fStatus = fApp->Run(); }) {}

BoardThread::~BoardThread() {
  Join();
}

int BoardThread::Join() {
  if (fThread.joinable()) fThread.join();
  return fStatus;
}

}  // namespace app_test

// The helper check precedes the test setup because a helper's standard output carries only its
// answers.
int main(int argc, char** argv) {
  // The board's password helpers are this very program.
  if (argc == 2 && std::string(argv[1]) == storage::CVerifierProcess::kVerifierArgument)
    return storage::CVerifierProcess::RunHelper();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
