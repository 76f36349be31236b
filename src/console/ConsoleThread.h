// CConsoleThread: the sysop console's looper and the registry of online
// callers.
//
// The registry is an ordered list of (user name, connection looper), one
// entry per logged-in caller, in login order; only this looper's thread
// touches it, every other thread asks by message (protocol/Console.h).
// The console also runs the board's Quit sequence. Its window is a view over
// this looper and may be absent (headless).
//
// The console logic works on a model of the window's controls
// (console/ConsoleModel.h), changed only on this looper's thread and handed
// to the view after every change. The view posts the operator's actions as
// messages (protocol/Console.h). An alert blocks this looper until the
// operator answers, so registry requests wait meanwhile.
//
// Create with kit::StartLooper<CConsoleThread>(peers); safe to message from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleModel.h"

#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"

// The loopers the console talks to.
struct ConsolePeers {
  kit::Messenger storage;                      // the storage looper
  kit::Messenger application;                  // told to quit at the end of the Quit sequence
  std::shared_ptr<console::ConsoleView> view;  // the window; none: headless
};

class CUser;
class CRoom;

class CConsoleThread : public kit::Looper {
 public:
  // How long the Quit sequence waits, in all, for the callers' connections
  // to close.
  static constexpr int64_t kDisconnectWait = 3000000;

  // How long the console waits, in all, for the connection of a kicked
  // caller to close.
  static constexpr int64_t kKickWait = 3000000;

  // Fills the window's controls from the storage; runs on the creating
  // thread and asks the storage synchronously.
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
  void UserAdded(kit::Message& request);
  void RoomAdded(kit::Message& request);
  void AllUsersSelected(kit::Message& request);
  void OnlineUsersSelected(kit::Message& request);
  void KickUser(kit::Message& request);
  void NewUser(kit::Message& request);
  void DeleteUser(kit::Message& request);
  void RoomSelect(kit::Message& request);
  void RoomsNewRoom(kit::Message& request);
  void DeleteRoom(kit::Message& request);
  void SettingsApply(kit::Message& request);
  void SettingsRevert(kit::Message& request);
  void FortressBox(kit::Message& request);
  void ControlEdited(kit::Message& request);

  // Index of the first entry with exactly this name, or -1.
  int Find(const std::string& name) const;
  void RunQuitSequence();
  // Ends the connections by force and waits, at most until the deadline,
  // for them to be gone: a connection serves a request only after the line
  // its caller is typing, and may itself be ending and waiting on nobody.
  static void EndConnections(const std::vector<kit::Messenger>& connections, int64_t until);
  // The "Online Users" list follows the registry.
  void ShowOnlineUsers();
  void InitializeUsersList();
  void InitializeRoomsList();
  // Fills a list from a storage list text: one item per "\n"-ended name.
  void FillList(const char* id, uint32_t code, const char* field);
  // Fills the user panel from the selection of list (the other list's
  // selection is cleared).
  void SetUserInfo(const char* list, const char* other);
  std::unique_ptr<CUser> GetUserNamed(const std::string& name) const;
  std::unique_ptr<CRoom> GetRoomNumber(int32_t i) const;
  // Asks "Are you sure you want to delete " + what; after "Delete" sends
  // code with field set to i and is true.
  bool ConfirmDelete(const std::string& what, uint32_t code, const char* field, int32_t i);
  void ShowNoUser();
  void ShowUser(const CUser& user, bool online);
  void ShowNoRoom();
  // The user and room steps of Apply; the room step is false when it showed
  // its alert and Apply must end.
  void ApplyUser();
  bool ApplyRoom();
  void SaveSettings();
  void ShowMaxPosts();
  int Alert(console::AlertRequest alert);
  // Hands the model to the view when it changed since the last time.
  void Publish();
  kit::Message PostToStorageThread(kit::Message request) const;

  ConsolePeers fPeers;
  std::vector<std::string> fOnlineNames;
  std::vector<kit::Messenger> fConnections;
  std::atomic<bool> fSettingsSaveFailed{false};
  console::ConsoleModel fModel;
  uint64_t fPublished = 0;
};
