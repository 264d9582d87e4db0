// URI text rules on outside text. A valid URI's protocol is a valid protocol that
// the URI has; a location built into a URI reads back unchanged (unless it holds a
// "/", whose escape reading refuses). The input is
// "protocol\nlocation" for the construction and the whole text as a URI.
#include <korvid/korvid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), quiet_log,
                     NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string in ((const char *) data, size);
  if (in.find ('\0') != std::string::npos)
    return 0;

  const char *uri = in.c_str ();
  if (krv_uri_is_valid (uri)) {
    /* a text starting with ":" is valid, with an empty protocol */
    gchar *protocol = krv_uri_get_protocol (uri);
    if (protocol == NULL || (*protocol != '\0' && !krv_uri_protocol_is_valid (protocol)) ||
        !krv_uri_has_protocol (uri, protocol))
      abort ();
    g_free (protocol);
    g_free (krv_uri_get_location (uri));
  }

  size_t nl = in.find ('\n');
  if (nl != std::string::npos) {
    std::string protocol = in.substr (0, nl), location = in.substr (nl + 1);
    if (krv_uri_protocol_is_valid (protocol.c_str ())) {
      gchar *built = krv_uri_construct (protocol.c_str (), location.c_str ());
      if (built == NULL || !krv_uri_is_valid (built) ||
          !krv_uri_has_protocol (built, protocol.c_str ()))
        abort ();
      /* "/" is written escaped and an escaped "/" is refused on reading, so only
       * a location without one reads back */
      gchar *back = krv_uri_get_location (built);
      if (location.find ('/') == std::string::npos && (back == NULL || location != back))
        abort ();
      g_free (back);
      g_free (built);
    }
  }
  return 0;
}
