// The floor of a post saved by many callers at once: the durable writes it
// needs (one new post file and one replaced account file per caller), made
// together as one group commit with nothing else running, in plain system
// calls the way the board writes a batch: every temporary file at the
// directory's root, one sync of the file system, the renames, each
// directory synced once.
#pragma once

#include <string>

namespace load {

struct CommitFigures {
  int callers = 0;    // 0: not measured
  double wallMs = 0;  // one commit of all of them, the median of a few
  std::string error;  // set when a step failed; the figures are then 0
};

// Makes a scratch directory inside dir (put it on the board's file system),
// commits callers posts and accounts there a few times, removes it. Runs on
// the calling thread.
CommitFigures MeasureCommit(int callers, const std::string& dir);

}  // namespace load
