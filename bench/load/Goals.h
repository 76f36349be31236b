// The board's goals under many callers, each a figure measured beside its
// floor in one run of tarn-load, as rows of the Goals table in
// bench/RESULTS.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "load/Idle.h"
#include "load/Report.h"

namespace load {

struct GoalRow {
  std::string goal;      // what is asked, with this run's counts
  std::string measured;  // the figure and its unit; empty: not measured
  std::string floor;     // what it is measured against; "-" for none
  double ratio = -1;     // measured / floor; negative for none
  std::string limit;
  std::optional<bool> met;  // empty: not measured
  std::string why;          // why not measured
};

// The login p99 of a run beside its bare hashes: within 1.5x of their wall.
std::vector<GoalRow> LoginGoals(const RunReport& run);
// A plain run's connect step: no caller without the banner, and a p99
// under 10x the bare echo's.
std::vector<GoalRow> BurstGoals(const RunReport& run);
// A mixed run's commands while the other half logs in (the step named
// meanwhile): each p99 within 10x of the bare echo's, with how many of them
// began before the last of those logins was done.
std::vector<GoalRow> MixedGoals(const RunReport& run, const std::string& meanwhile);
// A plain run's prompt commands (k, w, g), every caller active at once:
// each p99 within 20x of the bare echo's at as many connections.
std::vector<GoalRow> PromptGoals(const RunReport& run);
// The peer session's run: "next post shown" (its two steps) and "post
// saved", each p99 within 20x of the bare echo's, and the ledger: the room
// grew by at least every post acknowledged (and by no more than those and
// the saves that failed). grown: how many messages the room gained, -1 when
// its count could not be read.
std::vector<GoalRow> PeerGoals(const RunReport& run, int grown);
// The idle run: RSS, the newcomer, the return to the start, the memory
// given back 10 s after.
std::vector<GoalRow> IdleGoals(const IdleReport& idle);

// Memory of the board and its password helpers together (PSS): empty, read
// before the run made its accounts (at most 10 MiB); online, with every
// caller logged in and idle, against the same board with helpers of its own
// program, one per processor, as it kept them from its start
// (run.boardProgramHelpersKiB; at most 1.0x).
std::vector<GoalRow> EmptyMemoryGoals(const RunReport& run);
std::vector<GoalRow> OnlineMemoryGoals(const RunReport& run, int processors);

// Appends the rows to the Markdown table at path, writing its header first
// when the file is new or empty.
bool AppendGoalRows(const std::string& path, const std::vector<GoalRow>& rows);

}  // namespace load
