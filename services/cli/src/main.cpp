#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
    std::fputs("tarvane version 0.1.407\n", stdout);
    return 0;
  }
  std::fputs("Error: not yet\n", stderr);
  return 1;
}
