/* Korvid: segments, the played part of a stream and the conversions between its
 * positions, running time and stream time. */
#ifndef __KRV_SEGMENT_H__
#define __KRV_SEGMENT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvformat.h>
#include <korvid/krvevent.h>

/* Declares the segment record and the calls that configure it and convert with it. A segment is
   first initialised with a format, then updated from seeks or new-segment data, and after that
   used to clip ranges and to translate between positions, running time and stream time. The calls
   that take or return positions also take a format, which says what unit the numbers are in. */
KRV_BEGIN_DECLS

#define KRV_TYPE_SEGMENT (krv_segment_get_type ())

typedef struct _KrvSegment KrvSegment;

/* Positions are in `format`; -1 means none. */
struct _KrvSegment {
  gdouble rate;
  gdouble abs_rate;
  KrvFormat format;
  KrvSeekFlags flags;
  gint64 start;
  /* Test for -1 before comparing: as a plain number an absent stop would sort below a start of 0. */
  gint64 stop;
  gint64 time;
  gint64 accum;
  gint64 last_stop;
  gint64 duration;
  gdouble applied_rate;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_segment_get_type (void);

KrvSegment *krv_segment_new (void);
KrvSegment *krv_segment_copy (KrvSegment *segment);
void krv_segment_free (KrvSegment *segment);

void krv_segment_init (KrvSegment *segment, KrvFormat format);

void krv_segment_set_duration (KrvSegment *segment, KrvFormat format, gint64 duration);
void krv_segment_set_last_stop (KrvSegment *segment, KrvFormat format, gint64 position);

/* Start and stop have their own seek types, so one edge can be treated differently from the other. */
void krv_segment_set_seek (KrvSegment *segment, gdouble rate, KrvFormat format,
                           KrvSeekFlags flags, KrvSeekType start_type, gint64 start,
                           KrvSeekType stop_type, gint64 stop, gboolean *update);

/* Has no applied_rate parameter; use the _full form when that rate matters. */
void krv_segment_set_newsegment (KrvSegment *segment, gboolean update, gdouble rate,
                                 KrvFormat format, gint64 start, gint64 stop, gint64 time);
void krv_segment_set_newsegment_full (KrvSegment *segment, gboolean update, gdouble rate,
                                      gdouble applied_rate, KrvFormat format, gint64 start,
                                      gint64 stop, gint64 time);

gint64 krv_segment_to_stream_time (KrvSegment *segment, KrvFormat format, gint64 position);
gint64 krv_segment_to_running_time (KrvSegment *segment, KrvFormat format, gint64 position);
gint64 krv_segment_to_position (KrvSegment *segment, KrvFormat format, gint64 running_time);
gboolean krv_segment_set_running_time (KrvSegment *segment, KrvFormat format,
                                       gint64 running_time);

/* Check the result before using the two clipped values. */
gboolean krv_segment_clip (KrvSegment *segment, KrvFormat format, gint64 start, gint64 stop,
                           gint64 *clipped_start, gint64 *clipped_stop);

KRV_END_DECLS

#endif /* __KRV_SEGMENT_H__ */
