// Personal settings of the caller's account.
#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"

namespace {

constexpr int32_t kMinScreenWidth = 20;
constexpr int32_t kMinPageLength = 1;

constexpr const char* kSettingsNotSaved =
    "\nYour settings could not be saved. Please tell your sysop.\n";

}  // namespace

// Asks once and gives back the number, or nullopt after telling the caller that the old value
// stays. It leaves fUser alone: current serves only the refusal text, and setting and saving the
// new value is up to the calling method.
std::optional<int32_t> CUserThread::AskSetting(const std::string& prompt, const std::string& what,
                                               int32_t current, int32_t minimum) {
  SendString(prompt);
  const std::string entry = GetString(IO_NUMBER);
  const int32_t value = dialogue::LeadingNumber(entry);
  // The minimum itself passes: with kMinScreenWidth, 20 is accepted and 19 is refused. Both
  // minimums are above zero, so a value of 0 or less never gets through.
  if (value >= minimum) return value;
  // The entry as typed, not its value.
  SendString("\n" + entry + " is an invalid entry. " + what + " will stay at " +
             std::to_string(current) + ".\n");
  return std::nullopt;
}

void CUserThread::ConfigureScreenWidth() {
  if (std::optional<int32_t> width = AskSetting("\nEnter screen width (Usually 80): ", "Width",
                                                fUser.GetScreenWidth(), kMinScreenWidth)) {
    // Copied before the setter runs, since SaveUserOrRestore is given the record as it was; a copy
    // taken later would already hold the new width.
    const CUser before = fUser;
    fUser.SetScreenWidth(*width);
    SaveUserOrRestore(before, kSettingsNotSaved);
  }
}

void CUserThread::ConfigurePageLength() {
  if (std::optional<int32_t> length =
          AskSetting("\nEnter page length (Usually 24): ", "Page length", fUser.GetPageLength(),
                     kMinPageLength)) {
    const CUser before = fUser;
    fUser.SetPageLength(*length);
    SaveUserOrRestore(before, kSettingsNotSaved);
  }
}

void CUserThread::EnterPassword() {
  SendString("\nEnter new password: ");
  const std::string password = GetString(IO_PASSWORD);
  if (password.empty()) {
    SendString("\nPassword change cancelled.\n");
    return;
  }
  // The name only: the new password is never shown.
  SendString("\n\nLogin: ");
  SendString(fUser.GetUsername());
  SendString("\nIs this correct? (Y/N)\n");
  const std::string answer = GetString(IO_YESNO);
  if (answer.empty() || answer[0] != 'y') {
    SendString("\nPassword change cancelled.\n");
    return;
  }
  // fUser is untouched up to here, so both cancelled paths above return with nothing to undo.
  const CUser before = fUser;
  fUser.SetPassword(password);
  // The old password still opens the account, so the caller must know.
  SaveUserOrRestore(before, "\nYour new password could not be saved. Please tell your sysop.\n");
}

// With save false the new text is set only in fUser, and storing it is left to the calling code;
// the ".ecb" command passes true.
void CUserThread::ConfigureBiography(bool save) {
  const CUser before = fUser;
  const std::string biography = fUser.GetBiography();
  if (biography.empty()) {
    SendString("\nYou currently have no biography.");
  } else {
    SendString("\nYour biography currently reads:\n\n");
    SendString(biography);
  }
  SendString("\n\nWould you like to enter a new biography now? ");
  if (GetString(IO_YESNO) == "y") {
    SendString("\n\nEnter your new biography below:\n");
    // When GetPost gives back null, the biography in fUser stays as it was.
    if (std::unique_ptr<CPost> text = GetPost(fUser.GetUsername() + " : Biography ")) {
      fUser.SetBiography(text->GetPost());
    }
  }
  if (save) SaveUserOrRestore(before, kSettingsNotSaved);
}
