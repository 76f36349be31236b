/*
 * Holds the console's controls as plain data, apart from any window toolkit. A fixed table
 * describes each control, and a model keeps one state per row, found by id. Get reads a state;
 * Change and Record both hand it out for writing but count the write differently, so the id must
 * be one from the table. The answer to alerts without a window and the reading of typed numbers
 * are here too.
 */
#include "console/ConsoleModel.h"

#include <cctype>
#include <limits>

#include "kit/Check.h"
#include "protocol/Console.h"

namespace console {

// Built at the first call and shared from then on. The constructor makes its controls from these
// rows, so an id used elsewhere needs a row here.
const std::vector<ControlLayout>& Layout() {
  using K = ControlKind;
  static const std::vector<ControlLayout> kLayout = {
      {kOnlineUsers, K::kList, "", 0, 10, 10, 160, 160, kOnlineUsersSelected, "ScrollOnline"},
      {kKickButton, K::kButton, "Kick", 0, 7, 187, -1, -1, kKickPressed, ""},
      {kAllUsers, K::kList, "", 0, 425, 10, 575, 160, kAllUsersSelected, "ScrollUsers"},
      {kLoginField, K::kTextField, "Login:", 50, 185, 10, 290, 30, 0, ""},
      {kPasswordField, K::kHiddenField, "Password:", 50, 305, 10, 410, 30, 0, ""},
      {kUserInfo, K::kTextView, "", 0, 185, 35, 410, 120, 0, ""},
      {kWidthField, K::kTextField, "Screen Width:", 75, 185, 125, 290, 150, 0, ""},
      {kLengthField, K::kTextField, "Page Length:", 75, 305, 125, 410, 150, 0, ""},
      {kNewUserButton, K::kButton, "New User", 0, 185, 150, -1, -1, kNewUserPressed, ""},
      {kDeleteUserButton, K::kButton, "Delete User", 0, 335, 150, -1, -1, kDeleteUserPressed, ""},
      {kLoggedInBox, K::kCheckBox, "Logged In", 0, 264, 153, -1, -1, 0, ""},
      {kNewUserNameField, K::kTextField, "New User Name:", 0, 185, 180, -1, -1, 0, ""},
      {kTwitBox, K::kCheckBox, "Twit", 0, 420, 180, -1, -1, 0, ""},
      {kApplyButton, K::kButton, "Apply", 0, 425, 260, -1, -1, kApplyPressed, ""},
      {kRevertButton, K::kButton, "Revert", 0, 510, 260, -1, -1, kRevertPressed, ""},
      {kQuitButtonControl, K::kButton, "Quit", 0, 515, 365, -1, -1, kQuitPressed, ""},
      {kFortressBox, K::kCheckBox, "Fortress Mode", 0, 425, 300, -1, -1, kFortressToggled, ""},
      {kMaxPosts, K::kTextField, "Max Posts/Room", 0, 425, 320, 590, 340, 0, ""},
      {kRooms, K::kList, "", 0, 10, 225, 160, 375, kRoomSelected, "ScrollRooms"},
      {kRoomNameField, K::kTextField, "Room Name", 0, 185, 225, -1, -1, 0, ""},
      {kRoomInfo, K::kTextView, "", 0, 185, 250, 410, 335, 0, ""},
      {kNewRoomButton, K::kButton, "New Room", 0, 185, 365, -1, -1, kNewRoomPressed, ""},
      {kDeleteRoomButton, K::kButton, "Delete Room", 0, 330, 365, -1, -1, kDeleteRoomPressed, ""},
      {kMoreName, K::kTextField, "More Prompt", 0, 425, 225, 550, 255, 0, ""},
  };
  return kLayout;
}

// Compares what a control shows and leaves out its revision, so a control changed and set back
// counts as the same.
bool Control::SameState(const Control& o) const {
  return items == o.items && selected == o.selected && text == o.text &&
         placeholder == o.placeholder && enabled == o.enabled && editable == o.editable &&
         ticked == o.ticked;
}

ConsoleModel::ConsoleModel() {
  // Indexing alone creates the entry, with a control's default state.
  for (const ControlLayout& c : Layout()) fControls[c.id];
  // What the window shows before the console has filled anything.
  for (const char* id :
       {kKickButton, kLoginField, kPasswordField, kWidthField, kLengthField, kDeleteUserButton,
        kLoggedInBox, kTwitBox, kRoomNameField, kDeleteRoomButton})
    fControls[id].enabled = false;
  for (const char* id : {kUserInfo, kRoomInfo}) fControls[id].editable = false;
  fControls[kUserInfo].placeholder = "User Biography";
  fControls[kRoomInfo].placeholder = "Room Info";
}

const Control& ConsoleModel::Get(const std::string& id) const {
  // Returned for an unknown id where the check does not stop the program, so the reference is
  // valid even then.
  static const Control kNone;
  auto it = fControls.find(id);
  KIT_DCHECK(it != fControls.end());
  return it == fControls.end() ? kNone : it->second;
}

// Stamps the control with the next number of a counter shared by the whole model: at 7, this
// control gets 8 and the next one changed gets 9. The stamp is given even if the caller then
// writes the same value.
Control& ConsoleModel::Change(const std::string& id) {
  KIT_DCHECK(fControls.count(id) == 1);
  Control& control = fControls[id];
  control.revision = ++fRevision;
  return control;
}

// Counts the write but leaves the control's revision alone, so it does not look changed by the
// console. Control requests use it for what a sysop would have typed.
Control& ConsoleModel::Record(const std::string& id) {
  KIT_DCHECK(fControls.count(id) == 1);
  ++fRecords;
  return fControls[id];
}

ConsoleView::~ConsoleView() = default;

// Answers with the last button: index 2 of three, 0 when there is only one.
int HeadlessView::Alert(const AlertRequest& alert) {
  return int(alert.buttons.size()) - 1;
}

// Skips leading blanks, takes one sign, and stops at the first character that is not a digit: "
// 80x" gives 80, and "" or "abc" gives 0.
int32_t ReadDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // One past the largest int32_t, so that the smallest, -2147483648, can still be read.
  // "3000000000" is held at 2147483648 and returned as 2147483647; with a minus sign it gives
  // -2147483648.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // no further digit can bring it back
  }
  if (negative) return int32_t(-value);  // -2147483648 at most
  return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : int32_t(value);
}

}  // namespace console
