#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("0.9.0\n");
    return 0;
  }
  std::fprintf(stderr,
               "usage: qelthost [--version] [--game-dir D] [--dll-dir D] [--save-dir D] [--patch-dir D] "
               "[--nickname NAME] [--launch-code CODE] [--install SRC [--install-disc DISC]] [-v|-vv]%s\n",
               "");
  return 2;
}
