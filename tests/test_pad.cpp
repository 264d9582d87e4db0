/* Pads and pad templates: creation, linking with its checks, and caps negotiation. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvelement.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using krvtest::NewSunkBare;
using krvtest::TemplatePad;

// Returns a new reference. A test either hands it to krv_pad_template_new, which takes it even
// when it refuses, or releases it itself.
KrvCaps *
caps (const char *s)
{
  return krv_caps_from_string (s);
}

/* A source and a sink pad accepting any caps, sunk, without parents. */
class PadPair : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    src = TemplatePad ("src", KRV_PAD_SRC);
    sink = TemplatePad ("sink", KRV_PAD_SINK);
    krv_object_ref_sink (src);
    krv_object_ref_sink (sink);
  }
  void TearDown () override
  {
    g_object_unref (src);
    g_object_unref (sink);
    krvtest::Test::TearDown ();
  }
  KrvPad *src = nullptr;
  KrvPad *sink = nullptr;
};

// Records signals as text such as "linked src->sink", with the emitting pad first and its peer
// second. One vector for all watched pads also keeps the order between them.
struct SignalLog {
  std::vector<std::string> entries;
  static void Linked (KrvPad *pad, KrvPad *peer, SignalLog *log)
  {
    log->entries.push_back (std::string ("linked ") + KRV_OBJECT_NAME (pad) + "->" +
                            KRV_OBJECT_NAME (peer));
  }
  static void Unlinked (KrvPad *pad, KrvPad *peer, SignalLog *log)
  {
    log->entries.push_back (std::string ("unlinked ") + KRV_OBJECT_NAME (pad) + "->" +
                            KRV_OBJECT_NAME (peer));
  }
  // The handlers keep the log's address and are not disconnected. A test must therefore unlink its
  // watched pads before a local log goes out of scope, or a later signal would write to a dead
  // object.
  void Watch (KrvPad *pad)
  {
    g_signal_connect (pad, "linked", G_CALLBACK (Linked), this);
    g_signal_connect (pad, "unlinked", G_CALLBACK (Unlinked), this);
  }
};

/* ---- templates ---- */

using PadTemplate = krvtest::Test;

TEST_F (PadTemplate, NameTemplatesAreValidatedByPresence)
{
  // warning is a piece of the expected message. For REQUEST a name may have one %d, %u or %s, and
  // only at the end: src_%d passes, while src_%d_x and a_%d_%d do not. ALWAYS refuses src_%d, and
  // SOMETIMES lets even any%thing%x through.
  struct Case {
    const char *name;
    KrvPadPresence presence;
    const char *warning; /* nullptr: valid */
  } cases[] = {
    {"src_%d", KRV_PAD_REQUEST, nullptr},
    {"src_%u", KRV_PAD_REQUEST, nullptr},
    {"src_%s", KRV_PAD_REQUEST, nullptr},
    {"src", KRV_PAD_REQUEST, nullptr},
    {"src_%d_x", KRV_PAD_REQUEST, "must appear at the end"},
    {"src_%x", KRV_PAD_REQUEST, "must be of type '%d', '%u' or '%s'"},
    {"a_%d_%d", KRV_PAD_REQUEST, "only one conversion specification"},
    {"src_%d", KRV_PAD_ALWAYS, "not allowed for KRV_PAD_ALWAYS"},
    {"src", KRV_PAD_ALWAYS, nullptr},
    {"any%thing%x", KRV_PAD_SOMETIMES, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    // Each row needs caps of its own, since the call takes them whether or not it returns a
    // template.
    KrvPadTemplate *t = krv_pad_template_new (c.name, KRV_PAD_SRC, c.presence, caps ("ANY"));
    if (c.warning) {
      EXPECT_EQ (t, nullptr);
      ExpectWarning (c.warning);
    } else {
      ASSERT_NE (t, nullptr);
      EXPECT_STREQ (KRV_OBJECT_NAME (t), c.name);
      EXPECT_STREQ (KRV_PAD_TEMPLATE_NAME_TEMPLATE (t), c.name);
      EXPECT_EQ (KRV_PAD_TEMPLATE_PRESENCE (t), c.presence);
      g_object_unref (t);
    }
  }
}

TEST_F (PadTemplate, IsNeverFloatingAndCopiesItsCaps)
{
  KrvCaps *c = caps ("audio/x-raw, rate=(int)44100");
  krvtest::CapsRef hold_c (c);
  // The call takes one reference and hold_c owns the other, so c can still be compared and counted
  // after the call.
  krv_caps_ref (c);
  KrvPadTemplate *t = krv_pad_template_new ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, c);
  krvtest::Ref<KrvPadTemplate> hold_t (t);
  ASSERT_NE (t, nullptr);
  // Unlike a new pad, a new template has no floating reference. Its creator owns the single
  // reference and may unref it without sinking it first.
  EXPECT_FALSE (KRV_OBJECT_IS_FLOATING (t));
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (t), 1);
  /* the template keeps a copy; the caller's extra reference is all that is left */
  EXPECT_NE (krv_pad_template_get_caps (t), c);
  EXPECT_TRUE (krv_caps_is_equal (krv_pad_template_get_caps (t), c));
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (c), 1);
  hold_c.reset ();

  KrvPadDirection dir;
  KrvPadPresence pres;
  gchar *name = nullptr;
  g_object_get (t, "direction", &dir, "presence", &pres, "name-template", &name, NULL);
  EXPECT_EQ (dir, KRV_PAD_SINK);
  EXPECT_EQ (pres, KRV_PAD_ALWAYS);
  EXPECT_STREQ (name, "sink");
  g_free (name);
}

TEST_F (PadTemplate, RefusesBadArguments)
{
  /* a refused call still takes the caps (test_ownership counts the references) */
  EXPECT_EQ (krv_pad_template_new (NULL, KRV_PAD_SRC, KRV_PAD_ALWAYS, caps ("ANY")), nullptr);
  ExpectCheck ("krv_pad_template_new", "name_template != NULL");
  EXPECT_EQ (krv_pad_template_new ("x", KRV_PAD_SRC, KRV_PAD_ALWAYS, NULL), nullptr);
  ExpectCheck ("krv_pad_template_new", "caps != NULL");
  EXPECT_EQ (krv_pad_template_new ("x", KRV_PAD_UNKNOWN, KRV_PAD_ALWAYS, caps ("ANY")), nullptr);
  ExpectCheck ("krv_pad_template_new", "direction == KRV_PAD_SRC || direction == KRV_PAD_SINK");
}

// Counts the pad-created signals and keeps the bare pointer of the last pad for comparison,
// without taking a reference.
struct Created {
  int count = 0;
  KrvPad *pad = nullptr;
  static void Cb (KrvPadTemplate *, KrvPad *pad, Created *c)
  {
    c->count++;
    c->pad = pad;
  }
};

TEST_F (PadTemplate, PadsFromTemplatesTakeDirectionAndAnnounceThemselves)
{
  static KrvStaticPadTemplate st =
    KRV_STATIC_PAD_TEMPLATE ("src_%d", KRV_PAD_SRC, KRV_PAD_REQUEST,
                             KRV_STATIC_CAPS ("video/x-raw, width=(int)[1,100]"));
  KrvPadTemplate *t = krv_static_pad_template_get (&st);
  krvtest::Ref<KrvPadTemplate> hold_t (t);
  ASSERT_NE (t, nullptr);
  Created created;
  g_signal_connect (t, "pad-created", G_CALLBACK (Created::Cb), &created);

  // The signal is emitted inside this call, so created is already filled in when it returns.
  KrvPad *pad = krv_pad_new_from_template (t, "src_0");
  EXPECT_EQ (created.count, 1);
  EXPECT_EQ (created.pad, pad);
  EXPECT_EQ (krv_pad_get_direction (pad), KRV_PAD_SRC);
  EXPECT_EQ (krv_pad_get_pad_template (pad), t);
  EXPECT_TRUE (KRV_OBJECT_IS_FLOATING (pad));
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (pad));
  // This compares pointers: the pad hands out the template's own caps, not a copy, and the test
  // has nothing to release.
  EXPECT_EQ (krv_pad_get_pad_template_caps (pad), krv_pad_template_get_caps (t));
  krv_object_ref_sink (pad);
  g_object_unref (pad);
  hold_t.reset ();

  KrvPad *sp = krv_pad_new_from_static_template (&st, "src_1");
  krvtest::Ref<KrvPad> hold_sp (sp);
  ASSERT_NE (sp, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (sp), "src_1");
  // Sinking a floating object claims its reference without adding one, so the single unref in
  // hold_sp is the matching release.
  krv_object_ref_sink (sp);
  hold_sp.reset ();

  /* no template: ANY */
  KrvPad *bare = krv_pad_new ("bare", KRV_PAD_SINK);
  EXPECT_TRUE (krv_caps_is_any (krv_pad_get_pad_template_caps (bare)));
  EXPECT_EQ (krv_pad_get_pad_template (bare), nullptr);
  krv_object_ref_sink (bare);
  g_object_unref (bare);
}

/* ---- linking ---- */

TEST_F (PadPair, LinkAndUnlinkSetPeersAndSignalBothPads)
{
  SignalLog log;
  log.Watch (src);
  log.Watch (sink);

  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  EXPECT_TRUE (krv_pad_is_linked (src));
  EXPECT_TRUE (krv_pad_is_linked (sink));
  // krv_pad_get_peer returns a reference that must be released, while KRV_PAD_PEER, used in other
  // tests, only reads the pointer.
  KrvPad *peer = krv_pad_get_peer (src);
  EXPECT_EQ (peer, sink);
  g_object_unref (peer);
  // Comparing whole vectors also fixes the order: the source pad signals before the sink pad, on
  // linking and on unlinking.
  EXPECT_EQ (log.entries, (std::vector<std::string>{"linked src->sink", "linked sink->src"}));

  log.entries.clear ();
  EXPECT_TRUE (krv_pad_unlink (src, sink));
  EXPECT_FALSE (krv_pad_is_linked (src));
  EXPECT_EQ (krv_pad_get_peer (sink), nullptr);
  EXPECT_EQ (log.entries,
             (std::vector<std::string>{"unlinked src->sink", "unlinked sink->src"}));

  /* not linked to each other: nothing happens */
  log.entries.clear ();
  EXPECT_FALSE (krv_pad_unlink (src, sink));
  EXPECT_TRUE (log.entries.empty ());
}

TEST_F (PadPair, LinkingALinkedPadChangesNothing)
{
  // The spare pair lets each attempt below combine one linked pad with one free pad, so a taken
  // source and a taken sink are tried separately.
  KrvPad *src2 = TemplatePad ("src2", KRV_PAD_SRC);
  KrvPad *sink2 = TemplatePad ("sink2", KRV_PAD_SINK);
  krv_object_ref_sink (src2);
  krv_object_ref_sink (sink2);
  krvtest::Ref<KrvPad> hold_src2 (src2), hold_sink2 (sink2);
  ASSERT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);

  EXPECT_EQ (krv_pad_link (src, sink2), KRV_PAD_LINK_WAS_LINKED);
  EXPECT_EQ (krv_pad_link (src2, sink), KRV_PAD_LINK_WAS_LINKED);
  EXPECT_FALSE (krv_pad_can_link (src2, sink));
  EXPECT_EQ (KRV_PAD_PEER (src), sink);
  EXPECT_EQ (KRV_PAD_PEER (sink), src);
  EXPECT_EQ (KRV_PAD_PEER (src2), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (sink2), nullptr);
  EXPECT_TRUE (krv_pad_can_link (src2, sink2));
  // Asking whether the free pair could link must not link it.
  EXPECT_EQ (KRV_PAD_PEER (src2), nullptr);
}

TEST_F (PadPair, WrongDirectionsAndNonPadsAreRefused)
{
  // The expected check names krv_pad_link_full although krv_pad_link is called, because the
  // arguments are checked in the full function. A wrong source pad gives WRONG_DIRECTION, a NULL
  // sink pad gives REFUSED.
  EXPECT_EQ (krv_pad_link (sink, src), KRV_PAD_LINK_WRONG_DIRECTION);
  ExpectCheck ("krv_pad_link_full", "KRV_PAD_IS_SRC (srcpad)");
  EXPECT_EQ (krv_pad_link (src, NULL), KRV_PAD_LINK_REFUSED);
  ExpectCheck ("krv_pad_link_full", "KRV_IS_PAD (sinkpad)");
  EXPECT_FALSE (krv_pad_unlink (sink, src));
  ExpectCheck ("krv_pad_unlink", "KRV_PAD_IS_SRC (srcpad)");
  // Chain functions belong to sink pads and getrange functions to source pads. Each setter is
  // called on the wrong kind, and the direction is checked even though the function is NULL.
  krv_pad_set_chain_function (src, NULL);
  ExpectCheck ("krv_pad_set_chain_function", "KRV_PAD_IS_SINK (pad)");
  krv_pad_set_getrange_function (sink, NULL);
  ExpectCheck ("krv_pad_set_getrange_function", "KRV_PAD_IS_SRC (pad)");
}

TEST_F (PadPair, DisposingALinkedPadUnlinksIt)
{
  krvtest::Ref<KrvPad> other (TemplatePad ("other", KRV_PAD_SRC));
  krv_object_ref_sink (other.get ());
  ASSERT_EQ (krv_pad_link (other.get (), sink), KRV_PAD_LINK_OK);
  // This drops the pad's last reference while it is linked. Disposal has to clear the peer on the
  // other side, or sink would keep a pointer to freed memory.
  other.reset ();
  EXPECT_EQ (KRV_PAD_PEER (sink), nullptr);
}

KrvPadLinkReturn
refuse_link (KrvPad *, KrvPad *)
{
  return KRV_PAD_LINK_REFUSED;
}

KrvPadLinkReturn
inspect_link (KrvPad *pad, KrvPad *peer)
{
  /* both peers are set, and no pad lock is held */
  EXPECT_EQ (KRV_PAD_PEER (pad), peer);
  EXPECT_EQ (KRV_PAD_PEER (peer), pad);
  // A try-lock turns a lock that is still held into a failed expectation, where a plain lock would
  // hang the test.
  EXPECT_TRUE (KRV_OBJECT_TRYLOCK (pad));
  KRV_OBJECT_UNLOCK (pad);
  EXPECT_TRUE (KRV_OBJECT_TRYLOCK (peer));
  KRV_OBJECT_UNLOCK (peer);
  return KRV_PAD_LINK_OK;
}

TEST_F (PadPair, LinkFunctionsRunUnlockedAndMayRefuse)
{
  SignalLog log;
  log.Watch (src);
  // The peers are already set when a link function runs, as inspect_link checks. A refusal must
  // therefore clear both again, and no linked signal may go out.
  krv_pad_set_link_function (sink, refuse_link);
  EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_REFUSED);
  EXPECT_EQ (KRV_PAD_PEER (src), nullptr);
  EXPECT_EQ (KRV_PAD_PEER (sink), nullptr);
  EXPECT_TRUE (log.entries.empty ());

  /* the source pad's function wins over the sink pad's */
  krv_pad_set_link_function (src, inspect_link);
  // The sink pad still has refuse_link, so success shows that its function was not consulted.
  EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  // Only src is watched, so a single entry is expected here, not the pair.
  EXPECT_EQ (log.entries.size (), 1u);
  EXPECT_TRUE (krv_pad_unlink (src, sink));
}

/* Hierarchy checks: two elements with pads, optionally under grandparents. */
class Hierarchy : public krvtest::Test {
 protected:
  // Element a gets a source and a sink pad for links within one element, and b a sink pad for
  // links between two. The elements take over the pads, so asrc, asink and bsink are borrowed
  // pointers that TearDown does not unref.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    a = NewSunkBare ("a");
    b = NewSunkBare ("b");
    asrc = TemplatePad ("src", KRV_PAD_SRC);
    asink = TemplatePad ("sink", KRV_PAD_SINK);
    bsink = TemplatePad ("sink", KRV_PAD_SINK);
    ASSERT_TRUE (krv_element_add_pad (a, asrc));
    ASSERT_TRUE (krv_element_add_pad (a, asink));
    ASSERT_TRUE (krv_element_add_pad (b, bsink));
  }
  void TearDown () override
  {
    // Only some tests give the elements a parent. Those are unparented before the fixture drops
    // its own reference, and the grandparents go last, when no child refers to them.
    for (KrvElement *e : {a, b}) {
      if (KRV_OBJECT_PARENT (e))
        krv_object_unparent (KRV_OBJECT_CAST (e));
      g_object_unref (e);
    }
    for (KrvObject *g : grandparents)
      g_object_unref (g);
    krvtest::Test::TearDown ();
  }
  // Makes a plain element to act as a parent, whatever its name says. The vector keeps its
  // reference for TearDown, so callers must not unref the result.
  KrvObject *grandparent (const char *name)
  {
    KrvObject *g = KRV_OBJECT (NewSunkBare (name));
    grandparents.push_back (g);
    return g;
  }
  KrvElement *a = nullptr, *b = nullptr;
  KrvPad *asrc = nullptr, *asink = nullptr, *bsink = nullptr;
  std::vector<KrvObject *> grandparents;
};

TEST_F (Hierarchy, PadsOfOneElementLinkOnlyWithoutTheCheck)
{
  EXPECT_EQ (krv_pad_link (asrc, asink), KRV_PAD_LINK_WRONG_HIERARCHY);
  EXPECT_EQ (KRV_PAD_PEER (asrc), nullptr);
  // The same pair links once the check is switched off, so the hierarchy check alone was what
  // refused it.
  EXPECT_EQ (krv_pad_link_full (asrc, asink, KRV_PAD_LINK_CHECK_NOTHING), KRV_PAD_LINK_OK);
  EXPECT_TRUE (krv_pad_unlink (asrc, asink));
}

TEST_F (Hierarchy, TopLevelElementsLink)
{
  EXPECT_EQ (krv_pad_link (asrc, bsink), KRV_PAD_LINK_OK);
}

TEST_F (Hierarchy, ElementsUnderDifferentParentsDoNotLink)
{
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (a), grandparent ("bin1")));
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (b), grandparent ("bin2")));
  EXPECT_EQ (krv_pad_link (asrc, bsink), KRV_PAD_LINK_WRONG_HIERARCHY);
  // The caps check is asked for without the hierarchy check, so the differing parents no longer
  // matter.
  EXPECT_EQ (krv_pad_link_full (asrc, bsink, KRV_PAD_LINK_CHECK_CAPS), KRV_PAD_LINK_OK);
}

TEST_F (Hierarchy, ElementsUnderOneParentLink)
{
  KrvObject *bin = grandparent ("bin");
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (a), bin));
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (b), bin));
  EXPECT_EQ (krv_pad_link (asrc, bsink), KRV_PAD_LINK_OK);
}

TEST_F (Hierarchy, APadWithoutParentLinksAnywhere)
{
  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (a), grandparent ("bin")));
  // This pad belongs to no element, so the hierarchy check lets it link although a sits under a
  // parent.
  KrvPad *loose = TemplatePad ("loose", KRV_PAD_SINK);
  krv_object_ref_sink (loose);
  EXPECT_EQ (krv_pad_link (asrc, loose), KRV_PAD_LINK_OK);
  EXPECT_TRUE (krv_pad_unlink (asrc, loose));
  g_object_unref (loose);
}

TEST_F (Hierarchy, LinkAndUnlinkPostBusyAndDoneStructureChanges)
{
  KrvBus *bus = krv_bus_new ();
  krvtest::Ref<KrvBus> hold_bus (bus);
  // Only a has the bus, so the messages arrive through the source pad's element. The owner check
  // in the loop relies on this.
  krv_element_set_bus (a, bus);
  ASSERT_EQ (krv_pad_link (asrc, bsink), KRV_PAD_LINK_OK);
  ASSERT_TRUE (krv_pad_unlink (asrc, bsink));
  /* a failed link posts the pair as well */
  ASSERT_EQ (krv_pad_link (asrc, asink), KRV_PAD_LINK_WRONG_HIERARCHY);

  // Three operations give six messages in call order, each a TRUE at the start and a FALSE at the
  // end.
  struct Expected {
    KrvStructureChangeType type;
    gboolean busy;
  } expected[] = {
    {KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, TRUE},   {KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, FALSE},
    {KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK, TRUE}, {KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK, FALSE},
    {KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, TRUE},   {KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, FALSE},
  };
  for (const Expected &e : expected) {
    KrvMessage *m = krv_bus_pop (bus);
    krvtest::MiniRef<KrvMessage> hold_m (m);
    ASSERT_NE (m, nullptr);
    ASSERT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_STRUCTURE_CHANGE);
    KrvStructureChangeType type;
    KrvElement *owner = nullptr;
    gboolean busy;
    krv_message_parse_structure_change (m, &type, &owner, &busy);
    EXPECT_EQ (type, e.type);
    EXPECT_EQ (busy, e.busy);
    EXPECT_EQ (owner, a);
    // The message source is the sink pad: bsink for the successful link and its unlink, asink for
    // the failed link.
    EXPECT_TRUE (KRV_MESSAGE_SRC (m) == KRV_OBJECT (bsink) ||
                 KRV_MESSAGE_SRC (m) == KRV_OBJECT (asink));
  }
  // An empty queue shows that no operation posted more than its pair.
  EXPECT_EQ (krv_bus_pop (bus), nullptr);
  krv_element_set_bus (a, NULL);
}

/* ---- negotiation ---- */

struct CapsPads : public PadPair {
  // The template stays owned by the fixture until TearDown, so the returned pointer is borrowed.
  KrvPadTemplate *templ (const char *name, KrvPadDirection dir, const char *c)
  {
    KrvPadTemplate *t = krv_pad_template_new (name, dir, KRV_PAD_ALWAYS, caps (c));
    templates.push_back (t);
    return t;
  }
  // Sinks the pad and keeps its reference in pads. It suits pads that stay outside an element.
  KrvPad *from_template (KrvPadTemplate *t, const char *name)
  {
    KrvPad *p = krv_pad_new_from_template (t, name);
    krv_object_ref_sink (p);
    pads.push_back (p);
    return p;
  }
  void TearDown () override
  {
    // The fixture's pads are released before the templates they were made from.
    for (KrvPad *p : pads)
      g_object_unref (p);
    for (KrvPadTemplate *t : templates)
      g_object_unref (t);
    PadPair::TearDown ();
  }
  std::vector<KrvPadTemplate *> templates;
  std::vector<KrvPad *> pads;
};

TEST_F (CapsPads, TemplateCapsCheckOnlyAppliesWhenBothPadsHaveTemplates)
{
  KrvPad *asrc = from_template (templ ("src", KRV_PAD_SRC, "audio/x-raw"), "asrc");
  KrvPad *vsink = from_template (templ ("sink", KRV_PAD_SINK, "video/x-raw"), "vsink");
  // Naming the one flag shows that the template caps alone can refuse the link; the plain
  // krv_pad_link below reaches the same answer with its default checks.
  EXPECT_EQ (krv_pad_link_full (asrc, vsink, KRV_PAD_LINK_CHECK_TEMPLATE_CAPS),
             KRV_PAD_LINK_NOFORMAT);
  EXPECT_EQ (krv_pad_link (asrc, vsink), KRV_PAD_LINK_NOFORMAT);
  /* the plain sink pad has no template */
  EXPECT_EQ (krv_pad_link_full (asrc, sink, KRV_PAD_LINK_CHECK_TEMPLATE_CAPS), KRV_PAD_LINK_OK);
}

// Keeps only messages of the negotiation category at exactly the DEBUG level, so other log output
// cannot upset the line count. Each text is copied into a string and outlives the message.
struct NegotiationLog {
  std::vector<std::string> lines;
  static void Func (KrvDebugCategory *cat, KrvDebugLevel level, const gchar *, const gchar *,
                    gint, GObject *, KrvDebugMessage *message, gpointer data)
  {
    if (cat == KRV_CAT_NEGOTIATION && level == KRV_LEVEL_DEBUG)
      static_cast<NegotiationLog *> (data)->lines.push_back (krv_debug_message_get (message));
  }
};

TEST_F (CapsPads, IncompatibleCapsRefuseTheLinkAndTheLogSaysWhy)
{
  KrvPad *asrc = from_template (templ ("src", KRV_PAD_SRC, "audio/x-raw, rate=(int)48000"), "asrc");
  KrvPad *vsink = from_template (templ ("sink", KRV_PAD_SINK, "video/x-raw"), "vsink");

  NegotiationLog log;
  // The log function holds the address of a local object and must be removed before the test
  // returns. The category's threshold outlives the test as well, so it is put back.
  krv_debug_add_log_function (NegotiationLog::Func, &log);
  krv_debug_category_set_threshold (KRV_CAT_NEGOTIATION, KRV_LEVEL_DEBUG);
  EXPECT_EQ (krv_pad_link (asrc, vsink), KRV_PAD_LINK_NOFORMAT);
  krv_debug_category_reset_threshold (KRV_CAT_NEGOTIATION);
  krv_debug_remove_log_function (NegotiationLog::Func);

  // Asserting a single line first makes the index below valid, and means that this one line has to
  // name both pads and both caps.
  ASSERT_EQ (log.lines.size (), 1u);
  const std::string &line = log.lines[0];
  EXPECT_NE (line.find ("caps are incompatible"), std::string::npos) << line;
  EXPECT_NE (line.find ("asrc"), std::string::npos) << line;
  EXPECT_NE (line.find ("vsink"), std::string::npos) << line;
  EXPECT_NE (line.find ("audio/x-raw, rate=(int)48000"), std::string::npos) << line;
  EXPECT_NE (line.find ("video/x-raw"), std::string::npos) << line;
}

TEST_F (CapsPads, GetCapsPrefersTheTemplateOverCurrentCaps)
{
  KrvPad *p = from_template (templ ("src", KRV_PAD_SRC, "audio/x-raw, rate=(int)[1,100]"), "p");
  KrvCaps *fixed = caps ("audio/x-raw, rate=(int)50");
  krvtest::CapsRef hold_fixed (fixed);
  // Rate 50 lies inside the template's [1,100]. krv_pad_get_caps still reports the whole range,
  // which shows that setting caps does not narrow its answer.
  ASSERT_TRUE (krv_pad_set_caps (p, fixed));
  KrvCaps *got = krv_pad_get_caps (p);
  EXPECT_TRUE (krv_caps_is_equal (got, krv_pad_template_get_caps (KRV_PAD_PAD_TEMPLATE (p))));
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (got), 1); /* a private copy */
  krv_caps_unref (got);

  /* the fixed-caps function reports the negotiated caps once there are some */
  krv_pad_use_fixed_caps (p);
  got = krv_pad_get_caps_reffed (p);
  // Pointer equality shows that the reffed getter returns the pad's current caps themselves, with
  // a reference the caller must drop.
  EXPECT_EQ (got, fixed);
  krv_caps_unref (got);
  // With the current caps cleared, the fixed-caps function has nothing negotiated to report and
  // returns caps that are not fixed.
  ASSERT_TRUE (krv_pad_set_caps (p, NULL));
  got = krv_pad_get_caps_reffed (p);
  EXPECT_FALSE (krv_caps_is_fixed (got));
  krv_caps_unref (got);
  hold_fixed.reset ();

  /* neither template nor caps: empty, so such pads link only without the caps check */
  KrvPad *bs = krv_pad_new ("bs", KRV_PAD_SRC);
  KrvPad *bk = krv_pad_new ("bk", KRV_PAD_SINK);
  got = krv_pad_get_caps_reffed (bs);
  EXPECT_TRUE (krv_caps_is_empty (got));
  krv_caps_unref (got);
  EXPECT_EQ (krv_pad_link (bs, bk), KRV_PAD_LINK_NOFORMAT);
  EXPECT_EQ (krv_pad_link_full (bs, bk, KRV_PAD_LINK_CHECK_HIERARCHY), KRV_PAD_LINK_OK);
  // Both pads were linked while still floating; sinking them here only gives the test a reference
  // to release. They are still linked at that point, and disposal undoes the link.
  krv_object_ref_sink (bs);
  krv_object_ref_sink (bk);
  g_object_unref (bs);
  g_object_unref (bk);
}

KrvCaps *
null_getcaps (KrvPad *)
{
  return NULL;
}

TEST_F (PadPair, AGetcapsFunctionReturningNullIsReported)
{
  KrvPad *bare = krv_pad_new ("bare", KRV_PAD_SRC);
  krv_object_ref_sink (bare);
  krvtest::Ref<KrvPad> hold_bare (bare);
  KrvCaps *c = caps ("x/y");
  krvtest::CapsRef hold_c (c);
  // The current caps are set before the faulty function is installed, so that there is something
  // to fall back on.
  ASSERT_TRUE (krv_pad_set_caps (bare, c));
  krv_pad_set_getcaps_function (bare, null_getcaps);
  KrvCaps *got = krv_pad_get_caps_reffed (bare);
  ExpectCritical ("returned NULL caps from getcaps function");
  EXPECT_EQ (got, c); /* no template: the current caps */
  krv_caps_unref (got);
}

// Counts property notifications; the tests pass it as user data to the notify::caps signal.
struct Notes {
  int count = 0;
  static void Cb (GObject *, GParamSpec *, Notes *n) { n->count++; }
};

gboolean
refuse_setcaps (KrvPad *, KrvCaps *)
{
  return FALSE;
}

TEST_F (PadPair, SetCapsNotifiesOnlyRealChanges)
{
  Notes notes;
  g_signal_connect (src, "notify::caps", G_CALLBACK (Notes::Cb), &notes);
  // a and a2 are separate objects with equal content, while b differs. The count goes to 1 for a,
  // stays there for a2 and for the refused b, and reaches 2 when the caps are cleared.
  KrvCaps *a = caps ("x/y, v=(int)1");
  KrvCaps *a2 = caps ("x/y, v=(int)1");
  KrvCaps *b = caps ("x/y, v=(int)2");

  EXPECT_TRUE (krv_pad_set_caps (src, a));
  EXPECT_EQ (notes.count, 1);
  EXPECT_TRUE (krv_pad_set_caps (src, a2));
  EXPECT_EQ (notes.count, 1);
  // Equal caps cause no notification but still replace the stored pointer, so code that kept the
  // old pointer must not expect to find it on the pad.
  EXPECT_EQ (KRV_PAD_CAPS (src), a2); /* pointer updated */
  KrvCaps *read = nullptr;
  g_object_get (src, "caps", &read, NULL);
  EXPECT_EQ (read, a2);
  krv_caps_unref (read);

  krv_pad_set_setcaps_function (src, refuse_setcaps);
  // A refusing setcaps function leaves both the stored caps and the count as they were.
  EXPECT_FALSE (krv_pad_set_caps (src, b));
  EXPECT_EQ (KRV_PAD_CAPS (src), a2);
  EXPECT_EQ (notes.count, 1);

  // refuse_setcaps is still installed, yet clearing succeeds, so a pad can drop its caps even when
  // its function refuses new ones.
  EXPECT_TRUE (krv_pad_set_caps (src, NULL));
  EXPECT_EQ (KRV_PAD_CAPS (src), nullptr);
  EXPECT_EQ (notes.count, 2);

  // A range is not fixed, so the argument check refuses these caps.
  KrvCaps *open = caps ("x/y, v=(int)[1,2]");
  EXPECT_FALSE (krv_pad_set_caps (src, open));
  ExpectCheck ("krv_pad_set_caps", "caps == NULL || krv_caps_is_fixed (caps)");
  for (KrvCaps *c : {a, a2, b, open})
    krv_caps_unref (c);
}

TEST_F (CapsPads, AcceptCapsIntersectsWithThePadsCaps)
{
  KrvPad *p = from_template (templ ("sink", KRV_PAD_SINK, "audio/x-raw, rate=(int)[1,100]"), "p");
  KrvCaps *in = caps ("audio/x-raw, rate=(int)50");
  KrvCaps *out = caps ("audio/x-raw, rate=(int)500");
  krvtest::CapsRef hold_in (in), hold_out (out);
  // Rate 50 is inside the pad's range [1,100] and 500 is outside it. NULL caps are accepted too.
  EXPECT_TRUE (krv_pad_accept_caps (p, in));
  EXPECT_FALSE (krv_pad_accept_caps (p, out));
  EXPECT_TRUE (krv_pad_accept_caps (p, NULL));
  /* unlinked: the peer accepts anything */
  EXPECT_TRUE (krv_pad_peer_accept_caps (src, out));
  ASSERT_EQ (krv_pad_link (src, p), KRV_PAD_LINK_OK);
  // The same caps passed a moment ago. Now that src has a peer, the answer comes from p, whose
  // range does not reach 500.
  EXPECT_FALSE (krv_pad_peer_accept_caps (src, out));
  EXPECT_TRUE (krv_pad_peer_accept_caps (src, in));
}

TEST_F (CapsPads, AllowedCapsIntersectBothSidesAndNegotiatedCapsNeedALink)
{
  KrvPad *s = from_template (templ ("src", KRV_PAD_SRC, "a/b, v=(int)[1,10]"), "s");
  KrvPad *k = from_template (templ ("sink", KRV_PAD_SINK, "a/b, v=(int)[5,20]"), "k");
  EXPECT_EQ (krv_pad_get_allowed_caps (s), nullptr);
  // The value 7 lies in both ranges. Setting it on s is not enough for negotiated caps: until
  // there is a peer the getter returns NULL.
  KrvCaps *fixed = caps ("a/b, v=(int)7");
  ASSERT_TRUE (krv_pad_set_caps (s, fixed));
  EXPECT_EQ (krv_pad_get_negotiated_caps (s), nullptr);

  ASSERT_EQ (krv_pad_link (s, k), KRV_PAD_LINK_OK);
  KrvCaps *allowed = krv_pad_get_allowed_caps (s);
  // The overlap of [1,10] and [5,20] is [5,10].
  KrvCaps *want = caps ("a/b, v=(int)[5,10]");
  EXPECT_TRUE (krv_caps_is_equal (allowed, want));
  KrvCaps *peer = krv_pad_peer_get_caps (s);
  // The peer's caps are the whole range [5,20] of k, not the overlap with s.
  EXPECT_TRUE (krv_caps_is_equal (peer, krv_pad_template_get_caps (KRV_PAD_PAD_TEMPLATE (k))));
  KrvCaps *neg = krv_pad_get_negotiated_caps (s);
  EXPECT_EQ (neg, fixed);
  // neg and fixed are the same caps, each with its own reference, so unreffing both is right.
  for (KrvCaps *c : {allowed, want, peer, neg, fixed})
    krv_caps_unref (c);
}

TEST_F (PadPair, FixateKeepsTheFirstStructureAndFixesEachField)
{
  // A range falls to its lower end, so [2,10] gives 2, and the second structure c/d is dropped. A
  // list keeps its first item, fixed in turn: { [3,4], 7 } gives [3,4] and then 3. An array keeps
  // its length and fixes each member, so [1,2] becomes 1 and 5 stays.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
    {"a/b, v=(int)[2,10]; c/d", "a/b, v=(int)2"},
    {"a/b, d=(double)[0.5,2.0]", "a/b, d=(double)0.5"},
    {"a/b, f=(fraction)[1/2,3/1]", "a/b, f=(fraction)1/2"},
    {"a/b, l=(int){ [3,4], 7 }", "a/b, l=(int)3"},
    {"a/b, s=(string){ x, y }", "a/b, s=(string)x"},
    {"a/b, arr=< (int)[1,2], (int)5 >", "a/b, arr=< (int)1, (int)5 >"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.in);
    KrvCaps *in = caps (c.in);
    krvtest::CapsRef hold_in (in);
    ASSERT_NE (in, nullptr);
    // The caps are changed in place, so they need to be writable. hold_in has the only reference.
    krv_pad_fixate_caps (src, in);
    KrvCaps *want = caps (c.out);
    gchar *got = krv_caps_to_string (in);
    EXPECT_TRUE (krv_caps_is_equal (in, want)) << got;
    g_free (got);
    krv_caps_unref (want);
  }
}

/* A getcaps function that runs another thread's unlink of the same pads while the
 * link checks are in progress: with the locks in the right order it completes. */
struct UnlinkDuringGetcaps {
  // A getcaps function receives only its pad, so the other pad comes in through this static, which
  // the test must set before linking.
  static KrvPad *sinkpad;
  static KrvCaps *Getcaps (KrvPad *pad)
  {
    // The async policy forces a second thread. Run on this one, the unlink would not compete for
    // the locks the link may hold.
    auto done = std::async (std::launch::async, [pad] { return krv_pad_unlink (pad, sinkpad); });
    EXPECT_EQ (done.wait_for (std::chrono::seconds (5)), std::future_status::ready)
      << "unlink from another thread blocked on the link check's locks";
    done.wait ();
    // ANY caps let the link's caps check pass, so the test can expect KRV_PAD_LINK_OK.
    return krv_caps_new_any ();
  }
};
KrvPad *UnlinkDuringGetcaps::sinkpad = nullptr;

TEST_F (PadPair, LinkChecksReleaseBothLocksAroundTheSourceGetcaps)
{
  UnlinkDuringGetcaps::sinkpad = sink;
  krv_pad_set_getcaps_function (src, UnlinkDuringGetcaps::Getcaps);
  EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
}

/* The sink pad's getcaps proxies across its element, taking the element's lock.
 * Meanwhile another thread holds that lock and asks for the source pad's parent,
 * as a bin sorting its children does: the link checks must hold no pad lock
 * while a getcaps function runs, or the two threads deadlock. */
struct ProxyDuringLink {
  static KrvElement *element;
  static KrvPad *srcpad;
  static KrvCaps *Getcaps (KrvPad *pad)
  {
    // The promise makes this thread wait until the other one really holds the element's lock.
    // Without it the parent could be fetched too early and the test would pass without creating
    // the conflict.
    std::promise<void> holding;
    // The lambda uses holding by reference. That works because other is declared later and
    // destroyed first, and the future of an async task waits for it to finish.
    auto other = std::async (std::launch::async, [&holding] {
      KRV_OBJECT_LOCK (element);
      holding.set_value ();
      KrvObject *parent = krv_object_get_parent (KRV_OBJECT (srcpad));
      KRV_OBJECT_UNLOCK (element);
      if (parent)
        krv_object_unref (parent);
    });
    holding.get_future ().wait ();
    if (other.wait_for (std::chrono::seconds (5)) != std::future_status::ready) {
      ADD_FAILURE () << "a thread holding the element's lock blocked on the source pad's";
      return krv_caps_new_any ();  // proxying now would deadlock
    }
    // The other thread has finished and given up the element's lock, so the proxy can take it.
    return krv_pad_proxy_getcaps (pad);
  }
};
KrvElement *ProxyDuringLink::element = nullptr;
KrvPad *ProxyDuringLink::srcpad = nullptr;

TEST_F (PadPair, LinkChecksHoldNoPadLockAroundTheSinkGetcaps)
{
  krvtest::Ref<KrvElement> e (NewSunkBare ("e"));
  // The fixture has already sunk sink, so the element adds a reference of its own and the unref in
  // TearDown stays balanced.
  ASSERT_TRUE (krv_element_add_pad (e.get (), sink));
  // The statics must be in place before the link, which calls Getcaps. They are plain pointers
  // without references and are valid only while this test's objects live.
  ProxyDuringLink::element = e.get ();
  ProxyDuringLink::srcpad = src;
  krv_pad_set_getcaps_function (sink, ProxyDuringLink::Getcaps);
  EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
  krv_pad_unlink (src, sink);
}

/* An element passing caps through: sink pad k and source pad s, s linked to an
 * outside sink pad. */
TEST_F (CapsPads, ProxyCapsFunctionsWorkAcrossTheElement)
{
  KrvElement *e = NewSunkBare ("e");
  krvtest::Ref<KrvElement> hold_e (e);
  // These two pads skip from_template because krv_element_add_pad takes over their floating
  // reference, and the element then releases them.
  KrvPad *k = krv_pad_new_from_template (templ ("sink", KRV_PAD_SINK, "a/b, v=(int)[1,10]"), "k");
  KrvPad *s = krv_pad_new_from_template (templ ("src", KRV_PAD_SRC, "a/b"), "s");
  ASSERT_TRUE (krv_element_add_pad (e, k));
  ASSERT_TRUE (krv_element_add_pad (e, s));
  KrvPad *out = from_template (templ ("sink", KRV_PAD_SINK, "a/b, v=(int)[5,20]"), "out");
  ASSERT_EQ (krv_pad_link (s, out), KRV_PAD_LINK_OK);

  krv_pad_set_getcaps_function (k, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (k, krv_pad_proxy_setcaps);
  KrvCaps *got = krv_pad_get_caps_reffed (k);
  // The query on k crosses the element and s to out. The range [5,20] of out meets the [1,10] of
  // k's template, which leaves [5,10].
  KrvCaps *want = caps ("a/b, v=(int)[5,10]");
  EXPECT_TRUE (krv_caps_is_equal (got, want));
  krv_caps_unref (got);
  krv_caps_unref (want);

  KrvCaps *fixed = caps ("a/b, v=(int)7");
  // Setting caps on k runs the proxy, which sets them on s as well. Both pads end up with the same
  // caps object, not copies.
  EXPECT_TRUE (krv_pad_set_caps (k, fixed));
  EXPECT_EQ (KRV_PAD_CAPS (s), fixed);
  EXPECT_EQ (KRV_PAD_CAPS (k), fixed);
  krv_caps_unref (fixed);

  /* without an element: the template caps, and setcaps refuses */
  got = krv_pad_proxy_getcaps (sink);
  EXPECT_TRUE (krv_caps_is_any (got));
  krv_caps_unref (got);
  KrvCaps *c = caps ("a/b, v=(int)1");
  EXPECT_FALSE (krv_pad_proxy_setcaps (sink, c));
  krv_caps_unref (c);

  krv_pad_unlink (s, out);
}

// Returns a new one-item list holding the pad that the test stored as element private data. The
// function adds no reference to that pad.
GList *
custom_links (KrvPad *pad)
{
  return g_list_prepend (NULL, krv_pad_get_element_private (pad));
}

TEST_F (PadPair, ACustomInternalLinkListBecomesAnIterator)
{
  EXPECT_EQ (krv_pad_iterate_internal_links (src), nullptr); /* no element */
  EXPECT_EQ (krv_pad_get_internal_links (src), nullptr);
  krv_pad_set_element_private (sink, src);
  krv_pad_set_internal_link_function (sink, custom_links);
  // sink has no element either, as src had none above. The iterator exists only because the custom
  // function supplies the list.
  KrvIterator *it = krv_pad_iterate_internal_links (sink);
  krvtest::IteratorRef hold_it (it);
  ASSERT_NE (it, nullptr);
  gpointer item = nullptr;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  EXPECT_EQ (item, src);
  g_object_unref (item); /* items carry a reference */
  // The list had one item, so the second step must report the end.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_DONE);
}

}  // namespace
