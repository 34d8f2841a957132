/* Starts a server command directly (no shell, no env), polls http://127.0.0.1:PORT/
   until the first 200 answer has arrived whole, then kills the server. The same for
   every server measured, so the poll's own cost is small and equal on both sides.
   With -o FILE it appends to FILE the milliseconds from just before the fork to the
   whole answer: the start alone, without the kill and the wait for the server's end
   that a timer of the whole run (hyperfine) counts too.
   Built by bench/startup with `cc -O2`; not part of the program.
   Usage: first-answer [-o FILE] PORT PROGRAM [ARGUMENTS...] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* One GET /: 1 when the answer is a 200 read to its end, 0 otherwise. */
static int askOnce(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ok = 0;
  if (connect(s, (struct sockaddr *)&a, sizeof a) == 0) {
    char req[128];
    int n = snprintf(req, sizeof req, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", port);
    if (write(s, req, (size_t)n) == n) {
      static char buf[1 << 16];
      ssize_t got, total = 0;
      char head[16] = {0};
      while ((got = read(s, buf, sizeof buf)) > 0) {
        if (total < 12) memcpy(head + total, buf, (size_t)(got < 12 - total ? got : 12 - total));
        total += got;
      }
      ok = total >= 12 && memcmp(head, "HTTP/1.1 200", 12) == 0;
    }
  }
  close(s);
  return ok;
}

int main(int argc, char **argv) {
  const char *timesFile = NULL;
  if (argc >= 3 && strcmp(argv[1], "-o") == 0) {
    timesFile = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: first-answer [-o FILE] PORT PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  int port = atoi(argv[1]);
  struct timespec started, answered;
  clock_gettime(CLOCK_MONOTONIC, &started);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  if (pid < 0) return perror("fork"), 1;
  struct timespec pause = {0, 100000}; /* 0.1 ms between tries */
  for (;;) {
    if (askOnce(port)) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "server ended early\n");
      return 1;
    }
    nanosleep(&pause, NULL);
  }
  clock_gettime(CLOCK_MONOTONIC, &answered);
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  if (timesFile) {
    FILE *f = fopen(timesFile, "a");
    if (!f) return perror(timesFile), 1;
    double ms = (double)(answered.tv_sec - started.tv_sec) * 1e3 + (double)(answered.tv_nsec - started.tv_nsec) / 1e6;
    fprintf(f, "%.4f\n", ms);
    if (fclose(f) != 0) return perror(timesFile), 1;
  }
  return 0;
}
