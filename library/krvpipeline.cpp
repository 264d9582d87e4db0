/* The pipeline: the top-level bin that owns the application's bus, chooses the
 * clock for all its elements and keeps running time continuous across pauses. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvbus.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krverror.h>
#include <korvid/krvinfo.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpipeline.h>
#include <korvid/krvsystemclock.h>

#include <glib/gi18n-lib.h>

KRV_DEBUG_CATEGORY_STATIC (pipeline_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT pipeline_debug

// Both defaults are used twice, in the property specs and in krv_pipeline_init. GObject does not
// write a spec's default into the object unless it is a construct property, so the two uses have
// to agree.
#define DEFAULT_DELAY 0
#define DEFAULT_AUTO_FLUSH_BUS TRUE

// PROP_0 takes up id 0, which GObject does not accept for a property, so the real ids start at 1.
enum { PROP_0, PROP_DELAY, PROP_AUTO_FLUSH_BUS };

/* Guarded by the pipeline's object lock, like the public fields. The element's
 * start time is the running time at which the pipeline last paused (NONE: the
 * application manages the base time itself). */
struct _KrvPipelinePrivate {
  // Whether READY to NULL sets the bus flushing. ref_bus reads it under the same lock as the bus
  // pointer, so the state change works with one matching pair.
  gboolean auto_flush_bus;
  /* the start time the base time was last computed from; NONE forces a new one */
  KrvClockTime last_start_time;
  /* choose the clock again at the next PAUSED to PLAYING */
  gboolean update_clock;
};

static void krv_pipeline_dispose (GObject *object);
static void krv_pipeline_set_property (GObject *object, guint prop_id, const GValue *value,
                                       GParamSpec *pspec);
static void krv_pipeline_get_property (GObject *object, guint prop_id, GValue *value,
                                       GParamSpec *pspec);
static KrvStateChangeReturn krv_pipeline_change_state (KrvElement *element,
                                                       KrvStateChange transition);
static KrvClock *krv_pipeline_provide_clock_func (KrvElement *element);
static void krv_pipeline_handle_message (KrvBin *bin, KrvMessage *message);

G_DEFINE_TYPE_WITH_CODE (KrvPipeline, krv_pipeline, KRV_TYPE_BIN,
    G_ADD_PRIVATE (KrvPipeline);
    KRV_DEBUG_CATEGORY_INIT (pipeline_debug, "pipeline", KRV_DEBUG_BOLD,
                             "debugging info for the 'pipeline' container element"))

static void
krv_pipeline_class_init (KrvPipelineClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  KrvBinClass *bin_class = KRV_BIN_CLASS (klass);

  gobject_class->set_property = krv_pipeline_set_property;
  gobject_class->get_property = krv_pipeline_get_property;
  gobject_class->dispose = krv_pipeline_dispose;

  g_object_class_install_property (
      gobject_class, PROP_DELAY,
      g_param_spec_uint64 ("delay", "Delay",
                           "Expected delay needed for elements to spin up to PLAYING in "
                           "nanoseconds",
                           0, G_MAXUINT64, DEFAULT_DELAY,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_AUTO_FLUSH_BUS,
      g_param_spec_boolean ("auto-flush-bus", "Auto Flush Bus",
                            "Whether to automatically flush the pipeline's bus when going "
                            "from READY into NULL state",
                            DEFAULT_AUTO_FLUSH_BUS,
                            (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  krv_element_class_set_details_simple (element_class, "Pipeline object", "Generic/Bin",
                                        "Complete pipeline object",
                                        "The Korvid developers");

  element_class->change_state = KRV_DEBUG_FUNCPTR (krv_pipeline_change_state);
  element_class->provide_clock = KRV_DEBUG_FUNCPTR (krv_pipeline_provide_clock_func);
  bin_class->handle_message = KRV_DEBUG_FUNCPTR (krv_pipeline_handle_message);
}

static void
krv_pipeline_init (KrvPipeline *pipeline)
{
  pipeline->priv = (KrvPipelinePrivate *) krv_pipeline_get_instance_private (pipeline);
  pipeline->delay = DEFAULT_DELAY;
  pipeline->priv->auto_flush_bus = DEFAULT_AUTO_FLUSH_BUS;
  pipeline->priv->last_start_time = KRV_CLOCK_TIME_NONE;
  pipeline->priv->update_clock = FALSE;

  /* the element keeps the only reference */
  KrvBus *bus = krv_bus_new ();
  krv_element_set_bus (KRV_ELEMENT_CAST (pipeline), bus);
  KRV_DEBUG_OBJECT (pipeline, "set bus %p on pipeline", (gpointer) bus);
  krv_object_unref (bus);
}

// GObject may run dispose more than once, so the field is emptied as it is read and a second run
// finds NULL.
static void
krv_pipeline_dispose (GObject *object)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (object);

  KRV_DEBUG_OBJECT (pipeline, "dispose");

  KRV_OBJECT_LOCK (pipeline);
  // Only the pointer is taken under the lock. The unref waits until after the unlock, because it
  // may be the last one and then runs the clock's own cleanup.
  KrvClock *fixed = (KrvClock *) g_steal_pointer (&pipeline->fixed_clock);
  KRV_OBJECT_UNLOCK (pipeline);
  g_clear_pointer (&fixed, krv_object_unref);

  G_OBJECT_CLASS (krv_pipeline_parent_class)->dispose (object);
}

// Property writes go through the public setters and so get the same argument checks and locking as
// direct calls; a delay of KRV_CLOCK_TIME_NONE is dropped there.
static void
krv_pipeline_set_property (GObject *object, guint prop_id, const GValue *value,
                           GParamSpec *pspec)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (object);

  switch (prop_id) {
    case PROP_DELAY:
      krv_pipeline_set_delay (pipeline, g_value_get_uint64 (value));
      break;
    case PROP_AUTO_FLUSH_BUS:
      krv_pipeline_set_auto_flush_bus (pipeline, g_value_get_boolean (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_pipeline_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (object);

  switch (prop_id) {
    case PROP_DELAY:
      g_value_set_uint64 (value, krv_pipeline_get_delay (pipeline));
      break;
    case PROP_AUTO_FLUSH_BUS:
      g_value_set_boolean (value, krv_pipeline_get_auto_flush_bus (pipeline));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- running time ---- */

/* Running time starts again from 0 (READY to PAUSED, or a child that lost its
 * state asking for a new base time). */
static void
reset_start_time (KrvPipeline *pipeline)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pipeline));
  if (KRV_ELEMENT_START_TIME (pipeline) != KRV_CLOCK_TIME_NONE) {
    KRV_DEBUG_OBJECT (pipeline, "reset start_time to 0");
    KRV_ELEMENT_START_TIME (pipeline) = 0;
    // Makes the next PLAYING compute a new base time. Without it a pipeline that last went to
    // PLAYING from 0 would compare 0 with 0 in select_clock_and_base_time and could keep the old
    // base time.
    pipeline->priv->last_start_time = KRV_CLOCK_TIME_NONE;
  } else {
    KRV_DEBUG_OBJECT (pipeline, "application asked to not reset stream_time");
  }
}

/* Snapshot of the running time at a pause, so that PLAYING resumes from it. */
static void
update_start_time (KrvPipeline *pipeline)
{
  KrvElement *element = KRV_ELEMENT_CAST (pipeline);

  // The clock is referenced under the lock but asked for its time without it: the call runs the
  // clock's code, and another thread may replace element->clock in the meantime.
  KRV_OBJECT_LOCK (element);
  KrvClock *clock = element->clock ? KRV_CLOCK_CAST (krv_object_ref (element->clock)) : NULL;
  KRV_OBJECT_UNLOCK (element);
  if (clock == NULL)
    return;

  KrvClockTime now = krv_clock_get_time (clock);

  KRV_OBJECT_LOCK (element);
  if (element->start_time != KRV_CLOCK_TIME_NONE) {
    if (now == KRV_CLOCK_TIME_NONE) {
      KRV_WARNING_OBJECT (element,
                          "Clock %s returned invalid time, can't calculate running_time "
                          "when going to the PAUSED state",
                          KRV_OBJECT_NAME (clock));
    } else {
      // Running time is clock time minus base time. With a base time of 90 s and a clock at 100 s
      // the pipeline pauses at 10 s, and select_clock_and_base_time later turns that 10 s back
      // into a base time.
      element->start_time = now - element->base_time;
    }
  }
  // Set even when the start time was left alone, so that PLAYING after this pause asks for a clock
  // again and does not rely on the old choice.
  pipeline->priv->update_clock = TRUE;
  KRV_DEBUG_OBJECT (element,
                    "start_time=%" KRV_TIME_FORMAT ", now=%" KRV_TIME_FORMAT
                    ", base_time %" KRV_TIME_FORMAT,
                    KRV_TIME_ARGS (element->start_time), KRV_TIME_ARGS (now),
                    KRV_TIME_ARGS (element->base_time));
  KRV_OBJECT_UNLOCK (element);

  krv_object_unref (clock);
}

/* Hands the newly chosen clock (NULL allowed) to the pipeline and so to every
 * element, announcing it; FALSE when an element refused it (the error is posted). */
static gboolean
distribute_clock (KrvPipeline *pipeline, KrvClock *clock)
{
  KrvElement *element = KRV_ELEMENT_CAST (pipeline);
  if (krv_element_set_clock (element, clock)) {
    // Posted only once the clock has been accepted, so an application that reacts to the message
    // finds the clock already in use.
    krv_element_post_message (element,
                              krv_message_new_new_clock (KRV_OBJECT_CAST (element), clock));
    return TRUE;
  }
  KRV_ELEMENT_ERROR (pipeline, CORE, CLOCK, (_("Selected clock cannot be used in pipeline.")),
                     ("Pipeline cannot operate with selected clock"));
  KRV_DEBUG_OBJECT (pipeline, "Pipeline cannot operate with selected clock %p",
                    (gpointer) clock);
  /* Some children may hold the refused clock now: the next attempt must
   * choose again rather than take this one as already selected. */
  KRV_OBJECT_LOCK (element);
  pipeline->priv->update_clock = TRUE;
  pipeline->priv->last_start_time = KRV_CLOCK_TIME_NONE;
  KRV_OBJECT_UNLOCK (element);
  return FALSE;
}

/* PAUSED to PLAYING: choose the clock, hand it to every element and pick the base
 * time that maps the clock's now to the running time reached so far. FALSE when
 * an element refused the clock (the error is posted). */
static gboolean
select_clock_and_base_time (KrvPipeline *pipeline)
{
  KrvElement *element = KRV_ELEMENT_CAST (pipeline);
  KrvPipelinePrivate *priv = pipeline->priv;

  KRV_DEBUG_OBJECT (pipeline, "selecting clock and base_time");

  // Everything the decision needs is copied, and the flag is cleared, in one locked step; the rest
  // calls into clocks and elements and runs unlocked. A lost-clock message that sets update_clock
  // after this point is kept for the next PLAYING.
  KRV_OBJECT_LOCK (element);
  KrvClock *cur_clock = element->clock ? KRV_CLOCK_CAST (krv_object_ref (element->clock)) : NULL;
  KrvClockTime start_time = element->start_time;
  KrvClockTime last_start_time = priv->last_start_time;
  priv->last_start_time = start_time;
  gboolean update_clock = priv->update_clock;
  priv->update_clock = FALSE;
  KrvClockTime delay = pipeline->delay;
  KRV_OBJECT_UNLOCK (element);

  // The old base time still fits if the start time is the one it was computed from and nobody
  // asked for a new clock. If the application moved the start time from 10 s to 25 s meanwhile,
  // the values differ and the work below is done.
  if (start_time == last_start_time && !update_clock) {
    KRV_DEBUG_OBJECT (pipeline, "NOT adjusting base_time because we selected one before");
    g_clear_pointer (&cur_clock, krv_object_unref);
    return TRUE;
  }

  KRV_DEBUG_OBJECT (pipeline, "Need to update start_time");

  KrvClock *clock;
  if (update_clock) {
    KRV_DEBUG_OBJECT (pipeline, "Need to update clock.");
    clock = krv_element_provide_clock (element);
  } else {
    KRV_DEBUG_OBJECT (pipeline, "Don't need to update clock, using old clock.");
    // A second reference, so that clock and cur_clock can each be released once at the end even
    // when they are the same object.
    clock = cur_clock ? KRV_CLOCK (krv_object_ref (cur_clock)) : NULL;
  }

  KrvClockTime now;
  if (clock) {
    // Read before the clock is handed out, so the time distribute_clock takes already counts as
    // running time.
    now = krv_clock_get_time (clock);
  } else {
    KRV_DEBUG_OBJECT (pipeline, "no clock, using base time of NONE");
    now = KRV_CLOCK_TIME_NONE;
  }

  // A clock that is already in use is neither handed out nor announced again; this also covers
  // having no clock before and after.
  gboolean ok = clock == cur_clock || distribute_clock (pipeline, clock);
  if (ok) {
    // With a start time of NONE a new clock is still handed out above, but the base time stays as
    // the application set it.
    if (now != KRV_CLOCK_TIME_NONE && start_time != KRV_CLOCK_TIME_NONE) {
      // With now at 100 s, a start time of 10 s and no delay the base time is 90 s, so running
      // time continues at 100 - 90 = 10 s. A delay of 2 s gives 92 s: running time resumes at 8 s
      // and reaches 10 s two seconds later, which leaves elements that long to get going.
      KrvClockTime new_base_time = now - start_time + delay;
      KRV_DEBUG_OBJECT (pipeline,
                        "start_time=%" KRV_TIME_FORMAT ", now=%" KRV_TIME_FORMAT
                        ", base_time %" KRV_TIME_FORMAT,
                        KRV_TIME_ARGS (start_time), KRV_TIME_ARGS (now),
                        KRV_TIME_ARGS (new_base_time));
      krv_element_set_base_time (element, new_base_time);
    } else {
      KRV_DEBUG_OBJECT (pipeline, "NOT adjusting base_time because start_time is NONE");
    }
  }

  g_clear_pointer (&clock, krv_object_unref);
  g_clear_pointer (&cur_clock, krv_object_unref);
  return ok;
}

/* ---- element and bin operations ---- */

static KrvBus *
ref_bus (KrvElement *element, gboolean *auto_flush)
{
  // The caller gets a reference of its own, or NULL without a bus, so it can work on the bus
  // unlocked even if another thread sets a different one. auto_flush may be NULL when the setting
  // is of no interest.
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  KrvBus *bus = element->bus;
  if (bus)
    krv_object_ref (bus);
  if (auto_flush)
    *auto_flush = KRV_PIPELINE_CAST (element)->priv->auto_flush_bus;
  return bus;
}

// Works in two halves around the bin's change_state. What the children rely on, such as the clock
// and the base time, is set up in the first half; the second half runs whatever result the bin
// returned.
static KrvStateChangeReturn
krv_pipeline_change_state (KrvElement *element, KrvStateChange transition)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (element);

  switch (transition) {
    case KRV_STATE_CHANGE_NULL_TO_READY: {
      KrvBus *bus = ref_bus (element, NULL);
      if (bus) {
        // An earlier READY to NULL may have left the bus flushing; a pipeline that is started
        // again needs it to accept messages.
        krv_bus_set_flushing (bus, FALSE);
        krv_object_unref (bus);
      }
      break;
    }
    case KRV_STATE_CHANGE_READY_TO_PAUSED: {
      // The guard ends with this case's block, so the object lock is free again when the bin's
      // change_state runs below.
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
      pipeline->priv->update_clock = TRUE;
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_PLAYING:
      // Has to come before the bin's change_state, so that clock and base time are in place when
      // elements start. If the clock is refused, the function returns at once and the bin is not
      // asked to go to PLAYING.
      if (!select_clock_and_base_time (pipeline))
        return KRV_STATE_CHANGE_FAILURE;
      break;
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED:
      // A first snapshot gives the children a start time to go by while they pause; the one taken
      // afterwards replaces it.
      update_start_time (pipeline);
      break;
    default:
      break;
  }

  KrvStateChangeReturn result =
      KRV_ELEMENT_CLASS (krv_pipeline_parent_class)->change_state (element, transition);

  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED:
      reset_start_time (pipeline);
      break;
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED:
      /* again, now that every child has paused: PLAYING resumes from here */
      update_start_time (pipeline);
      break;
    case KRV_STATE_CHANGE_READY_TO_NULL: {
      gboolean auto_flush;
      KrvBus *bus = ref_bus (element, &auto_flush);
      if (bus) {
        if (auto_flush)
          krv_bus_set_flushing (bus, TRUE);
        else
          KRV_INFO_OBJECT (element, "not flushing bus, auto-flushing disabled");
        krv_object_unref (bus);
      }
      break;
    }
    default:
      break;
  }
  return result;
}

// Picks a clock in a fixed order: the fixed clock, then one the bin's own method provides, then
// the system clock. If the fixed flag is set without a clock, NULL is returned and the search ends
// there, so the pipeline runs with no clock. Callers release the clock they get.
static KrvClock *
krv_pipeline_provide_clock_func (KrvElement *element)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (element);
  KrvClock *clock = NULL;

  KRV_OBJECT_LOCK (pipeline);
  gboolean fixed = KRV_OBJECT_FLAG_IS_SET (pipeline, KRV_PIPELINE_FLAG_FIXED_CLOCK);
  if (fixed && pipeline->fixed_clock)
    clock = KRV_CLOCK_CAST (krv_object_ref (pipeline->fixed_clock));
  KRV_OBJECT_UNLOCK (pipeline);
  if (fixed) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, pipeline, "pipeline using fixed clock %p (%s)",
                          (gpointer) clock, clock ? KRV_OBJECT_NAME (clock) : "nil");
    return clock;
  }

  KrvElementClass *bin_class = KRV_ELEMENT_CLASS (krv_pipeline_parent_class);
  clock = bin_class->provide_clock ? bin_class->provide_clock (element) : NULL;
  if (clock) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, pipeline, "pipeline obtained clock: %p (%s)",
                          (gpointer) clock, KRV_STR_NULL (KRV_OBJECT_NAME (clock)));
    return clock;
  }

  clock = krv_system_clock_obtain ();
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, pipeline, "pipeline obtained system clock: %p (%s)",
                        (gpointer) clock,
                        clock ? KRV_STR_NULL (KRV_OBJECT_NAME (clock)) : "(NULL)");
  return clock;
}

// Acts on two message types in passing; the message then goes on to the bin's handler whatever its
// type.
static void
krv_pipeline_handle_message (KrvBin *bin, KrvMessage *message)
{
  KrvPipeline *pipeline = KRV_PIPELINE_CAST (bin);

  switch (KRV_MESSAGE_TYPE (message)) {
    case KRV_MESSAGE_ASYNC_START: {
      gboolean new_base_time = FALSE;
      krv_message_parse_async_start (message, &new_base_time);
      if (new_base_time)
        reset_start_time (pipeline);
      break;
    }
    case KRV_MESSAGE_CLOCK_LOST: {
      KrvClock *clock = NULL;
      krv_message_parse_clock_lost (message, &clock);
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
      // Losing a clock the pipeline does not use changes nothing. For the one in use only the flag
      // is set here; the replacement is chosen at the next PAUSED to PLAYING.
      if (clock != NULL && clock == KRV_ELEMENT_CLOCK (bin)) {
        KRV_DEBUG_OBJECT (bin, "Used clock '%s' got lost",
                          KRV_STR_NULL (KRV_OBJECT_NAME (clock)));
        pipeline->priv->update_clock = TRUE;
      }
      break;
    }
    default:
      break;
  }

  KRV_BIN_CLASS (krv_pipeline_parent_class)->handle_message (bin, message);
}

/* ---- public API ---- */

/* Sets or clears the fixed-clock flag and keeps clock (NULL allowed) as the
 * fixed clock. */
static void
replace_fixed_clock (KrvPipeline *pipeline, gboolean fixed, KrvClock *clock)
{
  // Flag and pointer change under one lock because krv_pipeline_provide_clock_func reads them
  // together. The new clock is referenced before the old one is released, so passing the clock
  // that is already fixed does not lose it.
  KRV_OBJECT_LOCK (pipeline);
  if (fixed)
    KRV_OBJECT_FLAG_SET (pipeline, KRV_PIPELINE_FLAG_FIXED_CLOCK);
  else
    KRV_OBJECT_FLAG_UNSET (pipeline, KRV_PIPELINE_FLAG_FIXED_CLOCK);
  KrvClock *old = pipeline->fixed_clock;
  pipeline->fixed_clock = clock ? KRV_CLOCK (krv_object_ref (clock)) : NULL;
  KRV_OBJECT_UNLOCK (pipeline);
  g_clear_pointer (&old, krv_object_unref);
}

KrvElement *
krv_pipeline_new (const gchar *name)
{
  return krv_element_factory_make ("pipeline", name);
}

KrvBus *
krv_pipeline_get_bus (KrvPipeline *pipeline)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), NULL);

  return krv_element_get_bus (KRV_ELEMENT_CAST (pipeline));
}

// NONE hands the base time over to the application: reset_start_time, update_start_time and
// select_clock_and_base_time then leave the times alone. Another value is the running time from
// which the next PLAYING continues.
void
krv_pipeline_set_new_stream_time (KrvPipeline *pipeline, KrvClockTime time)
{
  krv_return_if_fail (KRV_IS_PIPELINE (pipeline));

  krv_element_set_start_time (KRV_ELEMENT_CAST (pipeline), time);
  if (time == KRV_CLOCK_TIME_NONE)
    KRV_DEBUG_OBJECT (pipeline, "told not to adjust base_time");
}

KrvClockTime
krv_pipeline_get_last_stream_time (KrvPipeline *pipeline)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), KRV_CLOCK_TIME_NONE);

  return krv_element_get_start_time (KRV_ELEMENT_CAST (pipeline));
}

// Only records the choice; it takes effect at a PAUSED to PLAYING that selects a clock. NULL is a
// valid choice and means running without a clock, unlike krv_pipeline_auto_clock, which returns to
// the automatic search.
void
krv_pipeline_use_clock (KrvPipeline *pipeline, KrvClock *clock)
{
  krv_return_if_fail (KRV_IS_PIPELINE (pipeline));
  krv_return_if_fail (clock == NULL || KRV_IS_CLOCK (clock));

  replace_fixed_clock (pipeline, TRUE, clock);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, pipeline, "pipeline using fixed clock %p (%s)",
                        (gpointer) clock, clock ? KRV_OBJECT_NAME (clock) : "nil");
}

// Hands the clock out at once but does not make it the fixed clock, so a later selection may
// replace it.
gboolean
krv_pipeline_set_clock (KrvPipeline *pipeline, KrvClock *clock)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), FALSE);

  return krv_element_set_clock (KRV_ELEMENT_CAST (pipeline), clock);
}

// Runs the selection anew, so the result is the clock that would be chosen now, which can differ
// from the one in use.
KrvClock *
krv_pipeline_get_clock (KrvPipeline *pipeline)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), NULL);

  return krv_pipeline_provide_clock_func (KRV_ELEMENT_CAST (pipeline));
}

void
krv_pipeline_auto_clock (KrvPipeline *pipeline)
{
  krv_return_if_fail (KRV_IS_PIPELINE (pipeline));

  replace_fixed_clock (pipeline, FALSE, NULL);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CLOCK, pipeline, "pipeline using automatic clock");
}

// Read only when a base time is computed, so a change made during PLAYING shows at a later start.
// NONE is refused because the delay goes into a sum.
void
krv_pipeline_set_delay (KrvPipeline *pipeline, KrvClockTime delay)
{
  krv_return_if_fail (KRV_IS_PIPELINE (pipeline));
  krv_return_if_fail (delay != KRV_CLOCK_TIME_NONE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pipeline));
  pipeline->delay = delay;
}

KrvClockTime
krv_pipeline_get_delay (KrvPipeline *pipeline)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), KRV_CLOCK_TIME_NONE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pipeline));
  return pipeline->delay;
}

void
krv_pipeline_set_auto_flush_bus (KrvPipeline *pipeline, gboolean auto_flush)
{
  krv_return_if_fail (KRV_IS_PIPELINE (pipeline));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pipeline));
  KRV_DEBUG_OBJECT (pipeline, "pipeline auto-flush-bus %sabled", auto_flush ? "en" : "dis");
  pipeline->priv->auto_flush_bus = auto_flush;
}

gboolean
krv_pipeline_get_auto_flush_bus (KrvPipeline *pipeline)
{
  krv_return_val_if_fail (KRV_IS_PIPELINE (pipeline), FALSE);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pipeline));
  return pipeline->priv->auto_flush_bus;
}
