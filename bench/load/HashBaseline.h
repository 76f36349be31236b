// The floor of a login burst: the password hashes it needs, on as many
// threads as the machine has processors, with nothing else around them.
// Hashes as the board does (yescrypt at libxcrypt's default cost, a fresh
// salt each), through libxcrypt itself.
#pragma once

#include <string>

namespace load {

struct HashFigures {
  int hashes = 0;
  int threads = 0;
  double singleMs = 0;  // one hash alone on one thread: the median of a few
  double wallMs = 0;    // all of them, spread over the threads, start to last done
  std::string error;    // set when the library would not hash; the figures are then 0
};

// Runs the hashes, first a few alone, then count of them over threads
// threads started together.
HashFigures MeasureHashes(int count, int threads);

}  // namespace load
