/* A host written in C99 against kts_io.h: writes the file of two subcases
 * that the Fortran and the Python tests write too, reads it back through the
 * read interface, then drives the failures that must be returned rather
 * than end the process.
 *
 *   c_host OUT.kts
 *
 * OUT.kts is left in place (the test runs `kts check` on it); the files of
 * the failure cases are written next to it and removed. The same file under
 * a name beyond ASCII stays next to it too.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kts_io/kts_io.h"

static int failures = 0;

#define EXPECT(cond)                                                          \
  do {                                                                        \
    if (!(cond)) {                                                            \
      fprintf(stderr, "c_host:%d: %s failed (last error %d: %s)\n", __LINE__, \
              #cond, kts_last_error_code(), kts_last_error());               \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* The two subcases. */
static const double displacement[2][3] = {{1.5, -2.0, 3.25}, {4.0, 1e-300, -0.0}};
static const double time_steps[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
static const double temperature[2] = {293.15, 300.5};

static int write_two_subcases(const char* path) {
  kts_writer* w = kts_writer_open(path);
  double third = 1.0 / 3.0;
  if (!w) {
    fprintf(stderr, "c_host: %s\n", kts_last_error());
    return 1;
  }
  EXPECT(kts_writer_create_subcase(w, "Load 1") == 0);
  /* The _n form: the name is the first 6 bytes of a longer buffer. */
  EXPECT(kts_writer_create_subcase_n(w, "Load 2 and more", 6) == 0);
  EXPECT(kts_writer_write(w, "Displacement", "Node 1", "X", &displacement[0][0], 2, 3) == 0);
  EXPECT(kts_writer_write(w, "Time", "Time", "Time", time_steps, 5, 1) == 0);
  EXPECT(kts_writer_close_subcase(w) == 0);
  EXPECT(kts_writer_write(w, "Temperature", "Node 1", "T", temperature, 1, 2) == 0);
  EXPECT(kts_writer_write(w, "Temperature", "Node 2", "T", NULL, 0, 0) == 0);
  EXPECT(kts_writer_write_n(w, "Stress", 6, "Element 7", 9, "Sxx", 3, &third, 1, 1) == 0);
  /* The second subcase is left for kts_writer_close to write. */
  EXPECT(kts_writer_close(w) == 0);
  EXPECT(kts_last_error_code() == 0 && strcmp(kts_last_error(), "") == 0);
  return 0;
}

static int same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

static void expect_series(const kts_file* f, int subcase, int index, const char* datatype,
                          const char* request, const char* component, const double* values,
                          int64_t count) {
  const char *d = NULL, *r = NULL, *c = NULL;
  const double* v = NULL;
  int64_t n = -1, i;
  EXPECT(kts_file_series(f, subcase, index, &d, &r, &c, &v, &n) == 0);
  if (!d || !r || !c || !v) return;
  EXPECT(strcmp(d, datatype) == 0 && strcmp(r, request) == 0 && strcmp(c, component) == 0);
  EXPECT(n == count);
  for (i = 0; i < n && i < count; ++i) EXPECT(same_bits(v[i], values[i]));
}

static void read_two_subcases(const char* path) {
  kts_file* f = kts_file_open(path);
  double third = 1.0 / 3.0;
  EXPECT(f != NULL);
  if (!f) return;
  EXPECT(kts_file_subcase_count(f) == 2);
  EXPECT(strcmp(kts_file_subcase_name(f, 0), "Load 1") == 0);
  EXPECT(strcmp(kts_file_subcase_name(f, 1), "Load 2") == 0);
  EXPECT(kts_file_series_count(f, 0) == 2);
  EXPECT(kts_file_series_count(f, 1) == 3);
  expect_series(f, 0, 0, "Displacement", "Node 1", "X", &displacement[0][0], 6);
  expect_series(f, 0, 1, "Time", "Time", "Time", time_steps, 5);
  expect_series(f, 1, 0, "Temperature", "Node 1", "T", temperature, 2);
  expect_series(f, 1, 1, "Temperature", "Node 2", "T", NULL, 0);
  expect_series(f, 1, 2, "Stress", "Element 7", "Sxx", &third, 1);
  /* Indexes past the end are refused, the outputs left alone. */
  EXPECT(kts_file_subcase_name(f, 2) == NULL && kts_last_error_code() == KTS_E_RANGE);
  EXPECT(kts_file_series_count(f, -1) == -1);
  EXPECT(kts_file_series(f, 1, 3, NULL, NULL, NULL, NULL, NULL) == KTS_E_RANGE);
  kts_file_close(f);
}

/* Copies src to dst without its last `cut` bytes; 0 on success. */
static int copy_cut(const char* src, const char* dst, long cut) {
  static char bytes[1 << 16];
  FILE* in = fopen(src, "rb");
  FILE* out;
  size_t n;
  if (!in) return 1;
  n = fread(bytes, 1, sizeof bytes, in);
  fclose(in);
  if ((long)n <= cut || !(out = fopen(dst, "wb"))) return 1;
  fwrite(bytes, 1, n - (size_t)cut, out);
  return fclose(out) != 0;
}

/* The file cut short inside its second subcase: the first is read, the
 * second skipped with one problem; the strict open refuses the file. */
static void damaged_file_is_salvaged(const char* path, const char* damaged) {
  kts_file* f;
  EXPECT(copy_cut(path, damaged, 10) == 0);
  f = kts_file_open(damaged);
  EXPECT(f != NULL);
  if (f) {
    EXPECT(kts_file_subcase_count(f) == 2);
    EXPECT(kts_file_series_count(f, 0) == 2 && kts_file_series_count(f, 1) == 0);
    EXPECT(strcmp(kts_file_subcase_name(f, 1), "Load 2") == 0);
    EXPECT(kts_file_problem_count(f) == 1);
    EXPECT(kts_file_problem(f, 0) && strstr(kts_file_problem(f, 0), "the subcase is skipped"));
    EXPECT(kts_file_problem(f, 1) == NULL && kts_last_error_code() == KTS_E_RANGE);
    expect_series(f, 0, 1, "Time", "Time", "Time", time_steps, 5);
    kts_file_close(f);
  }
  EXPECT(kts_file_open_strict(damaged) == NULL && kts_last_error_code() == KTS_E_FORMAT);
  EXPECT(strstr(kts_last_error(), "offset ") != NULL);
  remove(damaged);
}

/* path + suffix in a static buffer, valid until the next call. */
static const char* beside(const char* path, const char* suffix) {
  static char buffer[4096];
  snprintf(buffer, sizeof buffer, "%s%s", path, suffix);
  return buffer;
}

static void failures_are_returned(const char* path) {
  char other[4096];
  kts_writer* w;
  kts_writer* second;
  kts_file* f;
  double one = 1.0;
  char name_with_nul[3] = {'X', '\0', 'Y'};

  snprintf(other, sizeof other, "%s.second", path);

  /* A path that cannot be opened: NULL and the reason, the process lives. */
  EXPECT(kts_writer_open(beside(path, ".missing/sub/out.kts")) == NULL);
  EXPECT(kts_last_error_code() == KTS_E_OPEN);
  EXPECT(strstr(kts_last_error(), "Could not open output file") != NULL);
  EXPECT(kts_writer_open("") == NULL && kts_last_error_code() == KTS_E_ARGUMENT);

  w = kts_writer_open(other);
  EXPECT(w != NULL);
  if (!w) return;
  /* One writer per process. */
  second = kts_writer_open(beside(path, ".third"));
  EXPECT(second == NULL && kts_last_error_code() == KTS_E_BUSY);

  /* Arguments refused before the library sees them; nothing recorded. */
  EXPECT(kts_writer_create_subcase(w, "") == KTS_E_ARGUMENT);
  EXPECT(kts_writer_create_subcase(NULL, "Load") == KTS_E_ARGUMENT);
  EXPECT(kts_writer_write(w, "D", NULL, "X", &one, 1, 1) == KTS_E_ARGUMENT);
  EXPECT(kts_writer_write_n(w, "D", 1, "R", 1, name_with_nul, 3, &one, 1, 1) == KTS_E_ARGUMENT);
  EXPECT(strcmp(kts_last_error(), "the component holds a NUL byte") == 0);
  EXPECT(kts_writer_write(w, "D", "R", "X", &one, -1, 1) == KTS_E_ARGUMENT);
  EXPECT(kts_writer_write(w, "D", "R", "X", NULL, 1, 1) == KTS_E_ARGUMENT);
  EXPECT(kts_writer_write(w, "D", "R", "X", &one, 65536, 65536) == KTS_E_RANGE);

  /* Only "A" is declared when the first subcase is written: the second one
   * has no slot, and the library's error line is the text. */
  EXPECT(kts_writer_create_subcase(w, "A") == 0);
  EXPECT(kts_writer_write(w, "D", "R", "X", &one, 1, 1) == 0);
  EXPECT(kts_writer_close_subcase(w) == 0);
  EXPECT(kts_writer_create_subcase(w, "B") == 0);
  EXPECT(kts_writer_write(w, "D", "R", "X", &one, 1, 1) == 0);
  EXPECT(kts_writer_close_subcase(w) == KTS_E_UNDECLARED);
  EXPECT(strcmp(kts_last_error(), "Subcase has no slot in the offset table") == 0);
  EXPECT(kts_writer_close(w) == 0);
  EXPECT(kts_writer_close(NULL) == 0);

  /* B went out as an unlisted subcase: read after the listed ones, in both
   * modes, and not a problem. */
  f = kts_file_open_strict(other);
  EXPECT(f != NULL);
  if (f) {
    EXPECT(kts_file_subcase_count(f) == 1 && kts_file_unlisted_count(f) == 1);
    EXPECT(strcmp(kts_file_subcase_name(f, 1), "") == 0);
    EXPECT(kts_file_series_count(f, 1) == 1 && kts_file_problem_count(f) == 0);
    kts_file_close(f);
  }

  /* The writer is free again; a writer closed without data leaves 0 bytes,
   * which read as a file without subcases. */
  w = kts_writer_open(other);
  EXPECT(w != NULL);
  EXPECT(kts_writer_close(w) == 0);
  f = kts_file_open(other);
  EXPECT(f != NULL && kts_file_subcase_count(f) == 0);
  kts_file_close(f);
  EXPECT(kts_file_open(beside(path, ".missing")) == NULL && kts_last_error_code() == KTS_E_OPEN);
  EXPECT(kts_file_subcase_count(NULL) == -1 && kts_last_error_code() == KTS_E_ARGUMENT);
  remove(other);

#if defined(__linux__)
  /* A full disk: the subcase cannot be written. */
  w = kts_writer_open("/dev/full");
  EXPECT(w != NULL);
  if (w) {
    EXPECT(kts_writer_create_subcase(w, "A") == 0);
    EXPECT(kts_writer_write(w, "D", "R", "X", &one, 1, 1) == 0);
    EXPECT(kts_writer_close_subcase(w) == KTS_E_WRITE);
    EXPECT(strcmp(kts_last_error(), "Could not write output file") == 0);
    EXPECT(kts_writer_write(w, "D", "R", "X", &one, 1, 1) == 0);
    EXPECT(kts_writer_close(w) == KTS_E_WRITE);
  }
#endif

  EXPECT(strcmp(kts_strerror(KTS_E_BUSY), "another writer is open in this process") == 0);
  EXPECT(strcmp(kts_strerror(12345), "unknown error code") == 0);
  EXPECT(strlen(kts_version()) >= 5);
}

/* Paths are UTF-8 on every platform: a name beyond ASCII and beyond any one
 * ANSI code page (u with diaeresis, three CJK letters) is written and read
 * back by that name. The file stays next to OUT.kts. */
static void utf8_path_round_trip(const char* path) {
  const char* utf8 = beside(path, ".Lastfall \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.kts");
  char name[4096];
  snprintf(name, sizeof name, "%s", utf8);
  EXPECT(write_two_subcases(name) == 0);
  read_two_subcases(name);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  if (write_two_subcases(argv[1]) != 0) return 1;
  read_two_subcases(argv[1]);
  damaged_file_is_salvaged(argv[1], beside(argv[1], ".damaged"));
  failures_are_returned(argv[1]);
  utf8_path_round_trip(argv[1]);
  if (failures == 0) printf("c_host: ok\n");
  return failures == 0 ? 0 : 1;
}
