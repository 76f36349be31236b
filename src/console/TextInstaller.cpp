/*
 * Copies shipped texts into a data directory and records the outcome of each. InstallTexts walks
 * the two folders and calls InstallText for each name; both turn errors into entries through
 * Failed, which also logs them, so the loop goes on after a failure.
 */
#include "console/TextInstaller.h"

#include <cerrno>

#include "kit/Files.h"
#include "kit/Log.h"
#include "model/FileNames.h"
#include "model/Texts.h"

namespace console {

namespace {

// Far above any text worth showing a caller; a larger file is no text.
constexpr size_t kMaxTextSize = 1 << 20;

InstalledText Failed(std::string file, kit::Status status) {
  kit::Log("cannot install the text %s: %s", file.c_str(), status.ToString().c_str());
  return {std::move(file), InstalledText::Outcome::kFailed, std::move(status)};
}

InstalledText InstallText(kit::DataDir& dir, const std::string& source,
                          const std::string& relative) {
  std::string text;
  if (!kit::ReadWholeFile(kit::JoinPath(source, relative), &text, kMaxTextSize)) {
    return Failed(relative, kit::Status::Error(errno ? errno : EIO, "read " + source));
  }
  const std::string target = dir.Path(relative);
  std::string present;
  // Only an exact match with the placeholder lets an existing file be replaced. One that exists
  // but cannot be read counts as the sysop's and is kept.
  if (dir.Exists(target) && !(dir.ReadFile(target, &present, kMaxTextSize) &&
                              present == model::PlaceholderText(relative))) {
    return {relative, InstalledText::Outcome::kKept, {}};
  }
  if (kit::Status written = dir.ReplaceFile(target, text); !written.ok()) {
    return Failed(relative, written);
  }
  kit::Log("installed the text %s", relative.c_str());
  return {relative, InstalledText::Outcome::kInstalled, {}};
}

}  // namespace

std::vector<InstalledText> InstallTexts(kit::DataDir& dir, const std::string& source) {
  std::vector<InstalledText> installed;
  for (const char* folder : {model::kBannersFolder, model::kHelpFolder}) {
    // Tells a folder that cannot be listed from an empty one, which adds no entries.
    bool listed = false;
    std::vector<std::string> names = kit::ListDirectory(kit::JoinPath(source, folder), &listed);
    if (!listed) {
      installed.push_back(
          Failed(folder, kit::Status::Error(errno ? errno : ENOENT, "list " + source)));
      continue;
    }
    // When the folder cannot be made, one entry stands for all its files and the next folder is
    // still tried.
    if (kit::Status made = dir.CreateDirectories(dir.Path(folder)); !made.ok()) {
      installed.push_back(Failed(folder, made));
      continue;
    }
    for (const std::string& name : names) {
      installed.push_back(InstallText(dir, source, kit::JoinPath(folder, name)));
    }
  }
  return installed;
}

}  // namespace console
