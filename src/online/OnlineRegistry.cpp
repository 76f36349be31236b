#include "online/OnlineRegistry.h"

#include <memory>

#include "kit/Check.h"
#include "protocol/Application.h"
#include "protocol/Online.h"

namespace {

using Handler = void (COnlineRegistry::*)(kit::Message&);

}  // namespace

COnlineRegistry::COnlineRegistry() : Looper(app::kOnlineThread, app::kQueueCapacity) {
  fNames.reserve(20);
  fConnections.reserve(20);
}

COnlineRegistry::~COnlineRegistry() = default;

void COnlineRegistry::LooperStarted() {
  // Every login waits on this looper: nothing slow may ever run here.
  kit::ForbidSlowWorkOnThisThread();
}

void COnlineRegistry::MessageReceived(kit::Message& message) {
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {online::kLoggedIn, &COnlineRegistry::LoggedIn},
      {online::kNewConnection, &COnlineRegistry::NewConnection},
      {online::kCloseConnection, &COnlineRegistry::CloseConnection},
      {online::kGetConnectionThread, &COnlineRegistry::GetConnectionThread},
      {online::kWhosOnline, &COnlineRegistry::WhosOnline},
      {online::kGetOnlineNames, &COnlineRegistry::GetOnlineNames},
      {online::kDisconnect, &COnlineRegistry::Disconnect},
      {online::kDisconnectAll, &COnlineRegistry::DisconnectAll},
      {online::kWatch, &COnlineRegistry::Watch},
  };
  for (const auto& h : kHandlers) {
    if (h.code == message.what) return (this->*h.handler)(message);
  }
  Looper::MessageReceived(message);
}

int COnlineRegistry::Find(const std::string& name) const {
  for (size_t i = 0; i < fNames.size(); ++i)
    if (fNames[i] == name) return int(i);
  return -1;
}

void COnlineRegistry::Remove(int i) {
  fNames.erase(fNames.begin() + i);
  fConnections.erase(fConnections.begin() + i);
  Changed();
}

void COnlineRegistry::Changed() {
  if (fNoticePending || !fWatcher.IsValid()) return;
  // A notice, so that a watcher with a full queue never holds the registry.
  fNoticePending = fWatcher.PostNotice(kit::Message(online::kOnlineChanged));
}

void COnlineRegistry::LoggedIn(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message reply(0);
  reply.AddBool(online::kFieldLoginOK, Find(request.FindString(online::kFieldUser)) < 0);
  request.SendReply(reply);
}

void COnlineRegistry::NewConnection(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = request.FindString(online::kFieldUsername);
  // Two logins under one name can both pass 'lin_' before either registers;
  // the second is refused here so a name is never online twice. Once the
  // shutdown has ended everyone, a login that was on its way gets no entry
  // nobody would end.
  const bool registered = !fClosed && Find(name) < 0;
  if (registered) {
    fNames.push_back(name);
    fConnections.push_back(request.FindMessenger(online::kFieldUserConnection));
    Changed();
  }
  kit::Message reply(kit::kNone);
  reply.AddBool(online::kFieldRegistered, registered);
  request.SendReply(reply);
}

void COnlineRegistry::CloseConnection(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const std::string name = request.FindString(online::kFieldUsername);
  // Only the connection that registered a name can take it off: a caller
  // who never logged in, or one who logged in elsewhere, may carry the same
  // name as its thread's.
  const int i = name.empty() ? -1 : Find(name);
  if (i >= 0 && fConnections[size_t(i)] == request.FindMessenger(online::kFieldUserConnection))
    Remove(i);
  request.SendReply(kit::kNone);
}

void COnlineRegistry::GetConnectionThread(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  kit::Message reply(0);
  const int i = Find(request.FindString(online::kFieldUsername));
  reply.AddMessenger(online::kFieldUserConnection,
                     i >= 0 ? fConnections[size_t(i)] : kit::Messenger());
  request.SendReply(reply);
}

void COnlineRegistry::WhosOnline(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  std::string text;
  if (fNames.size() == 1) {
    text = "\n\nThere is 1 user currently logged in:\n";
  } else {
    text = "\n\nThere are " + std::to_string(fNames.size()) + " users currently logged in:\n";
  }
  for (size_t i = 0; i < fNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += fNames[i];
  }
  text += ".\n";
  kit::Message reply(0);
  reply.AddString(online::kFieldOnlineList, text);
  request.SendReply(reply);
}

void COnlineRegistry::GetOnlineNames(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  fNoticePending = false;
  std::string names;
  for (const std::string& name : fNames) names += name + "\n";
  kit::Message reply(0);
  reply.AddString(online::kFieldNames, names);
  request.SendReply(reply);
}

void COnlineRegistry::Disconnect(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  const int i = Find(request.FindString(online::kFieldUsername));
  kit::Message reply(kit::kNone);
  reply.AddBool(online::kFieldDisconnected, i >= 0);
  if (i >= 0) {
    // Stopped, not asked: a connection serves a request only after the line
    // its caller is typing, and the registry waits for nobody.
    const kit::Messenger connection = fConnections[size_t(i)];
    connection.StopTarget();
    Remove(i);
    reply.AddMessenger(online::kFieldUserConnection, connection);
  }
  request.SendReply(reply);
}

void COnlineRegistry::DisconnectAll(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  fClosed = true;
  for (const kit::Messenger& connection : fConnections) connection.StopTarget();
  auto ended = std::make_unique<std::vector<kit::Messenger>>(std::move(fConnections));
  fConnections.clear();
  const bool changed = !fNames.empty();
  fNames.clear();
  if (changed) Changed();
  kit::Message reply(kit::kNone);
  reply.AddOwned(online::kFieldConnections, std::move(ended));
  request.SendReply(reply);
}

void COnlineRegistry::Watch(kit::Message& request) {
  KIT_DCHECK_ON_LOOPER();
  fWatcher = request.FindMessenger(online::kFieldWatcher);
  fNoticePending = false;
  request.SendReply(kit::kNone);
}
