// Writes its arguments, one a line, to "args.txt" in its working folder (through
// "args.tmp", so the file is complete once it is there).
#include <cstdio>

int main(int argc, char** argv) {
  FILE* f = std::fopen("args.tmp", "w");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  if (std::fclose(f) != 0) return 1;
  return std::rename("args.tmp", "args.txt") == 0 ? 0 : 1;
}
