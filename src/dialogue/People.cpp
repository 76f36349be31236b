// Looking up accounts, who is online, one-line messages between callers and
// their profiles.
#include "dialogue/TerminalText.h"
#include "dialogue/UserThread.h"
#include "protocol/Connection.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"

CUser CUserThread::GetUser(const std::string& name) {
  kit::Message request(storage::kGetUser);
  request.AddString(storage::kFieldUsername, name);
  std::unique_ptr<CUser> found =
      PostToStorageThread(std::move(request)).TakeOwned<CUser>(storage::kFieldUser);
  // An account that does not exist is a record with an empty name.
  return found ? *found : CUser();
}

void CUserThread::WhosOnline() {
  // The names are the callers' own; accounts made by older boards may hold
  // any byte.
  PostString(dialogue::FilterEscapes(
      PostToRegistry(kit::Message(online::kWhosOnline)).FindString(online::kFieldOnlineList)));
}

kit::Messenger CUserThread::GetConnectionThread(const std::string& name) {
  kit::Message request(online::kGetConnectionThread);
  request.AddString(online::kFieldUsername, name);
  return PostToRegistry(std::move(request)).FindMessenger(online::kFieldUserConnection);
}

void CUserThread::Chat(const std::string& nameArgument) {
  std::string name = dialogue::TypedName(nameArgument);
  if (name.empty()) {
    SendString("\nEnter username to send message to: ");
    name = dialogue::TypedName(GetString(IO_NORMAL));
    if (name.empty()) {
      SendString("\nChat aborted.\n");
      return;
    }
  }
  if (name == fUser.GetUsername()) {
    SendString("\nYou can't send a message to yourself!\n");
    return;
  }
  const std::string shown = dialogue::FilterEscapes(name);
  const std::string addressee = GetUser(name).GetUsername();
  if (addressee.empty()) {
    SendString("\n" + shown +
               " does not exist.  Make sure you've spelled the username correctly.\n");
    return;
  }
  const kit::Messenger connection = GetConnectionThread(addressee);
  if (!connection.IsValid()) {
    SendString("\n" + shown +
               " is not currently online. You can use <W>ho's online for a list of users "
               "currently logged in,");
    SendString(" or .<G>oto MAIL and leave a private message for the user.\n");
    return;
  }
  SendString("\nEnter your message (one line): ");
  const std::string line = GetString(IO_NORMAL);
  // The addressee may have left while the line was typed, and the connection
  // may since serve someone else who logged in on it: the message goes only
  // to the connection that still carries the addressee's login.
  if (!(GetConnectionThread(addressee) == connection)) return;
  kit::Message message(net::kSendString);
  message.AddString(net::kFieldString, "\n\n*** Incoming message from " +
                                           dialogue::FilterEscapes(fUser.GetUsername()) + " ***\n" +
                                           dialogue::FilterEscapes(line) +
                                           "\n\n*** End Message ***\n\n");
  message.AddInt32(net::kFieldEnum, IO_NORMAL);
  // Posted, never waited for: a connection that has ended, or whose queue is
  // full, drops it, and the sender goes on as after any other message. An
  // addressee with nothing typed gets it at once, one typing at his Enter.
  connection.PostMessage(std::move(message));
}

void CUserThread::MeetUser(const std::string& nameArgument) {
  std::string name = dialogue::TypedName(nameArgument);
  if (name.empty()) {
    SendString("\nUser to meet: ");
    name = dialogue::TypedName(GetString(IO_NORMAL));
  }
  if (name == "?") {
    std::string list;
    for (char c : PostToStorageThread(kit::Message(storage::kGetUsersList))
                      .FindString(storage::kFieldTheUsersList)) {
      list += c == '\n' ? std::string(", ") : std::string(1, c);
    }
    if (list.size() >= 2 && list.ends_with(", ")) list.replace(list.size() - 2, 2, ".");
    SendString("\nCurrent User List:\n");
    SendString(dialogue::FilterEscapes(list));
    WhosOnline();
    return;
  }
  if (name.empty()) {
    SendString("\nMeet user aborted.\n");
    return;
  }
  const std::string shown = dialogue::FilterEscapes(name);
  const CUser user = GetUser(name);
  if (user.GetUsername().empty()) {
    SendString("\n  There is no user named " + shown +
               ". Please verify your spelling and capitalization.\n");
    return;
  }
  SendString("\nBiography for " + shown + ":\n");
  const std::string biography = user.GetBiography();
  SendString(biography.empty() ? "  No biography entered for " + shown + "."
                               : dialogue::FilterEscapes(biography));
  SendString("\n\n  " + shown + " last logged in at: " + user.GetLastLogin());
  SendString("\n  " + shown + " last posted at: " + dialogue::FilterEscapes(user.GetLastPost()));
  SendString("\n  " + shown + " has posted " + std::to_string(user.GetNumPosts()) +
             " posts with an average length of " + std::to_string(user.GetAvgPostLen()) +
             " chars.\n\n");
}
