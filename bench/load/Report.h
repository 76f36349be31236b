// The figures of one run and the ways they are written out: a table for a
// terminal, a Markdown block, and one row of an overview across runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "load/CommitBaseline.h"
#include "load/Crowd.h"
#include "load/HashBaseline.h"
#include "load/ServerProbe.h"

namespace load {

struct Spread {
  size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;  // milliseconds, nearest rank
};

Spread SpreadOf(std::vector<double> ms);

struct RunReport {
  std::string title;  // the Markdown heading; empty: "N callers"
  int callers = 0;
  std::string target;
  int drivers = 0;
  std::vector<StepResult> steps;
  int completed = 0;  // callers that finished every step
  // The board's process, when a pid was given: before each stage, then
  // after the last; settled is the reading once the callers have gone.
  std::vector<ServerSample> samples;
  ServerSample settled;
  ServerSample beforeAccounts;       // read before the run made its accounts
  long boardProgramHelpersKiB = -1;  // see BoardProgramHelpersPssKiB
  size_t onlineSample = 0;           // the reading with every caller logged in
  long descriptorLimit = -1;
  // The bare echo, rounds pooled; empty without it.
  StepResult echo;
  int echoRounds = 0;
  int echoConnections = 0;
  HashFigures hashes;    // the bare hashes; none when hashes.hashes is 0
  CommitFigures commit;  // the bare group commit; none when commit.callers is 0

  bool HaveServer() const { return !samples.empty() && samples.front().valid; }
  bool HaveEcho() const { return echoRounds > 0; }
  // Completed sessions over the stages' wall times.
  double SessionsPerSecond() const;
  double ServerCpuPerSessionMs() const;  // negative when unknown
};

void PrintTable(std::FILE* out, const RunReport& report);
// A Markdown block: a heading, the steps' table, the server's table and a
// line of totals.
void PrintMarkdown(std::FILE* out, const RunReport& report);
// One row per run: callers, each step's p99, the echo's, totals. Writes the
// header first when the file is new or empty.
bool AppendOverviewRow(const std::string& path, const RunReport& report);

// The first step of that name; null when the run has none.
const StepResult* FindStep(const RunReport& report, const std::string& name);

// Milliseconds with as many decimals as a reader wants at that size.
std::string Ms(double ms);
std::string Fixed(double value, int decimals);

}  // namespace load
