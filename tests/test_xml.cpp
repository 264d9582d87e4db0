/* XML persistence: element trees written and read back equal, hostile or broken
 * documents refused, and the text-to-property helpers. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <glib/gstdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using XmlTest = krvtest::Test;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void. On an unknown factory the test is marked failed, the factory name is printed,
// and the caller still receives NULL.
KrvElement *
Make (const char *factory, const char *name)
{
  KrvElement *e = krv_element_factory_make (factory, name);
  EXPECT_NE (e, nullptr) << factory;
  return e;
}

// Fixes the pad names to "src" and "sink", so it suits only elements that have those pads; the
// tee's outputs are requested and linked by hand instead.
bool
Link (KrvElement *a, KrvElement *b)
{
  return krvtest::LinkElements (a, "src", b, "sink");
}

// Describes a link by names instead of pointers, so that pads from two separate trees can be
// compared. A pad linked to the sink pad of element b gives "b.sink", an unlinked pad gives "",
// and a peer without a parent gives "?" before the dot.
std::string
PeerOf (KrvPad *pad)
{
  KrvPad *peer = krv_pad_get_peer (pad);
  if (!peer)
    return "";
  KrvObject *parent = krv_object_get_parent (KRV_OBJECT (peer));
  std::string r = std::string (parent ? KRV_OBJECT_NAME (parent) : "?") + "." +
                  KRV_OBJECT_NAME (peer);
  // Both references are dropped only after the names have been copied into the string.
  if (parent)
    krv_object_unref (parent);
  krv_object_unref (peer);
  return r;
}

/* Same name, factory, settable properties and links, children alike. */
void
ExpectSameTree (KrvElement *a, KrvElement *b)
{
  // The traces nest with the recursion, so a failure deep in the tree prints the chain of element
  // names leading to it.
  SCOPED_TRACE (KRV_ELEMENT_NAME (a));
  EXPECT_STREQ (KRV_ELEMENT_NAME (a), KRV_ELEMENT_NAME (b));
  EXPECT_EQ (G_OBJECT_TYPE (a), G_OBJECT_TYPE (b));
  // Compared by pointer: both elements must come from the very same factory object, not merely
  // from factories of equal name.
  EXPECT_EQ (krv_element_get_factory (a), krv_element_get_factory (b));

  guint n = 0;
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (a), &n);
  for (guint i = 0; i < n; i++) {
    GParamSpec *spec = specs[i];
    // Only properties that can be both read and set after construction are compared. Read-only,
    // write-only and construct-only ones are passed over.
    if ((spec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE ||
        (spec->flags & G_PARAM_CONSTRUCT_ONLY))
      continue;
    GValue va = G_VALUE_INIT, vb = G_VALUE_INIT;
    // g_object_get_property needs a value initialised to a fitting type, and each value must be
    // unset again to free any string or object it holds.
    g_value_init (&va, spec->value_type);
    g_value_init (&vb, spec->value_type);
    g_object_get_property (G_OBJECT (a), spec->name, &va);
    g_object_get_property (G_OBJECT (b), spec->name, &vb);
    // Compares by the rules of the property's own type, so strings are compared by content and a
    // NULL string differs from the text "NULL".
    EXPECT_EQ (g_param_values_cmp (spec, &va, &vb), 0) << "property " << spec->name;
    g_value_unset (&va);
    g_value_unset (&vb);
  }
  // The array belongs to the caller, but the specs in it belong to the class, so only the array is
  // freed.
  g_free (specs);

  // Pads are matched by name, not by position. A missing pad ends the comparison of this element,
  // since ASSERT returns from this function only.
  for (GList *l = a->pads; l; l = l->next) {
    KrvPad *pa = KRV_PAD (l->data);
    KrvPad *pb = krv_element_get_static_pad (b, KRV_OBJECT_NAME (pa));
    ASSERT_NE (pb, nullptr) << KRV_OBJECT_NAME (pa);
    EXPECT_EQ (PeerOf (pa), PeerOf (pb)) << KRV_OBJECT_NAME (pa);
    krv_object_unref (pb);
  }
  // The loop proves that each pad of a exists in b; equal counts then rule out extra pads on b.
  EXPECT_EQ (g_list_length (a->pads), g_list_length (b->pads));

  if (KRV_IS_BIN (a)) {
    KrvBin *ba = KRV_BIN (a), *bb = KRV_BIN (b);
    // Must be fatal: the loop below tests only la, so a shorter list in b would make lb NULL while
    // it is still being read.
    ASSERT_EQ (g_list_length (ba->children), g_list_length (bb->children));
    /* same order of addition */
    for (GList *la = g_list_last (ba->children), *lb = g_list_last (bb->children); la;
         la = la->prev, lb = lb->prev)
      ExpectSameTree (KRV_ELEMENT (la->data), KRV_ELEMENT (lb->data));
  }
}

// Returns an independent copy, so callers may free the document straight afterwards. The document
// itself is left untouched, and the dump buffer must go back through xmlFree because libxml2
// allocated it.
std::string
DocText (gpointer doc)
{
  xmlChar *mem = NULL;
  int size = 0;
  xmlDocDumpFormatMemory ((xmlDocPtr) doc, &mem, &size, 1);
  std::string r ((const char *) mem, (size_t) size);
  xmlFree (mem);
  return r;
}

// The length is passed explicitly, and the cast drops const only to fit the parameter type.
gboolean
ParseText (KrvXML *xml, const std::string &text)
{
  return krv_xml_parse_memory (xml, (guchar *) text.data (), (guint) text.size (), NULL);
}

const char *kNs = "http://korvid.org/korvid-core/0.10/";

// Declares the krv prefix on the root, so that the nodes from ElementNode resolve to the core
// namespace. The root itself stays without a prefix.
std::string
Doc (const std::string &body)
{
  return std::string ("<?xml version=\"1.0\"?>\n<korvid xmlns:krv=\"") + kNs + "\">" + body +
         "</korvid>\n";
}

// A NULL name or type leaves that node out, which is how incomplete records are built. Text is
// pasted in without escaping, so a name such as "&a11;" stays an entity reference in the document.
std::string
ElementNode (const char *name, const char *type, const std::string &rest = "")
{
  std::string r = "<krv:element>";
  if (name)
    r += std::string ("<krv:name>") + name + "</krv:name>";
  if (type)
    r += std::string ("<krv:type>") + type + "</krv:type>";
  return r + rest + "</krv:element>";
}

}  // namespace

TEST_F (XmlTest, PipelineReadsBackEqual)
{
  KrvElement *pipeline = krv_pipeline_new ("pipe");
  krvtest::Ref<KrvElement> hold_pipeline (pipeline);
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "q");
  KrvElement *inner = krv_bin_new ("inner");
  KrvElement *ident = Make ("identity", "ident");
  KrvElement *sink = Make ("fakesink", "sink");
  // The arguments are variadic, so each literal must already have the property's C type, hence
  // 333u for an unsigned one. The values serve as markers that the reloaded copy must show again.
  g_object_set (src, "num-buffers", 7, "blocksize", 333u, "filltype", 2, NULL);
  g_object_set (queue, "max-size-buffers", 11u, NULL);
  g_object_set (sink, "sync", TRUE, "async", FALSE, NULL);
  krv_bin_add (KRV_BIN (inner), ident);
  krv_bin_add (KRV_BIN (pipeline), src);
  krv_bin_add (KRV_BIN (pipeline), queue);
  krv_bin_add (KRV_BIN (pipeline), inner);
  krv_bin_add (KRV_BIN (pipeline), sink);
  // The chain runs from src through q to sink; inner and ident stay unlinked, so the tree also
  // covers a nested bin and pads with no peer.
  ASSERT_TRUE (Link (src, queue));
  ASSERT_TRUE (Link (queue, sink));

  gpointer doc = krv_xml_write (pipeline);
  std::string text = DocText (doc);
  xmlFreeDoc ((xmlDocPtr) doc);
  EXPECT_NE (text.find ("<krv:type>fakesrc</krv:type>"), std::string::npos) << text;

  KrvXML *xml = krv_xml_new ();
  std::vector<std::string> loaded;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast. The vector is passed as user data and so has to outlive the parse.
  g_signal_connect (xml, "object-loaded",
                    G_CALLBACK (+[] (KrvXML *, KrvObject *o, gpointer, gpointer data) {
                      ((std::vector<std::string> *) data)->push_back (KRV_OBJECT_NAME (o));
                    }),
                    &loaded);
  ASSERT_TRUE (ParseText (xml, text));
  GList *top = krv_xml_get_topelements (xml);
  ASSERT_EQ (g_list_length (top), 1u);
  ExpectSameTree (pipeline, KRV_ELEMENT (top->data));
  // One signal for each element, nested ones included: pipe, src, q, inner, ident and sink make
  // six.
  EXPECT_EQ (loaded.size (), 6u);

  // ident sits inside inner, so finding it shows that the lookup goes below the top level.
  KrvElement *found = krv_xml_get_element (xml, (const guchar *) "ident");
  krvtest::Ref<KrvElement> hold_found (found);
  ASSERT_NE (found, nullptr);
  EXPECT_STREQ (KRV_ELEMENT_NAME (found), "ident");
  hold_found.reset ();
  EXPECT_EQ (krv_xml_get_element (xml, (const guchar *) "nothing"), nullptr);

  /* the reloaded pipeline really runs */
  KrvElement *copy = KRV_ELEMENT (top->data);
  g_object_set (krv_bin_get_by_name (KRV_BIN (copy), "sink"), "sync", FALSE, NULL);
  krv_object_unref (krv_bin_get_by_name (KRV_BIN (copy), "sink"));
  // Only outright failure is refused, because a state change may also finish asynchronously.
  ASSERT_NE (krv_element_set_state (copy, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  KrvBus *bus = krv_element_get_bus (copy);
  krvtest::Ref<KrvBus> hold_bus (bus);
  // The wait ends at the first EOS or error, or gives NULL after ten seconds, so a stalled
  // pipeline fails the test instead of hanging it.
  KrvMessage *msg = krv_bus_timed_pop_filtered (
      bus, 10 * KRV_SECOND, (KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
  krvtest::MiniRef<KrvMessage> hold_msg (msg);
  ASSERT_NE (msg, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (msg), KRV_MESSAGE_EOS);
  hold_msg.reset ();
  hold_bus.reset ();
  // The copy is stopped before xml is released, since the test borrowed it from the xml object's
  // list without taking a reference.
  krv_element_set_state (copy, KRV_STATE_NULL);

  krv_object_unref (xml);
}

// The tee's output pads do not exist on a freshly made tee, so the reader has to request them
// before it can link them. ExpectSameTree then looks them up by name, which means the copy's pads
// must also carry the same names, with peers "a.sink" and "b.sink".
TEST_F (XmlTest, RequestPadsAreRequestedAgain)
{
  KrvElement *pipeline = krv_pipeline_new ("split");
  krvtest::Ref<KrvElement> hold_pipeline (pipeline);
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *tee = Make ("tee", "t");
  KrvElement *a = Make ("fakesink", "a");
  KrvElement *b = Make ("fakesink", "b");
  for (KrvElement *e : { src, tee, a, b })
    krv_bin_add (KRV_BIN (pipeline), e);
  ASSERT_TRUE (Link (src, tee));
  for (KrvElement *sink : { a, b }) {
    // Each pass requests a further pad from the same template, so the two sinks hang on two
    // different tee pads.
    KrvPad *req = krv_element_get_request_pad (tee, "src%d");
    krvtest::Ref<KrvPad> hold_req (req);
    ASSERT_NE (req, nullptr);
    KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
    krvtest::Ref<KrvPad> hold_sinkpad (sinkpad);
    ASSERT_EQ (krv_pad_link (req, sinkpad), KRV_PAD_LINK_OK);
  }

  gpointer doc = krv_xml_write (pipeline);
  std::string text = DocText (doc);
  xmlFreeDoc ((xmlDocPtr) doc);
  KrvXML *xml = krv_xml_new ();
  ASSERT_TRUE (ParseText (xml, text));
  ExpectSameTree (pipeline, KRV_ELEMENT (krv_xml_get_topelements (xml)->data));
  krv_object_unref (xml);
}

// Covers three cases that are easy to confuse: text with quotes, ampersand and angle brackets, the
// literal word "NULL", and a location that was never set. Were the last two written alike, one of
// them would come back wrong.
TEST_F (XmlTest, StringPropertiesReadBackLiterally)
{
  KrvElement *bin = krv_bin_new ("strings");
  krvtest::Ref<KrvElement> hold_bin (bin);
  KrvElement *quoted = Make ("filesink", "quoted");
  KrvElement *null_text = Make ("filesink", "null-text");
  KrvElement *unset = Make ("filesrc", "unset");
  g_object_set (quoted, "location", "/tmp/a \"b\" & <c>", NULL);
  g_object_set (null_text, "location", "NULL", NULL);
  krv_bin_add (KRV_BIN (bin), quoted);
  krv_bin_add (KRV_BIN (bin), null_text);
  krv_bin_add (KRV_BIN (bin), unset);

  gpointer doc = krv_xml_write (bin);
  std::string text = DocText (doc);
  xmlFreeDoc ((xmlDocPtr) doc);
  KrvXML *xml = krv_xml_new ();
  ASSERT_TRUE (ParseText (xml, text));
  ASSERT_EQ (g_list_length (krv_xml_get_topelements (xml)), 1u);
  ExpectSameTree (bin, KRV_ELEMENT (krv_xml_get_topelements (xml)->data));
  krv_object_unref (xml);
}

TEST_F (XmlTest, WriteFileGivesBytesWritten)
{
  KrvElement *bin = krv_bin_new ("b");
  krvtest::Ref<KrvElement> hold_bin (bin);
  gchar *path = NULL;
  gint fd = g_file_open_tmp ("krvxml-XXXXXX", &path, NULL);
  ASSERT_GE (fd, 0);
  // The stream takes over the descriptor, so the fclose below closes both. It also flushes, and
  // must therefore come before the file is read back.
  FILE *out = fdopen (fd, "w");
  gint n = krv_xml_write_file (bin, out);
  fclose (out);
  gchar *contents = NULL;
  gsize len = 0;
  ASSERT_TRUE (g_file_get_contents (path, &contents, &len, NULL));
  // The cast turns a negative return into a huge number, so an error code cannot pass for a
  // length.
  EXPECT_EQ ((gsize) n, len);
  EXPECT_NE (strstr (contents, "<krv:name>b</krv:name>"), nullptr);

  KrvXML *xml = krv_xml_new ();
  EXPECT_TRUE (krv_xml_parse_file (xml, (const guchar *) path, NULL));
  EXPECT_EQ (g_list_length (krv_xml_get_topelements (xml)), 1u);
  // The count above is checked first, because this second parse reuses the same xml object.
  EXPECT_FALSE (krv_xml_parse_file (xml, (const guchar *) "/nonexistent/x.xml", NULL));
  ExpectWarning ("krvxml: XML file \"/nonexistent/x.xml\" could not be read");
  krv_object_unref (xml);
  g_unlink (path);
  g_free (path);
  g_free (contents);
}

TEST_F (XmlTest, BadDocumentsAreRefused)
{
  /* a file whose content must never reach an element */
  gchar *secret = NULL;
  gint fd = g_file_open_tmp ("krvxml-secret-XXXXXX", &secret, NULL);
  ASSERT_GE (fd, 0);
  // "SECRETNAME" is ten bytes, written without a terminating zero.
  ASSERT_EQ (write (fd, "SECRETNAME", 10), 10);
  close (fd);

  // Each entity holds ten references to the one before it. With a0 being "lol", a1 expands to 10
  // copies, a2 to 100 and a11 to 10^11, about 300 GB of text from a document of a few hundred
  // bytes.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE korvid [\n<!ENTITY a0 \"lol\">\n";
  for (int i = 1; i < 12; i++)
    bomb += "<!ENTITY a" + std::to_string (i) + " \"" +
            [&] {
              std::string s;
              for (int k = 0; k < 10; k++)
                s += "&a" + std::to_string (i - 1) + ";";
              return s;
            }() +
            "\">\n";
  bomb += std::string ("]>\n<korvid xmlns:krv=\"") + kNs + "\">" +
          ElementNode ("&a11;", "fakesink") + "</korvid>\n";

  // Expanding x would make the file's content the element's name, so the document must be refused
  // before any element is created.
  std::string external = std::string ("<?xml version=\"1.0\"?>\n<!DOCTYPE korvid [\n"
                                      "<!ENTITY x SYSTEM \"file://") +
                         secret + "\">\n]>\n<korvid xmlns:krv=\"" + kNs + "\">" +
                         ElementNode ("&x;", "fakesink") + "</korvid>\n";

  struct {
    const char *what;
    std::string text;
    const char *warning;
  } cases[] = {
    { "malformed", "<korvid", "could not be read" },
    { "wrong root", std::string ("<?xml version=\"1.0\"?><other xmlns:krv=\"") + kNs +
                        "\">" + ElementNode ("s", "fakesink") + "</other>",
      "krvxml: XML file is in wrong format" },
    { "no namespace", "<?xml version=\"1.0\"?><korvid><element><name>s</name>"
                      "<type>fakesink</type></element></korvid>",
      "krvxml: document of wrong type, core namespace not found" },
    { "other namespace", "<?xml version=\"1.0\"?><korvid xmlns:krv=\"urn:other\">"
                         "<krv:element><krv:name>s</krv:name></krv:element></korvid>",
      "krvxml: document of wrong type, core namespace not found" },
    { "entity bomb", bomb, "could not be read" },
    { "external entity", external, "could not be read" },
  };
  for (auto &c : cases) {
    SCOPED_TRACE (c.what);
    // A fresh object for each case, so the empty list of top elements cannot be influenced by an
    // earlier document.
    KrvXML *xml = krv_xml_new ();
    EXPECT_FALSE (ParseText (xml, c.text));
    ExpectWarning (c.warning);
    EXPECT_EQ (krv_xml_get_topelements (xml), nullptr);
    krv_object_unref (xml);
  }

  /* a document already parsed by the application, entities and all, is refused too */
  xmlDocPtr doc = xmlReadMemory (external.data (), (int) external.size (), NULL, NULL,
                                 XML_PARSE_NONET);
  // Without XML_PARSE_NOENT libxml2 keeps &x; as a reference and accepts the document, so the
  // refusal below comes from krv_xml_parse_doc itself.
  ASSERT_NE (doc, nullptr);
  KrvXML *xml = krv_xml_new ();
  EXPECT_FALSE (krv_xml_parse_doc (xml, doc, NULL));
  ExpectWarning ("krvxml: XML file is in wrong format");
  // The refused document still belongs to the test, which frees it.
  xmlFreeDoc (doc);
  krv_object_unref (xml);

  g_unlink (secret);
  g_free (secret);
}

// One document mixes usable records with faulty ones: an element without a type, an unknown
// property, a peer without a dot and an unknown factory. The parse must still succeed and keep
// everything else.
TEST_F (XmlTest, BrokenPartsAreSkipped)
{
  std::string text = Doc (
      ElementNode ("notype", NULL) +
      ElementNode ("pipe", "pipeline",
                   "<krv:param><krv:name>no-such-property</krv:name><krv:value>1</krv:value>"
                   "</krv:param><krv:children>" +
                       ElementNode ("a", "fakesrc",
                                    "<krv:pad><krv:name>src</krv:name>"
                                    "<krv:peer>nodot</krv:peer></krv:pad>") +
                       ElementNode ("b", "fakesink",
                                    "<krv:pad><krv:name>sink</krv:name>"
                                    "<krv:peer>a.src</krv:peer></krv:pad>") +
                       ElementNode ("c", "no-such-factory") + "</krv:children>"));
  KrvXML *xml = krv_xml_new ();
  EXPECT_TRUE (ParseText (xml, text));
  // Only critical records are counted, so messages of other levels do not upset the total. The
  // element without a type accounts for the first, the unknown factory for the second.
  auto logs = krvtest::LogCapture::Take ();
  std::vector<std::string> checks;
  for (auto &e : logs)
    if (e.level == G_LOG_LEVEL_CRITICAL)
      checks.push_back (e.message);
  ASSERT_EQ (checks.size (), 2u);
  EXPECT_NE (checks[0].find ("type != NULL"), std::string::npos) << checks[0];
  EXPECT_NE (checks[1].find ("element != NULL"), std::string::npos) << checks[1];

  GList *top = krv_xml_get_topelements (xml);
  ASSERT_EQ (g_list_length (top), 1u);
  KrvBin *pipe = KRV_BIN (top->data);
  // a and b remain; c is dropped without taking its siblings along.
  EXPECT_EQ (g_list_length (pipe->children), 2u);
  KrvElement *a = krv_bin_get_by_name (pipe, "a");
  KrvPad *src = krv_element_get_static_pad (a, "src");
  /* "nodot" was not linked; b's record linked it since b came second */
  EXPECT_EQ (PeerOf (src), "b.sink");
  krv_object_unref (src);
  krv_object_unref (a);
  krv_object_unref (xml);
}

TEST_F (XmlTest, CapsNodes)
{
  // Two structures, one of them with a list of values, so more than a single simple format has to
  // survive.
  KrvCaps *caps = krv_caps_from_string ("audio/x-raw-int, rate=(int)44100, "
                                        "channels=(int){ 1, 2 }; video/x-raw-rgb");
  krvtest::CapsRef hold_caps (caps);
  xmlNodePtr parent = xmlNewNode (NULL, (const xmlChar *) "parent");
  xmlNodePtr node = (xmlNodePtr) krv_caps_save_thyself (caps, parent);
  ASSERT_NE (node, nullptr);
  KrvCaps *back = krv_caps_load_thyself (node);
  krvtest::CapsRef hold_back (back);
  ASSERT_NE (back, nullptr);
  EXPECT_TRUE (krv_caps_is_equal (caps, back));
  // The parent is not itself a caps node, so loading from it gives NULL, while the node returned
  // by the save loads fine.
  EXPECT_EQ (krv_caps_load_thyself (parent), nullptr);
  hold_back.reset ();
  hold_caps.reset ();
  // Freeing the parent also frees the nodes below it, so the saved node needs no call of its own.
  xmlFreeNode (parent);
}

TEST_F (XmlTest, ValuesFromText)
{
  struct {
    GType type;
    const char *text;
    // Written as g_strdup_value_contents prints it: strings gain quotes and doubles get six
    // decimals, so 2.5 becomes "2.500000".
    const char *expect;  /* the value's contents afterwards */
  } cases[] = {
    { G_TYPE_INT, "42", "42" },
    { G_TYPE_BOOLEAN, "true", "TRUE" },
    { G_TYPE_BOOLEAN, "bogus", "FALSE" },
    { G_TYPE_DOUBLE, "2.5", "2.500000" },
    { G_TYPE_STRING, "hello", "\"hello\"" },
  };
  for (auto &c : cases) {
    GValue v = G_VALUE_INIT;
    g_value_init (&v, c.type);
    // Booleans start as TRUE, so the FALSE expected for "bogus" proves that unknown text is
    // actively stored as FALSE and does not just leave the old value.
    if (c.type == G_TYPE_BOOLEAN)
      g_value_set_boolean (&v, TRUE);
    krv_util_set_value_from_string (&v, c.text);
    gchar *s = g_strdup_value_contents (&v);
    EXPECT_STREQ (s, c.expect) << c.text;
    g_free (s);
    g_value_unset (&v);
  }
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_INT);
  krv_util_set_value_from_string (&v, "nope");
  // Text that is no integer trips a check inside the function, unlike the unknown boolean text
  // above.
  ExpectCheck ("krv_util_set_value_from_string", "res");
  g_value_unset (&v);

  KrvElement *src = Make ("fakesrc", "s");
  krv_util_set_object_arg (G_OBJECT (src), "num-buffers", "12");
  // Neither unparsable text nor an unknown property name may disturb the 12 set just before, which
  // the read below confirms.
  krv_util_set_object_arg (G_OBJECT (src), "num-buffers", "twelve");
  krv_util_set_object_arg (G_OBJECT (src), "no-such-property", "1");
  gint n = 0;
  g_object_get (src, "num-buffers", &n, NULL);
  EXPECT_EQ (n, 12);
  krv_object_unref (src);
}
