// Entry point: reads the command line, prepares the data directory and runs
// the application object.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/TarnApp.h"
#include "kit/Files.h"
#include "kit/GiveBack.h"
#include "kit/Log.h"
#include "kit/Status.h"
#include "storage/VerifierProcess.h"
#ifdef TARN_HAVE_QT
#include "app/WindowedRun.h"
#endif

namespace {

// Each caller holds a few descriptors (socket, wake-up); the usual soft limit
// of 1,024 would turn callers away long before the hard limit would.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The descriptor table a burst of callers fills, grown now while the board is
// one thread (see kit::ReserveDescriptorTable). Some thousands of callers'
// worth at most: the table's memory is the kernel's, kept for good, and a
// board that grows past it pays one growth more.
constexpr rlim_t kReservedDescriptors = 16384;

void ReserveDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  kit::ReserveDescriptorTable(int(std::min(limit.rlim_cur, kReservedDescriptors)));
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

#ifndef TARN_HAVE_QT
// The console's window lives in a program of its own, tarn-window: the same
// board with the window toolkit linked in. A board without a window (a
// service, --headless, no display) then never maps the toolkit's libraries,
// which would be most of its memory. With a window wanted, this program
// becomes that one, with the same arguments, before it has started anything.
// Returns only when there is no such program or it could not be run.
void BecomeTheWindowedBoard(char** argv) {
  const std::string windowed = kit::FindCompanionProgram(TarnApp::SelfProgram(), "tarn-window");
  if (windowed.empty()) return;
  execv(windowed.c_str(), argv);
  kit::Log("cannot start the console's window (%s: %s)", windowed.c_str(), strerror(errno));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The board's own helper processes (see CVerifierProcess): no options, no
  // data directory, no log of their own.
  if (argc == 2 && std::string(argv[1]) == storage::CVerifierProcess::kVerifierArgument) {
    return storage::CVerifierProcess::RunHelper();
  }
  Options options;
  if (kit::Status parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
      !parsed.ok()) {
    std::fprintf(stderr, "tarn: %s\n", parsed.ToString().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("tarn " TARN_VERSION);
    return 0;
  }
#ifndef TARN_HAVE_QT
  if (!options.headless && HasDisplay()) BecomeTheWindowedBoard(argv);
#endif
  if (kit::Status prepared = PrepareDataDirectory(options.dataDirectory); !prepared.ok()) {
    std::fprintf(stderr, "tarn: %s\n", prepared.ToString().c_str());
    return 2;
  }
  RaiseDescriptorLimit();
  ReserveDescriptors();
  kit::BoundAllocatorArenas();
  // Blocked here, before any thread starts, so every thread inherits the
  // mask and only the application's signal thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // Without a display no window toolkit is started at all: it would abort.
#ifdef TARN_HAVE_QT
  if (!options.headless && HasDisplay()) return RunWithWindow(std::move(options), argc, argv);
  if (!options.headless) kit::Log("no display: the console runs without its window");
#else
  if (!options.headless && HasDisplay()) {
    kit::Log("built without a window: the console runs headless");
  } else if (!options.headless) {
    kit::Log("no display: the console runs without its window");
  }
#endif
  if (options.headless) kit::Log("--headless: the console runs without its window");
  auto app = std::make_shared<TarnApp>(std::move(options));
  return app->Run();
}
