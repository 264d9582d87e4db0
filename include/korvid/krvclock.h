/* Korvid: clocks and clock times. */
#ifndef __KRV_CLOCK_H__
#define __KRV_CLOCK_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>

/* Supplies nanosecond time arithmetic and an abstract clock on which code can read the time or
   wait for it. A subclass provides the raw internal time and the waiting, and the calibration maps
   that raw time to the time callers see. A wait starts with an entry created for a single time or
   a periodic one, which is then waited on directly or with a callback, and can be unscheduled. A
   clock can also follow a master, using pairs of observed times to adjust its calibration. */
KRV_BEGIN_DECLS

/**
 * KrvClockTime:
 *
 * A time in nanoseconds; %KRV_CLOCK_TIME_NONE (all bits set) means no time.
 */
typedef guint64 KrvClockTime;
/**
 * KrvClockTimeDiff:
 *
 * A signed difference between two clock times, in nanoseconds.
 */
typedef gint64 KrvClockTimeDiff;

#define KRV_TYPE_CLOCK_TIME G_TYPE_UINT64
/**
 * KRV_CLOCK_TIME_NONE:
 *
 * The #KrvClockTime that stands for no time.
 */
#define KRV_CLOCK_TIME_NONE ((KrvClockTime) -1)
#define KRV_CLOCK_TIME_IS_VALID(time) (((KrvClockTime) (time)) != KRV_CLOCK_TIME_NONE)

/**
 * KRV_SECOND: (value 1000000000) (type gint64):
 *
 * One second as a #KrvClockTimeDiff.
 */
#define KRV_SECOND (G_USEC_PER_SEC * G_GINT64_CONSTANT (1000))
/**
 * KRV_MSECOND: (value 1000000) (type gint64):
 *
 * One millisecond as a #KrvClockTimeDiff.
 */
#define KRV_MSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000))
/**
 * KRV_USECOND: (value 1000) (type gint64):
 *
 * One microsecond as a #KrvClockTimeDiff.
 */
#define KRV_USECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000))
/**
 * KRV_NSECOND: (value 1) (type gint64):
 *
 * One nanosecond as a #KrvClockTimeDiff.
 */
#define KRV_NSECOND (KRV_SECOND / G_GINT64_CONSTANT (1000000000))

/* Integer division drops the remainder: 1999999999 ns gives 1 second. */
#define KRV_TIME_AS_SECONDS(time) ((time) / KRV_SECOND)
#define KRV_TIME_AS_MSECONDS(time) ((time) / G_GINT64_CONSTANT (1000000))
#define KRV_TIME_AS_USECONDS(time) ((time) / G_GINT64_CONSTANT (1000))
#define KRV_TIME_AS_NSECONDS(time) (time)
/* Start comes first, then end. With unsigned times s = 5 and e = 3 the subtraction wraps to 2^64 -
   2, and the cast turns that into -2. */
#define KRV_CLOCK_DIFF(s, e) (KrvClockTimeDiff) ((e) - (s))


/* For t = 1500000000, tv_sec becomes 1 and the remaining 500000000 ns become tv_usec = 500000.
   Nanoseconds below a whole microsecond are lost. t is evaluated twice, so it should have no side
   effects, and KRV_CLOCK_TIME_NONE is not treated specially. */
#define KRV_TIME_TO_TIMEVAL(t, tv)                                               \
  G_STMT_START {                                                                 \
    (tv).tv_sec = (glong) (((KrvClockTime) (t)) / KRV_SECOND);                   \
    (tv).tv_usec = (glong) ((((KrvClockTime) (t)) -                              \
                             ((KrvClockTime) (tv).tv_sec) * KRV_SECOND) / KRV_USECOND); \
  } G_STMT_END
/* The cast makes the multiplication 64-bit even where tv_sec is narrower. A timespec of 2 s and 5
   ns gives 2000000005. */
#define KRV_TIMESPEC_TO_TIME(ts) ((KrvClockTime) (ts).tv_sec * KRV_SECOND + (ts).tv_nsec * KRV_NSECOND)
/* tv_sec has to be set first, because the nanoseconds are what remains after subtracting it. */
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

/**
 * KrvClockID:
 *
 * The handle of a clock entry, an opaque reference-counted pointer (see
 * krv_clock_id_ref()).
 */
typedef gpointer KrvClockID;
typedef struct _KrvClockEntry KrvClockEntry;

/**
 * KrvClockCallback:
 * @clock: the clock
 * @time: the time the entry was due, or %KRV_CLOCK_TIME_NONE when the entry
 *   had no valid time
 * @id: the entry
 * @user_data: the data given with the callback
 *
 * Called by the clock, from its own thread, when an entry waited on with
 * krv_clock_id_wait_async() is due or unscheduled. It must not block.
 *
 * Returns: ignored
 */
typedef gboolean (*KrvClockCallback) (KrvClock *clock, KrvClockTime time, KrvClockID id,
                                      gpointer user_data);

/**
 * KrvClockReturn:
 * @KRV_CLOCK_OK: the entry was due and the wait ended on time
 * @KRV_CLOCK_EARLY: the entry was already due when the wait began
 * @KRV_CLOCK_UNSCHEDULED: the entry was unscheduled
 * @KRV_CLOCK_BUSY: the entry is already being waited on
 * @KRV_CLOCK_BADTIME: the entry has no valid time
 * @KRV_CLOCK_ERROR: an error, or a refused argument
 * @KRV_CLOCK_UNSUPPORTED: the clock cannot do this kind of wait
 * @KRV_CLOCK_DONE: the entry has been handled
 *
 * The result of a wait on a clock entry.
 */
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

/**
 * KrvClockEntryType:
 * @KRV_CLOCK_ENTRY_SINGLE: due once
 * @KRV_CLOCK_ENTRY_PERIODIC: due at its time and then at every interval
 *
 * The kind of a clock entry.
 */
typedef enum {
  KRV_CLOCK_ENTRY_SINGLE,
  KRV_CLOCK_ENTRY_PERIODIC
} KrvClockEntryType;

#define KRV_CLOCK_ENTRY(entry) ((KrvClockEntry *) (entry))
/* These accessors need a KrvClockEntry pointer. A KrvClockID is an untyped pointer, so pass it
   through KRV_CLOCK_ENTRY first. */
#define KRV_CLOCK_ENTRY_CLOCK(entry) ((entry)->clock)
#define KRV_CLOCK_ENTRY_TYPE(entry) ((entry)->type)
#define KRV_CLOCK_ENTRY_TIME(entry) ((entry)->time)
#define KRV_CLOCK_ENTRY_INTERVAL(entry) ((entry)->interval)
#define KRV_CLOCK_ENTRY_STATUS(entry) ((entry)->status)

/**
 * KrvClockEntry:
 * @refcount: the reference count
 * @clock: the clock the entry belongs to
 * @type: single or periodic
 * @time: the time the entry is due next
 * @interval: the period of a periodic entry
 * @status: the result of the last wait
 * @func: the callback of an asynchronous wait
 * @user_data: the data for @func
 * @destroy_data: frees @user_data when the entry is freed
 * @unscheduled: set when the entry was unscheduled
 * @woken_up: set when a waiter was woken
 *
 * What a #KrvClockID points to, for clock implementations.
 */
/* Locking: refcount, and status, change only atomically; the other fields
 * belong to whoever schedules the entry (see the clock implementation). */
struct _KrvClockEntry {
  gint refcount;
  /*< protected >*/
  KrvClock *clock;
  KrvClockEntryType type;
  KrvClockTime time;
  /* Has a meaning for periodic entries, as the step from one time to the next. */
  KrvClockTime interval;
  KrvClockReturn status;
  KrvClockCallback func;
  gpointer user_data;
  /* Releases user_data; it is supplied through krv_clock_id_wait_async_full. */
  GDestroyNotify destroy_data;
  gboolean unscheduled;
  gboolean woken_up;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvClockFlags:
 * @KRV_CLOCK_FLAG_CAN_DO_SINGLE_SYNC: the clock can block on a single entry
 * @KRV_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC: the clock can call back on a single
 *   entry
 * @KRV_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC: the clock can block on a periodic entry
 * @KRV_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC: the clock can call back on a periodic
 *   entry
 * @KRV_CLOCK_FLAG_CAN_SET_RESOLUTION: the resolution can be changed
 * @KRV_CLOCK_FLAG_CAN_SET_MASTER: the clock can be slaved to a master
 * @KRV_CLOCK_FLAG_LAST: the first flag free for subclasses
 *
 * What a clock can do, in its object flags.
 */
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
/* The caller must hold the object lock. g_cond_wait releases it while sleeping and takes it again
   before returning. Wakeups can be spurious, so wait in a loop that rechecks the condition. */
#define KRV_CLOCK_WAIT(clock) g_cond_wait (KRV_CLOCK_GET_COND (clock), KRV_OBJECT_GET_LOCK (clock))
/* end_time is an absolute g_get_monotonic_time value in microseconds, not a KrvClockTime. To wait
   at most 20 ms, pass the current monotonic time plus 20000. The result is FALSE once that time
   has passed. */
#define KRV_CLOCK_TIMED_WAIT(clock, end_time)                                    \
  g_cond_wait_until (KRV_CLOCK_GET_COND (clock), KRV_OBJECT_GET_LOCK (clock), (end_time))
/* Wakes all waiters, not just one, so each of them has to recheck its own condition. Change the
   state under the object lock before calling this, or a waiter can miss the change. */
#define KRV_CLOCK_BROADCAST(clock) g_cond_broadcast (KRV_CLOCK_GET_COND (clock))

/**
 * KrvClock:
 * @object: the parent object
 * @slave_lock: guards the slaving state
 * @internal_calibration: the internal time of the calibration point
 * @external_calibration: the external time of the calibration point
 * @rate_numerator: the numerator of the rate of external to internal time
 * @rate_denominator: the denominator of that rate
 * @last_time: the last time handed out, which later times never go below
 * @entries: (element-type gpointer): the entries waited on, for
 *   implementations
 * @entries_changed: signalled when @entries change
 *
 * A clock: a source of monotonically increasing time in nanoseconds, and the
 * entries that wait on it. The time handed out is the internal time of the
 * implementation mapped through the calibration; a clock may be slaved to a
 * master, whose time it then follows by regression over observations.
 */
/**
 * KrvClock:stats:
 *
 * Enable statistics (%FALSE by default; they are not gathered).
 */
/**
 * KrvClock:window-size:
 *
 * How many observations the regression of a slave clock is computed over
 * (2 to 1024, 32 by default).
 */
/**
 * KrvClock:window-threshold:
 *
 * How many observations are needed before the regression starts (2 to 1024,
 * 4 by default).
 */
/**
 * KrvClock:timeout:
 *
 * How often a slave clock samples its master, in nanoseconds
 * (%KRV_SECOND / 10 by default).
 */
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
  /* The internal and external points and the rate fraction form one mapping. Read or write the
     four values as a set, or an old point could be combined with a new rate. */
  KrvClockTime external_calibration;
  KrvClockTime rate_numerator;
  KrvClockTime rate_denominator;
  KrvClockTime last_time;
  GList *entries;
  /* The wait macros pair this condition with the object lock, so a subclass that uses them must
     guard its entries with that lock. */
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

/**
 * KrvClockClass:
 * @parent_class: the parent class
 * @change_resolution: sets a new resolution and returns the one the clock
 *   now has
 * @get_resolution: returns the accuracy of the clock
 * @get_internal_time: returns the internal time, before calibration
 * @wait: blocks until an entry is due or unscheduled
 * @wait_async: schedules an entry's callback
 * @unschedule: unschedules an entry, waking its waiter
 * @wait_jitter: as @wait, also giving how late (positive) or early the wait
 *   began
 *
 * The virtual functions of a clock implementation.
 */
struct _KrvClockClass {
  KrvObjectClass parent_class;

  /*< public >*/
  KrvClockTime (*change_resolution) (KrvClock *clock, KrvClockTime old_resolution,
                                     KrvClockTime new_resolution);
  KrvClockTime (*get_resolution) (KrvClock *clock);
  /* The raw time before calibration; krv_clock_get_time returns the calibrated one. */
  KrvClockTime (*get_internal_time) (KrvClock *clock);
  KrvClockReturn (*wait) (KrvClock *clock, KrvClockEntry *entry);
  KrvClockReturn (*wait_async) (KrvClock *clock, KrvClockEntry *entry);
  void (*unschedule) (KrvClock *clock, KrvClockEntry *entry);
  /* Like wait, but also reports through jitter, which is signed. */
  KrvClockReturn (*wait_jitter) (KrvClock *clock, KrvClockEntry *entry,
                                 KrvClockTimeDiff *jitter);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * krv_clock_get_type:
 *
 * The type of clocks.
 *
 * Returns: the #GType of #KrvClock
 */
GType krv_clock_get_type (void);

/**
 * krv_clock_set_resolution:
 * @clock: the clock
 * @resolution: the accuracy wanted, in nanoseconds, not 0
 *
 * Asks the clock for another accuracy; clocks that cannot change it keep theirs.
 *
 * Returns: the resolution the clock now has
 */
KrvClockTime krv_clock_set_resolution (KrvClock *clock, KrvClockTime resolution);
/**
 * krv_clock_get_resolution:
 * @clock: the clock
 *
 * Gives the accuracy of the clock.
 *
 * Returns: the resolution, in nanoseconds
 */
KrvClockTime krv_clock_get_resolution (KrvClock *clock);

/**
 * krv_clock_get_time:
 * @clock: the clock
 *
 * Gives the current time of the clock: its internal time through the
 * calibration, never below a time handed out before. Thread-safe.
 *
 * Returns: the time, or %KRV_CLOCK_TIME_NONE when the clock has none
 */
KrvClockTime krv_clock_get_time (KrvClock *clock);
/**
 * krv_clock_set_calibration:
 * @clock: the clock
 * @internal: an internal time
 * @external: the external time it maps to
 * @rate_num: the numerator of the rate of external to internal time
 * @rate_denom: the denominator of that rate, not 0
 *
 * Sets how internal time maps to the time krv_clock_get_time() gives:
 * `external + (time - internal) * rate_num / rate_denom`. Thread-safe.
 */
void krv_clock_set_calibration (KrvClock *clock, KrvClockTime internal,
                                KrvClockTime external, KrvClockTime rate_num,
                                KrvClockTime rate_denom);
/**
 * krv_clock_get_calibration:
 * @clock: the clock
 * @internal: (out) (optional): the internal time of the calibration
 * @external: (out) (optional): the external time it maps to
 * @rate_num: (out) (optional): the numerator of the rate
 * @rate_denom: (out) (optional): the denominator of the rate
 *
 * Reads the calibration, consistently even while another thread sets it.
 */
void krv_clock_get_calibration (KrvClock *clock, KrvClockTime *internal,
                                KrvClockTime *external, KrvClockTime *rate_num,
                                KrvClockTime *rate_denom);

/**
 * krv_clock_set_master:
 * @clock: the clock
 * @master: (nullable) (transfer none): the clock to follow, or %NULL to stop
 *
 * Slaves @clock to @master: it samples the master every KrvClock:timeout and
 * recalibrates to follow it. The clock keeps a reference to @master.
 *
 * Returns: %FALSE when @clock cannot be slaved
 */
gboolean krv_clock_set_master (KrvClock *clock, KrvClock *master);
/**
 * krv_clock_get_master:
 * @clock: the clock
 *
 * Gives the clock @clock follows.
 *
 * Returns: (transfer full) (nullable): a new reference to the master, or %NULL when
 *   there is none
 */
KrvClock *krv_clock_get_master (KrvClock *clock);
/**
 * krv_clock_add_observation:
 * @clock: the clock
 * @slave: a time of @clock
 * @master: the time of the master at the same moment
 * @r_squared: (out): the fit of the regression, from 0 to 1
 *
 * Adds a pair of simultaneous times to the window and, once the window holds
 * enough, recalibrates @clock to follow the master.
 *
 * Returns: %TRUE when the clock was recalibrated (@r_squared is then set)
 */
gboolean krv_clock_add_observation (KrvClock *clock, KrvClockTime slave,
                                    KrvClockTime master, gdouble *r_squared);

/**
 * krv_clock_get_internal_time:
 * @clock: the clock
 *
 * Gives the time of the implementation, before calibration.
 *
 * Returns: the internal time
 */
KrvClockTime krv_clock_get_internal_time (KrvClock *clock);
/**
 * krv_clock_adjust_unlocked:
 * @clock: the clock, whose object lock the caller holds
 * @internal: an internal time
 *
 * Maps an internal time through the calibration.
 *
 * Returns: the external time
 */
KrvClockTime krv_clock_adjust_unlocked (KrvClock *clock, KrvClockTime internal);
/**
 * krv_clock_unadjust_unlocked:
 * @clock: the clock, whose object lock the caller holds
 * @external: an external time
 *
 * Maps an external time back to internal time.
 *
 * Returns: the internal time
 */
KrvClockTime krv_clock_unadjust_unlocked (KrvClock *clock, KrvClockTime external);

/**
 * krv_clock_new_single_shot_id:
 * @clock: the clock
 * @time: when the entry is due
 *
 * Creates an entry due once at @time.
 *
 * Returns: (transfer full): the entry; drop it with krv_clock_id_unref()
 */
KrvClockID krv_clock_new_single_shot_id (KrvClock *clock, KrvClockTime time);
/**
 * krv_clock_new_periodic_id:
 * @clock: the clock
 * @start_time: when the entry is first due
 * @interval: the period, not 0
 *
 * Creates an entry due at @start_time and then every @interval.
 *
 * Returns: (transfer full): the entry; drop it with krv_clock_id_unref()
 */
KrvClockID krv_clock_new_periodic_id (KrvClock *clock, KrvClockTime start_time,
                                      KrvClockTime interval);
/**
 * krv_clock_single_shot_id_reinit:
 * @clock: the clock
 * @id: an entry of @clock that is not being waited on
 * @time: when the entry is due
 *
 * Reuses an entry as a single one due at @time.
 *
 * Returns: %TRUE when the entry was reset
 */
gboolean krv_clock_single_shot_id_reinit (KrvClock *clock, KrvClockID id,
                                          KrvClockTime time);
/**
 * krv_clock_periodic_id_reinit:
 * @clock: the clock
 * @id: an entry of @clock that is not being waited on
 * @start_time: when the entry is first due
 * @interval: the period, not 0
 *
 * Reuses an entry as a periodic one.
 *
 * Returns: %TRUE when the entry was reset
 */
gboolean krv_clock_periodic_id_reinit (KrvClock *clock, KrvClockID id,
                                       KrvClockTime start_time, KrvClockTime interval);

/**
 * krv_clock_id_ref:
 * @id: the entry
 *
 * Takes a reference to an entry.
 *
 * Returns: (transfer full): @id
 */
KrvClockID krv_clock_id_ref (KrvClockID id);
/**
 * krv_clock_id_unref:
 * @id: (transfer full): the entry
 *
 * Drops a reference to an entry; the last one frees it, calling its
 * destroy notify.
 */
void krv_clock_id_unref (KrvClockID id);
/**
 * krv_clock_id_compare_func:
 * @id1: an entry
 * @id2: another entry
 *
 * Orders entries by the time they are due, for sorted lists.
 *
 * Returns: negative, 0 or positive as @id1 is due before, with or after @id2
 */
gint krv_clock_id_compare_func (gconstpointer id1, gconstpointer id2);
/**
 * krv_clock_id_get_time:
 * @id: the entry
 *
 * Gives when the entry is due next.
 *
 * Returns: the time
 */
KrvClockTime krv_clock_id_get_time (KrvClockID id);
/**
 * krv_clock_id_wait:
 * @id: the entry
 * @jitter: (out) (optional): how late (positive) or early (negative) the
 *   wait began
 *
 * Blocks until the entry is due or unscheduled; a periodic entry then moves
 * to its next time. Blocks: call it from a streaming thread, not from the
 * main loop.
 *
 * Returns: %KRV_CLOCK_OK, %KRV_CLOCK_EARLY when the entry was already due,
 *   %KRV_CLOCK_UNSCHEDULED, %KRV_CLOCK_BADTIME for an entry without time, or
 *   %KRV_CLOCK_UNSUPPORTED
 */
KrvClockReturn krv_clock_id_wait (KrvClockID id, KrvClockTimeDiff *jitter);
/**
 * krv_clock_id_wait_async:
 * @id: the entry
 * @func: (scope async) (closure user_data): called when the entry is due
 * @user_data: data for @func
 *
 * Schedules @func to be called from the clock's thread when the entry is due
 * (for a periodic entry, each time). Returns at once.
 *
 * Returns: %KRV_CLOCK_OK when scheduled, %KRV_CLOCK_BADTIME (after calling @func
 *   with %KRV_CLOCK_TIME_NONE) for an entry without time, or
 *   %KRV_CLOCK_UNSUPPORTED
 */
KrvClockReturn krv_clock_id_wait_async (KrvClockID id, KrvClockCallback func,
                                        gpointer user_data);
/**
 * krv_clock_id_wait_async_full:
 * @id: the entry
 * @func: (scope notified) (closure user_data) (destroy destroy_data): called
 *   when the entry is due
 * @user_data: data for @func
 * @destroy_data: (nullable): frees @user_data when the entry is freed
 *
 * Schedules @func as krv_clock_id_wait_async() does; @destroy_data is called
 * when the entry is freed. When the wait is refused (%KRV_CLOCK_BADTIME,
 * %KRV_CLOCK_UNSUPPORTED) @destroy_data is not kept, so the caller still owns
 * @user_data.
 *
 * Returns: as krv_clock_id_wait_async()
 */
KrvClockReturn krv_clock_id_wait_async_full (KrvClockID id, KrvClockCallback func,
                                             gpointer user_data,
                                             GDestroyNotify destroy_data);
/**
 * krv_clock_id_unschedule:
 * @id: the entry
 *
 * Cancels a wait on the entry: a blocked krv_clock_id_wait() returns
 * %KRV_CLOCK_UNSCHEDULED and an asynchronous callback is no longer due. An
 * unscheduled entry cannot be waited on again.
 */
void krv_clock_id_unschedule (KrvClockID id);

KRV_END_DECLS

#endif /* __KRV_CLOCK_H__ */
