// System information: version, uptime and the board's totals.
#include <algorithm>

#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "protocol/Storage.h"

namespace {

// Only exactly 1 drops the plural "s", so zero reads "0 seconds".
std::string Counted(int64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

void CUserThread::SystemInformation() {
  std::string text = "\n\nTarn Version 1.0\n\nThis Tarn has been running for ";
  // The clock counts microseconds; the division drops the fraction. Each step below takes its unit
  // out of seconds: 93784 becomes 1 day, 2 hours, 3 minutes and 4 seconds.
  int64_t seconds = (kit::SystemTime() - fContext.startTime) / 1000000;
  const int64_t days = seconds / 86400;
  seconds -= days * 86400;
  const int64_t hours = seconds / 3600;
  seconds -= hours * 3600;
  const int64_t minutes = seconds / 60;
  seconds -= minutes * 60;
  // Zero units are left out, but seconds always end the sentence. The "and" hangs on the minutes,
  // so 3605 reads "1 hour, 5 seconds."
  if (days != 0) text += Counted(days, "day") + ", ";
  if (hours != 0) text += Counted(hours, "hour") + ", ";
  if (minutes != 0) text += Counted(minutes, "minute") + " and ";
  text += Counted(seconds, "second") + ".";

  // Counts entries by their line ends, so an empty list gives 0.
  auto lines = [](const std::string& list) { return std::count(list.begin(), list.end(), '\n'); };
  const std::string users = PostToStorageThread(kit::Message(storage::kGetUsersList))
                                .FindString(storage::kFieldTheUsersList);
  text += "\nThere are currently " + std::to_string(lines(users)) + " user accounts and ";
  const std::string rooms = PostToStorageThread(kit::Message(storage::kGetRoomsList))
                                .FindString(storage::kFieldTheRoomsList);
  text += std::to_string(lines(rooms)) + " rooms in total on the board.\n";
  SendString(text);
}
