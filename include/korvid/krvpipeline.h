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

#define KRV_TYPE_PIPELINE (krv_pipeline_get_type ())
#define KRV_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PIPELINE, KrvPipeline))
#define KRV_IS_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PIPELINE))
#define KRV_PIPELINE_CLASS(klass)                                                \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PIPELINE, KrvPipelineClass))
#define KRV_IS_PIPELINE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PIPELINE))
#define KRV_PIPELINE_GET_CLASS(obj)                                              \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PIPELINE, KrvPipelineClass))
#define KRV_PIPELINE_CAST(obj) ((KrvPipeline *) (obj))

typedef struct _KrvPipeline KrvPipeline;
typedef struct _KrvPipelineClass KrvPipelineClass;
typedef struct _KrvPipelinePrivate KrvPipelinePrivate;

typedef enum {
  /* Numbering starts where the bin's flags end, because both share one flag word. The last marker
     lies four bits higher, so shifts 0 to 3 belong to this type and a subclass starts at
     KRV_PIPELINE_FLAG_LAST. */
  KRV_PIPELINE_FLAG_FIXED_CLOCK = (KRV_BIN_FLAG_LAST << 0),
  /* padding */
  KRV_PIPELINE_FLAG_LAST = (KRV_BIN_FLAG_LAST << 4)
} KrvPipelineFlags;

/* The object lock guards every field. */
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

struct _KrvPipelineClass {
  KrvBinClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_pipeline_get_type (void);

KrvElement *krv_pipeline_new (const gchar *name);

KrvBus *krv_pipeline_get_bus (KrvPipeline *pipeline);

void krv_pipeline_set_new_stream_time (KrvPipeline *pipeline, KrvClockTime time);
KrvClockTime krv_pipeline_get_last_stream_time (KrvPipeline *pipeline);

void krv_pipeline_use_clock (KrvPipeline *pipeline, KrvClock *clock);
/* Unlike krv_pipeline_use_clock this one reports a result, so the caller should check it. */
gboolean krv_pipeline_set_clock (KrvPipeline *pipeline, KrvClock *clock);
KrvClock *krv_pipeline_get_clock (KrvPipeline *pipeline);
void krv_pipeline_auto_clock (KrvPipeline *pipeline);

void krv_pipeline_set_delay (KrvPipeline *pipeline, KrvClockTime delay);
KrvClockTime krv_pipeline_get_delay (KrvPipeline *pipeline);

void krv_pipeline_set_auto_flush_bus (KrvPipeline *pipeline, gboolean auto_flush);
gboolean krv_pipeline_get_auto_flush_bus (KrvPipeline *pipeline);

KRV_END_DECLS

#endif /* __KRV_PIPELINE_H__ */
