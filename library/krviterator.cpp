/* Iterators over collections that other threads may change while they are
 * walked: a cookie detects the change and the caller resynchronises. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvminiobject.h>

/* The owner changes the cookie under its lock; without a lock the read must
 * at least be atomic. */
static inline guint32
master_cookie_value (const KrvIterator *it)
{
  // The acquire order keeps later reads of the collection from moving ahead of the cookie read.
  return __atomic_load_n (it->master_cookie, __ATOMIC_ACQUIRE);
}

static inline void
iterator_lock (KrvIterator *it)
{
  if (it->lock)
    g_mutex_lock (it->lock);
}

static inline void
iterator_unlock (KrvIterator *it)
{
  if (it->lock)
    g_mutex_unlock (it->lock);
}

/* ---- list iterator ---- */

namespace {

/* Copies of an iterator share the hold on the owner that the caller gave the
 * first one: it is released once, by the last of them. */
struct ListOwner {
  gint refcount;
  gpointer owner;
  KrvIteratorDisposeFunction freefunc;
};

struct ListIterator {
  KrvIterator iterator;
  ListOwner *owner;
  GList **orig; /* the owner's list head, read under the owner's lock */
  GList *list;  /* the next node */
};

/* What krv_iterator_copy calls; kept in the record's first reserved slot, so
 * iterators that an application implements are simply not copyable. */
typedef KrvIterator *(*CopyFunction) (const KrvIterator *it);

}  // namespace

static inline void
set_copy_function (KrvIterator *it, CopyFunction copy)
{
  it->_krv_reserved[0] = reinterpret_cast<gpointer> (copy);
}

static inline CopyFunction
get_copy_function (const KrvIterator *it)
{
  return reinterpret_cast<CopyFunction> (it->_krv_reserved[0]);
}

/* A byte copy of the record with the caller's cookie and no pushed iterator:
 * the implementation then fixes up what it owns. */
static KrvIterator *
copy_record (const KrvIterator *it, gsize size)
{
  KrvIterator *copy = static_cast<KrvIterator *> (g_memdup2 (it, size));
  copy->pushed = NULL;
  return copy;
}

static KrvIteratorResult
list_iterator_next (KrvIterator *it, gpointer *elem)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);

  if (li->list == NULL)
    return KRV_ITERATOR_DONE;
  *elem = li->list->data;
  // The node kept here is read at the next step. The cookie check that comes before that step
  // keeps a node from an outdated list from being followed, provided the owner changes the cookie
  // with the list.
  li->list = g_list_next (li->list);
  return KRV_ITERATOR_OK;
}

static void
list_iterator_resync (KrvIterator *it)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);
  li->list = *li->orig;
}

static void
list_iterator_free (KrvIterator *it)
{
  ListIterator *li = reinterpret_cast<ListIterator *> (it);
  if (g_atomic_int_dec_and_test (&li->owner->refcount)) {
    if (li->owner->freefunc)
      li->owner->freefunc (li->owner->owner);
    g_free (li->owner);
  }
  g_free (li);
}

static KrvIterator *
list_iterator_copy (const KrvIterator *it)
{
  ListIterator *copy = reinterpret_cast<ListIterator *> (copy_record (it, sizeof (ListIterator)));
  g_atomic_int_inc (&copy->owner->refcount);
  return &copy->iterator;
}

/* ---- single-object iterator ---- */

/* Never changes, so a single iterator never asks for a resync. */
static guint32 single_iterator_cookie = 0;

namespace {

struct SingleIterator {
  KrvIterator iterator;
  gpointer object;
  GBoxedCopyFunc copy;
  GFreeFunc free;
  gboolean visited;
};

}  // namespace

static KrvIteratorResult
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

static void
single_iterator_resync (KrvIterator *it)
{
  reinterpret_cast<SingleIterator *> (it)->visited = FALSE;
}

static void
single_iterator_free (KrvIterator *it)
{
  SingleIterator *si = reinterpret_cast<SingleIterator *> (it);
  if (si->object)
    si->free (si->object);
  g_free (si);
}

static KrvIterator *
single_iterator_copy (const KrvIterator *it)
{
  SingleIterator *copy =
      reinterpret_cast<SingleIterator *> (copy_record (it, sizeof (SingleIterator)));
  if (copy->object)
    copy->object = copy->copy (copy->object);
  return &copy->iterator;
}

/* ---- filter iterator ---- */

namespace {

struct FilterIterator {
  KrvIterator iterator;
  // Used as a comparison: 0 keeps the element, anything else drops it.
  GCompareFunc func;
  gpointer user_data;
  KrvIterator *slave; /* its lock is ours while we hold it */
};

}  // namespace

/* Runs under the filter's lock; the filter function runs without it. */
static KrvIteratorResult
filter_iterator_next (KrvIterator *it, gpointer *elem)
{
  FilterIterator *fi = reinterpret_cast<FilterIterator *> (it);

  // Goes round until an element is kept; DONE, RESYNC and ERROR from the slave pass straight up.
  for (;;) {
    gpointer item = NULL;
    KrvIteratorResult result = krv_iterator_next (fi->slave, &item);
    if (result != KRV_ITERATOR_OK)
      return result;

    // The filter function may call into the owner, which could deadlock on a lock still held here.
    // If the collection changes meanwhile, the slave's cookie check reports RESYNC on its next
    // step.
    iterator_unlock (it);
    gboolean keep = fi->func (item, fi->user_data) == 0;
    iterator_lock (it);

    if (keep) {
      *elem = item;
      return KRV_ITERATOR_OK;
    }
  }
}

static void
filter_iterator_resync (KrvIterator *it)
{
  krv_iterator_resync (reinterpret_cast<FilterIterator *> (it)->slave);
}

static void
filter_iterator_free (KrvIterator *it)
{
  FilterIterator *fi = reinterpret_cast<FilterIterator *> (it);
  // Undoes the takeover made in krv_iterator_filter before the slave is freed.
  fi->slave->lock = it->lock;
  krv_iterator_free (fi->slave);
  g_free (fi);
}

static KrvIterator *
filter_iterator_copy (const KrvIterator *it)
{
  const FilterIterator *fi = reinterpret_cast<const FilterIterator *> (it);
  KrvIterator *slave = krv_iterator_copy (fi->slave);
  if (slave == NULL)
    return NULL;
  FilterIterator *copy =
      reinterpret_cast<FilterIterator *> (copy_record (it, sizeof (FilterIterator)));
  copy->slave = slave;
  return &copy->iterator;
}

/* ---- fold helpers ---- */

namespace {

struct ForeachData {
  GFunc func;
  gpointer user_data;
};

}  // namespace

static gboolean
foreach_fold_func (gpointer item, GValue *ret, gpointer user_data)
{
  (void) ret;
  ForeachData *data = static_cast<ForeachData *> (user_data);
  data->func (item, data->user_data);
  return TRUE;
}

namespace {

struct FindCustomData {
  GCompareFunc func;
  gpointer user_data;
};

}  // namespace

static gboolean
find_custom_fold_func (gpointer item, GValue *ret, gpointer user_data)
{
  FindCustomData *data = static_cast<FindCustomData *> (user_data);
  if (data->func (item, data->user_data) == 0) {
    g_value_set_pointer (ret, item);
    return FALSE;
  }
  return TRUE;
}

/* ---- public API ---- */

G_DEFINE_BOXED_TYPE (KrvIterator, krv_iterator, krv_iterator_copy, krv_iterator_free)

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

  // Zero-filled, so the extra fields of a larger struct are NULL or 0 until its constructor sets
  // them.
  KrvIterator *result = (KrvIterator *) g_malloc0 (size);
  result->type = type;
  result->lock = lock;
  result->master_cookie = master_cookie;
  // The lock is not taken here. If the collection can change, the caller must hold it during
  // creation so that cookie and contents match.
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

  result->owner = g_new (ListOwner, 1);
  result->owner->refcount = 1;
  result->owner->owner = owner;
  result->owner->freefunc = free;
  result->orig = list;
  result->list = *list;
  set_copy_function (&result->iterator, list_iterator_copy);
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
  set_copy_function (&result->iterator, single_iterator_copy);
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
      g_clear_pointer (&it->pushed, krv_iterator_free);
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

KrvIteratorResult
krv_iterator_next_value (KrvIterator *it, GValue *value)
{
  krv_return_val_if_fail (it != NULL, KRV_ITERATOR_ERROR);
  krv_return_val_if_fail (value != NULL && !G_IS_VALUE (value), KRV_ITERATOR_ERROR);

  GType fundamental = G_TYPE_FUNDAMENTAL (it->type);
  enum { OBJECT, BOXED, STRING, MINI_OBJECT, POINTER } kind;
  if (g_type_is_a (it->type, G_TYPE_OBJECT))
    kind = OBJECT;
  else if (fundamental == G_TYPE_BOXED)
    kind = BOXED;
  else if (fundamental == G_TYPE_STRING)
    kind = STRING;
  else if (fundamental == KRV_TYPE_MINI_OBJECT)
    kind = MINI_OBJECT;
  else if (fundamental == G_TYPE_POINTER)
    kind = POINTER;
  else {
    /* Checked before stepping, so no item is taken that nothing could hold. */
    g_warning ("%s: items of type %s cannot be held in a value", __func__,
               g_type_name (it->type));
    return KRV_ITERATOR_ERROR;
  }

  /* Initialised whatever the step answers, so that bindings always read a
   * value: an empty one when there is no item. */
  g_value_init (value, it->type);
  gpointer item = NULL;
  KrvIteratorResult result = krv_iterator_next (it, &item);
  if (result != KRV_ITERATOR_OK)
    return result;

  /* The value takes over the reference or copy the item came with. */
  switch (kind) {
    case OBJECT:
      g_value_take_object (value, item);
      break;
    case BOXED:
      g_value_take_boxed (value, item);
      break;
    case STRING:
      g_value_take_string (value, static_cast<gchar *> (item));
      break;
    case MINI_OBJECT:
      krv_value_take_mini_object (value, KRV_MINI_OBJECT_CAST (item));
      break;
    case POINTER:
      g_value_set_pointer (value, item);
      break;
  }
  return KRV_ITERATOR_OK;
}

void
krv_iterator_resync (KrvIterator *it)
{
  krv_return_if_fail (it != NULL);

  g_clear_pointer (&it->pushed, krv_iterator_free);

  iterator_lock (it);
  it->resync (it);
  it->cookie = master_cookie_value (it);
  iterator_unlock (it);
}

KrvIterator *
krv_iterator_copy (const KrvIterator *it)
{
  krv_return_val_if_fail (it != NULL, NULL);

  CopyFunction copy_function = get_copy_function (it);
  if (copy_function == NULL) {
    g_warning ("%s: an iterator implemented outside the library cannot be copied",
               __func__);
    return NULL;
  }

  KrvIterator *copy = copy_function (it);
  if (copy == NULL)
    return NULL;
  if (it->pushed) {
    copy->pushed = krv_iterator_copy (it->pushed);
    if (copy->pushed == NULL) {
      krv_iterator_free (copy);
      return NULL;
    }
  }
  return copy;
}

void
krv_iterator_free (KrvIterator *it)
{
  krv_return_if_fail (it != NULL);

  g_clear_pointer (&it->pushed, krv_iterator_free);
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

  /* The filter starts from the wrapped iterator's cookie, not a fresh read of the
   * master cookie: that would need the lock, and the two must agree anyway. */
  guint32 cookie = it->cookie;
  FilterIterator *result = reinterpret_cast<FilterIterator *> (krv_iterator_new (
      sizeof (FilterIterator), it->type, it->lock, &cookie, filter_iterator_next,
      NULL, filter_iterator_resync, filter_iterator_free));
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
  set_copy_function (&result->iterator, filter_iterator_copy);
  return &result->iterator;
}

// OK means func stopped the walk; DONE means the elements ran out. After RESYNC, ret still holds
// partial results, so the caller must reset it as well as resync.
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
    // A resync restarts the search from the beginning, so func can see the same element twice.
    result = krv_iterator_fold (it, find_custom_fold_func, &ret, &data);
    if (result != KRV_ITERATOR_RESYNC)
      break;
    krv_iterator_resync (it);
  }

  // DONE and ERROR both give NULL. The pointer is passed on without a new reference.
  gpointer found = result == KRV_ITERATOR_OK ? g_value_get_pointer (&ret) : NULL;
  g_value_unset (&ret);
  return found;
}
