// kit::Status: how a failure is told to whoever asked, in every layer below
// the dialogue.
//
// A status is ok, or a failure carrying the errno it came with (0 when no
// errno applies, as for a refused option) and what failed: a short context,
// the step or the operation and its path ("rename", "bind",
// "cannot read the SSH host key /x/key"). An ok status holds nothing and
// allocates nothing; a failure's state is shared by its copies and never
// changes. A function whose whole answer is whether it worked returns a
// Status; one that returns a value as well (a descriptor, an endpoint, a
// record's bool) takes a `kit::Status*` that receives the failure when
// given and is left alone on success.
// The wire keeps its own form: a reply's "Status" field is the errno alone
// (storage::WireStatus converts). Safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kit {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() noexcept = default;

  static Status Ok() noexcept { return Status(); }
  // A failure with errno code (0 when there is none) and what failed.
  static Status Error(int code, std::string_view context);
  // A failure with the calling thread's errno as it is now.
  static Status FromErrno(std::string_view context);

  bool ok() const noexcept { return fState == nullptr; }
  // The errno; 0 when ok or when the failure has none.
  int code() const noexcept { return fState ? fState->code : 0; }
  // What failed; "" when ok.
  const std::string& context() const noexcept;
  // The text the logs print: "context: strerror(code)", the context alone
  // when there is no errno, strerror alone when there is no context; "OK"
  // when ok.
  std::string ToString() const;
  // Marks a failure that is deliberately not acted on (it was logged where
  // it happened, and nobody waits for its cause).
  void IgnoreError() const noexcept {}

 private:
  struct State {
    int code;
    std::string context;
  };
  explicit Status(std::shared_ptr<const State> state) : fState(std::move(state)) {}

  std::shared_ptr<const State> fState;  // null: ok
};

}  // namespace kit
