/* The bus: posting, synchronous handling, popping, flushing, watches and poll. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Upper limit for waits that should end early: a lost wake-up then shows as a null result and not
// as a hang.
const KrvClockTime kLongWait = 10 * KRV_SECOND * krvtest::TimeScale ();

// Reads the number that Make stored. The start value -1 lies below every sequence number posted
// here, so a field that was not filled in fails the comparisons.
int
Seq (KrvMessage *m)
{
  gint v = -1;
  krv_structure_get_int (krv_message_get_structure (m), "seq", &v);
  return v;
}

// Works like Seq. A producer of -1 also occurs on purpose, in the messages that stop the two
// blocked readers, and those are told apart by type before this is called.
int
Producer (KrvMessage *m)
{
  gint v = -1;
  krv_structure_get_int (krv_message_get_structure (m), "producer", &v);
  return v;
}

/* Makes `ctx` the calling thread's default context for the fixture's lifetime. */
class PushedContext {
 public:
  // Watches added later by the same thread land in this context, so a test has to construct this
  // before it calls krv_bus_add_watch.
  PushedContext () : ctx_ (g_main_context_new ()) { g_main_context_push_thread_default (ctx_); }
  ~PushedContext ()
  {
    // A test may have called Destroy already, and a second pop and unref of the same context must
    // not happen.
    if (ctx_ != nullptr)
      Destroy ();
  }
  GMainContext *get () const { return ctx_; }
  // Has to run in the thread that constructed the object, because the thread-default stack belongs
  // to that thread. Dropping the last reference makes GLib destroy the sources still attached,
  // which runs their destroy notifies; two tests depend on that.
  void Destroy ()
  {
    g_main_context_pop_thread_default (ctx_);
    g_main_context_unref (ctx_);
    // Marks the context as gone for the destructor; get () returns null from here on.
    ctx_ = nullptr;
  }
  /* Runs the context until `done` or a deadline; a ticking source bounds each wait. */
  bool IterateUntil (const std::function<bool ()> &done, gint64 timeout_us = 20 * G_USEC_PER_SEC)
  {
    // A blocking iteration sleeps until some source is ready. Without this 10 ms tick, a condition
    // that never comes true would leave the loop asleep past its deadline.
    GSource *tick = g_timeout_source_new (10);
    // Returning TRUE keeps the timeout source installed after each tick.
    g_source_set_callback (tick, [] (gpointer) -> gboolean { return TRUE; }, nullptr, nullptr);
    g_source_attach (tick, ctx_);
    gint64 deadline = g_get_monotonic_time () + timeout_us;
    // The condition is tested before each iteration, so one that already holds dispatches nothing,
    // and the loop stops at the first iteration that makes it true.
    while (!done () && g_get_monotonic_time () < deadline)
      g_main_context_iteration (ctx_, TRUE);
    // Destroying takes the source out of the context, and the unref then drops the reference that
    // creating it gave us.
    g_source_destroy (tick);
    g_source_unref (tick);
    // Asks once more, so that a condition met in the last iteration counts even if the deadline
    // has passed. This means `done` must tolerate repeated calls.
    return done ();
  }

 private:
  GMainContext *ctx_;
};

// Gives each test a fresh bus and checks afterwards that the bus and the messages made with Make
// are gone. A test may drop the bus early, but only through ReleaseBus, so that the teardown does
// not unref it again.
class BusTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    bus = krv_bus_new ();
    // GObject sets bus_alive to null when the bus is disposed. The pointer holds no reference, so
    // it shows whether somebody else still keeps the bus.
    g_object_add_weak_pointer (G_OBJECT (bus), (gpointer *) &bus_alive);
    bus_alive = bus;
    /* Every test message takes a reference to the tracker, so its count tells
     * how many messages are still alive. */
    tracker = KRV_OBJECT (krv_bus_new ());
  }
  void TearDown () override
  {
    // The bus goes before the checks, because messages still queued on it hold references to the
    // tracker until they are released.
    if (bus != nullptr)
      ReleaseBus ();
    EXPECT_EQ (bus_alive, nullptr) << "the bus outlived its last reference";
    EXPECT_EQ (LiveMessages (), 0) << "messages leaked";
    // Comes after the leak check, which reads the tracker's reference count.
    krv_object_unref (tracker);
    krvtest::Test::TearDown ();
  }

  // Drops only the fixture's reference. A watch may keep the bus alive beyond this, and then
  // bus_alive is the way to reach it.
  void ReleaseBus ()
  {
    krv_object_unref (bus);
    bus = nullptr;
  }

  // One reference is the fixture's own: with four messages queued the count is 5 and the result 4.
  int LiveMessages () const { return KRV_OBJECT_REFCOUNT_VALUE (tracker) - 1; }

  // The caller owns the returned message; most tests pass it straight to krv_bus_post, which takes
  // it over. Naming the tracker as the source is what makes the message show up in LiveMessages.
  KrvMessage *Make (int producer, int seq, KrvMessageType type = KRV_MESSAGE_APPLICATION)
  {
    KrvStructure *s = krv_structure_new ("load", "producer", G_TYPE_INT, producer, "seq",
                                         G_TYPE_INT, seq, NULL);
    return krv_message_new_custom (type, tracker, s);
  }

  KrvBus *bus = nullptr;
  KrvBus *bus_alive = nullptr;
  KrvObject *tracker = nullptr;
};

TEST_F (BusTest, PopsInPostingOrderAndPeekLeavesTheHead)
{
  EXPECT_FALSE (krv_bus_have_pending (bus));
  EXPECT_EQ (krv_bus_pop (bus), nullptr);
  EXPECT_EQ (krv_bus_peek (bus), nullptr);

  for (int i = 0; i < 3; i++)
    EXPECT_TRUE (krv_bus_post (bus, Make (0, i)));
  EXPECT_TRUE (krv_bus_have_pending (bus));

  KrvMessage *head = krv_bus_peek (bus);
  // The holder takes over the reference that peek returned without adding one, and releases it
  // even when an ASSERT leaves the test early.
  krvtest::MiniRef<KrvMessage> hold_head (head);
  ASSERT_NE (head, nullptr);
  EXPECT_EQ (Seq (head), 0);
  // One reference belongs to the queue, the other to us from peeking.
  EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (head), 2);
  // Must be released before the loop: otherwise the first popped message would have a count of 2
  // where 1 is expected.
  hold_head.reset ();

  for (int i = 0; i < 3; i++) {
    KrvMessage *m = krv_bus_pop (bus);
    krvtest::MiniRef<KrvMessage> hold_m (m);
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (Seq (m), i);
    // Popping hands the queue's own reference to the caller, so no other is left.
    EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (m), 1);
  }
  EXPECT_FALSE (krv_bus_have_pending (bus));

  EXPECT_FALSE (krv_bus_post (bus, NULL));
  ExpectCheck ("krv_bus_post", "KRV_IS_MESSAGE (message)");
  EXPECT_EQ (krv_bus_pop (NULL), nullptr);
  ExpectCheck ("krv_bus_pop", "KRV_IS_BUS (bus)");

  /* A refused bus still takes the message off the caller's hands. */
  EXPECT_FALSE (krv_bus_post (NULL, Make (0, 9)));
  ExpectCheck ("krv_bus_post", "KRV_IS_BUS (bus)");
  EXPECT_EQ (LiveMessages (), 0);
}

TEST_F (BusTest, FlushingEmptiesTheQueueAndRefusesPosts)
{
  for (int i = 0; i < 4; i++)
    krv_bus_post (bus, Make (0, i));
  EXPECT_EQ (LiveMessages (), 4);

  krv_bus_set_flushing (bus, TRUE);
  EXPECT_TRUE (KRV_OBJECT_FLAG_IS_SET (bus, KRV_BUS_FLUSHING));
  // The queued messages are released before krv_bus_set_flushing returns; nobody has to pop them.
  EXPECT_EQ (LiveMessages (), 0);
  EXPECT_FALSE (krv_bus_have_pending (bus));

  // The return value is FALSE, yet the message is consumed: the live count stays at 0, and the
  // caller must not unref it.
  EXPECT_FALSE (krv_bus_post (bus, Make (0, 9)));
  EXPECT_EQ (LiveMessages (), 0);

  krv_bus_set_flushing (bus, FALSE);
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (bus, KRV_BUS_FLUSHING));
  EXPECT_TRUE (krv_bus_post (bus, Make (0, 10)));
  KrvMessage *m = krv_bus_pop (bus);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  // Getting 10 first shows that neither the four flushed messages nor the refused number 9 came
  // back when flushing ended.
  EXPECT_EQ (Seq (m), 10);
}

/* Remembers what a sync handler saw. */
struct SyncRecord {
  // What the handler answers next; the test changes it between posts.
  KrvBusSyncReply reply = KRV_BUS_PASS;
  // Set only for a dropped message, and then it is an owned reference that the test has to
  // release.
  KrvMessage *kept = nullptr;
  int calls = 0;
};

// With KRV_BUS_DROP the message belongs to the handler, so the pointer is stored without taking a
// reference. For other replies the handler does not own it, and a stored pointer could outlive the
// message.
KrvBusSyncReply
record_sync (KrvBus *, KrvMessage *message, gpointer data)
{
  SyncRecord *r = static_cast<SyncRecord *> (data);
  r->calls++;
  if (r->reply == KRV_BUS_DROP)
    r->kept = message;
  return r->reply;
}

TEST_F (BusTest, SyncHandlerRepliesDecideTheMessagesFate)
{
  SyncRecord rec;
  krv_bus_set_sync_handler (bus, record_sync, &rec);

  rec.reply = KRV_BUS_DROP;
  EXPECT_TRUE (krv_bus_post (bus, Make (0, 1)));
  EXPECT_FALSE (krv_bus_have_pending (bus));
  ASSERT_NE (rec.kept, nullptr);
  /* dropped means handed over: the handler holds the only reference */
  EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (rec.kept), 1);
  // Gives back the reference the handler received; without it the teardown would count a leaked
  // message.
  krv_message_unref (rec.kept);

  rec.reply = KRV_BUS_PASS;
  EXPECT_TRUE (krv_bus_post (bus, Make (0, 2)));
  KrvMessage *m = krv_bus_pop (bus);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (Seq (m), 2);
  hold_m.reset ();

  // A reply the bus does not know. The post still reports TRUE, but the bus warns and frees the
  // message without queuing it.
  rec.reply = (KrvBusSyncReply) 3;
  EXPECT_TRUE (krv_bus_post (bus, Make (0, 3)));
  ExpectWarning ("invalid return from bus sync handler");
  EXPECT_FALSE (krv_bus_have_pending (bus));
  EXPECT_EQ (LiveMessages (), 0);
  EXPECT_EQ (rec.calls, 3);

  // A handler in place is not replaced by another: it has to be cleared with NULL first. The
  // counts prove it, as message 4 reaches only `other` while rec stays at 3 calls.
  SyncRecord other;
  krv_bus_set_sync_handler (bus, record_sync, &other);
  ExpectWarning ("cannot replace existing sync handler");
  krv_bus_set_sync_handler (bus, NULL, NULL);
  krv_bus_set_sync_handler (bus, record_sync, &other);
  krv_bus_post (bus, Make (0, 4));
  EXPECT_EQ (other.calls, 1);
  EXPECT_EQ (rec.calls, 3);
  // The handler's data lives on this stack frame, so the handler is removed before the frame ends.
  // Message 4 was passed on to the queue and goes away with the bus.
  krv_bus_set_sync_handler (bus, NULL, NULL);
}

// Runs in the posting thread in the middle of krv_bus_post, so the flush falls at a fixed point
// between check and queuing and does not depend on timing.
KrvBusSyncReply
flush_then_pass (KrvBus *bus, KrvMessage *, gpointer)
{
  krv_bus_set_flushing (bus, TRUE);
  return KRV_BUS_PASS;
}

/* The handler runs after the post checked the flag and before it queues: a
 * flush in between must still keep the message out. */
TEST_F (BusTest, PostFlushedWhileItsHandlerRunsIsRefused)
{
  krv_bus_set_sync_handler (bus, flush_then_pass, NULL);
  // Refused although the handler answered KRV_BUS_PASS; the flag set during the call decides.
  EXPECT_FALSE (krv_bus_post (bus, Make (0, 1)));
  EXPECT_FALSE (krv_bus_have_pending (bus));
  EXPECT_EQ (LiveMessages (), 0);
  krv_bus_set_sync_handler (bus, NULL, NULL);
}

// This reply queues the message and keeps the poster blocked inside krv_bus_post until the message
// is released.
KrvBusSyncReply
reply_async (KrvBus *, KrvMessage *, gpointer)
{
  return KRV_BUS_ASYNC;
}

/* Posts one message from its own thread and tells when the post returned. */
struct AsyncPoster {
  KrvBus *bus;
  KrvMessage *message;
  // Polled by the test while the thread still runs, so it is atomic. `result` can be a plain field
  // because it is written before this one and read only after joining.
  std::atomic<bool> returned{false};
  gboolean result = FALSE;
  std::thread thread;

  // The thread starts in the body, when all members are initialised. It works through `this`, so
  // the object must stay where it is until Join has returned.
  AsyncPoster (KrvBus *b, KrvMessage *m) : bus (b), message (m)
  {
    thread = std::thread ([this] {
      result = krv_bus_post (bus, message);
      returned = true;
    });
  }
  void Join () { thread.join (); }
  /* Waits a little for the post to return; false when it stays blocked. */
  bool ReturnsWithin (gint64 us)
  {
    // Turns microseconds into clock units: 50000 becomes 50 ms.
    return krvtest::Eventually ([&] { return returned.load (); }, us * KRV_USECOND);
  }
};

TEST_F (BusTest, AsyncReplyBlocksThePosterUntilTheMessageIsReleased)
{
  krv_bus_set_sync_handler (bus, reply_async, NULL);
  AsyncPoster poster (bus, Make (0, 1));

  // The poster thread may not have posted yet, so this waits for the message and does not just
  // look.
  KrvMessage *m = krv_bus_timed_pop (bus, kLongWait);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  // The lock is what ties the message to its waiting poster.
  EXPECT_NE (m->lock, nullptr);
  /* we hold the message: the post cannot have returned */
  EXPECT_FALSE (poster.returned);

  /* releasing a copy is not releasing the message */
  KrvMessage *copy = krv_message_copy (m);
  // The copy has no lock, so releasing it cannot wake the poster.
  EXPECT_EQ (copy->lock, nullptr);
  krv_message_unref (copy);
  // A correct bus never returns here, however slow the machine, so the short wait cannot fail by
  // accident.
  EXPECT_FALSE (poster.ReturnsWithin (50000));

  // Drops the last reference and so lets the post return. It has to come before Join, which would
  // otherwise wait for ever.
  hold_m.reset ();
  poster.Join ();
  EXPECT_TRUE (poster.returned);
  EXPECT_TRUE (poster.result);
  krv_bus_set_sync_handler (bus, NULL, NULL);
}

TEST_F (BusTest, FlushingReleasesABlockedAsyncPoster)
{
  krv_bus_set_sync_handler (bus, reply_async, NULL);
  AsyncPoster poster (bus, Make (0, 1));

  // The message must be queued before the flush. A flush that came first would refuse the post,
  // and the result would be FALSE.
  ASSERT_TRUE (krvtest::Eventually ([&] { return krv_bus_have_pending (bus); }));

  // The queued message is released by the flush, and that release unblocks the poster. Its post
  // reports TRUE because the message had been accepted.
  krv_bus_set_flushing (bus, TRUE);
  poster.Join ();
  EXPECT_TRUE (poster.result);

  /* an async post on a flushing bus is refused without blocking */
  EXPECT_FALSE (krv_bus_post (bus, Make (0, 2)));
  krv_bus_set_sync_handler (bus, NULL, NULL);
}

TEST_F (BusTest, TimedPopFilteredDiscardsWhatDoesNotMatch)
{
  krv_bus_post (bus, Make (0, 0, KRV_MESSAGE_INFO));
  krv_bus_post (bus, Make (0, 1, KRV_MESSAGE_EOS));
  krv_bus_post (bus, Make (0, 2, KRV_MESSAGE_INFO));
  krv_bus_post (bus, Make (0, 3, KRV_MESSAGE_ERROR));

  // The types form a bit mask, and either one matches. Message 0 is thrown away on the way,
  // message 1 is returned, and 2 and 3 are not looked at.
  KrvMessage *m = krv_bus_pop_filtered (bus, (KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (Seq (m), 1);
  hold_m.reset ();
  /* the info message before it is gone, the rest stay */
  EXPECT_EQ (LiveMessages (), 2);

  /* nothing matches: everything is discarded, then the wait times out */
  EXPECT_EQ (krv_bus_timed_pop_filtered (bus, 2 * KRV_MSECOND, KRV_MESSAGE_BUFFERING), nullptr);
  // The search for a buffering message has used up number 2 and number 3, although neither was
  // returned.
  EXPECT_EQ (LiveMessages (), 0);
  EXPECT_FALSE (krv_bus_have_pending (bus));

  /* below a microsecond and zero never wait */
  EXPECT_EQ (krv_bus_timed_pop (bus, 999), nullptr);
  EXPECT_EQ (krv_bus_timed_pop (bus, 0), nullptr);

  EXPECT_EQ (krv_bus_pop_filtered (bus, (KrvMessageType) 0), nullptr);
  ExpectCheck ("krv_bus_pop_filtered", "types != 0");
  EXPECT_EQ (krv_bus_timed_pop_filtered (bus, 0, (KrvMessageType) 0), nullptr);
  ExpectCheck ("krv_bus_timed_pop_filtered", "types != 0");
}

TEST_F (BusTest, TimedPopWaitsForAPostFromAnotherThread)
{
  // The same wait with a limit and without one. Each round starts on an empty bus, since the pop
  // discards the info message and takes the EOS.
  for (KrvClockTime timeout : {kLongWait, KRV_CLOCK_TIME_NONE}) {
    // Holds the poster back until the main thread is about to pop; the 2 ms pause after it gives
    // that thread time to fall asleep.
    std::atomic<bool> waiting{false};
    std::thread poster ([&] {
      while (!waiting)
        g_usleep (100);
      g_usleep (2000);
      // Wakes the reader with a message that does not match; it has to go on waiting for the EOS.
      krv_bus_post (bus, Make (0, 1, KRV_MESSAGE_INFO));
      krv_bus_post (bus, Make (0, 2, KRV_MESSAGE_EOS));
    });
    waiting = true;
    KrvMessage *m = krv_bus_timed_pop_filtered (bus, timeout, KRV_MESSAGE_EOS);
    krvtest::MiniRef<KrvMessage> hold_m (m);
    // Joined before the ASSERT, because leaving the test with a joinable std::thread would end the
    // whole program.
    poster.join ();
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (Seq (m), 2);
  }
}

gboolean
count_and_keep (KrvBus *, KrvMessage *, gpointer data)
{
  (*static_cast<int *> (data))++;
  return TRUE;
}

gboolean
count_and_stop_at_three (KrvBus *, KrvMessage *, gpointer data)
{
  // The increment comes first: the calls compare 1, 2 and 3 with 3, so the third returns FALSE and
  // removes the watch.
  return ++(*static_cast<int *> (data)) < 3;
}

struct WatchCounts {
  int dispatched = 0;
  int notified = 0;
};

gboolean
watch_counts_dispatch (KrvBus *, KrvMessage *, gpointer data)
{
  static_cast<WatchCounts *> (data)->dispatched++;
  return TRUE;
}

// The FALSE makes the watch remove itself after its first message.
gboolean
watch_counts_dispatch_once (KrvBus *, KrvMessage *, gpointer data)
{
  static_cast<WatchCounts *> (data)->dispatched++;
  return FALSE;
}

// Receives the same pointer as the dispatch function, so the counts must live until the watch is
// gone.
void
watch_counts_notify (gpointer data)
{
  static_cast<WatchCounts *> (data)->notified++;
}

TEST_F (BusTest, WatchDispatchesInItsContextUntilItReturnsFalse)
{
  // Has to exist before the watch is added, since the watch is looked up in this context by its
  // id.
  PushedContext ctx;
  int seen = 0, ignored = 0;
  guint id = krv_bus_add_watch_full (bus, G_PRIORITY_HIGH, count_and_stop_at_three, &seen, NULL);
  ASSERT_NE (id, 0u);
  // The source returned is borrowed from the context and must not be unreffed here.
  GSource *source = g_main_context_find_source_by_id (ctx.get (), id);
  ASSERT_NE (source, nullptr);
  EXPECT_EQ (g_source_get_priority (source), G_PRIORITY_HIGH);

  /* one watch at a time */
  EXPECT_EQ (krv_bus_add_watch (bus, count_and_keep, &ignored), 0u);

  for (int i = 0; i < 5; i++)
    krv_bus_post (bus, Make (0, i));
  EXPECT_TRUE (ctx.IterateUntil ([&] { return seen == 3; }));
  /* returning FALSE removed the watch; the other two messages wait on the bus */
  EXPECT_EQ (g_main_context_find_source_by_id (ctx.get (), id), nullptr);
  // Five were posted, and three were delivered and released.
  EXPECT_EQ (LiveMessages (), 2);

  /* the place is free again */
  int later = 0;
  // The new watch finds the two messages left behind; nothing has to be posted to get it going.
  guint id2 = krv_bus_add_watch (bus, count_and_keep, &later);
  ASSERT_NE (id2, 0u);
  EXPECT_TRUE (ctx.IterateUntil ([&] { return later == 2; }));
  g_source_destroy (g_main_context_find_source_by_id (ctx.get (), id2));
  EXPECT_EQ (LiveMessages (), 0);
}

TEST_F (BusTest, WatchDestroyNotifyRunsOnceWhicheverWayItGoes)
{
  enum Way { kRemove, kReturnFalse, kDestroyContext };
  // The three rounds share the fixture's bus, so each has to leave it without a watch and without
  // messages.
  for (Way way : {kRemove, kReturnFalse, kDestroyContext}) {
    SCOPED_TRACE (way);
    PushedContext ctx;
    // Destroyed before ctx when the round ends, so the watch that points to it must already be
    // gone by then.
    WatchCounts counts;
    guint id = krv_bus_add_watch_full (bus, G_PRIORITY_DEFAULT,
                                       way == kReturnFalse ? watch_counts_dispatch_once
                                                           : watch_counts_dispatch,
                                       &counts, watch_counts_notify);
    ASSERT_NE (id, 0u);
    for (int i = 0; i < 4; i++)
      krv_bus_post (bus, Make (0, i));
    // Ends after one message, because the watch delivers one per dispatch and the condition is
    // tested between iterations. That leaves three of the four on the bus.
    EXPECT_TRUE (ctx.IterateUntil ([&] { return counts.dispatched >= 1; }));

    if (way == kRemove)
      g_source_destroy (g_main_context_find_source_by_id (ctx.get (), id));
    else if (way == kReturnFalse)
      EXPECT_EQ (g_main_context_find_source_by_id (ctx.get (), id), nullptr);
    else
      ctx.Destroy ();
    EXPECT_EQ (counts.notified, 1);
    EXPECT_EQ (counts.dispatched, 1);
    /* undelivered messages stay on the bus */
    EXPECT_EQ (LiveMessages (), 3);
    // Switching flushing on and off again empties the bus for the next round.
    krv_bus_set_flushing (bus, TRUE);
    krv_bus_set_flushing (bus, FALSE);
  }
  /* no source kept the bus: the fixture sees it finalised on the last unref */
}

TEST_F (BusTest, WatchKeepsTheBusAliveAfterTheCallerLetsGo)
{
  PushedContext ctx;
  WatchCounts counts;
  guint id = krv_bus_add_watch_full (bus, G_PRIORITY_DEFAULT, watch_counts_dispatch, &counts,
                                     watch_counts_notify);
  ASSERT_NE (id, 0u);
  for (int i = 0; i < 3; i++)
    krv_bus_post (bus, Make (0, i));
  krv_bus_post (bus, Make (0, 3));
  // The reference held by the watch is now the only one left.
  ReleaseBus ();
  EXPECT_NE (bus_alive, nullptr);

  EXPECT_TRUE (ctx.IterateUntil ([&] { return counts.dispatched == 4; }));
  // From here on the bus is reached through the weak pointer, which is valid only as long as the
  // watch exists.
  krv_bus_post (bus_alive, Make (0, 4));
  EXPECT_TRUE (ctx.IterateUntil ([&] { return counts.dispatched == 5; }));

  /* messages still queued when the context goes are released with the bus */
  krv_bus_post (bus_alive, Make (0, 5));
  krv_bus_post (bus_alive, Make (0, 6));
  // Sets off a chain: the context destroys the watch, the notify runs, the last reference to the
  // bus goes, and the two queued messages are released with it.
  ctx.Destroy ();
  EXPECT_EQ (counts.notified, 1);
  EXPECT_EQ (bus_alive, nullptr);
  EXPECT_EQ (LiveMessages (), 0);
}

TEST_F (BusTest, WatchWithoutCallbackWarnsAndRemovesItself)
{
  PushedContext ctx;
  GSource *source = krv_bus_create_watch (bus);
  ASSERT_NE (source, nullptr);
  // The context takes its own reference; ours from creating the source remains.
  g_source_attach (source, ctx.get ());
  krv_bus_post (bus, Make (0, 0));
  // Asking a removed source is allowed only because we still hold a reference to it.
  EXPECT_TRUE (ctx.IterateUntil ([&] { return g_source_is_destroyed (source); }));
  ExpectWarning ("KrvBus watch dispatched without callback\nYou must call g_source_set_callback().");
  // The message was taken off the bus and released even though there was no callback to receive
  // it.
  EXPECT_EQ (LiveMessages (), 0);
  g_source_unref (source);

  /* the same for a watch added without a function */
  guint id = krv_bus_add_watch (bus, NULL, NULL);
  ASSERT_NE (id, 0u);
  krv_bus_post (bus, Make (0, 1));
  // There is no reference of our own this time, so the test looks the id up and does not touch a
  // source that may be freed.
  EXPECT_TRUE (ctx.IterateUntil ([&] { return g_main_context_find_source_by_id (ctx.get (), id) == nullptr; }));
  ExpectWarning ("KrvBus watch dispatched without callback");
  EXPECT_EQ (LiveMessages (), 0);
}

TEST_F (BusTest, CreatedWatchWorksWithTheCallersOwnCallback)
{
  PushedContext ctx;
  GSource *source = krv_bus_create_watch (bus);
  int seen = 0;
  // The bus calls this with a bus, a message and the data, not with the plain GSourceFunc
  // signature. The cast goes through void (*) (void) because a direct one between unlike function
  // types draws compiler warnings.
  g_source_set_callback (source, (GSourceFunc) (void (*) (void)) count_and_keep, &seen, NULL);
  g_source_attach (source, ctx.get ());
  /* created watches do not take the place of the attached watch */
  int other = 0;
  guint id = krv_bus_add_watch (bus, count_and_keep, &other);
  EXPECT_NE (id, 0u);
  g_source_destroy (g_main_context_find_source_by_id (ctx.get (), id));

  // Posts while the main thread is iterating, so messages also arrive when the context is already
  // asleep.
  std::thread poster ([&] {
    for (int i = 0; i < 50; i++)
      krv_bus_post (bus, Make (0, i));
  });
  EXPECT_TRUE (ctx.IterateUntil ([&] { return seen == 50; }));
  poster.join ();
  g_source_destroy (source);
  g_source_unref (source);
}

struct SignalRecord {
  int all = 0;
  int eos = 0;
  int sync = 0;
  GThread *sync_thread = nullptr;
  // Starts as TRUE so that a handler that never ran fails the check for FALSE.
  gboolean pending_during_sync = TRUE;
  KrvBus *bus = nullptr;
};

TEST_F (BusTest, SignalWatchIsCountedAndEmitsDetailedMessages)
{
  PushedContext ctx;
  SignalRecord rec;
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect (bus, "message", G_CALLBACK (+[] (KrvBus *, KrvMessage *, SignalRecord *r) {
                      r->all++;
                    }), &rec);
  // Called only for the detail "eos". With one EOS and one error posted, the handler without
  // detail counts 2 and this one 1.
  g_signal_connect (bus, "message::eos", G_CALLBACK (+[] (KrvBus *, KrvMessage *m, SignalRecord *r) {
                      EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_EOS);
                      r->eos++;
                    }), &rec);

  krv_bus_add_signal_watch (bus);
  // A second call only raises the count; one source serves both.
  krv_bus_add_signal_watch_full (bus, G_PRIORITY_LOW);
  EXPECT_EQ (bus->num_signal_watchers, 2u);
  guint id = bus->signal_watch_id;
  ASSERT_NE (id, 0u);
  /* the watch lives in the thread's default context */
  EXPECT_NE (g_main_context_find_source_by_id (ctx.get (), id), nullptr);

  krv_bus_post (bus, Make (0, 0, KRV_MESSAGE_EOS));
  krv_bus_post (bus, Make (0, 1, KRV_MESSAGE_ERROR));
  EXPECT_TRUE (ctx.IterateUntil ([&] { return rec.all == 2; }));
  EXPECT_EQ (rec.eos, 1);

  // The count falls from 2 to 1 and the source stays. The next call brings it to 0, which destroys
  // the source and clears the id.
  krv_bus_remove_signal_watch (bus);
  EXPECT_NE (g_main_context_find_source_by_id (ctx.get (), id), nullptr);
  krv_bus_remove_signal_watch (bus);
  EXPECT_EQ (g_main_context_find_source_by_id (ctx.get (), id), nullptr);
  EXPECT_EQ (bus->signal_watch_id, 0u);
  // Gives the bus a known name, because the expected log texts contain it.
  krv_object_set_name (KRV_OBJECT (bus), "quiet-bus");
  krv_bus_remove_signal_watch (bus);
  ExpectCritical ("Bus quiet-bus has no signal watches attached");

  /* a plain watch in place leaves no room for the signal watch */
  int seen = 0;
  guint plain = krv_bus_add_watch (bus, count_and_keep, &seen);
  krv_bus_add_signal_watch (bus);
  ExpectCritical ("Could not add signal watch to bus quiet-bus");
  g_source_destroy (g_main_context_find_source_by_id (ctx.get (), plain));
  // Both handlers point to rec on this stack frame, so they are disconnected before it ends.
  g_signal_handlers_disconnect_by_data (bus, &rec);
}

TEST_F (BusTest, SyncMessageIsEmittedInThePostingThreadBeforeQueuing)
{
  SignalRecord rec;
  rec.bus = bus;
  g_signal_connect (bus, "sync-message::eos",
                    G_CALLBACK (+[] (KrvBus *b, KrvMessage *, SignalRecord *r) {
                      r->sync++;
                      r->sync_thread = g_thread_self ();
                      // Looks at the queue from inside the emission: finding it empty proves that
                      // the message had not been queued yet.
                      r->pending_during_sync = krv_bus_have_pending (b);
                    }),
                    &rec);

  krv_bus_enable_sync_message_emission (bus);
  GThread *poster_thread = nullptr;
  std::thread poster ([&] {
    poster_thread = g_thread_self ();
    krv_bus_post (bus, Make (0, 0, KRV_MESSAGE_EOS));
    krv_bus_post (bus, Make (0, 1, KRV_MESSAGE_INFO));
  });
  // After joining, what the poster thread wrote to rec and poster_thread can be read without a
  // lock.
  poster.join ();
  // Only the EOS has the detail connected to; the info message is posted without reaching this
  // handler.
  EXPECT_EQ (rec.sync, 1);
  EXPECT_EQ (rec.sync_thread, poster_thread);
  EXPECT_FALSE (rec.pending_during_sync);
  KrvMessage *m = krv_bus_pop (bus);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_EOS);
  hold_m.reset ();

  /* the ready-made handler emits once, not twice */
  krv_bus_set_sync_handler (bus, krv_bus_sync_signal_handler, NULL);
  krv_bus_post (bus, Make (0, 2, KRV_MESSAGE_EOS));
  // Emission is enabled and the handler emits as well, yet the count rises from 1 to 2 and not to
  // 3.
  EXPECT_EQ (rec.sync, 2);
  krv_bus_set_sync_handler (bus, NULL, NULL);

  krv_bus_add_signal_watch (bus);
  // Refused while a signal watch is attached. Once that watch is removed the same call takes
  // effect, and the next EOS leaves the count at 2.
  krv_bus_disable_sync_message_emission (bus);
  ExpectCheck ("krv_bus_disable_sync_message_emission", "bus->num_signal_watchers == 0");
  krv_bus_remove_signal_watch (bus);
  krv_bus_disable_sync_message_emission (bus);
  krv_bus_post (bus, Make (0, 3, KRV_MESSAGE_EOS));
  EXPECT_EQ (rec.sync, 2);
  g_signal_handlers_disconnect_by_data (bus, &rec);
  // Drops messages 1, 2 and 3, which were queued but not read.
  krv_bus_set_flushing (bus, TRUE);
}

TEST_F (BusTest, PollReturnsTheFirstMatchAndConsumesTheRest)
{
  PushedContext ctx;
  // Whether these posts come before or during the poll makes no difference, as the bus keeps them
  // until somebody reads.
  std::thread poster ([&] {
    krv_bus_post (bus, Make (0, 0, KRV_MESSAGE_INFO));
    krv_bus_post (bus, Make (0, 1, KRV_MESSAGE_WARNING));
    krv_bus_post (bus, Make (0, 2, KRV_MESSAGE_ERROR));
    krv_bus_post (bus, Make (0, 3, KRV_MESSAGE_EOS));
  });
  // Discards info 0 and warning 1 and returns error 2. EOS 3 is behind the match and stays for the
  // next poll.
  KrvMessage *m = krv_bus_poll (bus, (KrvMessageType) (KRV_MESSAGE_ERROR | KRV_MESSAGE_EOS),
                                (KrvClockTimeDiff) kLongWait);
  poster.join ();
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (Seq (m), 2);
  // The polled message belongs to the caller.
  krv_message_unref (m);
  // Poll listens through a signal watch of its own and has to take it away again before returning.
  EXPECT_EQ (bus->num_signal_watchers, 0u);

  // A negative timeout waits without limit, which ends here because message 3 is already on the
  // bus.
  m = krv_bus_poll (bus, KRV_MESSAGE_ANY, -1);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (Seq (m), 3);
  krv_message_unref (m);

  /* nothing comes: the timeout ends the wait */
  krv_bus_post (bus, Make (0, 4, KRV_MESSAGE_INFO));
  // The info message does not match but is consumed, so nothing is alive after the timeout.
  EXPECT_EQ (krv_bus_poll (bus, KRV_MESSAGE_EOS, 5 * KRV_MSECOND), nullptr);
  EXPECT_EQ (LiveMessages (), 0);
  EXPECT_EQ (krv_bus_poll (bus, KRV_MESSAGE_EOS, 0), nullptr);

  /* with a plain watch in the way poll cannot listen, and says so at once */
  int seen = 0;
  guint id = krv_bus_add_watch (bus, count_and_keep, &seen);
  krv_bus_post (bus, Make (0, 5, KRV_MESSAGE_EOS));
  // With no time limit this would hang if poll did not give up when its signal watch cannot be
  // added.
  EXPECT_EQ (krv_bus_poll (bus, KRV_MESSAGE_EOS, -1), nullptr);
  ExpectCritical ("Could not add signal watch to bus");
  g_source_destroy (g_main_context_find_source_by_id (ctx.get (), id));
  // The EOS posted above went neither to the poll nor to the plain watch, as the context was not
  // run.
  krv_bus_set_flushing (bus, TRUE);
}

TEST_F (BusTest, ErrorTravelsIntactThroughTheBus)
{
  PushedContext ctx;
  // Contains quotes, a letter outside ASCII and a line break, all of which must arrive unchanged.
  const char *text = "Could not read \"clip.ogg\": Ressource occupée\nline two";
  const char *debug = "reader.c(42): read_block (): errno 16";
  std::thread poster ([&] {
    GError *err = g_error_new_literal (KRV_RESOURCE_ERROR, KRV_RESOURCE_ERROR_BUSY, text);
    krv_bus_post (bus, krv_message_new_error (tracker, err, debug));
    /* the message carries its own copy */
    g_error_free (err);
  });
  // The original error is freed by the time the message is read, so the comparisons below only
  // work on the message's own copy.
  poster.join ();

  struct Got {
    GError *error = nullptr;
    gchar *debug = nullptr;
  } got;
  // Returns FALSE after the one message, so this watch needs no g_source_destroy.
  guint id = krv_bus_add_watch (bus, [] (KrvBus *, KrvMessage *m, gpointer d) -> gboolean {
    Got *g = static_cast<Got *> (d);
    krv_message_parse_error (m, &g->error, &g->debug);
    return FALSE;
  }, &got);
  ASSERT_NE (id, 0u);
  EXPECT_TRUE (ctx.IterateUntil ([&] { return got.error != nullptr; }));
  /* the message is gone; what parsing returned is ours */
  EXPECT_EQ (LiveMessages (), 0);
  ASSERT_NE (got.error, nullptr);
  EXPECT_EQ (got.error->domain, KRV_RESOURCE_ERROR);
  EXPECT_EQ (got.error->code, KRV_RESOURCE_ERROR_BUSY);
  EXPECT_STREQ (got.error->message, text);
  EXPECT_STREQ (got.debug, debug);
  g_error_free (got.error);
  g_free (got.debug);
}

/* ---- load ---- */

constexpr int kProducers = 4;
constexpr int kPerProducer = 15000;
// 4 times 15000 makes 60000 messages. The reader test numbers them from 0 to 59999 by p *
// kPerProducer + s.
constexpr int kTotal = kProducers * kPerProducer;

/* Checks each producer's messages arrive once, in order. */
struct Receiver {
  // next[p] is the sequence number due from producer p. Parentheses are needed here, as braces
  // would make a vector of the two elements 4 and 0.
  std::vector<int> next = std::vector<int> (kProducers, 0);
  int count = 0;
  // Only the first fault is kept, because later ones may merely follow from it.
  std::string first_fault;

  // Uses no lock, so one receiver must be fed by one thread at a time. It reads the message but
  // leaves the reference with the caller.
  void Take (KrvMessage *m)
  {
    int p = Producer (m), s = Seq (m);
    // The range of p is tested before next[p] is read, so a stranger is reported without indexing
    // outside the vector.
    if (first_fault.empty () && (p < 0 || p >= kProducers || s != next[p]))
      first_fault = "producer " + std::to_string (p) + " sent " + std::to_string (s) +
                    " where " + std::to_string (p >= 0 && p < kProducers ? next[p] : -1) +
                    " was due";
    // Goes on from what arrived: if 5 was due and 7 came, the fault is noted and 8 is due next.
    if (p >= 0 && p < kProducers)
      next[p] = s + 1;
    count++;
  }
};

TEST_F (BusTest, ManyPostersOneReaderPoppingPollingAndWatching)
{
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back ([this, p] {
      for (int s = 0; s < kPerProducer; s++)
        krv_bus_post (bus, Make (p, s));
    });

  Receiver rx;
  // One deadline covers all three ways of reading, so a stall in any of them ends the test.
  const gint64 deadline = g_get_monotonic_time () + 120 * G_USEC_PER_SEC;

  /* a third by popping */
  while (rx.count < kTotal / 3 && g_get_monotonic_time () < deadline) {
    // The wait is kept short so that the loop gets back to checking the deadline.
    KrvMessage *m = krv_bus_timed_pop (bus, 100 * KRV_MSECOND);
    if (m != nullptr) {
      rx.Take (m);
      krv_message_unref (m);
    }
  }
  /* a third by polling */
  PushedContext ctx;
  while (rx.count < 2 * kTotal / 3 && g_get_monotonic_time () < deadline) {
    // Each message here is of the application type, so polling discards none. Every call sets up
    // and removes its listening anew while the producers keep posting, and nothing may be lost in
    // between.
    KrvMessage *m = krv_bus_poll (bus, KRV_MESSAGE_APPLICATION, 100 * KRV_MSECOND);
    if (m != nullptr) {
      rx.Take (m);
      krv_message_unref (m);
    }
  }
  /* the rest through a main-loop watch */
  guint id = krv_bus_add_watch (bus, [] (KrvBus *, KrvMessage *m, gpointer d) -> gboolean {
    static_cast<Receiver *> (d)->Take (m);
    return TRUE;
  }, &rx);
  ASSERT_NE (id, 0u);
  // Hands over only the time left of the common deadline, in the microseconds IterateUntil
  // expects.
  EXPECT_TRUE (ctx.IterateUntil ([&] { return rx.count >= kTotal; },
                                 deadline - g_get_monotonic_time ()));
  for (std::thread &t : producers)
    t.join ();
  g_source_destroy (g_main_context_find_source_by_id (ctx.get (), id));

  EXPECT_EQ (rx.first_fault, "");
  EXPECT_EQ (rx.count, kTotal);
  for (int p = 0; p < kProducers; p++)
    EXPECT_EQ (rx.next[p], kPerProducer) << "producer " << p;
  EXPECT_FALSE (krv_bus_have_pending (bus));
  EXPECT_EQ (LiveMessages (), 0);
}

TEST_F (BusTest, FlushingUnderLoadDropsExactlyWhatWasQueued)
{
  /* What became of each message, producer by producer. */
  enum Fate : char { kUnknown, kAccepted, kRefused };
  enum Seen : char { kNotSeen, kBefore, kAfter };
  // Each producer writes only its own row, and the rows are read after joining, so no lock is
  // needed. `seen` is touched by the test thread alone.
  std::vector<std::vector<char>> fate (kProducers, std::vector<char> (kPerProducer, kUnknown));
  std::vector<std::vector<char>> seen (kProducers, std::vector<char> (kPerProducer, kNotSeen));
  // Set by the producers and polled by the test thread while they run, hence atomic.
  std::atomic<int> refused_any[kProducers] = {};
  std::atomic<int> finished{0};
  std::atomic<bool> flush_started{false};
  std::atomic<int> holding{0};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back ([&, p] {
      for (int s = 0; s < kPerProducer; s++) {
        /* a quarter in, hold on until the flush begins, so that it always
         * lands while everybody still has messages to post */
        if (s == kPerProducer / 4) {
          // Counted before waiting: once this reaches 4, each producer has posted its first 3750
          // messages and posts nothing more until the flush.
          holding++;
          krvtest::Eventually ([&] { return flush_started.load (); }, 30 * KRV_SECOND);
        }
        gboolean ok = krv_bus_post (bus, Make (p, s));
        fate[p][s] = ok ? kAccepted : kRefused;
        if (!ok)
          refused_any[p] = 1;
        /* paced, so that the flush window sees posts from everybody */
        if (s % 16 == 0)
          g_usleep (20);
      }
      finished++;
    });

  std::string fault;
  // Notes in which phase a message arrived and releases it. A second arrival of the same number is
  // a fault.
  auto take = [&] (KrvMessage *m, Seen when) {
    int p = Producer (m), s = Seq (m);
    if (seen[p][s] != kNotSeen && fault.empty ())
      fault = "delivered twice";
    seen[p][s] = when;
    krv_message_unref (m);
  };

  const gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
  int before = 0;
  // 2000 is well below the 15000 posted before the hold, so the loop can finish with the producers
  // held and about 13000 messages are left for the flush to drop.
  while (before < 2000 && g_get_monotonic_time () < deadline) {
    KrvMessage *m = krv_bus_timed_pop (bus, 10 * KRV_MSECOND);
    if (m != nullptr) {
      take (m, kBefore);
      before++;
    }
  }

  /* with everybody held, the flush has their undelivered messages to drop */
  krvtest::Eventually ([&] { return holding == kProducers; },
                       (KrvClockTime) MAX (deadline - g_get_monotonic_time (), 0) * KRV_USECOND);
  // Flushing is on before the producers are let go, so their next posts meet a flushing bus and
  // are refused.
  krv_bus_set_flushing (bus, TRUE);
  flush_started = true;
  /* while flushing nothing is delivered; wait until each producer was refused */
  auto all_refused = [&] {
    for (int p = 0; p < kProducers; p++)
      if (!refused_any[p])
        return false;
    return true;
  };
  // Also stops when all producers have finished or time runs out, so a refusal that never comes
  // cannot hang the test.
  while (!all_refused () && finished < kProducers && g_get_monotonic_time () < deadline) {
    KrvMessage *m = krv_bus_pop (bus);
    if (m != nullptr) {
      fault = "delivered while flushing";
      krv_message_unref (m);
    }
    g_usleep (100);
  }
  // Posts are accepted again from here, while the producers are still running.
  krv_bus_set_flushing (bus, FALSE);

  while (g_get_monotonic_time () < deadline) {
    KrvMessage *m = krv_bus_timed_pop (bus, 10 * KRV_MSECOND);
    if (m != nullptr)
      take (m, kAfter);
    else if (finished == kProducers && !krv_bus_have_pending (bus))
      break;
  }
  // Joining also makes what the threads wrote to `fate` visible to the checks below.
  for (std::thread &t : producers)
    t.join ();
  EXPECT_EQ (fault, "");

  /* Per producer the story reads: delivered before the flush, dropped by it,
   * refused while flushing, delivered after. Nothing else, in no other order. */
  int dropped = 0, refused = 0;
  for (int p = 0; p < kProducers; p++) {
    // The stages are 0 delivered before, 1 dropped, 2 refused and 3 delivered after, and they may
    // only rise. A run of 0 0 1 2 2 3 passes, while a dropped message after a refused one gives 1
    // after 2 and fails.
    int stage = 0;
    for (int s = 0; s < kPerProducer; s++) {
      int st;
      if (fate[p][s] == kRefused) {
        ASSERT_EQ (seen[p][s], kNotSeen);
        st = 2;
        refused++;
      } else if (seen[p][s] == kBefore) {
        st = 0;
      } else if (seen[p][s] == kAfter) {
        st = 3;
      } else {
        // Accepted but never delivered: only the flush can have taken it.
        st = 1;
        dropped++;
      }
      ASSERT_GE (st, stage) << "producer " << p << " message " << s;
      stage = st;
    }
  }
  // Without at least one refused and one dropped message, the order check above would have proved
  // nothing about flushing.
  EXPECT_GT (refused, 0);
  EXPECT_GT (dropped, 0);
  EXPECT_EQ (LiveMessages (), 0);
}

/* kProducers threads each call post (p, s) for s from 0 to n - 1; returns when all are done. */
void
PostFromEveryProducer (int n, const std::function<void (int, int)> &post)
{
  // The threads share `post` by reference, which holds because all are joined before returning.
  // They call it at the same time, so it has to be thread-safe.
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back ([&post, n, p] {
      for (int s = 0; s < n; s++)
        post (p, s);
    });
  for (std::thread &t : producers)
    t.join ();
}

/* Two readers blocked without limit share four posters' messages: each is
 * taken exactly once, and each reader sees every producer's messages in
 * posting order. The posters pause now and then so that the readers fall
 * asleep and must be woken. */
TEST_F (BusTest, TwoBlockedReadersShareEveryPostInOrderAndLoseNone)
{
  constexpr int kReaders = 2;
  // Each reader writes only its own element; the main thread reads them after joining.
  std::vector<Receiver> rx (kReaders);
  std::atomic<int> taken{0};
  // One counter per message: number 7 from producer 2 is counted at 2 * 15000 + 7 = 30007. The
  // counters are atomic because both readers write to the vector.
  std::vector<std::atomic<int>> hits (kTotal);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; r++)
    readers.emplace_back ([&, r] {
      /* each reader sees every producer's messages in posting order, with gaps
       * where the other reader took some */
      std::vector<int> last (kProducers, -1);
      for (;;) {
        KrvMessage *m = krv_bus_timed_pop (bus, KRV_CLOCK_TIME_NONE);
        // An EOS is the signal to stop. A reader leaves after taking one, so one is needed for
        // each reader.
        if (KRV_MESSAGE_TYPE (m) == KRV_MESSAGE_EOS) {
          krv_message_unref (m);
          return;
        }
        int p = Producer (m), s = Seq (m);
        if (p < 0 || p >= kProducers || s < 0 || s >= kPerProducer) {
          rx[r].first_fault = "a stranger: " + std::to_string (p) + "/" + std::to_string (s);
        } else {
          // Gaps are fine, going back is not: 9 after 5 passes, 7 after 9 is a fault.
          if (rx[r].first_fault.empty () && s <= last[p])
            rx[r].first_fault = "producer " + std::to_string (p) + " went back to " +
                                std::to_string (s);
          last[p] = s;
          hits[p * kPerProducer + s]++;
        }
        rx[r].count++;
        taken++;
        krv_message_unref (m);
      }
    });

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back ([this, p] {
      for (int s = 0; s < kPerProducer; s++) {
        krv_bus_post (bus, Make (p, s));
        /* now and then let the readers run dry and fall asleep */
        if (s % 1000 == 999)
          g_usleep (200);
      }
    });
  for (std::thread &t : producers)
    t.join ();
  // Waits before the stop messages are posted, because those would wake a sleeping reader and so
  // hide a wake-up that was missed.
  EXPECT_TRUE (krvtest::Eventually ([&] { return taken.load () == kTotal; }, 60 * KRV_SECOND))
    << taken.load () << " of " << kTotal;
  for (int r = 0; r < kReaders; r++)
    krv_bus_post (bus, Make (-1, 0, KRV_MESSAGE_EOS));
  for (std::thread &t : readers)
    t.join ();

  for (int r = 0; r < kReaders; r++)
    EXPECT_EQ (rx[r].first_fault, "") << "reader " << r;
  EXPECT_EQ (rx[0].count + rx[1].count, kTotal);
  // Looks for counters other than 1: a 0 is a lost message, a 2 one that was delivered twice.
  EXPECT_EQ (std::count_if (hits.begin (), hits.end (), [] (const std::atomic<int> &h) {
               return h.load () != 1;
             }), 0);
  EXPECT_FALSE (krv_bus_have_pending (bus));
}

/* Two threads bounce one message between two buses, each sleeping in a timed
 * pop until the other posts: every round needs one wake-up, and a lost one
 * shows as a pop that times out. */
TEST_F (BusTest, PingPongBetweenTwoBusesNeverMissesAWakeUp)
{
  constexpr int kRounds = 20000;
  // The fixture knows nothing of this second bus, so the test releases it itself.
  KrvBus *back = krv_bus_new ();
  std::atomic<int> timeouts{0};
  std::thread echo ([&] {
    for (int i = 0; i < kRounds; i++) {
      KrvMessage *m = krv_bus_timed_pop (bus, kLongWait);
      if (m == nullptr) {
        // With this thread gone nothing comes back, so the main loop's own pop times out too,
        // `ball` becomes null and both sides end.
        timeouts++;
        return;
      }
      krv_bus_post (back, m);
    }
  });
  KrvMessage *ball = Make (0, 0);
  for (int i = 0; i < kRounds && ball != nullptr; i++) {
    // The post takes our reference and the pop returns it, so the one message travels all rounds
    // without being copied or unreffed.
    krv_bus_post (bus, ball);
    ball = krv_bus_timed_pop (back, kLongWait);
  }
  echo.join ();
  EXPECT_EQ (timeouts.load (), 0);
  ASSERT_NE (ball, nullptr);
  krv_message_unref (ball);
  krv_object_unref (back);
}

/* The descriptors a context polls on. */
std::vector<gint>
ContextDescriptors (GMainContext *ctx)
{
  GPollFD fds[8];
  gint timeout = 0, priority = 0;
  // Prepare, query and check are the steps GLib asks for when polling by hand. No dispatch
  // follows, so no callback runs.
  g_main_context_prepare (ctx, &priority);
  // Query returns how many descriptors there are, which can exceed the room in the array, hence
  // the MIN. G_MAXINT lets sources of every priority through.
  gint n = MIN (g_main_context_query (ctx, G_MAXINT, &timeout, fds, 8), 8);
  g_main_context_check (ctx, priority, fds, n);
  std::vector<gint> result;
  for (gint i = 0; i < n; i++)
    result.push_back (fds[i].fd);
  return result;
}

bool
DescriptorReady (gint fd)
{
  // A timeout of 0 only looks and never sleeps.
  GPollFD pfd = {fd, G_IO_IN, 0};
  return g_poll (&pfd, 1, 0) > 0 && (pfd.revents & G_IO_IN) != 0;
}

/* The descriptor a main loop sleeps on is readable exactly while something is
 * queued, also after posts raced with pops from other threads: left readable
 * on an empty bus, it would keep the loop spinning. */
TEST_F (BusTest, WatchDescriptorIsReadableExactlyWhileMessagesWait)
{
  GMainContext *ctx = g_main_context_new ();
  // Taken before the watch is attached: a descriptor that appears later but is not in this list
  // belongs to the bus.
  std::vector<gint> own = ContextDescriptors (ctx);
  GSource *watch = krv_bus_create_watch (bus);
  ASSERT_NE (watch, nullptr);
  // The null data is all right only because this context is never iterated: count_and_keep would
  // write through the pointer.
  g_source_set_callback (watch, (GSourceFunc) (void (*) (void)) count_and_keep, nullptr, nullptr);
  g_source_attach (watch, ctx);
  gint fd = -1;
  for (gint d : ContextDescriptors (ctx))
    if (std::find (own.begin (), own.end (), d) == own.end ())
      fd = d;
  ASSERT_GE (fd, 0);
  EXPECT_FALSE (DescriptorReady (fd));

  for (int round = 0; round < 20; round++) {
    std::atomic<int> popped{0};
    std::thread reader ([&] {
      // Each round moves 4 * 500 = 2000 messages, with the pops racing the posts.
      while (popped.load () < kProducers * 500) {
        KrvMessage *m = krv_bus_timed_pop (bus, kLongWait);
        if (m == nullptr)
          return;
        popped++;
        krv_message_unref (m);
      }
    });
    PostFromEveryProducer (500, [this] (int p, int s) { krv_bus_post (bus, Make (p, s)); });
    reader.join ();
    ASSERT_EQ (popped.load (), kProducers * 500);
    ASSERT_FALSE (krv_bus_have_pending (bus));
    // The reader has taken everything and all threads are joined, so a descriptor still readable
    // now would stay that way.
    ASSERT_FALSE (DescriptorReady (fd)) << "round " << round;
  }
  krv_bus_post (bus, Make (0, 0));
  EXPECT_TRUE (DescriptorReady (fd));
  KrvMessage *m = krv_bus_pop (bus);
  ASSERT_NE (m, nullptr);
  krv_message_unref (m);
  EXPECT_FALSE (DescriptorReady (fd));

  g_source_destroy (watch);
  g_source_unref (watch);
  g_main_context_unref (ctx);
}

/* A bus let go with messages still posted releases them all. */
TEST_F (BusTest, DisposeReleasesMessagesPostedFromOtherThreads)
{
  PostFromEveryProducer (1000, [this] (int p, int s) { krv_bus_post (bus, Make (p, s)); });
  /* one popped, so that the rest lies partly in the queue, partly still posted */
  KrvMessage *m = krv_bus_pop (bus);
  krv_message_unref (m);
  for (int p = 0; p < kProducers; p++)
    krv_bus_post (bus, Make (p, 1000));
  // 4000 posted, one popped and released, four more posted: 4003.
  EXPECT_EQ (LiveMessages (), kProducers * 1000 - 1 + kProducers);
  // No watch holds the bus here, so this is its last reference and disposing it has to release all
  // 4003.
  ReleaseBus ();
  EXPECT_EQ (LiveMessages (), 0);
}

}  // namespace
