/* Korvid: a small reference-counted calendar date and time with a UTC offset. */
#ifndef __KRV_DATE_TIME_H__
#define __KRV_DATE_TIME_H__

#include <glib.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/* Opaque; immutable after creation, so it may be shared between threads. */
typedef struct _KrvDateTime KrvDateTime;

/* Time-zone offsets are hours east of UTC, as a float (-5.5 is five and a half
 * hours west). Constructors return NULL when the fields do not form a time. */
KrvDateTime *krv_date_time_new (gfloat tzoffset, gint year, gint month, gint day,
                                gint hour, gint minute, gdouble seconds);
KrvDateTime *krv_date_time_new_local_time (gint year, gint month, gint day, gint hour,
                                           gint minute, gdouble seconds);
KrvDateTime *krv_date_time_new_now_utc (void);
KrvDateTime *krv_date_time_new_now_local_time (void);
KrvDateTime *krv_date_time_new_from_unix_epoch_utc (gint64 secs);
KrvDateTime *krv_date_time_new_from_unix_epoch_local_time (gint64 secs);

gint krv_date_time_get_year (const KrvDateTime *datetime);
gint krv_date_time_get_month (const KrvDateTime *datetime);
gint krv_date_time_get_day (const KrvDateTime *datetime);
gint krv_date_time_get_hour (const KrvDateTime *datetime);
gint krv_date_time_get_minute (const KrvDateTime *datetime);
gint krv_date_time_get_second (const KrvDateTime *datetime);
gint krv_date_time_get_microsecond (const KrvDateTime *datetime);
gfloat krv_date_time_get_time_zone_offset (const KrvDateTime *datetime);

KrvDateTime *krv_date_time_ref (KrvDateTime *datetime);
void krv_date_time_unref (KrvDateTime *datetime);

KRV_END_DECLS

#endif /* __KRV_DATE_TIME_H__ */
