/*
 * Exercises the KrvSegment functions of the korvid library: conversions between position, running
 * time and stream time, seeks, newsegment updates and clipping. The wide input ranges sit in
 * tables of plain structs, and one test per table rebuilds the segment for each row, makes the
 * call and compares the fields, tagging failures with the row's text. Other tests walk through
 * sequences where the state left by one call matters to the next. Calls that must be refused are
 * followed by ExpectCheck with the function and the condition expected to fail, and several are
 * backed by a byte comparison with a snapshot.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvsegment.h>

#include "logcapture.h"

namespace {

constexpr gint64 S = KRV_SECOND;
// Stands for an open stop, an unknown duration or time, and a conversion without a result. As a
// seek value it is ordinary input: a start SET to -1 ends up as 0.
constexpr gint64 NONE = -1;

// Each test gets a fresh fixture, so seg starts as a TIME segment with default fields. The table
// tests share one seg between rows and therefore initialise it again inside their loops.
class Segment : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    krv_segment_init (&seg, KRV_FORMAT_TIME);
  }
  KrvSegment seg{};
};

/* A segment as a conversion sees it, set field by field. */
struct Shape {
  gdouble rate;
  gdouble applied_rate;
  gint64 start, stop, time, accum;
};

// Writes the fields directly instead of going through a seek, so a row can describe combinations
// such as a negative rate with an open stop.
void
Apply (KrvSegment *seg, const Shape &shape)
{
  // Must come first: last_stop, duration and flags are not part of Shape, and without this they
  // would carry over from the previous row.
  krv_segment_init (seg, KRV_FORMAT_TIME);
  seg->rate = shape.rate;
  // abs_rate mirrors rate and has to be set with it, as no library setter runs here. A rate of
  // -2.0 gives 2.0.
  seg->abs_rate = shape.rate < 0 ? -shape.rate : shape.rate;
  seg->applied_rate = shape.applied_rate;
  seg->start = shape.start;
  seg->stop = shape.stop;
  seg->time = shape.time;
  seg->accum = shape.accum;
}

// Selects which conversion function a row of the table goes through.
enum Conv { RUNNING, STREAM, POSITION };

struct ConversionCase {
  const char *what;
  // The format passed with the value may differ from the segment, which is TIME in every row
  // because Apply initialises it so.
  Shape shape;
  Conv conv;
  KrvFormat format;
  gint64 in;
  gint64 out;
};

// Forward running time is (in - start) / rate + accum: 14 s at rate 2 from 10 s with 3 s
// accumulated is 4 / 2 + 3 = 5 s. Reverse measures from the stop: 4 s at rate -2 with stop 10 s is
// 6 / 2 = 3 s. Stream time is time + (in - start) * applied rate, so 30 at applied -0.5 gives 100
// - 10 = 90, and a result below zero becomes 0. Values outside the segment give NONE, but the stop
// itself still converts.
const ConversionCase conversion_cases[] = {
  {"identity running", {1.0, 1.0, 0, NONE, 0, 0}, RUNNING, KRV_FORMAT_TIME, 5 * S, 5 * S},
  {"identity stream", {1.0, 1.0, 0, NONE, 0, 0}, STREAM, KRV_FORMAT_TIME, 5 * S, 5 * S},
  {"identity position", {1.0, 1.0, 0, NONE, 0, 0}, POSITION, KRV_FORMAT_TIME, 5 * S, 5 * S},
  {"none in, none out", {1.0, 1.0, 0, NONE, 0, 0}, RUNNING, KRV_FORMAT_TIME, NONE, NONE},
  {"none stream", {1.0, 1.0, 0, NONE, 0, 0}, STREAM, KRV_FORMAT_TIME, NONE, NONE},
  {"none position", {1.0, 1.0, 0, NONE, 0, 0}, POSITION, KRV_FORMAT_TIME, NONE, NONE},
  /* rate 2 over [10 s, 20 s] */
  {"rate 2 inside", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, RUNNING, KRV_FORMAT_TIME, 14 * S, 2 * S},
  {"rate 2 with accum", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 3 * S}, RUNNING, KRV_FORMAT_TIME, 14 * S, 5 * S},
  {"rate 2 after stop", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, RUNNING, KRV_FORMAT_TIME, 25 * S, NONE},
  {"rate 2 at stop", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, RUNNING, KRV_FORMAT_TIME, 20 * S, 5 * S},
  {"before start", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, RUNNING, KRV_FORMAT_TIME, 5 * S, NONE},
  {"rate 2 position", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, POSITION, KRV_FORMAT_TIME, 2 * S, 14 * S},
  {"rate 2 position past stop", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 0}, POSITION, KRV_FORMAT_TIME, 6 * S, NONE},
  {"running below accum", {2.0, 1.0, 10 * S, 20 * S, 10 * S, 3 * S}, POSITION, KRV_FORMAT_TIME, 2 * S, NONE},
  /* truncation down for running time, up for positions */
  {"rate 3 truncates", {3.0, 1.0, 0, NONE, 0, 0}, RUNNING, KRV_FORMAT_TIME, 10, 3},
  {"rate 1.5 truncates", {1.5, 1.0, 0, NONE, 0, 0}, RUNNING, KRV_FORMAT_TIME, 10, 6},
  {"rate 0.5 position rounds up", {0.5, 1.0, 0, NONE, 0, 0}, POSITION, KRV_FORMAT_TIME, 3, 2},
  {"rate 0.5 slows", {0.5, 1.0, 0, NONE, 0, S}, RUNNING, KRV_FORMAT_TIME, 3 * S, 7 * S},
  {"rate 0.5 position", {0.5, 1.0, 0, NONE, 0, S}, POSITION, KRV_FORMAT_TIME, 7 * S, 3 * S},
  /* negative rates count back from the stop */
  {"rate -1", {-1.0, 1.0, 0, 10 * S, 0, 0}, RUNNING, KRV_FORMAT_TIME, 7 * S, 3 * S},
  {"rate -1 after stop", {-1.0, 1.0, 0, 10 * S, 0, 0}, RUNNING, KRV_FORMAT_TIME, 11 * S, NONE},
  {"rate -1 open stop", {-1.0, 1.0, 0, NONE, 0, 0}, RUNNING, KRV_FORMAT_TIME, 5 * S, NONE},
  {"rate -1 position", {-1.0, 1.0, 0, 10 * S, 0, 0}, POSITION, KRV_FORMAT_TIME, 3 * S, 7 * S},
  {"rate -1 position before start", {-1.0, 1.0, 2 * S, 10 * S, 0, 0}, POSITION, KRV_FORMAT_TIME, 9 * S, NONE},
  {"rate -1 position open stop", {-1.0, 1.0, 0, NONE, 0, 0}, POSITION, KRV_FORMAT_TIME, S, NONE},
  {"rate -2", {-2.0, 1.0, 0, 10 * S, 0, 0}, RUNNING, KRV_FORMAT_TIME, 4 * S, 3 * S},
  {"rate -2 position", {-2.0, 1.0, 0, 10 * S, 0, 0}, POSITION, KRV_FORMAT_TIME, 3 * S, 4 * S},
  /* another format: start 0, open stop, no accum */
  {"other format running", {1.0, 1.0, 10, 20, 0, 5}, RUNNING, KRV_FORMAT_BYTES, 3, 3},
  {"other format negative", {1.0, 1.0, 10, 20, 0, 5}, RUNNING, KRV_FORMAT_BYTES, -5, NONE},
  {"other format position", {1.0, 1.0, 10, 20, 0, 5}, POSITION, KRV_FORMAT_BYTES, 30, 30},
  {"other format stream", {1.0, 1.0, 10, 20, 50, 5}, STREAM, KRV_FORMAT_BYTES, 30, 30},
  /* stream time and the applied rate */
  {"stream from time", {1.0, 1.0, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 20, 110},
  {"stream after stop", {1.0, 1.0, 10, 15, 100, 0}, STREAM, KRV_FORMAT_TIME, 20, NONE},
  {"stream before start", {1.0, 1.0, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 5, NONE},
  {"stream without time", {1.0, 1.0, 10, NONE, NONE, 0}, STREAM, KRV_FORMAT_TIME, 20, NONE},
  {"applied 2", {1.0, 2.0, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 20, 120},
  {"applied -1", {1.0, -1.0, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 30, 80},
  {"applied -0.5", {1.0, -0.5, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 30, 90},
  {"applied -1 past zero", {1.0, -1.0, 10, NONE, 100, 0}, STREAM, KRV_FORMAT_TIME, 200, 0},
  {"rate does not touch stream", {-2.0, 1.0, 0, 50, 7, 0}, STREAM, KRV_FORMAT_TIME, 20, 27},
};

TEST_F (Segment, ConvertsAsTheTableSays)
{
  for (const ConversionCase &c : conversion_cases) {
    Apply (&seg, c.shape);
    gint64 got = 0;
    switch (c.conv) {
      case RUNNING: got = krv_segment_to_running_time (&seg, c.format, c.in); break;
      case STREAM: got = krv_segment_to_stream_time (&seg, c.format, c.in); break;
      case POSITION: got = krv_segment_to_position (&seg, c.format, c.in); break;
    }
    // A non-fatal check, so one bad row does not hide the rows after it.
    EXPECT_EQ (got, c.out) << c.what;
  }
}

TEST_F (Segment, InitAndNewHaveDocumentedDefaults)
{
  KrvSegment *s = krv_segment_new ();
  EXPECT_EQ (s->format, KRV_FORMAT_UNDEFINED);
  EXPECT_EQ (s->rate, 1.0);
  EXPECT_EQ (s->abs_rate, 1.0);
  EXPECT_EQ (s->applied_rate, 1.0);
  EXPECT_EQ (s->start, 0);
  EXPECT_EQ (s->stop, NONE);
  EXPECT_EQ (s->time, 0);
  EXPECT_EQ (s->accum, 0);
  EXPECT_EQ (s->last_stop, 0);
  EXPECT_EQ (s->duration, NONE);
  // Moves a field away from its default, so the copy has to carry the current contents and cannot
  // pass by being freshly initialised.
  s->start = 42;
  KrvSegment *copy = krv_segment_copy (s);
  EXPECT_NE (copy, s);
  EXPECT_EQ (copy->start, 42);
  krv_segment_free (copy);
  krv_segment_free (s);
  EXPECT_EQ (krv_segment_copy (NULL), nullptr);

  /* The boxed type copies through the same function. */
  GValue v = G_VALUE_INIT;
  // The value holds its own boxed copy, which g_value_unset releases; the pointer from
  // g_value_get_boxed is borrowed and must not be freed. Finding TIME in it shows that the
  // contents of seg came across.
  g_value_init (&v, KRV_TYPE_SEGMENT);
  g_value_set_boxed (&v, &seg);
  EXPECT_EQ (static_cast<KrvSegment *> (g_value_get_boxed (&v))->format, KRV_FORMAT_TIME);
  g_value_unset (&v);
}

TEST_F (Segment, PositionInvertsRunningTimeInside)
{
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 3 * S,
                        KRV_SEEK_TYPE_SET, 9 * S, NULL);
  // A non-zero accum makes both directions account for it: position 3 s maps to running time 2 s
  // and must map back to 3 s.
  seg.accum = 2 * S;
  // Steps of a third of a second also try positions between whole seconds. At rate 1 no fraction
  // is lost, so exact equality can be demanded; at rate 3 the running time is truncated and would
  // not invert exactly.
  for (gint64 p = 3 * S; p <= 9 * S; p += S / 3) {
    gint64 rt = krv_segment_to_running_time (&seg, KRV_FORMAT_TIME, p);
    EXPECT_EQ (krv_segment_to_position (&seg, KRV_FORMAT_TIME, rt), p);
  }
}

// One seek on a freshly initialised segment, optionally after a first seek that gives it a start
// other than 0.
struct SeekCase {
  const char *what;
  gint64 duration;  /* set before the seek */
  gint64 pre_start; /* a first SET/NONE seek to this start, unless NONE */
  gdouble rate;
  KrvSeekType start_type;
  gint64 start;
  KrvSeekType stop_type;
  gint64 stop;
  // want_start is also the expected time, since a seek sets both to the same value.
  gint64 want_start, want_stop, want_last_stop;
  // TRUE exactly in the rows where last_stop changes. A reverse seek that moves only the start
  // from 5 s to 2 s expects FALSE, because last_stop stays at 5 s.
  gboolean want_update;
};

// END counts from the duration, so -2 s with 10 s known gives 8 s, and leaves the old value when
// the duration is unknown. CUR adds to the old value: 5 s + 3 s = 8 s. Results are clamped between
// 0 and a known duration, as when 15 s becomes 10 s. last_stop goes to the start for forward
// rates; a reverse seek that sets the stop moves it to that stop, or for an open stop to the
// duration, or to 0 if that is unknown too.
const SeekCase seek_cases[] = {
  {"rate 2 set/set", NONE, NONE, 2.0, KRV_SEEK_TYPE_SET, 10 * S, KRV_SEEK_TYPE_SET, 20 * S, 10 * S, 20 * S, 10 * S, TRUE},
  {"reverse set/set", NONE, NONE, -1.0, KRV_SEEK_TYPE_SET, 0, KRV_SEEK_TYPE_SET, 10 * S, 0, 10 * S, 10 * S, TRUE},
  {"set -1 is 0", NONE, 5 * S, 1.0, KRV_SEEK_TYPE_SET, -1, KRV_SEEK_TYPE_NONE, 0, 0, NONE, 0, TRUE},
  {"set negative clamps", NONE, NONE, 1.0, KRV_SEEK_TYPE_SET, -5 * S, KRV_SEEK_TYPE_NONE, 0, 0, NONE, 0, FALSE},
  {"set past duration clamps", 10 * S, NONE, 1.0, KRV_SEEK_TYPE_SET, 15 * S, KRV_SEEK_TYPE_NONE, 0, 10 * S, NONE, 10 * S, TRUE},
  {"end unknown keeps start", NONE, 5 * S, 1.0, KRV_SEEK_TYPE_END, 0, KRV_SEEK_TYPE_NONE, 0, 5 * S, NONE, 5 * S, FALSE},
  {"end from duration", 10 * S, NONE, 1.0, KRV_SEEK_TYPE_END, -2 * S, KRV_SEEK_TYPE_NONE, 0, 8 * S, NONE, 8 * S, TRUE},
  {"cur adds", NONE, 5 * S, 1.0, KRV_SEEK_TYPE_CUR, 3 * S, KRV_SEEK_TYPE_NONE, 0, 8 * S, NONE, 8 * S, TRUE},
  {"cur on open stop", NONE, NONE, 1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_CUR, 2 * S, 0, NONE, 0, FALSE},
  {"stop end", 10 * S, NONE, 1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_END, -S, 0, 9 * S, 0, FALSE},
  {"stop clamps to duration", 10 * S, NONE, 1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_SET, 30 * S, 0, 10 * S, 0, FALSE},
  {"stop end unknown keeps", NONE, NONE, 1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_END, -S, 0, NONE, 0, FALSE},
  {"reverse open stop, known duration", 10 * S, NONE, -1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_SET, -1, 0, NONE, 10 * S, TRUE},
  {"reverse open stop, no duration", NONE, 5 * S, -1.0, KRV_SEEK_TYPE_NONE, 0, KRV_SEEK_TYPE_SET, -1, 5 * S, NONE, 0, TRUE},
  {"reverse start only keeps last", NONE, 5 * S, -1.0, KRV_SEEK_TYPE_SET, 2 * S, KRV_SEEK_TYPE_NONE, 0, 2 * S, NONE, 5 * S, FALSE},
};

TEST_F (Segment, SeeksAsTheTableSays)
{
  for (const SeekCase &c : seek_cases) {
    krv_segment_init (&seg, KRV_FORMAT_TIME);
    // Has to precede the seek, which reads it for END and for clamping. Rows with a pre_start
    // leave it unknown, so their first seek is not clamped.
    seg.duration = c.duration;
    if (c.pre_start != NONE)
      krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET,
                            c.pre_start, KRV_SEEK_TYPE_NONE, 0, NULL);
    // An arbitrary non-zero marker: a seek must leave the accumulated running time as it was.
    seg.accum = 7;
    // Starts as the opposite of the expected result, so the check fails if the seek does not write
    // it.
    gboolean update = !c.want_update;
    krv_segment_set_seek (&seg, c.rate, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH, c.start_type,
                          c.start, c.stop_type, c.stop, &update);
    EXPECT_EQ (seg.start, c.want_start) << c.what;
    EXPECT_EQ (seg.time, c.want_start) << c.what;
    EXPECT_EQ (seg.stop, c.want_stop) << c.what;
    EXPECT_EQ (seg.last_stop, c.want_last_stop) << c.what;
    EXPECT_EQ (update, c.want_update) << c.what;
    EXPECT_EQ (seg.rate, c.rate) << c.what;
    EXPECT_EQ (seg.abs_rate, c.rate < 0 ? -c.rate : c.rate) << c.what;
    // The optional first seek used KRV_SEEK_FLAG_NONE, so this also shows that the later flags
    // replace the earlier ones.
    EXPECT_EQ (seg.flags, KRV_SEEK_FLAG_FLUSH) << c.what;
    EXPECT_EQ (seg.accum, 7) << c.what;
    EXPECT_EQ (seg.duration, c.duration) << c.what;
  }
}

TEST_F (Segment, SeekRefusalsLeaveTheSegmentAlone)
{
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 2 * S,
                        KRV_SEEK_TYPE_SET, 8 * S, NULL);
  // Taken after a valid seek to [2 s, 8 s], so the fields differ from the defaults and an
  // accidental reset would show up.
  const KrvSegment before = seg;

  krv_segment_set_seek (&seg, 0.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 0,
                        KRV_SEEK_TYPE_NONE, 0, NULL);
  ExpectCheck ("krv_segment_set_seek", "rate != 0.0");
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 9 * S,
                        KRV_SEEK_TYPE_SET, 3 * S, NULL);
  ExpectCheck ("krv_segment_set_seek", "start <= stop");
  // Passing another format is refused only when the value depends on the unit. The neutral value
  // is 0 for a start, -1 for a stop that is SET and 0 for a stop that is CUR, hence the three
  // different conditions.
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 5,
                        KRV_SEEK_TYPE_NONE, 0, NULL);
  ExpectCheck ("krv_segment_set_seek", "start == 0 || segment->format == format");
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_NONE, 0,
                        KRV_SEEK_TYPE_SET, 5, NULL);
  ExpectCheck ("krv_segment_set_seek", "stop == -1 || segment->format == format");
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_NONE, 0,
                        KRV_SEEK_TYPE_CUR, 5, NULL);
  ExpectCheck ("krv_segment_set_seek", "stop == 0 || segment->format == format");
  // Comparing the whole struct also covers fields that no check here names, after all five refused
  // calls.
  EXPECT_EQ (memcmp (&before, &seg, sizeof seg), 0);

  /* Values that mean the same in every format are accepted. */
  krv_segment_set_seek (&seg, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 0,
                        KRV_SEEK_TYPE_SET, -1, NULL);
  EXPECT_EQ (seg.start, 0);
  EXPECT_EQ (seg.stop, NONE);
  // The start did move from 2 s to 0 and the stop opened, yet the segment keeps its own format
  // rather than taking over BYTES.
  EXPECT_EQ (seg.format, KRV_FORMAT_TIME);
}

// A segment of undefined format takes the format of the first call that brings one; from then on a
// different format is refused.
TEST_F (Segment, UndefinedFormatIsAdopted)
{
  KrvSegment *s = krv_segment_new ();
  krv_segment_set_seek (s, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET, 100,
                        KRV_SEEK_TYPE_NONE, 0, NULL);
  EXPECT_EQ (s->format, KRV_FORMAT_BYTES);
  EXPECT_EQ (s->start, 100);
  krv_segment_set_duration (s, KRV_FORMAT_TIME, 5);
  ExpectCheck ("krv_segment_set_duration", "segment->format == format");
  EXPECT_EQ (s->duration, NONE);
  krv_segment_set_last_stop (s, KRV_FORMAT_TIME, 5);
  ExpectCheck ("krv_segment_set_last_stop", "segment->format == format");

  // Back to undefined, to show that set_duration adopts a format just as a seek does.
  krv_segment_init (s, KRV_FORMAT_UNDEFINED);
  krv_segment_set_duration (s, KRV_FORMAT_DEFAULT, 30);
  EXPECT_EQ (s->format, KRV_FORMAT_DEFAULT);
  EXPECT_EQ (s->duration, 30);
  krv_segment_free (s);
}

// set_last_stop raises a value below the start to the start: with start 10 s, 4 s is stored as 10
// s while 12 s is kept.
TEST_F (Segment, LastStopIsNeverBeforeStart)
{
  seg.start = 10 * S;
  krv_segment_set_last_stop (&seg, KRV_FORMAT_TIME, 4 * S);
  EXPECT_EQ (seg.last_stop, 10 * S);
  krv_segment_set_last_stop (&seg, KRV_FORMAT_TIME, 12 * S);
  EXPECT_EQ (seg.last_stop, 12 * S);
}

// An existing segment, the newsegment applied to it, and what must result. With update FALSE the
// old segment is closed; with TRUE it is modified in place.
struct NewsegmentCase {
  const char *what;
  Shape old;
  gint64 old_last_stop;
  gboolean update;
  gdouble rate;
  gint64 start, stop, time;
  // want_accum is the amount added, not the total; the old accum is added to it in the check.
  gint64 want_accum, want_last_stop;
};

// Closing adds the old length divided by the old absolute rate: 10 s at rate -0.5 adds 20 s. With
// an open stop the length runs to last_stop, so 4 s - 1 s = 3 s. An update adds only what was cut
// off: the advance of the start going forward, the drop of the stop in reverse. Stop 10 s to 6 s
// at old rate -2 adds 4 / 2 = 2 s, and widening adds nothing. An update clamps last_stop into the
// new range; a close puts it at the new start, or at the new stop for a negative rate.
const NewsegmentCase newsegment_cases[] = {
  {"close closed segment", {1.0, 1.0, 2 * S, 10 * S, 0, S}, 4 * S, FALSE, 1.0, 20 * S, 30 * S, 0, 8 * S, 20 * S},
  {"close at rate 2", {2.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, FALSE, 1.0, 20 * S, 30 * S, 0, 5 * S, 20 * S},
  {"close at rate -0.5", {-0.5, 1.0, 0, 10 * S, 0, 0}, 4 * S, FALSE, 1.0, 20 * S, 30 * S, 0, 20 * S, 20 * S},
  {"close open segment by last stop", {1.0, 1.0, S, NONE, 0, 0}, 4 * S, FALSE, 1.0, 20 * S, NONE, 0, 3 * S, 20 * S},
  {"reverse new segment starts at stop", {1.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, FALSE, -1.0, 20 * S, 30 * S, 0, 10 * S, 30 * S},
  {"update forward", {1.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, TRUE, 1.0, 3 * S, 10 * S, 3 * S, 3 * S, 4 * S},
  {"update backward start adds nothing", {1.0, 1.0, 5 * S, 10 * S, 0, 0}, 6 * S, TRUE, 1.0, 3 * S, 10 * S, 3 * S, 0, 6 * S},
  {"update raises last stop", {1.0, 1.0, 0, 10 * S, 0, 0}, S, TRUE, 1.0, 3 * S, 10 * S, 3 * S, 3 * S, 3 * S},
  {"update lowers last stop", {1.0, 1.0, 0, 10 * S, 0, 0}, 9 * S, TRUE, 1.0, 3 * S, 6 * S, 3 * S, 3 * S, 6 * S},
  {"update reverse", {-1.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, TRUE, -1.0, 0, 6 * S, 0, 4 * S, 4 * S},
  {"update reverse rate 2", {-2.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, TRUE, -1.0, 0, 6 * S, 0, 2 * S, 4 * S},
  {"update reverse wider adds nothing", {-1.0, 1.0, 0, 10 * S, 0, 0}, 4 * S, TRUE, -1.0, 0, 12 * S, 0, 0, 4 * S},
};

TEST_F (Segment, NewsegmentAccumulatesAsTheTableSays)
{
  for (const NewsegmentCase &c : newsegment_cases) {
    Apply (&seg, c.old);
    // Has to follow Apply, whose init resets last_stop. Closing an open segment and clamping on
    // update both depend on it.
    seg.last_stop = c.old_last_stop;
    // Flags and duration get values other than their defaults because a newsegment must preserve
    // both.
    seg.flags = KRV_SEEK_FLAG_SEGMENT;
    seg.duration = 99 * S;
    // The applied rate of 0.5 differs from the 1.0 in every old shape, so the check proves it was
    // stored.
    krv_segment_set_newsegment_full (&seg, c.update, c.rate, 0.5, KRV_FORMAT_TIME, c.start,
                                     c.stop, c.time);
    EXPECT_EQ (seg.accum, c.old.accum + c.want_accum) << c.what;
    EXPECT_EQ (seg.last_stop, c.want_last_stop) << c.what;
    EXPECT_EQ (seg.start, c.start) << c.what;
    EXPECT_EQ (seg.stop, c.stop) << c.what;
    EXPECT_EQ (seg.time, c.time) << c.what;
    EXPECT_EQ (seg.rate, c.rate) << c.what;
    EXPECT_EQ (seg.applied_rate, 0.5) << c.what;
    EXPECT_EQ (seg.flags, KRV_SEEK_FLAG_SEGMENT) << c.what;
    EXPECT_EQ (seg.duration, 99 * S) << c.what;
  }
}

TEST_F (Segment, ClosingUnknownSegmentWarnsAndAddsNothing)
{
  // With neither a stop nor a last_stop there is no length to compute, so closing warns and leaves
  // accum at 5.
  seg.stop = NONE;
  seg.last_stop = NONE;
  seg.accum = 5;
  krv_segment_set_newsegment (&seg, FALSE, 1.0, KRV_FORMAT_TIME, 0, NONE, 0);
  ExpectWarning ("closing segment of unknown duration, assuming duration of 0");
  EXPECT_EQ (seg.accum, 5);
  EXPECT_EQ (seg.applied_rate, 1.0);
}

TEST_F (Segment, NewsegmentInAnotherFormat)
{
  seg.stop = 10 * S;
  // A start of 0 makes the foreign format acceptable, but 4096 and 100 have no meaning in TIME and
  // turn into -1. The old 10 s are still accumulated.
  krv_segment_set_newsegment (&seg, FALSE, 1.0, KRV_FORMAT_BYTES, 0, 4096, 100);
  EXPECT_EQ (seg.format, KRV_FORMAT_TIME);
  EXPECT_EQ (seg.start, 0);
  EXPECT_EQ (seg.stop, NONE);
  EXPECT_EQ (seg.time, NONE);
  EXPECT_EQ (seg.accum, 10 * S);

  /* 0 means the same in every format and is kept. */
  krv_segment_set_newsegment (&seg, FALSE, 1.0, KRV_FORMAT_BYTES, 0, 0, 0);
  EXPECT_EQ (seg.stop, 0);
  EXPECT_EQ (seg.time, 0);

  const KrvSegment before = seg;
  krv_segment_set_newsegment (&seg, FALSE, 1.0, KRV_FORMAT_BYTES, 5, 10, 0);
  // The failing check names the _full function although the shorter one was called, so the shorter
  // one passes its arguments on to it.
  ExpectCheck ("krv_segment_set_newsegment_full", "segment->format == format");
  krv_segment_set_newsegment_full (&seg, FALSE, 1.0, 0.0, KRV_FORMAT_TIME, 0, 10, 0);
  ExpectCheck ("krv_segment_set_newsegment_full", "applied_rate != 0.0");
  krv_segment_set_newsegment (&seg, FALSE, 0.0, KRV_FORMAT_TIME, 0, 10, 0);
  ExpectCheck ("krv_segment_set_newsegment_full", "rate != 0.0");
  EXPECT_EQ (memcmp (&before, &seg, sizeof seg), 0);
}

TEST_F (Segment, SetRunningTimeKeepsTimesContinuous)
{
  /* [2 s, open) at rate 2 with 1 s accumulated, stream time 10 s at the start. */
  Apply (&seg, {2.0, 1.0, 2 * S, NONE, 10 * S, S});
  // The position is 2 s + (3 s - 1 s) * 2 = 6 s, and the stream time there is 10 s + 4 s = 14 s.
  const gint64 rt = 3 * S;
  const gint64 pos = krv_segment_to_position (&seg, KRV_FORMAT_TIME, rt);
  const gint64 stream = krv_segment_to_stream_time (&seg, KRV_FORMAT_TIME, pos);
  // Fatal, because the checks that follow are meaningless if the starting position is wrong.
  ASSERT_EQ (pos, 6 * S);
  ASSERT_TRUE (krv_segment_set_running_time (&seg, KRV_FORMAT_TIME, rt));
  EXPECT_EQ (seg.start, pos);
  EXPECT_EQ (seg.accum, rt);
  EXPECT_EQ (seg.last_stop, pos);
  // Start and accum moved together, so the same position still has the same running time; the next
  // check asks the same of stream time, which requires seg.time to move as well.
  EXPECT_EQ (krv_segment_to_running_time (&seg, KRV_FORMAT_TIME, pos), rt);
  EXPECT_EQ (krv_segment_to_stream_time (&seg, KRV_FORMAT_TIME, pos), stream);

  /* Reverse: the segment now stops at the position, last_stop follows down. */
  Apply (&seg, {-1.0, 1.0, 0, 10 * S, 0, 0});
  // Apply leaves last_stop at 0, which could not show it being lowered. Running time 4 s lies at
  // 10 s - 4 s = 6 s, where stop and last_stop must both end up.
  seg.last_stop = 10 * S;
  ASSERT_TRUE (krv_segment_set_running_time (&seg, KRV_FORMAT_TIME, 4 * S));
  EXPECT_EQ (seg.stop, 6 * S);
  EXPECT_EQ (seg.start, 0);
  EXPECT_EQ (seg.last_stop, 6 * S);
  EXPECT_EQ (seg.accum, 4 * S);

  /* A running time outside the segment changes nothing. */
  const KrvSegment before = seg;
  // 1 s is now below the accumulated 4 s, so it has no position in the segment.
  EXPECT_FALSE (krv_segment_set_running_time (&seg, KRV_FORMAT_TIME, S));
  EXPECT_FALSE (krv_segment_set_running_time (&seg, KRV_FORMAT_TIME, NONE));
  EXPECT_EQ (memcmp (&before, &seg, sizeof seg), 0);
  EXPECT_FALSE (krv_segment_set_running_time (&seg, KRV_FORMAT_BYTES, 5 * S));
  ExpectCheck ("krv_segment_set_running_time", "segment->format == format");
}

struct ClipCase {
  const char *what;
  gint64 seg_start, seg_stop, duration;
  gint64 start, stop;
  gboolean inside;
  // Not read when inside is FALSE; the rows carry 0 there as filler.
  gint64 cstart, cstop;
};

// The range is half open: a buffer starting at stop 20 or ending at start 10 is outside, but an
// empty one at 10 is inside. A known duration lowers the stop, so 5 to 25 in [10, 20] with
// duration 18 becomes 10 to 18. An unknown start stays unknown, and when both stops are open the
// result stays open even with a duration.
const ClipCase clip_cases[] = {
  {"overlaps the start", 10, 20, NONE, 5, 15, TRUE, 10, 15},
  {"starts at the stop", 10, 20, NONE, 20, 25, FALSE, 0, 0},
  {"ends at the start", 10, 20, NONE, 5, 10, FALSE, 0, 0},
  {"empty at the start", 10, 20, NONE, 10, 10, TRUE, 10, 10},
  {"wholly before", 10, 20, NONE, 0, 5, FALSE, 0, 0},
  {"wholly after", 10, 20, NONE, 25, 30, FALSE, 0, 0},
  {"covers the segment", 10, 20, NONE, 0, 30, TRUE, 10, 20},
  {"open start", 10, 20, NONE, NONE, 15, TRUE, NONE, 15},
  {"open stop", 10, 20, NONE, 15, NONE, TRUE, 15, 20},
  {"both open", 10, 20, NONE, NONE, NONE, TRUE, NONE, 20},
  {"open start, ends at the start", 10, 20, NONE, NONE, 10, FALSE, 0, 0},
  {"open segment", 10, NONE, NONE, 15, 30, TRUE, 15, 30},
  {"open segment and stop", 10, NONE, NONE, 15, NONE, TRUE, 15, NONE},
  {"duration caps", 10, 20, 18, 5, 25, TRUE, 10, 18},
  {"duration caps open stop", 10, 20, 18, 15, NONE, TRUE, 15, 18},
  {"duration caps open segment", 10, NONE, 18, 15, 30, TRUE, 15, 18},
  {"duration leaves none", 10, NONE, 18, 15, NONE, TRUE, 15, NONE},
};

TEST_F (Segment, ClipsAsTheTableSays)
{
  for (const ClipCase &c : clip_cases) {
    krv_segment_init (&seg, KRV_FORMAT_BYTES);
    seg.start = c.seg_start;
    seg.stop = c.seg_stop;
    seg.duration = c.duration;
    // A marker that no row expects as a result, so an outside clip that writes its outputs is
    // noticed.
    gint64 cstart = 12345, cstop = 12345;
    gboolean inside = krv_segment_clip (&seg, KRV_FORMAT_BYTES, c.start, c.stop, &cstart, &cstop);
    EXPECT_EQ (inside, c.inside) << c.what;
    if (c.inside) {
      EXPECT_EQ (cstart, c.cstart) << c.what;
      EXPECT_EQ (cstop, c.cstop) << c.what;
    } else {
      EXPECT_EQ (cstart, 12345) << c.what;
      EXPECT_EQ (cstop, 12345) << c.what;
    }
  }
  /* The outputs are optional. */
  EXPECT_TRUE (krv_segment_clip (&seg, KRV_FORMAT_BYTES, 11, 12, NULL, NULL));
}

TEST_F (Segment, ClipChecksFormat)
{
  // SetUp made seg a TIME segment, so BYTES is a mismatch here even with a start of 0.
  EXPECT_FALSE (krv_segment_clip (&seg, KRV_FORMAT_BYTES, 0, 10, NULL, NULL));
  ExpectCheck ("krv_segment_clip", "segment->format == format");
  EXPECT_FALSE (krv_segment_clip (NULL, KRV_FORMAT_BYTES, 0, 10, NULL, NULL));
  ExpectCheck ("krv_segment_clip", "segment != NULL");
  EXPECT_EQ (krv_segment_to_running_time (NULL, KRV_FORMAT_TIME, 0), -1);
  ExpectCheck ("krv_segment_to_running_time", "segment != NULL");

  KrvSegment *s = krv_segment_new ();
  // Clipping can change the segment as well: an undefined format is replaced by the format of the
  // call.
  EXPECT_TRUE (krv_segment_clip (s, KRV_FORMAT_BUFFERS, 0, 10, NULL, NULL));
  EXPECT_EQ (s->format, KRV_FORMAT_BUFFERS);
  krv_segment_free (s);
}

}  // namespace
