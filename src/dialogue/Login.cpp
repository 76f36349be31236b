// Login, account creation and the banner and help texts.
#include <cctype>
#include <cerrno>

#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "kit/Files.h"
#include "kit/Log.h"
#include "kit/Time.h"
#include "model/FileNames.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"

namespace {

constexpr int64_t kCatchUpAfter = 432000;  // five days, in seconds
constexpr size_t kMaxTextFile = 1 << 20;

const char* const kFortressText =
    "\n\n   The board is currently in Fortress mode.  This is usually because "
    "of the actions of a selfish few ruining it for the rest of us.  To "
    "create a new account, you will need to email the sysop of this board "
    "to ask for an account.  Be sure to include the username you would like, "
    "and where you heard about the board.\n"
    "  Thank you for your interest in this BBS!";

}  // namespace

bool CUserThread::AccountExists(const std::string& name) {
  CUser lookup(name);
  kit::Message request(storage::kDuplicateOK);
  request.AddLent(storage::kFieldUser, lookup);
  return PostToStorageThread(std::move(request)).FindBool(storage::kFieldDuplicated);
}

bool CUserThread::IsAcceptableNewName(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  // The file system must hold it as one file name.
  if (!kit::IsUsableName(name)) return false;
  // Control bytes would act on other callers' terminals and the sysop's.
  for (char c : name)
    if (uint8_t(c) < 32) return false;
  // The registry and the shutdown find threads by name, and a user thread
  // carries its user's name.
  return !app::IsBoardThreadName(name);
}

void CUserThread::Login(const std::string& nameArgument) {
  if (fLoggedIn) {
    SendString("\nAlready logged in!\n");
    return;
  }
  // Typed after ".l", whose completion already ends in a space.
  std::string name = dialogue::TypedName(nameArgument);
  if (name.empty()) {
    SendString("\nEnter username (leave blank for new): ");
    name = GetString(IO_NORMAL);
  }
  if (name.empty()) {
    SendString("\nCreate a new account? (Y/N) ");
    if (GetString(IO_YESNO) == "y" && AddUser()) {
      if (GetLoginOK()) {
        DoLogin();
      } else {
        SendString("\nLogin Failed.\n");
      }
    }
    return;
  }
  SendString("\nEnter password: ");
  std::string password = GetString(IO_PASSWORD);
  fUser.SetUsername(name);
  fUser.SetPassword(password);
  CLoginThrottle* throttle = fContext.loginThrottle.get();
  // Guessing is slowed here, on this caller's own thread; a stop (hang-up,
  // shutdown) ends the wait at once.
  if (throttle && !throttle->WaitBeforeAttempt(name, fPeerAddress)) throw Unwind();
  const LoginCheck check = CheckLogin();
  if (throttle && check == LoginCheck::kOk) throttle->RecordSuccess(name, fPeerAddress);
  if (throttle && check == LoginCheck::kBadPassword) throttle->RecordFailure(name, fPeerAddress);
  if (check == LoginCheck::kOk) {
    DoLogin();
    return;
  }
  SendString("\nLogin Failed.\n");
  ResetUser();
}

CUserThread::LoginCheck CUserThread::CheckLogin() {
  kit::Message check(online::kLoggedIn);
  check.AddString(online::kFieldUser, fUser.GetUsername());
  if (!PostToRegistry(std::move(check)).FindBool(online::kFieldLoginOK)) {
    SendString(fUser.GetUsername() + " is already logged in!\n");
    return LoginCheck::kAlreadyOnline;
  }
  kit::Message password(storage::kLoginOK);
  password.AddLent(storage::kFieldUser, fUser);
  if (PostToStorageThread(std::move(password)).FindBool(storage::kFieldLoginOK)) {
    return LoginCheck::kOk;
  }
  SendString("\nBad password.\n");
  return LoginCheck::kBadPassword;
}

void CUserThread::DoLogin() {
  const std::string name = fUser.GetUsername();
  fLoggedIn = true;
  RenameThread(name);
  kit::Message registration(online::kNewConnection);
  registration.AddString(online::kFieldUsername, name);
  registration.AddMessenger(online::kFieldUserConnection, fConnection);
  if (!PostToRegistry(std::move(registration)).FindBool(online::kFieldRegistered)) {
    // Another login of this name registered first, after both had passed the
    // online check: this one fails as if the check had caught it.
    fLoggedIn = false;
    RenameThread(fThreadName);
    SendString(name + " is already logged in!\n");
    SendString("\nLogin Failed.\n");
    ResetUser();
    return;
  }
  kit::Log("login of %s", name.c_str());
  fUser = GetUser(name);
  fUser.SetConnection(fConnection);
  const int64_t now = kit::RealTimeClock();
  if (now - fUser.GetLastLoginTime() > kCatchUpAfter) {
    SendString("It looks like it's been more than 5 days since your last login.\n");
    SendString("Would you like to catch up?");
    if (GetString(IO_YESNO) == "y") CatchUp();
  }
  const CUser before = fUser;
  fUser.SetLastLogin(int32_t(now));
  SaveUserOrRestore(before, "\nYour login could not be recorded. Please tell your sysop.\n");
}

bool CUserThread::AddUser() {
  kit::Message fortress(storage::kGetFortressMode);
  if (PostToStorageThread(std::move(fortress)).FindBool(storage::kFieldMode)) {
    SendString(kFortressText);
    return false;
  }
  ResetUser();
  for (;;) {
    SendString("\n\nBoth usernames and passwords are case sensitive.\n");
    SendString("(This means that 'Foo' and 'foo' are different.)\n");
    SendString("\nEnter username: ");
    std::string name = GetString(IO_NORMAL);
    fUser.SetUsername(name);
    if (!IsAcceptableNewName(name)) {
      SendString("\nInvalid username.  Account creation cancelled.\n");
      return false;
    }
    kit::Message duplicate(storage::kDuplicateOK);
    duplicate.AddLent(storage::kFieldUser, fUser);
    if (PostToStorageThread(std::move(duplicate)).FindBool(storage::kFieldDuplicated)) {
      SendString("\nWe already have a " + name + ".\n");
      return false;
    }
    SendString("\nEnter password: ");
    std::string password = GetString(IO_PASSWORD);
    fUser.SetPassword(password);
    if (password.empty()) {
      SendString("\nInvalid password.  Account creation cancelled.\n");
      return false;
    }
    SendString("\n\nLogin: " + name);
    SendString("\nIs this correct? (Y/N)\n");
    std::string answer = GetString(IO_YESNO);
    if (!answer.empty() && answer[0] == 'y') break;
  }
  SendString("\nEnter screen width (Usually 80): ");
  std::string entry = GetString(IO_NUMBER);
  int32_t width = dialogue::LeadingNumber(entry);
  if (width <= 19) {
    SendString("\n" + entry + " is an invalid entry. Defaulting to 80 columns.");
    width = 80;
  }
  fUser.SetScreenWidth(width);
  SendString("\nEnter page length (Usually 24): ");
  entry = GetString(IO_NUMBER);
  int32_t length = dialogue::LeadingNumber(entry);
  if (length < 1) {
    SendString("\n" + entry + " is an invalid entry. Defaulting to 24 lines.");
    length = 24;
  }
  fUser.SetPageLength(length);
  ConfigureBiography(false);
  // The password is hashed here, on this caller's thread, so the storage
  // only writes bytes; this record keeps the typed password for the login
  // check that follows.
  CUser account = fUser;
  int status = EIO;
  if (account.HashPlainPassword()) {
    kit::Message add(storage::kAddUser);
    add.AddLent(storage::kFieldUser, account);
    kit::Message added = PostToStorageThread(std::move(add));
    if (added.what == kit::kNone) status = added.FindInt32(storage::kFieldStatus);
  }
  if (status == EEXIST) {
    // Someone else created this name since it was checked above.
    SendString("\nWe already have a " + fUser.GetUsername() + ".\n");
    return false;
  }
  if (status != 0) {
    SendString("\nYour account could not be saved. Please tell your sysop.\n");
    return false;
  }
  PostToConsoleThread(kit::Message(console::kUserAdded));
  return true;
}

void CUserThread::Banner(std::string name, bool help) {
  // No '.' or '/': a banner or topic name can never reach outside its folder.
  std::erase_if(name, [](char c) { return c == '.' || c == '/'; });
  const std::string folder =
      kit::JoinPath(fContext.dataDirectory, help ? model::kHelpFolder : model::kBannersFolder);
  std::string text;
  if (!name.empty() && kit::ReadWholeFile(kit::JoinPath(folder, name), &text, kMaxTextFile)) {
    // A text ends at its first NUL byte; CR LF is one line end.
    text.resize(std::min(text.size(), text.find('\0')));
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      shown += text[i];
    }
    SendStrings({"\n\n", std::move(shown)});
    return;
  }
  SendString("\n\n");
  if (!help) return;
  if (!name.empty()) SendString("There is no help topic under the name \"" + name + "\". \n");
  SendString("\n\nHelp files available:\n\n");
  std::string list = "  ";
  std::vector<std::string> topics = kit::ListDirectory(folder);
  for (const std::string& topic : topics) list += topic + "\n  ";
  if (topics.empty())
    SendString("  There are no help files currently available.  (Yell at your sysop.)\n");
  SendString(list);
  SendString("\nTo view, simply type .<H>elp filename");
}
