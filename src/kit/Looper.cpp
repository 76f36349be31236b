#include "kit/Looper.h"

#include <cerrno>

namespace kit {

Looper::Looper(std::string name, size_t capacity)
    : fPort(std::make_shared<Port>(std::move(name), capacity)) {}

Looper::~Looper() {
  // The loop holds a reference to this looper until its last step, so when
  // this runs on another thread the loop is over or was never started.
  if (fThread && !IsLooperThread()) {
    fPort->Close();
    fThread->Stop();
    fThread->Join();
  }
}

bool Looper::Run() {
  if (fThread) return true;
  fSelf = shared_from_this();
  fThread = SpawnThread(Name(), [this] { Loop(); });
  if (fThread) return true;
  int error = errno;
  fQuitting.store(true);
  fPort->Close();
  fSelf.reset();  // the caller holds another reference
  errno = error;
  return false;
}

void Looper::RunHere() {
  if (fThread) return;
  fThread = ThisThread::Current();
  Loop();
}

void Looper::Quit() {
  fQuitting.store(true);
  if (IsLooperThread()) return;  // the loop ends when the current handler returns
  fPort->Close();
  if (fThread) {
    fThread->Stop();
    fThread->Join();
  }
}

bool Looper::IsLooperThread() const {
  return fPort->Owner() == ThisThread::Current()->Id();
}

void Looper::MessageReceived(Message&) {}

bool Looper::QuitRequested() {
  return true;
}

void Looper::Loop() {
  fPort->SetOwner(ThisThread::Current());
  LooperStarted();
  Message message;
  auto running = [this] { return !fQuitting.load() && !ThisThread::StopRequested(); };
  while (running()) {
    if (!fPort->Pop(&message, false)) {
      QueueEmptied();
      if (!running() || !fPort->Pop(&message)) break;
    }
    if (message.what == kQuitRequested) {
      if (QuitRequested()) Quit();
    } else {
      MessageReceived(message);
    }
    // Destroyed here, so a request left unanswered releases its sender now.
    message = Message();
  }
  LooperEnding();
  fPort->Close();
  std::shared_ptr<Looper> self = std::move(fSelf);
  // self may be the last reference: the looper is then freed right here, on
  // its own thread, and nothing below may touch it.
}

}  // namespace kit
