/* Pipelines from text: the public entry points, the error domain and the context
 * that collects missing element names. The language itself lives in description/. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvinfo.h>
#include <korvid/krvparse.h>
#include <korvid/krvutils.h>

#include <string.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PIPELINE

struct _KrvParseContext {
  /* missing factory names, in the order they were found */
  GList *missing_elements;
};

/* ---- type registration ---- */

static KrvParseContext *
parse_context_copy (const KrvParseContext *context)
{
  KrvParseContext *copy = krv_parse_context_new ();
  for (GList *walk = context->missing_elements; walk; walk = walk->next)
    copy->missing_elements = g_list_append (copy->missing_elements, g_strdup ((gchar *) walk->data));
  return copy;
}

GType
krv_parse_context_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType type = g_boxed_type_register_static ("KrvParseContext",
                                               (GBoxedCopyFunc) parse_context_copy,
                                               (GBoxedFreeFunc) krv_parse_context_free);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

GQuark
krv_parse_error_quark (void)
{
  static GQuark quark = 0;
  if (G_UNLIKELY (quark == 0))
    quark = g_quark_from_static_string ("krv_parse_error");
  return quark;
}

/* ---- the context ---- */

KrvParseContext *
krv_parse_context_new (void)
{
  return g_slice_new0 (KrvParseContext);
}

void
krv_parse_context_free (KrvParseContext *context)
{
  if (context == NULL)
    return;
  g_list_free_full (context->missing_elements, g_free);
  g_slice_free (KrvParseContext, context);
}

gchar **
krv_parse_context_get_missing_elements (KrvParseContext *context)
{
  krv_return_val_if_fail (context != NULL, NULL);

  if (context->missing_elements == NULL)
    return NULL;
  guint len = g_list_length (context->missing_elements);
  gchar **arr = g_new (gchar *, len + 1);
  guint i = 0;
  for (GList *walk = context->missing_elements; walk; walk = walk->next)
    arr[i++] = g_strdup ((const gchar *) walk->data);
  arr[len] = NULL;
  return arr;
}

void
_krv_parse_context_add_missing (KrvParseContext *context, const gchar *name)
{
  if (context)
    context->missing_elements = g_list_append (context->missing_elements, g_strdup (name));
}

/* ---- parsing ---- */

KrvElement *
krv_parse_launch (const gchar *pipeline_description, GError **error)
{
  return krv_parse_launch_full (pipeline_description, NULL, KRV_PARSE_FLAG_NONE, error);
}

KrvElement *
krv_parse_launch_full (const gchar *pipeline_description, KrvParseContext *context,
                       KrvParseFlags flags, GError **error)
{
  krv_return_val_if_fail (pipeline_description != NULL, NULL);
  krv_return_val_if_fail (error == NULL || *error == NULL, NULL);

  KRV_CAT_INFO (KRV_CAT_PIPELINE, "parsing pipeline description '%s'", pipeline_description);

  /* an error of our own, so that fatal errors count even when the caller asked
   * for none */
  GError *err = NULL;
  KrvElement *element = _krv_parse_launch (pipeline_description, &err, context, flags);
  if (element && err && (flags & KRV_PARSE_FLAG_FATAL_ERRORS)) {
    g_clear_pointer (&element, krv_object_unref);
  }
  if (err)
    g_propagate_error (error, err);
  return element;
}

KrvElement *
krv_parse_launchv (const gchar **argv, GError **error)
{
  return krv_parse_launchv_full (argv, NULL, KRV_PARSE_FLAG_NONE, error);
}

KrvElement *
krv_parse_launchv_full (const gchar **argv, KrvParseContext *context, KrvParseFlags flags,
                        GError **error)
{
  krv_return_val_if_fail (argv != NULL, NULL);

  GString *str = g_string_new ("");
  for (const gchar **arg = argv; *arg; arg++) {
    for (const gchar *c = *arg; *c; c++) {
      if (*c == ' ')
        g_string_append_c (str, '\\');
      g_string_append_c (str, *c);
    }
    g_string_append_c (str, ' ');
  }
  KrvElement *element = krv_parse_launch_full (str->str, context, flags, error);
  g_string_free (str, TRUE);
  return element;
}

KrvElement *
krv_parse_bin_from_description (const gchar *bin_description, gboolean ghost_unlinked_pads,
                                GError **err)
{
  return krv_parse_bin_from_description_full (bin_description, ghost_unlinked_pads, NULL,
                                              KRV_PARSE_FLAG_NONE, err);
}

KrvElement *
krv_parse_bin_from_description_full (const gchar *bin_description, gboolean ghost_unlinked_pads,
                                     KrvParseContext *context, KrvParseFlags flags,
                                     GError **err)
{
  krv_return_val_if_fail (bin_description != NULL, NULL);
  krv_return_val_if_fail (err == NULL || *err == NULL, NULL);

  KRV_CAT_DEBUG (KRV_CAT_PIPELINE, "Making bin from description '%s'", bin_description);

  gchar *desc = g_strdup_printf ("bin.( %s )", bin_description);
  GError *myerr = NULL;
  KrvElement *element = krv_parse_launch_full (desc, context, flags, &myerr);
  g_free (desc);

  if (myerr) {
    g_clear_pointer (&element, krv_object_unref);
    g_propagate_error (err, myerr);
    return NULL;
  }
  if (element == NULL)
    return NULL;
  /* a description naming a bin type other than "bin" still gives a bin */
  if (!KRV_IS_BIN (element)) {
    krv_object_unref (element);
    g_set_error (err, KRV_PARSE_ERROR, KRV_PARSE_ERROR_SYNTAX,
                 "description did not give a bin: %s", bin_description);
    return NULL;
  }

  if (ghost_unlinked_pads) {
    KrvBin *bin = KRV_BIN (element);
    KrvPad *pad = krv_bin_find_unlinked_pad (bin, KRV_PAD_SRC);
    if (pad) {
      krv_element_add_pad (element, krv_ghost_pad_new ("src", pad));
      krv_object_unref (pad);
    }
    pad = krv_bin_find_unlinked_pad (bin, KRV_PAD_SINK);
    if (pad) {
      krv_element_add_pad (element, krv_ghost_pad_new ("sink", pad));
      krv_object_unref (pad);
    }
  }
  return element;
}
