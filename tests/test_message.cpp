/* Messages and error domains. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <cstring>
#include <string>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"


namespace {

// Drives the message API by building a message, reading it back through its parser or accessors,
// and releasing it, while refused calls are matched by function name and condition through
// ExpectCheck. The fixture supplies one shared source object, created with a single reference
// before a test and checked for exactly one reference after it. A message that still holds the
// source therefore fails the test in TearDown, even when the test body passed. Tests of the type
// names and the error domains need no source and do not use this fixture.
class MessageTest : public krvtest::Test {
 protected:
  // The base fixture is set up first and torn down last, so `src` exists only between the two.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    /* any object serves as a source; a bus is the simplest one at hand */
    src = KRV_OBJECT (krv_bus_new ());
    // A fixed name gives KRV_MESSAGE_SRC_NAME a known string to be compared with.
    krv_object_set_name (src, "the-source");
  }
  void TearDown () override
  {
    /* every message made from `src` was released */
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (src), 1);
    // This drops the fixture's own reference, so the count has to be read before it and not after.
    krv_object_unref (src);
    krvtest::Test::TearDown ();
  }

  // Owned by the fixture. Tests pass it to message constructors without giving up a reference, and
  // must not unref it themselves.
  KrvObject *src = nullptr;
};

/* A pad for the pad-carrying messages. */
KrvPad *
make_pad ()
{
  // The caller has to release the pad; the tests do so by handing it to a krvtest::Ref.
  return krv_pad_new ("src", KRV_PAD_SRC);
}

/* The smallest concrete element, as the owner of structure and stream messages. */
KrvElement *
make_element ()
{
  // As with make_pad, the result is the caller's to release.
  return krvtest_element_new (KRVTEST_TYPE_BARE, NULL);
}

// Walks the values registered with the flags type, so the name and quark tables are compared with
// the type system rather than with a second hand-written list.
TEST (MessageType, NamesMatchTheFlagNicksAndQuarks)
{
  // The class reference keeps `klass->values` and the nicks valid; it is given back only after the
  // loop has finished with them.
  GFlagsClass *klass = G_FLAGS_CLASS (g_type_class_ref (KRV_TYPE_MESSAGE_TYPE));
  int seen = 0;
  for (guint i = 0; i < klass->n_values; i++) {
    const GFlagsValue *v = &klass->values[i];
    KrvMessageType type = (KrvMessageType) v->value;
    // ANY is a mask and not a single type: its name is "unknown" and not its nick, so it is
    // checked separately after the loop.
    if (type == KRV_MESSAGE_ANY)
      continue;
    EXPECT_STREQ (krv_message_type_get_name (type), v->value_nick);
    EXPECT_EQ (krv_message_type_to_quark (type), g_quark_from_string (v->value_nick));
    seen++;
  }
  // A type added to the flags changes this count, which then has to be updated along with the name
  // table.
  EXPECT_EQ (seen, 27);  /* unknown plus one bit each for 26 types */
  g_type_class_unref (klass);

  EXPECT_STREQ (krv_message_type_get_name (KRV_MESSAGE_ANY), "unknown");
  EXPECT_STREQ (krv_message_type_get_name ((KrvMessageType) 0x40), "state-changed");
  // Names belong to single bits. 0x40 alone is "state-changed", but 0x40 | 0x1 = 0x41 has two bits
  // set and matches no entry.
  EXPECT_STREQ (krv_message_type_get_name ((KrvMessageType) (0x40 | 0x1)), "unknown");
  // In GLib a quark of 0 means that there is none, so ANY yields a name but no quark.
  EXPECT_EQ (krv_message_type_to_quark (KRV_MESSAGE_ANY), 0u);
  EXPECT_EQ (g_type_parent (KRV_TYPE_MESSAGE), KRV_TYPE_MINI_OBJECT);
  EXPECT_STREQ (g_type_name (KRV_TYPE_MESSAGE), "KrvMessage");
}

// Follows ownership of both arguments: the source gains a reference, while the structure itself is
// handed over and tied to the message's reference count.
TEST_F (MessageTest, CustomMessageOwnsSourceAndStructure)
{
  KrvStructure *s = krv_structure_new ("app", "answer", G_TYPE_INT, 42, NULL);
  // From here `s` belongs to the message, which is why the test never frees it.
  KrvMessage *m = krv_message_new_custom (KRV_MESSAGE_APPLICATION, src, s);

  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_APPLICATION);
  EXPECT_EQ (KRV_MESSAGE_SRC (m), src);
  EXPECT_STREQ (KRV_MESSAGE_SRC_NAME (m), "the-source");
  // One reference is the fixture's and the other the message's.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (src), 2);
  EXPECT_EQ (KRV_MESSAGE_TIMESTAMP (m), KRV_CLOCK_TIME_NONE);
  // The getter returns the very structure passed in, not a copy.
  EXPECT_EQ (krv_message_get_structure (m), s);
  // The structure points at the message's count instead of having its own, so whether it may be
  // changed depends on how many hold the message.
  EXPECT_EQ (s->parent_refcount, &KRV_MINI_OBJECT_CAST (m)->refcount);

  /* shared, the structure is read-only */
  krv_message_ref (m);
  // The extra reference brought the count to 2, so this write is refused with a failed check
  // instead of changing what another holder sees.
  krv_structure_set (s, "answer", G_TYPE_INT, 7, NULL);
  ExpectCheck ("krv_structure_set", "IS_MUTABLE (structure) || field == NULL");
  // Two releases match the creation and the extra reference; with one missing, `src` would still
  // be held at TearDown.
  krv_message_unref (m);
  krv_message_unref (m);
}

// Messages and events draw from one counter. If m1 gets n, the event gets n + 1 and m2 gets n + 2,
// so the three must be created in this order with nothing numbered in between.
TEST_F (MessageTest, SequenceNumbersAreSharedWithEvents)
{
  KrvMessage *m1 = krv_message_new_eos (src);
  KrvEvent *e = krv_event_new_eos ();
  KrvMessage *m2 = krv_message_new_state_dirty (NULL);

  EXPECT_EQ (krv_event_get_seqnum (e), krv_message_get_seqnum (m1) + 1);
  EXPECT_EQ (krv_message_get_seqnum (m2), krv_event_get_seqnum (e) + 1);
  // A message may have no source at all.
  EXPECT_EQ (KRV_MESSAGE_SRC (m2), nullptr);

  krv_message_set_seqnum (m2, 5);
  EXPECT_EQ (krv_message_get_seqnum (m2), 5u);

  // The refused call returns -1 as an unsigned 32-bit number, 4294967295, and the failed check is
  // reported as well.
  EXPECT_EQ (krv_message_get_seqnum (NULL), (guint32) -1);
  ExpectCheck ("krv_message_get_seqnum", "KRV_IS_MESSAGE (message)");

  krv_message_unref (m1);
  krv_message_unref (m2);
  krv_event_unref (e);
}

// A copy takes over type, timestamp, sequence number and source, and gets a structure of its own,
// but not the lock and condition of whoever waits on the original.
TEST_F (MessageTest, CopyDuplicatesEverythingButTheWaiter)
{
  KrvMessage *m = krv_message_new_duration (src, KRV_FORMAT_TIME, 1234);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  KRV_MESSAGE_TIMESTAMP (m) = 99;
  // Both live on this stack frame and the message stores only their addresses, so they must stay
  // valid until the original is released.
  GMutex lock;
  GCond cond;
  m->lock = &lock;
  m->cond = &cond;
  // Initialising after the addresses were stored is enough here, because the message is not
  // released until later.
  g_mutex_init (&lock);
  g_cond_init (&cond);

  KrvMessage *c = krv_message_copy (m);
  krvtest::MiniRef<KrvMessage> hold_c (c);
  EXPECT_NE (c, m);
  EXPECT_EQ (KRV_MESSAGE_TYPE (c), KRV_MESSAGE_DURATION);
  EXPECT_EQ (KRV_MESSAGE_TIMESTAMP (c), 99u);
  // The copy keeps the original's sequence number instead of drawing a new one.
  EXPECT_EQ (krv_message_get_seqnum (c), krv_message_get_seqnum (m));
  EXPECT_EQ (KRV_MESSAGE_SRC (c), src);
  EXPECT_EQ (c->lock, nullptr);
  EXPECT_EQ (c->cond, nullptr);
  // With a shared structure, releasing one message would leave the other with a dangling pointer,
  // so the test stops here if the pointers are equal.
  ASSERT_NE (c->structure, m->structure);
  // The duplicate must follow the copy's count; tied to the original's, its mutability would
  // depend on the wrong message.
  EXPECT_EQ (c->structure->parent_refcount, &KRV_MINI_OBJECT_CAST (c)->refcount);
  KrvFormat format = KRV_FORMAT_UNDEFINED;
  gint64 duration = 0;
  krv_message_parse_duration (c, &format, &duration);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (duration, 1234);
  // The copy goes first, so the original is released with its own structure and waiter fields
  // still in place.
  hold_c.reset ();

  /* the original still signals whoever set the lock */
  hold_m.reset ();
  // The explicit reset above has to come before this. Left to scope exit, `hold_m` would be
  // destroyed after the mutex and condition it points to, since it was declared before them.
  g_cond_clear (&cond);
  g_mutex_clear (&lock);
}

// One row per message kind. The three constructors share one signature and so do the three
// parsers, which lets a single loop run the same checks on them all.
struct ErrorKind {
  KrvMessage *(*make) (KrvObject *, GError *, const gchar *);
  void (*parse) (KrvMessage *, GError **, gchar **);
  KrvMessageType type;
  // Compared with the name of the structure inside the message, and also used to label failures.
  const char *structure_name;
};

TEST_F (MessageTest, ErrorsWarningsAndInfosCarryCopiesOfErrorAndDebug)
{
  const ErrorKind kinds[] = {
    {krv_message_new_error, krv_message_parse_error, KRV_MESSAGE_ERROR, "KrvMessageError"},
    {krv_message_new_warning, krv_message_parse_warning, KRV_MESSAGE_WARNING, "KrvMessageWarning"},
    {krv_message_new_info, krv_message_parse_info, KRV_MESSAGE_INFO, "KrvMessageInfo"},
  };
  for (const ErrorKind &k : kinds) {
    // Without this label a failure inside the loop would not tell which of the three kinds caused
    // it.
    SCOPED_TRACE (k.structure_name);
    // The format is expanded at creation, so "bad frame %d" with 7 is stored and later read back
    // as "bad frame 7".
    GError *err = g_error_new (KRV_STREAM_ERROR, KRV_STREAM_ERROR_DECODE, "bad frame %d", 7);
    gchar *debug = g_strdup ("at offset 12");
    KrvMessage *m = k.make (src, err, debug);
    krvtest::MiniRef<KrvMessage> hold_m (m);
    /* the message keeps its own copies */
    g_error_free (err);
    g_free (debug);

    EXPECT_EQ (KRV_MESSAGE_TYPE (m), k.type);
    EXPECT_TRUE (krv_structure_has_name (m->structure, k.structure_name));

    GError *out = NULL, *out2 = NULL;
    gchar *dbg = NULL;
    k.parse (m, &out, &dbg);
    // Parsing twice shows that the caller gets a fresh error each time, which is why both are
    // freed below. The debug output may be NULL.
    k.parse (m, &out2, NULL);
    ASSERT_NE (out, nullptr);
    EXPECT_NE (out, out2);
    EXPECT_EQ (out->domain, KRV_STREAM_ERROR);
    EXPECT_EQ (out->code, KRV_STREAM_ERROR_DECODE);
    EXPECT_STREQ (out->message, "bad frame 7");
    EXPECT_STREQ (dbg, "at offset 12");
    g_error_free (out);
    g_error_free (out2);
    g_free (dbg);

    /* no error output: the debug string still comes back */
    dbg = NULL;
    k.parse (m, NULL, &dbg);
    EXPECT_STREQ (dbg, "at offset 12");
    g_free (dbg);
  }

  KrvMessage *eos = krv_message_new_eos (src);
  GError *out = NULL;
  // An end-of-stream message has the wrong type for this parser, so the call is refused and `out`
  // stays NULL.
  krv_message_parse_error (eos, &out, NULL);
  ExpectCheck ("krv_message_parse_error", "KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ERROR");
  EXPECT_EQ (out, nullptr);
  krv_message_unref (eos);

  /* a message without error field is refused by the value checks */
  KrvMessage *bare = krv_message_new_custom (KRV_MESSAGE_WARNING, src, NULL);
  // The type fits this time, so the type check passes and the call fails at the next stage, where
  // the error field is looked up.
  krv_message_parse_warning (bare, &out, NULL);
  ExpectCheck ("krv_message_parse_warning", "error_gvalue != NULL");
  krv_message_unref (bare);
}

// The range is inclusive: 101 and -1 give no message, while 100 is accepted.
TEST_F (MessageTest, BufferingPercentAndStats)
{
  EXPECT_EQ (krv_message_new_buffering (src, 101), nullptr);
  ExpectCheck ("krv_message_new_buffering", "percent >= 0 && percent <= 100");
  EXPECT_EQ (krv_message_new_buffering (src, -1), nullptr);
  ExpectCheck ("krv_message_new_buffering", "percent >= 0 && percent <= 100");

  KrvMessage *m = krv_message_new_buffering (src, 100);
  // Starts at a value no message can carry, so finding 100 proves that the parser wrote it.
  gint percent = -5;
  krv_message_parse_buffering (m, &percent);
  EXPECT_EQ (percent, 100);

  KrvBufferingMode mode = KRV_BUFFERING_LIVE;
  gint in = 0, out = 0;
  gint64 left = 0, total = 0;
  // No statistics were set yet, so the defaults come back: stream mode and -1 for the numbers. The
  // variables start at other values to show that each one is written.
  krv_message_parse_buffering_stats (m, &mode, &in, &out, &left);
  EXPECT_EQ (mode, KRV_BUFFERING_STREAM);
  EXPECT_EQ (in, -1);
  EXPECT_EQ (out, -1);
  EXPECT_EQ (left, -1);
  // The parser has no output for this field, so it is read straight from the structure.
  EXPECT_TRUE (krv_structure_get (m->structure, "estimated-total", G_TYPE_INT64, &total, NULL));
  EXPECT_EQ (total, -1);
  // The mode is stored under its registered enumeration type, not as a plain integer.
  EXPECT_EQ (krv_structure_get_field_type (m->structure, "buffering-mode"), KRV_TYPE_BUFFERING_MODE);

  krv_message_set_buffering_stats (m, KRV_BUFFERING_DOWNLOAD, 1000, 2000, 5000);
  // Between them, this call and the next pass NULL for each of the four outputs once, so any of
  // them may be left out.
  krv_message_parse_buffering_stats (m, &mode, &in, NULL, &left);
  EXPECT_EQ (mode, KRV_BUFFERING_DOWNLOAD);
  EXPECT_EQ (in, 1000);
  EXPECT_EQ (left, 5000);
  krv_message_parse_buffering_stats (m, NULL, NULL, &out, NULL);
  EXPECT_EQ (out, 2000);
  krv_message_unref (m);
}

// The constructor takes no percentage but derives it from the type: start and continue give 0,
// while complete, canceled and error all give 100.
TEST_F (MessageTest, ProgressPercentFollowsTheType)
{
  const struct {
    KrvProgressType type;
    gint percent;
  } cases[] = {
    {KRV_PROGRESS_TYPE_START, 0},     {KRV_PROGRESS_TYPE_CONTINUE, 0},
    {KRV_PROGRESS_TYPE_COMPLETE, 100}, {KRV_PROGRESS_TYPE_CANCELED, 100},
    {KRV_PROGRESS_TYPE_ERROR, 100},
  };
  for (const auto &c : cases) {
    KrvMessage *m = krv_message_new_progress (src, c.type, "open", "Opening file");
    // Neither value is an output of the progress parser, so both are read from the structure.
    gint percent = -1, timeout = 0;
    EXPECT_TRUE (krv_structure_get_int (m->structure, "percent", &percent));
    EXPECT_TRUE (krv_structure_get_int (m->structure, "timeout", &timeout));
    EXPECT_EQ (percent, c.percent);
    EXPECT_EQ (timeout, -1);

    // An invalid start value, so a parser that left the type alone would be noticed even for the
    // first enumeration value.
    KrvProgressType type = (KrvProgressType) -1;
    gchar *code = NULL, *text = NULL;
    krv_message_parse_progress (m, &type, &code, &text);
    EXPECT_EQ (type, c.type);
    EXPECT_STREQ (code, "open");
    EXPECT_STREQ (text, "Opening file");
    // Code and text come back as copies that the caller has to free.
    g_free (code);
    g_free (text);
    krv_message_unref (m);
  }

  // Code and text are both required; leaving out either one gives no message.
  EXPECT_EQ (krv_message_new_progress (src, KRV_PROGRESS_TYPE_START, NULL, "x"), nullptr);
  ExpectCheck ("krv_message_new_progress", "code != NULL");
  EXPECT_EQ (krv_message_new_progress (src, KRV_PROGRESS_TYPE_START, "x", NULL), nullptr);
  ExpectCheck ("krv_message_new_progress", "text != NULL");
}

// The constructor fills in only liveness and times. Values and statistics hold defaults until
// their setters replace them.
TEST_F (MessageTest, QosDefaultsUntilSet)
{
  // Four different numbers are used so that two swapped fields would show up.
  KrvMessage *m = krv_message_new_qos (src, TRUE, 10, 20, 30, 40);
  gboolean live = FALSE;
  guint64 rt = 0, st = 0, ts = 0, dur = 0;
  krv_message_parse_qos (m, &live, &rt, &st, &ts, &dur);
  EXPECT_TRUE (live);
  EXPECT_EQ (rt, 10u);
  EXPECT_EQ (st, 20u);
  EXPECT_EQ (ts, 30u);
  EXPECT_EQ (dur, 40u);

  gint64 jitter = 5;
  gdouble proportion = 0;
  gint quality = 0;
  // The defaults are jitter 0, proportion 1.0 and quality 1000000; the variables start at 5, 0 and
  // 0.
  krv_message_parse_qos_values (m, &jitter, &proportion, &quality);
  EXPECT_EQ (jitter, 0);
  EXPECT_DOUBLE_EQ (proportion, 1.0);
  EXPECT_EQ (quality, 1000000);

  KrvFormat format = KRV_FORMAT_TIME;
  guint64 processed = 0, dropped = 0;
  krv_message_parse_qos_stats (m, &format, &processed, &dropped);
  EXPECT_EQ (format, KRV_FORMAT_UNDEFINED);
  // The counters are unsigned, so the unset state is the largest 64-bit value and not a negative
  // number.
  EXPECT_EQ (processed, G_MAXUINT64);
  EXPECT_EQ (dropped, G_MAXUINT64);

  krv_message_set_qos_values (m, -300, 0.5, 700000);
  krv_message_set_qos_stats (m, KRV_FORMAT_BUFFERS, 11, 2);
  krv_message_parse_qos_values (m, &jitter, &proportion, &quality);
  krv_message_parse_qos_stats (m, &format, &processed, &dropped);
  EXPECT_EQ (jitter, -300);
  EXPECT_DOUBLE_EQ (proportion, 0.5);
  EXPECT_EQ (quality, 700000);
  EXPECT_EQ (format, KRV_FORMAT_BUFFERS);
  EXPECT_EQ (processed, 11u);
  EXPECT_EQ (dropped, 2u);
  krv_message_unref (m);
}

// The pad is stored as a field among the tags, so both parsers must remove it from the list they
// return.
TEST_F (MessageTest, TagMessagesHideTheSourcePadFromTheList)
{
  KrvPad *pad = make_pad ();
  krvtest::Ref<KrvPad> hold_pad (pad);
  KrvTagList *list = krv_tag_list_new ();
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_TITLE, "Song", NULL);
  // The message takes over `list`, so the test does not free it. The pad stays with `hold_pad`.
  KrvMessage *m = krv_message_new_tag_full (src, pad, list);
  ASSERT_NE (m, nullptr);
  EXPECT_TRUE (krv_structure_has_field (m->structure, "source-pad"));

  KrvTagList *plain = NULL;
  krv_message_parse_tag (m, &plain);
  ASSERT_NE (plain, nullptr);
  // A different pointer is needed here, because the caller changes and frees the result while the
  // message still uses its own list.
  EXPECT_NE (plain, list);
  EXPECT_FALSE (krv_structure_has_field (plain, "source-pad"));
  gchar *title = NULL;
  EXPECT_TRUE (krv_tag_list_get_string (plain, KRV_TAG_TITLE, &title));
  EXPECT_STREQ (title, "Song");
  g_free (title);
  /* the copy belongs to the caller */
  krv_tag_list_add (plain, KRV_TAG_MERGE_REPLACE, KRV_TAG_TITLE, "Other", NULL);
  krv_tag_list_free (plain);

  KrvPad *out_pad = NULL;
  KrvTagList *full = NULL;
  // Taken while the message is alive, so the difference below comes from the parser call alone.
  gint before = KRV_OBJECT_REFCOUNT_VALUE (pad);
  krv_message_parse_tag_full (m, &out_pad, &full);
  EXPECT_EQ (out_pad, pad);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (pad), before + 1);
  EXPECT_FALSE (krv_structure_has_field (full, "source-pad"));
  // Gives back the reference that parsing added, unlike the clock parsers, which add none.
  krv_object_unref (out_pad);
  krv_tag_list_free (full);
  krv_message_unref (m);
  hold_pad.reset ();

  /* without a pad the full parser answers none */
  m = krv_message_new_tag (src, krv_tag_list_new ());
  // A marker that is never dereferenced. It shows that the parser writes NULL instead of leaving
  // the output untouched.
  out_pad = (KrvPad *) 0x1;
  krv_message_parse_tag_full (m, &out_pad, &full);
  EXPECT_EQ (out_pad, nullptr);
  krv_tag_list_free (full);

  krv_message_parse_tag (m, NULL);
  ExpectCheck ("krv_message_parse_tag", "tag_list != NULL");
  krv_message_unref (m);

  EXPECT_EQ (krv_message_new_tag (src, NULL), nullptr);
  ExpectCheck ("krv_message_new_tag", "KRV_IS_STRUCTURE (tag_list)");
}

// Takes several message kinds through constructor and parser, reusing the output variables from
// one to the next.
TEST_F (MessageTest, StateStepAndPositionMessagesRoundTrip)
{
  KrvMessage *m = krv_message_new_state_changed (src, KRV_STATE_NULL, KRV_STATE_PAUSED,
                                                 KRV_STATE_PLAYING);
  KrvState o = KRV_STATE_VOID_PENDING, n = o, p = o;
  krv_message_parse_state_changed (m, &o, &n, &p);
  // Plain numbers pin the values of the enumeration itself: null is 1, ready 2, paused 3 and
  // playing 4.
  EXPECT_EQ (o, 1);
  EXPECT_EQ (n, 3);
  EXPECT_EQ (p, 4);
  // Every output is optional, even all of them at once.
  krv_message_parse_state_changed (m, NULL, NULL, NULL);
  EXPECT_TRUE (krv_structure_has_name (m->structure, "KrvMessageState"));
  krv_message_unref (m);

  m = krv_message_new_request_state (src, KRV_STATE_READY);
  KrvState state = KRV_STATE_VOID_PENDING;
  krv_message_parse_request_state (m, &state);
  EXPECT_EQ (state, 2);
  krv_message_unref (m);

  m = krv_message_new_step_done (src, KRV_FORMAT_BUFFERS, 5, 1.5, TRUE, FALSE, 77, TRUE);
  KrvFormat fmt = KRV_FORMAT_UNDEFINED;
  guint64 amount = 0, duration = 0;
  gdouble rate = 0;
  // Each flag starts as the opposite of what is expected, so a parser that skipped one would be
  // caught.
  gboolean flush = FALSE, inter = TRUE, eos = FALSE;
  krv_message_parse_step_done (m, &fmt, &amount, &rate, &flush, &inter, &duration, &eos);
  EXPECT_EQ (fmt, KRV_FORMAT_BUFFERS);
  EXPECT_EQ (amount, 5u);
  EXPECT_DOUBLE_EQ (rate, 1.5);
  EXPECT_TRUE (flush);
  EXPECT_FALSE (inter);
  EXPECT_EQ (duration, 77u);
  EXPECT_TRUE (eos);
  krv_message_unref (m);

  m = krv_message_new_step_start (src, TRUE, KRV_FORMAT_TIME, 9, 2.0, FALSE, TRUE);
  gboolean active = FALSE;
  // The previous message left `flush` true and `inter` false. This one expects the reverse, so the
  // reused variables cannot pass by chance.
  krv_message_parse_step_start (m, &active, &fmt, &amount, &rate, &flush, &inter);
  EXPECT_TRUE (active);
  EXPECT_EQ (fmt, KRV_FORMAT_TIME);
  EXPECT_EQ (amount, 9u);
  EXPECT_DOUBLE_EQ (rate, 2.0);
  EXPECT_FALSE (flush);
  EXPECT_TRUE (inter);
  krv_message_unref (m);

  // These three kinds carry just a format and a signed number, so one loop covers them.
  const struct {
    KrvMessage *(*make) (KrvObject *, KrvFormat, gint64);
    void (*parse) (KrvMessage *, KrvFormat *, gint64 *);
    const char *name;
  } positions[] = {
    {krv_message_new_segment_start, krv_message_parse_segment_start, "KrvMessageSegmentStart"},
    {krv_message_new_segment_done, krv_message_parse_segment_done, "KrvMessageSegmentDone"},
    {krv_message_new_duration, krv_message_parse_duration, "KrvMessageDuration"},
  };
  for (const auto &c : positions) {
    // A negative value shows that the sign survives storing and parsing.
    m = c.make (src, KRV_FORMAT_BYTES, -17);
    gint64 value = 0;
    fmt = KRV_FORMAT_UNDEFINED;
    c.parse (m, &fmt, &value);
    EXPECT_EQ (fmt, KRV_FORMAT_BYTES) << c.name;
    EXPECT_EQ (value, -17) << c.name;
    EXPECT_TRUE (krv_structure_has_name (m->structure, c.name));
    krv_message_unref (m);
  }

  m = krv_message_new_async_start (src, TRUE);
  gboolean nbt = FALSE;
  krv_message_parse_async_start (m, &nbt);
  EXPECT_TRUE (nbt);
  /* a parser of another type is refused and writes nothing */
  gint percent = 33;
  krv_message_parse_buffering (m, &percent);
  ExpectCheck ("krv_message_parse_buffering",
               "KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_BUFFERING");
  EXPECT_EQ (percent, 33);
  krv_message_unref (m);

  // These kinds are made from the source alone and have no structure, so code that reads one must
  // be ready for NULL.
  const struct {
    KrvMessage *(*make) (KrvObject *);
    KrvMessageType type;
  } bare[] = {
    {krv_message_new_eos, KRV_MESSAGE_EOS},
    {krv_message_new_state_dirty, KRV_MESSAGE_STATE_DIRTY},
    {krv_message_new_latency, KRV_MESSAGE_LATENCY},
    {krv_message_new_async_done, KRV_MESSAGE_ASYNC_DONE},
  };
  for (const auto &c : bare) {
    m = c.make (src);
    EXPECT_EQ (KRV_MESSAGE_TYPE (m), c.type);
    EXPECT_EQ (krv_message_get_structure (m), nullptr);
    krv_message_unref (m);
  }
}

TEST_F (MessageTest, ClockMessagesReturnTheClockWithoutReference)
{
  KrvClock *clock = krv_system_clock_obtain ();
  // The clock may have other holders, so counts are compared with this starting point and not with
  // a fixed number.
  gint before = KRV_OBJECT_REFCOUNT_VALUE (clock);

  KrvMessage *m = krv_message_new_clock_provide (src, clock, TRUE);
  KrvClock *out = NULL;
  gboolean ready = FALSE;
  krv_message_parse_clock_provide (m, &out, &ready);
  EXPECT_EQ (out, clock);
  EXPECT_TRUE (ready);
  // The one extra reference is the message's. Had the parser added its own, the count would be
  // `before` + 2.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (clock), before + 1);
  krv_message_unref (m);

  m = krv_message_new_clock_lost (src, clock);
  out = NULL;
  krv_message_parse_clock_lost (m, &out);
  EXPECT_EQ (out, clock);
  krv_message_unref (m);

  m = krv_message_new_new_clock (src, clock);
  out = NULL;
  krv_message_parse_new_clock (m, &out);
  EXPECT_EQ (out, clock);
  // `out` already holds the clock from the right parser; this call uses the parser of another
  // clock message and must be refused.
  krv_message_parse_clock_lost (m, &out);
  ExpectCheck ("krv_message_parse_clock_lost",
               "KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_CLOCK_LOST");
  krv_message_unref (m);

  // All three messages are gone, so none of them may have kept a reference to the clock.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (clock), before);
  krv_object_unref (clock);
}

TEST_F (MessageTest, StructureChangeAndStreamStatus)
{
  KrvPad *pad = make_pad ();
  krvtest::Ref<KrvPad> hold_pad (pad);
  KrvElement *owner = make_element ();
  krvtest::Ref<KrvElement> hold_owner (owner);

  // The source here is the pad and not the fixture's `src`, since this constructor accepts only a
  // pad as source.
  KrvMessage *m = krv_message_new_structure_change (KRV_OBJECT (pad),
                                                    KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK,
                                                    owner, TRUE);
  ASSERT_NE (m, nullptr);
  KrvStructureChangeType type = KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK;
  KrvElement *out = NULL;
  gboolean busy = FALSE;
  krv_message_parse_structure_change (m, &type, &out, &busy);
  EXPECT_EQ (type, KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK);
  EXPECT_EQ (out, owner);
  EXPECT_TRUE (busy);
  krv_message_unref (m);

  // The pad check also refuses NULL, so unlike other constructors this one cannot make a message
  // without a source.
  EXPECT_EQ (krv_message_new_structure_change (NULL, KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK,
                                               owner, FALSE), nullptr);
  ExpectCheck ("krv_message_new_structure_change", "KRV_IS_PAD (src)");
  EXPECT_EQ (krv_message_new_structure_change (KRV_OBJECT (pad),
                                               KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, NULL,
                                               FALSE), nullptr);
  ExpectCheck ("krv_message_new_structure_change", "KRV_IS_ELEMENT (owner)");

  m = krv_message_new_stream_status (src, KRV_STREAM_STATUS_TYPE_PAUSE, owner);
  KrvStreamStatusType st = KRV_STREAM_STATUS_TYPE_CREATE;
  out = NULL;
  krv_message_parse_stream_status (m, &st, &out);
  EXPECT_EQ (st, KRV_STREAM_STATUS_TYPE_PAUSE);
  EXPECT_EQ (out, owner);
  // Until one is set, the status object is NULL.
  EXPECT_EQ (krv_message_get_stream_status_object (m), nullptr);

  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_string (&v, "worker");
  krv_message_set_stream_status_object (m, &v);
  // Clearing the caller's value before reading back shows that the message kept its own copy.
  g_value_unset (&v);
  // The returned value is const and stays with the message, so it is read before the message is
  // released and is not unset here.
  const GValue *obj = krv_message_get_stream_status_object (m);
  ASSERT_NE (obj, nullptr);
  EXPECT_STREQ (g_value_get_string (obj), "worker");
  krv_message_unref (m);

}

TEST_F (MessageTest, ApplicationAndElementMessagesTakeTheCallersStructure)
{
  KrvMessage *m = krv_message_new_application (src, krv_structure_empty_new ("mine"));
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_APPLICATION);
  EXPECT_TRUE (krv_structure_has_name (krv_message_get_structure (m), "mine"));
  krv_message_unref (m);

  // The structure is optional; without one the getter returns NULL.
  m = krv_message_new_element (src, NULL);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_ELEMENT);
  EXPECT_EQ (krv_message_get_structure (m), nullptr);
  krv_message_unref (m);
}

/* ---- error domains ---- */

class ErrorDomain : public krvtest::Test {};

// Several rows give plain numbers instead of names, which pins the numeric values as well as the
// nicks. Renumbering an enumeration breaks them.
TEST_F (ErrorDomain, QuarksAndEnumerationNicks)
{
  EXPECT_STREQ (g_quark_to_string (KRV_CORE_ERROR), "krv-core-error-quark");
  EXPECT_STREQ (g_quark_to_string (KRV_LIBRARY_ERROR), "krv-library-error-quark");
  EXPECT_STREQ (g_quark_to_string (KRV_RESOURCE_ERROR), "krv-resource-error-quark");
  EXPECT_STREQ (g_quark_to_string (KRV_STREAM_ERROR), "krv-stream-error-quark");
  EXPECT_EQ (KRV_TYPE_G_ERROR, G_TYPE_ERROR);

  const struct {
    GType type;
    gint value;
    const char *nick;
  } nicks[] = {
    {KRV_TYPE_CORE_ERROR, KRV_CORE_ERROR_MISSING_PLUGIN, "missing-plugin"},
    {KRV_TYPE_CORE_ERROR, 15, "num-errors"},
    {KRV_TYPE_LIBRARY_ERROR, KRV_LIBRARY_ERROR_ENCODE, "encode"},
    {KRV_TYPE_LIBRARY_ERROR, 7, "num-errors"},
    {KRV_TYPE_RESOURCE_ERROR, KRV_RESOURCE_ERROR_OPEN_READ_WRITE, "open-read-write"},
    {KRV_TYPE_RESOURCE_ERROR, 14, "no-space-left"},
    {KRV_TYPE_STREAM_ERROR, KRV_STREAM_ERROR_DECRYPT_NOKEY, "decrypt-nokey"},
    {KRV_TYPE_STREAM_ERROR, 14, "num-errors"},
    {KRV_TYPE_STRUCTURE_CHANGE_TYPE, 1, "unlink"},
    {KRV_TYPE_STREAM_STATUS_TYPE, 8, "start"},
    {KRV_TYPE_PROGRESS_TYPE, 3, "canceled"},
  };
  for (const auto &n : nicks) {
    GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (n.type));
    // Gives NULL for an unregistered number, so the assertion below has to come before the nick is
    // read. The entry belongs to the class, which is released last.
    GEnumValue *v = g_enum_get_value (klass, n.value);
    ASSERT_NE (v, nullptr) << n.nick;
    EXPECT_STREQ (v->value_nick, n.nick);
    g_type_class_unref (klass);
  }
}

// Covers codes with a text of their own and codes without one. For 99, 0 and the end marker 15,
// the fallback names the domain and the code.
TEST_F (ErrorDomain, DefaultTexts)
{
  const struct {
    GQuark domain;
    gint code;
    const char *text;
  } cases[] = {
    {KRV_CORE_ERROR, KRV_CORE_ERROR_FAILED, "Korvid encountered a general core library error."},
    {KRV_CORE_ERROR, 12, "Your Korvid installation is missing a plug-in."},
    {KRV_CORE_ERROR, KRV_CORE_ERROR_DISABLED,
     "This application is trying to use Korvid functionality that has been disabled."},
    {KRV_LIBRARY_ERROR, KRV_LIBRARY_ERROR_SHUTDOWN, "Could not close supporting library."},
    {KRV_LIBRARY_ERROR, KRV_LIBRARY_ERROR_ENCODE, "Encoding error."},
    {KRV_RESOURCE_ERROR, KRV_RESOURCE_ERROR_SETTINGS,
     "Could not get/set settings from/on resource."},
    {KRV_RESOURCE_ERROR, KRV_RESOURCE_ERROR_NO_SPACE_LEFT, "No space left on the resource."},
    {KRV_STREAM_ERROR, KRV_STREAM_ERROR_NOT_IMPLEMENTED,
     "Element doesn't implement handling of this stream. Please file a bug."},
    {KRV_STREAM_ERROR, KRV_STREAM_ERROR_DECRYPT_NOKEY,
     "The stream is encrypted and can't be decrypted because no suitable key has been "
     "supplied."},
    {KRV_CORE_ERROR, 99,
     "No standard error message for domain krv-core-error-quark and code 99."},
    {KRV_CORE_ERROR, KRV_CORE_ERROR_NUM_ERRORS,
     "No standard error message for domain krv-core-error-quark and code 15."},
    {KRV_STREAM_ERROR, 0,
     "No standard error message for domain krv-stream-error-quark and code 0."},
  };
  for (const auto &c : cases) {
    // The string is newly allocated for the fallback texts too, so each result is freed.
    gchar *text = krv_error_get_message (c.domain, c.code);
    EXPECT_STREQ (text, c.text);
    g_free (text);
  }

  /* code 2 reads the same in every domain and points at the bug tracker */
  gchar *lazy = krv_error_get_message (KRV_CORE_ERROR, 2);
  EXPECT_TRUE (g_str_has_prefix (lazy, "Korvid developers were too lazy to assign an error "
                                       "code to this error.  Please file a bug at "));
  EXPECT_TRUE (g_str_has_suffix (lazy, "."));
  // The second string is the whole sentence with nothing between "at " and the full stop. A longer
  // result means that something was filled in there, without fixing what it is.
  EXPECT_GT (strlen (lazy), strlen ("Korvid developers were too lazy to assign an error code "
                                    "to this error.  Please file a bug at ."));
  for (GQuark d : {KRV_LIBRARY_ERROR, KRV_RESOURCE_ERROR, KRV_STREAM_ERROR}) {
    gchar *other = krv_error_get_message (d, 2);
    EXPECT_STREQ (other, lazy);
    g_free (other);
  }
  // Kept until now because the loop compares the text of each other domain with it.
  g_free (lazy);

  gchar *pad = krv_error_get_message (KRV_CORE_ERROR, KRV_CORE_ERROR_PAD);
  EXPECT_TRUE (g_str_has_prefix (pad, "Internal Korvid error: pad problem.  Please file a bug at "));
  g_free (pad);
}

// An unknown domain logs a warning but still returns a text for the caller to free. Unlike the
// fallback for an unknown code, it does not mention the code.
TEST_F (ErrorDomain, ForeignDomainWarns)
{
  gchar *text = krv_error_get_message (g_quark_from_static_string ("foreign-domain"), 1);
  ExpectWarning ("No error messages for domain foreign-domain");
  EXPECT_STREQ (text, "No error message for domain foreign-domain.");
  g_free (text);
}

}  // namespace

// What bindings read in place of the type and source fields.
TEST_F (MessageTest, AccessorsReadTypeAndSourceAndRefuseOtherRecords)
{
  KrvMessage *eos = krv_message_new_eos (src);
  // Gives the accessors a message without a source, where NULL is a valid answer and no check
  // fails.
  KrvMessage *orphan = krv_message_new_latency (NULL);
  EXPECT_EQ (krv_message_get_message_type (eos), KRV_MESSAGE_EOS);
  EXPECT_EQ (krv_message_get_src (eos), src);
  EXPECT_EQ (krv_message_get_message_type (orphan), KRV_MESSAGE_LATENCY);
  EXPECT_EQ (krv_message_get_src (orphan), nullptr);

  KrvEvent *event = krv_event_new_eos ();
  // An event is a mini object of another type, so the type check can reject it. The result is
  // UNKNOWN, and the failed check tells this apart from a real answer.
  EXPECT_EQ (krv_message_get_message_type ((KrvMessage *) event), KRV_MESSAGE_UNKNOWN);
  ExpectCheck ("krv_message_get_message_type", "KRV_IS_MESSAGE (message)");
  // NULL alone is ambiguous here, as the orphan message gives it too; only the reported check
  // marks this call as refused.
  EXPECT_EQ (krv_message_get_src ((KrvMessage *) event), nullptr);
  ExpectCheck ("krv_message_get_src", "KRV_IS_MESSAGE (message)");
  krv_event_unref (event);
  krv_message_unref (orphan);
  krv_message_unref (eos);
}
