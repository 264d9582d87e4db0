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

typedef enum {
  KRV_TYPE_FIND_MINIMUM = 1,
  KRV_TYPE_FIND_POSSIBLE = 50,
  KRV_TYPE_FIND_LIKELY = 80,
  KRV_TYPE_FIND_NEARLY_CERTAIN = 99,
  KRV_TYPE_FIND_MAXIMUM = 100
} KrvTypeFindProbability;

/* Filled by whoever runs the type-find functions. */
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

GType krv_type_find_get_type (void);

guint8 *krv_type_find_peek (KrvTypeFind *find, gint64 offset, guint size);
void krv_type_find_suggest (KrvTypeFind *find, guint probability, const KrvCaps *caps);
void krv_type_find_suggest_simple (KrvTypeFind *find, guint probability,
                                   const char *media_type, const char *fieldname, ...);
guint64 krv_type_find_get_length (KrvTypeFind *find);

KRV_END_DECLS

#endif /* __KRV_TYPE_FIND_H__ */
