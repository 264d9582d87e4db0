/* Built by the install test against the installed headers with -std=c99. */
#include <korvid/korvid.h>
#include <stdio.h>
#include <string.h>

int main (int argc, char *argv[])
{
  guint major, minor, micro, nano;
  gchar *text;

  krv_init (&argc, &argv);
  krv_version (&major, &minor, &micro, &nano);
  text = krv_version_string ();
  printf ("%s (%u.%u.%u.%u)\n", text, major, minor, micro, nano);
  if (major != 0 || minor != 10 || strcmp (text, "Korvid 0.10.35") != 0)
    return 1;
  g_free (text);
  krv_deinit ();
  return 0;
}
