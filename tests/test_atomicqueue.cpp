// The lock-free atomic queue: order, growth, length, and many threads at once.
#include <korvid/korvid.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "logcapture.h"

namespace {

class AtomicQueue : public krvtest::Test {};

gpointer
P (guintptr v)
{
  return (gpointer) v;
}

TEST_F (AtomicQueue, PopsInPushOrderThenNone)
{
  KrvAtomicQueue *q = krv_atomic_queue_new (4);
  EXPECT_EQ (krv_atomic_queue_pop (q), nullptr);
  EXPECT_EQ (krv_atomic_queue_peek (q), nullptr);
  for (guintptr i = 1; i <= 3; i++)
    krv_atomic_queue_push (q, P (i));
  EXPECT_EQ (krv_atomic_queue_length (q), 3u);
  EXPECT_EQ (krv_atomic_queue_peek (q), P (1));
  EXPECT_EQ (krv_atomic_queue_length (q), 3u);
  for (guintptr i = 1; i <= 3; i++)
    EXPECT_EQ (krv_atomic_queue_pop (q), P (i));
  EXPECT_EQ (krv_atomic_queue_pop (q), nullptr);
  EXPECT_EQ (krv_atomic_queue_length (q), 0u);
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, BoxedCopyIsAReference)
{
  ASSERT_TRUE (G_TYPE_IS_BOXED (KRV_TYPE_ATOMIC_QUEUE));
  KrvAtomicQueue *q = krv_atomic_queue_new (4);
  krv_atomic_queue_push (q, P (7));
  KrvAtomicQueue *copy = static_cast<KrvAtomicQueue *> (g_boxed_copy (KRV_TYPE_ATOMIC_QUEUE, q));
  EXPECT_EQ (copy, q);
  krv_atomic_queue_unref (q);
  EXPECT_EQ (krv_atomic_queue_pop (copy), P (7));
  g_boxed_free (KRV_TYPE_ATOMIC_QUEUE, copy);
}

TEST_F (AtomicQueue, GrowsAcrossRingsKeepingOrderAndLength)
{
  // Initial size 1 gives a 16-slot ring; the 17th push chains a larger one.
  // Sizes are chosen around each doubling: 16, 17, 20 (then 5 pops), 1000.
  struct {
    guint initial;
    guintptr pushes, pops;
  } cases[] = {{1, 16, 16}, {1, 17, 17}, {1, 20, 5}, {1, 1000, 999}, {100, 129, 1}, {0, 33, 33}};
  for (auto &c : cases) {
    KrvAtomicQueue *q = krv_atomic_queue_new (c.initial);
    for (guintptr i = 1; i <= c.pushes; i++)
      krv_atomic_queue_push (q, P (i));
    EXPECT_EQ (krv_atomic_queue_length (q), c.pushes);
    for (guintptr i = 1; i <= c.pops; i++)
      ASSERT_EQ (krv_atomic_queue_pop (q), P (i)) << "initial " << c.initial;
    EXPECT_EQ (krv_atomic_queue_length (q), c.pushes - c.pops);
    EXPECT_EQ (krv_atomic_queue_peek (q), c.pushes > c.pops ? P (c.pops + 1) : nullptr);
    // Freed with elements still in several rings (the sanitizer run checks it).
    krv_atomic_queue_unref (q);
  }
}

TEST_F (AtomicQueue, RingSlotsAreReusedWithoutGrowingOrReordering)
{
  // Keep between 5 and 15 elements in a 16-slot ring for many turns around it.
  KrvAtomicQueue *q = krv_atomic_queue_new (16);
  guintptr next_push = 1, next_pop = 1;
  for (int i = 0; i < 5; i++)
    krv_atomic_queue_push (q, P (next_push++));
  for (int round = 0; round < 2000; round++) {
    for (int k = 0; k < 10; k++)
      krv_atomic_queue_push (q, P (next_push++));
    for (int k = 0; k < 10; k++)
      ASSERT_EQ (krv_atomic_queue_pop (q), P (next_pop++));
    ASSERT_EQ (krv_atomic_queue_length (q), 5u);
  }
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, ReferenceCounted)
{
  KrvAtomicQueue *q = krv_atomic_queue_new (1);
  krv_atomic_queue_ref (q);
  krv_atomic_queue_push (q, P (9));
  krv_atomic_queue_unref (q);
  EXPECT_EQ (krv_atomic_queue_pop (q), P (9));  // still alive after the first unref
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, RefusesNull)
{
  krv_atomic_queue_ref (NULL);
  ExpectCheck ("krv_atomic_queue_ref", "queue != NULL");
  krv_atomic_queue_unref (NULL);
  ExpectCheck ("krv_atomic_queue_unref", "queue != NULL");
  krv_atomic_queue_push (NULL, P (1));
  ExpectCheck ("krv_atomic_queue_push", "queue != NULL");
  EXPECT_EQ (krv_atomic_queue_pop (NULL), nullptr);
  ExpectCheck ("krv_atomic_queue_pop", "queue != NULL");
  EXPECT_EQ (krv_atomic_queue_peek (NULL), nullptr);
  ExpectCheck ("krv_atomic_queue_peek", "queue != NULL");
  EXPECT_EQ (krv_atomic_queue_length (NULL), 0u);
  ExpectCheck ("krv_atomic_queue_length", "queue != NULL");
}

/* ---- threads ---- */

// Elements encode (producer, sequence) and are never NULL.
constexpr int kShift = 24;

gpointer
encode (int producer, guintptr seq)
{
  return (gpointer) (((guintptr) (producer + 1) << kShift) | seq);
}

struct Workload {
  int producers, consumers;
  guintptr per_producer;
  guint initial_size;
  bool peeking;  // consumers also peek between pops
};

void
RunProducersAndConsumers (const Workload &run)
{
  KrvAtomicQueue *q = krv_atomic_queue_new (run.initial_size);
  const guintptr total = (guintptr) run.producers * run.per_producer;
  std::vector<std::unique_ptr<std::atomic<guint8>[]>> seen;
  for (int p = 0; p < run.producers; p++) {
    seen.emplace_back (new std::atomic<guint8>[run.per_producer]);
    for (guintptr i = 0; i < run.per_producer; i++)
      seen[p][i] = 0;
  }
  std::atomic<guintptr> popped{0};
  std::atomic<int> order_faults{0}, bad_values{0};
  std::atomic<bool> go{false};
  auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (60);
  std::atomic<bool> timed_out{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < run.producers; p++)
    threads.emplace_back ([&, p] {
      while (!go.load ())
        std::this_thread::yield ();
      for (guintptr i = 0; i < run.per_producer; i++)
        krv_atomic_queue_push (q, encode (p, i));
    });
  for (int c = 0; c < run.consumers; c++)
    threads.emplace_back ([&] {
      // Per producer, one consumer must see increasing sequence numbers.
      std::vector<long long> last (run.producers, -1);
      while (!go.load ())
        std::this_thread::yield ();
      guint idle = 0;
      while (popped.load () < total) {
        if (run.peeking)
          (void) krv_atomic_queue_peek (q);
        gpointer item = krv_atomic_queue_pop (q);
        if (item == NULL) {
          if (++idle % 1024 == 0 && std::chrono::steady_clock::now () > deadline) {
            timed_out = true;
            return;
          }
          std::this_thread::yield ();
          continue;
        }
        guintptr v = (guintptr) item;
        int p = (int) (v >> kShift) - 1;
        guintptr seq = v & ((1u << kShift) - 1);
        if (p < 0 || p >= run.producers || seq >= run.per_producer) {
          bad_values++;
          popped++;
          continue;
        }
        if ((long long) seq <= last[p])
          order_faults++;
        last[p] = (long long) seq;
        seen[p][seq]++;
        popped++;
      }
    });
  go = true;
  for (auto &t : threads)
    t.join ();

  EXPECT_FALSE (timed_out.load ()) << "consumers stopped waiting with " << popped.load ()
                                   << " of " << total << " elements";
  EXPECT_EQ (bad_values.load (), 0);
  EXPECT_EQ (order_faults.load (), 0);
  guintptr lost = 0, duplicated = 0;
  for (int p = 0; p < run.producers; p++)
    for (guintptr i = 0; i < run.per_producer; i++) {
      lost += seen[p][i] == 0;
      duplicated += seen[p][i] > 1;
    }
  EXPECT_EQ (lost, 0u);
  EXPECT_EQ (duplicated, 0u);
  EXPECT_EQ (krv_atomic_queue_pop (q), nullptr);
  EXPECT_EQ (krv_atomic_queue_length (q), 0u);
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, ProducersAndConsumersLoseDuplicateAndReorderNothing)
{
  Workload runs[] = {
    {1, 1, 200000, 1, false},  // the simplest pair, growing from the smallest ring
    {4, 4, 100000, 1, false},  // contended pushes and pops while rings chain
    {8, 2, 50000, 16, false},  // consumers behind producers: several full rings pending
    {2, 6, 100000, 1, true},   // mostly empty, readers racing writers for each slot
    {24, 24, 20000, 1, false}, // more threads than processors: pushes get preempted
                               // between reserving a slot and storing into it
  };
  for (auto &r : runs) {
    SCOPED_TRACE (testing::Message () << r.producers << " producers, " << r.consumers
                                      << " consumers");
    RunProducersAndConsumers (r);
  }
}

TEST_F (AtomicQueue, SharedByReferenceAcrossThreads)
{
  // Each thread holds its own reference and drops it when done; the last one
  // frees the queue.
  KrvAtomicQueue *q = krv_atomic_queue_new (1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    krv_atomic_queue_ref (q);
    threads.emplace_back ([q] {
      for (guintptr i = 1; i <= 10000; i++) {
        krv_atomic_queue_push (q, P (i));
        krv_atomic_queue_pop (q);
      }
      krv_atomic_queue_unref (q);
    });
  }
  krv_atomic_queue_unref (q);
  for (auto &t : threads)
    t.join ();
}

}  // namespace
