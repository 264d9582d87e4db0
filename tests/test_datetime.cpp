// Date-time values: zones from hour offsets, fields, reference counting.
#include <korvid/korvid.h>

#include <cmath>
#include <thread>
#include <vector>

#include "logcapture.h"

namespace {

// Adds nothing to the base fixture and only gives these tests their own suite name.
class DateTimeTest : public krvtest::Test {};

TEST_F (DateTimeTest, ZoneComesFromTheHourOffset)
{
  // Offsets are in hours, with fractions for the minutes: 5.75 is 5 h 45 min, and 16/3 is 5 h 20
  // min, which no short decimal expresses.
  struct {
    float offset;
    float expect;
  } cases[] = { { 5.75f, 5.75f }, { -0.5f, -0.5f }, { 2.0f, 2.0f }, { -5.5f, -5.5f }, { 0.0f, 0.0f },
                { 14.0f, 14.0f }, { 16.0f / 3.0f, 16.0f / 3.0f } };
  for (auto &c : cases) {
    KrvDateTime *dt = krv_date_time_new (c.offset, 2011, 6, 15, 12, 30, 0);
    ASSERT_NE (dt, nullptr) << c.offset;
    // Compared with a float tolerance, since a third of an hour has no exact binary form.
    EXPECT_FLOAT_EQ (krv_date_time_get_time_zone_offset (dt), c.expect);
    EXPECT_EQ (krv_date_time_get_hour (dt), 12);  // fields stay in the value's own zone
    krv_date_time_unref (dt);
  }
}

TEST_F (DateTimeTest, FieldsAndFractionalSeconds)
{
  // The fraction of the seconds goes to the microsecond field: 58.25 gives second 58 and
  // microsecond 250000.
  KrvDateTime *dt = krv_date_time_new (-1.0f, 1999, 12, 31, 23, 59, 58.25);
  ASSERT_NE (dt, nullptr);
  EXPECT_EQ (krv_date_time_get_year (dt), 1999);
  EXPECT_EQ (krv_date_time_get_month (dt), 12);
  EXPECT_EQ (krv_date_time_get_day (dt), 31);
  EXPECT_EQ (krv_date_time_get_minute (dt), 59);
  EXPECT_EQ (krv_date_time_get_second (dt), 58);
  EXPECT_EQ (krv_date_time_get_microsecond (dt), 250000);
  krv_date_time_unref (dt);
}

TEST_F (DateTimeTest, InvalidFieldsGiveNull)
{
  // Each call has one field out of range: month 13, 30 February, hour 24, 60.5 seconds, an offset
  // of 1000 hours and, for local time, month 0. All give NULL without a log check.
  EXPECT_EQ (krv_date_time_new (0, 2010, 13, 1, 0, 0, 0), nullptr);
  EXPECT_EQ (krv_date_time_new (0, 2010, 2, 30, 0, 0, 0), nullptr);
  EXPECT_EQ (krv_date_time_new (0, 2010, 1, 1, 24, 0, 0), nullptr);
  EXPECT_EQ (krv_date_time_new (0, 2010, 1, 1, 0, 0, 60.5), nullptr);
  EXPECT_EQ (krv_date_time_new (1000.0f, 2010, 1, 1, 0, 0, 0), nullptr);
  EXPECT_EQ (krv_date_time_new_local_time (2010, 0, 1, 0, 0, 0), nullptr);
}

TEST_F (DateTimeTest, FromTheUnixEpoch)
{
  // One day plus 3661 seconds, which is 1 h 1 min 1 s, so the fields read 2 January 1970,
  // 01:01:01.
  KrvDateTime *dt = krv_date_time_new_from_unix_epoch_utc (86400 + 3661);
  ASSERT_NE (dt, nullptr);
  EXPECT_EQ (krv_date_time_get_year (dt), 1970);
  EXPECT_EQ (krv_date_time_get_day (dt), 2);
  EXPECT_EQ (krv_date_time_get_hour (dt), 1);
  EXPECT_EQ (krv_date_time_get_minute (dt), 1);
  EXPECT_EQ (krv_date_time_get_second (dt), 1);
  EXPECT_EQ (krv_date_time_get_time_zone_offset (dt), 0.0f);
  krv_date_time_unref (dt);

  KrvDateTime *local = krv_date_time_new_from_unix_epoch_local_time (0);
  KrvDateTime *now = krv_date_time_new_now_utc ();
  KrvDateTime *now_local = krv_date_time_new_now_local_time ();
  ASSERT_NE (local, nullptr);
  ASSERT_NE (now, nullptr);
  ASSERT_NE (now_local, nullptr);
  EXPECT_GE (krv_date_time_get_year (now), 2024);
  // Both "now" values name the same instant up to the offset.
  GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
  g_value_init (&a, KRV_TYPE_DATE_TIME);
  g_value_init (&b, KRV_TYPE_DATE_TIME);
  // Taking a boxed value hands the reference over to the GValue, so unsetting a and b releases
  // local and now. Only now_local is left to release by hand.
  g_value_take_boxed (&a, local);
  g_value_take_boxed (&b, now);
  // local is the epoch itself, so it lies before now whatever the local offset is.
  EXPECT_EQ (krv_value_compare (&a, &b), KRV_VALUE_LESS_THAN);
  g_value_unset (&a);
  g_value_unset (&b);
  krv_date_time_unref (now_local);
}

TEST_F (DateTimeTest, ReferenceCountingIsAtomic)
{
  KrvDateTime *dt = krv_date_time_new_now_utc ();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([dt] {
      // Each thread drops every reference it takes, so after 80000 pairs the count must be back at
      // the one held by the test. A lost update would free the value early or keep it alive.
      for (int i = 0; i < 20000; i++)
        krv_date_time_unref (krv_date_time_ref (dt));
    });
  for (auto &t : threads)
    t.join ();
  // Still alive with one reference: a copy through the boxed type shares it.
  gpointer copy = g_boxed_copy (KRV_TYPE_DATE_TIME, dt);
  // The boxed copy returns the same pointer with one more reference, which g_boxed_free gives back
  // before the last unref.
  EXPECT_EQ (copy, dt);
  g_boxed_free (KRV_TYPE_DATE_TIME, copy);
  krv_date_time_unref (dt);

  // A NULL argument fails a logged check and is not dereferenced; ref then returns NULL.
  EXPECT_EQ (krv_date_time_ref (NULL), nullptr);
  ExpectCheck ("krv_date_time_ref", "datetime != NULL");
  krv_date_time_unref (NULL);
  ExpectCheck ("krv_date_time_unref", "datetime != NULL");
}

}  // namespace
