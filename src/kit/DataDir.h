// The board's data directory and its one way of writing a file.
//
// ReplaceFile writes a temporary file at the data directory's root (same file
// system, never inside a directory the board lists), syncs it, renames it over
// the target and syncs the target's directory: a crash at any moment leaves
// the old content or the new one, never a torn file. A failure before the
// rename leaves the old file untouched; a failed sync of the directory after
// it leaves the new content in place, though not known to survive a crash.
// Either is logged once and reported to the caller as a kit::Status: the
// errno and the step that failed. CreateFile does the same but links the
// temporary file to the target only when no entry of that name exists, in
// one step (EEXIST otherwise).
//
// Group commit: between BeginBatch and Commit, a replace of a file that
// exists, or of a new file in a directory that exists, is kept in memory
// instead (ReadFile, Exists and ListDirectory see it) and Commit writes all
// of them together: every temporary file written, the file system synced
// once, every temporary renamed over its target, each directory synced once.
// A crash at any moment still leaves each file old or new, and a new file
// there or not. CreateFile, and replaces that cannot be held (no such
// directory), are done at once, as ever. Removing a file the open batch
// holds drops it from the batch; one in a batch being written cannot be
// removed until BatchWritten (EBUSY).
// Batches belong to the thread the data directory is bound to. Commit can
// also be done in three steps, so that another thread does the writing:
// TakeBatch closes the batch and hands its content out (reads still see it),
// WriteBatch writes it from any thread, and BatchWritten, back on the owner
// thread, lets reads go to the files again.
//
// The methods that change the files, the batch or the cache are not const;
// the const ones change nothing (a read may fill the cache, which is no
// change of what the files hold).
// A DataDir's paths are fixed at construction and any thread may use them.
// Its files belong to one thread once BindToCurrentThread is called (the
// storage looper does, as it starts): the records' file methods check that
// they run there (CalledOnOwnerThread).
//
// Reading: ReadFile, ListDirectory, Exists and IsDirectory, and the changes
// other than writes (RemoveEntry, RenameNoReplace, CreateDirectories), are
// the board's way to its files. With EnableCache the owner thread keeps what
// it reads and writes in memory (a FileCache): a read then costs one stat,
// which shows whether the entry is still as it was kept (same inode, size,
// modification and change times), and the bytes are copied from memory. A
// file or directory changed by hand while the board runs is read afresh;
// only a change that keeps the inode and the size within one tick of the
// file system's clock could go unseen. Other threads, and every thread
// before EnableCache, read the disk each time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/FileCache.h"
#include "kit/Status.h"

namespace kit {

// The system calls that ReplaceFile makes, as a seam for tests that inject
// failures (disk full, failed sync, failed rename).
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* buffer, size_t size);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Link(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Syncfs(int fd);
};

class DataDir {
 public:
  // root is the data directory; ops (not owned, must outlive this) defaults
  // to the real system calls.
  explicit DataDir(std::string root, FileOps* ops = nullptr);

  const std::string& Root() const { return fRoot; }
  // root joined with a relative path ("users/Bob").
  std::string Path(std::string_view relative) const;

  // Replaces (or creates) the file at path, which must lie inside the data
  // directory, with bytes. A failure carries the errno and the step that
  // failed ("rename", "fsync directory", ...).
  Status ReplaceFile(const std::string& path, std::string_view bytes);
  // Creates the file at path with bytes only if no entry of that name
  // exists; fails with EEXIST ("link") when one does (nothing is written,
  // nothing logged).
  Status CreateFile(const std::string& path, std::string_view bytes);

  // Reads the file at path whole (at most maxBytes), or the content a batch
  // holds for it; false when it cannot be read.
  bool ReadFile(const std::string& path, std::string* bytes, size_t maxBytes) const;
  // Reads the file at path as ReadFile does and returns what parse makes of
  // its bytes (null when it cannot be read or parse refuses it). With the
  // cache on, what parse made of the same content before is returned
  // instead, without reading or parsing again: the result is shared, and
  // the same path must always be read as the same type.
  template <typename T, typename Parse>
  std::shared_ptr<const T> ReadParsed(const std::string& path, size_t maxBytes, Parse parse) const {
    return std::static_pointer_cast<const T>(ReadParsedAny(
        path, maxBytes, [&parse](const std::string& bytes) -> std::shared_ptr<const void> {
          return parse(bytes);
        }));
  }
  // The names in the directory at path in byte order (never "." or ".."); ok
  // tells whether it could be read.
  std::vector<std::string> ListDirectory(const std::string& path, bool* ok = nullptr) const;
  bool Exists(const std::string& path) const;
  // The entry's stamp as one stat shows it (inode, size, modification and
  // change times), for a reader that keeps what it made of a directory
  // while the directory stays as it was; false when there is no entry.
  bool EntryStamp(const std::string& path, FileCache::Stamp* stamp) const;
  bool IsDirectory(const std::string& path) const;
  // Removes a file or an empty directory; a failure ("remove") carries its
  // errno. Not logged: the caller says what it was removing.
  Status RemoveEntry(const std::string& path);
  // Renames an entry, never over an existing one ("rename").
  Status RenameNoReplace(const std::string& from, const std::string& to);
  // Creates a directory and its missing parents; ok when it exists
  // ("create directory" otherwise).
  Status CreateDirectories(const std::string& path);

  // Opens a batch (harmless when one is open).
  void BeginBatch();
  // The paths replaced into the open batch since the last call, forgetting
  // them (the writes a request made that Commit has yet to make durable).
  std::vector<std::string> TakeBatchedPaths();
  // Writes the batch and closes it. Returns, for each path that could not be
  // written, its failure (logged once, the old file kept); empty when all
  // were.
  std::map<std::string, Status> Commit();

  // The files of a batch (target, content), in write order.
  using Batch = std::vector<std::pair<std::string, std::string>>;
  // What writing a batch did: the failure of each path not written, and for
  // each directory renamed into, its stamp before the first rename and
  // after the last.
  struct Written {
    std::map<std::string, Status> failed;
    std::map<std::string, std::pair<FileCache::Stamp, FileCache::Stamp>> directories;
  };
  // Closes the open batch and returns it (empty when it held nothing); its
  // content stays what ReadFile sees until BatchWritten.
  std::shared_ptr<const Batch> TakeBatch();
  // Writes a taken batch, durably, as Commit does. Safe from any thread: it
  // uses nothing of this object but its root and FileOps, and changes none
  // of it (hence const).
  Written WriteBatch(const Batch& batch) const;
  // On the owner thread, once the batch is written: reads of its files go
  // to the disk (or the cache) again.
  void BatchWritten(const std::shared_ptr<const Batch>& batch, const Written& written);

  // Makes the calling thread the only one that may read and write the files.
  void BindToCurrentThread();
  // From the bound thread: keeps up to budgetBytes of what it reads and
  // writes in memory from now on.
  void EnableCache(size_t budgetBytes);
  // True on the bound thread, and on any thread before one is bound.
  bool CalledOnOwnerThread() const;

  // Removes temporary files that a crash left at the root; returns how many.
  int RemoveLeftoverTemporaries();
  static bool IsTemporaryName(std::string_view name);

 private:
  std::string TemporaryPath() const;
  std::shared_ptr<const void> ReadParsedAny(
      const std::string& path, size_t maxBytes,
      const std::function<std::shared_ptr<const void>(const std::string&)>& parse) const;
  // The listing on disk, or the cache's for it.
  std::vector<std::string> ListDisk(const std::string& path, bool* ok) const;

  // The cache, when the calling thread may use it; null otherwise. Reads
  // fill it too: what it keeps is a copy of the files, not their state.
  FileCache* Cache() const;
  // With the cache on, the stamp of the directory path lies in, taken before
  // a change there.
  FileCache::Stamp DirectoryStamp(const std::string& path) const;
  // The cache learns that the entry at path was added (or replaced, with
  // its new bytes when a file) or removed.
  void NoteEntry(const std::string& path, const FileCache::Stamp& before, bool added,
                 const std::string_view* bytes);
  Status WriteFile(const std::string& path, std::string_view bytes, bool replace);
  // Writes bytes to a new temporary file, synced when sync, and closes it; a
  // failure names the step. Removing the file is the caller's.
  Status WriteTemporary(const std::string& temporary, std::string_view bytes, bool sync) const;

  std::string fRoot;
  FileOps* fOps;
  std::atomic<uint64_t> fOwner{0};
  std::shared_ptr<FileCache> fCache;  // the owner thread's alone
  // The open batch (owner thread only): target -> content, in write order.
  bool fBatching = false;
  Batch fBatch;
  std::map<std::string, size_t> fBatchIndex;
  std::vector<std::string> fBatchedPaths;
  // Batches taken and not yet written (owner thread only): each path's
  // newest content among them.
  std::vector<std::shared_ptr<const Batch>> fTaken;
  std::map<std::string, const std::string*> fTakenIndex;
};

}  // namespace kit
