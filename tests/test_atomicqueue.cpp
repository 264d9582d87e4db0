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

// ---- positions taken by fetch-and-add: hand-overs, ring ends, polling ----

namespace {

TEST_F (AtomicQueue, PeekAndPopAtRingEnds)
{
  // The head stops just before each ring's last position: the first ring
  // holds 16 (initial size 1) and the second 32, so positions 16 and 48 start
  // the next rings; peek must move on exactly as pop does.
  struct {
    guint initial;
    guintptr pushes, pops;
  } cases[] = {{1, 17, 15}, {1, 17, 16}, {1, 49, 47}, {1, 49, 48}, {16, 33, 32}};
  for (auto &c : cases) {
    SCOPED_TRACE (testing::Message () << c.pushes << " pushes, " << c.pops << " pops");
    KrvAtomicQueue *q = krv_atomic_queue_new (c.initial);
    for (guintptr i = 1; i <= c.pushes; i++)
      krv_atomic_queue_push (q, P (i));
    for (guintptr i = 1; i <= c.pops; i++)
      ASSERT_EQ (krv_atomic_queue_pop (q), P (i));
    EXPECT_EQ (krv_atomic_queue_peek (q), P (c.pops + 1));
    EXPECT_EQ (krv_atomic_queue_peek (q), P (c.pops + 1));
    EXPECT_EQ (krv_atomic_queue_length (q), c.pushes - c.pops);
    EXPECT_EQ (krv_atomic_queue_pop (q), P (c.pops + 1));
    krv_atomic_queue_push (q, P (1000));
    for (guintptr i = c.pops + 2; i <= c.pushes; i++)
      ASSERT_EQ (krv_atomic_queue_pop (q), P (i));
    EXPECT_EQ (krv_atomic_queue_pop (q), P (1000));
    EXPECT_EQ (krv_atomic_queue_peek (q), nullptr);
    krv_atomic_queue_unref (q);
  }
}

TEST_F (AtomicQueue, NullElementsAreKeptInOrder)
{
  // NULL is an element like any other; only length tells it from empty.
  KrvAtomicQueue *q = krv_atomic_queue_new (1);
  for (guintptr i = 0; i < 40; i++)
    krv_atomic_queue_push (q, i % 3 == 0 ? nullptr : P (i));
  EXPECT_EQ (krv_atomic_queue_length (q), 40u);
  for (guintptr i = 0; i < 40; i++)
    ASSERT_EQ (krv_atomic_queue_pop (q), i % 3 == 0 ? nullptr : P (i)) << i;
  EXPECT_EQ (krv_atomic_queue_length (q), 0u);
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, EmptyPollsLeaveLaterPushesIntact)
{
  // Pops and peeks of an empty queue leave it as it was: later pushes come
  // out in order and the length counts exactly them.
  KrvAtomicQueue *q = krv_atomic_queue_new (16);
  for (int i = 0; i < 100000; i++) {
    ASSERT_EQ (krv_atomic_queue_pop (q), nullptr);
    ASSERT_EQ (krv_atomic_queue_peek (q), nullptr);
  }
  EXPECT_EQ (krv_atomic_queue_length (q), 0u);
  for (guintptr i = 1; i <= 10; i++)
    krv_atomic_queue_push (q, P (i));
  EXPECT_EQ (krv_atomic_queue_length (q), 10u);
  for (guintptr i = 1; i <= 10; i++)
    ASSERT_EQ (krv_atomic_queue_pop (q), P (i));
  krv_atomic_queue_unref (q);
}

// Counts what consumers took, per element, for a run whose elements come
// from encode ().
class Tally {
 public:
  Tally (int producers, guintptr per_producer)
      : producers_ (producers), per_ (per_producer),
        seen_ (new std::atomic<guint8>[producers * per_producer])
  {
    for (guintptr i = 0; i < producers * per_producer; i++)
      seen_[i] = 0;
  }
  // FALSE for a value no producer pushed.
  bool Valid (gpointer item) const
  {
    guintptr v = (guintptr) item;
    int p = (int) (v >> kShift) - 1;
    return p >= 0 && p < producers_ && (v & ((1u << kShift) - 1)) < per_;
  }
  void Take (gpointer item)
  {
    guintptr v = (guintptr) item;
    seen_[((v >> kShift) - 1) * per_ + (v & ((1u << kShift) - 1))]++;
  }
  void ExpectEachOnce () const
  {
    guintptr lost = 0, duplicated = 0;
    for (guintptr i = 0; i < producers_ * per_; i++) {
      lost += seen_[i] == 0;
      duplicated += seen_[i] > 1;
    }
    EXPECT_EQ (lost, 0u);
    EXPECT_EQ (duplicated, 0u);
  }

 private:
  int producers_;
  guintptr per_;
  std::unique_ptr<std::atomic<guint8>[]> seen_;
};

TEST_F (AtomicQueue, PeekAndLengthStaySaneWhileOthersPushAndPop)
{
  // Observers peek and count while producers and consumers race over a small
  // ring that wraps many times: a peek answers NULL or a pushed element, never
  // a half-written slot, and the length never exceeds what was pushed.
  constexpr int kProducers = 3, kConsumers = 3, kObservers = 2;
  constexpr guintptr kPer = 60000;
  constexpr guintptr kTotal = kProducers * kPer;
  KrvAtomicQueue *q = krv_atomic_queue_new (16);
  Tally tally (kProducers, kPer);
  std::atomic<guintptr> popped{0};
  std::atomic<int> bad_peeks{0}, bad_lengths{0}, bad_pops{0};
  std::atomic<bool> done{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; p++)
    threads.emplace_back ([&, p] {
      for (guintptr i = 0; i < kPer; i++) {
        // Stay within one ring most of the time, so slots go round and round.
        while (krv_atomic_queue_length (q) > 12 && !done)
          std::this_thread::yield ();
        krv_atomic_queue_push (q, encode (p, i));
      }
    });
  for (int c = 0; c < kConsumers; c++)
    threads.emplace_back ([&] {
      while (popped.load () < kTotal && !done) {
        gpointer item = krv_atomic_queue_pop (q);
        if (item == NULL) {
          std::this_thread::yield ();
          continue;
        }
        if (!tally.Valid (item))
          bad_pops++;
        else
          tally.Take (item);
        popped++;
      }
    });
  for (int o = 0; o < kObservers; o++)
    threads.emplace_back ([&] {
      while (popped.load () < kTotal && !done) {
        gpointer item = krv_atomic_queue_peek (q);
        if (item != NULL && !tally.Valid (item))
          bad_peeks++;
        if (krv_atomic_queue_length (q) > kTotal)
          bad_lengths++;
      }
    });
  // A hang shows as a failure with the count reached, not as a stuck test.
  auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (120);
  while (popped.load () < kTotal && std::chrono::steady_clock::now () < deadline)
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
  EXPECT_EQ (popped.load (), kTotal);
  done = true;
  for (auto &t : threads)
    t.join ();

  EXPECT_EQ (bad_pops.load (), 0);
  EXPECT_EQ (bad_peeks.load (), 0);
  EXPECT_EQ (bad_lengths.load (), 0);
  tally.ExpectEachOnce ();
  EXPECT_EQ (krv_atomic_queue_pop (q), nullptr);
  EXPECT_EQ (krv_atomic_queue_length (q), 0u);
  krv_atomic_queue_unref (q);
}

TEST_F (AtomicQueue, PushersAndPollersRacingOnANearlyEmptyQueue)
{
  // Every thread pushes one element, then pops until it gets one; with the
  // queue empty most of the time, pops race pushes for the same positions and
  // hand slots on without an element. Peekers join on alternate rounds.
  for (bool peeking : {false, true}) {
    SCOPED_TRACE (peeking ? "with peeks" : "without peeks");
    constexpr int kThreads = 6;
    constexpr guintptr kPer = 40000;
    KrvAtomicQueue *q = krv_atomic_queue_new (1);
    Tally tally (kThreads, kPer);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back ([&, t] {
        for (guintptr i = 0; i < kPer; i++) {
          krv_atomic_queue_push (q, encode (t, i));
          gpointer item;
          while ((item = krv_atomic_queue_pop (q)) == NULL) {
            if (peeking)
              (void) krv_atomic_queue_peek (q);
            std::this_thread::yield ();
          }
          if (tally.Valid (item))
            tally.Take (item);
          else
            bad++;
          if (peeking && (item = krv_atomic_queue_peek (q)) != NULL && !tally.Valid (item))
            bad++;
        }
      });
    for (auto &t : threads)
      t.join ();
    EXPECT_EQ (bad.load (), 0);
    tally.ExpectEachOnce ();
    EXPECT_EQ (krv_atomic_queue_pop (q), nullptr);
    EXPECT_EQ (krv_atomic_queue_length (q), 0u);
    krv_atomic_queue_unref (q);
  }
}

}  // namespace
