// tarn-verifier: the board's password helper as a program of its own (see
// CVerifierProcess). It links the password hash and little else, so that a
// helper started for a login costs a fraction of the board's start and
// memory; the board runs it as it would run itself with kVerifierArgument.
#include <cstdio>
#include <string>

#include "storage/VerifierProcess.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != storage::CVerifierProcess::kVerifierArgument) {
    std::fprintf(stderr, "tarn-verifier: started by the board only (%s)\n",
                 storage::CVerifierProcess::kVerifierArgument);
    return 2;
  }
  return storage::CVerifierProcess::RunHelper();
}
