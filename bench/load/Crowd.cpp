/*
 * Drives many scripted callers against one server and gathers times and failures per step.
 * RunStages gives each Driver a thread, and a barrier met twice per stage releases the drivers
 * together and then waits for the slowest. Within a driver, an epoll loop carries its callers
 * through their lanes: Start connects or sends, Handle receives, Evaluate looks for the step's
 * end, and Finish or Fail records it. Each driver fills result lists of its own, merged once the
 * threads have joined. Connections stay open between stages and runs, so a later run goes on with
 * the callers still in.
 */
#include "load/Crowd.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace load {

using Clock = std::chrono::steady_clock;

namespace {

std::string Cause(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

bool Resolve(const std::string& host, int port, Target* target, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0 || !found) {
    *error = host + ": " + gai_strerror(status);
    return false;
  }
  // Only the first address found is kept, IPv4 or IPv6. It is copied because freeaddrinfo releases
  // the list.
  std::memcpy(&target->address, found->ai_addr, found->ai_addrlen);
  target->length = found->ai_addrlen;
  target->text = host + ":" + std::to_string(port);
  freeaddrinfo(found);
  return true;
}

int StepResult::Failed() const {
  int failed = 0;
  for (const auto& [reason, count] : failures) failed += count;
  return failed;
}

struct Crowd::Caller {
  std::string name;
  size_t index = 0;  // its place in the names
  int fd = -1;
  bool in = true;              // has finished every step so far
  std::string lost;            // why the board dropped it between steps
  bool connectFailed = false;  // its last failure was a connect step's
  // The lane under way: its steps, the one running, and where their
  // results go.
  const std::vector<Step>* lane = nullptr;
  size_t at = 0;
  StepResult* results = nullptr;
  // True from the start of a non-blocking connect until its outcome is known.
  bool connecting = false;
  // The current step's outcome is recorded, whether success or failure.
  bool done = false;
  Clock::time_point start;
  std::string received;
  size_t answeredAt = 0;  // how much of received a rule has answered

  const Step& step() const { return (*lane)[at]; }
  StepResult* result() const { return results + at; }
};

// The callers of one thread and their epoll set; used by that thread only
// while a stage runs.
class Crowd::Driver {
 public:
  // Keeps references to both arguments, so they must outlive the driver.
  Driver(const Target& target, const std::string& password)
      : fTarget(target), fPassword(password), fEpoll(epoll_create1(EPOLL_CLOEXEC)) {}
  ~Driver() {
    for (Caller& c : fCallers)
      if (c.fd >= 0) close(c.fd);
    if (fEpoll >= 0) close(fEpoll);
  }

  void Add(std::string name, size_t index) {
    Caller caller;
    caller.name = std::move(name);
    caller.index = index;
    fCallers.push_back(std::move(caller));
  }
  int Remaining() const {
    return int(
        std::count_if(fCallers.begin(), fCallers.end(), [](const Caller& c) { return c.in; }));
  }

  // results[k] + j: the result of step j of lane k.
  void RunStage(const Stage& stage, std::chrono::milliseconds timeout,
                const std::vector<StepResult*>& results) {
    // Start times count from here. When drivers take turns, this is the start of the driver's own
    // turn, not of the whole stage.
    fRelease = Clock::now();
    std::vector<size_t> queue;
    for (size_t i = 0; i < fCallers.size(); ++i) {
      Caller& c = fCallers[i];
      const size_t lane = stage.laneOf ? stage.laneOf(c.index) : 0;
      if (lane >= stage.lanes.size() || stage.lanes[lane].empty()) continue;
      // Asked only after the lane is known to have a step, because TakesPart puts a retried caller
      // back in.
      if (!TakesPart(c, stage.lanes[lane].front())) continue;
      c.lane = &stage.lanes[lane];
      c.at = 0;
      c.results = results[lane];
      queue.push_back(i);
    }
    size_t next = 0;
    int pending = 0;
    // One deadline serves all callers under way and only moves later. If one starts at 0 s and
    // another at 4 s, both with a 10 s limit, both have until 14 s.
    Clock::time_point deadline = Clock::now();
    auto begin = [&](Caller& c) {
      const auto limit = c.step().timeout.count() > 0 ? c.step().timeout : timeout;
      deadline = std::max(deadline, Clock::now() + limit);
      return Start(c);
    };
    auto startMore = [&] {
      while (next < queue.size()) {
        Caller& c = fCallers[queue[next]];
        // pending counts lanes, not steps, so the next caller waits until the one before has ended
        // its whole lane.
        if (c.step().oneAtATime && pending > 0) break;
        ++next;
        // A caller that fails at once is never pending, and the loop goes straight on to the next.
        pending += begin(c) ? 1 : 0;
      }
    };
    startMore();
    // epoll_wait needs room for at least one event; beyond 256, the rest are reported by the next
    // wait.
    std::vector<epoll_event> events(std::clamp<size_t>(fCallers.size(), 1, 256));
    while (pending > 0) {
      // Rounded up, so 0.4 ms left becomes a 1 ms wait instead of an early timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Only callers already started can time out; those still queued get their turn, with a new
        // deadline, from startMore below.
        for (size_t i = 0; i < next; ++i) {
          Caller& c = fCallers[queue[i]];
          if (c.in && !c.done) Fail(c, "timeout");
        }
        pending = 0;
        startMore();
        continue;
      }
      const int ready = epoll_wait(fEpoll, events.data(), int(events.size()),
                                   int(std::min<int64_t>(left.count(), 1000)));
      for (int e = 0; e < ready; ++e) {
        Caller& c = fCallers[events[e].data.u32];
        if (c.fd < 0) continue;
        // Late output or a close can arrive for a caller whose lane has ended; it must not lower
        // pending a second time.
        const bool wasDone = c.done;
        Handle(c, events[e].events);
        if (wasDone || !c.done) continue;
        // The lane's next step starts at once; a failure ends the lane.
        const bool more = c.in && c.at + 1 < c.lane->size();
        if (more) ++c.at;
        if (!more || !begin(c)) --pending;
      }
      startMore();
    }
    // The steps belong to the stage's owner and may be gone before the next run. A null lane also
    // tells Handle that no step is under way.
    for (size_t i : queue) fCallers[i].lane = nullptr;
  }

 private:
  // A retry takes the callers its connect step failed, every other step
  // those still in.
  static bool TakesPart(Caller& c, const Step& step) {
    if (!step.retry) return c.in;
    if (c.in || !c.connectFailed) return false;
    c.in = true;
    c.connectFailed = false;
    // A reason left here would make Start fail the retry before it connected.
    c.lost.clear();
    return true;
  }

  // Opens the connection or sends the step's keys; false when the caller
  // failed at once.
  bool Start(Caller& c) {
    // A drop noticed between steps is charged to this step, with nothing sent.
    if (!c.lost.empty()) return Fail(c, c.lost);
    c.done = false;
    // Text already taken in for the previous step can't end this one or set off a rule.
    c.received.clear();
    c.answeredAt = 0;
    c.start = Clock::now();
    if (c.step().connect) return Open(c);
    return Send(c, c.step().keys);
  }

  bool Open(Caller& c) {
    c.fd = socket(fTarget.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return Fail(c, Cause("socket (this side)", errno));
    // Keys are small writes; without this, Nagle's algorithm could hold them back and distort the
    // times.
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<const sockaddr*>(&fTarget.address), fTarget.length) != 0 &&
        errno != EINPROGRESS) {
      return Fail(c, Cause("connect", errno));
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    // The caller's position in fCallers, found from its address, so c must be an element of that
    // vector. RunStage uses it to find the caller again.
    event.data.u32 = uint32_t(&c - fCallers.data());
    if (epoll_ctl(fEpoll, EPOLL_CTL_ADD, c.fd, &event) != 0)
      return Fail(c, Cause("epoll (this side)", errno));
    c.connecting = true;
    return true;
  }

  bool Send(Caller& c, const std::string& keys) {
    const std::string bytes = Expand(keys, c.name, fPassword);
    // A step without keys just waits for output.
    if (bytes.empty()) return true;
    // The socket doesn't block, so a full buffer can cut the send short; that fails the caller, as
    // no remainder is kept. MSG_NOSIGNAL turns a write to a closed connection into an error
    // instead of SIGPIPE.
    const ssize_t sent = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent == ssize_t(bytes.size())) return true;
    return Fail(c, sent < 0 ? Cause("send", errno) : "send cut short");
  }

  // Between stages no lane is set and only a close matters.
  void Handle(Caller& c, uint32_t events) {
    if (c.connecting) {
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      int error = 0;
      socklen_t size = sizeof error;
      // A socket also turns writable when its connect has failed; SO_ERROR tells the two apart.
      getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        Fail(c, Cause("connect", error));
        return;
      }
      c.connecting = false;
      epoll_event event{};
      // EPOLLOUT is dropped because an idle connection is nearly always writable and would wake
      // the loop without pause.
      event.events = EPOLLIN;
      event.data.u32 = uint32_t(&c - fCallers.data());
      epoll_ctl(fEpoll, EPOLL_CTL_MOD, c.fd, &event);
      // A connect step with another end stays under way and is judged by what the server sends.
      if (c.step().end == End::kConnected) Finish(c, "");
      return;
    }
    int error = 0;
    bool closed = false;
    char buffer[16384];
    // Reads until the socket is empty, so Evaluate tests the tail of all that has arrived so far.
    for (;;) {
      const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.received.append(buffer, size_t(got));
      } else if (got == 0) {
        closed = true;
        break;
      } else if (errno != EINTR) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
        break;
      }
    }
    if (c.done || !c.lane) {
      // It fails the caller's next step.
      if (closed || error) {
        // The caller still counts as in, and so in Remaining, until its next step fails with this
        // reason.
        c.lost = closed ? "closed by the board between steps" : Cause("receive", error);
        Close(c);
      }
      return;
    }
    Evaluate(c, closed, error);
  }

  void Evaluate(Caller& c, bool closed, int error) {
    const Step& step = c.step();
    // Finish may still turn this into a refusal, which closes the connection itself; the second
    // Close then does nothing.
    if (closed && step.end == End::kClosed) {
      Finish(c, "");
      Close(c);
      return;
    }
    // A close is judged before the tails, so a prompt that arrives together with an unexpected
    // close doesn't end the step.
    if (closed || error) {
      Fail(c, closed ? "closed by the board" : Cause("receive", error));
      return;
    }
    std::string room;
    if (step.end == End::kRoomPrompt && EndsWithRoomPrompt(c.received, &room)) {
      Finish(c, room);
      return;
    }
    if (step.end == End::kTail && c.received.ends_with(step.endTail)) {
      Finish(c, "");
      return;
    }
    // The answered tail stays at the end of received. Without this test, a wake-up that brought no
    // bytes would send the same keys again.
    if (c.received.size() == c.answeredAt) return;
    // The first rule that matches wins, so their order matters.
    for (const Rule& rule : step.rules) {
      if (!c.received.ends_with(rule.tail)) continue;
      c.answeredAt = c.received.size();
      Send(c, rule.keys);
      return;
    }
  }

  void Finish(Caller& c, const std::string& room) {
    // Taken before the searches below, so they don't add to the time.
    const double ms = MsSince(c.start);
    const Step& step = c.step();
    // A refusal anywhere in the step's text makes it a failure, even though its end was reached;
    // no time is recorded and the connection is closed.
    for (const std::string& refusal : step.refusals) {
      if (c.received.find(refusal) != std::string::npos) {
        Fail(c, "refused: " + refusal);
        return;
      }
    }
    c.done = true;
    StepResult* result = c.result();
    result->ms.push_back(ms);
    result->startMs.push_back(
        std::chrono::duration<double, std::milli>(c.start - fRelease).count());
    if (!room.empty()) ++result->rooms[room];
    if (!step.note.empty() && c.received.find(step.note) != std::string::npos) ++result->noted;
    if (result->ms.size() == 1) result->sample = c.received;
  }

  // Always false, for the callers' returns.
  bool Fail(Caller& c, const std::string& reason) {
    ++c.result()->failures[reason];
    c.in = false;
    // Also set when the connection was made but the connect step's prompt never came, so a retry
    // step takes that caller too.
    c.connectFailed = c.step().connect;
    c.done = true;
    Close(c);
    return false;
  }

  // Closing the descriptor also takes it out of the epoll set, and -1 makes a repeated call
  // harmless.
  void Close(Caller& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
  }

  const Target& fTarget;
  const std::string& fPassword;
  int fEpoll;
  std::vector<Caller> fCallers;
  Clock::time_point fRelease;  // of the stage under way
};

Crowd::Crowd(const Target& target, std::vector<std::string> names, std::string password,
             int threads)
    : fTarget(target), fPassword(std::move(password)) {
  // At least one driver, even without names, and never more than there are names: 8 threads for 3
  // names give 3.
  const size_t drivers =
      std::clamp<size_t>(size_t(std::max(threads, 1)), 1, std::max<size_t>(names.size(), 1));
  for (size_t d = 0; d < drivers; ++d)
    fDrivers.push_back(std::make_unique<Driver>(fTarget, fPassword));
  // Dealt out in turn: with 4 drivers, name 6 goes to driver 2 as its second caller. The index
  // passed on is the place in the whole list, which laneOf expects.
  for (size_t i = 0; i < names.size(); ++i) fDrivers[i % drivers]->Add(std::move(names[i]), i);
}

Crowd::~Crowd() = default;

int Crowd::Remaining() const {
  int remaining = 0;
  for (const auto& driver : fDrivers) remaining += driver->Remaining();
  return remaining;
}

std::vector<StepResult> Crowd::Run(const std::vector<Step>& steps,
                                   std::chrono::milliseconds timeout,
                                   const std::function<void(size_t)>& between) {
  std::vector<Stage> stages;
  // One stage per step, so no caller starts a step before all have ended the one before, and
  // result k belongs to step k.
  for (const Step& step : steps) stages.push_back({{std::vector<Step>{step}}, {}});
  return RunStages(stages, timeout, between);
}

std::vector<StepResult> Crowd::RunStages(const std::vector<Stage>& stages,
                                         std::chrono::milliseconds timeout,
                                         const std::function<void(size_t)>& between) {
  // Where each stage's lanes start in the flat list of results.
  std::vector<std::vector<size_t>> firsts(stages.size());
  // With lanes of 2 and 3 steps in the first stage and one lane of 1 step in the second, firsts is
  // {0, 2} and {5}, and total is 6.
  size_t total = 0;
  for (size_t s = 0; s < stages.size(); ++s) {
    for (const std::vector<Step>& lane : stages[s].lanes) {
      firsts[s].push_back(total);
      total += lane.size();
    }
  }
  const size_t drivers = fDrivers.size();
  std::vector<std::vector<StepResult>> parts(drivers, std::vector<StepResult>(total));
  // One more than the drivers, because this thread meets them at both ends of each stage.
  std::barrier meet(std::ptrdiff_t(drivers + 1));
  std::mutex serial;
  std::vector<std::thread> threads;
  for (size_t d = 0; d < drivers; ++d) {
    threads.emplace_back([&, d] {
      for (size_t s = 0; s < stages.size(); ++s) {
        std::vector<StepResult*> results;
        for (size_t first : firsts[s]) results.push_back(parts[d].data() + first);
        const bool oneAtATime = std::any_of(
            stages[s].lanes.begin(), stages[s].lanes.end(),
            [](const std::vector<Step>& lane) { return !lane.empty() && lane[0].oneAtATime; });
        meet.arrive_and_wait();
        if (oneAtATime) {
          // One caller at a time over all the drivers.
          std::lock_guard<std::mutex> lock(serial);
          fDrivers[d]->RunStage(stages[s], timeout, results);
        } else {
          fDrivers[d]->RunStage(stages[s], timeout, results);
        }
        meet.arrive_and_wait();
      }
    });
  }
  std::vector<StepResult> results(total);
  for (size_t s = 0; s < stages.size(); ++s) {
    // Called while every driver waits at the barrier, so no step is under way; the call after the
    // last stage gets stages.size().
    if (between) between(s);
    const Clock::time_point release = Clock::now();
    meet.arrive_and_wait();
    meet.arrive_and_wait();
    // Runs from the release to the slowest driver's end, so all steps of a stage share it.
    const double wallMs = MsSince(release);
    for (size_t lane = 0; lane < stages[s].lanes.size(); ++lane) {
      for (size_t k = 0; k < stages[s].lanes[lane].size(); ++k) {
        StepResult& merged = results[firsts[s][lane] + k];
        merged.name = stages[s].lanes[lane][k].name;
        merged.stage = s;
        merged.wallMs = wallMs;
      }
    }
  }
  if (between) between(stages.size());
  for (std::thread& thread : threads) thread.join();
  // The joins come first, so no driver is still writing to its part.
  for (size_t r = 0; r < total; ++r) {
    StepResult& merged = results[r];
    for (const auto& part : parts) {
      const StepResult& p = part[r];
      merged.ms.insert(merged.ms.end(), p.ms.begin(), p.ms.end());
      merged.startMs.insert(merged.startMs.end(), p.startMs.begin(), p.startMs.end());
      for (const auto& [reason, count] : p.failures) merged.failures[reason] += count;
      for (const auto& [room, count] : p.rooms) merged.rooms[room] += count;
      merged.noted += p.noted;
      if (merged.sample.empty()) merged.sample = p.sample;
    }
  }
  return results;
}

}  // namespace load
