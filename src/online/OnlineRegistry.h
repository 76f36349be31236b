// COnlineRegistry: who is logged in, and which connection looper serves each
// of them.
//
// An ordered list of (user name, connection), one entry per logged-in caller,
// in login order; only this looper's thread touches it, every other thread
// asks by message (protocol/Online.h). Every request is answered at once: the
// registry never waits on a caller, a connection or the console, and does no
// slow work, so a login or a `w` is never held up by the sysop's window.
//
// The console watches it (kWatch) to show the "Online Users" list, and ends
// connections through it (Kick, Quit).
//
// Create with kit::StartLooper<COnlineRegistry>(); safe to message from any
// thread.
#pragma once

#include <string>
#include <vector>

#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"

class COnlineRegistry : public kit::Looper {
 public:
  COnlineRegistry();
  ~COnlineRegistry() override;

 protected:
  void LooperStarted() override;
  void MessageReceived(kit::Message& message) override;

 private:
  void LoggedIn(kit::Message& request);
  void NewConnection(kit::Message& request);
  void CloseConnection(kit::Message& request);
  void GetConnectionThread(kit::Message& request);
  void WhosOnline(kit::Message& request);
  void GetOnlineNames(kit::Message& request);
  void Disconnect(kit::Message& request);
  void DisconnectAll(kit::Message& request);
  void Watch(kit::Message& request);

  // Index of the first entry with exactly this name, or -1.
  int Find(const std::string& name) const;
  void Remove(int i);
  // Tells the watcher, unless a notice it has not asked about is pending.
  void Changed();

  std::vector<std::string> fNames;
  std::vector<kit::Messenger> fConnections;
  kit::Messenger fWatcher;
  bool fNoticePending = false;
  bool fClosed = false;  // shutting down: no further registrations
};
