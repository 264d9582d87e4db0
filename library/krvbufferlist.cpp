/* Buffer lists: groups of buffers in one queue, walked by iterators or callbacks. */
#include "krv-private.h"

#include <korvid/krvbufferlist.h>
#include <korvid/krvinfo.h>

#include <string.h>

#undef KRV_CAT_CURRENT
// Keeps groups of buffers in one flat queue, where NULL entries open the groups, so A and B in one
// group and C in the next are stored as NULL, A, B, NULL, C. Callers read by index, by callback,
// or through an iterator that stands between entries and remembers the entry it last returned.
// Moving the iterator selects a place, and removing, stealing or replacing then acts on that
// remembered entry. A stolen entry keeps its link under a marker, so walks must tell three kinds
// of entry apart.
#define KRV_CAT_CURRENT KRV_CAT_BUFFER_LIST

/* The queue holds NULL (the start of a group), a buffer (one reference), or
 * STOLEN where an iterator took a buffer out and left the place. */
struct _KrvBufferList {
  KrvMiniObject mini_object;

  GQueue *buffers; /* points at `queue`: a list is one allocation */
  GQueue queue;
};

struct _KrvBufferListClass {
  KrvMiniObjectClass mini_object_class;
};

/* `list` is not referenced: an iterator lives no longer than the caller's hold
 * on the list. */
struct _KrvBufferListIterator {
  KrvBufferList *list;
  // The link to be looked at next, or NULL at the end of the queue. Additions go in front of it.
  GList *next;
  // The link that remove, steal, take and do work on, or NULL when there is none to act on.
  GList *last_returned;
};

/* Its address is the marker: no buffer can live there. */
static const char stolen_marker = 0;

// Filled in by class_init and used by the finalizer to chain up to the base class.
static KrvMiniObjectClass *parent_class = NULL;

// Must be asked before an entry is cast or unreferenced, because neither a separator nor the
// marker is an object.
static inline bool
is_buffer (gconstpointer data)
{
  return data != NULL && data != &stolen_marker;
}

static void
unref_entry (gpointer data)
{
  if (is_buffer (data))
    krv_buffer_unref (KRV_BUFFER_CAST (data));
}

static void
unref_buffer (gpointer data)
{
  if (data != NULL)
    krv_buffer_unref (KRV_BUFFER_CAST (data));
}

// The cast drops const only so that the address fits in a queue entry. It is compared, not read or
// written through.
#define STOLEN ((gpointer) &stolen_marker)

/* Like krv_return_if_fail, for functions that take a buffer: a refused buffer
 * is dropped, so the caller's reference is gone on every path. */
#define krv_take_return_if_fail(expr, buffer)                                   \
  do {                                                                          \
    if (G_LIKELY (expr)) {                                                      \
    } else {                                                                    \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                 \
      unref_buffer (buffer);                                                    \
      return;                                                                   \
    }                                                                           \
  } while (0)

// The same for a whole list: both the links and the buffers in them are released. It returns
// without a value, so it fits only void functions.
#define krv_take_list_return_if_fail(expr, list)                                \
  do {                                                                          \
    if (G_LIKELY (expr)) {                                                      \
    } else {                                                                    \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                 \
      g_list_free_full ((list), unref_buffer);                                  \
      return;                                                                   \
    }                                                                           \
  } while (0)

/* The names below are those their argument checks report. */
static KrvBufferList *_krv_buffer_list_copy (const KrvBufferList *list);
static void _krv_buffer_list_finalize (KrvBufferList *list);

static void
krv_buffer_list_class_init (gpointer g_class, gpointer)
{
  KrvMiniObjectClass *mo_class = KRV_MINI_OBJECT_CLASS (g_class);

  parent_class = static_cast<KrvMiniObjectClass *> (g_type_class_peek_parent (g_class));
  mo_class->copy = reinterpret_cast<KrvMiniObjectCopyFunction> (_krv_buffer_list_copy);
  mo_class->finalize = reinterpret_cast<KrvMiniObjectFinalizeFunction> (_krv_buffer_list_finalize);
}

static void
krv_buffer_list_instance_init (GTypeInstance *instance, gpointer)
{
  KrvBufferList *list = KRV_BUFFER_LIST_CAST (instance);
  g_queue_init (&list->queue);
  // Needed before any other function sees the list, since they all reach the queue through this
  // pointer.
  list->buffers = &list->queue;
}

GType
krv_buffer_list_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    GType type = g_type_register_static_simple (
        KRV_TYPE_MINI_OBJECT, g_intern_static_string ("KrvBufferList"),
        sizeof (KrvBufferListClass), krv_buffer_list_class_init, sizeof (KrvBufferList),
        krv_buffer_list_instance_init, (GTypeFlags) 0);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// The copy walks on its own but shares the list and its links. After one iterator removes a link,
// another that still points at it must not be used.
static KrvBufferListIterator *
krv_buffer_list_iterator_copy (const KrvBufferListIterator *it)
{
  return static_cast<KrvBufferListIterator *> (g_memdup2 (it, sizeof (KrvBufferListIterator)));
}

G_DEFINE_BOXED_TYPE (KrvBufferListIterator, krv_buffer_list_iterator,
                     krv_buffer_list_iterator_copy, krv_buffer_list_iterator_free)

void
_krv_buffer_list_initialize (void)
{
  // The class reference is kept in this static and not released, so the class stays loaded between
  // lists.
  static gpointer list_class = NULL;

  if (list_class == NULL)
  {
    list_class = g_type_class_ref (krv_buffer_list_get_type ());
    _krv_mini_object_set_recycled (krv_buffer_list_get_type (), krv_buffer_list_instance_init);
  }
}

static void
_krv_buffer_list_finalize (KrvBufferList *list)
{
  krv_return_if_fail (list != NULL);

  KRV_LOG ("finalize %p", (void *) list);

  // Drops the list's reference on each buffer. Separators and stolen places hold none, and
  // unref_entry passes over them.
  g_queue_clear_full (list->buffers, unref_entry);

  if (parent_class->finalize != NULL)
    parent_class->finalize (KRV_MINI_OBJECT_CAST (list));
}

// The copy shares the buffers and takes one more reference on each, so their bytes are not
// duplicated. Separators and stolen places are carried over as they stand, which keeps the group
// layout the same.
static KrvBufferList *
_krv_buffer_list_copy (const KrvBufferList *list)
{
  krv_return_val_if_fail (list != NULL, NULL);

  KrvBufferList *copy = krv_buffer_list_new ();
  for (GList *node = list->buffers->head; node != NULL; node = node->next) {
    if (is_buffer (node->data))
      krv_buffer_ref (KRV_BUFFER_CAST (node->data));
    g_queue_push_tail (copy->buffers, node->data);
  }
  return copy;
}

KrvBufferList *
krv_buffer_list_new (void)
{
  KrvBufferList *list = KRV_BUFFER_LIST_CAST (krv_mini_object_new (KRV_TYPE_BUFFER_LIST));
  KRV_LOG ("new %p", (void *) list);
  return list;
}

// Counts separators, so empty groups are included.
guint
krv_buffer_list_n_groups (KrvBufferList *list)
{
  krv_return_val_if_fail (list != NULL, 0);

  guint n = 0;
  for (GList *node = list->buffers->head; node != NULL; node = node->next) {
    if (node->data == NULL)
      n++;
  }
  return n;
}

// The callback gets the address of the entry and may put another buffer there, or NULL to have it
// removed. The list does not unreference what was replaced or removed, so that reference is the
// callback's to deal with.
void
krv_buffer_list_foreach (KrvBufferList *list, KrvBufferListFunc func, gpointer user_data)
{
  krv_return_if_fail (list != NULL);
  krv_return_if_fail (func != NULL);

  guint group = G_MAXUINT; /* the first separator makes it 0 */
  guint idx = 0;
  GList *node = list->buffers->head;
  while (node != NULL) {
    if (node->data == NULL) {
      group++;
      idx = 0;
      node = node->next;
      continue;
    }
    // Stolen places do not use up an index, which matches the counting in krv_buffer_list_get.
    if (node->data == STOLEN) {
      node = node->next;
      continue;
    }

    KrvBufferListItem res = func (reinterpret_cast<KrvBuffer **> (&node->data), group, idx,
                                  user_data);
    // Read before the link may be deleted, since the deletion frees the node.
    GList *next = node->next;
    // The index stays put after a removal: when A is removed from A, B, the callback sees B as
    // index 0 too.
    if (node->data == NULL)
      g_queue_delete_link (list->buffers, node);
    else
      idx++;

    if (res == KRV_BUFFER_LIST_END)
      break;
    // Stops on the next separator without passing it, so the main loop still counts the new group.
    if (res == KRV_BUFFER_LIST_SKIP_GROUP) {
      while (next != NULL && next->data != NULL)
        next = next->next;
    }
    node = next;
  }
}

// Returns a borrowed pointer, without adding a reference, or NULL when the group or index does not
// exist. The cost grows with the number of entries before the one asked for.
KrvBuffer *
krv_buffer_list_get (KrvBufferList *list, guint group, guint idx)
{
  krv_return_val_if_fail (list != NULL, NULL);

  GList *node = list->buffers->head;
  /* Find the start of the group... */
  guint seen = 0;
  for (; node != NULL; node = node->next) {
    // seen goes up only at separators, because the second test is not evaluated for other entries.
    // For group 1 the first separator compares 0 and the second compares 1, which ends the loop.
    if (node->data == NULL && seen++ == group)
      break;
  }
  if (node == NULL)
    return NULL;
  /* ...then count its buffers. */
  for (node = node->next; node != NULL && node->data != NULL; node = node->next) {
    if (node->data == STOLEN)
      continue;
    if (idx == 0)
      return KRV_BUFFER_CAST (node->data);
    idx--;
  }
  return NULL;
}

// The new iterator stands before the first separator, so krv_buffer_list_iterator_next gives NULL
// until next_group has entered a group.
KrvBufferListIterator *
krv_buffer_list_iterate (KrvBufferList *list)
{
  krv_return_val_if_fail (list != NULL, NULL);

  KrvBufferListIterator *it = g_new (KrvBufferListIterator, 1);
  it->list = list;
  it->next = list->buffers->head;
  it->last_returned = NULL;
  return it;
}

void
krv_buffer_list_iterator_free (KrvBufferListIterator *it)
{
  krv_return_if_fail (it != NULL);

  g_free (it);
}

// Counts from the current position to the end of the group, so buffers already returned are left
// out. The iterator does not move.
guint
krv_buffer_list_iterator_n_buffers (const KrvBufferListIterator *it)
{
  krv_return_val_if_fail (it != NULL, 0);

  guint n = 0;
  for (GList *node = it->next; node != NULL && node->data != NULL; node = node->next) {
    if (node->data != STOLEN)
      n++;
  }
  return n;
}

// Takes over the caller's reference. The buffer goes in before the current position, which does
// not move, so adding A and then B stores A, B and a later next does not return either.
void
krv_buffer_list_iterator_add (KrvBufferListIterator *it, KrvBuffer *buffer)
{
  krv_take_return_if_fail (it != NULL, buffer);
  krv_take_return_if_fail (buffer != NULL, buffer);
  /* A buffer needs a group: there is none before the first separator. */
  krv_take_return_if_fail (it->next != it->list->buffers->head, buffer);

  if (it->next != NULL)
    g_queue_insert_before (it->list->buffers, it->next, buffer);
  else
    g_queue_push_tail (it->list->buffers, buffer);
}

// Takes over the links as well as the buffers, so the caller must not free or use the list
// afterwards.
void
krv_buffer_list_iterator_add_list (KrvBufferListIterator *it, GList *list)
{
  krv_take_list_return_if_fail (it != NULL, list);
  krv_take_list_return_if_fail (it->next != it->list->buffers->head, list);

  GQueue *queue = it->list->buffers;
  // Nothing to link, and the code below needs a first and a last node.
  if (list == NULL)
    return;

  /* The caller's nodes are linked in as they are, in order, before `next`. */
  GList *last = g_list_last (list);
  guint n = 0;
  for (GList *l = list; l != NULL; l = l->next)
    n++;
  // Both neighbours are rewired by hand. With X before next and a list A, B, the result is X, A,
  // B, next.
  if (it->next != NULL) {
    GList *before = it->next->prev; /* never NULL: next is not the head */
    before->next = list;
    list->prev = before;
    last->next = it->next;
    it->next->prev = last;
  } else {
    list->prev = queue->tail;
    if (queue->tail != NULL)
      queue->tail->next = list;
    else
      queue->head = list;
    // The queue's own fields must be kept right here, because no GLib queue function sees this
    // change: tail when appending, and length in both cases.
    queue->tail = last;
  }
  queue->length += n;
}

// Opens a new group after the current one. On a fresh iterator over a filled list, it goes in
// front of the first group.
void
krv_buffer_list_iterator_add_group (KrvBufferListIterator *it)
{
  krv_return_if_fail (it != NULL);

  while (it->next != NULL && it->next->data != NULL)
    it->next = it->next->next;

  // next stays on the separator that follows, or at the end, so buffers added from here on land in
  // the new group.
  if (it->next != NULL)
    g_queue_insert_before (it->list->buffers, it->next, NULL);
  else
    g_queue_push_tail (it->list->buffers, NULL);
}

KrvBuffer *
krv_buffer_list_iterator_next (KrvBufferListIterator *it)
{
  krv_return_val_if_fail (it != NULL, NULL);

  while (it->next != NULL && it->next->data == STOLEN)
    it->next = it->next->next;

  // The end of the group stops the walk: repeated calls keep giving NULL until next_group steps
  // over the separator. Clearing last_returned means a later remove or steal is refused instead of
  // hitting an older entry.
  if (it->next == NULL || it->next->data == NULL) {
    it->last_returned = NULL;
    return NULL;
  }
  // The result is borrowed from the list. A caller that wants to keep it must take a reference or
  // steal it.
  it->last_returned = it->next;
  it->next = it->next->next;
  return KRV_BUFFER_CAST (it->last_returned->data);
}

// Skips what is left of the current group and steps past the next separator. An empty group at the
// very end gives FALSE, yet the iterator then stands at the end of the queue, where additions go
// into that group.
gboolean
krv_buffer_list_iterator_next_group (KrvBufferListIterator *it)
{
  krv_return_val_if_fail (it != NULL, FALSE);

  while (it->next != NULL && it->next->data != NULL)
    it->next = it->next->next;
  if (it->next != NULL)
    it->next = it->next->next;
  it->last_returned = NULL;
  return it->next != NULL;
}

// Deletes the entry last returned. It lies behind next, so the iterator's position stays valid.
void
krv_buffer_list_iterator_remove (KrvBufferListIterator *it)
{
  krv_return_if_fail (it != NULL);
  krv_return_if_fail (it->last_returned != NULL);

  // After a steal this finds the marker and releases nothing; only the link goes.
  unref_entry (it->last_returned->data);
  g_queue_delete_link (it->list->buffers, it->last_returned);
  it->last_returned = NULL;
}

// Moves the list's reference to the caller. The link stays and last_returned still points at it,
// so take can refill the place and remove can delete it. A second steal of the same entry is
// refused.
KrvBuffer *
krv_buffer_list_iterator_steal (KrvBufferListIterator *it)
{
  krv_return_val_if_fail (it != NULL, NULL);
  krv_return_val_if_fail (it->last_returned != NULL, NULL);
  krv_return_val_if_fail (it->last_returned->data != STOLEN, NULL);

  KrvBuffer *buffer = KRV_BUFFER_CAST (it->last_returned->data);
  it->last_returned->data = STOLEN;
  return buffer;
}

// Takes over the caller's reference and puts the buffer in the place last returned, releasing what
// was there unless it had been stolen.
void
krv_buffer_list_iterator_take (KrvBufferListIterator *it, KrvBuffer *buffer)
{
  krv_take_return_if_fail (it != NULL, buffer);
  krv_take_return_if_fail (it->last_returned != NULL, buffer);
  krv_take_return_if_fail (buffer != NULL, buffer);

  unref_entry (it->last_returned->data);
  it->last_returned->data = buffer;
}

// Lets a function replace or drop the buffer last returned. The function receives the list's
// reference and gives one back, or NULL to have the place removed. The result is borrowed, since
// the list owns it again.
KrvBuffer *
krv_buffer_list_iterator_do (KrvBufferListIterator *it, KrvBufferListDoFunction do_func,
                             gpointer user_data)
{
  krv_return_val_if_fail (it != NULL, NULL);
  krv_return_val_if_fail (it->last_returned != NULL, NULL);
  krv_return_val_if_fail (it->last_returned->data != STOLEN, NULL);
  krv_return_val_if_fail (do_func != NULL, NULL);
  krv_return_val_if_fail (krv_buffer_list_is_writable (it->list), NULL);

  // Stealing first means the list holds no reference during the call, so a buffer with no other
  // holder has a count of one and its metadata can be changed in place. All checks come before
  // this, so a refused call leaves the entry alone.
  KrvBuffer *buffer = krv_buffer_list_iterator_steal (it);
  buffer = do_func (buffer, user_data);
  if (buffer != NULL)
    krv_buffer_list_iterator_take (it, buffer);
  else
    krv_buffer_list_iterator_remove (it);
  return buffer;
}

// Copies the rest of the group into one new buffer owned by the caller. The first pass sums the
// sizes and the second copies the bytes, while the iterator and the list stay as they were.
// Buffers already returned are not included.
KrvBuffer *
krv_buffer_list_iterator_merge_group (const KrvBufferListIterator *it)
{
  krv_return_val_if_fail (it != NULL, NULL);

  KrvBuffer *first = NULL;
  guint64 total = 0;
  for (GList *node = it->next; node != NULL && node->data != NULL; node = node->next) {
    if (node->data == STOLEN)
      continue;
    // The first remaining buffer supplies the metadata, even if it is empty.
    if (first == NULL)
      first = KRV_BUFFER_CAST (node->data);
    total += KRV_BUFFER_CAST (node->data)->size;
  }
  if (first == NULL || total == 0)
    return NULL;
  // The sum is kept in 64 bits because sizes that each fit in a guint can exceed it together, and
  // the cast below would then allocate too little.
  if (G_UNLIKELY (total > G_MAXUINT)) {
    KRV_WARNING ("group of %" G_GUINT64_FORMAT " bytes is too large to merge", total);
    return NULL;
  }

  KrvBuffer *result = krv_buffer_new_and_alloc ((guint) total);
  guint8 *dest = result->data;
  for (GList *node = it->next; node != NULL && node->data != NULL; node = node->next) {
    if (node->data == STOLEN)
      continue;
    const KrvBuffer *buffer = KRV_BUFFER_CAST (node->data);
    // An empty buffer may have NULL data, which must not reach memcpy.
    if (buffer->size > 0) {
      memcpy (dest, buffer->data, buffer->size);
      dest += buffer->size;
    }
  }
  krv_buffer_copy_metadata (result, first, KRV_BUFFER_COPY_ALL);
  return result;
}
