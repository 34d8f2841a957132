/* The client of bench/hub-list: "/api/hub/list" and one read of the site's catalog
   in turn, ROUNDS times, each pair's two times printed in seconds on a line.

   The site is read as the program reads it (platform/posix/httpclient.cpp): libcurl
   with a fresh handle for each read (no connection or TLS session kept between
   reads), the one CA file trusted and no CA folder, a 256 KiB receive buffer, no
   signals, redirects within https, the program's user agent and headers, in a process
   where libcurl and its TLS library were started once before (as in the program,
   whose later lists find them started). The list goes the same way, over plain http.
   A read of the site by the curl tool instead, a new process each time, took about
   2 ms longer for its TLS handshake than the program's own read, and the own share
   would lose those. Bodies are counted and dropped. Built by bench/hub-list with
   cc -O2; not part of the program.

     hub-list-client LIST_URL TOKEN SITE_URL CA_FILE ROUNDS */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static size_t count(char* data, size_t size, size_t n, void* user) {
  (void)data;
  *(size_t*)user += size * n;
  return size * n;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* One exchange on a fresh handle; its time in seconds from the start of the transfer
   to its last byte, or a negative number when it failed or was not a 200. */
static double timed(const char* url, const char* token, const char* ca) {
  CURL* c = curl_easy_init();
  if (!c) return -1;
  struct curl_slist* headers = NULL;
  char tokenLine[256];
  size_t bytes = 0;
  if (token) {
    snprintf(tokenLine, sizeof tokenLine, "X-Token: %s", token);
    headers = curl_slist_append(headers, tokenLine);
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "QuorviHub");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, token ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, token ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_CAPATH, NULL);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
  double t0 = now();
  CURLcode rc = curl_easy_perform(c);
  double t = now() - t0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || status != 200 || bytes == 0) {
    fprintf(stderr, "hub-list-client: %s: %s, status %ld\n", url, curl_easy_strerror(rc), status);
    return -1;
  }
  return t;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: hub-list-client LIST_URL TOKEN SITE_URL CA_FILE ROUNDS\n");
    return 2;
  }
  const char *list = argv[1], *token = argv[2], *site = argv[3], *ca = argv[4];
  int rounds = atoi(argv[5]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  /* A first pair starts libcurl and the TLS library, as the program's first list did. */
  if (timed(list, token, NULL) < 0 || timed(site, NULL, ca) < 0) return 1;
  for (int i = 0; i < rounds; ++i) {
    double a = timed(list, token, NULL), b = timed(site, NULL, ca);
    if (a < 0 || b < 0) return 1;
    printf("%.6f %.6f\n", a, b);
  }
  curl_global_cleanup();
  return 0;
}
