// The console window without a toolkit: the controls and their layout, the
// state of every control keyed by its view name, and the view interface the
// console thread hands that state to.
//
// Only the console thread changes a ConsoleModel; a view receives copies.
// Every change the console makes to a control raises that control's revision,
// so a view applies a control only when its revision moved: what the operator
// typed (recorded without a new revision) is never echoed back or
// overwritten by a snapshot older than the typing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace console {

// View names of the 24 controls.
inline constexpr const char* kOnlineUsers = "Online Users";
inline constexpr const char* kKickButton = "KickButton";
inline constexpr const char* kAllUsers = "All Users";
inline constexpr const char* kLoginField = "LoginField";
inline constexpr const char* kPasswordField = "PasswordField";
inline constexpr const char* kUserInfo = "UserInfo";
inline constexpr const char* kWidthField = "WidthField";
inline constexpr const char* kLengthField = "LengthField";
inline constexpr const char* kNewUserButton = "AllUsersNewUserButton";
inline constexpr const char* kDeleteUserButton = "DeleteUserButton";
inline constexpr const char* kLoggedInBox = "LoggedInBox";
inline constexpr const char* kNewUserNameField = "NewUserNameField";
inline constexpr const char* kTwitBox = "TwitBox";
inline constexpr const char* kApplyButton = "ApplyButton";
inline constexpr const char* kRevertButton = "RevertButton";
inline constexpr const char* kQuitButtonControl = "QuitButton";
inline constexpr const char* kFortressBox = "FortressBox";
inline constexpr const char* kMaxPosts = "MaxPosts";
inline constexpr const char* kRooms = "Rooms";
inline constexpr const char* kRoomNameField = "RoomNameField";
inline constexpr const char* kRoomInfo = "RoomInfo";
inline constexpr const char* kNewRoomButton = "NewRoomButton";
inline constexpr const char* kDeleteRoomButton = "DeleteRoomButton";
inline constexpr const char* kMoreName = "MoreName";

// The window.
inline constexpr const char* kWindowTitle = "Console";
inline constexpr int kWindowLeft = 50, kWindowTop = 50, kWindowRight = 650, kWindowBottom = 450;
inline constexpr int kBackgroundGrey = 216;

enum class ControlKind { kList, kButton, kCheckBox, kTextField, kHiddenField, kTextView };

// One control of the window. The frame is where it stands in the default
// 600 by 400 window (a right or bottom of -1: its preferred size at left,
// top); a toolkit's window may arrange the controls with its own layouts,
// as long as every text fits.
struct ControlLayout {
  const char* id;
  ControlKind kind;
  const char* label;  // button and box label, field label; "" for none
  int divider;        // width of a field's label part; 0: as the label needs
  int left, top, right, bottom;
  uint32_t code;           // the message the control sends; 0 for none
  const char* scrollName;  // the scrolling frame of a list; "" otherwise
};

// The controls in the order they are created.
const std::vector<ControlLayout>& Layout();

// The state of one control.
struct Control {
  std::vector<std::string> items;  // list items
  int32_t selected = -1;           // list selection; -1 for none
  std::string text;                // field or text view text
  std::string placeholder;         // shown while a field or text view is empty
  bool enabled = true;
  bool editable = true;  // text views: editable and selectable
  bool ticked = false;   // check boxes
  uint64_t revision = 0;

  bool SameState(const Control& other) const;
};

class ConsoleModel {
 public:
  // Every control of Layout() in its initial state.
  ConsoleModel();

  const Control& Get(const std::string& id) const;
  // For a change the console makes: the control's revision moves on.
  Control& Change(const std::string& id);
  // For what the operator did in the view: the state follows, the revision
  // stays, so the change is not sent back to the view.
  Control& Record(const std::string& id);

  const std::map<std::string, Control>& Controls() const { return fControls; }
  // Raised by every Change and every Record; lets the console tell whether
  // there is anything new to publish.
  uint64_t Version() const { return fRevision + fRecords; }

 private:
  std::map<std::string, Control> fControls;
  uint64_t fRevision = 0;
  uint64_t fRecords = 0;
};

// A modal alert: a name, a text and one or two buttons.
struct AlertRequest {
  std::string name;
  std::string text;
  std::vector<std::string> buttons;
};

// One action of the operator, as a view reports it: the control's message
// code and what it carries (see protocol/Console.h), or code 0 for an edit
// of the field, text view or box named by control.
struct Action {
  uint32_t code = 0;
  std::string control;  // the edited control's view name
  std::string text;
  bool ticked = false;
  int32_t selection = -1;
};
// Queues an action for the console; safe from any thread, never waits.
using ActionSink = std::function<void(const Action&)>;

// Where the console shows its state. Show and Alert come from the console
// thread only; an implementation must never wait on the console.
class ConsoleView {
 public:
  virtual ~ConsoleView();
  // Where the view sends the operator's actions; called once, by the
  // console's constructor, before any Show.
  virtual void Attach(ActionSink) {}
  // The board is ending: every alert open or asked for from now on is
  // answered with no button (-1). Safe from any thread.
  virtual void Shutdown() {}
  // A snapshot of every control after a change.
  virtual void Show(const ConsoleModel& model) = 0;
  // Shows the alert and waits for the operator: the index of the chosen
  // button, or -1 when the alert was closed without a choice.
  virtual int Alert(const AlertRequest& alert) = 0;
};

// The view of a console without a window: shows nothing and answers every
// alert with its last button ("Cancel" or "OK").
class HeadlessView : public ConsoleView {
 public:
  void Show(const ConsoleModel&) override {}
  int Alert(const AlertRequest& alert) override;
};

// Reads text as a decimal integer: leading blanks and a sign allowed, reading
// stops at the first non-digit, no digits give 0; values beyond int32 are
// clamped to its range.
int32_t ReadDecimal(const std::string& text);

}  // namespace console
