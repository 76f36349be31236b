// The command line: tarn [--port N] [--data-dir DIR] [--headless] [--telnet | --no-telnet]
//                        [--door-wait SECONDS] [--ssh PORT] [--ssh-wait SECONDS]
//                        [--web PORT] [--web-wait SECONDS] [--max-callers N]
//                        [--handshakes N] [--handshakes-per-address N]
//                        [--door-countdown SECONDS]
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontdoors/AdmissionGate.h"
#include "kit/Status.h"

struct Options {
  uint16_t port = 8088;
  std::string dataDirectory;  // "$HOME/Tarn/" unless given
  bool headless = false;
  bool telnet = false;       // --telnet; --no-telnet turns it off again (the later one wins)
  int doorWaitSeconds = 60;  // how long a caller waits for a door to answer
  int sshPort = -1;          // -1: no SSH front door; 0 picks a free port
  int sshWaitSeconds = 30;   // how long an SSH caller may take to open its shell
  // The web terminal's port; -1 (the default) serves none, 0 picks a free one.
  int webPort = -1;
  int webWaitSeconds = 10;  // how long a browser may take to send its request
  // The most callers connected at once, every transport together; 0 (the
  // default): what the descriptor limit allows (MaxCallersFor).
  int maxCallers = 0;
  // Each front door's bound on callers in their handshake at once, overall
  // and from one address.
  int handshakes = int(frontdoors::kHandshakeLimits.overall);
  int handshakesPerAddress = int(frontdoors::kHandshakeLimits.perAddress);
  // How long the countdown before a door opens takes; its five numbers are
  // shown whatever it is. Shorter only for tests.
  int doorCountdownSeconds = 5;
  // --hash-in-process: password hashes in the verifier threads instead of
  // helper processes, for measuring the two against each other.
  bool hashInProcess = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments (without the program name). Fails with a one-line
// reason (no errno) for an unknown option, a missing value or a bad port.
kit::Status ParseOptions(const std::vector<std::string>& args, Options* options);

// The caller bound when --max-callers is not given: what a descriptor
// limit of descriptorLimit leaves for callers once the board's own files
// and the front doors' handshakes have theirs; at least 1.
size_t MaxCallersFor(uint64_t descriptorLimit, const Options& options);

// The usage text for --help.
std::string Usage();

// The data directory when none is given: $HOME/Tarn/ (the password
// database's home directory when HOME is unset).
std::string DefaultDataDirectory();

// Creates the data directory if needed and checks that the board can write
// there; fails with a one-line reason otherwise.
kit::Status PrepareDataDirectory(const std::string& path);
