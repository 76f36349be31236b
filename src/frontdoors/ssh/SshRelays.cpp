#include "frontdoors/ssh/SshRelays.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "frontdoors/ssh/SshRelay.h"
#include "kit/Log.h"
#include "protocol/Application.h"

namespace frontdoors {

namespace {

// The callers one relay serves before the next one starts: a key waits
// behind the others' its relay has in hand, and one wake-up serves them all.
constexpr int kCallersPerRelay = 8;

}  // namespace

CSshRelays::~CSshRelays() {
  Stop();
}

bool CSshRelays::Adopt(std::unique_ptr<CSshCaller>& caller) {
  kit::MutexLock lock(fMutex);
  if (fStopping) return false;
  std::shared_ptr<CSshRelay> chosen;
  for (const auto& relay : fRelays) {
    if (!chosen || relay->Load() < chosen->Load()) chosen = relay;
  }
  if (!chosen || chosen->Load() >= kCallersPerRelay) {
    auto relay = std::make_shared<CSshRelay>(*this);
    if (relay->Start(fThreads)) {
      fRelays.push_back(relay);
      chosen = std::move(relay);
    }
  }
  // Under the lock, so that the relay does not retire meanwhile.
  return chosen && chosen->Adopt(caller);
}

void CSshRelays::Stop() {
  {
    kit::MutexLock lock(fMutex);
    fStopping = true;
    // The threads keep their relays until they end.
    fRelays.clear();
  }
  // No relay starts once stopping.
  fThreads.StopAll();
}

bool CSshRelays::Retire(CSshRelay& relay) {
  kit::MutexLock lock(fMutex);
  // A load counts callers adopted, which only happens under the lock.
  if (relay.Load() > 0) return false;
  std::erase_if(fRelays, [&relay](const auto& kept) { return kept.get() == &relay; });
  return true;
}

}  // namespace frontdoors
