/* Built for a library version this one does not load. */
#include <korvid/korvid.h>

static gboolean
plugin_init (KrvPlugin *plugin)
{
  (void) plugin;
  return TRUE;
}

KRV_PLUGIN_DEFINE (0, 11, "krvtestbadversion", "Built for 0.11", plugin_init, "1.0", "LGPL",
                   "krvtests", "Korvid tests", "https://korvid.org/")
