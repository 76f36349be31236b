// Scripted callers over TCP, driven by a few threads with an epoll set each.
//
// Every stage is released to all callers at the same moment: the driver
// threads and the coordinating thread meet at a barrier before and after
// each stage, so a stage's figures never mix with another's. Within a stage
// each caller runs the steps of its lane back to back; the plain run is one
// step per stage, the same for every caller. A caller whose step fails (time
// limit, unexpected close, refusal) is disconnected and sits out the steps
// after it. Connections stay open from one run to the next until the Crowd
// is destroyed.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "load/Dialogue.h"

namespace load {

// Where the callers connect.
struct Target {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // host:port, for the report
};

// Resolves host:port; false with *error set when it cannot.
bool Resolve(const std::string& host, int port, Target* target, std::string* error);

// One step's figures over all callers.
struct StepResult {
  std::string name;
  std::vector<double> ms;               // each caller that finished it, in milliseconds
  std::vector<double> startMs;          // when each of them began it, since the release
  std::map<std::string, int> failures;  // reason -> callers
  std::map<std::string, int> rooms;     // room prompt reached -> callers
  int noted = 0;                        // callers whose step showed Step::note
  std::string sample;  // what a caller that finished it received (the first, per driver)
  double wallMs = 0;   // release of its stage until the last caller was done
  size_t stage = 0;    // the release it ran in, counted over the run
  int Failed() const;
};

// One release of the callers.
struct Stage {
  // lanes[k]: the steps a caller in lane k runs one after another, each
  // started as soon as the one before is done.
  std::vector<std::vector<Step>> lanes;
  // The lane of caller i (its place in the names); a lane at or past
  // lanes.size() sits the stage out. Empty: every caller runs lane 0.
  std::function<size_t(size_t)> laneOf;
};

class Crowd {
 public:
  // One caller per name (all with one password), split over threads drivers.
  Crowd(const Target& target, std::vector<std::string> names, std::string password, int threads);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Runs the steps in order, each released to every caller still in; a
  // caller not done within timeout fails the step. between(i) runs on this
  // thread while no step is running: before step i, and with i ==
  // steps.size() after the last. Returns one result per step.
  std::vector<StepResult> Run(const std::vector<Step>& steps, std::chrono::milliseconds timeout,
                              const std::function<void(size_t)>& between = {});
  // The same over stages; between(i) runs before stage i. Returns one result
  // per step of each lane: stage by stage, lane by lane, in step order.
  std::vector<StepResult> RunStages(const std::vector<Stage>& stages,
                                    std::chrono::milliseconds timeout,
                                    const std::function<void(size_t)>& between = {});

  // Callers that finished every step run so far.
  int Remaining() const;

 private:
  struct Caller;
  class Driver;
  Target fTarget;
  std::string fPassword;
  std::vector<std::unique_ptr<Driver>> fDrivers;
};

}  // namespace load
