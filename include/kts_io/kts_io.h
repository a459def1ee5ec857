/** \file kts_io.h
 * The C interface of kts_io, for hosts written in C, Fortran (the
 * kts_io module), C#, MATLAB, Python's ctypes or any language that calls C.
 * Library kts_io_c (libkts_io_c.so, kts_io_c.dll), which drives the kts_io
 * module's Writer and the KTS reader; C99, usable from any compiler that
 * has <stddef.h> and <stdint.h>.
 *
 * Writing a file:
 *
 *   kts_writer* w = kts_writer_open("out.kts");
 *   if (!w) { fprintf(stderr, "%s\n", kts_last_error()); return 1; }
 *   kts_writer_create_subcase(w, "Load 1");
 *   kts_writer_create_subcase(w, "Load 2");
 *   kts_writer_write(w, "Displacement", "Node 1", "X", values, rows, columns);
 *   kts_writer_close_subcase(w);      ... the next subcase's writes ...
 *   if (kts_writer_close(w) != 0) fprintf(stderr, "%s\n", kts_last_error());
 *
 * Every subcase is declared before the first one is closed: the file's header
 * lists the subcases declared by then, and the k-th subcase closed with data
 * fills the k-th declared one.
 *
 * Failures are returned, never a process exit: calls return 0 or a KTS_E_*
 * code (functions returning pointers return NULL), and kts_last_error() gives
 * the text of the last failure in the calling thread. The one exception is
 * memory running out inside the library's own model, which ends the process
 * after the line "error:  Out of memory in translator" as the C++ Writer does;
 * the allocations of this layer report KTS_E_NOMEM.
 *
 * The library keeps one state record per process: one writer may be open at
 * a time (in C and C++ together), and calls on it must come from one thread
 * at a time. Files opened for reading are independent of each other and of
 * the writer.
 *
 * While the writer opens, closes a subcase or closes, the library's error
 * lines (and its trace lines, with KTSLIB_DEBUG set) are caught on their way
 * to standard error, kept as the failure's text and then passed on to
 * standard error unchanged; output other threads write to standard error
 * during these calls is passed on after them. With KTSLIB_DEBUG naming a
 * trace file the lines go there instead, and a failure carries its code's
 * fixed text (kts_strerror).
 *
 * Strings: names are UTF-8 and NUL-terminated; each call that takes a name
 * or a path has a _n variant that takes explicit byte lengths instead, for
 * languages whose strings are not NUL-terminated. A name may not hold a NUL
 * byte, be empty, or be longer than 65,535 bytes. Paths are UTF-8 on every
 * platform, for writing as for reading: on Windows they reach the system
 * through its wide (UTF-16) calls, so any file name opens, whatever the
 * ANSI code page; elsewhere they go to the system as they are. (The C++
 * Writer, unlike this interface, takes its file name in the ANSI code page
 * on Windows.)
 */
#ifndef KTS_IO_KTS_IO_H
#define KTS_IO_KTS_IO_H

#include <stddef.h>
#include <stdint.h>

/** The longest name a file holds, in bytes: a counted string's length is
 * 16 bits. Longer names are refused (KTS_E_RANGE here, false from the C++
 * Writer). */
#define KTS_MAX_NAME_BYTES 65535
/** The version of the KTS format written and read, as the magic line of
 * every file shows it. */
#define KTS_FORMAT_VERSION "10.01"

/** Marks the functions of the C interface: exported by the library, and on
 * Windows imported by its users. */
#if defined(KTS_IO_C_STATIC)
#define KTS_C_API
#elif defined(_WIN32)
#if defined(KTS_IO_C_BUILDING)
#define KTS_C_API __declspec(dllexport)
#else
#define KTS_C_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KTS_C_API __attribute__((visibility("default")))
#else
#define KTS_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. 0 is success; the values are fixed and never reused. */
enum kts_error_code {
  KTS_OK = 0, /**< success */
  KTS_E_ARGUMENT = 1,    /**< a NULL handle or pointer, an empty name, a name holding a NUL
                            byte, a negative dimension, NULL values for a non-empty matrix */
  KTS_E_RANGE = 2,       /**< a name longer than 65,535 bytes, a matrix of more than
                            2,147,483,647 values, an index past the end */
  KTS_E_OPEN = 3,        /**< the file could not be opened (for writing or for reading) */
  KTS_E_BUSY = 4,        /**< another writer is open in this process */
  KTS_E_NOMEM = 5,       /**< memory ran out in this layer */
  KTS_E_WRITE = 6,       /**< the output file could not be written ("Could not write output
                            file"); the data of that subcase is lost */
  KTS_E_UNDECLARED = 7,  /**< a subcase was closed with data but had not been declared when
                            the first subcase was written ("Subcase has no slot in the
                            offset table"); its data follows the listed subcases, with no
                            name and no slot */
  KTS_E_REFUSED = 8,     /**< the library refused the call for another reason */
  KTS_E_FORMAT = 9,      /**< the file read is not a sound KTS 10.01 file */
  KTS_E_INTERNAL = 10    /**< an unexpected failure inside kts_io */
};

/* ---- Writing ------------------------------------------------------------ */

/** An open writer: the file being written (opaque). */
typedef struct kts_writer kts_writer;

/** Creates the file at path and starts the library. On POSIX systems an
 * existing file is replaced by a new one at that path (following a symlink,
 * keeping mode and owner where allowed), so that a reader that maps the old
 * one keeps it whole; elsewhere it is truncated. NULL on failure:
 * KTS_E_OPEN with the system's reason when the path cannot be opened for
 * writing, KTS_E_BUSY while another writer is open. */
KTS_C_API kts_writer* kts_writer_open(const char* path);
/** kts_writer_open with the path's length in bytes. */
KTS_C_API kts_writer* kts_writer_open_n(const char* path, size_t path_length);

/** Declares the next subcase of the file. A name already declared is stored
 * as "name (2)", "name (3)", ... 0 on success, else a KTS_E_* code. */
KTS_C_API int kts_writer_create_subcase(kts_writer* w, const char* name);
/** kts_writer_create_subcase with the name's length in bytes. */
KTS_C_API int kts_writer_create_subcase_n(kts_writer* w, const char* name, size_t name_length);

/** Appends rows x columns values to the series (datatype, request, component)
 * of the current subcase. The values are in row-major order, like qsMatrix:
 * values[r * columns + c] is row r, column c; the file holds them in that
 * order. values may be NULL when rows x columns is 0 (an empty series).
 * Nothing is recorded on failure. 0 on success, else a KTS_E_* code. */
KTS_C_API int kts_writer_write(kts_writer* w, const char* datatype, const char* request,
                               const char* component, const double* values, int64_t rows,
                               int64_t columns);
/** kts_writer_write with the lengths of the three names in bytes. */
KTS_C_API int kts_writer_write_n(kts_writer* w, const char* datatype, size_t datatype_length,
                                 const char* request, size_t request_length,
                                 const char* component, size_t component_length,
                                 const double* values, int64_t rows, int64_t columns);

/** Writes the subcase gathered since the last close, if it holds data.
 * KTS_E_WRITE or KTS_E_UNDECLARED when that write failed. */
KTS_C_API int kts_writer_close_subcase(kts_writer* w);

/** Writes what is pending, closes the file and frees w, also when it returns
 * a failure. NULL is a no-op returning 0. */
KTS_C_API int kts_writer_close(kts_writer* w);

/* ---- Errors and version ------------------------------------------------- */

/** The text of the last failure in the calling thread, "" if none. Valid until
 * the thread's next call into kts_io_c. A refusal of the library carries the
 * library's error line (without "error:  "). */
KTS_C_API const char* kts_last_error(void);
/** The KTS_E_* code of the last failure in the calling thread, 0 if none. */
KTS_C_API int kts_last_error_code(void);
/** A code's fixed text; "unknown error code" for a value not listed above. */
KTS_C_API const char* kts_strerror(int code);
/** The version of kts_io_c, "MAJOR.MINOR.PATCH". */
KTS_C_API const char* kts_version(void);

/* ---- Reading ------------------------------------------------------------ */

/** A file opened for reading (opaque). */
typedef struct kts_file kts_file;

/** Opens a KTS 10.01 file for reading, salvaging a damaged one as the kts
 * tool does: every intact subcase is read, a damaged subcase is skipped (it
 * keeps its name and has no series), and each problem is one line on
 * standard error, "PATH: warning: offset N: what; the subcase is skipped",
 * also listed by kts_file_problem. Subcases written after the listed ones
 * (kts_file_unlisted_count) get one such line too. NULL on failure:
 * KTS_E_OPEN when the file cannot be opened, KTS_E_FORMAT when its header
 * cannot be read, with the byte offset of the fault in the text. A file of 0
 * bytes (a writer closed without data) opens with no subcases. The file must
 * not be cut short while it is open. */
KTS_C_API kts_file* kts_file_open(const char* path);
/** kts_file_open with the path's length in bytes. */
KTS_C_API kts_file* kts_file_open_n(const char* path, size_t path_length);
/** kts_file_open in strict mode: a file with any problem is refused
 * (KTS_E_FORMAT, the first problem as the text); nothing is written to
 * standard error. Unlisted subcases are not a problem. */
KTS_C_API kts_file* kts_file_open_strict(const char* path);
/** kts_file_open_strict with the path's length in bytes. */
KTS_C_API kts_file* kts_file_open_strict_n(const char* path, size_t path_length);

/** The problems kts_file_open skipped; 0 for a sound file, -1 for NULL. */
KTS_C_API int kts_file_problem_count(const kts_file* f);
/** Problem `index`: "offset N: what", with "; the subcase is skipped" when it
 * cost a subcase; NULL for NULL or an index out of range. */
KTS_C_API const char* kts_file_problem(const kts_file* f, int index);
/** Subcases written after the listed ones (a host closed more subcases than
 * it had declared): they have no name and no slot. They follow the listed
 * subcases as indexes kts_file_subcase_count(f) and up, in file order, for
 * kts_file_subcase_name (""), kts_file_series_count and kts_file_series.
 * -1 for NULL. */
KTS_C_API int kts_file_unlisted_count(const kts_file* f);

/** The subcases of the file's subcase table, in table order; -1 for NULL. */
KTS_C_API int kts_file_subcase_count(const kts_file* f);
/** The name of a subcase ("" for an unlisted one); NULL for NULL or an index
 * out of range. */
KTS_C_API const char* kts_file_subcase_name(const kts_file* f, int subcase);
/** The series of a subcase (0 for a subcase without data); -1 for NULL or an
 * index out of range. */
KTS_C_API int kts_file_series_count(const kts_file* f, int subcase);
/** Series `index` of a subcase, in file order (datatype by datatype, request
 * by request, component by component): its three names and count values,
 * converted to double. Each output pointer may be NULL when not wanted. The
 * names and values stay valid until kts_file_close. 0 on success, else a
 * KTS_E_* code (the outputs are then left as they were). */
KTS_C_API int kts_file_series(const kts_file* f, int subcase, int index, const char** datatype,
                              const char** request, const char** component,
                              const double** values, int64_t* count);
/** Closes the file; NULL is a no-op. */
KTS_C_API void kts_file_close(kts_file* f);

#ifdef __cplusplus
}
#endif

#endif /* KTS_IO_KTS_IO_H */
