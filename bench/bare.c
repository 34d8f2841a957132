/* The bare reference server: the least a C program does to answer every request on
   127.0.0.1:PORT with the bytes of FILE (read once at start), one request per
   connection. Built by the benchmarks with `cc -O2`; not part of the program.
   Usage: bare PORT FILE [CONTENT-TYPE] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare PORT FILE [CONTENT-TYPE]\n");
    return 2;
  }
  const char *type = argc > 3 ? argv[3] : "text/html; charset=utf-8";
  FILE *f = fopen(argv[2], "rb");
  if (!f) return perror(argv[2]), 1;
  struct stat st;
  fstat(fileno(f), &st);
  size_t size = (size_t)st.st_size;
  char *body = malloc(size ? size : 1);
  if (fread(body, 1, size, f) != size) return perror("read"), 1;
  fclose(f);
  char head[256];
  int headLen = snprintf(head, sizeof head,
                         "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nCache-Control: no-store\r\n"
                         "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                         type, size);

  /* A client that goes away mid-answer (wrk at the end of a run) must not end the server. */
  signal(SIGPIPE, SIG_IGN);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 128) != 0) return perror("listen"), 1;
  for (;;) {
    int c = accept(s, NULL, NULL);
    if (c < 0) continue;
    /* Reads up to the end of the request headers; a body, if any, is ignored. */
    char buf[65536];
    size_t got = 0;
    while (got < sizeof buf - 1) {
      ssize_t n = read(c, buf + got, sizeof buf - 1 - got);
      if (n <= 0) break;
      got += (size_t)n;
      buf[got] = 0;
      if (strstr(buf, "\r\n\r\n")) break;
    }
    if (writeAll(c, head, (size_t)headLen) == 0) writeAll(c, body, size);
    shutdown(c, SHUT_WR);
    while (read(c, buf, sizeof buf) > 0) {}
    close(c);
  }
}
