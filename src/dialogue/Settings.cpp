// Personal settings of the caller's account.
#include "dialogue/UserThread.h"

void CUserThread::ConfigureBiography(bool save) {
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
    if (std::unique_ptr<CPost> text = GetPost(fUser.GetUsername() + " : Biography ")) {
      fUser.SetBiography(text->GetPost());
    }
  }
  if (save) SaveUser();
}
