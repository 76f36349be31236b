// CVerifierProcess: one helper process that checks typed passwords against
// stored hashes for a verifier thread.
//
// A password hash works through a fresh 16 MiB area that it maps and unmaps:
// in the board's own process, every unmapping interrupts all the processors
// its threads run on, and the page faults contend with every caller's thread
// for the process's memory map. A helper process keeps that cost to itself.
//
// The helper is the small tarn-verifier program, or the board's own program,
// run with kVerifierArgument; it reads
// requests on its standard input and answers on its standard output (one
// socket) until its input closes. One request: the stored hash and the typed password,
// each a little-endian uint32 length and its bytes (at most kMaxField);
// one answer: '1' (matches) or '0'.
//
// Used by one thread at a time. A helper that cannot be started, or that
// fails, is reported; the caller decides what comes next.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace storage {

class CVerifierProcess {
 public:
  static constexpr const char* kVerifierArgument = "--password-verifier";
  static constexpr uint32_t kMaxField = 4096;

  // The helper program for the board at board (its full path): tarn-verifier
  // beside it or in ../lib/tarn, when executable, else the board itself.
  static std::string HelperProgramFor(const std::string& board);

  // Starts program with kVerifierArgument; null when it cannot, with the
  // line to log in *why (logged here when why is null).
  static std::unique_ptr<CVerifierProcess> Start(const std::string& program,
                                                 std::string* why = nullptr);
  // Closes the helper's input, so it ends, and reaps it.
  ~CVerifierProcess();
  CVerifierProcess(const CVerifierProcess&) = delete;
  CVerifierProcess& operator=(const CVerifierProcess&) = delete;

  // Whether typed matches the stored hash, in *matches; false when the
  // helper did not answer (it is then of no further use; the caller logs).
  bool Check(const std::string& hash, const std::string& typed, bool* matches);

  pid_t Pid() const { return fPid; }

  // The helper's side: serves requests from in until it closes; the exit
  // status for main.
  static int Serve(int in, int out);
  // The helper process's whole life: it runs at the lowest priority (nice
  // 19), so the board's callers are answered between its hashes while a
  // busy machine still gives it a share, then serves standard input and
  // output.
  static int RunHelper();

 private:
  CVerifierProcess(pid_t pid, int socket) : fPid(pid), fSocket(socket) {}

  pid_t fPid;
  int fSocket;  // the helper's standard input and output
  bool fBroken = false;
};

}  // namespace storage
