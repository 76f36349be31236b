// FileCache: what one thread has read of a directory tree, kept in memory.
//
// It holds file contents and directory listings by path, each with the stamp
// (inode, size, modification and change times) its entry had when it was
// read, least recently used first out once their bytes pass a budget. It
// never touches the disk: its owner (DataDir) compares a stamp with a fresh
// stat before it trusts an entry, fills it after reading, and tells it of
// the changes it makes itself. An entry whose stamp no longer matches is
// merely read again, so nothing here can go stale. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kit {

class FileCache {
 public:
  explicit FileCache(size_t budgetBytes) : fBudget(budgetBytes) {}

  // What identifies one state of a directory entry.
  struct Stamp {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
  };

  // The cached content or listing at path, with its stamp, or null.
  const std::string* File(const std::string& path, Stamp* stamp);
  const std::vector<std::string>* Listing(const std::string& path, Stamp* stamp);

  // A file's content, or a directory's names in byte order, as read or
  // written with that stamp. Larger than the whole budget, it is not kept.
  void PutFile(const std::string& path, std::string bytes, const Stamp& stamp);
  void PutListing(const std::string& path, std::vector<std::string> names, const Stamp& stamp);

  // What a reader made of the cached content of the file at path, kept
  // beside it while that content is current (stamp): null when nothing is.
  std::shared_ptr<const void> Parsed(const std::string& path, const Stamp& stamp);
  // Keeps parsed for the file at path, if its cached content has stamp;
  // cost is its size in memory, roughly.
  void SetParsed(const std::string& path, const Stamp& stamp, std::shared_ptr<const void> parsed,
                 size_t cost);

  // The owner added or removed name in the directory at path, whose stamp
  // was before just before and is after now. A cached listing that was
  // current then follows the change and takes the new stamp; one that was
  // not (changed by someone else meanwhile) is dropped.
  void AddName(const std::string& path, std::string_view name, const Stamp& before,
               const Stamp& after);
  void RemoveName(const std::string& path, std::string_view name, const Stamp& before,
                  const Stamp& after);

  size_t Bytes() const { return fBytes; }

 private:
  struct Key {
    bool listing;
    std::string path;
  };
  struct FileNode {
    std::string bytes;
    Stamp stamp;
    std::list<Key>::iterator use;
    std::shared_ptr<const void> parsed;
    size_t parsedCost = 0;
  };
  struct ListingNode {
    std::vector<std::string> names;
    Stamp stamp;
    size_t cost;
    std::list<Key>::iterator use;
  };

  static size_t CostOf(const std::string& path, const std::vector<std::string>& names);
  void Touch(std::list<Key>::iterator use);
  void EraseFile(std::unordered_map<std::string, FileNode>::iterator it);
  void EraseListing(std::unordered_map<std::string, ListingNode>::iterator it);
  void Trim();
  // The cached listing at path, if it was current with before; dropped
  // (null) if it was not.
  ListingNode* CurrentListing(const std::string& path, const Stamp& before);
  void ChangeName(const std::string& path, std::string_view name, const Stamp& before,
                  const Stamp& after, bool add);

  size_t fBudget;
  size_t fBytes = 0;
  std::list<Key> fUses;  // most recently used first
  std::unordered_map<std::string, FileNode> fFiles;
  std::unordered_map<std::string, ListingNode> fListings;
};

// path's directory and its last name ("a/b/c" -> "a/b", "c"); an empty
// directory when path holds no "/".
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path);

}  // namespace kit
