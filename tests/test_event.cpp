/*
 * Exercises the event part of the korvid library from the outside: each test builds events through
 * the public constructors, reads them back through the parse functions and macros, and checks who
 * owns what by comparing pointers and reference counts. Refused calls are checked in pairs: the
 * bad call comes first, then ExpectCheck names the function and the condition that should have
 * been reported. That order matters, since the check describes the call just made. The tests share
 * no events with each other, so each one creates and releases its own.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvevent.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvutils.h>
#include <korvid/krvenumtypes.h>

#include "krvtesthelpers.h"
#include "logcapture.h"

#include <korvid/krvmessage.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An empty subclass is enough: it gives the tests their suite name and inherits all its behaviour
// from the shared base fixture.
class Event : public krvtest::Test {};

/* A concrete object to stand as an event's source. */
struct TestSrc {
  // The parent must stay the first member, because GObject treats a pointer to the instance as a
  // pointer to its parent type.
  KrvObject parent;
};
struct TestSrcClass {
  // The same layout rule holds for the class record: the parent class comes first so that casts up
  // the hierarchy stay valid.
  KrvObjectClass parent_class;
};

// Registers the type on first use and returns the stored id on later calls. GObject refuses a
// second registration under the same name, so the id has to be kept.
GType
test_src_get_type ()
{
  static gsize id = 0;
  // Only one caller gets to run the block; others arriving meanwhile wait until g_once_init_leave
  // publishes a nonzero id.
  if (g_once_init_enter (&id)) {
    // The sizes tell GObject how much to allocate for class and instance. No init functions are
    // needed as neither record adds fields, and zero flags leave the type instantiable.
    GType t = g_type_register_static_simple (KRV_TYPE_OBJECT, "EventTestSrc",
                                             sizeof (TestSrcClass), NULL,
                                             sizeof (TestSrc), NULL, GTypeFlags (0));
    g_once_init_leave (&id, t);
  }
  return id;
}

// Collects names by index, so the result keeps the structure's own field order and a comparison
// fails on a reordering as well as on a missing field.
std::vector<std::string>
field_names (const KrvStructure *s)
{
  std::vector<std::string> names;
  for (gint i = 0; i < krv_structure_n_fields (s); i++)
    names.push_back (krv_structure_nth_field_name (s, i));
  return names;
}

// Takes an untyped pointer so that events and messages can both be passed without a cast.
gint
refcount (gpointer mini_object)
{
  return KRV_MINI_OBJECT_REFCOUNT_VALUE (mini_object);
}

// Pins the numeric codes as well as the names. In each row the low four bits of the code are the
// flags: 0x56 gives 6 for eos, and 0x201 gives 1 for custom-upstream. A new row has to keep that
// relation.
TEST_F (Event, TypeTableGivesCodesFlagsNamesAndQuarks)
{
  struct Row {
    KrvEventType type;
    guint code;
    guint flags;
    const char *name;
  } rows[] = {
    {KRV_EVENT_UNKNOWN, 0, 0, "unknown"},
    {KRV_EVENT_FLUSH_START, 0x13, 3, "flush-start"},
    {KRV_EVENT_FLUSH_STOP, 0x27, 7, "flush-stop"},
    {KRV_EVENT_EOS, 0x56, 6, "eos"},
    {KRV_EVENT_NEWSEGMENT, 0x66, 6, "newsegment"},
    {KRV_EVENT_TAG, 0x76, 6, "tag"},
    {KRV_EVENT_BUFFERSIZE, 0x86, 6, "buffersize"},
    {KRV_EVENT_SINK_MESSAGE, 0x96, 6, "sink-message"},
    {KRV_EVENT_QOS, 0xf1, 1, "qos"},
    {KRV_EVENT_SEEK, 0x101, 1, "seek"},
    {KRV_EVENT_NAVIGATION, 0x111, 1, "navigation"},
    {KRV_EVENT_LATENCY, 0x121, 1, "latency"},
    {KRV_EVENT_STEP, 0x131, 1, "step"},
    {KRV_EVENT_CUSTOM_UPSTREAM, 0x201, 1, "custom-upstream"},
    {KRV_EVENT_CUSTOM_DOWNSTREAM, 0x206, 6, "custom-downstream"},
    {KRV_EVENT_CUSTOM_DOWNSTREAM_OOB, 0x202, 2, "custom-downstream-oob"},
    {KRV_EVENT_CUSTOM_BOTH, 0x207, 7, "custom-both"},
    {KRV_EVENT_CUSTOM_BOTH_OOB, 0x203, 3, "custom-both-oob"},
  };
  // The class reference keeps the enum's value table loaded during the lookups and is dropped once
  // the loop is done.
  GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (KRV_TYPE_EVENT_TYPE));
  for (const Row &r : rows) {
    SCOPED_TRACE (r.name);
    EXPECT_EQ ((guint) r.type, r.code);
    EXPECT_EQ ((guint) krv_event_type_get_flags (r.type), r.flags);
    EXPECT_STREQ (krv_event_type_get_name (r.type), r.name);
    EXPECT_EQ (krv_event_type_to_quark (r.type), g_quark_from_string (r.name));
    // The nick registered with GObject has to match the library's own name table, so the two
    // cannot drift apart unnoticed.
    GEnumValue *v = g_enum_get_value (klass, r.type);
    ASSERT_NE (v, nullptr);
    EXPECT_STREQ (v->value_nick, r.name);
  }
  g_type_class_unref (klass);

  // A code outside the table shares the name "unknown" with KRV_EVENT_UNKNOWN but not its quark:
  // the real type yields the quark of that string, while 12345 yields 0.
  EXPECT_STREQ (krv_event_type_get_name ((KrvEventType) 12345), "unknown");
  EXPECT_EQ (krv_event_type_to_quark ((KrvEventType) 12345), 0u);
}

TEST_F (Event, EnumNicks)
{
  struct Row {
    GType type;
    guint value;
    const char *nick;
  } rows[] = {
    {KRV_TYPE_EVENT_TYPE_FLAGS, KRV_EVENT_TYPE_SERIALIZED, "serialized"},
    {KRV_TYPE_SEEK_FLAGS, KRV_SEEK_FLAG_KEY_UNIT, "key-unit"},
    {KRV_TYPE_SEEK_FLAGS, KRV_SEEK_FLAG_SKIP, "skip"},
    {KRV_TYPE_SEEK_TYPE, KRV_SEEK_TYPE_END, "end"},
    {KRV_TYPE_QOS_TYPE, KRV_QOS_TYPE_THROTTLE, "throttle"},
  };
  // Flags and enum classes need different lookup calls, so the class is inspected at run time. For
  // flags, the first registered value contained in the given bits is taken.
  for (const Row &r : rows) {
    gpointer klass = g_type_class_ref (r.type);
    const char *nick = G_IS_FLAGS_CLASS (klass)
                           ? g_flags_get_first_value (G_FLAGS_CLASS (klass), r.value)->value_nick
                           : g_enum_get_value (G_ENUM_CLASS (klass), r.value)->value_nick;
    EXPECT_STREQ (nick, r.nick);
    g_type_class_unref (klass);
  }
}

TEST_F (Event, PlainEventsStartWithoutStructureOrSourceAndNoTimestamp)
{
  // These three constructors take no arguments and so fit one function pointer type; ctors and
  // types are parallel arrays and must keep the same order.
  KrvEvent *(*ctors[]) () = {krv_event_new_flush_start, krv_event_new_flush_stop,
                             krv_event_new_eos};
  KrvEventType types[] = {KRV_EVENT_FLUSH_START, KRV_EVENT_FLUSH_STOP, KRV_EVENT_EOS};
  for (int i = 0; i < 3; i++) {
    KrvEvent *e = ctors[i] ();
    // The holder takes over the constructor's reference without adding one, which is why the count
    // is still expected to be 1 at the end of the loop body.
    krvtest::MiniRef<KrvEvent> hold_e (e);
    ASSERT_TRUE (KRV_IS_EVENT (e));
    EXPECT_EQ (KRV_EVENT_TYPE (e), types[i]);
    EXPECT_EQ (krv_event_get_structure (e), nullptr);
    EXPECT_EQ (KRV_EVENT_SRC (e), nullptr);
    EXPECT_EQ (KRV_EVENT_TIMESTAMP (e), KRV_CLOCK_TIME_NONE);
    // With no structure attached, a name query must answer false rather than report a failed
    // check.
    EXPECT_FALSE (krv_event_has_name (e, "anything"));
    EXPECT_EQ (refcount (e), 1);
  }
}

TEST_F (Event, ConstructorsBuildTheirStructuresInOrder)
{
  // All six events are created while the array is initialised, before the first assertion runs.
  // The loop then releases each one after its checks.
  struct Row {
    KrvEvent *event;
    KrvEventType type;
    const char *name;
    std::vector<std::string> fields;
  } rows[] = {
    {krv_event_new_new_segment_full (TRUE, 2.0, 0.5, KRV_FORMAT_BYTES, 1, 2, 3),
     KRV_EVENT_NEWSEGMENT, "KrvEventNewsegment",
     {"update", "rate", "applied-rate", "format", "start", "stop", "position"}},
    {krv_event_new_seek (1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH, KRV_SEEK_TYPE_SET, 0,
                         KRV_SEEK_TYPE_NONE, -1),
     KRV_EVENT_SEEK, "KrvEventSeek",
     {"rate", "format", "flags", "cur-type", "cur", "stop-type", "stop"}},
    {krv_event_new_qos_full (KRV_QOS_TYPE_THROTTLE, 0.5, 10, 20), KRV_EVENT_QOS,
     "KrvEventQOS", {"type", "proportion", "diff", "timestamp"}},
    {krv_event_new_buffer_size (KRV_FORMAT_BYTES, 1, 2, TRUE), KRV_EVENT_BUFFERSIZE,
     "KrvEventBufferSize", {"format", "minsize", "maxsize", "async"}},
    {krv_event_new_latency (5), KRV_EVENT_LATENCY, "KrvEventLatency", {"latency"}},
    {krv_event_new_step (KRV_FORMAT_BUFFERS, 3, 1.0, TRUE, FALSE), KRV_EVENT_STEP,
     "KrvEventStep", {"format", "amount", "rate", "flush", "intermediate"}},
  };
  for (Row &r : rows) {
    SCOPED_TRACE (r.name);
    ASSERT_NE (r.event, nullptr);
    EXPECT_EQ (KRV_EVENT_TYPE (r.event), r.type);
    const KrvStructure *s = krv_event_get_structure (r.event);
    ASSERT_NE (s, nullptr);
    EXPECT_TRUE (krv_event_has_name (r.event, r.name));
    // Compares the full list, so an extra, missing or moved field fails the test.
    EXPECT_EQ (field_names (s), r.fields);
    krv_event_unref (r.event);
  }
}

TEST_F (Event, ParsersReadBackWhatConstructorsStored)
{
  // A stop of -1 is accepted although it is below the start of 10: it is exempt from the rule that
  // start may not exceed stop.
  KrvEvent *e = krv_event_new_new_segment_full (TRUE, 2.0, 0.5, KRV_FORMAT_TIME, 10, -1, 30);
  // The starting values differ from the expected results, so a parser that skipped an output would
  // be noticed.
  gboolean update = FALSE;
  gdouble rate = 0, applied = 0;
  KrvFormat format = KRV_FORMAT_UNDEFINED;
  gint64 start = 0, stop = 0, position = 0;
  krv_event_parse_new_segment_full (e, &update, &rate, &applied, &format, &start, &stop,
                                    &position);
  EXPECT_TRUE (update);
  EXPECT_EQ (rate, 2.0);
  EXPECT_EQ (applied, 0.5);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (start, 10);
  EXPECT_EQ (stop, -1);
  EXPECT_EQ (position, 30);
  /* Every output may be absent. */
  krv_event_parse_new_segment (e, NULL, NULL, NULL, NULL, NULL, NULL);
  krv_event_unref (e);

  // The short constructor has no applied rate argument and must store 1.0. Before the parse,
  // applied still holds 0.5 and stop holds -1 from the first event, so both checks prove a fresh
  // write.
  e = krv_event_new_new_segment (FALSE, -1.0, KRV_FORMAT_BYTES, 0, 100, 50);
  krv_event_parse_new_segment_full (e, NULL, NULL, &applied, NULL, NULL, &stop, NULL);
  EXPECT_EQ (applied, 1.0);
  EXPECT_EQ (stop, 100);
  krv_event_unref (e);

  // The negative rate, the combined flags and the negative stop position must all survive the
  // round trip. The cast is needed because C++ turns the OR of two enum values into an integer.
  e = krv_event_new_seek (-1.5, KRV_FORMAT_BYTES,
                          (KrvSeekFlags) (KRV_SEEK_FLAG_FLUSH | KRV_SEEK_FLAG_SEGMENT),
                          KRV_SEEK_TYPE_CUR, 7, KRV_SEEK_TYPE_END, -8);
  KrvSeekFlags flags;
  KrvSeekType cur_type, stop_type;
  krv_event_parse_seek (e, &rate, &format, &flags, &cur_type, &start, &stop_type, &stop);
  EXPECT_EQ (rate, -1.5);
  EXPECT_EQ (format, KRV_FORMAT_BYTES);
  EXPECT_EQ (flags, KRV_SEEK_FLAG_FLUSH | KRV_SEEK_FLAG_SEGMENT);
  EXPECT_EQ (cur_type, KRV_SEEK_TYPE_CUR);
  EXPECT_EQ (start, 7);
  EXPECT_EQ (stop_type, KRV_SEEK_TYPE_END);
  EXPECT_EQ (stop, -8);
  krv_event_unref (e);

  // This sits right on the limit for early timestamps: the negated diff is 5, which is not greater
  // than the timestamp 5, so the event is accepted.
  e = krv_event_new_qos_full (KRV_QOS_TYPE_THROTTLE, 0.25, -5, 5);
  KrvQOSType qtype;
  gdouble proportion;
  KrvClockTimeDiff diff;
  KrvClockTime ts;
  krv_event_parse_qos_full (e, &qtype, &proportion, &diff, &ts);
  EXPECT_EQ (qtype, KRV_QOS_TYPE_THROTTLE);
  EXPECT_EQ (proportion, 0.25);
  EXPECT_EQ (diff, -5);
  EXPECT_EQ (ts, 5u);
  krv_event_unref (e);

  // A negative minimum size has to come back with its sign, so the field must be stored as a
  // signed value.
  e = krv_event_new_buffer_size (KRV_FORMAT_BUFFERS, -3, 4, TRUE);
  gint64 minsize, maxsize;
  gboolean async = FALSE;
  krv_event_parse_buffer_size (e, &format, &minsize, &maxsize, &async);
  EXPECT_EQ (format, KRV_FORMAT_BUFFERS);
  EXPECT_EQ (minsize, -3);
  EXPECT_EQ (maxsize, 4);
  EXPECT_TRUE (async);
  krv_event_unref (e);

  // One shifted by 40 does not fit in 32 bits, so narrowing the latency anywhere on the way would
  // change the result.
  e = krv_event_new_latency (G_GUINT64_CONSTANT (1) << 40);
  KrvClockTime latency;
  krv_event_parse_latency (e, &latency);
  EXPECT_EQ (latency, G_GUINT64_CONSTANT (1) << 40);
  krv_event_unref (e);

  // The largest unsigned 64-bit amount would turn into -1 if it were read as signed.
  e = krv_event_new_step (KRV_FORMAT_TIME, G_MAXUINT64, 0.5, FALSE, TRUE);
  guint64 amount;
  // Both flags start as the opposite of what is expected, so an unwritten output cannot pass.
  gboolean flush = TRUE, intermediate = FALSE;
  krv_event_parse_step (e, &format, &amount, &rate, &flush, &intermediate);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (amount, G_MAXUINT64);
  EXPECT_EQ (rate, 0.5);
  EXPECT_FALSE (flush);
  EXPECT_TRUE (intermediate);
  krv_event_unref (e);
}

TEST_F (Event, NewSegmentChecksItsArguments)
{
  // A valid segment with an open stop comes first, showing that the refusals below come from the
  // altered argument and not from the common ones.
  KrvEvent *e = krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_TIME, 0, -1, 0);
  krvtest::MiniRef<KrvEvent> hold_e (e);
  ASSERT_NE (e, nullptr);
  hold_e.reset ();

  // Each row breaks one condition and satisfies the others. With start -1 and stop 1, for
  // instance, start is still below stop, so only the check for -1 can fire; 5 and 4 then break the
  // ordering alone.
  struct Row {
    gdouble rate, applied;
    gint64 start, stop, position;
    const char *expr;
  } rows[] = {
    {0.0, 1.0, 0, 1, 0, "rate != 0.0"},
    {1.0, 0.0, 0, 1, 0, "applied_rate != 0.0"},
    {1.0, 1.0, 0, 1, -1, "position != -1"},
    {1.0, 1.0, -1, 1, 0, "start != -1"},
    {1.0, 1.0, 5, 4, 0, "start <= stop"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE (r.expr);
    EXPECT_EQ (krv_event_new_new_segment_full (FALSE, r.rate, r.applied, KRV_FORMAT_TIME,
                                               r.start, r.stop, r.position),
               nullptr);
    // The condition is matched as text, so rewording a precondition in the library also means
    // changing the expr column here.
    ExpectCheck ("krv_event_new_new_segment_full", r.expr);
  }
}

TEST_F (Event, QosTypeFollowsTheSignOfDiffAndLateTimestampsAreRefused)
{
  // Only a diff above zero selects underflow. Zero falls on the overflow side, together with
  // negative values such as -5.
  struct Row {
    KrvClockTimeDiff diff;
    KrvClockTime ts;
    KrvQOSType type;
  } rows[] = {
    {0, 0, KRV_QOS_TYPE_OVERFLOW},
    {1, 0, KRV_QOS_TYPE_UNDERFLOW},
    {-5, 5, KRV_QOS_TYPE_OVERFLOW},
  };
  for (const Row &r : rows) {
    KrvEvent *e = krv_event_new_qos (1.0, r.diff, r.ts);
    krvtest::MiniRef<KrvEvent> hold_e (e);
    ASSERT_NE (e, nullptr);
    KrvQOSType type;
    krv_event_parse_qos_full (e, &type, NULL, NULL, NULL);
    EXPECT_EQ (type, r.type) << r.diff;
  }

  // Here the negated diff is 10, more than the timestamp 5, so the sum would fall below zero. The
  // report names the full constructor because the short one delegates to it.
  EXPECT_EQ (krv_event_new_qos (1.0, -10, 5), nullptr);
  ExpectCheck ("krv_event_new_qos_full", "diff >= 0 || -diff <= timestamp");
  // The smallest signed 64-bit value has no positive counterpart, so negating it would overflow,
  // and it needs a check of its own. The maximal timestamp leaves that value as the only ground
  // for refusal.
  EXPECT_EQ (krv_event_new_qos (1.0, G_MININT64, G_MAXUINT64), nullptr);
  ExpectCheck ("krv_event_new_qos_full", "diff != G_MININT64");
}

TEST_F (Event, OtherConstructorChecks)
{
  // A seek refuses only a zero rate, since negative ones are valid, whereas the step below demands
  // a rate above zero.
  EXPECT_EQ (krv_event_new_seek (0.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE, KRV_SEEK_TYPE_SET,
                                 0, KRV_SEEK_TYPE_NONE, 0),
             nullptr);
  ExpectCheck ("krv_event_new_seek", "rate != 0.0");
  EXPECT_EQ (krv_event_new_step (KRV_FORMAT_TIME, 1, 0.0, FALSE, FALSE), nullptr);
  ExpectCheck ("krv_event_new_step", "rate > 0.0");
  EXPECT_EQ (krv_event_new_navigation (NULL), nullptr);
  ExpectCheck ("krv_event_new_navigation", "structure != NULL");
  EXPECT_EQ (krv_event_new_tag (NULL), nullptr);
  ExpectCheck ("krv_event_new_tag", "taglist != NULL");
  EXPECT_EQ (krv_event_new_sink_message (NULL), nullptr);
  ExpectCheck ("krv_event_new_sink_message", "msg != NULL");
}

TEST_F (Event, SequenceNumbersAreConsecutiveAndCopiesKeepThem)
{
  KrvEvent *a = krv_event_new_eos ();
  KrvEvent *b = krv_event_new_flush_start ();
  // The argument order matters: b was created right after a, so comparing b against a must give 1.
  EXPECT_EQ (krv_util_seqnum_compare (krv_event_get_seqnum (b), krv_event_get_seqnum (a)), 1);

  // A copy keeps the number of its original, yet stores it separately: setting 42 on the copy must
  // leave b as it was.
  KrvEvent *c = krv_event_copy (b);
  EXPECT_EQ (krv_event_get_seqnum (c), krv_event_get_seqnum (b));
  krv_event_set_seqnum (c, 42);
  EXPECT_EQ (krv_event_get_seqnum (c), 42u);
  EXPECT_NE (krv_event_get_seqnum (b), 42u);

  // Without a valid event the getter falls back to -1 converted to unsigned, which is 4294967295.
  EXPECT_EQ (krv_event_get_seqnum (NULL), (guint32) -1);
  ExpectCheck ("krv_event_get_seqnum", "KRV_IS_EVENT (event)");

  krv_event_unref (a);
  krv_event_unref (b);
  krv_event_unref (c);
}

TEST_F (Event, SequenceNumbersAreUniqueAcrossThreads)
{
  // Four threads draw 2000 numbers each, 8000 in all. Each thread writes to its own vector, so the
  // recording needs no lock and the library's counter is the only thing they contend for.
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<guint32> seen[kThreads];
  GThread *threads[kThreads];
  for (int t = 0; t < kThreads; t++) {
    // The lambda captures nothing, which lets it convert to the plain function pointer GThread
    // expects. It can still use kPerThread because that is a compile-time constant.
    threads[t] = g_thread_new ("seq", [] (gpointer data) -> gpointer {
      auto *out = static_cast<std::vector<guint32> *> (data);
      for (int i = 0; i < kPerThread; i++) {
        KrvEvent *e = krv_event_new_eos ();
        out->push_back (krv_event_get_seqnum (e));
        krv_event_unref (e);
      }
      return NULL;
    }, &seen[t]);
  }
  // Joining must come before the vectors are read, as the threads are still appending to them
  // until they finish.
  for (GThread *t : threads)
    g_thread_join (t);
  std::vector<guint32> all;
  for (auto &v : seen)
    all.insert (all.end (), v.begin (), v.end ());
  // Sorting puts equal numbers side by side, so one pass over neighbours finds any duplicate;
  // reaching the end means there was none.
  std::sort (all.begin (), all.end ());
  EXPECT_EQ (std::adjacent_find (all.begin (), all.end ()), all.end ());
}

TEST_F (Event, CustomEventsAdoptAFreeStructureOnly)
{
  // A custom event may do without a structure; NULL is accepted here, unlike in the navigation
  // constructor.
  KrvEvent *plain = krv_event_new_custom (KRV_EVENT_CUSTOM_BOTH, NULL);
  krvtest::MiniRef<KrvEvent> hold_plain (plain);
  ASSERT_NE (plain, nullptr);
  EXPECT_EQ (krv_event_get_structure (plain), nullptr);

  KrvStructure *s = krv_structure_new ("custom", "x", G_TYPE_INT, 1, NULL);
  KrvEvent *e = krv_event_new_custom (KRV_EVENT_CUSTOM_UPSTREAM, s);
  krvtest::MiniRef<KrvEvent> hold_e (e);
  ASSERT_NE (e, nullptr);
  // Pointer equality shows that the structure was adopted, not copied. From here on e is
  // responsible for freeing it.
  EXPECT_EQ (krv_event_get_structure (e), s);
  EXPECT_TRUE (krv_event_has_name (e, "custom"));
  EXPECT_FALSE (krv_event_has_name (e, "other"));
  EXPECT_TRUE (KRV_EVENT_IS_UPSTREAM (e));
  EXPECT_FALSE (KRV_EVENT_IS_DOWNSTREAM (e));

  /* The structure now belongs to e and cannot move to a second event. */
  EXPECT_EQ (krv_event_new_custom (KRV_EVENT_CUSTOM_DOWNSTREAM, s), nullptr);
  ExpectCheck ("krv_event_new_custom", "structure->parent_refcount == NULL");
  // Freeing an adopted structure is refused and leaves it intact, so s can still be passed on
  // below. A non-null parent_refcount is what marks it as owned.
  krv_structure_free (s);
  ExpectCheck ("krv_structure_free", "structure->parent_refcount == NULL");
  EXPECT_EQ (krv_event_new_navigation (s), nullptr);
  ExpectCheck ("krv_event_new_navigation", "structure->parent_refcount == NULL");

  EXPECT_FALSE (krv_event_has_name (e, NULL));
  ExpectCheck ("krv_event_has_name", "name != NULL");

}

TEST_F (Event, ParsingTheWrongTypeWritesNothing)
{
  KrvEvent *seek = krv_event_new_seek (1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE,
                                       KRV_SEEK_TYPE_SET, 5, KRV_SEEK_TYPE_NONE, -1);
  // The value 77 serves as a marker that no parser would produce here. It fits in update as well,
  // because gboolean is an integer type.
  gboolean update = 77;
  gdouble rate = 77;
  gint64 start = 77;
  krv_event_parse_new_segment (seek, &update, &rate, NULL, &start, NULL, NULL);
  ExpectCheck ("krv_event_parse_new_segment", "KRV_EVENT_TYPE (event) == KRV_EVENT_NEWSEGMENT");
  EXPECT_EQ (update, 77);
  EXPECT_EQ (rate, 77);
  EXPECT_EQ (start, 77);

  // The marker is repeated for a second parser, since each parse function carries its own type
  // check.
  KrvClockTime latency = 77;
  krv_event_parse_latency (seek, &latency);
  ExpectCheck ("krv_event_parse_latency", "KRV_EVENT_TYPE (event) == KRV_EVENT_LATENCY");
  EXPECT_EQ (latency, 77u);

  krv_event_parse_seek (NULL, &rate, NULL, NULL, NULL, NULL, NULL, NULL);
  ExpectCheck ("krv_event_parse_seek", "KRV_IS_EVENT (event)");
  krv_event_unref (seek);
}

TEST_F (Event, SharedEventsAreCopiedBeforeAChangeAndNeverChangedInPlace)
{
  KrvEvent *e = krv_event_new_latency (10);
  const KrvStructure *s = krv_event_get_structure (e);

  /* One owner: writable, make_writable keeps the same event. */
  EXPECT_TRUE (krv_event_is_writable (e));
  // With a single owner this hands back the same event, as the unchanged structure pointer shows.
  e = krv_event_make_writable (e);
  EXPECT_EQ (krv_event_get_structure (e), s);

  /* Shared: the structure refuses changes and make_writable copies. */
  KrvEvent *other = krv_event_ref (e);
  EXPECT_FALSE (krv_event_is_writable (e));
  // The cast removes const only for the compiler. The structure still consults its owner's count,
  // now 2, and refuses, so the latency stays 10.
  krv_structure_set ((KrvStructure *) s, "latency", G_TYPE_UINT64, (guint64) 99, NULL);
  ExpectCheck ("krv_structure_set", "IS_MUTABLE (structure) || field == NULL");

  // The call gives up the reference held through e and returns a new event. That leaves one
  // reference on the original, held by other, and one on the copy; e must not be released again.
  KrvEvent *w = krv_event_make_writable (e);
  krvtest::MiniRef<KrvEvent> hold_w (w);
  ASSERT_NE (w, other);
  EXPECT_EQ (refcount (other), 1);
  EXPECT_EQ (refcount (w), 1);
  EXPECT_NE (krv_event_get_structure (w), s);
  EXPECT_EQ (krv_event_get_seqnum (w), krv_event_get_seqnum (other));
  // The copy has one owner and its own structure, so the same change that was refused above now
  // succeeds.
  krv_structure_set ((KrvStructure *) krv_event_get_structure (w), "latency", G_TYPE_UINT64,
                     (guint64) 99, NULL);

  // Reading both events shows the separation: the original still reports 10 while the copy reports
  // 99.
  KrvClockTime a, b;
  krv_event_parse_latency (other, &a);
  krv_event_parse_latency (w, &b);
  EXPECT_EQ (a, 10u);
  EXPECT_EQ (b, 99u);

  /* A read-only event is copied even with one owner. */
  KRV_MINI_OBJECT_FLAG_SET (other, KRV_MINI_OBJECT_FLAG_READONLY);
  // The original's last reference is consumed here, so only the returned copy remains to be
  // released.
  KrvEvent *ro = krv_event_make_writable (other);
  EXPECT_NE (ro, other);
  krv_event_unref (ro);
}

TEST_F (Event, CopyAndFinalizeManageTheSourceReference)
{
  GObject *src = G_OBJECT (g_object_new (test_src_get_type (), NULL));
  // A new object starts with a floating reference. Sinking it turns that into an owned one without
  // raising the count, which gives the later checks a base of 1.
  krv_object_ref_sink (src);
  ASSERT_EQ (src->ref_count, 1u);

  KrvEvent *e = krv_event_new_eos ();
  // The source is assigned directly to the field, so the reference the event will drop later has
  // to be taken by hand.
  KRV_EVENT_SRC (e) = KRV_OBJECT_CAST (krv_object_ref (src));
  KRV_EVENT_TIMESTAMP (e) = 1234;
  KrvEvent *copy = krv_event_copy (e);
  EXPECT_EQ (KRV_EVENT_SRC (copy), KRV_OBJECT_CAST (src));
  EXPECT_EQ (KRV_EVENT_TIMESTAMP (copy), 1234u);
  EXPECT_EQ (KRV_EVENT_TYPE (copy), KRV_EVENT_EOS);
  // Three owners are counted: the test itself, the event and the copy, which takes a reference of
  // its own. Releasing the events then brings the count to 2 and back to 1.
  EXPECT_EQ (src->ref_count, 3u);

  krv_event_unref (e);
  EXPECT_EQ (src->ref_count, 2u);
  krv_event_unref (copy);
  EXPECT_EQ (src->ref_count, 1u);
  krv_object_unref (src);
}

TEST_F (Event, TagEventOwnsTheListAndParsingLendsIt)
{
  KrvTagList *list = krv_tag_list_new_full (KRV_TAG_TITLE, "x", NULL);
  KrvEvent *e = krv_event_new_tag (list);
  krvtest::MiniRef<KrvEvent> hold_e (e);
  ASSERT_NE (e, nullptr);
  KrvTagList *parsed = NULL;
  krv_event_parse_tag (e, &parsed);
  // The parser returns the event's own list, so the caller borrows it and must not free it.
  EXPECT_EQ (parsed, list);

  // The refusal is reported under krv_structure_free because freeing a tag list goes through the
  // structure code.
  krv_tag_list_free (list);
  ExpectCheck ("krv_structure_free", "structure->parent_refcount == NULL");
  EXPECT_EQ (krv_event_new_tag (list), nullptr);
  ExpectCheck ("krv_event_new_tag", "taglist->parent_refcount == NULL");

  // Copying the event duplicates the list as well. The parsed pointer belongs to the copy and must
  // not be used once that is released.
  KrvEvent *copy = krv_event_copy (e);
  krv_event_parse_tag (copy, &parsed);
  EXPECT_NE (parsed, list);
  EXPECT_TRUE (KRV_IS_TAG_LIST (parsed));
  krv_event_unref (copy);
}

TEST_F (Event, SinkMessageHoldsItsOwnReference)
{
  KrvMessage *msg = krv_message_new_eos (NULL);
  ASSERT_NE (msg, nullptr);
  KrvEvent *e = krv_event_new_sink_message (msg);
  krvtest::MiniRef<KrvEvent> hold_e (e);
  ASSERT_NE (e, nullptr);
  EXPECT_TRUE (krv_event_has_name (e, "sink-message"));
  // One reference belongs to the test and one to the event, so the caller keeps its own after
  // construction.
  EXPECT_EQ (refcount (msg), 2);

  struct _KrvMessage *parsed = NULL;
  krv_event_parse_sink_message (e, &parsed);
  EXPECT_EQ (parsed, msg);
  // Unlike the tag parser, this one returns a new reference, raising the count to 3. The unref
  // below brings it back to 2.
  EXPECT_EQ (refcount (msg), 3);
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (parsed));

  // Releasing the event early makes its effect visible: its reference to the message goes away and
  // only the test's own is left.
  hold_e.reset ();
  EXPECT_EQ (refcount (msg), 1);
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (msg));
}

TEST_F (Event, NavigationKeepsTheCallersStructure)
{
  KrvStructure *s = krv_structure_new ("application/x-nav", "key", G_TYPE_STRING, "a", NULL);
  KrvEvent *e = krv_event_new_navigation (s);
  krvtest::MiniRef<KrvEvent> hold_e (e);
  ASSERT_NE (e, nullptr);
  // The constructor takes the structure over without copying it, so the test has no separate free
  // for s.
  EXPECT_EQ (krv_event_get_structure (e), s);
  EXPECT_TRUE (KRV_EVENT_IS_UPSTREAM (e));
}

TEST_F (Event, FilterRunKeepsMatchesInReverseOrder)
{
  GList *list = NULL;
  // Small integers are packed into the data pointers, so there are no objects to release and
  // freeing the list nodes is enough.
  for (int i = 1; i <= 6; i++)
    list = g_list_append (list, GINT_TO_POINTER (i));
  auto even = [] (gpointer obj, gpointer) -> gboolean { return GPOINTER_TO_INT (obj) % 2 == 0; };

  // Without a filter function all elements match. The result comes out reversed, so the input 1 to
  // 6 starts with 6.
  GList *all = krv_filter_run (list, NULL, FALSE, NULL);
  ASSERT_EQ (g_list_length (all), 6u);
  EXPECT_EQ (GPOINTER_TO_INT (all->data), 6);
  g_list_free (all);

  // The input is walked from the front and matches are put in front of earlier ones: 2, then 4,
  // then 6 gives the order 6, 4, 2.
  GList *evens = krv_filter_run (list, even, FALSE, NULL);
  std::vector<int> got;
  for (GList *l = evens; l; l = l->next)
    got.push_back (GPOINTER_TO_INT (l->data));
  EXPECT_EQ (got, (std::vector<int>{6, 4, 2}));
  g_list_free (evens);

  // Asking for the first match stops the walk at 2, the earliest even element of the input, not at
  // 6, the head of the full result.
  GList *first = krv_filter_run (list, even, TRUE, NULL);
  ASSERT_EQ (g_list_length (first), 1u);
  EXPECT_EQ (GPOINTER_TO_INT (first->data), 2);
  g_list_free (first);

  // An empty input gives an empty list, which GLib represents as NULL.
  EXPECT_EQ (krv_filter_run (NULL, even, FALSE, NULL), nullptr);
  g_list_free (list);
}

}  // namespace

// What bindings read in place of the type field.
TEST_F (Event, TypeAccessorReadsTheTypeAndRefusesOtherRecords)
{
  KrvEvent *eos = krv_event_new_eos ();
  KrvEvent *seek = krv_event_new_seek (1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH,
                                       KRV_SEEK_TYPE_SET, 0, KRV_SEEK_TYPE_NONE, -1);
  EXPECT_EQ (krv_event_get_event_type (eos), KRV_EVENT_EOS);
  EXPECT_EQ (krv_event_get_event_type (seek), KRV_EVENT_SEEK);
  // A query is a different kind of mini object. The cast satisfies the compiler, but the run-time
  // type check has to reject it and return the unknown type.
  KrvQuery *query = krv_query_new_position (KRV_FORMAT_TIME);
  EXPECT_EQ (krv_event_get_event_type ((KrvEvent *) query), KRV_EVENT_UNKNOWN);
  ExpectCheck ("krv_event_get_event_type", "KRV_IS_EVENT (event)");
  krv_query_unref (query);
  krv_event_unref (seek);
  krv_event_unref (eos);
}
