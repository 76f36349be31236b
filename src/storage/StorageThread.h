// CStorageThread: the storage looper ("Storage", queue of 100), the only
// code that writes the board's data files and the only one that reads the
// records (users, rooms, posts, settings); the banner and help texts, which
// nothing writes while the board runs, are read by the user threads
// themselves. It serves the 24 requests of protocol/Storage.h one at a time,
// in arrival order, which is all the serialisation the files need. What it
// reads it keeps in memory (the data directory's cache, each file checked
// against one stat); what a request changes is durable before its reply.
// Requests that only read or rewrite existing files (logins, account saves,
// gotos, counts) have their writes gathered in a batch that goes to the
// commit thread (CCommitter) once no request waits (a group commit: one sync
// for the batch instead of two per file), their replies held until it is
// written; the looper answers the next requests meanwhile, reads seeing what
// the batch holds. Every other request waits for that batch, commits the open
// one and writes at once. Password checks go to a pool of verifier threads
// (CPasswordVerifier), never run here.
//
// Create it with kit::StartLooper<CStorageThread>(dataDirectory) and talk to
// it only through its messenger (synchronous requests). Construction, on the
// creating thread and before the looper's thread starts, tidies the data
// directory: it removes the temporary files a crash left behind and rewrites
// every account whose password is still stored in plain text with the hash.
// The application then sends 'seri' with mode 'r' to load the settings (or
// lay out a new board).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Looper.h"
#include "storage/Committer.h"
#include "storage/PostStore.h"
#include "storage/RoomStore.h"
#include "storage/SettingsStore.h"
#include "storage/UserStore.h"

class CStorageThread : public kit::Looper {
 public:
  // dataDirectory: the board's data directory ($HOME/Tarn/ or --data-dir);
  // it need not exist yet.
  // ops (tests: failures injected) defaults to the real system calls.
  // verifierProgram: the board's own program, whose password-verifier mode
  // checks hashes in helper processes (empty: in the verifier threads).
  explicit CStorageThread(std::string dataDirectory, kit::FileOps* ops = nullptr,
                          std::string verifierProgram = "");
  ~CStorageThread() override;

 protected:
  // Dispatches on the code through the handler table; other codes go to the
  // base looper, which ignores them.
  void MessageReceived(kit::Message& message) override;
  bool QuitRequested() override { return true; }
  void LooperStarted() override;
  // A batch goes to be committed as soon as no request waits, and is
  // committed before the looper ends.
  void QueueEmptied() override { HandOff(); }
  void LooperEnding() override;

 private:
  // One row per request: its code and the store method that answers it.
  // Batched: the request only reads, replaces files, or adds a file to a
  // directory that exists and prunes old ones (a new post), so its writes
  // may wait in the batch, and its reply with them; what the batch holds is
  // what every later request reads. Every other request (new accounts and
  // rooms, removals, renames, the board settings) commits the batch first
  // and writes at once.
  enum class Writes { kBatched, kAtOnce };
  struct Route {
    uint32_t code;
    storage::Reply (*handler)(CStorageThread&, const kit::Message&);
    Writes writes;
  };
  static const Route kRoutes[];
  // At most this many replies wait for one commit, and none longer than
  // this (the queue may never empty while many callers read).
  static constexpr size_t kMaxHeld = 64;
  static constexpr int64_t kMaxHoldUsecs = 5000;
  // What the storage keeps in memory of the files it read and wrote.
  static constexpr size_t kCacheBytes = size_t(64) << 20;

  // Hands the open batch and its held replies to the committer, unless it
  // is busy with the one before (the batch then grows until it is done).
  void HandOff();
  // Waits for the committer, then writes the open batch here and sends its
  // held replies: before a request that writes at once, and at the end.
  void CommitNow();
  // Takes back the committer's batch once it is written.
  void TakeBackWritten(bool wait);

  kit::DataDir fDir;
  storage::CPasswordVerifier fVerifier;
  storage::SettingsStore fSettings;
  storage::UserStore fUsers;
  storage::PostStore fPosts;
  storage::RoomStore fRooms;
  // Made as the looper starts, when its messenger exists.
  std::unique_ptr<storage::CCommitter> fCommitter;
  std::vector<storage::HeldReply> fHeld;
  int64_t fHeldSince = 0;  // kit::SystemTime() of the oldest held reply
};
