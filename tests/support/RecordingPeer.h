// A stand-in for any looper a component under test talks to: records the
// code of every message it receives (and the mode of every 'seri', the
// storage's read or write) and answers each with 'NONE'. kBusy keeps it in its handler
// the way a caller's line keeps a connection. It ignores quit requests (the
// test decides when it ends) but records them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kit/Looper.h"
#include "kit/Thread.h"
#include "protocol/Storage.h"

namespace kit::test {

inline constexpr uint32_t kBusy = Code("busy");

class RecordingPeer : public Looper {
 public:
  explicit RecordingPeer(std::string name) : Looper(std::move(name), 100) {}

  std::vector<uint32_t> Codes() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fCodes;
  }
  std::vector<int16_t> Modes() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fModes;
  }

 protected:
  void MessageReceived(Message& m) override {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fCodes.push_back(m.what);
      if (m.what == storage::kSerialize) fModes.push_back(m.FindInt16(storage::kFieldMode));
    }
    if (m.what == kBusy) ThisThread::Snooze(int64_t(600) * 1000000);
    m.SendReply(kNone);
  }
  bool QuitRequested() override {
    std::lock_guard<std::mutex> lock(fMutex);
    fCodes.push_back(kQuitRequested);
    return false;
  }

 private:
  mutable std::mutex fMutex;
  std::vector<uint32_t> fCodes;
  std::vector<int16_t> fModes;
};

}  // namespace kit::test
