// The floor of a step whose replies wait for durable writes: what the step
// writes (for a post saved by many callers at once, one new post file and
// one replaced account file per caller; for their gotos, the settings file
// of the room they leave, which holds every caller's read time), made
// together as one group commit with nothing else running, in plain system
// calls the way the board writes a batch: every temporary file at the
// directory's root, one sync of the file system, the renames, each
// directory synced once.
#pragma once

#include <string>

namespace load {

// What one group commit writes: files added to one directory and files
// replaced in another, each of a size.
struct CommitShape {
  int added = 0;
  size_t addedBytes = 0;
  int replaced = 0;
  size_t replacedBytes = 0;
};

// The posts saved by callers at once, and their accounts.
CommitShape PostsSaved(int callers);
// One room's settings file, replaced by the gotos of callers leaving it:
// the batch holds it once, with a read time for each of them.
CommitShape GotosMade(int callers);

struct CommitFigures {
  int callers = 0;    // 0: not measured
  double wallMs = 0;  // one commit of all of them, the median of a few
  std::string error;  // set when a step failed; the figures are then 0
};

// Makes a scratch directory inside dir (put it on the board's file system),
// commits what shape writes for callers there a few times, removes it. Runs
// on the calling thread.
CommitFigures MeasureCommit(int callers, const CommitShape& shape, const std::string& dir);

}  // namespace load
