/* A lock-free FIFO of pointers: a chain of ring buffers of doubling capacity.
 * Emptied buffers are kept on a free list until the queue goes, so a thread
 * still looking at an old buffer never touches freed memory.
 *
 * Positions are claimed with fetch-and-add rather than compare-and-swap: under
 * contention every thread gets a position from its first attempt, where a
 * compare-and-swap loop makes the losers fight over the same line again. */
#include "krv-private.h"

#include <korvid/krvatomicqueue.h>

#include <atomic>
#include <new>

namespace {

constexpr gsize CACHE_LINE = 64;

/* Set in a ring's tail once it is full and a successor takes the pushes.
 * Positions handed out by the tail after that are void. */
constexpr guint64 RING_CLOSED = G_GUINT64_CONSTANT (1) << 63;
constexpr guint64 END_UNKNOWN = G_MAXUINT64;

/* How long a reader that has claimed a position waits for the writer that
 * claimed the same position before it gives the position up (see take). */
constexpr guint WRITER_GRACE = 200;

/* Each slot carries a stamp saying what it holds for which position; with a
 * capacity of at least 16 the three states cannot be confused:
 *   stamp == p       free for the writer of position p;
 *   stamp == p + 2   the writer of p is storing;
 *   stamp == p + 1   holds the element of position p.
 * The reader of p hands the slot on by stamping p + capacity, either after
 * taking the element or, when no element came in time, instead of it. The
 * writer and the reader of p race for the slot with one compare-and-swap
 * each, so exactly one of "stored" and "given up" happens; a writer whose
 * position was given up claims another one. */
struct Slot {
  std::atomic<gpointer> data{nullptr};
  std::atomic<guint64> stamp{0};
};

struct RingBuffer {
  /* Running positions; the element at p lives in array[p & size]. Both can
   * run ahead of the other: readers claim positions whose writer has not
   * arrived yet, and writers claim positions a reader has already given up. */
  alignas (CACHE_LINE) std::atomic<guint64> head{0};
  alignas (CACHE_LINE) std::atomic<guint64> tail{0};
  alignas (CACHE_LINE) guint64 size = 0; /* capacity - 1 */
  Slot *array = nullptr;
  std::atomic<RingBuffer *> next{nullptr};
  /* Once the ring is closed: the first position no writer stores to. */
  std::atomic<guint64> end{END_UNKNOWN};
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

/* Positions below the returned bound may still get an element. *final tells
 * whether the bound is the end of a closed ring. */
inline guint64
ring_bound (RingBuffer *mem, bool *final)
{
  guint64 t = mem->tail.load (std::memory_order_acquire);
  if (t & RING_CLOSED) {
    guint64 end = mem->end.load (std::memory_order_acquire);
    if (end != END_UNKNOWN) {
      *final = true;
      return end;
    }
  }
  *final = false;
  return t & ~RING_CLOSED;
}

/* Waiting on another thread that is a few instructions away unless it was
 * preempted, hence spin, then yield. */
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

}  // namespace

struct _KrvAtomicQueue {
  std::atomic<gint> refcount{1};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> head_mem{nullptr};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> tail_mem{nullptr};
  alignas (CACHE_LINE) std::atomic<RingBuffer *> free_list{nullptr};
};

namespace {

/* Closes a ring whose writer of position t found it full, and records where
 * it ends. The writer gives t back when nobody claimed a position after it,
 * so the positions of the whole chain stay contiguous. */
void
close_ring (RingBuffer *mem, guint64 t)
{
  guint64 expected = t + 1;
  if (mem->tail.compare_exchange_strong (expected, t | RING_CLOSED, std::memory_order_acq_rel)) {
    mem->end.store (t, std::memory_order_release);
    return;
  }
  guint64 old = mem->tail.fetch_or (RING_CLOSED, std::memory_order_acq_rel);
  if (!(old & RING_CLOSED))
    mem->end.store (old, std::memory_order_release);
}

/* Moves tail_mem past a closed ring. Any pusher may finish the job the closing
 * thread started, so a thread stalled halfway only holds the others up for
 * the one store that publishes the ring's end. */
void
advance_tail (KrvAtomicQueue *queue, RingBuffer *mem)
{
  guint spins = 0;
  guint64 end;
  while ((end = mem->end.load (std::memory_order_acquire)) == END_UNKNOWN)
    cpu_relax (&spins);

  RingBuffer *next = mem->next.load (std::memory_order_acquire);
  if (next == nullptr) {
    RingBuffer *fresh = ring_new (2 * mem->size + 1, end);
    if (mem->next.compare_exchange_strong (next, fresh, std::memory_order_acq_rel))
      next = fresh;
    else
      ring_free (fresh); /* next now holds the winner's */
  }
  queue->tail_mem.compare_exchange_strong (mem, next, std::memory_order_acq_rel);
}

/* Moves head_mem past a drained closed ring. */
void
advance_head (KrvAtomicQueue *queue, RingBuffer *mem, RingBuffer *next)
{
  if (queue->head_mem.compare_exchange_strong (mem, next, std::memory_order_acq_rel)) {
    RingBuffer *old = queue->free_list.load (std::memory_order_relaxed);
    do {
      mem->free = old;
    } while (!queue->free_list.compare_exchange_weak (old, mem, std::memory_order_release,
                                                      std::memory_order_relaxed));
  }
}

/* Stores data at position t, which the caller has claimed. FALSE when the
 * position is lost (a reader gave it up, or the ring was full) and the
 * caller must claim another. */
bool
put (KrvAtomicQueue *queue, RingBuffer *mem, guint64 t, gpointer data)
{
  Slot *slot = &mem->array[t & mem->size];
  guint spins = 0;

  for (;;) {
    guint64 stamp = slot->stamp.load (std::memory_order_acquire);
    if (stamp == t) {
      if (slot->stamp.compare_exchange_strong (stamp, t + 2, std::memory_order_acquire)) {
        slot->data.store (data, std::memory_order_relaxed);
        slot->stamp.store (t + 1, std::memory_order_release);
        return true;
      }
      continue;
    }
    if ((gint64) (stamp - t) > 0)
      return false; /* the reader of t gave it up */

    /* The slot still serves position t - capacity. The ring is full when no
     * reader has claimed that one yet; otherwise its reader is about to hand
     * the slot on. */
    guint64 h = mem->head.load (std::memory_order_acquire);
    if ((gint64) (t - h) > (gint64) mem->size) {
      close_ring (mem, t);
      advance_tail (queue, mem);
      return false;
    }
    cpu_relax (&spins);
  }
}

enum class Take { ELEMENT, NOTHING };

/* Takes the element of position p, which the caller has claimed. */
Take
take (RingBuffer *mem, guint64 p, gpointer *data_out)
{
  Slot *slot = &mem->array[p & mem->size];
  const guint64 next_lap = p + mem->size + 1;
  guint spins = 0, grace = 0;

  for (;;) {
    guint64 stamp = slot->stamp.load (std::memory_order_acquire);
    if (stamp == p + 1) {
      *data_out = slot->data.load (std::memory_order_relaxed);
      slot->stamp.store (next_lap, std::memory_order_release);
      return Take::ELEMENT;
    }
    if (stamp == p + 2) {
      cpu_relax (&spins);
      continue;
    }

    bool final;
    guint64 bound = ring_bound (mem, &final);
    bool writer_may_come = (gint64) (bound - p) > 0;
    if (final && !writer_may_come)
      return Take::NOTHING; /* past the end of a closed ring: nobody writes here */

    if (stamp == p) {
      /* A writer that has claimed p is normally a few instructions from
       * storing; one that was preempted there, or gave p up when it found
       * the ring full, must not keep this pop waiting. Giving the position
       * up sends that writer to another one. */
      if (writer_may_come && ++grace < WRITER_GRACE) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause ();
#endif
        continue;
      }
      if (slot->stamp.compare_exchange_strong (stamp, next_lap, std::memory_order_acq_rel))
        return Take::NOTHING;
      continue;
    }
    if ((gint64) (stamp - p) < 0) {
      /* The reader of p - capacity has claimed its element and not yet
       * handed the slot on. */
      cpu_relax (&spins);
      continue;
    }
    return Take::NOTHING; /* not reached: only the reader of p moves the slot past p */
  }
}

}  // namespace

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

  for (;;) {
    RingBuffer *mem = queue->tail_mem.load (std::memory_order_acquire);
    guint64 t = mem->tail.fetch_add (1, std::memory_order_acq_rel);
    if (t & RING_CLOSED)
      advance_tail (queue, mem);
    else if (put (queue, mem, t, data))
      return;
  }
}

gpointer
krv_atomic_queue_pop (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, NULL);

  for (;;) {
    RingBuffer *mem = queue->head_mem.load (std::memory_order_acquire);
    guint64 h = mem->head.load (std::memory_order_acquire);
    guint64 stamp = mem->array[h & mem->size].stamp.load (std::memory_order_acquire);

    /* Claim a position only when one looks worth it, so that polling an
     * empty queue leaves the head alone. */
    if (stamp != h + 1 && stamp != h + 2) {
      if ((gint64) (stamp - h) > 2)
        continue; /* h is stale: its reader has been through */
      bool final;
      guint64 bound = ring_bound (mem, &final);
      if ((gint64) (bound - h) <= 0) {
        RingBuffer *next = final ? mem->next.load (std::memory_order_acquire) : nullptr;
        if (next == nullptr)
          return NULL;
        advance_head (queue, mem, next);
        continue;
      }
    }

    guint64 p = mem->head.fetch_add (1, std::memory_order_acq_rel);
    gpointer data;
    if (take (mem, p, &data) == Take::ELEMENT)
      return data;
  }
}

gpointer
krv_atomic_queue_peek (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, NULL);

  for (;;) {
    RingBuffer *mem = queue->head_mem.load (std::memory_order_acquire);
    guint64 h = mem->head.load (std::memory_order_acquire);
    bool final;
    guint64 bound = ring_bound (mem, &final);

    if ((gint64) (bound - h) <= 0) {
      RingBuffer *next = final ? mem->next.load (std::memory_order_acquire) : nullptr;
      if (next == nullptr)
        return NULL;
      advance_head (queue, mem, next);
      continue;
    }

    /* The first stored element from h on is the one pop would take: pop
     * passes over positions whose writer does not come in time. */
    for (guint64 q = h; (gint64) (bound - q) > 0; q++) {
      Slot *slot = &mem->array[q & mem->size];
      guint spins = 0, grace = 0;
      for (;;) {
        guint64 stamp = slot->stamp.load (std::memory_order_acquire);
        if (stamp == q + 1) {
          gpointer data = slot->data.load (std::memory_order_acquire);
          /* Still the element of q, not one stored after it was popped. */
          if (slot->stamp.load (std::memory_order_relaxed) == q + 1)
            return data;
          break;
        }
        if (stamp == q + 2) {
          cpu_relax (&spins);
          continue;
        }
        if (stamp == q && q == h && ++grace < WRITER_GRACE) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause ();
#endif
          continue;
        }
        break;
      }
    }
    return NULL;
  }
}

guint
krv_atomic_queue_length (KrvAtomicQueue *queue)
{
  krv_return_val_if_fail (queue != NULL, 0);

  /* Head first: it never passes the tail read after it, except by the
   * positions readers claimed ahead of the writers. */
  RingBuffer *head_mem = queue->head_mem.load (std::memory_order_acquire);
  guint64 h = head_mem->head.load (std::memory_order_acquire);
  RingBuffer *tail_mem = queue->tail_mem.load (std::memory_order_acquire);
  bool final;
  guint64 t = ring_bound (tail_mem, &final);

  if ((gint64) (t - h) <= 0)
    return 0;
  return (guint) MIN (t - h, (guint64) G_MAXUINT);
}
