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

/**
 * KrvSegment:
 * @rate: the playback rate, negative for reverse
 * @abs_rate: the absolute value of @rate
 * @format: the format of the positions
 * @flags: the flags of the seek that made the segment
 * @start: where the segment starts
 * @stop: where it stops, -1 for the end of the stream
 * @time: the stream time of @start
 * @accum: the running time of the segments played before this one
 * @last_stop: the last position played
 * @duration: the duration of the stream, -1 when unknown
 * @applied_rate: the rate already applied to the data
 *
 * The part of a stream being played and the rate it is played at, with the
 * conversions from its positions to stream time and running time. Positions
 * are in @format; -1 means none. A plain structure: copy it with
 * krv_segment_copy() or by assignment.
 */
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

/**
 * krv_segment_get_type:
 *
 * The boxed type of #KrvSegment.
 *
 * Returns: the #GType of #KrvSegment
 */
GType krv_segment_get_type (void);

/**
 * krv_segment_new:
 *
 * Allocates a segment, initialised as krv_segment_init() does with
 * %KRV_FORMAT_UNDEFINED.
 *
 * Returns: (transfer full): the new segment; free it with krv_segment_free()
 */
KrvSegment *krv_segment_new (void);
/**
 * krv_segment_copy:
 * @segment: (nullable): the segment
 *
 * Copies a segment.
 *
 * Returns: (transfer full) (nullable): the copy, %NULL for %NULL
 */
KrvSegment *krv_segment_copy (KrvSegment *segment);
/**
 * krv_segment_free:
 * @segment: (transfer full) (nullable): the segment
 *
 * Frees a segment allocated by krv_segment_new() or krv_segment_copy().
 */
void krv_segment_free (KrvSegment *segment);

/**
 * krv_segment_init:
 * @segment: the segment
 * @format: the format of the positions
 *
 * Resets a segment: rate 1, the whole stream from 0, no duration.
 */
void krv_segment_init (KrvSegment *segment, KrvFormat format);

/**
 * krv_segment_set_duration:
 * @segment: the segment
 * @format: the format of @duration, that of the segment
 * @duration: the duration, -1 when unknown
 *
 * Sets the duration of the stream; a segment without a format takes
 * @format.
 */
void krv_segment_set_duration (KrvSegment *segment, KrvFormat format, gint64 duration);
/**
 * krv_segment_set_last_stop:
 * @segment: the segment
 * @format: the format of @position, that of the segment
 * @position: the last position played
 *
 * Sets the last position played, no earlier than the segment's start.
 */
void krv_segment_set_last_stop (KrvSegment *segment, KrvFormat format, gint64 position);

/**
 * krv_segment_set_seek:
 * @segment: the segment
 * @rate: the new rate, not 0
 * @format: the format of @start and @stop, that of the segment
 * @flags: the seek flags
 * @start_type: how @start applies
 * @start: the new start
 * @stop_type: how @stop applies
 * @stop: the new stop
 * @update: (out) (optional): set to %TRUE when the last position played
 *   changed, so that the seek continues playback rather than restarting it
 *
 * Updates a segment for a seek with these arguments, as a seek event carries
 * them; the last position played moves to the new start (or, in reverse, the
 * new stop) when that end changes.
 */
void krv_segment_set_seek (KrvSegment *segment, gdouble rate, KrvFormat format,
                           KrvSeekFlags flags, KrvSeekType start_type, gint64 start,
                           KrvSeekType stop_type, gint64 stop, gboolean *update);

/**
 * krv_segment_set_newsegment:
 * @segment: the segment
 * @update: %TRUE when this updates the segment played so far
 * @rate: the new rate, not 0
 * @format: the format of the positions
 * @start: the new start
 * @stop: the new stop, -1 for the end
 * @time: the stream time of @start
 *
 * Updates a segment from the values of a new-segment event, with an applied
 * rate of 1.
 */
void krv_segment_set_newsegment (KrvSegment *segment, gboolean update, gdouble rate,
                                 KrvFormat format, gint64 start, gint64 stop, gint64 time);
/**
 * krv_segment_set_newsegment_full:
 * @segment: the segment
 * @update: %TRUE when this updates the segment played so far
 * @rate: the new rate, not 0
 * @applied_rate: the rate already applied, not 0
 * @format: the format of the positions
 * @start: the new start
 * @stop: the new stop, -1 for the end
 * @time: the stream time of @start
 *
 * Updates a segment from the values of a new-segment event. The running time
 * played in the old segment is added to @accum: all of it when the segment is
 * closed, the part skipped when @update.
 */
void krv_segment_set_newsegment_full (KrvSegment *segment, gboolean update, gdouble rate,
                                      gdouble applied_rate, KrvFormat format, gint64 start,
                                      gint64 stop, gint64 time);

/**
 * krv_segment_to_stream_time:
 * @segment: the segment
 * @format: the format of @position, that of the segment
 * @position: a position in the segment
 *
 * Converts a position to stream time, the time shown to the user.
 *
 * Returns: the stream time, or -1 when @position is outside the segment
 */
gint64 krv_segment_to_stream_time (KrvSegment *segment, KrvFormat format, gint64 position);
/**
 * krv_segment_to_running_time:
 * @segment: the segment
 * @format: the format of @position, that of the segment
 * @position: a position in the segment
 *
 * Converts a position to running time, the time the pipeline clock
 * synchronises on.
 *
 * Returns: the running time, or -1 when @position is outside the segment
 */
gint64 krv_segment_to_running_time (KrvSegment *segment, KrvFormat format, gint64 position);
/**
 * krv_segment_to_position:
 * @segment: the segment
 * @format: the format of the result, that of the segment
 * @running_time: a running time
 *
 * Converts a running time back to a position in the segment.
 *
 * Returns: the position, or -1 when the running time falls outside the segment
 */
gint64 krv_segment_to_position (KrvSegment *segment, KrvFormat format, gint64 running_time);
/**
 * krv_segment_set_running_time:
 * @segment: the segment
 * @format: the format of the segment
 * @running_time: the running time to restart at
 *
 * Moves the start of the segment to the position of @running_time, so that
 * playback goes on from there.
 *
 * Returns: %FALSE when @running_time falls outside the segment
 */
gboolean krv_segment_set_running_time (KrvSegment *segment, KrvFormat format,
                                       gint64 running_time);

/**
 * krv_segment_clip:
 * @segment: the segment
 * @format: the format of @start and @stop, that of the segment
 * @start: the start of a piece of data, -1 when unknown
 * @stop: the stop of the piece, -1 when unknown
 * @clipped_start: (out) (optional): the start clipped to the segment
 * @clipped_stop: (out) (optional): the stop clipped to the segment and the
 *   duration
 *
 * Clips a piece of data [@start, @stop] to the segment. A segment without
 * a format takes @format.
 *
 * Returns: %FALSE when the piece lies wholly outside the segment; the outputs are
 *   then left alone
 */
gboolean krv_segment_clip (KrvSegment *segment, KrvFormat format, gint64 start, gint64 stop,
                           gint64 *clipped_start, gint64 *clipped_stop);

KRV_END_DECLS

#endif /* __KRV_SEGMENT_H__ */
