/*
 * Writes, reads and lists files so that a target's content changes in one step, by rename or link.
 * WriteFile either holds a replace in the open batch or writes it at once through a temporary
 * file; TakeBatch, WriteBatch and BatchWritten then carry held content to disk, in that order.
 * Reads look in the open batch first, then in batches taken but not finished, then in the cache
 * and last on disk. The batch and cache members have no lock, so they rely on staying with the
 * owner thread, while WriteBatch works from its argument and may run elsewhere.
 */
#include "kit/DataDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include "kit/Check.h"
#include "kit/FileCache.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/Thread.h"

namespace kit {

namespace {

constexpr std::string_view kTemporaryPrefix = ".tarn-tmp.";
// Shared by every DataDir in the process and atomic, since WriteBatch may draw names on one thread
// while the owner thread draws others.
std::atomic<uint64_t> gTemporaryCounter{0};

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the
// result can always be opened or statted as a directory.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A replace the open batch may hold: of a file that exists, or of a new
// file in a directory that exists (its creation then waits for the commit
// too). Anything else is tried at once, so that it fails at once.
bool MayHold(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return S_ISREG(status.st_mode);
  // The errno of the first stat is tested before the second stat can overwrite it. Any error other
  // than a missing entry means the replace is not held.
  return errno == ENOENT && stat(DirectoryOf(path).c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

// Adds to the sorted listing names the entries of directory that held (a map
// keyed by path) has and the listing does not: files a batch creates.
template <typename Map>
void AddHeldNames(const std::string& directory, const Map& held, std::vector<std::string>* names) {
  if (held.empty()) return;
  // The prefix ends in a slash so that "/d" does not match "/dx/a". The directory must not be
  // empty, because back() needs a character.
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  // Keys with the same prefix stand together in the map, so the walk starts at the first and stops
  // at the first mismatch. For "/d" with "/d/a", "/d/s/b" and "/e/c" held, it adds "a", skips
  // "s/b" as lying deeper, and ends at "/e/c".
  for (auto it = held.lower_bound(prefix);
       it != held.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string_view name = std::string_view(it->first).substr(prefix.size());
    if (name.empty() || name.find('/') != std::string_view::npos) continue;
    // The insertion point keeps the listing sorted, which the next search depends on, and shows
    // whether the disk already has the name.
    auto at = std::lower_bound(names->begin(), names->end(), name);
    if (at == names->end() || *at != name) names->emplace(at, name);
  }
}

bool StampOf(const std::string& path, FileCache::Stamp* stamp) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  stamp->inode = uint64_t(status.st_ino);
  stamp->size = int64_t(status.st_size);
  // Seconds and nanoseconds are joined into one count: 5 s and 7 ns become 5000000007. The cast
  // comes first so that the product is computed in 64 bits.
  stamp->modified = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  stamp->changed = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return true;
}

}  // namespace

// These defaults pass straight through to the system calls and leave errno for the caller, who has
// to read it before making another call.
int FileOps::Open(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}
ssize_t FileOps::Write(int fd, const void* buffer, size_t size) {
  return write(fd, buffer, size);
}
int FileOps::Fsync(int fd) {
  return fsync(fd);
}
int FileOps::Close(int fd) {
  return close(fd);
}
int FileOps::Rename(const char* from, const char* to) {
  return rename(from, to);
}
int FileOps::Link(const char* from, const char* to) {
  return link(from, to);
}
int FileOps::Unlink(const char* path) {
  return unlink(path);
}
int FileOps::Syncfs(int fd) {
  return syncfs(fd);
}

// Trailing slashes are dropped, so "/srv/x//" becomes "/srv/x", while a root of "/" keeps its
// single character.
DataDir::DataDir(std::string root, FileOps* ops) : fRoot(std::move(root)) {
  // One instance serves every DataDir that is given no operations of its own, and it has no state
  // to share.
  static FileOps realOps;
  fOps = ops ? ops : &realOps;
  while (fRoot.size() > 1 && fRoot.back() == '/') fRoot.pop_back();
}

std::string DataDir::Path(std::string_view relative) const {
  return JoinPath(fRoot, relative);
}

void DataDir::BindToCurrentThread() {
  // An owner of 0 stands for no thread bound yet, which is how the checks below read it.
  fOwner.store(ThisThread::Current()->Id());
}

void DataDir::EnableCache(size_t budgetBytes) {
  // Binding has to come first: CalledOnOwnerThread alone would also pass while no owner is set,
  // and Cache would then return null to everyone.
  KIT_DCHECK(fOwner.load() != 0 && CalledOnOwnerThread());
  fCache = std::make_shared<FileCache>(budgetBytes);
}

FileCache* DataDir::Cache() const {
  if (!fCache) return nullptr;
  uint64_t owner = fOwner.load();
  // Stricter than CalledOnOwnerThread: with no owner bound the answer is null, so an unbound
  // thread never reaches the unlocked cache.
  return owner != 0 && owner == ThisThread::Current()->Id() ? fCache.get() : nullptr;
}

FileCache::Stamp DataDir::DirectoryStamp(const std::string& path) const {
  FileCache::Stamp stamp;
  // Without a usable cache the stamp keeps its default value, which does no harm because NoteEntry
  // then returns before looking at it.
  if (Cache()) StampOf(DirectoryOf(path), &stamp);
  return stamp;
}

void DataDir::NoteEntry(const std::string& path, const FileCache::Stamp& before, bool added,
                        const std::string_view* bytes) {
  FileCache* cache = Cache();
  if (!cache) return;
  // The stats below may fail and set errno, so the caller's value is kept here and put back at the
  // end.
  const int error = errno;
  FileCache::Stamp stamp;
  if (bytes && StampOf(path, &stamp)) cache->PutFile(path, std::string(*bytes), stamp);
  const std::string directory = DirectoryOf(path);
  FileCache::Stamp after;
  // If the directory cannot be statted its listing stays under the old stamp, and a later read
  // compares that stamp with the disk before using it.
  if (StampOf(directory, &after)) {
    const std::string_view name = SplitPath(path).second;
    if (added) {
      cache->AddName(directory, name, before, after);
    } else {
      cache->RemoveName(directory, name, before, after);
    }
  }
  errno = error;
}

bool DataDir::CalledOnOwnerThread() const {
  uint64_t owner = fOwner.load();
  return owner == 0 || owner == ThisThread::Current()->Id();
}

bool DataDir::IsTemporaryName(std::string_view name) {
  // substr clamps its length, so a name shorter than the prefix simply compares unequal.
  return name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

// Process id and counter keep names apart between running processes and between threads: process
// 812 with the counter at 3 gives ".tarn-tmp.812.3". Lying at the root also lets
// RemoveLeftoverTemporaries find them in one listing.
std::string DataDir::TemporaryPath() const {
  return Path(std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." +
              std::to_string(gTemporaryCounter.fetch_add(1)));
}

Status DataDir::ReplaceFile(const std::string& path, std::string_view bytes) {
  return WriteFile(path, bytes, true);
}

Status DataDir::CreateFile(const std::string& path, std::string_view bytes) {
  return WriteFile(path, bytes, false);
}

Status DataDir::WriteFile(const std::string& path, std::string_view bytes, bool replace) {
  if (fBatching && replace && MayHold(path)) {
    KIT_DCHECK(CalledOnOwnerThread());
    // The index maps a path to its place in the batch. Replacing "a", "b" and then "a" again
    // leaves two entries, with "a" still at place 0 and holding the newest bytes.
    auto [it, added] = fBatchIndex.emplace(path, fBatch.size());
    if (added) {
      fBatch.emplace_back(path, std::string(bytes));
    } else {
      fBatch[it->second].second.assign(bytes);
    }
    // Recorded on every replace, so a path written twice appears twice in what TakeBatchedPaths
    // returns.
    fBatchedPaths.push_back(path);
    return Status::Ok();
  }
  const std::string temporary = TemporaryPath();
  // Taken before the temporary file is created: for a target directly under the root, that
  // creation already changes the directory, and the stamp would no longer match the cached
  // listing.
  const FileCache::Stamp before = DirectoryStamp(path);
  Status written = [&] {
    Status status = WriteTemporary(temporary, bytes, true);
    if (!status.ok()) return status;
    if (replace) {
      if (fOps->Rename(temporary.c_str(), path.c_str()) != 0) return Status::FromErrno("rename");
    } else {
      // A hard link never replaces an entry: the name is taken or it is not.
      if (fOps->Link(temporary.c_str(), path.c_str()) != 0) return Status::FromErrno("link");
      // After the link the file has two names, and dropping the temporary one leaves the target.
      // The result is not checked, since the target is already in place.
      fOps->Unlink(temporary.c_str());
    }
    return Status::Ok();
  }();

  if (!written.ok()) {
    // The status has already captured its errno, so this clean-up cannot alter what is reported.
    // It also runs when the temporary was never created.
    fOps->Unlink(temporary.c_str());
    // A name that is taken is the answer asked for, not a failure to log.
    if (!(written.code() == EEXIST && !replace))
      Log("write of %s failed (%s)", path.c_str(), written.ToString().c_str());
    return written;
  }

  // The new name is durable only once its directory is synced.
  int dirFd = fOps->Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // The status is built before the descriptor is closed, because Close could change errno.
  Status synced =
      dirFd >= 0 && fOps->Fsync(dirFd) == 0 ? Status::Ok() : Status::FromErrno("fsync directory");
  if (dirFd >= 0) fOps->Close(dirFd);
  // Unsynced, the new content is in place all the same.
  NoteEntry(path, before, true, &bytes);
  if (!synced.ok()) Log("write of %s failed (%s)", path.c_str(), synced.ToString().c_str());
  return synced;
}

Status DataDir::WriteTemporary(const std::string& temporary, std::string_view bytes,
                               bool sync) const {
  int fd;
  do {
    // O_EXCL refuses a name that already exists, so a file left by an earlier process with the
    // same id is never overwritten. The process's umask narrows the mode.
    fd = fOps->Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::FromErrno("create temporary file");
  Status status;
  size_t done = 0;
  while (done < bytes.size() && status.ok()) {
    // A write may take only part of the data: if 6 of 10 bytes are accepted, the next call starts
    // at offset 6 with 4 left. Empty content skips the loop and yields an empty file.
    ssize_t n = fOps->Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts nothing sets no errno, so it is reported as a full disk instead of
      // looping forever.
      status = Status::Error(n == 0 ? ENOSPC : errno, "write");
    } else {
      done += size_t(n);
    }
  }
  if (status.ok() && sync && fOps->Fsync(fd) != 0) status = Status::FromErrno("fsync");
  // Deliberately no retry on EINTR: the descriptor is gone either way.
  if (fOps->Close(fd) != 0 && status.ok()) status = Status::FromErrno("close");
  return status;
}

bool DataDir::ReadFile(const std::string& path, std::string* bytes, size_t maxBytes) const {
  // The open batch is asked before the taken ones because its content is newer when both hold the
  // path.
  if (auto it = fBatchIndex.find(path); it != fBatchIndex.end()) {
    const std::string& held = fBatch[it->second].second;
    if (held.size() > maxBytes) return false;
    *bytes = held;
    return true;
  }
  if (auto it = fTakenIndex.find(path); it != fTakenIndex.end()) {
    if (it->second->size() > maxBytes) return false;
    *bytes = *it->second;
    return true;
  }
  FileCache* cache = Cache();
  if (!cache) return ReadWholeFile(path, bytes, maxBytes);
  FileCache::Stamp now, held;
  if (!StampOf(path, &now)) return false;
  // Cached bytes count only if their stamp equals the one just read from disk; otherwise the file
  // is read again and PutFile replaces the old entry.
  if (const std::string* cached = cache->File(path, &held); cached && held == now) {
    if (cached->size() > maxBytes) return false;
    *bytes = *cached;
    return true;
  }
  // Stamped before reading: a change meanwhile is seen at the next read.
  if (!ReadWholeFile(path, bytes, maxBytes)) return false;
  cache->PutFile(path, *bytes, now);
  return true;
}

std::shared_ptr<const void> DataDir::ReadParsedAny(
    const std::string& path, size_t maxBytes,
    const std::function<std::shared_ptr<const void>(const std::string&)>& parse) const {
  std::string bytes;
  FileCache* cache = Cache();
  // Content a batch holds is parsed each time: it is not the file's yet.
  if (!cache || fBatchIndex.count(path) || fTakenIndex.count(path)) {
    return ReadFile(path, &bytes, maxBytes) ? parse(bytes) : nullptr;
  }
  FileCache::Stamp now;
  if (!StampOf(path, &now)) return nullptr;
  if (std::shared_ptr<const void> kept = cache->Parsed(path, now)) return kept;
  // ReadFile takes a stamp of its own. If the file changed after the one above, the cached bytes
  // carry a newer stamp and SetParsed declines to attach this result.
  if (!ReadFile(path, &bytes, maxBytes)) return nullptr;
  std::shared_ptr<const void> parsed = parse(bytes);
  // Kept only beside the very content it came from.
  if (parsed) cache->SetParsed(path, now, parsed, bytes.size());
  return parsed;
}

std::vector<std::string> DataDir::ListDirectory(const std::string& path, bool* ok) const {
  bool read = false;
  std::vector<std::string> names = ListDisk(path, &read);
  if (ok) *ok = read;
  // Held names are added only to a directory that could be read. The test for an empty path also
  // guards AddHeldNames, which looks at the last character.
  if (read && !path.empty()) {
    AddHeldNames(path, fBatchIndex, &names);
    AddHeldNames(path, fTakenIndex, &names);
  }
  return names;
}

std::vector<std::string> DataDir::ListDisk(const std::string& path, bool* ok) const {
  FileCache* cache = Cache();
  if (!cache) return kit::ListDirectory(path, ok);
  FileCache::Stamp now, held;
  if (!StampOf(path, &now)) {
    *ok = false;
    return {};
  }
  if (const std::vector<std::string>* cached = cache->Listing(path, &held); cached && held == now) {
    *ok = true;
    return *cached;
  }
  // The stamp predates the listing, so a name added meanwhile makes the next comparison fail and
  // the directory is read again.
  std::vector<std::string> names = kit::ListDirectory(path, ok);
  if (*ok) cache->PutListing(path, names, now);
  return names;
}

bool DataDir::Exists(const std::string& path) const {
  return fBatchIndex.count(path) || fTakenIndex.count(path) || kit::Exists(path);
}

bool DataDir::EntryStamp(const std::string& path, FileCache::Stamp* stamp) const {
  return StampOf(path, stamp);
}

bool DataDir::IsDirectory(const std::string& path) const {
  return kit::IsDirectory(path);
}

Status DataDir::RemoveEntry(const std::string& path) {
  // A batch being written would put the file back after the removal.
  if (fTakenIndex.count(path)) return Status::Error(EBUSY, "remove");
  bool held = false;
  if (auto it = fBatchIndex.find(path); it != fBatchIndex.end()) {
    held = true;
    // Erasing moves later entries down, so the whole index is rebuilt: without "b" from "a", "b",
    // "c", the entry "c" goes from place 2 to 1.
    fBatch.erase(fBatch.begin() + std::ptrdiff_t(it->second));
    fBatchIndex.clear();
    for (size_t i = 0; i < fBatch.size(); ++i) fBatchIndex[fBatch[i].first] = i;
  }
  const FileCache::Stamp before = DirectoryStamp(path);
  if (!kit::RemoveEntry(path)) {
    // A file the batch was still to create is gone once the batch forgets it.
    if (held && errno == ENOENT) return Status::Ok();
    return Status::FromErrno("remove");
  }
  NoteEntry(path, before, false, nullptr);
  return Status::Ok();
}

// A rename and a creation of directories change listings that the cache
// then reads again: the directories' stamps have moved.
Status DataDir::RenameNoReplace(const std::string& from, const std::string& to) {
  return kit::RenameNoReplace(from, to) ? Status::Ok() : Status::FromErrno("rename");
}

Status DataDir::CreateDirectories(const std::string& path) {
  return kit::CreateDirectories(path) ? Status::Ok() : Status::FromErrno("create directory");
}

void DataDir::BeginBatch() {
  // Entries already held stay in place, so opening twice loses nothing.
  KIT_DCHECK(CalledOnOwnerThread());
  fBatching = true;
}

// TakeBatch clears this list as well, so a caller that wants the paths has to ask before the batch
// is taken or committed.
std::vector<std::string> DataDir::TakeBatchedPaths() {
  std::vector<std::string> paths;
  paths.swap(fBatchedPaths);
  return paths;
}

// Runs the three steps on the owner thread without a pause, so no other replace can come between
// them.
std::map<std::string, Status> DataDir::Commit() {
  std::shared_ptr<const Batch> batch = TakeBatch();
  if (batch->empty()) return {};
  Written written = WriteBatch(*batch);
  BatchWritten(batch, written);
  return std::move(written.failed);
}

std::shared_ptr<const DataDir::Batch> DataDir::TakeBatch() {
  KIT_DCHECK(CalledOnOwnerThread());
  auto batch = std::make_shared<Batch>();
  // The swap leaves the member empty and ready for the next batch, which may open while this one
  // is still being written.
  batch->swap(fBatch);
  fBatchIndex.clear();
  fBatchedPaths.clear();
  fBatching = false;
  if (batch->empty()) return batch;
  fTaken.push_back(batch);
  // The pointers refer to strings inside the batch, which fTaken keeps alive and nobody changes.
  // If an older taken batch has the same path, the entry now points to this newer content.
  for (const auto& [path, bytes] : *batch) fTakenIndex[path] = &bytes;
  return batch;
}

DataDir::Written DataDir::WriteBatch(const Batch& batch) const {
  Written written;
  auto fail = [&](const std::string& path, const Status& status) {
    Log("write of %s failed (%s)", path.c_str(), status.ToString().c_str());
    written.failed.emplace(path, status);
  };
  // 1. Every temporary file, written but not yet synced.
  std::vector<std::string> temporaries(batch.size());
  // A failure here costs only its own file. Its slot in temporaries stays empty, which tells the
  // rename loop to skip it.
  for (size_t i = 0; i < batch.size(); ++i) {
    const std::string temporary = TemporaryPath();
    if (Status status = WriteTemporary(temporary, batch[i].second, false); !status.ok()) {
      fOps->Unlink(temporary.c_str());
      fail(batch[i].first, status);
      continue;
    }
    temporaries[i] = temporary;
  }
  // 2. One sync makes every temporary's content durable before any rename.
  int rootFd = fOps->Open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // errno is copied before the descriptor is closed, as Close may change it.
  int syncError = rootFd < 0 ? errno : (fOps->Syncfs(rootFd) == 0 ? 0 : errno);
  if (rootFd >= 0) fOps->Close(rootFd);
  // 3. The renames, then each directory synced once.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (temporaries[i].empty()) continue;
    // Without the sync no content is known to be durable, so no target is touched: each remaining
    // temporary is removed and its file reported as failed.
    if (syncError != 0) {
      fOps->Unlink(temporaries[i].c_str());
      fail(batch[i].first, Status::Error(syncError, "sync"));
      continue;
    }
    std::string directory = DirectoryOf(batch[i].first);
    auto [entry, first] = written.directories.try_emplace(directory);
    // Only the first file of a directory takes this stamp; after the first rename the directory no
    // longer looks as the cached listing knew it.
    if (first) StampOf(directory, &entry->second.first);
    if (fOps->Rename(temporaries[i].c_str(), batch[i].first.c_str()) != 0) {
      // Built before the unlink, which could overwrite the errno of the rename.
      Status renamed = Status::FromErrno("rename");
      fOps->Unlink(temporaries[i].c_str());
      fail(batch[i].first, renamed);
      continue;
    }
  }
  for (auto& [directory, stamps] : written.directories) {
    int dirFd = fOps->Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    int error = dirFd < 0 ? errno : (fOps->Fsync(dirFd) == 0 ? 0 : errno);
    if (dirFd >= 0) fOps->Close(dirFd);
    // Taken after all renames and whether or not the sync succeeded, because the directory has
    // changed either way.
    StampOf(directory, &stamps.second);
    if (error == 0) continue;
    // The new content is in place but not known to survive a crash.
    for (const auto& [path, bytes] : batch) {
      if (DirectoryOf(path) == directory && !written.failed.count(path))
        fail(path, Status::Error(error, "fsync directory"));
    }
  }
  return written;
}

void DataDir::BatchWritten(const std::shared_ptr<const Batch>& batch, const Written& written) {
  KIT_DCHECK(CalledOnOwnerThread());
  for (const auto& [path, bytes] : *batch) {
    auto it = fTakenIndex.find(path);
    // Comparing addresses and not just paths protects a newer taken batch: if it holds the same
    // path, the entry points to its string and has to stay until that batch is finished.
    if (it != fTakenIndex.end() && it->second == &bytes) fTakenIndex.erase(it);
  }
  fTaken.erase(std::remove(fTaken.begin(), fTaken.end(), batch), fTaken.end());
  FileCache* cache = Cache();
  if (!cache) return;
  const int error = errno;
  std::set<std::string> updated;  // directories whose listing took the new stamp
  for (const auto& [path, bytes] : *batch) {
    // A failed file is read afresh: it may hold either content.
    FileCache::Stamp stamp;
    if (!written.failed.count(path) && StampOf(path, &stamp)) cache->PutFile(path, bytes, stamp);
    const std::string directory = DirectoryOf(path);
    auto stamps = written.directories.find(directory);
    // A directory is absent here when none of its files got as far as a rename, so there is no
    // change to pass on.
    if (stamps == written.directories.end()) continue;
    // The first name checks the listing against the stamp before the
    // renames; the others find it at the stamp after.
    const bool first = updated.insert(directory).second;
    const FileCache::Stamp& before = first ? stamps->second.first : stamps->second.second;
    cache->AddName(directory, SplitPath(path).second, before, stamps->second.second);
  }
  errno = error;
}

// Matches by prefix alone, whatever process made the file, so it belongs before any writing
// starts: a temporary still in use would vanish and its rename would fail. Only files actually
// removed are counted.
int DataDir::RemoveLeftoverTemporaries() {
  int removed = 0;
  for (const std::string& name : kit::ListDirectory(fRoot)) {
    if (IsTemporaryName(name) && fOps->Unlink(Path(name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace kit
