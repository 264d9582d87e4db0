// Tag lists from text: a tag list travels as structure text ("taglist, title=...")
// whose fields may hold any type, known tags included. Every read of it (typed
// getters, folded values, merges in each mode, the tag event and message that
// carry it) must cope: report a mismatch, never crash or leak.
#include <korvid/korvid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  g_log_set_default_handler (quiet_log, NULL);
  for (const char *domain : {"Korvid", "GLib", "GLib-GObject"})
    g_log_set_handler (domain, (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                       quiet_log, NULL);
  return 0;
}

static void
read_tag (const KrvTagList *list, const gchar *tag, gpointer)
{
  guint n = krv_tag_list_get_tag_size (list, tag);
  for (guint i = 0; i <= n; i++)
    krv_tag_list_get_value_index (list, tag, i);
  GValue v = G_VALUE_INIT;
  if (krv_tag_list_copy_value (&v, list, tag))
    g_value_unset (&v);

  gchar c;
  guchar uc;
  gboolean b;
  gint i;
  guint u;
  glong l;
  gulong ul;
  gint64 i64;
  guint64 u64;
  gfloat f;
  gdouble d;
  gpointer p;
  gchar *s = NULL;
  krv_tag_list_get_char (list, tag, &c);
  krv_tag_list_get_uchar (list, tag, &uc);
  krv_tag_list_get_boolean (list, tag, &b);
  krv_tag_list_get_int (list, tag, &i);
  krv_tag_list_get_uint (list, tag, &u);
  krv_tag_list_get_long (list, tag, &l);
  krv_tag_list_get_ulong (list, tag, &ul);
  krv_tag_list_get_int64 (list, tag, &i64);
  krv_tag_list_get_uint64 (list, tag, &u64);
  krv_tag_list_get_float (list, tag, &f);
  krv_tag_list_get_double (list, tag, &d);
  krv_tag_list_get_pointer (list, tag, &p);
  if (krv_tag_list_get_string (list, tag, &s))
    g_free (s);
  s = NULL;
  if (krv_tag_list_get_string_index (list, tag, 0, &s))
    g_free (s);
  krv_tag_list_get_int_index (list, tag, 0, &i);
  krv_tag_list_get_double_index (list, tag, n, &d);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  gchar *text = g_strndup ((const gchar *) data, size);
  KrvStructure *s = krv_structure_from_string (text, NULL);
  if (s != NULL && !krv_is_tag_list ((KrvTagList *) s)) {
    /* keep the fuzzer on tag lists: read the fields under the tag list name */
    krv_structure_free (s);
    gchar *named = g_strconcat ("taglist, ", text, NULL);
    s = krv_structure_from_string (named, NULL);
    g_free (named);
  }
  g_free (text);
  if (s == NULL)
    return 0;
  KrvTagList *list = (KrvTagList *) s;
  if (!krv_is_tag_list (list)) {
    krv_structure_free (s);
    return 0;
  }

  krv_tag_list_foreach (list, read_tag, NULL);
  krv_tag_list_is_empty (list);
  for (int mode = KRV_TAG_MERGE_REPLACE_ALL; mode <= KRV_TAG_MERGE_KEEP_ALL; mode++) {
    KrvTagList *merged = krv_tag_list_merge (list, list, (KrvTagMergeMode) mode);
    if (merged) {
      krv_tag_list_foreach (merged, read_tag, NULL);
      KrvTagList *into = krv_tag_list_copy (merged);
      krv_tag_list_insert (into, list, (KrvTagMergeMode) mode);
      krv_tag_list_free (into);
      krv_tag_list_free (merged);
    }
  }

  /* carried by a tag event and a tag message, read back */
  KrvEvent *event = krv_event_new_tag (krv_tag_list_copy (list));
  if (event) {
    KrvTagList *carried = NULL;
    krv_event_parse_tag (event, &carried);
    if (carried)
      krv_tag_list_foreach (carried, read_tag, NULL);
    krv_event_unref (event);
  }
  KrvMessage *message = krv_message_new_tag (NULL, krv_tag_list_copy (list));
  if (message) {
    KrvTagList *carried = NULL;
    krv_message_parse_tag (message, &carried);
    if (carried)
      krv_tag_list_free (carried);
    krv_message_unref (message);
  }

  gchar *out = krv_structure_to_string (s);
  g_free (out);
  krv_tag_list_free (list);
  return 0;
}
