/* Segments: the played part of a stream, its rate, and the conversions between
 * positions, running time and stream time. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvsegment.h>

#include <math.h>
#include <string.h>

// Keeps a playback segment current through seeks and new-segment updates, and maps positions in it
// to running time and stream time, and running time back to positions. The value -1 stands for an
// unknown or open bound, and is what the conversions return when they have no answer. A new
// segment has no format and takes that of the first call that configures it or clips against it.
// The sign of rate gives the direction while abs_rate does the scaling, so the two are stored
// together. accum carries the running time used up before the current segment, and every running
// time conversion is offset by it.
G_DEFINE_BOXED_TYPE (KrvSegment, krv_segment, krv_segment_copy, krv_segment_free)

namespace {

/* The segment's bounds as a conversion sees them: a position in another format
 * is measured against an open segment that starts at 0. */
struct Bounds {
  // For a matching format these are the segment's own values. Otherwise stop is -1, so a reverse
  // segment, which measures from its stop, has no running time in a foreign format.
  gint64 start;
  gint64 stop;
  gint64 accum;
};

}  // namespace

static inline Bounds
bounds_for (const KrvSegment *segment, KrvFormat format)
{
  if (segment->format == format)
    return {segment->start, segment->stop, segment->accum};
  return {0, -1, 0};
}

KrvSegment *
krv_segment_copy (KrvSegment *segment)
{
  if (segment == NULL)
    return NULL;
  // A plain byte copy, which is enough as long as the structure owns no memory through pointers.
  return static_cast<KrvSegment *> (g_memdup2 (segment, sizeof (KrvSegment)));
}

void
krv_segment_free (KrvSegment *segment)
{
  g_free (segment);
}

KrvSegment *
krv_segment_new (void)
{
  KrvSegment *segment = g_new0 (KrvSegment, 1);
  krv_segment_init (segment, KRV_FORMAT_UNDEFINED);
  return segment;
}

// Sets up normal forward playback from 0 with an open stop and unknown duration. It overwrites the
// fields without reading them, so it also works on uninitialised memory.
void
krv_segment_init (KrvSegment *segment, KrvFormat format)
{
  krv_return_if_fail (segment != NULL);

  segment->rate = 1.0;
  segment->abs_rate = 1.0;
  segment->format = format;
  segment->flags = (KrvSeekFlags) 0;
  segment->start = 0;
  segment->stop = -1;
  segment->time = 0;
  segment->accum = 0;
  segment->last_stop = 0;
  segment->duration = -1;
  segment->applied_rate = 1.0;
}

// An undefined segment adopts the format given; after that, a call in another format is refused
// and changes nothing.
void
krv_segment_set_duration (KrvSegment *segment, KrvFormat format, gint64 duration)
{
  krv_return_if_fail (segment != NULL);
  if (G_UNLIKELY (segment->format == KRV_FORMAT_UNDEFINED))
    segment->format = format;
  else
    krv_return_if_fail (segment->format == format);

  segment->duration = duration;
}

void
krv_segment_set_last_stop (KrvSegment *segment, KrvFormat format, gint64 position)
{
  krv_return_if_fail (segment != NULL);
  if (G_UNLIKELY (segment->format == KRV_FORMAT_UNDEFINED))
    segment->format = format;
  else
    krv_return_if_fail (segment->format == format);

  // A position before the segment is raised to its start, so with start 10 a position of 4 is
  // stored as 10. There is no upper limit at stop.
  segment->last_stop = MAX (segment->start, position);
}

/* Stores a checked seek: start and stop are resolved and clamped already. The
 * playback position moves to the end the seek changed on the side it plays from. */
static void
apply_seek (KrvSegment *segment, gdouble rate, KrvFormat format, KrvSeekFlags flags,
            gint64 start, gint64 stop, gboolean update_start, gboolean update_stop,
            gboolean *update)
{
  if (segment->format == KRV_FORMAT_UNDEFINED)
    segment->format = format;
  segment->rate = rate;
  segment->abs_rate = fabs (rate);
  segment->applied_rate = 1.0;
  segment->flags = flags;
  segment->start = start;
  segment->time = start;
  segment->stop = stop;

  const gint64 duration = segment->duration;
  gint64 last_stop = segment->last_stop;
  // Forward playback resumes from the start, reverse playback from the stop. For a reverse seek to
  // an open stop with a duration of 100, the position becomes 100; without a duration it becomes
  // 0.
  if (update_start && rate > 0.0)
    last_stop = start;
  if (update_stop && rate < 0.0) {
    if (stop != -1)
      last_stop = stop;
    else if (duration != -1)
      last_stop = duration;
    else
      last_stop = 0;
  }

  // Compared before the new position is stored, since afterwards the two would be equal.
  if (update != NULL)
    *update = last_stop != segment->last_stop;
  segment->last_stop = last_stop;
}

void
krv_segment_set_seek (KrvSegment *segment, gdouble rate, KrvFormat format, KrvSeekFlags flags,
                      KrvSeekType start_type, gint64 start, KrvSeekType stop_type, gint64 stop,
                      gboolean *update)
{
  krv_return_if_fail (rate != 0.0);
  krv_return_if_fail (segment != NULL);

  /* A value in another format may only be used where it does not meet one of the
   * segment's own: 0 added to anything, or an open stop. The segment is changed
   * only after every check has passed. */
  const gboolean defined = segment->format != KRV_FORMAT_UNDEFINED;
  const gint64 duration = segment->duration;
  // These stay TRUE when the seek names a new bound, and turn FALSE when the old one is kept.
  // apply_seek moves the playback position on the strength of them.
  gboolean update_start = TRUE, update_stop = TRUE;

  switch (start_type) {
    case KRV_SEEK_TYPE_NONE:
      start = segment->start;
      update_start = FALSE;
      break;
    case KRV_SEEK_TYPE_SET:
      if (start == -1)
        start = 0;
      if (defined)
        krv_return_if_fail (start == 0 || segment->format == format);
      break;
    case KRV_SEEK_TYPE_CUR:
      if (defined)
        krv_return_if_fail (start == 0 || segment->format == format);
      // The offset is relative to the current start and may be negative: start 10 with an offset
      // of -20 gives -10, which is raised to 0 after the switch.
      start = segment->start + start;
      break;
    case KRV_SEEK_TYPE_END:
      // The offset counts from the end, so a duration of 100 and an offset of -30 give 70. Without
      // a duration there is no end to count from, and the old start is kept.
      if (duration != -1) {
        if (defined)
          krv_return_if_fail (start == 0 || segment->format == format);
        start = duration + start;
      } else {
        start = segment->start;
        update_start = FALSE;
      }
      break;
  }
  start = MAX (start, 0);
  if (duration != -1)
    start = MIN (start, duration);

  switch (stop_type) {
    case KRV_SEEK_TYPE_NONE:
      stop = segment->stop;
      update_stop = FALSE;
      break;
    case KRV_SEEK_TYPE_SET:
      if (defined)
        krv_return_if_fail (stop == -1 || segment->format == format);
      break;
    case KRV_SEEK_TYPE_CUR:
      if (segment->stop != -1) {
        if (defined)
          krv_return_if_fail (stop == 0 || segment->format == format);
        stop = segment->stop + stop;
      } else {
        stop = -1;
      }
      break;
    case KRV_SEEK_TYPE_END:
      if (duration != -1) {
        if (defined)
          krv_return_if_fail (stop == 0 || segment->format == format);
        stop = duration + stop;
      } else {
        stop = segment->stop;
        update_stop = FALSE;
      }
      break;
  }
  // An open stop skips both the limits and the order check. Otherwise stop is limited just as
  // start was, and equal bounds are accepted as an empty range.
  if (stop != -1) {
    stop = MAX (stop, 0);
    if (duration != -1)
      stop = MIN (stop, duration);
    krv_return_if_fail (start <= stop);
  }

  apply_seek (segment, rate, format, flags, start, stop, update_start, update_stop, update);
}

void
krv_segment_set_newsegment (KrvSegment *segment, gboolean update, gdouble rate,
                            KrvFormat format, gint64 start, gint64 stop, gint64 time)
{
  krv_segment_set_newsegment_full (segment, update, rate, 1.0, format, start, stop, time);
}

void
krv_segment_set_newsegment_full (KrvSegment *segment, gboolean update, gdouble rate,
                                 gdouble applied_rate, KrvFormat format, gint64 start,
                                 gint64 stop, gint64 time)
{
  krv_return_if_fail (rate != 0.0);
  krv_return_if_fail (applied_rate != 0.0);
  krv_return_if_fail (segment != NULL);

  KRV_DEBUG ("configuring segment update %d, rate %lf, format %s, start %" G_GINT64_FORMAT
             ", stop %" G_GINT64_FORMAT ", position %" G_GINT64_FORMAT,
             update, rate, krv_format_get_name (format), start, stop, time);
  KRV_DEBUG ("old segment was: %p", (void *) segment);

  if (G_UNLIKELY (segment->format == KRV_FORMAT_UNDEFINED))
    segment->format = format;

  if (segment->format != format) {
    /* Only a segment starting at 0 means the same in every format; its other
     * values cannot be carried over. */
    if (start == 0) {
      if (stop != 0)
        stop = -1;
      if (time != 0)
        time = -1;
    } else {
      // Inside this branch the condition cannot hold, so the call ends here, before accum or a
      // bound has been changed.
      krv_return_if_fail (segment->format == format);
    }
  }

  gint64 elapsed;
  // Works out how much of the old segment has been used up, so it must run while the old bounds
  // and rate are still in place. Moving a forward start from 10 to 30 uses up 20, as does moving a
  // reverse stop from 100 to 80. Replacing the segment instead uses up its full length, or the
  // part up to last_stop when its stop is open.
  if (update) {
    if (segment->rate > 0.0) {
      elapsed = start > segment->start ? start - segment->start : 0;
    } else {
      elapsed = (stop != -1 && stop < segment->stop) ? segment->stop - stop : 0;
    }
  } else if (segment->stop != -1) {
    elapsed = segment->stop - segment->start;
  } else if (segment->last_stop != -1) {
    elapsed = segment->last_stop - segment->start;
  } else {
    g_warning ("closing segment of unknown duration, assuming duration of 0");
    elapsed = 0;
  }
  // Distance in the stream becomes running time through the old rate: 20 units at rate 2 add 10 to
  // accum.
  if (segment->abs_rate != 1.0)
    elapsed = (gint64) (elapsed / segment->abs_rate);
  segment->accum += elapsed;

  gint64 last_stop;
  if (update) {
    // An update keeps the playback position but forces it into the new bounds, whereas a new
    // segment begins at the end it plays from.
    last_stop = MAX (segment->last_stop, start);
    if (stop != -1)
      last_stop = MIN (last_stop, stop);
  } else {
    last_stop = rate > 0.0 ? start : stop;
  }
  segment->last_stop = last_stop;

  segment->rate = rate;
  segment->abs_rate = fabs (rate);
  segment->applied_rate = applied_rate;
  segment->start = start;
  segment->stop = stop;
  segment->time = time;
}

// Uses applied_rate rather than rate. With start 10, time 100 and an applied rate of 2, position
// 30 gives 100 + 20 * 2 = 140.
gint64
krv_segment_to_stream_time (KrvSegment *segment, KrvFormat format, gint64 position)
{
  krv_return_val_if_fail (segment != NULL, -1);

  if (position == -1)
    return -1;

  gint64 start, time;
  if (segment->format == format) {
    if (segment->stop != -1 && position > segment->stop)
      return -1;
    start = segment->start;
    time = segment->time;
  } else {
    start = 0;
    time = 0;
  }

  if (position < start || time == -1)
    return -1;

  gint64 offset = position - start;
  const gdouble abs_applied_rate = fabs (segment->applied_rate);
  if (abs_applied_rate != 1.0)
    offset = (gint64) (offset * abs_applied_rate);

  if (segment->applied_rate > 0.0)
    return time + offset;
  // With a negative applied rate stream time counts down from time, and stops at 0 instead of
  // going negative.
  return offset > time ? 0 : time - offset;
}

// With start 10, stop 100, accum 50 and rate 2, position 30 gives 20 / 2 + 50 = 60. At rate -2 the
// distance is taken from the stop, giving 70 / 2 + 50 = 85. Both bounds themselves count as
// inside.
gint64
krv_segment_to_running_time (KrvSegment *segment, KrvFormat format, gint64 position)
{
  krv_return_val_if_fail (segment != NULL, -1);

  if (position == -1)
    return -1;

  const Bounds b = bounds_for (segment, format);
  if (position < b.start)
    return -1;

  gint64 offset;
  if (segment->rate > 0.0) {
    if (b.stop != -1 && position > b.stop)
      return -1;
    offset = position - b.start;
  } else {
    if (b.stop == -1 || position > b.stop)
      return -1;
    offset = b.stop - position;
  }

  if (segment->abs_rate != 1.0)
    offset = (gint64) (offset / segment->abs_rate);
  return offset + b.accum;
}

gint64
krv_segment_to_position (KrvSegment *segment, KrvFormat format, gint64 running_time)
{
  krv_return_val_if_fail (segment != NULL, -1);

  if (running_time == -1)
    return -1;

  const Bounds b = bounds_for (segment, format);
  if (running_time < b.accum)
    return -1;

  gint64 offset = running_time - b.accum;
  // Rounding up makes the result map back to the same running time, which the other direction
  // truncates. At rate 1.5, an offset of 5 gives 7.5 and so 8, and 8 / 1.5 truncates to 5; 7 would
  // give 4.
  if (segment->abs_rate != 1.0)
    offset = (gint64) ceil (offset * segment->abs_rate);

  if (segment->rate > 0.0) {
    const gint64 position = b.start + offset;
    if (b.stop != -1 && position > b.stop)
      return -1;
    return position;
  }
  // Written as a sum, this tests that stop - offset does not fall before the start.
  if (b.stop != -1 && b.start + offset <= b.stop)
    return b.stop - offset;
  return -1;
}

// Cuts the segment at the position for running_time and stores that time as accum, so the
// remaining positions keep their running times. With start 10, accum 50 and rate 2, running time
// 60 moves start to 30 and accum to 60, and position 30 still gives 60.
gboolean
krv_segment_set_running_time (KrvSegment *segment, KrvFormat format, gint64 running_time)
{
  krv_return_val_if_fail (segment != NULL, FALSE);
  /* The position found is stored in the segment, so it must be in its format. */
  if (G_UNLIKELY (segment->format == KRV_FORMAT_UNDEFINED))
    segment->format = format;
  else
    krv_return_val_if_fail (segment->format == format, FALSE);

  const gint64 position = krv_segment_to_position (segment, format, running_time);
  if (position == -1)
    return FALSE;

  /* The new start's stream time comes from the mapping in force until now, so
   * that stream time runs on without a jump across the change. */
  const gint64 new_start = segment->rate > 0.0 ? position : segment->start;
  const gint64 time = krv_segment_to_stream_time (segment, format, new_start);
  // The side already played is cut off: the start in forward playback, the stop in reverse.
  // last_stop is pulled along so that it is not left in the part removed.
  if (segment->rate > 0.0) {
    segment->start = position;
    segment->last_stop = MAX (segment->last_stop, position);
  } else {
    segment->stop = position;
    segment->last_stop = MIN (segment->last_stop, position);
  }
  segment->time = time;
  segment->accum = running_time;
  return TRUE;
}

gboolean
krv_segment_clip (KrvSegment *segment, KrvFormat format, gint64 start, gint64 stop,
                  gint64 *clipped_start, gint64 *clipped_stop)
{
  krv_return_val_if_fail (segment != NULL, FALSE);
  if (G_UNLIKELY (segment->format == KRV_FORMAT_UNDEFINED))
    segment->format = format;
  else
    krv_return_val_if_fail (segment->format == format, FALSE);

  // The segment's stop is exclusive here: with a segment from 10 to 100, a range starting at 100
  // is outside.
  if (start != -1 && segment->stop != -1 && start >= segment->stop)
    return FALSE;
  // A range that ends exactly at the segment's start is outside, unless it is empty and lies on
  // that point: 0 to 10 is rejected, 10 to 10 is kept. The output values are untouched on
  // rejection.
  if (stop != -1 && (stop < segment->start || (stop == segment->start && start != stop)))
    return FALSE;

  if (clipped_start != NULL)
    *clipped_start = start == -1 ? -1 : MAX (start, segment->start);

  if (clipped_stop != NULL) {
    // An unknown stop takes the segment's, and a known duration limits the result further. With a
    // stop of 100 and a duration of 80, a range up to 90 is cut at 80.
    gint64 cstop;
    if (stop == -1)
      cstop = segment->stop;
    else if (segment->stop == -1)
      cstop = stop < 0 ? -1 : stop;
    else
      cstop = MIN (stop, segment->stop);
    if (segment->duration != -1 && cstop != -1)
      cstop = MIN (cstop, segment->duration);
    *clipped_stop = cstop;
  }
  return TRUE;
}
