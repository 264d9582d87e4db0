/* URIs: validity, protocol, location, escaping, file names and the handler interface. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <string>
#include <unistd.h>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

class Uri : public krvtest::Test {};

TEST_F (Uri, Validity)
{
  // What comes before the first colon must start with a letter and go on with letters, digits,
  // plus, minus or dot. An empty protocol passes too, as in :x, but a missing colon does not.
  struct {
    const char *text;
    bool uri_valid;
  } cases[] = {
      {"file:///tmp/x", true}, {":x", true},        {"a+b-c.d:rest", true},
      {"RTSP://host/x", true}, {"x:", true},        {"1abc:x", false},
      {"", false},             {"file", false},     {"fi le:x", false},
      {"+a:x", false},         {"a_b:x", false},
  };
  for (auto &c : cases)
    EXPECT_EQ (krv_uri_is_valid (c.text), c.uri_valid) << c.text;

  // Here the whole string must be a protocol, so a: fails on its colon. The empty string fails as
  // well, although :x is a valid URI.
  struct {
    const char *text;
    bool valid;
  } protocols[] = {{"file", true}, {"a1+-.", true}, {"RTSP", true}, {"", false},
                   {"1a", false},  {"a b", false},  {"a:", false},  {"a/b", false}};
  for (auto &c : protocols)
    EXPECT_EQ (krv_uri_protocol_is_valid (c.text), c.valid) << c.text;
}

TEST_F (Uri, ProtocolAndHasProtocol)
{
  // The protocol comes back in lower case, as a new string that the caller frees.
  gchar *p = krv_uri_get_protocol ("RTSP://host/x");
  EXPECT_STREQ (p, "rtsp");
  g_free (p);
  // An empty protocol is an empty string, not NULL, which is kept for invalid URIs.
  p = krv_uri_get_protocol (":x");
  EXPECT_STREQ (p, "");
  g_free (p);

  // Case is ignored on both sides, but the whole name must match: neither the shorter fil nor the
  // longer files matches file.
  struct {
    const char *uri, *protocol;
    bool has;
  } cases[] = {
      {"file:///x", "file", true}, {"file:///x", "FILE", true},  {"FiLe:///x", "fIlE", true},
      {"file:///x", "fil", false}, {"file:///x", "files", false}, {"file:///x", "http", false},
      {"http://a", "https", false},
  };
  for (auto &c : cases)
    EXPECT_EQ (krv_uri_has_protocol (c.uri, c.protocol), c.has) << c.uri << " " << c.protocol;

  EXPECT_EQ (krv_uri_get_protocol ("no protocol"), nullptr);
  ExpectCheck ("krv_uri_get_protocol", "krv_uri_is_valid (uri)");
  EXPECT_FALSE (krv_uri_has_protocol ("file:///x", NULL));
  ExpectCheck ("krv_uri_has_protocol", "protocol != NULL");
}

TEST_F (Uri, Location)
{
  struct {
    const char *uri;
    const char *location; /* nullptr: none */
  } cases[] = {
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"file:///tmp/a%2fb", nullptr},     /* an escaped separator */
      {"file:///tmp/a%2Fb", nullptr},
      {"file:///tmp/a%00b", nullptr},     /* an escaped zero byte */
      {"file:///tmp/a%zz", nullptr},
      {"file:///tmp/a%2", nullptr},       /* cut short */
      {"file:///tmp/a%", nullptr},
      {"file:///c|/x", "c:/x"},           /* drive letters */
      {"file:///D:/dir/x", "D:/dir/x"},
      {"file:///1:/x", "/1:/x"},
      {"file:x", nullptr},
      {"http://host:80/p%3Fq%c3%a9", "host:80/p?q\xc3\xa9"},
      {"x://", ""},
  };
  for (auto &c : cases) {
    gchar *loc = krv_uri_get_location (c.uri);
    if (c.location == nullptr)
      EXPECT_EQ (loc, nullptr) << c.uri;
    else
      EXPECT_STREQ (loc, c.location) << c.uri;
    // The cases without a location pass NULL here, which g_free accepts.
    g_free (loc);
  }
}

TEST_F (Uri, ConstructEscapes)
{
  // Letters, digits and !'()*-._~ stay as they are; the other bytes become a percent sign and two
  // upper-case hex digits. That includes the slash, so /a b turns into %2Fa%20b, and get_location
  // would refuse to read it back. The protocol is put into lower case.
  struct {
    const char *protocol, *location, *uri;
  } cases[] = {
      {"FILE", "/a b", "file://%2Fa%20b"},
      {"http", "AZaz09!'()*-._~", "http://AZaz09!'()*-._~"},
      {"x", "a:b?c#d&e", "x://a%3Ab%3Fc%23d%26e"},
      {"x", "\x01\x7f\xc3\xa9%", "x://%01%7F%C3%A9%25"},
      {"x", "", "x://"},
  };
  for (auto &c : cases) {
    gchar *uri = krv_uri_construct (c.protocol, c.location);
    EXPECT_STREQ (uri, c.uri) << c.location;
    g_free (uri);
  }

  /* what construct escapes, get_location reads back unless it was a separator */
  gchar *uri = krv_uri_construct ("x", "a b%c\xc3\xa9");
  gchar *loc = krv_uri_get_location (uri);
  // The percent sign is the delicate one: it is written as %25 and must be decoded exactly once.
  EXPECT_STREQ (loc, "a b%c\xc3\xa9");
  g_free (loc);
  g_free (uri);

  EXPECT_EQ (krv_uri_construct ("1x", "a"), nullptr);
  ExpectCheck ("krv_uri_construct", "krv_uri_protocol_is_valid (protocol)");
  EXPECT_EQ (krv_uri_construct ("x", NULL), nullptr);
  ExpectCheck ("krv_uri_construct", "location != NULL");
}

TEST_F (Uri, FilenameToUri)
{
  GError *error = NULL;
  // The path's own slashes are kept, which gives three in a row: two from the scheme and one from
  // the path. krv_uri_construct would have escaped them.
  gchar *uri = krv_filename_to_uri ("/tmp/a b", &error);
  EXPECT_STREQ (uri, "file:///tmp/a%20b");
  EXPECT_EQ (error, nullptr);
  g_free (uri);

  /* dot components are resolved */
  uri = krv_filename_to_uri ("/tmp/./x/../y", NULL);
  EXPECT_STREQ (uri, "file:///tmp/y");
  g_free (uri);

  /* a relative name is taken from the current directory */
  gchar *cwd = g_get_current_dir ();
  gchar *abs = g_build_filename (cwd, "rel.txt", NULL);
  // The expected value comes from GLib, because the current directory differs between machines and
  // may itself need escaping.
  gchar *want = g_filename_to_uri (abs, NULL, NULL);
  uri = krv_filename_to_uri ("rel.txt", NULL);
  EXPECT_STREQ (uri, want);
  gchar *back = krv_uri_get_location (uri);
  EXPECT_STREQ (back, abs);
  g_free (back);
  g_free (uri);
  g_free (want);
  g_free (abs);
  g_free (cwd);

  // An error that is already set must be refused, as a second one would overwrite it. The call
  // leaves it untouched, so the test still has to free it.
  GError *preset = g_error_new_literal (G_FILE_ERROR, G_FILE_ERROR_FAILED, "x");
  EXPECT_EQ (krv_filename_to_uri ("/tmp/x", &preset), nullptr);
  ExpectCheck ("krv_filename_to_uri", "error == NULL || *error == NULL");
  g_error_free (preset);
}

/* ---- handler interface ---- */

struct UriSink {
  KrvElement element;
  // An owned copy, NULL until the first accepted URI because GObject zeroes the instance.
  gchar *uri;
};
struct UriSinkClass {
  KrvElementClass parent_class;
};

gchar *uri_sink_protocols[] = {(gchar *) "test", (gchar *) "mem", NULL};
// This and the forced URI below let a test make the handler give results the interface does not
// allow. They are shared by all instances, so a test that changes them must put them back.
KrvURIType uri_sink_type = KRV_URI_SINK;
const gchar *uri_sink_forced_uri = NULL;

KrvURIType
uri_sink_get_type_full (GType)
{
  return uri_sink_type;
}
gchar **
uri_sink_get_protocols_full (GType)
{
  return uri_sink_protocols;
}
const gchar *
uri_sink_get_uri (KrvURIHandler *handler)
{
  return uri_sink_forced_uri ? uri_sink_forced_uri : ((UriSink *) handler)->uri;
}
gboolean
uri_sink_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  UriSink *self = (UriSink *) handler;
  if (!krv_uri_has_protocol (uri, "test"))
    return FALSE;
  g_free (self->uri);
  self->uri = g_strdup (uri);
  // Announced only after the new value is stored, so a listener that asks for the URI gets the new
  // one.
  krv_uri_handler_new_uri (handler, uri);
  return TRUE;
}

void
uri_sink_iface_init (gpointer g_iface, gpointer)
{
  KrvURIHandlerInterface *iface = (KrvURIHandlerInterface *) g_iface;
  // Fills in the variants that take a GType; the interface accepts either these or the plain ones.
  iface->get_type_full = uri_sink_get_type_full;
  iface->get_protocols_full = uri_sink_get_protocols_full;
  iface->get_uri = uri_sink_get_uri;
  iface->set_uri = uri_sink_set_uri;
}

G_DEFINE_TYPE_WITH_CODE (UriSink, uri_sink, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_URI_HANDLER, uri_sink_iface_init))

void
uri_sink_finalize (GObject *object)
{
  g_free (((UriSink *) object)->uri);
  G_OBJECT_CLASS (uri_sink_parent_class)->finalize (object);
}
void
uri_sink_class_init (UriSinkClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = uri_sink_finalize;
}
void
uri_sink_init (UriSink *)
{
}

/* Implements the interface but fills in nothing. */
struct EmptyHandler {
  KrvElement element;
};
struct EmptyHandlerClass {
  KrvElementClass parent_class;
};
// The function pointers stay NULL, so calls through the interface run into its own checks.
void
empty_handler_iface_init (gpointer, gpointer)
{
}
G_DEFINE_TYPE_WITH_CODE (EmptyHandler, empty_handler, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_URI_HANDLER, empty_handler_iface_init))
void
empty_handler_class_init (EmptyHandlerClass *)
{
}
void
empty_handler_init (EmptyHandler *)
{
}

// Copies the text, so it outlasts the signal emission.
void
RecordUri (KrvURIHandler *, const gchar *uri, gpointer data)
{
  *static_cast<std::string *> (data) = uri;
}

TEST_F (Uri, HandlerInterface)
{
  KrvElement *e = krvtest_element_new (uri_sink_get_type (), "urisink");
  krvtest::Ref<KrvElement> hold_e (e);
  krv_object_ref_sink (e);
  KrvURIHandler *h = KRV_URI_HANDLER (e);
  ASSERT_TRUE (KRV_IS_URI_HANDLER (e));
  EXPECT_STREQ (g_type_name (KRV_TYPE_URI_HANDLER), "KrvURIHandler");

  EXPECT_EQ (krv_uri_handler_get_uri_type (h), KRV_URI_SINK);
  gchar **protocols = krv_uri_handler_get_protocols (h);
  ASSERT_NE (protocols, nullptr);
  EXPECT_STREQ (protocols[0], "test");
  EXPECT_STREQ (protocols[1], "mem");
  // No URI yet is a permitted answer: NULL comes back without a failed check.
  EXPECT_EQ (krv_uri_handler_get_uri (h), nullptr);

  std::string announced;
  g_signal_connect (e, "new-uri", G_CALLBACK (RecordUri), &announced);
  EXPECT_TRUE (krv_uri_handler_set_uri (h, "TEST://a%20b"));
  EXPECT_EQ (announced, "TEST://a%20b");
  EXPECT_STREQ (krv_uri_handler_get_uri (h), "TEST://a%20b");
  // A valid URI that the handler itself turns down, so no check fails. The next one is no URI at
  // all and is stopped before it gets to uri_sink_set_uri.
  EXPECT_FALSE (krv_uri_handler_set_uri (h, "other://x"));

  EXPECT_FALSE (krv_uri_handler_set_uri (h, "not a uri"));
  ExpectCheck ("krv_uri_handler_set_uri", "krv_uri_is_valid (uri)");

  /* results the interface contract does not allow */
  uri_sink_type = KRV_URI_UNKNOWN;
  EXPECT_EQ (krv_uri_handler_get_uri_type (h), KRV_URI_UNKNOWN);
  ExpectCheck ("krv_uri_handler_get_uri_type", "KRV_URI_TYPE_IS_VALID (ret)");
  uri_sink_type = KRV_URI_SINK;
  uri_sink_forced_uri = "no colon";
  // The invalid string is withheld from the caller, who gets NULL instead.
  EXPECT_EQ (krv_uri_handler_get_uri (h), nullptr);
  ExpectCheck ("krv_uri_handler_get_uri", "krv_uri_is_valid (ret)");
  uri_sink_forced_uri = NULL;

  KrvElement *empty = krvtest_element_new (empty_handler_get_type (), "empty");
  krv_object_ref_sink (empty);
  KrvURIHandler *eh = KRV_URI_HANDLER (empty);
  EXPECT_EQ (krv_uri_handler_get_uri_type (eh), KRV_URI_UNKNOWN);
  ExpectCheck ("krv_uri_handler_get_uri_type",
               "iface->get_type != NULL || iface->get_type_full != NULL");
  EXPECT_EQ (krv_uri_handler_get_protocols (eh), nullptr);
  ExpectCheck ("krv_uri_handler_get_protocols",
               "iface->get_protocols != NULL || iface->get_protocols_full != NULL");
  EXPECT_EQ (krv_uri_handler_get_uri (eh), nullptr);
  ExpectCheck ("krv_uri_handler_get_uri", "iface->get_uri != NULL");
  // The URI is valid on purpose, so that the call gets past that check and reaches the one for the
  // missing function.
  EXPECT_FALSE (krv_uri_handler_set_uri (eh, "a:b"));
  ExpectCheck ("krv_uri_handler_set_uri", "iface->set_uri != NULL");

  KrvElement *plain = krvtest_element_new (KRVTEST_TYPE_SINK, "plain");
  krv_object_ref_sink (plain);
  // A plain cast, because plain does not implement the interface and the checking macro could log
  // a warning of its own.
  EXPECT_EQ (krv_uri_handler_get_uri_type ((KrvURIHandler *) plain), KRV_URI_UNKNOWN);
  ExpectCheck ("krv_uri_handler_get_uri_type", "KRV_IS_URI_HANDLER (handler)");

  krv_object_unref (plain);
  krv_object_unref (empty);
}

TEST_F (Uri, TypeEnumeration)
{
  // The reference makes sure the class exists and keeps the values read below alive until it is
  // dropped.
  GEnumClass *klass = (GEnumClass *) g_type_class_ref (KRV_TYPE_URI_TYPE);
  // Pins the numbers as well as the nicks: 0, 1 and 2 must keep their meaning.
  EXPECT_STREQ (g_enum_get_value (klass, 0)->value_nick, "unknown");
  EXPECT_STREQ (g_enum_get_value (klass, 1)->value_nick, "sink");
  EXPECT_STREQ (g_enum_get_value (klass, 2)->value_nick, "src");
  g_type_class_unref (klass);
}

}  // namespace
