/* Korvid: the top-level bin, with the application's bus, the clock and base time. */
#ifndef __KRV_PIPELINE_H__
#define __KRV_PIPELINE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvbin.h>
#include <korvid/krvbus.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>

/* Declares the bin subclass that sits at the top of an element tree and adds clock choice, a
   base-time delay and bus access to it. The instance embeds KrvBin and the class embeds
   KrvBinClass, so a pipeline goes wherever a bin is accepted. The clock can be set for good or
   left to automatic choice through separate calls, and the remaining settings come as setter and
   getter pairs. */
KRV_BEGIN_DECLS

/**
 * KRV_TYPE_PIPELINE:
 *
 * The #GType of #KrvPipeline.
 */
#define KRV_TYPE_PIPELINE (krv_pipeline_get_type ())
/**
 * KRV_PIPELINE:
 * @obj: an instance
 *
 * Casts @obj to #KrvPipeline, with a type check.
 */
#define KRV_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PIPELINE, KrvPipeline))
/**
 * KRV_IS_PIPELINE:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvPipeline.
 */
#define KRV_IS_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PIPELINE))
/**
 * KRV_PIPELINE_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvPipelineClass, with a type check.
 */
#define KRV_PIPELINE_CLASS(klass)                                                \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PIPELINE, KrvPipelineClass))
/**
 * KRV_IS_PIPELINE_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvPipeline or of a subclass.
 */
#define KRV_IS_PIPELINE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PIPELINE))
/**
 * KRV_PIPELINE_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvPipelineClass.
 */
#define KRV_PIPELINE_GET_CLASS(obj)                                              \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PIPELINE, KrvPipelineClass))
/**
 * KRV_PIPELINE_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvPipeline without a check.
 */
#define KRV_PIPELINE_CAST(obj) ((KrvPipeline *) (obj))

typedef struct _KrvPipeline KrvPipeline;
typedef struct _KrvPipelineClass KrvPipelineClass;
typedef struct _KrvPipelinePrivate KrvPipelinePrivate;

/**
 * KrvPipelineFlags:
 * @KRV_PIPELINE_FLAG_FIXED_CLOCK: the pipeline uses the clock set with krv_pipeline_use_clock()
 * @KRV_PIPELINE_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of a pipeline in the object flags word.
 */
typedef enum {
  /* Numbering starts where the bin's flags end, because both share one flag word. The last marker
     lies four bits higher, so shifts 0 to 3 belong to this type and a subclass starts at
     KRV_PIPELINE_FLAG_LAST. */
  KRV_PIPELINE_FLAG_FIXED_CLOCK = (KRV_BIN_FLAG_LAST << 0),
  /* padding */
  KRV_PIPELINE_FLAG_LAST = (KRV_BIN_FLAG_LAST << 4)
} KrvPipelineFlags;

/**
 * KrvPipeline:
 * @fixed_clock: the clock forced by krv_pipeline_use_clock() (a reference), or NULL
 * @delay: added to the base time so that elements have time to reach PLAYING
 *
 * The top-level bin: it owns the bus the application reads, chooses the clock and the base
 * time, and keeps the stream time across pauses. The object lock guards every field.
 */
/**
 * KrvPipeline:delay:
 *
 * Expected delay, in nanoseconds, for elements to reach PLAYING; added to the base time.
 */
/**
 * KrvPipeline:auto-flush-bus:
 *
 * Whether the bus is flushed when the pipeline goes from READY to NULL.
 */
struct _KrvPipeline {
  KrvBin bin;

  /*< public >*/
  /* the clock forced by krv_pipeline_use_clock (a reference), or NULL */
  KrvClock *fixed_clock;
  /* added to the base time so that elements have time to reach PLAYING */
  KrvClockTime delay;

  /*< private >*/
  KrvPipelinePrivate *priv;
  /* Together with priv this fills KRV_PADDING pointers. A new pointer field should use up one of
     these slots, or the size changes for subclasses that embed the struct. */
  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvPipelineClass:
 * @parent_class: the parent class
 *
 * The class of pipelines.
 */
struct _KrvPipelineClass {
  KrvBinClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_pipeline_get_type (void);

/**
 * krv_pipeline_new:
 * @name: (nullable): the name, or NULL for a default name
 *
 * Creates a pipeline with its own bus.
 *
 * Returns: (transfer floating): a new pipeline
 */
KrvElement *krv_pipeline_new (const gchar *name);

/**
 * krv_pipeline_get_bus:
 * @pipeline: a pipeline
 *
 * Returns: (transfer full): the bus of @pipeline
 */
KrvBus *krv_pipeline_get_bus (KrvPipeline *pipeline);

/**
 * krv_pipeline_set_new_stream_time:
 * @pipeline: a pipeline
 * @time: the stream time to start from, or #KRV_CLOCK_TIME_NONE to keep the base time
 * untouched across state changes
 *
 * Sets the stream time the pipeline runs from at its next PLAYING, after a flushing seek
 * for instance.
 */
void krv_pipeline_set_new_stream_time (KrvPipeline *pipeline, KrvClockTime time);
/**
 * krv_pipeline_get_last_stream_time:
 * @pipeline: a pipeline
 *
 * Returns: the stream time the pipeline reached when it last paused
 */
KrvClockTime krv_pipeline_get_last_stream_time (KrvPipeline *pipeline);

/**
 * krv_pipeline_use_clock:
 * @pipeline: a pipeline
 * @clock: (nullable): the clock, or NULL to run without one
 *
 * Forces @pipeline to use @clock instead of choosing one; the pipeline takes a reference.
 * krv_pipeline_auto_clock() undoes it.
 */
void krv_pipeline_use_clock (KrvPipeline *pipeline, KrvClock *clock);
/**
 * krv_pipeline_set_clock:
 * @pipeline: a pipeline
 * @clock: (nullable): the clock
 *
 * Sets the clock of @pipeline and its children, as krv_element_set_clock() does.
 *
 * Returns: TRUE when the clock was accepted
 */
gboolean krv_pipeline_set_clock (KrvPipeline *pipeline, KrvClock *clock);
/**
 * krv_pipeline_get_clock:
 * @pipeline: a pipeline
 *
 * The clock the pipeline uses or will use: the forced one, else one a child provides,
 * else the system clock.
 *
 * Returns: (transfer full) (nullable): the clock
 */
KrvClock *krv_pipeline_get_clock (KrvPipeline *pipeline);
/**
 * krv_pipeline_auto_clock:
 * @pipeline: a pipeline
 *
 * Lets @pipeline choose its clock again, after krv_pipeline_use_clock().
 */
void krv_pipeline_auto_clock (KrvPipeline *pipeline);

/**
 * krv_pipeline_set_delay:
 * @pipeline: a pipeline
 * @delay: the delay in nanoseconds, not #KRV_CLOCK_TIME_NONE
 *
 * Sets #KrvPipeline:delay.
 */
void krv_pipeline_set_delay (KrvPipeline *pipeline, KrvClockTime delay);
/**
 * krv_pipeline_get_delay:
 * @pipeline: a pipeline
 *
 * Returns: #KrvPipeline:delay
 */
KrvClockTime krv_pipeline_get_delay (KrvPipeline *pipeline);

/**
 * krv_pipeline_set_auto_flush_bus:
 * @pipeline: a pipeline
 * @auto_flush: TRUE to flush the bus when going to NULL
 *
 * Sets #KrvPipeline:auto-flush-bus; turn it off to read the messages left on the bus after
 * the pipeline went to NULL.
 */
void krv_pipeline_set_auto_flush_bus (KrvPipeline *pipeline, gboolean auto_flush);
/**
 * krv_pipeline_get_auto_flush_bus:
 * @pipeline: a pipeline
 *
 * Returns: #KrvPipeline:auto-flush-bus
 */
gboolean krv_pipeline_get_auto_flush_bus (KrvPipeline *pipeline);

KRV_END_DECLS

#endif /* __KRV_PIPELINE_H__ */
