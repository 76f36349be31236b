// CConsoleThread: the sysop console's looper and the registry of online
// callers.
//
// The registry is an ordered list of (user name, connection looper), one
// entry per logged-in caller, in login order; only this looper's thread
// touches it, every other thread asks by message (protocol/Console.h).
// The console also runs the board's Quit sequence. Its window is a view over
// this looper and may be absent (headless).
//
// Create with kit::StartLooper<CConsoleThread>(peers); safe to message from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"

// The loopers the console talks to.
struct ConsolePeers {
  kit::Messenger storage;      // the storage looper
  kit::Messenger application;  // told to quit at the end of the Quit sequence
};

class CConsoleThread : public kit::Looper {
 public:
  // How long the Quit sequence waits, in all, for the callers' connections
  // to close.
  static constexpr int64_t kDisconnectWait = 3000000;

  explicit CConsoleThread(ConsolePeers peers);
  ~CConsoleThread() override;

  // True once a Quit sequence failed to save the board settings (logged).
  // Safe from any thread.
  bool SettingsSaveFailed() const { return fSettingsSaveFailed.load(); }

 protected:
  void MessageReceived(kit::Message& message) override;
  // The console is asked to close when the application quits: runs the Quit
  // sequence once more, tells the application again and agrees.
  bool QuitRequested() override;

 private:
  void LoggedIn(kit::Message& request);
  void NewConnection(kit::Message& request);
  void CloseConnection(kit::Message& request);
  void GetConnectionThread(kit::Message& request);
  void WhosOnline(kit::Message& request);
  void QuitButtonDown(kit::Message& request);
  void Notice(kit::Message& request);

  // Index of the first entry with exactly this name, or -1.
  int Find(const std::string& name) const;
  void RunQuitSequence();
  // Rebuilds the window's list of accounts; nothing to do without a window.
  void InitializeUsersList() {}
  kit::Message PostToStorageThread(kit::Message request) const;

  ConsolePeers fPeers;
  std::vector<std::string> fOnlineNames;
  std::vector<kit::Messenger> fConnections;
  std::atomic<bool> fSettingsSaveFailed{false};
};
