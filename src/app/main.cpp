// Entry point: reads the command line, prepares the data directory and runs
// the application object.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/TarnApp.h"

int main(int argc, char** argv) {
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
