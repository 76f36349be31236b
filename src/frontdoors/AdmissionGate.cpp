#include "frontdoors/AdmissionGate.h"

#include <map>
#include <utility>

#include "kit/Log.h"
#include "kit/Mutex.h"
#include "kit/Time.h"

namespace frontdoors {

struct CAdmissionGate::Ticket::State {
  std::string what;
  std::string refusal;
  Limits limits;

  kit::Mutex mutex;
  size_t inUse GUARDED_BY(mutex) = 0;
  std::map<std::string, size_t, std::less<>> perAddress GUARDED_BY(mutex);  // addresses in use
  uint64_t unlogged GUARDED_BY(mutex) = 0;  // turned away since the last line
  int64_t loggedAt GUARDED_BY(mutex) = 0;   // kit::SystemTime of the last line
  bool loggedOnce GUARDED_BY(mutex) = false;

  // Writes the line about the turned-away when there are some and the last
  // line is a minute old (or there was none). Under the mutex.
  void MaybeLog() REQUIRES(mutex) {
    if (unlogged == 0) return;
    const int64_t now = kit::SystemTime();
    if (loggedOnce && now - loggedAt < kLogIntervalUsecs) return;
    std::string bound = std::to_string(limits.overall) + " at once";
    if (limits.perAddress) bound += ", " + std::to_string(limits.perAddress) + " from one address";
    kit::Log("%s at their bound (%s): %llu caller%s turned away (%s)", what.c_str(), bound.c_str(),
             static_cast<unsigned long long>(unlogged), unlogged == 1 ? "" : "s", refusal.c_str());
    unlogged = 0;
    loggedAt = now;
    loggedOnce = true;
  }
};

CAdmissionGate::Ticket::Ticket(std::shared_ptr<State> state, std::string address)
    : fState(std::move(state)), fAddress(std::move(address)) {}

CAdmissionGate::Ticket::Ticket(Ticket&& other) noexcept
    : fState(std::move(other.fState)), fAddress(std::move(other.fAddress)) {}

CAdmissionGate::Ticket& CAdmissionGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Release();
    fState = std::move(other.fState);
    fAddress = std::move(other.fAddress);
  }
  return *this;
}

void CAdmissionGate::Ticket::Release() {
  if (!fState) return;
  {
    kit::MutexLock lock(fState->mutex);
    --fState->inUse;
    if (fState->limits.perAddress) {
      auto at = fState->perAddress.find(fAddress);
      if (at != fState->perAddress.end() && --at->second == 0) fState->perAddress.erase(at);
    }
    // The count of a flood that has ended still reaches the log.
    fState->MaybeLog();
  }
  fState.reset();
}

CAdmissionGate::CAdmissionGate(std::string what, std::string refusal, Limits limits)
    : fLimits(limits), fState(std::make_shared<Ticket::State>()) {
  fState->what = std::move(what);
  fState->refusal = std::move(refusal);
  fState->limits = limits;
}

CAdmissionGate::Ticket CAdmissionGate::Enter(std::string_view peerAddress) {
  const std::string_view address = AddressOf(peerAddress);
  kit::MutexLock lock(fState->mutex);
  bool refused = fLimits.overall && fState->inUse >= fLimits.overall;
  size_t* fromAddress = nullptr;
  if (!refused && fLimits.perAddress) {
    // A new address's count starts at 0, below any bound, so a refusal
    // never leaves an empty entry behind.
    fromAddress = &fState->perAddress.try_emplace(std::string(address), 0).first->second;
    refused = *fromAddress >= fLimits.perAddress;
  }
  if (refused) {
    ++fState->unlogged;
    fState->MaybeLog();
    return Ticket();
  }
  ++fState->inUse;
  if (fromAddress) ++*fromAddress;
  fState->MaybeLog();
  return Ticket(fState, fLimits.perAddress ? std::string(address) : std::string());
}

size_t CAdmissionGate::InUse() const {
  kit::MutexLock lock(fState->mutex);
  return fState->inUse;
}

std::string_view CAdmissionGate::AddressOf(std::string_view peerAddress) {
  if (peerAddress.starts_with('[')) {
    const size_t end = peerAddress.find(']');
    return end == std::string_view::npos ? peerAddress.substr(1) : peerAddress.substr(1, end - 1);
  }
  const size_t colon = peerAddress.rfind(':');
  return colon == std::string_view::npos ? peerAddress : peerAddress.substr(0, colon);
}

}  // namespace frontdoors
