// TarnApp: the application object. Starts the board's components in an order
// in which no caller can reach one that does not exist yet, runs its own
// looper on the main thread until the console's Quit sequence ends it, and
// takes everything down.
//
// Created and run by main only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "kit/Looper.h"

class CConsoleThread;
class COnlineRegistry;
namespace console {
class ConsoleView;
}
namespace doors {
class CDoorThread;
}
class CStorageThread;
namespace net {
class CNetworkThread;
}
namespace frontdoors {
class CFrontDoor;
class SshHostKey;
}  // namespace frontdoors

class TarnApp : public kit::Looper {
 public:
  // view: the console's window; null runs the console headless.
  explicit TarnApp(Options options, std::shared_ptr<console::ConsoleView> view = nullptr);
  ~TarnApp() override;

  // Starts the board and serves until it quits; returns the exit status: 0,
  // 1 when the board settings could not be saved at the end, 2 when the
  // board could not start (its data directory could not be loaded).
  int Run();

  // The path of this program (empty when the system does not say).
  static std::string SelfProgram();

 protected:
  // The application quits: the console is asked to close first.
  bool QuitRequested() override;

 private:
  // Logs that a component's thread could not be started; the exit status.
  static int CannotStart(const char* what);
  // The SSH door's host key, read or made in the data directory; null (the
  // reason logged) when the board cannot start with it.
  std::unique_ptr<frontdoors::SshHostKey> LoadHostKey() const;
  // The listener's bound on callers (--max-callers, or what the descriptor
  // limit allows), logged.
  size_t CallerBound() const;
  // Each front door's bound on handshakes.
  frontdoors::CAdmissionGate::Limits HandshakeLimits() const;

  const Options fOptions;
  std::shared_ptr<console::ConsoleView> fView;
  int64_t fStartTime = 0;
  std::shared_ptr<CStorageThread> fStorage;
  std::shared_ptr<COnlineRegistry> fOnline;
  std::shared_ptr<CConsoleThread> fConsole;
  std::shared_ptr<doors::CDoorThread> fDoors;
  std::unique_ptr<net::CNetworkThread> fListener;
  // The SSH and web doors, in the order started: made after the listener
  // they feed, and destroyed before it.
  std::vector<std::unique_ptr<frontdoors::CFrontDoor>> fFrontDoors;
};
