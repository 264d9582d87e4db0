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
 * Gets the error domain of pipeline descriptions.
 *
 * Returns: the quark of the #KRV_PARSE_ERROR domain
 */
GQuark krv_parse_error_quark (void);
/**
 * KRV_PARSE_ERROR:
 *
 * The error domain of pipeline descriptions; the codes are #KrvParseError.
 */
#define KRV_PARSE_ERROR krv_parse_error_quark ()

/**
 * KrvParseError:
 * @KRV_PARSE_ERROR_SYNTAX: the description is not well formed, or nests bins
 *   deeper than #KRV_PARSE_MAX_NESTING
 * @KRV_PARSE_ERROR_NO_SUCH_ELEMENT: a named element factory does not exist
 * @KRV_PARSE_ERROR_NO_SUCH_PROPERTY: an element has no property of a given name
 * @KRV_PARSE_ERROR_LINK: two elements could not be linked
 * @KRV_PARSE_ERROR_COULD_NOT_SET_PROPERTY: a property value could not be set
 * @KRV_PARSE_ERROR_EMPTY_BIN: a bin was described without elements
 * @KRV_PARSE_ERROR_EMPTY: the description holds no element at all
 *
 * The codes of the #KRV_PARSE_ERROR domain.
 */
typedef enum {
  KRV_PARSE_ERROR_SYNTAX,
  KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
  KRV_PARSE_ERROR_NO_SUCH_PROPERTY,
  KRV_PARSE_ERROR_LINK,
  KRV_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
  KRV_PARSE_ERROR_EMPTY_BIN,
  KRV_PARSE_ERROR_EMPTY
} KrvParseError;

/**
 * KrvParseFlags:
 * @KRV_PARSE_FLAG_NONE: the default: an element comes back when the errors
 *   found are not fatal
 * @KRV_PARSE_FLAG_FATAL_ERRORS: every error is fatal: no element comes back
 *   with an error
 *
 * How the parse functions treat errors.
 */
typedef enum /*< flags >*/ {
  KRV_PARSE_FLAG_NONE = 0,
  KRV_PARSE_FLAG_FATAL_ERRORS = (1 << 0)
} KrvParseFlags;

/**
 * KRV_PARSE_MAX_NESTING:
 *
 * Bins nested deeper than this are refused with a syntax error.
 */
#define KRV_PARSE_MAX_NESTING 256

/**
 * KRV_TYPE_PARSE_CONTEXT:
 *
 * The boxed type of #KrvParseContext.
 */
#define KRV_TYPE_PARSE_CONTEXT (krv_parse_context_get_type ())

/**
 * KrvParseContext:
 *
 * Collects the names of the element factories a description asked for but
 * that are missing. An opaque, copyable record.
 */
typedef struct _KrvParseContext KrvParseContext;

/**
 * krv_parse_context_get_type:
 *
 * Gets the type that lets a parse context travel in a #GValue.
 *
 * Returns: the boxed type of #KrvParseContext
 */
GType krv_parse_context_get_type (void);
/**
 * krv_parse_context_new:
 *
 * Makes a context to hand to the parse functions.
 *
 * Returns: (transfer full): a new, empty context; free with
 *   krv_parse_context_free()
 */
KrvParseContext *krv_parse_context_new (void);
/**
 * krv_parse_context_free:
 * @context: (transfer full): a context
 *
 * Frees the context and the names it collected.
 */
void krv_parse_context_free (KrvParseContext *context);
/**
 * krv_parse_context_get_missing_elements:
 * @context: a context used by a parse function
 *
 * Gets the names of the element factories the descriptions parsed with
 * @context named but the registry lacks, for instance to offer installing
 * them.
 *
 * Returns: (transfer full) (array zero-terminated=1) (nullable): a new array
 *   of the names of the missing element factories (free with g_strfreev()),
 *   or %NULL when none was missing
 */
gchar **krv_parse_context_get_missing_elements (KrvParseContext *context);

/**
 * krv_parse_launch:
 * @pipeline_description: the description, for instance
 *   "filesrc location=a ! queue ! filesink location=b"
 * @error: where to report errors
 *
 * Builds the elements a description names, sets their properties and links
 * them. Several elements come in a "pipeline"; a single element comes back
 * itself. Loads the plugins it needs (in the calling thread).
 *
 * An element can come back together with a non-fatal error (a link or a
 * property that could not be made, for instance); use
 * krv_parse_launch_full() with #KRV_PARSE_FLAG_FATAL_ERRORS to get either one
 * or the other.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL with
 *   @error set
 */
KrvElement *krv_parse_launch (const gchar *pipeline_description, GError **error);
/**
 * krv_parse_launch_full:
 * @pipeline_description: the description
 * @context: (nullable): collects the names of missing element factories
 * @flags: how to treat errors
 * @error: where to report errors
 *
 * As krv_parse_launch(), with a context and flags. With
 * #KRV_PARSE_FLAG_FATAL_ERRORS, no element comes back when there is an error.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL with
 *   @error set
 */
KrvElement *krv_parse_launch_full (const gchar *pipeline_description,
                                   KrvParseContext *context, KrvParseFlags flags,
                                   GError **error);
/**
 * krv_parse_launchv:
 * @argv: (array zero-terminated=1): the description in pieces, as a command
 *   line's arguments
 * @error: where to report errors
 *
 * As krv_parse_launch() on the arguments joined by spaces, the spaces inside
 * each argument escaped.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL with
 *   @error set
 */
KrvElement *krv_parse_launchv (const gchar **argv, GError **error);
/**
 * krv_parse_launchv_full:
 * @argv: (array zero-terminated=1): the description in pieces
 * @context: (nullable): collects the names of missing element factories
 * @flags: how to treat errors
 * @error: where to report errors
 *
 * As krv_parse_launchv(), with a context and flags.
 *
 * Returns: (transfer floating) (nullable): the element built, or %NULL with
 *   @error set
 */
KrvElement *krv_parse_launchv_full (const gchar **argv, KrvParseContext *context,
                                    KrvParseFlags flags, GError **error);

/**
 * krv_parse_bin_from_description:
 * @bin_description: the description of the bin's contents
 * @ghost_unlinked_pads: whether to give the bin ghost pads "src" and "sink"
 *   for an unlinked pad of each direction found inside
 * @err: where to report errors
 *
 * Builds a bin holding the described elements. Any error, fatal or not,
 * gives %NULL.
 *
 * Returns: (transfer floating) (nullable) (type KrvBin): the new bin, or
 *   %NULL with @err set
 */
KrvElement *krv_parse_bin_from_description (const gchar *bin_description,
                                            gboolean ghost_unlinked_pads, GError **err);
/**
 * krv_parse_bin_from_description_full:
 * @bin_description: the description of the bin's contents
 * @ghost_unlinked_pads: whether to ghost an unlinked pad of each direction
 * @context: (nullable): collects the names of missing element factories
 * @flags: how to treat errors
 * @err: where to report errors
 *
 * As krv_parse_bin_from_description(), with a context and flags.
 *
 * Returns: (transfer floating) (nullable) (type KrvBin): the new bin, or
 *   %NULL with @err set
 */
KrvElement *krv_parse_bin_from_description_full (const gchar *bin_description,
                                                 gboolean ghost_unlinked_pads,
                                                 KrvParseContext *context,
                                                 KrvParseFlags flags, GError **err);

/* Tracing switch of the description parser (non-zero prints its steps). */
extern int _krv_parse_yydebug;

KRV_END_DECLS

#endif /* __KRV_PARSE_H__ */
