/* A plugin with a release date that is no date; it loads, without the date. */
#include <korvid/korvid.h>

static gboolean
plugin_init (KrvPlugin *plugin)
{
  (void) plugin;
  return TRUE;
}

KRV_PLUGIN_DEFINE_WITH_DATETIME (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "krvtestbaddate",
                                 "Bad date", plugin_init, "1.0", "LGPL", "krvtests",
                                 "Korvid tests", "https://korvid.org/", "2010-01-01 25:00Z")
