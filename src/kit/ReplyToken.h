// The return address of a synchronous request (internal to the kit).
//
// The sender waits on a ReplyState; the request and its copies share one
// ReplyToken. The first answer completes the state; when the last copy of an
// unanswered request is destroyed, the token completes it with an empty reply,
// so no sender waits for ever.
#pragma once

#include <memory>

#include "kit/Message.h"
#include "kit/Thread.h"

namespace kit {

struct ReplyState : WaitPoint, std::enable_shared_from_this<ReplyState> {
  bool done GUARDED_BY(mutex) = false;
  bool answered GUARDED_BY(mutex) = false;
  Message reply GUARDED_BY(mutex);

  // Stores the reply and wakes the sender; false if already done.
  bool Complete(Message message, bool isAnswer);
};

class ReplyToken {
 public:
  explicit ReplyToken(std::shared_ptr<ReplyState> state) : fState(std::move(state)) {}
  ~ReplyToken() { fState->Complete(Message(), false); }
  ReplyToken(const ReplyToken&) = delete;
  ReplyToken& operator=(const ReplyToken&) = delete;

  bool Answer(Message reply) { return fState->Complete(std::move(reply), true); }
  bool IsWaiting() const;

 private:
  std::shared_ptr<ReplyState> fState;
};

}  // namespace kit
