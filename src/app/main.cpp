// Entry point. The application object and its components are assembled here
// as they are built; until then the program only identifies itself.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("tarn 0.1.0");
    return 0;
  }
  std::fputs("tarn: the board's components are not assembled yet; see README.md\n", stderr);
  return 1;
}
