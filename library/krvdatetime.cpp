/* Date-time values: a reference-counted wrapper around GLib's date-time. */
#include "krv-private.h"

#include <korvid/krvdatetime.h>

#include <math.h>

// Each handle owns one GLib date-time and a count of its own. The constructors build the GLib
// value first and pass it through wrap(), which turns a GLib failure into NULL, so a handle that
// exists holds a valid value. The getters only read that value, while krv_date_time_ref and
// krv_date_time_unref share the atomic count that decides when both allocations go.
struct _KrvDateTime {
  GDateTime *datetime;
  gint ref_count;
};

// Takes over the caller's reference to gdt without adding one. The new handle starts with a count
// of one, which belongs to the caller.
static KrvDateTime *
wrap (GDateTime *gdt)
{
  if (!gdt)
    return NULL;
  KrvDateTime *dt = g_new (KrvDateTime, 1);
  dt->datetime = gdt;
  dt->ref_count = 1;
  return dt;
}

KrvDateTime *
krv_date_time_new (gfloat tzoffset, gint year, gint month, gint day, gint hour, gint minute,
                   gdouble seconds)
{
  gchar sign = tzoffset >= 0 ? '+' : '-';
  // A NaN offset also ends in NULL, because the negated comparison below is true for it.
  gfloat magnitude = ABS (tzoffset);
  /* Offsets beyond what fits "+hhmm" make no zone; refuse rather than truncate. */
  if (!(magnitude < 100.0f))
    return NULL;
  /* Through whole seconds, so that 5.3333334 (five hours twenty) does not
   * truncate to nineteen minutes; minutes are still truncated, not rounded. */
  glong offset_secs = lroundf (magnitude * 3600.0f);
  // The sign is already split off, so neither division sees a negative number. For -3.5 the total
  // is 12600 seconds, giving 3 hours and 1800 / 60 = 30 minutes, hence "-0330".
  gint tzhour = (gint) (offset_secs / 3600);
  gint tzminute = (gint) ((offset_secs % 3600) / 60);
  gchar zone_id[6];
  g_snprintf (zone_id, sizeof (zone_id), "%c%02d%02d", sign, tzhour, tzminute);
  GTimeZone *tz = g_time_zone_new_identifier (zone_id);
  if (!tz)
    return NULL;
  // The date-time holds its own reference to the zone, so ours can go at once. A field out of
  // range, such as month 13, makes gdt NULL, which wrap() passes on.
  GDateTime *gdt = g_date_time_new (tz, year, month, day, hour, minute, seconds);
  g_time_zone_unref (tz);
  return wrap (gdt);
}

KrvDateTime *
krv_date_time_new_local_time (gint year, gint month, gint day, gint hour, gint minute,
                              gdouble seconds)
{
  return wrap (g_date_time_new_local (year, month, day, hour, minute, seconds));
}

KrvDateTime *
krv_date_time_new_now_utc (void)
{
  return wrap (g_date_time_new_now_utc ());
}

KrvDateTime *
krv_date_time_new_now_local_time (void)
{
  return wrap (g_date_time_new_now_local ());
}

KrvDateTime *
krv_date_time_new_from_unix_epoch_utc (gint64 secs)
{
  return wrap (g_date_time_new_from_unix_utc (secs));
}

KrvDateTime *
krv_date_time_new_from_unix_epoch_local_time (gint64 secs)
{
  return wrap (g_date_time_new_from_unix_local (secs));
}

gint
krv_date_time_get_year (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_year (datetime->datetime);
}

gint
krv_date_time_get_month (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_month (datetime->datetime);
}

gint
krv_date_time_get_day (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_day_of_month (datetime->datetime);
}

gint
krv_date_time_get_hour (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_hour (datetime->datetime);
}

gint
krv_date_time_get_minute (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_minute (datetime->datetime);
}

gint
krv_date_time_get_second (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_second (datetime->datetime);
}

gint
krv_date_time_get_microsecond (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0);
  return g_date_time_get_microsecond (datetime->datetime);
}

// GLib reports microseconds east of UTC: -12600000000 becomes -12600 seconds and then -3.5 hours.
gfloat
krv_date_time_get_time_zone_offset (const KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, 0.0f);
  /* Whole seconds first, then hours. */
  return (gfloat) (g_date_time_get_utc_offset (datetime->datetime) / G_USEC_PER_SEC) / 3600.0f;
}

KrvDateTime *
krv_date_time_ref (KrvDateTime *datetime)
{
  krv_return_val_if_fail (datetime != NULL, NULL);
  /* "datetime->ref_count > 0", read atomically */
  if (G_UNLIKELY (g_atomic_int_get (&datetime->ref_count) <= 0)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "datetime->ref_count > 0");
    return NULL;
  }
  g_atomic_int_inc (&datetime->ref_count);
  return datetime;
}

void
krv_date_time_unref (KrvDateTime *datetime)
{
  krv_return_if_fail (datetime != NULL);
  if (G_UNLIKELY (g_atomic_int_get (&datetime->ref_count) <= 0)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "datetime->ref_count > 0");
    return;
  }
  // Only the caller that brings the count to zero frees. The GLib value goes first because its
  // pointer is read from the wrapper.
  if (g_atomic_int_dec_and_test (&datetime->ref_count)) {
    g_date_time_unref (datetime->datetime);
    g_free (datetime);
  }
}

// Neither argument is checked, so both must be non-NULL. Instants are compared, not clock
// readings: 10:00 at +0200 equals 08:00 UTC.
gint
_krv_date_time_compare (const KrvDateTime *a, const KrvDateTime *b)
{
  return g_date_time_compare (a->datetime, b->datetime);
}
