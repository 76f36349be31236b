/*
 * Measures what a crowd of connected but silent callers costs a board, and prints the result as
 * Markdown. RunIdle first times the newcomers on an empty board, reads the board's process as the
 * baseline and asks CheckCapacity whether the limits can hold the crowd; a shortfall ends the run
 * there. Otherwise it connects the crowd in batches, times the newcomers again, drops the crowd
 * and watches the process return to the baseline. The steps depend on that order, since each
 * reading is compared with an earlier one. PrintIdleMarkdown works from the finished report alone.
 */
#include "load/Idle.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "load/Dialogue.h"
#include "load/Report.h"

namespace load {
namespace {

// Room for what else the processes hold (listeners, logs, pipes).
constexpr long kSpare = 64;

std::string Number(long n) {
  return n < 0 ? "unlimited" : std::to_string(n);
}

// Each newcomer's connect + login, one at a time.
std::vector<double> Newcomers(const Target& target, const IdleOptions& o,
                              std::map<std::string, int>* failures) {
  std::vector<double> ms;
  for (const std::string& name : o.newcomers) {
    // A crowd of one on one thread, gone at the end of each turn, so no newcomer is timed beside
    // another.
    Crowd crowd(target, {name}, o.password, 1);
    const std::vector<StepResult> steps =
        crowd.Run({ConnectStep(), LoginStep(), LogoffStep()}, o.timeout);
    for (const StepResult& step : steps)
      for (const auto& [reason, count] : step.failures)
        (*failures)[step.name + ": " + reason] += count;
    // A newcomer yields a figure only when both steps finished: 3 ms to connect and 20 ms to log
    // in give 23 ms. The list can therefore be shorter than o.newcomers, and the table prints its
    // length.
    if (steps[0].ms.size() == 1 && steps[1].ms.size() == 1)
      ms.push_back(steps[0].ms[0] + steps[1].ms[0]);
  }
  return ms;
}

// The idle callers in batches of o.batch, each batch all at once.
std::vector<Stage> ConnectBatches(const IdleOptions& o) {
  // Each batch becomes a stage of its own with a single lane. The chooser sends the batch's
  // callers to lane 0 and the others to lane 1, which does not exist, so they sit the stage out.
  // With 1200 callers in batches of 500 the stages begin at 0, 500 and 1000, and the last one
  // connects 200.
  Step connect = ConnectStep();
  connect.timeout = o.connectTimeout;
  std::vector<Stage> stages;
  // A batch of 0 would leave the loop below at the same first caller forever.
  const size_t batch = size_t(std::max(o.batch, 1));
  for (size_t first = 0; first < size_t(o.idle); first += batch)
    stages.push_back({{std::vector<Step>{connect}}, [first, batch](size_t i) {
                        return i >= first && i < first + batch ? 0 : 1;
                      }});
  return stages;
}

}  // namespace

// Works on its own copy, so the caller's order is kept. An even count averages the middle two: 1,
// 2, 3 and 10 give 2.5.
double Median(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
}

Capacity CheckCapacity(pid_t pid, int idle, const ServerSample& board) {
  Capacity c;
  rlimit own{};
  if (getrlimit(RLIMIT_NOFILE, &own) == 0)
    c.ownDescriptors = own.rlim_cur == RLIM_INFINITY ? -1 : long(own.rlim_cur);
  c.boardDescriptors = ProcessLimit(pid, "Max open files");
  c.boardProcesses = ProcessLimit(pid, "Max processes");
  c.threadsMax = ReadNumber("/proc/sys/kernel/threads-max");
  c.pidMax = ReadNumber("/proc/sys/kernel/pid_max");
  c.mapsMax = ReadNumber("/proc/sys/vm/max_map_count");
  c.machineThreads = MachineThreads();
  const long threads = kThreadsPerCaller * idle;
  // The whole machine's threads count here, since the kernel's limits cover other processes too. A
  // negative count is taken as 0 so that it cannot lower the need.
  const long machine = std::max(c.machineThreads, 0L) + threads + kSpare;
  // For 5000 idle callers tarn-load needs 5064 descriptors, and the board 10064 on top of those it
  // holds. The thread limits must cover 10064 beside the machine's own threads. With 10 threads on
  // the board the mappings come to 2 * (10 + 10000) + 1000 = 21020.
  const struct {
    const char* what;
    long limit;
    long needed;
  } checks[] = {
      {"tarn-load's descriptor limit", c.ownDescriptors, idle + kSpare},
      {"the board's descriptor limit", c.boardDescriptors,
       board.descriptors + kDescriptorsPerCaller * idle + kSpare},
      // Counts every thread of the user, so the machine's as an upper bound.
      {"the threads a user may run (ulimit -u)", c.boardProcesses, machine},
      {"kernel.threads-max", c.threadsMax, machine},
      {"kernel.pid_max", c.pidMax, machine},
      // A thread's stack and its guard are two mappings.
      {"vm.max_map_count", c.mapsMax, 2 * (board.threads + threads) + 1000},
  };
  for (const auto& check : checks) {
    // A negative limit is passed over and never counts as a shortfall. All limits that are too low
    // are gathered, so one run names each of them.
    if (check.limit < 0 || check.limit >= check.needed) continue;
    c.shortfall += (c.shortfall.empty() ? "" : "; ") + std::string(check.what) + " is " +
                   std::to_string(check.limit) + ", " + std::to_string(check.needed) + " needed";
  }
  return c;
}

IdleReport RunIdle(const Target& target, const IdleOptions& o) {
  IdleReport r;
  r.idle = o.idle;
  r.aloneMs = Newcomers(target, o, &r.newcomerFailures);
  // The newcomers have left: the board's start is once it has let them go.
  r.start = WaitUntilSettled(o.pid, SampleServer(o.pid), std::chrono::seconds(2),
                             std::chrono::milliseconds(100))
                .sample;
  r.capacity = CheckCapacity(o.pid, o.idle, r.start);
  // ran stays false here, while the newcomers' first times and the start reading remain in the
  // report.
  if (!r.capacity.shortfall.empty()) return r;

  std::vector<std::string> names;
  for (int i = 0; i < o.idle; ++i) names.push_back("idle" + std::to_string(i));
  {
    Crowd idle(target, std::move(names), o.password, o.threads);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::vector<StepResult> batches = idle.RunStages(ConnectBatches(o), o.timeout);
    r.connectWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (const StepResult& batch : batches)
      for (const auto& [reason, count] : batch.failures) r.failures[reason] += count;
    r.online = idle.Remaining();
    r.ran = true;
    // Read before the newcomers come back, so that the reading holds the idle callers without
    // them.
    r.crowded = SampleServer(o.pid);
    r.besideMs = Newcomers(target, o, &r.newcomerFailures);
    // Leaving the scope closes every idle caller's connection at once.
  }
  // Taken once the crowd is destroyed: both the wait for the board to settle and the last reading
  // belong to the time after that.
  const std::chrono::steady_clock::time_point gone = std::chrono::steady_clock::now();
  r.left = WaitUntilSettled(o.pid, r.start, o.patience, std::chrono::milliseconds(100));
  // The time spent settling counts towards o.later: with 10 s asked and 3 s spent, this sleeps 7 s
  // more. If settling took longer than o.later it returns at once, which is why laterSeconds is
  // measured and not copied from the option.
  std::this_thread::sleep_until(gone + o.later);
  r.later = SampleServer(o.pid);
  r.laterSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  return r;
}

namespace {

std::string CapacityText(const IdleReport& r) {
  const Capacity& c = r.capacity;
  return "descriptors: tarn-load " + Number(c.ownDescriptors) + ", board " +
         Number(c.boardDescriptors) + "; ulimit -u " + Number(c.boardProcesses) +
         "; kernel.threads-max " + Number(c.threadsMax) + ", kernel.pid_max " + Number(c.pidMax) +
         ", vm.max_map_count " + Number(c.mapsMax) + "; threads on the machine before " +
         Number(c.machineThreads);
}

std::string FailureText(const std::map<std::string, int>& failures) {
  std::string text;
  for (const auto& [reason, count] : failures)
    text += (text.empty() ? "" : "; ") + std::to_string(count) + " " + reason;
  return text.empty() ? "none" : text;
}

std::string MiB(long kib) {
  return Fixed(double(kib) / 1024.0, 1);
}

}  // namespace

void PrintIdleMarkdown(std::FILE* out, const IdleReport& r) {
  std::fprintf(out, "### %d idle callers\n\n", r.idle);
  std::fprintf(out, "Limits: %s.\n\n", CapacityText(r).c_str());
  if (!r.capacity.shortfall.empty()) {
    std::fprintf(out, "Not run: %s.\n\n", r.capacity.shortfall.c_str());
    return;
  }
  std::fprintf(out,
               "%d of %d reached the first prompt, in %s ms (batches released all at once). "
               "Failures: %s.\n\n",
               r.online, r.idle, Ms(r.connectWallMs).c_str(), FailureText(r.failures).c_str());
  std::fprintf(out,
               "| newcomer connect + login | median ms | max ms | of |\n|---|---:|---:|---:|\n");
  const struct {
    const char* label;
    const std::vector<double>& ms;
  } newcomers[] = {{"nobody else online", r.aloneMs}, {"beside the idle callers", r.besideMs}};
  for (const auto& n : newcomers) {
    const bool any = !n.ms.empty();
    // The strings made by Ms live until the fprintf call has returned, so the pointers into them
    // hold. An empty list prints dashes, since max_element would give an end iterator that must
    // not be read.
    std::fprintf(out, "| %s | %s | %s | %zu |\n", n.label, any ? Ms(Median(n.ms)).c_str() : "-",
                 any ? Ms(*std::max_element(n.ms.begin(), n.ms.end())).c_str() : "-", n.ms.size());
  }
  std::fprintf(out, "\nNewcomer failures: %s.\n\n", FailureText(r.newcomerFailures).c_str());
  std::fprintf(out,
               "| server | start | idle callers online | after they left | %.0f s after |\n"
               "|---|---:|---:|---:|---:|\n",
               r.laterSeconds);
  // The order must match the header line printed just above.
  const ServerSample* columns[] = {&r.start, &r.crowded, &r.left.sample, &r.later};
  const struct {
    const char* label;
    std::string (*cell)(const ServerSample&);
  } rows[] = {
      {"threads", [](const ServerSample& s) { return std::to_string(s.threads); }},
      {"descriptors", [](const ServerSample& s) { return std::to_string(s.descriptors); }},
      {"RSS MiB", [](const ServerSample& s) { return MiB(s.rssKiB); }},
      {"peak RSS MiB (VmHWM)", [](const ServerSample& s) { return MiB(s.peakRssKiB); }},
  };
  for (const auto& row : rows) {
    std::fprintf(out, "| %s |", row.label);
    for (const ServerSample* column : columns)
      std::fprintf(out, " %s |", row.cell(*column).c_str());
    std::fprintf(out, "\n");
  }
  std::fprintf(out,
               "\nThreads and descriptors %s their start %.1f s after the callers left "
               "(read every 100 ms); the last reading %.1f s after.\n\n",
               r.left.settled ? "were back to" : "were still above", r.left.seconds,
               r.laterSeconds);
}

}  // namespace load
