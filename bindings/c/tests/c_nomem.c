/* Memory running out in the C layer is returned as KTS_E_NOMEM: with the
 * address space limited, converting a large series of an open file fails,
 * the process goes on, and with the limit lifted the same call succeeds.
 * Linux (RLIMIT_AS, /proc/self/statm); exit status 77 where it cannot run. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kts_io/kts_io.h"

/* Defined when AddressSanitizer's runtime is linked in (the program itself
 * may be built without it, as C sources are in the sanitizer build). */
extern void __asan_init(void) __attribute__((weak));

enum { kCount = 4 * 1024 * 1024 }; /* 32 MiB of values */

static int fail(const char* what) {
  fprintf(stderr, "c_nomem: %s (last error %d: %s)\n", what, kts_last_error_code(),
          kts_last_error());
  return 1;
}

/* Bytes of address space the process uses now. */
static uint64_t addressSpace(void) {
  unsigned long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
  fclose(statm);
  return (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

static int run(const char* path) {
  double* values = malloc(sizeof(double) * kCount);
  kts_writer* w = kts_writer_open(path);
  kts_file* f;
  const double* read = NULL;
  int64_t count = -1, i;
  struct rlimit limit, saved;
  int code;
  if (!values || !w) return fail("set-up");
  for (i = 0; i < kCount; ++i) values[i] = (double)i;
  if (kts_writer_create_subcase(w, "Load") != 0 ||
      kts_writer_write(w, "Time", "Time", "Time", values, kCount, 1) != 0 ||
      kts_writer_close(w) != 0) {
    return fail("writing the file");
  }
  free(values);
  f = kts_file_open(path);
  if (!f) return fail("kts_file_open");

  if (getrlimit(RLIMIT_AS, &saved) != 0) return fail("getrlimit");
  limit = saved;
  limit.rlim_cur = (rlim_t)(addressSpace() + 8u * 1024u * 1024u);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return fail("setrlimit");
  code = kts_file_series(f, 0, 0, NULL, NULL, NULL, &read, &count);
  setrlimit(RLIMIT_AS, &saved);
  if (code != KTS_E_NOMEM || kts_last_error_code() != KTS_E_NOMEM) return fail("expected NOMEM");
  if (read != NULL || count != -1) return fail("outputs changed by a failed call");
  if (strcmp(kts_last_error(), "out of memory") != 0) return fail("text");

  if (kts_file_series(f, 0, 0, NULL, NULL, NULL, &read, &count) != 0) return fail("retry");
  if (count != kCount || read[kCount - 1] != (double)(kCount - 1)) return fail("values");
  kts_file_close(f);
  return 0;
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  char dir[2048];
  char path[4096];
  int status;
  if (__asan_init) {
    puts("c_nomem: AddressSanitizer maps its shadow memory: an address-space limit cannot apply");
    return 77;
  }
  snprintf(dir, sizeof dir, "%s/kts-c-nomem.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(dir)) return fail("mkdtemp");
  snprintf(path, sizeof path, "%s/big.kts", dir);
  status = run(path);
  remove(path);
  rmdir(dir);
  if (status == 0) puts("c_nomem: ok");
  return status;
}
