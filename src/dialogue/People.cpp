// Looking up accounts and who is online.
#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"

CUser CUserThread::GetUser(const std::string& name) {
  kit::Message request(storage::kGetUser);
  request.AddString(storage::kFieldUsername, name);
  std::unique_ptr<CUser> found =
      PostToStorageThread(std::move(request)).TakeOwned<CUser>(storage::kFieldUser);
  // An account that does not exist is a record with an empty name.
  return found ? *found : CUser();
}

void CUserThread::WhosOnline() {
  // The names are the callers' own; accounts made by older boards may hold
  // any byte.
  PostString(dialogue::FilterEscapes(PostToConsoleThread(kit::Message(console::kWhosOnline))
                                         .FindString(console::kFieldOnlineList)));
}
