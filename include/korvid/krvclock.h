/* Korvid: clocks and clock times. */
#ifndef __KRV_CLOCK_H__
#define __KRV_CLOCK_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>

KRV_BEGIN_DECLS

/* Nanoseconds; all bits set means no time. */
typedef guint64 KrvClockTime;
typedef gint64 KrvClockTimeDiff;

#define KRV_TYPE_CLOCK_TIME G_TYPE_UINT64
/**
 * KRV_CLOCK_TIME_NONE: (value 18446744073709551615) (type KrvClockTime)
 *
 * The clock time that means none (all bits set).
 */
#define KRV_CLOCK_TIME_NONE ((KrvClockTime) -1)
#define KRV_CLOCK_TIME_IS_VALID(time) (((KrvClockTime) (time)) != KRV_CLOCK_TIME_NONE)

/**
 * KRV_SECOND: (value 1000000000) (type gint64)
 *
 * One second as a clock time (in nanoseconds).
 */
#define KRV_SECOND (G_USEC_PER_SEC * G_GINT64_CONSTANT (1000))
/**
 * KRV_MSECOND: (value 1000000) (type gint64)
 *
 * One millisecond as a clock time.
 */
#define KRV_MSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000))
/**
 * KRV_USECOND: (value 1000) (type gint64)
 *
 * One microsecond as a clock time.
 */
#define KRV_USECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000))
/**
 * KRV_NSECOND: (value 1) (type gint64)
 *
 * One nanosecond as a clock time.
 */
#define KRV_NSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000000))

#define KRV_TIME_AS_SECONDS(time) ((time) / KRV_SECOND)
#define KRV_TIME_AS_MSECONDS(time) ((time) / G_GINT64_CONSTANT (1000000))
#define KRV_TIME_AS_USECONDS(time) ((time) / G_GINT64_CONSTANT (1000))
#define KRV_TIME_AS_NSECONDS(time) (time)
#define KRV_CLOCK_DIFF(s, e) (KrvClockTimeDiff) ((e) - (s))


#define KRV_TIME_TO_TIMEVAL(t, tv)                                               \
  G_STMT_START {                                                                 \
    (tv).tv_sec = (glong) (((KrvClockTime) (t)) / KRV_SECOND);                   \
    (tv).tv_usec = (glong) ((((KrvClockTime) (t)) -                              \
                             ((KrvClockTime) (tv).tv_sec) * KRV_SECOND) / KRV_USECOND); \
  } G_STMT_END
#define KRV_TIMESPEC_TO_TIME(ts) ((KrvClockTime) (ts).tv_sec * KRV_SECOND + (ts).tv_nsec * KRV_NSECOND)
#define KRV_TIME_TO_TIMESPEC(t, ts)                                              \
  G_STMT_START {                                                                 \
    (ts).tv_sec = (t) / KRV_SECOND;                                              \
    (ts).tv_nsec = ((t) - (ts).tv_sec * KRV_SECOND) / KRV_NSECOND;               \
  } G_STMT_END

#define KRV_TYPE_CLOCK (krv_clock_get_type ())
#define KRV_CLOCK(clock) (G_TYPE_CHECK_INSTANCE_CAST ((clock), KRV_TYPE_CLOCK, KrvClock))
#define KRV_IS_CLOCK(clock) (G_TYPE_CHECK_INSTANCE_TYPE ((clock), KRV_TYPE_CLOCK))
#define KRV_CLOCK_CLASS(cclass) (G_TYPE_CHECK_CLASS_CAST ((cclass), KRV_TYPE_CLOCK, KrvClockClass))
#define KRV_IS_CLOCK_CLASS(cclass) (G_TYPE_CHECK_CLASS_TYPE ((cclass), KRV_TYPE_CLOCK))
#define KRV_CLOCK_GET_CLASS(clock) (G_TYPE_INSTANCE_GET_CLASS ((clock), KRV_TYPE_CLOCK, KrvClockClass))
#define KRV_CLOCK_CAST(clock) ((KrvClock *) (clock))

typedef struct _KrvClock KrvClock;
typedef struct _KrvClockClass KrvClockClass;
typedef struct _KrvClockPrivate KrvClockPrivate;

/* A clock entry; its handle is an opaque pointer. */
typedef gpointer KrvClockID;
typedef struct _KrvClockEntry KrvClockEntry;

typedef gboolean (*KrvClockCallback) (KrvClock *clock, KrvClockTime time, KrvClockID id,
                                      gpointer user_data);

typedef enum {
  KRV_CLOCK_OK = 0,
  KRV_CLOCK_EARLY = 1,
  KRV_CLOCK_UNSCHEDULED = 2,
  KRV_CLOCK_BUSY = 3,
  KRV_CLOCK_BADTIME = 4,
  KRV_CLOCK_ERROR = 5,
  KRV_CLOCK_UNSUPPORTED = 6,
  KRV_CLOCK_DONE = 7
} KrvClockReturn;

typedef enum {
  KRV_CLOCK_ENTRY_SINGLE,
  KRV_CLOCK_ENTRY_PERIODIC
} KrvClockEntryType;

#define KRV_CLOCK_ENTRY(entry) ((KrvClockEntry *) (entry))
#define KRV_CLOCK_ENTRY_CLOCK(entry) ((entry)->clock)
#define KRV_CLOCK_ENTRY_TYPE(entry) ((entry)->type)
#define KRV_CLOCK_ENTRY_TIME(entry) ((entry)->time)
#define KRV_CLOCK_ENTRY_INTERVAL(entry) ((entry)->interval)
#define KRV_CLOCK_ENTRY_STATUS(entry) ((entry)->status)

/* Locking: refcount, and status, change only atomically; the other fields
 * belong to whoever schedules the entry (see the clock implementation). */
struct _KrvClockEntry {
  gint refcount;
  /*< protected >*/
  KrvClock *clock;
  KrvClockEntryType type;
  KrvClockTime time;
  KrvClockTime interval;
  KrvClockReturn status;
  KrvClockCallback func;
  gpointer user_data;
  GDestroyNotify destroy_data;
  gboolean unscheduled;
  gboolean woken_up;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

typedef enum {
  KRV_CLOCK_FLAG_CAN_DO_SINGLE_SYNC = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC = (KRV_OBJECT_FLAG_LAST << 2),
  KRV_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC = (KRV_OBJECT_FLAG_LAST << 3),
  KRV_CLOCK_FLAG_CAN_SET_RESOLUTION = (KRV_OBJECT_FLAG_LAST << 4),
  KRV_CLOCK_FLAG_CAN_SET_MASTER = (KRV_OBJECT_FLAG_LAST << 5),
  /* padding */
  KRV_CLOCK_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 8)
} KrvClockFlags;

#define KRV_CLOCK_FLAGS(clock) KRV_OBJECT_FLAGS (clock)

#define KRV_CLOCK_GET_COND(clock) (&KRV_CLOCK_CAST (clock)->entries_changed)
#define KRV_CLOCK_WAIT(clock) g_cond_wait (KRV_CLOCK_GET_COND (clock), KRV_OBJECT_GET_LOCK (clock))
#define KRV_CLOCK_TIMED_WAIT(clock, end_time)                                    \
  g_cond_wait_until (KRV_CLOCK_GET_COND (clock), KRV_OBJECT_GET_LOCK (clock), (end_time))
#define KRV_CLOCK_BROADCAST(clock) g_cond_broadcast (KRV_CLOCK_GET_COND (clock))

/* Locking: the object lock guards the calibration (written together with the
 * sequence counters in priv), master and stats; slave_lock guards the window,
 * the observations, clockid and timeout; the subclass guards entries (the system
 * clock with the object lock). The two are never held together; slave_lock is
 * held while scheduling on the master, whose object lock is taken under it
 * (order at KrvObject). */
struct _KrvClock {
  KrvObject object;

  GMutex slave_lock;

  /*< protected >*/
  KrvClockTime internal_calibration;
  KrvClockTime external_calibration;
  KrvClockTime rate_numerator;
  KrvClockTime rate_denominator;
  KrvClockTime last_time;
  GList *entries;
  GCond entries_changed;

  /*< private >*/
  KrvClockTime resolution;
  gboolean stats;

  KrvClock *master;

  gboolean filling;
  gint window_size;
  gint window_threshold;
  gint time_index;
  KrvClockTime timeout;
  KrvClockTime *times;
  KrvClockID clockid;

  KrvClockPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvClockClass {
  KrvObjectClass parent_class;

  /*< public >*/
  KrvClockTime (*change_resolution) (KrvClock *clock, KrvClockTime old_resolution,
                                     KrvClockTime new_resolution);
  KrvClockTime (*get_resolution) (KrvClock *clock);
  KrvClockTime (*get_internal_time) (KrvClock *clock);
  KrvClockReturn (*wait) (KrvClock *clock, KrvClockEntry *entry);
  KrvClockReturn (*wait_async) (KrvClock *clock, KrvClockEntry *entry);
  void (*unschedule) (KrvClock *clock, KrvClockEntry *entry);
  KrvClockReturn (*wait_jitter) (KrvClock *clock, KrvClockEntry *entry,
                                 KrvClockTimeDiff *jitter);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 1];
};

GType krv_clock_get_type (void);

KrvClockTime krv_clock_set_resolution (KrvClock *clock, KrvClockTime resolution);
KrvClockTime krv_clock_get_resolution (KrvClock *clock);

KrvClockTime krv_clock_get_time (KrvClock *clock);
void krv_clock_set_calibration (KrvClock *clock, KrvClockTime internal,
                                KrvClockTime external, KrvClockTime rate_num,
                                KrvClockTime rate_denom);
void krv_clock_get_calibration (KrvClock *clock, KrvClockTime *internal,
                                KrvClockTime *external, KrvClockTime *rate_num,
                                KrvClockTime *rate_denom);

gboolean krv_clock_set_master (KrvClock *clock, KrvClock *master);
/**
 * krv_clock_get_master:
 * @clock: a clock
 *
 * Gives the clock @clock follows.
 *
 * Returns: (transfer full) (nullable): a new reference to the master, or %NULL
 */
KrvClock *krv_clock_get_master (KrvClock *clock);
gboolean krv_clock_add_observation (KrvClock *clock, KrvClockTime slave,
                                    KrvClockTime master, gdouble *r_squared);

KrvClockTime krv_clock_get_internal_time (KrvClock *clock);
KrvClockTime krv_clock_adjust_unlocked (KrvClock *clock, KrvClockTime internal);
KrvClockTime krv_clock_unadjust_unlocked (KrvClock *clock, KrvClockTime external);

KrvClockID krv_clock_new_single_shot_id (KrvClock *clock, KrvClockTime time);
KrvClockID krv_clock_new_periodic_id (KrvClock *clock, KrvClockTime start_time,
                                      KrvClockTime interval);
gboolean krv_clock_single_shot_id_reinit (KrvClock *clock, KrvClockID id,
                                          KrvClockTime time);
gboolean krv_clock_periodic_id_reinit (KrvClock *clock, KrvClockID id,
                                       KrvClockTime start_time, KrvClockTime interval);

KrvClockID krv_clock_id_ref (KrvClockID id);
void krv_clock_id_unref (KrvClockID id);
gint krv_clock_id_compare_func (gconstpointer id1, gconstpointer id2);
KrvClockTime krv_clock_id_get_time (KrvClockID id);
/**
 * krv_clock_id_wait:
 * @id: a clock entry
 * @jitter: (out) (optional): how late (positive) or early the wake-up was
 *
 * Blocks until the time of @id comes or the entry is unscheduled. Not for the
 * application's main thread when the clock may stand still.
 *
 * Returns: how the wait ended
 */
KrvClockReturn krv_clock_id_wait (KrvClockID id, KrvClockTimeDiff *jitter);
/**
 * krv_clock_id_wait_async:
 * @id: a clock entry
 * @func: (scope forever) (closure user_data): the function to call
 * @user_data: data for @func
 *
 * Calls @func from the clock's thread when the time of @id comes (each period,
 * for a periodic entry), without blocking. The callback and its data are kept
 * until the process ends; krv_clock_id_wait_async_full() releases them.
 *
 * Returns: %KRV_CLOCK_OK when the wait was scheduled
 */
KrvClockReturn krv_clock_id_wait_async (KrvClockID id, KrvClockCallback func,
                                        gpointer user_data);
/**
 * krv_clock_id_wait_async_full:
 * @id: a clock entry
 * @func: (scope notified) (closure user_data) (destroy destroy_data): the
 *   function to call
 * @user_data: data for @func
 * @destroy_data: (nullable): releases @user_data
 *
 * Calls @func from the clock's thread when the time of @id comes (each period,
 * for a periodic entry), without blocking; @destroy_data releases @user_data
 * once the entry is done with.
 *
 * Returns: %KRV_CLOCK_OK when the wait was scheduled
 */
KrvClockReturn krv_clock_id_wait_async_full (KrvClockID id, KrvClockCallback func,
                                             gpointer user_data,
                                             GDestroyNotify destroy_data);
void krv_clock_id_unschedule (KrvClockID id);

KRV_END_DECLS

#endif /* __KRV_CLOCK_H__ */
