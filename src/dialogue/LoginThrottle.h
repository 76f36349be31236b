// CLoginThrottle: slows password guessing down. After kMaxFailures failed
// logins of one user name, or from one peer address, within the last kWindow
// (a sliding window), every further attempt of that name or from that
// address waits kDelay before its password is checked.
//
// One instance is owned by the application and shared with every user
// thread by shared_ptr. All methods are safe to call from any thread; the
// wait happens on the calling user thread, outside the throttle's lock, so
// one slowed caller never slows another, and a stop (hang-up, kick,
// shutdown) ends the wait at once.
//
// Memory stays bounded whatever callers type: each table (names, addresses)
// keeps at most kMaxEntries keys, drops a key once its last failure and its
// last log line are older than kWindow, and when full forgets the key that
// failed longest ago. Keys are as long as a line of input at most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kit/Mutex.h"
#include "kit/Thread.h"
#include "kit/Time.h"

class CLoginThrottle {
 public:
  // Microseconds on a monotonic clock.
  using Clock = std::function<int64_t()>;
  // Sleeps on the calling thread; false when the sleep was cut short.
  using Sleeper = std::function<bool(int64_t microseconds)>;

  static constexpr int kMaxFailures = 5;
  static constexpr int64_t kWindow = 60'000'000;  // one minute
  static constexpr int64_t kDelay = 2'000'000;    // two seconds
  static constexpr size_t kMaxEntries = 4096;     // per table

  // Tests pass a fake clock and a recording sleeper.
  explicit CLoginThrottle(Clock clock = kit::SystemTime, Sleeper sleep = kit::ThisThread::Snooze);
  CLoginThrottle(const CLoginThrottle&) = delete;
  CLoginThrottle& operator=(const CLoginThrottle&) = delete;

  // Call before checking a password. Waits kDelay when the name or the
  // address has kMaxFailures failures within kWindow, and logs that once a
  // minute per name and per address. Returns false only when the wait was
  // cut short (the thread was stopped): the caller then unwinds.
  bool WaitBeforeAttempt(const std::string& name, const std::string& address);
  // A wrong password for name, typed from address.
  void RecordFailure(const std::string& name, const std::string& address);
  // A login of name succeeded: the name's failures are forgotten. The
  // address's are kept, or a guesser holding one account of his own could
  // clear his address between guesses.
  void RecordSuccess(const std::string& name, const std::string& address);

  // Keys held in the name and the address tables, for tests.
  size_t TrackedNames() const;
  size_t TrackedAddresses() const;

  // The host part of a peer address: "10.0.0.1:5123" -> "10.0.0.1",
  // "[::1]:5123" -> "[::1]"; any other text as it is. Every call keys
  // addresses by it, since each connection has a port of its own.
  static std::string_view HostOf(std::string_view address);

 private:
  // One key's last kMaxFailures failure times, a ring whose oldest entry
  // is at next once it is full.
  struct Record {
    std::string key;
    std::array<int64_t, kMaxFailures> failures{};
    int count = 0;
    int next = 0;
    int64_t lastActivity = 0;  // the newest failure or log line
    bool logged = false;
    int64_t lastLogged = 0;
  };

  // Keys ordered by their last activity, oldest first, with an index into
  // them; the index's views point at the records' own keys.
  struct Table {
    std::list<Record> records;
    std::unordered_map<std::string_view, std::list<Record>::iterator> index;

    Record* Find(std::string_view key);
    // The key's record, made (forgetting the oldest key when full) if new.
    Record& FindOrAdd(std::string_view key);
    void Touch(Record& record, int64_t now);
    void Erase(std::string_view key);
    // Drops every key with no activity within kWindow of now.
    void Prune(int64_t now);
  };

  static bool IsThrottled(const Record* record, int64_t now);
  // Marks the record logged when a line is due; true when it was.
  static bool TakeLogTurn(Table& table, Record* record, int64_t now);
  static void AddFailure(Table& table, std::string_view key, int64_t now);

  const Clock fClock;
  const Sleeper fSleep;
  mutable kit::Mutex fMutex;
  Table fNames GUARDED_BY(fMutex);
  Table fAddresses GUARDED_BY(fMutex);
};
