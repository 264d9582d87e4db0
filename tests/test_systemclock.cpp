/* The system clock: waits that never return early, unscheduling that ends a
 * sleep at once, the asynchronous thread's ordering and periodic firing, and
 * many threads using one clock at once. */
#include <korvid/korvid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using namespace std::chrono_literals;
const auto kBound = 10s * krvtest::TimeScale ();

/* The clock thread changes an entry's status atomically; so must its readers. */
KrvClockReturn
EntryStatus (KrvClockID id)
{
  return (KrvClockReturn) __atomic_load_n (&KRV_CLOCK_ENTRY (id)->status, __ATOMIC_SEQ_CST);
}

/* A short wait on the clock ends normally (EARLY when the machine is so slow
 * that the time passed before the wait began). */
void
ExpectWorking (KrvClock *clock)
{
  KrvClockID soon = krv_clock_new_single_shot_id (clock, krv_clock_get_time (clock) + 5 * KRV_MSECOND);
  KrvClockReturn ret = krv_clock_id_wait (soon, NULL);
  EXPECT_TRUE (ret == KRV_CLOCK_OK || ret == KRV_CLOCK_EARLY) << ret;
  krv_clock_id_unref (soon);
}

// Gives each test a clock of its own, made with g_object_new instead of krv_system_clock_obtain,
// so changing its type or dropping it does not touch the shared default instance.
class SystemClockTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    clock_ = KRV_CLOCK (g_object_new (KRV_TYPE_SYSTEM_CLOCK, NULL));
    // Turns a floating reference into one the fixture owns, which TearDown gives back.
    krv_object_ref_sink (clock_);
  }
  void TearDown () override
  {
    // A test may release the clock itself to check what happens then; it must set the pointer to
    // null so that it is not released twice.
    if (clock_)
      krv_object_unref (clock_);
    krvtest::Test::TearDown ();
  }
  KrvClockTime now () { return krv_clock_get_time (clock_); }
  KrvClock *clock_ = nullptr;
};

TEST_F (SystemClockTest, DescribesItself)
{
  EXPECT_EQ (KRV_OBJECT_FLAGS (clock_) & 0xff0, 0xf0u);
  EXPECT_EQ (krv_clock_get_resolution (clock_), 1u);
  KrvClockType type;
  g_object_get (clock_, "clock-type", &type, NULL);
  EXPECT_EQ (type, KRV_CLOCK_TYPE_REALTIME);
  g_object_set (clock_, "clock-type", KRV_CLOCK_TYPE_MONOTONIC, NULL);
  g_object_get (clock_, "clock-type", &type, NULL);
  EXPECT_EQ (type, KRV_CLOCK_TYPE_MONOTONIC);

  KrvClock *a = krv_system_clock_obtain ();
  KrvClock *b = krv_system_clock_obtain ();
  EXPECT_EQ (a, b);
  gchar *name = krv_object_get_name (KRV_OBJECT (a));
  EXPECT_STREQ (name, "KrvSystemClock");
  g_free (name);
  krv_object_unref (a);
  krv_object_unref (b);

  // the time follows the monotonic clock; each reading is bracketed by two of the
  // monotonic clock's, so that a thread preempted between readings cannot skew it
  gint64 m0a = g_get_monotonic_time ();
  KrvClockTime t0 = now ();
  gint64 m0b = g_get_monotonic_time ();
  std::this_thread::sleep_for (200ms);
  gint64 m1a = g_get_monotonic_time ();
  KrvClockTime t1 = now ();
  gint64 m1b = g_get_monotonic_time ();
  double elapsed = (double) (t1 - t0);
  EXPECT_GE (elapsed, 0.95 * (double) (m1a - m0b) * 1000);
  EXPECT_LE (elapsed, 1.05 * (double) (m1b - m0a) * 1000);
}

TEST_F (SystemClockTest, SyncWaitNeverReturnsBeforeItsTime)
{
  std::vector<double> late_us;
  // far enough ahead to be still ahead when the wait begins, also on a slow run
  const KrvClockTime lead = 2 * KRV_MSECOND * krvtest::TimeScale ();
  for (int i = 0; i < 40; i++) {
    KrvClockTime target = now () + lead;
    KrvClockID id = krv_clock_new_single_shot_id (clock_, target);
    KrvClockTimeDiff jitter = 0;
    EXPECT_EQ (krv_clock_id_wait (id, &jitter), KRV_CLOCK_OK);
    KrvClockTime after = now ();
    EXPECT_GE (after, target);
    EXPECT_LT (jitter, 0);  // it was early when it went to sleep
    late_us.push_back ((double) (after - target) / 1000.0);
    krv_clock_id_unref (id);
  }
  std::sort (late_us.begin (), late_us.end ());
  double median = late_us[late_us.size () / 2];
  double worst = late_us.back ();
  RecordProperty ("late_median_us", std::to_string (median));
  RecordProperty ("late_max_us", std::to_string (worst));
  std::printf ("sync wait lateness: median %.1f us, max %.1f us\n", median, worst);
  EXPECT_LT (median, 200000.0 * krvtest::TimeScale ());  // only a sanity bound
}

TEST_F (SystemClockTest, AlreadyDueEntryReturnsEarlyWithItsLateness)
{
  KrvClockID id = krv_clock_new_single_shot_id (clock_, now () - 3 * KRV_MSECOND);
  KrvClockTimeDiff jitter = 0;
  auto t0 = std::chrono::steady_clock::now ();
  EXPECT_EQ (krv_clock_id_wait (id, &jitter), KRV_CLOCK_EARLY);
  EXPECT_LT (std::chrono::steady_clock::now () - t0, 100ms * krvtest::TimeScale ());
  EXPECT_GE (jitter, 3 * KRV_MSECOND);
  krv_clock_id_unref (id);
}

TEST_F (SystemClockTest, UnscheduleEndsOneSleepAndLeavesTheOthers)
{
  KrvClockID far = krv_clock_new_single_shot_id (clock_, now () + 60 * KRV_SECOND);
  KrvClockTime near_time = now () + 300 * KRV_MSECOND;
  KrvClockID near = krv_clock_new_single_shot_id (clock_, near_time);

  auto far_wait = std::async (std::launch::async, [far] { return krv_clock_id_wait (far, NULL); });
  auto near_wait = std::async (std::launch::async, [this, near] {
    KrvClockReturn r = krv_clock_id_wait (near, NULL);
    return std::make_pair (r, now ());
  });
  // wait until the far waiter is asleep
  ASSERT_TRUE (krvtest::Eventually ([&] { return EntryStatus (far) == KRV_CLOCK_BUSY; }));

  KrvClockTime t0 = now ();
  krv_clock_id_unschedule (far);
  krvtest::EnsureReady (far_wait);
  EXPECT_EQ (far_wait.get (), KRV_CLOCK_UNSCHEDULED);
  EXPECT_LT (now () - t0, 2 * KRV_SECOND * krvtest::TimeScale ());  // far sooner than its own time

  krvtest::EnsureReady (near_wait);
  auto [res, woke] = near_wait.get ();
  EXPECT_EQ (res, KRV_CLOCK_OK);
  EXPECT_GE (woke, near_time);

  // an unscheduled entry stays unscheduled for the next wait
  EXPECT_EQ (krv_clock_id_wait (far, NULL), KRV_CLOCK_UNSCHEDULED);
  krv_clock_id_unref (far);
  krv_clock_id_unref (near);
}

// Filled by on_fire on the clock's thread and read by the test. The two vectors run in parallel
// under the lock, while count is atomic so that the test can poll it without locking.
struct Firing {
  std::mutex lock;
  std::vector<std::pair<int, KrvClockTime>> fired;  // tag, requested time
  std::vector<KrvClockTime> fired_at;
  std::atomic<int> count{ 0 };
  // Zero means never, since count is raised before it is compared and so is at least 1.
  int stop_after = 0;
};

struct Tagged {
  Firing *firing;
  int tag;
};

gboolean
on_fire (KrvClock *clock, KrvClockTime time, KrvClockID id, gpointer user_data)
{
  Tagged *t = (Tagged *) user_data;
  {
    std::lock_guard<std::mutex> g (t->firing->lock);
    t->firing->fired.emplace_back (t->tag, time);
    t->firing->fired_at.push_back (krv_clock_get_time (clock));
  }
  // Raised only after both vectors have been filled, so a test that sees count at n finds n
  // complete records. The lock is already released when the entry is unscheduled.
  if (++t->firing->count == t->firing->stop_after)
    krv_clock_id_unschedule (id);  // callbacks may unschedule on their own clock
  return TRUE;
}

TEST_F (SystemClockTest, EarlierAsyncEntryOvertakesTheSleepingHead)
{
  Firing firing;
  Tagged late{ &firing, 1 }, early{ &firing, 2 };
  KrvClockTime base = now ();
  KrvClockID a = krv_clock_new_single_shot_id (clock_, base + 300 * KRV_MSECOND);
  KrvClockID b = krv_clock_new_single_shot_id (clock_, base + 60 * KRV_MSECOND);
  EXPECT_EQ (krv_clock_id_wait_async (a, on_fire, &late), KRV_CLOCK_OK);
  EXPECT_TRUE (krvtest::Eventually ([&] { return EntryStatus (a) == KRV_CLOCK_BUSY; }));
  EXPECT_EQ (krv_clock_id_wait_async (b, on_fire, &early), KRV_CLOCK_OK);

  EXPECT_TRUE (krvtest::Eventually ([&] { return firing.count >= 2; }));
  ASSERT_EQ (firing.count, 2);
  EXPECT_EQ (firing.fired[0].first, 2);
  EXPECT_EQ (firing.fired[1].first, 1);
  EXPECT_GE (firing.fired_at[0], base + 60 * KRV_MSECOND);
  EXPECT_GE (firing.fired_at[1], base + 300 * KRV_MSECOND);
  krv_clock_id_unref (a);
  krv_clock_id_unref (b);
}

TEST_F (SystemClockTest, PeriodicAsyncEntryFiresOncePerIntervalUntilUnscheduled)
{
  Firing firing;
  firing.stop_after = 6;
  Tagged tag{ &firing, 0 };
  const KrvClockTime interval = 15 * KRV_MSECOND;
  KrvClockTime start = now () + interval;
  KrvClockID id = krv_clock_new_periodic_id (clock_, start, interval);
  ASSERT_EQ (krv_clock_id_wait_async (id, on_fire, &tag), KRV_CLOCK_OK);

  EXPECT_TRUE (krvtest::Eventually ([&] { return firing.count >= 6; }));
  // a few more periods go by without another firing
  std::this_thread::sleep_for (std::chrono::nanoseconds (3 * interval));
  std::lock_guard<std::mutex> g (firing.lock);
  ASSERT_EQ (firing.fired.size (), 6u);
  for (size_t k = 0; k < firing.fired.size (); k++) {
    EXPECT_EQ (firing.fired[k].second, start + k * interval);
    EXPECT_GE (firing.fired_at[k], start + k * interval);
  }
  krv_clock_id_unref (id);
}

/* Each callback sleeps on the clock itself, then schedules the next link. */
struct Chain {
  std::atomic<int> links{ 0 };
  std::atomic<bool> early{ false };
  int length = 5;
};

// Runs on the clock's asynchronous thread and blocks it with a synchronous wait on that same
// clock, then queues the next link from inside the callback. The test passes only if the clock
// allows both.
gboolean
chain_link (KrvClock *clock, KrvClockTime time, KrvClockID, gpointer user_data)
{
  Chain *chain = (Chain *) user_data;
  if (krv_clock_get_time (clock) < time)
    chain->early = true;
  KrvClockID nap = krv_clock_new_single_shot_id (clock, krv_clock_get_time (clock) + KRV_MSECOND);
  krv_clock_id_wait (nap, NULL);
  krv_clock_id_unref (nap);
  // With a length of 5, links 1 to 4 each queue a successor and the fifth ends the chain.
  if (++chain->links < chain->length) {
    KrvClockID next = krv_clock_new_single_shot_id (clock, krv_clock_get_time (clock) + 2 * KRV_MSECOND);
    krv_clock_id_wait_async (next, chain_link, chain);
    // Dropped while still queued: the pending wait has to keep the entry alive until its callback
    // has run.
    krv_clock_id_unref (next);
  }
  return TRUE;
}

TEST_F (SystemClockTest, CallbacksMayWaitOnAndScheduleTheirOwnClock)
{
  Chain chain;
  KrvClockID first = krv_clock_new_single_shot_id (clock_, now () + KRV_MSECOND);
  krv_clock_id_wait_async (first, chain_link, &chain);
  krv_clock_id_unref (first);
  EXPECT_TRUE (krvtest::Eventually ([&] { return chain.links >= chain.length; }));
  EXPECT_EQ (chain.links, chain.length);
  EXPECT_FALSE (chain.early);
}

// Shared by the tests that pass count_notify, which ignores its argument, so each of them resets
// it to 0 before scheduling.
std::atomic<int> notified{ 0 };
void
count_notify (gpointer)
{
  notified++;
}

TEST_F (SystemClockTest, UnscheduledQueuedEntryNeverFires)
{
  Firing firing;
  Tagged t1{ &firing, 1 }, t2{ &firing, 2 };
  notified = 0;
  KrvClockID head = krv_clock_new_single_shot_id (clock_, now () + 30 * KRV_MSECOND);
  KrvClockID queued = krv_clock_new_single_shot_id (clock_, now () + 60 * KRV_MSECOND);
  krv_clock_id_wait_async_full (head, on_fire, &t1, count_notify);
  krv_clock_id_wait_async_full (queued, on_fire, &t2, count_notify);
  krv_clock_id_unschedule (queued);
  krv_clock_id_unref (head);
  krv_clock_id_unref (queued);

  // both are freed once the thread is done with them
  EXPECT_TRUE (krvtest::Eventually ([&] { return notified >= 2; }));
  EXPECT_EQ (notified, 2);
  ASSERT_EQ (firing.count, 1);
  EXPECT_EQ (firing.fired[0].first, 1);

  // an entry unscheduled before it was queued is refused
  KrvClockID gone = krv_clock_new_single_shot_id (clock_, now () + KRV_SECOND);
  krv_clock_id_unschedule (gone);
  EXPECT_EQ (krv_clock_id_wait_async (gone, on_fire, &t1), KRV_CLOCK_UNSCHEDULED);
  krv_clock_id_unref (gone);
}

TEST_F (SystemClockTest, DisposingTheDefaultClockEndsItsThread)
{
  KrvClock *def = krv_system_clock_obtain ();
  gpointer weak = def;
  g_object_add_weak_pointer (G_OBJECT (def), &weak);
  Firing firing;
  Tagged tag{ &firing, 0 };
  notified = 0;
  KrvClockID id = krv_clock_new_single_shot_id (def, krv_clock_get_time (def) + 60 * KRV_SECOND);
  krv_clock_id_wait_async_full (id, on_fire, &tag, count_notify);
  ASSERT_TRUE (krvtest::Eventually ([&] { return EntryStatus (id) == KRV_CLOCK_BUSY; }));

  // what shutting down does: our reference and the default instance's own
  auto done = std::async (std::launch::async, [def] {
    krv_object_unref (def);
    krv_object_unref (def);
  });
  krvtest::EnsureReady (done);
  EXPECT_EQ (weak, nullptr);
  EXPECT_EQ (firing.count, 0);
  EXPECT_EQ (EntryStatus (id), KRV_CLOCK_UNSCHEDULED);
  krv_clock_id_unref (id);
  EXPECT_EQ (notified, 1);

  KrvClock *fresh = krv_system_clock_obtain ();
  krvtest::Ref<KrvClock> hold_fresh (fresh);
  ASSERT_NE (fresh, nullptr);
  ExpectWorking (fresh);
}

/* The last reference to a clock may go on the clock's own thread: dropped by an
 * asynchronous callback, or by the destroy function of an entry's data when the
 * thread lets go of the entry. The thread must neither join itself nor touch the
 * clock afterwards. */
struct LastRef {
  KrvClock *clock = nullptr;
  std::promise<void> released;
  std::atomic<bool> finalized{ false };
};

gboolean
drop_clock_in_callback (KrvClock *clock, KrvClockTime, KrvClockID, gpointer user_data)
{
  LastRef *ctx = (LastRef *) user_data;
  krv_object_unref (clock);
  ctx->released.set_value ();
  return TRUE;
}

gboolean
keep_clock (KrvClock *, KrvClockTime, KrvClockID, gpointer)
{
  return TRUE;
}

void
drop_clock_in_destroy (gpointer user_data)
{
  LastRef *ctx = (LastRef *) user_data;
  krv_object_unref (ctx->clock);
  ctx->released.set_value ();
}

TEST_F (SystemClockTest, LastReferenceDroppedOnTheClocksOwnThreadEndsTheClock)
{
  for (bool in_callback : { true, false }) {
    SCOPED_TRACE (in_callback ? "in the callback" : "in the entry's destroy function");
    krvtest::Watchdog watchdog (kBound);
    LastRef ctx;
    ctx.clock = KRV_CLOCK (g_object_new (KRV_TYPE_SYSTEM_CLOCK, NULL));
    krv_object_ref_sink (ctx.clock);
    g_object_weak_ref (G_OBJECT (ctx.clock),
                       [] (gpointer data, GObject *) { ((LastRef *) data)->finalized = true; },
                       &ctx);
    KrvClockID id =
        krv_clock_new_single_shot_id (ctx.clock, krv_clock_get_time (ctx.clock) + KRV_MSECOND);
    ASSERT_EQ (krv_clock_id_wait_async_full (
                   id, in_callback ? drop_clock_in_callback : keep_clock, &ctx,
                   in_callback ? (GDestroyNotify) NULL : drop_clock_in_destroy),
               KRV_CLOCK_OK);
    krv_clock_id_unref (id);
    // from here on the clock's thread holds the only reference

    auto released = ctx.released.get_future ();
    krvtest::EnsureReady (released);
    EXPECT_TRUE (ctx.finalized);
  }
}

/* Handing out the default clock while its last reference is being dropped
 * would return a disposed clock. The weak notification runs inside that
 * disposal, the narrowest point of the race, and asks for the default clock. */
struct Revival {
  KrvClock *dying = nullptr;
  KrvClock *obtained = nullptr;
};

TEST_F (SystemClockTest, ObtainWhileTheDefaultClockIsDisposedGivesAFreshOne)
{
  krvtest::Watchdog watchdog (kBound);
  Revival r;
  r.dying = krv_system_clock_obtain ();
  g_object_weak_ref (G_OBJECT (r.dying),
                     [] (gpointer data, GObject *) {
                       Revival *rv = (Revival *) data;
                       rv->obtained = krv_system_clock_obtain ();
                     },
                     &r);
  krv_object_unref (r.dying);
  krv_object_unref (r.dying);  // the default instance's own: the clock goes

  ASSERT_NE (r.obtained, nullptr);
  EXPECT_NE (r.obtained, r.dying);
  ExpectWorking (r.obtained);

  KrvClock *again = krv_system_clock_obtain ();
  EXPECT_EQ (again, r.obtained);
  krv_object_unref (again);
  krv_object_unref (r.obtained);
  krv_object_unref (r.obtained);
}

/* Many threads schedule, unschedule and wait on one clock. Every async
 * callback runs at most once, exactly once unless its entry was unscheduled,
 * never early; every entry is freed. */
struct StressEntry {
  // The atomics are updated from the clock's thread and from the workers. The time and the number
  // of periods are plain because they are set before the entry is scheduled.
  std::atomic<int> fired{ 0 };
  std::atomic<bool> unscheduled{ false };
  std::atomic<bool> early{ false };
  KrvClockTime time = 0;
  int periods = 1;  // a periodic entry unschedules itself after this many
};

std::atomic<int> stress_freed{ 0 };

gboolean
stress_fire (KrvClock *clock, KrvClockTime time, KrvClockID id, gpointer user_data)
{
  StressEntry *e = (StressEntry *) user_data;
  // Compares with the time of this firing, not e->time, which for a periodic entry is only the
  // first of several.
  if (krv_clock_get_time (clock) < time)
    e->early = true;
  // An entry with 3 periods unschedules itself in its third callback; a single-shot entry needs no
  // unscheduling and is left out by the second condition.
  if (++e->fired == e->periods && e->periods > 1)
    krv_clock_id_unschedule (id);
  return TRUE;
}

void
stress_free (gpointer)
{
  stress_freed++;
}

TEST_F (SystemClockTest, ManyThreadsScheduleUnscheduleAndWaitAtOnce)
{
  krvtest::Watchdog watchdog (120s);
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::vector<std::unique_ptr<StressEntry>> entries (kThreads * kRounds);
  for (auto &e : entries)
    e = std::make_unique<StressEntry> ();
  stress_freed = 0;
  std::atomic<int> sync_bad{ 0 };
  std::atomic<int> created{ 0 };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back ([&, t] {
      std::mt19937 rng (t);
      std::uniform_int_distribution<int> us (0, 3000);
      for (int r = 0; r < kRounds; r++) {
        StressEntry *e = entries[t * kRounds + r].get ();
        e->time = now () + us (rng) * KRV_USECOND;
        int what = rng () % 4;
        KrvClockID id;
        if (what == 2) {
          e->periods = 3;
          id = krv_clock_new_periodic_id (clock_, e->time, 300 * KRV_USECOND);
        } else {
          id = krv_clock_new_single_shot_id (clock_, e->time);
        }
        created++;
        krv_clock_id_wait_async_full (id, stress_fire, e, stress_free);
        if (what == 0) {
          e->unscheduled = true;
          krv_clock_id_unschedule (id);
        }
        krv_clock_id_unref (id);

        // a sync wait, sometimes cut short from another thread
        KrvClockTime target = now () + us (rng) * KRV_USECOND;
        KrvClockID sid = krv_clock_new_single_shot_id (clock_, target);
        std::thread cutter;
        if (what == 1)
          cutter = std::thread ([sid] {
            std::this_thread::sleep_for (500us);
            krv_clock_id_unschedule (sid);
          });
        KrvClockReturn res = krv_clock_id_wait (sid, NULL);
        if (res == KRV_CLOCK_OK && now () < target)
          sync_bad++;
        if (res != KRV_CLOCK_OK && res != KRV_CLOCK_EARLY && res != KRV_CLOCK_UNSCHEDULED)
          sync_bad++;
        if (res == KRV_CLOCK_UNSCHEDULED && what != 1)
          sync_bad++;
        if (cutter.joinable ())
          cutter.join ();
        krv_clock_id_unref (sid);
      }
    });
  }
  for (auto &th : threads)
    th.join ();
  EXPECT_EQ (sync_bad, 0);

  // every entry not unscheduled fires; then each entry is freed
  auto pending = [&] {
    int n = 0;
    for (auto &e : entries)
      if (!e->unscheduled && e->fired < e->periods)
        n++;
    return n;
  };
  EXPECT_TRUE (krvtest::Eventually ([&] { return pending () == 0; }));
  // let a periodic entry that would fire once too often do so
  std::this_thread::sleep_for (5ms);
  for (auto &e : entries) {
    if (e->unscheduled)
      EXPECT_LE (e->fired, 1);
    else
      EXPECT_EQ (e->fired, e->periods);
    EXPECT_FALSE (e->early);
  }
  krv_object_unref (clock_);
  clock_ = nullptr;
  EXPECT_EQ (stress_freed, created);
}

}  // namespace
