// Value text reading: byte 0 picks the type of the first text, byte 1 that of
// the second; the rest is the first text, a line feed, the second text.
// Every text read must write back to a text that reads again to itself, the
// operations on the two values must not crash, and intersection must succeed
// in both orders or in neither. Nothing may warn except the unknown-enum check.
#include <korvid/korvid.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static GType (*const kTypes[]) (void) = {
  [] { return G_TYPE_INT; },      [] { return G_TYPE_UINT; },     [] { return G_TYPE_INT64; },
  [] { return G_TYPE_UINT64; },   [] { return G_TYPE_UCHAR; },    [] { return G_TYPE_LONG; },
  [] { return G_TYPE_DOUBLE; },   [] { return G_TYPE_FLOAT; },    [] { return G_TYPE_BOOLEAN; },
  [] { return G_TYPE_STRING; },   krv_fourcc_get_type,            krv_fraction_get_type,
  krv_int_range_get_type,         krv_int64_range_get_type,       krv_double_range_get_type,
  krv_fraction_range_get_type,    krv_value_list_get_type,        krv_value_array_get_type,
  krv_date_get_type,              krv_date_time_get_type,
};
static const size_t kNumTypes = sizeof (kTypes) / sizeof (kTypes[0]);

static void
fail_on_log (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    fprintf (stderr, "unexpected log [%s] %s\n", domain ? domain : "", message);
    abort ();
  }
}

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  g_log_set_default_handler (fail_on_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), fail_on_log, NULL);
  g_log_set_handler ("GLib-GObject", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), fail_on_log, NULL);
  krv_init (NULL, NULL);
  return 0;
}

// Reads text as type; TRUE with *v set, FALSE with *v unset.
static bool
read_value (GValue *v, GType type, const std::string &text)
{
  g_value_init (v, type);
  if (krv_value_deserialize (v, text.c_str ()))
    return true;
  g_value_unset (v);
  return false;
}

// A written text reads back, and writing that gives the same text. List and
// array texts carry no element types: a string element such as "f" is written
// bare and then reads as a boolean, so those may take two more rounds to settle.
static void
check_round_trip (const GValue *v)
{
  gchar *text = krv_value_serialize (v);
  if (!text)  // the absent string
    return;
  bool untyped = KRV_VALUE_HOLDS_LIST (v) || KRV_VALUE_HOLDS_ARRAY (v);
  for (int round = 0;; round++) {
    GValue back = G_VALUE_INIT;
    if (!read_value (&back, G_VALUE_TYPE (v), text)) {
      fprintf (stderr, "written text does not read back: %s '%s'\n", G_VALUE_TYPE_NAME (v), text);
      abort ();
    }
    gchar *again = krv_value_serialize (&back);
    g_value_unset (&back);
    bool same = again && strcmp (text, again) == 0;
    if (!same && (!untyped || round >= 2)) {
      fprintf (stderr, "text is not stable: %s '%s' then '%s'\n", G_VALUE_TYPE_NAME (v), text,
               again ? again : "(null)");
      abort ();
    }
    g_free (text);
    text = again;
    if (same)
      break;
  }
  g_free (text);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  GType t1 = kTypes[data[0] % kNumTypes] (), t2 = kTypes[data[1] % kNumTypes] ();
  std::string rest ((const char *) data + 2, size - 2);
  if (rest.find ('\0') != std::string::npos)
    return 0;
  size_t nl = rest.find ('\n');
  std::string a = rest.substr (0, nl), b = nl == std::string::npos ? "" : rest.substr (nl + 1);

  GValue va = G_VALUE_INIT, vb = G_VALUE_INIT;
  bool ha = read_value (&va, t1, a), hb = read_value (&vb, t2, b);
  if (ha)
    check_round_trip (&va);
  if (hb)
    check_round_trip (&vb);
  if (ha && hb) {
    GValue r1 = G_VALUE_INIT, r2 = G_VALUE_INIT, d = G_VALUE_INIT, u = G_VALUE_INIT;
    bool i1 = krv_value_intersect (&r1, &va, &vb);
    bool i2 = krv_value_intersect (&r2, &vb, &va);
    if (i1 != i2) {
      fprintf (stderr, "intersection is not symmetric\n");
      abort ();
    }
    if (krv_value_subtract (&d, &va, &vb))
      g_value_unset (&d);
    if (krv_value_union (&u, &va, &vb))
      g_value_unset (&u);
    krv_value_compare (&va, &vb);
    if (i1) {
      g_value_unset (&r1);
      g_value_unset (&r2);
    }
  }
  if (ha)
    g_value_unset (&va);
  if (hb)
    g_value_unset (&vb);
  return 0;
}
