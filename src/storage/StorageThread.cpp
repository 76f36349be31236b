#include "storage/StorageThread.h"

#include <utility>

#include "kit/Log.h"
#include "kit/Time.h"
#include "kit/Waker.h"
#include "protocol/Application.h"
#include "protocol/Storage.h"

using namespace storage;

// A store method as a table entry: the store is picked from the looper.
template <auto Store, auto Method>
storage::Reply Call(CStorageThread& looper, const kit::Message& request) {
  return ((looper.*Store).*Method)(request);
}

CStorageThread::CStorageThread(std::string dataDirectory, kit::FileOps* ops,
                               std::string verifierProgram)
    : Looper(app::kStorageThread, app::kQueueCapacity),
      fDir(std::move(dataDirectory), ops),
      fVerifier(storage::CPasswordVerifier::DefaultSize(), std::move(verifierProgram)),
      fSettings(fDir),
      fUsers(fDir, fVerifier),
      fPosts(fDir, fSettings, fUsers),
      fRooms(fDir, fPosts) {
  int removed = fDir.RemoveLeftoverTemporaries();
  if (removed > 0) kit::Log("removed %d temporary files left in %s", removed, fDir.Root().c_str());
  fRooms.RepairHalfMadeRooms();
  fUsers.RehashPlainPasswords();
}

CStorageThread::~CStorageThread() = default;

void CStorageThread::LooperStarted() {
  // From here on only this thread touches the files; the records check it.
  fDir.BindToCurrentThread();
  // Every prompt reads the same few files again: they are answered from
  // memory, and the board's own writes keep that memory true.
  fDir.EnableCache(kCacheBytes);
  fCommitter = std::make_unique<storage::CCommitter>(fDir, GetMessenger());
  // Every caller waits on this thread: no password is hashed here.
  kit::ForbidSlowWorkOnThisThread();
  // Every caller's request ends in a wake-up of its thread; another thread
  // makes them, so this one goes straight on to the next request.
  kit::DeferReplyWakeupsOnThisThread();
}

const CStorageThread::Route CStorageThread::kRoutes[] = {
    {kAddUser, Call<&CStorageThread::fUsers, &UserStore::AddUser>, Writes::kAtOnce},
    {kAddRoom, Call<&CStorageThread::fRooms, &RoomStore::AddRoom>, Writes::kAtOnce},
    {kDuplicateOK, Call<&CStorageThread::fUsers, &UserStore::DuplicateOK>, Writes::kBatched},
    {kDeleteRoom, Call<&CStorageThread::fRooms, &RoomStore::DeleteRoom>, Writes::kAtOnce},
    {kDeleteUser, Call<&CStorageThread::fUsers, &UserStore::DeleteUser>, Writes::kAtOnce},
    {kForgetRoom, Call<&CStorageThread::fRooms, &RoomStore::ForgetRoom>, Writes::kBatched},
    {kGetFortressMode, Call<&CStorageThread::fSettings, &SettingsStore::GetFortressMode>,
     Writes::kBatched},
    {kGetMaxPosts, Call<&CStorageThread::fSettings, &SettingsStore::GetMaxPosts>, Writes::kBatched},
    {kGetMorePrompt, Call<&CStorageThread::fSettings, &SettingsStore::GetMorePrompt>,
     Writes::kBatched},
    {kGetNumOfPosts, Call<&CStorageThread::fPosts, &PostStore::GetNumOfPosts>, Writes::kBatched},
    {kGetPost, Call<&CStorageThread::fPosts, &PostStore::GetPost>, Writes::kBatched},
    {kGetRoomsList, Call<&CStorageThread::fRooms, &RoomStore::GetRoomsList>, Writes::kBatched},
    {kGetRoom, Call<&CStorageThread::fRooms, &RoomStore::GetRoom>, Writes::kBatched},
    {kGetUsersList, Call<&CStorageThread::fUsers, &UserStore::GetUsersList>, Writes::kBatched},
    {kGetUser, Call<&CStorageThread::fUsers, &UserStore::GetUser>, Writes::kBatched},
    {kKnownRooms, Call<&CStorageThread::fRooms, &RoomStore::KnownRooms>, Writes::kBatched},
    {kLoginOK, Call<&CStorageThread::fUsers, &UserStore::LoginOK>, Writes::kBatched},
    {kAddPost, Call<&CStorageThread::fPosts, &PostStore::AddPost>, Writes::kBatched},
    {kSerialize, Call<&CStorageThread::fSettings, &SettingsStore::Serialize>, Writes::kAtOnce},
    {kSetFortressMode, Call<&CStorageThread::fSettings, &SettingsStore::SetFortressMode>,
     Writes::kAtOnce},
    {kSetMaxPosts, Call<&CStorageThread::fSettings, &SettingsStore::SetMaxPosts>, Writes::kAtOnce},
    {kSaveUser, Call<&CStorageThread::fUsers, &UserStore::SaveUser>, Writes::kBatched},
    {kUpdateMorePrompt, Call<&CStorageThread::fSettings, &SettingsStore::UpdateMorePrompt>,
     Writes::kAtOnce},
    {kUpdateRoom, Call<&CStorageThread::fRooms, &RoomStore::UpdateRoom>, Writes::kAtOnce},
    {kWhereIsRoom, Call<&CStorageThread::fRooms, &RoomStore::WhereIsRoom>, Writes::kBatched},
};

void CStorageThread::MessageReceived(kit::Message& message) {
  KIT_DCHECK_ON_LOOPER();
  TakeBackWritten(false);
  if (message.what == kCommitted) {
    // The committer is free again for what gathered meanwhile.
    if (!fHeld.empty()) HandOff();
    return;
  }
  // A batch open too long goes whatever comes next.
  if (!fHeld.empty() && kit::SystemTime() - fHeldSince > kMaxHoldUsecs) HandOff();
  for (const Route& route : kRoutes) {
    if (route.code != message.what) continue;
    if (route.writes == Writes::kBatched) {
      fDir.BeginBatch();
    } else {
      CommitNow();
    }
    storage::Reply reply = route.handler(*this, message);
    std::vector<std::string> paths = fDir.TakeBatchedPaths();
    // No reply: the kit releases the sender with an empty one when the
    // request is disposed of.
    if (!reply) return;
    if (paths.empty()) {
      message.SendReply(std::move(*reply));
      return;
    }
    // Answered once its writes are durable, with those of the requests
    // around it: one sync for them all instead of two each.
    if (fHeld.empty()) fHeldSince = kit::SystemTime();
    fHeld.push_back({message, std::move(*reply), std::move(paths)});
    if (fHeld.size() >= kMaxHeld) HandOff();
    return;
  }
  Looper::MessageReceived(message);
}

void CStorageThread::TakeBackWritten(bool wait) {
  if (fCommitter) fCommitter->Finish(wait);
}

void CStorageThread::HandOff() {
  TakeBackWritten(false);
  if (fCommitter && fCommitter->Busy()) return;
  std::shared_ptr<const kit::DataDir::Batch> batch = fDir.TakeBatch();
  if (batch->empty() && fHeld.empty()) return;
  if (fCommitter && fCommitter->Start(batch, fHeld)) return;
  // No committer: written here, as CommitNow does.
  kit::DataDir::Written written = fDir.WriteBatch(*batch);
  fDir.BatchWritten(batch, written);
  SendHeldReplies(fHeld, written.failed);
}

void CStorageThread::CommitNow() {
  // What the committer writes lands first: nothing else may write its files
  // before. Then the open batch, closed even when it holds nothing, so the
  // writes of the request about to run go to disk at once.
  TakeBackWritten(true);
  const std::map<std::string, kit::Status> failed = fDir.Commit();
  SendHeldReplies(fHeld, failed);
}

void CStorageThread::LooperEnding() {
  CommitNow();
}
