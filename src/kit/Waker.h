// Handing the wake-up of a sender to another thread.
//
// Waking a thread blocked on a condition costs its waker a system call and,
// when the sleeper is on another processor, an interrupt to it: for a looper
// that answers a stream of requests from many threads, most of its time. A
// looper that calls DeferReplyWakeupsOnThisThread has the senders of the
// replies it sends woken by the "Waker" thread instead, which, busy, wakes
// them as fast as they are answered, and sleeps after a short spell without
// work. The reply itself is stored at once; only the wake-up moves.
#pragma once

#include <memory>

#include "kit/Thread.h"

namespace kit {

// From now on, wake-ups this thread would make for replies go to the waker
// thread (started on the first call; if it cannot start, they stay here).
void DeferReplyWakeupsOnThisThread();

// The waker thread's name.
inline constexpr const char* kWakerThread = "Waker";

// Wakes everyone waiting at point: at once, or through the waker thread when
// this thread defers its wake-ups and the waker runs.
void WakeWaiters(const std::shared_ptr<WaitPoint>& point);

}  // namespace kit
