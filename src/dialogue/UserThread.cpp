#include "dialogue/UserThread.h"

#include <cerrno>

#include "kit/Log.h"
#include "model/FileNames.h"
#include "protocol/Connection.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"

kit::ThreadHandle CUserThread::Start(const DialogueContext& context, kit::Messenger connection,
                                     const std::string& threadName, const std::string& peerAddress,
                                     const std::string& loginName) {
  auto user = std::make_shared<CUserThread>(context, std::move(connection));
  user->fThreadName = threadName;
  user->fPeerAddress = peerAddress;
  user->fLoginName = loginName;
  return kit::SpawnThread(threadName, [user = std::move(user)] { user->Run(); });
}

CUserThread::CUserThread(const DialogueContext& context, kit::Messenger connection)
    : fContext(context), fConnection(std::move(connection)) {
  fUser.SetConnection(fConnection);
}

CUserThread::~CUserThread() {
  // Whatever ended the dialogue, the connection ends with it.
  if (fConnection.IsValid()) fConnection.PostMessage(kit::kQuitRequested);
}

void CUserThread::Run() {
  try {
    // Done here rather than by the listener: the welcome banner can wait at a
    // more prompt or on a terminal that does not read, and the listener must
    // go straight back to accepting callers.
    GotoRoom('x', "");
    fUser.SetConnection(fConnection);
    SetReadTime(0);
    Banner(model::kWelcomeBanner, false);
    // A caller who named an account to the transport is not asked again.
    if (!fLoginName.empty() && AccountExists(fLoginName)) Login(fLoginName);
    for (;;) Prompt();
  } catch (const Unwind&) {
  }
}

kit::Message CUserThread::PostToConnectionThread(kit::Message request) {
  // The caller may take his time over this: the counts are asked afresh.
  fPromptCounts.reset();
  kit::SendStatus status;
  kit::Message reply = fConnection.SendMessage(std::move(request), &status);
  // '_QRQ': the connection is gone; so is the dialogue, without a further
  // request of any kind.
  if (status != kit::SendStatus::kOk || reply.what == kit::kQuitRequested) throw Unwind();
  return reply;
}

kit::Message CUserThread::PostToStorageThread(kit::Message request) {
  fPromptCounts.reset();
  kit::SendStatus status;
  kit::Message reply = fContext.storage.SendMessage(std::move(request), &status);
  if (status == kit::SendStatus::kStopped) throw Unwind();
  return reply;
}

kit::Message CUserThread::PostToRegistry(kit::Message request) {
  kit::SendStatus status;
  kit::Message reply = fContext.online.SendMessage(std::move(request), &status);
  if (status == kit::SendStatus::kStopped) throw Unwind();
  return reply;
}

void CUserThread::PostToConsoleThread(kit::Message notice) {
  fContext.console.PostNotice(std::move(notice));
}

kit::Message CUserThread::TextRequest(const std::string& text, iomode_enum mode) const {
  kit::Message request(net::kSendString);
  request.AddString(net::kFieldString, text);
  request.AddInt32(net::kFieldEnum, mode);
  request.AddInt32(net::kFieldPageLength, fUser.GetPageLength());
  request.AddInt32(net::kFieldScreenWidth, fUser.GetScreenWidth());
  return request;
}

bool CUserThread::SendString(const std::string& text, iomode_enum mode) {
  return PostToConnectionThread(TextRequest(text, mode)).FindBool(net::kFieldContinue);
}

void CUserThread::PostString(const std::string& text) {
  kit::SendStatus status;
  if (!fConnection.PostWaitingForRoom(TextRequest(text, IO_NORMAL), &status)) throw Unwind();
}

void CUserThread::SendStrings(std::vector<std::string> texts) {
  kit::Message request = TextRequest("", IO_NORMAL);
  request.AddOwned(net::kFieldTexts, std::make_unique<std::vector<std::string>>(std::move(texts)));
  std::optional<PromptCounts> kept = fPromptCounts;
  const kit::Message reply = PostToConnectionThread(std::move(request));
  // Written without waiting for the caller: the counts are still fresh.
  if (!reply.FindBool(net::kFieldPaused)) fPromptCounts = std::move(kept);
}

kit::Message CUserThread::LineRequest(iomode_enum mode) const {
  kit::Message request(net::kGetString);
  request.AddInt32(net::kFieldEnum, mode);
  request.AddInt32(net::kFieldPageLength, fUser.GetPageLength());
  request.AddInt32(net::kFieldScreenWidth, fUser.GetScreenWidth());
  return request;
}

std::string CUserThread::GetString(iomode_enum mode) {
  return PostToConnectionThread(LineRequest(mode)).FindString(net::kFieldString);
}

std::string CUserThread::GetStringAfter(std::vector<std::string> texts, iomode_enum mode) {
  kit::Message request = LineRequest(mode);
  request.AddOwned(net::kFieldTexts, std::make_unique<std::vector<std::string>>(std::move(texts)));
  return PostToConnectionThread(std::move(request)).FindString(net::kFieldString);
}

std::string CUserThread::GetText(size_t limit, const std::string& notice) {
  kit::Message request = LineRequest(IO_TEXT);
  request.AddInt32(net::kFieldLimit, int32_t(limit));
  request.AddString(net::kFieldNotice, notice);
  return PostToConnectionThread(std::move(request)).FindString(net::kFieldString);
}

int CUserThread::StatusOf(const kit::Message& reply) {
  return reply.what == kit::kNone ? reply.FindInt32(storage::kFieldStatus) : EIO;
}

int CUserThread::SaveUser() {
  // A password set since the record was read is hashed here, not by the
  // storage.
  if (!fUser.HashPlainPassword()) return EIO;
  kit::Message request(storage::kSaveUser);
  request.AddLent(storage::kFieldUser, fUser);
  return StatusOf(PostToStorageThread(std::move(request)));
}

bool CUserThread::SaveUserOrRestore(const CUser& before, const std::string& failure) {
  if (SaveUser() == 0) return true;
  // A change the next login would not find must not seem made now.
  fUser = before;
  SendString(failure);
  return false;
}

void CUserThread::RenameThread(const std::string& name) {
  kit::ThisThread::Rename(name);
  kit::Message rename(net::kSetUserThreadName);
  rename.AddString(net::kFieldUsername, name);
  PostToConnectionThread(std::move(rename));
}

void CUserThread::ResetUser() {
  fUser.Reset();
  fUser.SetConnection(fConnection);
}

void CUserThread::Terminate(char choice) {
  switch (choice) {
    case 'q':
      CloseConnection(false);
      break;
    case 'p':
      SendString("\nDisconnect from Tarn? (y/n)");
      if (GetString(IO_YESNO) == "y") CloseConnection(false);
      break;
    case 's':
      CloseConnection(true);
      break;
    default:
      SendString("\nTermination aborted\n");
  }
}

void CUserThread::CloseConnection(bool stay) {
  const bool wasLoggedIn = fLoggedIn;
  fLoggedIn = false;
  Banner(model::kGoodbyeBanner, false);
  if (!stay) AbnormalTerminate();
  kit::Message leave(online::kCloseConnection);
  leave.AddString(online::kFieldUsername, kit::ThisThread::Name());
  leave.AddMessenger(online::kFieldUserConnection, fConnection);
  PostToRegistry(std::move(leave));
  if (wasLoggedIn) kit::Log("logout of %s", fUser.GetUsername().c_str());
  // Back to the connection's own name, so that when this connection ends it
  // can never unregister the same user logged in on another connection.
  RenameThread(fThreadName);
  ResetUser();
  GotoRoom('x', "");
}

void CUserThread::AbnormalTerminate() {
  fConnection.PostMessage(net::kAbnormalTerminate);
  // The connection looper ends this thread; nothing more is asked of anyone.
  fConnection = kit::Messenger();
  throw Unwind();
}
