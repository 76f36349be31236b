// Test support: a fresh data directory holding users/ and rooms/, with raw
// access to its files, and a fixed time zone for time texts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "support/TempDir.h"

namespace model_test {

class BoardDir {
 public:
  BoardDir() : fDir(fTemp.Path()) {
    EXPECT_EQ(mkdir(Path("users").c_str(), 0777), 0);
    EXPECT_EQ(mkdir(Path("rooms").c_str(), 0777), 0);
  }

  kit::DataDir& Dir() { return fDir; }
  std::string Path(const std::string& relative) const { return fDir.Path(relative); }

  // The file's bytes; "<missing>" when it cannot be read.
  std::string Read(const std::string& relative) const {
    std::string bytes;
    return kit::ReadWholeFile(Path(relative), &bytes) ? bytes : "<missing>";
  }
  void Write(const std::string& relative, const std::string& bytes) {
    ASSERT_TRUE(fDir.ReplaceFile(Path(relative), bytes).ok());
  }
  std::vector<std::string> List(const std::string& relative = "") const {
    return kit::ListDirectory(Path(relative));
  }

 private:
  kit::TempDir fTemp;
  kit::DataDir fDir;
};

// Every time text in these tests is for the fixed zone EST5 (UTC - 5 h, no
// daylight saving), whatever the machine's zone.
inline void UseFixedTimeZone() {
  setenv("TZ", "EST5", 1);
  tzset();
}

// Silences the log while a test provokes refused files on purpose.
class QuietLog {
 public:
  QuietLog() { kit::SetLogEnabled(false); }
  ~QuietLog() { kit::SetLogEnabled(true); }
};

}  // namespace model_test
