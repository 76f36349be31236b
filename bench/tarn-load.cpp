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
// same count of connections as the floor, and with --hash-baseline N the
// bare cost of N password hashes on every processor.
//
// --mixed releases two halves together instead: the first half, logged in
// beforehand, runs k, w, g and logoff back to back while the second half
// logs in. --idle N leaves N callers connected at the first prompt and
// times a newcomer beside them (load/Idle.h). --peer runs the session board
// benchmarks compare instead (load/Dialogue.h: read three posts one key at a
// time, post one), after making its room ready untimed, and counts the
// room's messages before and after as the ledger of acknowledged posts.
// --goals appends the run's goal rows (load/Goals.h).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "load/Crowd.h"
#include "load/Dialogue.h"
#include "load/EchoServer.h"
#include "load/Goals.h"
#include "load/HashBaseline.h"
#include "load/Idle.h"
#include "load/Report.h"
#include "load/ServerProbe.h"

namespace {

// The processors tarn-load may run on (under taskset, fewer than the
// machine's): the bare hashes are spread over as many threads as the board,
// which sizes its verifier pool the same way, has.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

using Clock = std::chrono::steady_clock;

constexpr int kCreationBatch = 8;  // accounts created side by side
constexpr int kEchoRounds = 5;     // measured, after one to warm up
// The --mixed logins beside the commands.
const char* const kMeanwhile = "login, second half meanwhile";

const char* const kUsage =
    "usage: tarn-load --port N [--host ADDRESS] [--callers N] [--pid PID] [--prefix NAME]\n"
    "                 [--password TEXT] [--create] [--baseline] [--threads N] [--timeout S]\n"
    "                 [--connect-timeout S] [--markdown FILE] [--overview FILE]\n"
    "                 [--hash-baseline N] [--echo-connections N] [--mixed] [--peer] [--idle N]\n"
    "                 [--goals FILE] [--goal login,connect]\n"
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
    "  --hash-baseline N\n"
    "                   time N bare yescrypt hashes spread over one thread per processor\n"
    "  --commit-baseline DIR\n"
    "                   time one bare group commit of --callers posts and accounts in DIR\n"
    "                   (on the board's file system); with --mixed, of the room settings\n"
    "                   file the gotos replace\n"
    "  --echo-connections N\n"
    "                   connections of the bare echo (--callers)\n"
    "  --peer           the session board benchmarks compare: go to room Peer, read three\n"
    "                   posts one key at a time, post one; goals with --goals\n"
    "  --mixed          the first half of the callers logs in, then runs k, w, g and logoff\n"
    "                   while the second half logs in, all released at once\n"
    "  --idle N         N callers connect and stay at the first prompt; --callers newcomers\n"
    "                   (existing accounts) log in one at a time alone and beside them\n"
    "  --goals FILE     append the run's goal rows to a Markdown table: the --mixed and\n"
    "                   --idle goals, and those --goal names\n"
    "  --goal LIST      login (needs --hash-baseline), connect and prompt (need\n"
    "                   --baseline); empty-memory (the board before this run, PSS of\n"
    "                   it and its helpers) and online-memory (with the callers logged in)\n"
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
  int hashBaseline = 0;
  std::string commitBaseline;
  int echoConnections = 0;
  bool mixed = false;
  bool peer = false;
  int idle = 0;
  std::string goals;
  std::string goal;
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
  } flags[] = {{"--create", &o->create},
               {"--baseline", &o->baseline},
               {"--mixed", &o->mixed},
               {"--peer", &o->peer}};
  const struct {
    const char* name;
    std::string* value;
  } texts[] = {{"--host", &o->host},         {"--prefix", &o->prefix},
               {"--password", &o->password}, {"--markdown", &o->markdown},
               {"--overview", &o->overview}, {"--goals", &o->goals},
               {"--goal", &o->goal},         {"--commit-baseline", &o->commitBaseline}};
  const struct {
    const char* name;
    long low, high;
    int* value;
  } numbers[] = {{"--port", 1, 65535, &o->port},
                 {"--callers", 1, 1000000, &o->callers},
                 {"--pid", 1, 1L << 30, &o->pid},
                 {"--threads", 1, 1024, &o->threads},
                 {"--timeout", 1, 86400, &o->timeoutSeconds},
                 {"--connect-timeout", 1, 86400, &o->connectTimeoutSeconds},
                 {"--hash-baseline", 1, 100000, &o->hashBaseline},
                 {"--echo-connections", 1, 1000000, &o->echoConnections},
                 {"--idle", 1, 1000000, &o->idle}};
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
  for (size_t at = 0; at < o->goal.size();) {
    const size_t comma = std::min(o->goal.find(',', at), o->goal.size());
    const std::string name = o->goal.substr(at, comma - at);
    if (name != "login" && name != "connect" && name != "prompt" && name != "empty-memory" &&
        name != "online-memory")
      *error = "--goal " + name + ": not a goal";
    at = comma + 1;
  }
  if (o->peer && (o->mixed || o->idle > 0)) *error = "--peer goes with neither --mixed nor --idle";
  if (o->mixed && (o->idle > 0 || o->callers < 2))
    *error = "--mixed needs two callers or more and no --idle";
  if (o->echoConnections == 0) o->echoConnections = o->callers;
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

// Grows this process's descriptor table for the run while it is one thread:
// the kernel grows it by doubling, and in a process with threads each growth
// waits for every processor first, which a connect step would time.
void ReserveDescriptorTable(int count) {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  count = int(std::min<rlim_t>(rlim_t(count), files.rlim_cur));
  const int probe = open("/", O_PATH | O_CLOEXEC);
  if (probe < 0) return;
  if (probe < count - 1) {
    const int high = fcntl(probe, F_DUPFD_CLOEXEC, count - 1);
    if (high >= 0) close(high);
  }
  close(probe);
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
  load::Crowd crowd(target, Names("echo", o.echoConnections), "-", o.threads);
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
  report->echoConnections = o.echoConnections;
  return true;
}

// The first half logs in; then it runs the commands while the second half
// logs in; then the second half logs off.
std::vector<load::Stage> MixedStages(const Options& o) {
  const size_t half = size_t(o.callers / 2);
  auto name = [](load::Step step, const std::string& text) {
    step.name = text;
    return step;
  };
  const std::vector<load::Step> session =
      load::SessionSteps(std::chrono::seconds(o.connectTimeoutSeconds));
  auto first = [half](size_t i) { return i < half ? 0 : 1; };
  auto second = [half](size_t i) { return i < half ? 1 : 0; };
  using Lane = std::vector<load::Step>;
  std::vector<load::Stage> stages(5);
  stages[0].lanes = {Lane{session[0]}};
  stages[1].lanes = {Lane{session[1]}};
  stages[2].lanes = {Lane{name(load::LoginStep(), "login, first half")}};
  stages[2].laneOf = first;
  stages[3].lanes = {Lane{load::CommandStep("known", "k"), load::CommandStep("who", "w"),
                          load::CommandStep("goto", "g"), load::LogoffStep()},
                     Lane{name(load::LoginStep(), kMeanwhile)}};
  stages[3].laneOf = first;
  stages[4].lanes = {Lane{name(load::LogoffStep(), "logoff, second half")}};
  stages[4].laneOf = second;
  return stages;
}

std::vector<load::Stage> SessionStages(const Options& o, const std::string& peerTag) {
  std::vector<load::Stage> stages;
  const auto connectTimeout = std::chrono::seconds(o.connectTimeoutSeconds);
  for (const load::Step& step : o.peer ? load::PeerSessionSteps(connectTimeout, peerTag)
                                       : load::SessionSteps(connectTimeout))
    stages.push_back({{std::vector<load::Step>{step}}, {}});
  return stages;
}

// The room's message count as the first account sees it; -1 when unread.
int PeerRoomCount(const load::Target& target, const Options& o,
                  const std::vector<std::string>& names) {
  load::Crowd one(target, {names.front()}, o.password, 1);
  const std::vector<load::StepResult> steps =
      one.Run(load::PeerCountSteps(), std::chrono::seconds(o.timeoutSeconds));
  return steps.size() > 2 && one.Remaining() == 1 ? load::MessageCount(steps[2].sample) : -1;
}

// Makes the room and its first posts ready, untimed; false when it cannot.
bool PreparePeerRoom(const load::Target& target, const Options& o,
                     const std::vector<std::string>& names) {
  load::Crowd one(target, {names.front()}, o.password, 1);
  const std::vector<load::StepResult> steps =
      one.Run(load::PeerSetupSteps(), std::chrono::seconds(o.timeoutSeconds));
  for (const load::StepResult& step : steps) {
    for (const auto& [reason, count] : step.failures)
      std::fprintf(stderr, "tarn-load: preparing room %s: %s: %s\n", load::kPeerRoom,
                   step.name.c_str(), reason.c_str());
  }
  return one.Remaining() == 1;
}

bool Wants(const Options& o, const std::string& goal) {
  return ("," + o.goal + ",").find("," + goal + ",") != std::string::npos;
}

bool WriteGoals(const Options& o, const std::vector<load::GoalRow>& rows) {
  if (o.goals.empty() || rows.empty() || load::AppendGoalRows(o.goals, rows)) return true;
  std::fprintf(stderr, "tarn-load: cannot write %s: %s\n", o.goals.c_str(), std::strerror(errno));
  return false;
}

int RunIdle(const load::Target& target, const Options& o) {
  if (o.pid == 0) {
    std::fprintf(stderr, "tarn-load: --idle needs --pid\n");
    return 2;
  }
  load::IdleOptions idle;
  idle.idle = o.idle;
  idle.newcomers = Names(o.prefix, o.callers);
  idle.password = o.password;
  idle.pid = o.pid;
  idle.threads = o.threads;
  idle.connectTimeout = std::chrono::seconds(o.connectTimeoutSeconds);
  idle.timeout = std::chrono::seconds(o.timeoutSeconds);
  const load::IdleReport report = load::RunIdle(target, idle);
  load::PrintIdleMarkdown(stdout, report);
  std::fflush(stdout);
  if (!o.markdown.empty() && o.markdown != "-") {
    std::FILE* out = std::fopen(o.markdown.c_str(), "a");
    if (out) load::PrintIdleMarkdown(out, report);
    if (!out || std::fclose(out) != 0) {
      std::fprintf(stderr, "tarn-load: cannot write %s: %s\n", o.markdown.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  if (!WriteGoals(o, load::IdleGoals(report))) return 2;
  const bool failed = !report.ran || report.online != o.idle || !report.failures.empty() ||
                      !report.newcomerFailures.empty() || !report.left.settled;
  return failed ? 1 : 0;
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
  ReserveDescriptorTable(2 * (o.callers + o.idle + o.echoConnections) + 256);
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
  const load::ServerSample beforeAccounts =
      o.pid != 0 ? load::SampleServer(o.pid) : load::ServerSample{};
  if (o.create && !CreateAccounts(target, o, names)) return 2;
  if (o.idle > 0) return RunIdle(target, o);

  load::RunReport report;
  report.beforeAccounts = beforeAccounts;
  report.callers = o.callers;
  report.target = target.text;
  report.drivers = std::min(o.threads, o.callers);
  if (o.mixed) {
    report.title = std::to_string(o.callers) + " callers, mixed: " + std::to_string(o.callers / 2) +
                   " run k, w, g, logoff while " + std::to_string(o.callers - o.callers / 2) +
                   " log in";
  }
  int countBefore = -1;
  const std::string peerTag = std::to_string(std::time(nullptr));
  if (o.peer) {
    report.title = std::to_string(o.callers) + " callers, peer session";
    if (!PreparePeerRoom(target, o, names)) return 2;
    countBefore = PeerRoomCount(target, o, names);
  }
  const std::vector<load::Stage> stages = o.mixed ? MixedStages(o) : SessionStages(o, peerTag);
  {
    load::Crowd crowd(target, names, o.password, o.threads);
    auto sample = [&](size_t) {
      if (o.pid != 0) report.samples.push_back(load::SampleServer(o.pid));
    };
    report.steps = crowd.RunStages(stages, std::chrono::seconds(o.timeoutSeconds), sample);
    report.completed = crowd.Remaining();
  }
  // The reading with every caller logged in: after the login step, or
  // before the mixed release.
  for (const load::StepResult& step : report.steps) {
    if (step.name == "login") report.onlineSample = step.stage + 1;
    if (step.name == "known" && o.mixed) report.onlineSample = step.stage;
  }
  if (report.HaveServer()) {
    report.settled = load::WaitUntilSettled(o.pid, report.samples.front(), std::chrono::seconds(5),
                                            std::chrono::milliseconds(20))
                         .sample;
    report.descriptorLimit = load::ProcessLimit(o.pid, "Max open files");
  }
  if (o.baseline && !MeasureEcho(o, &report)) return 2;
  if (!o.commitBaseline.empty()) {
    // The mixed run's writes that replies wait for are its first half's gotos.
    report.commit =
        o.mixed ? load::MeasureCommit(o.callers / 2, load::GotosMade(o.callers), o.commitBaseline)
                : load::MeasureCommit(o.callers, load::PostsSaved(o.callers), o.commitBaseline);
    if (!report.commit.error.empty())
      std::fprintf(stderr, "tarn-load: bare group commit: %s\n", report.commit.error.c_str());
  }
  if (o.hashBaseline > 0) {
    report.hashes = load::MeasureHashes(o.hashBaseline, UsableProcessors());
  }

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
  std::vector<load::GoalRow> goals;
  if (Wants(o, "login")) goals = load::LoginGoals(report);
  if (Wants(o, "connect")) {
    for (load::GoalRow& row : load::BurstGoals(report)) goals.push_back(row);
  }
  if (Wants(o, "prompt")) {
    for (load::GoalRow& row : load::PromptGoals(report)) goals.push_back(row);
  }
  if (Wants(o, "empty-memory")) {
    for (load::GoalRow& row : load::EmptyMemoryGoals(report)) goals.push_back(row);
  }
  if (Wants(o, "online-memory")) {
    const int processors = UsableProcessors();
    report.boardProgramHelpersKiB = load::BoardProgramHelpersPssKiB(o.pid, processors);
    for (load::GoalRow& row : load::OnlineMemoryGoals(report, processors)) goals.push_back(row);
  }
  if (o.mixed) goals = load::MixedGoals(report, kMeanwhile);
  if (o.peer) {
    const int countAfter = PeerRoomCount(target, o, names);
    const int grown = countBefore < 0 || countAfter < 0 ? -1 : countAfter - countBefore;
    goals = load::PeerGoals(report, grown);
    std::printf("peer room: %d messages before, %d after\n", countBefore, countAfter);
  }
  if (!WriteGoals(o, goals)) return 2;
  bool failed = report.completed != o.callers || report.echo.Failed() > 0 ||
                !report.hashes.error.empty() || !report.commit.error.empty();
  for (const load::StepResult& step : report.steps) failed = failed || step.Failed() > 0;
  return failed ? 1 : 0;
}
