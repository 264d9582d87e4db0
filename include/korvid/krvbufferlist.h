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

/* Both records are opaque: a list is changed only through the functions below. */
typedef struct _KrvBufferList KrvBufferList;
typedef struct _KrvBufferListClass KrvBufferListClass;
typedef struct _KrvBufferListIterator KrvBufferListIterator;

/* What a foreach callback asks for next. */
typedef enum {
  KRV_BUFFER_LIST_CONTINUE,
  KRV_BUFFER_LIST_SKIP_GROUP,
  KRV_BUFFER_LIST_END
} KrvBufferListItem;

/* Called for every buffer; `buffer` points at the list's entry: storing another
 * buffer there replaces it (the callback answers for the reference of the one it
 * replaced), storing NULL removes the entry. */
typedef KrvBufferListItem (*KrvBufferListFunc) (KrvBuffer **buffer, guint group, guint idx,
                                                gpointer user_data);
/* Takes the buffer; returns the buffer to put back, or NULL to remove the entry. */
typedef KrvBuffer *(*KrvBufferListDoFunction) (KrvBuffer *buffer, gpointer user_data);

GType krv_buffer_list_get_type (void);
GType krv_buffer_list_iterator_get_type (void);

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

guint krv_buffer_list_n_groups (KrvBufferList *list);
void krv_buffer_list_foreach (KrvBufferList *list, KrvBufferListFunc func, gpointer user_data);
KrvBuffer *krv_buffer_list_get (KrvBufferList *list, guint group, guint idx);

/* Iterators */
KrvBufferListIterator *krv_buffer_list_iterate (KrvBufferList *list);
void krv_buffer_list_iterator_free (KrvBufferListIterator *it);

guint krv_buffer_list_iterator_n_buffers (const KrvBufferListIterator *it);
KrvBuffer *krv_buffer_list_iterator_next (KrvBufferListIterator *it);
gboolean krv_buffer_list_iterator_next_group (KrvBufferListIterator *it);

/* Takes ownership of @buffer, also when a check refuses it. */
void krv_buffer_list_iterator_add (KrvBufferListIterator *it, KrvBuffer *buffer);
/* Takes ownership of @list and its buffers, also when a check refuses them. */
void krv_buffer_list_iterator_add_list (KrvBufferListIterator *it, GList *list);
void krv_buffer_list_iterator_add_group (KrvBufferListIterator *it);
void krv_buffer_list_iterator_remove (KrvBufferListIterator *it);
KrvBuffer *krv_buffer_list_iterator_steal (KrvBufferListIterator *it);
/* Takes ownership of @buffer, also when a check refuses it. */
void krv_buffer_list_iterator_take (KrvBufferListIterator *it, KrvBuffer *buffer);

KrvBuffer *krv_buffer_list_iterator_do (KrvBufferListIterator *it,
                                        KrvBufferListDoFunction do_func, gpointer user_data);

KrvBuffer *krv_buffer_list_iterator_merge_group (const KrvBufferListIterator *it);

KRV_END_DECLS

#endif /* __KRV_BUFFER_LIST_H__ */
