/* Korvid: a lock-free first-in first-out queue of pointers. */
#ifndef __KRV_ATOMIC_QUEUE_H__
#define __KRV_ATOMIC_QUEUE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

typedef struct _KrvAtomicQueue KrvAtomicQueue;

KrvAtomicQueue *krv_atomic_queue_new (guint initial_size) G_GNUC_MALLOC;
void krv_atomic_queue_ref (KrvAtomicQueue *queue);
void krv_atomic_queue_unref (KrvAtomicQueue *queue);

/* NULL is a valid element to store, but pop and peek also answer NULL when the
 * queue is empty. */
void krv_atomic_queue_push (KrvAtomicQueue *queue, gpointer data);
gpointer krv_atomic_queue_pop (KrvAtomicQueue *queue);
gpointer krv_atomic_queue_peek (KrvAtomicQueue *queue);
guint krv_atomic_queue_length (KrvAtomicQueue *queue);

KRV_END_DECLS

#endif /* __KRV_ATOMIC_QUEUE_H__ */
