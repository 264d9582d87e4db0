/* The abstract clock: calibration and its sequence lock, entries, waits
 * through the class operations, and slaving to a master by regression. */
#include <korvid/korvid.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using namespace std::chrono_literals;

/* A clock whose internal time the test sets, or derives from the monotonic
 * time at a chosen rate; its wait returns at once and counts. */
struct FakeClock {
  // GObject casts between the base and derived types by pointer alone, so the parent instance has
  // to stay the first member. The class struct below follows the same rule.
  KrvClock parent;
  std::atomic<guint64> now;
  gint rate;  // when nonzero, internal time = monotonic ns * rate
  gint waits;
};
struct FakeClockClass {
  KrvClockClass parent_class;
};

GType fake_clock_get_type ();
// The macro declares fake_clock_init and fake_clock_class_init, which are defined further down,
// and registers the type the first time fake_clock_get_type runs.
G_DEFINE_TYPE (FakeClock, fake_clock, KRV_TYPE_CLOCK)

KrvClockTime
fake_internal (KrvClock *clock)
{
  FakeClock *fake = (FakeClock *) clock;
  // g_get_monotonic_time counts microseconds, hence the factor 1000. With rate 2, a reading of
  // 5000 us becomes 10000000 ns, so this clock gains one second on the monotonic clock in every
  // second.
  if (fake->rate)
    return (KrvClockTime) g_get_monotonic_time () * 1000 * fake->rate;
  return fake->now.load ();
}

KrvClockReturn
fake_wait (KrvClock *clock, KrvClockEntry *entry)
{
  (void) entry;
  // The entry's time is ignored, so tests can wait for times long past or far ahead without
  // blocking.
  g_atomic_int_inc (&((FakeClock *) clock)->waits);
  return KRV_CLOCK_OK;
}

void
fake_clock_class_init (FakeClockClass *klass)
{
  // Only these two operations are replaced. There is no asynchronous wait, which is why
  // krv_clock_id_wait_async_full reports KRV_CLOCK_UNSUPPORTED for this clock.
  KrvClockClass *cclass = KRV_CLOCK_CLASS (klass);
  cclass->get_internal_time = fake_internal;
  cclass->wait = fake_wait;
}

void
fake_clock_init (FakeClock *fake)
{
  // GObject hands out zeroed memory and runs no C++ constructors, so the atomic has to be built in
  // place before its first use. The plain fields rate and waits rely on the zeroing.
  new (&fake->now) std::atomic<guint64> (0);
  // Marks the clock as one that may follow a master; the slaving tests need krv_clock_set_master
  // to accept it.
  KRV_OBJECT_FLAG_SET (fake, KRV_CLOCK_FLAG_CAN_SET_MASTER);
}

/* A clock with no operations at all: the base class's defaults. */
struct BareClock {
  KrvClock parent;
};
struct BareClockClass {
  KrvClockClass parent_class;
};
GType bare_clock_get_type ();
G_DEFINE_TYPE (BareClock, bare_clock, KRV_TYPE_CLOCK)
void bare_clock_class_init (BareClockClass *) {}
// The code generated by G_DEFINE_TYPE calls both functions, so they must exist even with nothing
// to do.
void bare_clock_init (BareClock *) {}

// Gives each test a fresh FakeClock under two names: fake_ to steer the internal time, clock_ to
// call the clock API. Both point to the same object, and the fixture holds one reference to it.
class ClockTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    fake_ = (FakeClock *) g_object_new (fake_clock_get_type (), NULL);
    // Turns the floating reference of the new object into an owned one. The slaving tests compare
    // the reference count with 1 and so depend on this being the only reference.
    krv_object_ref_sink (fake_);
    clock_ = KRV_CLOCK (fake_);
  }
  void TearDown () override
  {
    // Drops the fixture's reference, so a test that gives clock_ away has to put another clock in
    // its place.
    krv_object_unref (clock_);
    krvtest::Test::TearDown ();
  }
  // Sets the internal time and reads it back through the calibration. Calls within a test are not
  // independent: the clock remembers the largest time it has returned and does not go below it.
  KrvClockTime at (KrvClockTime internal)
  {
    fake_->now = internal;
    return krv_clock_get_time (clock_);
  }
  FakeClock *fake_;
  KrvClock *clock_;
};

TEST_F (ClockTest, CalibrationMapsInternalToExternalTime)
{
  // identity at construction
  EXPECT_EQ (at (123456), 123456u);
  KrvClockTime i, e, n, d;
  krv_clock_get_calibration (clock_, &i, &e, &n, &d);
  EXPECT_EQ (i, 0u);
  EXPECT_EQ (e, 0u);
  EXPECT_EQ (n, 1u);
  EXPECT_EQ (d, 1u);

  // A second clock is used because clock_ has already returned 123456 and would hold smaller
  // results at that value.
  KrvClock *c = KRV_CLOCK (g_object_new (fake_clock_get_type (), NULL));
  // Internal 1000 maps to external 0, at two external units for each internal one.
  krv_clock_set_calibration (c, 1000, 0, 2, 1);
  // 400 lies 600 before the internal base, which scales to 1200. Taking that from an external base
  // of 0 would wrap around, so the result stops at 0.
  EXPECT_EQ (krv_clock_adjust_unlocked (c, 400), 0u);   // E not above the scaled distance
  // (1500 - 1000) * 2 + 0 = 1000. The next line runs the same sum backwards: 1000 / 2 + 1000 =
  // 1500.
  EXPECT_EQ (krv_clock_adjust_unlocked (c, 1500), 1000u);
  EXPECT_EQ (krv_clock_unadjust_unlocked (c, 1000), 1500u);
  EXPECT_EQ (krv_clock_adjust_unlocked (c, 400), 1000u);  // held at the largest so far
  // Only the forward direction is held at its largest result. Here external 0 still goes back to
  // internal 1000.
  EXPECT_EQ (krv_clock_unadjust_unlocked (c, 0), 1000u);

  // zero rates written straight into the fields act as 1/1
  c->rate_denominator = 0;
  // A zero denominator discards the whole rate, including the numerator 2: the result is 4000, not
  // 8000. It is also above the 1000 returned before, so holding does not hide it.
  EXPECT_EQ (krv_clock_adjust_unlocked (c, 5000), 5000u - 1000u);
  c->rate_numerator = 0;
  c->rate_denominator = 7;
  // The zero numerator likewise overrides the denominator 7, leaving 10 + 1000 = 1010.
  EXPECT_EQ (krv_clock_unadjust_unlocked (c, 10), 1010u);
  krv_object_unref (c);

  // a rate that does not divide evenly rounds down
  krv_clock_set_calibration (clock_, 0, 0, 1, 3);
  // 3000000000 * 1 / 3 = 1000000000. The value has to be above the 123456 this clock returned at
  // the start, or the held time would come back instead.
  EXPECT_EQ (at (3000000000ull), 1000000000u);
}

TEST_F (ClockTest, TimeHoldsStillWhenTheCalibrationMovesBack)
{
  // This first reading sets the floor of 10000 that the later ones are held to.
  EXPECT_EQ (at (10000), 10000u);
  krv_clock_set_calibration (clock_, 10000, 5000, 1, 1);  // now maps to 5000
  // The new calibration gives 5001 here and 9000 for 14000, both below the floor. Internal 15001
  // maps to 10001, the first value above it, and time moves again.
  EXPECT_EQ (at (10001), 10000u);
  EXPECT_EQ (at (14000), 10000u);
  EXPECT_EQ (at (15001), 10001u);
}

// The writer derives all four fields from one counter, so a reader that picks up fields from two
// different rounds breaks at least one of the equations. For k = 5 the only valid set is 5, 10,
// 15, 21.
TEST_F (ClockTest, CalibrationReadersNeverSeeAHalfWrittenCalibration)
{
  std::atomic<bool> stop{ false };
  std::thread writer ([this, &stop] {
    // Counting from 1 keeps both parts of the rate nonzero, as 4 * k + 1 is at least 5, and keeps
    // 0 free to mean that nothing has been written yet.
    for (guint64 k = 1; !stop; k++)
      krv_clock_set_calibration (clock_, k, 2 * k, 3 * k, 4 * k + 1);
  });
  int torn = 0;
  for (int r = 0; r < 200000; r++) {
    KrvClockTime i, e, n, d;
    krv_clock_get_calibration (clock_, &i, &e, &n, &d);
    // An internal time of 0 is the calibration from construction, 0, 0, 1, 1, which does not
    // follow the writer's pattern and is skipped.
    if (i != 0 && (e != 2 * i || n != 3 * i || d != 4 * i + 1))
      torn++;
    // Reading the time also runs against the writer; its result is not checked here.
    krv_clock_get_time (clock_);
  }
  // The flag must be set before the join, because the writer loops until it sees it.
  stop = true;
  writer.join ();
  EXPECT_EQ (torn, 0);
}

TEST_F (ClockTest, TornCalibrationReadsNeverPushTheTimeAhead)
{
  // both calibrations map every internal time to itself, but a reading that
  // mixes their fields would put the time 2^40 ns ahead
  const KrvClockTime far = G_GUINT64_CONSTANT (1) << 40;
  // The internal time stays fixed, so 1000 is the right answer on every pass. With the far base it
  // comes from far - (far - 1000).
  fake_->now = 1000;
  std::atomic<bool> stop{ false };
  std::thread writer ([this, &stop] {
    for (guint64 k = 0; !stop; k++) {
      KrvClockTime base = (k & 1) ? far : 0;
      krv_clock_set_calibration (clock_, base, base, 1, 1);
    }
  });
  int ahead = 0;
  // Internal base 0 mixed with external base far would give far + 1000. The opposite mix would
  // give 0, which the held time hides once 1000 has been returned, so this test looks for jumps
  // ahead.
  for (int r = 0; r < 200000; r++)
    if (krv_clock_get_time (clock_) != 1000u)
      ahead++;
  stop = true;
  writer.join ();
  EXPECT_EQ (ahead, 0);
  // A single jump ahead would stay as the largest time, so this last reading would show it too.
  EXPECT_EQ (krv_clock_get_time (clock_), 1000u);
}

TEST_F (ClockTest, CalibrationChecks)
{
  krv_clock_set_calibration (clock_, 0, 0, KRV_CLOCK_TIME_NONE, 1);
  ExpectCheck ("krv_clock_set_calibration", "rate_num != KRV_CLOCK_TIME_NONE");
  krv_clock_set_calibration (clock_, 0, 0, 1, 0);
  ExpectCheck ("krv_clock_set_calibration", "rate_denom > 0 && rate_denom != KRV_CLOCK_TIME_NONE");
  EXPECT_EQ (krv_clock_get_time (NULL), KRV_CLOCK_TIME_NONE);
  ExpectCheck ("krv_clock_get_time", "KRV_IS_CLOCK (clock)");
  // Every output pointer is optional, so asking for nothing at all is a valid call and no failed
  // check is expected.
  krv_clock_get_calibration (clock_, NULL, NULL, NULL, NULL);
}

// Shared with count_destroy, which is a plain function and gets no pointer to the test. The test
// resets it before counting.
gint destroyed = 0;
void
count_destroy (gpointer data)
{
  (void) data;
  destroyed++;
}

gboolean
record_callback (KrvClock *, KrvClockTime time, KrvClockID, gpointer user_data)
{
  *(KrvClockTime *) user_data = time;
  // user_data must point to a KrvClockTime that is still alive when the callback runs.
  return TRUE;
}

TEST_F (ClockTest, EntriesAreCountedRecordsOfTheirClock)
{
  KrvClockID id = krv_clock_new_single_shot_id (clock_, 5 * KRV_SECOND);
  KrvClockEntry *entry = KRV_CLOCK_ENTRY (id);
  EXPECT_EQ (entry->clock, clock_);
  EXPECT_EQ (entry->type, KRV_CLOCK_ENTRY_SINGLE);
  EXPECT_EQ (entry->interval, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (entry->status, KRV_CLOCK_OK);
  EXPECT_EQ (krv_clock_id_get_time (id), 5 * KRV_SECOND);

  // One second later than id, so comparing the two gives -1 in this order and 1 in the other.
  KrvClockID later = krv_clock_new_periodic_id (clock_, 6 * KRV_SECOND, KRV_MSECOND);
  EXPECT_EQ (krv_clock_id_compare_func (id, later), -1);
  EXPECT_EQ (krv_clock_id_compare_func (later, id), 1);
  EXPECT_EQ (krv_clock_id_compare_func (id, id), 0);

  // reinit turns it into whatever is asked, unless it is busy or foreign
  EXPECT_TRUE (krv_clock_periodic_id_reinit (clock_, id, 7, 3));
  EXPECT_EQ (entry->type, KRV_CLOCK_ENTRY_PERIODIC);
  EXPECT_EQ (entry->interval, 3u);
  // The status is written by hand to imitate an entry that is being waited on. The refusal is
  // logged under krv_clock_entry_reinit, which both public reinit functions go through.
  entry->status = KRV_CLOCK_BUSY;
  EXPECT_FALSE (krv_clock_single_shot_id_reinit (clock_, id, 9));
  ExpectCheck ("krv_clock_entry_reinit", "entry->status != KRV_CLOCK_BUSY");
  entry->status = KRV_CLOCK_UNSCHEDULED;
  // Leaves traces of an unschedule behind, so that the successful reinit below can be seen to
  // clear both the status and the flag.
  entry->unscheduled = TRUE;
  KrvClock *other = KRV_CLOCK (g_object_new (fake_clock_get_type (), NULL));
  EXPECT_FALSE (krv_clock_single_shot_id_reinit (other, id, 9));
  ExpectCheck ("krv_clock_entry_reinit", "entry->clock == clock");
  EXPECT_TRUE (krv_clock_single_shot_id_reinit (clock_, id, 9));
  EXPECT_EQ (entry->status, KRV_CLOCK_OK);
  EXPECT_FALSE (entry->unscheduled);
  EXPECT_EQ (entry->interval, KRV_CLOCK_TIME_NONE);
  krv_object_unref (other);

  // the destroy notify runs once, with the last reference; a clock that
  // cannot wait asynchronously does not take it
  KrvClockTime seen = 0;
  destroyed = 0;
  EXPECT_EQ (krv_clock_id_wait_async_full (later, record_callback, &seen, count_destroy),
             KRV_CLOCK_UNSUPPORTED);
  // The refused wait did not store the notify, so dropping the entry would not call it. The next
  // line stores it by hand to test the release.
  EXPECT_EQ (KRV_CLOCK_ENTRY (later)->destroy_data, nullptr);
  KRV_CLOCK_ENTRY (later)->destroy_data = count_destroy;
  // The extra pair takes the count to two and back to one, which must not trigger the notify; the
  // unref after it releases the last reference.
  krv_clock_id_ref (later);
  krv_clock_id_unref (later);
  EXPECT_EQ (destroyed, 0);
  krv_clock_id_unref (later);
  EXPECT_EQ (destroyed, 1);
  krv_clock_id_unref (id);

  EXPECT_EQ (krv_clock_new_periodic_id (clock_, KRV_CLOCK_TIME_NONE, 1), nullptr);
  ExpectCheck ("krv_clock_new_periodic_id", "KRV_CLOCK_TIME_IS_VALID (start_time)");
  EXPECT_EQ (krv_clock_new_periodic_id (clock_, 0, 0), nullptr);
  ExpectCheck ("krv_clock_new_periodic_id", "interval != 0");
  EXPECT_EQ (krv_clock_new_periodic_id (clock_, 0, KRV_CLOCK_TIME_NONE), nullptr);
  ExpectCheck ("krv_clock_new_periodic_id", "KRV_CLOCK_TIME_IS_VALID (interval)");
  EXPECT_EQ (krv_clock_id_get_time (NULL), KRV_CLOCK_TIME_NONE);
  ExpectCheck ("krv_clock_id_get_time", "id != NULL");
}

TEST_F (ClockTest, WaitsGoThroughTheClassOperations)
{
  // a periodic entry advances by its interval on every wait, with the jitter
  // measured against the clock
  fake_->now = 1000;
  // The three waits aim at 400, 500 and 600, and the entry is left at 700. The jitter belongs to
  // the last target: 1000 - 600 = 400.
  KrvClockID id = krv_clock_new_periodic_id (clock_, 400, 100);
  KrvClockTimeDiff jitter = 0;
  for (int k = 0; k < 3; k++)
    EXPECT_EQ (krv_clock_id_wait (id, &jitter), KRV_CLOCK_OK);
  EXPECT_EQ (krv_clock_id_get_time (id), 700u);
  EXPECT_EQ (jitter, 1000 - 600);
  EXPECT_EQ (fake_->waits, 3);

  // no time, or no way to wait
  KrvClockID none = krv_clock_new_single_shot_id (clock_, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (krv_clock_id_wait (none, NULL), KRV_CLOCK_BADTIME);
  KrvClockTime seen = 0;
  EXPECT_EQ (krv_clock_id_wait_async (none, record_callback, &seen), KRV_CLOCK_BADTIME);
  // The callback was still called, with KRV_CLOCK_TIME_NONE as its time; otherwise seen would have
  // kept its 0.
  EXPECT_EQ (seen, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (krv_clock_id_wait_async (id, NULL, NULL), KRV_CLOCK_ERROR);
  ExpectCheck ("krv_clock_id_wait_async_full", "func != NULL");
  EXPECT_EQ (krv_clock_id_wait (NULL, NULL), KRV_CLOCK_ERROR);
  ExpectCheck ("krv_clock_id_wait", "id != NULL");

  KrvClock *bare = KRV_CLOCK (g_object_new (bare_clock_get_type (), NULL));
  KrvClockID bid = krv_clock_new_single_shot_id (bare, 10);
  EXPECT_EQ (krv_clock_id_wait (bid, NULL), KRV_CLOCK_UNSUPPORTED);
  EXPECT_EQ (krv_clock_id_wait_async (bid, record_callback, &seen), KRV_CLOCK_UNSUPPORTED);
  krv_clock_id_unschedule (bid);  // no operation: nothing happens
  EXPECT_EQ (krv_clock_get_internal_time (bare), 0u);
  EXPECT_EQ (krv_clock_get_resolution (bare), 1u);
  // The getter's fallback of 1 is not the stored value: with no operation to set a resolution, the
  // setter returns the stored 0.
  EXPECT_EQ (krv_clock_set_resolution (bare, 10), 0u);  // stored value, unchanged
  krv_clock_set_resolution (bare, 0);
  ExpectCheck ("krv_clock_set_resolution", "resolution != 0");
  krv_clock_id_unref (bid);
  krv_object_unref (bare);

  krv_clock_id_unref (none);
  krv_clock_id_unref (id);
}

TEST_F (ClockTest, WindowPropertiesKeepTheThresholdInsideTheWindow)
{
  gint size, threshold;
  guint64 timeout;
  g_object_get (clock_, "window-size", &size, "window-threshold", &threshold, "timeout",
                &timeout, NULL);
  EXPECT_EQ (size, 32);
  EXPECT_EQ (threshold, 4);
  EXPECT_EQ (timeout, 100000000u);

  // Shrinking the window below the current threshold of 4 pulls the threshold down to 2. Asking
  // for 9 afterwards is capped at 2 as well.
  g_object_set (clock_, "window-size", 2, NULL);
  g_object_get (clock_, "window-threshold", &threshold, NULL);
  EXPECT_EQ (threshold, 2);
  g_object_set (clock_, "window-threshold", 9, NULL);
  g_object_get (clock_, "window-threshold", &threshold, NULL);
  EXPECT_EQ (threshold, 2);
  // Properties are set in the order given, so the window has to grow first; a threshold of 9 set
  // before it would be capped at 2.
  g_object_set (clock_, "window-size", 16, "window-threshold", 9, "stats", TRUE, NULL);
  gboolean stats;
  g_object_get (clock_, "window-threshold", &threshold, "stats", &stats, NULL);
  EXPECT_EQ (threshold, 9);
  EXPECT_TRUE (stats);
}

TEST_F (ClockTest, ObservationsFitTheLineThroughTheWindow)
{
  // -1 cannot come from a fit, so it shows whether the call wrote a result.
  gdouble r2 = -1;
  // offsets that stay exact under the 4-bit shift: master = 2 * slave + 5000
  for (int k = 0; k < 3; k++) {
    // The default threshold is 4, so the first three observations are only stored. The steps of
    // 16000 and 32000 shift to 1000 and 2000 without losing bits.
    EXPECT_FALSE (krv_clock_add_observation (clock_, 16000 * k, 32000 * k + 5000, &r2));
    EXPECT_EQ (r2, -1);
  }
  EXPECT_TRUE (krv_clock_add_observation (clock_, 16000 * 3, 32000 * 3 + 5000, &r2));
  EXPECT_DOUBLE_EQ (r2, 1.0);

  KrvClockTime i, e, n, d;
  krv_clock_get_calibration (clock_, &i, &e, &n, &d);
  EXPECT_EQ (i, 0u);
  EXPECT_EQ (e, 5000u);
  // Compares the ratio and not the numbers, since the fitted rate need not be in lowest terms.
  EXPECT_EQ (n, 2 * d);
  // 48000 * 2 + 5000 = 101000.
  EXPECT_EQ (at (48000), 32000u * 3 + 5000);

  // from the threshold on, every observation refits
  EXPECT_TRUE (krv_clock_add_observation (clock_, 16000 * 4, 32000 * 4 + 5000, &r2));
}

TEST_F (ClockTest, EqualSlaveTimesLeaveTheCalibrationAlone)
{
  gdouble r2 = -1;
  // Values unlike the identity, so that a reset to the defaults would be noticed as well as a
  // refit.
  krv_clock_set_calibration (clock_, 1, 2, 3, 4);
  for (int k = 0; k < 3; k++)
    EXPECT_FALSE (krv_clock_add_observation (clock_, 777, 1000 * k, &r2));
  // With no spread in the slave times the line has no slope. TRUE therefore says that the
  // threshold was reached, not that the calibration changed, and r2 keeps its -1.
  EXPECT_TRUE (krv_clock_add_observation (clock_, 777, 5000, &r2));
  EXPECT_EQ (r2, -1);
  KrvClockTime i, e, n, d;
  krv_clock_get_calibration (clock_, &i, &e, &n, &d);
  EXPECT_EQ (i, 1u);
  EXPECT_EQ (e, 2u);
  EXPECT_EQ (n, 3u);
  EXPECT_EQ (d, 4u);

  krv_clock_add_observation (clock_, 1, 1, NULL);
  ExpectCheck ("krv_clock_add_observation", "r_squared != NULL");
}

TEST_F (ClockTest, SlaveFollowsItsMasterAtTheMeasuredRate)
{
  EXPECT_FALSE (krv_clock_set_master (clock_, clock_));
  ExpectCheck ("krv_clock_set_master", "master != clock");

  KrvClock *master = krv_system_clock_obtain ();
  krvtest::Ref<KrvClock> hold_master (master);
  EXPECT_FALSE (krv_clock_set_master (master, clock_));  // cannot be slaved
  // Clearing the master is accepted even on a clock that refuses to have one.
  EXPECT_TRUE (krv_clock_set_master (master, NULL));
  EXPECT_EQ (krv_clock_get_master (master), nullptr);

  // the slave's own time runs at twice the master's
  fake_->rate = 2;
  // Samples every 5 ms in place of the default 100 ms, so the 150 ms pause below brings in about
  // 30 samples for a window of 32.
  g_object_set (clock_, "timeout", (guint64) (5 * KRV_MSECOND), NULL);
  ASSERT_TRUE (krv_clock_set_master (clock_, master));
  KrvClock *got = krv_clock_get_master (clock_);
  EXPECT_EQ (got, master);
  // krv_clock_get_master returns a reference of its own, and the count checked at the end would be
  // off without this.
  krv_object_unref (got);

  KrvClockTime n = 1, d = 1;
  ASSERT_TRUE (krvtest::Eventually ([&] {
    krv_clock_get_calibration (clock_, NULL, NULL, &n, &d);
    // The rate starts at 1/1 and the true one is near 1/2, so unequal parts mean that a first fit
    // has been made.
    return n != d;
  })) << "no calibration from the master";
  // let the window fill, so one late sample cannot tilt the line much
  std::this_thread::sleep_for (150ms);
  krv_clock_get_calibration (clock_, NULL, NULL, &n, &d);
  EXPECT_NEAR ((double) n / (double) d, 0.5, 0.05);
  KrvClockTime slave_now = krv_clock_get_time (clock_);
  KrvClockTime master_now = krv_clock_get_time (master);
  // The times are unsigned. If the slave is 10 ns behind, the difference wraps, and the cast to a
  // signed type turns it into -10 before the absolute value is taken.
  EXPECT_LT (std::llabs ((long long) (slave_now - master_now)), (long long) (50 * KRV_MSECOND));

  // unslaving drops the sampling entry and with it the slave's extra reference
  EXPECT_TRUE (krv_clock_set_master (clock_, NULL));
  // Polls, because the extra reference need not be gone by the time krv_clock_set_master returns.
  EXPECT_TRUE (krvtest::Eventually ([&] { return KRV_OBJECT_REFCOUNT_VALUE (clock_) == 1; }));
  krvtest::ExpectFinalized (clock_);
  // TearDown releases clock_, so the finalized clock needs a replacement. fake_ still holds the
  // old address and must not be used after this.
  clock_ = KRV_CLOCK (g_object_new (fake_clock_get_type (), NULL));
}

TEST_F (ClockTest, SlavingToAMasterWithoutAsyncWaitsKeepsNoExtraReference)
{
  KrvClock *master = KRV_CLOCK (g_object_new (bare_clock_get_type (), NULL));
  krv_object_ref_sink (master);
  // The master has no asynchronous wait, so sampling cannot start, yet the call succeeds. The
  // reference count is then checked at once, without polling.
  EXPECT_TRUE (krv_clock_set_master (clock_, master));
  EXPECT_TRUE (krv_clock_set_master (clock_, NULL));
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (clock_), 1);
  krvtest::ExpectFinalized (master);
}

}  // namespace
