/* Pipeline descriptions: the tokenizer, the grammar and the builder, the public
 * entry points and elements made from URIs. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "krvtestshapes.h"
#include "logcapture.h"

extern "C" {
// These prototypes are written by hand, so they must be kept in step with the scanner's real
// signatures. With C linkage a wrong parameter type would still link and go unnoticed.
int _krv_parse_yylex_init (void **scanner);
void *_krv_parse_yy_scan_string (const char *text, void *scanner);
int _krv_parse_yylex (void *lvalp, void *scanner);
int _krv_parse_yylex_destroy (void *scanner);
void _krv_parse_yyset_lineno (int line, void *scanner);
void _krv_parse_yyset_column (int column, void *scanner);
}

namespace {

// The values must equal the codes the scanner returns. They count up from 258, so IDENTIFIER is
// 259 and LINK is 264. Tokens of a single character, such as ')', come back as their own character
// code, which lies below this range.
enum { PARSE_URL = 258, IDENTIFIER, BINREF, PADREF, REF, ASSIGNMENT, LINK };

struct Token {
  int code;
  std::string value;  // "<none>" for a token without value
  bool operator== (const Token &o) const { return code == o.code && value == o.value; }
};

// gtest prints mismatching tokens through this operator. It has to sit in the same namespace as
// Token to be found there.
std::ostream &
operator<< (std::ostream &os, const Token &t)
{
  return os << "{" << t.code << ", \"" << t.value << "\"}";
}

std::vector<Token>
Lex (const char *text)
{
  void *scanner = NULL;
  EXPECT_EQ (_krv_parse_yylex_init (&scanner), 0);
  _krv_parse_yy_scan_string (text, scanner);
  std::vector<Token> tokens;
  for (;;) {
    // Receives the scanner's semantic value, with room for two pointers. It is made anew for each
    // token, so ss is NULL unless this call stored a string, and a value left from the token
    // before cannot be mistaken for a new one.
    union {
      char *ss;
      void *p[2];
    } value = {};
    int code = _krv_parse_yylex (&value, scanner);
    // Code 0 marks the end of the input; it adds no token to the list.
    if (code == 0)
      break;
    tokens.push_back ({code, value.ss ? value.ss : "<none>"});
    // The caller owns the string of each token. g_free accepts NULL, so tokens without a value
    // need no test.
    g_free (value.ss);
  }
  _krv_parse_yylex_destroy (scanner);
  return tokens;
}

// Must stay equal to the text Lex stores for a missing value. The comparisons go through
// std::string, so the characters count and not the pointer.
const char *kNone = "<none>";

TEST (ParseLexer, Tokens)
{
  struct {
    const char *text;
    std::vector<Token> tokens;
  } cases[] = {
      {"fakesrc name=src ! fakesink",
       {{IDENTIFIER, "fakesrc"}, {ASSIGNMENT, "name=src"}, {LINK, kNone}, {IDENTIFIER, "fakesink"}}},
      {"a name = value b name=\"quoted value\"",
       {{IDENTIFIER, "a"}, {ASSIGNMENT, "name = value"}, {IDENTIFIER, "b"},
        {ASSIGNMENT, "name=\"quoted value\""}}},
      {"a ! \"video/x-raw\", rate=1 ! b",
       {{IDENTIFIER, "a"}, {LINK, "\"video/x-raw\", rate=1"}, {IDENTIFIER, "b"}}},
      {"a ! video/x-raw, width=(int)320 ! b",
       {{IDENTIFIER, "a"}, {LINK, "video/x-raw, width=(int)320"}, {IDENTIFIER, "b"}}},
      {"a !a/b; c/d, x=1! b", {{IDENTIFIER, "a"}, {LINK, "a/b; c/d, x=1"}, {IDENTIFIER, "b"}}},
      {"a ! a/b, x=\\!y ! b", {{IDENTIFIER, "a"}, {LINK, "a/b, x=\\!y"}, {IDENTIFIER, "b"}}},
      {"x. ! .sink", {{REF, "x."}, {LINK, kNone}, {PADREF, "sink"}}},
      {"q.src_%d", {{REF, "q.src_%d"}}},
      {"a.b.c", {{REF, "a.b"}, {PADREF, "c"}}},
      {"bin.( x )", {{BINREF, "bin"}, {IDENTIFIER, "x"}, {')', kNone}}},
      {"bin . ( x )", {{BINREF, "bin"}, {IDENTIFIER, "x"}, {')', kNone}}},
      {"( x )", {{'(', kNone}, {IDENTIFIER, "x"}, {')', kNone}}},
      {"#", {{'#', kNone}}},
      {"a,b://x", {{PARSE_URL, "a,b://x"}}},
      {"file://a\\ b", {{PARSE_URL, "file://a b"}}},
      {"file:///tmp/a.ogg /abs/path ./rel/path",
       {{PARSE_URL, "file:///tmp/a.ogg"}, {PARSE_URL, "/abs/path"}, {PARSE_URL, "./rel/path"}}},
      {"http://", {{PARSE_URL, "http://"}}},
      {"a\n!\nb", {{IDENTIFIER, "a"}, {LINK, kNone}, {IDENTIFIER, "b"}}},
      {"a. , b", {{REF, "a."}, {',', kNone}, {IDENTIFIER, "b"}}},
  };
  // Whole lists are compared, so a missing, extra or misplaced token fails the row as well as a
  // wrong value.
  for (auto &c : cases)
    EXPECT_EQ (Lex (c.text), c.tokens) << c.text;

  /* caps must start with a whole media type: no caps link forms here */
  for (const Token &t : Lex ("a ! \"video/x-raw, rate=1\" ! b"))
    EXPECT_FALSE (t.code == LINK && t.value != kNone) << t;
}

/* Misuse of the scanner ends the process, naming the exported function. */
TEST (ParseLexerDeathTest, PositionWithoutBufferIsFatal)
{
  // In this style gtest starts the test binary afresh for the child process instead of going on
  // from a plain fork, which keeps threads of the parent from disturbing it.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // The statement runs in a child process, which must end with status 2 and print the message on
  // stderr. The scanner has been initialised but given no text, so there is no buffer whose line
  // could be set.
  EXPECT_EXIT (
      {
        void *scanner = NULL;
        _krv_parse_yylex_init (&scanner);
        _krv_parse_yyset_lineno (3, scanner);
      },
      ::testing::ExitedWithCode (2), "_krv_parse_yyset_lineno called with no buffer");
  // Needs a child process of its own, because the first fatal call already ended the other one.
  EXPECT_EXIT (
      {
        void *scanner = NULL;
        _krv_parse_yylex_init (&scanner);
        _krv_parse_yyset_column (3, scanner);
      },
      ::testing::ExitedWithCode (2), "_krv_parse_yyset_column called with no buffer");
}

// Fixture for the tests that build elements. The test element types are registered once for the
// whole suite, while the error belongs to a single test.
class Parse : public krvtest::Test {
 protected:
  // gtest calls this once, before the first test of the suite, so each type name is registered a
  // single time. The pad lists are static and so outlast this call; an empty entry ends each list.
  static void SetUpTestSuite ()
  {
    // Paired with raw640 below: depth is 8 on both sides and only width differs, 320 against 640.
    // The fields are also written in another order, so a failed link has to be explained by the
    // field that conflicts and not by its position.
    static const KrvTestPadSpec raw320[] = {
        {"src", KRV_PAD_SRC, KRV_PAD_ALWAYS, "test/raw, width=(int)320, depth=(int)8"}, {}};
    static const KrvTestPadSpec raw640[] = {
        {"sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, "test/raw, depth=(int)8, width=(int)640"}, {}};
    // The source pad is a "sometimes" pad, so a link from this element cannot be made until a test
    // adds such a pad.
    static const KrvTestPadSpec demux[] = {
        {"sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, "ANY"},
        {"src_%d", KRV_PAD_SRC, KRV_PAD_SOMETIMES, "ANY"}, {}};
    static const KrvTestPadSpec props[] = {{}};
    krvtest_shape_register ("ptsrc320", raw320, KRV_RANK_NONE);
    krvtest_shape_register ("ptsink640", raw640, KRV_RANK_NONE);
    krvtest_shape_register ("ptdemux", demux, KRV_RANK_NONE);
    krvtest_shape_register ("ptprops", props, KRV_RANK_NONE);
    krvtest_uri_register ("ptsinkhi", KRV_URI_SINK, "krvtest", KRV_RANK_PRIMARY, "refuse");
    krvtest_uri_register ("ptsinklo", KRV_URI_SINK, "krvtest", KRV_RANK_SECONDARY, NULL);
    krvtest_uri_register ("ptsrcuri", KRV_URI_SRC, "krvtestsrc", KRV_RANK_PRIMARY, NULL);
    // Registered in capitals on purpose: the lookup later uses "krvcase".
    krvtest_uri_register ("ptcase", KRV_URI_SINK, "KRVCASE", KRV_RANK_PRIMARY, NULL);
  }

  void TearDown () override
  {
    g_clear_error (&error_);
    krvtest::Test::TearDown ();
  }

  // The caller owns the returned element and must release it. After the call error_ describes this
  // launch alone.
  KrvElement *Launch (const char *description, KrvParseFlags flags = KRV_PARSE_FLAG_NONE,
                      KrvParseContext *ctx = NULL)
  {
    // The parser rejects a call whose error is already set, as ArgumentChecks shows, so a second
    // launch in one test would fail without this.
    g_clear_error (&error_);
    return krv_parse_launch_full (description, ctx, flags, &error_);
  }

  // Some tests hand this directly to the public functions instead of going through Launch. Nothing
  // clears it for them, so it must still be NULL at that point.
  GError *error_ = NULL;
};

/* The name "element:pad" of the peer of element's pad (through ghost pads), or "". */
std::string
PeerOf (KrvElement *element, const char *padname)
{
  KrvPad *pad = krv_element_get_static_pad (element, padname);
  // A missing pad gives "" just as an unlinked one does. A test that expects "" therefore has to
  // establish by other means that the pad exists.
  if (pad == NULL)
    return "";
  KrvPad *peer = krv_pad_get_peer (pad);
  krv_object_unref (pad);
  std::string name;
  /* out through the internal pad of a ghost pad, then in through ghost pads */
  for (;;) {
    // Example: in "( fakesrc name=s ) ! fakesink name=k" the peer of s:src is the internal pad of
    // the bin's ghost pad. Its parent is that ghost pad, whose own peer is k:sink; this matches
    // neither case, so the loop ends with "k:sink". Starting from k:sink, the second case goes
    // inwards to s:src.
    if (peer && KRV_OBJECT_PARENT (peer) && KRV_IS_GHOST_PAD (KRV_OBJECT_PARENT (peer))) {
      // The next pad is fetched before the old reference is dropped, because it is reached through
      // the old pad's parent. If the ghost pad is not linked, next is NULL and the loop ends with
      // an empty name.
      KrvPad *next = krv_pad_get_peer (KRV_PAD (KRV_OBJECT_PARENT (peer)));
      krv_object_unref (peer);
      peer = next;
    } else if (peer && KRV_IS_GHOST_PAD (peer)) {
      KrvPad *target = krv_ghost_pad_get_target (KRV_GHOST_PAD (peer));
      krv_object_unref (peer);
      peer = target;
    } else {
      break;
    }
  }
  if (peer) {
    name = std::string (KRV_OBJECT_NAME (KRV_OBJECT_PARENT (peer))) + ":" + KRV_OBJECT_NAME (peer);
    krv_object_unref (peer);
  }
  return name;
}

// Returns a borrowed pointer, or NULL if there is no such element; it is valid while the bin holds
// the child and must not be unreffed. Elements inside inner bins are found too, which the tests
// with nested bins rely on.
KrvElement *
Child (KrvElement *bin, const char *name)
{
  KrvElement *child = krv_bin_get_by_name (KRV_BIN (bin), name);
  if (child)
    krv_object_unref (child);  // the bin keeps it
  return child;
}

gint
NumChildren (KrvElement *bin)
{
  return (gint) krv_child_proxy_get_children_count (KRV_CHILD_PROXY (bin));
}

TEST_F (Parse, SimpleChainsAndSingleElements)
{
  KrvElement *p = Launch ("fakesrc name=s ! fakesink name=k");
  // The reference is handed over before the first ASSERT, since a failing ASSERT returns from the
  // test at once and would otherwise leak the pipeline.
  krvtest::Ref<KrvElement> hold_p (p);
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  EXPECT_TRUE (KRV_IS_PIPELINE (p));
  EXPECT_EQ (NumChildren (p), 2);
  EXPECT_EQ (PeerOf (Child (p, "s"), "src"), "k:sink");
  hold_p.reset ();

  // A lone element comes back as itself and is not wrapped in a bin or a pipeline.
  KrvElement *e = Launch ("fakesrc num-buffers=3");
  krvtest::Ref<KrvElement> hold_e (e);
  ASSERT_NE (e, nullptr);
  EXPECT_FALSE (KRV_IS_BIN (e));
  gint n = 0;
  g_object_get (e, "num-buffers", &n, NULL);
  EXPECT_EQ (n, 3);
}

TEST_F (Parse, BinsAndReferences)
{
  KrvElement *b = Launch ("( fakesrc name=s )");
  krvtest::Ref<KrvElement> hold_b (b);
  ASSERT_NE (b, nullptr);
  EXPECT_TRUE (KRV_IS_BIN (b));
  // Brackets alone give a plain bin, even at the top level, where a chain of linked elements gives
  // a pipeline.
  EXPECT_FALSE (KRV_IS_PIPELINE (b));
  EXPECT_NE (Child (b, "s"), nullptr);
  hold_b.reset ();

  /* a link written around a bin attaches to its inner first and last elements */
  KrvElement *p = Launch ("( fakesrc name=s ) ! fakesink name=k");
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  EXPECT_EQ (PeerOf (Child (p, "s"), "src"), "k:sink");
  krv_object_unref (p);

  // The two references at the end link elements that already exist, and b lies inside the inner
  // bin, so names must be looked up through bins.
  p = Launch ("fakesrc name=a ( fakesink name=b ) a. ! b.");
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  EXPECT_EQ (PeerOf (Child (p, "a"), "src"), "b:sink");
  krv_object_unref (p);

  /* pad names on both sides, in order */
  p = Launch ("tee name=t ! fakesink name=k1  t.src%d ! fakesink name=k2");
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  // These two checks ask just for some peer, which leaves open the names of the tee's pads that
  // the sinks are linked to.
  EXPECT_NE (PeerOf (Child (p, "k1"), "sink"), "");
  EXPECT_NE (PeerOf (Child (p, "k2"), "sink"), "");
  krv_object_unref (p);

  /* a bin of a named type with its own assignments (applied to the bin) */
  p = Launch ("bin.( name=inner fakesrc name=s ! fakesink name=k )");
  // Nothing stands around the bin, so it is returned itself. The name "inner" is therefore read
  // from the result and not from a child of it.
  ASSERT_NE (p, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (p), "inner");
  EXPECT_EQ (PeerOf (Child (p, "s"), "src"), "k:sink");
  krv_object_unref (p);
}

TEST_F (Parse, CapsFilterLink)
{
  krvtest::Ref<KrvElement> p (
      Launch ("fakesrc name=s ! video/x-raw, width=(int)320 ! fakesink name=k"));
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  // The caps between the two links become an element of their own, which makes three children with
  // the source and the sink.
  EXPECT_EQ (NumChildren (p.get ()), 3);
  std::string peer = PeerOf (Child (p.get (), "s"), "src");
  // The filter's name is generated, so the test learns it from the link: the part of the peer's
  // name before the colon is the element, the rest must be ":sink".
  ASSERT_EQ (peer.substr (peer.find (':')), ":sink");
  KrvElement *filter = Child (p.get (), peer.substr (0, peer.find (':')).c_str ());
  ASSERT_NE (filter, nullptr);
  KrvCaps *caps = NULL;
  g_object_get (filter, "caps", &caps, NULL);
  // g_object_get hands out a reference of its own, which caps_ref releases at the end of the test.
  krvtest::CapsRef caps_ref (caps);
  ASSERT_NE (caps, nullptr);
  krvtest::GStr text (krv_caps_to_string (caps));
  EXPECT_STREQ (text.get (), "video/x-raw, width=(int)320");
  EXPECT_EQ (PeerOf (filter, "src"), "k:sink");
}

/* Every code of the error domain, from a description that should produce it. */
TEST_F (Parse, EveryErrorCode)
{
  // "built" tells whether a launch without flags still returns an element next to the error. The
  // messages are prefixes because some go on with generated element names, which must not be fixed
  // here. In "fakesrc ! not caps ! fakesink" the word "not" is no media type, so it is read as an
  // element name and reported as missing.
  struct {
    const char *description;
    KrvParseError code;
    const char *message;  // a prefix of the stored message
    bool built;
  } cases[] = {
      {"( fakesrc", KRV_PARSE_ERROR_SYNTAX,
       "Unrecoverable syntax error while parsing pipeline ( fakesrc", false},
      {"nosuchelement ! fakesink", KRV_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"nosuchelement\"",
       false},
      {"fakesrc nope=1", KRV_PARSE_ERROR_NO_SUCH_PROPERTY,
       "no property \"nope\" in element \"fakesrc", true},
      {"fakesrc name=a ! fakesrc name=b", KRV_PARSE_ERROR_LINK, "could not link a to b", true},
      {"fakesrc ! not caps ! fakesink", KRV_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"not\"", true},
      {"fakesrc num-buffers=many", KRV_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
       "could not set property \"num-buffers\" in element \"fakesrc", true},
      {"bin.( )", KRV_PARSE_ERROR_EMPTY_BIN, "specified empty bin \"bin\", not allowed", false},
      {"", KRV_PARSE_ERROR_EMPTY, "empty pipeline not allowed", false},
      {" \n ", KRV_PARSE_ERROR_EMPTY, "empty pipeline not allowed", false},
      /* not empty: nothing that could start a chain */
      {"= fakesink", KRV_PARSE_ERROR_SYNTAX,
       "Unrecoverable syntax error while parsing pipeline = fakesink", false},
      {") fakesrc", KRV_PARSE_ERROR_SYNTAX,
       "Unrecoverable syntax error while parsing pipeline ) fakesrc", false},
      {"fakesrc name=a a. ! nosuch.", KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
       "No element named \"nosuch\" - omitting link", true},
      {"fakesrc ! video/x-raw, width=[ ! fakesink", KRV_PARSE_ERROR_LINK,
       "could not parse caps \"video/x-raw, width=[\"", true},
      {"fakesrc ! ! fakesink", KRV_PARSE_ERROR_LINK, "link without source element", true},
      {"fakesrc ! nosuchbin.( fakesink )", KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
       "no bin \"nosuchbin\", skipping", true},
      {"fakesrc ! krvnone://x", KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
       "no sink element for URI \"krvnone://x\"", true},
      {"krvnone://x ! fakesink", KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
       "no source element for URI \"krvnone://x\"", true},
  };
  // Each description is launched twice: first without flags, where the error may come with a
  // partial result, then with fatal errors, where the result must be NULL even for the rows marked
  // as built.
  for (auto &c : cases) {
    krvtest::Ref<KrvElement> e (Launch (c.description));
    ASSERT_NE (error_, nullptr) << c.description;
    EXPECT_EQ (error_->domain, KRV_PARSE_ERROR) << c.description;
    EXPECT_EQ (error_->code, c.code) << c.description << ": " << error_->message;
    EXPECT_TRUE (g_str_has_prefix (error_->message, c.message))
        << c.description << ": " << error_->message;
    EXPECT_EQ (e != NULL, c.built) << c.description;
    e.reset ();

    /* fatal errors never hand back a half-built element */
    e.reset (Launch (c.description, KRV_PARSE_FLAG_FATAL_ERRORS));
    EXPECT_EQ (e, nullptr) << c.description;
    EXPECT_NE (error_, nullptr) << c.description;
  }
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, FatalErrorsCollectEveryMissingElement)
{
  using ContextRef = std::unique_ptr<KrvParseContext, decltype (&krv_parse_context_free)>;
  using StrvRef = std::unique_ptr<gchar *, decltype (&g_strfreev)>;
  ContextRef ctx (krv_parse_context_new (), krv_parse_context_free);
  // Parsing must go on after the first missing name, or the list would end at "nosuch1". The names
  // come in the order of the description, and a missing bin type is listed along with the missing
  // elements.
  krvtest::Ref<KrvElement> e (Launch ("nosuch1 ! fakesink ! nosuch2 ! missingbin.( fakesrc )",
                                      KRV_PARSE_FLAG_FATAL_ERRORS, ctx.get ()));
  EXPECT_EQ (e, nullptr);
  ASSERT_NE (error_, nullptr);
  EXPECT_EQ (error_->code, KRV_PARSE_ERROR_NO_SUCH_ELEMENT);
  StrvRef missing (krv_parse_context_get_missing_elements (ctx.get ()), g_strfreev);
  ASSERT_NE (missing, nullptr);
  // Has to be an ASSERT, since the lines below index the first three entries.
  ASSERT_EQ (g_strv_length (missing.get ()), 3u);
  EXPECT_STREQ (missing.get ()[0], "nosuch1");
  EXPECT_STREQ (missing.get ()[1], "nosuch2");
  EXPECT_STREQ (missing.get ()[2], "missingbin");

  /* a copy of the boxed context keeps the list */
  ContextRef copy ((KrvParseContext *) g_boxed_copy (KRV_TYPE_PARSE_CONTEXT, ctx.get ()),
                   krv_parse_context_free);
  missing.reset (krv_parse_context_get_missing_elements (copy.get ()));
  EXPECT_EQ (g_strv_length (missing.get ()), 3u);

  // A fresh context is needed because the old one still holds three names. With nothing missing
  // the result is NULL and not an empty list.
  ctx.reset (krv_parse_context_new ());
  e.reset (Launch ("fakesrc ! fakesink", KRV_PARSE_FLAG_NONE, ctx.get ()));
  EXPECT_EQ (krv_parse_context_get_missing_elements (ctx.get ()), nullptr);
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, FailedLinkSaysWhy)
{
  krvtest::Ref<KrvElement> p (Launch ("ptsrc320 name=a ! ptsink640 name=b"));
  ASSERT_NE (p, nullptr);
  ASSERT_NE (error_, nullptr);
  EXPECT_EQ (error_->code, KRV_PARSE_ERROR_LINK);
  std::string msg = error_->message;
  // Searching backwards from position 0 tests for a prefix: the result is 0 if the message starts
  // with the text and npos otherwise.
  EXPECT_EQ (msg.rfind ("could not link a to b", 0), 0u) << msg;
  EXPECT_NE (msg.find ("a:src"), std::string::npos) << msg;
  EXPECT_NE (msg.find ("b:sink"), std::string::npos) << msg;
  // Both sides agree on depth, so the reason must name width, with the source's value first.
  EXPECT_NE (msg.find ("field \"width\": 320 against 640"), std::string::npos) << msg;
  p.reset ();

  /* through a caps filter that neither side meets */
  p.reset (Launch ("fakesrc name=a ! test/raw, width=(int)640 ! ptsink640 name=b"));
  // This filter does fit: its width of 640 is what ptsink640 accepts, and fakesrc sets no limit,
  // so the launch must end without an error.
  EXPECT_EQ (error_, nullptr);
  p.reset ();
  // Here the filter suits the source, with 320 on both, and the conflict lies between the filter
  // and the sink.
  p.reset (Launch ("ptsrc320 name=a ! test/raw, width=(int)320 ! ptsink640 name=b"));
  ASSERT_NE (error_, nullptr);
  msg = error_->message;
  EXPECT_NE (msg.find ("field \"width\": 320 against 640"), std::string::npos) << msg;
  /* the failed filter was taken out again */
  EXPECT_EQ (NumChildren (p.get ()), 2);
  p.reset ();
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, DelayedLinkForSometimesPad)
{
  krvtest::Ref<KrvElement> p (Launch ("ptdemux name=d ! fakesink name=k"));
  ASSERT_NE (p, nullptr);
  // A link that waits for a pad is not an error. The next check shows that the sink is still
  // unlinked at this point.
  EXPECT_EQ (error_, nullptr);
  KrvElement *demux = Child (p.get (), "d");
  EXPECT_EQ (PeerOf (Child (p.get (), "k"), "sink"), "");

  KrvPadTemplate *templ =
      krv_element_class_get_pad_template (KRV_ELEMENT_GET_CLASS (demux), "src_%d");
  KrvPad *pad = krv_pad_new_from_template (templ, "src_0");
  // Adding the pad is what completes the waiting link. It happens within this call, as the peer is
  // checked straight afterwards.
  ASSERT_TRUE (krv_element_add_pad (demux, pad));
  EXPECT_EQ (PeerOf (demux, "src_0"), "k:sink");

  /* the delayed link is done: a second pad stays unlinked */
  pad = krv_pad_new_from_template (templ, "src_1");
  ASSERT_TRUE (krv_element_add_pad (demux, pad));
  EXPECT_EQ (PeerOf (demux, "src_1"), "");
}

TEST_F (Parse, PropertiesQuotedEscapedAndThroughChildren)
{
  struct {
    const char *description;
    const char *label;
  } cases[] = {
      {"ptprops label=plain", "plain"},
      {"ptprops label=\"two words\"", "two words"},
      {"ptprops label = spaced", "spaced"},
      {"ptprops label=a\\ b\\\\c", "a b\\c"},
      {"ptprops label=\"say \\\"hi\\\"\"", "say \"hi\""},
  };
  for (auto &c : cases) {
    KrvElement *e = Launch (c.description);
    krvtest::Ref<KrvElement> hold_e (e);
    ASSERT_NE (e, nullptr) << c.description;
    EXPECT_EQ (error_, nullptr) << c.description;
    gchar *label = NULL;
    g_object_get (e, "label", &label, NULL);
    EXPECT_STREQ (label, c.label) << c.description;
    g_free (label);
  }

  /* a child path is set on the child */
  KrvElement *b = Launch ("bin.( x::num=7 ptprops name=x )");
  krvtest::Ref<KrvElement> hold_b (b);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (error_, nullptr);
  gint num = 0;
  g_object_get (Child (b, "x"), "num", &num, NULL);
  EXPECT_EQ (num, 7);
  hold_b.reset ();

  /* element-typed properties take a description of a bin */
  krvtest::Ref<KrvElement> e (Launch ("ptprops inner=\"fakesrc ! fakesink\""));
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (error_, nullptr);
  KrvElement *inner = NULL;
  g_object_get (e.get (), "inner", &inner, NULL);
  krvtest::Ref<KrvElement> inner_ref (inner);
  ASSERT_NE (inner, nullptr);
  EXPECT_TRUE (KRV_IS_BIN (inner));
  EXPECT_EQ (NumChildren (inner), 2);
}

TEST_F (Parse, DelayedPropertyReachesGrandchildAddedLater)
{
  // The path b::c::num leads to an element c that does not exist yet: b holds just "other". The
  // launch must still succeed without an error, with the setting left waiting.
  krvtest::Ref<KrvElement> top (
      Launch ("bin.( name=top b::c::num=5 bin.( name=b ptprops name=other ) )"));
  ASSERT_NE (top, nullptr);
  EXPECT_EQ (error_, nullptr);
  KrvElement *b = Child (top.get (), "b");
  ASSERT_NE (b, nullptr);

  KrvElement *c = krv_element_factory_make ("ptprops", "c");
  // The element goes straight into the inner bin, not into top. The waiting value is applied
  // during the add, since num is read right after it.
  ASSERT_TRUE (krv_bin_add (KRV_BIN (b), c));
  gint num = 0;
  g_object_get (c, "num", &num, NULL);
  EXPECT_EQ (num, 5);
}

TEST_F (Parse, LaunchvEscapesSpacesInArguments)
{
  // Joined with plain spaces, the second argument would fall apart into "label=a" and an element
  // named "b". The expected label "a b" shows that the space was escaped first. The array must end
  // with NULL.
  const gchar *argv[] = {"ptprops", "label=a b", NULL};
  KrvElement *e = krv_parse_launchv (argv, &error_);
  krvtest::Ref<KrvElement> hold_e (e);
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (error_, nullptr);
  gchar *label = NULL;
  g_object_get (e, "label", &label, NULL);
  EXPECT_STREQ (label, "a b");
  g_free (label);
}

TEST_F (Parse, BinFromDescriptionGhostsUnlinkedPads)
{
  KrvElement *bin = krv_parse_bin_from_description ("identity ! identity", TRUE, &error_);
  ASSERT_NE (bin, nullptr);
  EXPECT_EQ (error_, nullptr);
  EXPECT_TRUE (KRV_IS_BIN (bin));
  // With TRUE the free sink pad of the first identity and the free source pad of the second appear
  // on the bin as "sink" and "src". Each lookup returns a reference that has to be released.
  KrvPad *src = krv_element_get_static_pad (bin, "src");
  KrvPad *sink = krv_element_get_static_pad (bin, "sink");
  EXPECT_NE (src, nullptr);
  EXPECT_NE (sink, nullptr);
  if (src)
    krv_object_unref (src);
  if (sink)
    krv_object_unref (sink);
  krv_object_unref (bin);

  bin = krv_parse_bin_from_description ("fakesrc", FALSE, &error_);
  ASSERT_NE (bin, nullptr);
  // A fakesrc has a pad "src" of its own, so NULL here shows both that the element was wrapped in
  // a bin and that no ghost pad was made.
  EXPECT_EQ (krv_element_get_static_pad (bin, "src"), nullptr);
  krv_object_unref (bin);

  EXPECT_EQ (krv_parse_bin_from_description ("nosuchelement", TRUE, &error_), nullptr);
  EXPECT_NE (error_, nullptr);
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, UrisMakeSourcesAndSinksByRank)
{
  /* «src ! uri» makes the URI a sink; the higher rank is asked first */
  krvtest::Ref<KrvElement> p (Launch ("fakesrc name=s ! krvtest://abc"));
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  std::string peer = PeerOf (Child (p.get (), "s"), "src");
  // The sink made from the URI has a generated name, so it is found through the link from s.
  KrvElement *sink = Child (p.get (), peer.substr (0, peer.find (':')).c_str ());
  ASSERT_NE (sink, nullptr);
  EXPECT_STREQ (krv_plugin_feature_get_name (KRV_PLUGIN_FEATURE (krv_element_get_factory (sink))),
                "ptsinkhi");
  p.reset ();

  /* refused by the first, taken by the next */
  KrvElement *e = krv_element_make_from_uri (KRV_URI_SINK, "krvtest://refuse", "n");
  ASSERT_NE (e, nullptr);
  EXPECT_STREQ (krv_plugin_feature_get_name (KRV_PLUGIN_FEATURE (krv_element_get_factory (e))),
                "ptsinklo");
  EXPECT_STREQ (KRV_OBJECT_NAME (e), "n");
  gchar *uri = NULL;
  g_object_get (e, "uri", &uri, NULL);
  EXPECT_STREQ (uri, "krvtest://refuse");
  g_free (uri);
  krv_object_unref (e);

  /* protocols match ignoring case; directions do not mix */
  e = krv_element_make_from_uri (KRV_URI_SINK, "krvcase://x", NULL);
  EXPECT_NE (e, nullptr);
  if (e)
    krv_object_unref (e);
  // Both elements registered for "krvtest" are sinks, so no source can be made, although the
  // protocol itself is known.
  EXPECT_EQ (krv_element_make_from_uri (KRV_URI_SRC, "krvtest://abc", NULL), nullptr);
  EXPECT_TRUE (krv_uri_protocol_is_supported (KRV_URI_SINK, "krvtest"));
  EXPECT_FALSE (krv_uri_protocol_is_supported (KRV_URI_SRC, "krvtest"));
  EXPECT_TRUE (krv_uri_protocol_is_supported (KRV_URI_SRC, "KrvTestSrc"));

  // An invalid type or a malformed URI counts as a wrong argument: the call returns NULL and the
  // failed check names the function and its condition.
  EXPECT_EQ (krv_element_make_from_uri (KRV_URI_UNKNOWN, "krvtest://abc", NULL), nullptr);
  ExpectCheck ("krv_element_make_from_uri", "KRV_URI_TYPE_IS_VALID (type)");
  EXPECT_EQ (krv_element_make_from_uri (KRV_URI_SINK, "not a uri", NULL), nullptr);
  ExpectCheck ("krv_element_make_from_uri", "krv_uri_is_valid (uri)");

  /* «uri ! sink» makes a source */
  p.reset (Launch ("krvtestsrc://x ! fakesink name=k"));
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (error_, nullptr);
  EXPECT_NE (PeerOf (Child (p.get (), "k"), "sink"), "");
}

TEST_F (Parse, DeepNestingHitsTheLimit)
{
  // For example, a depth of 2 gives "(( fakesrc ))". The temporary string lives until the end of
  // the full expression, so its c_str () stays valid during Launch.
  auto nested = [] (int depth) {
    return std::string (depth, '(') + " fakesrc " + std::string (depth, ')');
  };
  // The limit is inclusive: exactly this many levels must still parse, and one more must not.
  KrvElement *e = Launch (nested (KRV_PARSE_MAX_NESTING).c_str ());
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (error_, nullptr);
  krv_object_unref (e);

  // The depth just past the limit and a very large one must fail in the same way, with a syntax
  // error that mentions nesting.
  for (int depth : {KRV_PARSE_MAX_NESTING + 1, 100000}) {
    e = Launch (nested (depth).c_str ());
    EXPECT_EQ (e, nullptr);
    ASSERT_NE (error_, nullptr);
    EXPECT_EQ (error_->code, KRV_PARSE_ERROR_SYNTAX);
    EXPECT_NE (strstr (error_->message, "nested"), nullptr) << error_->message;
  }
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, HugeValuesAndLongChains)
{
  // A value of 4194304 characters has to pass through scanner and builder uncut, which the strlen
  // check below confirms.
  std::string big (4 * 1024 * 1024, 'x');
  KrvElement *e = Launch (("ptprops label=" + big).c_str ());
  ASSERT_NE (e, nullptr);
  gchar *label = NULL;
  g_object_get (e, "label", &label, NULL);
  EXPECT_EQ (strlen (label), big.size ());
  g_free (label);
  krv_object_unref (e);

  /* Each link's caps query walks the chain built so far, and under ThreadSanitizer
   * every call costs in proportion to the stack depth: that build (whose business
   * is threads, and this part runs on one) takes a shorter chain. */
#ifdef KRV_TSAN
  const int identities = 500;
#else
  const int identities = 2000;
#endif
  std::string chain = "fakesrc";
  for (int i = 0; i < identities; i++)
    chain += " ! identity";
  chain += " ! fakesink";
  e = Launch (chain.c_str ());
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (error_, nullptr);
  // The two added to the count are the fakesrc and the fakesink at the ends of the chain.
  EXPECT_EQ (NumChildren (e), identities + 2);
  krv_object_unref (e);
}

/* Records the messages the pipeline category logs at one level. */
struct PipelineLog {
  // Serves both as the category's threshold and as an exact filter in Func, so messages of another
  // level that pass the threshold are not recorded.
  KrvDebugLevel level;
  std::vector<std::string> lines;

  explicit PipelineLog (KrvDebugLevel l) : level (l)
  {
    krv_debug_category_set_threshold (KRV_CAT_PIPELINE, l);
    // The address of this object is the callback's data and also the key for removing it, so the
    // object must stay in place while it is registered.
    krv_debug_add_log_function (Func, this);
  }
  ~PipelineLog ()
  {
    // The callback goes first, so that no message can reach the object while it is being
    // destroyed.
    krv_debug_remove_log_function_by_data (this);
    krv_debug_category_reset_threshold (KRV_CAT_PIPELINE);
  }
  static void Func (KrvDebugCategory *cat, KrvDebugLevel level, const gchar *, const gchar *,
                    gint, GObject *, KrvDebugMessage *message, gpointer data)
  {
    PipelineLog *self = static_cast<PipelineLog *> (data);
    if (cat == KRV_CAT_PIPELINE && level == self->level)
      self->lines.push_back (krv_debug_message_get (message));
  }
  // Compares whole lines; a message that merely contains the text does not count.
  bool Has (const std::string &text) const
  {
    for (const std::string &line : lines)
      if (line == text)
        return true;
    return false;
  }
};

/* An error the grammar cannot recover from is logged like every other error. */
TEST_F (Parse, UnrecoverableSyntaxErrorIsLoggedAsError)
{
  // Must exist before the launch, as messages logged earlier are not recorded.
  PipelineLog log (KRV_LEVEL_ERROR);
  EXPECT_EQ (Launch ("( fakesrc"), nullptr);
  EXPECT_TRUE (log.Has ("Unrecoverable syntax error while parsing pipeline ( fakesrc"));
  krvtest::LogCapture::Take ();
}

/* A syntax error the grammar recovers from still dropped part of the text. */
TEST_F (Parse, RecoveredSyntaxErrorIsReported)
{
  // The test leaves open whether an element comes back; the Ref releases it if there is one.
  krvtest::Ref<KrvElement> e (Launch ("fakesrc , fakesink"));
  ASSERT_NE (error_, nullptr);
  EXPECT_EQ (error_->code, KRV_PARSE_ERROR_SYNTAX);
  EXPECT_NE (strstr (error_->message, "syntax error"), nullptr) << error_->message;
  krvtest::LogCapture::Take ();
}

/* Caps queries along a loop of links come back to where they started: linking
 * must neither deadlock on the pad being linked nor recurse without end. */
TEST_F (Parse, LoopOfLinksBuilds)
{
  // The tee feeds the caps filter, and the reference "t." leads the filter back into the tee's
  // sink pad, which closes the loop.
  krvtest::Ref<KrvElement> p (Launch ("tee name=t ! test/x; other/y ! t. name=t ! identity"));
  ASSERT_NE (p, nullptr);
  KrvElement *tee = Child (p.get (), "t");
  ASSERT_NE (tee, nullptr);
  KrvPad *sink = krv_element_get_static_pad (tee, "sink");
  // This query starts on the loop itself and has to return with caps instead of following the
  // links round and round.
  KrvCaps *caps = krv_pad_get_caps_reffed (sink);
  EXPECT_NE (caps, nullptr);
  krv_caps_unref (caps);
  krv_object_unref (sink);
  p.reset ();
  krvtest::LogCapture::Take ();
}

TEST_F (Parse, ParsesInSeveralThreadsAtOnce)
{
  std::vector<std::thread> threads;
  // The threads merely count failures and the check comes after they are joined, which keeps
  // gtest's assertions out of them.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([&failures] {
      for (int i = 0; i < 50; i++) {
        // Each parse has an error of its own. Launch cannot be used here, because it writes to the
        // error_ shared by the whole fixture.
        GError *err = NULL;
        KrvElement *p = krv_parse_launch ("fakesrc ! identity ! test/x ! fakesink", &err);
        // The four children are the fakesrc, the identity, the filter made from test/x and the
        // fakesink. The order of the tests matters: with a NULL pipeline, NumChildren is not
        // reached.
        if (p == NULL || err != NULL || NumChildren (p) != 4)
          failures++;
        if (p)
          krv_object_unref (p);
        g_clear_error (&err);
      }
    });
  // Joining has to come before the count is read, and before failures, which the threads hold by
  // reference, goes out of scope.
  for (auto &t : threads)
    t.join ();
  EXPECT_EQ (failures.load (), 0);
}

TEST_F (Parse, ArgumentChecks)
{
  EXPECT_EQ (krv_parse_launch (NULL, NULL), nullptr);
  // The check sits in the function that does the work, so its name is reported and not that of the
  // shorter function called here.
  ExpectCheck ("krv_parse_launch_full", "pipeline_description != NULL");
  GError *set = g_error_new_literal (KRV_PARSE_ERROR, 0, "x");
  // A call with an error already set is refused. The old error stays with the caller, who frees it
  // below.
  EXPECT_EQ (krv_parse_launch ("fakesrc", &set), nullptr);
  ExpectCheck ("krv_parse_launch_full", "error == NULL || *error == NULL");
  g_error_free (set);
  EXPECT_EQ (krv_parse_launchv (NULL, NULL), nullptr);
  ExpectCheck ("krv_parse_launchv_full", "argv != NULL");
  const gchar *argv[] = {"fakesrc", NULL};
  set = g_error_new_literal (KRV_PARSE_ERROR, 0, "x");
  EXPECT_EQ (krv_parse_launchv (argv, &set), nullptr);
  // Unlike a NULL argv, a set error is not caught by the launchv functions. It is passed down, and
  // krv_parse_launch_full reports it.
  ExpectCheck ("krv_parse_launch_full", "error == NULL || *error == NULL");
  g_error_free (set);
  EXPECT_EQ (krv_parse_context_get_missing_elements (NULL), nullptr);
  ExpectCheck ("krv_parse_context_get_missing_elements", "context != NULL");
  EXPECT_EQ (krv_parse_bin_from_description (NULL, FALSE, NULL), nullptr);
  ExpectCheck ("krv_parse_bin_from_description_full", "bin_description != NULL");
  // Quarks are equal exactly when their strings are, so this fixes the name of the error domain.
  EXPECT_EQ (krv_parse_error_quark (), g_quark_from_string ("krv_parse_error"));
  /* registered by initialisation */
  EXPECT_NE (g_type_from_name ("KrvParseContext"), (GType) 0);
}

}  // namespace
