/* Bins: children, iterators, state changes, the message cache, queries, clock, latency. */
#include <gtest/gtest.h>

#include <korvid/korvid.h>
#include <korvid/krvindex.h>
#include <korvid/krvbin.h>
#include <korvid/krvchildproxy.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// The upper bound for waits that are expected to succeed: 5 s, or 50 s with a time scale of 10.
// Such a wait normally ends much earlier, so the bound costs time when something hangs. It is
// computed at program start because TimeScale reads the environment.
const KrvClockTime kWait = 5 * KRV_SECOND * krvtest::TimeScale ();
constexpr KrvClockTime kMs = KRV_MSECOND;

/* ---- a small element whose answers a test sets ---- */

struct BinTestElem {
  // The parent instance has to come first, because the casts between KrvElement and BinTestElem
  // rely on both sharing one address. GObject zero-fills the rest, so bin_test_elem_init sets just
  // the fields whose default is not zero.
  KrvElement element;
  /* queries */
  gboolean answer;
  // Given back in whatever format the query asks for; no conversion takes place.
  gint64 position;
  gint64 duration;
  gboolean live;
  KrvClockTime min_latency;
  KrvClockTime max_latency;
  // Counts calls, including those refused because answer is FALSE, so zero proves the bin never
  // asked this element.
  gint queries;
  /* events */
  gboolean event_result;
  gint events;
  KrvEventType last_event;
  // The latency carried by the last latency event; other events leave it alone.
  KrvClockTime latency_event;
  /* a live source: nothing to preroll */
  gboolean no_preroll;
};

struct BinTestElemClass {
  KrvElementClass parent_class;
};

GType bin_test_elem_get_type (void);
G_DEFINE_TYPE (BinTestElem, bin_test_elem, KRV_TYPE_ELEMENT)

gboolean
bin_test_elem_query (KrvElement *element, KrvQuery *query)
{
  // Counts the call and reads answer under the object lock, then fills in the reply from the
  // fields. A test sets those fields before it queries, and the same element can play a refusing,
  // a live or a non-live child in turn.
  BinTestElem *t = (BinTestElem *) element;
  KRV_OBJECT_LOCK (t);
  t->queries++;
  gboolean answer = t->answer;
  KRV_OBJECT_UNLOCK (t);
  if (!answer)
    return FALSE;
  KrvFormat format = KRV_FORMAT_UNDEFINED;
  switch (KRV_QUERY_TYPE (query)) {
    case KRV_QUERY_POSITION:
      // The asker's format is read first and written back with the value, so the reply stays in
      // the format that was requested.
      krv_query_parse_position (query, &format, NULL);
      krv_query_set_position (query, format, t->position);
      break;
    case KRV_QUERY_DURATION:
      krv_query_parse_duration (query, &format, NULL);
      krv_query_set_duration (query, format, t->duration);
      break;
    case KRV_QUERY_LATENCY:
      krv_query_set_latency (query, t->live, t->min_latency, t->max_latency);
      break;
    // Other types, such as the seeking query, count as answered although nothing is written into
    // them.
    default:
      break;
  }
  return TRUE;
}

gboolean
bin_test_elem_send_event (KrvElement *element, KrvEvent *event)
{
  BinTestElem *t = (BinTestElem *) element;
  // Counter, type and latency change together under the lock, and the result is read in the same
  // section. The event belongs to this handler, so it is released here whether the configured
  // result is TRUE or FALSE.
  KRV_OBJECT_LOCK (t);
  t->events++;
  t->last_event = KRV_EVENT_TYPE (event);
  if (KRV_EVENT_TYPE (event) == KRV_EVENT_LATENCY)
    krv_event_parse_latency (event, &t->latency_event);
  gboolean result = t->event_result;
  KRV_OBJECT_UNLOCK (t);
  krv_event_unref (event);
  return result;
}

KrvStateChangeReturn
bin_test_elem_change_state (KrvElement *element, KrvStateChange transition)
{
  // The parent class does the real transition first. Just a READY to PAUSED step that did not fail
  // is then reported as NO_PREROLL; a failure passes through unchanged, and so do the other
  // transitions, such as PAUSED to PLAYING.
  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (bin_test_elem_parent_class)->change_state (element, transition);
  if (ret != KRV_STATE_CHANGE_FAILURE && ((BinTestElem *) element)->no_preroll &&
      transition == KRV_STATE_CHANGE_READY_TO_PAUSED)
    return KRV_STATE_CHANGE_NO_PREROLL;
  return ret;
}

void
bin_test_elem_class_init (BinTestElemClass *klass)
{
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  element_class->change_state = bin_test_elem_change_state;
  element_class->query = bin_test_elem_query;
  element_class->send_event = bin_test_elem_send_event;
  krv_element_class_set_details_simple (element_class, "Bin test element", "Test",
                                        "Answers what the test says", "Korvid tests");
}

void
bin_test_elem_init (BinTestElem *t)
{
  // By default the element answers queries and accepts events, has an unknown position and
  // duration (-1), and sets no upper latency limit. live and min_latency stay zero from the
  // allocation.
  t->answer = TRUE;
  t->position = -1;
  t->duration = -1;
  t->max_latency = KRV_CLOCK_TIME_NONE;
  t->event_result = TRUE;
}

/* The same, also offering a clock. */
struct BinClockElem {
  // First for the same reason as in BinTestElem: AsTest and the inherited handlers see this
  // instance as a BinTestElem.
  BinTestElem parent;
  KrvClock *clock;
};

struct BinClockElemClass {
  BinTestElemClass parent_class;
};

GType bin_clock_elem_get_type (void);
G_DEFINE_TYPE (BinClockElem, bin_clock_elem, bin_test_elem_get_type ())

KrvClock *
bin_clock_elem_provide_clock (KrvElement *element)
{
  BinClockElem *c = (BinClockElem *) element;
  // The caller gets a reference of its own and has to release it; the element keeps the one it
  // took in bin_clock_elem_init.
  return KRV_CLOCK (krv_object_ref (c->clock));
}

void
bin_clock_elem_finalize (GObject *object)
{
  // Drops just the element's reference. A clock that a bin or a test still holds outlives the
  // element, which the clock test depends on when it removes the provider.
  krv_object_unref (((BinClockElem *) object)->clock);
  G_OBJECT_CLASS (bin_clock_elem_parent_class)->finalize (object);
}

void
bin_clock_elem_class_init (BinClockElemClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = bin_clock_elem_finalize;
  KRV_ELEMENT_CLASS (klass)->provide_clock = bin_clock_elem_provide_clock;
}

void
bin_clock_elem_init (BinClockElem *c)
{
  // The address makes the name differ between two live elements, so a clock can be told apart in
  // messages. The buffer is freed below, after the clock has been created with it.
  gchar *name = g_strdup_printf ("clock-of-%p", (void *) c);
  c->clock = KRV_CLOCK (g_object_new (KRV_TYPE_SYSTEM_CLOCK, "name", name, NULL));
  // Turns the floating reference of the new clock into one the element owns and gives up in
  // finalize.
  krv_object_ref_sink (c->clock);
  g_free (name);
}

BinTestElem *
AsTest (KrvElement *e)
{
  return (BinTestElem *) e;
}

/* ---- helpers ---- */

KrvElement *
NewElem (GType type, const char *name, KrvElementFlags flags = (KrvElementFlags) 0)
{
  // The result is still floating: adding it to a bin hands it over. The flags let an element
  // without pads pass as a source or a sink, which is how a bin picks the children for queries,
  // events and end of stream.
  KrvElement *e = KRV_ELEMENT (g_object_new (type, "name", name, NULL));
  KRV_OBJECT_FLAG_SET (e, flags);
  return e;
}

KrvBin *
NewBin (const char *name)
{
  return KRV_BIN (krv_bin_new (name));
}

void
AddPad (KrvElement *e, const char *name, KrvPadDirection direction)
{
  // ASSERT_TRUE leaves this helper only, not the calling test, which goes on with the failure
  // recorded.
  ASSERT_TRUE (krv_element_add_pad (e, krv_pad_new (name, direction)));
}

bool
Link (KrvElement *a, const char *srcname, KrvElement *b, const char *sinkname)
{
  /* hierarchy only: the plain pads of the test element have no caps */
  ::testing::AssertionResult linked =
      krvtest::LinkElements (a, srcname, b, sinkname, KRV_PAD_LINK_CHECK_HIERARCHY);
  // Records the reason for a failed link here, where it is known; the plain bool lets the caller
  // stop with ASSERT_TRUE.
  EXPECT_TRUE (linked);
  return linked;
}

bool
Link (KrvElement *a, KrvElement *b)
{
  return Link (a, "src", b, "sink");
}

bool
IsLinked (KrvElement *e, const char *padname)
{
  // The pad must exist, since the result is used unchecked. The lookup returns a reference, so it
  // is dropped once the link state has been read.
  KrvPad *pad = krv_element_get_static_pad (e, padname);
  bool linked = krv_pad_is_linked (pad);
  krv_object_unref (pad);
  return linked;
}

/* Names in iteration order; a resync starts over. Frees the iterator. */
std::vector<std::string>
Names (KrvIterator *it)
{
  // Each OK step hands over a reference, released once the name is copied. Clearing on a resync
  // keeps names from before the change from appearing twice. Anything else ends the loop, and a
  // result other than DONE is recorded as a failure, so an iterator error cannot spin here.
  std::vector<std::string> names;
  for (;;) {
    gpointer item = NULL;
    KrvIteratorResult res = krv_iterator_next (it, &item);
    if (res == KRV_ITERATOR_OK) {
      names.push_back (KRV_OBJECT_NAME (item));
      krv_object_unref (item);
    } else if (res == KRV_ITERATOR_RESYNC) {
      names.clear ();
      krv_iterator_resync (it);
    } else {
      EXPECT_EQ (res, KRV_ITERATOR_DONE);
      break;
    }
  }
  krv_iterator_free (it);
  return names;
}

using Strings = std::vector<std::string>;

KrvState
StateOf (KrvElement *e)
{
  // A timeout of 0 reads the current state without waiting, also in the middle of an asynchronous
  // change. A bin still prerolling towards PAUSED therefore reads as READY.
  KrvState state = KRV_STATE_VOID_PENDING;
  krv_element_get_state (e, &state, NULL, 0);
  return state;
}

/* Next message of one of the types from src (NULL: any) on the bus, skipping the
 * rest; NULL when none comes within the bound. */
KrvMessage *
PopFrom (KrvBus *bus, KrvMessageType types, gpointer src, KrvClockTime timeout = kWait)
{
  // Bus timeouts are in nanoseconds and the monotonic clock in microseconds, hence the factor of
  // 1000: 50 ms is 50000000 ns, or 50000 us. The deadline is fixed once, so skipped messages do
  // not extend the total wait.
  gint64 deadline = g_get_monotonic_time () + (gint64) (timeout / 1000);
  for (;;) {
    // Past the deadline the remainder is clamped to 0 and the bus is still polled. With a timeout
    // of 0 the function thus returns a matching message that is already queued and never blocks,
    // which tests use to show that a message was posted synchronously.
    gint64 left = deadline - g_get_monotonic_time ();
    if (left < 0)
      left = 0;
    KrvMessage *m = krv_bus_timed_pop_filtered (bus, (KrvClockTime) left * 1000, types);
    if (m == NULL)
      return NULL;
    // The caller owns the returned message. One from another source is released and lost, so a
    // later call cannot find it.
    if (src == NULL || KRV_MESSAGE_SRC (m) == src)
      return m;
    krv_message_unref (m);
  }
}

/* Drains the bus; returns how many messages of the types came from src. */
int
CountPending (KrvBus *bus, KrvMessageType types, gpointer src)
{
  // Messages that do not match are discarded as well. Several tests call this with KRV_MESSAGE_ANY
  // and ignore the result, just to start the next step with an empty bus. It does not wait, so it
  // counts what has been posted up to now.
  int n = 0;
  KrvMessage *m;
  while ((m = krv_bus_pop (bus))) {
    if ((KRV_MESSAGE_TYPE (m) & types) && (src == NULL || KRV_MESSAGE_SRC (m) == src))
      n++;
    krv_message_unref (m);
  }
  return n;
}

/* Takes the message. */
void
ExpectStateChanged (KrvMessage *m, KrvState old_state, KrvState new_state, KrvState pending)
{
  // A NULL message, as PopFrom returns on a timeout, fails here, so callers can pass its result
  // straight in.
  ASSERT_NE (m, nullptr);
  ASSERT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_STATE_CHANGED);
  KrvState o = KRV_STATE_VOID_PENDING, n = o, p = o;
  krv_message_parse_state_changed (m, &o, &n, &p);
  EXPECT_EQ (o, old_state);
  EXPECT_EQ (n, new_state);
  EXPECT_EQ (p, pending);
  krv_message_unref (m);
}

/* Every object a test watches must be finalised by its end; pool continuations may
 * hold a bin briefly, so the wait is bounded rather than immediate. */
class BinTest : public krvtest::Test {
 protected:
  // The base fixture goes first: it installs the log capture and throws away what earlier code
  // logged, so messages from this test's own setup count.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    alive_ = 0;
  }

  void TearDown () override
  {
    // The wait comes before the base TearDown, so a warning logged while the last objects go away
    // still fails this test. Survivors runs only if the wait fails.
    EXPECT_TRUE (krvtest::Eventually ([&] { return alive_.load () == 0; }))
        << "still alive at the end of the test: " << Survivors ();
    krvtest::Test::TearDown ();
  }

  // Registers an object for the leak check without taking a reference, and returns it so that
  // calls can be nested around a constructor. A weak notification clears the object's slot when it
  // goes. An object must be watched while it is certainly alive, normally right after creation.
  template <typename T>
  T *Watch (T *object)
  {
    alive_++;
    watched_.push_back (G_OBJECT (object));
    g_object_weak_ref (G_OBJECT (object), [] (gpointer data, GObject *gone) {
      BinTest *self = static_cast<BinTest *> (data);
      {
        // Clearing the slot under the lock keeps Survivors from reading an object that is gone.
        std::lock_guard<std::mutex> guard (self->watched_lock_);
        for (auto &w : self->watched_)
          if (w == gone)
            w = nullptr;
      }
      // Comes last, after the lock is released: once TearDown reads zero, the fixture may be
      // destroyed, and this callback must not touch it any more.
      self->alive_--;
    }, this);
    return object;
  }

  std::string Survivors ()
  {
    // Lists each remaining object with its reference count, for example "bin(2) ", which shows how
    // many references were left behind.
    std::lock_guard<std::mutex> guard (watched_lock_);
    std::string names;
    for (GObject *w : watched_)
      if (w)
        names += std::string (KRV_OBJECT_NAME (w) ? KRV_OBJECT_NAME (w) : "?") + "(" +
                 std::to_string (w->ref_count) + ") ";
    return names;
  }

  /* A bus on the (top-level) bin, to read what it posts upward. */
  KrvBus *Listen (KrvBin *bin)
  {
    // The caller owns the returned bus and normally passes it to Finish. It is watched too, so a
    // bus kept alive by something counts as a leak. The bin must not have a parent, because adding
    // it to one would give it the parent's child bus.
    KrvBus *bus = Watch (krv_bus_new ());
    krv_object_ref_sink (bus);
    krv_element_set_bus (KRV_ELEMENT (bin), bus);
    return bus;
  }

  void Finish (KrvBin *bin, KrvBus *bus = NULL)
  {
    // Needs a reference owned by the caller, hence the ref_sink after NewBin in the tests that use
    // it. The bin goes to NULL while its bus is still set, then loses the bus, then the reference.
    // The bus itself is set flushing before it is released.
    EXPECT_NE (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_NULL),
               KRV_STATE_CHANGE_FAILURE);
    krv_element_set_bus (KRV_ELEMENT (bin), NULL);
    krv_object_unref (bin);
    if (bus) {
      krv_bus_set_flushing (bus, TRUE);
      krv_object_unref (bus);
    }
  }

  // Atomic because the last reference to an object may be dropped on a thread other than the one
  // that waits in TearDown.
  std::atomic<int> alive_{0};
  std::mutex watched_lock_;
  // Slots are set to null rather than erased.
  std::vector<GObject *> watched_;
};

/* ---- children ---- */

struct SignalLog {
  // Each list keeps the names in the order the signal fired, so both a missing and a repeated
  // emission show up in the comparison.
  std::vector<std::string> added, removed, proxy_added, proxy_removed;
};

// Follows two children through adding and removal and compares what the bin shows on each side:
// parent, flags, child count, cookie, both pairs of signals and reference counts.
TEST_F (BinTest, AddAndRemoveChildren)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  EXPECT_TRUE (KRV_OBJECT_IS_FLOATING (bin));
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (bin), 0);

  SignalLog log;
  g_signal_connect (bin, "element-added", G_CALLBACK (+[] (KrvBin *, KrvElement *e, SignalLog *l) {
    l->added.push_back (KRV_OBJECT_NAME (e));
  }), &log);
  g_signal_connect (bin, "element-removed", G_CALLBACK (+[] (KrvBin *, KrvElement *e, SignalLog *l) {
    l->removed.push_back (KRV_OBJECT_NAME (e));
  }), &log);
  g_signal_connect (bin, "child-added", G_CALLBACK (+[] (KrvBin *, KrvObject *o, SignalLog *l) {
    l->proxy_added.push_back (KRV_OBJECT_NAME (o));
  }), &log);
  g_signal_connect (bin, "child-removed", G_CALLBACK (+[] (KrvBin *, KrvObject *o, SignalLog *l) {
    l->proxy_removed.push_back (KRV_OBJECT_NAME (o));
  }), &log);

  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  krvtest::Ref<KrvElement> hold_sink (sink);
  // Taken before the first add; each of the two adds advances it by one, hence cookie + 2 below.
  guint32 cookie = KRV_BIN_CHILDREN_COOKIE (bin);

  ASSERT_TRUE (krv_bin_add (bin, src));
  EXPECT_FALSE (KRV_OBJECT_IS_FLOATING (src)) << "the bin sinks the new child";
  EXPECT_EQ (KRV_OBJECT_PARENT (src), KRV_OBJECT (bin));
  // The bin takes its source and sink flags from its children: the source flag appears with src,
  // while the sink flag waits for the second child and goes again when that child is removed.
  EXPECT_TRUE (KRV_OBJECT_FLAG_IS_SET (bin, KRV_ELEMENT_IS_SOURCE));
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (bin, KRV_ELEMENT_IS_SINK));
  ASSERT_TRUE (krv_bin_add (bin, sink));
  EXPECT_TRUE (KRV_OBJECT_FLAG_IS_SET (bin, KRV_ELEMENT_IS_SINK));
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (bin), 2);
  EXPECT_EQ (KRV_BIN_CHILDREN_COOKIE (bin), cookie + 2);
  EXPECT_EQ (KRV_BIN_CHILDREN (bin)->data, sink) << "newest first";

  KrvBus *child_bus = krv_element_get_bus (sink);
  // A child talks to the bin's internal child bus, not to the bus an application sets on the bin.
  // That is how the bin gets to see and filter messages before they go up.
  EXPECT_EQ (child_bus, bin->child_bus);
  krv_object_unref (child_bus);

  // With two children the valid indexes are 0 and 1, in list order, so index 0 is the newest child
  // and index 2 lies past the end.
  EXPECT_EQ (krv_child_proxy_get_children_count (KRV_CHILD_PROXY (bin)), 2u);
  KrvObject *first = krv_child_proxy_get_child_by_index (KRV_CHILD_PROXY (bin), 0);
  EXPECT_EQ (first, KRV_OBJECT (sink));
  krv_object_unref (first);
  EXPECT_EQ (krv_child_proxy_get_child_by_index (KRV_CHILD_PROXY (bin), 2), nullptr);
  EXPECT_EQ (Names (krv_bin_iterate_elements (bin)), (Strings{"sink", "src"}));

  /* property paths through the child proxy */
  krv_child_proxy_set (KRV_OBJECT (bin), "sink::async", TRUE, NULL);
  gboolean async = FALSE;
  g_object_get (sink, "async", &async, NULL);
  EXPECT_TRUE (async);

  KrvElement *found = krv_bin_get_by_name (bin, "src");
  EXPECT_EQ (found, src);
  krv_object_unref (found);
  EXPECT_EQ (krv_bin_get_by_name (bin, "nothing"), nullptr);

  // The bin sank the floating reference, so the test needs one of its own for sink to survive the
  // removal. It accounts for the count of 1 below and is released through hold_sink.
  krv_object_ref (sink);
  ASSERT_TRUE (krv_bin_remove (bin, sink));
  EXPECT_EQ (KRV_OBJECT_PARENT (sink), nullptr);
  EXPECT_EQ (KRV_ELEMENT_BUS (sink), nullptr);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (sink), 1) << "the bin dropped its reference";
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (bin, KRV_ELEMENT_IS_SINK)) << "the last sink went";
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (sink, KRV_ELEMENT_UNPARENTING));
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (bin), 1);
  hold_sink.reset ();

  EXPECT_EQ (log.added, (Strings{"src", "sink"}));
  EXPECT_EQ (log.removed, (Strings{"sink"}));
  EXPECT_EQ (log.proxy_added, (Strings{"src", "sink"}));
  EXPECT_EQ (log.proxy_removed, (Strings{"sink"}));

  /* disposing the bin removes what is left */
  hold_bin.reset ();
  // log is declared after hold_bin and would be destroyed before it. Dropping the bin explicitly
  // lets the removal handler for src write into a log that still exists.
  EXPECT_EQ (log.removed, (Strings{"sink", "src"}));
}

// Each refused call is followed at once by its expectation, which takes the captured messages. Two
// refusals in a row without one would make the next exact-count check fail.
TEST_F (BinTest, RefusesBadAdditions)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  krv_object_ref_sink (bin);
  KrvBin *other = Watch (NewBin ("other"));
  krvtest::Ref<KrvBin> hold_other (other);
  krv_object_ref_sink (other);

  KrvElement *a = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "a"));
  krvtest::Ref<KrvElement> hold_a (a);
  ASSERT_TRUE (krv_bin_add (bin, a));

  KrvElement *twin = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "a"));
  krvtest::Ref<KrvElement> hold_twin (twin);
  // twin is refused first and added later, so the test owns a real reference that lasts through
  // both.
  krv_object_ref_sink (twin);
  EXPECT_FALSE (krv_bin_add (bin, twin));
  ExpectWarning ("Name 'a' is not unique in bin 'bin', not adding");
  EXPECT_EQ (KRV_OBJECT_PARENT (twin), nullptr);

  // a is unknown to other by name, so it is the existing parent that stops this add; a must stay
  // with bin afterwards.
  EXPECT_FALSE (krv_bin_add (other, a));
  ExpectWarning ("Element 'a' already has parent");
  EXPECT_EQ (KRV_OBJECT_PARENT (a), KRV_OBJECT (bin));

  /* the name is free again once its holder left, and taken again once back */
  krv_object_ref (a);
  ASSERT_TRUE (krv_bin_remove (bin, a));
  ASSERT_TRUE (krv_bin_add (bin, twin));
  EXPECT_FALSE (krv_bin_add (bin, a));
  ExpectWarning ("Name 'a' is not unique in bin 'bin', not adding");
  ASSERT_TRUE (krv_bin_remove (bin, twin));
  ASSERT_TRUE (krv_bin_add (bin, a));
  hold_a.reset ();

  EXPECT_FALSE (krv_bin_add (bin, KRV_ELEMENT (bin)));
  ExpectWarning ("Cannot add bin 'bin' to itself");

  /* nor into something it contains */
  KrvBin *inner = Watch (NewBin ("inner"));
  // bin has no parent itself, so the plain parent check would let the next call through. Only
  // walking up from inner reveals that bin contains it.
  ASSERT_TRUE (krv_bin_add (bin, KRV_ELEMENT (inner)));
  EXPECT_FALSE (krv_bin_add (inner, KRV_ELEMENT (bin)));
  ExpectWarning ("Cannot add bin 'bin' to its own descendant 'inner'");
  EXPECT_EQ (KRV_OBJECT_PARENT (bin), nullptr);
  ASSERT_TRUE (krv_bin_remove (bin, KRV_ELEMENT (inner)));

  EXPECT_FALSE (krv_bin_add (bin, NULL));
  ExpectCheck ("krv_bin_add", "KRV_IS_ELEMENT (element)");
  EXPECT_FALSE (krv_bin_remove (NULL, a));
  ExpectCheck ("krv_bin_remove", "KRV_IS_BIN (bin)");

  // a came back and inner was taken out again, so one child remains; other never got one.
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (bin), 1);
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (other), 0);
}

// Removal also unlinks pads and marks the child as being unparented. This test shows that the
// membership check comes before those side effects, so a call on the wrong bin changes nothing.
TEST_F (BinTest, RemovingAStrangerLeavesItAlone)
{
  KrvBin *home = Watch (NewBin ("home"));
  krvtest::Ref<KrvBin> hold_home (home);
  KrvBin *stranger = Watch (NewBin ("stranger"));
  krvtest::Ref<KrvBin> hold_stranger (stranger);
  krv_object_ref_sink (home);
  krv_object_ref_sink (stranger);
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  krvtest::Ref<KrvElement> hold_sink (sink);
  ASSERT_TRUE (krv_bin_add (home, src));
  ASSERT_TRUE (krv_bin_add (home, sink));
  ASSERT_TRUE (Link (src, sink));

  EXPECT_FALSE (krv_bin_remove (stranger, sink));
  ExpectWarning ("Element 'sink' is not in bin 'stranger'");
  EXPECT_TRUE (IsLinked (sink, "sink")) << "a failed removal must not touch the element";
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (sink, KRV_ELEMENT_UNPARENTING));
  EXPECT_EQ (KRV_OBJECT_PARENT (sink), KRV_OBJECT (home));

  /* still removable from its real parent, which unlinks it */
  krv_object_ref (sink);
  EXPECT_TRUE (krv_bin_remove (home, sink));
  // Looks at the peer's pad: the link has to be gone on both ends, not just on the element that
  // left.
  EXPECT_FALSE (IsLinked (src, "src"));

}

// The two elements are linked while neither has a parent, which the hierarchy check permits. Once
// sink moves into the bin the link would cross a bin boundary, so the add has to break it on both
// sides.
TEST_F (BinTest, AddingALinkedElementUnlinksIt)
{
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  krvtest::Ref<KrvElement> hold_src (src);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  krv_object_ref_sink (src);
  ASSERT_TRUE (Link (src, sink));

  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  ASSERT_TRUE (krv_bin_add (bin, sink));
  EXPECT_FALSE (IsLinked (sink, "sink"));
  EXPECT_FALSE (IsLinked (src, "src"));

}

TEST_F (BinTest, DefaultNamesAndProperties)
{
  KrvBin *a = Watch (NewBin (NULL));
  KrvBin *b = Watch (NewBin (NULL));
  gchar *na = krv_object_get_name (KRV_OBJECT (a));
  gchar *nb = krv_object_get_name (KRV_OBJECT (b));
  EXPECT_TRUE (g_str_has_prefix (na, "bin")) << na;
  EXPECT_STRNE (na, nb);
  g_free (na);
  g_free (nb);

  // Both start as TRUE, so the FALSE values checked below must have been written by the property
  // getter.
  gboolean async_handling = TRUE, forward = TRUE;
  g_object_get (a, "async-handling", &async_handling, "message-forward", &forward, NULL);
  EXPECT_FALSE (async_handling);
  EXPECT_FALSE (forward);
  g_object_set (a, "async-handling", TRUE, NULL);
  g_object_get (a, "async-handling", &async_handling, NULL);
  EXPECT_TRUE (async_handling);

  KrvElementClass *klass = KRV_ELEMENT_GET_CLASS (a);
  EXPECT_STREQ (klass->details.longname, "Generic bin");
  EXPECT_STREQ (klass->details.klass, "Generic/Bin");
  EXPECT_STREQ (klass->details.description, "Simple container object");
  // 33554432 is 1 << 25. Pinning the number catches a flag inserted before the last one, which
  // would shift the values that subclasses build on.
  EXPECT_EQ ((guint) KRV_BIN_FLAG_LAST, 33554432u);

  // Neither bin was sunk or added anywhere, so this drops the floating reference and with it the
  // object.
  krv_object_unref (a);
  krv_object_unref (b);
}

/* ---- iterators ---- */

TEST_F (BinTest, SortedIterationGoesFromTheSinks)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *pass = Watch (krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "pass"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  /* added in an order the sort has to undo */
  ASSERT_TRUE (krv_bin_add (bin, sink));
  ASSERT_TRUE (krv_bin_add (bin, src));
  ASSERT_TRUE (krv_bin_add (bin, pass));
  ASSERT_TRUE (Link (src, pass));
  ASSERT_TRUE (Link (pass, sink));

  EXPECT_EQ (Names (krv_bin_iterate_sorted (bin)), (Strings{"sink", "pass", "src"}));

  /* unconnected elements follow the sinks in children order (newest first) */
  KrvElement *x = Watch (NewElem (bin_test_elem_get_type (), "x"));
  krvtest::Ref<KrvElement> hold_x (x);
  KrvElement *y = Watch (NewElem (bin_test_elem_get_type (), "y"));
  ASSERT_TRUE (krv_bin_add (bin, x));
  ASSERT_TRUE (krv_bin_add (bin, y));
  EXPECT_EQ (Names (krv_bin_iterate_sorted (bin)), (Strings{"sink", "pass", "src", "y", "x"}));

  /* a structure change between steps asks for a resync */
  KrvIterator *it = krv_bin_iterate_sorted (bin);
  gpointer item = NULL;
  // The first step has handed out one element when the removal changes the children. The next step
  // must not continue on the old list, so it asks for a resync, after which Names starts again
  // from the sink.
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  krv_object_unref (item);
  krv_object_ref (x);
  ASSERT_TRUE (krv_bin_remove (bin, x));
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  krv_iterator_resync (it);
  EXPECT_EQ (Names (it), (Strings{"sink", "pass", "src", "y"}));

}

// Covers a chain of 42 children, where an error in the sort's bookkeeping would show as a missing,
// repeated or misplaced name.
TEST_F (BinTest, SortedIterationOfALongChainGoesFromTheSinkUp)
{
  /* more children than a small table holds, added out of order */
  constexpr int kPasses = 40;
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  std::vector<KrvElement *> passes;
  for (int i = 0; i < kPasses; i++) {
    gchar *name = g_strdup_printf ("p%d", i);
    passes.push_back (Watch (krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, name)));
    g_free (name);
  }
  ASSERT_TRUE (krv_bin_add (bin, sink));
  // 7 and 40 have no common factor, so i * 7 modulo 40 reaches each index once: 0, 7, 14, 21, 28,
  // 35, 2, 9 and so on. The children are thus added neither in chain order nor in reverse.
  for (int i = 0; i < kPasses; i++)
    ASSERT_TRUE (krv_bin_add (bin, passes[(i * 7) % kPasses]));
  ASSERT_TRUE (krv_bin_add (bin, src));
  ASSERT_TRUE (Link (src, passes[0]));
  for (int i = 0; i + 1 < kPasses; i++)
    ASSERT_TRUE (Link (passes[i], passes[i + 1]));
  ASSERT_TRUE (Link (passes[kPasses - 1], sink));

  // From the sink upward: sink, p39 down to p0, then src.
  Strings expected{"sink"};
  for (int i = kPasses - 1; i >= 0; i--)
    expected.push_back ("p" + std::to_string (i));
  expected.push_back ("src");
  EXPECT_EQ (Names (krv_bin_iterate_sorted (bin)), expected);
  ExpectNoWarnings ();

}

TEST_F (BinTest, SortedIterationReportsLoopsUnlessLinking)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  KrvElement *a = Watch (NewElem (bin_test_elem_get_type (), "a"));
  KrvElement *b = Watch (NewElem (bin_test_elem_get_type (), "b"));
  for (KrvElement *e : {a, b}) {
    AddPad (e, "src", KRV_PAD_SRC);
    AddPad (e, "sink", KRV_PAD_SINK);
    ASSERT_TRUE (krv_bin_add (bin, e));
  }
  // With a feeding b and b feeding a, neither can come after everything it feeds, so no valid
  // order exists.
  ASSERT_TRUE (Link (a, b));
  ASSERT_TRUE (Link (b, a));

  // Just the number of names is checked, because which of the two comes first depends on where the
  // sort breaks the loop.
  Strings names = Names (krv_bin_iterate_sorted (bin));
  ExpectWarning ("loop detected in the graph of bin 'bin'!!");
  EXPECT_EQ (names.size (), 2u) << "the loop is broken and every child returned once";

  /* while a link is being made the graph may look cyclic: no warning then */
  KrvPad *pad = krv_element_get_static_pad (a, "sink");
  // Posted by hand with the busy argument TRUE, this puts the bin in the middle of a pad link
  // although nothing is being linked. The graph stays cyclic, so the missing warning can come only
  // from the message.
  krv_element_post_message (
      b, krv_message_new_structure_change (KRV_OBJECT (pad), KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK,
                                           b, TRUE));
  EXPECT_EQ (Names (krv_bin_iterate_sorted (bin)).size (), 2u);
  ExpectNoWarnings ();
  /* the end of the change counts as a structure change of its own */
  guint32 before = 0;
  KrvIterator *it = krv_bin_iterate_sorted (bin);
  // The iterator keeps the cookie from its creation, while ORIG_COOKIE points to the bin's live
  // counter. They differ after the second message, so iterators made during the change will
  // resync.
  before = KRV_ITERATOR_COOKIE (it);
  krv_element_post_message (
      b, krv_message_new_structure_change (KRV_OBJECT (pad), KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK,
                                           b, FALSE));
  EXPECT_NE (*KRV_ITERATOR_ORIG_COOKIE (it), before);
  krv_iterator_free (it);
  krv_object_unref (pad);

  // With the link marked as finished the same loop is reported again.
  Names (krv_bin_iterate_sorted (bin));
  ExpectWarning ("loop detected in the graph of bin 'bin'!!");
}

// The tree is top with src, mid and sink, where mid holds low and low holds deep. It is built
// partly from the inside out: low already has its sink when it enters mid, so the sink flag has to
// be passed on when a bin is added as well.
TEST_F (BinTest, RecursiveAndFilteredIteration)
{
  KrvBin *top = Watch (NewBin ("top"));
  krvtest::Ref<KrvBin> hold_top (top);
  KrvBin *mid = Watch (NewBin ("mid"));
  KrvBin *low = Watch (NewBin ("low"));
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  KrvElement *deep = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "deep"));
  ASSERT_TRUE (krv_bin_add (low, deep));
  ASSERT_TRUE (krv_bin_add (mid, KRV_ELEMENT (low)));
  ASSERT_TRUE (krv_bin_add (top, src));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (mid)));
  ASSERT_TRUE (krv_bin_add (top, sink));

  EXPECT_EQ (Names (krv_bin_iterate_elements (top)), (Strings{"sink", "mid", "src"}));
  // A bin comes before its own contents, and those come before its next sibling: mid, low and deep
  // appear between sink and src.
  EXPECT_EQ (Names (krv_bin_iterate_recurse (top)),
             (Strings{"sink", "mid", "low", "deep", "src"}));
  /* a bin with a sink inside counts as a sink */
  EXPECT_EQ (Names (krv_bin_iterate_sinks (top)), (Strings{"sink", "mid"}));
  EXPECT_EQ (Names (krv_bin_iterate_sources (top)), (Strings{"src"}));
  // Bins implement the child proxy interface and these plain elements do not. The search covers
  // what is inside top, so top itself is not among the results.
  EXPECT_EQ (Names (krv_bin_iterate_all_by_interface (top, KRV_TYPE_CHILD_PROXY)),
             (Strings{"mid", "low"}));

  KrvElement *e = krv_bin_get_by_interface (top, KRV_TYPE_CHILD_PROXY);
  // Returns the first match in the order above, with a reference.
  EXPECT_EQ (e, KRV_ELEMENT (mid));
  krv_object_unref (e);

  e = krv_bin_get_by_name (top, "deep");
  EXPECT_EQ (e, deep);
  krv_object_unref (e);
  // The plain search looks downward from low and cannot see src, a child of top. The recurse_up
  // variant goes on through the parents, low to mid to top, and finds it there.
  EXPECT_EQ (krv_bin_get_by_name (low, "src"), nullptr);
  e = krv_bin_get_by_name_recurse_up (low, "src");
  EXPECT_EQ (e, src);
  krv_object_unref (e);
  EXPECT_EQ (krv_bin_get_by_name_recurse_up (low, "none"), nullptr);

}

/* ---- state changes ---- */

TEST_F (BinTest, ChildrenChangeStateFromTheSinks)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *pass = Watch (krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "pass"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  ASSERT_TRUE (krv_bin_add (bin, src));
  ASSERT_TRUE (krv_bin_add (bin, pass));
  ASSERT_TRUE (krv_bin_add (bin, sink));
  ASSERT_TRUE (Link (src, pass));
  ASSERT_TRUE (Link (pass, sink));

  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_READY),
             KRV_STATE_CHANGE_SUCCESS);
  Strings order;
  KrvMessage *m;
  // The pop does not wait and returns NULL on an empty bus. That suffices, since the change to
  // READY has returned SUCCESS.
  while ((m = krv_bus_pop_filtered (bus, KRV_MESSAGE_STATE_CHANGED))) {
    order.push_back (KRV_MESSAGE_SRC_NAME (m));
    krv_message_unref (m);
  }
  EXPECT_EQ (order, (Strings{"sink", "pass", "src", "bin"}));
  for (KrvElement *e : {src, pass, sink})
    EXPECT_EQ (StateOf (e), KRV_STATE_READY) << KRV_OBJECT_NAME (e);

  /* a locked child is left where it is */
  krv_element_set_locked_state (pass, TRUE);
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_NULL),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (StateOf (pass), KRV_STATE_READY);
  EXPECT_EQ (StateOf (sink), KRV_STATE_NULL);
  // The bin is already in NULL, so a further request to it in Finish cannot be relied on to bring
  // pass down. It is unlocked and set by hand to leave no child in READY when the bin goes.
  krv_element_set_locked_state (pass, FALSE);
  EXPECT_EQ (krv_element_set_state (pass, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);

  Finish (bin, bus);
}

// A single failing child makes the whole request fail and leaves the bin in its old state. The
// second half shows that the failure does not stick: the same request succeeds once the child
// stops failing.
TEST_F (BinTest, FailingChildFailsTheBin)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  KrvElement *other = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "other"));
  // Names the transition this sink answers with FAILURE; 0 further down switches that off.
  g_object_set (sink, "fail-transition", (gint) KRV_STATE_CHANGE_NULL_TO_READY, NULL);
  ASSERT_TRUE (krv_bin_add (bin, sink));
  ASSERT_TRUE (krv_bin_add (bin, other));

  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_READY),
             KRV_STATE_CHANGE_FAILURE);
  EXPECT_EQ (StateOf (KRV_ELEMENT (bin)), KRV_STATE_NULL);

  /* after a failure the next request starts cleanly */
  g_object_set (sink, "fail-transition", 0, NULL);
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_READY),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (StateOf (sink), KRV_STATE_READY);
  Finish (bin);
}

/* A child whose own set_state answers with a value no state change knows. */
KrvStateChangeReturn
bogus_set_state (KrvElement *, KrvState)
{
  // The cast makes a value outside the enumeration, so the bin's handling of unexpected results is
  // reached.
  return (KrvStateChangeReturn) 42;
}

GType
bogus_elem_get_type ()
{
  // The static local registers the type on first use and returns the same one afterwards. The
  // subclass adds no fields, so it reuses the parent's class and instance sizes; its class
  // initialiser replaces set_state alone.
  static GType type = g_type_register_static_simple (
      bin_test_elem_get_type (), "BinBogusStateElem", sizeof (BinTestElemClass),
      [] (gpointer klass, gpointer) { KRV_ELEMENT_CLASS (klass)->set_state = bogus_set_state; },
      sizeof (BinTestElem), NULL, (GTypeFlags) 0);
  return type;
}

TEST_F (BinTest, UnknownChildStateReturnFailsTheBin)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krvtest::Ref<KrvBin> hold_bin (bin);
  krv_object_ref_sink (bin);
  KrvElement *odd = Watch (KRV_ELEMENT (g_object_new (bogus_elem_get_type (), "name", "odd", NULL)));
  ASSERT_TRUE (krv_bin_add (bin, odd));

  // The bin treats an unknown result as a failure and logs a critical. ExpectCritical has to
  // consume that message, or TearDown would fail the test.
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_READY),
             KRV_STATE_CHANGE_FAILURE);
  ExpectCritical ("unknown return value 42 from child 'odd'");
  EXPECT_EQ (StateOf (KRV_ELEMENT (bin)), KRV_STATE_NULL);
}

/* The test sink announces its preroll and returns ASYNC; the test then commits
 * it the way a streaming thread would. */
void
CommitPreroll (KrvElement *sink)
{
  // The order matters: the sink commits its own state first and then tells the bin. When the bin
  // handles async-done it may look at the child or move it on, and by then the child has to have
  // reached its state.
  krv_element_continue_state (sink, KRV_STATE_CHANGE_SUCCESS);
  krv_element_post_message (sink, krv_message_new_async_done (KRV_OBJECT (sink)));
}

// Two sinks preroll asynchronously and are committed one by one. The bin must stay in READY with
// PAUSED pending after the first, then commit with a single state change and an async-done of its
// own after the second.
TEST_F (BinTest, AsyncPrerollCompletesWithTheLastSink)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *s1 = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "s1"));
  KrvElement *s2 = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "s2"));
  g_object_set (s1, "async", TRUE, NULL);
  g_object_set (s2, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, s1));
  ASSERT_TRUE (krv_bin_add (bin, s2));

  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_ASYNC);
  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, 0),
             KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, KRV_STATE_READY);
  EXPECT_EQ (pending, KRV_STATE_PAUSED);
  // Also empties the bus of messages from the way up to READY, so the next state change seen from
  // the bin is READY to PAUSED.
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ASYNC_START, NULL), 0)
      << "a top-level bin keeps its children's async-start";

  CommitPreroll (s1);
  // Waits a real 50 ms rather than polling, so a bin that wrongly completes on another thread has
  // time to show it.
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, 50 * kMs),
             KRV_STATE_CHANGE_ASYNC)
      << "one sink is still prerolling";
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ASYNC_DONE, bin), 0);

  CommitPreroll (s2);
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin), KRV_STATE_READY,
                      KRV_STATE_PAUSED, KRV_STATE_VOID_PENDING);
  // Accepts any source on purpose: an async-done of a child that slipped through would be taken
  // here and fail the source check.
  KrvMessage *done = PopFrom (bus, KRV_MESSAGE_ASYNC_DONE, NULL);
  krvtest::MiniRef<KrvMessage> hold_done (done);
  ASSERT_NE (done, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (done), KRV_OBJECT (bin));
  hold_done.reset ();
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);

  Finish (bin, bus);
}

TEST_F (BinTest, AsyncPrerollContinuesToPlaying)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, sink));

  // The sink stops at PAUSED to preroll, so the bin cannot get beyond READY yet. The request stays
  // open with PLAYING as its target.
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_ASYNC);
  /* the commit comes from another thread, as from a streaming thread */
  GThread *t = g_thread_new ("preroll", [] (gpointer data) -> gpointer {
    CommitPreroll (KRV_ELEMENT (data));
    return NULL;
  }, sink);
  KrvState state, pending;
  // The wait covers both the commit to PAUSED and the continuation to PLAYING, on whatever thread
  // each one runs.
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  g_thread_join (t);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (StateOf (sink), KRV_STATE_PLAYING);

  // The third argument is the state still pending: PLAYING for the two intermediate steps, and
  // VOID_PENDING once the target is reached.
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin), KRV_STATE_NULL,
                      KRV_STATE_READY, KRV_STATE_PLAYING);
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin), KRV_STATE_READY,
                      KRV_STATE_PAUSED, KRV_STATE_PLAYING);
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin), KRV_STATE_PAUSED,
                      KRV_STATE_PLAYING, KRV_STATE_VOID_PENDING);

  Finish (bin, bus);
}

/* Asking for the state just committed while the continuation to PLAYING waits for
 * the state lock: the continuation stands down and the request must finish. */
TEST_F (BinTest, RequestBetweenCommitAndContinuationFinishes)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, sink));

  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_ASYNC);
  // Holding the state lock freezes the moment between commit and continuation, since the step to
  // PLAYING needs that lock. Without it the continuation might finish before the new request is
  // made.
  KRV_STATE_LOCK (bin);
  CommitPreroll (sink);
  // The commit has gone through, yet the next state still says PLAYING: the continuation is
  // scheduled but held up.
  EXPECT_EQ (StateOf (KRV_ELEMENT (bin)), KRV_STATE_PAUSED);
  EXPECT_EQ (KRV_STATE_NEXT (bin), KRV_STATE_PLAYING);
  // Called with the state lock already held by this thread, so the lock has to be recursive.
  EXPECT_NE (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_FAILURE);
  KRV_STATE_UNLOCK (bin);

  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  // PAUSED, the later request, wins over the PLAYING that was still scheduled, for the sink as
  // well as for the bin.
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  EXPECT_EQ (StateOf (sink), KRV_STATE_PAUSED);

  Finish (bin, bus);
}

TEST_F (BinTest, ChildLosingItsStateTakesTheBinBack)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  ASSERT_TRUE (krv_bin_add (bin, sink));
  // The sink is not asynchronous here, so the bin gets to PLAYING directly and the loss of state
  // below starts from a settled bin.
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_SUCCESS);
  CountPending (bus, KRV_MESSAGE_ANY, NULL);

  krv_element_lost_state (sink);
  // The timeout of 0 shows that the bin reacts within the lost_state call. Old, new and pending
  // are all PAUSED: the bin is back at PAUSED and has to reach it anew.
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin, 0), KRV_STATE_PAUSED,
                      KRV_STATE_PAUSED, KRV_STATE_PAUSED);
  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, 0),
             KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, KRV_STATE_PAUSED);

  /* prerolled again: the bin commits and continues to where it was asked to be */
  CommitPreroll (sink);
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, &pending, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  // The sink is waited for separately, since its own step to PLAYING is a state change apart from
  // the bin's.
  EXPECT_EQ (krv_element_get_state (sink, &state, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);

  Finish (bin, bus);
}

// The bin waits for slow alone, as fast is already in PAUSED. Taking slow out removes the last
// thing to wait for, so the removal itself has to complete the change; no async-done will arrive
// any more.
TEST_F (BinTest, RemovingTheLastAsyncChildCommits)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *slow = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "slow"));
  krvtest::Ref<KrvElement> hold_slow (slow);
  KrvElement *fast = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "fast"));
  g_object_set (slow, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, slow));
  ASSERT_TRUE (krv_bin_add (bin, fast));
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_ASYNC);

  CountPending (bus, KRV_MESSAGE_ANY, NULL);
  // Keeps slow alive after the bin lets go, so that it can be brought to NULL before hold_slow
  // releases it.
  krv_object_ref (slow);
  ASSERT_TRUE (krv_bin_remove (bin, slow));
  // Timeout 0: the commit happens inside krv_bin_remove, not later on another thread.
  ExpectStateChanged (PopFrom (bus, KRV_MESSAGE_STATE_CHANGED, bin, 0), KRV_STATE_READY,
                      KRV_STATE_PAUSED, KRV_STATE_VOID_PENDING);
  KrvState state;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, NULL, 0),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  // slow left the bin in the middle of its preroll, and the bin no longer manages its state.
  EXPECT_EQ (krv_element_set_state (slow, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  hold_slow.reset ();

  Finish (bin, bus);
}

// A thread blocks in get_state on a preroll that will never finish. The error from the child has
// to end that wait with FAILURE long before kWait runs out, and still has to travel up to the bus.
TEST_F (BinTest, ErrorWakesAStateWaiter)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, sink));
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_ASYNC);

  struct Wait {
    KrvElement *bin;
    // Starts at -1 to mark that the waiter has not stored a result yet.
    std::atomic<int> result{-1};
  } wait;
  wait.bin = KRV_ELEMENT (bin);
  GThread *t = g_thread_new ("waiter", [] (gpointer data) -> gpointer {
    Wait *w = static_cast<Wait *> (data);
    w->result = krv_element_get_state (w->bin, NULL, NULL, kWait);
    return NULL;
  }, &wait);
  // Gives the waiter 20 ms to get into get_state before the error is posted.
  g_usleep (20 * 1000);
  GError *err = g_error_new (KRV_STREAM_ERROR, KRV_STREAM_ERROR_FAILED, "no data");
  krv_element_post_message (sink, krv_message_new_error (KRV_OBJECT (sink), err, NULL));
  g_error_free (err);
  // The join comes before the result is read, and before wait, a local of this function, goes out
  // of scope.
  g_thread_join (t);
  EXPECT_EQ (wait.result.load (), KRV_STATE_CHANGE_FAILURE);
  KrvMessage *m = PopFrom (bus, KRV_MESSAGE_ERROR, sink, 0);
  EXPECT_NE (m, nullptr) << "the error still reaches the application";
  if (m)
    krv_message_unref (m);

  Finish (bin, bus);
}

// With async-handling set, the inner bin keeps its sink's preroll to itself. The top bin is in
// PAUSED right away while the inner one is still ASYNC, and the inner bin later commits without
// help from its parent.
TEST_F (BinTest, AsyncHandlingBinFinishesOnItsOwn)
{
  KrvBin *top = Watch (NewBin ("top"));
  krv_object_ref_sink (top);
  KrvBus *bus = Listen (top);
  KrvBin *inner = Watch (NewBin ("inner"));
  g_object_set (inner, "async-handling", TRUE, NULL);
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (inner, sink));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (inner)));

  // The call still reports ASYNC, although get_state on the top bin finds it settled immediately
  // afterwards.
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (top), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_ASYNC);
  /* the parent does not wait for a bin that handles its own preroll */
  KrvState state;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (top), &state, NULL, 0),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (inner), &state, NULL, 0),
             KRV_STATE_CHANGE_ASYNC);

  CommitPreroll (sink);
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (inner), &state, NULL, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);

  Finish (top, bus);
}

/* A live source does not preroll: the bin answers NO_PREROLL and later moves a sink
 * that is still prerolling only once it has. */
void
LivePrerollScenario (KrvBin *bin, KrvBus *bus, KrvElement *src, KrvElement *sink)
{
  // Makes src answer NO_PREROLL when it goes to PAUSED, while sink answers ASYNC, so the bin has
  // to combine two different answers.
  AsTest (src)->no_preroll = TRUE;
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, src));
  ASSERT_TRUE (krv_bin_add (bin, sink));

  // NO_PREROLL outranks ASYNC: a live source delivers no data in PAUSED, so a bin waiting there
  // for its sink would never finish.
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_NO_PREROLL);
  KrvState state;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, NULL, 0),
             KRV_STATE_CHANGE_NO_PREROLL);
  EXPECT_EQ (state, KRV_STATE_PAUSED);

  // The source goes to PLAYING at once and can start to deliver, while the bin reports ASYNC
  // because the sink has yet to preroll. The commit below releases both the sink and the bin.
  EXPECT_EQ (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (StateOf (src), KRV_STATE_PLAYING);
  CommitPreroll (sink);
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, NULL, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (krv_element_get_state (sink, &state, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  (void) bus;
}

TEST_F (BinTest, LivePrerollWaitsForThePrerollingSink)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *src = Watch (NewElem (bin_test_elem_get_type (), "src", KRV_ELEMENT_IS_SOURCE));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  LivePrerollScenario (bin, bus, src, sink);

  // The second half of this test starts the same program again with this variable set. The copy
  // ends here after checking the other behaviour, which also keeps it from starting yet another
  // process.
  if (g_getenv ("KRV_BIN_TEST_COMPAT_CHILD")) {
    /* KRV_COMPAT=no-live-preroll: the sink is set at once, with a warning */
    ExpectWarning ("Future versions of Korvid will wait for element \"sink\"");
    Finish (bin, bus);
    return;
  }
  ExpectNoWarnings ();
  Finish (bin, bus);

  /* the switch is read once per process: ask a fresh one */
  /* the program itself, also when a tool such as valgrind runs it */
  gchar *self = g_file_read_link ("/proc/self/exe", NULL);
  krvtest::GStr hold_self (self);
  ASSERT_NE (self, nullptr);
  gchar *argv[] = {self,
                   (gchar *) "--gtest_filter=BinTest.LivePrerollWaitsForThePrerollingSink",
                   NULL};
  // A private copy of the environment, so the settings reach the child process alone.
  // g_environ_setenv may move the array, so its result replaces envp each time.
  gchar **envp = g_get_environ ();
  envp = g_environ_setenv (envp, "KRV_COMPAT", "no-live-preroll", TRUE);
  envp = g_environ_setenv (envp, "KRV_BIN_TEST_COMPAT_CHILD", "1", TRUE);
  gchar *out = NULL;
  gint status = -1;
  GError *error = NULL;
  // Blocks until the child exits and collects its standard output for the checks below.
  gboolean spawned = g_spawn_sync (NULL, argv, envp, G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL,
                                   &out, NULL, &status, &error);
  g_strfreev (envp);
  // argv[0] points into this string, so it can be released only after the spawn.
  hold_self.reset ();
  ASSERT_TRUE (spawned) << (error ? error->message : "");
  EXPECT_TRUE (g_spawn_check_wait_status (status, NULL)) << out;
  // The exit status alone is not enough: a filter that matches no test also exits with 0. The
  // summary line proves that one test ran and passed.
  EXPECT_NE (strstr (out, "[  PASSED  ] 1 test"), nullptr) << out;
  g_free (out);
}

// Runs real data through the bin instead of posting messages by hand: the preroll is committed by
// the streaming thread, and the end of stream comes from the sink after the last buffer.
TEST_F (BinTest, StreamingPipelinePrerollsPlaysAndEnds)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  KrvElement *pass = Watch (krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "pass"));
  KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "sink"));
  g_object_set (src, "num-buffers", 5, NULL);
  g_object_set (sink, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (bin, src));
  ASSERT_TRUE (krv_bin_add (bin, pass));
  ASSERT_TRUE (krv_bin_add (bin, sink));
  ASSERT_TRUE (Link (src, pass));
  ASSERT_TRUE (Link (pass, sink));

  KrvStateChangeReturn ret = krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PLAYING);
  // Just a failure is ruled out, because the streaming thread decides how soon the preroll
  // completes.
  EXPECT_NE (ret, KRV_STATE_CHANGE_FAILURE);
  KrvState state;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (bin), &state, NULL, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);

  KrvMessage *eos = PopFrom (bus, KRV_MESSAGE_EOS, NULL);
  krvtest::MiniRef<KrvMessage> hold_eos (eos);
  ASSERT_NE (eos, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (eos), KRV_OBJECT (bin));
  hold_eos.reset ();
  // Read after the end of stream has arrived, when the five buffers have gone through the sink.
  EXPECT_EQ (krvtest_element_get_int (sink, "buffers"), 5);

  Finish (bin, bus);
}

// Checks aggregation across two levels: the inner bin waits for deep and then reports to top as a
// single child would, both for the preroll and for the end of stream.
TEST_F (BinTest, NestedBinsAggregateAsyncAndEos)
{
  KrvBin *top = Watch (NewBin ("top"));
  krv_object_ref_sink (top);
  KrvBus *bus = Listen (top);
  KrvBin *inner = Watch (NewBin ("inner"));
  KrvElement *deep = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "deep"));
  KrvElement *near = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "near"));
  g_object_set (deep, "async", TRUE, NULL);
  ASSERT_TRUE (krv_bin_add (inner, deep));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (inner)));
  ASSERT_TRUE (krv_bin_add (top, near));

  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (top), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (inner), NULL, NULL, 0),
             KRV_STATE_CHANGE_ASYNC);
  // One commit runs up the tree: deep completes inner, inner completes top, and top goes on to
  // PLAYING and takes both children along.
  CommitPreroll (deep);
  KrvState state;
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (top), &state, NULL, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  /* the parent drove the inner bin on to PLAYING */
  EXPECT_EQ (krv_element_get_state (KRV_ELEMENT (inner), &state, NULL, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (StateOf (deep), KRV_STATE_PLAYING);
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, NULL), 0);

  /* end of stream: the inner bin speaks for its sink, the top waits for both */
  krv_element_post_message (deep, krv_message_new_eos (KRV_OBJECT (deep)));
  // The end of stream from deep completes inner, whose message stops at top because near has not
  // finished.
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, NULL), 0);
  KrvMessage *last = krv_message_new_eos (KRV_OBJECT (near));
  // Read before posting, since the bin takes the message. The sequence number of the message that
  // completes the set is carried over to the one top posts.
  guint32 seqnum = krv_message_get_seqnum (last);
  krv_element_post_message (near, last);
  KrvMessage *eos = PopFrom (bus, KRV_MESSAGE_EOS, NULL, 0);
  krvtest::MiniRef<KrvMessage> hold_eos (eos);
  ASSERT_NE (eos, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (eos), KRV_OBJECT (top));
  EXPECT_EQ (krv_message_get_seqnum (eos), seqnum);
  hold_eos.reset ();
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, NULL), 0) << "exactly one end of stream";

  Finish (top, bus);
}

/* ---- messages ---- */

TEST_F (BinTest, EndOfStreamFromManyThreadsIsPostedOnce)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  constexpr int kSinks = 8;
  struct Poster {
    KrvElement *sink;
    std::atomic<bool> *go;
  };
  std::atomic<bool> go{false};
  std::vector<Poster> posters;
  for (int i = 0; i < kSinks; i++) {
    gchar *name = g_strdup_printf ("s%d", i);
    KrvElement *sink = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, name));
    g_free (name);
    ASSERT_TRUE (krv_bin_add (bin, sink));
    // The vector is filled before any thread starts. The threads get pointers to its elements, and
    // a push_back could move those.
    posters.push_back ({sink, &go});
  }
  std::vector<GThread *> threads;
  for (Poster &p : posters)
    threads.push_back (g_thread_new ("eos", [] (gpointer data) -> gpointer {
      Poster *p = static_cast<Poster *> (data);
      // The threads spin until go is set, so their posts overlap instead of following the order in
      // which they were created.
      while (!p->go->load ())
        g_thread_yield ();
      krv_element_post_message (p->sink, krv_message_new_eos (KRV_OBJECT (p->sink)));
      return NULL;
    }, &p));
  go = true;
  for (GThread *t : threads)
    g_thread_join (t);
  // All posters have been joined, so the count needs no waiting.
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, bin), 1);

  Finish (bin, bus);
}

TEST_F (BinTest, EndOfStreamWaitsForEverySink)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *s1 = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "s1"));
  KrvElement *s2 = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "s2"));
  KrvElement *src = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src"));
  ASSERT_TRUE (krv_bin_add (bin, s1));
  ASSERT_TRUE (krv_bin_add (bin, s2));
  ASSERT_TRUE (krv_bin_add (bin, src));

  /* twice from the same sink still counts once */
  krv_element_post_message (s1, krv_message_new_eos (KRV_OBJECT (s1)));
  krv_element_post_message (s1, krv_message_new_eos (KRV_OBJECT (s1)));
  krv_element_post_message (src, krv_message_new_eos (KRV_OBJECT (src)));
  // s1 counts once and src not at all, so s2 is still missing. Checking for any type also shows
  // that the children's own messages are not passed up.
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ANY, NULL), 0);

  KrvMessage *m = krv_message_new_eos (KRV_OBJECT (s2));
  guint32 seqnum = krv_message_get_seqnum (m);
  krv_element_post_message (s2, m);
  KrvMessage *eos = PopFrom (bus, KRV_MESSAGE_EOS, NULL, 0);
  krvtest::MiniRef<KrvMessage> hold_eos (eos);
  ASSERT_NE (eos, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (eos), KRV_OBJECT (bin));
  EXPECT_EQ (krv_message_get_seqnum (eos), seqnum);
  hold_eos.reset ();
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ANY, NULL), 0);

  /* going back to PAUSED forgets who was done */
  ASSERT_NE (krv_element_set_state (KRV_ELEMENT (bin), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_FAILURE);
  CountPending (bus, KRV_MESSAGE_ANY, NULL);
  // Only s2 has finished since the state change. Had the earlier message of s1 been kept, the pair
  // would be complete and the bin would post here.
  krv_element_post_message (s2, krv_message_new_eos (KRV_OBJECT (s2)));
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, NULL), 0);
  Finish (bin, bus);

  /* with no sink inside, nothing is waited for */
  KrvBin *sources = Watch (NewBin ("sources"));
  krv_object_ref_sink (sources);
  bus = Listen (sources);
  KrvElement *only = Watch (krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "only"));
  ASSERT_TRUE (krv_bin_add (sources, only));
  // Here a message from a non-sink does go through: without sinks in the bin there is nothing left
  // to wait for.
  krv_element_post_message (only, krv_message_new_eos (KRV_OBJECT (only)));
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_EOS, sources), 1);
  Finish (sources, bus);
}

// Posts one message of each kind from the same child and checks whether it is swallowed by the
// top-level bin or passed up with type and source unchanged.
TEST_F (BinTest, MessagesTakeTheirOwnRoutes)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *a = Watch (NewElem (bin_test_elem_get_type (), "a", KRV_ELEMENT_IS_SINK));
  ASSERT_TRUE (krv_bin_add (bin, a));

  struct Case {
    const char *what;
    KrvMessage *message;
    bool upward;
  };
  GError *err = g_error_new (KRV_CORE_ERROR, KRV_CORE_ERROR_FAILED, "broken");
  KrvClock *clock = krv_system_clock_obtain ();
  krvtest::Ref<KrvClock> hold_clock (clock);
  // The error comes last because it marks the bin's state as failed, which is checked after the
  // loop; the other messages meet a bin without a failure.
  Case cases[] = {
      {"state-dirty", krv_message_new_state_dirty (KRV_OBJECT (a)), false},
      {"clock-provide at the top", krv_message_new_clock_provide (KRV_OBJECT (a), clock, TRUE),
       false},
      {"clock-lost of a clock not selected", krv_message_new_clock_lost (KRV_OBJECT (a), clock),
       false},
      {"duration", krv_message_new_duration (KRV_OBJECT (a), KRV_FORMAT_TIME, 10), true},
      {"buffering", krv_message_new_buffering (KRV_OBJECT (a), 50), true},
      {"warning", krv_message_new_warning (KRV_OBJECT (a), err, "dbg"), true},
      {"error", krv_message_new_error (KRV_OBJECT (a), err, "dbg"), true},
  };
  for (Case &c : cases) {
    // The type is read first, because posting gives the message away. The pop afterwards does not
    // wait, so an upward message has to arrive within the post call.
    KrvMessageType type = KRV_MESSAGE_TYPE (c.message);
    krv_element_post_message (a, c.message);
    KrvMessage *got = krv_bus_pop (bus);
    if (c.upward) {
      ASSERT_NE (got, nullptr) << c.what;
      EXPECT_EQ (KRV_MESSAGE_TYPE (got), type) << c.what;
      EXPECT_EQ (KRV_MESSAGE_SRC (got), KRV_OBJECT (a)) << c.what << ": posted as it was";
    } else {
      EXPECT_EQ (got, nullptr) << c.what;
    }
    if (got)
      krv_message_unref (got);
  }
  EXPECT_EQ (KRV_STATE_RETURN (bin), KRV_STATE_CHANGE_FAILURE) << "an error fails the bin";
  g_error_free (err);
  hold_clock.reset ();

  Finish (bin, bus);
}

TEST_F (BinTest, ForwardsChildMessagesWhenAsked)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *a = Watch (NewElem (bin_test_elem_get_type (), "a", KRV_ELEMENT_IS_SINK));
  KrvElement *b = Watch (NewElem (bin_test_elem_get_type (), "b", KRV_ELEMENT_IS_SINK));
  ASSERT_TRUE (krv_bin_add (bin, a));
  ASSERT_TRUE (krv_bin_add (bin, b));
  g_object_set (bin, "message-forward", TRUE, NULL);

  KrvMessage *eos = krv_message_new_eos (KRV_OBJECT (a));
  krvtest::MiniRef<KrvMessage> hold_eos (eos);
  // Posts an extra reference and keeps the original, so eos stays valid for the pointer comparison
  // with the wrapped message.
  krv_element_post_message (a, krv_message_ref (eos));
  KrvMessage *m = krv_bus_pop (bus);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_ELEMENT);
  EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (bin));
  const KrvStructure *s = krv_message_get_structure (m);
  // The forwarded message is wrapped in an element message from the bin, which keeps it apart from
  // the end of stream the bin posts for itself.
  EXPECT_TRUE (krv_structure_has_name (s, "KrvBinForwarded"));
  const GValue *v = krv_structure_get_value (s, "message");
  ASSERT_NE (v, nullptr);
  // Pointer equality shows that the original message is wrapped, not a copy.
  EXPECT_EQ ((gpointer) krv_value_get_mini_object (v), (gpointer) eos);
  hold_m.reset ();
  hold_eos.reset ();
  EXPECT_EQ (krv_bus_pop (bus), nullptr) << "the bin's own EOS waits for b";

  Finish (bin, bus);
}

// Unlike end of stream, this does not depend on sinks: a and b carry no flags. A bin waits for
// those children that announced a segment start, and the inner bin passes start and done on to top
// as if it were one child.
TEST_F (BinTest, SegmentDoneWhenEveryChildIsDone)
{
  KrvBin *top = Watch (NewBin ("top"));
  krv_object_ref_sink (top);
  KrvBus *bus = Listen (top);
  KrvBin *inner = Watch (NewBin ("inner"));
  KrvElement *a = Watch (NewElem (bin_test_elem_get_type (), "a"));
  KrvElement *b = Watch (NewElem (bin_test_elem_get_type (), "b"));
  ASSERT_TRUE (krv_bin_add (inner, a));
  ASSERT_TRUE (krv_bin_add (inner, b));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (inner)));

  krv_element_post_message (a, krv_message_new_segment_start (KRV_OBJECT (a), KRV_FORMAT_TIME, 1));
  krv_element_post_message (b, krv_message_new_segment_start (KRV_OBJECT (b), KRV_FORMAT_TIME, 2));
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ANY, NULL), 0) << "a top-level bin keeps them";

  krv_element_post_message (a, krv_message_new_segment_done (KRV_OBJECT (a), KRV_FORMAT_TIME, 10));
  // b has started a segment and not finished it, so inner holds the result back.
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ANY, NULL), 0);
  KrvMessage *last = krv_message_new_segment_done (KRV_OBJECT (b), KRV_FORMAT_TIME, 20);
  guint32 seqnum = krv_message_get_seqnum (last);
  krv_element_post_message (b, last);
  KrvMessage *m = krv_bus_pop (bus);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_SEGMENT_DONE);
  EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (top));
  EXPECT_EQ (krv_message_get_seqnum (m), seqnum);
  KrvFormat format;
  gint64 position;
  krv_message_parse_segment_done (m, &format, &position);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  // Position 20 and the sequence number both come from the message of b, which completed the set,
  // and pass unchanged through two bins.
  EXPECT_EQ (position, 20);
  hold_m.reset ();
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_ANY, NULL), 0);

  Finish (top, bus);
}

/* ---- queries, events, latency ---- */

TEST_F (BinTest, QueriesFoldOverTheSinks)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvElement *s1 = Watch (NewElem (bin_test_elem_get_type (), "s1", KRV_ELEMENT_IS_SINK));
  KrvElement *s2 = Watch (NewElem (bin_test_elem_get_type (), "s2", KRV_ELEMENT_IS_SINK));
  KrvElement *other = Watch (NewElem (bin_test_elem_get_type (), "other"));
  for (KrvElement *e : {s1, s2, other})
    ASSERT_TRUE (krv_bin_add (bin, e));
  AsTest (s1)->position = 5 * KRV_SECOND;
  AsTest (s2)->position = 7 * KRV_SECOND;
  // Larger than both sinks' positions, so it would win if the bin asked this child by mistake.
  AsTest (other)->position = 100 * KRV_SECOND;
  AsTest (s1)->duration = 9 * KRV_SECOND;
  AsTest (s2)->answer = TRUE;
  AsTest (s2)->duration = 3 * KRV_SECOND;

  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  ASSERT_TRUE (krv_element_query (KRV_ELEMENT (bin), q));
  KrvFormat format;
  gint64 value;
  krv_query_parse_position (q, &format, &value);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (value, 7 * (gint64) KRV_SECOND) << "largest answer, non-sinks not asked";
  EXPECT_EQ (AsTest (other)->queries, 0);
  krv_query_unref (q);

  // s2 now refuses, so the 9 s of s1 are the one answer left.
  AsTest (s2)->answer = FALSE;
  q = krv_query_new_duration (KRV_FORMAT_TIME);
  ASSERT_TRUE (krv_element_query (KRV_ELEMENT (bin), q)) << "one answer is enough";
  krv_query_parse_duration (q, NULL, &value);
  EXPECT_EQ (value, 9 * (gint64) KRV_SECOND);
  krv_query_unref (q);

  AsTest (s1)->answer = FALSE;
  q = krv_query_new_duration (KRV_FORMAT_TIME);
  EXPECT_FALSE (krv_element_query (KRV_ELEMENT (bin), q));
  krv_query_unref (q);

  /* latency: live answers combine, a failure fails */
  AsTest (s1)->answer = AsTest (s2)->answer = TRUE;
  AsTest (s1)->live = AsTest (s2)->live = TRUE;
  // The combined minimum is the larger of the two, 20 ms, since the slowest branch sets the pace.
  // The combined maximum is the smaller, 100 ms, where NONE means no limit.
  AsTest (s1)->min_latency = 10 * kMs;
  AsTest (s1)->max_latency = 100 * kMs;
  AsTest (s2)->min_latency = 20 * kMs;
  AsTest (s2)->max_latency = KRV_CLOCK_TIME_NONE;
  q = krv_query_new_latency ();
  ASSERT_TRUE (krv_element_query (KRV_ELEMENT (bin), q));
  gboolean live;
  KrvClockTime min, max;
  krv_query_parse_latency (q, &live, &min, &max);
  EXPECT_TRUE (live);
  EXPECT_EQ (min, 20 * kMs);
  EXPECT_EQ (max, 100 * kMs);
  krv_query_unref (q);

  // Without s2 the result falls back to the values of s1 alone, so the minimum drops from 20 ms to
  // 10 ms.
  AsTest (s2)->live = FALSE;
  q = krv_query_new_latency ();
  ASSERT_TRUE (krv_element_query (KRV_ELEMENT (bin), q));
  krv_query_parse_latency (q, &live, &min, &max);
  EXPECT_EQ (min, 10 * kMs) << "non-live answers are ignored";
  krv_query_unref (q);

  // For latency a single refusal fails the whole query, where a duration query would go on with
  // the other sink.
  AsTest (s1)->answer = FALSE;
  q = krv_query_new_latency ();
  EXPECT_FALSE (krv_element_query (KRV_ELEMENT (bin), q));
  krv_query_unref (q);

  /* anything else: the first sink that answers */
  AsTest (s1)->queries = AsTest (s2)->queries = 0;
  AsTest (s1)->answer = AsTest (s2)->answer = TRUE;
  q = krv_query_new_seeking (KRV_FORMAT_TIME);
  EXPECT_TRUE (krv_element_query (KRV_ELEMENT (bin), q));
  EXPECT_EQ (AsTest (s1)->queries + AsTest (s2)->queries, 1);
  krv_query_unref (q);

  Finish (bin);
}

// Downstream events such as end of stream enter at the sources and upstream ones such as a seek at
// the sinks. The elements have no links between them, so each counter shows what the bin itself
// delivered.
TEST_F (BinTest, EventsGoToSourcesOrSinks)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvElement *src = Watch (NewElem (bin_test_elem_get_type (), "src", KRV_ELEMENT_IS_SOURCE));
  KrvElement *s1 = Watch (NewElem (bin_test_elem_get_type (), "s1", KRV_ELEMENT_IS_SINK));
  KrvElement *s2 = Watch (NewElem (bin_test_elem_get_type (), "s2", KRV_ELEMENT_IS_SINK));
  for (KrvElement *e : {src, s1, s2})
    ASSERT_TRUE (krv_bin_add (bin, e));

  EXPECT_TRUE (krv_element_send_event (KRV_ELEMENT (bin), krv_event_new_eos ()));
  EXPECT_EQ (AsTest (src)->events, 1);
  EXPECT_EQ (AsTest (s1)->events + AsTest (s2)->events, 0);

  KrvEvent *seek = krv_event_new_seek (1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH,
                                       KRV_SEEK_TYPE_SET, 0, KRV_SEEK_TYPE_NONE, -1);
  // Results are combined with a logical and: s2 refuses and s1 accepts, which gives FALSE. Both
  // counters still reach 1, so the bin does not stop at a refusal.
  AsTest (s2)->event_result = FALSE;
  EXPECT_FALSE (krv_element_send_event (KRV_ELEMENT (bin), seek)) << "every sink must succeed";
  EXPECT_EQ (AsTest (s1)->events, 1) << "a failure does not stop the others";
  EXPECT_EQ (AsTest (s2)->events, 1);
  EXPECT_EQ (AsTest (s1)->last_event, KRV_EVENT_SEEK);

  Finish (bin);
}

// Recalculation has two steps: query the latency of the sinks, then send the resulting minimum
// back as a latency event. The cases are a plain run, a contradictory range, a failing query and
// an application handler that takes over.
TEST_F (BinTest, LatencyIsComputedAndDistributed)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *s1 = Watch (NewElem (bin_test_elem_get_type (), "s1", KRV_ELEMENT_IS_SINK));
  ASSERT_TRUE (krv_bin_add (bin, s1));
  AsTest (s1)->live = TRUE;
  AsTest (s1)->min_latency = 30 * kMs;
  AsTest (s1)->max_latency = 40 * kMs;

  EXPECT_TRUE (krv_bin_recalculate_latency (bin));
  EXPECT_EQ (AsTest (s1)->last_event, KRV_EVENT_LATENCY);
  EXPECT_EQ (AsTest (s1)->latency_event, 30 * kMs);
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_WARNING, NULL), 0);

  /* impossible latency: a warning, and min still goes out */
  AsTest (s1)->max_latency = 10 * kMs;
  AsTest (s1)->events = 0;
  EXPECT_TRUE (krv_bin_recalculate_latency (bin));
  KrvMessage *w = PopFrom (bus, KRV_MESSAGE_WARNING, bin, 0);
  krvtest::MiniRef<KrvMessage> hold_w (w);
  ASSERT_NE (w, nullptr);
  GError *err = NULL;
  gchar *debug = NULL;
  krv_message_parse_warning (w, &err, &debug);
  EXPECT_TRUE (g_error_matches (err, KRV_CORE_ERROR, KRV_CORE_ERROR_CLOCK));
  EXPECT_NE (strstr (debug, "Impossible to configure latency: max 0:00:00.010000000 < min "
                            "0:00:00.030000000. Add queues or other buffering elements."),
             nullptr)
      << debug;
  g_error_free (err);
  g_free (debug);
  hold_w.reset ();
  // The latency event went out again in spite of the warning.
  EXPECT_EQ (AsTest (s1)->events, 1);

  /* a failing query sends nothing */
  AsTest (s1)->answer = FALSE;
  AsTest (s1)->events = 0;
  EXPECT_FALSE (krv_bin_recalculate_latency (bin));
  EXPECT_EQ (AsTest (s1)->events, 0);

  /* the first connected handler decides */
  AsTest (s1)->answer = TRUE;
  // Returns TRUE without doing anything. The result ends the emission, so neither the second
  // handler nor the class's own computation runs, and the event counter stays at 0.
  g_signal_connect (bin, "do-latency", G_CALLBACK (+[] (KrvBin *, gpointer) -> gboolean {
    return TRUE;
  }), NULL);
  g_signal_connect (bin, "do-latency", G_CALLBACK (+[] (KrvBin *, gpointer) -> gboolean {
    ADD_FAILURE () << "second handler ran";
    return FALSE;
  }), NULL);
  EXPECT_TRUE (krv_bin_recalculate_latency (bin));
  EXPECT_EQ (AsTest (s1)->events, 0) << "the class handler did not run";

  Finish (bin, bus);
}

/* ---- structure changes while states change ---- */

TEST_F (BinTest, ChildrenComeAndGoWhileStatesChange)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvElement *keep = Watch (krvtest_element_new (KRVTEST_TYPE_SINK, "keep"));
  ASSERT_TRUE (krv_bin_add (bin, keep));

  struct Churn {
    KrvBin *bin;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
  } churn;
  churn.bin = bin;
  GThread *t = g_thread_new ("churn", [] (gpointer data) -> gpointer {
    Churn *c = static_cast<Churn *> (data);
    // The upper limit ends the thread by itself even if stop is never set.
    for (int i = 0; !c->stop.load () && i < 2000; i++) {
      KrvElement *e = krvtest_element_new (KRVTEST_TYPE_SINK, "transient");
      // A reference for this thread; the bin takes the floating one on the add and drops it again
      // on removal.
      krv_object_ref (e);
      if (krv_bin_add (c->bin, e)) {
        // The bin may already be past NULL, and a newly added child does not catch up by itself.
        krv_element_sync_state_with_parent (e);
        krv_bin_remove (c->bin, e);
      }
      /* a state change of the bin that was under way may still set it: wait it out */
      KRV_STATE_LOCK (c->bin);
      KRV_STATE_UNLOCK (c->bin);
      krv_element_set_state (e, KRV_STATE_NULL);
      krv_object_unref (e);
      c->rounds++;
    }
    return NULL;
  }, &churn);

  const KrvState states[] = {KRV_STATE_READY, KRV_STATE_PAUSED, KRV_STATE_PLAYING,
                             KRV_STATE_PAUSED, KRV_STATE_NULL};
  /* until the other thread has had a fair share of turns, within a bound */
  gint64 deadline = g_get_monotonic_time () + 10 * G_TIME_SPAN_SECOND;
  // Runs at least 50 rounds, then goes on until the other thread has done 200 turns or 10 s have
  // passed. On a busy machine 50 rounds alone could end before the two threads have really
  // overlapped.
  for (int i = 0; i < 50 || (churn.rounds.load () < 200 && g_get_monotonic_time () < deadline);
       i++)
    for (KrvState s : states)
      EXPECT_NE (krv_element_set_state (KRV_ELEMENT (bin), s), KRV_STATE_CHANGE_FAILURE);
  churn.stop = true;
  g_thread_join (t);
  // Asks for at least one turn rather than 200, since the deadline may end the loop early on a
  // slow machine.
  EXPECT_GT (churn.rounds.load (), 0);
  EXPECT_EQ (KRV_BIN_NUMCHILDREN (bin), 1);
  // The list of states ends with NULL, so that is where the permanent child must be after the last
  // round.
  EXPECT_EQ (StateOf (keep), KRV_STATE_NULL);

  Finish (bin);
}

/* ---- index ---- */

TEST_F (BinTest, IndexReachesNestedChildren)
{
  KrvBin *top = Watch (NewBin ("top"));
  krvtest::Ref<KrvBin> hold_top (top);
  krv_object_ref_sink (top);
  KrvBin *inner = Watch (NewBin ("inner"));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (inner)));
  KrvObject *index = Watch (KRV_OBJECT (krv_index_new ()));
  krv_object_ref_sink (index);

  EXPECT_TRUE (krv_element_is_indexable (KRV_ELEMENT (top)));
  krv_element_set_index (KRV_ELEMENT (top), (struct _KrvIndex *) index);
  struct _KrvIndex *got = krv_element_get_index (KRV_ELEMENT (inner));
  EXPECT_EQ ((gpointer) got, (gpointer) index);
  // The getter returns a reference, which is released once the pointer has been compared.
  krv_object_unref (got);

  KrvBin *late = Watch (NewBin ("late"));
  ASSERT_TRUE (krv_bin_add (top, KRV_ELEMENT (late)));
  got = krv_element_get_index (KRV_ELEMENT (late));
  EXPECT_EQ ((gpointer) got, (gpointer) index) << "children added later get it too";
  krv_object_unref (got);

  // Gives up the test's reference while the bins still use the index. It has to go away with them
  // when hold_top releases the tree, or TearDown reports it.
  krv_object_unref (index);
}

/* ---- clock ---- */

TEST_F (BinTest, ClockComesFromTheMostUpstreamProvider)
{
  KrvBin *bin = Watch (NewBin ("bin"));
  krv_object_ref_sink (bin);
  KrvBus *bus = Listen (bin);
  KrvElement *up = Watch (NewElem (bin_clock_elem_get_type (), "up"));
  krvtest::Ref<KrvElement> hold_up (up);
  KrvElement *down = Watch (NewElem (bin_clock_elem_get_type (), "down", KRV_ELEMENT_IS_SINK));
  AddPad (up, "src", KRV_PAD_SRC);
  AddPad (down, "sink", KRV_PAD_SINK);
  // The clocks are watched apart from their elements, so a reference the bin forgets to drop after
  // a change of provider shows up as a leak.
  Watch (((BinClockElem *) up)->clock);
  Watch (((BinClockElem *) down)->clock);
  ASSERT_TRUE (krv_bin_add (bin, down));
  ASSERT_TRUE (krv_bin_add (bin, up));
  ASSERT_TRUE (Link (up, down));
  EXPECT_EQ (CountPending (bus, KRV_MESSAGE_CLOCK_PROVIDE, NULL), 0)
      << "a top-level bin keeps clock-provide";

  KrvClock *clock = krv_element_provide_clock (KRV_ELEMENT (bin));
  EXPECT_EQ (clock, ((BinClockElem *) up)->clock);
  // A second request gives the same clock, with a reference of its own.
  KrvClock *again = krv_element_provide_clock (KRV_ELEMENT (bin));
  EXPECT_EQ (again, clock);
  krv_object_unref (again);

  /* losing the provider posts clock-lost from the bin and selects again */
  krv_object_ref (up);
  ASSERT_TRUE (krv_bin_remove (bin, up));
  // Timeout 0: the removal itself posts the message, before krv_bin_remove returns.
  KrvMessage *lost = PopFrom (bus, KRV_MESSAGE_CLOCK_LOST, NULL, 0);
  krvtest::MiniRef<KrvMessage> hold_lost (lost);
  ASSERT_NE (lost, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (lost), KRV_OBJECT (bin));
  KrvClock *lost_clock = NULL;
  krv_message_parse_clock_lost (lost, &lost_clock);
  // The test still holds its reference to clock, so the comparison is with a live object.
  // lost_clock is used only while the message is held.
  EXPECT_EQ (lost_clock, clock);
  hold_lost.reset ();
  // These two releases drop what the test held of the old provider: first its clock, then, through
  // hold_up, the element.
  krv_object_unref (clock);
  hold_up.reset ();

  clock = krv_element_provide_clock (KRV_ELEMENT (bin));
  // down is the last provider left, so a new selection has to find it and must not return the
  // clock that was lost.
  EXPECT_EQ (clock, ((BinClockElem *) down)->clock);

  /* a clock set on the bin reaches every child */
  EXPECT_TRUE (krv_element_set_clock (KRV_ELEMENT (bin), clock));
  EXPECT_EQ (KRV_ELEMENT_CLOCK (down), clock);
  EXPECT_EQ (KRV_ELEMENT_CLOCK (bin), clock);
  // This child offers no clock; it just has to receive the bin's current one when it is added.
  KrvElement *late = Watch (NewElem (bin_test_elem_get_type (), "late"));
  ASSERT_TRUE (krv_bin_add (bin, late));
  EXPECT_EQ (KRV_ELEMENT_CLOCK (late), clock) << "and children added later";
  krv_object_unref (clock);

  Finish (bin, bus);
}

}  // namespace
