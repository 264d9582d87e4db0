/* The source base of the core elements: push task, pull mode, seeks. Not installed. */
#ifndef KRV_BASE_SRC_H
#define KRV_BASE_SRC_H

#include "krvelements.h"

G_BEGIN_DECLS

#define KRV_TYPE_BASE_SRC (krv_base_src_get_type ())
#define KRV_BASE_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BASE_SRC, KrvBaseSrc))
#define KRV_BASE_SRC_GET_CLASS(obj)                                              \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BASE_SRC, KrvBaseSrcClass))

typedef struct _KrvBaseSrc KrvBaseSrc;
typedef struct _KrvBaseSrcClass KrvBaseSrcClass;

/* The object lock guards the settings, flags and clock entry; the stream lock of
 * `srcpad` guards `segment`, `offset` and `need_segment`. A live source waits on
 * `live_cond` with the object lock until PLAYING. */
struct _KrvBaseSrc {
  KrvElement element;

  KrvPad *srcpad;
  KrvSegment segment;
  guint64 offset;          /* next read position, in the segment's format */
  gboolean need_segment;

  GCond live_cond;
  guint blocksize;
  gint num_buffers;
  gint produced;
  gboolean live;
  gboolean playing;
  gboolean flushing;
  gboolean started;
  KrvClockID clock_id;
};

struct _KrvBaseSrcClass {
  KrvElementClass parent_class;

  /* the format of offsets, segments and sizes: BYTES or TIME */
  KrvFormat format;
  /* offers pull mode through getrange */
  gboolean random_access;

  /* opens the resource; a failing start posts its own error message */
  gboolean (*start) (KrvBaseSrc *src);
  gboolean (*stop) (KrvBaseSrc *src);
  /* total size in `format`, when known */
  gboolean (*get_size) (KrvBaseSrc *src, guint64 *size);
  gboolean (*is_seekable) (KrvBaseSrc *src);
  /* produces `length` units from `offset`; UNEXPECTED at the end */
  KrvFlowReturn (*create) (KrvBaseSrc *src, guint64 offset, guint length, KrvBuffer **buffer);
  gboolean (*query) (KrvBaseSrc *src, KrvQuery *query);
};

/* The "src" template every subclass adds to its class. */
extern KrvStaticPadTemplate krv_base_src_template;

/* Waits on the element clock until `running_time` (live sources). UNSCHEDULED when
 * woken by a state change or flush. */
KrvClockReturn krv_base_src_wait (KrvBaseSrc *src, KrvClockTime running_time);

G_END_DECLS

#endif
