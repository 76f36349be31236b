// The figures of one run and the ways they are written out: a table for a
// terminal, a Markdown block, and one row of an overview across runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "load/Crowd.h"
#include "load/ServerProbe.h"

namespace load {

struct Spread {
  size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;  // milliseconds, nearest rank
};

Spread SpreadOf(std::vector<double> ms);

struct RunReport {
  int callers = 0;
  std::string target;
  int drivers = 0;
  std::vector<StepResult> steps;
  int completed = 0;  // callers that finished every step
  // The board's process, when a pid was given: before each step, then after
  // the last; settled is the reading once the callers have gone.
  std::vector<ServerSample> samples;
  ServerSample settled;
  size_t onlineSample = 0;  // the reading with every caller logged in
  long descriptorLimit = -1;
  // The bare echo at the same count, rounds pooled; empty without it.
  StepResult echo;
  int echoRounds = 0;

  bool HaveServer() const { return !samples.empty() && samples.front().valid; }
  bool HaveEcho() const { return echoRounds > 0; }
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

}  // namespace load
