// Helpers for tests that run the whole board in this process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Caller.h"
#include "app/Options.h"

class TarnApp;
namespace console {
class ConsoleView;
}

namespace app_test {

// A port free at this moment, for the board to listen on.
uint16_t FreePort();

// Connected and at the Lobby's prompt, waiting for the board to listen; null
// when it never did.
std::unique_ptr<e2e::Caller> ConnectAtPrompt(uint16_t port);

// Puts the end-to-end tests' echo door into the data directory as "echo".
void AddEchoDoor(const std::string& dataDirectory);

// The board run on a thread of the test's, with the console behind view.
class BoardThread {
 public:
  BoardThread(const Options& options, std::shared_ptr<console::ConsoleView> view);
  ~BoardThread();
  // Waits until the board has quit (the test's view pressed Quit); its exit
  // status.
  int Join();

 private:
  std::shared_ptr<TarnApp> fApp;
  int fStatus = -1;
  std::thread fThread;
};

}  // namespace app_test
