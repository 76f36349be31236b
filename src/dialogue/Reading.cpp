// Reading messages: new, forward, reverse and old, one message per request.
#include <limits>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "model/FileNames.h"
#include "protocol/Storage.h"

namespace {

using dialogue::FilterEscapes;

// Later than every post time: the start of a reverse read.
constexpr int64_t kAfterEveryPost = 9999999999999999;

// A time one microsecond on (or back), held to the int64 range: read times
// and post times come from files.
int64_t Later(int64_t time) {
  return time == std::numeric_limits<int64_t>::max() ? time : time + 1;
}
int64_t Earlier(int64_t time) {
  return time == std::numeric_limits<int64_t>::min() ? time : time - 1;
}

}  // namespace

std::string CUserThread::FormatPost(const CPost& post) const {
  std::string text = "\n  " + post.GetTime() + "  From " + FilterEscapes(post.GetUsername());
  if (fCurrentRoom.GetRoomname() == model::kMailRoom) {
    const std::string to = post.GetToUser();
    text += " To " + (to.empty() ? std::string("Entire Board") : FilterEscapes(to));
  }
  return text + "\n" + FilterEscapes(post.GetPost());
}

void CUserThread::ReadPosts(char direction) {
  // Asks for the message after (or before) time, as the direction reads.
  auto fetch = [this](int64_t time, char dir) {
    kit::Message request(storage::kGetPost);
    request.AddString(storage::kFieldUsername, fUser.GetUsername());
    request.AddString(storage::kFieldRoomname, fCurrentRoom.GetRoomname());
    request.AddInt64(storage::kFieldTime, time);
    request.AddInt16(storage::kFieldDir, int16_t(dir));
    return PostToStorageThread(std::move(request)).TakeOwned<CPost>(storage::kFieldPost);
  };
  const int64_t stored = fCurrentRoom.GetNameTime(fUser.GetUsername());
  int64_t position;
  switch (direction) {
    case 'n': {
      // The newest message already read is shown again first.
      std::unique_ptr<CPost> lastRead = fetch(Later(stored), 'r');
      position = lastRead ? Earlier(lastRead->GetBigTime()) : stored;
      break;
    }
    case 'f':
      position = 0;
      break;
    case 'r':
      position = kAfterEveryPost;
      break;
    case 'o':
      position = Later(stored);
      break;
    case '\0':
      SendString("?\n  No read direction specified!");
      return;
    default:
      SendString("?\n  Invalid read direction specified!");
      return;
  }
  for (;;) {
    std::unique_ptr<CPost> post = fetch(position, direction);
    if (!post) return;
    const bool goOn = SendString(FormatPost(*post));
    position = post->GetBigTime();
    // A message cut short at the more prompt has been shown: it counts.
    if (direction == 'n' && position > fReadTime) fReadTime = position;
    // Stopped at the more prompt: not one request more.
    if (!goOn) return;
  }
}
