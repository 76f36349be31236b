/*
 * Names the text files of a first run and builds the filler for each.
 */
#include "model/Texts.h"

#include "model/FileNames.h"

namespace model {

std::vector<std::string> FirstRunTextFiles() {
  return {BannerFileName(kWelcomeBanner), BannerFileName(kGoodbyeBanner), HelpFileName(kHelpTopic),
          HelpFileName(kAboutTopic)};
}

std::string PlaceholderText(std::string_view relative) {
  std::string text = "If you can read this, please yell at your sysop to edit the ";
  text.append(relative);
  text += " file.";
  // Added as a char, the NUL becomes part of the string and counts in its size.
  text += '\0';
  return text;
}

}  // namespace model
