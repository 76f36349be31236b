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
    // A decimal value from minimum to maximum; false for anything else.
    auto number = [](const std::string& text, long minimum, long maximum, long* out) {
      char* end = nullptr;
      errno = 0;
      *out = std::strtol(text.c_str(), &end, 10);
      return !text.empty() && *end == '\0' && errno == 0 && *out >= minimum && *out <= maximum;
    };
    std::string text;
    // A port's value; 0 asks the system for a free port, which the log then
    // names.
    auto port = [&](const char* what, long* out) {
      if (!value(&text)) return false;
      if (number(text, 0, 65535, out)) return true;
      *error = std::string("bad ") + what + " \"" + text + "\" (expected 0 to 65535)";
      return false;
    };
    long portNumber = 0;
    if (arg == "--port") {
      if (!port("port", &portNumber)) return false;
      options->port = uint16_t(portNumber);
    } else if (arg == "--web") {
      if (!port("web port", &portNumber)) return false;
      options->webPort = int(portNumber);
    } else if (arg == "--data-dir") {
      if (!value(&options->dataDirectory)) return false;
      if (options->dataDirectory.empty()) {
        *error = "--data-dir needs a directory";
        return false;
      }
    } else if (arg == "--door-wait") {
      if (!value(&text)) return false;
      long seconds = 0;
      if (!number(text, 1, 3600, &seconds)) {
        *error = "bad door wait \"" + text + "\" (expected 1 to 3600 seconds)";
        return false;
      }
      options->doorWaitSeconds = int(seconds);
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
         "            [--web PORT]\n"
         "  --port N        TCP port for callers (default 8088)\n"
         "  --data-dir DIR  the board's data directory (default $HOME/Tarn/)\n"
         "  --headless      run without the console window\n"
         "  --telnet        offer character mode to telnet clients at connect\n"
         "  --door-wait S   how long a caller waits for a door to answer (default 60)\n"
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
