// Test support: a running storage looper over a fresh data directory, with
// requests sent synchronously as the board's other threads send them (each
// with a deadline, so a looping handler fails the test instead of hanging
// it), and raw access to the files it lays out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kit/DataDir.h"
#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "model/Post.h"
#include "model/Room.h"
#include "model/User.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"
#include "support/TempDir.h"

namespace storage_test {

using Tree = std::map<std::string, std::string>;

// Little-endian int32, and a counted string (count = length + 1, then the
// bytes and a NUL), spelled out here so the tests do not lean on the codec.
std::string Int32(int32_t value);
std::string Int64(int64_t value);
std::string Counted(const std::string& text);

// Holds every sync of the whole file system until released.
class StuckSync : public kit::FileOps {
 public:
  int Syncfs(int fd) override {
    std::unique_lock<std::mutex> lock(fMutex);
    fEntered = true;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return fReleased; });
    return kit::FileOps::Syncfs(fd);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fEntered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(fMutex);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fEntered = false, fReleased = false;
};

class StorageTest : public ::testing::Test {
 protected:
  StorageTest();
  ~StorageTest() override;

  // Starts the looper over Root() (which need not exist yet).
  // ops: the file layer the storage writes through (null: the real one).
  void Start(kit::FileOps* ops = nullptr);
  void Stop();
  void Restart() {
    Stop();
    Start();
  }
  // Restarts the looper over ops. When the result goes, ops is released and
  // the looper stopped: however the test ends, the looper is done with ops
  // before ops goes.
  [[nodiscard]] std::shared_ptr<void> RestartOver(StuckSync& ops) {
    Stop();
    Start(&ops);
    return std::shared_ptr<void>(nullptr, [this, &ops](void*) {
      ops.Release();
      Stop();
    });
  }

  // Sends a request and waits at most a few seconds; a request that gets no
  // answer in that time fails the test.
  kit::Message Send(kit::Message request, kit::SendStatus* status = nullptr);
  kit::Message Send(uint32_t code) { return Send(kit::Message(code)); }

  // 'seri' load: on a new board, the first-run layout.
  void LayOut();
  // Common requests.
  void AddUser(const std::string& name, const std::string& password = "pw");
  kit::Messenger StorageMessenger() const { return fStorage->GetMessenger(); }
  // 'adus' or 'suse' as a user thread sends it: a copy of user, its password
  // hashed by the sender.
  static kit::Message UserRequest(uint32_t code, CUser user);
  void AddRoom(const std::string& name, const std::string& information = "");
  // 'npos' of a post made at time in room, from author to recipient ("": public).
  void Post(const std::string& room, int64_t time, const std::string& author,
            const std::string& recipient = "", const std::string& text = "text");
  // The reply of 'gnop' for user in room.
  kit::Message CountPosts(const std::string& room, const std::string& user);
  std::unique_ptr<CRoom> GetRoom(kit::Message request);
  std::unique_ptr<CRoom> GetRoomNum(int32_t n);
  // 'groo' goto ('n') or skip ('s').
  std::unique_ptr<CRoom> Goto(int16_t direction, const std::string& current,
                              const std::string& user, int64_t time,
                              const std::string& search = "");
  // The room as stored (read straight from its file); null when unreadable.
  std::unique_ptr<CRoom> StoredRoom(const std::string& name) const;

  const std::string& Root() const { return fRoot; }
  std::string Path(const std::string& relative) const { return fRoot + "/" + relative; }
  // A file's bytes; "<missing>" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  void MakeDirectory(const std::string& relative) const;
  // Every entry under Root(): files with their bytes, directories as "<dir>".
  Tree Snapshot() const;

 private:
  kit::TempDir fTemp;
  std::string fRoot;
  std::shared_ptr<CStorageThread> fStorage;
};

}  // namespace storage_test
