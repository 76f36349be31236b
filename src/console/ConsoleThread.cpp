#include "console/ConsoleThread.h"

#include <chrono>
#include <cstdlib>
#include <iterator>

#include "kit/Log.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"

namespace {

using Handler = void (CConsoleThread::*)(kit::Message&);

// Stops the threads and waits (bounded) until they are gone.
void StopAndWait(const std::vector<kit::ThreadHandle>& threads) {
  for (const auto& t : threads) t->Stop();
  for (const auto& t : threads) t->JoinFor(std::chrono::seconds(2));
}

}  // namespace

CConsoleThread::CConsoleThread(ConsolePeers peers)
    : Looper(app::kConsoleThread, app::kQueueCapacity), fPeers(std::move(peers)) {
  fOnlineNames.reserve(20);
  fConnections.reserve(20);
}

CConsoleThread::~CConsoleThread() = default;

void CConsoleThread::MessageReceived(kit::Message& message) {
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {console::kLoggedIn, &CConsoleThread::LoggedIn},
      {console::kNewConnection, &CConsoleThread::NewConnection},
      {console::kCloseConnection, &CConsoleThread::CloseConnection},
      {console::kGetConnectionThread, &CConsoleThread::GetConnectionThread},
      {console::kWhosOnline, &CConsoleThread::WhosOnline},
      {console::kQuitButton, &CConsoleThread::QuitButtonDown},
      {console::kUserAdded, &CConsoleThread::Notice},
      {console::kRoomAdded, &CConsoleThread::Notice},
  };
  for (const auto& h : kHandlers) {
    if (h.code == message.what) return (this->*h.handler)(message);
  }
  Looper::MessageReceived(message);
}

int CConsoleThread::Find(const std::string& name) const {
  for (size_t i = 0; i < fOnlineNames.size(); ++i)
    if (fOnlineNames[i] == name) return int(i);
  return -1;
}

void CConsoleThread::LoggedIn(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message reply(0);
  reply.AddBool(console::kFieldLoginOK, Find(request.FindString(console::kFieldUser)) < 0);
  request.SendReply(reply);
}

void CConsoleThread::NewConnection(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = request.FindString(console::kFieldUsername);
  // Two logins under one name can both pass 'lin_' before either registers;
  // the second is refused here so a name is never online twice.
  bool registered = Find(name) < 0;
  if (registered) {
    fOnlineNames.push_back(name);
    fConnections.push_back(request.FindMessenger(console::kFieldUserConnection));
  }
  InitializeUsersList();
  kit::Message reply(kit::kNone);
  reply.AddBool(console::kFieldRegistered, registered);
  request.SendReply(reply);
}

void CConsoleThread::CloseConnection(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = request.FindString(console::kFieldUsername);
  // Only the connection that registered a name can take it off: a caller
  // who never logged in, or one who logged in elsewhere, may carry the same
  // name as its thread's.
  int i = name.empty() ? -1 : Find(name);
  if (i >= 0 && fConnections[size_t(i)] == request.FindMessenger(console::kFieldUserConnection)) {
    fOnlineNames.erase(fOnlineNames.begin() + i);
    fConnections.erase(fConnections.begin() + i);
  }
  InitializeUsersList();
  request.SendReply(kit::kNone);
}

void CConsoleThread::GetConnectionThread(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message reply(0);
  int i = Find(request.FindString(console::kFieldUsername));
  reply.AddMessenger(console::kFieldUserConnection, i >= 0 ? fConnections[i] : kit::Messenger());
  request.SendReply(reply);
}

void CConsoleThread::WhosOnline(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  std::string text;
  if (fOnlineNames.size() == 1) {
    text = "\n\nThere is 1 user currently logged in:\n";
  } else {
    text = "\n\nThere are " + std::to_string(fOnlineNames.size()) + " users currently logged in:\n";
  }
  for (size_t i = 0; i < fOnlineNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += fOnlineNames[i];
  }
  text += ".\n";
  kit::Message reply(0);
  reply.AddString(console::kFieldOnlineList, text);
  request.SendReply(reply);
}

void CConsoleThread::Notice(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  InitializeUsersList();
}

void CConsoleThread::RunQuitSequence() {
  // No new connection from here on.
  if (kit::ThreadHandle listen = kit::FindThread(app::kListenThread)) StopAndWait({listen});
  // No login can complete once the pre-login user threads are gone. A thread
  // that will not stop is not waited for again and again.
  for (int round = 0; round < 5; ++round) {
    std::vector<kit::ThreadHandle> preLogin;
    for (auto& t : kit::FindThreadsWithPrefix(std::string(app::kNewConnectionPrefix)))
      if (app::IsPreLoginThreadName(t->Name())) preLogin.push_back(t);
    if (preLogin.empty()) break;
    StopAndWait(preLogin);
  }
  // Every logged-in caller's connection, ended by force and all at once: a
  // caller sits at the prompt in the middle of reading a line nearly all the
  // time, and asking each connection in turn would hold the shutdown for as
  // long as each caller takes to press Enter.
  for (const kit::Messenger& connection : fConnections) connection.StopTarget();
  const int64_t until = kit::SystemTime() + kDisconnectWait;
  for (const kit::Messenger& connection : fConnections) {
    while (connection.IsValid() && kit::SystemTime() < until) kit::ThisThread::Snooze(5000);
  }
  fOnlineNames.clear();
  fConnections.clear();
  InitializeUsersList();
  kit::Message save(storage::kSerialize);
  save.AddInt16(storage::kFieldMode, 'w');
  kit::Message saved = PostToStorageThread(save);
  if (saved.what != kit::kNone || saved.FindInt32(storage::kFieldStatus) != 0) {
    const std::string error = saved.FindString(storage::kFieldError);
    kit::Log("the board settings were not saved: %s",
             error.empty() ? "the storage did not answer" : error.c_str());
    fSettingsSaveFailed.store(true);
  }
}

void CConsoleThread::QuitButtonDown(kit::Message&) {
  KIT_DCHECK_ON_LOOPER();
  kit::Log("shutting down");
  RunQuitSequence();
  fPeers.application.PostMessage(kit::kQuitRequested);
}

bool CConsoleThread::QuitRequested() {
  RunQuitSequence();
  fPeers.application.PostMessage(kit::kQuitRequested);
  return true;
}

kit::Message CConsoleThread::PostToStorageThread(kit::Message request) const {
  return fPeers.storage.SendMessage(std::move(request));
}
