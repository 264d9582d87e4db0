/* Korvid: buffer lists, ordered groups of buffers that cross a pad in one call. */
#ifndef __KRV_BUFFER_LIST_H__
#define __KRV_BUFFER_LIST_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvbuffer.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_BUFFER_LIST (krv_buffer_list_get_type ())
#define KRV_IS_BUFFER_LIST(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_BUFFER_LIST))
#define KRV_IS_BUFFER_LIST_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_BUFFER_LIST))
#define KRV_BUFFER_LIST_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BUFFER_LIST, KrvBufferListClass))
#define KRV_BUFFER_LIST(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BUFFER_LIST, KrvBufferList))
#define KRV_BUFFER_LIST_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_BUFFER_LIST, KrvBufferListClass))
#define KRV_BUFFER_LIST_CAST(obj) ((KrvBufferList *) (obj))

#define KRV_TYPE_BUFFER_LIST_ITERATOR (krv_buffer_list_iterator_get_type ())

/**
 * KrvBufferList:
 *
 * An ordered list of groups of buffers that crosses a pad in one call. The
 * record is opaque: a list is changed only through its iterator, and only
 * while it is writable.
 */
typedef struct _KrvBufferList KrvBufferList;
typedef struct _KrvBufferListClass KrvBufferListClass;
/**
 * KrvBufferListIterator:
 *
 * A position in a #KrvBufferList, for reading and changing it.
 */
typedef struct _KrvBufferListIterator KrvBufferListIterator;

/**
 * KrvBufferListItem:
 * @KRV_BUFFER_LIST_CONTINUE: go on with the next buffer
 * @KRV_BUFFER_LIST_SKIP_GROUP: go on with the next group
 * @KRV_BUFFER_LIST_END: stop
 *
 * What a #KrvBufferListFunc asks for next.
 */
typedef enum {
  KRV_BUFFER_LIST_CONTINUE,
  KRV_BUFFER_LIST_SKIP_GROUP,
  KRV_BUFFER_LIST_END
} KrvBufferListItem;

/**
 * KrvBufferListFunc:
 * @buffer: (inout) (transfer full) (nullable): the list's entry: storing another
 *   buffer there replaces it (the callback answers for the reference of the one
 *   it replaced), storing %NULL removes the entry
 * @group: the group of the buffer
 * @idx: its index in the group
 * @user_data: the data given to krv_buffer_list_foreach()
 *
 * Called for every buffer of a list.
 *
 * Returns: what to do next
 */
typedef KrvBufferListItem (*KrvBufferListFunc) (KrvBuffer **buffer, guint group, guint idx,
                                                gpointer user_data);
/**
 * KrvBufferListDoFunction:
 * @buffer: (transfer full): the buffer taken from the list
 * @user_data: the data given to krv_buffer_list_iterator_do()
 *
 * Takes a buffer out of a list and answers the one to put back.
 *
 * Returns: (transfer full) (nullable): the buffer to put back, or %NULL to
 *   remove the entry
 */
typedef KrvBuffer *(*KrvBufferListDoFunction) (KrvBuffer *buffer, gpointer user_data);

GType krv_buffer_list_get_type (void);
GType krv_buffer_list_iterator_get_type (void);

/**
 * krv_buffer_list_new:
 *
 * Makes an empty list.
 *
 * Returns: (transfer full): the new list
 */
KrvBufferList *krv_buffer_list_new (void);

static inline KrvBufferList *
krv_buffer_list_ref (KrvBufferList *list)
{
  return KRV_BUFFER_LIST_CAST (krv_mini_object_ref (KRV_MINI_OBJECT_CAST (list)));
}

static inline void
krv_buffer_list_unref (KrvBufferList *list)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (list));
}

/* A new list sharing the buffers (each with one more reference). */
static inline KrvBufferList *
krv_buffer_list_copy (const KrvBufferList *list)
{
  return KRV_BUFFER_LIST_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (list)));
}

#define krv_buffer_list_is_writable(list) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (list))
#define krv_buffer_list_make_writable(list) \
  KRV_BUFFER_LIST_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (list)))

/**
 * krv_buffer_list_n_groups:
 * @list: a list
 *
 * Gives the number of groups in the list.
 *
 * Returns: the number of groups
 */
guint krv_buffer_list_n_groups (KrvBufferList *list);
/**
 * krv_buffer_list_foreach:
 * @list: a list
 * @func: (scope call) (closure user_data): the function to call
 * @user_data: data for @func
 *
 * Calls @func for every buffer of every group, in order, until it answers
 * %KRV_BUFFER_LIST_END. The list must be writable when @func replaces or removes
 * buffers.
 */
void krv_buffer_list_foreach (KrvBufferList *list, KrvBufferListFunc func, gpointer user_data);
/**
 * krv_buffer_list_get:
 * @list: a list
 * @group: the group
 * @idx: the index of the buffer in the group
 *
 * Gives the buffer at @idx in group @group, borrowed from the list.
 *
 * Returns: (transfer none) (nullable): the buffer, or %NULL when there is none
 *   there
 */
KrvBuffer *krv_buffer_list_get (KrvBufferList *list, guint group, guint idx);

/**
 * krv_buffer_list_iterate:
 * @list: a list
 *
 * Makes an iterator over the list, before its first group; it holds no reference
 * to the list, which must outlive it.
 *
 * Returns: (transfer full): the new iterator
 */
KrvBufferListIterator *krv_buffer_list_iterate (KrvBufferList *list);
/**
 * krv_buffer_list_iterator_free:
 * @it: (transfer full): an iterator
 *
 * Frees an iterator.
 */
void krv_buffer_list_iterator_free (KrvBufferListIterator *it);

/**
 * krv_buffer_list_iterator_n_buffers:
 * @it: an iterator
 *
 * Gives the number of buffers left in the current group after the iterator's
 * position.
 *
 * Returns: the number of buffers
 */
guint krv_buffer_list_iterator_n_buffers (const KrvBufferListIterator *it);
/**
 * krv_buffer_list_iterator_next:
 * @it: an iterator
 *
 * Steps to the next buffer of the current group.
 *
 * Returns: (transfer none) (nullable): the buffer, borrowed from the list, or
 *   %NULL at the end of the group
 */
KrvBuffer *krv_buffer_list_iterator_next (KrvBufferListIterator *it);
/**
 * krv_buffer_list_iterator_next_group:
 * @it: an iterator
 *
 * Steps to the start of the next group.
 *
 * Returns: %TRUE when there is a next group
 */
gboolean krv_buffer_list_iterator_next_group (KrvBufferListIterator *it);

/**
 * krv_buffer_list_iterator_add:
 * @it: an iterator
 * @buffer: (transfer full): the buffer
 *
 * Inserts @buffer after the iterator's position in the current group; the list
 * must be writable. Takes @buffer, also when a check refuses it.
 */
void krv_buffer_list_iterator_add (KrvBufferListIterator *it, KrvBuffer *buffer);
/**
 * krv_buffer_list_iterator_add_list:
 * @it: an iterator
 * @list: (transfer full) (element-type KrvBuffer): the buffers
 *
 * Inserts the buffers of @list after the iterator's position. Takes @list and
 * its buffers, also when a check refuses them.
 */
void krv_buffer_list_iterator_add_list (KrvBufferListIterator *it, GList *list);
/**
 * krv_buffer_list_iterator_add_group:
 * @it: an iterator
 *
 * Starts a new, empty group after the current one and moves into it; the list
 * must be writable.
 */
void krv_buffer_list_iterator_add_group (KrvBufferListIterator *it);
/**
 * krv_buffer_list_iterator_remove:
 * @it: an iterator
 *
 * Removes (and unrefs) the buffer that krv_buffer_list_iterator_next() last
 * returned; the list must be writable.
 */
void krv_buffer_list_iterator_remove (KrvBufferListIterator *it);
/**
 * krv_buffer_list_iterator_steal:
 * @it: an iterator
 *
 * Takes the buffer that krv_buffer_list_iterator_next() last returned out of the
 * list, leaving its place to krv_buffer_list_iterator_take().
 *
 * Returns: (transfer full): the buffer
 */
KrvBuffer *krv_buffer_list_iterator_steal (KrvBufferListIterator *it);
/**
 * krv_buffer_list_iterator_take:
 * @it: an iterator
 * @buffer: (transfer full): the buffer
 *
 * Puts @buffer in the place of the buffer last returned (a stolen one, or one it
 * replaces and unrefs). Takes @buffer, also when a check refuses it.
 */
void krv_buffer_list_iterator_take (KrvBufferListIterator *it, KrvBuffer *buffer);

/**
 * krv_buffer_list_iterator_do:
 * @it: an iterator
 * @do_func: (scope call) (closure user_data): takes the buffer and answers the
 *   one to keep
 * @user_data: data for @do_func
 *
 * Hands the buffer last returned to @do_func and puts back what it answers (or
 * removes the entry when it answers %NULL); the list must be writable.
 *
 * Returns: (transfer none) (nullable): the buffer now in the list, or %NULL
 */
KrvBuffer *krv_buffer_list_iterator_do (KrvBufferListIterator *it,
                                        KrvBufferListDoFunction do_func, gpointer user_data);

/**
 * krv_buffer_list_iterator_merge_group:
 * @it: an iterator
 *
 * Makes one buffer of the bytes of the rest of the current group, with the
 * metadata of its first buffer.
 *
 * Returns: (transfer full) (nullable): the new buffer, or %NULL when the rest of
 *   the group is empty
 */
KrvBuffer *krv_buffer_list_iterator_merge_group (const KrvBufferListIterator *it);

KRV_END_DECLS

#endif /* __KRV_BUFFER_LIST_H__ */
