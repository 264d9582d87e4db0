/* Element-level linking helpers: pad choice, ghost pads across bins, filtered
 * links, unlinking, request pads, and the convenience queries. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <string>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "krvtestshapes.h"
#include "logcapture.h"

namespace {

// The tests build small graphs from two kinds of element: the ready-made types behind Src, Pass
// and Sink, and the "lu..." factories registered once below, whose pads are chosen so that certain
// links must succeed or fail.
class LinkUtils : public krvtest::Test {
 protected:
  // Runs once, before the first test of the suite, so the factory names exist for all of them.
  // Each array ends with an empty entry, since krvtest_shape_register is given no count, and is
  // static so that it outlives this call.
  static void SetUpTestSuite ()
  {
    // 44100 here against 48000 in raw_sink: same media type, no rate in common, so these two can
    // never be linked directly.
    static const KrvTestPadSpec raw_src[] = {
        {"src", KRV_PAD_SRC, KRV_PAD_ALWAYS, "test/raw, rate=(int)44100"}, {}};
    static const KrvTestPadSpec raw_sink[] = {
        {"sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, "test/raw, rate=(int)48000"}, {}};
    static const KrvTestPadSpec req_src[] = {
        {"src_%d", KRV_PAD_SRC, KRV_PAD_REQUEST, "ANY"}, {}};
    static const KrvTestPadSpec req_sink[] = {
        {"sink_%d", KRV_PAD_SINK, KRV_PAD_REQUEST, "ANY"}, {}};
    // The pad that does not fit the 48000 sink comes first, so that code which simply takes the
    // first source pad is found out.
    static const KrvTestPadSpec two_src[] = {
        {"a", KRV_PAD_SRC, KRV_PAD_ALWAYS, "other/x"},
        {"b", KRV_PAD_SRC, KRV_PAD_ALWAYS, "test/raw, rate=(int)48000"}, {}};
    krvtest_shape_register ("lusrc44", raw_src, KRV_RANK_NONE);
    krvtest_shape_register ("lusink48", raw_sink, KRV_RANK_NONE);
    krvtest_shape_register ("lureqsrc", req_src, KRV_RANK_NONE);
    krvtest_shape_register ("lureqsink", req_sink, KRV_RANK_NONE);
    krvtest_shape_register ("lutwosrc", two_src, KRV_RANK_NONE);
    /* request sink templates listed before the request source ones */
    static const KrvTestPadSpec req_both[] = {
        {"sink_%d", KRV_PAD_SINK, KRV_PAD_REQUEST, "ANY"},
        {"src_%d", KRV_PAD_SRC, KRV_PAD_REQUEST, "ANY"}, {}};
    krvtest_shape_register ("lureqboth", req_both, KRV_RANK_NONE);
    /* a source that pushes only what a test pushes: no task of its own */
    static const KrvTestPadSpec any_src[] = {{"src", KRV_PAD_SRC, KRV_PAD_ALWAYS, "ANY"}, {}};
    krvtest_shape_register ("luanysrc", any_src, KRV_RANK_NONE);
  }

  KrvElement *Src (const char *name) { return krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, name); }
  KrvElement *Sink (const char *name) { return krvtest_element_new (KRVTEST_TYPE_SINK, name); }
  KrvElement *Pass (const char *name) { return krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, name); }
};

// Names what a pad is linked to as "parent:pad", for instance "p:sink". An unlinked pad gives ""
// and a pad that does not exist gives "(no pad)", so a mistyped pad name cannot pass for an
// unlinked one.
std::string
PeerName (KrvElement *element, const char *padname)
{
  KrvPad *pad = krv_element_get_static_pad (element, padname);
  if (!pad)
    return "(no pad)";
  KrvPad *peer = krv_pad_get_peer (pad);
  krv_object_unref (pad);
  if (!peer)
    return "";
  // The name is copied into a string before the reference to the peer is dropped.
  std::string name = std::string (KRV_OBJECT_NAME (KRV_OBJECT_PARENT (peer))) + ":" +
                     KRV_OBJECT_NAME (peer);
  krv_object_unref (peer);
  return name;
}

TEST_F (LinkUtils, SameBinLinksFreePadsOnce)
{
  KrvElement *bin = krv_bin_new ("b");
  KrvElement *src = Src ("s"), *pass = Pass ("p"), *sink = Sink ("k");
  krv_bin_add_many (KRV_BIN (bin), src, pass, sink, NULL);

  // Links each element to the next one, s to p and p to k; the NULL ends the argument list.
  EXPECT_TRUE (krv_element_link_many (src, pass, sink, NULL));
  EXPECT_EQ (PeerName (src, "src"), "p:sink");
  EXPECT_EQ (PeerName (pass, "src"), "k:sink");
  /* no free compatible pads remain */
  EXPECT_FALSE (krv_element_link (src, pass));
  /* naming a source pad that is already linked fails at once */
  EXPECT_FALSE (krv_element_link_pads (src, "src", sink, NULL));

  krv_element_unlink_many (src, pass, sink, NULL);
  EXPECT_EQ (PeerName (src, "src"), "");
  EXPECT_EQ (PeerName (pass, "src"), "");

  // The unlinking above freed both pads, so s can now go straight to k, past p.
  EXPECT_TRUE (krv_element_link_pads (src, "src", sink, "sink"));
  krv_element_unlink_pads (src, "src", sink, "sink");
  EXPECT_EQ (PeerName (src, "src"), "");

  /* names that do not exist, or pads of the wrong direction */
  EXPECT_FALSE (krv_element_link_pads (src, "nope", sink, NULL));
  // "sink" exists, but as a sink pad it cannot be the source end of a link.
  EXPECT_FALSE (krv_element_link_pads (sink, "sink", src, NULL));
  EXPECT_FALSE (krv_element_link_pads (src, NULL, sink, "nope"));

  krv_bin_remove_many (KRV_BIN (bin), src, sink, NULL);
  // Only p is left in the bin, and goes with it below.
  EXPECT_EQ (krv_child_proxy_get_children_count (KRV_CHILD_PROXY (bin)), 1u);
  krv_object_unref (bin);
}

TEST_F (LinkUtils, AcrossBinsMakesOneGhostPadPerBin)
{
  KrvElement *z = krv_bin_new ("z"), *x = krv_bin_new ("x"), *y = krv_bin_new ("y");
  // z owns x and y, and they own what is added to them, so this one reference releases the whole
  // tree, also when an ASSERT leaves the test early.
  krvtest::Ref<KrvElement> hold_z (z);
  KrvElement *src = Src ("s"), *sink = Sink ("k");
  krv_bin_add (KRV_BIN (x), src);
  krv_bin_add (KRV_BIN (y), sink);
  krv_bin_add_many (KRV_BIN (z), x, y, NULL);

  // s and k have different parents, and a link needs both pads at the same level. Each bin
  // therefore gets a ghost pad, and the path is s, ghost pad of x, ghost pad of y, k.
  ASSERT_TRUE (krv_element_link (src, sink));
  ASSERT_EQ (KRV_ELEMENT (x)->numsrcpads, 1);
  ASSERT_EQ (KRV_ELEMENT (y)->numsinkpads, 1);
  KrvPad *xg = KRV_PAD (KRV_ELEMENT (x)->srcpads->data);
  KrvPad *yg = KRV_PAD (KRV_ELEMENT (y)->sinkpads->data);
  EXPECT_TRUE (KRV_IS_GHOST_PAD (xg));
  EXPECT_TRUE (g_str_has_prefix (KRV_OBJECT_NAME (xg), "ghost"));
  EXPECT_TRUE (g_str_has_prefix (KRV_OBJECT_NAME (yg), "ghost"));
  // The two names must differ although the pads sit on different bins.
  EXPECT_NE (g_strcmp0 (KRV_OBJECT_NAME (xg), KRV_OBJECT_NAME (yg)), 0);
  // x and y are siblings inside z, so their ghost pads are linked directly to each other.
  EXPECT_EQ (KRV_PAD_PEER (xg), yg);

  /* nested one level deeper on one side only */
  KrvElement *w = krv_bin_new ("w"), *deep = Sink ("deep"), *src2 = Src ("s2");
  krv_bin_add (KRV_BIN (w), deep);
  krv_bin_add (KRV_BIN (y), w);
  krv_bin_add (KRV_BIN (z), src2);
  // s2 sits directly in z and needs no ghost pad. deep is two bins down, in w inside y, so one is
  // made on w and another on y. With the one made for k, y then has 2.
  ASSERT_TRUE (krv_element_link (src2, deep));
  EXPECT_EQ (KRV_ELEMENT (w)->numsinkpads, 1);
  EXPECT_EQ (KRV_ELEMENT (y)->numsinkpads, 2);
}

TEST_F (LinkUtils, NoCommonAncestorFailsWithoutGhostPads)
{
  KrvElement *x = krv_bin_new ("x"), *y = krv_bin_new ("y");
  // x and y share no parent, so each needs its own release: x through this holder, y by the unref
  // at the end.
  krvtest::Ref<KrvElement> hold_x (x);
  KrvElement *src = Src ("s"), *sink = Sink ("k");
  krv_bin_add (KRV_BIN (x), src);
  krv_bin_add (KRV_BIN (y), sink);
  EXPECT_FALSE (krv_element_link (src, sink));
  /* each candidate pair tried warns */
  auto logs = krvtest::LogCapture::Take ();
  // Without this check the loop below would pass on an empty log.
  ASSERT_FALSE (logs.empty ());
  for (auto &l : logs)
    EXPECT_NE (l.message.find ("Trying to connect elements that don't share a common ancestor: s and k"),
               std::string::npos) << l.message;
  // The missing ancestor must be noticed before any ghost pad is added to either bin.
  EXPECT_EQ (KRV_ELEMENT (x)->numpads, 0);
  EXPECT_EQ (KRV_ELEMENT (y)->numpads, 0);
  krv_object_unref (y);
}

TEST_F (LinkUtils, GhostPadsOfAFailedLinkGoAgain)
{
  KrvElement *z = krv_bin_new ("z"), *x = krv_bin_new ("x"), *y = krv_bin_new ("y");
  KrvElement *src = krv_element_factory_make ("lusrc44", "s");
  KrvElement *sink = krv_element_factory_make ("lusink48", "k");
  krv_bin_add (KRV_BIN (x), src);
  krv_bin_add (KRV_BIN (y), sink);
  krv_bin_add_many (KRV_BIN (z), x, y, NULL);
  // x and y do share z, so ghost pads can be made here; it is the rates, 44100 against 48000, that
  // refuse the link. The counts below show that both bins are left as they were, with no pads.
  EXPECT_FALSE (krv_element_link_pads (src, "src", sink, "sink"));
  EXPECT_EQ (KRV_ELEMENT (x)->numpads, 0);
  EXPECT_EQ (KRV_ELEMENT (y)->numpads, 0);
  krv_object_unref (z);
}

TEST_F (LinkUtils, CompatiblePadsAndTemplates)
{
  KrvElement *two = krv_element_factory_make ("lutwosrc", "two");
  krvtest::Ref<KrvElement> hold_two (two);
  KrvElement *sink = krv_element_factory_make ("lusink48", "k");
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_sinkpad (sinkpad);

  /* the pad whose caps meet, not merely the first */
  KrvPad *found = krv_element_get_compatible_pad (two, sinkpad, NULL);
  ASSERT_NE (found, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (found), "b");
  krv_object_unref (found);

  /* from a request template when no existing pad fits */
  KrvElement *req = krv_element_factory_make ("lureqsink", "r");
  KrvPad *srcpad = krv_element_get_static_pad (two, "a");
  krvtest::Ref<KrvPad> hold_srcpad (srcpad);
  // r starts without pads, so one is requested from its template, and sink_%d becomes sink_0 for
  // the first.
  found = krv_element_get_compatible_pad (req, srcpad, NULL);
  ASSERT_NE (found, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (found), "sink_0");
  // A pad need not carry a template; if this one does not, the template named "a" is taken from
  // the element's class.
  KrvPadTemplate *templ = krv_element_get_compatible_pad_template (
      req, KRV_PAD_PAD_TEMPLATE (srcpad) ? KRV_PAD_PAD_TEMPLATE (srcpad)
                                          : krv_element_class_get_pad_template (
                                                KRV_ELEMENT_GET_CLASS (two), "a"));
  ASSERT_NE (templ, nullptr);
  EXPECT_STREQ (templ->name_template, "sink_%d");
  krv_object_unref (found);

  // Neither element was added to a bin, so the test releases them itself.
  krv_object_unref (sink);
  krv_object_unref (req);
}

TEST_F (LinkUtils, RequestPadsOnBothSidesAsLastResort)
{
  KrvElement *bin = krv_bin_new (NULL);
  KrvElement *a = krv_element_factory_make ("lureqsrc", "a");
  KrvElement *b = krv_element_factory_make ("lureqsink", "b");
  krv_bin_add_many (KRV_BIN (bin), a, b, NULL);
  // Neither element has a pad yet, so there is nothing to pick from and one has to be requested on
  // each side.
  ASSERT_TRUE (krv_element_link (a, b));
  EXPECT_EQ (a->numsrcpads, 1);
  EXPECT_EQ (b->numsinkpads, 1);
  KrvPad *p = KRV_PAD (a->srcpads->data);
  EXPECT_TRUE (krv_pad_is_linked (p));
  krv_object_unref (bin);

  /* with request pads of both directions on both sides, data still flows from
   * src to dest */
  bin = krv_bin_new (NULL);
  a = krv_element_factory_make ("lureqboth", "a");
  b = krv_element_factory_make ("lureqboth", "b");
  krv_bin_add_many (KRV_BIN (bin), a, b, NULL);
  // Because the sink templates come first, a search that ignores direction could pair a's sink
  // with b's source and link the two backwards. The counts below rule that out: one source pad on
  // a, one sink pad on b, and no others.
  ASSERT_TRUE (krv_element_link (a, b));
  EXPECT_EQ (a->numsrcpads, 1);
  EXPECT_EQ (a->numsinkpads, 0);
  EXPECT_EQ (b->numsrcpads, 0);
  ASSERT_EQ (b->numsinkpads, 1);
  // The two new pads must be linked to each other, not merely exist.
  EXPECT_EQ (KRV_PAD_PEER (KRV_PAD (b->sinkpads->data)), KRV_PAD (a->srcpads->data));
  krv_object_unref (bin);
}

TEST_F (LinkUtils, FilteredLinks)
{
  KrvElement *bin = krv_pipeline_new (NULL);
  krvtest::Ref<KrvElement> hold_bin (bin);
  KrvElement *src = Src ("s"), *sink = Sink ("k");
  krv_bin_add_many (KRV_BIN (bin), src, sink, NULL);

  KrvCaps *caps = krv_caps_from_string ("test/raw, rate=(int)44100");
  ASSERT_TRUE (krv_element_link_filtered (src, sink, caps));
  // s, k and the capsfilter put between them.
  EXPECT_EQ (krv_child_proxy_get_children_count (KRV_CHILD_PROXY (bin)), 3u);
  std::string filter = PeerName (src, "src");
  // The filter's name is generated, so only the part from the colon on is compared. Had the link
  // not been made, PeerName would give "", and substr would throw and fail the test.
  EXPECT_EQ (filter.substr (filter.find (':')), ":sink");
  krv_caps_unref (caps);

  /* refused downstream: no capsfilter is left behind */
  KrvElement *src2 = Src ("s2");
  KrvElement *sink48 = krv_element_factory_make ("lusink48", "k48");
  krv_bin_add_many (KRV_BIN (bin), src2, sink48, NULL);
  caps = krv_caps_from_string ("test/raw, rate=(int)44100");
  // s2 accepts the filter, but the filter's 44100 cannot meet the 48000 of k48. The half that was
  // already possible must be undone as well.
  EXPECT_FALSE (krv_element_link_filtered (src2, sink48, caps));
  // The 3 from before plus s2 and k48; a filter left behind would make it 6.
  EXPECT_EQ (krv_child_proxy_get_children_count (KRV_CHILD_PROXY (bin)), 5u);
  EXPECT_EQ (PeerName (src2, "src"), "");
  krv_caps_unref (caps);

  /* without a filter it is a plain link (the source's caps are ANY) */
  EXPECT_TRUE (krv_element_link_pads_filtered (src2, NULL, sink48, NULL, NULL));
  EXPECT_EQ (PeerName (src2, "src"), "k48:sink");
}

TEST_F (LinkUtils, UnlinkedPadsAndAllPads)
{
  KrvElement *bin = krv_bin_new (NULL), *inner = krv_bin_new (NULL);
  krvtest::Ref<KrvElement> hold_bin (bin);
  KrvElement *src = Src ("s"), *sink = Sink ("k");
  krv_bin_add (KRV_BIN (inner), sink);
  krv_bin_add_many (KRV_BIN (bin), src, inner, NULL);

  // k is inside inner, not directly in bin, so finding it shows that the search goes down into
  // child bins.
  KrvPad *pad = krv_bin_find_unlinked_pad (KRV_BIN (bin), KRV_PAD_SINK);
  ASSERT_NE (pad, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (KRV_OBJECT_PARENT (pad)), "k");
  krv_object_unref (pad);
  // The same search under its other name, this time for the source pad of s.
  pad = krv_bin_find_unconnected_pad (KRV_BIN (bin), KRV_PAD_SRC);
  ASSERT_NE (pad, nullptr);
  krv_object_unref (pad);
  // Uses up the only source pad in the bin, which is why the next search finds nothing.
  ASSERT_TRUE (krv_element_link (src, sink));
  EXPECT_EQ (krv_bin_find_unlinked_pad (KRV_BIN (bin), KRV_PAD_SRC), nullptr);
  EXPECT_EQ (krv_bin_find_unlinked_pad (KRV_BIN (bin), KRV_PAD_UNKNOWN), nullptr);
  // The call above broke a precondition: it returned NULL and logged the failed check, and this
  // expects that log entry by function and condition.
  ExpectCheck ("krv_bin_find_unlinked_pad", "direction != KRV_PAD_UNKNOWN");
  // Releases the bin now; the rest of the test does not use it.
  hold_bin.reset ();

  /* one pad per always template, named by it */
  KrvElement *two = krv_element_factory_make ("lutwosrc", NULL);
  EXPECT_EQ (two->numsrcpads, 2);
  krv_object_unref (two);
}

TEST_F (LinkUtils, QueriesAndSeek)
{
  KrvElement *src = Src ("s");
  krvtest::Ref<KrvElement> hold_src (src);
  KrvPad *pad = krv_element_get_static_pad (src, "src");
  krvtest::Ref<KrvPad> hold_pad (pad);

  /* equal formats (or -1) answer without asking anyone */
  KrvFormat dest = KRV_FORMAT_TIME;
  // Set to something other than the answer, so that 1234 below must have been written by the call.
  gint64 value = 0;
  EXPECT_TRUE (krv_element_query_convert (src, KRV_FORMAT_TIME, 1234, &dest, &value));
  EXPECT_EQ (value, 1234);
  dest = KRV_FORMAT_BYTES;
  // -1 stands for an unknown value and stays -1 in any format, so this succeeds even though TIME
  // and BYTES differ and no rate is known.
  EXPECT_TRUE (krv_pad_query_convert (pad, KRV_FORMAT_TIME, -1, &dest, &value));
  EXPECT_EQ (value, -1);

  /* the counting source answers a position in DEFAULT on its pad */
  KrvFormat fmt = KRV_FORMAT_DEFAULT;
  // -5 is no valid position, so the 0 expected below cannot be a leftover.
  gint64 pos = -5;
  EXPECT_TRUE (krv_pad_query_position (pad, &fmt, &pos));
  EXPECT_EQ (fmt, KRV_FORMAT_DEFAULT);
  EXPECT_EQ (pos, 0);

  KrvElement *sink = Sink ("k");
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_sinkpad (sinkpad);
  fmt = KRV_FORMAT_DEFAULT;
  // The sink pad has no peer yet, so there is nobody to ask. The same query succeeds once the pads
  // are linked.
  EXPECT_FALSE (krv_pad_query_peer_position (sinkpad, &fmt, &pos));
  // Links the pads themselves; the elements are in no bin, so no ghost pads come into it.
  ASSERT_EQ (krv_pad_link (pad, sinkpad), KRV_PAD_LINK_OK);
  EXPECT_TRUE (krv_pad_query_peer_position (sinkpad, &fmt, &pos));

  // A negative position breaks a precondition, so the call fails before any seek is sent.
  EXPECT_FALSE (krv_element_seek_simple (src, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH, -1));
  ExpectCheck ("krv_element_seek_simple", "seek_pos >= 0");

  krv_object_unref (sink);
}

TEST_F (LinkUtils, FactoryCapsChecks)
{
  KrvElementFactory *f = krv_element_factory_find ("lusink48");
  krvtest::Ref<KrvElementFactory> hold_f (f);
  ASSERT_NE (f, nullptr);
  // "all" means that the template accepts everything the caps describe, "any" that the two
  // overlap. "test/raw" without a rate tells them apart: it covers 44100 as well, so not all of it
  // fits the 48000 template, but a part does.
  struct {
    const char *caps;
    bool all, any;
  } cases[] = {
      {"test/raw, rate=(int)48000", true, true},
      {"test/raw", false, true},
      {"test/raw, rate=(int)44100", false, false},
      {"other/x", false, false},
  };
  for (auto &c : cases) {
    KrvCaps *caps = krv_caps_from_string (c.caps);
    EXPECT_EQ (krv_element_factory_can_sink_all_caps (f, caps), c.all) << c.caps;
    // The variant without "all" or "any" in its name must answer as the "all" one does, hence
    // c.all again.
    EXPECT_EQ (krv_element_factory_can_sink_caps (f, caps), c.all) << c.caps;
    EXPECT_EQ (krv_element_factory_can_sink_any_caps (f, caps), c.any) << c.caps;
    /* it has no source templates */
    EXPECT_FALSE (krv_element_factory_can_src_any_caps (f, caps)) << c.caps;
    krv_caps_unref (caps);
  }
}

/* A refused caps change at run time: the error posted for it says which pads and
 * which field. */
TEST_F (LinkUtils, NotNegotiatedErrorNamesTheField)
{
  KrvElement *pipeline = krv_pipeline_new (NULL);
  krvtest::Ref<KrvElement> hold_pipeline (pipeline);
  /* not the counting source: its task would push (and post errors) beside the test */
  KrvElement *src = krv_element_factory_make ("luanysrc", "s");
  KrvElement *sink = krv_element_factory_make ("lusink48", "k");
  krv_bin_add_many (KRV_BIN (pipeline), src, sink, NULL);
  // The source pad's caps are ANY, so the link itself is accepted; the refusal comes only with the
  // caps of a buffer.
  ASSERT_TRUE (krv_element_link (src, sink));
  KrvPad *srcpad = krv_element_get_static_pad (src, "src");
  krvtest::Ref<KrvPad> hold_srcpad (srcpad);
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  // The sink is activated first so that it is ready before the source can push; at the end the
  // order is reversed.
  krv_pad_set_active (sinkpad, TRUE);
  krv_pad_set_active (srcpad, TRUE);

  KrvBuffer *buffer = krv_buffer_new_and_alloc (4);
  KrvCaps *caps = krv_caps_from_string ("test/raw, rate=(int)44100");
  krv_buffer_set_caps (buffer, caps);
  krv_caps_unref (caps);
  // The sink takes 48000 and the buffer says 44100. The push takes over the buffer even when it
  // fails, so the test does not release it.
  ASSERT_EQ (krv_pad_push (srcpad, buffer), KRV_FLOW_NOT_NEGOTIATED);
  // Posts the error a streaming task would post after such a push. The text given here names
  // neither pads nor field, so what is found below must have been added from the refused caps.
  KRV_ELEMENT_ERROR (src, STREAM, FAILED, ("Internal data flow error."),
                     ("streaming task paused, reason %s (%d)",
                      krv_flow_get_name (KRV_FLOW_NOT_NEGOTIATED), KRV_FLOW_NOT_NEGOTIATED));

  KrvBus *bus = krv_element_get_bus (pipeline);
  krvtest::Ref<KrvBus> hold_bus (bus);
  // Does not wait: the error was posted from this same thread and is already on the bus.
  KrvMessage *msg = krv_bus_pop_filtered (bus, KRV_MESSAGE_ERROR);
  ASSERT_NE (msg, nullptr);
  GError *err = NULL;
  gchar *debug = NULL;
  krv_message_parse_error (msg, &err, &debug);
  ASSERT_NE (debug, nullptr);
  std::string text = debug;
  EXPECT_NE (text.find ("streaming task paused, reason not-negotiated"), std::string::npos) << text;
  EXPECT_NE (text.find ("s:src to k:sink"), std::string::npos) << text;
  EXPECT_NE (text.find ("field \"rate\": 44100 against 48000"), std::string::npos) << text;
  // err and debug are filled again by the second parse below, so the first results have to be
  // freed before that.
  g_free (debug);
  g_error_free (err);
  krv_message_unref (msg);

  /* an unrelated error later carries no stale note */
  KRV_ELEMENT_ERROR (src, STREAM, FAILED, ("other"), ("streaming task paused, reason not-negotiated"));
  msg = krv_bus_pop_filtered (bus, KRV_MESSAGE_ERROR);
  krv_message_parse_error (msg, &err, &debug);
  // The text must end the debug string and start on its own line, so a note about the field added
  // after it would fail here. The reason given is the same as before; what is missing is a fresh
  // refusal.
  EXPECT_TRUE (g_str_has_suffix (debug, "\nstreaming task paused, reason not-negotiated")) << debug;
  g_free (debug);
  g_error_free (err);
  krv_message_unref (msg);

  // Source first, so that nothing can push into a sink pad that is already inactive.
  krv_pad_set_active (srcpad, FALSE);
  krv_pad_set_active (sinkpad, FALSE);
  krv_object_unref (sinkpad);
}

}  // namespace
