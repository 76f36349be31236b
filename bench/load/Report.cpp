/*
 * Turns the figures of one run into text: a table for a terminal, a Markdown block, or one row of
 * a table that gathers runs. The three writers draw on the same cell builders, which return eight
 * strings in a fixed column order that the writers print or index by position. Raw timings are
 * reduced by SpreadOf when they are printed, and a percentile or server reading that is missing
 * shows as "-". Server CPU is a difference between two readings, so the sample at index k has to
 * be the one taken before stage k, with one more after the last stage.
 */
#include "load/Report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace load {
namespace {

// Negative means the reading failed; zero is a real value and prints as "0.0". 1536 KiB gives
// "1.5".
std::string MiB(long kib) {
  return kib < 0 ? "-" : Fixed(double(kib) / 1024.0, 1);
}

std::string Count(long n) {
  return n < 0 ? "-" : std::to_string(n);
}

// One step's cells: done, failed, p50, p99, max, wall, server CPU, p99 / echo p99.
std::vector<std::string> StepCells(const RunReport& r, size_t s) {
  // Stage k is charged samples[k + 1].cpuMs - samples[k].cpuMs, so the bounds test below gives "-"
  // when the closing reading was not taken.
  const StepResult& step = r.steps[s];
  const Spread spread = SpreadOf(step.ms);
  const bool any = spread.count > 0;
  std::vector<std::string> cells = {std::to_string(step.ms.size()), std::to_string(step.Failed()),
                                    any ? Ms(spread.p50) : "-",     any ? Ms(spread.p99) : "-",
                                    any ? Ms(spread.max) : "-",     Ms(step.wallMs)};
  // Steps that shared a release show its CPU time.
  cells.push_back(r.HaveServer() && step.stage + 1 < r.samples.size()
                      ? Fixed(r.samples[step.stage + 1].cpuMs - r.samples[step.stage].cpuMs, 0)
                      : "-");
  const Spread echo = SpreadOf(r.echo.ms);
  // How many times slower the step's tail is than a bare round trip: a p99 of 12 ms against an
  // echo p99 of 0.5 ms gives "24.0". The echo's p99 must be above zero, as it is the divisor.
  cells.push_back(any && echo.count > 0 && echo.p99 > 0 ? Fixed(spread.p99 / echo.p99, 1) : "-");
  return cells;
}

// Fills the same eight positions as StepCells, so both kinds of row go through one printing
// lambda. Wall time and server CPU do not apply here, and the echo's ratio to itself is 1.0.
std::vector<std::string> EchoCells(const RunReport& r) {
  const Spread echo = SpreadOf(r.echo.ms);
  const bool any = echo.count > 0;
  return {std::to_string(echo.count),
          std::to_string(r.echo.Failed()),
          any ? Ms(echo.p50) : "-",
          any ? Ms(echo.p99) : "-",
          any ? Ms(echo.max) : "-",
          "-",
          "-",
          any ? "1.0" : "-"};
}

// The three readings stay raw numbers, negative when unknown, until ServerCell picks the unit.
struct ServerRow {
  std::string label;
  long before, online, after;
  bool kib;  // a size in KiB, shown in MiB
};

// Needs at least one sample: on an empty vector front() is undefined and size() - 1 wraps round.
// The writers test HaveServer() first.
std::vector<ServerRow> ServerRows(const RunReport& r) {
  const ServerSample& b = r.samples.front();
  // The index is held to the last reading: with 4 samples and onlineSample 6, samples[3] is used.
  const ServerSample& o = r.samples[std::min(r.onlineSample, r.samples.size() - 1)];
  const ServerSample& a = r.settled;
  std::string limit = r.descriptorLimit < 0 ? "unlimited" : std::to_string(r.descriptorLimit);
  return {{"threads", b.threads, o.threads, a.threads, false},
          {"descriptors (soft limit " + limit + ")", b.descriptors, o.descriptors, a.descriptors,
           false},
          {"RSS MiB", b.rssKiB, o.rssKiB, a.rssKiB, true},
          {"peak RSS MiB (VmHWM)", b.peakRssKiB, o.peakRssKiB, a.peakRssKiB, true},
          {"password helpers", b.children, o.children, a.children, false},
          {"PSS MiB, board and helpers", b.pssKiB, o.pssKiB, a.pssKiB, true}};
}

std::string ServerCell(const ServerRow& row, long value) {
  return row.kib ? MiB(value) : Count(value);
}

std::string Failures(const RunReport& r) {
  std::string text;
  // The text is shared across steps, so "; " goes before every entry but the very first, whichever
  // step that comes from.
  auto add = [&text](const StepResult& step) {
    for (const auto& [reason, count] : step.failures)
      text += (text.empty() ? "" : "; ") + step.name + ": " + std::to_string(count) + " " + reason;
  };
  for (const StepResult& step : r.steps) add(step);
  if (r.HaveEcho()) add(r.echo);
  return text.empty() ? "none" : text;
}

std::string Totals(const RunReport& r) {
  std::string text = std::to_string(r.completed) + " of " + std::to_string(r.callers) +
                     " sessions completed, " + Fixed(r.SessionsPerSecond(), 1) + " sessions/s";
  const double cpu = r.ServerCpuPerSessionMs();
  if (cpu >= 0) text += "; server CPU " + Fixed(cpu, 1) + " ms per session";
  return text;
}

std::string Rooms(const StepResult& step) {
  std::string text;
  for (const auto& [room, count] : step.rooms)
    text += (text.empty() ? "" : ", ") + room + " " + std::to_string(count);
  return text;
}

// The bracket works out the time perfect sharing would take, to set beside the measured one: 64
// hashes of 50 ms on 8 threads come to 64 x 50 / 8 = 400 ms. An error replaces all the figures.
std::string HashLine(const RunReport& r) {
  const HashFigures& h = r.hashes;
  if (!h.error.empty()) return "bare hashes: " + h.error;
  return "bare hashes: " + std::to_string(h.hashes) + " yescrypt hashes on " +
         std::to_string(h.threads) + " threads took " + Ms(h.wallMs) + " ms; one alone " +
         Ms(h.singleMs) + " ms (" + std::to_string(h.hashes) + " x " + Ms(h.singleMs) + " / " +
         std::to_string(h.threads) + " = " + Ms(h.singleMs * h.hashes / h.threads) + " ms)";
}

// An error counts as well, so that a failed measurement is printed and not silently dropped.
bool HaveHashes(const RunReport& r) {
  return r.hashes.hashes > 0 || !r.hashes.error.empty();
}

}  // namespace

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 100 ? "%.2f" : ms < 10000 ? "%.1f" : "%.0f", ms);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The pointer leads into report.steps, so it is good only while the report lives and that vector
// is not resized.
const StepResult* FindStep(const RunReport& report, const std::string& name) {
  for (const StepResult& step : report.steps)
    if (step.name == name) return &step;
  return nullptr;
}

// Takes its own copy because it sorts, which leaves the caller's timings in their order.
Spread SpreadOf(std::vector<double> ms) {
  Spread spread;
  spread.count = ms.size();
  // With no timings there is no last element to read; the zeros go back with count 0, which
  // callers test before they print.
  if (ms.empty()) return spread;
  std::sort(ms.begin(), ms.end());
  auto rank = [&ms](double p) {
    // The rank is p times the count, rounded up and counted from 1. Of 150 timings, p99 is 148.5,
    // so rank 149 at index 148; below 100 timings p99 is the maximum. The clamp keeps the index
    // inside the vector.
    const size_t r = size_t(std::ceil(p * double(ms.size())));
    return ms[std::clamp<size_t>(r, 1, ms.size()) - 1];
  };
  spread.p50 = rank(0.50);
  spread.p99 = rank(0.99);
  spread.max = ms.back();
  return spread;
}

double RunReport::SessionsPerSecond() const {
  double wallMs = 0;
  // Steps released together share a stage and its wall time, which is added once, from the first
  // of them. This relies on such steps being neighbours: stages 0, 0, 1 with walls of 400, 400 and
  // 600 ms make 1000 ms, so 50 completed sessions are 50 per second.
  for (size_t s = 0; s < steps.size(); ++s)
    if (s == 0 || steps[s].stage != steps[s - 1].stage) wallMs += steps[s].wallMs;
  return wallMs > 0 ? double(completed) * 1000.0 / wallMs : 0;
}

double RunReport::ServerCpuPerSessionMs() const {
  // Both end readings must be valid, and a run that completed nothing has no divisor.
  if (!HaveServer() || completed == 0 || !samples.back().valid) return -1;
  // All CPU time between the first and last reading is spread over completed sessions, including
  // what failed callers cost: 300 to 1300 ms over 100 sessions is 10 ms each.
  return (samples.back().cpuMs - samples.front().cpuMs) / double(completed);
}

void PrintTable(std::FILE* out, const RunReport& r) {
  std::fprintf(
      out,
      "tarn-load: %d caller%s at %s (%d driver threads); each step released to all at once\n\n",
      r.callers, r.callers == 1 ? "" : "s", r.target.c_str(), r.drivers);
  std::fprintf(out, "%-30s %6s %6s %9s %9s %9s %9s %13s %9s\n", "step", "done", "failed", "p50 ms",
               "p99 ms", "max ms", "wall ms", "server CPU ms", "p99/echo");
  // Reads c[0] to c[7] unchecked, so a builder must return eight cells; the widths repeat those of
  // the heading.
  auto row = [out](const std::string& name, const std::vector<std::string>& c) {
    std::fprintf(out, "%-30s %6s %6s %9s %9s %9s %9s %13s %9s\n", name.c_str(), c[0].c_str(),
                 c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str(),
                 c[7].c_str());
  };
  for (size_t s = 0; s < r.steps.size(); ++s) row(r.steps[s].name, StepCells(r, s));
  if (r.HaveEcho()) {
    row("echo", EchoCells(r));
    std::fprintf(out,
                 "  (echo: bare thread-per-connection TCP server on loopback, %d connections, "
                 "%d rounds pooled)\n",
                 r.echoConnections, r.echoRounds);
  }
  if (HaveHashes(r)) std::fprintf(out, "%s\n", HashLine(r).c_str());
  std::fprintf(out, "\n%s\n", Totals(r).c_str());
  for (const StepResult& step : r.steps) {
    // These notes hang on the exact step names. Failures count too, so a reconnect step where
    // nobody succeeded is still explained.
    if (step.name == "reconnect" && (!step.ms.empty() || step.Failed() > 0))
      std::fprintf(out,
                   "reconnect: the callers the connect left without a room prompt, connected "
                   "again one at a time\n");
    if (step.name == "goto" && !step.rooms.empty())
      std::fprintf(out, "goto ended in: %s\n", Rooms(step).c_str());
  }
  std::fprintf(out, "failures: %s\n", Failures(r).c_str());
  // ServerRows reads the first sample, so nothing below may run without one.
  if (!r.HaveServer()) return;
  std::fprintf(out, "\n%-34s %10s %10s %10s\n", "server", "before", "all online", "after");
  for (const ServerRow& s : ServerRows(r)) {
    std::fprintf(out, "  %-32s %10s %10s %10s\n", s.label.c_str(), ServerCell(s, s.before).c_str(),
                 ServerCell(s, s.online).c_str(), ServerCell(s, s.after).c_str());
  }
}

void PrintMarkdown(std::FILE* out, const RunReport& r) {
  if (r.title.empty())
    std::fprintf(out, "### %d caller%s\n\n", r.callers, r.callers == 1 ? "" : "s");
  else
    std::fprintf(out, "### %s\n\n", r.title.c_str());
  // Nine columns: the name and the eight cells. A new cell in the builders needs a heading and an
  // alignment mark here.
  std::fprintf(out,
               "| step | done | failed | p50 ms | p99 ms | max ms | wall ms | server CPU ms "
               "| p99 / echo p99 |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  auto row = [out](const std::string& name, const std::vector<std::string>& c) {
    std::fprintf(out, "| %s |", name.c_str());
    for (const std::string& cell : c) std::fprintf(out, " %s |", cell.c_str());
    std::fprintf(out, "\n");
  };
  for (size_t s = 0; s < r.steps.size(); ++s) row(r.steps[s].name, StepCells(r, s));
  if (r.HaveEcho())
    row("bare echo, " + std::to_string(r.echoConnections) + " connections, " +
            std::to_string(r.echoRounds) + " rounds",
        EchoCells(r));
  // The leading line break leaves a blank line, without which Markdown would take the text as
  // another table row.
  if (HaveHashes(r)) std::fprintf(out, "\n%s.\n", HashLine(r).c_str());
  if (r.HaveServer()) {
    std::fprintf(out, "\n| server | before | all online | after |\n|---|---:|---:|---:|\n");
    for (const ServerRow& s : ServerRows(r)) {
      std::fprintf(out, "| %s | %s | %s | %s |\n", s.label.c_str(), ServerCell(s, s.before).c_str(),
                   ServerCell(s, s.online).c_str(), ServerCell(s, s.after).c_str());
    }
  }
  std::fprintf(out, "\n%s. Failures: %s.\n\n", Totals(r).c_str(), Failures(r).c_str());
}

// The path "-" means standard output, which gets the header each time. A file gets it once, so the
// columns line up only if the runs appended to it have the same steps in the same order.
bool AppendOverviewRow(const std::string& path, const RunReport& r) {
  struct stat info {};
  const bool fresh = stat(path.c_str(), &info) != 0 || info.st_size == 0;
  std::FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "a");
  if (!out) return false;
  if (fresh || path == "-") {
    std::fprintf(out, "| callers |");
    for (const StepResult& step : r.steps) std::fprintf(out, " %s p99 ms |", step.name.c_str());
    std::fprintf(out,
                 " echo p99 ms | sessions/s | server CPU ms per session | threads online "
                 "| descriptors online | PSS MiB online, board and helpers | sessions failed "
                 "| step failures |\n|---:|");
    // One mark per step, then eight for the fixed columns; the count must match the heading and
    // the row.
    for (size_t s = 0; s < r.steps.size(); ++s) std::fprintf(out, "---:|");
    std::fprintf(out, "---:|---:|---:|---:|---:|---:|---:|---:|\n");
  }
  std::fprintf(out, "| %d |", r.callers);
  // Index 3 is the p99 cell in the order StepCells uses; moving that cell changes this column, and
  // the echo's below.
  for (size_t s = 0; s < r.steps.size(); ++s)
    std::fprintf(out, " %s |", StepCells(r, s)[3].c_str());
  const double cpu = r.ServerCpuPerSessionMs();
  const ServerSample* online =
      r.HaveServer() ? &r.samples[std::min(r.onlineSample, r.samples.size() - 1)] : nullptr;
  int stepFailures = 0;
  for (const StepResult& step : r.steps) stepFailures += step.Failed();
  // The temporary strings behind these c_str() calls live until the whole call ends, so the
  // pointers hold while it prints.
  std::fprintf(out, " %s | %s | %s | %s | %s | %s | %d | %d |\n",
               r.HaveEcho() ? EchoCells(r)[3].c_str() : "-",
               Fixed(r.SessionsPerSecond(), 1).c_str(), cpu >= 0 ? Fixed(cpu, 1).c_str() : "-",
               online ? Count(online->threads).c_str() : "-",
               online ? Count(online->descriptors).c_str() : "-",
               online ? MiB(online->pssKiB).c_str() : "-", r.callers - r.completed, stepFailures);
  // Buffered output may reach the disk only at the close, so its result decides success. Standard
  // output is left open for later use.
  return out == stdout ? true : std::fclose(out) == 0;
}

}  // namespace load
