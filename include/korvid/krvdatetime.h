/* Korvid: a small reference-counted calendar date and time with a UTC offset. */
#ifndef __KRV_DATE_TIME_H__
#define __KRV_DATE_TIME_H__

#include <glib.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/**
 * KrvDateTime:
 *
 * A calendar date and time of day with a UTC offset, reference counted.
 * Opaque and immutable after creation, so it may be shared between threads.
 * Time-zone offsets are hours east of UTC, as a float (-5.5 is five and a
 * half hours west). Its boxed type is %KRV_TYPE_DATE_TIME.
 */
typedef struct _KrvDateTime KrvDateTime;

/**
 * krv_date_time_new:
 * @tzoffset: the offset from UTC in hours east, below 100 in size
 * @year: the year, 1 to 9999
 * @month: the month, 1 to 12
 * @day: the day of the month
 * @hour: the hour, 0 to 23
 * @minute: the minute, 0 to 59
 * @seconds: the seconds with their fraction, from 0 to below 60
 *
 * Creates a date and time at a UTC offset.
 *
 * Returns: (transfer full) (nullable): the new date and time, or %NULL when the
 *   fields do not form one
 */
KrvDateTime *krv_date_time_new (gfloat tzoffset, gint year, gint month, gint day,
                                gint hour, gint minute, gdouble seconds);
/**
 * krv_date_time_new_local_time:
 * @year: the year, 1 to 9999
 * @month: the month, 1 to 12
 * @day: the day of the month
 * @hour: the hour, 0 to 23
 * @minute: the minute, 0 to 59
 * @seconds: the seconds with their fraction, from 0 to below 60
 *
 * Creates a date and time in the local time zone, with the offset it has at
 * that time.
 *
 * Returns: (transfer full) (nullable): the new date and time, or %NULL when the
 *   fields do not form one
 */
KrvDateTime *krv_date_time_new_local_time (gint year, gint month, gint day, gint hour,
                                           gint minute, gdouble seconds);
/**
 * krv_date_time_new_now_utc:
 *
 * Creates the current date and time in UTC.
 *
 * Returns: (transfer full) (nullable): the new date and time
 */
KrvDateTime *krv_date_time_new_now_utc (void);
/**
 * krv_date_time_new_now_local_time:
 *
 * Creates the current date and time in the local time zone.
 *
 * Returns: (transfer full) (nullable): the new date and time
 */
KrvDateTime *krv_date_time_new_now_local_time (void);
/**
 * krv_date_time_new_from_unix_epoch_utc:
 * @secs: seconds since 1970-01-01 00:00:00 UTC
 *
 * Creates the date and time of a Unix time, in UTC.
 *
 * Returns: (transfer full) (nullable): the new date and time, or %NULL when @secs is
 *   out of range
 */
KrvDateTime *krv_date_time_new_from_unix_epoch_utc (gint64 secs);
/**
 * krv_date_time_new_from_unix_epoch_local_time:
 * @secs: seconds since 1970-01-01 00:00:00 UTC
 *
 * Creates the date and time of a Unix time, in the local time zone.
 *
 * Returns: (transfer full) (nullable): the new date and time, or %NULL when @secs is
 *   out of range
 */
KrvDateTime *krv_date_time_new_from_unix_epoch_local_time (gint64 secs);

/**
 * krv_date_time_get_year:
 * @datetime: the date and time
 *
 * Gives the year.
 *
 * Returns: the year
 */
gint krv_date_time_get_year (const KrvDateTime *datetime);
/**
 * krv_date_time_get_month:
 * @datetime: the date and time
 *
 * Gives the month.
 *
 * Returns: the month, 1 to 12
 */
gint krv_date_time_get_month (const KrvDateTime *datetime);
/**
 * krv_date_time_get_day:
 * @datetime: the date and time
 *
 * Gives the day of the month.
 *
 * Returns: the day of the month
 */
gint krv_date_time_get_day (const KrvDateTime *datetime);
/**
 * krv_date_time_get_hour:
 * @datetime: the date and time
 *
 * Gives the hour.
 *
 * Returns: the hour, 0 to 23
 */
gint krv_date_time_get_hour (const KrvDateTime *datetime);
/**
 * krv_date_time_get_minute:
 * @datetime: the date and time
 *
 * Gives the minute.
 *
 * Returns: the minute, 0 to 59
 */
gint krv_date_time_get_minute (const KrvDateTime *datetime);
/**
 * krv_date_time_get_second:
 * @datetime: the date and time
 *
 * Gives the whole seconds.
 *
 * Returns: the whole seconds, 0 to 59
 */
gint krv_date_time_get_second (const KrvDateTime *datetime);
/**
 * krv_date_time_get_microsecond:
 * @datetime: the date and time
 *
 * Gives the microseconds within the second.
 *
 * Returns: the microseconds within the second
 */
gint krv_date_time_get_microsecond (const KrvDateTime *datetime);
/**
 * krv_date_time_get_time_zone_offset:
 * @datetime: the date and time
 *
 * Gives the offset from UTC the date and time was made with.
 *
 * Returns: the offset from UTC, in hours east
 */
gfloat krv_date_time_get_time_zone_offset (const KrvDateTime *datetime);

/**
 * krv_date_time_ref:
 * @datetime: the date and time
 *
 * Takes a reference.
 *
 * Returns: (transfer full): @datetime
 */
KrvDateTime *krv_date_time_ref (KrvDateTime *datetime);
/**
 * krv_date_time_unref:
 * @datetime: (transfer full): the date and time
 *
 * Drops a reference; the last one frees it.
 */
void krv_date_time_unref (KrvDateTime *datetime);

KRV_END_DECLS

#endif /* __KRV_DATE_TIME_H__ */
