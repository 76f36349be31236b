// A mutex the thread-safety analysis knows (kit/ThreadSafety.h), and its
// scoped lock. libstdc++'s std::mutex carries no annotations, so members
// guarded by one are checked only when the mutex is a kit::Mutex.
//
//   mutable kit::Mutex fMutex;
//   int fCount GUARDED_BY(fMutex) = 0;
//   void Add() EXCLUDES(fMutex) { kit::MutexLock lock(fMutex); ++fCount; }
//
// A wait on a condition variable goes through MutexLock::Native(), the one
// place the std::mutex underneath is seen.
#pragma once

#include <mutex>

#include "kit/ThreadSafety.h"

namespace kit {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { fMutex.lock(); }
  void Unlock() RELEASE() { fMutex.unlock(); }

  // Tells the analysis that the calling thread holds this mutex, where it
  // cannot see so itself: in a predicate that a condition variable's wait
  // calls with the lock taken. Checks nothing at run time.
  void AssumeHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex fMutex;
};

// Holds a Mutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : fLock(mutex.fMutex) {}
  ~MutexLock() RELEASE() {}
  // Gives the mutex back before the end of the scope.
  void Unlock() RELEASE() { fLock.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // The std::unique_lock underneath, for std::condition_variable's waits:
  // they give the mutex back while they sleep and take it again before they
  // return, so the lock is held whenever the caller's code runs.
  std::unique_lock<std::mutex>& Native() { return fLock; }

 private:
  std::unique_lock<std::mutex> fLock;
};

}  // namespace kit
