/* Plugin modules that fail in their init the hard way, one behaviour per
 * module (KRV_BAD_HOW): "segv" writes through a null pointer, "exit" calls
 * exit, "abort" aborts, "hang" never returns. */
#include <korvid/korvid.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static gboolean
plugin_init (KrvPlugin *plugin)
{
  (void) plugin;
  const char *how = KRV_BAD_HOW;
  if (strcmp (how, "segv") == 0) {
    volatile int *nowhere = NULL;
    *nowhere = 1;
  } else if (strcmp (how, "exit") == 0) {
    exit (7);
  } else if (strcmp (how, "abort") == 0) {
    abort ();
  } else if (strcmp (how, "hang") == 0) {
    for (;;)
      pause ();
  }
  return TRUE;
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, KRV_PLUGIN_NAME,
                   "Fails in its init", plugin_init, "1.0", "LGPL", "badplugins",
                   "Korvid tests", "https://korvid.org/")
