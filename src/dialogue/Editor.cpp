// Entering messages: the enter command, the line editor (text entry
// alternating with an editor command prompt) and the hand-over of a message
// to the storage.
#include <algorithm>
#include <cerrno>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "kit/Time.h"
#include "model/FileNames.h"
#include "protocol/Connection.h"
#include "protocol/Storage.h"

namespace {

using net::kMaxText;

const char* const kSavedInLobby =
    "\nThis room has been removed; your message was saved in the Lobby.\n";

// Keeps text within what a post file holds; true when it had to be cut.
bool CutToLimit(std::string& text) {
  if (text.size() <= kMaxText) return false;
  text.resize(kMaxText);
  return true;
}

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

void CUserThread::Post() {
  const bool mail = fCurrentRoom.GetRoomname() == model::kMailRoom;
  std::string addressee;
  if (mail) {
    SendString("\nEnter recipient: ");
    addressee = dialogue::TypedName(GetString(IO_NORMAL));
    if (!AccountExists(addressee)) {
      SendString("\nThere is no " + addressee +
                 " on the board.  You may want to check your spelling of the username.\n");
      return;
    }
  }
  SendString("\n\nEnter post below: \n\n");
  std::unique_ptr<CPost> post = GetPost(fCurrentRoom.GetRoomname());
  if (!post) return;
  // Mail goes to its addressee, a twit's mail too.
  if (mail) post->SetToUser(addressee);
  PostAndRecord(*post);
}

int CUserThread::SendPost(const CPost& post) {
  kit::Message add(storage::kAddPost);
  add.AddLent(storage::kFieldPost, post);
  add.AddLent(storage::kFieldRoom, fCurrentRoom);
  if (const int status = StatusOf(PostToStorageThread(std::move(add))); status != 0) return status;
  kit::Message before(storage::kGetPost);
  before.AddString(storage::kFieldUsername, fUser.GetUsername());
  before.AddString(storage::kFieldRoomname, fCurrentRoom.GetRoomname());
  before.AddInt64(storage::kFieldTime, post.GetBigTime());
  before.AddInt16(storage::kFieldDir, storage::kDirReverse);
  std::unique_ptr<CPost> previous =
      PostToStorageThread(std::move(before)).TakeOwned<CPost>(storage::kFieldPost);
  // A caller who had read everything before it has read their own message
  // too, once the room's read state is stored at the next goto.
  if (previous && previous->GetBigTime() == fReadTime) SetReadTime(post.GetBigTime());
  return 0;
}

void CUserThread::PostAndRecord(const CPost& post) {
  int status = SendPost(post);
  // The sysop renamed or removed the room while the caller was typing:
  // what was typed is kept all the same.
  const bool removed = status == ENOENT && !FollowCurrentRoom();
  if (status == ENOENT) status = SendPost(post);
  if (status != 0) {
    SendString("\nYour message could not be saved. Please tell your sysop.\n");
    return;
  }
  if (removed) SendString(kSavedInLobby);
  const CUser before = fUser;
  fUser.Posted(int(post.GetPost().size()), post.GetTime());
  SaveUserOrRestore(before,
                    "\nYour message was saved, but your post count could not be. Please tell your "
                    "sysop.\n");
}

std::unique_ptr<CPost> CUserThread::GetPost(const std::string& title) {
  auto post = std::make_unique<CPost>(0);
  post->SetUsername(fUser.GetUsername());
  std::string text;
  bool typing = true;
  const std::string tooLong =
      "\nMessage is too long; it has been cut to " + std::to_string(kMaxText) + " characters.\n";
  // Replacements could grow the text past what a post file holds; it is cut
  // there, the caller told, rather than lost on saving.
  auto keepToLimit = [this, &text, &tooLong] {
    if (CutToLimit(text)) SendString(tooLong);
  };
  for (;;) {
    if (typing) {
      // Typing stops at the limit: the connection drops the keys past it
      // (they are neither text nor commands) and tells the caller.
      text += GetText(kMaxText - std::min(text.size(), kMaxText), tooLong);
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
          keepToLimit();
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
