/* The sink base of the core elements: preroll, clock sync, end of stream. Not installed. */
#ifndef KRV_BASE_SINK_H
#define KRV_BASE_SINK_H

#include "krvelements.h"

G_BEGIN_DECLS

#define KRV_TYPE_BASE_SINK (krv_base_sink_get_type ())
#define KRV_BASE_SINK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BASE_SINK, KrvBaseSink))
#define KRV_BASE_SINK_GET_CLASS(obj)                                             \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BASE_SINK, KrvBaseSinkClass))

typedef struct _KrvBaseSink KrvBaseSink;
typedef struct _KrvBaseSinkClass KrvBaseSinkClass;

/* The object lock guards the flags, counters and clock entry; the stream lock of
 * `sinkpad` guards `segment`. The streaming thread waits on `preroll_cond` with the
 * object lock while PAUSED. */
struct _KrvBaseSink {
  KrvElement element;

  KrvPad *sinkpad;
  KrvSegment segment;

  GCond preroll_cond;
  gboolean sync;
  gboolean async;
  gboolean flushing;
  gboolean playing;
  gboolean eos;
  gboolean need_preroll;   /* the next buffer or EOS commits PAUSED */
  gboolean have_preroll;   /* the streaming thread waits in preroll */
  gboolean async_posted;   /* an async-start awaits its async-done */
  gboolean start_pending;  /* that async-start is being posted */
  gboolean started;
  KrvClockID clock_id;
  guint64 buffers;
  guint64 bytes;
};

struct _KrvBaseSinkClass {
  KrvElementClass parent_class;

  /* READY<->PAUSED; a failing start posts its own error message */
  gboolean (*start) (KrvBaseSink *sink);
  gboolean (*stop) (KrvBaseSink *sink);
  /* the buffer that commits PAUSED, before the streaming thread waits */
  KrvFlowReturn (*preroll) (KrvBaseSink *sink, KrvBuffer *buffer);
  KrvFlowReturn (*render) (KrvBaseSink *sink, KrvBuffer *buffer);
  /* sees every event before the base handles it; does not own it */
  gboolean (*event) (KrvBaseSink *sink, KrvEvent *event);
  gboolean (*query) (KrvBaseSink *sink, KrvQuery *query);
};

/* The "sink" template every subclass adds to its class. */
extern KrvStaticPadTemplate krv_base_sink_template;

G_END_DECLS

#endif
