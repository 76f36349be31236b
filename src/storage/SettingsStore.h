// The three board settings (more prompt, Fortress mode, max posts), their
// file "TarnSettingsFile" and the first-run layout of the data directory.
//
// Settings file, little-endian, no gaps: more prompt (counted string),
// Fortress mode (1 byte, 1 = on), max posts (int32); 18 bytes with the
// default prompt "< MORE >".
//
// The settings live only in memory between a load and a save: the set
// requests change the copy here, and a 'seri' save writes it. Storage looper
// only.
#pragma once

#include <cstdint>
#include <string>

#include "kit/DataDir.h"
#include "storage/Store.h"

namespace storage {

class SettingsStore {
 public:
  // dir must outlive the store. The settings start as "", off and 50.
  explicit SettingsStore(kit::DataDir& dir) : fDir(dir) {}

  // 'seri'. Load: reads the settings file. When there is none, lays out what
  // is missing of the data directory (never replacing an existing text or
  // room), sets the prompt to "< MORE >" and writes the settings file, so the
  // next start loads instead of laying out again. A file that is short, holds
  // a prompt count outside 0..9999 or cannot be read keeps the settings as
  // they were, leaves the file alone and fails; a max posts of 0 or less
  // keeps the max posts as it was. A data directory that has lost one of its
  // folders or first rooms gets what is missing laid out again (logged).
  // Save: writes the settings, first laying out the data directory when it
  // does not exist. Either answers "Status" and, on failure, "Error": one
  // line naming the file and what is wrong.
  Reply Serialize(const kit::Message& request);
  Reply GetFortressMode(const kit::Message& request);
  Reply SetFortressMode(const kit::Message& request);
  Reply GetMaxPosts(const kit::Message& request);
  // Values of 0 or less change nothing.
  Reply SetMaxPosts(const kit::Message& request);
  Reply GetMorePrompt(const kit::Message& request);
  Reply UpdateMorePrompt(const kit::Message& request);

  int32_t MaxPosts() const { return fMaxPosts; }

 private:
  // How a load, save or layout ended, in the reply's wire form: status 0,
  // or an errno with the "Error" line saying what failed.
  struct Outcome {
    int status = 0;
    std::string error;
  };
  // The outcome of a failure: its wire status, and the line "what (cause)".
  static Outcome Failed(const std::string& what, const kit::Status& failure);

  Outcome Load();
  Outcome Save();
  // Writes the settings file (a failure is logged by the data directory).
  Outcome WriteSettings();
  // The first-run layout, creating only what is missing; the outcome of the
  // first step that failed, every step being tried.
  Outcome LayOut();
  // The first folder (or "first two rooms") a laid-out board has and this
  // one lacks; null when nothing is missing.
  const char* MissingPart() const;
  // Each fails with the failed write's status.
  kit::Status WriteTextIfMissing(const std::string& relative, const std::string& text);
  kit::Status WriteRoomIfMissing(const std::string& name, const std::string& information);

  kit::DataDir& fDir;
  std::string fMorePrompt;
  bool fFortressMode = false;
  int32_t fMaxPosts = 50;
};

}  // namespace storage
