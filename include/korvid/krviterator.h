/* Korvid: iterators over collections that may change while they are walked. */
#ifndef __KRV_ITERATOR_H__
#define __KRV_ITERATOR_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/**
 * KrvIteratorResult:
 * @KRV_ITERATOR_DONE: no more items
 * @KRV_ITERATOR_OK: an item was returned
 * @KRV_ITERATOR_RESYNC: the collection changed while it was walked; call
 *   krv_iterator_resync() and start over
 * @KRV_ITERATOR_ERROR: the iterator failed (a refused argument, for instance)
 *
 * What krv_iterator_next() and the functions walking an iterator answer.
 */
typedef enum {
  KRV_ITERATOR_DONE = 0,
  KRV_ITERATOR_OK = 1,
  KRV_ITERATOR_RESYNC = 2,
  KRV_ITERATOR_ERROR = 3
} KrvIteratorResult;

/**
 * KrvIteratorItem:
 * @KRV_ITERATOR_ITEM_SKIP: skip this item and step on
 * @KRV_ITERATOR_ITEM_PASS: return the item
 * @KRV_ITERATOR_ITEM_END: stop the walk: krv_iterator_next() answers
 *   %KRV_ITERATOR_DONE
 *
 * What a #KrvIteratorItemFunction decides about an item.
 */
typedef enum {
  KRV_ITERATOR_ITEM_SKIP = 0,
  KRV_ITERATOR_ITEM_PASS = 1,
  KRV_ITERATOR_ITEM_END = 2
} KrvIteratorItem;

/**
 * KrvIterator:
 *
 * An iterator over a collection that other threads may change while it is
 * walked: when the owner's cookie moves, the next step answers
 * %KRV_ITERATOR_RESYNC and the caller starts again after krv_iterator_resync().
 *
 * The record's fields are for implementations written in C: `next`, `item`,
 * `resync` and `free` are the implementation's functions, `pushed` an iterator
 * walked before the next item, `type` the #GType of the items, `lock` the lock
 * guarding the collection (or %NULL), `cookie` the collection's cookie when the
 * walk started and `master_cookie` the owner's, changed with each change.
 * Implementations put their own fields after these and pass their record's size
 * to krv_iterator_new(). Items carry whatever reference the owner's item
 * function took; callers and the callbacks of fold, foreach, find_custom and
 * filter own them (a filter or find_custom function releases the items it does
 * not keep). An iterator is not safe to walk from two threads at once.
 *
 * Bindings see the record as opaque (its fields `next`, `free` and `resync`
 * would clash with its methods) and walk it with krv_iterator_next_value().
 */
typedef struct _KrvIterator KrvIterator;

/**
 * KrvIteratorDisposeFunction:
 * @owner: the owner given to krv_iterator_new_list()
 *
 * Releases the hold on the owner of a list when the last copy of its iterator
 * is freed.
 */
typedef void (*KrvIteratorDisposeFunction) (gpointer owner);
/**
 * KrvIteratorNextFunction:
 * @it: the iterator
 * @result: (out): where the next item goes
 *
 * An implementation's step, called with the iterator's lock held.
 *
 * Returns: the result of the step
 */
typedef KrvIteratorResult (*KrvIteratorNextFunction) (KrvIterator *it, gpointer *result);
/**
 * KrvIteratorItemFunction:
 * @it: the iterator
 * @item: the item the step found
 *
 * Called with the iterator's lock held for each item found; it may take a
 * reference on the item for the caller.
 *
 * Returns: whether to pass, skip or end on the item
 */
typedef KrvIteratorItem (*KrvIteratorItemFunction) (KrvIterator *it, gpointer item);
/**
 * KrvIteratorResyncFunction:
 * @it: the iterator
 *
 * Puts an implementation back at the start of its collection, with the lock held.
 */
typedef void (*KrvIteratorResyncFunction) (KrvIterator *it);
/**
 * KrvIteratorFreeFunction:
 * @it: the iterator
 *
 * Releases an implementation's resources and then the record itself with g_free().
 */
typedef void (*KrvIteratorFreeFunction) (KrvIterator *it);
/**
 * KrvIteratorFoldFunction:
 * @item: the item, owned by the function
 * @ret: the accumulator given to krv_iterator_fold()
 * @user_data: the data given to krv_iterator_fold()
 *
 * Called for each item of a fold.
 *
 * Returns: %TRUE to go on, %FALSE to stop the fold
 */
typedef gboolean (*KrvIteratorFoldFunction) (gpointer item, GValue *ret, gpointer user_data);
/**
 * KrvCopyFunction:
 * @object: what to copy
 *
 * Copies or references an item.
 *
 * Returns: the copy
 */
typedef gpointer (*KrvCopyFunction) (gpointer object);

/**
 * KRV_ITERATOR:
 * @it: an iterator
 *
 * Casts @it to a #KrvIterator pointer.
 */
#define KRV_ITERATOR(it) ((KrvIterator *) (it))
/**
 * KRV_ITERATOR_LOCK:
 * @it: an iterator
 *
 * The lock guarding the collection of @it.
 */
#define KRV_ITERATOR_LOCK(it) (KRV_ITERATOR (it)->lock)
/**
 * KRV_ITERATOR_COOKIE:
 * @it: an iterator
 *
 * The cookie @it started from.
 */
#define KRV_ITERATOR_COOKIE(it) (KRV_ITERATOR (it)->cookie)
/**
 * KRV_ITERATOR_ORIG_COOKIE:
 * @it: an iterator
 *
 * A pointer to the cookie of the collection of @it.
 */
#define KRV_ITERATOR_ORIG_COOKIE(it) (KRV_ITERATOR (it)->master_cookie)

#ifndef __GI_SCANNER__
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
#endif

/**
 * KRV_TYPE_ITERATOR:
 *
 * The boxed #GType of #KrvIterator.
 */
#define KRV_TYPE_ITERATOR (krv_iterator_get_type ())
GType krv_iterator_get_type (void);

/**
 * krv_iterator_new: (skip)
 * @size: the size of the implementation's record, at least sizeof (#KrvIterator)
 * @type: the #GType of the items
 * @lock: (nullable): the lock guarding the collection
 * @master_cookie: the collection's cookie, changed by its owner with each change
 * @next: (scope forever): the step
 * @item: (nullable) (scope forever): decides about each item
 * @resync: (scope forever): puts the implementation back at the start
 * @free: (scope forever): releases the implementation and the record
 *
 * Makes an iterator for an implementation written in C. Such an iterator cannot
 * be copied with krv_iterator_copy().
 *
 * Returns: (transfer full): a new iterator, zero-filled beyond the common fields
 */
KrvIterator *krv_iterator_new (guint size, GType type, GMutex *lock,
                               guint32 *master_cookie, KrvIteratorNextFunction next,
                               KrvIteratorItemFunction item,
                               KrvIteratorResyncFunction resync,
                               KrvIteratorFreeFunction free);

/**
 * krv_iterator_new_list: (skip)
 * @type: the #GType of the items
 * @lock: the lock guarding @list
 * @master_cookie: the cookie of @list, changed by its owner with each change
 * @list: (element-type gpointer): the owner's list head, read under @lock
 * @owner: (nullable): the owner of @list, held by the caller for the iterator
 * @item: (nullable) (scope forever): decides about each item, and takes the
 *   caller's reference on it
 * @free: (nullable) (scope forever): releases the hold on @owner
 *
 * Makes an iterator over a #GList that @owner changes under @lock. Copies of the
 * iterator share the hold on @owner; @free runs once, when the last is freed.
 *
 * Returns: (transfer full): a new iterator
 */
KrvIterator *krv_iterator_new_list (GType type, GMutex *lock, guint32 *master_cookie,
                                    GList **list, gpointer owner,
                                    KrvIteratorItemFunction item,
                                    KrvIteratorDisposeFunction free);

/**
 * krv_iterator_new_single: (skip)
 * @type: the #GType of @object
 * @object: (nullable): the only item, or %NULL for an empty iterator
 * @copy: (scope forever): copies or references @object for the iterator and
 *   for each caller
 * @free: (scope forever): releases the iterator's copy
 *
 * Makes an iterator that returns one item (a new copy each time it is walked).
 *
 * Returns: (transfer full): a new iterator
 */
KrvIterator *krv_iterator_new_single (GType type, gpointer object, GBoxedCopyFunc copy,
                                      GFreeFunc free);

/**
 * krv_iterator_copy:
 * @it: an iterator
 *
 * Copies @it at its current position, pushed iterators included. Iterators made
 * with krv_iterator_new() are not copyable: they answer %NULL with a warning.
 *
 * Returns: (transfer full) (nullable): a new iterator
 */
KrvIterator *krv_iterator_copy (const KrvIterator *it);

/**
 * krv_iterator_next:
 * @it: an iterator
 * @elem: (out) (transfer full) (nullable): where the next item goes
 *
 * Steps @it; it takes the collection's lock for the step only. On
 * %KRV_ITERATOR_OK the caller owns the item in @elem (an object reference for
 * the library's iterators over pads and elements). Bindings, which see the item
 * as a bare pointer, use krv_iterator_next_value().
 *
 * Returns: %KRV_ITERATOR_OK with an item, %KRV_ITERATOR_DONE at the end,
 *   %KRV_ITERATOR_RESYNC when the collection changed meanwhile
 */
KrvIteratorResult krv_iterator_next (KrvIterator *it, gpointer *elem);
/**
 * krv_iterator_next_value:
 * @it: an iterator
 * @value: (out caller-allocates): an unset value that receives the item
 *
 * Steps @it as krv_iterator_next() does and hands the item over in @value,
 * initialised to the iterator's item type with the reference or copy the item
 * came with: the way bindings walk an iterator. Without an item (at the end, or
 * on a resync) @value holds the type's empty value. An iterator over items of a
 * type other than objects, boxed types, strings, mini objects or pointers
 * answers %KRV_ITERATOR_ERROR with a warning, leaving @value unset.
 *
 * Returns: %KRV_ITERATOR_OK with @value set, %KRV_ITERATOR_DONE at the end,
 *   %KRV_ITERATOR_RESYNC when the collection changed meanwhile
 */
KrvIteratorResult krv_iterator_next_value (KrvIterator *it, GValue *value);

/**
 * krv_iterator_resync:
 * @it: an iterator
 *
 * Starts @it again from the beginning of its collection as it now stands,
 * dropping pushed iterators.
 */
void krv_iterator_resync (KrvIterator *it);
/**
 * krv_iterator_free:
 * @it: (transfer full): an iterator
 *
 * Frees @it and the iterators pushed on it.
 */
void krv_iterator_free (KrvIterator *it);
/**
 * krv_iterator_push:
 * @it: an iterator
 * @other: (transfer full): the iterator to walk first
 *
 * Makes the next steps of @it walk @other to its end first. Takes @other, also
 * when a check refuses it.
 */
void krv_iterator_push (KrvIterator *it, KrvIterator *other);

/**
 * krv_iterator_filter:
 * @it: (transfer full): the iterator to filter
 * @func: (scope notified) (closure user_data): answers 0 for the items to keep;
 *   it owns the items and releases those it refuses
 * @user_data: data for @func
 *
 * Wraps @it in an iterator that returns only the items @func keeps. Takes @it,
 * also when a check refuses it; @func runs without the collection's lock, and
 * for as long as the new iterator lives.
 *
 * Returns: (transfer full): the filtering iterator
 */
KrvIterator *krv_iterator_filter (KrvIterator *it, GCompareFunc func, gpointer user_data);
/**
 * krv_iterator_fold:
 * @it: an iterator
 * @func: (scope call) (closure user_data): called for each item, which it owns
 * @ret: an accumulator handed to each call
 * @user_data: data for @func
 *
 * Calls @func for each item until it answers %FALSE or the walk ends. The caller
 * handles %KRV_ITERATOR_RESYNC (resync and fold again, after resetting @ret).
 *
 * Returns: %KRV_ITERATOR_DONE at the end, %KRV_ITERATOR_OK when @func stopped,
 *   or what the walk answered
 */
KrvIteratorResult krv_iterator_fold (KrvIterator *it, KrvIteratorFoldFunction func,
                                     GValue *ret, gpointer user_data);
/**
 * krv_iterator_foreach:
 * @it: an iterator
 * @func: (scope call) (closure user_data): called for each item, which it owns
 * @user_data: data for @func
 *
 * Calls @func for each item of @it.
 *
 * Returns: %KRV_ITERATOR_DONE at the end, or %KRV_ITERATOR_RESYNC or
 *   %KRV_ITERATOR_ERROR when the walk stopped short
 */
KrvIteratorResult krv_iterator_foreach (KrvIterator *it, GFunc func, gpointer user_data);
/**
 * krv_iterator_find_custom:
 * @it: an iterator
 * @func: (scope call) (closure user_data): answers 0 for the item wanted; it owns
 *   the items and releases those it refuses
 * @user_data: data for @func
 *
 * Finds the first item that @func accepts, resyncing when the collection changes
 * meanwhile.
 *
 * Returns: (transfer full) (nullable): the item found, or %NULL
 */
gpointer krv_iterator_find_custom (KrvIterator *it, GCompareFunc func, gpointer user_data);

KRV_END_DECLS

#endif /* __KRV_ITERATOR_H__ */
