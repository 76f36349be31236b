// CConsoleThread: the sysop console's looper.
//
// It shows who is online (it watches the online registry, protocol/Online.h)
// and ends callers' connections through the registry (Kick, Quit); it
// administers accounts, rooms and the board settings through the storage,
// and runs the board's Quit sequence. Its window is a view over this looper
// and may be absent (headless).
//
// The console logic works on a model of the window's controls
// (console/ConsoleModel.h), changed only on this looper's thread and handed
// to the view after every change. The view posts the operator's actions as
// messages (protocol/Console.h). An alert blocks this looper until the
// operator answers; no caller ever waits on it (callers only post notices
// here), so an alert left open holds up nobody but the sysop.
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
  kit::Messenger online;                       // the online registry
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
  void LooperStarted() override;
  void MessageReceived(kit::Message& message) override;
  // The console is asked to close when the application quits: runs the Quit
  // sequence once more, tells the application again and agrees.
  bool QuitRequested() override;

 private:
  void OnlineChanged(kit::Message& request);
  void QuitButtonDown(kit::Message& request);
  // The window's Quit button: with callers online, the operator is asked
  // first; Cancel (or an alert closed) changes nothing.
  void QuitPressed(kit::Message& request);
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
  // A request of the control socket (protocol/Control.h), run on a model of
  // its own by the window's handlers (ConsoleControl.cpp).
  void ControlRequest(kit::Message& request);

  // Whether a caller is online under exactly this name, as the registry
  // last told.
  bool IsOnline(const std::string& name) const;
  void RunQuitSequence();
  // Ends the connections by force and waits, at most until the deadline,
  // for them to be gone: a connection serves a request only after the line
  // its caller is typing, and may itself be ending and waiting on nobody.
  static void EndConnections(const std::vector<kit::Messenger>& connections, int64_t until);
  // The "Online Users" list follows the registry.
  void ShowOnlineUsers();
  // Asks the registry for the names online and shows them, then reads the
  // account list again (as at every change of who is online).
  void FetchOnlineUsers();
  // Hashes a password typed for an account on a worker thread: a hash is
  // slow work, which no looper does. False (logged) when it failed.
  static bool HashOffLooper(CUser* user);
  // The lists are read again; the item chosen stays chosen while it exists.
  // The user panel follows its account: cleared once it is deleted, shown
  // anew once it logs in or out. The room panel is cleared once its room
  // is gone.
  void InitializeUsersList();
  void InitializeRoomsList();
  void FollowShownUser();
  // Fills a list from a storage list text: one item per "\n"-ended name.
  void FillList(const char* id, uint32_t code, const char* field);
  // Fills the user panel from the selection of list (the other list's
  // selection is cleared).
  void SetUserInfo(const char* list, const char* other);
  std::unique_ptr<CUser> GetUserNamed(const std::string& name) const;
  std::unique_ptr<CRoom> GetRoomNumber(int32_t i) const;
  // Asks "Are you sure you want to delete " + what; after "Delete" sends
  // code with field set to i and returns the storage's reply (code 'NONE');
  // after "Cancel" a message of code 0.
  kit::Message ConfirmDelete(const std::string& what, uint32_t code, const char* field, int32_t i);
  // True when the storage's reply says every write succeeded; otherwise
  // tells the operator what (a sentence without its full stop) and why.
  bool Stored(const kit::Message& reply, const std::string& what);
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
  kit::Message PostToRegistry(kit::Message request) const;

  // The control socket's actions, on the scratch model ControlRequest sets.
  struct Script;
  void RunControl(const std::string& command, const kit::Message& request, kit::Message* reply);
  // Selects the named item in the list as the operator would, by the list's
  // handler; false (the refusal in the script) when there is none.
  bool SelectUser(const std::string& name);
  bool SelectOnline(const std::string& name);
  bool SelectRoom(const std::string& name);
  void Refuse(const std::string& text);
  void PressApply();
  void RunRoomAdd(const std::string& name);
  void ShowControlUser(kit::Message* reply) const;
  // Reads the Fortress box, who is online and the lists again: for the
  // scratch model, then for the window's once the request is done.
  void RefreshAfterControl();

  // Answers an alert of a control request: a question (Kick's, Delete's,
  // Quit's) with its first button, a refusal (one button) kept as the
  // answer's error.
  int ScriptAlert(const console::AlertRequest& alert);

  Script* fScript = nullptr;  // while a control request runs
  ConsolePeers fPeers;
  std::vector<std::string> fOnlineNames;  // as the registry last told
  std::string fShownUser;                 // the account in the user panel; "" for none
  std::atomic<bool> fSettingsSaveFailed{false};
  console::ConsoleModel fModel;
  uint64_t fPublished = 0;
};
