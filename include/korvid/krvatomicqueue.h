/* Korvid: a lock-free first-in first-out queue of pointers. */
#ifndef __KRV_ATOMIC_QUEUE_H__
#define __KRV_ATOMIC_QUEUE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/**
 * KrvAtomicQueue:
 *
 * A first-in first-out queue of pointers that any number of threads may push
 * to and pop from at once without locks; it grows as needed. It holds the
 * pointers only: what they point to stays the caller's. %NULL is a valid
 * element, but pop and peek also answer %NULL when the queue is empty.
 * Reference counted; its boxed type is %KRV_TYPE_ATOMIC_QUEUE.
 */
typedef struct _KrvAtomicQueue KrvAtomicQueue;

#define KRV_TYPE_ATOMIC_QUEUE (krv_atomic_queue_get_type ())

/**
 * krv_atomic_queue_get_type:
 *
 * The boxed type of #KrvAtomicQueue; a boxed copy is a new reference.
 *
 * Returns: the #GType of #KrvAtomicQueue
 */
GType krv_atomic_queue_get_type (void);

/**
 * krv_atomic_queue_new:
 * @initial_size: how many elements fit before the queue grows (rounded up to
 *   a power of two, at least 16)
 *
 * Creates an empty queue.
 *
 * Returns: (transfer full): the new queue; drop it with
 *   krv_atomic_queue_unref()
 */
KrvAtomicQueue *krv_atomic_queue_new (guint initial_size) G_GNUC_MALLOC;
/**
 * krv_atomic_queue_ref:
 * @queue: the queue
 *
 * Takes a reference to @queue.
 */
void krv_atomic_queue_ref (KrvAtomicQueue *queue);
/**
 * krv_atomic_queue_unref:
 * @queue: (transfer full): the queue
 *
 * Drops a reference; the last one frees the queue (not what its elements
 * point to).
 */
void krv_atomic_queue_unref (KrvAtomicQueue *queue);

/**
 * krv_atomic_queue_push:
 * @queue: the queue
 * @data: (nullable): the element
 *
 * Appends an element. Thread-safe and lock-free.
 */
void krv_atomic_queue_push (KrvAtomicQueue *queue, gpointer data);
/**
 * krv_atomic_queue_pop:
 * @queue: the queue
 *
 * Removes and returns the oldest element. Thread-safe and lock-free.
 *
 * Returns: (transfer none) (nullable): the element, or %NULL when the queue is
 *   empty
 */
gpointer krv_atomic_queue_pop (KrvAtomicQueue *queue);
/**
 * krv_atomic_queue_peek:
 * @queue: the queue
 *
 * Returns the oldest element without removing it. Thread-safe.
 *
 * Returns: (transfer none) (nullable): the element, or %NULL when the queue is
 *   empty
 */
gpointer krv_atomic_queue_peek (KrvAtomicQueue *queue);
/**
 * krv_atomic_queue_length:
 * @queue: the queue
 *
 * Counts the elements; with other threads at work the count may be stale
 * when it is returned.
 *
 * Returns: the number of elements
 */
guint krv_atomic_queue_length (KrvAtomicQueue *queue);

KRV_END_DECLS

#endif /* __KRV_ATOMIC_QUEUE_H__ */
