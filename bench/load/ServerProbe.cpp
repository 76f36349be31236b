#include "load/ServerProbe.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace load {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The number after "key:" in /proc/PID/status, or -1.
long StatusField(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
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
  std::ifstream statFile(ProcPath(pid, "stat"));
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields count from
  // the last ')'. utime and stime are fields 14 and 15, the 12th and 13th
  // after it.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return sample;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  long long ticks[2] = {-1, -1};
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks[i - 12] = std::strtoll(field.c_str(), nullptr, 10);
  std::ifstream statusFile(ProcPath(pid, "status"));
  const std::string status = "\n" + std::string((std::istreambuf_iterator<char>(statusFile)),
                                                std::istreambuf_iterator<char>());
  if (ticks[1] < 0 || status.size() < 2) return sample;
  sample.cpuMs = double(ticks[0] + ticks[1]) * 1000.0 / double(sysconf(_SC_CLK_TCK));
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
    if (!result.sample.valid || result.settled || Clock::now() - start >= patience) return result;
    std::this_thread::sleep_for(interval);
  }
}

long ProcessLimit(pid_t pid, const std::string& label) {
  std::ifstream limits(ProcPath(pid, "limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with(label + " ")) continue;
    std::istringstream words(line.substr(label.size()));
    std::string soft;
    words >> soft;
    return soft == "unlimited" ? -1 : std::strtol(soft.c_str(), nullptr, 10);
  }
  return -1;
}

long ReadNumber(const std::string& path) {
  std::ifstream file(path);
  long value = -1;
  return file >> value ? value : -1;
}

long MachineThreads() {
  // "0.00 0.01 0.05 1/234 5678": running/total scheduling entities.
  std::ifstream file("/proc/loadavg");
  std::string field;
  for (int i = 0; i < 4 && file >> field; ++i) {
  }
  const size_t slash = field.find('/');
  return slash == std::string::npos ? -1 : std::strtol(field.c_str() + slash + 1, nullptr, 10);
}

}  // namespace load
