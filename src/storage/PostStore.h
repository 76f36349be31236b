// The post store: the post files of a room directory, each named by its post
// time in decimal. A room directory lists in byte order of the names: first
// the room settings file " RoomSettings" (skipped: exactly one entry, the
// first), then the posts oldest first. Every request lists the directory
// (through the data directory's cache). Counting keeps, per room, the author
// and recipient of each post while the room's directory shows the same
// stamp and the same names: the board never rewrites a post file, and any
// post added, removed or replaced by hand changes the directory. A post
// file edited in place by hand counts as it was until the room next
// changes; reading it shows the edit at once.
//
// Visibility: a post is visible to a reader when its recipient is "" (a
// public post) or the reader, or its author is the reader. Storage looper
// only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "model/FileNames.h"
#include "model/Post.h"
#include "storage/Store.h"

namespace storage {

class SettingsStore;
class UserStore;

class PostStore {
 public:
  struct Counts {
    int32_t newPosts = 0;   // visible and newer than the reader's read time
    int32_t readPosts = 0;  // visible, not newer
    int32_t total = 0;      // every post file, visible or not
  };

  // The stores must outlive this one.
  PostStore(kit::DataDir& dir, const SettingsStore& settings, const UserStore& users)
      : fDir(dir), fSettings(settings), fUsers(users) {}

  Reply GetNumOfPosts(const kit::Message& request);  // 'gnop'
  Reply GetPost(const kit::Message& request);        // 'gpos'
  // 'npos': writes the post (at the next free microsecond when its time is
  // taken in the room), then removes the oldest posts beyond the room's
  // limit: max posts, times (accounts / 2 + 1) for the Mail room. The lent
  // records are not changed.
  Reply AddPost(const kit::Message& request);

  // Adds to reply what 'gnop' answers for reader in room.
  void AddCounts(const std::string& room, const std::string& reader, kit::Message& reply) const;
  // The counts of 'gnop' for reader in room, whose read time there is
  // lastRead; nullopt when the room directory cannot be opened.
  std::optional<Counts> CountPosts(const std::string& room, const std::string& reader,
                                   int64_t lastRead) const;
  // The same over a listing of the room directory already taken (names in
  // byte order, the room settings file first).
  Counts CountListedPosts(const std::string& room, const std::vector<std::string>& names,
                          const std::string& reader, int64_t lastRead) const;

  static bool IsVisible(const CPost& post, const std::string& reader);
  // The same rule by the post's recipient and author.
  static bool IsVisibleTo(const std::string& to, const std::string& author,
                          const std::string& reader);
  // A post file's name read as a number, as strtoll does ("" and
  // " RoomSettings" read as 0).
  static int64_t PostTimeOf(const std::string& name);

 private:
  std::string RoomPath(const std::string& room) const {
    return fDir.Path(model::RoomFolderName(room));
  }
  void Prune(const std::string& room);

  // What counting needs of each post of a room listing.
  struct Summary {
    struct Entry {
      bool read = false;  // false: the file could not be read (a public post)
      std::string author, to;
    };
    kit::FileCache::Stamp stamp;
    std::vector<std::string> names;  // the listing it was made from
    std::vector<Entry> entries;      // one per name after the first
  };
  // The summary of room for names, its listing now: the one kept when the
  // directory is as it was, a new one otherwise.
  const Summary& SummaryOf(const std::string& room, const std::vector<std::string>& names) const;

  kit::DataDir& fDir;
  const SettingsStore& fSettings;
  const UserStore& fUsers;
  mutable std::map<std::string, Summary> fSummaries;  // by room name
  mutable Summary fUnkept;                            // for a directory that gives no stamp
};

}  // namespace storage
