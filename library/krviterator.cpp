/* Iterators over collections that other threads may change while they are
 * walked: a cookie detects the change and the caller resynchronises. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>

namespace {

/* The owner changes the cookie under its lock; without a lock the read must
 * at least be atomic. */
inline guint32
master_cookie_value (const KrvIterator *it)
{
  return __atomic_load_n (it->master_cookie, __ATOMIC_ACQUIRE);
}

inline void
iterator_lock (KrvIterator *it)
{
  if (it->lock)
    g_mutex_lock (it->lock);
}

inline void
iterator_unlock (KrvIterator *it)
{
  if (it->lock)
    g_mutex_unlock (it->lock);
}

/* ---- list iterator ---- */

struct ListIterator {
  KrvIterator iterator;
  gpointer owner;
  GList **orig; /* the owner's list head, read under the owner's lock */
  GList *list;  /* the next node */
  KrvIteratorDisposeFunction freefunc;
};

KrvIteratorResult
list_iterator_next (KrvIterator *it, gpointer *elem)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);

  if (li->list == NULL)
    return KRV_ITERATOR_DONE;
  *elem = li->list->data;
  li->list = g_list_next (li->list);
  return KRV_ITERATOR_OK;
}

void
list_iterator_resync (KrvIterator *it)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);
  li->list = *li->orig;
}

void
list_iterator_free (KrvIterator *it)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);
  if (li->freefunc)
    li->freefunc (li->owner);
  g_free (li);
}

/* ---- single-object iterator ---- */

/* Never changes, so a single iterator never asks for a resync. */
guint32 single_iterator_cookie = 0;

struct SingleIterator {
  KrvIterator iterator;
  gpointer object;
  GBoxedCopyFunc copy;
  GFreeFunc free;
  gboolean visited;
};

KrvIteratorResult
single_iterator_next (KrvIterator *it, gpointer *elem)
{
  SingleIterator *si = reinterpret_cast<SingleIterator *> (it);

  if (si->visited || si->object == NULL) {
    *elem = NULL;
    return KRV_ITERATOR_DONE;
  }
  *elem = si->copy (si->object);
  si->visited = TRUE;
  return KRV_ITERATOR_OK;
}

void
single_iterator_resync (KrvIterator *it)
{
  reinterpret_cast<SingleIterator *> (it)->visited = FALSE;
}

void
single_iterator_free (KrvIterator *it)
{
  SingleIterator *si = reinterpret_cast<SingleIterator *> (it);
  if (si->object)
    si->free (si->object);
  g_free (si);
}

/* ---- filter iterator ---- */

struct FilterIterator {
  KrvIterator iterator;
  GCompareFunc func;
  gpointer user_data;
  KrvIterator *slave; /* its lock is ours while we hold it */
};

/* Runs under the filter's lock; the filter function runs without it. */
KrvIteratorResult
filter_iterator_next (KrvIterator *it, gpointer *elem)
{
  FilterIterator *fi = reinterpret_cast<FilterIterator *> (it);

  for (;;) {
    gpointer item = NULL;
    KrvIteratorResult result = krv_iterator_next (fi->slave, &item);
    if (result != KRV_ITERATOR_OK)
      return result;

    iterator_unlock (it);
    gboolean keep = fi->func (item, fi->user_data) == 0;
    iterator_lock (it);

    if (keep) {
      *elem = item;
      return KRV_ITERATOR_OK;
    }
  }
}

void
filter_iterator_resync (KrvIterator *it)
{
  krv_iterator_resync (reinterpret_cast<FilterIterator *> (it)->slave);
}

void
filter_iterator_free (KrvIterator *it)
{
  FilterIterator *fi = reinterpret_cast<FilterIterator *> (it);
  fi->slave->lock = it->lock;
  krv_iterator_free (fi->slave);
  g_free (fi);
}

/* ---- fold helpers ---- */

struct ForeachData {
  GFunc func;
  gpointer user_data;
};

gboolean
foreach_fold_func (gpointer item, GValue *ret, gpointer user_data)
{
  (void) ret;
  ForeachData *data = static_cast<ForeachData *> (user_data);
  data->func (item, data->user_data);
  return TRUE;
}

struct FindCustomData {
  GCompareFunc func;
  gpointer user_data;
};

gboolean
find_custom_fold_func (gpointer item, GValue *ret, gpointer user_data)
{
  FindCustomData *data = static_cast<FindCustomData *> (user_data);
  if (data->func (item, data->user_data) == 0) {
    g_value_set_pointer (ret, item);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

/* ---- public API ---- */

KrvIterator *
krv_iterator_new (guint size, GType type, GMutex *lock, guint32 *master_cookie,
                  KrvIteratorNextFunction next, KrvIteratorItemFunction item,
                  KrvIteratorResyncFunction resync, KrvIteratorFreeFunction free)
{
  krv_return_val_if_fail (size >= sizeof (KrvIterator), NULL);
  krv_return_val_if_fail (g_type_qname (type) != 0, NULL);
  krv_return_val_if_fail (master_cookie != NULL, NULL);
  krv_return_val_if_fail (next != NULL, NULL);
  krv_return_val_if_fail (resync != NULL, NULL);
  krv_return_val_if_fail (free != NULL, NULL);

  KrvIterator *result = (KrvIterator *) g_malloc0 (size);
  result->type = type;
  result->lock = lock;
  result->master_cookie = master_cookie;
  result->cookie = *master_cookie;
  result->next = next;
  result->item = item;
  result->resync = resync;
  result->free = free;
  result->pushed = NULL;
  return result;
}

KrvIterator *
krv_iterator_new_list (GType type, GMutex *lock, guint32 *master_cookie, GList **list,
                       gpointer owner, KrvIteratorItemFunction item,
                       KrvIteratorDisposeFunction free)
{
  krv_return_val_if_fail (list != NULL, NULL);

  ListIterator *result = reinterpret_cast<ListIterator *> (
      krv_iterator_new (sizeof (ListIterator), type, lock, master_cookie, list_iterator_next,
                        item, list_iterator_resync, list_iterator_free));
  if (result == NULL)
    return NULL;

  result->owner = owner;
  result->orig = list;
  result->list = *list;
  result->freefunc = free;
  return &result->iterator;
}

KrvIterator *
krv_iterator_new_single (GType type, gpointer object, GBoxedCopyFunc copy, GFreeFunc free)
{
  krv_return_val_if_fail (copy != NULL, NULL);
  krv_return_val_if_fail (free != NULL, NULL);

  SingleIterator *result = reinterpret_cast<SingleIterator *> (krv_iterator_new (
      sizeof (SingleIterator), type, NULL, &single_iterator_cookie, single_iterator_next,
      NULL, single_iterator_resync, single_iterator_free));
  if (result == NULL)
    return NULL;

  result->object = object ? copy (object) : NULL;
  result->copy = copy;
  result->free = free;
  result->visited = FALSE;
  return &result->iterator;
}

KrvIteratorResult
krv_iterator_next (KrvIterator *it, gpointer *elem)
{
  krv_return_val_if_fail (it != NULL, KRV_ITERATOR_ERROR);
  krv_return_val_if_fail (elem != NULL, KRV_ITERATOR_ERROR);

  for (;;) {
    if (G_UNLIKELY (it->pushed != NULL)) {
      KrvIteratorResult result = krv_iterator_next (it->pushed, elem);
      if (result != KRV_ITERATOR_DONE)
        return result;
      krv_iterator_free (it->pushed);
      it->pushed = NULL;
    }

    iterator_lock (it);

    KrvIteratorResult result;
    if (G_UNLIKELY (master_cookie_value (it) != it->cookie)) {
      result = KRV_ITERATOR_RESYNC;
    } else {
      result = it->next (it, elem);
      if (result == KRV_ITERATOR_OK && it->item) {
        switch (it->item (it, *elem)) {
          case KRV_ITERATOR_ITEM_SKIP:
            iterator_unlock (it);
            continue;
          case KRV_ITERATOR_ITEM_END:
            result = KRV_ITERATOR_DONE;
            break;
          case KRV_ITERATOR_ITEM_PASS:
          default:
            break;
        }
      }
    }

    iterator_unlock (it);
    return result;
  }
}

void
krv_iterator_resync (KrvIterator *it)
{
  krv_return_if_fail (it != NULL);

  if (it->pushed) {
    krv_iterator_free (it->pushed);
    it->pushed = NULL;
  }

  iterator_lock (it);
  it->resync (it);
  it->cookie = master_cookie_value (it);
  iterator_unlock (it);
}

void
krv_iterator_free (KrvIterator *it)
{
  krv_return_if_fail (it != NULL);

  if (it->pushed) {
    krv_iterator_free (it->pushed);
    it->pushed = NULL;
  }
  it->free (it);
}

void
krv_iterator_push (KrvIterator *it, KrvIterator *other)
{
  krv_take_return_if_fail_drop (it != NULL, if (other != NULL) krv_iterator_free (other));
  krv_return_if_fail (other != NULL);

  /* A second push while one is pending stacks on the pending one, so neither
   * is lost and the newest is walked first. */
  while (it->pushed != NULL)
    it = it->pushed;
  it->pushed = other;
}

KrvIterator *
krv_iterator_filter (KrvIterator *it, GCompareFunc func, gpointer user_data)
{
  krv_return_val_if_fail (it != NULL, NULL);
  krv_take_return_val_if_fail_drop (func != NULL, NULL, krv_iterator_free (it));

  /* The filter starts from the wrapped iterator's view of the master cookie:
   * reading the master itself here, without its lock, would race with the
   * owner changing it, and could hide a change the wrapped one has missed. */
  guint32 cookie = it->cookie;
  FilterIterator *result = reinterpret_cast<FilterIterator *> (
      krv_iterator_new (sizeof (FilterIterator), it->type, it->lock, &cookie,
                        filter_iterator_next, NULL, filter_iterator_resync, filter_iterator_free));
  if (result == NULL) {
    krv_iterator_free (it);
    return NULL;
  }
  result->iterator.master_cookie = it->master_cookie;

  /* The filter takes the lock over: the wrapped iterator is only ever stepped
   * with it already held. */
  it->lock = NULL;
  result->func = func;
  result->user_data = user_data;
  result->slave = it;
  return &result->iterator;
}

KrvIteratorResult
krv_iterator_fold (KrvIterator *it, KrvIteratorFoldFunction func, GValue *ret,
                   gpointer user_data)
{
  krv_return_val_if_fail (it != NULL, KRV_ITERATOR_ERROR);
  krv_return_val_if_fail (func != NULL, KRV_ITERATOR_ERROR);

  for (;;) {
    gpointer item = NULL;
    KrvIteratorResult result = krv_iterator_next (it, &item);
    if (result != KRV_ITERATOR_OK)
      return result;
    if (!func (item, ret, user_data))
      return KRV_ITERATOR_OK;
  }
}

KrvIteratorResult
krv_iterator_foreach (KrvIterator *it, GFunc func, gpointer user_data)
{
  krv_return_val_if_fail (it != NULL, KRV_ITERATOR_ERROR);
  krv_return_val_if_fail (func != NULL, KRV_ITERATOR_ERROR);

  ForeachData data = {func, user_data};
  return krv_iterator_fold (it, foreach_fold_func, NULL, &data);
}

gpointer
krv_iterator_find_custom (KrvIterator *it, GCompareFunc func, gpointer user_data)
{
  krv_return_val_if_fail (it != NULL, NULL);
  krv_return_val_if_fail (func != NULL, NULL);

  GValue ret = G_VALUE_INIT;
  g_value_init (&ret, G_TYPE_POINTER);

  FindCustomData data = {func, user_data};
  KrvIteratorResult result;
  for (;;) {
    result = krv_iterator_fold (it, find_custom_fold_func, &ret, &data);
    if (result != KRV_ITERATOR_RESYNC)
      break;
    krv_iterator_resync (it);
  }

  gpointer found = result == KRV_ITERATOR_OK ? g_value_get_pointer (&ret) : NULL;
  g_value_unset (&ret);
  return found;
}
