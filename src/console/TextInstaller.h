// Installs the board's written banners and help topics (shipped in
// share/tarn/texts, laid out as the data directory's banners/ and help/)
// into a data directory, over the first run's placeholders only: a text the
// sysop wrote is never overwritten.
//
// Any thread; writes through the given DataDir, which must not be bound to
// another thread. The board reads its texts afresh for every caller, so a
// running board shows what was installed at once.
#pragma once

#include <string>
#include <vector>

#include "kit/DataDir.h"
#include "kit/Status.h"

namespace console {

// What became of one shipped text.
struct InstalledText {
  enum class Outcome {
    kInstalled,  // the data directory's file was missing or a placeholder
    kKept,       // the data directory's file is the sysop's: left alone
    kFailed,     // could not be read or written: status says why
  };
  std::string file;  // relative to either root: "help/rooms"; a folder
                     // ("help") when that shipped folder cannot be read
  Outcome outcome;
  kit::Status status;  // ok unless kFailed
};

// Copies each file of source's banners/ and help/ into dir's folder of the
// same name where dir's file is missing or holds exactly the placeholder a
// first run writes for it (model::PlaceholderText); creates those folders
// when missing. Answers one entry per shipped file, banners first, each
// folder in byte order; a failure is logged once and stops nothing else.
std::vector<InstalledText> InstallTexts(kit::DataDir& dir, const std::string& source);

}  // namespace console
