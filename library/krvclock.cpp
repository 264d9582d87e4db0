/* The abstract clock: calibration of an internal time source, clock entries,
 * and slaving to a master clock by linear regression. */
#include "krv-private.h"

#include <korvid/krvclock.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvtrace.h>
#include <korvid/krvutils.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_CLOCK

/* The sequence counters of the calibration: a writer bumps pre_count before
 * and post_count after writing, under the object lock; a reader that sees
 * them differ retries. */
struct _KrvClockPrivate {
  // Equal while no writer is active. One write takes the pair from 0 and 0 to 1 and 0, then to 1
  // and 1, so a reader that began with post_count 0 and ends with pre_count 1 has overlapped a
  // write.
  gint pre_count;
  gint post_count;
};

enum {
  PROP_0,
  PROP_STATS,
  PROP_WINDOW_SIZE,
  PROP_WINDOW_THRESHOLD,
  PROP_TIMEOUT
};

// Used both as the param spec defaults and by krv_clock_init, which have to agree, since
// installing a property does not set its field. At a tenth of a second per sample, 32 samples span
// about three seconds.
#define DEFAULT_STATS FALSE
#define DEFAULT_WINDOW_SIZE 32
#define DEFAULT_WINDOW_THRESHOLD 4
#define DEFAULT_TIMEOUT (KRV_SECOND / 10)

/* The calibration fields are read without the lock while a writer may be
 * active. Acquire loads and release stores order them against the counters
 * without fences: a reader that sees any new value also sees the writer's
 * pre_count bump and retries. On x86-64 all of these are plain moves. */
static inline KrvClockTime
load_time (const KrvClockTime *p)
{
  return __atomic_load_n (p, __ATOMIC_ACQUIRE);
}

static inline void
store_time (KrvClockTime *p, KrvClockTime v)
{
  __atomic_store_n (p, v, __ATOMIC_RELEASE);
}

// Opens a read. post_count is read first and pre_count last, the reverse of the writer's order, so
// a write that overlaps the reads leaves the two values different.
static inline gint
read_post (KrvClockPrivate *priv)
{
  return __atomic_load_n (&priv->post_count, __ATOMIC_ACQUIRE);
}

// Closes a read: TRUE means that no write began or was in progress since read_post, so the values
// loaded between the two belong to one calibration.
static inline gboolean
read_done (KrvClockPrivate *priv, gint post)
{
  return __atomic_load_n (&priv->pre_count, __ATOMIC_ACQUIRE) == post;
}

/* A writer is active: wait for it by taking its lock once. */
static inline void
wait_for_writer (KrvClock *clock)
{
  // krv_clock_set_calibration holds this lock from before the first counter bump until after the
  // second, so getting it means that writer has finished. The reader sleeps here instead of
  // spinning.
  KRV_OBJECT_LOCK (clock);
  KRV_OBJECT_UNLOCK (clock);
}

static void krv_clock_dispose (GObject *object);
static void krv_clock_finalize (GObject *object);
static void krv_clock_set_property (GObject *object, guint prop_id, const GValue *value,
                                    GParamSpec *pspec);
static void krv_clock_get_property (GObject *object, guint prop_id, GValue *value,
                                    GParamSpec *pspec);

// Also defines krv_clock_parent_class, used to chain up, and krv_clock_get_instance_private, used
// in krv_clock_init.
G_DEFINE_TYPE_WITH_PRIVATE (KrvClock, krv_clock, KRV_TYPE_OBJECT)

static KrvAllocTrace *_krv_clock_entry_trace;

static void
krv_clock_class_init (KrvClockClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  // Registered here because class_init runs before the first clock exists, and so before an entry
  // can be created for one.
  _krv_clock_entry_trace = _krv_alloc_trace_register ("KrvClockEntry");

  gobject_class->dispose = krv_clock_dispose;
  gobject_class->finalize = krv_clock_finalize;
  gobject_class->set_property = krv_clock_set_property;
  gobject_class->get_property = krv_clock_get_property;

  g_object_class_install_property (gobject_class, PROP_STATS,
      g_param_spec_boolean ("stats", "Stats", "Enable clock stats (unimplemented)",
          DEFAULT_STATS, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_WINDOW_SIZE,
      g_param_spec_int ("window-size", "Window size",
          "The size of the window used to calculate rate and offset", 2, 1024,
          DEFAULT_WINDOW_SIZE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_WINDOW_THRESHOLD,
      g_param_spec_int ("window-threshold", "Window threshold",
          "The threshold to start calculating rate and offset", 2, 1024,
          DEFAULT_WINDOW_THRESHOLD,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_TIMEOUT,
      g_param_spec_uint64 ("timeout", "Timeout",
          "The amount of time, in nanoseconds, to sample master and slave clocks", 0,
          G_MAXUINT64, DEFAULT_TIMEOUT,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
krv_clock_init (KrvClock *clock)
{
  clock->last_time = 0;
  clock->entries = NULL;
  g_cond_init (&clock->entries_changed);
  clock->stats = FALSE;

  // The identity calibration: with both bases 0 and a rate of 1/1, the adjusted time equals the
  // internal time until a calibration is set.
  clock->internal_calibration = 0;
  clock->external_calibration = 0;
  clock->rate_numerator = 1;
  clock->rate_denominator = 1;

  g_mutex_init (&clock->slave_lock);
  clock->window_size = DEFAULT_WINDOW_SIZE;
  clock->window_threshold = DEFAULT_WINDOW_THRESHOLD;
  clock->filling = TRUE;
  clock->time_index = 0;
  clock->timeout = DEFAULT_TIMEOUT;
  // Four slots per sample: 0 is the slave time and 2 the master time, while 1 and 3 are scratch
  // space where the regression puts their offsets from the window minimum.
  clock->times = g_new0 (KrvClockTime, 4 * clock->window_size);

  clock->priv = (KrvClockPrivate *) krv_clock_get_instance_private (clock);
  clock->priv->pre_count = 0;
  clock->priv->post_count = 0;
}

static void
krv_clock_dispose (GObject *object)
{
  KrvClock *clock = KRV_CLOCK (object);

  KRV_OBJECT_LOCK (clock);
  // GObject may run dispose more than once. Stealing the pointer leaves NULL behind, so a second
  // run has nothing to release.
  KrvClock *master = (KrvClock *) g_steal_pointer (&clock->master);
  KRV_OBJECT_UNLOCK (clock);
  // Released outside the lock, because dropping the last reference would run the master's own
  // teardown.
  g_clear_pointer (&master, krv_object_unref);

  G_OBJECT_CLASS (krv_clock_parent_class)->dispose (object);
}

/* Stops sampling the master. Called with slave_lock held. */
static void
drop_slave_entry_unlocked (KrvClock *clock)
{
  // Unscheduling alone keeps the reference, so it is dropped separately. Clearing the pointer
  // makes a second call do nothing.
  if (clock->clockid) {
    krv_clock_id_unschedule (clock->clockid);
    g_clear_pointer (&clock->clockid, krv_clock_id_unref);
  }
}

static void
krv_clock_finalize (GObject *object)
{
  KrvClock *clock = KRV_CLOCK (object);

  g_mutex_lock (&clock->slave_lock);
  drop_slave_entry_unlocked (clock);
  g_clear_pointer (&clock->times, g_free);
  // Unlocked before g_mutex_clear, which must not be given a locked mutex.
  g_mutex_unlock (&clock->slave_lock);

  g_cond_clear (&clock->entries_changed);
  g_mutex_clear (&clock->slave_lock);

  G_OBJECT_CLASS (krv_clock_parent_class)->finalize (object);
}

static void
krv_clock_set_property (GObject *object, guint prop_id, const GValue *value,
                        GParamSpec *pspec)
{
  KrvClock *clock = KRV_CLOCK (object);

  switch (prop_id) {
    case PROP_STATS:
      KRV_OBJECT_LOCK (clock);
      clock->stats = g_value_get_boolean (value);
      KRV_OBJECT_UNLOCK (clock);
      break;
    case PROP_WINDOW_SIZE: {
      krv::MutexLock guard (&clock->slave_lock);
      clock->window_size = g_value_get_int (value);
      // Keeps the threshold within the window, as samples are never counted past its size. The
      // reduction lasts: going from 32 to 3 lowers a threshold of 4 to 3, and going back to 32
      // leaves it at 3.
      clock->window_threshold = MIN (clock->window_threshold, clock->window_size);
      // g_renew does not clear added slots. That does no harm, because filling restarts at index 0
      // and the regression reads only slots written since.
      clock->times = (KrvClockTime *) g_renew (KrvClockTime, clock->times,
                                               4 * clock->window_size);
      /* the window starts filling anew */
      clock->filling = TRUE;
      clock->time_index = 0;
      break;
    }
    case PROP_WINDOW_THRESHOLD: {
      krv::MutexLock guard (&clock->slave_lock);
      // Capped at the window size instead of refused, so reading the property back may give less
      // than was set.
      clock->window_threshold = MIN (g_value_get_int (value), clock->window_size);
      break;
    }
    case PROP_TIMEOUT: {
      krv::MutexLock guard (&clock->slave_lock);
      // Read only when krv_clock_set_master creates the sampling entry, so a new value leaves an
      // entry that is already running at its old period.
      clock->timeout = g_value_get_uint64 (value);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_clock_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvClock *clock = KRV_CLOCK (object);

  switch (prop_id) {
    case PROP_STATS:
      KRV_OBJECT_LOCK (clock);
      g_value_set_boolean (value, clock->stats);
      KRV_OBJECT_UNLOCK (clock);
      break;
    case PROP_WINDOW_SIZE: {
      krv::MutexLock guard (&clock->slave_lock);
      g_value_set_int (value, clock->window_size);
      break;
    }
    case PROP_WINDOW_THRESHOLD: {
      krv::MutexLock guard (&clock->slave_lock);
      g_value_set_int (value, clock->window_threshold);
      break;
    }
    case PROP_TIMEOUT: {
      krv::MutexLock guard (&clock->slave_lock);
      g_value_set_uint64 (value, clock->timeout);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- entries ---- */

static KrvClockID
krv_clock_entry_new (KrvClock *clock, KrvClockTime time, KrvClockTime interval,
                     KrvClockEntryType type)
{
  KrvClockEntry *entry = g_slice_new0 (KrvClockEntry);
  krv_alloc_trace_new (_krv_clock_entry_trace, entry);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "created entry %p, time %" KRV_TIME_FORMAT,
                        entry, KRV_TIME_ARGS (time));
  // The single reference belongs to the caller, who ends it with krv_clock_id_unref.
  entry->refcount = 1;
  // A plain pointer with no reference taken, so the clock has to outlive the entry's use.
  entry->clock = clock;
  entry->type = type;
  entry->time = time;
  entry->interval = interval;
  entry->status = KRV_CLOCK_OK;
  entry->func = NULL;
  entry->user_data = NULL;
  entry->destroy_data = NULL;
  entry->unscheduled = FALSE;
  entry->woken_up = FALSE;
  return (KrvClockID) entry;
}

/* Named so that its checks report this function. */
static gboolean
krv_clock_entry_reinit (KrvClock *clock, KrvClockEntry *entry, KrvClockTime time,
                        KrvClockTime interval, KrvClockEntryType type)
{
  // A busy entry is being waited on, and changing its time or type would pull them from under the
  // waiter. It has to be unscheduled or finished first.
  krv_return_val_if_fail (entry->status != KRV_CLOCK_BUSY, FALSE);
  krv_return_val_if_fail (entry->clock == clock, FALSE);

  // The reference count, callback, user data and destroy function keep their values; only the
  // schedule and the state flags start anew.
  entry->type = type;
  entry->time = time;
  entry->interval = interval;
  entry->status = KRV_CLOCK_OK;
  entry->unscheduled = FALSE;
  entry->woken_up = FALSE;
  return TRUE;
}

KrvClockID
krv_clock_new_single_shot_id (KrvClock *clock, KrvClockTime time)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), NULL);
  // The time is not checked here: an invalid one still gives an entry, and the wait functions then
  // answer KRV_CLOCK_BADTIME. With no interval, KRV_CLOCK_TIME_NONE fills that field.
  return krv_clock_entry_new (clock, time, KRV_CLOCK_TIME_NONE, KRV_CLOCK_ENTRY_SINGLE);
}

KrvClockID
krv_clock_new_periodic_id (KrvClock *clock, KrvClockTime start_time, KrvClockTime interval)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), NULL);
  krv_return_val_if_fail (KRV_CLOCK_TIME_IS_VALID (start_time), NULL);
  // An interval of 0 would never move the entry forward. krv_clock_periodic_id_reinit applies the
  // same checks, so a reused entry keeps the same rules.
  krv_return_val_if_fail (interval != 0, NULL);
  krv_return_val_if_fail (KRV_CLOCK_TIME_IS_VALID (interval), NULL);
  return krv_clock_entry_new (clock, start_time, interval, KRV_CLOCK_ENTRY_PERIODIC);
}

gboolean
krv_clock_single_shot_id_reinit (KrvClock *clock, KrvClockID id, KrvClockTime time)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), FALSE);
  krv_return_val_if_fail (id != NULL, FALSE);
  return krv_clock_entry_reinit (clock, (KrvClockEntry *) id, time, KRV_CLOCK_TIME_NONE,
                                 KRV_CLOCK_ENTRY_SINGLE);
}

gboolean
krv_clock_periodic_id_reinit (KrvClock *clock, KrvClockID id, KrvClockTime start_time,
                              KrvClockTime interval)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), FALSE);
  krv_return_val_if_fail (id != NULL, FALSE);
  krv_return_val_if_fail (KRV_CLOCK_TIME_IS_VALID (start_time), FALSE);
  krv_return_val_if_fail (interval != 0, FALSE);
  krv_return_val_if_fail (KRV_CLOCK_TIME_IS_VALID (interval), FALSE);
  return krv_clock_entry_reinit (clock, (KrvClockEntry *) id, start_time, interval,
                                 KRV_CLOCK_ENTRY_PERIODIC);
}

KrvClockID
krv_clock_id_ref (KrvClockID id)
{
  krv_return_val_if_fail (id != NULL, NULL);
  g_atomic_int_inc (&((KrvClockEntry *) id)->refcount);
  return id;
}

void
krv_clock_id_unref (KrvClockID id)
{
  krv_return_if_fail (id != NULL);
  KrvClockEntry *entry = (KrvClockEntry *) id;
  if (g_atomic_int_dec_and_test (&entry->refcount)) {
    KRV_CAT_DEBUG (KRV_CAT_CLOCK, "freed entry %p", entry);
    // Runs once, with the last reference, and before the entry is freed because user_data is read
    // from it. This is how a slave's sampling entry gives back its reference on the slave.
    if (entry->destroy_data)
      entry->destroy_data (entry->user_data);
    krv_alloc_trace_free (_krv_clock_entry_trace, entry);
    g_slice_free (KrvClockEntry, entry);
  }
}

// Sorts entries by ascending time; entries with equal times compare as 0 even when they are
// different entries. The times are compared rather than subtracted, because a 64-bit difference
// does not fit in a gint: a difference of exactly 2^32 would be cut to 0.
gint
krv_clock_id_compare_func (gconstpointer id1, gconstpointer id2)
{
  const KrvClockEntry *a = (const KrvClockEntry *) id1;
  const KrvClockEntry *b = (const KrvClockEntry *) id2;
  if (a->time > b->time)
    return 1;
  if (a->time < b->time)
    return -1;
  return 0;
}

KrvClockTime
krv_clock_id_get_time (KrvClockID id)
{
  krv_return_val_if_fail (id != NULL, KRV_CLOCK_TIME_NONE);
  return ((KrvClockEntry *) id)->time;
}

// Waits through the class's wait_jitter hook if there is one, otherwise through wait. A bad time
// or a class with neither hook returns early, leaving *jitter and the entry's time as they were.
KrvClockReturn
krv_clock_id_wait (KrvClockID id, KrvClockTimeDiff *jitter)
{
  krv_return_val_if_fail (id != NULL, KRV_CLOCK_ERROR);

  KrvClockEntry *entry = (KrvClockEntry *) id;
  KrvClockTime requested = entry->time;
  KrvClock *clock = entry->clock;

  if (G_UNLIKELY (!KRV_CLOCK_TIME_IS_VALID (requested))) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "invalid time requested, returning _BADTIME");
    return KRV_CLOCK_BADTIME;
  }

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "waiting on clock entry %p", id);

  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  KrvClockReturn res;
  if (cclass->wait_jitter) {
    res = cclass->wait_jitter (clock, entry, jitter);
  } else if (cclass->wait) {
    // The plain wait hook reports no jitter, so it is measured here, before the wait, from the
    // requested time and the current time.
    if (jitter)
      *jitter = KRV_CLOCK_DIFF (requested, krv_clock_get_time (clock));
    res = cclass->wait (clock, entry);
  } else {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "clock wait is not supported");
    return KRV_CLOCK_UNSUPPORTED;
  }

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "done waiting entry %p, res: %d", id, res);

  if (entry->type == KRV_CLOCK_ENTRY_PERIODIC)
    entry->time = requested + entry->interval;

  return res;
}

KrvClockReturn
krv_clock_id_wait_async_full (KrvClockID id, KrvClockCallback func, gpointer user_data,
                              GDestroyNotify destroy_data)
{
  krv_return_val_if_fail (id != NULL, KRV_CLOCK_ERROR);
  krv_return_val_if_fail (func != NULL, KRV_CLOCK_ERROR);

  KrvClockEntry *entry = (KrvClockEntry *) id;
  KrvClock *clock = entry->clock;

  if (G_UNLIKELY (!KRV_CLOCK_TIME_IS_VALID (entry->time))) {
    // The callback is called at once on the calling thread, with KRV_CLOCK_TIME_NONE. A caller
    // that holds a lock the callback needs must therefore make sure the time is valid.
    func (clock, KRV_CLOCK_TIME_NONE, id, user_data);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "invalid time requested, returning _BADTIME");
    return KRV_CLOCK_BADTIME;
  }

  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  // Here, as with a bad time, nothing has been stored in the entry, so destroy_data will not run
  // and the caller still has to release user_data.
  if (cclass->wait_async == NULL) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "clock wait is not supported");
    return KRV_CLOCK_UNSUPPORTED;
  }

  // Filled in before the hook runs, since an implementation may fire the entry as soon as it
  // receives it. From here on the last krv_clock_id_unref runs destroy_data on user_data.
  entry->func = func;
  entry->user_data = user_data;
  entry->destroy_data = destroy_data;
  return cclass->wait_async (clock, entry);
}

KrvClockReturn
krv_clock_id_wait_async (KrvClockID id, KrvClockCallback func, gpointer user_data)
{
  return krv_clock_id_wait_async_full (id, func, user_data, NULL);
}

// Hands the entry to the class and leaves the caller's reference in place. Without an unschedule
// hook it does nothing.
void
krv_clock_id_unschedule (KrvClockID id)
{
  krv_return_if_fail (id != NULL);
  KrvClockEntry *entry = (KrvClockEntry *) id;
  KrvClock *clock = entry->clock;
  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  if (cclass->unschedule)
    cclass->unschedule (clock, entry);
}

/* ---- resolution ---- */

KrvClockTime
krv_clock_set_resolution (KrvClock *clock, KrvClockTime resolution)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), 0);
  krv_return_val_if_fail (resolution != 0, 0);

  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  // The class may settle on another resolution than the one asked for, so its answer is stored and
  // returned. Without the hook the request is ignored and the stored value comes back.
  if (cclass->change_resolution)
    clock->resolution = cclass->change_resolution (clock, clock->resolution, resolution);
  return clock->resolution;
}

KrvClockTime
krv_clock_get_resolution (KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), 0);

  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  if (cclass->get_resolution)
    return cclass->get_resolution (clock);
  // The finest step the time type can express, used when the class does not report its own.
  return 1;
}

/* ---- time and calibration ---- */

/* The calibration applied without the clamp to last_time. */
static KrvClockTime
adjust_unclamped (KrvClock *clock, KrvClockTime internal)
{
  // Computes external + (internal - base) * num / denom. With base 400, external 5000 and rate
  // 3/2, an internal time of 1000 gives 600 * 3/2 + 5000 = 5900.
  KrvClockTime cinternal = load_time (&clock->internal_calibration);
  KrvClockTime cexternal = load_time (&clock->external_calibration);
  KrvClockTime cnum = load_time (&clock->rate_numerator);
  KrvClockTime cdenom = load_time (&clock->rate_denominator);

  if (G_UNLIKELY (cdenom == 0))
    cnum = cdenom = 1;

  KrvClockTime ret;
  if (G_LIKELY (internal >= cinternal)) {
    ret = internal - cinternal;
    if (cnum != cdenom)
      ret = krv_util_uint64_scale (ret, cnum, cdenom);
    ret += cexternal;
  } else {
    // Times are unsigned, so a reading before the base is measured backwards and subtracted,
    // stopping at 0. With the same calibration, an internal time of 200 gives 5000 - 300 = 4700.
    ret = cinternal - internal;
    if (cnum != cdenom)
      ret = krv_util_uint64_scale (ret, cnum, cdenom);
    ret = cexternal > ret ? cexternal - ret : 0;
  }
  return ret;
}

/* Never runs backwards, whatever the calibration did. */
static KrvClockTime
clamp_to_last_time (KrvClock *clock, KrvClockTime ret)
{
  // Remembers the highest time handed out. If a new calibration maps the present to 90 after 100
  // was returned, callers keep getting 100 until the adjusted time passes it.
  KrvClockTime last = __atomic_load_n (&clock->last_time, __ATOMIC_RELAXED);
  if (ret < last)
    ret = last;
  else
    __atomic_store_n (&clock->last_time, ret, __ATOMIC_RELAXED);
  return ret;
}

// Does not look at the sequence counters, so the caller has to keep writers out, for example by
// holding the object lock; krv_clock_get_time does its own checking instead. The result may raise
// last_time.
KrvClockTime
krv_clock_adjust_unlocked (KrvClock *clock, KrvClockTime internal)
{
  return clamp_to_last_time (clock, adjust_unclamped (clock, internal));
}

// The inverse of the adjustment, with the rate turned over. With base 400, external 5000 and rate
// 3/2, an external time of 5900 gives 900 * 2/3 + 400 = 1000. It neither reads nor changes
// last_time, so a time that was clamped does not map back to the reading it came from. As with
// krv_clock_adjust_unlocked, writers must be kept out.
KrvClockTime
krv_clock_unadjust_unlocked (KrvClock *clock, KrvClockTime external)
{
  KrvClockTime cinternal = load_time (&clock->internal_calibration);
  KrvClockTime cexternal = load_time (&clock->external_calibration);
  KrvClockTime cnum = load_time (&clock->rate_numerator);
  KrvClockTime cdenom = load_time (&clock->rate_denominator);

  // krv_clock_set_calibration accepts a numerator of 0, and here the numerator is the divisor.
  if (G_UNLIKELY (cnum == 0))
    cnum = cdenom = 1;

  KrvClockTime ret;
  if (G_LIKELY (external >= cexternal)) {
    ret = external - cexternal;
    if (cnum != cdenom)
      ret = krv_util_uint64_scale (ret, cdenom, cnum);
    ret += cinternal;
  } else {
    ret = cexternal - external;
    if (cnum != cdenom)
      ret = krv_util_uint64_scale (ret, cdenom, cnum);
    // An external time that would fall before internal time 0 gives 0 instead of wrapping around.
    ret = cinternal > ret ? cinternal - ret : 0;
  }
  return ret;
}

/* The internal time of a clock already checked; get_time calls it once per
 * reading, so it skips a second type check. */
static inline KrvClockTime
internal_time_unchecked (KrvClock *clock)
{
  KrvClockClass *cclass = KRV_CLOCK_GET_CLASS (clock);
  if (G_UNLIKELY (cclass->get_internal_time == NULL)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "internal time not supported, return 0");
    return 0;
  }
  KrvClockTime ret = cclass->get_internal_time (clock);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "internal time %" KRV_TIME_FORMAT,
                        KRV_TIME_ARGS (ret));
  return ret;
}

// The raw reading, with neither calibration nor clamp. It is what the slave callback samples, and
// it is 0 for a class without the hook.
KrvClockTime
krv_clock_get_internal_time (KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), KRV_CLOCK_TIME_NONE);
  return internal_time_unchecked (clock);
}

KrvClockTime
krv_clock_get_time (KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), KRV_CLOCK_TIME_NONE);

  KrvClockTime ret;
  for (;;) {
    /* a reading taken while the calibration changes is taken again, with a
     * fresh internal time */
    ret = internal_time_unchecked (clock);
    // Taken before the calibration is read, and compared after it by read_done. adjust_unclamped
    // makes no check of its own.
    gint seq = read_post (clock->priv);
    ret = adjust_unclamped (clock, ret);
    if (G_LIKELY (read_done (clock->priv, seq)))
      break;
    wait_for_writer (clock);
  }
  /* only a reading of one whole calibration may raise last_time: a torn one
   * could push it arbitrarily far ahead and hold the clock there */
  ret = clamp_to_last_time (clock, ret);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "adjusted time %" KRV_TIME_FORMAT,
                        KRV_TIME_ARGS (ret));
  return ret;
}

void
krv_clock_set_calibration (KrvClock *clock, KrvClockTime internal, KrvClockTime external,
                           KrvClockTime rate_num, KrvClockTime rate_denom)
{
  krv_return_if_fail (KRV_IS_CLOCK (clock));
  // KRV_CLOCK_TIME_NONE is refused as either part of the rate, and 0 as the denominator, so these
  // checks fail before the counters move and readers keep the old calibration.
  krv_return_if_fail (rate_num != KRV_CLOCK_TIME_NONE);
  krv_return_if_fail (rate_denom > 0 && rate_denom != KRV_CLOCK_TIME_NONE);

  KRV_OBJECT_LOCK (clock);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock,
      "internal %" KRV_TIME_FORMAT " external %" KRV_TIME_FORMAT " %" G_GUINT64_FORMAT "/%"
      G_GUINT64_FORMAT " = %f", KRV_TIME_ARGS (internal), KRV_TIME_ARGS (external),
      rate_num, rate_denom, (gdouble) rate_num / (gdouble) rate_denom);

  // The order matters. Bumped after the stores, pre_count could still look unchanged to a reader
  // that had already picked up a new field. The object lock keeps two writers from mixing their
  // bumps and fields.
  g_atomic_int_inc (&clock->priv->pre_count);
  store_time (&clock->internal_calibration, internal);
  store_time (&clock->external_calibration, external);
  store_time (&clock->rate_numerator, rate_num);
  store_time (&clock->rate_denominator, rate_denom);
  // Makes the counters equal again, so readers that start from here accept the new values.
  g_atomic_int_inc (&clock->priv->post_count);
  KRV_OBJECT_UNLOCK (clock);
}

void
krv_clock_get_calibration (KrvClock *clock, KrvClockTime *internal, KrvClockTime *external,
                           KrvClockTime *rate_num, KrvClockTime *rate_denom)
{
  krv_return_if_fail (KRV_IS_CLOCK (clock));

  // Collected in locals and copied out only after the check, so the caller never sees a mix of two
  // calibrations. Each output pointer may be NULL.
  KrvClockTime i, e, n, d;
  for (;;) {
    gint seq = read_post (clock->priv);
    i = load_time (&clock->internal_calibration);
    e = load_time (&clock->external_calibration);
    n = load_time (&clock->rate_numerator);
    d = load_time (&clock->rate_denominator);
    if (G_LIKELY (read_done (clock->priv, seq)))
      break;
    wait_for_writer (clock);
  }
  if (internal)
    *internal = i;
  if (external)
    *external = e;
  if (rate_num)
    *rate_num = n;
  if (rate_denom)
    *rate_denom = d;
}

/* ---- master and slave ---- */

/* Runs on the master's clock thread once per period; user_data is the slave. */
static gboolean
krv_clock_slave_callback (KrvClock *master, KrvClockTime time, KrvClockID id,
                          gpointer user_data)
{
  (void) time;
  (void) id;
  KrvClock *clock = KRV_CLOCK_CAST (user_data);
  // The slave's internal time is sampled, not its adjusted time, because the calibration maps
  // internal time to the master's time. Sampling the adjusted time would feed the last result back
  // into the next fit.
  KrvClockTime stime = krv_clock_get_internal_time (clock);
  KrvClockTime mtime = krv_clock_get_time (master);
  gdouble r_squared;

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock,
      "master %" KRV_TIME_FORMAT ", slave %" KRV_TIME_FORMAT, KRV_TIME_ARGS (mtime),
      KRV_TIME_ARGS (stime));
  // The quality of the fit is not used here; krv_clock_add_observation only needs somewhere to put
  // it.
  krv_clock_add_observation (clock, stime, mtime, &r_squared);
  return TRUE;
}

// Replaces the master, or detaches the clock when master is NULL. It checks the flag under the
// object lock, swaps the sampling entry under slave_lock, then swaps the master pointer under the
// object lock again. The calibration is left as it is, so a detached clock goes on at the last
// rate found.
gboolean
krv_clock_set_master (KrvClock *clock, KrvClock *master)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), FALSE);
  krv_return_val_if_fail (master != clock, FALSE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (clock));
  // The flag is needed only to gain a master; detaching is allowed without it.
  if (master && !KRV_OBJECT_FLAG_IS_SET (clock, KRV_CLOCK_FLAG_CAN_SET_MASTER)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "cannot be slaved to a master clock");
    return FALSE;
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "slaving %p to master clock %p", clock, master);
  // Released before slave_lock is taken, so this function does not hold the two together.
  guard.unlock ();

  g_mutex_lock (&clock->slave_lock);
  // The old entry goes first, so that samples of the former master stop before the window
  // restarts. Mixing two masters in one window would spoil the fit.
  drop_slave_entry_unlocked (clock);
  if (master) {
    clock->filling = TRUE;
    clock->time_index = 0;
    // Starting at the master's present time makes the first sample due at once, with the others
    // following one timeout apart.
    clock->clockid = krv_clock_new_periodic_id (master, krv_clock_get_time (master),
                                                clock->timeout);
    if (clock->clockid) {
      // The entry gets a reference on the slave, which keeps it alive for the callback until the
      // entry is freed and krv_object_unref runs.
      KrvClockReturn res = krv_clock_id_wait_async_full (
          clock->clockid, krv_clock_slave_callback, krv_object_ref (clock),
          (GDestroyNotify) krv_object_unref);
      /* on these two the entry did not keep the reference it was to release */
      if (res == KRV_CLOCK_UNSUPPORTED || res == KRV_CLOCK_BADTIME)
        krv_object_unref (clock);
    }
  }
  g_mutex_unlock (&clock->slave_lock);

  guard.lock ();
  KrvClock *old = clock->master;
  clock->master = master ? (KrvClock *) krv_object_ref (master) : NULL;
  guard.unlock ();
  // The old master is released after unlocking, since this may be its last reference.
  g_clear_pointer (&old, krv_object_unref);

  return TRUE;
}

KrvClock *
krv_clock_get_master (KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), NULL);

  KRV_OBJECT_LOCK (clock);
  // The reference is taken under the lock, so a concurrent krv_clock_set_master cannot release the
  // master between reading the pointer and reffing it. The caller unrefs the result.
  KrvClock *result = clock->master ? (KrvClock *) krv_object_ref (clock->master) : NULL;
  KRV_OBJECT_UNLOCK (clock);
  return result;
}

/* Least squares over the window, on offsets from the window's minimum
 * shifted right by 4 bits so the products stay in 64 bits. Called with
 * slave_lock held; returns FALSE when the fit failed. */
static gboolean
do_linear_regression_unlocked (KrvClock *clock, gint n, KrvClockTime *m_num,
                               KrvClockTime *m_denom, KrvClockTime *b, KrvClockTime *xbase,
                               gdouble *r_squared)
{
  KrvClockTime *times = clock->times;
  KrvClockTime xmin = G_MAXUINT64, ymin = G_MAXUINT64;

  // All n samples are searched because the window is a ring: once it has wrapped, the oldest
  // sample can be in any slot.
  for (gint i = 0; i < n; i++) {
    xmin = MIN (xmin, times[4 * i]);
    ymin = MIN (ymin, times[4 * i + 2]);
  }

  KrvClockTime sumx = 0, sumy = 0;
  for (gint i = 0; i < n; i++) {
    times[4 * i + 1] = times[4 * i] - xmin;
    times[4 * i + 3] = times[4 * i + 2] - ymin;
    sumx += times[4 * i + 1];
    sumy += times[4 * i + 3];
  }

  gint64 ssxx = 0, ssyy = 0, ssxy = 0;
  KrvClockTime xbar = 0, ybar = 0;
  if (n > 0) {
    xbar = sumx / n;
    ybar = sumy / n;
    KrvClockTime xbar4 = xbar >> 4;
    KrvClockTime ybar4 = ybar >> 4;
    // Unsigned on purpose. A term can be below zero, and unsigned arithmetic wraps in a defined
    // way, so the total is right once it is cast to gint64.
    guint64 sxx = 0, syy = 0, sxy = 0;
    for (gint i = 0; i < n; i++) {
      KrvClockTime x4 = times[4 * i + 1] >> 4;
      KrvClockTime y4 = times[4 * i + 3] >> 4;
      // Each term subtracts the squared mean, so the total is the sum of squared deviations. For
      // slave times 1000, 1160, 1320 and master times 5000, 5320, 5640 the shifted offsets are 0,
      // 10, 20 and 0, 20, 40, with means 10 and 20. That gives sxx = 200, sxy = 400 and syy = 800.
      sxx += x4 * x4 - xbar4 * xbar4;
      syy += y4 * y4 - ybar4 * ybar4;
      sxy += x4 * y4 - xbar4 * ybar4;
    }
    ssxx = (gint64) sxx;
    ssyy = (gint64) syy;
    ssxy = (gint64) sxy;
  }
  // All slave times are the same after the shift, so no slope exists and the division by sxx below
  // would be by zero. The outputs stay unwritten.
  if (ssxx == 0) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "sxx == 0, regression failed");
    return FALSE;
  }

  *m_num = (KrvClockTime) ssxy;
  *m_denom = (KrvClockTime) ssxx;
  *xbase = xmin;
  *b = (ybar + ymin) - krv_util_uint64_scale (xbar, *m_num, *m_denom);
  *r_squared = ((gdouble) ssxy * (gdouble) ssxy) / ((gdouble) ssxx * (gdouble) ssyy);
  // In the example above the rate is 400/200 and xbase is 1000. The means of the full offsets are
  // 160 and 320, so b = 320 + 5000 - 160 * 2 = 5000, the master time at xbase, and r_squared is 1.
  // The 4-bit shift cancels out of the rate because both sums carry it.
  return TRUE;
}

// Stores one pair of times and, once there are enough, refits the calibration. FALSE means that
// more samples are needed or an argument was refused. TRUE is also returned when the regression
// failed, in which case the calibration is unchanged and *r_squared is not written.
gboolean
krv_clock_add_observation (KrvClock *clock, KrvClockTime slave, KrvClockTime master,
                           gdouble *r_squared)
{
  krv_return_val_if_fail (KRV_IS_CLOCK (clock), FALSE);
  krv_return_val_if_fail (r_squared != NULL, FALSE);

  krv::MutexLock guard (&clock->slave_lock);
  KRV_CAT_LOG_OBJECT (KRV_CAT_CLOCK, clock,
      "adding observation slave %" KRV_TIME_FORMAT ", master %" KRV_TIME_FORMAT,
      KRV_TIME_ARGS (slave), KRV_TIME_ARGS (master));

  clock->times[4 * clock->time_index] = slave;
  clock->times[4 * clock->time_index + 2] = master;
  clock->time_index++;

  gint n;
  // With the defaults, samples 1 to 3 return FALSE, samples 4 to 31 fit what is there, and sample
  // 32 fits the whole window and wraps the index to 0. From then on each sample replaces the
  // oldest and all 32 are used.
  if (G_UNLIKELY (clock->time_index == clock->window_size)) {
    clock->filling = FALSE;
    clock->time_index = 0;
    n = clock->window_size;
  } else if (!clock->filling) {
    n = clock->window_size;
  } else if (clock->time_index < clock->window_threshold) {
    return FALSE;
  } else {
    n = clock->time_index;
  }

  KrvClockTime m_num, m_denom, b, xbase;
  if (!do_linear_regression_unlocked (clock, n, &m_num, &m_denom, &b, &xbase, r_squared))
    return TRUE;
  // The fit is in locals by now, so slave_lock is given up before krv_clock_set_calibration takes
  // the object lock.
  guard.unlock ();

  KRV_CAT_LOG_OBJECT (KRV_CAT_CLOCK, clock,
      "adjusting clock to m=%" G_GUINT64_FORMAT "/%" G_GUINT64_FORMAT ", b=%" G_GUINT64_FORMAT
      " (rsquared=%g)", m_num, m_denom, b, *r_squared);
  // The line's base point becomes the calibration: slave time xbase maps to master time b, and
  // time from there runs at m_num/m_denom. The next krv_clock_get_time uses it.
  krv_clock_set_calibration (clock, xbase, b, m_num, m_denom);
  return TRUE;
}
