/* The floor of one engine read on this machine: raw libcurl GETs on one keep-alive
 * connection, each body collected in memory, nothing parsed. A fifth argument turns each request
 * into a write: a number N is a PATCH of N bytes from one buffer (the floor of an upload),
 * anything else names a file whose bytes are POSTed as application/json (the floor of a write).
 * With --threads T, T threads make ITERATIONS GETs each, every thread on its own handle and
 * keep-alive connection, timed from a common start (the floor of bench/thread_bench.py).
 *
 *   curl_floor [--threads T] URL ITERATIONS [WARMUP [UPLOAD_BYTES | BODY_FILE]]
 *
 * CURL_FLOOR_HEADERS in the environment, header lines one per line, replaces the request's
 * default "Accept: application/json" (the floor of a client's own request, not just its target).
 *
 * Prints one JSON line: {"iterations": N, "total_ns": T, "per_call_ns": P, "connects": C,
 * "body_bytes": B, "threads": T}; iterations counts every thread's calls. Fails (exit 1) on any
 * transfer error or a status other than 200 (or 201, a create's). Run by the benchmarks in
 * bench/; never by CI. */
#define _POSIX_C_SOURCE 200809L

#include <curl/curl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct buffer {
  char *data;
  size_t size;
  size_t capacity;
};

static size_t collect(char *ptr, size_t size, size_t nmemb, void *userdata) {
  struct buffer *buf = userdata;
  const size_t n = size * nmemb;
  if (buf->size + n > buf->capacity) {
    size_t capacity = buf->capacity ? buf->capacity : 4096;
    while (capacity < buf->size + n) capacity *= 2;
    char *grown = realloc(buf->data, capacity);
    if (grown == NULL) return 0; /* aborts the transfer */
    buf->data = grown;
    buf->capacity = capacity;
  }
  memcpy(buf->data + buf->size, ptr, n);
  buf->size += n;
  return n;
}

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* One GET on the handle; 0 on a 200 answer. */
static int fetch(CURL *curl, struct buffer *buf, long *connects) {
  buf->size = 0;
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    fprintf(stderr, "curl_floor: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  long status = 0;
  long fresh = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &fresh);
  *connects += fresh;
  if (status != 200 && status != 201) {
    fprintf(stderr, "curl_floor: status %ld\n", status);
    return 1;
  }
  return 0;
}

/* The threaded floor: each thread sets up its own handle, warms its connection, waits for the
 * common start, then makes its GETs. */
struct worker {
  const char *url;
  long iterations;
  long warmup;
  pthread_barrier_t *start;
  pthread_barrier_t *end;
  int failed;
  long connects;
};

static CURL *new_handle(const char *url, struct curl_slist *headers, struct buffer *buf) {
  CURL *curl = curl_easy_init();
  if (curl == NULL) return NULL;
  /* The same policy as the engine client's handles. */
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, buf);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  return curl;
}

static void *run_worker(void *arg) {
  struct worker *w = arg;
  struct curl_slist *headers = curl_slist_append(NULL, "Accept: application/json");
  struct buffer buf = {NULL, 0, 0};
  CURL *curl = new_handle(w->url, headers, &buf);
  long connects = 0;
  w->failed = curl == NULL;
  for (long i = 0; i < w->warmup && !w->failed; ++i) w->failed = fetch(curl, &buf, &connects);
  pthread_barrier_wait(w->start);
  for (long i = 0; i < w->iterations && !w->failed; ++i) {
    w->failed = fetch(curl, &buf, &w->connects);
  }
  pthread_barrier_wait(w->end);
  free(buf.data);
  if (curl != NULL) curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return NULL;
}

static int run_threads(long threads, const char *url, long iterations, long warmup) {
  struct worker *workers = calloc((size_t)threads, sizeof *workers);
  pthread_t *ids = calloc((size_t)threads, sizeof *ids);
  pthread_barrier_t start, end;
  if (workers == NULL || ids == NULL) return 1;
  pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
  pthread_barrier_init(&end, NULL, (unsigned)threads + 1);
  for (long t = 0; t < threads; ++t) {
    workers[t] = (struct worker){url, iterations, warmup, &start, &end, 0, 0};
    pthread_create(&ids[t], NULL, run_worker, &workers[t]);
  }
  pthread_barrier_wait(&start);
  const long long begin = now_ns();
  pthread_barrier_wait(&end);
  const long long total = now_ns() - begin;
  int failed = 0;
  long connects = 0;
  for (long t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    failed |= workers[t].failed;
    connects += workers[t].connects;
  }
  if (!failed) {
    const long calls = threads * iterations;
    printf("{\"iterations\": %ld, \"total_ns\": %lld, \"per_call_ns\": %lld, \"connects\": %ld, "
           "\"body_bytes\": 0, \"threads\": %ld}\n",
           calls, total, total / calls, connects, threads);
  }
  pthread_barrier_destroy(&start);
  pthread_barrier_destroy(&end);
  free(workers);
  free(ids);
  return failed;
}

/* The request's header lines: CURL_FLOOR_HEADERS when given, else the default Accept line. */
static struct curl_slist *request_headers(void) {
  const char *given = getenv("CURL_FLOOR_HEADERS");
  if (given == NULL || given[0] == '\0') return curl_slist_append(NULL, "Accept: application/json");
  struct curl_slist *headers = NULL;
  char line[4096];
  while (*given != '\0') {
    const size_t n = strcspn(given, "\n");
    if (n > 0 && n < sizeof line) {
      memcpy(line, given, n);
      line[n] = '\0';
      headers = curl_slist_append(headers, line);
    }
    given += n;
    if (*given == '\n') ++given;
  }
  return headers;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "--threads") == 0) {
    const long threads = strtol(argv[2], NULL, 10);
    if (threads <= 0 || argc < 5 || argc > 6) {
      fprintf(stderr, "usage: curl_floor --threads T URL ITERATIONS [WARMUP]\n");
      return 2;
    }
    const long iterations = strtol(argv[4], NULL, 10);
    const long warmup = argc == 6 ? strtol(argv[5], NULL, 10) : 100;
    if (iterations <= 0 || warmup < 0) return 2;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const int failed = run_threads(threads, argv[3], iterations, warmup);
    curl_global_cleanup();
    return failed;
  }
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: curl_floor URL ITERATIONS [WARMUP [UPLOAD_BYTES | BODY_FILE]]\n");
    return 2;
  }
  const long iterations = strtol(argv[2], NULL, 10);
  const long warmup = argc >= 4 ? strtol(argv[3], NULL, 10) : 100;
  const int upload_mode = argc == 5 && argv[4][0] != '\0' &&
                          strspn(argv[4], "0123456789") == strlen(argv[4]);
  const long upload_bytes = upload_mode ? strtol(argv[4], NULL, 10) : 0;
  if (iterations <= 0 || warmup < 0) {
    fprintf(stderr, "curl_floor: ITERATIONS must be positive, WARMUP not negative\n");
    return 2;
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  struct curl_slist *headers = request_headers();
  struct buffer buf = {NULL, 0, 0};
  /* The list's head stays the same as lines are appended below. */
  CURL *curl = new_handle(argv[1], headers, &buf);
  if (curl == NULL) return 1;
  char *upload = NULL;
  struct buffer post = {NULL, 0, 0};
  if (argc == 5 && !upload_mode) {
    FILE *file = fopen(argv[4], "rb");
    char chunk[65536];
    size_t n;
    if (file == NULL) {
      fprintf(stderr, "curl_floor: cannot open %s\n", argv[4]);
      return 2;
    }
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) collect(chunk, 1, n, &post);
    fclose(file);
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "idempotency-key: bench");
    headers = curl_slist_append(headers, "Expect:"); /* as the client: no 100-continue wait */
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.data);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)post.size);
  } else if (upload_bytes > 0) {
    upload = malloc((size_t)upload_bytes);
    if (upload == NULL) return 1;
    memset(upload, 0x5a, (size_t)upload_bytes);
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)upload_bytes);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, upload);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
  }

  int failed = 0;
  long connects = 0;
  for (long i = 0; i < warmup && !failed; ++i) failed = fetch(curl, &buf, &connects);
  connects = 0;
  const long long start = now_ns();
  for (long i = 0; i < iterations && !failed; ++i) failed = fetch(curl, &buf, &connects);
  const long long total = now_ns() - start;

  if (!failed) {
    printf("{\"iterations\": %ld, \"total_ns\": %lld, \"per_call_ns\": %lld, \"connects\": %ld, "
           "\"body_bytes\": %zu, \"threads\": 1}\n",
           iterations, total, total / iterations, connects, buf.size);
  }
  free(buf.data);
  free(post.data);
  free(upload);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return failed;
}
