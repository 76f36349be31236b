// A named thread with a bounded queue that handles one message at a time.
//
// Subclasses override MessageReceived (one handler per `what` code, unknown
// codes passed to Looper::MessageReceived, which ignores them) and, where a
// quit request needs more than quitting, QuitRequested. A looper is owned by
// shared_ptr: create it with StartLooper<T>(...). While it runs it keeps itself
// alive, so a looper that quits from its own handler is freed when its thread
// ends unless someone else still holds it. It is never destroyed while its
// thread runs.
#pragma once

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "kit/Check.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "kit/Thread.h"

namespace kit {

class Looper : public std::enable_shared_from_this<Looper> {
 public:
  // capacity: how many messages the queue holds.
  Looper(std::string name, size_t capacity);
  virtual ~Looper();
  Looper(const Looper&) = delete;
  Looper& operator=(const Looper&) = delete;

  // Starts the looper's thread (named after the looper). Call once, on a
  // looper held by a shared_ptr. False, with the cause in errno, when the
  // system cannot start a thread: the looper is then closed as if it had
  // quit (its messengers answer "gone", queued requests are released) and is
  // safe to destroy.
  bool Run();
  // Instead of Run: runs the loop on the calling thread (the application's
  // main thread) and returns when the looper quits. Such a looper is ended
  // by a message (the quit request); Quit from another thread does not wait
  // for it.
  void RunHere();

  // Ends the looper. From one of its own handlers: no further message is
  // handled once the handler returns. From any other thread: stops the
  // looper's thread (its blocking calls return at once), waits for the
  // current handler to finish and joins. Either way the queued requests are
  // released with empty replies. Harmless to repeat.
  void Quit();

  // A handle for sending to this looper; stays safe after it quits.
  Messenger GetMessenger() const { return Messenger(fPort); }
  // Queues a message for this looper (see Messenger::PostMessage).
  bool PostMessage(Message message) const { return GetMessenger().PostMessage(std::move(message)); }
  bool PostMessage(uint32_t code) const { return PostMessage(Message(code)); }

  const std::string& Name() const { return fPort->Name(); }
  // Messages waiting in the queue (not counting the one being handled).
  size_t CountQueued() const { return fPort->Size(); }
  // The looper's thread, or null before Run.
  ThreadHandle Thread() const { return fThread; }
  // True when called on the looper's own thread.
  bool IsLooperThread() const;

 protected:
  // Called once on the looper's thread before the first message.
  virtual void LooperStarted() {}
  // Called on the looper's thread each time it finds its queue empty, before
  // it waits for the next message.
  virtual void QueueEmptied() {}
  // Called once on the looper's thread after its last message, however it
  // ended (a stop included); its queue no longer matters.
  virtual void LooperEnding() {}
  // Called on the looper's thread for every message except the quit request.
  virtual void MessageReceived(Message& message);
  // Called on the looper's thread for kQuitRequested; the looper quits when
  // it answers true (the default).
  virtual bool QuitRequested();

  // For a handler that waits in poll() for something else yet handles some
  // messages meanwhile (a connection waiting for a key): see
  // Port::WatchArrivals. Looper's thread only.
  void WatchArrivals(bool queuedToo) { fPort->WatchArrivals(queuedToo); }
  void UnwatchArrivals() { fPort->UnwatchArrivals(); }
  // Takes the queue's next message when its code is what, for the handler to
  // deal with in place; never waits. Looper's thread only.
  bool TakeNextIf(uint32_t what, Message* out) { return fPort->PopIf(what, out); }

 private:
  void Loop();

  std::shared_ptr<Port> fPort;
  ThreadHandle fThread;
  std::atomic<bool> fQuitting{false};
  std::shared_ptr<Looper> fSelf;
};

// Stops the process unless called on this looper's thread (kit/Check.h);
// for the top of every handler and of every method only the looper may call.
#define KIT_DCHECK_ON_LOOPER() KIT_DCHECK(IsLooperThread())

// Creates a looper of type T and starts it. Null, with the cause in errno,
// when its thread cannot be started; the looper is then destroyed unused.
template <typename T, typename... Args>
std::shared_ptr<T> StartLooper(Args&&... args) {
  auto looper = std::make_shared<T>(std::forward<Args>(args)...);
  if (looper->Run()) return looper;
  int error = errno;
  looper.reset();
  errno = error;
  return nullptr;
}

}  // namespace kit
