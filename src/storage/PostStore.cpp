/*
 * Counts, finds, adds and prunes the posts of a room, each a file in the room's directory named by
 * its time. The loops skip the first entry of a listing, taken as the room's settings file, and
 * rely on the rest being in order of time, oldest first. Counting goes through SummaryOf, which
 * remembers each post's author and addressee so that an unchanged room is not read again.
 * SummaryOf changes that memory from const methods without taking a lock, so calls must not
 * overlap. AddPost writes first and then lets Prune trim the room.
 */
#include "storage/PostStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/Files.h"
#include "kit/Log.h"
#include "model/FileNames.h"
#include "model/Room.h"
#include "protocol/Storage.h"
#include "storage/SettingsStore.h"
#include "storage/UserStore.h"

namespace storage {

namespace {

// Only names made of digits are post files; pruning removes nothing else.
bool IsPostName(const std::string& name) {
  // The loop below would let an empty name through.
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool PostStore::IsVisible(const CPost& post, const std::string& reader) {
  return IsVisibleTo(post.GetToUser(), post.GetUsername(), reader);
}

// A post without an addressee is public; any other is seen by its addressee and its author alone.
// Names are compared exactly, upper and lower case included.
bool PostStore::IsVisibleTo(const std::string& to, const std::string& author,
                            const std::string& reader) {
  return to.empty() || to == reader || author == reader;
}

// Reads the leading digits only: a name without any gives 0, so such an entry sorts as older than
// every real post.
int64_t PostStore::PostTimeOf(const std::string& name) {
  return std::strtoll(name.c_str(), nullptr, 10);
}

// Returns nullopt when the name is unusable or the directory cannot be listed, which keeps a
// missing room apart from an empty one, whose counts are all 0.
std::optional<PostStore::Counts> PostStore::CountPosts(const std::string& room,
                                                       const std::string& reader,
                                                       int64_t lastRead) const {
  if (!kit::IsUsableName(room)) return std::nullopt;
  bool ok;
  std::vector<std::string> names = fDir.ListDirectory(RoomPath(room), &ok);
  if (!ok) return std::nullopt;
  return CountListedPosts(room, names, reader, lastRead);
}

PostStore::Counts PostStore::CountListedPosts(const std::string& room,
                                              const std::vector<std::string>& names,
                                              const std::string& reader, int64_t lastRead) const {
  Counts counts;
  const Summary& summary = SummaryOf(room, names);
  for (size_t i = 1; i < names.size(); ++i) {
    // Counted before the visibility test, so the total includes posts hidden from this reader and
    // can exceed new and read together.
    ++counts.total;
    const Summary::Entry& post = summary.entries[i - 1];
    // A post that cannot be read counts as a visible public post.
    if (post.read && !IsVisibleTo(post.to, post.author, reader)) continue;
    // A post exactly at lastRead counts as read: with posts at 100, 200 and 300 and lastRead 200,
    // one is new and two are read.
    if (PostTimeOf(names[i]) > lastRead) {
      ++counts.newPosts;
    } else {
      ++counts.readPosts;
    }
  }
  return counts;
}

// Use the result before the next call, which may overwrite or erase what it refers to.
const PostStore::Summary& PostStore::SummaryOf(const std::string& room,
                                               const std::vector<std::string>& names) const {
  kit::FileCache::Stamp stamp;
  Summary* summary = &fUnkept;
  if (kit::IsUsableName(room) && fDir.EntryStamp(RoomPath(room), &stamp)) {
    summary = &fSummaries[room];
    // Both the directory's stamp and the list of names must match; otherwise the summary is
    // rebuilt in place.
    if (summary->stamp == stamp && summary->names == names) return *summary;
  } else {
    // Without a stamp there is no telling whether the room changed, so nothing is kept for it and
    // fUnkept is filled afresh on each call.
    fSummaries.erase(room);
  }
  summary->stamp = stamp;
  summary->names = names;
  // Entries leave out the first name, so names[3] belongs to entries[2]. The test for an empty
  // list keeps the unsigned size from wrapping around to a huge count.
  summary->entries.assign(names.empty() ? 0 : names.size() - 1, Summary::Entry{});
  for (size_t i = 1; i < names.size(); ++i) {
    std::shared_ptr<const CPost> post = CPost::ReadShared(fDir, room, PostTimeOf(names[i]));
    if (!post) continue;
    Summary::Entry& entry = summary->entries[i - 1];
    entry.read = true;
    entry.author = post->GetUsername();
    entry.to = post->GetToUser();
  }
  return *summary;
}

Reply PostStore::GetNumOfPosts(const kit::Message& request) {
  if (!request.HasString(kFieldRoom) || !request.HasString(kFieldUser)) return std::nullopt;
  kit::Message reply(kit::kNone);
  AddCounts(request.FindString(kFieldRoom), request.FindString(kFieldUser), reply);
  return reply;
}

void PostStore::AddCounts(const std::string& room, const std::string& reader,
                          kit::Message& reply) const {
  // A room without a readable settings file counts from the beginning.
  std::shared_ptr<const CRoom> record = CRoom::ReadShared(fDir, room);
  const int64_t lastRead = record ? record->GetNameTime(reader) : CRoom(room).GetNameTime(reader);
  std::optional<Counts> counts = CountPosts(room, reader, lastRead);
  // A room that cannot be listed gets kFieldNum alone and none of the three counts.
  if (!counts) {
    reply.AddInt32(kFieldNum, kNoRoom);
    return;
  }
  reply.AddInt32(kFieldNew, counts->newPosts);
  reply.AddInt32(kFieldRead, counts->readPosts);
  reply.AddInt32(kFieldTotal, counts->total);
}

// The reply carries kFieldPost only when a visible post was found. It stays empty for an unknown
// room or direction, at the end of the room, and when a post on the way cannot be read, which ends
// the search.
Reply PostStore::GetPost(const kit::Message& request) {
  const std::string reader = request.FindString(kFieldUsername);
  const std::string room = request.FindString(kFieldRoomname);
  const int64_t time = request.FindInt64(kFieldTime);
  const int16_t dir = request.FindInt16(kFieldDir);
  kit::Message reply(kit::kNone);

  bool ok = false;
  std::vector<std::string> names;
  if (kit::IsUsableName(room)) names = fDir.ListDirectory(RoomPath(room), &ok);
  if (!ok) return reply;

  if (dir == kDirForward || dir == kDirNew) {
    for (size_t i = 1; i < names.size(); ++i) {
      const int64_t postTime = PostTimeOf(names[i]);
      // Strictly later, so a caller that passes the time of the post it just showed moves on to
      // the next one.
      if (postTime <= time) continue;
      auto post = std::make_unique<CPost>(postTime);
      if (!post->Serialize(room, 'r', fDir)) return reply;
      if (IsVisible(*post, reader)) {
        reply.AddOwned(kFieldPost, std::move(post));
        return reply;
      }
    }
  } else if (dir == kDirReverse || dir == kDirOld) {
    // The newest visible message before time: from the first one at or
    // after it, backwards, so a read costs what it shows, not the room.
    size_t end = 1;
    while (end < names.size() && PostTimeOf(names[end]) < time) ++end;
    // The test comes before the decrement, so entry 0 is never read. With posts 100, 200 and 300
    // at 1 to 3 and time 300, end is 3 and the loop tries 200, then 100; with time 100, end is 1
    // and it does not run.
    for (size_t i = end; i-- > 1;) {
      auto post = std::make_unique<CPost>(PostTimeOf(names[i]));
      if (!post->Serialize(room, 'r', fDir)) return reply;
      if (IsVisible(*post, reader)) {
        reply.AddOwned(kFieldPost, std::move(post));
        return reply;
      }
    }
  }
  return reply;
}

Reply PostStore::AddPost(const kit::Message& request) {
  const CPost* lent = request.FindLent<CPost>(kFieldPost);
  const CRoom* room = request.FindLent<CRoom>(kFieldRoom);
  if (!lent || !room) return StatusReply(EINVAL);

  const std::string name = room->GetRoomname();
  const std::string roomPath = RoomPath(name);
  if (!kit::IsUsableName(name) || !fDir.IsDirectory(roomPath)) {
    kit::Log("post to room \"%s\" not written: no such room", name.c_str());
    return StatusReply(ENOENT);
  }
  // A copy, because the time may have to move below while the request's own post is only lent.
  CPost post(*lent);
  if (post.GetBigTime() <= 0) {
    kit::Log("post to room \"%s\" not written: it has no time", name.c_str());
    return StatusReply(EINVAL);
  }
  // Two posts of the same microsecond would share one file name.
  while (fDir.Exists(fDir.Path(model::PostFileName(name, post.GetBigTime())))) {
    // The post's time moves along with its file name, so the two stay equal: with 500 and 501
    // taken, a post of 500 is stored as 502.
    post.SetTime(post.GetBigTime() + 1);
  }
  // A failed write is logged where it fails, and nothing is pruned for it.
  kit::Status status;
  if (!post.Serialize(name, 'w', fDir, &status)) return StatusReply(status);
  // Runs after the write so that the new post is counted in the listing.
  Prune(name);
  return StatusReply(0);
}

void PostStore::Prune(const std::string& room) {
  // The mail room's limit grows with the number of users: 10 users give k = 6, so a maximum of 100
  // keeps 600 posts there and 100 in any other room.
  const int64_t k = room == model::kMailRoom ? fUsers.CountUsers() / 2 + 1 : 1;
  // The room settings file is the "+ 1".
  const int64_t keep = k * fSettings.MaxPosts() + 1;
  const std::string roomPath = RoomPath(room);
  std::vector<std::string> names = fDir.ListDirectory(roomPath);
  // Signed, so a room below its limit gives a negative excess and the loop does not run. With 103
  // entries and keep at 101, the two oldest posts go.
  int64_t excess = int64_t(names.size()) - keep;
  // One pass, oldest first; an entry that cannot be removed ends it rather
  // than being tried again and again. A post still being written (a tiny
  // maximum, posts coming fast) is left for the next post's pass.
  for (size_t i = 1; i < names.size() && excess > 0; ++i) {
    // Such an entry is left alone but is still part of the excess, so a post goes in its place.
    if (!IsPostName(names[i])) continue;
    const std::string path = kit::JoinPath(roomPath, names[i]);
    if (kit::Status removed = fDir.RemoveEntry(path); !removed.ok()) {
      // A busy entry is expected now and then and ends the pass without a log line.
      if (removed.code() != EBUSY) {
        kit::Log("cannot remove %s (%s)", path.c_str(), strerror(removed.code()));
      }
      return;
    }
    --excess;
  }
}

}  // namespace storage
