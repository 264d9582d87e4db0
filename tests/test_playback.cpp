/* End to end: real pipelines of real elements prerolled, played, sought and torn down. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "krvtestseeksrc.h"
#include "logcapture.h"

namespace {

// Builds pipelines from the test elements, runs them through preroll, playback, seek, failure and
// shutdown, and checks what arrived at the sink. A test creates elements with Make, joins them
// with Link and may attach a Recorder, whose probes run on the streaming threads and log buffer
// offsets and flush events in arrival order. The test thread drives states and reads the bus, with
// waits bounded by kWait, ten seconds times the scale factor. The pipeline has to reach NULL
// before Release drops the references, after which weak references tell whether a watched object
// is still alive.
const KrvClockTime kWait = 10 * KRV_SECOND * krvtest::TimeScale ();

/* ---- an element that cannot pause and says why ---- */

struct FailingElement {
  // GObject casts the instance pointer straight to its parent type, so the parent struct has to
  // stay the first member; the class struct below follows the same rule.
  KrvElement element;
};
struct FailingElementClass {
  KrvElementClass parent_class;
};

// Generates failing_element_get_type and the failing_element_parent_class pointer used for
// chaining up, and expects the init and class_init functions below under these exact names.
G_DEFINE_TYPE (FailingElement, failing_element, KRV_TYPE_ELEMENT)

KrvStateChangeReturn
failing_change_state (KrvElement *element, KrvStateChange transition)
{
  // NULL to READY still succeeds through the parent class, so the failure strikes when the element
  // is already partway up.
  if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED) {
    // The error is posted before the failure is returned. The first text becomes the GError
    // message and the second goes into the debug string, and the test that uses this element
    // checks both.
    KRV_ELEMENT_ERROR (element, CORE, STATE_CHANGE, ("cannot pause"), ("failing on purpose"));
    return KRV_STATE_CHANGE_FAILURE;
  }
  return KRV_ELEMENT_CLASS (failing_element_parent_class)->change_state (element, transition);
}

void
failing_element_class_init (FailingElementClass *klass)
{
  KRV_ELEMENT_CLASS (klass)->change_state = failing_change_state;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Failing", "Test",
                                        "Fails READY to PAUSED", "Korvid tests");
}

void
failing_element_init (FailingElement *) {}

/* ---- what reaches a sink pad, in order ---- */

constexpr gint64 kFlushStart = -1;
// Markers are negative so that they share one list with buffer offsets, which start at 0: the
// entries 0, 1, -1, -2, 7 mean two buffers, a flush, then buffer 7.
constexpr gint64 kFlushStop = -2;

// Written by pad probes on streaming threads while the test thread polls it, so each access to
// seen takes the lock.
struct Recorder {
  std::mutex lock;
  std::vector<gint64> seen; /* buffer offsets and flush markers */

  // Returns a copy, which lets the caller search and compare without holding up the streaming
  // thread.
  std::vector<gint64> Snapshot ()
  {
    std::lock_guard<std::mutex> guard (lock);
    return seen;
  }
  size_t Buffers ()
  {
    std::lock_guard<std::mutex> guard (lock);
    size_t n = 0;
    // Adds the comparison result as 0 or 1, so flush markers are left out of the count.
    for (gint64 v : seen)
      n += v >= 0;
    return n;
  }

  static gboolean OnBuffer (KrvPad *, KrvMiniObject *data, gpointer user_data)
  {
    Recorder *self = (Recorder *) user_data;
    std::lock_guard<std::mutex> guard (self->lock);
    self->seen.push_back ((gint64) KRV_BUFFER_OFFSET (data));
    // TRUE lets the data travel on to the sink; the probes observe the stream without changing it.
    return TRUE;
  }
  static gboolean OnEvent (KrvPad *, KrvMiniObject *data, gpointer user_data)
  {
    Recorder *self = (Recorder *) user_data;
    std::lock_guard<std::mutex> guard (self->lock);
    if (KRV_EVENT_TYPE (data) == KRV_EVENT_FLUSH_START)
      self->seen.push_back (kFlushStart);
    else if (KRV_EVENT_TYPE (data) == KRV_EVENT_FLUSH_STOP)
      self->seen.push_back (kFlushStop);
    return TRUE;
  }
};

/* ---- fixture: one pipeline, every object it made watched until finalised ---- */

class PlaybackTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    pipeline_ = krv_pipeline_new ("pipeline");
    ASSERT_NE (pipeline_, nullptr);
    // Turns the floating reference of the new pipeline into one the fixture owns, which Release
    // gives back.
    krv_object_ref_sink (pipeline_);
    Watch (pipeline_);
    bus_ = krv_pipeline_get_bus (KRV_PIPELINE (pipeline_));
    Watch (bus_);
  }

  void TearDown () override
  {
    // Null when the test body has already called Release, so the pipeline is not shut down or
    // released twice.
    if (pipeline_) {
      EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
      Release ();
    }
    krvtest::Test::TearDown ();
  }

  /* Sets NULL is the caller's business; drops every reference and checks that
   * every watched object (elements, pads, tasks, bus, pipeline) is gone. */
  void Release ()
  {
    krv_object_unref (bus_);
    bus_ = nullptr;
    krv_object_unref (pipeline_);
    pipeline_ = nullptr;
    for (size_t i = 0; i < weak_.size (); i++) {
      GWeakRef *weak = weak_[i].get ();
      if (is_task_[i]) {
        /* a joined task's pool thread drops its own reference just after the
         * join returns */
        EXPECT_TRUE (krvtest::Eventually ([&] {
          // g_weak_ref_get returns a strong reference, which must be dropped on every poll;
          // otherwise the check itself would keep the task alive and the wait could not succeed.
          GObject *task = (GObject *) g_weak_ref_get (weak);
          if (task)
            g_object_unref (task);
          return task == nullptr;
        })) << names_[i] << " was never finalised";
      }
      GObject *left = (GObject *) g_weak_ref_get (weak);
      EXPECT_EQ (left, nullptr) << names_[i] << " outlived the pipeline";
      if (left)
        g_object_unref (left);
      // GObject remembers the address of an initialised weak reference, so it has to be cleared
      // before the vector frees its memory.
      g_weak_ref_clear (weak);
    }
    weak_.clear ();
    names_.clear ();
    is_task_.clear ();
  }

  void Watch (gpointer object)
  {
    // Allocated separately because GObject keeps the address of the GWeakRef: stored by value, it
    // would move when the vector grows.
    weak_.emplace_back (new GWeakRef);
    g_weak_ref_init (weak_.back ().get (), object);
    // The name is copied now, since the object is expected to be gone by the time a failure
    // message would print it.
    names_.push_back (std::string (G_OBJECT_TYPE_NAME (object)) + " " +
                      (KRV_OBJECT_NAME (object) ? KRV_OBJECT_NAME (object) : ""));
    is_task_.push_back (KRV_IS_TASK (object));
  }

  /* A new element in `bin` (the pipeline by default), watched with its pads. */
  KrvElement *Make (GType type, const gchar *name, KrvElement *bin = nullptr)
  {
    // The caller gets a borrowed pointer: the bin keeps the element alive, and after Release it
    // must not be used.
    KrvElement *e = krvtest_element_new (type, name);
    EXPECT_TRUE (krv_bin_add (KRV_BIN (bin ? bin : pipeline_), e));
    Watch (e);
    // Covers the pads that exist at this moment. Pads added later, such as the ghost pads of a
    // bin, need their own Watch call.
    for (GList *l = e->pads; l; l = l->next)
      Watch (l->data);
    return e;
  }

  static void Link (KrvElement *a, KrvElement *b)
  {
    // Relies on the fixed pad names, which is why a bin can be linked too once it has ghost pads
    // called "src" and "sink".
    EXPECT_TRUE (krvtest::LinkElements (a, "src", b, "sink"));
  }

  void Record (KrvElement *sink, Recorder *recorder)
  {
    // The lookup returns a reference, dropped at the end. The probes keep the bare recorder
    // pointer, so the recorder must live until streaming has stopped.
    KrvPad *pad = krv_element_get_static_pad (sink, "sink");
    krv_pad_add_buffer_probe (pad, G_CALLBACK (Recorder::OnBuffer), recorder);
    krv_pad_add_event_probe (pad, G_CALLBACK (Recorder::OnEvent), recorder);
    krv_object_unref (pad);
  }

  /* The next message of one of `types`, or NULL after the bounded wait. */
  KrvMessage *Next (KrvMessageType types, KrvClockTime timeout = kWait)
  {
    // A message that is returned belongs to the caller, who has to unref it.
    return krv_bus_timed_pop_filtered (bus_, timeout, types);
  }

  /* Plays to end of stream: exactly one EOS, from the pipeline, and no error. */
  void PlayToEos ()
  {
    // ASYNC is accepted here because sinks may still be prerolling. A failed ASSERT leaves this
    // helper but not the calling test, which carries on with its own checks.
    ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
    // Errors are in the filter so that a broken pipeline ends the wait at once and shows up as a
    // wrong message type instead of a timeout.
    KrvMessage *m = Next ((KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
    ASSERT_NE (m, nullptr) << "no end of stream within the wait";
    EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_EOS);
    // The source must be the pipeline itself, not one of the sinks inside it.
    EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (pipeline_));
    krv_message_unref (m);
    // Nothing should follow, so a passing run spends this whole 50 ms waiting, which is why it
    // does not use kWait.
    m = Next ((KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR), 50 * KRV_MSECOND);
    EXPECT_EQ (m, nullptr) << "a second end of stream or an error";
    if (m)
      krv_message_unref (m);
  }

  void WatchTask (KrvElement *element)
  {
    KrvPad *pad = krv_element_get_static_pad (element, "src");
    // The lock keeps the pad from letting go of its task between reading the pointer and taking
    // the weak reference. The later check compares the pointer with null and does not follow it.
    KRV_OBJECT_LOCK (pad);
    KrvTask *task = KRV_PAD_TASK (pad);
    if (task)
      Watch (task);
    KRV_OBJECT_UNLOCK (pad);
    EXPECT_NE (task, nullptr);
    krv_object_unref (pad);
  }

  // The upper end is excluded: Range (0, 3) gives 0, 1, 2, and equal ends give an empty list.
  static std::vector<gint64> Range (gint64 from, gint64 to)
  {
    std::vector<gint64> v;
    for (gint64 i = from; i < to; i++)
      v.push_back (i);
    return v;
  }

  KrvElement *pipeline_ = nullptr;
  KrvBus *bus_ = nullptr;
  // weak_, names_ and is_task_ run in parallel: index i describes the same object in all three, so
  // they are filled and cleared together.
  std::vector<std::unique_ptr<GWeakRef>> weak_;
  std::vector<std::string> names_;
  std::vector<bool> is_task_;
  /* outlives TearDown, which stops the streaming threads that write to it */
  Recorder recorder_;
};

TEST_F (PlaybackTest, PrerollsPlaysEveryBufferInOrderAndTearsDown)
{
  KrvElement *src = Make (KRVTEST_TYPE_COUNTING_SRC, "src");
  KrvElement *pass = Make (KRVTEST_TYPE_PASS_THROUGH, "pass");
  KrvElement *sink = Make (KRVTEST_TYPE_SINK, "sink");
  g_object_set (src, "num-buffers", 500, NULL);
  // Makes the sink complete PAUSED once it holds a buffer, which is why the state change below
  // returns ASYNC.
  g_object_set (sink, "async", TRUE, NULL);
  Link (src, pass);
  Link (pass, sink);
  Recorder &recorder = recorder_;
  Record (sink, &recorder);

  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);
  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, &pending, kWait),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  EXPECT_GE (recorder.Buffers (), 1u) << "PAUSED before the sink had a buffer";
  // Done after preroll, when the source is streaming and its pad has a task to watch.
  WatchTask (src);

  PlayToEos ();
  EXPECT_EQ (recorder.Snapshot (), Range (0, 500));
  EXPECT_EQ (krvtest_element_get_int (sink, "buffers"), 500);
  EXPECT_EQ (krvtest_element_get_int (pass, "buffers"), 500);
  EXPECT_NE (KRV_ELEMENT_CLOCK (sink), nullptr) << "PLAYING without a clock";

  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  for (KrvElement *e : {pipeline_, src, pass, sink})
    EXPECT_EQ (KRV_STATE (e), KRV_STATE_NULL) << KRV_OBJECT_NAME (e);
  // Released inside the test so that the finalisation checks belong to it; TearDown then finds
  // pipeline_ null and skips its own shutdown.
  Release ();
}

TEST_F (PlaybackTest, EndOfStreamReachesTheApplicationOnceEverySinkHasIt)
{
  KrvElement *src1 = Make (KRVTEST_TYPE_COUNTING_SRC, "src1");
  KrvElement *sink1 = Make (KRVTEST_TYPE_SINK, "sink1");
  KrvElement *src2 = Make (KRVTEST_TYPE_COUNTING_SRC, "src2");
  KrvElement *pass2 = Make (KRVTEST_TYPE_PASS_THROUGH, "pass2");
  KrvElement *sink2 = Make (KRVTEST_TYPE_SINK, "sink2");
  // The branches are very uneven, 3 buffers against 3000, so the first sink ends far earlier. If
  // the pipeline reported that end alone, sink2 would lack its end of stream and some of its
  // buffers.
  g_object_set (src1, "num-buffers", 3, NULL);
  g_object_set (src2, "num-buffers", 3000, NULL);
  for (KrvElement *s : {sink1, sink2})
    g_object_set (s, "async", TRUE, NULL);
  Link (src1, sink1);
  Link (src2, pass2);
  Link (pass2, sink2);

  PlayToEos ();
  gboolean eos1 = FALSE, eos2 = FALSE;
  g_object_get (sink1, "eos", &eos1, NULL);
  g_object_get (sink2, "eos", &eos2, NULL);
  EXPECT_TRUE (eos1);
  EXPECT_TRUE (eos2);
  EXPECT_EQ (krvtest_element_get_int (sink2, "buffers"), 3000);
}

TEST_F (PlaybackTest, LiveSourceDoesNotPrerollAndProducesWhilePlaying)
{
  KrvElement *live = Make (KRVTEST_TYPE_SEEK_SRC, "live");
  g_object_set (live, "live", TRUE, NULL);
  KrvElement *sink = Make (KRVTEST_TYPE_SINK, "sink");
  g_object_set (sink, "async", TRUE, NULL);
  Link (live, sink);
  Recorder &recorder = recorder_;
  Record (sink, &recorder);

  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_NO_PREROLL);
  KrvState state;
  // A zero timeout asks for the present result without waiting: a live pipeline has no preroll to
  // wait for.
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, NULL, 0), KRV_STATE_CHANGE_NO_PREROLL);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  EXPECT_EQ (recorder.Buffers (), 0u);

  // The return value is left unchecked because the change may finish now or later; the next call
  // waits for the outcome.
  krv_element_set_state (pipeline_, KRV_STATE_PLAYING);
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_TRUE (krvtest::Eventually ([&] { return recorder.Buffers () >= 20; }));

  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_NO_PREROLL);
  std::vector<gint64> seen = recorder.Snapshot ();
  // The expected length comes from the recording itself, so this checks for gaps, repeats and
  // flush markers, whatever number of buffers arrived.
  EXPECT_EQ (seen, Range (0, (gint64) seen.size ()));
}

TEST_F (PlaybackTest, ElementFailingItsStateChangePostsErrorAndFailsThePipeline)
{
  KrvElement *src = Make (KRVTEST_TYPE_COUNTING_SRC, "src");
  KrvElement *sink = Make (KRVTEST_TYPE_SINK, "sink");
  g_object_set (sink, "async", TRUE, NULL);
  Link (src, sink);
  Make (failing_element_get_type (), "failer");

  KrvStateChangeReturn ret = krv_element_set_state (pipeline_, KRV_STATE_PLAYING);
  // The failure can surface at once or, if the change was still pending, through the wait; both
  // paths must end in FAILURE.
  if (ret == KRV_STATE_CHANGE_ASYNC)
    ret = krv_element_get_state (pipeline_, NULL, NULL, kWait);
  EXPECT_EQ (ret, KRV_STATE_CHANGE_FAILURE);

  KrvMessage *m = Next (KRV_MESSAGE_ERROR);
  // Takes over the reference before the ASSERT, so an early return still frees the message.
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_STREQ (KRV_MESSAGE_SRC_NAME (m), "failer");
  GError *error = NULL;
  gchar *debug = NULL;
  krv_message_parse_error (m, &error, &debug);
  EXPECT_TRUE (g_error_matches (error, KRV_CORE_ERROR, KRV_CORE_ERROR_STATE_CHANGE));
  EXPECT_STREQ (error->message, "cannot pause");
  EXPECT_NE (strstr (debug, "failing on purpose"), nullptr);
  g_error_free (error);
  g_free (debug);
  hold_m.reset ();

  KrvState state;
  krv_element_get_state (pipeline_, &state, NULL, 0);
  // Relies on the states being numbered in ascending order: with one element unable to pause, the
  // pipeline may not count as PAUSED or PLAYING.
  EXPECT_LE (state, KRV_STATE_READY);
}

TEST_F (PlaybackTest, FlushingSeekWhilePlayingRestartsTheStreamAtTheTarget)
{
  KrvElement *src = Make (KRVTEST_TYPE_SEEK_SRC, "src");
  KrvElement *pass = Make (KRVTEST_TYPE_PASS_THROUGH, "pass");
  KrvElement *sink = Make (KRVTEST_TYPE_SINK, "sink");
  g_object_set (sink, "async", TRUE, NULL);
  Link (src, pass);
  Link (pass, sink);
  Recorder &recorder = recorder_;
  Record (sink, &recorder);

  krv_element_set_state (pipeline_, KRV_STATE_PLAYING);
  ASSERT_EQ (krv_element_get_state (pipeline_, NULL, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE (krvtest::Eventually ([&] { return recorder.Buffers () >= 100; }));

  // The target lies far above the offsets expected before the seek, so a single comparison with
  // 1000000 tells old data from new.
  EXPECT_TRUE (krv_element_seek (pipeline_, 1.0, KRV_FORMAT_DEFAULT, KRV_SEEK_FLAG_FLUSH,
                                 KRV_SEEK_TYPE_SET, 1000000, KRV_SEEK_TYPE_NONE, -1));
  ASSERT_TRUE (krvtest::Eventually ([&] {
    std::vector<gint64> s = recorder.Snapshot ();
    // In an unbroken stream this means 101 buffers since the seek, 1000000 to 1000100.
    return !s.empty () && s.back () >= 1000000 + 100;
  }));
  /* the sink may be streaming again before the pipeline has finished going back to
   * PLAYING after the flush: wait for that, don't sample it */
  KrvState state = KRV_STATE_VOID_PENDING;
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  // Pausing stops the flow of new buffers before the recording is taken apart.
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);

  /* 0, 1, ... up to the flush; after flush-stop the target onwards, nothing else */
  std::vector<gint64> seen = recorder.Snapshot ();
  size_t start = 0;
  while (start < seen.size () && seen[start] != kFlushStart)
    start++;
  ASSERT_LT (start, seen.size ()) << "no flush reached the sink";
  // Before the flush, index and offset are the same number: if the marker sits at index 120, the
  // entries ahead of it must be 0 to 119.
  EXPECT_EQ (std::vector<gint64> (seen.begin (), seen.begin () + start), Range (0, start));
  size_t stop = start;
  while (stop < seen.size () && seen[stop] != kFlushStop)
    stop++;
  ASSERT_LT (stop, seen.size ());
  // A buffer already on its way may still be recorded between the two markers. That is tolerated
  // as long as it dates from before the seek.
  for (size_t i = start + 1; i < stop; i++)
    EXPECT_LT (seen[i], 1000000) << "data from after the seek inside the flush";
  std::vector<gint64> after (seen.begin () + stop + 1, seen.end ());
  // Without this check an empty tail would match the equally empty range below and pass.
  ASSERT_FALSE (after.empty ());
  // A second flush would also be caught here, because its negative marker breaks the run of
  // offsets.
  EXPECT_EQ (after, Range (1000000, 1000000 + (gint64) after.size ()));
}

TEST_F (PlaybackTest, BinInsideBinThroughGhostPads)
{
  KrvElement *src = Make (KRVTEST_TYPE_COUNTING_SRC, "src");
  KrvElement *sink = Make (KRVTEST_TYPE_SINK, "sink");
  KrvElement *inner = krv_bin_new ("inner");
  ASSERT_TRUE (krv_bin_add (KRV_BIN (pipeline_), inner));
  Watch (inner);
  KrvElement *pass1 = Make (KRVTEST_TYPE_PASS_THROUGH, "pass1", inner);
  KrvElement *pass2 = Make (KRVTEST_TYPE_PASS_THROUGH, "pass2", inner);
  Link (pass1, pass2);

  // The lookup reference is needed just until the ghost pad has been created on top of the target,
  // so it is dropped straight afterwards.
  KrvPad *target = krv_element_get_static_pad (pass1, "sink");
  KrvPad *ghost_sink = krv_ghost_pad_new ("sink", target);
  krv_object_unref (target);
  target = krv_element_get_static_pad (pass2, "src");
  KrvPad *ghost_src = krv_ghost_pad_new ("src", target);
  krv_object_unref (target);
  ASSERT_NE (ghost_sink, nullptr);
  ASSERT_NE (ghost_src, nullptr);
  // Make watches pads at creation, but these are created by hand, so they are registered here
  // before the bin takes them.
  Watch (ghost_sink);
  Watch (ghost_src);
  ASSERT_TRUE (krv_element_add_pad (inner, ghost_sink));
  ASSERT_TRUE (krv_element_add_pad (inner, ghost_src));
  Link (src, inner);
  Link (inner, sink);

  g_object_set (src, "num-buffers", 300, NULL);
  g_object_set (sink, "async", TRUE, NULL);
  Recorder &recorder = recorder_;
  Record (sink, &recorder);

  PlayToEos ();
  EXPECT_EQ (recorder.Snapshot (), Range (0, 300));
  EXPECT_EQ (krvtest_element_get_int (pass1, "buffers"), 300);
  EXPECT_EQ (krvtest_element_get_int (pass2, "buffers"), 300);
  /* end of stream may overtake the last steps of the change to PLAYING */
  KrvState state = KRV_STATE_VOID_PENDING;
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (KRV_STATE (inner), KRV_STATE_PLAYING);
  /* the inner elements run on the pipeline's clock */
  EXPECT_EQ (KRV_ELEMENT_CLOCK (pass1), KRV_ELEMENT_CLOCK (pipeline_));
}

}  // namespace
