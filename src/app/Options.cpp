#include "app/Options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/Files.h"
#include "model/FileNames.h"

// ParseOptions' steps: false with the reason in *error.
static bool ParseArguments(const std::vector<std::string>& args, Options* options,
                           std::string* error) {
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
    } else if (arg == "--web-wait") {
      if (!bounded("web wait", 1, 3600, " seconds", &number)) return false;
      options->webWaitSeconds = int(number);
    } else if (arg == "--max-callers") {
      if (!bounded("number of callers", 1, 1'000'000, "", &number)) return false;
      options->maxCallers = int(number);
    } else if (arg == "--handshakes") {
      if (!bounded("number of handshakes", 1, 100'000, "", &number)) return false;
      options->handshakes = int(number);
    } else if (arg == "--handshakes-per-address") {
      if (!bounded("number of handshakes per address", 1, 100'000, "", &number)) return false;
      options->handshakesPerAddress = int(number);
    } else if (arg == "--data-dir") {
      if (!value(&options->dataDirectory)) return false;
      if (options->dataDirectory.empty()) {
        *error = "--data-dir needs a directory";
        return false;
      }
    } else if (arg == "--door-wait") {
      if (!bounded("door wait", 1, 3600, " seconds", &number)) return false;
      options->doorWaitSeconds = int(number);
    } else if (arg == "--door-countdown") {
      if (!bounded("door countdown", 0, 60, " seconds", &number)) return false;
      options->doorCountdownSeconds = int(number);
    } else if (arg == "--hash-in-process") {
      options->hashInProcess = true;
    } else if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--telnet") {
      options->telnet = true;
    } else if (arg == "--no-telnet") {
      options->telnet = false;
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

kit::Status ParseOptions(const std::vector<std::string>& args, Options* options) {
  std::string error;
  if (!ParseArguments(args, options, &error)) return kit::Status::Error(0, error);
  return kit::Status::Ok();
}

namespace {

// Descriptors the board keeps for itself whatever the callers do: its log
// and standard streams, the listening sockets, the storage's data
// directory and the file it has open, the password helpers' pipes, the
// doors' socket and each door program's connection and terminal, the
// console's socket and window, and the wake descriptors of its long-lived
// threads. A headless board with both front doors holds 28 of them idle;
// the rest leaves room for doors running and files the storage opens.
constexpr uint64_t kReservedDescriptors = 64;
// A caller through a front door holds five: its transport, the door's
// socket pair and the wake descriptors of the relay and its connection
// (a TCP caller two). The sixth is for its session's own: its user
// thread's wake descriptor while it waits on a door, or a stdio door's
// terminal.
constexpr uint64_t kDescriptorsPerCaller = 6;
// A caller in its handshake: its socket and its thread's wake descriptor.
constexpr uint64_t kDescriptorsPerHandshake = 2;

}  // namespace

size_t MaxCallersFor(uint64_t descriptorLimit, const Options& options) {
  const uint64_t doors = uint64_t(options.sshPort >= 0) + uint64_t(options.webPort >= 0);
  const uint64_t kept =
      kReservedDescriptors + doors * uint64_t(options.handshakes) * kDescriptorsPerHandshake;
  if (descriptorLimit <= kept + kDescriptorsPerCaller) return 1;
  return size_t((descriptorLimit - kept) / kDescriptorsPerCaller);
}

std::string Usage() {
  return "usage: tarn [--port N] [--data-dir DIR] [--headless] [--telnet | --no-telnet]\n"
         "            [--door-wait S] [--ssh PORT] [--ssh-wait S] [--web PORT] [--web-wait S]\n"
         "            [--max-callers N] [--handshakes N] [--handshakes-per-address N]\n"
         "            [--door-countdown S] [--hash-in-process]\n"
         "  --port N        TCP port for callers (default 8088)\n"
         "  --data-dir DIR  the board's data directory (default $HOME/Tarn/)\n"
         "  --headless      run without the console window\n"
         "  --telnet        offer character mode to telnet clients at connect, and ask\n"
         "                  for their window size\n"
         "  --no-telnet     send no telnet bytes unasked (the default; a later option wins)\n"
         "  --door-wait S   how long a caller waits for a door to answer (default 60)\n"
         "  --ssh PORT      also answer SSH callers on PORT (off by default)\n"
         "  --ssh-wait S    how long an SSH caller may take to open its session (default 30)\n"
         "  --web PORT      also serve the web terminal on PORT (off by default)\n"
         "  --web-wait S    how long a browser may take to send its request (default 10)\n"
         "  --max-callers N callers connected at once, at most (default: what the\n"
         "                  descriptor limit leaves room for)\n"
         "  --handshakes N  callers in the SSH or the web handshake at once, at most, for\n"
         "                  each (default 64)\n"
         "  --handshakes-per-address N\n"
         "                  of those, from one address (default 8)\n"
         "  --door-countdown S\n"
         "                  for tests: how long the countdown before a door opens takes\n"
         "                  (default 5)\n"
         "  --hash-in-process\n"
         "                  for measurements: hash passwords in the board's own process,\n"
         "                  without helper processes\n"
         "  --help          this text\n"
         "  --version       the version\n";
}

std::string DefaultDataDirectory() {
  return model::DefaultDataDirectory();
}

kit::Status PrepareDataDirectory(const std::string& path) {
  if (!kit::CreateDirectories(path)) {
    return kit::Status::FromErrno("cannot create the data directory " + path);
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    return kit::Status::FromErrno("cannot write in the data directory " + path);
  }
  return kit::Status::Ok();
}
