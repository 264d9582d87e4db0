/* A lock-free FIFO of pointers: a chain of ring buffers of doubling capacity.
 * Emptied buffers are kept on a free list until the queue goes, so a thread
 * still looking at an old buffer never touches freed memory. */
#include "krv-private.h"

#include <korvid/krvatomicqueue.h>

#include <atomic>
#include <new>

namespace {

constexpr gsize CACHE_LINE = 64;
constexpr guint BACKOFF_MAX_SHIFT = 8;
constexpr guint YIELD_AFTER = 2;

/* Set in a ring's tail once it is full and a successor takes the pushes: no
 * slot may be reserved in it any more, whatever the readers do to its head. */
constexpr guint64 RING_CLOSED = G_GUINT64_CONSTANT (1) << 63;

/* Each slot carries a stamp that says what it holds, so a reader never returns
 * a slot before its data is stored, and neither side has to read the other
 * side's index on its fast path:
 *   stamp == p       free for the writer of position p;
 *   stamp == p + 1   holds the element of position p.
 * A writer reserves p by advancing the tail, stores the data, then stamps
 * p + 1; the reader that wins p stamps p + capacity to hand the slot on. */
struct Slot {
  std::atomic<gpointer> data{nullptr};
  std::atomic<guint64> stamp{0};
};

struct RingBuffer {
  /* Running positions; the element at p lives in array[p & size]. */
  alignas (CACHE_LINE) std::atomic<guint64> head{0};
  alignas (CACHE_LINE) std::atomic<guint64> tail{0};
  alignas (CACHE_LINE) guint64 size = 0; /* capacity - 1 */
  Slot *array = nullptr;
  std::atomic<RingBuffer *> next{nullptr};
  RingBuffer *free = nullptr;
};

RingBuffer *
ring_new (guint64 size, guint64 pos)
{
  guint64 capacity = 16;
  while (capacity < size)
    capacity <<= 1;

  gsize header = (sizeof (RingBuffer) + CACHE_LINE - 1) & ~(CACHE_LINE - 1);
  guint8 *block = (guint8 *) g_aligned_alloc (1, header + capacity * sizeof (Slot), CACHE_LINE);
  RingBuffer *mem = new (block) RingBuffer ();
  mem->size = capacity - 1;
  mem->array = reinterpret_cast<Slot *> (block + header);
  /* Slot i is first used by the first position from pos on that maps to it. */
  for (guint64 i = 0; i < capacity; i++) {
    new (&mem->array[i]) Slot ();
    mem->array[i].stamp.store (pos + ((i - pos) & (capacity - 1)), std::memory_order_relaxed);
  }
  mem->head.store (pos, std::memory_order_relaxed);
  mem->tail.store (pos, std::memory_order_relaxed);
  return mem;
}

void
ring_free (RingBuffer *mem)
{
  /* Slot and RingBuffer hold only atomics of trivial types: nothing to destroy. */
  g_aligned_free (mem);
}

/* Waiting for a writer that has reserved a slot and not stored yet: it is a
 * few instructions away unless it was preempted, hence spin, then yield. */
inline void
cpu_relax (guint *spins)
{
  if (++*spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause ();
#endif
  } else {
    *spins = 0;
    g_thread_yield ();
  }
}

/* After a lost compare-and-swap: back off, so that the winner keeps the
 * contended line instead of every loser retrying at once. A short plain spin
 * first (the pause instruction costs tens of nanoseconds on some virtual
 * machines); a thread that keeps losing gives its processor up instead, which
 * lets the others run a stretch of operations on lines they hold, and keeps a
 * preempted winner from being starved by spinners on a loaded machine. */
inline void
backoff (guint *rounds)
{
  if (*rounds >= YIELD_AFTER) {
    g_thread_yield ();
  } else {
    for (guint i = 0, n = 1u << MIN (*rounds, BACKOFF_MAX_SHIFT); i < n; i++)
      __asm__ __volatile__ ("" ::: "memory");
  }
  (*rounds)++;
}

}  // namespace

struct _KrvAtomicQueue {
  std::atomic<gint> refcount{1};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> head_mem{nullptr};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> tail_mem{nullptr};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> free_list{nullptr};
};

namespace {

/* Moves tail_mem past a closed ring. Any pusher may finish the job the closing
 * thread started, so a thread stalled halfway never blocks the others. */
void
advance_tail (KrvAtomicQueue *queue, RingBuffer *mem, guint64 closed_at)
{
  RingBuffer *next = mem->next.load (std::memory_order_acquire);
  if (next == nullptr) {
    RingBuffer *fresh = ring_new (2 * mem->size + 1, closed_at);
    if (mem->next.compare_exchange_strong (next, fresh, std::memory_order_acq_rel))
      next = fresh;
    else
      ring_free (fresh); /* next now holds the winner's */
  }
  queue->tail_mem.compare_exchange_strong (mem, next, std::memory_order_acq_rel);
}

/* Finds the slot pop would take. Returns FALSE when the queue is empty. */
bool
locate_head (KrvAtomicQueue *queue, RingBuffer **mem_out, guint64 *pos_out, gpointer *data_out)
{
  guint spins = 0;

  for (;;) {
    RingBuffer *mem = queue->head_mem.load (std::memory_order_acquire);
    guint64 h = mem->head.load (std::memory_order_acquire);
    Slot *slot = &mem->array[h & mem->size];
    guint64 stamp = slot->stamp.load (std::memory_order_acquire);

    if (stamp == h + 1) {
      *mem_out = mem;
      *pos_out = h;
      *data_out = slot->data.load (std::memory_order_relaxed);
      return true;
    }
    if (stamp != h)
      continue; /* h is stale: the slot has moved on */

    /* Not written: either nothing was pushed at h, or a writer has reserved
     * h and not stored yet. */
    guint64 t = mem->tail.load (std::memory_order_acquire) & ~RING_CLOSED;
    if (t != h) {
      if (mem->head.load (std::memory_order_acquire) == h)
        cpu_relax (&spins);
      continue;
    }

    RingBuffer *next = mem->next.load (std::memory_order_acquire);
    if (next == nullptr)
      return false;
    /* A successor exists only once this ring is closed: recheck against its
     * final tail before leaving it. */
    if ((mem->tail.load (std::memory_order_acquire) & ~RING_CLOSED) != h)
      continue;
    if (queue->head_mem.compare_exchange_strong (mem, next, std::memory_order_acq_rel)) {
      RingBuffer *old = queue->free_list.load (std::memory_order_relaxed);
      do {
        mem->free = old;
      } while (!queue->free_list.compare_exchange_weak (old, mem, std::memory_order_release,
                                                        std::memory_order_relaxed));
    }
  }
}

}  // namespace

/* Bindings hold a queue as a boxed value; a copy is a reference. */
static gpointer
atomic_queue_boxed_ref (gpointer queue)
{
  krv_atomic_queue_ref (static_cast<KrvAtomicQueue *> (queue));
  return queue;
}

GType
krv_atomic_queue_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvAtomicQueue", atomic_queue_boxed_ref,
                                            (GBoxedFreeFunc) krv_atomic_queue_unref);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

KrvAtomicQueue *
krv_atomic_queue_new (guint initial_size)
{
  void *block = g_aligned_alloc (1, sizeof (KrvAtomicQueue), CACHE_LINE);
  KrvAtomicQueue *queue = new (block) KrvAtomicQueue ();
  RingBuffer *mem = ring_new (initial_size, 0);
  queue->head_mem.store (mem, std::memory_order_relaxed);
  queue->tail_mem.store (mem, std::memory_order_relaxed);
  return queue;
}

void
krv_atomic_queue_ref (KrvAtomicQueue *queue)
{
  krv_return_if_fail (queue != NULL);

  queue->refcount.fetch_add (1, std::memory_order_relaxed);
}

void
krv_atomic_queue_unref (KrvAtomicQueue *queue)
{
  krv_return_if_fail (queue != NULL);

  if (queue->refcount.fetch_sub (1, std::memory_order_acq_rel) != 1)
    return;

  /* Walk the whole chain: with slow readers there can be full rings between
   * head_mem and tail_mem. */
  RingBuffer *mem = queue->head_mem.load (std::memory_order_acquire);
  while (mem) {
    RingBuffer *next = mem->next.load (std::memory_order_acquire);
    ring_free (mem);
    mem = next;
  }
  mem = queue->free_list.load (std::memory_order_acquire);
  while (mem) {
    RingBuffer *next = mem->free;
    ring_free (mem);
    mem = next;
  }
  g_aligned_free (queue);
}

void
krv_atomic_queue_push (KrvAtomicQueue *queue, gpointer data)
{
  krv_return_if_fail (queue != NULL);

  guint rounds = 0, spins = 0;
  for (;;) {
    RingBuffer *mem = queue->tail_mem.load (std::memory_order_acquire);
    guint64 t = mem->tail.load (std::memory_order_acquire);

    if (t & RING_CLOSED) {
      advance_tail (queue, mem, t & ~RING_CLOSED);
      continue;
    }

    Slot *slot = &mem->array[t & mem->size];
    guint64 stamp = slot->stamp.load (std::memory_order_acquire);

    if (stamp == t) {
      if (mem->tail.compare_exchange_strong (t, t + 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
        slot->data.store (data, std::memory_order_relaxed);
        slot->stamp.store (t + 1, std::memory_order_release);
        return;
      }
      backoff (&rounds);
      continue;
    }
    if ((gint64) (stamp - t) > 0)
      continue; /* t is stale */

    /* The slot still holds position t - capacity. The ring is full when no
     * reader has claimed that element yet (t - head > size); otherwise its
     * reader is about to hand the slot on. */
    guint64 h = mem->head.load (std::memory_order_acquire);
    if (t - h > mem->size) {
      if (mem->tail.compare_exchange_strong (t, t | RING_CLOSED, std::memory_order_acq_rel))
        advance_tail (queue, mem, t);
    } else {
      cpu_relax (&spins);
    }
  }
}

gpointer
krv_atomic_queue_pop (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, NULL);

  guint rounds = 0;
  for (;;) {
    RingBuffer *mem;
    guint64 h;
    gpointer data;
    if (!locate_head (queue, &mem, &h, &data))
      return NULL;
    if (mem->head.compare_exchange_strong (h, h + 1, std::memory_order_acq_rel)) {
      mem->array[h & mem->size].stamp.store (h + mem->size + 1, std::memory_order_release);
      return data;
    }
    backoff (&rounds);
  }
}

gpointer
krv_atomic_queue_peek (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, NULL);

  RingBuffer *mem;
  guint64 h;
  gpointer data;
  if (!locate_head (queue, &mem, &h, &data))
    return NULL;
  return data;
}

guint
krv_atomic_queue_length (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, 0);

  /* Head first: it never passes the tail read after it. */
  RingBuffer *head_mem = queue->head_mem.load (std::memory_order_acquire);
  guint64 h = head_mem->head.load (std::memory_order_acquire);
  RingBuffer *tail_mem = queue->tail_mem.load (std::memory_order_acquire);
  guint64 t = tail_mem->tail.load (std::memory_order_acquire) & ~RING_CLOSED;

  if (t <= h)
    return 0;
  return (guint) MIN (t - h, (guint64) G_MAXUINT);
}
