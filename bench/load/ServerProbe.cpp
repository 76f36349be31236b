/*
 * Reads a process's CPU time, memory, threads and descriptors from /proc and adds in the CPU time
 * and memory of its direct children. SampleServer takes one reading, and WaitUntilSettled repeats
 * it until threads and descriptors are down to a reference or patience runs out.
 * BoardProgramHelpersPssKiB instead starts several copies of the process's own program and
 * measures them. A process can end between two reads, so the small readers answer with -1, '?' or
 * an empty result, and their callers test for that.
 */
#include "load/ServerProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace load {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The number after "key:" in /proc/PID/status, or -1.
long StatusField(const std::string& status, const std::string& key) {
  // The line break before the key ties the match to the start of a line; SampleServer puts one in
  // front of the text so that the first line can match too.
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  // The 2 skips the line break and the colon. The parse passes over blanks and stops at the unit,
  // so "VmRSS:   2048 kB" gives 2048.
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

// /proc/PID/stat from field 3 (the state) on: the command name before it
// may hold spaces and parentheses, so the fields count from the last ')'.
// Empty when unreadable.
std::string StatFromState(pid_t pid) {
  std::ifstream statFile(ProcPath(pid, "stat"));
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  // Two characters on from the parenthesis is the state: "42 (a) b) S 1" becomes "S 1".
  if (paren == std::string::npos || paren + 2 >= stat.size()) return "";
  return stat.substr(paren + 2);
}

// Fields of /proc/PID/stat by number (14: utime); the state, field 3, reads
// as 0. Empty when unreadable.
std::vector<long long> StatFields(pid_t pid) {
  const std::string stat = StatFromState(pid);
  if (stat.empty()) return {};
  // Three fillers make the index equal the field number: in "S 1 ..." the S lands at 3 and the
  // parent's pid at 4.
  std::vector<long long> fields(3, 0);
  std::istringstream words(stat);
  for (std::string word; words >> word;) fields.push_back(std::strtoll(word.c_str(), nullptr, 10));
  return fields;
}

// At 100 ticks a second, 250 ticks are 2500 ms.
double TicksMs(long long ticks) {
  return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The processes whose parent is pid (this kernel may not list
// /proc/PID/task/TID/children, so every process is read).
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  // If /proc cannot be opened the loop ends at once and the list is empty.
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const pid_t child = pid_t(std::atol(entry->d_name));
    const std::vector<long long> fields = StatFields(child);
    // Field 4 is the parent's pid. A process that ended since the listing has no fields and is
    // passed over; grandchildren are not found.
    if (fields.size() > 4 && fields[4] == pid) children.push_back(child);
  }
  if (proc) closedir(proc);
  return children;
}

// PSS divides each shared page among the processes that map it, so values of several processes can
// be added without counting a page twice. The colon in the match keeps out lines such as
// "Pss_Anon:".
long Pss(pid_t pid) {
  std::ifstream rollup(ProcPath(pid, "smaps_rollup"));
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Pss:")) return std::strtol(line.c_str() + 4, nullptr, 10);
  return -1;
}

char StatState(pid_t pid) {
  const std::string stat = StatFromState(pid);
  return stat.empty() ? '?' : stat[0];
}

long CountDescriptors(pid_t pid) {
  DIR* dir = opendir(ProcPath(pid, "fd").c_str());
  if (!dir) return -1;
  long count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

}  // namespace

ServerSample SampleServer(pid_t pid) {
  ServerSample sample;
  // utime, stime, cutime, cstime: fields 14 to 17.
  const std::vector<long long> fields = StatFields(pid);
  std::ifstream statusFile(ProcPath(pid, "status"));
  const std::string status = "\n" + std::string((std::istreambuf_iterator<char>(statusFile)),
                                                std::istreambuf_iterator<char>());
  // Field 17 is read below, so 18 entries are needed. The status text always holds the added line
  // break, so a length of 1 means nothing was read.
  if (fields.size() <= 17 || status.size() < 2) return sample;
  sample.ownCpuMs = TicksMs(fields[14] + fields[15]);
  // The cumulative fields cover only children already waited for; the loop below adds the living
  // ones. Own 500 ms, reaped 200 ms and one live child at 100 ms make 800 ms.
  sample.cpuMs = sample.ownCpuMs + TicksMs(fields[16] + fields[17]);
  sample.ownPssKiB = Pss(pid);
  sample.pssKiB = sample.ownPssKiB;
  for (pid_t child : Children(pid)) {
    const std::vector<long long> own = StatFields(child);
    if (own.size() <= 15) continue;  // gone and reaped meanwhile: in cutime next time
    ++sample.children;
    sample.cpuMs += TicksMs(own[14] + own[15]);
    const long pss = Pss(child);
    // A child whose PSS cannot be read is left out of the sum, but if the server's own is unknown
    // the total stays -1.
    if (pss >= 0 && sample.pssKiB >= 0) sample.pssKiB += pss;
  }
  sample.threads = StatusField(status, "Threads");
  sample.rssKiB = StatusField(status, "VmRSS");
  sample.peakRssKiB = StatusField(status, "VmHWM");
  sample.descriptors = CountDescriptors(pid);
  sample.valid = sample.threads > 0;
  return sample;
}

Settling WaitUntilSettled(pid_t pid, const ServerSample& reference,
                          std::chrono::milliseconds patience, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Settling result;
  for (;;) {
    result.sample = SampleServer(pid);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.settled = result.sample.valid && result.sample.threads <= reference.threads &&
                     result.sample.descriptors <= reference.descriptors;
    // Tested after a reading, so even zero patience yields one sample. An invalid sample ends the
    // wait early, with settled false.
    if (!result.sample.valid || result.settled || Clock::now() - start >= patience) return result;
    std::this_thread::sleep_for(interval);
  }
}

// Runs all the copies at once so that they share pages as they are measured. The result is -1
// unless every one could be started and read.
long BoardProgramHelpersPssKiB(pid_t pid, int count) {
  int input[2];
  // Close-on-exec keeps the write end out of the helpers. If one inherited it, closing ours would
  // not end their input and the waits below would hang; the copy made on standard input does stay
  // open.
  if (pipe2(input, O_CLOEXEC) != 0) return -1;
  const std::string program = ProcPath(pid, "exe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--password-verifier"),
                  nullptr};
  std::vector<pid_t> helpers;
  for (int i = 0; i < count; ++i) {
    pid_t helper = -1;
    // Stops at the first failure; those already started are still ended and waited for below.
    if (posix_spawn(&helper, program.c_str(), &actions, nullptr, argv, environ) != 0) break;
    helpers.push_back(helper);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  // Each is read once it sleeps on its input, its libraries loaded; up to
  // 10 s for a busy machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long total = int(helpers.size()) == count ? 0 : -1;
  for (pid_t helper : helpers) {
    for (int tries = 0; total >= 0 && StatState(helper) != 'S' && tries < 1000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long pss = total >= 0 && StatState(helper) == 'S' ? Pss(helper) : -1;
    // One failure makes the total -1 for good, and the tests above then skip the waiting and
    // reading for the rest.
    total = pss < 0 ? -1 : total + pss;
  }
  close(input[1]);  // they end at the end of their input
  for (pid_t helper : helpers)
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
  return total;
}

long ProcessLimit(pid_t pid, const std::string& label) {
  std::ifstream limits(ProcPath(pid, "limits"));
  for (std::string line; std::getline(limits, line);) {
    // The blank after the label stops it from matching a longer name with the same beginning.
    if (!line.starts_with(label + " ")) continue;
    std::istringstream words(line.substr(label.size()));
    std::string soft;
    words >> soft;
    // The first word after the label is the soft limit. -1 stands for unlimited as well as for a
    // limit that was not found.
    return soft == "unlimited" ? -1 : std::strtol(soft.c_str(), nullptr, 10);
  }
  return -1;
}

long ReadNumber(const std::string& path) {
  std::ifstream file(path);
  long value = -1;
  // A failed parse can set value to 0, so failure returns -1 explicitly.
  return file >> value ? value : -1;
}

long MachineThreads() {
  // "0.00 0.01 0.05 1/234 5678": running/total scheduling entities.
  std::ifstream file("/proc/loadavg");
  std::string field;
  // The empty loop leaves the fourth word in field: "1/234" gives 234. An unreadable file leaves
  // it empty, with no slash, hence -1.
  for (int i = 0; i < 4 && file >> field; ++i) {
  }
  const size_t slash = field.find('/');
  return slash == std::string::npos ? -1 : std::strtol(field.c_str() + slash + 1, nullptr, 10);
}

}  // namespace load
