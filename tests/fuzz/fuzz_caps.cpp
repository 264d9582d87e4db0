/* Fuzzes caps and structure text: parsing must fail cleanly, and written text
 * that reads back must write the same text again (it is a fixed point). Some
 * written text does not read back by design: names with spaces are written
 * unquoted, and a list is written with its first element's type. */
#include <korvid/korvid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  /* Bad text may warn (invalid UTF-8 dropped, unconsumed text); that is fine here. */
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                     quiet_log, NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  gchar *text = g_strndup ((const gchar *) data, size);

  KrvCaps *caps = krv_caps_from_string (text);
  if (caps) {
    gchar *out = krv_caps_to_string (caps);
    KrvCaps *again = krv_caps_from_string (out);
    if (again) {
      gchar *out2 = krv_caps_to_string (again);
      KrvCaps *third = krv_caps_from_string (out2);
      gchar *out3 = third ? krv_caps_to_string (third) : NULL;
      if (out3 == NULL || strcmp (out2, out3) != 0)
        abort ();
      g_free (out3);
      if (third)
        krv_caps_unref (third);
      g_free (out2);
      krv_caps_unref (again);
    }
    /* exercise the algebra on whatever parsed; normalising multiplies out the
     * lists, so only short texts go that way */
    if (size < 64) {
      KrvCaps *norm = krv_caps_normalize (caps);
      KrvCaps *meet = krv_caps_intersect (caps, norm);
      KrvCaps *u = krv_caps_union (caps, norm);
      /* subtraction keeps every piece until the end, so it grows fast with
       * the number of subtrahend structures */
      KrvCaps *d = krv_caps_get_size (meet) <= 6 ? krv_caps_subtract (caps, meet) : NULL;
      /* no set claim here: values without a compare function (structures)
       * make even a caps and its copy incomparable */
      krv_caps_is_subset (norm, caps);
      if (d)
        krv_caps_unref (d);
      krv_caps_unref (u);
      krv_caps_unref (meet);
      krv_caps_unref (norm);
    }
    g_free (out);
    krv_caps_unref (caps);
  }

  gchar *end = NULL;
  KrvStructure *s = krv_structure_from_string (text, &end);
  if (s) {
    if (end < text || end > text + strlen (text))
      abort ();
    gchar *out = krv_structure_to_string (s);
    KrvStructure *again = krv_structure_from_string (out, NULL);
    if (again) {
      gchar *out2 = krv_structure_to_string (again);
      KrvStructure *third = krv_structure_from_string (out2, NULL);
      gchar *out3 = third ? krv_structure_to_string (third) : NULL;
      if (out3 == NULL || strcmp (out2, out3) != 0)
        abort ();
      g_free (out3);
      krv_structure_free (third);
      g_free (out2);
      krv_structure_free (again);
    }
    g_free (out);
    krv_structure_free (s);
  }
  g_free (text);
  return 0;
}
