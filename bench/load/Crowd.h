// Scripted callers over TCP, driven by a few threads with an epoll set each.
//
// Every step is released to all callers at the same moment: the driver
// threads and the coordinating thread meet at a barrier before and after
// each step, so a step's figures never mix with another's. A caller whose
// step fails (time limit, unexpected close, refusal) is disconnected and sits
// out the steps after it.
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
  std::map<std::string, int> failures;  // reason -> callers
  std::map<std::string, int> rooms;     // room prompt reached -> callers
  int noted = 0;                        // callers whose step showed Step::note
  double wallMs = 0;                    // release until the last caller was done
  int Failed() const;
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
