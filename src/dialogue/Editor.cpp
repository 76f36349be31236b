// The line editor: text entry alternating with an editor command prompt.
#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "protocol/Connection.h"

namespace {

using net::kMaxText;

// Replaces the first (or every) occurrence of from by to, scanning left to
// right; inserted text is not searched again.
void Replace(std::string& text, const std::string& from, const std::string& to, bool all) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
    if (!all) return;
  }
}

}  // namespace

std::unique_ptr<CPost> CUserThread::GetPost(const std::string& title) {
  auto post = std::make_unique<CPost>(0);
  post->SetUsername(fUser.GetUsername());
  std::string text;
  bool typing = true;
  for (;;) {
    if (typing) {
      text += GetString(IO_TEXT);
      // Replacements and continued typing could grow the text past what a
      // post file holds; it is cut there rather than lost on saving.
      if (text.size() > kMaxText) text.resize(kMaxText);
      typing = false;
    }
    SendString("\n\n [");
    SendString(title);
    SendString("] entry command: ");
    const std::string command = GetString(IO_EDITCOMMAND);
    switch (command.empty() ? '\0' : command[0]) {
      case 's':
        post->SetPost(text);
        post->SetTime(kit::RealTimeClockUsecs());
        if (fUser.GetTwit()) post->SetToUser(fUser.GetUsername());
        return post;
      case 'a':
        return nullptr;
      case 'c':
        SendString("\n");
        if (!text.empty()) text.pop_back();
        SendString(text);
        typing = true;
        break;
      case 'p':
        SendString("\n");
        SendString(text);
        break;
      case 'r':
      case 'g': {
        const bool all = command[0] == 'g';
        SendString("\n\nEnter string to replace:");
        std::string from = GetString(IO_NORMAL);
        std::string to;
        if (!from.empty()) {
          SendString(std::string(all ? "\n\nReplace all occurences of \""
                                     : "\n\nReplace first occurence of \"") +
                     from + "\" with: ");
          to = GetString(IO_NORMAL);
        }
        if (from.empty() || to.empty()) {
          SendString("\nReplace was aborted.");
        } else {
          Replace(text, from, to, all);
          if (text.size() > kMaxText) text.resize(kMaxText);
        }
        break;
      }
      case '?':
      case '/':
        for (const char* line : {"\n\nPosting help:", "\n  (S)ave - Save the current message",
                                 "\n  (A)bort - Cancel the current message",
                                 "\n  (C)ontinue - pick up where you left off",
                                 "\n  (P)review - see how the message will look when posted",
                                 "\n  (R)eplace once - replace first instance of a string.",
                                 "\n  (G)lobal replace - replace all instances of a string.",
                                 "\n  (?)Help - this listing.\n"}) {
          SendString(line);
        }
        break;
      default:
        SendString("\n?\n");
    }
  }
}
