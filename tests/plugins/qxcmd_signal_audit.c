/* A loader audit module for the stop tests (LD_AUDIT): the loader asks it for its interface
 * version before it maps any library of the program, and then it sends the program the signal
 * of QXCMD_TEST_AUDIT_SIGNAL ("2:0" is SIGINT at once, "15:20" SIGTERM after holding the loader up
 * for 20 ms, as a busy machine's slow loader would). It lives in the loader's namespace of its
 * own, so it is built without the sanitizers, whose run-time only the program itself carries. */
#define _GNU_SOURCE
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

unsigned int la_version(unsigned int version) {
  const char* spec = getenv("QXCMD_TEST_AUDIT_SIGNAL");
  if (spec) {
    char* rest = NULL;
    const long signal = strtol(spec, &rest, 10);
    const long delay = rest && *rest == ':' ? strtol(rest + 1, NULL, 10) : 0;
    if (delay > 0) {
      struct timespec wait = {delay / 1000, (delay % 1000) * 1000000L};
      nanosleep(&wait, NULL);
    }
    if (signal > 0) kill(getpid(), (int)signal);
  }
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}
