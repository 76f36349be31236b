/*
 * Keeps file contents, values parsed from them and directory listings in memory within one byte
 * budget, dropping the least recently used first. Each entry carries the stamp it was stored with,
 * and callers compare that with the disk, as nothing here reads files. Every entry owns one key in
 * fUses, newest at the front, and fBytes is the sum of all costs; the Put and Erase methods keep
 * the three in step. There is no lock, so one thread at a time may use it.
 */
#include "kit/FileCache.h"

#include <algorithm>

namespace kit {

// Gives "/users" and "bob" for "/users/bob". For "/bob" the directory part is empty, not "/", and
// a path without a slash is all name.
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

size_t FileCache::CostOf(const std::string& path, const std::vector<std::string>& names) {
  size_t cost = path.size();
  for (const std::string& name : names) cost += name.size() + sizeof(std::string);
  return cost;
}

void FileCache::Touch(std::list<Key>::iterator use) {
  // Splicing moves the list node without copying it, so the iterator stored in the entry stays
  // valid.
  fUses.splice(fUses.begin(), fUses, use);
}

const std::string* FileCache::File(const std::string& path, Stamp* stamp) {
  auto it = fFiles.find(path);
  if (it == fFiles.end()) return nullptr;
  Touch(it->second.use);
  *stamp = it->second.stamp;
  // The pointer lasts only until the entry is erased, which any later Put or SetParsed may do
  // through Trim.
  return &it->second.bytes;
}

const std::vector<std::string>* FileCache::Listing(const std::string& path, Stamp* stamp) {
  auto it = fListings.find(path);
  if (it == fListings.end()) return nullptr;
  Touch(it->second.use);
  *stamp = it->second.stamp;
  return &it->second.names;
}

void FileCache::PutFile(const std::string& path, std::string bytes, const Stamp& stamp) {
  // The old entry goes first, so content too large for the budget leaves nothing outdated behind,
  // and no parsed value outlives its bytes.
  if (auto it = fFiles.find(path); it != fFiles.end()) EraseFile(it);
  const size_t cost = path.size() + bytes.size();
  if (cost > fBudget) return;
  fUses.push_front({false, path});
  fFiles.emplace(path, FileNode{std::move(bytes), stamp, fUses.begin(), nullptr, 0});
  fBytes += cost;
  Trim();
}

std::shared_ptr<const void> FileCache::Parsed(const std::string& path, const Stamp& stamp) {
  auto it = fFiles.find(path);
  if (it == fFiles.end() || !(it->second.stamp == stamp)) return nullptr;
  Touch(it->second.use);
  return it->second.parsed;
}

void FileCache::SetParsed(const std::string& path, const Stamp& stamp,
                          std::shared_ptr<const void> parsed, size_t cost) {
  auto it = fFiles.find(path);
  if (it == fFiles.end() || !(it->second.stamp == stamp)) return;
  fBytes -= it->second.parsedCost;
  it->second.parsed = std::move(parsed);
  it->second.parsedCost = cost;
  fBytes += cost;
  // This can drop the very file just updated: with a budget of 100, a path of 10, bytes of 50 and
  // a parsed cost of 50 make 110.
  Trim();
}

void FileCache::PutListing(const std::string& path, std::vector<std::string> names,
                           const Stamp& stamp) {
  if (auto it = fListings.find(path); it != fListings.end()) EraseListing(it);
  const size_t cost = CostOf(path, names);
  if (cost > fBudget) return;
  fUses.push_front({true, path});
  fListings.emplace(path, ListingNode{std::move(names), stamp, cost, fUses.begin()});
  fBytes += cost;
  Trim();
}

FileCache::ListingNode* FileCache::CurrentListing(const std::string& path, const Stamp& before) {
  auto it = fListings.find(path);
  if (it == fListings.end()) return nullptr;
  if (it->second.stamp == before) return &it->second;
  // A listing with another stamp missed some change, so adding one name would not make it right;
  // it is dropped and read again later.
  EraseListing(it);
  return nullptr;
}

void FileCache::AddName(const std::string& path, std::string_view name, const Stamp& before,
                        const Stamp& after) {
  ChangeName(path, name, before, after, true);
}

void FileCache::RemoveName(const std::string& path, std::string_view name, const Stamp& before,
                           const Stamp& after) {
  ChangeName(path, name, before, after, false);
}

void FileCache::ChangeName(const std::string& path, std::string_view name, const Stamp& before,
                           const Stamp& after, bool add) {
  ListingNode* listing = CurrentListing(path, before);
  if (!listing) return;
  // The stamp moves even if the names stay the same, since renaming over an existing file changes
  // the directory's times but not its names.
  listing->stamp = after;
  auto& names = listing->names;
  auto at = std::lower_bound(names.begin(), names.end(), name);
  const bool present = at != names.end() && *at == name;
  if (present == add) return;
  const size_t cost = name.size() + sizeof(std::string);
  if (add) {
    names.emplace(at, name);
    listing->cost += cost;
    fBytes += cost;
    // Trim may erase this listing, so the pointer to it must not be used afterwards.
    Trim();
  } else {
    names.erase(at);
    listing->cost -= cost;
    fBytes -= cost;
  }
}

void FileCache::EraseFile(std::unordered_map<std::string, FileNode>::iterator it) {
  // The cost is taken off while the entry still exists, and it must match what PutFile and
  // SetParsed added.
  fBytes -= it->first.size() + it->second.bytes.size() + it->second.parsedCost;
  fUses.erase(it->second.use);
  fFiles.erase(it);
}

void FileCache::EraseListing(std::unordered_map<std::string, ListingNode>::iterator it) {
  fBytes -= it->second.cost;
  fUses.erase(it->second.use);
  fListings.erase(it);
}

void FileCache::Trim() {
  while (fBytes > fBudget && !fUses.empty()) {
    // The reference points into the list node that the erase frees, so its path is used only for
    // the lookup. Each key has its entry, so find succeeds.
    const Key& oldest = fUses.back();
    if (oldest.listing) {
      EraseListing(fListings.find(oldest.path));
    } else {
      EraseFile(fFiles.find(oldest.path));
    }
  }
}

}  // namespace kit
