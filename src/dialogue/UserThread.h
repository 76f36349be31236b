// CUserThread: one caller's dialogue, from the welcome banner through login
// to the command prompt, on a thread of its own.
//
// The object holds the caller's account record, current room and read time;
// only its own thread touches them. It talks to the caller through its
// connection looper (SendString, GetString) and to the storage looper and the
// console by synchronous requests.
//
// Ending: the connection looper stops this thread when the connection ends.
// Every blocking request then returns at once, and the dialogue unwinds to the
// thread's entry and ends, making no further request. The same happens after a
// '_QRQ' answer (the connection is gone) and after AbnormalTerminate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/LoginThrottle.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "kit/Thread.h"
#include "model/Post.h"
#include "model/Room.h"
#include "model/User.h"
#include "protocol/Connection.h"
#include "protocol/Storage.h"

// What every user thread needs from the application; fixed at start-up.
struct DialogueContext {
  kit::Messenger storage;
  kit::Messenger online;      // the online registry (protocol/Online.h)
  kit::Messenger console;     // told of new accounts and rooms; never waited on
  std::string dataDirectory;  // banners/ and help/ are read from here
  int64_t startTime = 0;      // kit::SystemTime() when the application started
  // Shared by every caller's login; none: logins are not throttled.
  std::shared_ptr<CLoginThrottle> loginThrottle;
  // The door service (protocol/Doors.h); empty: no door starts.
  kit::Messenger doors;
  // How long the countdown before a door opens takes, its five steps
  // together (shorter only in tests).
  int64_t doorCountdownUsecs = 5 * 1000 * 1000;
};

class CUserThread {
 public:
  // Builds the caller's user thread object and starts its thread under
  // threadName ("NewConnection" + the connection number); returns the
  // thread's handle. The new thread enters the first room and shows the
  // welcome banner before the prompt, so the caller (the listener) never
  // waits on the caller's terminal. The thread owns the object.
  // peerAddress: the caller's address as the log shows it ("" unknown).
  // loginName: the user name the caller gave its transport (SSH's), or "";
  // when it names an account the login asks for that account's password
  // right after the banner.
  static kit::ThreadHandle Start(const DialogueContext& context, kit::Messenger connection,
                                 const std::string& threadName, const std::string& peerAddress = "",
                                 const std::string& loginName = "");

  CUserThread(const DialogueContext& context, kit::Messenger connection);
  virtual ~CUserThread();
  CUserThread(const CUserThread&) = delete;
  CUserThread& operator=(const CUserThread&) = delete;

 private:
  // Thrown on the user thread when the dialogue must end (the connection is
  // gone, the thread was stopped, or the caller left); caught by Run, never
  // beyond this thread.
  struct Unwind {};

  // Thread entry: the start-up steps, then the prompt until the end.
  void Run();

  // Terminal bridge.
  bool SendString(const std::string& text, iomode_enum mode = IO_NORMAL);
  // SendString without waiting for the text to be written, where nothing
  // depends on its outcome before the next request to the connection looper,
  // which then reports a connection lost meanwhile: the texts of the prompt,
  // and answers that only read. The looper writes requests in order, so the
  // caller sees the same bytes.
  void PostString(const std::string& text);
  // SendString of texts one after another, in one request and one send (but
  // across a more prompt). Counts a goto kept for the prompt stay kept when
  // no more prompt waited for the caller meanwhile.
  void SendStrings(std::vector<std::string> texts);
  std::string GetString(iomode_enum mode);
  // PostString of each of texts, then GetString(mode), in one request.
  std::string GetStringAfter(std::vector<std::string> texts, iomode_enum mode);
  // GetString(IO_TEXT) of at most limit characters: the connection drops
  // the keys past it, telling the caller notice at the first.
  std::string GetText(size_t limit, const std::string& notice);
  kit::Message LineRequest(iomode_enum mode) const;
  kit::Message TextRequest(const std::string& text, iomode_enum mode) const;
  kit::Message PostToConnectionThread(kit::Message request);
  kit::Message PostToStorageThread(kit::Message request);
  // Asks the online registry, which answers at once.
  kit::Message PostToRegistry(kit::Message request);
  // Tells the console (a notice: the console may be waiting for its sysop,
  // and no caller waits for it).
  void PostToConsoleThread(kit::Message notice);
  // The outcome of a storage write request: its "Status" (0 or an errno),
  // EIO when the storage gave no answer.
  static int StatusOf(const kit::Message& reply);
  // Stores the account record; returns 0 or the errno of the failed write.
  int SaveUser();
  // Stores the account as changed since before. When that fails the session
  // goes back to before, which is what the user file still holds, and the
  // caller is told failure; false then.
  bool SaveUserOrRestore(const CUser& before, const std::string& failure);

  // Leaving (choice q, p, s or anything else) and logging out.
  void Terminate(char choice);
  void CloseConnection(bool stay);
  [[noreturn]] void AbnormalTerminate();

  // Login and accounts.
  void Login(const std::string& name);
  // How a login check ended; only a wrong password counts toward throttling.
  enum class LoginCheck { kOk, kAlreadyOnline, kBadPassword };
  LoginCheck CheckLogin();
  bool GetLoginOK() { return CheckLogin() == LoginCheck::kOk; }
  void DoLogin();
  bool AddUser();
  // Whether an account of this name exists.
  bool AccountExists(const std::string& name);
  // Whether a new account may take this name: not empty, no space at either
  // end, one usable file name, no control byte, no name of the board's own
  // threads. Names of existing accounts are never checked against it.
  static bool IsAcceptableNewName(const std::string& name);
  void Banner(std::string name, bool help);

  // The command prompt.
  void Prompt();
  void ProcessCommand(const std::string& command);
  void PromptHelp();
  void CommandError(const std::string& command);

  // Rooms.
  void GotoRoom(char direction, const std::string& roomName);
  void SetReadTime(int64_t time);
  void KnownRooms();
  void ReadInformation();
  void CatchUp();
  void Forget();
  // Creates a room and takes the caller into it.
  void EnterRoom();
  // Finds the current room again, which the sysop may have changed since
  // the caller came in: renamed, the caller stays in it under its new name
  // (true); removed, the caller is taken to the first room (false).
  bool FollowCurrentRoom();
  // The same, asking the storage only when a room was removed or renamed
  // since it last answered (storage::RoomMoves): what every command does.
  bool FollowMovedRoom();

  // Reading: direction n (new), f (forward), r (reverse) or o (old reverse).
  void ReadPosts(char direction);
  // The message as the terminal shows it, filtered for the terminal.
  std::string FormatPost(const CPost& post) const;

  // People.
  CUser GetUser(const std::string& name);
  void WhosOnline();
  // The connection looper of the caller logged in as name; empty when the
  // name is not online.
  kit::Messenger GetConnectionThread(const std::string& name);
  // A one-line message posted into another online caller's connection, never
  // waited for (name as typed, or "" to ask).
  void Chat(const std::string& name);
  // Another user's biography and statistics, or with "?" every account and
  // who is online (name as typed, or "" to ask).
  void MeetUser(const std::string& name);

  // Personal settings, each saving the account when it changes.
  void ConfigureScreenWidth();
  void ConfigurePageLength();
  void EnterPassword();
  void ConfigureBiography(bool save);
  // Asks for a number with prompt; the value when it is minimum or more,
  // otherwise nothing, the caller told that what stays at current.
  std::optional<int32_t> AskSetting(const std::string& prompt, const std::string& what,
                                    int32_t current, int32_t minimum);

  // Entering messages: the enter command, the line editor (the text typed
  // under title, or null when aborted), and the hand-over of a message to the
  // current room: 0, or the errno of why the room did not store it (ENOENT:
  // the room is not there).
  void Post();
  std::unique_ptr<CPost> GetPost(const std::string& title);
  int SendPost(const CPost& post);
  // SendPost, then the post in the caller's statistics once it is stored;
  // the caller is told when it could not be. A room renamed meanwhile gets
  // the post under its new name; one removed meanwhile sends the caller,
  // and the post, to the first room, and the caller is told.
  void PostAndRecord(const CPost& post);

  void SystemInformation();

  // Doors: lists them when name is empty and asks for one, starts the door
  // or hands the caller to the running one, and waits until the door's
  // thread for this caller ends (name lower-cased as typed).
  void Door(const std::string& name);
  kit::Message PostToDoors(kit::Message request);
  // A door run on a pseudo-terminal: the caller's socket goes to it until
  // the program ends or the caller hangs up.
  void StdioDoor(const std::string& name);
  // The connection number from the name before login; 0 when unknown.
  int32_t ConnectionNumber() const;

  // Blanks the account record, keeping the connection.
  void ResetUser();
  // Renames this thread and the name the connection gives the console.
  void RenameThread(const std::string& name);

  const DialogueContext fContext;
  kit::Messenger fConnection;
  std::string fThreadName;  // the name before login
  std::string fPeerAddress;
  std::string fLoginName;  // the name the transport gave, "" none
  CRoom fCurrentRoom;
  CUser fUser;
  bool fLoggedIn = false;
  int64_t fReadTime = 0;
  // The storage's count of room removals and renames, once it gave it, and
  // its value before the last answer to where the room is (none: ask again).
  storage::RoomMoves fRoomMoves;
  std::optional<uint64_t> fMovesSeen;
  // The counts of the room prompt, when the last storage request brought
  // them along ("WithCounts"): for that room and user only, and gone at the
  // next request, which may change them, and at the next exchange with the
  // caller, which may last.
  struct PromptCounts {
    std::string room, user;
    int32_t unread = 0, read = 0;
  };
  std::optional<PromptCounts> fPromptCounts;
  // Keeps the counts reply carries for room as the next prompt's.
  void KeepPromptCounts(const kit::Message& reply, const std::string& room);
};
