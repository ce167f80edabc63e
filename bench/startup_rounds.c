// Times programs in interleaved rounds: each round runs every command once, in turn, so that a
// change of machine load reaches all of them alike. Prints one line per command: its median in
// microseconds. Usage: rounds ROUNDS WARMUP -- cmd1 args... -- cmd2 args... (output to /dev/null)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
extern char** environ;
static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}
int main(int argc, char** argv) {
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  char** cmds[64];
  int n = 0;
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) { argv[i] = NULL; if (i + 1 < argc) cmds[n++] = &argv[i + 1]; }
  double* times = calloc((size_t)n * rounds, sizeof(double));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int r = -warmup; r < rounds; ++r)
    for (int c = 0; c < n; ++c) {
      struct timespec a, b;
      pid_t pid;
      int status;
      clock_gettime(CLOCK_MONOTONIC, &a);
      if (posix_spawn(&pid, cmds[c][0], &fa, NULL, cmds[c], environ) != 0) { perror("spawn"); return 1; }
      waitpid(pid, &status, 0);
      clock_gettime(CLOCK_MONOTONIC, &b);
      if (r >= 0) times[(size_t)c * rounds + r] = (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
    }
  for (int c = 0; c < n; ++c) {
    qsort(times + (size_t)c * rounds, rounds, sizeof(double), Compare);
    printf("%.1f\n", times[(size_t)c * rounds + rounds / 2]);
  }
  return 0;
}
