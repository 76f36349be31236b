/*
 * Turns the figures of finished runs into rows of a goals table and appends them to a file as
 * Markdown. Each goal function picks its steps or samples from a report, reduces them to one
 * figure, and mostly hands that with a floor to Ratio, which divides, words the limit and sets the
 * verdict. Where a figure is missing, NotMeasured gives a row with a reason in place of a verdict,
 * so the table keeps its place for the goal. Percentiles cover only callers that finished, so
 * failures are counted separately and can overrule a good ratio.
 */
#include "load/Goals.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace load {
namespace {

// The limits. A newcomer's connect + login is one password hash and a few
// file reads, none of which idle callers touch: with 5,000 of them it should
// take what it takes alone, and 1.5x leaves room for a shared machine's
// jitter while still showing any work that grows with the callers online.
constexpr double kLoginOverHashes = 1.5;
constexpr double kConnectOverEcho = 10;
constexpr double kCommandOverEcho = 10;
constexpr double kIdleRssMB = 300;
constexpr double kNewcomerOverAlone = 1.5;
constexpr double kSettleSeconds = 10;
// What the board holds once a storm is over: the memory the callers took
// goes back, within what a shared machine's allocator leaves around.
constexpr double kLaterOverStart = 1.5;
// An empty board is one process: the password helpers come with logins.
constexpr double kEmptyPssMiB = 10;

// Leaves met unset on purpose: AppendGoalRows prints such a row as "not measured" with why, which
// is different from a goal that was missed.
GoalRow NotMeasured(std::string goal, std::string limit, std::string why) {
  GoalRow row;
  row.goal = std::move(goal);
  row.limit = std::move(limit);
  row.why = std::move(why);
  return row;
}

// measured / floor against limit; within: at most, else under.
GoalRow Ratio(std::string goal, double measured, std::string measuredText, double floor,
              std::string floorText, double limit, bool within) {
  GoalRow row;
  row.goal = std::move(goal);
  row.measured = std::move(measuredText);
  row.floor = std::move(floorText);
  // Limits under 10 keep one decimal, so 1.5 reads "≤ 1.5x" and 10 reads "< 10x".
  row.limit = (within ? "≤ " : "< ") + Fixed(limit, limit < 10 ? 1 : 0) + "x";
  // A floor of 0 is how EchoP99 reports that there was no echo run. Returning here avoids the
  // division and leaves the row without a verdict.
  if (floor <= 0) {
    row.why = "no floor figure";
    row.measured.clear();
    return row;
  }
  row.ratio = measured / floor;
  // The two forms differ only when the ratio equals the limit: 50 ms over a floor of 5 ms is
  // exactly 10, which meets "≤ 10x" and misses "< 10x".
  row.met = within ? row.ratio <= limit : row.ratio < limit;
  return row;
}

// Empty when nobody failed, so callers can append it to a measured text without a test of their
// own.
std::string Failed(const StepResult& step) {
  return step.Failed() > 0 ? ", " + std::to_string(step.Failed()) + " failed" : "";
}

double EchoP99(const RunReport& run) {
  return run.HaveEcho() ? SpreadOf(run.echo.ms).p99 : 0;
}

std::string EchoText(const RunReport& run) {
  return "bare echo p99 " + Ms(EchoP99(run)) + " ms at " + std::to_string(run.echoConnections);
}

// Decimal megabytes from KiB, the unit of the RSS limit: 300,000 KiB is 307.2 MB and so already
// over a limit of 300.
double MB(long kib) {
  return double(kib) * 1024.0 / 1e6;
}

// Binary megabytes, used for the PSS goals: 10,240 KiB is exactly 10 MiB. Mixing this up with MB
// shifts a figure by about 5 percent.
double MiBOf(long kib) {
  return double(kib) / 1024.0;
}

// "12.3 MiB (board 8.0, 2 helpers 4.3)"
std::string PssText(const ServerSample& s) {
  // The helpers' share is not sampled by itself but is what remains of the total after the board's
  // own part.
  return Fixed(MiBOf(s.pssKiB), 1) + " MiB (board " + Fixed(MiBOf(s.ownPssKiB), 1) + ", " +
         std::to_string(s.children) + " helper" + (s.children == 1 ? "" : "s") + " " +
         Fixed(MiBOf(s.pssKiB - s.ownPssKiB), 1) + ")";
}

std::string Cell(const std::string& text) {
  return text.empty() ? "-" : text;
}

}  // namespace

std::vector<GoalRow> LoginGoals(const RunReport& run) {
  const std::string goal = "Login of " + std::to_string(run.callers) +
                           " callers at once: login p99 within 1.5x the wall time of as many bare "
                           "hashes on every processor";
  const std::string limit = "≤ " + Fixed(kLoginOverHashes, 1) + "x";
  const StepResult* login = FindStep(run, "login");
  const HashFigures& h = run.hashes;
  if (!login || login->ms.empty()) return {NotMeasured(goal, limit, "no caller logged in")};
  if (h.hashes == 0) return {NotMeasured(goal, limit, "bare hashes: " + h.error)};
  const double p99 = SpreadOf(login->ms).p99;
  // The floor is the measured wall time of the hashes. The sum in its text is only for comparison,
  // the time perfect sharing would take: 1000 hashes of 20 ms on 8 threads give 2500 ms.
  GoalRow row =
      Ratio(goal, p99, "login p99 " + Ms(p99) + " ms" + Failed(*login), h.wallMs,
            std::to_string(h.hashes) + " hashes on " + std::to_string(h.threads) +
                " threads: " + Ms(h.wallMs) + " ms (one alone " + Ms(h.singleMs) + " ms; " +
                std::to_string(h.hashes) + " x " + Ms(h.singleMs) + " / " +
                std::to_string(h.threads) + " = " + Ms(h.singleMs * h.hashes / h.threads) + " ms)",
            kLoginOverHashes, true);
  // The p99 leaves out callers that failed, so a run which lost its slowest logins could look
  // good. This also turns a row without a floor into a missed goal.
  if (login->Failed() > 0) row.met = false;
  return {row};
}

std::vector<GoalRow> BurstGoals(const RunReport& run) {
  const std::string n = std::to_string(run.callers);
  const StepResult* connect = FindStep(run, "connect");
  GoalRow banner;
  banner.goal = "Burst of " + n + " connects: every caller gets the welcome banner";
  banner.limit = "0 failed";
  banner.floor = "-";
  const std::string ratioGoal =
      "Burst of " + n + " connects: connect p99 under 10x the bare echo p99";
  if (!connect)
    return {NotMeasured(banner.goal, banner.limit, "no connect step"),
            NotMeasured(ratioGoal, "< 10x", "no connect step")};
  banner.measured =
      std::to_string(connect->ms.size()) + " of " + n + " prompted" + Failed(*connect);
  // Both tests are needed: no failures alone would also hold if fewer callers than planned had
  // taken part.
  banner.met = connect->Failed() == 0 && int(connect->ms.size()) == run.callers;
  if (connect->ms.empty()) return {banner, NotMeasured(ratioGoal, "< 10x", "no caller connected")};
  const double p99 = SpreadOf(connect->ms).p99;
  // Failed connects do not change this verdict; the banner row carries them. The limit is strict
  // here, unlike that of the command goals.
  return {banner, Ratio(ratioGoal, p99, "connect p99 " + Ms(p99) + " ms", EchoP99(run),
                        EchoText(run), kConnectOverEcho, false)};
}

namespace {

// A command step's p99 beside the bare echo, within limit times; note, given
// the step, adds to what was measured. A failed caller fails the goal.
GoalRow CommandGoal(const RunReport& run, const char* stepName, const std::string& goal,
                    double limit, const std::function<std::string(const StepResult&)>& note) {
  const std::string limitText = "≤ " + Fixed(limit, 0) + "x";
  const StepResult* step = FindStep(run, stepName);
  if (!step || step->ms.empty()) return NotMeasured(goal, limitText, "no caller finished it");
  const double p99 = SpreadOf(step->ms).p99;
  // The note is a std::function that may be empty, as when PromptGoals passes nullptr, so it is
  // tested before the call.
  GoalRow row = Ratio(
      goal, p99,
      std::string(stepName) + " p99 " + Ms(p99) + " ms" + Failed(*step) + (note ? note(*step) : ""),
      EchoP99(run), EchoText(run), limit, true);
  if (step->Failed() > 0) row.met = false;
  return row;
}

}  // namespace

std::vector<GoalRow> MixedGoals(const RunReport& run, const std::string& meanwhile) {
  const StepResult* logins = FindStep(run, meanwhile);
  // Counts the failed callers too, since they were also logging in while the commands ran.
  const int loggingIn = logins ? int(logins->ms.size()) + logins->Failed() : 0;
  double loginsEnd = 0;
  // The moment the last successful login ended: one begun at 5 ms that took 120 ms gives 125. It
  // relies on startMs and ms listing the same callers in the same order, and stays 0 without such
  // a step.
  for (size_t i = 0; logins && i < logins->ms.size(); ++i)
    loginsEnd = std::max(loginsEnd, logins->startMs[i] + logins->ms[i]);
  const auto overlap = [loginsEnd](const StepResult& step) {
    // Both times count from the release of their stage, so the comparison means something only
    // when the logins and the commands share a stage. A command begun at 90 ms counts against
    // logins ending at 125, one begun at 130 does not.
    const long during = std::count_if(step.startMs.begin(), step.startMs.end(),
                                      [loginsEnd](double at) { return at < loginsEnd; });
    return "; " + std::to_string(during) + " of " + std::to_string(step.ms.size()) +
           " began while they logged in";
  };
  const struct {
    const char* step;
    const char* label;
  } commands[] = {{"known", "k"}, {"who", "w"}, {"goto", "g"}, {"logoff", "logoff"}};
  // A goto is answered once the read time it stores is durable: beside the
  // echo, the bare group commit of that file shows what the file system
  // alone takes, and the p99's ratio to it.
  const auto gotoNote = [&run, &overlap](const StepResult& step) {
    // Begins with the overlap count, so the goto row says everything the other rows do before
    // adding the commit figure.
    std::string note = overlap(step);
    if (run.commit.callers > 0 && run.commit.wallMs > 0) {
      note += "; the room settings file " + std::to_string(run.commit.callers) +
              " gotos write, as one bare group commit: " + Ms(run.commit.wallMs) + " ms (" +
              Fixed(SpreadOf(step.ms).p99 / run.commit.wallMs, 2) + "x)";
    }
    return note;
  };
  std::vector<GoalRow> rows;
  for (const auto& c : commands) {
    // Compared as a std::string because == on two char pointers would compare addresses. The
    // std::function below gives both branches of the choice one type, which two different lambdas
    // do not have.
    const bool isGoto = std::string(c.step) == "goto";
    rows.push_back(
        CommandGoal(run, c.step,
                    std::string("`") + c.label + "` while " + std::to_string(loggingIn) +
                        " callers log in: p99 within 10x the bare echo p99",
                    kCommandOverEcho,
                    isGoto ? std::function<std::string(const StepResult&)>(gotoNote) : overlap));
  }
  return rows;
}

std::vector<GoalRow> PromptGoals(const RunReport& run) {
  // Twice the factor MixedGoals allows; the goal text below spells out 20x by itself, so the two
  // have to change together.
  constexpr double kPromptOverEcho = 20;
  const std::string n = std::to_string(run.callers);
  const struct {
    const char* step;
    const char* label;
  } commands[] = {{"known", "k"}, {"who", "w"}, {"goto", "g"}};
  std::vector<GoalRow> rows;
  for (const auto& c : commands) {
    rows.push_back(CommandGoal(
        run, c.step,
        n + " active callers: the prompt after `" + c.label + "`, p99 within 20x the bare echo p99",
        kPromptOverEcho, nullptr));
  }
  return rows;
}

std::vector<GoalRow> PeerGoals(const RunReport& run, int grown) {
  constexpr double kPeerOverEcho = 20;
  const std::string n = std::to_string(run.callers);
  std::vector<GoalRow> rows;
  // The second and third post are the same action, a key at the more prompt, so their times are
  // pooled into one p99. The first post is left out, as its key starts the listing.
  const struct {
    const char* label;
    std::vector<const char*> steps;
  } timed[] = {{"next post shown", {"next post shown", "third post shown"}},
               {"post saved", {"post saved"}}};
  for (const auto& t : timed) {
    const std::string goal = std::string("Peer session, ") + n + " callers: \"" + t.label +
                             "\" p99 within 20x the bare echo p99";
    std::vector<double> ms;
    int failed = 0;
    for (const char* name : t.steps) {
      const StepResult* step = FindStep(run, name);
      // A step the run did not have adds nothing; if none of them is there, ms stays empty and the
      // row becomes "not measured".
      if (!step) continue;
      ms.insert(ms.end(), step->ms.begin(), step->ms.end());
      failed += step->Failed();
    }
    if (ms.empty()) {
      rows.push_back(NotMeasured(goal, "≤ 20x", "no caller finished it"));
      continue;
    }
    const double p99 = SpreadOf(ms).p99;
    std::string measured = std::string(t.label) + " p99 " + Ms(p99) + " ms";
    // What the saves cost the file system alone, for the reader's scale.
    if (t.steps.front() == std::string("post saved") && run.commit.callers > 0) {
      measured +=
          " (the same " + std::to_string(run.commit.callers) +
          " posts and accounts written durably as one bare group commit: " + Ms(run.commit.wallMs) +
          " ms)";
    }
    GoalRow row = Ratio(goal, p99, measured, EchoP99(run), EchoText(run), kPeerOverEcho, true);
    if (failed > 0) row.met = false;
    rows.push_back(row);
  }
  const StepResult* saved = FindStep(run, "post saved");
  const int acknowledged = saved ? int(saved->ms.size()) : 0;
  const int unanswered = saved ? saved->Failed() : 0;
  GoalRow ledger;
  ledger.goal =
      "Peer session, " + n + " callers: every acknowledged post is in the room afterwards";
  ledger.floor = "-";
  ledger.limit = "all";
  // A negative growth stands for a count that could not be read, not for posts that disappeared.
  if (grown < 0) {
    ledger.why = "the room's message count could not be read";
  } else {
    ledger.measured =
        std::to_string(acknowledged) + " acknowledged, the room grew by " + std::to_string(grown);
    // A caller that failed may still have had its post stored before the answer was due, so the
    // growth may exceed the acknowledged posts by up to that many. With 98 acknowledged and 2
    // unanswered, 98 to 100 meets the goal; 97 means a lost post and 101 one that nobody accounts
    // for.
    ledger.met = grown >= acknowledged && grown <= acknowledged + unanswered;
  }
  rows.push_back(ledger);
  return rows;
}

std::vector<GoalRow> IdleGoals(const IdleReport& idle) {
  const std::string n = std::to_string(idle.idle);
  const std::string rssGoal = n + " idle callers at the first prompt: board RSS with them online";
  const std::string newcomerGoal =
      "A newcomer's connect + login with " + n + " idle online, against with none";
  const std::string settleGoal =
      "Threads and descriptors back to their start after the " + n + " leave";
  const std::string rssLimit = "< " + Fixed(kIdleRssMB, 0) + " MB";
  const std::string newcomerLimit = "≤ " + Fixed(kNewcomerOverAlone, 1) + "x";
  const std::string settleLimit = "≤ " + Fixed(kSettleSeconds, 0) + " s";
  const std::string memoryGoal = "Board RSS " + std::to_string(kLastReading.count()) +
                                 " s after the " + n + " leave, against its start";
  const std::string memoryLimit = "≤ " + Fixed(kLaterOverStart, 1) + "x";
  // Without a run, the same four goals come back in the same order as below, each with the reason.
  if (!idle.ran) {
    const std::string why = idle.capacity.shortfall.empty() ? "not run" : idle.capacity.shortfall;
    return {NotMeasured(rssGoal, rssLimit, why), NotMeasured(newcomerGoal, newcomerLimit, why),
            NotMeasured(settleGoal, settleLimit, why), NotMeasured(memoryGoal, memoryLimit, why)};
  }
  // Empty exactly when all the idle callers were online. It serves as text in two rows and as a
  // flag in the newcomer verdict.
  const std::string online =
      idle.online == idle.idle ? "" : " (only " + std::to_string(idle.online) + " online)";
  std::vector<GoalRow> rows;
  GoalRow rss;
  rss.goal = rssGoal;
  const double mb = MB(idle.crowded.rssKiB);
  rss.measured = Fixed(mb, 1) + " MB" + online;
  rss.floor = Fixed(MB(idle.start.rssKiB), 1) + " MB before they came";
  rss.limit = rssLimit;
  // The test for more than 0 keeps an empty reading from passing as 0 MB, and with callers missing
  // the memory figure would be for a smaller crowd than the goal names.
  rss.met = idle.online == idle.idle && idle.crowded.rssKiB > 0 && mb < kIdleRssMB;
  rows.push_back(rss);

  if (idle.besideMs.empty() || idle.aloneMs.empty()) {
    rows.push_back(NotMeasured(newcomerGoal, newcomerLimit, "a newcomer could not log in"));
  } else {
    // Medians, so that a single slow login does not decide the ratio.
    const double beside = Median(idle.besideMs), alone = Median(idle.aloneMs);
    const std::string of = " ms (median of " + std::to_string(idle.besideMs.size()) + ")";
    GoalRow row =
        Ratio(newcomerGoal, beside, Ms(beside) + of + online, alone,
              Ms(alone) + " ms with none (median of " + std::to_string(idle.aloneMs.size()) + ")",
              kNewcomerOverAlone, true);
    // A good median is not enough: one failed newcomer, or idle callers missing from the crowd,
    // fails the goal.
    if (!idle.newcomerFailures.empty() || !online.empty()) row.met = false;
    rows.push_back(row);
  }

  GoalRow settle;
  settle.goal = settleGoal;
  settle.measured = (idle.left.settled ? "" : "not within ") + Fixed(idle.left.seconds, 1) +
                    " s (threads " + std::to_string(idle.crowded.threads) + " → " +
                    std::to_string(idle.left.sample.threads) + ", descriptors " +
                    std::to_string(idle.crowded.descriptors) + " → " +
                    std::to_string(idle.left.sample.descriptors) + ")";
  settle.floor = "start: " + std::to_string(idle.start.threads) + " threads, " +
                 std::to_string(idle.start.descriptors) + " descriptors";
  settle.limit = settleLimit;
  // Checks the time as well as the flag, so the goal's limit holds even if the wait before it was
  // allowed to run longer.
  settle.met = idle.left.settled && idle.left.seconds <= kSettleSeconds;
  rows.push_back(settle);

  // A reading of 0 would give a ratio of 0 and pass, so it is treated as no reading. The peak is
  // shown in the text but not judged.
  if (!idle.later.valid || idle.later.rssKiB <= 0) {
    rows.push_back(NotMeasured(memoryGoal, memoryLimit, "the board could not be read"));
  } else {
    const double later = MB(idle.later.rssKiB), start = MB(idle.start.rssKiB);
    rows.push_back(Ratio(memoryGoal, later,
                         Fixed(later, 1) + " MB at " + Fixed(idle.laterSeconds, 1) + " s (peak " +
                             Fixed(MB(idle.later.peakRssKiB), 1) + " MB)",
                         start, Fixed(start, 1) + " MB at the start", kLaterOverStart, true));
  }
  return rows;
}

std::vector<GoalRow> EmptyMemoryGoals(const RunReport& run) {
  const std::string goal = "Empty board, board and helpers: PSS";
  const std::string limit = "≤ " + Fixed(kEmptyPssMiB, 0) + " MiB";
  // The sample from before the accounts were made, when no login had yet called for helpers. A
  // negative PSS marks a figure that could not be read.
  const ServerSample& empty = run.beforeAccounts;
  if (!empty.valid || empty.pssKiB < 0)
    return {NotMeasured(goal, limit, "the board could not be read")};
  GoalRow row;
  row.goal = goal;
  row.measured = PssText(empty);
  row.floor = "-";
  row.limit = limit;
  row.met = MiBOf(empty.pssKiB) <= kEmptyPssMiB;
  return {row};
}

std::vector<GoalRow> OnlineMemoryGoals(const RunReport& run, int processors) {
  const std::string goal = std::to_string(run.callers) +
                           " idle callers logged in, board and helpers: PSS, against the board "
                           "with a helper of its own program per processor";
  const std::string limit = "≤ 1.0x";
  const StepResult* login = FindStep(run, "login");
  // The index is checked against the samples before it is used below. The login step is required
  // too, because its failures decide the verdict.
  if (!run.HaveServer() || run.onlineSample >= run.samples.size() || !login)
    return {NotMeasured(goal, limit, "the board could not be read")};
  const ServerSample& online = run.samples[run.onlineSample];
  if (online.pssKiB < 0) return {NotMeasured(goal, limit, "the board could not be read")};
  if (run.boardProgramHelpersKiB < 0)
    return {NotMeasured(goal, limit, "the board's program could not be run as helpers")};
  // The board's own share stands on both sides, so the ratio differs from 1 only through the
  // helpers. With a board of 40 MiB, helpers of 8 and 20 for its own program as helpers, it is 48
  // / 60 = 0.8.
  const double kept = MiBOf(online.ownPssKiB) + MiBOf(run.boardProgramHelpersKiB);
  GoalRow row = Ratio(goal, MiBOf(online.pssKiB), PssText(online) + Failed(*login), kept,
                      Fixed(kept, 1) + " MiB: the board " + Fixed(MiBOf(online.ownPssKiB), 1) +
                          ", " + std::to_string(processors) + " of its own program as helpers " +
                          Fixed(MiBOf(run.boardProgramHelpersKiB), 1),
                      1.0, true);
  if (login->Failed() > 0) row.met = false;
  return {row};
}

bool AppendGoalRows(const std::string& path, const std::vector<GoalRow>& rows) {
  struct stat info {};
  // Has to come before fopen, which creates a missing file. An existing file with content already
  // has its heading, so later runs add only rows to the same table.
  const bool fresh = stat(path.c_str(), &info) != 0 || info.st_size == 0;
  std::FILE* out = path == "-" ? stdout : std::fopen(path.c_str(), "a");
  if (!out) return false;
  if (fresh || path == "-") {
    std::fprintf(out,
                 "| goal | measured | floor | ratio | limit | met |\n"
                 "|---|---|---|---:|---|---|\n");
  }
  for (const GoalRow& row : rows) {
    // Three outcomes: no verdict, met, missed. The first prints the reason from why.
    const std::string met = !row.met ? "not measured: " + row.why : *row.met ? "yes" : "**no**";
    // The temporary strings behind these c_str() calls live until fprintf returns, so they must
    // stay inside the call.
    std::fprintf(out, "| %s | %s | %s | %s | %s | %s |\n", row.goal.c_str(),
                 Cell(row.measured).c_str(), Cell(row.floor).c_str(),
                 row.ratio < 0 ? "-" : Fixed(row.ratio, 2).c_str(), row.limit.c_str(), met.c_str());
  }
  // Buffered rows may reach the disk only at fclose, so its result tells whether the write
  // succeeded; stdout is left open for the rest of the program.
  return out == stdout ? true : std::fclose(out) == 0;
}

}  // namespace load
