/* Pad activation and data flow: push, pull, allocation, events, queries, internal
 * links, blocking, probes, tasks, the push cache, and all of it under threads. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvelement.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using krvtest::NewSunkBare;
using krvtest::TemplatePad;

using namespace std::chrono_literals;
// Upper bound for waits on helper threads, stretched by the test helpers' time scale. A wait
// returns as soon as its future is ready, so the full time is spent only when something hangs.
const auto kWait = 10s * krvtest::TimeScale ();

// Global because a buffer's free function receives only the data pointer and has no place for a
// context. It is atomic because buffers are also released on pushing threads. Flow::SetUp sets it
// back to 0, so the exact counts hold within one Flow test.
std::atomic<int> g_frees{0};

void
counting_free (gpointer data)
{
  g_free (data);
  g_frees++;
}

/* A buffer whose memory release is counted. */
KrvBuffer *
counted_buffer (guint size = 1)
{
  // Only the free function is swapped, so counting_free still has to release the memory itself.
  // The count moves when the memory goes, not when a reference is dropped: a buffer that somebody
  // still holds is not counted yet.
  KrvBuffer *buf = krv_buffer_new_and_alloc (size);
  buf->free_func = counting_free;
  return buf;
}

/* What a sink pad received, reached through the pad's element-private pointer. */
struct Received {
  // Guards the vectors, last_event_src and lists. The atomics below are read without it while
  // other threads stream. Tests that push from their own thread read sizes without the lock,
  // because the chain function has returned by then.
  std::mutex lock;
  std::vector<guint> sizes;
  // Stored without taking a reference, so these pointers are fit for comparing but not for
  // following once the buffer is gone.
  std::vector<KrvCaps *> caps;
  std::vector<KrvEventType> events;
  KrvObject *last_event_src = nullptr; /* compared only, not referenced */
  int lists = 0;
  std::atomic<int> chained{0};
  // What Chain and ChainList hand back to the pusher. It is a plain field, so set it while no
  // other thread is pushing.
  KrvFlowReturn ret = KRV_FLOW_OK;
  std::atomic<bool> check_stream_lock{false};
  std::atomic<bool> stream_lock_held{false};

  // Chain, ChainList and Event use the result without a null check, so the element-private pointer
  // has to be set before data or events can reach the pad.
  static Received *Of (KrvPad *pad) { return static_cast<Received *> (krv_pad_get_element_private (pad)); }

  // The chain function owns the buffer, so it reads size and caps before the unref. That unref
  // also happens before the return, which lets a test compare g_frees as soon as krv_pad_push
  // comes back.
  static KrvFlowReturn Chain (KrvPad *pad, KrvBuffer *buf)
  {
    Received *r = Of (pad);
    {
      std::lock_guard<std::mutex> g (r->lock);
      r->sizes.push_back (KRV_BUFFER_SIZE (buf));
      r->caps.push_back (KRV_BUFFER_CAPS (buf));
    }
    r->chained++;
    krv_buffer_unref (buf);
    return r->ret;
  }
  // Counts whole lists only: sizes and chained stay untouched, so a test can tell which of the two
  // chain functions was used. Dropping the list releases the buffers in it.
  static KrvFlowReturn ChainList (KrvPad *pad, KrvBufferList *list)
  {
    Received *r = Of (pad);
    {
      std::lock_guard<std::mutex> g (r->lock);
      r->lists++;
    }
    krv_buffer_list_unref (list);
    return r->ret;
  }
  static gboolean Event (KrvPad *pad, KrvEvent *event)
  {
    Received *r = Of (pad);
    if (r->check_stream_lock) {
      /* another thread cannot take the stream lock while we run under it */
      GRecMutex *m = KRV_PAD_GET_STREAM_LOCK (pad);
      // The stream lock is recursive, so a trylock on this thread would succeed even while it is
      // held. std::launch::async forces a second thread, and get() waits for its verdict before
      // the event is recorded. A lock that was obtained is released by the same thread, as a
      // recursive mutex requires.
      bool other_got = std::async (std::launch::async, [m] {
                         gboolean got = g_rec_mutex_trylock (m);
                         if (got)
                           g_rec_mutex_unlock (m);
                         return (bool) got;
                       }).get ();
      r->stream_lock_held = !other_got;
    }
    {
      std::lock_guard<std::mutex> g (r->lock);
      r->events.push_back (KRV_EVENT_TYPE (event));
      r->last_event_src = KRV_EVENT_SRC (event);
    }
    krv_event_unref (event);
    return TRUE;
  }
};

/* A linked, active source and sink pair; the sink records what it gets. */
class Flow : public krvtest::Test {
 protected:
  // The element-private pointer and the callbacks are installed before the pads are activated, so
  // no callback can run without its Received. The references taken with krv_object_ref_sink are
  // the ones TearDown gives back.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    g_frees = 0;
    src = TemplatePad ("src", KRV_PAD_SRC);
    sink = TemplatePad ("sink", KRV_PAD_SINK, SinkCaps ());
    krv_object_ref_sink (src);
    krv_object_ref_sink (sink);
    krv_pad_set_element_private (sink, &rec);
    krv_pad_set_chain_function (sink, Received::Chain);
    krv_pad_set_event_function (sink, Received::Event);
    ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
    ASSERT_TRUE (krv_pad_set_active (src, TRUE));
    ASSERT_TRUE (krv_pad_set_active (sink, TRUE));
  }
  void TearDown () override
  {
    // Both pads are stopped before their references go. rec is a member and is destroyed only
    // after TearDown, so it outlives any callback made from here.
    krv_pad_set_active (src, FALSE);
    krv_pad_set_active (sink, FALSE);
    g_object_unref (src);
    g_object_unref (sink);
    krvtest::Test::TearDown ();
  }
  // Called from SetUp and not from a constructor, so an override in a derived fixture takes effect
  // and decides the caps of the sink's template.
  virtual const char *SinkCaps () { return "ANY"; }
  KrvPad *src = nullptr;
  KrvPad *sink = nullptr;
  Received rec;
};

/* ---- flow names ---- */

TEST (FlowReturn, NamesAndQuarks)
{
  // The values are plain ints because some, such as -7 and -50, are not named flow returns. Custom
  // values share one name per side: 100, 101 and 102 all give "custom-success", and -100 and -101
  // both give "custom-error".
  struct Case {
    int ret;
    const char *name;
  } cases[] = {
    {102, "custom-success"}, {101, "custom-success"}, {100, "custom-success"},
    {1, "resend"},           {0, "ok"},               {-1, "not-linked"},
    {-2, "wrong-state"},     {-3, "unexpected"},      {-4, "not-negotiated"},
    {-5, "error"},           {-6, "not-supported"},   {-100, "custom-error"},
    {-101, "custom-error"},  {-7, "unknown"},         {-50, "unknown"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.ret);
    EXPECT_STREQ (krv_flow_get_name ((KrvFlowReturn) c.ret), c.name);
    GQuark q = krv_flow_to_quark ((KrvFlowReturn) c.ret);
    // 0 is GLib's "no quark" value, so an unknown return has no quark string to compare, although
    // its name is still the text "unknown".
    if (std::string (c.name) == "unknown") {
      EXPECT_EQ (q, 0u);
    } else {
      EXPECT_STREQ (g_quark_to_string (q), c.name);
    }
  }
  // The reference keeps the enum class loaded while its values are looked up. Here the custom
  // values are told apart: 101 has the nick "custom-success-1", while krv_flow_get_name gives
  // "custom-success" for it.
  GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (KRV_TYPE_FLOW_RETURN));
  EXPECT_STREQ (g_enum_get_value (klass, 101)->value_nick, "custom-success-1");
  EXPECT_STREQ (g_enum_get_value (klass, -102)->value_nick, "custom-error-2");
  EXPECT_STREQ (g_enum_get_value (klass, -4)->value_nick, "not-negotiated");
  g_type_class_unref (klass);
}

/* ---- activation ---- */

using Activation = krvtest::Test;

// Refuses whatever the second argument says, so it would turn down a deactivation as well as an
// activation.
gboolean
refuse_activate (KrvPad *, gboolean)
{
  return FALSE;
}

TEST_F (Activation, PadsFlushUntilActivatedAndAfterDeactivation)
{
  KrvPad *pad = krv_pad_new ("p", KRV_PAD_SRC);
  krv_object_ref_sink (pad);
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (pad));
  EXPECT_FALSE (krv_pad_is_active (pad));
  EXPECT_TRUE (krv_pad_set_active (pad, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (pad), KRV_ACTIVATE_PUSH);
  EXPECT_FALSE (KRV_PAD_IS_FLUSHING (pad));
  // Asking for the state the pad is already in succeeds; the second deactivation below does the
  // same.
  EXPECT_TRUE (krv_pad_set_active (pad, TRUE));
  EXPECT_TRUE (krv_pad_set_active (pad, FALSE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (pad), KRV_ACTIVATE_NONE);
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (pad));
  EXPECT_TRUE (krv_pad_set_active (pad, FALSE));

  /* a refusing activate-push function leaves the pad as it was, flushing */
  krv_pad_set_activatepush_function (pad, refuse_activate);
  EXPECT_FALSE (krv_pad_set_active (pad, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (pad), KRV_ACTIVATE_NONE);
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (pad));
  g_object_unref (pad);
}

// Copies the request into the buffer, length as size and offset as offset, so a caller can see
// that both arrived unchanged. A pull of 16 at 7 gives size 16 and offset 7.
KrvFlowReturn
fill_range (KrvPad *, guint64 offset, guint length, KrvBuffer **buf)
{
  *buf = krv_buffer_new_and_alloc (length);
  KRV_BUFFER_OFFSET (*buf) = offset;
  return KRV_FLOW_OK;
}

TEST_F (Activation, PullModeActivatesThePeerFirst)
{
  KrvPad *src = TemplatePad ("src", KRV_PAD_SRC);
  krvtest::Ref<KrvPad> hold_src (src);
  KrvPad *sink = TemplatePad ("sink", KRV_PAD_SINK);
  krv_object_ref_sink (src);
  krv_object_ref_sink (sink);

  // Pull activation has to go through the peer, so without one it fails before any mode is set.
  EXPECT_FALSE (krv_pad_activate_pull (sink, TRUE)); /* unlinked */
  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  EXPECT_FALSE (krv_pad_check_pull_range (sink));

  /* the peer has no getrange function: nothing changes on the sink pad */
  EXPECT_FALSE (krv_pad_activate_pull (sink, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (sink), KRV_ACTIVATE_NONE);
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (sink));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (src), KRV_ACTIVATE_NONE);

  // This function is the only thing that changes between the refusal above and the success below,
  // so it alone turns krv_pad_check_pull_range from FALSE to TRUE.
  krv_pad_set_getrange_function (src, fill_range);
  EXPECT_TRUE (krv_pad_check_pull_range (sink));
  EXPECT_TRUE (krv_pad_activate_pull (sink, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (sink), KRV_ACTIVATE_PULL);
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (src), KRV_ACTIVATE_PULL);

  KrvBuffer *buf = nullptr;
  EXPECT_EQ (krv_pad_pull_range (sink, 7, 16, &buf), KRV_FLOW_OK);
  ASSERT_NE (buf, nullptr);
  EXPECT_EQ (KRV_BUFFER_SIZE (buf), 16u);
  EXPECT_EQ (KRV_BUFFER_OFFSET (buf), 7u);
  krv_buffer_unref (buf);

  /* switching to push passes through none, also for the peer */
  EXPECT_TRUE (krv_pad_activate_push (sink, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (sink), KRV_ACTIVATE_PUSH);
  // The peer leaves pull mode but is not put into push mode: push activation of a sink pad does
  // not activate the source pad behind it.
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (src), KRV_ACTIVATE_NONE);
  EXPECT_TRUE (krv_pad_set_active (sink, FALSE));
  g_object_unref (sink);
}

/* ---- push ---- */

TEST_F (Flow, PushDeliversInOrderAndForwardsTheChainResult)
{
  for (guint i = 1; i <= 3; i++)
    EXPECT_EQ (krv_pad_push (src, counted_buffer (i)), KRV_FLOW_OK);
  // The chain function still takes the fourth buffer and only its answer changes. So sizes gets a
  // 4 and g_frees reaches 4, while the pusher sees the error unaltered.
  rec.ret = KRV_FLOW_CUSTOM_ERROR;
  EXPECT_EQ (krv_pad_push (src, counted_buffer (4)), KRV_FLOW_CUSTOM_ERROR);
  EXPECT_EQ (rec.sizes, (std::vector<guint>{1, 2, 3, 4}));
  EXPECT_EQ (g_frees, 4);
}

TEST_F (Flow, PushFailsOnUnlinkedOrFlushingPeers)
{
  // src stays active throughout, so the results come from the other side: first a linked peer that
  // is flushing, then no peer at all. Both buffers are released by the push, hence g_frees is 2.
  krv_pad_set_active (sink, FALSE);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_WRONG_STATE);
  ASSERT_TRUE (krv_pad_unlink (src, sink));
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_NOT_LINKED);
  EXPECT_EQ (g_frees, 2);
  EXPECT_EQ (krv_pad_push (sink, counted_buffer ()), KRV_FLOW_ERROR);
  ExpectCheck ("krv_pad_push", "KRV_PAD_IS_SRC (pad)");
  EXPECT_EQ (g_frees, 3); /* a refused push still takes the buffer */
}

TEST_F (Flow, CapsOnBuffersConfigureBothPads)
{
  KrvCaps *c = krv_caps_from_string ("a/b, v=(int)1");
  KrvBuffer *buf = counted_buffer ();
  krv_buffer_set_caps (buf, c);
  EXPECT_EQ (krv_pad_push (src, buf), KRV_FLOW_OK);
  // The comparison is by pointer: both pads hold the very caps object that was on the buffer, not
  // an equal copy.
  EXPECT_EQ (KRV_PAD_CAPS (src), c);
  EXPECT_EQ (KRV_PAD_CAPS (sink), c);
  /* unchanged caps and buffers without caps take the direct path */
  KrvBuffer *again = counted_buffer ();
  krv_buffer_set_caps (again, c);
  EXPECT_EQ (krv_pad_push (src, again), KRV_FLOW_OK);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (rec.chained, 3);
  krv_caps_unref (c);
}

// Narrows the sink's template to one media type, so that caps outside it can be refused; the "ANY"
// of the base fixture would accept them.
class AudioSink : public Flow {
  const char *SinkCaps () override { return "audio/x-raw"; }
};

TEST_F (AudioSink, CapsOutsideTheSinkTemplateAreNotNegotiated)
{
  KrvCaps *c = krv_caps_from_string ("video/x-raw");
  KrvBuffer *buf = counted_buffer ();
  krv_buffer_set_caps (buf, c);
  // The refusal comes before the chain function: nothing is chained and the sink's caps stay
  // unset, yet the buffer is released like any other that was pushed.
  EXPECT_EQ (krv_pad_push (src, buf), KRV_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ (rec.chained, 0);
  EXPECT_EQ (g_frees, 1);
  EXPECT_EQ (KRV_PAD_CAPS (sink), nullptr);
  krv_caps_unref (c);
}

// Each inner vector becomes one group, and an empty one gives an empty group. The list takes over
// the counted buffers, and the push that receives the list takes over the list, so callers unref
// nothing.
KrvBufferList *
make_list (std::vector<std::vector<guint>> groups)
{
  KrvBufferList *list = krv_buffer_list_new ();
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  for (const auto &group : groups) {
    krv_buffer_list_iterator_add_group (it);
    for (guint size : group)
      krv_buffer_list_iterator_add (it, counted_buffer (size));
  }
  krv_buffer_list_iterator_free (it);
  return list;
}

TEST_F (Flow, ListsWithoutAChainListFunctionArriveAsMergedGroups)
{
  // Each group becomes one buffer: 2 + 3 gives 5, the empty group gives a buffer of size 0, and
  // the last gives 1. Empty groups are therefore not skipped.
  EXPECT_EQ (krv_pad_push_list (src, make_list ({{2, 3}, {}, {1}})), KRV_FLOW_OK);
  EXPECT_EQ (rec.sizes, (std::vector<guint>{5, 0, 1}));
  rec.sizes.clear ();
  EXPECT_EQ (krv_pad_push_list (src, krv_buffer_list_new ()), KRV_FLOW_OK);
  // Even a list without groups reaches the chain function once, as an empty buffer.
  EXPECT_EQ (rec.sizes, (std::vector<guint>{0}));
  // Only the three buffers made by make_list count, of sizes 2, 3 and 1. A buffer made by merging
  // does not carry counting_free.
  EXPECT_EQ (g_frees, 3);

  krv_pad_set_chain_list_function (sink, Received::ChainList);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ (krv_pad_push_list (src, make_list ({{1}, {1}})), KRV_FLOW_OK);
  EXPECT_EQ (rec.lists, 3);
  // Three lists of two buffers add 6 to the 3 from before.
  EXPECT_EQ (g_frees, 9);
}

TEST_F (Flow, ASinkWithoutChainFunctionPostsAnError)
{
  // The pad needs a parent with a bus, because the error is posted through the element and its
  // debug text names the pad as "e:k". The fixture's sink has neither.
  KrvElement *e = NewSunkBare ("e");
  krvtest::Ref<KrvElement> hold_e (e);
  KrvBus *bus = krv_bus_new ();
  krvtest::Ref<KrvBus> hold_bus (bus);
  krv_element_set_bus (e, bus);
  KrvPad *k = TemplatePad ("k", KRV_PAD_SINK);
  ASSERT_TRUE (krv_element_add_pad (e, k));
  krv_pad_set_active (k, TRUE);
  // src can have one peer only, so the fixture's sink makes room for k.
  ASSERT_TRUE (krv_pad_unlink (src, sink));
  ASSERT_EQ (krv_pad_link (src, k), KRV_PAD_LINK_OK);

  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_NOT_SUPPORTED);
  EXPECT_EQ (g_frees, 1);
  KrvMessage *m = krv_bus_pop_filtered (bus, KRV_MESSAGE_ERROR);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  GError *err = nullptr;
  gchar *debug = nullptr;
  krv_message_parse_error (m, &err, &debug);
  EXPECT_EQ (err->domain, KRV_CORE_ERROR);
  EXPECT_EQ (err->code, KRV_CORE_ERROR_PAD);
  EXPECT_NE (std::string (debug).find ("push on pad e:k but it has no chainfunction"),
             std::string::npos)
    << debug;
  // Both the error and the debug string belong to the caller after parsing.
  g_error_free (err);
  g_free (debug);
  hold_m.reset ();

  krv_pad_set_active (k, FALSE);
  krv_pad_unlink (src, k);
  krv_element_set_bus (e, NULL);
}

/* ---- probes ---- */

struct Probe {
  // Atomic because Cb runs on whichever thread pushes or pulls. Returning TRUE lets the item go
  // on, returning FALSE stops it there.
  std::atomic<int> seen{0};
  std::atomic<bool> pass{true};
  static gboolean Cb (KrvPad *, KrvMiniObject *, Probe *p)
  {
    p->seen++;
    return p->pass;
  }
};

TEST_F (Flow, BufferProbesSeeDataAfterTheCacheIsFilledAndMayDropIt)
{
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK); /* fills the cache */
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);

  Probe probe;
  gulong id = krv_pad_add_buffer_probe (src, G_CALLBACK (Probe::Cb), &probe);
  ASSERT_NE (id, 0u);
  // The count of installed buffer probes is what the push path has to notice. The two pushes above
  // have filled the cache, so a push that trusted the cache alone would leave seen at 0.
  EXPECT_EQ (KRV_PAD_DO_BUFFER_SIGNALS (src), 1);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (probe.seen, 1);
  EXPECT_EQ (rec.chained, 3);

  probe.pass = false;
  // A dropped buffer is still a success for the pusher: seen rises to 2 while chained stays at 3.
  // Event probes and pull probes report a refusal to the caller instead.
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (probe.seen, 2);
  EXPECT_EQ (rec.chained, 3);
  krv_pad_remove_buffer_probe (src, id);
  EXPECT_EQ (KRV_PAD_DO_BUFFER_SIGNALS (src), 0);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (probe.seen, 2);
  EXPECT_EQ (rec.chained, 4);

  /* the sink pad's probes run in the chain */
  id = krv_pad_add_buffer_probe (sink, G_CALLBACK (Probe::Cb), &probe);
  // pass is still false from above, so the sink's probe drops this one: seen becomes 3 and chained
  // stays at 4.
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (probe.seen, 3);
  EXPECT_EQ (rec.chained, 4);
  krv_pad_remove_buffer_probe (sink, id);
  // Four buffers were chained and two were dropped by probes, and each of the six was released
  // once.
  EXPECT_EQ (g_frees, 6);

  EXPECT_EQ (krv_pad_add_buffer_probe (src, NULL, NULL), 0u);
  ExpectCheck ("krv_pad_add_buffer_probe_full", "handler != NULL");
  // 0 is what a failed add returns, so it can never name an installed probe.
  krv_pad_remove_buffer_probe (src, 0);
  ExpectCheck ("krv_pad_remove_buffer_probe", "handler_id > 0");
}

TEST_F (Flow, RemovingAnUnknownProbeKeepsTheCounts)
{
  Probe probe;
  gulong id = krv_pad_add_data_probe (src, G_CALLBACK (Probe::Cb), &probe);
  krv_pad_remove_data_probe (src, id);
  /* the same id twice, and one never handed out, of each kind */
  for (guint unknown : {(guint) id, 99999u}) {
    // The data probe remover works on both counts, the other two on one each. Removing the real
    // probe brought both to 0, so a decrement without a handler behind it would leave them
    // negative, and a later probe would then not be noticed.
    krv_pad_remove_data_probe (src, unknown);
    ExpectWarning ("has no handler with id");
    krv_pad_remove_buffer_probe (src, unknown);
    ExpectWarning ("has no handler with id");
    krv_pad_remove_event_probe (src, unknown);
    ExpectWarning ("has no handler with id");
  }
  EXPECT_EQ (KRV_PAD_DO_BUFFER_SIGNALS (src), 0);
  EXPECT_EQ (KRV_PAD_DO_EVENT_SIGNALS (src), 0);
  /* a push after that still takes the direct path and reaches the peer */
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_EQ (rec.chained, 1);
  EXPECT_EQ (probe.seen, 0);
}

TEST_F (Flow, DataProbesCountForBothKindsAndEventProbesMayRefuse)
{
  Probe probe;
  gulong id = krv_pad_add_data_probe (src, G_CALLBACK (Probe::Cb), &probe);
  EXPECT_EQ (KRV_PAD_DO_BUFFER_SIGNALS (src), 1);
  EXPECT_EQ (KRV_PAD_DO_EVENT_SIGNALS (src), 1);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
  EXPECT_TRUE (krv_pad_push_event (src, krv_event_new_eos ()));
  // The same callback ran once for the buffer and once for the event.
  EXPECT_EQ (probe.seen, 2);
  krv_pad_remove_data_probe (src, id);
  EXPECT_EQ (KRV_PAD_DO_EVENT_SIGNALS (src), 0);

  Probe refuse;
  refuse.pass = false;
  id = krv_pad_add_event_probe (src, G_CALLBACK (Probe::Cb), &refuse);
  // A refused event makes the push return FALSE and never reaches the sink, so the list below
  // holds only the EOS that was sent before.
  EXPECT_FALSE (krv_pad_push_event (src, krv_event_new_eos ()));
  EXPECT_EQ (refuse.seen, 1);
  krv_pad_remove_event_probe (src, id);
  std::lock_guard<std::mutex> g (rec.lock);
  EXPECT_EQ (rec.events, (std::vector<KrvEventType>{KRV_EVENT_EOS}));
}

TEST_F (Flow, APullProbeRefusalIsUnexpected)
{
  // SetUp activated both pads in push mode. They are stopped first so that the pull activation
  // starts from no mode.
  krv_pad_set_active (src, FALSE);
  krv_pad_set_active (sink, FALSE);
  krv_pad_set_getrange_function (src, fill_range);
  ASSERT_TRUE (krv_pad_activate_pull (sink, TRUE));
  Probe probe;
  probe.pass = false;
  gulong id = krv_pad_add_buffer_probe (sink, G_CALLBACK (Probe::Cb), &probe);
  KrvBuffer *buf = nullptr;
  // The peer does produce a buffer, but after a refusal the caller must not get it, so buf stays
  // null. OK would be misleading here because the caller expects data, hence a result of its own.
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 4, &buf), KRV_FLOW_UNEXPECTED);
  EXPECT_EQ (buf, nullptr);
  krv_pad_remove_buffer_probe (sink, id);
  id = krv_pad_add_buffer_probe (src, G_CALLBACK (Probe::Cb), &probe);
  // Called on the source pad directly, so only that pad's probe is involved. The sink's probe is
  // already gone, and seen reaches 2 with one refusal from each side.
  EXPECT_EQ (krv_pad_get_range (src, 0, 4, &buf), KRV_FLOW_UNEXPECTED);
  EXPECT_EQ (probe.seen, 2);
  krv_pad_remove_buffer_probe (src, id);
}

/* ---- pull ---- */

using Pull = krvtest::Test;

TEST_F (Pull, FailuresOfThePullPath)
{
  KrvPad *src = TemplatePad ("src", KRV_PAD_SRC);
  krvtest::Ref<KrvPad> hold_src (src);
  KrvPad *sink = TemplatePad ("sink", KRV_PAD_SINK);
  krv_object_ref_sink (src);
  krv_object_ref_sink (sink);
  KrvBuffer *buf = nullptr;
  // Each step below removes one obstacle and so exposes the next: no peer, then a flushing peer,
  // then a peer without a getrange function.
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 1, &buf), KRV_FLOW_NOT_LINKED);
  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 1, &buf), KRV_FLOW_WRONG_STATE); /* src flushing */
  // Clears only the flag and gives the pad no activation mode. Neither pad is ever activated in
  // this test, so the pull that succeeds below depends on the peer's flushing flag and not on its
  // mode.
  KRV_PAD_UNSET_FLUSHING (src);
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 1, &buf), KRV_FLOW_NOT_SUPPORTED);
  EXPECT_EQ (buf, nullptr);
  krv_pad_set_getrange_function (src, fill_range);
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 1, &buf), KRV_FLOW_OK);
  krv_buffer_unref (buf);
  g_object_unref (sink);
}

KrvFlowReturn
ok_without_buffer (KrvPad *, guint64, guint, KrvBuffer **buffer)
{
  *buffer = NULL;
  return KRV_FLOW_OK;
}

TEST_F (Pull, AGetrangeFunctionReturningOkWithoutABufferIsAFlowError)
{
  KrvElement *elem = NewSunkBare ("lazy");
  krvtest::Ref<KrvElement> hold_elem (elem);
  KrvPad *src = TemplatePad ("src", KRV_PAD_SRC);
  KrvPad *sink = TemplatePad ("sink", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_sink (sink);
  krv_object_ref_sink (sink);
  ASSERT_TRUE (krv_element_add_pad (elem, src));
  krv_pad_set_getrange_function (src, ok_without_buffer);
  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  ASSERT_TRUE (krv_pad_activate_pull (sink, TRUE));

  // buf starts out pointing at a real buffer, so a null afterwards must have been written by the
  // call. The call does not release what was there before, so stale keeps the pointer for the
  // unref at the end.
  KrvBuffer *buf = counted_buffer ();
  KrvBuffer *const stale = buf;
  EXPECT_EQ (krv_pad_get_range (src, 0, 4, &buf), KRV_FLOW_ERROR);
  ExpectCritical ("lazy:src");
  EXPECT_EQ (buf, nullptr);
  // The complaint names the source pad in this case too: the pull was made on the sink, but it was
  // the source's function that returned OK with nothing.
  EXPECT_EQ (krv_pad_pull_range (sink, 0, 4, &buf), KRV_FLOW_ERROR);
  ExpectCritical ("lazy:src");
  EXPECT_EQ (buf, nullptr);
  krv_buffer_unref (stale);

  krv_pad_activate_pull (sink, FALSE);
}

/* ---- allocation ---- */

KrvFlowReturn
small_alloc (KrvPad *, guint64, gint, KrvCaps *caps, KrvBuffer **buf)
{
  *buf = krv_buffer_new_and_alloc (1);
  krv_buffer_set_caps (*buf, caps);
  return KRV_FLOW_OK;
}

TEST_F (Flow, AllocationFallsBackToAPlainBuffer)
{
  KrvCaps *c = krv_caps_from_string ("a/b, v=(int)3");
  krvtest::CapsRef hold_c (c);
  KrvBuffer *buf = nullptr;
  ASSERT_EQ (krv_pad_alloc_buffer (src, 99, 64, c, &buf), KRV_FLOW_OK);
  EXPECT_EQ (KRV_BUFFER_SIZE (buf), 64u);
  EXPECT_EQ (KRV_BUFFER_OFFSET (buf), 99u);
  EXPECT_EQ (KRV_BUFFER_CAPS (buf), c);
  // Setting the pad's caps is the job of krv_pad_alloc_buffer_and_set_caps, which does so below.
  EXPECT_EQ (KRV_PAD_CAPS (src), nullptr); /* the plain variant leaves the pad alone */
  krv_buffer_unref (buf);

  krv_pad_set_bufferalloc_function (sink, small_alloc);
  ASSERT_EQ (krv_pad_alloc_buffer_and_set_caps (src, 5, 32, c, &buf), KRV_FLOW_OK);
  // small_alloc answers OK with 1 byte for a request of 32. The result is checked against the
  // request, so the caller can rely on getting at least the size it asked for.
  EXPECT_EQ (KRV_BUFFER_SIZE (buf), 32u); /* too small: replaced */
  EXPECT_EQ (KRV_PAD_CAPS (src), c);
  krv_buffer_unref (buf);

  krv_pad_set_active (sink, FALSE);
  EXPECT_EQ (krv_pad_alloc_buffer (src, 0, 1, c, &buf), KRV_FLOW_WRONG_STATE);
  // buf still pointed at the buffer released above, so a failing allocation has to overwrite it
  // with null.
  EXPECT_EQ (buf, nullptr);
  krv_pad_unlink (src, sink);
  EXPECT_EQ (krv_pad_alloc_buffer (src, 0, 1, c, &buf), KRV_FLOW_NOT_LINKED);
  EXPECT_EQ (krv_pad_alloc_buffer (src, 0, -1, c, &buf), KRV_FLOW_ERROR);
  ExpectCheck ("krv_pad_alloc_buffer", "size >= 0");
}

/* ---- events ---- */

TEST_F (Flow, FlushingEventsAndTheirEffects)
{
  EXPECT_TRUE (krv_pad_send_event (sink, krv_event_new_flush_start ()));
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (sink));
  // The pad is already flushing, so the second flush-start is refused and not passed to the event
  // function.
  EXPECT_FALSE (krv_pad_send_event (sink, krv_event_new_flush_start ()));
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_WRONG_STATE);
  EXPECT_FALSE (krv_pad_send_event (sink, krv_event_new_eos ())); /* discarded */
  EXPECT_TRUE (krv_pad_send_event (sink, krv_event_new_flush_stop ()));
  EXPECT_FALSE (KRV_PAD_IS_FLUSHING (sink));
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);

  /* an inactive pad stays flushing, but the event still arrives */
  krv_pad_set_active (sink, FALSE);
  EXPECT_TRUE (krv_pad_send_event (sink, krv_event_new_flush_stop ()));
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (sink));
  std::lock_guard<std::mutex> g (rec.lock);
  // Five events were sent but three arrived: the second flush-start and the EOS were turned away
  // while the pad was flushing. The last flush-stop is the one sent to the inactive pad.
  EXPECT_EQ (rec.events, (std::vector<KrvEventType>{KRV_EVENT_FLUSH_START, KRV_EVENT_FLUSH_STOP,
                                                    KRV_EVENT_FLUSH_STOP}));
}

TEST_F (Flow, SerialisedEventsRunUnderTheStreamLockAndGetASource)
{
  rec.check_stream_lock = true;
  KrvEvent *ev = krv_event_new_custom (KRV_EVENT_CUSTOM_DOWNSTREAM, krv_structure_empty_new ("x"));
  EXPECT_TRUE (krv_pad_push_event (src, ev));
  EXPECT_TRUE (rec.stream_lock_held);
  // The event was created without a source; pushing it fills in the pad it was pushed from.
  EXPECT_EQ (rec.last_event_src, KRV_OBJECT (src));

  // Preset to the opposite of what is expected, so a false below proves that the event function
  // ran and found the lock free.
  rec.stream_lock_held = true;
  EXPECT_TRUE (krv_pad_push_event (
    src, krv_event_new_custom (KRV_EVENT_CUSTOM_DOWNSTREAM_OOB, krv_structure_empty_new ("y"))));
  EXPECT_FALSE (rec.stream_lock_held);
}

TEST_F (Flow, EventsInTheWrongDirectionAreRefused)
{
  // An upstream event cannot enter at a sink pad, nor a downstream one such as EOS at a source
  // pad. Both are stopped before the pad's event function, so nothing is recorded.
  EXPECT_FALSE (krv_pad_send_event (
    sink, krv_event_new_custom (KRV_EVENT_CUSTOM_UPSTREAM, krv_structure_empty_new ("u"))));
  ExpectWarning ("sending custom-upstream event in wrong direction");
  EXPECT_FALSE (krv_pad_send_event (src, krv_event_new_eos ()));
  ExpectWarning ("in wrong direction");
  std::lock_guard<std::mutex> g (rec.lock);
  EXPECT_TRUE (rec.events.empty ());
}

TEST_F (Flow, DefaultEventHandlingWithoutInternalLinks)
{
  // These pads have no parent element, so there is nowhere to forward to. The EOS still counts as
  // handled at the sink, whereas the upstream event at the source does not.
  EXPECT_TRUE (krv_pad_event_default (sink, krv_event_new_eos ()));
  EXPECT_FALSE (krv_pad_event_default (
    src, krv_event_new_custom (KRV_EVENT_CUSTOM_UPSTREAM, krv_structure_empty_new ("u"))));
  ASSERT_TRUE (krv_pad_unlink (src, sink));
  EXPECT_FALSE (krv_pad_push_event (src, krv_event_new_eos ()));
}

/* ---- queries and internal links through an element ---- */

gboolean
answer_query (KrvPad *, KrvQuery *query)
{
  krv_query_set_position (query, KRV_FORMAT_BYTES, 42);
  return TRUE;
}

TEST_F (Flow, QueriesAndEventsTravelThroughInternalLinks)
{
  /* e has sink pad k and source pad s; s is linked to this fixture's sink */
  KrvElement *e = NewSunkBare ("e");
  krvtest::Ref<KrvElement> hold_e (e);
  KrvPad *k = TemplatePad ("k", KRV_PAD_SINK);
  KrvPad *s = TemplatePad ("s", KRV_PAD_SRC);
  ASSERT_TRUE (krv_element_add_pad (e, k));
  ASSERT_TRUE (krv_element_add_pad (e, s));
  ASSERT_TRUE (krv_pad_unlink (src, sink));
  ASSERT_EQ (krv_pad_link (s, sink), KRV_PAD_LINK_OK);
  krv_pad_set_query_function (sink, answer_query);
  // Events forwarded by k leave through s, so s must not be flushing. k stays inactive because its
  // default handlers are called directly.
  krv_pad_set_active (s, TRUE);

  // The internal links of a pad are the pads of the other direction on the same element, here just
  // s. Only the list is freed, since the pads in it come without references.
  GList *links = krv_pad_get_internal_links (k);
  ASSERT_EQ (g_list_length (links), 1u);
  EXPECT_EQ (links->data, s);
  g_list_free (links);

  KrvQuery *q = krv_query_new_position (KRV_FORMAT_BYTES);
  // k has no query function of its own, so the default one goes over the internal link to s and on
  // to its peer, this fixture's sink, where answer_query fills in 42.
  EXPECT_TRUE (krv_pad_query (k, q));
  KrvFormat fmt;
  gint64 pos = 0;
  krv_query_parse_position (q, &fmt, &pos);
  EXPECT_EQ (pos, 42);
  EXPECT_FALSE (krv_pad_peer_query (k, q)); /* k has no peer */
  EXPECT_TRUE (krv_pad_peer_query (s, q));
  krv_query_unref (q);

  /* the default event function of k pushes out of s */
  EXPECT_TRUE (krv_pad_event_default (k, krv_event_new_eos ()));
  {
    std::lock_guard<std::mutex> g (rec.lock);
    EXPECT_EQ (rec.events, (std::vector<KrvEventType>{KRV_EVENT_EOS}));
  }

  krv_pad_set_active (s, FALSE);
  krv_pad_unlink (s, sink);
}

TEST_F (Flow, QueriesWithoutAnswer)
{
  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  EXPECT_FALSE (krv_pad_query (src, q));     /* no internal links without an element */
  EXPECT_FALSE (krv_pad_peer_query (src, q)); /* the default on the peer, likewise */
  // With no query function at all the peer cannot even run the default one, and the query fails in
  // the same way.
  krv_pad_set_query_function (sink, NULL);
  EXPECT_FALSE (krv_pad_peer_query (src, q));
  krv_query_unref (q);
}

/* ---- blocking ---- */

struct BlockLog {
  std::mutex lock;
  std::vector<std::pair<bool, bool>> calls; /* (blocked, on streaming thread) */
  // Set by the pushing thread before it pushes. Where a test leaves it unset, it equals no running
  // thread, and the second half of each entry is false.
  std::thread::id streaming;
  static void Cb (KrvPad *, gboolean blocked, gpointer data)
  {
    BlockLog *b = static_cast<BlockLog *> (data);
    std::lock_guard<std::mutex> g (b->lock);
    b->calls.push_back ({(bool) blocked, std::this_thread::get_id () == b->streaming});
  }
  size_t Count ()
  {
    std::lock_guard<std::mutex> g (lock);
    return calls.size ();
  }
};

TEST_F (Flow, AsyncBlocksCallBackOnTheStreamingThread)
{
  BlockLog log;
  ASSERT_TRUE (krv_pad_set_blocked_async (src, TRUE, BlockLog::Cb, &log));
  // The pad is already blocked, so there is no change to make, and FALSE tells the caller so.
  EXPECT_FALSE (krv_pad_set_blocked_async (src, TRUE, BlockLog::Cb, &log));
  EXPECT_TRUE (krv_pad_is_blocked (src));

  auto pusher = std::async (std::launch::async, [&] {
    log.streaming = std::this_thread::get_id ();
    return krv_pad_push (src, counted_buffer ());
  });
  // "Blocked" says that a block was requested, "blocking" that a stream has actually been stopped
  // by it. By then the callback has run once and the buffer is held inside the push, neither
  // chained nor dropped.
  ASSERT_TRUE (krvtest::Eventually ([&] { return krv_pad_is_blocking (src); }));
  EXPECT_EQ (log.Count (), 1u);
  EXPECT_EQ (rec.chained, 0);

  // This only lifts the block. The second callback comes from the pushing thread as it wakes,
  // which is why both entries below are marked as being on the streaming thread.
  ASSERT_TRUE (krv_pad_set_blocked_async (src, FALSE, BlockLog::Cb, &log));
  ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready);
  EXPECT_EQ (pusher.get (), KRV_FLOW_OK);
  EXPECT_EQ (rec.chained, 1);
  std::lock_guard<std::mutex> g (log.lock);
  EXPECT_EQ (log.calls, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
}

TEST_F (Flow, SyncBlockReturnsOnceTheStreamIsHeld)
{
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  auto pusher = std::async (std::launch::async, [&] {
    while (!stop) {
      EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
      pushed++;
    }
  });
  // The stream must be running first, since the blocking call returns only when a stream has
  // arrived at the block.
  ASSERT_TRUE (krvtest::Eventually ([&] { return pushed > 0; }));
  // Runs on its own thread so that the wait for it can have a bound.
  auto blocker = std::async (std::launch::async, [&] { return krv_pad_set_blocked (src, TRUE); });
  ASSERT_EQ (blocker.wait_for (kWait), std::future_status::ready);
  EXPECT_TRUE (blocker.get ());
  EXPECT_TRUE (krv_pad_is_blocking (src));
  int before = rec.chained;
  std::this_thread::sleep_for (20ms);
  EXPECT_EQ (rec.chained, before);

  // Set before the unblock, so that the pusher leaves its loop once the held buffer has gone
  // through. That push returns OK and is counted like the others, so all three counters agree at
  // the end.
  stop = true;
  auto unblocker = std::async (std::launch::async, [&] { return krv_pad_set_blocked (src, FALSE); });
  ASSERT_EQ (unblocker.wait_for (kWait), std::future_status::ready);
  EXPECT_TRUE (unblocker.get ());
  ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready);
  EXPECT_EQ (g_frees, pushed);
  EXPECT_EQ (rec.chained, pushed);
}

TEST_F (Flow, DeactivationAndFlushStartWakeABlockedStream)
{
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE (round);
    BlockLog log;
    // Changes nothing in the first round; in the second it undoes the deactivation from the first.
    ASSERT_TRUE (krv_pad_set_active (src, TRUE));
    ASSERT_TRUE (krv_pad_set_blocked_async (src, TRUE, BlockLog::Cb, &log));
    auto pusher = std::async (std::launch::async, [&] { return krv_pad_push (src, counted_buffer ()); });
    ASSERT_TRUE (krvtest::Eventually ([&] { return krv_pad_is_blocking (src); }));
    if (round == 0) {
      EXPECT_TRUE (krv_pad_set_active (src, FALSE));
    } else {
      // The flush-start must get past the very block that holds the buffer, otherwise nothing
      // would wake the stream.
      EXPECT_TRUE (krv_pad_push_event (src, krv_event_new_flush_start ()));
    }
    ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready);
    // The woken push gives up its buffer and does not deliver it: over both rounds two are freed
    // and none is chained.
    EXPECT_EQ (pusher.get (), KRV_FLOW_WRONG_STATE);
    // Neither deactivation nor flushing lifts the block itself, so it has to be removed here. No
    // acknowledgement is wanted, hence no callback.
    ASSERT_TRUE (krv_pad_set_blocked_async (src, FALSE, NULL, NULL));
    if (round == 1) {
      EXPECT_TRUE (krv_pad_push_event (src, krv_event_new_flush_stop ()));
    }
  }
  EXPECT_EQ (g_frees, 2);
  EXPECT_EQ (rec.chained, 0);
}

TEST_F (Flow, UnblockingWithoutAWaitingStreamReturnsAtOnce)
{
  BlockLog log;
  ASSERT_TRUE (krv_pad_set_blocked_async (src, TRUE, BlockLog::Cb, &log));
  /* no streaming thread ever reached the block: nobody is there to acknowledge */
  auto unblocker = std::async (std::launch::async, [&] { return krv_pad_set_blocked (src, FALSE); });
  ASSERT_EQ (unblocker.wait_for (kWait), std::future_status::ready);
  EXPECT_TRUE (unblocker.get ());
  EXPECT_FALSE (krv_pad_is_blocked (src));
  // Neither callback ran, because callbacks are made by a stream that meets the block and none
  // did.
  EXPECT_EQ (log.Count (), 0u);
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);
}

/* Counts the pad log lines of streams going to sleep in a block. */
struct BlockWaits {
  std::atomic<int> waits{0};
  static void Func (KrvDebugCategory *cat, KrvDebugLevel, const gchar *, const gchar *, gint,
                    GObject *, KrvDebugMessage *message, gpointer data)
  {
    // The count hangs on the wording of this log message in the pad code: if the text changes
    // there, it has to change here too.
    if (cat == KRV_CAT_PADS &&
        strstr (krv_debug_message_get (message), "Waiting to be unblocked") != NULL)
      static_cast<BlockWaits *> (data)->waits++;
  }
};

TEST_F (Flow, TwoStreamsInOneSyncBlockSleepUntilUnblocked)
{
  BlockWaits log;
  gboolean was_active = krv_debug_is_active ();
  // The debug system is global. The default output is taken out so that the pad messages go only
  // to the counter, and all of it is put back further down.
  krv_debug_remove_log_function (krv_debug_log_default);
  krv_debug_add_log_function (BlockWaits::Func, &log);
  krv_debug_set_active (TRUE);
  krv_debug_category_set_threshold (KRV_CAT_PADS, KRV_LEVEL_DEBUG);

  // With no stream running, this call keeps waiting until one of the two below reaches the block.
  auto blocker = std::async (std::launch::async, [&] { return krv_pad_set_blocked (src, TRUE); });
  /* both streams must find the block in place, or one simply passes */
  ASSERT_TRUE (krvtest::Eventually ([&] {
    KRV_OBJECT_LOCK (src);
    bool blocked = KRV_PAD_IS_BLOCKED (src);
    KRV_OBJECT_UNLOCK (src);
    return blocked;
  }));
  /* a streaming thread and an application thread sending an event */
  auto pusher = std::async (std::launch::async, [&] { return krv_pad_push (src, counted_buffer ()); });
  auto eventer = std::async (std::launch::async, [&] { return krv_pad_push_event (src, krv_event_new_eos ()); });
  // Kept in a variable and asserted only later, so that a failure cannot leave the streams blocked
  // or the debug settings changed for the following tests.
  bool both = krvtest::Eventually ([&] { return log.waits >= 2; });
  // Time for unwanted wakeups to show. Streams that kept waking each other would log again on
  // going back to sleep and push the count above 2.
  std::this_thread::sleep_for (50ms);
  int waits = log.waits;

  auto unblocker = std::async (std::launch::async, [&] { return krv_pad_set_blocked (src, FALSE); });
  bool unblocked = unblocker.wait_for (kWait) == std::future_status::ready;
  krv_debug_category_reset_threshold (KRV_CAT_PADS);
  krv_debug_remove_log_function (BlockWaits::Func);
  krv_debug_add_log_function (krv_debug_log_default, NULL);
  krv_debug_set_active (was_active);

  ASSERT_TRUE (both);
  /* each stream went to sleep once; they did not keep waking each other */
  EXPECT_EQ (waits, 2);
  ASSERT_TRUE (unblocked);
  EXPECT_TRUE (unblocker.get ());
  ASSERT_EQ (blocker.wait_for (kWait), std::future_status::ready);
  EXPECT_TRUE (blocker.get ());
  ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready);
  EXPECT_EQ (pusher.get (), KRV_FLOW_OK);
  ASSERT_EQ (eventer.wait_for (kWait), std::future_status::ready);
  EXPECT_TRUE (eventer.get ());
  // Only the buffer counts here; the event went through the event function.
  EXPECT_EQ (rec.chained, 1);
}

/* ---- tasks ---- */

struct Loop {
  std::atomic<int> iterations{0};
  static void Func (gpointer data)
  {
    static_cast<Loop *> (data)->iterations++;
    // Keeps the task from spinning while the test thread polls the counter.
    std::this_thread::sleep_for (1ms);
  }
};

TEST_F (Flow, TasksRunUnderTheStreamLockAndPostStreamStatus)
{
  KrvElement *e = NewSunkBare ("e");
  krvtest::Ref<KrvElement> hold_e (e);
  KrvBus *bus = krv_bus_new ();
  krvtest::Ref<KrvBus> hold_bus (bus);
  krv_element_set_bus (e, bus);
  KrvPad *s = TemplatePad ("s", KRV_PAD_SRC);
  ASSERT_TRUE (krv_element_add_pad (e, s));

  Loop loop;
  ASSERT_TRUE (krv_pad_start_task (s, Loop::Func, &loop));
  ASSERT_TRUE (krvtest::Eventually ([&] { return loop.iterations > 2; }));
  ASSERT_TRUE (krv_pad_pause_task (s));
  // Read straight after the pause, so pausing must have waited for a running iteration. If it had
  // not, the count could still rise during the sleep below.
  int paused_at = loop.iterations;
  std::this_thread::sleep_for (20ms);
  EXPECT_EQ (loop.iterations, paused_at);
  EXPECT_TRUE (krv_pad_stop_task (s));
  EXPECT_EQ (KRV_PAD_TASK (s), nullptr);
  // Stopping a pad that no longer has a task succeeds as well.
  EXPECT_TRUE (krv_pad_stop_task (s));

  std::vector<KrvStreamStatusType> types;
  std::string task_name;
  // Popping does not wait for messages. That is enough, because stopping has waited for the task's
  // thread to finish and its messages are already on the bus. The pause adds none, so three are
  // expected.
  while (KrvMessage *m = krv_bus_pop_filtered (bus, KRV_MESSAGE_STREAM_STATUS)) {
    KrvStreamStatusType type;
    KrvElement *owner = nullptr;
    krv_message_parse_stream_status (m, &type, &owner);
    EXPECT_EQ (owner, e);
    EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (s));
    const GValue *v = krv_message_get_stream_status_object (m);
    ASSERT_NE (v, nullptr);
    if (type == KRV_STREAM_STATUS_TYPE_ENTER)
      task_name = KRV_OBJECT_NAME (g_value_get_object (v));
    types.push_back (type);
    krv_message_unref (m);
  }
  EXPECT_EQ (types, (std::vector<KrvStreamStatusType>{KRV_STREAM_STATUS_TYPE_CREATE,
                                                      KRV_STREAM_STATUS_TYPE_ENTER,
                                                      KRV_STREAM_STATUS_TYPE_LEAVE}));
  EXPECT_EQ (task_name, "e:s");

  krv_element_set_bus (e, NULL);
}

TEST_F (Flow, EndOfStreamPausesTheTask)
{
  Loop loop;
  ASSERT_TRUE (krv_pad_start_task (sink, Loop::Func, &loop));
  ASSERT_TRUE (krvtest::Eventually ([&] { return loop.iterations > 0; }));
  /* the sink's own default event function */
  EXPECT_TRUE (krv_pad_event_default (sink, krv_event_new_eos ()));
  EXPECT_EQ (krv_task_get_state (KRV_PAD_TASK (sink)), KRV_TASK_PAUSED);
  // loop lives on this stack and is used by the task's thread, so the task has to be stopped
  // before the test returns.
  EXPECT_TRUE (krv_pad_stop_task (sink));
}

/* ---- the push cache ---- */

TEST_F (Flow, AnEstablishedPushTakesNoObjectLock)
{
  ASSERT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK); /* fills the cache */

  // held tells the test that both object locks are taken, release tells the holder to let them go.
  // One thread does the locking and the unlocking.
  std::promise<void> held, release;
  auto holder = std::async (std::launch::async, [&] {
    KRV_OBJECT_LOCK (src);
    KRV_OBJECT_LOCK (sink);
    held.set_value ();
    release.get_future ().wait ();
    KRV_OBJECT_UNLOCK (sink);
    KRV_OBJECT_UNLOCK (src);
  });
  held.get_future ().wait ();
  auto pusher = std::async (std::launch::async, [&] {
    KrvFlowReturn r = KRV_FLOW_OK;
    for (int i = 0; i < 100 && r == KRV_FLOW_OK; i++)
      r = krv_pad_push (src, counted_buffer ());
    return r;
  });
  // The outcome is stored, and the locks are released, before it is asserted. Otherwise a failure
  // would leave the futures' destructors waiting for threads that can never finish.
  bool done = pusher.wait_for (kWait) == std::future_status::ready;
  release.set_value ();
  holder.wait ();
  ASSERT_TRUE (done) << "push waited for an object lock";
  EXPECT_EQ (pusher.get (), KRV_FLOW_OK);
  // One push filled the cache and 100 followed while both locks were held.
  EXPECT_EQ (rec.chained, 101);
}

// The second argument is the source pad. Pushing on it from here sends a buffer through a link
// that is about to be undone, which gives the push path a chance to remember this peer.
KrvPadLinkReturn
push_then_refuse (KrvPad *, KrvPad *peer)
{
  /* the peers are set while a link function runs: this push reaches us */
  EXPECT_EQ (krv_pad_push (peer, counted_buffer ()), KRV_FLOW_OK);
  return KRV_PAD_LINK_REFUSED;
}

TEST_F (Flow, ARefusedLinkLeavesNoCachedPeer)
{
  ASSERT_TRUE (krv_pad_unlink (src, sink));
  KrvPad *other = TemplatePad ("other", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_other (other);
  krv_object_ref_sink (other);
  Received orec;
  krv_pad_set_element_private (other, &orec);
  krv_pad_set_chain_function (other, Received::Chain);
  krv_pad_set_link_function (other, push_then_refuse);
  ASSERT_TRUE (krv_pad_set_active (other, TRUE));

  EXPECT_EQ (krv_pad_link (src, other), KRV_PAD_LINK_REFUSED);
  EXPECT_EQ (orec.chained, 1);
  // A peer left in the cache would receive this buffer and chained would become 2. The refusal has
  // to clear it along with the link.
  EXPECT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_NOT_LINKED);
  EXPECT_EQ (orec.chained, 1);
  EXPECT_EQ (g_frees, 2);

  krv_pad_set_active (other, FALSE);
}

/* The push cache holds a reference to the peer; when that is the last one, the
 * peer goes away as the cache is invalidated, which must not happen under the
 * pad locks its disposal takes again. */
TEST (PushCache, DroppingTheLastPeerReferenceFromTheCacheDoesNotDeadlock)
{
  KrvPad *src = TemplatePad ("src", KRV_PAD_SRC);
  krvtest::Ref<KrvPad> hold_src (src);
  KrvPad *sink = TemplatePad ("sink", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_sink (sink);
  krv_object_ref_sink (src);
  krv_object_ref_sink (sink);
  Received rec;
  krv_pad_set_element_private (sink, &rec);
  krv_pad_set_chain_function (sink, Received::Chain);
  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  krv_pad_set_active (src, TRUE);
  krv_pad_set_active (sink, TRUE);
  // This push is what gives the cache its reference to the sink.
  ASSERT_EQ (krv_pad_push (src, counted_buffer ()), KRV_FLOW_OK);

  // Lets the test see whether the sink was disposed without keeping it alive.
  GWeakRef weak;
  g_weak_ref_init (&weak, sink);
  // Gives up the test's own reference. From here on the one in the cache is all that holds the
  // sink.
  hold_sink.reset ();
  // Deactivating src invalidates the cache and so disposes of the sink in the middle of the call.
  // It runs on a second thread so that a deadlock shows as a timeout.
  auto deactivate = std::async (std::launch::async, [&] { return krv_pad_set_active (src, FALSE); });
  ASSERT_EQ (deactivate.wait_for (kWait), std::future_status::ready) << "deadlocked";
  EXPECT_TRUE (deactivate.get ());
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (src), nullptr); /* the disposed peer unlinked itself */
  g_weak_ref_clear (&weak);
}

/* A streaming thread whose chain function takes a while retakes the stream lock
 * at once for the next buffer; threads that need the lock in between to flush or
 * deactivate the pad must still get it every time. */
KrvFlowReturn
busy_chain (KrvPad *, KrvBuffer *buf)
{
  // Monotonic time is in microseconds, so each buffer takes about 0.2 ms. The loop burns the time
  // instead of sleeping, so the thread stays on the processor and is quick to take the lock again.
  gint64 until = g_get_monotonic_time () + 200;
  while (g_get_monotonic_time () < until) {
  }
  krv_buffer_unref (buf);
  return KRV_FLOW_OK;
}

TEST_F (Flow, FlushingAndDeactivatingGetThroughAStreamThatNeverPauses)
{
  krv_pad_set_chain_function (sink, busy_chain);
  std::atomic<bool> stop{false};
  auto pusher = std::async (std::launch::async, [&] {
    // The result is ignored because pushes rightly fail while the sink is flushing or inactive.
    while (!stop)
      krv_pad_push (src, counted_buffer ());
  });
  constexpr int kOps = 50;
  auto bound = std::chrono::steady_clock::now () + 60s;
  int ops = 0;
  // Even turns toggle activation and odd turns flush, 25 of each. The clock is checked between
  // operations, so slow progress ends the loop early and shows as ops below kOps.
  for (; ops < kOps && std::chrono::steady_clock::now () < bound; ops++) {
    if (ops % 2) {
      krv_pad_send_event (sink, krv_event_new_flush_start ());
      krv_pad_send_event (sink, krv_event_new_flush_stop ());
    } else {
      krv_pad_set_active (sink, FALSE);
      krv_pad_set_active (sink, TRUE);
    }
  }
  stop = true;
  ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready);
  EXPECT_EQ (ops, kOps) << "the flushing thread starved while the other pushed";
}

/* ---- everything at once ---- */

TEST_F (Flow, PushingWhileAnotherThreadRewiresTheLink)
{
  krv_pad_set_chain_list_function (sink, Received::ChainList);
  std::atomic<bool> stop{false};
  std::atomic<int> made{0}, bad{0};
  auto pusher = std::async (std::launch::async, [&] {
    int i = 0;
    while (!stop) {
      KrvFlowReturn r;
      // Every eighth turn, starting with the first, pushes a list of three buffers. Eight turns
      // therefore make 3 + 7 = 10.
      if (i++ % 8 == 0) {
        r = krv_pad_push_list (src, make_list ({{1, 1}, {1}}));
        // Added whatever the push returned, since a failed push releases its buffers too. It is
        // added after the push, so made matches g_frees only once the pusher has ended.
        made += 3;
      } else {
        r = krv_pad_push (src, counted_buffer ());
        made++;
      }
      // The three results that rewiring can rightly cause: delivered, caught between unlink and
      // link, or caught while flushing or inactive.
      if (r != KRV_FLOW_OK && r != KRV_FLOW_NOT_LINKED && r != KRV_FLOW_WRONG_STATE)
        bad++;
    }
  });

  Probe probe;
  BlockLog log;
  // A fixed seed gives the same order of operations in every run, though the threads still
  // interleave differently.
  std::mt19937 rng (1234);
  // a fixed amount of rewiring, however slow the machine; a thread that cannot
  // get at the pads while the other streams shows as the bound running out
  constexpr int kOps = 400;
  auto bound = std::chrono::steady_clock::now () + 120s;
  int ops = 0;
  for (; ops < kOps && std::chrono::steady_clock::now () < bound; ops++) {
    switch (rng () % 7) {
      case 0:
        if (krv_pad_unlink (src, sink)) {
          // Only this thread changes the link, so linking again after a successful unlink has to
          // work.
          EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
        }
        break;
      case 1:
        // The block is lifted within the same turn. The random pause decides whether the pusher
        // has already run into it, so both kinds of unblocking come up.
        if (krv_pad_set_blocked_async (src, TRUE, BlockLog::Cb, &log)) {
          std::this_thread::sleep_for (std::chrono::microseconds (rng () % 200));
          krv_pad_set_blocked_async (src, FALSE, BlockLog::Cb, &log);
        }
        break;
      case 2: {
        KrvPad *p = rng () % 2 ? src : sink;
        // The probe lets everything pass and is removed in the same turn, so probes never add up.
        // What is exercised is the push path switching while a stream runs.
        gulong id = krv_pad_add_buffer_probe (p, G_CALLBACK (Probe::Cb), &probe);
        std::this_thread::sleep_for (std::chrono::microseconds (rng () % 200));
        krv_pad_remove_buffer_probe (p, id);
        break;
      }
      case 3:
        krv_pad_set_active (sink, FALSE);
        krv_pad_set_active (sink, TRUE);
        break;
      case 4:
        // Flushes the sink alone, whereas the next case sends the same pair through src and so
        // flushes both pads.
        krv_pad_send_event (sink, krv_event_new_flush_start ());
        krv_pad_send_event (sink, krv_event_new_flush_stop ());
        break;
      case 5:
        krv_pad_push_event (src, krv_event_new_flush_start ());
        krv_pad_push_event (src, krv_event_new_flush_stop ());
        break;
      case 6:
        std::this_thread::sleep_for (std::chrono::microseconds (rng () % 100));
        break;
    }
  }
  stop = true;
  // A pusher asleep in a block cannot see stop, so any block is lifted before waiting for it. If
  // there is none, the call changes nothing.
  krv_pad_set_blocked_async (src, FALSE, NULL, NULL);
  ASSERT_EQ (pusher.wait_for (kWait), std::future_status::ready) << "the pusher got stuck";
  EXPECT_EQ (bad, 0);
  EXPECT_EQ (ops, kOps) << "rewiring starved while the other thread pushed";
  // Compared after the pusher has ended, when no buffer is under way any more.
  EXPECT_EQ (g_frees, made) << "buffers leaked or freed twice";
}

}  // namespace
