/*
 * Runs two groups of client threads against one address: kept connections that each send one kind
 * of traffic and reconnect when dropped, and a churn that just connects and closes. Start sets
 * fStop and fChurnLeft, then creates the threads; RunConnection loops over ConnectRetrying and
 * Act, while the RunChurn threads draw on one common count. Kept connections wait in short slices
 * or timed sends, so that Stop can join them soon. The counters are atomics, so Stats and
 * ChurnDone may be called while the threads run.
 */
#include "support/Storm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostile {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kHugeLine = 1 << 20;
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250;

uint32_t Next(uint32_t* state) {
  // xorshift32: cheap, and the same storm for the same seed.
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  // Zero would map to itself for ever, so it is replaced by 1; a starting state of 0 therefore
  // gives 1 and the sequence goes on.
  return *state = x ? x : 1;
}

// A random byte, but never the login key.
char RandomKey(uint32_t* state) {
  char c = char(Next(state));
  return c == 'l' || c == 'L' ? 'x' : c;
}

// Reads whatever has arrived without waiting; false when the board closed.
bool Drain(int fd) {
  char buffer[kChunk];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    // An empty socket means the connection still lives, and so does an interrupted call; other
    // errors, such as a reset, count as closed.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

}  // namespace

Storm::Storm(StormOptions options) : fOptions(std::move(options)) {}

Storm::~Storm() {
  Stop();
}

void Storm::Start() {
  fStop = false;
  fChurnLeft = fOptions.churn;
  for (int i = 0; i < fOptions.connections; ++i)
    fThreads.emplace_back([this, i] { RunConnection(i); });
  const int threads = std::max(1, fOptions.churnThreads);
  for (int t = 0; t < threads; ++t) {
    fThreads.emplace_back([this] { RunChurn(); });
  }
}

bool Storm::ChurnDone() const {
  // Each churn thread takes one more from the count to learn that it is used up, so the end value
  // is below zero: 10000 connections on 4 threads finish at -4.
  return fChurnLeft.load() <= 0;
}

void Storm::Stop() {
  fStop = true;
  for (std::thread& t : fThreads) {
    if (t.joinable()) t.join();
  }
  fThreads.clear();
}

StormStats Storm::Stats() const {
  return {fConnects.load(), fBytes.load(), fChurned.load(), fRefused.load()};
}

bool Storm::Pause(std::chrono::milliseconds ms) {
  const auto end = std::chrono::steady_clock::now() + ms;
  while (!fStop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Sleeping at most 20 ms at a time bounds how late a stop is noticed; a slowGap of 2000 ms
    // would otherwise hold up Stop for its whole length.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  return true;
}

int Storm::ConnectRetrying() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fOptions.port);
  inet_pton(AF_INET, fOptions.host.c_str(), &address.sin_addr);
  while (!fStop) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // A send never waits long: a client blocked in one could not stop.
      timeval limit{0, 200'000};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      return fd;
    }
    if (fd >= 0) close(fd);
    ++fRefused;
    Pause(std::chrono::milliseconds(50));
  }
  return -1;
}

bool Storm::SendAll(int fd, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0 && !fStop) {
    ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
    // With SO_SNDTIMEO set, a full send buffer shows up here as EAGAIN after 200 ms, not as an
    // endless block.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The board is not reading now: what this client does is wait.
      if (Pause(std::chrono::milliseconds(20))) return false;
      continue;
    }
    if (n <= 0) return false;
    fBytes += uint64_t(n);
    at += n;
    size -= size_t(n);
  }
  return !fStop;
}

bool Storm::Act(Kind kind, int fd, uint32_t* random) {
  std::string bytes;
  switch (kind) {
    case Kind::kRandom: {
      bytes.resize(1 + Next(random) % 4096);
      for (char& c : bytes) c = RandomKey(random);
      if (!SendAll(fd, bytes.data(), bytes.size()) || !Drain(fd)) return false;
      return !Pause(std::chrono::milliseconds(Next(random) % 20));
    }
    case Kind::kTelnet: {
      // Lone IACs at the ends of writes, subnegotiations that never end,
      // doubled IACs and option toggling, while never reading.
      switch (Next(random) % 4) {
        case 0:
          bytes = {char(IAC)};
          break;
        case 1:
          bytes = {char(IAC), char(SB), char(24)};
          bytes.append(1 + Next(random) % 2048, 'x');
          break;
        case 2:
          // An even count, 2 to 1024, gives every IAC its pair: telnet reads two as one data byte
          // 255.
          bytes.assign(2 * (1 + Next(random) % 512), char(IAC));
          break;
        default:
          for (int i = 0; i < 256; ++i) {
            const unsigned char verbs[] = {DO, DONT, WILL, WONT};
            bytes += {char(IAC), char(verbs[Next(random) % 4]), char(Next(random) % 40)};
          }
      }
      if (!SendAll(fd, bytes.data(), bytes.size())) return false;
      return !Pause(std::chrono::milliseconds(Next(random) % 10));
    }
    case Kind::kHugeLine: {
      // A line of 1 MB, then its end, at whatever prompt the board shows.
      const std::string chunk(kChunk, 'a');
      // Sixteen chunks of 64 KiB make the 1 MiB; draining after each keeps the board's output from
      // filling the receive buffer.
      for (size_t sent = 0; sent < kHugeLine; sent += chunk.size()) {
        if (!SendAll(fd, chunk.data(), chunk.size()) || !Drain(fd)) return false;
      }
      if (!SendAll(fd, "\r", 1) || !Drain(fd)) return false;
      return !Pause(std::chrono::milliseconds(50));
    }
    case Kind::kNeverRead: {
      // Help, over and over: text the board writes and nobody reads.
      if (!SendAll(fd, "h", 1)) return false;
      return !Pause(std::chrono::milliseconds(10));
    }
    case Kind::kSlow: {
      const char key = RandomKey(random);
      if (!SendAll(fd, &key, 1) || !Drain(fd)) return false;
      return !Pause(fOptions.slowGap);
    }
  }
  return false;
}

Storm::Kind Storm::KindOf(int index) const {
  std::vector<Kind> chosen;
  for (int k = 0; k < kKinds; ++k) {
    // Bit k stands for enumerator k, so the public kRandomBytes to kSlowBytes must keep the order
    // of Kind. With kinds 5 the list is kRandom and kHugeLine, and index 3 gets 3 % 2 = 1,
    // kHugeLine.
    if (fOptions.kinds & (1u << k)) chosen.push_back(Kind(k));
  }
  return chosen.empty() ? Kind::kSlow : chosen[size_t(index) % chosen.size()];
}

void Storm::RunConnection(int index) {
  const Kind kind = KindOf(index);
  // The index gives each connection its own sequence, and the state lives outside the loop, so a
  // reconnected client goes on with the sequence instead of repeating it.
  uint32_t random = fOptions.seed * 2654435761u + uint32_t(index) + 1;
  while (!fStop) {
    int fd = ConnectRetrying();
    if (fd < 0) return;
    ++fConnects;
    while (!fStop && Act(kind, fd, &random)) {
    }
    close(fd);
  }
}

void Storm::RunChurn() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fOptions.port);
  inet_pton(AF_INET, fOptions.host.c_str(), &address.sin_addr);
  const int threads = std::max(1, fOptions.churnThreads);
  // Each thread keeps its share of the rate: 4 threads at 2000 a second give 1,000,000 * 4 / 2000
  // = 2000 microseconds between the connects of one thread.
  const auto gap = fOptions.churnPerSecond > 0
                       ? std::chrono::microseconds(1'000'000LL * threads / fOptions.churnPerSecond)
                       : std::chrono::microseconds(0);
  auto next = std::chrono::steady_clock::now();
  // fetch_sub hands each connection to one thread, and a failed attempt uses up its turn too.
  while (!fStop && fChurnLeft.fetch_sub(1) > 0) {
    // Adding to the planned time, not to the current one, lets a thread that fell behind catch up
    // without waiting.
    next += gap;
    std::this_thread::sleep_until(next);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++fRefused;
      continue;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ++fChurned;
      // Every other one is reset rather than closed.
      if (fChurned % 2 == 0) {
        // Linger on with zero seconds makes close send a reset and drop unsent data.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
    } else {
      ++fRefused;
    }
    close(fd);
  }
}

}  // namespace hostile
