/* Korvid: clocks and clock times. */
#ifndef __KRV_CLOCK_H__
#define __KRV_CLOCK_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

/* Nanoseconds; all bits set means no time. */
typedef guint64 KrvClockTime;
typedef gint64 KrvClockTimeDiff;

#define KRV_TYPE_CLOCK_TIME G_TYPE_UINT64
#define KRV_CLOCK_TIME_NONE ((KrvClockTime) -1)
#define KRV_CLOCK_TIME_IS_VALID(time) (((KrvClockTime) (time)) != KRV_CLOCK_TIME_NONE)

#define KRV_SECOND (G_USEC_PER_SEC * G_GINT64_CONSTANT (1000))
#define KRV_MSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000))
#define KRV_USECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000))
#define KRV_NSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000000))

#define KRV_TIME_AS_SECONDS(time) ((time) / KRV_SECOND)
#define KRV_TIME_AS_MSECONDS(time) ((time) / G_GINT64_CONSTANT (1000000))
#define KRV_TIME_AS_USECONDS(time) ((time) / G_GINT64_CONSTANT (1000))
#define KRV_TIME_AS_NSECONDS(time) (time)
#define KRV_CLOCK_DIFF(s, e) (KrvClockTimeDiff) ((e) - (s))

KRV_END_DECLS

#endif /* __KRV_CLOCK_H__ */
