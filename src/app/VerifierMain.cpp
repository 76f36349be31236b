// tarn-verifier: the board's password helper as a program of its own (see
// CVerifierProcess). It links the password hash and little else, so that a
// helper started for a login costs a fraction of the board's start and
// memory; the board runs it as it would run itself with kVerifierArgument.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "storage/VerifierProcess.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARN_SANITIZED 1
#endif

// (Not under a sanitizer, whose runtime keeps mmap for itself.)
#if defined(__linux__) && defined(__LP64__) && defined(SYS_mmap) && defined(MADV_HUGEPAGE) && \
    !defined(TARN_SANITIZED)
// A hash maps a fresh 16 MiB area, faults it in and unmaps it; in pages of
// 4 KiB that is some 4,000 faults, each a zero-filled page, which take
// nearly as long as the hash's own work. Asked for huge pages (2 MiB), the
// same hash takes some 500: it measured about 23 ms of CPU, 13 with them. The
// library maps its area itself, and its call reaches this program's mmap
// first: every large private anonymous mapping here (the hash's is the only
// one) asks for huge pages, which a kernel without them to spare simply
// does not give. Nothing is kept between hashes; the area is unmapped as
// before. The helper runs one thread, and only this program has the
// override, never the board.
extern "C" void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
  constexpr size_t kHugeArea = size_t(2) << 20;
  void* area = reinterpret_cast<void*>(syscall(SYS_mmap, address, length, prot, flags, fd, offset));
  if (area != MAP_FAILED && length >= kHugeArea && (flags & MAP_ANONYMOUS) &&
      (flags & MAP_PRIVATE)) {
    madvise(area, length, MADV_HUGEPAGE);
  }
  return area;
}
#endif

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != storage::CVerifierProcess::kVerifierArgument) {
    std::fprintf(stderr, "tarn-verifier: started by the board only (%s)\n",
                 storage::CVerifierProcess::kVerifierArgument);
    return 2;
  }
  return storage::CVerifierProcess::RunHelper();
}
