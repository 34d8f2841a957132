/* Sends a file as the body of one POST to 127.0.0.1:PORT and reads the answer to its
   end. The headers go first (with Content-Length, no Expect), then the file straight
   from the page cache with sendfile: the body starts at once and is never copied
   into the sender's memory, so a save's time is the server's, not the client's
   loading of the file (curl --data-binary @file reads all of it first).
   Built by bench/big-documents with `cc -O2`; not part of the program.
   Usage: send-file PORT PATH FILE [HEADER...]   (each HEADER as "Name: value")
   Exit status 0 when the answer is a 200, 1 otherwise (its status line on stderr). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int writeAll(int s, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(s, p, n);
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: send-file PORT PATH FILE [HEADER...]\n");
    return 2;
  }
  int port = atoi(argv[1]);
  int fd = open(argv[3], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return perror(argv[3]), 2;

  char head[4096];
  int n = snprintf(head, sizeof head, "POST %s HTTP/1.1\r\nConnection: close\r\nContent-Length: %lld\r\n", argv[2],
                   (long long)st.st_size);
  for (int k = 4; k < argc && n < (int)sizeof head; ++k)
    n += snprintf(head + n, sizeof head - (size_t)n, "%s\r\n", argv[k]);
  if (n + 2 >= (int)sizeof head) return fprintf(stderr, "headers too long\n"), 2;
  n += snprintf(head + n, sizeof head - (size_t)n, "\r\n");

  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr *)&a, sizeof a) != 0) return perror("connect"), 1;
  if (!writeAll(s, head, (size_t)n)) return perror("send"), 1;
  off_t at = 0;
  while (at < st.st_size) {
    ssize_t w = sendfile(s, fd, &at, (size_t)(st.st_size - at));
    if (w <= 0) break; /* the server stopped reading: its answer says why */
  }

  static char buf[1 << 16];
  char status[64] = {0};
  size_t got = 0;
  ssize_t r;
  while ((r = read(s, buf, sizeof buf)) > 0) {
    if (got < sizeof status - 1) {
      size_t take = (size_t)r < sizeof status - 1 - got ? (size_t)r : sizeof status - 1 - got;
      memcpy(status + got, buf, take);
    }
    got += (size_t)r;
  }
  close(s);
  close(fd);
  if (strncmp(status, "HTTP/1.1 200", 12) == 0) return 0;
  char *eol = strpbrk(status, "\r\n");
  if (eol) *eol = 0;
  fprintf(stderr, "send-file: %s\n", got ? status : "no answer");
  return 1;
}
