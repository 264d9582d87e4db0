/* A descriptor that names no licence. */
#include <korvid/korvid.h>

/* Defines a plugin whose init succeeds but whose descriptor passes NULL in the licence position. */
static gboolean
plugin_init (KrvPlugin *plugin)
{
  (void) plugin;
  return TRUE;
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "krvtestnolicense", "No licence",
                   plugin_init, "1.0", NULL, "krvtests", "Korvid tests", "https://korvid.org/")
