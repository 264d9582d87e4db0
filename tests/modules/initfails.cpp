/* A plugin whose init refuses (written in C++, so the descriptor macro is built as C++ too). */
#include <korvid/korvid.h>

static gboolean
plugin_init (KrvPlugin *)
{
  return FALSE;
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "krvtestinitfails", "Init fails",
                   plugin_init, "1.0", "LGPL", "krvtests", "Korvid tests", "https://korvid.org/")
