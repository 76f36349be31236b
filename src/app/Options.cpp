#include "app/Options.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/Files.h"

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // The option's value, a decimal from minimum to maximum (unit, if any,
    // after them); false with the reason for anything else.
    auto bounded = [&](const char* what, long minimum, long maximum, const char* unit, long* out) {
      std::string text;
      if (!value(&text)) return false;
      char* end = nullptr;
      errno = 0;
      *out = std::strtol(text.c_str(), &end, 10);
      if (!text.empty() && *end == '\0' && errno == 0 && *out >= minimum && *out <= maximum) {
        return true;
      }
      *error = std::string("bad ") + what + " \"" + text + "\" (expected " +
               std::to_string(minimum) + " to " + std::to_string(maximum) + unit + ")";
      return false;
    };
    long number = 0;
    if (arg == "--port") {
      // 0 asks the system for a free port, which the log then names.
      if (!bounded("port", 0, 65535, "", &number)) return false;
      options->port = uint16_t(number);
    } else if (arg == "--ssh") {
      if (!bounded("SSH port", 0, 65535, "", &number)) return false;
      options->sshPort = int(number);
    } else if (arg == "--ssh-wait") {
      if (!bounded("SSH wait", 1, 3600, " seconds", &number)) return false;
      options->sshWaitSeconds = int(number);
    } else if (arg == "--web") {
      if (!bounded("web port", 0, 65535, "", &number)) return false;
      options->webPort = int(number);
    } else if (arg == "--data-dir") {
      if (!value(&options->dataDirectory)) return false;
      if (options->dataDirectory.empty()) {
        *error = "--data-dir needs a directory";
        return false;
      }
    } else if (arg == "--door-wait") {
      if (!bounded("door wait", 1, 3600, " seconds", &number)) return false;
      options->doorWaitSeconds = int(number);
    } else if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--telnet") {
      options->telnet = true;
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else {
      *error = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
  }
  if (options->dataDirectory.empty()) options->dataDirectory = DefaultDataDirectory();
  return true;
}

std::string Usage() {
  return "usage: tarn [--port N] [--data-dir DIR] [--headless] [--telnet] [--door-wait S]\n"
         "            [--ssh PORT] [--ssh-wait S] [--web PORT]\n"
         "  --port N        TCP port for callers (default 8088)\n"
         "  --data-dir DIR  the board's data directory (default $HOME/Tarn/)\n"
         "  --headless      run without the console window\n"
         "  --telnet        offer character mode to telnet clients at connect\n"
         "  --door-wait S   how long a caller waits for a door to answer (default 60)\n"
         "  --ssh PORT      also answer SSH callers on PORT (off by default)\n"
         "  --ssh-wait S    how long an SSH caller may take to open its session (default 30)\n"
         "  --web PORT      also serve the web terminal on PORT (off by default)\n"
         "  --help          this text\n"
         "  --version       the version\n";
}

std::string DefaultDataDirectory() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = getpwuid(getuid())) base = pw->pw_dir;
  }
  return kit::JoinPath(base.empty() ? "." : base, "Tarn/");
}

bool PrepareDataDirectory(const std::string& path, std::string* error) {
  if (!kit::CreateDirectories(path)) {
    *error = "cannot create the data directory " + path + ": " + std::strerror(errno);
    return false;
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write in the data directory " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
