/* The helper process that loads plugin files for the registry scan of its
 * parent, so that a plugin crashing in its init only takes this process down. */
#include "krv-private.h"

#include <korvid/korvid.h>

#include <string.h>

int
main (int argc, char *argv[])
{
  /* only ever started by the library, with "-l" */
  if (argc != 2 || strcmp (argv[1], "-l") != 0)
    return 1;

  /* this process scans nothing itself: no cache read, no update, no helper of its own */
  _krv_disable_registry_cache = TRUE;
  krv_registry_fork_set_enabled (FALSE);
  char *options[] = { argv[0], (char *) "--krv-disable-registry-update", NULL };
  int options_count = 2;
  char **options_argv = options;
  krv_init (&options_count, &options_argv);
  return _krv_plugin_loader_client_run () ? 0 : 1;
}
