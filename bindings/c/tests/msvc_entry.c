/* Entry point of the MSVC-ABI test host. Microsoft's C runtime startup
 * (mainCRTStartup in its static CRT libraries) is not free software, so this
 * host starts itself: the UCRT (ucrtbase.dll, here Wine's) parses the
 * command line, main runs, and exit flushes the streams. */
#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv);

/* The MSVC ABI: an object that uses floating point refers to _fltused. */
int _fltused = 0;

void mainCRTStartup(void) {
  _configure_narrow_argv(_crt_argv_unexpanded_arguments);
  exit(main(*__p___argc(), *__p___argv()));
}
