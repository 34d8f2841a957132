/* The least HTTP/1.1 server that answers every request with the same stored bytes:
   one thread, epoll, keep-alive, the answer written with writev. The floor that the
   other servers are measured against. Usage: bare PORT FILE [CONTENT-TYPE] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <arpa/inet.h>
#include <unistd.h>

enum { maxConns = 4096, inCap = 65536 };

/* One connection's state, which serveConn moves between reading (writing 0) and answering (writing
   1). Bytes of later requests may wait in the buffer while an answer goes out. */
struct conn {
  int fd;
  char in[inCap];
  size_t inLen;
  size_t sent; /* of the current answer, header and body together; 0 when none */
  int writing;
};

static char *body;
static size_t bodyLen;
static char head[256];
static size_t headLen;
/* Indexed by the socket's descriptor, so an event's fd finds its connection directly; NULL where
   none is open. */
static struct conn *conns[maxConns];

static void closeConn(int ep, struct conn *c) {
  epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
  close(c->fd);
  /* The slot is found through c->fd, so it has to be cleared before the connection is freed. */
  conns[c->fd] = NULL;
  free(c);
}

/* The length of the first whole request in the buffer (head and body), or 0. */
static size_t requestLength(const struct conn *c) {
  const char *end = memmem(c->in, c->inLen, "\r\n\r\n", 4);
  if (!end) return 0;
  size_t headBytes = (size_t)(end - c->in) + 4;
  size_t bodyBytes = 0;
  /* Goes through the head line by line; without a Content-Length the body counts as empty. A
     100-byte head that announces 5 bytes is whole once 105 are in. */
  for (const char *p = c->in; p && p < end;) {
    if (strncasecmp(p, "Content-Length:", 15) == 0) bodyBytes = strtoul(p + 15, NULL, 10);
    p = memchr(p, '\n', (size_t)(end - p));
    if (p) ++p;
  }
  return c->inLen >= headBytes + bodyBytes ? headBytes + bodyBytes : 0;
}

/* Writes as much of the answer as the socket takes; 1 when it is all out. */
static int pushAnswer(struct conn *c) {
  for (;;) {
    struct iovec v[2];
    int n = 0;
    /* Sent runs over header and body as one sequence: with a 120-byte header and 150 sent, the
       header is left out and the body goes on from its byte 30. A short write is thus picked up by
       the next round. */
    if (c->sent < headLen) v[n++] = (struct iovec){head + c->sent, headLen - c->sent};
    size_t bodySent = c->sent > headLen ? c->sent - headLen : 0;
    if (bodySent < bodyLen) v[n++] = (struct iovec){body + bodySent, bodyLen - bodySent};
    if (n == 0) return 1;
    ssize_t w = writev(c->fd, v, n);
    /* 0 means that the socket is full and the caller should wait for EPOLLOUT; -1 means that the
       connection is lost. */
    if (w < 0) return errno == EAGAIN ? 0 : -1;
    c->sent += (size_t)w;
  }
}

/* Runs one connection until its socket would block (0) or it has to be closed (-1). Input is not
   read while an answer is unfinished, so answers leave whole and in the order of the requests. */
static int serveConn(int ep, struct conn *c) {
  for (;;) {
    if (c->writing) {
      int r = pushAnswer(c);
      if (r < 0) return -1;
      if (r == 0) {
        /* EPOLLOUT is asked for only while an answer is stuck; an idle socket is nearly always
           writable and would wake the loop without end. */
        struct epoll_event e = {.events = EPOLLIN | EPOLLOUT, .data.fd = c->fd};
        epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &e);
        return 0;
      }
      c->writing = 0;
      c->sent = 0;
      struct epoll_event e = {.events = EPOLLIN, .data.fd = c->fd};
      epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &e);
    }
    /* The buffer is searched before the socket is read: a second request that arrived together
       with the first is already here, and epoll would not report it again. */
    size_t len = requestLength(c);
    if (len) {
      memmove(c->in, c->in + len, c->inLen - len);
      c->inLen -= len;
      c->writing = 1;
      continue;
    }
    /* A full buffer without a whole request can never complete one, so a request longer than inCap
       ends the connection. */
    if (c->inLen == inCap) return -1;
    ssize_t r = read(c->fd, c->in + c->inLen, inCap - c->inLen);
    if (r == 0) return -1;
    if (r < 0) return errno == EAGAIN ? 0 : -1;
    c->inLen += (size_t)r;
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare PORT FILE [CONTENT-TYPE]\n");
    return 2;
  }
  FILE *f = fopen(argv[2], "rb");
  if (!f) return perror(argv[2]), 1;
  struct stat st;
  fstat(fileno(f), &st);
  bodyLen = (size_t)st.st_size;
  /* The extra byte keeps the size above zero for an empty file, whose answer is then the header
     alone. */
  body = malloc(bodyLen + 1);
  if (fread(body, 1, bodyLen, f) != bodyLen) return perror("read"), 1;
  fclose(f);
  headLen =
      (size_t)snprintf(head, sizeof head,
                       "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nCache-Control: no-store\r\nContent-Length: %zu\r\n\r\n",
                       argc > 3 ? argv[3] : "text/html; charset=utf-8", bodyLen);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (struct sockaddr *)&a, sizeof a) || listen(ls, 1024)) return perror("listen"), 1;
  int ep = epoll_create1(0);
  struct epoll_event e = {.events = EPOLLIN, .data.fd = ls};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &e);
  struct epoll_event ready[256];
  for (;;) {
    int n = epoll_wait(ep, ready, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == ls) {
        int c;
        /* Takes waiting connections until accept4 fails; the listening socket is non-blocking, so
           an empty queue ends the loop instead of holding up the other connections. */
        while ((c = accept4(ls, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          /* The descriptor is the index into conns, so one past its end is closed at once. */
          if (c >= maxConns) {
            close(c);
            continue;
          }
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          /* Zeroed memory is the right start: nothing read, nothing sent, not writing. */
          conns[c] = calloc(1, sizeof(struct conn));
          conns[c]->fd = c;
          struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
        }
        continue;
      }
      struct conn *c = conns[fd];
      if (c && serveConn(ep, c) < 0) closeConn(ep, c);
    }
  }
}
