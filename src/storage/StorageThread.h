// CStorageThread: the storage looper ("Storage", queue of 100), the only
// code that writes the board's data files and the only one that reads the
// records (users, rooms, posts, settings); the banner and help texts, which
// nothing writes while the board runs, are read by the user threads
// themselves. It serves the 24 requests of protocol/Storage.h one at a time,
// in arrival order, which is all the serialisation the files need. No cache:
// each request reads what it needs and what it changes is durable before its
// reply; only the three board settings live in memory. Requests that only
// read or rewrite existing files (logins, account saves, gotos, counts) have
// their writes committed together once no request waits (a group commit: one
// sync for the batch instead of two per file), their replies held until then;
// every other request commits the batch first and writes at once. Password
// checks go to a pool of verifier threads (CPasswordVerifier), never run here.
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
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Looper.h"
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
  // A batch is committed as soon as no request waits, and before the looper
  // ends.
  void QueueEmptied() override { CommitBatch(); }
  void LooperEnding() override { CommitBatch(); }

 private:
  // One row per request: its code and the store method that answers it.
  // Batched: the request only reads, or replaces files that exist (the
  // names in the data directory stay as they are), so its writes may wait in
  // the batch, and its reply with them. Every other request commits the
  // batch first and writes at once.
  enum class Writes { kBatched, kAtOnce };
  struct Route {
    uint32_t code;
    storage::Reply (*handler)(CStorageThread&, const kit::Message&);
    Writes writes;
  };
  static const Route kRoutes[];
  // A reply that waits for its request's writes to be committed.
  struct Held {
    kit::Message request;
    kit::Message reply;
    std::vector<std::string> paths;
  };
  // At most this many replies wait for one commit, and none longer than
  // this (the queue may never empty while many callers read).
  static constexpr size_t kMaxHeld = 64;
  static constexpr int64_t kMaxHoldUsecs = 5000;
  // What the storage keeps in memory of the files it read and wrote.
  static constexpr size_t kCacheBytes = size_t(64) << 20;

  // Writes the batch, then sends every held reply (with the errno of a
  // write of its that failed in "Status", where the reply has one).
  void CommitBatch();

  kit::DataDir fDir;
  storage::CPasswordVerifier fVerifier;
  storage::SettingsStore fSettings;
  storage::UserStore fUsers;
  storage::PostStore fPosts;
  storage::RoomStore fRooms;
  std::vector<Held> fHeld;
  int64_t fHeldSince = 0;  // kit::SystemTime() of the oldest held reply
};
