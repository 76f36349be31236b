#include "storage/StorageThread.h"

#include <utility>

#include "kit/Log.h"
#include "protocol/Application.h"
#include "protocol/Storage.h"

using namespace storage;

CStorageThread::CStorageThread(std::string dataDirectory)
    : Looper(app::kStorageThread, app::kQueueCapacity),
      fDir(std::move(dataDirectory)),
      fSettings(fDir),
      fUsers(fDir),
      fPosts(fDir, fSettings, fUsers),
      fRooms(fDir, fPosts) {
  int removed = fDir.RemoveLeftoverTemporaries();
  if (removed > 0) kit::Log("removed %d temporary files left in %s", removed, fDir.Root().c_str());
  fUsers.RehashPlainPasswords();

  auto bind = [](auto* store, storage::Reply (std::remove_pointer_t<decltype(store)>::*handler)(
                                  const kit::Message&)) -> Handler {
    return [store, handler](const kit::Message& request) { return (store->*handler)(request); };
  };
  fHandlers = {
      {kAddUser, bind(&fUsers, &UserStore::AddUser)},
      {kAddRoom, bind(&fRooms, &RoomStore::AddRoom)},
      {kDuplicateOK, bind(&fUsers, &UserStore::DuplicateOK)},
      {kDeleteRoom, bind(&fRooms, &RoomStore::DeleteRoom)},
      {kDeleteUser, bind(&fUsers, &UserStore::DeleteUser)},
      {kForgetRoom, bind(&fRooms, &RoomStore::ForgetRoom)},
      {kGetFortressMode, bind(&fSettings, &SettingsStore::GetFortressMode)},
      {kGetMaxPosts, bind(&fSettings, &SettingsStore::GetMaxPosts)},
      {kGetMorePrompt, bind(&fSettings, &SettingsStore::GetMorePrompt)},
      {kGetNumOfPosts, bind(&fPosts, &PostStore::GetNumOfPosts)},
      {kGetPost, bind(&fPosts, &PostStore::GetPost)},
      {kGetRoomsList, bind(&fRooms, &RoomStore::GetRoomsList)},
      {kGetRoom, bind(&fRooms, &RoomStore::GetRoom)},
      {kGetUsersList, bind(&fUsers, &UserStore::GetUsersList)},
      {kGetUser, bind(&fUsers, &UserStore::GetUser)},
      {kKnownRooms, bind(&fRooms, &RoomStore::KnownRooms)},
      {kLoginOK, bind(&fUsers, &UserStore::LoginOK)},
      {kAddPost, bind(&fPosts, &PostStore::AddPost)},
      {kSerialize, bind(&fSettings, &SettingsStore::Serialize)},
      {kSetFortressMode, bind(&fSettings, &SettingsStore::SetFortressMode)},
      {kSetMaxPosts, bind(&fSettings, &SettingsStore::SetMaxPosts)},
      {kSaveUser, bind(&fUsers, &UserStore::SaveUser)},
      {kUpdateMorePrompt, bind(&fSettings, &SettingsStore::UpdateMorePrompt)},
      {kUpdateRoom, bind(&fRooms, &RoomStore::UpdateRoom)},
  };
}

CStorageThread::~CStorageThread() = default;

void CStorageThread::LooperStarted() {
  // From here on only this thread touches the files; the records check it.
  fDir.BindToCurrentThread();
}

void CStorageThread::MessageReceived(kit::Message& message) {
  KIT_DCHECK_ON_LOOPER();
  auto handler = fHandlers.find(message.what);
  if (handler == fHandlers.end()) return Looper::MessageReceived(message);
  // No reply: the kit releases the sender with an empty one when the
  // request is disposed of.
  if (storage::Reply reply = handler->second(message)) message.SendReply(std::move(*reply));
}
