/* Ghost and proxy pads: forwarding through the pair, targets and retargeting,
 * activation, caps propagation, templates and disposal. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

/* What reached one pad, kept in the pad's element_private. */
struct Rec {
  // Guards the two lists, which a streaming thread may append to. The tests read them without it,
  // once the pushing they look at has ended.
  std::mutex lock;
  std::vector<guint64> offsets;
  std::vector<std::string> events;
  gint64 answer = -1; /* position answered to queries */
  // This and the next counter are raised without the lock, so they suit calls made from one thread
  // at a time.
  int pulls = 0;
  int allocs = 0;
};

// Works for pads made by rec_pad, which stores the record there. The pad gets a bare pointer to a
// record living in the test or fixture, so the record has to outlast the pad's use; tests declare
// it before the pad's holder for that reason.
Rec *
rec_of (KrvPad *pad)
{
  return static_cast<Rec *> (krv_pad_get_element_private (pad));
}

// The chain function owns the buffer it is given, so it reads the offset first and then drops the
// reference. Returning without the unref would leak each buffer pushed.
KrvFlowReturn
rec_chain (KrvPad *pad, KrvBuffer *buffer)
{
  Rec *r = rec_of (pad);
  {
    std::lock_guard<std::mutex> g (r->lock);
    r->offsets.push_back (KRV_BUFFER_OFFSET (buffer));
  }
  krv_buffer_unref (buffer);
  return KRV_FLOW_OK;
}

gboolean
rec_event (KrvPad *pad, KrvEvent *event)
{
  Rec *r = rec_of (pad);
  {
    std::lock_guard<std::mutex> g (r->lock);
    r->events.push_back (KRV_EVENT_TYPE_NAME (event));
  }
  // The handler owns the event, just as the chain function owns its buffer.
  krv_event_unref (event);
  return TRUE;
}

gboolean
rec_query (KrvPad *pad, KrvQuery *query)
{
  // Anything but a position query counts as unanswered. The position itself is a per-record
  // number, so a test can tell from the reply which pad gave it.
  if (KRV_QUERY_TYPE (query) != KRV_QUERY_POSITION)
    return FALSE;
  krv_query_set_position (query, KRV_FORMAT_DEFAULT, rec_of (pad)->answer);
  return TRUE;
}

KrvFlowReturn
rec_getrange (KrvPad *pad, guint64 offset, guint length, KrvBuffer **buffer)
{
  rec_of (pad)->pulls++;
  *buffer = krv_buffer_new_and_alloc (length);
  // Echoes the requested offset, so the puller can check that its arguments came through the pair
  // unchanged.
  KRV_BUFFER_OFFSET (*buffer) = offset;
  return KRV_FLOW_OK;
}

KrvFlowReturn
rec_bufferalloc (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps, KrvBuffer **buf)
{
  rec_of (pad)->allocs++;
  *buf = krv_buffer_new_and_alloc (size);
  KRV_BUFFER_OFFSET (*buf) = offset + 1000; /* marks where it was made */
  krv_buffer_set_caps (*buf, caps);
  return KRV_FLOW_OK;
}

KrvPadTemplate *
templ (const char *name, KrvPadDirection dir, const char *caps)
{
  return krv_pad_template_new (name, dir, KRV_PAD_ALWAYS, krv_caps_from_string (caps));
}

/* A sunk pad from an ANY template that records what reaches it. */
KrvPad *
rec_pad (const char *name, KrvPadDirection dir, Rec *rec, const char *caps = "ANY")
{
  // The template just serves to create the pad, so the local reference is dropped as soon as the
  // pad exists.
  KrvPadTemplate *t = templ (dir == KRV_PAD_SRC ? "src" : "sink", dir, caps);
  KrvPad *pad = krv_pad_new_from_template (t, name);
  g_object_unref (t);
  // Turns the floating reference into one the caller owns. The later checks for a reference count
  // of 1 rest on this: anything above it is a reference some other object still holds.
  krv_object_ref_sink (pad);
  krv_pad_set_element_private (pad, rec);
  krv_pad_set_event_function (pad, rec_event);
  krv_pad_set_query_function (pad, rec_query);
  // Data is pushed into sink pads, so they get the chain and allocation functions; source pads are
  // pulled from, so they get getrange.
  if (dir == KRV_PAD_SINK) {
    krv_pad_set_chain_function (pad, rec_chain);
    krv_pad_set_bufferalloc_function (pad, rec_bufferalloc);
  } else {
    krv_pad_set_getrange_function (pad, rec_getrange);
  }
  return pad;
}

// The offset serves as the buffer's identity: the tests tell from the recorded offsets which
// buffers arrived, where and in what order.
KrvBuffer *
buffer_at (guint64 offset)
{
  KrvBuffer *b = krv_buffer_new ();
  KRV_BUFFER_OFFSET (b) = offset;
  return b;
}

KrvEvent *
custom (KrvEventType type)
{
  return krv_event_new_custom (type, krv_structure_empty_new ("x"));
}

// Sends a position query through the given function and returns the answer, or -2 if there was
// none. A fresh record answers -1, so the two cases cannot be mixed up. The query is parsed just
// when it was answered, and the flag is written on every call.
gint64
ask_position (gboolean (*query_fn) (KrvPad *, KrvQuery *), KrvPad *pad, gboolean *answered)
{
  KrvQuery *q = krv_query_new_position (KRV_FORMAT_DEFAULT);
  gint64 cur = -2;
  *answered = query_fn (pad, q);
  if (*answered)
    krv_query_parse_position (q, NULL, &cur);
  krv_query_unref (q);
  return cur;
}

// Expects exactly one internal link: one item, then the end of the walk. It works from either half
// of the pair, giving the internal pad for a ghost pad and the ghost pad for its internal pad. The
// result is a borrowed pointer, good for as long as the pair lives.
KrvPad *
internal_of (KrvPad *gpad)
{
  /* the internal pad is the one item of the ghost pad's internal links */
  KrvIterator *it = krv_pad_iterate_internal_links (gpad);
  EXPECT_NE (it, nullptr);
  gpointer item = NULL;
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  gpointer more = NULL;
  EXPECT_EQ (krv_iterator_next (it, &more), KRV_ITERATOR_DONE);
  krv_iterator_free (it);
  g_object_unref (item); /* the ghost pad keeps it */
  return KRV_PAD_CAST (item);
}

// Gives back the reference at once, so that looking at the target does not disturb the reference
// counts the tests check. The result is NULL without a target, and is meant for comparing, not for
// keeping.
KrvPad *
target_of (KrvPad *gpad)
{
  KrvPad *t = krv_ghost_pad_get_target (KRV_GHOST_PAD (gpad));
  if (t)
    g_object_unref (t);
  return t;
}

// Goes through the pads in the order listed. Callers name the receiving end first, so that a pad
// is ready before anything upstream can push into it.
void
activate (std::initializer_list<KrvPad *> pads)
{
  for (KrvPad *p : pads)
    EXPECT_TRUE (krv_pad_set_active (p, TRUE)) << KRV_OBJECT_NAME (p);
}

void
deactivate (std::initializer_list<KrvPad *> pads)
{
  for (KrvPad *p : pads)
    EXPECT_TRUE (krv_pad_set_active (p, FALSE)) << KRV_OBJECT_NAME (p);
}

/* ---- the pair ---- */

using GhostPad = krvtest::Test;

TEST_F (GhostPad, NewBuildsTheInternalPairAndLinksTheTarget)
{
  Rec rt;
  KrvPad *target = rec_pad ("inner", KRV_PAD_SINK, &rt);
  krvtest::Ref<KrvPad> hold_target (target);
  KrvPad *gpad = krv_ghost_pad_new ("sink", target);
  krvtest::Ref<KrvPad> hold_gpad (gpad);
  ASSERT_NE (gpad, nullptr);
  krv_object_ref_sink (gpad);

  EXPECT_TRUE (KRV_IS_GHOST_PAD (gpad));
  EXPECT_STREQ (KRV_OBJECT_NAME (gpad), "sink");
  EXPECT_EQ (KRV_PAD_DIRECTION (gpad), KRV_PAD_SINK);
  EXPECT_EQ (target_of (gpad), target);

  KrvPad *internal = internal_of (gpad);
  EXPECT_TRUE (KRV_IS_PROXY_PAD (internal));
  EXPECT_FALSE (KRV_IS_GHOST_PAD (internal));
  // The internal pad faces the opposite way: the ghost pad takes data in as a sink, and its
  // internal half hands that data on as a source.
  EXPECT_EQ (KRV_PAD_DIRECTION (internal), KRV_PAD_SRC);
  EXPECT_EQ (KRV_OBJECT_PARENT (internal), KRV_OBJECT_CAST (gpad));
  EXPECT_FALSE (KRV_PAD_IS_FLUSHING (internal));
  // The target is linked to the internal pad, not to the ghost pad itself, whose own peer is free
  // for the outside link.
  EXPECT_EQ (KRV_PAD_PEER (target), internal);
  EXPECT_EQ (KRV_PAD_PEER (internal), target);
  /* the internal pad's own internal link leads back out */
  EXPECT_EQ (internal_of (internal), gpad);
  EXPECT_EQ (KRV_PAD_PEER (gpad), nullptr);

}

/* outer src → sink ghost pad → inner sink */
class SinkGhost : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    outer = rec_pad ("outer", KRV_PAD_SRC, &ro);
    inner = rec_pad ("inner", KRV_PAD_SINK, &ri);
    // Different answers show which end replied to a query: 11 is the outer pad, 22 the inner one.
    ro.answer = 11;
    ri.answer = 22;
    gpad = krv_ghost_pad_new ("gsink", inner);
    ASSERT_NE (gpad, nullptr);
    krv_object_ref_sink (gpad);
    internal = internal_of (gpad);
    ASSERT_EQ (krv_pad_link (outer, gpad), KRV_PAD_LINK_OK);
    activate ({inner, gpad, outer});
  }
  void TearDown () override
  {
    // Stops the pushing end first, then the pair, then the receiver, the reverse of the order in
    // SetUp.
    deactivate ({outer, gpad, inner});
    // The ghost pad goes while it may still be linked on both sides. It has to undo those links
    // itself and leave each neighbour with just the fixture's own reference.
    g_object_unref (gpad);
    EXPECT_EQ (KRV_PAD_PEER (outer), nullptr);
    EXPECT_EQ (KRV_PAD_PEER (inner), nullptr);
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (outer), 1);
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);
    g_object_unref (outer);
    g_object_unref (inner);
    krvtest::Test::TearDown ();
  }
  Rec ro, ri;
  // The internal pad is borrowed from the ghost pad and is not released here; the other three are
  // references the fixture owns.
  KrvPad *outer = nullptr, *inner = nullptr, *gpad = nullptr, *internal = nullptr;
};

TEST_F (SinkGhost, DataEventsAndQueriesReachTheTargetAndComeBack)
{
  EXPECT_TRUE (krv_pad_is_active (internal));
  EXPECT_EQ (KRV_PAD_PEER (outer), gpad);

  for (guint64 i = 0; i < 3; i++)
    EXPECT_EQ (krv_pad_push (outer, buffer_at (i)), KRV_FLOW_OK);
  // Buffers 3 and 4 travel as a list, each in a group of its own. The inner pad has a chain
  // function and none for lists, so they are expected there as single buffers, following 0 to 2.
  KrvBufferList *list = krv_buffer_list_new ();
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  for (guint64 i = 3; i < 5; i++) {
    krv_buffer_list_iterator_add_group (it);
    krv_buffer_list_iterator_add (it, buffer_at (i));
  }
  krv_buffer_list_iterator_free (it);
  EXPECT_EQ (krv_pad_push_list (outer, list), KRV_FLOW_OK);
  EXPECT_EQ (ri.offsets, (std::vector<guint64>{0, 1, 2, 3, 4}));

  /* downstream events travel in, upstream events travel out */
  EXPECT_TRUE (krv_pad_push_event (outer, custom (KRV_EVENT_CUSTOM_DOWNSTREAM)));
  EXPECT_TRUE (krv_pad_push_event (outer, krv_event_new_eos ()));
  EXPECT_EQ (ri.events, (std::vector<std::string>{"custom-downstream", "eos"}));
  EXPECT_TRUE (krv_pad_push_event (inner, custom (KRV_EVENT_CUSTOM_UPSTREAM)));
  EXPECT_EQ (ro.events, (std::vector<std::string>{"custom-upstream"}));

  /* each side's queries are answered by the pad on the other side */
  gboolean answered = FALSE;
  // The peer of the outer pad is the ghost pad, which has no answer of its own; 22 shows that the
  // query went through the internal pad to the inner one. The query below takes the opposite way
  // and brings back 11.
  EXPECT_EQ (ask_position (krv_pad_peer_query, outer, &answered), 22);
  EXPECT_TRUE (answered);
  EXPECT_EQ (ask_position (krv_pad_peer_query, inner, &answered), 11);
  EXPECT_TRUE (answered);

  /* allocation is served by the target */
  KrvBuffer *buf = NULL;
  EXPECT_EQ (krv_pad_alloc_buffer (outer, 5, 16, NULL, &buf), KRV_FLOW_OK);
  ASSERT_NE (buf, nullptr);
  // The request named offset 5 and the inner pad's allocation function adds 1000, so 1005 proves
  // where the buffer was made.
  EXPECT_EQ (KRV_BUFFER_OFFSET (buf), 1005u);
  EXPECT_EQ (ri.allocs, 1);
  krv_buffer_unref (buf);
  ExpectNoWarnings ();
}

TEST_F (SinkGhost, CapsAreTheTargetsAndSetCapsReachesIt)
{
  KrvCaps *c = krv_caps_from_string ("audio/x-raw, rate=(int)44100");
  KrvBuffer *b = buffer_at (0);
  krv_buffer_set_caps (b, c);
  EXPECT_EQ (krv_pad_push (outer, b), KRV_FLOW_OK);
  // Compares pointers: both pads must hold the very caps object the buffer carried, not an equal
  // copy.
  EXPECT_EQ (KRV_PAD_CAPS (gpad), c);
  EXPECT_EQ (KRV_PAD_CAPS (inner), c);
  krv_caps_unref (c);

  /* accept-caps asks the target */
  KrvCaps *video = krv_caps_from_string ("video/x-raw");
  // Accepts one media type by name, so the refusal of video below can be put down to the inner
  // pad's function.
  krv_pad_set_acceptcaps_function (inner, [] (KrvPad *, KrvCaps *caps) -> gboolean {
    return krv_structure_has_name (krv_caps_get_structure (caps, 0), "audio/x-raw");
  });
  EXPECT_FALSE (krv_pad_accept_caps (gpad, video));
  krv_caps_unref (video);
}

TEST_F (SinkGhost, RetargetingWhileLinkedMovesTheFlowWithoutALossOfTarget)
{
  Rec r2;
  KrvPad *inner2 = rec_pad ("inner2", KRV_PAD_SINK, &r2);
  // The new target has to be active before the switch, or the first buffer after it would be
  // refused.
  activate ({inner2});
  EXPECT_EQ (krv_pad_push (outer, buffer_at (1)), KRV_FLOW_OK);

  /* signal handlers may look at the ghost pad while it retargets */
  struct Seen {
    KrvPad *gpad;
    std::vector<KrvPad *> targets;
  } seen{gpad, {}};
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  auto look = +[] (KrvPad *, KrvPad *, Seen *s) { s->targets.push_back (target_of (s->gpad)); };
  gulong h1 = g_signal_connect (inner, "unlinked", G_CALLBACK (look), &seen);
  gulong h2 = g_signal_connect (inner2, "linked", G_CALLBACK (look), &seen);

  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), inner2));
  // When the old link is undone the ghost pad still names the old target, and when the new link is
  // made it already names the new one. A handler running in between must not find NULL.
  EXPECT_EQ (seen.targets, (std::vector<KrvPad *>{inner, inner2}));
  g_signal_handler_disconnect (inner, h1);
  g_signal_handler_disconnect (inner2, h2);

  EXPECT_EQ (target_of (gpad), inner2);
  EXPECT_EQ (KRV_PAD_PEER (inner), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (inner2), internal);
  EXPECT_EQ (KRV_PAD_PEER (outer), gpad); /* the outside link is untouched */
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);

  EXPECT_EQ (krv_pad_push (outer, buffer_at (2)), KRV_FLOW_OK);
  EXPECT_EQ (ri.offsets, (std::vector<guint64>{1}));
  // Offset 1 went to the first target and 2 to the second, so the switch neither repeats nor
  // redirects an earlier buffer.
  EXPECT_EQ (r2.offsets, (std::vector<guint64>{2}));
  gboolean answered = FALSE;
  r2.answer = 33;
  EXPECT_EQ (ask_position (krv_pad_peer_query, outer, &answered), 33);
  // The upstream way follows the switch too: the new target's query still comes out at the outer
  // pad.
  EXPECT_EQ (ask_position (krv_pad_peer_query, inner2, &answered), 11);

  /* back to the first, so the fixture's teardown finds it linked */
  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), inner));
  EXPECT_EQ (KRV_PAD_PEER (inner2), nullptr);
  // Stopped before it is released; with the ghost pad moved back, the test's reference must be the
  // last one.
  deactivate ({inner2});
  krvtest::ExpectFinalized (inner2);
  ExpectNoWarnings ();
}

TEST_F (SinkGhost, UnlinkingTheTargetDirectlyClearsTheGhostPadsTarget)
{
  // Goes round the ghost pad's own call for setting a target, so it has to notice the unlink by
  // itself and drop both its record of the target and the reference.
  EXPECT_TRUE (krv_pad_unlink (internal, inner));
  EXPECT_EQ (target_of (gpad), nullptr);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);

  /* without a target the data has nowhere to go */
  EXPECT_EQ (krv_pad_push (outer, buffer_at (0)), KRV_FLOW_NOT_LINKED);
  // Starts as TRUE, so the FALSE checked below must come from the query.
  gboolean answered = TRUE;
  ask_position (krv_pad_peer_query, outer, &answered);
  EXPECT_FALSE (answered);

  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), inner));
  EXPECT_EQ (krv_pad_push (outer, buffer_at (1)), KRV_FLOW_OK);
  // Buffer 0, pushed while there was no target, was not kept for later: after the relink just
  // buffer 1 arrives.
  EXPECT_EQ (ri.offsets, (std::vector<guint64>{1}));
}

TEST_F (SinkGhost, UnlinkingTheOutsidePeerClearsTheInternalTarget)
{
  EXPECT_TRUE (krv_pad_unlink (outer, gpad));
  // With the outside link gone, a query from the inner pad gets no further than the pair.
  gboolean answered = TRUE;
  ask_position (krv_pad_peer_query, inner, &answered);
  EXPECT_FALSE (answered);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (outer), 1);
  // The two links are independent: losing the outside peer leaves the target in place, and linking
  // again restores the upstream way without setting the target anew.
  EXPECT_EQ (target_of (gpad), inner);

  EXPECT_EQ (krv_pad_link (outer, gpad), KRV_PAD_LINK_OK);
  EXPECT_EQ (ask_position (krv_pad_peer_query, inner, &answered), 11);
}

TEST_F (SinkGhost, RefusedTargetsLeaveTheCurrentOneLinked)
{
  Rec rs;
  KrvPad *src = rec_pad ("wrongdir", KRV_PAD_SRC, &rs);
  // A source pad cannot stand behind a sink ghost pad. This is an ordinary refusal that returns
  // FALSE without a warning, unlike the two misuses below, which fail a checked precondition.
  EXPECT_FALSE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), src));
  ExpectNoWarnings ();

  KrvPad *self = gpad;
  EXPECT_FALSE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), self));
  ExpectCheck ("krv_ghost_pad_set_target", "KRV_PAD_CAST (gpad) != newtarget");
  // The pair's own pads cannot be its target, since the ghost pad would then lead back into
  // itself.
  EXPECT_FALSE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), internal));
  ExpectCheck ("krv_ghost_pad_set_target", "newtarget != KRV_PROXY_PAD_INTERNAL (gpad)");

  // All three refusals come before the old link is touched, so the next buffer still reaches the
  // inner pad.
  EXPECT_EQ (target_of (gpad), inner);
  EXPECT_EQ (KRV_PAD_PEER (inner), internal);
  EXPECT_EQ (krv_pad_push (outer, buffer_at (7)), KRV_FLOW_OK);
  EXPECT_EQ (ri.offsets, (std::vector<guint64>{7}));
  g_object_unref (src);
}

TEST_F (SinkGhost, ATargetThatCannotBeLinkedLeavesNoTarget)
{
  Rec r2, r3;
  KrvPad *busy = rec_pad ("busy", KRV_PAD_SINK, &r2);
  krvtest::Ref<KrvPad> hold_busy (busy);
  KrvPad *other = rec_pad ("other", KRV_PAD_SRC, &r3);
  krvtest::Ref<KrvPad> hold_other (other);
  ASSERT_EQ (krv_pad_link (other, busy), KRV_PAD_LINK_OK);

  // This pad faces the right way, so it is not refused up front as a wrong direction is. The old
  // target is let go first, then linking fails because the pad already has a peer, and the ghost
  // pad ends up with no target at all. A caller cannot count on the old one after a FALSE here.
  EXPECT_FALSE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), busy));
  EXPECT_EQ (target_of (gpad), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (inner), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (busy), other);
  // The failed attempt must not keep a reference to the pad, nor disturb the link it already had.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (busy), 1);

  EXPECT_TRUE (krv_pad_unlink (other, busy));
  hold_busy.reset ();
  hold_other.reset ();
  // The ghost pad stays usable after the failure and can take its former target back.
  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), inner));
  ExpectNoWarnings ();
}

TEST_F (SinkGhost, ActivationOfEitherPadOfThePairMovesBoth)
{
  deactivate ({gpad});
  EXPECT_FALSE (krv_pad_is_active (gpad));
  EXPECT_FALSE (krv_pad_is_active (internal));

  EXPECT_TRUE (krv_pad_set_active (gpad, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (gpad), KRV_ACTIVATE_PUSH);
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (internal), KRV_ACTIVATE_PUSH);

  // Stopping the internal half has to stop the outward half as well. The outer pad remains active,
  // so the push below fails because of the ghost pad's state.
  EXPECT_TRUE (krv_pad_set_active (internal, FALSE));
  EXPECT_FALSE (krv_pad_is_active (gpad));
  EXPECT_FALSE (krv_pad_is_active (internal));
  EXPECT_EQ (krv_pad_push (outer, buffer_at (0)), KRV_FLOW_WRONG_STATE);

  // The same in the other direction: starting the internal half wakes the ghost pad.
  EXPECT_TRUE (krv_pad_activate_push (internal, TRUE));
  EXPECT_TRUE (krv_pad_is_active (gpad));
  EXPECT_EQ (krv_pad_push (outer, buffer_at (1)), KRV_FLOW_OK);
  ExpectNoWarnings ();
}

/* The streaming thread keeps pushing while the application retargets: every buffer
 * that was accepted arrived at exactly one of the two targets. */
TEST_F (SinkGhost, PushingWhileRetargetingFromAnotherThread)
{
  Rec r2;
  KrvPad *inner2 = rec_pad ("inner2", KRV_PAD_SINK, &r2);
  // Both targets stay active for the whole run, so a push cannot fail because the pad it lands on
  // is stopped.
  activate ({inner2});

  constexpr int kBuffers = 4000;
  std::atomic<bool> done{false};
  std::atomic<int> ok{0}, other{0};
  std::thread pusher ([&] {
    for (int i = 0; i < kBuffers; i++) {
      KrvFlowReturn r = krv_pad_push (outer, buffer_at (i));
      // Not-linked is tolerated, as a push may fall into the moment between the old link and the
      // new one. Any other failure is counted and must not occur.
      if (r == KRV_FLOW_OK)
        ok++;
      else if (r != KRV_FLOW_NOT_LINKED)
        other++;
    }
    done = true;
  });
  int switches = 0;
  // Switches until the pusher has finished, with an upper bound on the number of rounds.
  while (!done && switches < 100000) {
    // Even rounds choose the second pad and odd ones the first. The fixture starts on the first,
    // so round 0 is already a real change.
    EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), switches % 2 ? inner : inner2));
    switches++;
  }
  pusher.join ();
  // The loop may have ended on either pad; this frees the second one for its release and gives the
  // fixture its own target back.
  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), inner));

  EXPECT_EQ (other.load (), 0);
  // Read after the join, so no lock is needed. With 4000 pushes of which 10 met no link, the two
  // lists must hold 3990 offsets together; a buffer lost after an OK, or delivered twice, breaks
  // the sum.
  EXPECT_EQ ((size_t) ok.load (), ri.offsets.size () + r2.offsets.size ());
  deactivate ({inner2});
  krvtest::ExpectFinalized (inner2);
}

/* inner src → source ghost pad → outer sink */
class SrcGhost : public krvtest::Test {
 protected:
  // Leaves the pads inactive, because the tests start them differently: one in push mode, one in
  // pull mode from the sink, one not at all.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    inner = rec_pad ("inner", KRV_PAD_SRC, &ri);
    outer = rec_pad ("outer", KRV_PAD_SINK, &ro);
    gpad = krv_ghost_pad_new ("gsrc", inner);
    ASSERT_NE (gpad, nullptr);
    krv_object_ref_sink (gpad);
    internal = internal_of (gpad);
    ASSERT_EQ (krv_pad_link (gpad, outer), KRV_PAD_LINK_OK);
  }
  // Does not stop any pads, so a test that activates them has to deactivate them before it ends.
  void TearDown () override
  {
    g_object_unref (gpad);
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (outer), 1);
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);
    g_object_unref (outer);
    g_object_unref (inner);
    krvtest::Test::TearDown ();
  }
  Rec ro, ri;
  KrvPad *outer = nullptr, *inner = nullptr, *gpad = nullptr, *internal = nullptr;
};

TEST_F (SrcGhost, PushedBuffersCarryTheirCapsOut)
{
  activate ({outer, gpad, inner});
  int notified = 0;
  // Connected swapped, so the handler receives the counter as its first argument.
  gulong h = g_signal_connect_swapped (gpad, "notify::caps",
                                       G_CALLBACK (+[] (int *n) { (*n)++; }), &notified);

  KrvCaps *c = krv_caps_from_string ("video/x-raw, width=(int)320");
  KrvBuffer *b = buffer_at (3);
  krv_buffer_set_caps (b, c);
  EXPECT_EQ (krv_pad_push (inner, b), KRV_FLOW_OK);
  EXPECT_EQ (ro.offsets, (std::vector<guint64>{3}));
  EXPECT_EQ (KRV_PAD_CAPS (gpad), c);
  EXPECT_EQ (KRV_PAD_CAPS (outer), c);
  // Asks for a lower bound; the next test sets caps without pushing and expects exactly one
  // notification.
  EXPECT_GE (notified, 1);
  g_signal_handler_disconnect (gpad, h);
  krv_caps_unref (c);

  EXPECT_TRUE (krv_pad_push_event (inner, krv_event_new_eos ()));
  EXPECT_EQ (ro.events, (std::vector<std::string>{"eos"}));
  EXPECT_TRUE (krv_pad_push_event (outer, custom (KRV_EVENT_CUSTOM_UPSTREAM)));
  EXPECT_EQ (ri.events, (std::vector<std::string>{"custom-upstream"}));
  deactivate ({outer, gpad, inner});
}

TEST_F (SrcGhost, CapsSetOnTheInnerPadAppearOnTheGhostPad)
{
  int notified = 0;
  gulong h = g_signal_connect_swapped (gpad, "notify::caps",
                                       G_CALLBACK (+[] (int *n) { (*n)++; }), &notified);
  KrvCaps *c = krv_caps_from_string ("audio/x-raw, channels=(int)2");
  // No pad is active and no buffer flows here, so the caps reach the ghost pad because it watches
  // its target.
  EXPECT_TRUE (krv_pad_set_caps (inner, c));
  EXPECT_EQ (KRV_PAD_CAPS (gpad), c);
  EXPECT_EQ (notified, 1);

  /* a target that is gone no longer reports to the ghost pad */
  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), NULL));
  KrvCaps *c2 = krv_caps_from_string ("audio/x-raw, channels=(int)1");
  EXPECT_TRUE (krv_pad_set_caps (inner, c2));
  // The ghost pad keeps the caps it had last: dropping the target does not clear them, and the
  // mono caps set afterwards do not reach it.
  EXPECT_EQ (KRV_PAD_CAPS (gpad), c);
  EXPECT_EQ (notified, 1);
  g_signal_handler_disconnect (gpad, h);
  krv_caps_unref (c);
  krv_caps_unref (c2);
}

TEST_F (SrcGhost, PullModeReachesTheInnerGetrange)
{
  EXPECT_TRUE (krv_pad_check_pull_range (outer));
  // Pull mode is started from the sink end and has to travel upstream through both halves of the
  // pair to the inner pad.
  EXPECT_TRUE (krv_pad_activate_pull (outer, TRUE));
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (gpad), KRV_ACTIVATE_PULL);
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (internal), KRV_ACTIVATE_PULL);
  EXPECT_EQ (KRV_PAD_ACTIVATE_MODE (inner), KRV_ACTIVATE_PULL);

  KrvBuffer *b = NULL;
  EXPECT_EQ (krv_pad_pull_range (outer, 100, 8, &b), KRV_FLOW_OK);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (KRV_BUFFER_OFFSET (b), 100u);
  EXPECT_EQ (KRV_BUFFER_SIZE (b), 8u);
  EXPECT_EQ (ri.pulls, 1);
  krv_buffer_unref (b);

  EXPECT_TRUE (krv_pad_activate_pull (outer, FALSE));
  EXPECT_FALSE (krv_pad_is_active (gpad));
  EXPECT_FALSE (krv_pad_is_active (internal));
  EXPECT_FALSE (krv_pad_is_active (inner));

  /* a pair whose target went away while pulling can still be stopped */
  EXPECT_TRUE (krv_pad_activate_pull (outer, TRUE));
  // Breaks the chain while it is pulling. Stopping from the outer pad then reaches the pair but
  // not the inner pad, which is why that one is stopped by a call of its own further down.
  EXPECT_TRUE (krv_pad_unlink (inner, internal));
  EXPECT_TRUE (krv_pad_activate_pull (outer, FALSE));
  EXPECT_FALSE (krv_pad_is_active (gpad));
  EXPECT_FALSE (krv_pad_is_active (internal));
  EXPECT_TRUE (krv_pad_activate_pull (inner, FALSE));
  /* but it cannot start again without one */
  EXPECT_FALSE (krv_pad_activate_pull (outer, TRUE));
  EXPECT_FALSE (krv_pad_is_active (gpad));
  ExpectNoWarnings ();
}

/* ---- without a target ---- */

TEST_F (GhostPad, WithoutATargetQueriesFailAndAnyCapsAreAccepted)
{
  Rec ro;
  KrvPad *outer = rec_pad ("outer", KRV_PAD_SRC, &ro);
  krvtest::Ref<KrvPad> hold_outer (outer);
  KrvPad *gpad = krv_ghost_pad_new_no_target ("gsink", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_gpad (gpad);
  ASSERT_NE (gpad, nullptr);
  krv_object_ref_sink (gpad);
  EXPECT_EQ (target_of (gpad), nullptr);

  KrvCaps *c = krv_caps_from_string ("video/x-raw");
  // There is no target to ask, so the caps are accepted. Setting them does not narrow what the pad
  // reports either: it still answers ANY just below.
  EXPECT_TRUE (krv_pad_accept_caps (gpad, c));
  EXPECT_TRUE (krv_pad_set_caps (gpad, c));
  krv_caps_unref (c);
  KrvCaps *got = krv_pad_get_caps_reffed (gpad);
  EXPECT_TRUE (krv_caps_is_any (got));
  krv_caps_unref (got);

  ASSERT_EQ (krv_pad_link (outer, gpad), KRV_PAD_LINK_OK);
  activate ({gpad, outer});
  gboolean answered = TRUE;
  ask_position (krv_pad_peer_query, outer, &answered);
  EXPECT_FALSE (answered);
  EXPECT_EQ (krv_pad_push (outer, buffer_at (0)), KRV_FLOW_NOT_LINKED);
  EXPECT_FALSE (krv_pad_push_event (outer, custom (KRV_EVENT_CUSTOM_DOWNSTREAM)));
  // Clearing a target that is not there counts as success.
  EXPECT_TRUE (krv_ghost_pad_set_target (KRV_GHOST_PAD (gpad), NULL));
  deactivate ({gpad, outer});

  hold_gpad.reset ();
  // Releasing the ghost pad while linked must undo the link and drop its hold on the outer pad.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (outer), 1);
  hold_outer.reset ();
  ExpectNoWarnings ();
}

/* ---- templates ---- */

TEST_F (GhostPad, ConstructionFromTemplates)
{
  KrvPadTemplate *t = templ ("gsink", KRV_PAD_SINK, "audio/x-raw");
  krvtest::Ref<KrvPadTemplate> hold_t (t);
  int created = 0;
  // Connected before the first pad is made, so that pad's creation is counted.
  g_signal_connect_swapped (t, "pad-created", G_CALLBACK (+[] (int *n) { (*n)++; }), &created);

  KrvPad *empty = krv_ghost_pad_new_no_target_from_template ("e", t);
  krvtest::Ref<KrvPad> hold_empty (empty);
  ASSERT_NE (empty, nullptr);
  krv_object_ref_sink (empty);
  EXPECT_EQ (KRV_PAD_DIRECTION (empty), KRV_PAD_SINK);
  EXPECT_EQ (KRV_PAD_PAD_TEMPLATE (empty), t);
  // The internal pad carries the same template even though it faces the opposite way.
  EXPECT_EQ (KRV_PAD_PAD_TEMPLATE (internal_of (empty)), t);
  EXPECT_GE (created, 1);
  KrvCaps *got = krv_pad_get_caps_reffed (empty);
  EXPECT_EQ (got, KRV_PAD_TEMPLATE_CAPS (t)); /* without a target: the template's caps */
  krv_caps_unref (got);

  Rec ri;
  // Offers audio and video, while the template allows audio alone, so the ghost pad should report
  // just the audio part.
  KrvPad *inner = rec_pad ("inner", KRV_PAD_SINK, &ri, "audio/x-raw; video/x-raw");
  krvtest::Ref<KrvPad> hold_inner (inner);
  KrvPad *gpad = krv_ghost_pad_new_from_template ("g", inner, t);
  krvtest::Ref<KrvPad> hold_gpad (gpad);
  ASSERT_NE (gpad, nullptr);
  krv_object_ref_sink (gpad);
  EXPECT_EQ (target_of (gpad), inner);
  EXPECT_EQ (KRV_PAD_PAD_TEMPLATE (gpad), t);
  /* the target's caps, filtered by the template */
  got = krv_pad_get_caps_reffed (gpad);
  KrvCaps *want = krv_caps_from_string ("audio/x-raw");
  EXPECT_TRUE (krv_caps_is_equal (got, want)) << krv_caps_to_string (got);
  krv_caps_unref (got);
  krv_caps_unref (want);

  /* the template must face the target's way */
  Rec rs;
  KrvPad *src = rec_pad ("src", KRV_PAD_SRC, &rs);
  // The template is for sinks and this target is a source, so no pad is built.
  EXPECT_EQ (krv_ghost_pad_new_from_template ("bad", src, t), nullptr);
  ExpectCheck ("krv_ghost_pad_new_from_template",
               "KRV_PAD_TEMPLATE_DIRECTION (templ) == KRV_PAD_DIRECTION (target)");
  EXPECT_EQ (krv_ghost_pad_new_no_target_from_template ("bad", NULL), nullptr);
  ExpectCheck ("krv_ghost_pad_new_no_target_from_template", "templ != NULL");

  hold_gpad.reset ();
  hold_empty.reset ();
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);
  // With both ghost pads gone, just the test's own reference to the template may remain.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (t), 1);
  g_object_unref (src);
}

/* ---- refusals ---- */

TEST_F (GhostPad, ConstructorsRefuseWhatCannotWork)
{
  Rec r1, r2;
  KrvPad *a = rec_pad ("a", KRV_PAD_SRC, &r1);
  krvtest::Ref<KrvPad> hold_a (a);
  KrvPad *b = rec_pad ("b", KRV_PAD_SINK, &r2);
  ASSERT_EQ (krv_pad_link (a, b), KRV_PAD_LINK_OK);

  // A new ghost pad links its internal half to the target, so a target that already has a peer is
  // refused.
  EXPECT_EQ (krv_ghost_pad_new ("g", b), nullptr);
  ExpectCheck ("krv_ghost_pad_new", "!krv_pad_is_linked (target)");
  EXPECT_EQ (krv_ghost_pad_new_no_target ("g", KRV_PAD_UNKNOWN), nullptr);
  ExpectCheck ("krv_ghost_pad_new_no_target", "dir != KRV_PAD_UNKNOWN");

  KrvPad *gpad = krv_ghost_pad_new_no_target ("g", KRV_PAD_SRC);
  krv_object_ref_sink (gpad);
  // The constructor has already completed this pad; building the internal half a second time is
  // refused.
  EXPECT_FALSE (krv_ghost_pad_construct (KRV_GHOST_PAD (gpad)));
  ExpectCheck ("krv_ghost_pad_construct", "GHOST_PRIV (gpad)->constructed == FALSE");
  // A plain cast, so that the function's own type check gets to see a pad that is not a ghost pad.
  EXPECT_FALSE (krv_ghost_pad_set_target ((KrvGhostPad *) a, NULL));
  ExpectCheck ("krv_ghost_pad_set_target", "KRV_IS_GHOST_PAD (gpad)");

  /* a subclass-style ghost pad without a direction cannot be completed */
  KrvPad *raw = KRV_PAD_CAST (g_object_new (KRV_TYPE_GHOST_PAD, "name", "raw", NULL));
  krv_object_ref_sink (raw);
  EXPECT_FALSE (krv_ghost_pad_construct (KRV_GHOST_PAD (raw)));
  ExpectCheck ("krv_ghost_pad_construct", "dir != KRV_PAD_UNKNOWN");
  g_object_unref (raw);

  g_object_unref (gpad);
  EXPECT_TRUE (krv_pad_unlink (a, b));
  g_object_unref (b);
}

/* ---- disposal ---- */

TEST_F (GhostPad, DisposalReleasesTheInternalPadTheTargetAndThePeer)
{
  Rec ri, ro;
  KrvPad *inner = rec_pad ("inner", KRV_PAD_SRC, &ri);
  krvtest::Ref<KrvPad> hold_inner (inner);
  KrvPad *outer = rec_pad ("outer", KRV_PAD_SINK, &ro);
  krvtest::Ref<KrvPad> hold_outer (outer);
  KrvPad *gpad = krv_ghost_pad_new ("g", inner);
  krvtest::Ref<KrvPad> hold_gpad (gpad);
  krv_object_ref_sink (gpad);
  ASSERT_EQ (krv_pad_link (gpad, outer), KRV_PAD_LINK_OK);
  activate ({outer, gpad, inner});

  bool internal_gone = false;
  // A weak reference reports the internal pad's end without keeping it alive, as a normal
  // reference would.
  g_object_weak_ref (G_OBJECT (internal_of (gpad)),
                     [] (gpointer data, GObject *) { *static_cast<bool *> (data) = true; },
                     &internal_gone);
  deactivate ({outer, gpad, inner});
  // Drops the last reference to the ghost pad while it is still linked on both sides.
  hold_gpad.reset ();

  EXPECT_TRUE (internal_gone);
  EXPECT_EQ (KRV_PAD_PEER (inner), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (outer), nullptr);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 1);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (outer), 1);

  /* the caps watch on the inner source pad went with the ghost pad */
  KrvCaps *c = krv_caps_from_string ("audio/x-raw");
  // A watch left behind on the inner pad would fire here with a ghost pad that no longer exists.
  EXPECT_TRUE (krv_pad_set_caps (inner, c));
  krv_caps_unref (c);
  // Returns how many handlers it removed. Zero means none was still tied to the ghost pad, whose
  // address serves here just as a value to match.
  EXPECT_EQ (g_signal_handlers_disconnect_matched (inner, G_SIGNAL_MATCH_DATA, 0, 0, NULL,
                                                   NULL, gpad),
             0u);
  hold_inner.reset ();
  hold_outer.reset ();
  ExpectNoWarnings ();
}

/* ---- streaming through elements ---- */

/* A plain element standing in for a bin: it holds a source element and shows its
 * pad as a ghost pad; the source's streaming thread pushes through the pair. */
TEST_F (GhostPad, AStreamingThreadPushesThroughTheGhostPadOfItsContainer)
{
  KrvElement *box = krvtest_element_new (KRVTEST_TYPE_BARE, "box");
  krvtest::Ref<KrvElement> hold_box (box);
  krv_object_ref_sink (box);
  KrvElement *src = krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "src");
  g_object_set (src, "num-buffers", 5, NULL);
  // From here on the box holds the source element, so the test keeps no holder of its own for it.
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT_CAST (src), KRV_OBJECT_CAST (box)));
  KrvElement *sink = krvtest_element_new (KRVTEST_TYPE_SINK, "sink");
  krvtest::Ref<KrvElement> hold_sink (sink);
  krv_object_ref_sink (sink);

  KrvPad *srcpad = krv_element_get_static_pad (src, "src");
  krvtest::Ref<KrvPad> hold_srcpad (srcpad);
  KrvPad *gpad = krv_ghost_pad_new ("src", srcpad);
  ASSERT_NE (gpad, nullptr);
  // The box takes over the new ghost pad, which is why it has no holder either.
  ASSERT_TRUE (krv_element_add_pad (box, gpad));
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_sinkpad (sinkpad);
  ASSERT_EQ (krv_pad_link (gpad, sinkpad), KRV_PAD_LINK_OK);

  // Starts the sink first and the source last, so the way through is open before the streaming
  // thread begins to push.
  for (KrvElement *e : {sink, box, src})
    EXPECT_NE (krv_element_set_state (e, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);

  // The source pushes from its own thread, so the test has to wait. Once the sink has seen the end
  // of the stream, its count of five buffers is final.
  EXPECT_TRUE (krvtest::Eventually ([&] {
    gboolean eos = FALSE;
    g_object_get (sink, "eos", &eos, NULL);
    return eos != FALSE;
  }));
  EXPECT_EQ (krvtest_element_get_int (sink, "buffers"), 5);
  EXPECT_EQ (krvtest_element_get_int (src, "last-flow"), KRV_FLOW_OK);

  // Stops in the opposite order, source first, so nothing is still pushing when the pads after it
  // close.
  for (KrvElement *e : {src, box, sink})
    EXPECT_EQ (krv_element_set_state (e, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (krv_pad_is_active (gpad));
  hold_srcpad.reset ();
  hold_sinkpad.reset ();
  // Undoes the parent link made by hand above before the box itself is released.
  krv_object_unparent (KRV_OBJECT_CAST (src));
  hold_box.reset ();
  hold_sink.reset ();
  ExpectNoWarnings ();
}

}  // namespace
