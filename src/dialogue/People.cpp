// Looking up accounts and who is online.
#include "console/ConsoleProtocol.h"
#include "dialogue/UserThread.h"
#include "storage/StorageProtocol.h"

CUser CUserThread::GetUser(const std::string& name) {
  kit::Message request(storage::kGetUser);
  request.AddString(storage::kFieldUsername, name);
  std::unique_ptr<CUser> found =
      PostToStorageThread(std::move(request)).TakeOwned<CUser>(storage::kFieldUser);
  // An account that does not exist is a record with an empty name.
  return found ? *found : CUser();
}

void CUserThread::WhosOnline() {
  SendString(PostToConsoleThread(kit::Message(console::kWhosOnline))
                 .FindString(console::kFieldOnlineList));
}
