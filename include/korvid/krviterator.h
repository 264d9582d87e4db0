/* Korvid: iterators over collections that may change while they are walked. */
#ifndef __KRV_ITERATOR_H__
#define __KRV_ITERATOR_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_ITERATOR_DONE = 0,
  KRV_ITERATOR_OK = 1,
  KRV_ITERATOR_RESYNC = 2,
  KRV_ITERATOR_ERROR = 3
} KrvIteratorResult;

typedef enum {
  KRV_ITERATOR_ITEM_SKIP = 0,
  KRV_ITERATOR_ITEM_PASS = 1,
  KRV_ITERATOR_ITEM_END = 2
} KrvIteratorItem;

typedef struct _KrvIterator KrvIterator;

typedef void (*KrvIteratorDisposeFunction) (gpointer owner);
typedef KrvIteratorResult (*KrvIteratorNextFunction) (KrvIterator *it, gpointer *result);
typedef KrvIteratorItem (*KrvIteratorItemFunction) (KrvIterator *it, gpointer item);
typedef void (*KrvIteratorResyncFunction) (KrvIterator *it);
typedef void (*KrvIteratorFreeFunction) (KrvIterator *it);
typedef gboolean (*KrvIteratorFoldFunction) (gpointer item, GValue *ret, gpointer user_data);
typedef gpointer (*KrvCopyFunction) (gpointer object);

#define KRV_ITERATOR(it) ((KrvIterator *) (it))
#define KRV_ITERATOR_LOCK(it) (KRV_ITERATOR (it)->lock)
#define KRV_ITERATOR_COOKIE(it) (KRV_ITERATOR (it)->cookie)
#define KRV_ITERATOR_ORIG_COOKIE(it) (KRV_ITERATOR (it)->master_cookie)

/* Implementations put their own fields after these and pass their record's size
 * to krv_iterator_new. The `free` function releases the implementation's
 * resources and then the record itself with g_free.
 *
 * Items carry whatever reference the owner's item function took; callers and the
 * callbacks of fold, foreach, find_custom and filter own them (a filter or
 * find_custom function releases the items it does not keep). */
struct _KrvIterator {
  /*< protected >*/
  KrvIteratorNextFunction next;
  KrvIteratorItemFunction item;
  KrvIteratorResyncFunction resync;
  KrvIteratorFreeFunction free;

  KrvIterator *pushed;

  GType type;
  GMutex *lock;
  guint32 cookie;
  guint32 *master_cookie;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

KrvIterator *krv_iterator_new (guint size, GType type, GMutex *lock,
                               guint32 *master_cookie, KrvIteratorNextFunction next,
                               KrvIteratorItemFunction item,
                               KrvIteratorResyncFunction resync,
                               KrvIteratorFreeFunction free);

KrvIterator *krv_iterator_new_list (GType type, GMutex *lock, guint32 *master_cookie,
                                    GList **list, gpointer owner,
                                    KrvIteratorItemFunction item,
                                    KrvIteratorDisposeFunction free);

KrvIterator *krv_iterator_new_single (GType type, gpointer object, GBoxedCopyFunc copy,
                                      GFreeFunc free);

KrvIteratorResult krv_iterator_next (KrvIterator *it, gpointer *elem);
void krv_iterator_resync (KrvIterator *it);
void krv_iterator_free (KrvIterator *it);
/* Takes ownership of @other, also when a check refuses it. */
void krv_iterator_push (KrvIterator *it, KrvIterator *other);

/* Takes ownership of @it, also when a check refuses it. */
KrvIterator *krv_iterator_filter (KrvIterator *it, GCompareFunc func, gpointer user_data);
KrvIteratorResult krv_iterator_fold (KrvIterator *it, KrvIteratorFoldFunction func,
                                     GValue *ret, gpointer user_data);
KrvIteratorResult krv_iterator_foreach (KrvIterator *it, GFunc func, gpointer user_data);
gpointer krv_iterator_find_custom (KrvIterator *it, GCompareFunc func, gpointer user_data);

KRV_END_DECLS

#endif /* __KRV_ITERATOR_H__ */
