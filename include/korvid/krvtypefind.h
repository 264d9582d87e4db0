/* Korvid: the context that type-find functions look at data through and report
 * their findings to. */
#ifndef __KRV_TYPE_FIND_H__
#define __KRV_TYPE_FIND_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvcaps.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_TYPE_FIND (krv_type_find_get_type ())

typedef struct _KrvTypeFind KrvTypeFind;

/**
 * KrvTypeFindProbability:
 * @KRV_TYPE_FIND_MINIMUM: the lowest probability worth suggesting
 * @KRV_TYPE_FIND_POSSIBLE: the data may be of the type
 * @KRV_TYPE_FIND_LIKELY: the data is likely of the type
 * @KRV_TYPE_FIND_NEARLY_CERTAIN: the data is almost surely of the type
 * @KRV_TYPE_FIND_MAXIMUM: the data is of the type
 *
 * Landmarks on the 0-100 scale of krv_type_find_suggest(); any value between
 * works too.
 */
typedef enum {
  KRV_TYPE_FIND_MINIMUM = 1,
  KRV_TYPE_FIND_POSSIBLE = 50,
  KRV_TYPE_FIND_LIKELY = 80,
  KRV_TYPE_FIND_NEARLY_CERTAIN = 99,
  KRV_TYPE_FIND_MAXIMUM = 100
} KrvTypeFindProbability;

/**
 * KrvTypeFind:
 * @peek: returns `size` bytes at `offset`, or %NULL when they are not
 *   available
 * @suggest: records a suggestion; the caps stay the caller's
 * @data: the data handed to @peek, @suggest and @get_length
 * @get_length: (nullable): the data's length in bytes, 0 when unknown; may be
 *   %NULL
 *
 * The context a type-detection function (#KrvTypeFindFunction) looks at data
 * through and reports its findings to; filled by whoever runs the functions.
 */
struct _KrvTypeFind {
  /* `size` bytes at `offset`, or NULL when they are not available */
  guint8 *(*peek) (gpointer data, gint64 offset, guint size);
  /* records a suggestion; the caps stay the caller's */
  void (*suggest) (gpointer data, guint probability, const KrvCaps *caps);
  gpointer data;
  /* the data's length in bytes, 0 when unknown; may be NULL */
  guint64 (*get_length) (gpointer data);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_type_find_get_type:
 *
 * The type-find context is registered as a pointer type.
 *
 * Returns: the pointer type of #KrvTypeFind
 */
GType krv_type_find_get_type (void);

/**
 * krv_type_find_peek:
 * @find: a type-find context
 * @offset: where the bytes start
 * @size: how many bytes to look at
 *
 * Looks at bytes of the data, from a type-find function.
 *
 * Returns: (transfer none) (array length=size) (nullable): @size bytes of the
 *   data at @offset, valid while the type-find function runs, or %NULL when
 *   they are not available
 */
guint8 *krv_type_find_peek (KrvTypeFind *find, gint64 offset, guint size);
/**
 * krv_type_find_suggest:
 * @find: a type-find context
 * @probability: how sure the function is, 0 to 100 (#KrvTypeFindProbability)
 * @caps: fixed caps the data is of; they stay the caller's
 *
 * Reports that the data may be of the type @caps describes.
 */
void krv_type_find_suggest (KrvTypeFind *find, guint probability, const KrvCaps *caps);
/**
 * krv_type_find_suggest_simple: (skip)
 * @find: a type-find context
 * @probability: how sure the function is, 0 to 100 (#KrvTypeFindProbability)
 * @media_type: the media type of the caps to suggest
 * @fieldname: (nullable): the name of the first field, followed by its type
 *   and value, further name, type and value triples, and %NULL
 *
 * As krv_type_find_suggest(), with caps of one structure built from the
 * arguments (as krv_structure_new() builds one); the caps must come out
 * fixed.
 */
void krv_type_find_suggest_simple (KrvTypeFind *find, guint probability,
                                   const char *media_type, const char *fieldname, ...);
/**
 * krv_type_find_get_length:
 * @find: a type-find context
 *
 * Gets the length of the data the type-find function looks at.
 *
 * Returns: the length of the data in bytes, or 0 when it is unknown
 */
guint64 krv_type_find_get_length (KrvTypeFind *find);

KRV_END_DECLS

#endif /* __KRV_TYPE_FIND_H__ */
