#include "storage/StorageThread.h"

#include <utility>

#include "kit/Log.h"
#include "protocol/Application.h"
#include "protocol/Storage.h"

using namespace storage;

// A store method as a table entry: the store is picked from the looper.
template <auto Store, auto Method>
storage::Reply Call(CStorageThread& looper, const kit::Message& request) {
  return ((looper.*Store).*Method)(request);
}

CStorageThread::CStorageThread(std::string dataDirectory)
    : Looper(app::kStorageThread, app::kQueueCapacity),
      fDir(std::move(dataDirectory)),
      fVerifier(storage::CPasswordVerifier::DefaultSize()),
      fSettings(fDir),
      fUsers(fDir, fVerifier),
      fPosts(fDir, fSettings, fUsers),
      fRooms(fDir, fPosts) {
  int removed = fDir.RemoveLeftoverTemporaries();
  if (removed > 0) kit::Log("removed %d temporary files left in %s", removed, fDir.Root().c_str());
  fUsers.RehashPlainPasswords();
}

CStorageThread::~CStorageThread() = default;

void CStorageThread::LooperStarted() {
  // From here on only this thread touches the files; the records check it.
  fDir.BindToCurrentThread();
  // Every caller waits on this thread: no password is hashed here.
  kit::ForbidSlowWorkOnThisThread();
}

const CStorageThread::Route CStorageThread::kRoutes[] = {
    {kAddUser, Call<&CStorageThread::fUsers, &UserStore::AddUser>},
    {kAddRoom, Call<&CStorageThread::fRooms, &RoomStore::AddRoom>},
    {kDuplicateOK, Call<&CStorageThread::fUsers, &UserStore::DuplicateOK>},
    {kDeleteRoom, Call<&CStorageThread::fRooms, &RoomStore::DeleteRoom>},
    {kDeleteUser, Call<&CStorageThread::fUsers, &UserStore::DeleteUser>},
    {kForgetRoom, Call<&CStorageThread::fRooms, &RoomStore::ForgetRoom>},
    {kGetFortressMode, Call<&CStorageThread::fSettings, &SettingsStore::GetFortressMode>},
    {kGetMaxPosts, Call<&CStorageThread::fSettings, &SettingsStore::GetMaxPosts>},
    {kGetMorePrompt, Call<&CStorageThread::fSettings, &SettingsStore::GetMorePrompt>},
    {kGetNumOfPosts, Call<&CStorageThread::fPosts, &PostStore::GetNumOfPosts>},
    {kGetPost, Call<&CStorageThread::fPosts, &PostStore::GetPost>},
    {kGetRoomsList, Call<&CStorageThread::fRooms, &RoomStore::GetRoomsList>},
    {kGetRoom, Call<&CStorageThread::fRooms, &RoomStore::GetRoom>},
    {kGetUsersList, Call<&CStorageThread::fUsers, &UserStore::GetUsersList>},
    {kGetUser, Call<&CStorageThread::fUsers, &UserStore::GetUser>},
    {kKnownRooms, Call<&CStorageThread::fRooms, &RoomStore::KnownRooms>},
    {kLoginOK, Call<&CStorageThread::fUsers, &UserStore::LoginOK>},
    {kAddPost, Call<&CStorageThread::fPosts, &PostStore::AddPost>},
    {kSerialize, Call<&CStorageThread::fSettings, &SettingsStore::Serialize>},
    {kSetFortressMode, Call<&CStorageThread::fSettings, &SettingsStore::SetFortressMode>},
    {kSetMaxPosts, Call<&CStorageThread::fSettings, &SettingsStore::SetMaxPosts>},
    {kSaveUser, Call<&CStorageThread::fUsers, &UserStore::SaveUser>},
    {kUpdateMorePrompt, Call<&CStorageThread::fSettings, &SettingsStore::UpdateMorePrompt>},
    {kUpdateRoom, Call<&CStorageThread::fRooms, &RoomStore::UpdateRoom>},
};

void CStorageThread::MessageReceived(kit::Message& message) {
  KIT_DCHECK_ON_LOOPER();
  for (const Route& route : kRoutes) {
    if (route.code != message.what) continue;
    // No reply: the kit releases the sender with an empty one when the
    // request is disposed of.
    if (storage::Reply reply = route.handler(*this, message)) message.SendReply(std::move(*reply));
    return;
  }
  Looper::MessageReceived(message);
}
