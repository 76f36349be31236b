// The connection looper: the only code that reads from or writes to one
// caller's socket.
//
// Other threads send it the requests of protocol/Connection.h. It reads keys
// (CKeyReader), edits lines with echo and command completion (GetString),
// wraps, converts and pages output (SendString), and ends the connection,
// stopping its own user thread, when the caller goes, the caller leaves or
// the sysop ends it. Named by the connection number; create it with
// kit::StartLooper<CConnectionThread>(...). It owns the endpoint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frontdoors/AdmissionGate.h"
#include "kit/Looper.h"
#include "kit/Message.h"
#include "kit/Messenger.h"
#include "kit/Mutex.h"
#include "kit/NetEndpoint.h"
#include "kit/Thread.h"
#include "net/KeyReader.h"

namespace net {

// The loopers a connection asks: the storage looper (for the more prompt,
// 'gmpr') and the online registry (told with 'ncco' when a caller's
// connection ends on its own). An empty messenger is allowed: requests to it
// fail quietly.
struct ConnectionPeers {
  kit::Messenger storage;
  kit::Messenger online;
};

class CConnectionThread : public kit::Looper {
 public:
  // looperName: the decimal connection number. endpoint: the caller's
  // socket, with its receive and send timeouts already set. userThreadName:
  // "NewConnection" + the number, the caller's name towards the registry
  // until the user thread changes it (kSetUserThreadName). offerTelnet: send
  // IAC WILL ECHO and IAC WILL SUPPRESS-GO-AHEAD now, on the constructing
  // thread, before the looper runs. Call from the thread that owns the
  // endpoint (the listener).
  CConnectionThread(std::string looperName, std::unique_ptr<kit::NetEndpoint> endpoint,
                    std::string userThreadName, ConnectionPeers peers, bool offerTelnet = false);
  ~CConnectionThread() override;

  // Gives the connection its user thread, which it stops (and only it) when
  // the connection ends, and names the thread with the user thread name. If
  // the connection has already ended, the thread is stopped at once. Safe
  // from any thread; call once, right after creating the user thread.
  void SetUserThread(kit::ThreadHandle thread);
  // Given before Run: the looper's thread starts the user thread with it
  // (and SetUserThread) before it handles any request. Null from it ends the
  // connection at once, logged with errno as ReportNotEquipped does.
  using UserThreadStarter = std::function<kit::ThreadHandle(kit::Messenger connection)>;
  void SetUserThreadStarter(UserThreadStarter starter) { fStarter = std::move(starter); }

  // The caller's place among those connected (the listener's bound on
  // callers), given back when the looper is destroyed, after its thread
  // has ended. Call before Run.
  void HoldPlace(frontdoors::CAdmissionGate::Ticket place) { fPlace = std::move(place); }

  // Logs that connection number could not be given what it needs (what:
  // "start a thread", say; error: the errno) and is being closed; once for a
  // run of such connections, until one starts with everything. Safe from any
  // thread.
  static void ReportNotEquipped(const std::string& number, const char* what, int error);

  // Wraps text to width columns: a line holds at most width - 1 characters,
  // broken at its last space or, without one, before the character that does
  // not fit. The walk covers as many positions as the text had before
  // wrapping, so the last characters of a text with inserted breaks are not
  // examined. Widths below 2 leave the text as it is.
  static std::string FormatString(std::string text, int32_t width);
  // The bytes a text goes out as outside paging, at the default width:
  // wrapped, line ends as CR LF, a NUL after every line and after the end.
  static std::string Unpaged(std::string_view text);

 protected:
  // Makes the thread's wake descriptor before any request, so a stop can end
  // every receive, then starts the user thread; without either the
  // connection ends at once, untold to the console (the caller never got
  // past the start).
  void LooperStarted() override;
  void MessageReceived(kit::Message& message) override;
  bool QuitRequested() override;

 private:
  enum class Written { kAll, kStopped, kFailed };

  // Ends a connection that could not start: no request is handled, the
  // user thread (if any) is stopped, and the queued requests are released.
  void EndUnequipped();

  // Key reader and request handlers; all run on the looper's thread.
  char GetChar();
  // GetChar for a line where nothing is typed yet: a text another thread
  // asks to write meanwhile ('sstr', such as a chat message) is written at
  // once, followed by prompt (bytes as once written) again; keys received
  // first are read first. 0 as GetChar, or with *failed when a write failed.
  char GetCharAtEmptyLine(std::string_view prompt, bool* failed);
  void GetCharMessage(kit::Message& request);
  void GetString(kit::Message& request);
  void SendString(kit::Message& request);
  void GetEndpoint(kit::Message& request);
  void SetUserThreadName(kit::Message& request);
  void CallerLeft(kit::Message& request);  // 'ater'
  void Disconnect(kit::Message& request);  // 'atsi'

  // The width and page length a text is written with: the window's size
  // when the caller's client has reported it (never less than the smallest
  // an account may set), else the stored value a request gave.
  int32_t SessionWidth(int32_t stored) const;
  int32_t SessionPageLength(int32_t stored) const;
  // Writes a text as 'sstr' does; kFailed when a send failed (the caller
  // must then end the connection), kStopped when the caller stopped it at
  // the more prompt.
  Written WriteText(std::string_view text, int32_t mode, int32_t pageLength, int32_t width);
  // Writes the request's "Texts" (mode IO_NORMAL), then last in mode, at
  // the request's page length and width, their bytes gathered into one send
  // (more than one only across a more prompt). kStopped when the caller
  // stopped any of them.
  Written WriteTexts(const kit::Message& request, std::string_view last, int32_t mode);
  // Stops gathering and sends what was held; kFailed when that send failed,
  // else written.
  Written EndGathering(Written written);
  // Sends the bytes held while gathering; false, logged, when a send failed.
  bool SendGathered();
  // A text the looper writes itself (echo, completion, prompt): no paging,
  // width 80.
  bool Echo(std::string_view text, int32_t mode);
  // One send of the piece followed by a NUL byte.
  bool WritePiece(std::string_view piece);
  // Sends bytes as they are, or holds them while gathering; false, logged,
  // when they could not all be sent.
  bool WriteBytes(std::string_view bytes);
  // One send to the caller's endpoint; false, logged, when not all went.
  bool SendBytes(std::string_view bytes);
  // Keeps fLineTail up to date with bytes just sent.
  void NoteWritten(std::string_view bytes);
  // Shows the more prompt and returns the key pressed ('s' for s or S, 0 when
  // the connection gave none); *failed reports a failed write.
  char MorePrompt(bool* failed);
  // Writes the completion of key and returns whether input goes on; false
  // in *ok when the write failed.
  bool CompleteCommand(const std::string& buffer, int32_t mode, char key, bool* ok);

  // Answers request with the bare '_QRQ' and ends the connection.
  void LoseConnection(kit::Message& request, const char* reason);
  // Ends the connection: closes the socket, tells the registry unless
  // acknowledge (the sysop asked), stops the user thread, answers request
  // with 'NONE' when acknowledge, and quits the looper. Runs once.
  void AbnormalTerminate(bool acknowledge, kit::Message* request, const char* reason);

  kit::Message PostToStorageThread(kit::Message request);
  // Posts a notice to the registry (kit::Messenger::PostNotice): never waits.
  void PostToRegistry(kit::Message request);

  std::unique_ptr<kit::NetEndpoint> fEndpoint;
  int32_t fLineCount = 0;
  // While a request's texts are written, their bytes are held in fGathered
  // and sent together.
  bool fGathering = false;
  std::string fGathered;
  // More prompts shown so far: a reply says whether its text waited at one.
  uint64_t fMorePrompts = 0;
  // The bytes written since the last line feed (and the NUL after it): what
  // the caller's current line shows, at most its first kilobyte.
  std::string fLineTail;
  // Set by 'gend': a door reads the socket itself until the user thread
  // reads a line again.
  bool fHeldByDoor = false;
  const ConnectionPeers fPeers;
  const std::string fPeerAddress;
  CKeyReader fKeys;

  kit::Mutex fUserThreadMutex;
  UserThreadStarter fStarter;  // the looper's thread only, once it runs
  std::string fUserThreadName GUARDED_BY(fUserThreadMutex);
  kit::ThreadHandle fUserThread GUARDED_BY(fUserThreadMutex);
  bool fEnded GUARDED_BY(fUserThreadMutex) = false;

  frontdoors::CAdmissionGate::Ticket fPlace;
};

}  // namespace net
