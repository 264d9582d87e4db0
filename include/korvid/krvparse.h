/* Korvid: pipelines from text descriptions such as "filesrc location=a ! queue ! sink". */
#ifndef __KRV_PARSE_H__
#define __KRV_PARSE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvelement.h>

KRV_BEGIN_DECLS

GQuark krv_parse_error_quark (void);
#define KRV_PARSE_ERROR krv_parse_error_quark ()

typedef enum {
  KRV_PARSE_ERROR_SYNTAX,
  KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
  KRV_PARSE_ERROR_NO_SUCH_PROPERTY,
  KRV_PARSE_ERROR_LINK,
  KRV_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
  KRV_PARSE_ERROR_EMPTY_BIN,
  KRV_PARSE_ERROR_EMPTY
} KrvParseError;

typedef enum /*< flags >*/ {
  KRV_PARSE_FLAG_NONE = 0,
  KRV_PARSE_FLAG_FATAL_ERRORS = (1 << 0)
} KrvParseFlags;

/* Bins nested deeper than this are refused with a syntax error. */
#define KRV_PARSE_MAX_NESTING 256

#define KRV_TYPE_PARSE_CONTEXT (krv_parse_context_get_type ())

/* Collects the names of element factories a description asked for but that are
 * missing. */
typedef struct _KrvParseContext KrvParseContext;

GType krv_parse_context_get_type (void);
KrvParseContext *krv_parse_context_new (void);
void krv_parse_context_free (KrvParseContext *context);
/* A new NULL-terminated array (g_strfreev), or NULL when nothing was missing. */
gchar **krv_parse_context_get_missing_elements (KrvParseContext *context);

/* The element the description builds (a "pipeline" holding several elements, or
 * the one element itself), floating, or NULL. Without KRV_PARSE_FLAG_FATAL_ERRORS
 * an element can come back together with a non-fatal error. */
KrvElement *krv_parse_launch (const gchar *pipeline_description, GError **error);
KrvElement *krv_parse_launch_full (const gchar *pipeline_description,
                                   KrvParseContext *context, KrvParseFlags flags,
                                   GError **error);
/* Joins the arguments into one description, escaping the spaces inside each. */
KrvElement *krv_parse_launchv (const gchar **argv, GError **error);
KrvElement *krv_parse_launchv_full (const gchar **argv, KrvParseContext *context,
                                    KrvParseFlags flags, GError **error);

/* A bin holding the described elements; with ghost_unlinked_pads, ghost pads
 * "src" and "sink" for an unlinked pad of each direction found inside. */
KrvElement *krv_parse_bin_from_description (const gchar *bin_description,
                                            gboolean ghost_unlinked_pads, GError **err);
KrvElement *krv_parse_bin_from_description_full (const gchar *bin_description,
                                                 gboolean ghost_unlinked_pads,
                                                 KrvParseContext *context,
                                                 KrvParseFlags flags, GError **err);

/* Tracing switch of the description parser (non-zero prints its steps). */
extern int _krv_parse_yydebug;

KRV_END_DECLS

#endif /* __KRV_PARSE_H__ */
