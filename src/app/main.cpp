// Entry point: reads the command line, prepares the data directory and runs
// the application object.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/TarnApp.h"
#include "storage/VerifierProcess.h"

namespace {

// Each caller holds a few descriptors (socket, wake-up); the usual soft limit
// of 1,024 would turn callers away long before the hard limit would.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // The board's own helper processes (see CVerifierProcess): no options, no
  // data directory, no log of their own.
  if (argc == 2 && std::string(argv[1]) == storage::CVerifierProcess::kVerifierArgument) {
    return storage::CVerifierProcess::RunHelper();
  }
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "tarn: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("tarn 1.0");
    return 0;
  }
  if (!PrepareDataDirectory(options.dataDirectory, &error)) {
    std::fprintf(stderr, "tarn: %s\n", error.c_str());
    return 2;
  }
  RaiseDescriptorLimit();
  // Blocked here, before any thread starts, so every thread inherits the
  // mask and only the application's signal thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto app = std::make_shared<TarnApp>(std::move(options));
  return app->Run();
}
