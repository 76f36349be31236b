// The shipped texts and their installer: over a first run's placeholders
// only, never over a text the sysop wrote; and help/help, which must name
// every command of the prompt's table and fit a caller's 80 columns.
#include "console/TextInstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "kit/Files.h"
#include "model/FileNames.h"
#include "model/Texts.h"
#include "protocol/Commands.h"
#include "protocol/Storage.h"
#include "storage/SettingsStore.h"
#include "support/TempDir.h"

namespace {

using console::InstalledText;
using Outcome = InstalledText::Outcome;

// A read failure is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with whatever was read.
std::string Read(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(kit::ReadWholeFile(path, &bytes)) << path;
  return bytes;
}

// Creates missing parent folders, so a path such as help/rooms works in an empty directory. Binary
// mode keeps "\r\n" as written, and the temporary stream closes at the end of the statement, so a
// following Read sees all the bytes.
void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A data directory as the first start lays it out.
void LayOut(kit::DataDir& dir) {
  // A failed ASSERT below leaves only this helper; the calling test still continues.
  storage::SettingsStore store(dir);
  kit::Message load(storage::kSerialize);
  load.AddInt16(storage::kFieldMode, storage::kModeRead);
  ASSERT_EQ(store.Serialize(load)->FindInt32(storage::kFieldStatus), 0);
}

// Keys the results by file name so that tests need not depend on their order; of two entries for
// one file, the last would win. It also checks that a bad status and kFailed go together.
std::map<std::string, Outcome> Outcomes(const std::vector<InstalledText>& installed) {
  std::map<std::string, Outcome> outcomes;
  for (const InstalledText& text : installed) {
    EXPECT_EQ(text.status.ok(), text.outcome != Outcome::kFailed) << text.file;
    outcomes[text.file] = text.outcome;
  }
  return outcomes;
}

TEST(TextInstallerTest, ReplacesPlaceholdersAndMissingTextsAndKeepsTheSysops) {
  kit::TempDir data, source;
  kit::DataDir dir(data.Path());
  LayOut(dir);
  const std::string edited = "Welcome to Fred's board.\r\n";
  Write(data / "banners/welcome", edited);
  // A placeholder of the first run's form, one byte short, is a text of the
  // sysop's.
  std::string trimmed = model::PlaceholderText("help/about");
  // One byte less is enough to count as edited, so a placeholder has to be recognised by its whole
  // text and not by how it begins.
  trimmed.pop_back();
  Write(data / "help/about", trimmed);
  const std::string about = Read(data / "help/about");
  struct {
    const char* file;
    const char* shipped;
    Outcome outcome;
  } cases[] = {
      {"banners/goodbye", "So long.\n", Outcome::kInstalled},  // placeholder
      {"banners/welcome", "Hello.\n", Outcome::kKept},         // edited
      {"help/about", "About.\n", Outcome::kKept},              // almost a placeholder
      {"help/help", "Keys.\n", Outcome::kInstalled},           // placeholder
      {"help/rooms", "Rooms.\n", Outcome::kInstalled},         // missing
  };
  // The source holds a text for all five cases, including the two that must be kept, so keeping is
  // a decision and not a lack of something to copy.
  for (const auto& c : cases) Write(source / c.file, c.shipped);

  std::map<std::string, Outcome> expected;
  for (const auto& c : cases) expected[c.file] = c.outcome;
  // Map equality fails on a wrong outcome, on a file left out and on a file reported beyond these
  // five.
  EXPECT_EQ(Outcomes(console::InstallTexts(dir, source.Path())), expected);

  EXPECT_EQ(Read(data / "banners/goodbye"), "So long.\n");
  EXPECT_EQ(Read(data / "banners/welcome"), edited);
  EXPECT_EQ(Read(data / "help/about"), about);
  EXPECT_EQ(Read(data / "help/help"), "Keys.\n");
  EXPECT_EQ(Read(data / "help/rooms"), "Rooms.\n");

  // Once installed, the texts are the sysop's: a second run keeps them all.
  Write(source / "help/help", "Other keys.\n");
  for (const auto& [file, outcome] : Outcomes(console::InstallTexts(dir, source.Path()))) {
    EXPECT_EQ(outcome, Outcome::kKept) << file;
  }
  // The source now says "Other keys.", so finding "Keys." shows that the kept file was not
  // rewritten.
  EXPECT_EQ(Read(data / "help/help"), "Keys.\n");
}

TEST(TextInstallerTest, ASourceWithoutTheFoldersFailsAndChangesNothing) {
  kit::TempDir data, source;
  kit::DataDir dir(data.Path());
  LayOut(dir);
  // With the source missing there are no files to report, so each of the two folders stands as one
  // failed entry under its own name.
  std::map<std::string, Outcome> expected = {{model::kBannersFolder, Outcome::kFailed},
                                             {model::kHelpFolder, Outcome::kFailed}};
  EXPECT_EQ(Outcomes(console::InstallTexts(dir, source / "missing")), expected);
  // The first-run placeholders must all still be there, byte for byte.
  for (const std::string& file : model::FirstRunTextFiles()) {
    EXPECT_EQ(Read(data / file), model::PlaceholderText(file)) << file;
  }
}

// The texts shipped in share/tarn/texts.
TEST(ShippedTextsTest, InstallIntoAFreshBoardAndFitEightyColumns) {
  kit::TempDir data;
  kit::DataDir dir(data.Path());
  LayOut(dir);
  const std::vector<InstalledText> installed = console::InstallTexts(dir, TARN_TEXTS_DIR);
  // An empty result would let the loop below pass without checking anything.
  ASSERT_FALSE(installed.empty());
  for (const InstalledText& text : installed) {
    EXPECT_EQ(text.outcome, Outcome::kInstalled) << text.file;
    const std::string bytes = Read(data / text.file);
    EXPECT_EQ(bytes, Read(std::string(TARN_TEXTS_DIR) + "/" + text.file));
    EXPECT_TRUE(bytes.ends_with("\n")) << text.file;
    // The board wraps a line at the caller's width less one.
    std::istringstream lines(bytes);
    // getline drops the "\n", so 79 is the visible length: 80 columns less one. The size counts
    // bytes, so a character of several bytes uses up more than its one column. Tabs are refused
    // because their width depends on the column they start in.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 79u) << text.file << ": " << line;
      EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << text.file << ": " << line;
    }
  }
  // The loop above sees only texts that were installed. A banner absent from the source would slip
  // past it and leave its placeholder in place, which this catches.
  for (const char* banner : {model::kWelcomeBanner, model::kGoodbyeBanner}) {
    EXPECT_NE(Read(data / model::BannerFileName(banner)),
              model::PlaceholderText(model::BannerFileName(banner)));
  }
}

TEST(ShippedTextsTest, HelpNamesEveryCommandAndEveryTopic) {
  const std::string help = Read(std::string(TARN_TEXTS_DIR) + "/help/help");
  std::istringstream in(help);
  std::set<std::string> words;
  // Words are split at white space alone, so a command must stand by itself in the help: "who,"
  // with a comma would not count as "who". A command line containing a blank could not match at
  // all.
  for (std::string word; in >> word;) words.insert(word);
  for (const commands::Command& command : commands::kCommands) {
    EXPECT_TRUE(words.contains(std::string(command.line))) << command.line;
  }
  for (const std::string& topic : kit::ListDirectory(std::string(TARN_TEXTS_DIR) + "/help")) {
    // The help text is the list of topics and need not name itself.
    if (topic != model::kHelpTopic) {
      EXPECT_TRUE(words.contains(topic)) << topic;
    }
  }
}

}  // namespace
