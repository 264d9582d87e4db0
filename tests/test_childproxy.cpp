/* Child proxies: children by name, property paths, get/set lists and the signals. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvchildproxy.h>

#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

/* ---- test types: TestLeaf (no children), TestBox (a child proxy) ---- */

typedef struct {
  // Must be the first member: casts between TestLeaf, KrvObject and GObject pointers rely on the
  // instance starting with its parent.
  KrvObject parent;
  gint value;
} TestLeaf;
typedef struct {
  KrvObjectClass parent_class;
} TestLeafClass;

G_DEFINE_TYPE (TestLeaf, test_leaf, KRV_TYPE_OBJECT)
#define TEST_TYPE_LEAF (test_leaf_get_type ())

enum { PROP_0, PROP_VALUE, PROP_LABEL, PROP_LEAF };

static void
test_leaf_set_property (GObject *o, guint id, const GValue *v, GParamSpec *pspec)
{
  if (id == PROP_VALUE)
    ((TestLeaf *) o)->value = g_value_get_int (v);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
}

static void
test_leaf_get_property (GObject *o, guint id, GValue *v, GParamSpec *pspec)
{
  if (id == PROP_VALUE)
    g_value_set_int (v, ((TestLeaf *) o)->value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
}

static void
test_leaf_class_init (TestLeafClass *klass)
{
  GObjectClass *g = G_OBJECT_CLASS (klass);
  g->set_property = test_leaf_set_property;
  g->get_property = test_leaf_get_property;
  g_object_class_install_property (
      g, PROP_VALUE, g_param_spec_int ("value", "Value", "a number", 0, 1000, 0, G_PARAM_READWRITE));
}

static void
test_leaf_init (TestLeaf *)
{
}

/* Children are held through their parent reference; a NULL slot stands for a child
 * the container cannot hand out (get_child_by_index gives NULL). */
typedef struct {
  KrvObject parent;
  gint value;
  gchar *label;
  GObject *leaf;
  GPtrArray *children;
  // A pointer, since GObject hands out zeroed memory and runs no C++ constructors; test_box_init
  // creates the vector and test_box_finalize deletes it. It records the order in which class and
  // signal handlers run.
  std::vector<std::string> *seen;
} TestBox;
typedef struct {
  KrvObjectClass parent_class;
} TestBoxClass;

static void test_box_proxy_init (gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE (TestBox, test_box, KRV_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_CHILD_PROXY, test_box_proxy_init))
#define TEST_TYPE_BOX (test_box_get_type ())
#define TEST_BOX(o) ((TestBox *) (o))

static void
test_box_set_property (GObject *o, guint id, const GValue *v, GParamSpec *pspec)
{
  TestBox *box = TEST_BOX (o);
  switch (id) {
    case PROP_VALUE: box->value = g_value_get_int (v); break;
    case PROP_LABEL: g_free (box->label); box->label = g_value_dup_string (v); break;
    case PROP_LEAF:
      // The old reference goes first, then a new one is taken. This also works when the same
      // object is set again, because the GValue holds a reference of its own. A NULL value leaves
      // the slot empty.
      if (box->leaf)
        g_object_unref (box->leaf);
      box->leaf = (GObject *) g_value_dup_object (v);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

static void
test_box_get_property (GObject *o, guint id, GValue *v, GParamSpec *pspec)
{
  TestBox *box = TEST_BOX (o);
  switch (id) {
    case PROP_VALUE: g_value_set_int (v, box->value); break;
    case PROP_LABEL: g_value_set_string (v, box->label); break;
    case PROP_LEAF: g_value_set_object (v, box->leaf); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

static void
test_box_dispose (GObject *o)
{
  TestBox *box = TEST_BOX (o);
  // Dispose can run more than once, so it leaves nothing for a second run: the children are
  // unparented, which gives up the parent's reference, the array is emptied and leaf is set to
  // NULL. Empty slots are passed over. The array itself stays until finalize.
  for (guint i = 0; i < box->children->len; i++) {
    gpointer child = g_ptr_array_index (box->children, i);
    if (child)
      krv_object_unparent (KRV_OBJECT_CAST (child));
  }
  g_ptr_array_set_size (box->children, 0);
  g_clear_object (&box->leaf);
  G_OBJECT_CLASS (test_box_parent_class)->dispose (o);
}

static void
test_box_finalize (GObject *o)
{
  TestBox *box = TEST_BOX (o);
  g_ptr_array_free (box->children, TRUE);
  g_free (box->label);
  delete box->seen;
  G_OBJECT_CLASS (test_box_parent_class)->finalize (o);
}

static void
test_box_class_init (TestBoxClass *klass)
{
  GObjectClass *g = G_OBJECT_CLASS (klass);
  g->set_property = test_box_set_property;
  g->get_property = test_box_get_property;
  g->dispose = test_box_dispose;
  g->finalize = test_box_finalize;
  g_object_class_install_property (
      g, PROP_VALUE, g_param_spec_int ("value", "Value", "a number", 0, 1000, 0, G_PARAM_READWRITE));
  g_object_class_install_property (
      g, PROP_LABEL, g_param_spec_string ("label", "Label", "a text", NULL, G_PARAM_READWRITE));
  g_object_class_install_property (
      g, PROP_LEAF, g_param_spec_object ("leaf", "Leaf", "a leaf", TEST_TYPE_LEAF, G_PARAM_READWRITE));
}

static void
test_box_init (TestBox *box)
{
  // Created without a free function, so shrinking or freeing the array drops no references; the
  // children are released by unparenting them in dispose.
  box->children = g_ptr_array_new ();
  box->seen = new std::vector<std::string> ();
}

static KrvObject *
test_box_get_child_by_index (KrvChildProxy *parent, guint index)
{
  TestBox *box = TEST_BOX (parent);
  if (index >= box->children->len)
    return NULL;
  gpointer child = g_ptr_array_index (box->children, index);
  // The caller gets a reference of its own and must drop it. NULL stands for both an index past
  // the end and an empty slot.
  return child ? KRV_OBJECT_CAST (g_object_ref (child)) : NULL;
}

static guint
test_box_get_children_count (KrvChildProxy *parent)
{
  // Empty slots count as well, so a walk from 0 to count - 1 must expect NULL on the way.
  return TEST_BOX (parent)->children->len;
}

static std::string
name_string (KrvObject *o)
{
  gchar *n = krv_object_get_name (o);
  std::string s = n ? n : "(none)";
  g_free (n);
  return s;
}

static void
test_box_child_added (KrvChildProxy *parent, KrvObject *child)
{
  TEST_BOX (parent)->seen->push_back ("class-added:" + name_string (child));
}

static void
test_box_child_removed (KrvChildProxy *parent, KrvObject *child)
{
  TEST_BOX (parent)->seen->push_back ("class-removed:" + name_string (child));
}

// Besides the two access functions this fills in the class handlers for child-added and
// child-removed, which run before handlers connected with g_signal_connect, as the signal test
// checks.
static void
test_box_proxy_init (gpointer g_iface, gpointer)
{
  KrvChildProxyInterface *iface = (KrvChildProxyInterface *) g_iface;
  iface->get_child_by_index = test_box_get_child_by_index;
  iface->get_children_count = test_box_get_children_count;
  iface->child_added = test_box_child_added;
  iface->child_removed = test_box_child_removed;
}

namespace {

// The object comes back with a floating reference: either add passes it to a parent, or the caller
// has to sink it.
KrvObject *
make (GType type, const char *name)
{
  KrvObject *o = KRV_OBJECT_CAST (g_object_new (type, NULL));
  krv_object_set_name (o, name);
  return o;
}

/* Takes the floating reference of `child`. */
KrvObject *
add (KrvObject *box, KrvObject *child)
{
  // Setting the parent takes over the floating reference, on which the plain pointer in the array
  // then relies. The signal comes last and does not store the child, so the array has to be filled
  // by hand.
  EXPECT_TRUE (krv_object_set_parent (child, box));
  g_ptr_array_add (TEST_BOX (box)->children, child);
  krv_child_proxy_child_added (box, child);
  return child;
}

void
clear_name (KrvObject *o)
{
  // Leaves the object without a name, the state that the warning about unnamed children needs. The
  // name is freed and set to NULL under one lock, so code that takes the lock does not see a
  // dangling pointer.
  KRV_OBJECT_LOCK (o);
  g_free (KRV_OBJECT_NAME (o));
  KRV_OBJECT_NAME (o) = NULL;
  KRV_OBJECT_UNLOCK (o);
}

/* Records what the default category logs at INFO while it lives. */
struct InfoRecorder {
  std::vector<std::string> lines;

  InfoRecorder ()
  {
    krv_debug_category_set_threshold (KRV_CAT_DEFAULT, KRV_LEVEL_INFO);
    // The address of the recorder is both the data for Func and the key for removing it again, so
    // the object must stay where it is while registered.
    krv_debug_add_log_function (Func, this);
  }
  ~InfoRecorder ()
  {
    krv_debug_remove_log_function_by_data (this);
    krv_debug_category_reset_threshold (KRV_CAT_DEFAULT);
  }
  static void Func (KrvDebugCategory *cat, KrvDebugLevel level, const gchar *, const gchar *,
                    gint, GObject *, KrvDebugMessage *message, gpointer data)
  {
    if (cat == KRV_CAT_DEFAULT && level == KRV_LEVEL_INFO)
      static_cast<InfoRecorder *> (data)->lines.push_back (krv_debug_message_get (message));
  }
};

/* box "top" { leaf "src", (missing), box "inner" { leaf "deep" } } */
class ChildProxy : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    top = make (TEST_TYPE_BOX, "top");
    // top has no parent to take its floating reference, so the fixture sinks it and owns top for
    // the whole test.
    krv_object_ref_sink (top);
    src = add (top, make (TEST_TYPE_LEAF, "src"));
    // Leaves slot 1 empty, so src is child 0 and inner is child 2, and a search for inner has to
    // get past the gap.
    g_ptr_array_add (TEST_BOX (top)->children, NULL);
    inner = add (top, make (TEST_TYPE_BOX, "inner"));
    deep = add (inner, make (TEST_TYPE_LEAF, "deep"));
  }
  void TearDown () override
  {
    // At the end each child must be held by its parent alone. A test that forgets to drop a
    // reference from a lookup, or leaves one in a leaf property, fails here with the name of the
    // child.
    for (KrvObject *o : {src, inner, deep})
      EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (o), 1) << name_string (o);
    krvtest::ExpectFinalized (top);
    krvtest::Test::TearDown ();
  }

  KrvChildProxy *proxy () { return KRV_CHILD_PROXY (top); }

 public:
  // Public so that the lookup table can write &ChildProxy::top: TEST_F bodies live in derived
  // classes, and from there a pointer to a protected member cannot be formed through the name of
  // the base.
  KrvObject *top = nullptr, *src = nullptr, *inner = nullptr, *deep = nullptr;
};

TEST_F (ChildProxy, ChildByNameReturnsANewReferenceAndSkipsMissingChildren)
{
  EXPECT_EQ (krv_child_proxy_get_children_count (proxy ()), 3u);
  EXPECT_EQ (krv_child_proxy_get_child_by_index (proxy (), 1), nullptr);

  KrvObject *found = krv_child_proxy_get_child_by_name (proxy (), "inner");
  EXPECT_EQ (found, inner);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (inner), 2);
  krv_object_unref (found);

  /* only direct children, matched whole */
  EXPECT_EQ (krv_child_proxy_get_child_by_name (proxy (), "deep"), nullptr);
  EXPECT_EQ (krv_child_proxy_get_child_by_name (proxy (), "inne"), nullptr);
  EXPECT_EQ (krv_child_proxy_get_child_by_name (proxy (), "Inner"), nullptr);
  ExpectNoWarnings ();
}

TEST_F (ChildProxy, AnUnnamedChildIsReportedAndTheSearchGoesOn)
{
  // src is child 0 and comes before inner, so the search meets the nameless child first and must
  // go on to child 2 after the warning.
  clear_name (src);
  EXPECT_EQ (krv_child_proxy_get_child_by_name (proxy (), "inner"), inner);
  ExpectWarning ("child 0 of parent top has no name");
  krv_object_unref (inner);
}

TEST_F (ChildProxy, LookupResolvesPaths)
{
  struct Case {
    const char *path;
    KrvObject *ChildProxy::*target; /* nullptr: the lookup fails */
    const char *property;
    const char *info; /* the INFO line of a failure */
  };
  // The part after the last :: names the property and those before it name children, one level
  // each. An empty part is looked up like the others: "inner::" asks inner for a property with an
  // empty name and "::value" asks top for a child with one, so both messages end in an empty name.
  const Case cases[] = {
      {"value", &ChildProxy::top, "value", nullptr},
      {"name", &ChildProxy::top, "name", nullptr},
      {"src::value", &ChildProxy::src, "value", nullptr},
      {"inner::deep::value", &ChildProxy::deep, "value", nullptr},
      {"inner::label", &ChildProxy::inner, "label", nullptr},
      {"nobody::value", nullptr, nullptr, "no such object nobody"},
      {"src::x::value", nullptr, nullptr,
       "object src is not a parent, so you cannot request a child by name x"},
      {"inner::deep::missing", nullptr, nullptr, "no param spec named missing"},
      {"inner::", nullptr, nullptr, "no param spec named "},
      {"::value", nullptr, nullptr, "no such object "},
      {"", nullptr, nullptr, "no param spec named "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.path);
    InfoRecorder rec;
    KrvObject *target = nullptr;
    GParamSpec *pspec = nullptr;
    gboolean ok = krv_child_proxy_lookup (top, c.path, &target, &pspec);
    if (c.target == nullptr) {
      EXPECT_FALSE (ok);
      EXPECT_EQ (target, nullptr);
      EXPECT_EQ (pspec, nullptr);
      ASSERT_EQ (rec.lines.size (), 1u);
      EXPECT_EQ (rec.lines[0], c.info);
      continue;
    }
    ASSERT_TRUE (ok);
    EXPECT_EQ (target, this->*c.target);
    ASSERT_NE (pspec, nullptr);
    EXPECT_STREQ (pspec->name, c.property);
    // The lookup adds a reference to the target, at whatever level it was found: 1 + 1 = 2. It has
    // to be dropped, or the counts in TearDown no longer fit.
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (target), 2);
    krv_object_unref (target);
    EXPECT_TRUE (rec.lines.empty ());
  }
  /* both slots are optional */
  EXPECT_TRUE (krv_child_proxy_lookup (top, "inner::deep::value", NULL, NULL));
  ExpectNoWarnings ();
}

TEST_F (ChildProxy, PropertyThroughAPath)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_INT);
  g_value_set_int (&v, 42);
  krv_child_proxy_set_property (top, "inner::deep::value", &v);
  EXPECT_EQ (((TestLeaf *) deep)->value, 42);

  // Reset to 0, so that the 42 read next must come from the property. The two failing calls
  // further down must leave the value alone, as the last check shows.
  g_value_set_int (&v, 0);
  krv_child_proxy_get_property (top, "inner::deep::value", &v);
  EXPECT_EQ (g_value_get_int (&v), 42);

  krv_child_proxy_get_property (top, "inner::nothing", &v);
  ExpectWarning ("no property inner::nothing in object top");
  krv_child_proxy_set_property (top, "ghost::value", &v);
  ExpectWarning ("cannot set property ghost::value on object top");
  EXPECT_EQ (g_value_get_int (&v), 42);
  g_value_unset (&v);
}

TEST_F (ChildProxy, SetListAppliesPairsInOrderAndStopsAtTheFirstFailure)
{
  krv_child_proxy_set (top, "src::value", 7, "inner::label", "hello", "value", 9, NULL);
  EXPECT_EQ (((TestLeaf *) src)->value, 7);
  EXPECT_STREQ (TEST_BOX (inner)->label, "hello");
  EXPECT_EQ (TEST_BOX (top)->value, 9);

  // Pairs are applied one at a time and earlier ones are not undone: src gets 8, the unknown path
  // ends the call, and the value of top stays at 9 instead of 10.
  krv_child_proxy_set (top, "src::value", 8, "missing::x", 1, "value", 10, NULL);
  ExpectWarning ("no property missing::x in object top");
  EXPECT_EQ (((TestLeaf *) src)->value, 8);
  EXPECT_EQ (TEST_BOX (top)->value, 9);

  /* an object of the wrong type cannot be collected for "leaf" */
  krv_child_proxy_set (top, "value", 11, "leaf", inner, "src::value", 12, NULL);
  ExpectWarning ("error copying value leaf in object top: ");
  EXPECT_EQ (TEST_BOX (top)->value, 11);
  EXPECT_EQ (TEST_BOX (top)->leaf, nullptr);
  EXPECT_EQ (((TestLeaf *) src)->value, 8);

  /* an object value of the right type is referenced by the property, not stolen */
  krv_child_proxy_set (top, "leaf", deep, NULL);
  EXPECT_EQ (TEST_BOX (top)->leaf, (GObject *) deep);
  // One reference from the parent and one from the property. Clearing leaf afterwards goes back to
  // the 1 that TearDown expects.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (deep), 2);
  g_clear_object (&TEST_BOX (top)->leaf);
}

TEST_F (ChildProxy, GetListCopiesOutAndStopsAtTheFirstFailure)
{
  krv_child_proxy_set (top, "src::value", 5, "inner::label", "abc", "leaf", deep, NULL);

  gint number = 0;
  gchar *label = nullptr;
  GObject *leaf = nullptr;
  krv_child_proxy_get (top, "src::value", &number, "inner::label", &label, "leaf", &leaf, NULL);
  EXPECT_EQ (number, 5);
  EXPECT_STREQ (label, "abc");
  EXPECT_NE (label, TEST_BOX (inner)->label); /* a copy the caller owns */
  EXPECT_EQ (leaf, (GObject *) deep);
  g_free (label);
  g_object_unref (leaf);

  number = 0;
  label = nullptr;
  krv_child_proxy_get (top, "src::value", &number, "inner::nope", &label, NULL);
  ExpectWarning ("no property inner::nope in object top");
  EXPECT_EQ (number, 5);
  EXPECT_EQ (label, nullptr);

  /* GLib reports the missing location itself before handing back its error */
  number = 0;
  // The cast matters in a variable argument list, where a bare NULL may be passed as an integer
  // narrower than a pointer. The call ends at this pair, so number keeps its 0.
  krv_child_proxy_get (top, "value", (gint *) NULL, "src::value", &number, NULL);
  std::vector<krvtest::LogEntry> logged = krvtest::LogCapture::Take ();
  ASSERT_EQ (logged.size (), 2u);
  EXPECT_EQ (logged[0].level, G_LOG_LEVEL_CRITICAL);
  EXPECT_EQ (logged[1].level, G_LOG_LEVEL_WARNING);
  EXPECT_EQ (logged[1].message.rfind ("error copying value value in object top: ", 0), 0u)
      << logged[1].message;
  EXPECT_EQ (number, 0);

  g_clear_object (&TEST_BOX (top)->leaf);
}

void
record_added (KrvObject *object, GObject *child, gpointer)
{
  TEST_BOX (object)->seen->push_back ("handler-added:" + name_string (KRV_OBJECT_CAST (child)));
}

void
record_removed (KrvObject *object, GObject *child, gpointer)
{
  TEST_BOX (object)->seen->push_back ("handler-removed:" + name_string (KRV_OBJECT_CAST (child)));
}

TEST_F (ChildProxy, SignalsRunTheClassHandlerFirst)
{
  std::vector<std::string> &seen = *TEST_BOX (top)->seen;
  // Two entries from SetUp: the empty slot went into the array without a signal, and deep was
  // announced on inner, which has a list of its own.
  std::vector<std::string> expected{"class-added:src", "class-added:inner"};
  EXPECT_EQ (seen, expected);
  seen.clear ();

  g_signal_connect (top, "child-added", G_CALLBACK (record_added), NULL);
  g_signal_connect (top, "child-removed", G_CALLBACK (record_removed), NULL);
  // These calls emit the signals and move nothing: deep stays a child of inner and src a child of
  // top, so the counts in TearDown still hold.
  krv_child_proxy_child_added (top, deep);
  krv_child_proxy_child_removed (top, src);
  expected = {"class-added:deep", "handler-added:deep", "class-removed:src",
              "handler-removed:src"};
  EXPECT_EQ (seen, expected);
  g_signal_handlers_disconnect_by_func (top, (gpointer) record_added, NULL);
  g_signal_handlers_disconnect_by_func (top, (gpointer) record_removed, NULL);
}

TEST_F (ChildProxy, ArgumentChecks)
{
  KrvObject *leaf = make (TEST_TYPE_LEAF, "plain");
  krv_object_ref_sink (leaf);

  // The plain cast hands the wrong kind of object to the function, so that its own check is what
  // gets tested. The refused call still returns a defined value, here 0.
  EXPECT_EQ (krv_child_proxy_get_children_count ((KrvChildProxy *) leaf), 0u);
  ExpectCheck ("krv_child_proxy_get_children_count", "KRV_IS_CHILD_PROXY (parent)");
  EXPECT_EQ (krv_child_proxy_get_child_by_index (NULL, 0), nullptr);
  ExpectCheck ("krv_child_proxy_get_child_by_index", "KRV_IS_CHILD_PROXY (parent)");
  EXPECT_EQ (krv_child_proxy_get_child_by_name ((KrvChildProxy *) leaf, "x"), nullptr);
  ExpectCheck ("krv_child_proxy_get_child_by_name", "KRV_IS_CHILD_PROXY (parent)");
  EXPECT_EQ (krv_child_proxy_get_child_by_name (proxy (), NULL), nullptr);
  ExpectCheck ("krv_child_proxy_get_child_by_name", "name != NULL");

  EXPECT_FALSE (krv_child_proxy_lookup (NULL, "value", NULL, NULL));
  ExpectCheck ("krv_child_proxy_lookup", "KRV_IS_OBJECT (object)");
  EXPECT_FALSE (krv_child_proxy_lookup (top, NULL, NULL, NULL));
  ExpectCheck ("krv_child_proxy_lookup", "name != NULL");

  GValue unset = G_VALUE_INIT;
  krv_child_proxy_get_property (top, "value", &unset);
  ExpectCheck ("krv_child_proxy_get_property", "G_IS_VALUE (value)");
  // Both the name and the value are wrong here, and the expected message is about the name, which
  // is checked first.
  krv_child_proxy_set_property (top, NULL, &unset);
  ExpectCheck ("krv_child_proxy_set_property", "name != NULL");
  krv_child_proxy_get (NULL, "value", NULL, NULL);
  ExpectCheck ("krv_child_proxy_get", "KRV_IS_OBJECT (object)");
  krv_child_proxy_set (NULL, "value", 1, NULL);
  ExpectCheck ("krv_child_proxy_set", "KRV_IS_OBJECT (object)");

  krv_object_unref (leaf);
}

}  // namespace
