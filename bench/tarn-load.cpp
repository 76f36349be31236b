// tarn-load: scripted callers against a running board, all online at once.
//
// Each caller connects, logs in to its own account, lists the known rooms
// (k), asks who is online (w), goes to the next room (g) and logs off (t,
// y). Every step is released to all callers at the same moment and timed
// per caller from its first key (or its connect) until the room prompt, or
// until the board closes the connection for the logoff. Callers the
// all-at-once connect leaves without a prompt connect again one at a time
// ("reconnect"), so the later steps still run with every caller online. With
// --pid the board's process is read from /proc between the steps; with
// --baseline a bare TCP echo server inside this program is measured at the
// same count of connections as the floor.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "load/Crowd.h"
#include "load/Dialogue.h"
#include "load/EchoServer.h"
#include "load/Report.h"
#include "load/ServerProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCreationBatch = 8;  // accounts created side by side
constexpr int kEchoRounds = 5;     // measured, after one to warm up

const char* const kUsage =
    "usage: tarn-load --port N [--host ADDRESS] [--callers N] [--pid PID] [--prefix NAME]\n"
    "                 [--password TEXT] [--create] [--baseline] [--threads N] [--timeout S]\n"
    "                 [--connect-timeout S] [--markdown FILE] [--overview FILE]\n"
    "\n"
    "  --host ADDRESS   the board's address or host name (127.0.0.1)\n"
    "  --port N         the board's port\n"
    "  --callers N      callers online together (1)\n"
    "  --pid PID        the board's process: CPU time, memory, threads, descriptors\n"
    "  --prefix NAME    accounts are NAME0 .. NAME<N-1> (load)\n"
    "  --password TEXT  every account's password (tarn-load)\n"
    "  --create         create the accounts first, untimed; existing ones are kept\n"
    "  --baseline       measure a bare TCP echo server on loopback at the same count\n"
    "  --threads N      threads driving the callers (4)\n"
    "  --timeout S      seconds a caller may take for one step (60)\n"
    "  --connect-timeout S\n"
    "                   seconds for the first room prompt when all connect at once (10);\n"
    "                   callers left without it connect again one at a time (reconnect)\n"
    "  --markdown FILE  append the run as a Markdown block ('-': standard output)\n"
    "  --overview FILE  append the run as one row of a Markdown overview\n"
    "\n"
    "Exit status: 0 when every step of every session succeeded, 1 when any failed, 2 on a\n"
    "usage or setup error.\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int callers = 1;
  int pid = 0;
  std::string prefix = "load";
  std::string password = "tarn-load";
  bool create = false;
  bool baseline = false;
  int threads = 4;
  int timeoutSeconds = 60;
  int connectTimeoutSeconds = 10;
  std::string markdown;
  std::string overview;
};

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

// False with the offending word in *error.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  const struct {
    const char* name;
    bool* value;
  } flags[] = {{"--create", &o->create}, {"--baseline", &o->baseline}};
  const struct {
    const char* name;
    std::string* value;
  } texts[] = {{"--host", &o->host},
               {"--prefix", &o->prefix},
               {"--password", &o->password},
               {"--markdown", &o->markdown},
               {"--overview", &o->overview}};
  const struct {
    const char* name;
    long low, high;
    int* value;
  } numbers[] = {{"--port", 1, 65535, &o->port},
                 {"--callers", 1, 1000000, &o->callers},
                 {"--pid", 1, 1L << 30, &o->pid},
                 {"--threads", 1, 1024, &o->threads},
                 {"--timeout", 1, 86400, &o->timeoutSeconds},
                 {"--connect-timeout", 1, 86400, &o->connectTimeoutSeconds}};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    bool known = false;
    for (const auto& flag : flags) {
      if (word == flag.name) *flag.value = known = true;
    }
    if (known) continue;
    if (i + 1 >= argc) {
      *error = word + (word.starts_with("--") ? " needs a value" : ": not an option");
      return false;
    }
    const char* value = argv[++i];
    for (const auto& text : texts) {
      if (word == text.name) {
        *text.value = value;
        known = true;
      }
    }
    for (const auto& number : numbers) {
      if (word != number.name) continue;
      long n = 0;
      if (!ParseNumber(value, number.low, number.high, &n)) {
        *error = word + " " + value + ": not a number from " + std::to_string(number.low) + " to " +
                 std::to_string(number.high);
        return false;
      }
      *number.value = int(n);
      known = true;
    }
    if (!known) {
      *error = "unknown option " + word;
      return false;
    }
  }
  if (o->port == 0) *error = "--port is required";
  if (o->password.empty()) *error = "--password may not be empty";
  return error->empty();
}

// Every caller holds a descriptor here, and the baseline two.
void RaiseDescriptorLimit() {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &files) != 0)
    std::fprintf(stderr, "tarn-load: cannot raise the descriptor limit: %s\n",
                 std::strerror(errno));
}

std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creates the accounts a few at a time; false, with the reasons printed,
// when any could not be created or found to exist.
bool CreateAccounts(const load::Target& target, const Options& o,
                    const std::vector<std::string>& names) {
  const Clock::time_point start = Clock::now();
  int created = 0, existed = 0;
  for (size_t first = 0; first < names.size(); first += kCreationBatch) {
    const size_t end = std::min(names.size(), first + kCreationBatch);
    load::Crowd batch(target, {names.begin() + long(first), names.begin() + long(end)}, o.password,
                      kCreationBatch);
    const std::vector<load::StepResult> steps =
        batch.Run(load::CreationSteps(), std::chrono::seconds(o.timeoutSeconds));
    for (const load::StepResult& step : steps) {
      for (const auto& [reason, count] : step.failures) {
        std::fprintf(stderr, "tarn-load: creating accounts %s..%s: %s: %d %s\n",
                     names[first].c_str(), names[end - 1].c_str(), step.name.c_str(), count,
                     reason.c_str());
      }
    }
    if (batch.Remaining() != int(end - first)) return false;
    existed += steps[1].noted;
    created += int(end - first) - steps[1].noted;
  }
  std::fprintf(stderr, "tarn-load: accounts %s..%s: %d created, %d existed (%.1f s, untimed)\n",
               names.front().c_str(), names.back().c_str(), created, existed, SecondsSince(start));
  return true;
}

// The bare echo at the same count: one round to warm up, then kEchoRounds
// pooled.
bool MeasureEcho(const Options& o, load::RunReport* report) {
  load::EchoServer server;
  std::string error;
  load::Target target;
  if (!server.Start(&error) || !load::Resolve("127.0.0.1", server.Port(), &target, &error)) {
    std::fprintf(stderr, "tarn-load: %s\n", error.c_str());
    return false;
  }
  std::vector<load::Step> steps = {load::EchoConnectStep()};
  for (int round = 0; round <= kEchoRounds; ++round) steps.push_back(load::EchoRoundStep());
  load::Crowd crowd(target, Names("echo", o.callers), "-", o.threads);
  const std::vector<load::StepResult> results =
      crowd.Run(steps, std::chrono::seconds(o.timeoutSeconds));
  report->echo.name = "echo";
  for (size_t s = 0; s < results.size(); ++s) {
    if (s >= 2)
      report->echo.ms.insert(report->echo.ms.end(), results[s].ms.begin(), results[s].ms.end());
    for (const auto& [reason, count] : results[s].failures)
      report->echo.failures[results[s].name + " " + reason] += count;
  }
  report->echoRounds = kEchoRounds;
  return true;
}

bool WriteMarkdown(const std::string& path, const load::RunReport& report) {
  std::FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "a");
  if (!out) return false;
  load::PrintMarkdown(out, report);
  return out == stdout || std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!ParseOptions(argc, argv, &o, &error)) {
    std::fprintf(stderr, "tarn-load: %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  RaiseDescriptorLimit();
  load::Target target;
  if (!load::Resolve(o.host, o.port, &target, &error)) {
    std::fprintf(stderr, "tarn-load: %s\n", error.c_str());
    return 2;
  }
  if (o.pid != 0 && !load::SampleServer(o.pid).valid) {
    std::fprintf(stderr, "tarn-load: cannot read /proc/%d\n", int(o.pid));
    return 2;
  }
  const std::vector<std::string> names = Names(o.prefix, o.callers);
  if (o.create && !CreateAccounts(target, o, names)) return 2;

  load::RunReport report;
  report.callers = o.callers;
  report.target = target.text;
  report.drivers = std::min(o.threads, o.callers);
  const std::vector<load::Step> steps =
      load::SessionSteps(std::chrono::seconds(o.connectTimeoutSeconds));
  {
    load::Crowd crowd(target, names, o.password, o.threads);
    auto sample = [&](size_t) {
      if (o.pid != 0) report.samples.push_back(load::SampleServer(o.pid));
    };
    report.steps = crowd.Run(steps, std::chrono::seconds(o.timeoutSeconds), sample);
    report.completed = crowd.Remaining();
  }
  // The reading after the login step has every caller logged in.
  for (size_t s = 0; s < steps.size(); ++s)
    if (steps[s].name == "login") report.onlineSample = s + 1;
  if (report.HaveServer()) {
    report.settled = load::SettledSample(o.pid, report.samples.front(), std::chrono::seconds(5));
    report.descriptorLimit = load::DescriptorLimit(o.pid);
  }
  if (o.baseline && !MeasureEcho(o, &report)) return 2;

  load::PrintTable(stdout, report);
  std::fflush(stdout);
  if (!o.markdown.empty() && !WriteMarkdown(o.markdown, report)) {
    std::fprintf(stderr, "tarn-load: cannot write %s: %s\n", o.markdown.c_str(),
                 std::strerror(errno));
    return 2;
  }
  if (!o.overview.empty() && !load::AppendOverviewRow(o.overview, report)) {
    std::fprintf(stderr, "tarn-load: cannot write %s: %s\n", o.overview.c_str(),
                 std::strerror(errno));
    return 2;
  }
  bool failed = report.completed != o.callers || report.echo.Failed() > 0;
  for (const load::StepResult& step : report.steps) failed = failed || step.Failed() > 0;
  return failed ? 1 : 0;
}
