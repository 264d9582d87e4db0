/* The default clock: reads the monotonic counter, sleeps on a timer poll set
 * that unscheduling interrupts, and serves asynchronous entries from one
 * thread of its own. */
#include "krv-private.h"

#include <korvid/krvclock.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpoll.h>
#include <korvid/krvsystemclock.h>
#include <korvid/krvutils.h>

#include "krvcounter.h"

#include <errno.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_CLOCK

/* Locking: the object lock guards wakeup_count, async_wakeup and
 * thread_running; the rest is set at construction. */
struct _KrvSystemClockPrivate {
  // Enum value behind the clock-type property. The setter and getter of that property copy it in
  // and out.
  KrvClockType clock_type;
  // The one poll set that both synchronous waiters and the async thread sleep on, so a raised
  // wakeup disturbs all of them and each must work out whether it was the one meant. It becomes
  // NULL in dispose, which is how a second dispose call knows there is nothing left to stop.
  KrvPoll *timer;
  // Number of wakeups raised and not yet taken back. The control of the timer is written on the
  // step from 0 to 1 and read on the step from 1 to 0, so the count must stay balanced between the
  // two helpers.
  gint wakeup_count;
  // TRUE while one of the raised wakeups is the one asking the async thread to look at a new list
  // head. As a flag it stands for a single unit of wakeup_count, so whoever clears it must also
  // remove exactly one wakeup.
  gboolean async_wakeup;
  /* the thread has started and announced itself */
  gboolean thread_running;

  // Counter reading taken at construction. It is subtracted from later readings, so counter-based
  // time starts near zero for each clock instance.
  gint64 start;
  // Counter ticks per second. Zero means there is no usable counter, and time then comes from the
  // wall clock instead.
  gint64 frequency;
};

// GObject property ids must be greater than zero, so PROP_0 only fills the reserved slot.
enum {
  PROP_0,
  PROP_CLOCK_TYPE
};

#define DEFAULT_CLOCK_TYPE KRV_CLOCK_TYPE_REALTIME

/* The default clock holds a reference of its own, which whoever ends the clock
 * drops; obtain finds it through a weak reference, which GLib clears before a
 * last unref disposes the clock, so a clock being disposed is never handed out
 * again. */
static GMutex system_clock_mutex;
static GWeakRef the_system_clock;

/* Set on a clock's own thread when one of its callbacks dropped the clock's last
 * reference: the clock is gone when the callback returns. */
static thread_local gboolean disposed_from_own_thread = FALSE;

static void krv_system_clock_dispose (GObject *object);
static void krv_system_clock_set_property (GObject *object, guint prop_id,
                                           const GValue *value, GParamSpec *pspec);
static void krv_system_clock_get_property (GObject *object, guint prop_id, GValue *value,
                                           GParamSpec *pspec);

static KrvClockTime krv_system_clock_get_internal_time (KrvClock *clock);
static KrvClockTime krv_system_clock_get_resolution (KrvClock *clock);
static KrvClockReturn krv_system_clock_id_wait_jitter (KrvClock *clock, KrvClockEntry *entry,
                                                       KrvClockTimeDiff *jitter);
static KrvClockReturn krv_system_clock_id_wait_async (KrvClock *clock, KrvClockEntry *entry);
static void krv_system_clock_id_unschedule (KrvClock *clock, KrvClockEntry *entry);

// Besides registering the type, the macro defines krv_system_clock_parent_class and the
// instance-private accessor, which dispose and init rely on.
G_DEFINE_TYPE_WITH_PRIVATE (KrvSystemClock, krv_system_clock, KRV_TYPE_CLOCK)

static void
krv_system_clock_class_init (KrvSystemClockClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvClockClass *clock_class = KRV_CLOCK_CLASS (klass);

  // Disposal has to stop a thread and release list entries, so it must run our code first and
  // chain up to the parent itself.
  gobject_class->dispose = krv_system_clock_dispose;
  gobject_class->set_property = krv_system_clock_set_property;
  gobject_class->get_property = krv_system_clock_get_property;

  clock_class->get_internal_time = krv_system_clock_get_internal_time;
  clock_class->get_resolution = krv_system_clock_get_resolution;
  clock_class->wait_jitter = krv_system_clock_id_wait_jitter;
  clock_class->wait_async = krv_system_clock_id_wait_async;
  clock_class->unschedule = krv_system_clock_id_unschedule;

  g_object_class_install_property (gobject_class, PROP_CLOCK_TYPE,
      g_param_spec_enum ("clock-type", "Clock type",
          "The type of underlying clock implementation used", KRV_TYPE_CLOCK_TYPE,
          DEFAULT_CLOCK_TYPE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
krv_system_clock_init (KrvSystemClock *sysclock)
{
  KrvSystemClockPrivate *priv =
      (KrvSystemClockPrivate *) krv_system_clock_get_instance_private (sysclock);
  // The private area is cached in the public struct so that later code reaches it through
  // sysclock->priv without the accessor call.
  sysclock->priv = priv;
  // No thread is started here. The first asynchronous entry creates it, so a clock used for
  // synchronous waits alone costs no thread.
  sysclock->thread = NULL;
  sysclock->stopping = FALSE;

  KRV_OBJECT_FLAG_SET (sysclock, KRV_CLOCK_FLAG_CAN_DO_SINGLE_SYNC |
                                 KRV_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC |
                                 KRV_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC |
                                 KRV_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC);

  priv->clock_type = DEFAULT_CLOCK_TYPE;
  priv->timer = krv_poll_new_timer ();
  priv->wakeup_count = 0;
  priv->async_wakeup = FALSE;
  priv->thread_running = FALSE;
  priv->frequency = krv::platform::counter_frequency ();
  // The frequency must be known before this line, as the counter is read only when it is non-zero.
  // Without a counter, start stays 0 and is not used.
  priv->start = priv->frequency ? krv::platform::counter_read () : 0;
}

/* Both wakeup helpers are called with the object lock held. One raised
 * wakeup keeps the timer signalled, waking every thread asleep on it. */
static void
krv_system_clock_add_wakeup_unlocked (KrvSystemClock *sysclock)
{
  if (sysclock->priv->wakeup_count == 0) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, sysclock, "writing control");
    while (!krv_poll_write_control (sysclock->priv->timer)) {
      int err = errno;
      g_warning ("krvsystemclock: write control failed in wakeup_async, trying again : %d:%s\n",
                 err, g_strerror (err));
    }
  }
  sysclock->priv->wakeup_count++;
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, sysclock, "wakeup count %d",
                        sysclock->priv->wakeup_count);
}

static void
krv_system_clock_remove_wakeup_unlocked (KrvSystemClock *sysclock)
{
  krv_return_if_fail (sysclock->priv->wakeup_count > 0);

  sysclock->priv->wakeup_count--;
  if (sysclock->priv->wakeup_count == 0) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, sysclock, "reading control");
    while (!krv_poll_read_control (sysclock->priv->timer))
      g_warning ("krvsystemclock: read control failed, trying again\n");
    KRV_CLOCK_BROADCAST (sysclock);
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, sysclock, "wakeup count %d",
                        sysclock->priv->wakeup_count);
}

static void
krv_system_clock_dispose (GObject *object)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (object);
  KrvClock *clock = KRV_CLOCK_CAST (object);

  if (sysclock->priv->timer) {
    KRV_OBJECT_LOCK (clock);
    sysclock->stopping = TRUE;
    for (GList *walk = clock->entries; walk; walk = walk->next) {
      KrvClockEntry *entry = (KrvClockEntry *) walk->data;
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "unscheduling entry %p", entry);
      __atomic_store_n (&entry->status, KRV_CLOCK_UNSCHEDULED, __ATOMIC_SEQ_CST);
    }
    KRV_CLOCK_BROADCAST (clock);
    krv_system_clock_add_wakeup_unlocked (sysclock);
    GThread *thread = (GThread *) g_steal_pointer (&sysclock->thread);
    KRV_OBJECT_UNLOCK (clock);

    if (thread == g_thread_self ()) {
      /* a callback dropped the last reference: the thread cannot join itself, it
       * ends as soon as the callback returns */
      disposed_from_own_thread = TRUE;
      g_thread_unref (thread);
    } else if (thread) {
      g_thread_join (thread);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "joined thread");
    }

    g_list_free_full ((GList *) g_steal_pointer (&clock->entries),
                      (GDestroyNotify) krv_clock_id_unref);
    g_clear_pointer (&sysclock->priv->timer, krv_poll_free);
  }

  G_OBJECT_CLASS (krv_system_clock_parent_class)->dispose (object);
}

static void
krv_system_clock_set_property (GObject *object, guint prop_id, const GValue *value,
                               GParamSpec *pspec)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (object);

  switch (prop_id) {
    case PROP_CLOCK_TYPE:
      sysclock->priv->clock_type = (KrvClockType) g_value_get_enum (value);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, sysclock, "clock-type set to %d",
                            sysclock->priv->clock_type);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_system_clock_get_property (GObject *object, guint prop_id, GValue *value,
                               GParamSpec *pspec)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (object);

  switch (prop_id) {
    case PROP_CLOCK_TYPE:
      g_value_set_enum (value, sysclock->priv->clock_type);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

KrvClock *
krv_system_clock_obtain (void)
{
  g_mutex_lock (&system_clock_mutex);
  /* a new reference, or NULL once the last one is being dropped */
  KrvClock *clock = KRV_CLOCK_CAST (g_weak_ref_get (&the_system_clock));
  if (clock == NULL) {
    KRV_CAT_DEBUG (KRV_CAT_CLOCK, "creating new static system clock");
    clock = KRV_CLOCK_CAST (g_object_new (KRV_TYPE_SYSTEM_CLOCK, "name", "KrvSystemClock",
                                          NULL));
    /* the default instance keeps a reference of its own */
    krv_object_ref_sink (clock);
    g_weak_ref_set (&the_system_clock, clock);
    krv_object_ref (clock);
  } else {
    KRV_CAT_DEBUG (KRV_CAT_CLOCK, "returning static system clock");
  }
  g_mutex_unlock (&system_clock_mutex);
  return clock;
}

static KrvClockTime
krv_system_clock_get_internal_time (KrvClock *clock)
{
  KrvSystemClockPrivate *priv = KRV_SYSTEM_CLOCK_CAST (clock)->priv;

  if (G_LIKELY (priv->frequency)) {
    // Elapsed ticks since construction, which keeps the numbers small and makes the result
    // independent of the counter's own origin.
    guint64 ticks = (guint64) (krv::platform::counter_read () - priv->start);
    // At one tick per nanosecond the count already is the time, so the scaling is skipped.
    if (G_LIKELY (priv->frequency == 1000000000))
      return ticks;
    // Converts ticks to nanoseconds. At 10,000,000 ticks per second, 25 ticks become 25 *
    // 1,000,000,000 / 10,000,000 = 2500 ns. A plain 64-bit product would wrap after about 18.4
    // billion ticks, roughly half an hour at that rate.
    return krv_util_uint64_scale (ticks, KRV_SECOND, (guint64) priv->frequency);
  }
  // g_get_real_time counts microseconds since the Unix epoch, so on this path the clock does not
  // start near zero and follows changes of the system time.
  return (KrvClockTime) g_get_real_time () * KRV_USECOND;
}

static KrvClockTime
krv_system_clock_get_resolution (KrvClock *clock)
{
  KrvSystemClockPrivate *priv = KRV_SYSTEM_CLOCK_CAST (clock)->priv;
  // Length of one tick in nanoseconds, rounded down: 10 MHz gives 100, and 24 MHz gives 41.
  // Without a counter the microsecond step of the wall clock applies.
  if (priv->frequency)
    return KRV_SECOND / priv->frequency;
  return 1 * KRV_USECOND;
}

static inline KrvClockReturn
entry_status (KrvClockEntry *entry)
{
  return __atomic_load_n (&entry->status, __ATOMIC_SEQ_CST);
}

static inline gboolean
entry_status_cas (KrvClockEntry *entry, KrvClockReturn from, KrvClockReturn to)
{
  // On failure the builtin writes the value it found into from, which is only the local copy.
  // Callers therefore learn nothing but the failure and must load the status again before
  // retrying.
  return __atomic_compare_exchange_n (&entry->status, &from, to, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
}

/* Sets status to `to` unless the entry was unscheduled meanwhile; returns
 * the status it replaced. */
static KrvClockReturn
entry_status_set_unless_unscheduled (KrvClockEntry *entry, KrvClockReturn to)
{
  for (;;) {
    KrvClockReturn old = entry_status (entry);
    if (old == KRV_CLOCK_UNSCHEDULED || entry_status_cas (entry, old, to))
      return old;
  }
}

/* The core wait, called without the object lock. With restart, a wakeup
 * meant for another entry sends the waiter back to sleep; without (the async
 * thread) it returns BUSY so the caller can look at a new list head. */
static KrvClockReturn
krv_system_clock_wait_entry (KrvClock *clock, KrvClockEntry *entry, KrvClockTimeDiff *jitter,
                             gboolean restart)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (clock);

  if (G_UNLIKELY (entry_status (entry) == KRV_CLOCK_UNSCHEDULED))
    return KRV_CLOCK_UNSCHEDULED;

  KrvClockTime entryt = entry->time;
  KrvClockTime now = krv_clock_get_time (clock);
  KrvClockTimeDiff diff = KRV_CLOCK_DIFF (now, entryt);
  if (jitter)
    *jitter = -diff;

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock,
      "entry %p time %" KRV_TIME_FORMAT " now %" KRV_TIME_FORMAT " diff (time-now) %"
      G_GINT64_FORMAT, entry, KRV_TIME_ARGS (entryt), KRV_TIME_ARGS (now), diff);

  if (diff <= 0) {
    KrvClockReturn res = diff == 0 ? KRV_CLOCK_OK : KRV_CLOCK_EARLY;
    if (entry_status_set_unless_unscheduled (entry, res) == KRV_CLOCK_UNSCHEDULED)
      return KRV_CLOCK_UNSCHEDULED;
    return res;
  }

  for (;;) {
    KrvClockReturn status;
    for (;;) {
      status = entry_status (entry);
      if (G_UNLIKELY (status == KRV_CLOCK_UNSCHEDULED))
        return KRV_CLOCK_UNSCHEDULED;
      if (entry_status_cas (entry, status, KRV_CLOCK_BUSY))
        break;
    }

    gint pollret = krv_poll_wait (sysclock->priv->timer, (KrvClockTime) diff);

    status = entry_status_set_unless_unscheduled (entry, KRV_CLOCK_DONE);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry %p unlocked, status %d, ret %d",
                          entry, status, pollret);

    if (G_UNLIKELY (status == KRV_CLOCK_UNSCHEDULED)) {
      KRV_OBJECT_LOCK (clock);
      entry->unscheduled = TRUE;
      if (entry->woken_up)
        krv_system_clock_remove_wakeup_unlocked (sysclock);
      KRV_OBJECT_UNLOCK (clock);
      return KRV_CLOCK_UNSCHEDULED;
    }

    if (G_UNLIKELY (pollret != 0)) {
      if (!restart) {
        KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "wakeup waiting for entry %p", entry);
        return status;
      }
      /* someone else's wakeup: sleep again once it has been consumed */
      KRV_OBJECT_LOCK (clock);
      while (sysclock->priv->wakeup_count > 0)
        KRV_CLOCK_WAIT (clock);
      KRV_OBJECT_UNLOCK (clock);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry %p needs to be restarted", entry);
    } else {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry %p unlocked after timeout", entry);
    }

    now = krv_clock_get_time (clock);
    diff = KRV_CLOCK_DIFF (now, entryt);
    if (diff <= 0) {
      /* an unschedule that came after the wake keeps its mark */
      entry_status_cas (entry, KRV_CLOCK_DONE, KRV_CLOCK_OK);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry %p finished, diff %" G_GINT64_FORMAT,
                            entry, diff);
      return KRV_CLOCK_OK;
    }
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry %p restart, diff %" G_GINT64_FORMAT,
                          entry, diff);
  }
}

static KrvClockReturn
krv_system_clock_id_wait_jitter (KrvClock *clock, KrvClockEntry *entry,
                                 KrvClockTimeDiff *jitter)
{
  return krv_system_clock_wait_entry (clock, entry, jitter, TRUE);
}

/* Drops the list's reference to an entry taken out of it, without the object
 * lock: freeing the entry runs its destroy function, which may drop the clock's
 * last reference. guard holds the object lock on entry and again on exit, unless
 * the clock is gone (FALSE), when the thread must leave at once. */
static gboolean
release_entry_unlocked (krv::MutexLock &guard, KrvClockEntry *entry)
{
  guard.unlock ();
  krv_clock_id_unref (entry);
  if (G_UNLIKELY (disposed_from_own_thread))
    return FALSE;
  guard.lock ();
  return TRUE;
}

/* Runs the callback of an entry whose time came, then reschedules a periodic
 * entry or drops a single one; the lock contract of release_entry_unlocked. */
static gboolean
fire_entry_unlocked (KrvClock *clock, krv::MutexLock &guard, KrvClockEntry *entry,
                     KrvClockTime requested)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "async entry %p timed out", entry);
  if (entry->func) {
    /* the callback may end the clock, entries included */
    krv_clock_id_ref (entry);
    guard.unlock ();
    entry->func (clock, requested, (KrvClockID) entry, entry->user_data);
    krv_clock_id_unref (entry);
    if (G_UNLIKELY (disposed_from_own_thread)) {
      KRV_CAT_DEBUG (KRV_CAT_CLOCK, "clock ended by its own callback, exit thread");
      return FALSE;
    }
    guard.lock ();
  }
  if (entry->type == KRV_CLOCK_ENTRY_PERIODIC) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "updating periodic entry %p", entry);
    entry->time = requested + entry->interval;
    clock->entries = g_list_sort (clock->entries, krv_clock_id_compare_func);
    return TRUE;
  }
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "moving to next entry");
  clock->entries = g_list_remove (clock->entries, entry);
  return release_entry_unlocked (guard, entry);
}

/* What the thread does with the head entry once its wait answered `res`; the
 * lock contract of release_entry_unlocked. */
static gboolean
finish_wait_unlocked (KrvClock *clock, krv::MutexLock &guard, KrvClockEntry *entry,
                      KrvClockTime requested, KrvClockReturn res)
{
  switch (res) {
    case KRV_CLOCK_OK:
    case KRV_CLOCK_EARLY:
      return fire_entry_unlocked (clock, guard, entry, requested);
    case KRV_CLOCK_UNSCHEDULED:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "async entry %p unscheduled", entry);
      break;
    case KRV_CLOCK_BUSY:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "async entry %p needs restart", entry);
      /* an unschedule that raced with the wakeup keeps its mark */
      entry_status_cas (entry, KRV_CLOCK_DONE, KRV_CLOCK_OK);
      return TRUE;
    default:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock,
                            "strange result %d waiting for %p, skipping", res, entry);
      g_warning ("%s: strange result %d waiting for %p, skipping",
                 KRV_OBJECT_NAME_OR_NULL (clock), res, entry);
      break;
  }
  clock->entries = g_list_remove (clock->entries, entry);
  return release_entry_unlocked (guard, entry);
}

static gpointer
krv_system_clock_async_thread (gpointer data)
{
  KrvClock *clock = KRV_CLOCK_CAST (data);
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (data);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "enter system clock thread");
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (clock));
  sysclock->priv->thread_running = TRUE;
  KRV_CLOCK_BROADCAST (clock);

  while (!sysclock->stopping) {
    if (clock->entries == NULL) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "no clock entries, waiting..");
      KRV_CLOCK_WAIT (clock);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "got signal");
      continue;
    }
    if (sysclock->priv->async_wakeup) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "clear async wakeup");
      krv_system_clock_remove_wakeup_unlocked (sysclock);
      sysclock->priv->async_wakeup = FALSE;
    }

    /* the list keeps its reference while the lock is released: only this
     * thread and dispose take entries out */
    KrvClockEntry *entry = (KrvClockEntry *) clock->entries->data;
    guard.unlock ();

    KrvClockTime requested = entry->time;
    KrvClockReturn res = krv_system_clock_wait_entry (clock, entry, NULL, FALSE);

    guard.lock ();
    /* the wakeup for a new head has done its work once the wait is over;
     * dropping it now keeps a callback that waits on this clock from waiting
     * for this thread to drop it */
    if (sysclock->priv->async_wakeup) {
      krv_system_clock_remove_wakeup_unlocked (sysclock);
      sysclock->priv->async_wakeup = FALSE;
    }
    if (!finish_wait_unlocked (clock, guard, entry, requested, res))
      return NULL;
  }

  KRV_CLOCK_BROADCAST (clock);
  guard.unlock ();
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "exit system clock thread");
  return NULL;
}

static KrvClockReturn
krv_system_clock_id_wait_async (KrvClock *clock, KrvClockEntry *entry)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (clock);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "adding async entry %p", entry);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (clock));
  if (G_UNLIKELY (sysclock->thread == NULL)) {
    GError *error = NULL;
    sysclock->thread = g_thread_try_new ("KrvSystemClock", krv_system_clock_async_thread,
                                         clock, &error);
    if (G_UNLIKELY (sysclock->thread == NULL)) {
      g_warning ("could not create async clock thread: %s", error->message);
      g_error_free (error);
      return KRV_CLOCK_ERROR;
    }
    while (!sysclock->priv->thread_running)
      KRV_CLOCK_WAIT (clock);
  }

  if (G_UNLIKELY (entry_status (entry) == KRV_CLOCK_UNSCHEDULED))
    return KRV_CLOCK_UNSCHEDULED;

  KrvClockEntry *head = clock->entries ? (KrvClockEntry *) clock->entries->data : NULL;
  krv_clock_id_ref (entry);
  clock->entries = g_list_insert_sorted (clock->entries, entry, krv_clock_id_compare_func);

  if (clock->entries->data == entry) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "async entry added to head %p", entry);
    if (head == NULL) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "first entry, sending signal");
      KRV_CLOCK_BROADCAST (clock);
    } else {
      KrvClockReturn head_status = entry_status (head);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "head entry %p status %d", head,
                            head_status);
      if (head_status == KRV_CLOCK_BUSY) {
        KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "head entry is busy");
        if (!sysclock->priv->async_wakeup) {
          KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "wakeup async thread");
          sysclock->priv->async_wakeup = TRUE;
          krv_system_clock_add_wakeup_unlocked (sysclock);
        }
      }
    }
  }
  return KRV_CLOCK_OK;
}

static void
krv_system_clock_id_unschedule (KrvClock *clock, KrvClockEntry *entry)
{
  KrvSystemClock *sysclock = KRV_SYSTEM_CLOCK_CAST (clock);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "unscheduling entry %p", entry);

  KRV_OBJECT_LOCK (clock);
  KrvClockReturn status;
  do {
    status = entry_status (entry);
  } while (G_UNLIKELY (!entry_status_cas (entry, status, KRV_CLOCK_UNSCHEDULED)));

  if (G_LIKELY (status == KRV_CLOCK_BUSY)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, clock, "entry was BUSY, doing wakeup");
    if (!entry->unscheduled && !entry->woken_up) {
      krv_system_clock_add_wakeup_unlocked (sysclock);
      entry->woken_up = TRUE;
    }
  }
  KRV_OBJECT_UNLOCK (clock);
}
