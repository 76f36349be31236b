// Round trip of a synchronous request between two threads through
// Messenger/Looper, beside a bare mutex + condition variable ping-pong measured
// in the same run. The messaging layer should cost at most 1.5 times the bare
// primitive.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit/Looper.h"
#include "kit/Messenger.h"

namespace {

constexpr uint32_t kPing = kit::Code("ping");

class Echo : public kit::Looper {
 public:
  Echo() : Looper("echo", 100) {}

 protected:
  void MessageReceived(kit::Message& m) override {
    if (m.what != kPing) return Looper::MessageReceived(m);
    kit::Message reply(kit::kNone);
    reply.AddInt32("N", m.FindInt32("N") + 1);
    m.SendReply(std::move(reply));
  }
};

void BM_LooperRoundTrip(benchmark::State& state) {
  auto echo = kit::StartLooper<Echo>();
  kit::Messenger messenger = echo->GetMessenger();
  int32_t n = 0;
  for (auto _ : state) {
    kit::Message request(kPing);
    request.AddInt32("N", n);
    n = messenger.SendMessage(std::move(request)).FindInt32("N");
  }
  benchmark::DoNotOptimize(n);
  echo->Quit();
}
BENCHMARK(BM_LooperRoundTrip)->UseRealTime();

// The same exchange with nothing but a mutex and two condition variables.
void BM_BareCondvarRoundTrip(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable toServer, toClient;
  bool requested = false, answered = false, stop = false;
  int32_t value = 0;
  std::thread server([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      toServer.wait(lock, [&] { return requested || stop; });
      if (stop) return;
      requested = false;
      ++value;
      answered = true;
      toClient.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    requested = true;
    toServer.notify_one();
    toClient.wait(lock, [&] { return answered; });
    answered = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  toServer.notify_one();
  server.join();
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_BareCondvarRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
