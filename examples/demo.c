/* The first program a new user reads: bring the library up and report on it. */
#include <korvid/korvid.h>
#include <stdio.h>

int main (int argc, char *argv[])
{
  gchar *version;

  krv_init (&argc, &argv);
  version = krv_version_string ();
  printf ("%s is initialised\n", version);
  g_free (version);
  krv_deinit ();
  return 0;
}
