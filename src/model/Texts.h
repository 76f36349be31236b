// The banners and help topics as a first run writes them: which ones, and
// the placeholder each holds until the sysop writes its text.
//
// Plain functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace model {

// The texts a first run writes, relative to the data directory's root:
// the welcome and goodbye banners and the help topics "help" and "about".
std::vector<std::string> FirstRunTextFiles();

// The bytes a first run writes into the text at relative ("banners/welcome"),
// naming the file the sysop should edit and ending with a NUL, as the board
// stores its texts.
std::string PlaceholderText(std::string_view relative);

}  // namespace model
