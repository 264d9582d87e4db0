/* Korvid: pipelines from text descriptions such as "filesrc location=a ! queue ! sink". */
#ifndef __KRV_PARSE_H__
#define __KRV_PARSE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvelement.h>

KRV_BEGIN_DECLS

/**
 * krv_parse_error_quark:
 *
 * Gives the error domain of the description parser.
 *
 * Returns: the quark
 */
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
/**
 * krv_parse_context_new:
 *
 * Makes a context that collects the names of the element factories a description
 * asked for but that are missing.
 *
 * Returns: (transfer full): the new context
 */
KrvParseContext *krv_parse_context_new (void);
/**
 * krv_parse_context_free:
 * @context: (transfer full): a context
 *
 * Frees a context.
 */
void krv_parse_context_free (KrvParseContext *context);
/**
 * krv_parse_context_get_missing_elements:
 * @context: a context
 *
 * Gives the names of the element factories that were missing.
 *
 * Returns: (transfer full) (array zero-terminated=1) (nullable): a new array
 *   (free it with g_strfreev()), or %NULL when nothing was missing
 */
gchar **krv_parse_context_get_missing_elements (KrvParseContext *context);

/**
 * krv_parse_launch:
 * @pipeline_description: the description
 *
 * Builds the pipeline a description such as "fakesrc ! fakesink" asks for: a
 * pipeline holding several elements, or the one element itself. Loads plugins as
 * needed; call it from the application's thread.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL when
 *   nothing could be built; without %KRV_PARSE_FLAG_FATAL_ERRORS an element can
 *   come back together with a non-fatal error
 */
KrvElement *krv_parse_launch (const gchar *pipeline_description, GError **error);
/**
 * krv_parse_launch_full:
 * @pipeline_description: the description
 * @context: (nullable): a context collecting the missing factories
 * @flags: how to parse
 *
 * Builds the pipeline a description asks for, as krv_parse_launch() does,
 * collecting the missing factories into @context.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL when
 *   nothing could be built; without %KRV_PARSE_FLAG_FATAL_ERRORS an element can
 *   come back together with a non-fatal error
 */
KrvElement *krv_parse_launch_full (const gchar *pipeline_description,
                                   KrvParseContext *context, KrvParseFlags flags,
                                   GError **error);
/**
 * krv_parse_launchv:
 * @argv: (array zero-terminated=1): the arguments
 *
 * Builds a pipeline from a description split into arguments, as a shell passes
 * them; the spaces inside each argument are escaped.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL when
 *   nothing could be built; without %KRV_PARSE_FLAG_FATAL_ERRORS an element can
 *   come back together with a non-fatal error
 */
KrvElement *krv_parse_launchv (const gchar **argv, GError **error);
/**
 * krv_parse_launchv_full:
 * @argv: (array zero-terminated=1): the arguments
 * @context: (nullable): a context collecting the missing factories
 * @flags: how to parse
 *
 * Builds a pipeline from a description split into arguments, collecting the
 * missing factories into @context.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL when
 *   nothing could be built; without %KRV_PARSE_FLAG_FATAL_ERRORS an element can
 *   come back together with a non-fatal error
 */
KrvElement *krv_parse_launchv_full (const gchar **argv, KrvParseContext *context,
                                    KrvParseFlags flags, GError **error);

/**
 * krv_parse_bin_from_description:
 * @bin_description: the description
 * @ghost_unlinked_pads: whether to ghost the unlinked pads
 *
 * Builds a bin holding the described elements; with @ghost_unlinked_pads, it
 * gets ghost pads "src" and "sink" for an unlinked pad of each direction found
 * inside.
 *
 * Returns: (transfer floating) (nullable): the new bin, or %NULL
 */
KrvElement *krv_parse_bin_from_description (const gchar *bin_description,
                                            gboolean ghost_unlinked_pads, GError **err);
/**
 * krv_parse_bin_from_description_full:
 * @bin_description: the description
 * @ghost_unlinked_pads: whether to ghost the unlinked pads
 * @context: (nullable): a context collecting the missing factories
 * @flags: how to parse
 *
 * Builds a bin as krv_parse_bin_from_description() does, collecting the missing
 * factories into @context.
 *
 * Returns: (transfer floating) (nullable): the new bin, or %NULL
 */
KrvElement *krv_parse_bin_from_description_full (const gchar *bin_description,
                                                 gboolean ghost_unlinked_pads,
                                                 KrvParseContext *context,
                                                 KrvParseFlags flags, GError **err);

/* Tracing switch of the description parser (non-zero prints its steps). */
extern int _krv_parse_yydebug;

KRV_END_DECLS

#endif /* __KRV_PARSE_H__ */
