/*
 * Slows password guessing by delaying a login attempt once its name or its host has reached
 * kMaxFailures failures within kWindow. The caller first waits in WaitBeforeAttempt, then checks
 * the password and reports the outcome to RecordFailure or RecordSuccess. Names and hosts are
 * counted in separate tables under one mutex; each is a list ordered by last activity with an
 * index into it, so stale or surplus records leave from the front.
 */
#include "dialogue/LoginThrottle.h"

#include <iterator>
#include <utility>

#include "kit/Log.h"

CLoginThrottle::CLoginThrottle(Clock clock, Sleeper sleep)
    : fClock(std::move(clock)), fSleep(std::move(sleep)) {}

bool CLoginThrottle::WaitBeforeAttempt(const std::string& name, const std::string& address) {
  const std::string_view host = HostOf(address);
  const int64_t now = fClock();
  bool throttled = false;
  bool logName = false;
  bool logAddress = false;
  {
    kit::MutexLock lock(fMutex);
    Record* byName = fNames.Find(name);
    // An empty host is not counted, so callers without one never share a record.
    Record* byAddress = host.empty() ? nullptr : fAddresses.Find(host);
    if (IsThrottled(byName, now)) {
      throttled = true;
      logName = TakeLogTurn(fNames, byName, now);
    }
    if (IsThrottled(byAddress, now)) {
      throttled = true;
      logAddress = TakeLogTurn(fAddresses, byAddress, now);
    }
  }
  // Writing to stderr and sleeping can both block: neither holds the lock.
  if (logName)
    kit::Log("login attempts for %s throttled: %d failures within a minute", name.c_str(),
             kMaxFailures);
  if (logAddress)
    kit::Log("login attempts from %.*s throttled: %d failures within a minute", int(host.size()),
             host.data(), kMaxFailures);
  // False means the sleep was cut short, and the login must then be abandoned. A name and host
  // that are both throttled still cost a single delay.
  return !throttled || fSleep(kDelay);
}

void CLoginThrottle::RecordFailure(const std::string& name, const std::string& address) {
  const std::string_view host = HostOf(address);
  const int64_t now = fClock();
  kit::MutexLock lock(fMutex);
  AddFailure(fNames, name, now);
  if (!host.empty()) AddFailure(fAddresses, host, now);
}

// Clears the name only: the host keeps its failures, so one good login does not reset its count
// for guesses at other names.
void CLoginThrottle::RecordSuccess(const std::string& name, const std::string& /*address*/) {
  kit::MutexLock lock(fMutex);
  fNames.Erase(name);
}

size_t CLoginThrottle::TrackedNames() const {
  kit::MutexLock lock(fMutex);
  return fNames.records.size();
}

size_t CLoginThrottle::TrackedAddresses() const {
  kit::MutexLock lock(fMutex);
  return fAddresses.records.size();
}

std::string_view CLoginThrottle::HostOf(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    return close == std::string_view::npos ? address : address.substr(0, close + 1);
  }
  // A bare IPv6 address has several colons and no port.
  const size_t colon = address.find(':');
  // "host:23" gives "host"; a second colon returns the text whole.
  if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos)
    return address;
  return address.substr(0, colon);
}

bool CLoginThrottle::IsThrottled(const Record* record, int64_t now) {
  // Full ring: the oldest of the last kMaxFailures failures is at next.
  return record && record->count == kMaxFailures && now - record->failures[record->next] < kWindow;
}

bool CLoginThrottle::TakeLogTurn(Table& table, Record* record, int64_t now) {
  // The logged flag is needed because a lastLogged of zero could otherwise pass for a recent line.
  if (record->logged && now - record->lastLogged < kWindow) return false;
  record->logged = true;
  record->lastLogged = now;
  // Kept for the minute after its line, so pruning cannot make a second one due early.
  table.Touch(*record, now);
  return true;
}

void CLoginThrottle::AddFailure(Table& table, std::string_view key, int64_t now) {
  // Pruning comes first, as it could erase the record that the reference below points to.
  table.Prune(now);
  Record& record = table.FindOrAdd(key);
  record.failures[record.next] = now;
  // In a ring of 3, the fourth failure overwrites slot 0 and leaves next at 1, the oldest one
  // left.
  record.next = (record.next + 1) % kMaxFailures;
  if (record.count < kMaxFailures) ++record.count;
  table.Touch(record, now);
}

CLoginThrottle::Record* CLoginThrottle::Table::Find(std::string_view key) {
  auto found = index.find(key);
  return found == index.end() ? nullptr : &*found->second;
}

CLoginThrottle::Record& CLoginThrottle::Table::FindOrAdd(std::string_view key) {
  if (Record* record = Find(key)) return *record;
  if (records.size() >= kMaxEntries) Erase(records.front().key);
  records.push_back(Record{std::string(key)});
  auto last = std::prev(records.end());
  // The index key views the string inside the list node, which stays put while the node lives.
  index.emplace(last->key, last);
  return *last;
}

void CLoginThrottle::Table::Touch(Record& record, int64_t now) {
  record.lastActivity = now;
  auto position = index.find(record.key);
  // Moving the node to the back keeps the list sorted by lastActivity, which Prune and the
  // eviction in FindOrAdd rely on; the index's iterators stay valid.
  records.splice(records.end(), records, position->second);
}

void CLoginThrottle::Table::Erase(std::string_view key) {
  auto found = index.find(key);
  if (found == index.end()) return;
  auto position = found->second;
  // The index's key views the record's own key: drop the view first.
  index.erase(found);
  records.erase(position);
}

void CLoginThrottle::Table::Prune(int64_t now) {
  while (!records.empty() && now - records.front().lastActivity >= kWindow)
    Erase(records.front().key);
}
