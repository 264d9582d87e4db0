/* Stress: random state churn while streaming threads post messages, pipelines torn
 * down at random points, nested bins with ghost pads torn down while playing.
 *
 * Every run is seeded (KRV_STRESS_SEED overrides the fixed default, so a failure
 * can be replayed) and bounded in rounds and time; a watchdog aborts a test that
 * stops making progress instead of leaving it hanging. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kSlow = 4 * krvtest::TimeScale (); /* sanitizer builds run several times slower */
#else
const int kSlow = krvtest::TimeScale ();
#endif

constexpr KrvClockTime kSettle = 10 * KRV_SECOND;

std::string
Join (const std::vector<std::string> &items)
{
  std::string out;
  for (const std::string &item : items)
    out += " " + item;
  return out;
}

guint32
Seed (guint32 fallback)
{
  const gchar *env = g_getenv ("KRV_STRESS_SEED");
  return env && *env ? (guint32) g_ascii_strtoull (env, NULL, 0) : fallback;
}

/* Weak references to every object a round made; the bus sync handler adds the
 * tasks as their pads create them, and counts streaming threads in and out. */
class Tracker {
 public:
  ~Tracker () { Clear (); }

  void Watch (gpointer object)
  {
    std::lock_guard<std::mutex> guard (lock_);
    entries_.emplace_back ();
    Entry &e = entries_.back ();
    e.weak.reset (new GWeakRef);
    g_weak_ref_init (e.weak.get (), object);
    e.name = std::string (G_OBJECT_TYPE_NAME (object)) + " " +
             (KRV_OBJECT_NAME (object) ? KRV_OBJECT_NAME (object) : "(unnamed)");
  }

  /* The element, its pads and, for ghost pads, the internal pad beside them. */
  void WatchElement (KrvElement *element)
  {
    Watch (element);
    KRV_OBJECT_LOCK (element);
    std::vector<KrvPad *> pads;
    for (GList *l = element->pads; l; l = l->next)
      pads.push_back ((KrvPad *) krv_object_ref (l->data));
    KRV_OBJECT_UNLOCK (element);
    for (KrvPad *pad : pads) {
      Watch (pad);
      if (KRV_IS_GHOST_PAD (pad)) {
        KrvPad *target = krv_ghost_pad_get_target (KRV_GHOST_PAD (pad));
        if (target) {
          KrvPad *internal = krv_pad_get_peer (target);
          if (internal) {
            Watch (internal);
            krv_object_unref (internal);
          }
          krv_object_unref (target);
        }
      }
      krv_object_unref (pad);
    }
  }

  /* Every watched object finalised within the bounded wait (a pool thread may
   * drop the last reference of a task or a bin continuation just after we did). */
  void ExpectAllGone (const std::string &context)
  {
    std::lock_guard<std::mutex> guard (lock_);
    bool all = krvtest::Eventually ([&] {
      for (Entry &e : entries_) {
        GObject *o = (GObject *) g_weak_ref_get (e.weak.get ());
        if (o) {
          g_object_unref (o);
          return false;
        }
      }
      return true;
    }, 5 * KRV_SECOND * kSlow);
    if (!all)
      for (Entry &e : entries_) {
        GObject *o = (GObject *) g_weak_ref_get (e.weak.get ());
        EXPECT_EQ (o, nullptr) << context << ": " << e.name << " was never finalised (ref count "
                               << (o ? o->ref_count - 1 : 0) << ")";
        if (o)
          g_object_unref (o);
      }
    /* a task stopped before its thread first ran leaves without entering */
    EXPECT_LE (entered.load (), left.load ())
        << context << ": a streaming thread entered a task and never left it";
    ClearUnlocked ();
  }

  void Clear ()
  {
    std::lock_guard<std::mutex> guard (lock_);
    ClearUnlocked ();
  }

  size_t Size ()
  {
    std::lock_guard<std::mutex> guard (lock_);
    return entries_.size ();
  }

  std::atomic<int> tasks{0};
  std::atomic<int> entered{0};
  std::atomic<int> left{0};

 private:
  struct Entry {
    std::unique_ptr<GWeakRef> weak;
    std::string name;
  };
  void ClearUnlocked ()
  {
    for (Entry &e : entries_)
      g_weak_ref_clear (e.weak.get ());
    entries_.clear ();
    entered = 0;
    left = 0;
    tasks = 0;
  }
  std::mutex lock_;
  std::vector<Entry> entries_;
};

/* Counts what reached the application, by kind. */
struct BusCounts {
  std::atomic<int> element{0};
  std::atomic<int> warning{0};
  std::atomic<int> error{0};
  std::atomic<int> state_changed{0};
  std::atomic<int> total{0};

  void Count (KrvMessage *message)
  {
    total++;
    switch (KRV_MESSAGE_TYPE (message)) {
      case KRV_MESSAGE_ELEMENT:
        element++;
        break;
      case KRV_MESSAGE_WARNING:
        warning++;
        break;
      case KRV_MESSAGE_ERROR:
        error++;
        break;
      case KRV_MESSAGE_STATE_CHANGED:
        state_changed++;
        break;
      default:
        break;
    }
  }
};

struct SyncContext {
  Tracker *tracker;
  BusCounts *counts;
  gboolean drop; /* TRUE: the handler consumes everything, nothing is queued */
};

/* Runs on whichever thread posted: streaming threads, the application thread and
 * the bins' continuation threads. */
KrvBusSyncReply
OnSyncMessage (KrvBus *, KrvMessage *message, gpointer data)
{
  SyncContext *ctx = static_cast<SyncContext *> (data);
  if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STREAM_STATUS) {
    KrvStreamStatusType type;
    krv_message_parse_stream_status (message, &type, NULL);
    const GValue *value = krv_message_get_stream_status_object (message);
    if (type == KRV_STREAM_STATUS_TYPE_CREATE && value && G_VALUE_HOLDS (value, KRV_TYPE_TASK)) {
      ctx->tracker->Watch (g_value_get_object (value));
      ctx->tracker->tasks++;
    } else if (type == KRV_STREAM_STATUS_TYPE_ENTER) {
      ctx->tracker->entered++;
    } else if (type == KRV_STREAM_STATUS_TYPE_LEAVE) {
      ctx->tracker->left++;
    }
  }
  if (ctx->counts)
    ctx->counts->Count (message);
  if (ctx->drop) {
    krv_message_unref (message);
    return KRV_BUS_DROP;
  }
  return KRV_BUS_PASS;
}

/* A buffer probe on the streaming thread that makes `element` chatty: an element
 * message every few buffers and a warning now and then. */
struct Chatter {
  KrvElement *element;
  std::atomic<int> seen{0};

  static gboolean OnBuffer (KrvPad *, KrvMiniObject *, gpointer data)
  {
    Chatter *self = static_cast<Chatter *> (data);
    int n = self->seen++;
    if (n % 4 == 0)
      krv_element_post_message (
          self->element,
          krv_message_new_element (KRV_OBJECT_CAST (self->element),
                                   krv_structure_new ("stress-chatter", "n", G_TYPE_INT, n,
                                                      NULL)));
    if (n % 64 == 0)
      KRV_ELEMENT_WARNING (self->element, CORE, FAILED, ("chatter %d", n),
                           ("posted from the streaming thread"));
    return TRUE;
  }
};

class StressTest : public krvtest::Test {
 protected:
  void TearDown () override
  {
    /* a failed assertion may leave a round's pipeline behind */
    if (pipeline_)
      Release (pipeline_);
    krvtest::Test::TearDown ();
  }

  KrvElement *NewPipeline (SyncContext *ctx)
  {
    KrvElement *pipeline = krv_pipeline_new ("pipeline");
    krv_object_ref_sink (pipeline);
    tracker_.Watch (pipeline);
    KrvBus *bus = krv_pipeline_get_bus (KRV_PIPELINE (pipeline));
    tracker_.Watch (bus);
    krv_bus_set_sync_handler (bus, OnSyncMessage, ctx);
    krv_object_unref (bus);
    pipeline_ = pipeline;
    return pipeline;
  }

  /* Sets NULL (it must succeed, whatever the pipeline was doing) and drops it. */
  void Release (KrvElement *pipeline)
  {
    EXPECT_EQ (krv_element_set_state (pipeline, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
    pipeline_ = nullptr;
    krv_object_unref (pipeline);
  }

  KrvElement *Add (KrvElement *bin, GType type, const gchar *name)
  {
    KrvElement *e = krvtest_element_new (type, name);
    EXPECT_TRUE (krv_bin_add (KRV_BIN (bin), e));
    tracker_.WatchElement (e);
    return e;
  }

  static void Link (KrvElement *a, const gchar *srcname, KrvElement *b, const gchar *sinkname)
  {
    EXPECT_TRUE (krvtest::LinkElements (a, srcname, b, sinkname));
  }
  static void Link (KrvElement *a, KrvElement *b) { Link (a, "src", b, "sink"); }

  /* A ghost pad on `bin` for the pad `padname` of `child`. */
  KrvPad *Ghost (KrvElement *bin, const gchar *name, KrvElement *child, const gchar *padname)
  {
    KrvPad *target = krv_element_get_static_pad (child, padname);
    EXPECT_NE (target, nullptr);
    KrvPad *ghost = krv_ghost_pad_new (name, target);
    krv_object_unref (target);
    EXPECT_NE (ghost, nullptr);
    EXPECT_TRUE (krv_element_add_pad (bin, ghost));
    return ghost;
  }

  static bool ValidReturn (KrvStateChangeReturn r)
  {
    return r == KRV_STATE_CHANGE_SUCCESS || r == KRV_STATE_CHANGE_ASYNC ||
           r == KRV_STATE_CHANGE_NO_PREROLL;
  }

  static const char *Name (KrvState s) { return krv_element_state_get_name (s); }

  /* "name current/next/pending last-return" of the element and, for a bin, of every
   * child below it: what a failed settle leaves behind. */
  static std::string Describe (KrvElement *element, int depth = 0)
  {
    KRV_OBJECT_LOCK (element);
    std::string out = std::string (depth * 2, ' ') + KRV_OBJECT_NAME (element) + " " +
                      Name (KRV_STATE (element)) + "/" + Name (KRV_STATE_NEXT (element)) + "/" +
                      Name (KRV_STATE_PENDING (element)) + " " +
                      krv_element_state_change_return_get_name (KRV_STATE_RETURN (element)) +
                      "\n";
    std::vector<KrvElement *> children;
    if (KRV_IS_BIN (element))
      for (GList *l = KRV_BIN_CHILDREN (element); l; l = l->next)
        children.push_back ((KrvElement *) krv_object_ref (l->data));
    KRV_OBJECT_UNLOCK (element);
    for (KrvElement *child : children) {
      out += Describe (child, depth + 1);
      krv_object_unref (child);
    }
    return out;
  }

  void Churn (bool overtake);

  Tracker tracker_;
  KrvElement *pipeline_ = nullptr;
};

/* ---- state churn ---- */

/* Random targets, set from the application thread, while two branches stream and
 * post element messages and warnings from their threads and another thread reads
 * the bus. With `overtake`, two requests in three are overtaken by the next one at
 * once, perhaps in the middle of an asynchronous step; otherwise each settles. */
void
StressTest::Churn (bool overtake)
{
  krvtest::Watchdog watchdog (std::chrono::seconds (120 * kSlow));
  guint32 seed = Seed (20261222);
  SCOPED_TRACE ("KRV_STRESS_SEED=" + std::to_string (seed));
  std::mt19937 rng (seed);

  BusCounts counts;
  SyncContext ctx = {&tracker_, &counts, FALSE};
  KrvElement *pipeline = NewPipeline (&ctx);

  KrvElement *src1 = Add (pipeline, KRVTEST_TYPE_COUNTING_SRC, "src1");
  KrvElement *pass1 = Add (pipeline, KRVTEST_TYPE_PASS_THROUGH, "pass1");
  KrvElement *sink1 = Add (pipeline, KRVTEST_TYPE_SINK, "sink1");
  KrvElement *src2 = Add (pipeline, KRVTEST_TYPE_COUNTING_SRC, "src2");
  KrvElement *pass2 = Add (pipeline, KRVTEST_TYPE_PASS_THROUGH, "pass2");
  KrvElement *sink2 = Add (pipeline, KRVTEST_TYPE_SINK, "sink2");
  g_object_set (sink1, "async", TRUE, NULL);
  Link (src1, pass1);
  Link (pass1, sink1);
  Link (src2, pass2);
  Link (pass2, sink2);

  Chatter chatter1, chatter2;
  chatter1.element = pass1;
  chatter2.element = pass2;
  for (Chatter *c : {&chatter1, &chatter2}) {
    KrvPad *pad = krv_element_get_static_pad (c->element, "src");
    krv_pad_add_buffer_probe (pad, G_CALLBACK (Chatter::OnBuffer), c);
    krv_object_unref (pad);
  }

  struct Reader {
    KrvBus *bus;
    std::atomic<bool> stop{false};
    std::atomic<int> popped{0};
  } reader;
  reader.bus = krv_pipeline_get_bus (KRV_PIPELINE (pipeline));
  GThread *reader_thread = g_thread_new ("bus-reader", [] (gpointer data) -> gpointer {
    Reader *r = static_cast<Reader *> (data);
    while (!r->stop.load ()) {
      KrvMessage *m = krv_bus_timed_pop (r->bus, 20 * KRV_MSECOND);
      if (m) {
        r->popped++;
        krv_message_unref (m);
      }
    }
    return NULL;
  }, &reader);

  const KrvState states[] = {KRV_STATE_NULL, KRV_STATE_READY, KRV_STATE_PAUSED,
                             KRV_STATE_PLAYING};
  std::uniform_int_distribution<int> pick (0, 3);
  std::uniform_int_distribution<int> coin (0, 2);
  int settled = 0, overtaken = 0;
  std::vector<std::string> history; /* the last requests, for a failure message */
  gint64 deadline = g_get_monotonic_time () + 8 * G_TIME_SPAN_SECOND;
  for (int i = 0; i < 600 && g_get_monotonic_time () < deadline; i++) {
    KrvState target = states[pick (rng)];
    watchdog.Phase ("round " + std::to_string (i) + ": set_state " + Name (target));
    KrvStateChangeReturn r = krv_element_set_state (pipeline, target);
    history.push_back (std::string (Name (target)) + "=" +
                       krv_element_state_change_return_get_name (r));
    if (history.size () > 12)
      history.erase (history.begin ());
    ASSERT_TRUE (ValidReturn (r)) << "round " << i << ": set_state " << Name (target)
                                  << " returned " << krv_element_state_change_return_get_name (r);
    if (overtake && coin (rng) != 0) {
      /* overtaken by the next request, perhaps in the middle of an async step */
      overtaken++;
      continue;
    }
    watchdog.Phase ("round " + std::to_string (i) + ": get_state after " + Name (target));
    KrvState state = KRV_STATE_VOID_PENDING, pending = KRV_STATE_VOID_PENDING;
    r = krv_element_get_state (pipeline, &state, &pending, kSettle * kSlow);
    ASSERT_TRUE (r == KRV_STATE_CHANGE_SUCCESS || r == KRV_STATE_CHANGE_NO_PREROLL)
        << "round " << i << ": " << Name (target) << " did not settle: "
        << krv_element_state_change_return_get_name (r) << ", state " << Name (state)
        << " pending " << Name (pending) << "\nlast requests:" << Join (history) << "\n"
        << Describe (pipeline);
    EXPECT_EQ (state, target) << "round " << i;
    EXPECT_EQ (pending, KRV_STATE_VOID_PENDING) << "round " << i;
    settled++;
  }

  watchdog.Phase ("final NULL");
  Release (pipeline);
  reader.stop = true;
  g_thread_join (reader_thread);
  krv_object_unref (reader.bus);

  EXPECT_GT (settled, 10);
  if (overtake) {
    EXPECT_GT (overtaken, 10);
  }
  EXPECT_GT (counts.element.load (), 0) << "no element message from the streaming threads";
  EXPECT_GT (counts.warning.load (), 0) << "no warning from the streaming threads";
  EXPECT_EQ (counts.error.load (), 0);
  EXPECT_GT (tracker_.tasks.load (), 1) << "the tasks were never restarted";
  tracker_.ExpectAllGone ("after the churn");
}

TEST_F (StressTest, RandomStateChurnWhileStreamingThreadsPost)
{
  Churn (false);
}

TEST_F (StressTest, OvertakenStateRequestsWhileStreamingThreadsPost)
{
  Churn (true);
}

/* The window the churn above runs into: the pipeline has committed PAUSED on its way
 * to PLAYING and queued the continuation (which waits for the state lock, held here
 * to keep the window open); PAUSED is requested meanwhile. */
TEST_F (StressTest, RequestingTheCommittedStateWhileTheContinuationWaitsSettles)
{
  krvtest::Watchdog watchdog (std::chrono::seconds (30 * kSlow));
  SyncContext ctx = {&tracker_, nullptr, TRUE};
  KrvElement *pipeline = NewPipeline (&ctx);
  KrvElement *sink = Add (pipeline, KRVTEST_TYPE_SINK, "sink");
  g_object_set (sink, "async", TRUE, NULL);

  ASSERT_EQ (krv_element_set_state (pipeline, KRV_STATE_PLAYING), KRV_STATE_CHANGE_ASYNC);
  KRV_STATE_LOCK (pipeline);
  /* end of stream prerolls the sink: the pipeline commits PAUSED and queues the
   * step to PLAYING */
  KrvPad *pad = krv_element_get_static_pad (sink, "sink");
  EXPECT_TRUE (krv_pad_send_event (pad, krv_event_new_eos ()));
  krv_object_unref (pad);
  EXPECT_EQ (KRV_STATE (pipeline), KRV_STATE_PAUSED);
  EXPECT_EQ (KRV_STATE_PENDING (pipeline), KRV_STATE_PLAYING);
  krv_element_set_state (pipeline, KRV_STATE_PAUSED);
  KRV_STATE_UNLOCK (pipeline);

  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (pipeline, &state, &pending, 2 * KRV_SECOND * kSlow),
             KRV_STATE_CHANGE_SUCCESS)
      << Describe (pipeline);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  Release (pipeline);
  tracker_.ExpectAllGone ("after the reproduction");
}

/* ---- teardown at random points ---- */

enum class Shape {
  Chain,        /* src -> pass -> sink */
  TwoBranches,  /* two such chains, one sink asynchronous */
  NeverPrerolls /* sources into request pads, a sink that never gets data: stays ASYNC */
};

/* One round: build `shape`, go to a random state, wait for a random number of
 * buffers (or not at all), then NULL and unref; everything must be finalised. */
TEST_F (StressTest, PlayingPipelinesTornDownAtRandomPoints)
{
  krvtest::Watchdog watchdog (std::chrono::seconds (90 * kSlow));
  guint32 seed = Seed (77031);
  SCOPED_TRACE ("KRV_STRESS_SEED=" + std::to_string (seed));
  std::mt19937 rng (seed);
  std::uniform_int_distribution<int> shape_pick (0, 2);
  std::uniform_int_distribution<int> buffers_pick (0, 1500);
  std::uniform_int_distribution<int> coin (0, 1);

  gint64 deadline = g_get_monotonic_time () + 12 * G_TIME_SPAN_SECOND;
  int rounds = 0;
  for (int round = 0; round < 60 && g_get_monotonic_time () < deadline; round++, rounds++) {
    Shape shape = (Shape) shape_pick (rng);
    int wait_for = coin (rng) ? buffers_pick (rng) : 0;
    KrvState target = coin (rng) ? KRV_STATE_PLAYING : KRV_STATE_PAUSED;
    /* a short stream sometimes ends before the teardown */
    int num_buffers = coin (rng) && coin (rng) ? buffers_pick (rng) : -1;
    std::string context = "round " + std::to_string (round) + " shape " +
                          std::to_string ((int) shape) + " to " + Name (target) + " after " +
                          std::to_string (wait_for) + " buffers, num-buffers " +
                          std::to_string (num_buffers);
    SCOPED_TRACE (context);
    watchdog.Phase (context + ": building");

    SyncContext ctx = {&tracker_, nullptr, TRUE};
    KrvElement *pipeline = NewPipeline (&ctx);
    std::vector<KrvElement *> sinks;
    switch (shape) {
      case Shape::Chain:
      case Shape::TwoBranches: {
        int branches = shape == Shape::Chain ? 1 : 2;
        for (int b = 0; b < branches; b++) {
          std::string n = std::to_string (b);
          KrvElement *src = Add (pipeline, KRVTEST_TYPE_COUNTING_SRC, ("src" + n).c_str ());
          KrvElement *pass = Add (pipeline, KRVTEST_TYPE_PASS_THROUGH, ("pass" + n).c_str ());
          KrvElement *sink = Add (pipeline, KRVTEST_TYPE_SINK, ("sink" + n).c_str ());
          g_object_set (src, "num-buffers", num_buffers, NULL);
          g_object_set (sink, "async", b == 0, NULL);
          Link (src, pass);
          Link (pass, sink);
          sinks.push_back (sink);
        }
        break;
      }
      case Shape::NeverPrerolls: {
        KrvElement *mixer = Add (pipeline, KRVTEST_TYPE_REQUESTER, "mixer");
        KrvElement *sink = Add (pipeline, KRVTEST_TYPE_SINK, "sink");
        g_object_set (sink, "async", TRUE, NULL);
        for (int b = 0; b < 2; b++) {
          std::string n = std::to_string (b);
          KrvElement *src = Add (pipeline, KRVTEST_TYPE_COUNTING_SRC, ("src" + n).c_str ());
          g_object_set (src, "num-buffers", num_buffers, NULL);
          Link (src, "src", mixer, ("sink_" + n).c_str ());
        }
        tracker_.WatchElement (mixer); /* its request pads */
        Link (mixer, sink);
        wait_for = 0; /* no buffer ever reaches the sink */
        break;
      }
    }

    watchdog.Phase (context + ": set_state");
    KrvStateChangeReturn r = krv_element_set_state (pipeline, target);
    EXPECT_TRUE (ValidReturn (r)) << krv_element_state_change_return_get_name (r);
    if (wait_for > 0) {
      watchdog.Phase (context + ": waiting for buffers");
      int goal = num_buffers >= 0 ? MIN (wait_for, num_buffers) : wait_for;
      EXPECT_TRUE (krvtest::Eventually ([&] {
        return krvtest_element_get_int (sinks[0], "buffers") >= goal;
      }, kSettle * kSlow)) << "only " << krvtest_element_get_int (sinks[0], "buffers")
                           << " buffers";
    }

    watchdog.Phase (context + ": set NULL");
    EXPECT_EQ (krv_element_set_state (pipeline, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
    /* no streaming thread is left to deliver anything */
    std::vector<int> counts;
    for (KrvElement *sink : sinks)
      counts.push_back (krvtest_element_get_int (sink, "buffers"));
    g_usleep (2000);
    for (size_t i = 0; i < sinks.size (); i++)
      EXPECT_EQ (krvtest_element_get_int (sinks[i], "buffers"), counts[i])
          << KRV_OBJECT_NAME (sinks[i]) << " still receives data in NULL";
    Release (pipeline);
    watchdog.Phase (context + ": waiting for finalisation");
    tracker_.ExpectAllGone (context);
    if (HasFailure ())
      break;
  }
  EXPECT_GT (rounds, 5);
}

/* ---- nested bins with ghost pads ---- */

/* pipeline { src -> outer { ghost -> inner { ghost -> pass1 -> ghost } -> pass2 -> ghost }
 *            -> sink }, torn down while playing: either the whole pipeline goes to
 * NULL, or the outer bin is first taken out of the running pipeline and shut down on
 * its own while the source still pushes into its ghost pad. */
TEST_F (StressTest, NestedBinsWithGhostPadsTornDownWhilePlaying)
{
  krvtest::Watchdog watchdog (std::chrono::seconds (90 * kSlow));
  guint32 seed = Seed (4242);
  SCOPED_TRACE ("KRV_STRESS_SEED=" + std::to_string (seed));
  std::mt19937 rng (seed);
  std::uniform_int_distribution<int> buffers_pick (1, 800);
  std::uniform_int_distribution<int> coin (0, 1);

  gint64 deadline = g_get_monotonic_time () + 12 * G_TIME_SPAN_SECOND;
  int rounds = 0;
  for (int round = 0; round < 40 && g_get_monotonic_time () < deadline; round++, rounds++) {
    int wait_for = buffers_pick (rng);
    bool remove_outer = coin (rng);
    std::string context = "round " + std::to_string (round) + (remove_outer ? " removing" : " whole") +
                          " after " + std::to_string (wait_for) + " buffers";
    SCOPED_TRACE (context);
    watchdog.Phase (context + ": building");

    SyncContext ctx = {&tracker_, nullptr, TRUE};
    KrvElement *pipeline = NewPipeline (&ctx);
    KrvElement *src = Add (pipeline, KRVTEST_TYPE_COUNTING_SRC, "src");
    KrvElement *sink = Add (pipeline, KRVTEST_TYPE_SINK, "sink");
    g_object_set (sink, "async", TRUE, NULL);

    KrvElement *outer = krv_bin_new ("outer");
    ASSERT_TRUE (krv_bin_add (KRV_BIN (pipeline), outer));
    KrvElement *inner = krv_bin_new ("inner");
    ASSERT_TRUE (krv_bin_add (KRV_BIN (outer), inner));
    KrvElement *pass1 = Add (inner, KRVTEST_TYPE_PASS_THROUGH, "pass1");
    KrvElement *pass2 = Add (outer, KRVTEST_TYPE_PASS_THROUGH, "pass2");
    Ghost (inner, "sink", pass1, "sink");
    Ghost (inner, "src", pass1, "src");
    Link (inner, pass2);
    Ghost (outer, "sink", inner, "sink");
    Ghost (outer, "src", pass2, "src");
    tracker_.WatchElement (inner);
    tracker_.WatchElement (outer);
    Link (src, outer);
    Link (outer, sink);

    Chatter chatter;
    chatter.element = pass1;
    KrvPad *pad = krv_element_get_static_pad (pass1, "src");
    krv_pad_add_buffer_probe (pad, G_CALLBACK (Chatter::OnBuffer), &chatter);
    krv_object_unref (pad);

    watchdog.Phase (context + ": PLAYING");
    KrvStateChangeReturn r = krv_element_set_state (pipeline, KRV_STATE_PLAYING);
    EXPECT_TRUE (ValidReturn (r)) << krv_element_state_change_return_get_name (r);
    watchdog.Phase (context + ": waiting for buffers");
    EXPECT_TRUE (krvtest::Eventually (
        [&] { return krvtest_element_get_int (sink, "buffers") >= wait_for; }, kSettle * kSlow))
        << "only " << krvtest_element_get_int (sink, "buffers") << " buffers";

    if (remove_outer) {
      watchdog.Phase (context + ": removing the outer bin");
      krv_object_ref (outer);
      EXPECT_TRUE (krv_bin_remove (KRV_BIN (pipeline), outer));
      EXPECT_EQ (krv_element_set_state (outer, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
      for (KrvElement *e : {outer, inner, pass1, pass2})
        EXPECT_EQ (KRV_STATE (e), KRV_STATE_NULL) << KRV_OBJECT_NAME (e);
      krv_object_unref (outer);
    }
    watchdog.Phase (context + ": set NULL");
    Release (pipeline);
    watchdog.Phase (context + ": waiting for finalisation");
    tracker_.ExpectAllGone (context);
    /* the probe ran on elements that are gone now; nothing may call it again */
    int seen = chatter.seen.load ();
    g_usleep (2000);
    EXPECT_EQ (chatter.seen.load (), seen);
    if (HasFailure ())
      break;
  }
  EXPECT_GT (rounds, 5);
}

}  // namespace
