/* The object base: naming, floating references, parenting, paths, notification. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

/* ---- test types: MyObject (properties), MySep (its own path separator) ---- */

typedef struct {
  // Must stay first, as the casts to and from KrvObject rely on a shared address. MySep and
  // KrvTestThing reuse this layout.
  KrvObject parent;
  gint value;
  KrvDebugLevel mode;
  // How often the save hook ran on this object.
  gint saved;
} MyObject;
typedef struct {
  KrvObjectClass parent_class;
} MyObjectClass;

// GLib does not allow property id 0, so PROP_0 only fills that place.
enum { PROP_0, PROP_VALUE, PROP_MODE, PROP_SECRET };

// Generates my_object_get_type and expects my_object_init and my_object_class_init below. The name
// given here is also the GLib type name that default names and paths are built from.
G_DEFINE_TYPE (MyObject, my_object, KRV_TYPE_OBJECT)
#define MY_TYPE_OBJECT (my_object_get_type ())
#define MY_OBJECT(o) ((MyObject *) (o))

static void
my_object_set_property (GObject *o, guint id, const GValue *v, GParamSpec *pspec)
{
  switch (id) {
    case PROP_VALUE: MY_OBJECT (o)->value = g_value_get_int (v); break;
    case PROP_MODE: MY_OBJECT (o)->mode = (KrvDebugLevel) g_value_get_enum (v); break;
    // Accepted and thrown away: the property exists only to be writable but not readable.
    case PROP_SECRET: break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

// Has no case for the secret property, since it is installed without the readable flag and GLib
// turns down a read before it gets here.
static void
my_object_get_property (GObject *o, guint id, GValue *v, GParamSpec *pspec)
{
  switch (id) {
    case PROP_VALUE: g_value_set_int (v, MY_OBJECT (o)->value); break;
    case PROP_MODE: g_value_set_enum (v, MY_OBJECT (o)->mode); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

// Hands the node back unchanged, so the result of krv_object_save_thyself can be compared with the
// node that was passed in.
static gpointer
my_object_save (KrvObject *object, gpointer parent)
{
  MY_OBJECT (object)->saved++;
  return parent;
}

// The accessors go in before the properties, because GLib checks for them when a property is
// installed. The save hook replaces the one inherited from KrvObject.
static void
my_object_class_init (MyObjectClass *klass)
{
  GObjectClass *g = G_OBJECT_CLASS (klass);
  g->set_property = my_object_set_property;
  g->get_property = my_object_get_property;
  g_object_class_install_property (
      g, PROP_VALUE, g_param_spec_int ("value", "Value", "a number", 0, 100, 0, G_PARAM_READWRITE));
  g_object_class_install_property (
      g, PROP_MODE, g_param_spec_enum ("mode", "Mode", "a level", KRV_TYPE_DEBUG_LEVEL,
                                       KRV_LEVEL_NONE, G_PARAM_READWRITE));
  g_object_class_install_property (
      g, PROP_SECRET, g_param_spec_int ("secret", "Secret", "write only", 0, 9, 0, G_PARAM_WRITABLE));
  KRV_OBJECT_CLASS (klass)->save_thyself = my_object_save;
}

// Nothing to set: GLib zero-fills new instances, so all fields start at zero.
static void
my_object_init (MyObject *)
{
}

// Plain aliases, since the subtype adds no fields. G_DEFINE_TYPE needs both names, and uses the
// sizes of these structures for the new type.
typedef MyObject MySep;
typedef MyObjectClass MySepClass;
G_DEFINE_TYPE (MySep, my_sep, MY_TYPE_OBJECT)

static void
my_sep_class_init (MySepClass *klass)
{
  // Changes this class only; MyObject and KrvObject keep "/". The string is a constant, so nothing
  // has to free it.
  KRV_OBJECT_CLASS (klass)->path_string_separator = ".";
}

static void
my_sep_init (MySep *)
{
}

/* The library drops a leading "Krv" from type names when it makes default names. */
typedef MyObject KrvTestThing;
typedef MyObjectClass KrvTestThingClass;
// A type of its own with its own count of default names; the name "KrvTestThing" leads to defaults
// that start with "testthing".
G_DEFINE_TYPE (KrvTestThing, krv_test_thing, MY_TYPE_OBJECT)
static void krv_test_thing_class_init (KrvTestThingClass *) {}
static void krv_test_thing_init (KrvTestThing *) {}

namespace {

// Returns a floating object with a count of 1. It can be released directly, sunk, or given to a
// parent. A NULL name makes the library choose a default one.
KrvObject *
NewObject (const char *name = NULL, GType type = MY_TYPE_OBJECT)
{
  return KRV_OBJECT (g_object_new (type, "name", name, NULL));
}

/* A weak pointer: tells whether an object is still alive. */
struct Alive {
  gpointer ptr;
  // GLib keeps the address of ptr and writes NULL there when the object goes away. An Alive must
  // therefore stay where it was created; a copy would not be updated.
  explicit Alive (gpointer obj) : ptr (obj) { g_object_add_weak_pointer (G_OBJECT (obj), &ptr); }
  // Unregisters only while the object lives. Otherwise GLib would later write to a stack location
  // that no longer belongs to this.
  ~Alive ()
  {
    if (ptr)
      g_object_remove_weak_pointer (G_OBJECT (ptr), &ptr);
  }
  bool operator() () const { return ptr != NULL; }
};

// Global because a GLib print handler receives no user data.
std::string printed;
void
CapturePrint (const gchar *s)
{
  // Appends, as one report may arrive in several print calls.
  printed += s;
}

// Redirects g_print into printed for the length of a test. The test groups below are aliases of
// this fixture, so they all start with an empty buffer.
class ObjectTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    printed.clear ();
    old_print = g_set_print_handler (CapturePrint);
  }
  void TearDown () override
  {
    // The handler is global to the process, so the old one goes back before the base class
    // finishes.
    g_set_print_handler (old_print);
    krvtest::Test::TearDown ();
  }
  GPrintFunc old_print = NULL;
};

// Checks the prefix and returns the number behind it: "myobject12" with "myobject" gives 12. A
// wrong prefix is recorded as a failure, but the test goes on.
unsigned
Suffix (const gchar *name, const char *prefix)
{
  EXPECT_TRUE (g_str_has_prefix (name, prefix)) << name;
  return (unsigned) g_ascii_strtoull (name + strlen (prefix), NULL, 10);
}

}  // namespace

using Naming = ObjectTest;

TEST_F (Naming, DefaultNamesCountPerTypeInLowerCase)
{
  KrvObject *a = NewObject ();
  KrvObject *b = NewObject ();
  KrvObject *t = NewObject (NULL, krv_test_thing_get_type ());
  unsigned na = Suffix (KRV_OBJECT_NAME (a), "myobject");
  // Compared with the first number and not with a fixed one, because objects made earlier in the
  // same process have already used up numbers.
  EXPECT_EQ (Suffix (KRV_OBJECT_NAME (b), "myobject"), na + 1);
  /* "Krv" is dropped; each type counts on its own */
  Suffix (KRV_OBJECT_NAME (t), "testthing");
  gchar *name = krv_object_get_name (a);
  EXPECT_STREQ (name, KRV_OBJECT_NAME (a));
  // The getter returns a copy the caller frees, while the macro gives the object's own string; the
  // pointers therefore differ.
  EXPECT_NE (name, KRV_OBJECT_NAME (a));
  g_free (name);
  krv_object_unref (a);
  krv_object_unref (b);
  krv_object_unref (t);
}

TEST_F (Naming, NamePropertyAndPrefix)
{
  KrvObject *a = NewObject ("given");
  EXPECT_STREQ (KRV_OBJECT_NAME (a), "given");
  gchar *name = NULL;
  g_object_get (a, "name", &name, NULL);
  EXPECT_STREQ (name, "given");
  g_free (name);
  g_object_set (a, "name", "other", NULL);
  EXPECT_STREQ (KRV_OBJECT_NAME (a), "other");
  /* no name: a default one */
  EXPECT_TRUE (krv_object_set_name (a, NULL));
  // The old name "other" is replaced even though the object already had one, so NULL means a new
  // default and not "leave as it is".
  EXPECT_TRUE (g_str_has_prefix (KRV_OBJECT_NAME (a), "myobject"));

  EXPECT_EQ (krv_object_get_name_prefix (a), nullptr);
  krv_object_set_name_prefix (a, "pre");
  gchar *prefix = krv_object_get_name_prefix (a);
  EXPECT_STREQ (prefix, "pre");
  g_free (prefix);
  // Here NULL removes the prefix; unlike a name, it gets no default.
  krv_object_set_name_prefix (a, NULL);
  EXPECT_EQ (krv_object_get_name_prefix (a), nullptr);
  krv_object_unref (a);
}

TEST_F (Naming, ParentedObjectsCannotBeRenamed)
{
  KrvObject *parent = NewObject ("parent");
  krvtest::Ref<KrvObject> hold_parent (parent);
  // Still floating, so the parent link takes over its only reference and unparenting at the end
  // frees it.
  KrvObject *child = NewObject ("child");
  ASSERT_TRUE (krv_object_set_parent (child, parent));
  EXPECT_FALSE (krv_object_set_name (child, "renamed"));
  // Asking for a default name is a rename too and is refused in the same way.
  EXPECT_FALSE (krv_object_set_name (child, NULL));
  EXPECT_STREQ (KRV_OBJECT_NAME (child), "child");
  krv_object_unparent (child);
}

TEST_F (Naming, ConcurrentDefaultNamesAreUnique)
{
  constexpr int kThreads = 4, kEach = 200;
  // GLib builds a class once behind a guard ThreadSanitizer cannot see: build it
  // here, so the threads race only on the names.
  krv_object_unref (NewObject ());
  std::vector<GThread *> threads;
  // Sized before the threads start: each gets the address of its own element, which must not move,
  // and no two threads write to the same one.
  std::vector<std::vector<std::string>> names (kThreads);
  for (int t = 0; t < kThreads; t++) {
    // Captures nothing, so it can be passed as a plain GLib thread function; the vector arrives
    // through data.
    threads.push_back (g_thread_new ("namer", [] (gpointer data) -> gpointer {
      auto *out = static_cast<std::vector<std::string> *> (data);
      for (int i = 0; i < kEach; i++) {
        KrvObject *o = NewObject ();
        // The name is copied into a string before the unref, which frees the object and its name.
        out->push_back (KRV_OBJECT_NAME (o));
        krv_object_unref (o);
      }
      return NULL;
    }, &names[t]));
  }
  for (GThread *t : threads)
    g_thread_join (t);
  std::set<std::string> all;
  for (auto &v : names)
    all.insert (v.begin (), v.end ());
  // The set drops duplicates, so a repeated name would bring the size below 4 * 200 = 800.
  EXPECT_EQ (all.size (), (size_t) kThreads * kEach);
}

using Floating = ObjectTest;

TEST_F (Floating, RefSinkAndSink)
{
  KrvObject *a = NewObject ();
  EXPECT_EQ (KRV_OBJECT_FLAGS (a), (guint32) KRV_OBJECT_FLOATING);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 1);

  // On a floating object this only clears the flag: the creator's reference becomes an owned one
  // and the count stays at 1. The same call on an object no longer floating adds a reference,
  // giving 2.
  krv_object_ref_sink (a);
  EXPECT_FALSE (KRV_OBJECT_IS_FLOATING (a));
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 1);
  krv_object_ref_sink (a);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 2);
  /* not floating: sink changes nothing */
  krv_object_sink (a);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 2);
  krv_object_unref (a);
  krv_object_unref (a);

  KrvObject *b = NewObject ();
  Alive alive (b);
  // Sinking a floating object drops the floating reference, and as nobody else holds one, the
  // object goes.
  krv_object_sink (b);
  EXPECT_FALSE (alive ());
}

TEST_F (Floating, ReplaceMovesReferences)
{
  KrvObject *a = NewObject ();
  KrvObject *b = NewObject ();
  krv_object_ref_sink (a);
  krv_object_ref_sink (b);
  // The slot starts with a reference of its own, which the replace calls below move or release.
  KrvObject *slot = KRV_OBJECT (krv_object_ref (a));
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 2);

  // Storing the same object again must leave the count at 2.
  krv_object_replace (&slot, a);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 2);
  // The slot's reference moves: a falls from 2 to 1 and b rises from 1 to 2.
  krv_object_replace (&slot, b);
  EXPECT_EQ (slot, b);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (a), 1);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (b), 2);
  krv_object_replace (&slot, NULL);
  EXPECT_EQ (slot, nullptr);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (b), 1);

  krv_object_replace (NULL, a);
  ExpectCheck ("krv_object_replace", "oldobj != NULL");
  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  // The new value is checked before the slot is touched. The slot holds NULL here, so only the new
  // value can be at fault.
  krv_object_replace (&slot, (KrvObject *) plain);
  ExpectCheck ("krv_object_replace", "newobj == NULL || KRV_IS_OBJECT (newobj)");
  KrvObject *bad = (KrvObject *) plain;
  // The old content is checked too, since replace would otherwise release something that is not a
  // KrvObject.
  krv_object_replace (&bad, a);
  ExpectCheck ("krv_object_replace", "*oldobj == NULL || KRV_IS_OBJECT (*oldobj)");
  g_object_unref (plain);
  krv_object_unref (a);
  krv_object_unref (b);
}

TEST_F (Floating, RefAndUnrefChecks)
{
  EXPECT_EQ (krv_object_ref (NULL), nullptr);
  ExpectCheck ("krv_object_ref", "object != NULL");
  krv_object_unref (NULL);
  ExpectCheck ("krv_object_unref", "object != NULL");
}

using Parenting = ObjectTest;

namespace {
struct SignalLog {
  std::vector<std::string> events;
  // Kept for comparing addresses only; the handler has already given its reference back.
  KrvObject *seen_parent_during_set = NULL;
};

// Asks the child for its parent from inside the signal, which shows that the link is in place when
// handlers run. The getter returns a reference, so it is released here.
void
OnParentSet (KrvObject *object, KrvObject *parent, gpointer data)
{
  auto *log = static_cast<SignalLog *> (data);
  log->events.push_back (std::string ("set:") + KRV_OBJECT_NAME (parent));
  log->seen_parent_during_set = krv_object_get_parent (object);
  if (log->seen_parent_during_set)
    krv_object_unref (log->seen_parent_during_set);
}

void
OnParentUnset (KrvObject *, KrvObject *parent, gpointer data)
{
  static_cast<SignalLog *> (data)->events.push_back (std::string ("unset:") + KRV_OBJECT_NAME (parent));
}
}  // namespace

TEST_F (Parenting, FloatingChildGivesItsReferenceToTheParent)
{
  KrvObject *parent = NewObject ("p");
  KrvObject *child = NewObject ("c");
  SignalLog log;
  g_signal_connect (child, "parent-set", G_CALLBACK (OnParentSet), &log);
  g_signal_connect (child, "parent-unset", G_CALLBACK (OnParentUnset), &log);

  EXPECT_TRUE (krv_object_set_parent (child, parent));
  // Still 1 and no longer floating: the parent took over the floating reference instead of adding
  // one.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (child), 1);
  EXPECT_FALSE (KRV_OBJECT_IS_FLOATING (child));
  EXPECT_EQ (log.seen_parent_during_set, parent);
  KrvObject *got = krv_object_get_parent (child);
  EXPECT_EQ (got, parent);
  // The second reference is the one returned in got. Setting the parent added none, so a child
  // does not keep its parent alive.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (parent), 2);
  krv_object_unref (got);

  /* a second parent is refused, silently */
  KrvObject *other = NewObject ("o");
  EXPECT_FALSE (krv_object_set_parent (child, other));
  // The refused call neither references the child nor emits a signal. The other object is
  // untouched too and is released on its own.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (child), 1);
  EXPECT_EQ (log.events, std::vector<std::string> ({ "set:p" }));

  Alive alive (child);
  // Drops the parent's reference, the only one, so the child goes; the unset handler is still
  // called first and can name the old parent.
  krv_object_unparent (child);
  EXPECT_FALSE (alive ());
  EXPECT_EQ (log.events, std::vector<std::string> ({ "set:p", "unset:p" }));
  krv_object_unref (other);
  krv_object_unref (parent);
}

TEST_F (Parenting, OwnedChildGetsAnExtraReference)
{
  KrvObject *parent = NewObject ("p");
  KrvObject *child = NewObject ("c");
  krv_object_ref_sink (child);
  EXPECT_TRUE (krv_object_set_parent (child, parent));
  // The test already owns the child, so there is no floating reference to take over and the parent
  // adds its own.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (child), 2);

  SignalLog log;
  // Only the parent's reference goes (2 to 1). The handler is connected after this call, so the
  // log can show nothing but the second unparent.
  krv_object_unparent (child);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (child), 1);
  /* no parent: nothing happens, no signal */
  g_signal_connect (child, "parent-unset", G_CALLBACK (OnParentUnset), &log);
  krv_object_unparent (child);
  EXPECT_TRUE (log.events.empty ());
  EXPECT_EQ (krv_object_get_parent (child), nullptr);
  krv_object_unref (child);
  krv_object_unref (parent);
}

// Refused calls return FALSE or NULL and report the first condition that failed; the object a
// stays without a parent and can be released directly.
TEST_F (Parenting, Checks)
{
  KrvObject *a = NewObject ();
  EXPECT_FALSE (krv_object_set_parent (a, a));
  ExpectCheck ("krv_object_set_parent", "object != parent");
  EXPECT_FALSE (krv_object_set_parent (a, NULL));
  ExpectCheck ("krv_object_set_parent", "KRV_IS_OBJECT (parent)");
  EXPECT_FALSE (krv_object_set_parent (NULL, a));
  ExpectCheck ("krv_object_set_parent", "KRV_IS_OBJECT (object)");
  EXPECT_EQ (krv_object_get_name (NULL), nullptr);
  ExpectCheck ("krv_object_get_name", "KRV_IS_OBJECT (object)");
  EXPECT_FALSE (krv_object_set_name (NULL, "x"));
  ExpectCheck ("krv_object_set_name", "KRV_IS_OBJECT (object)");
  EXPECT_EQ (krv_object_get_path_string (NULL), nullptr);
  ExpectCheck ("krv_object_get_path_string", "KRV_IS_OBJECT (object)");
  // The complaint is about the name: a NULL list is a valid empty list, as the uniqueness test
  // shows.
  EXPECT_FALSE (krv_object_check_uniqueness (NULL, NULL));
  ExpectCheck ("krv_object_check_uniqueness", "name != NULL");
  krv_object_unref (a);
}

TEST_F (Parenting, DisposingAParentedObjectKeepsItAlive)
{
  KrvObject *parent = NewObject ("dad");
  krvtest::Ref<KrvObject> hold_parent (parent);
  KrvObject *child = NewObject ("kid");
  krv_object_set_parent (child, parent);
  Alive alive (child);
  /* the parent's reference, dropped behind its back */
  krv_object_unref (child);
  // Dispose finds the parent link still set, complains and keeps the object instead of leaving the
  // parent with a pointer to freed memory.
  ExpectCritical ("Trying to dispose object \"kid\", but it still has a parent \"dad\".");
  // Fatal, because the following lines read the child.
  ASSERT_TRUE (alive ());
  EXPECT_EQ (KRV_OBJECT_PARENT (child), parent);
  // The object is back to one reference, which again stands for the parent's, so a regular
  // unparent can free it.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (child), 1);
  krv_object_unparent (child);
  EXPECT_FALSE (alive ());
}

TEST_F (Parenting, AncestorsAndUniqueness)
{
  KrvObject *root = NewObject ("root");
  KrvObject *mid = NewObject ("mid");
  KrvObject *leaf = NewObject ("leaf");
  krv_object_set_parent (mid, root);
  krv_object_set_parent (leaf, mid);

  // An object counts as its own ancestor.
  EXPECT_TRUE (krv_object_has_ancestor (leaf, leaf));
  EXPECT_TRUE (krv_object_has_ancestor (leaf, root));
  EXPECT_FALSE (krv_object_has_ancestor (root, leaf));
  // NULL on either side simply gives FALSE.
  EXPECT_FALSE (krv_object_has_ancestor (leaf, NULL));
  EXPECT_FALSE (krv_object_has_ancestor (NULL, root));

  EXPECT_TRUE (krv_object_check_uniqueness (NULL, "anything"));
  // The list only borrows the objects, so freeing it does not release them.
  GList *list = g_list_append (g_list_append (NULL, root), leaf);
  EXPECT_FALSE (krv_object_check_uniqueness (list, "leaf"));
  EXPECT_TRUE (krv_object_check_uniqueness (list, "mid"));
  // Names are compared as a whole: "lea" is free although "leaf" is taken.
  EXPECT_TRUE (krv_object_check_uniqueness (list, "lea"));
  g_list_free (list);

  // Taken apart from the bottom up. Unparenting mid frees it, and leaf would otherwise still point
  // to it as its parent.
  krv_object_unparent (leaf);
  krv_object_unparent (mid);
  krv_object_unref (root);
}

using PathString = ObjectTest;

TEST_F (PathString, NamesTheChainFromTheRootWithEachClassSeparator)
{
  KrvObject *root = NewObject ("root");
  gchar *path = krv_object_get_path_string (root);
  EXPECT_STREQ (path, "/MyObject:root");
  g_free (path);

  KrvObject *mid = NewObject ("mid", my_sep_get_type ());
  KrvObject *leaf = NewObject ("leaf");
  krv_object_set_parent (mid, root);
  krv_object_set_parent (leaf, mid);
  path = krv_object_get_path_string (leaf);
  // Each part begins with the separator of its own class, followed by type and name. The dot
  // stands before mid because mid is a MySep, and leaf goes back to "/".
  EXPECT_STREQ (path, "/MyObject:root.MySep:mid/MyObject:leaf");
  g_free (path);
  // Walking up the chain may take references on the way, but none is left behind.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (root), 1);

  krv_object_unparent (leaf);
  krv_object_unparent (mid);
  krv_object_unref (root);
}

using DeepNotify = ObjectTest;

namespace {
struct NotifyLog {
  std::vector<std::string> seen;
};

// Writes one entry per call as receiver, origin and property, so "root<-leaf:value" means root was
// told that value changed on leaf.
void
OnDeepNotify (KrvObject *object, KrvObject *orig, GParamSpec *pspec, gpointer data)
{
  static_cast<NotifyLog *> (data)->seen.push_back (std::string (KRV_OBJECT_NAME (object)) + "<-" +
                                                   KRV_OBJECT_NAME (orig) + ":" + pspec->name);
}
}  // namespace

TEST_F (DeepNotify, ClimbsThroughEveryAncestorWithTheDetail)
{
  KrvObject *root = NewObject ("root");
  KrvObject *mid = NewObject ("mid");
  KrvObject *leaf = NewObject ("leaf");
  krv_object_set_parent (mid, root);
  krv_object_set_parent (leaf, mid);

  NotifyLog all, value_only, other_only;
  g_signal_connect (root, "deep-notify", G_CALLBACK (OnDeepNotify), &all);
  g_signal_connect (mid, "deep-notify", G_CALLBACK (OnDeepNotify), &all);
  g_signal_connect (root, "deep-notify::value", G_CALLBACK (OnDeepNotify), &value_only);
  g_signal_connect (root, "deep-notify::mode", G_CALLBACK (OnDeepNotify), &other_only);

  // One change on leaf is announced by each ancestor, the nearest first. The handlers connected
  // with a detail run only if it matches the property name, so the one for mode stays silent.
  g_object_set (leaf, "value", 5, NULL);
  EXPECT_EQ (all.seen, std::vector<std::string> ({ "mid<-leaf:value", "root<-leaf:value" }));
  EXPECT_EQ (value_only.seen, std::vector<std::string> ({ "root<-leaf:value" }));
  EXPECT_TRUE (other_only.seen.empty ());

  krv_object_unparent (leaf);
  krv_object_unparent (mid);
  krv_object_unref (root);
}

TEST_F (DeepNotify, DefaultHandlerPrintsValues)
{
  KrvObject *root = NewObject ("root");
  KrvObject *leaf = NewObject ("leaf");
  krv_object_set_parent (leaf, root);
  // A NULL-terminated list of property names to leave out; the handler receives it as its user
  // data. The connection below passes NULL instead, so nothing is left out there.
  gchar *excluded[] = { (gchar *) "mode", NULL };
  g_signal_connect (root, "deep-notify", G_CALLBACK (krv_object_default_deep_notify), NULL);

  g_object_set (leaf, "value", 7, NULL);
  g_object_set (leaf, "mode", KRV_LEVEL_DEBUG, NULL);
  // The value is printed as text. An enum shows its short name and its number, hence "debug (4)".
  EXPECT_EQ (printed, "/MyObject:root/MyObject:leaf: value = 7\n"
                      "/MyObject:root/MyObject:leaf: mode = debug (4)\n");

  printed.clear ();
  GParamSpec *mode = g_object_class_find_property (G_OBJECT_GET_CLASS (leaf), "mode");
  // Called directly, so that the exclusion list applies to this one call. Without it the mode line
  // would be printed again.
  krv_object_default_deep_notify (G_OBJECT (root), leaf, mode, excluded);
  EXPECT_EQ (printed, "");

  GParamSpec *secret = g_object_class_find_property (G_OBJECT_GET_CLASS (leaf), "secret");
  // A write-only property has no value to show, so the handler warns with the path of the object
  // and prints nothing.
  krv_object_default_deep_notify (G_OBJECT (root), leaf, secret, NULL);
  ExpectWarning ("Parameter secret not readable in /MyObject:root/MyObject:leaf.");
  EXPECT_EQ (printed, "");

  krv_object_unparent (leaf);
  krv_object_unref (root);
}

using Misc = ObjectTest;

TEST_F (Misc, DefaultErrorPrintsSourcePathAndDebugText)
{
  KrvObject *src = NewObject ("src");
  GError *err = g_error_new_literal (G_FILE_ERROR, G_FILE_ERROR_NOENT, "no such thing");
  // The error stays with the caller: it is used for a second call and freed at the end.
  krv_object_default_error (src, err, "more detail");
  EXPECT_EQ (printed, "ERROR: from element /MyObject:src: no such thing\n"
                      "Additional debug info:\nmore detail\n");
  printed.clear ();
  krv_object_default_error (src, err, NULL);
  // Without debug text its heading is left out as well.
  EXPECT_EQ (printed, "ERROR: from element /MyObject:src: no such thing\n");
  g_error_free (err);
  krv_object_unref (src);
}

namespace {
void
OnSaved (KrvObject *, gpointer node, gpointer data)
{
  *static_cast<gpointer *> (data) = node;
}

struct Loaded {
  GObject *target = NULL;
  gpointer node = NULL;
  int count = 0;
};

// The first argument is the shared signal object that emits the signal; the object that was
// restored comes as target.
void
OnLoaded (GObject *, GObject *target, gpointer node, gpointer data)
{
  auto *l = static_cast<Loaded *> (data);
  l->target = target;
  l->node = node;
  l->count++;
}
}  // namespace

TEST_F (Misc, SaveAndRestoreHooksAndClassSignals)
{
  KrvObject *a = NewObject ("a");
  // Only the address serves as a node; its content is never read here.
  int node = 0;
  gpointer saved_node = NULL;
  g_signal_connect (a, "object-saved", G_CALLBACK (OnSaved), &saved_node);
  // The result is what my_object_save returned, and the signal carries the same node.
  EXPECT_EQ (krv_object_save_thyself (a, &node), &node);
  EXPECT_EQ (MY_OBJECT (a)->saved, 1);
  EXPECT_EQ (saved_node, &node);

  EXPECT_EQ (krv_object_save_thyself (a, NULL), nullptr);
  ExpectCheck ("krv_object_save_thyself", "parent != NULL");

  /* the default restore announces the object on the shared class signal object */
  KrvObjectClass *klass = KRV_OBJECT_GET_CLASS (a);
  Loaded loaded;
  guint id = krv_class_signal_connect (klass, "object-loaded", (gpointer) OnLoaded, &loaded);
  EXPECT_NE (id, 0u);
  krv_object_restore_thyself (a, &node);
  EXPECT_EQ (loaded.count, 1);
  EXPECT_EQ (loaded.target, G_OBJECT (a));
  EXPECT_EQ (loaded.node, &node);
  // Any address other than the first node will do: it shows that the emission passes on its own
  // argument.
  krv_class_signal_emit_by_name (a, "object-loaded", &saved_node);
  EXPECT_EQ (loaded.count, 2);
  EXPECT_EQ (loaded.node, &saved_node);
  // The signal object is shared by the classes and outlives this test, while loaded is on the
  // stack. A handler left connected would write to it later.
  g_signal_handler_disconnect (klass->signal_object, id);

  krv_object_restore_thyself (a, NULL);
  ExpectCheck ("krv_object_restore_thyself", "self != NULL");
  krv_object_unref (a);
}

// Subclasses take over the signal object and the lock from KrvObject, while the path separator can
// differ from class to class.
TEST_F (Misc, ClassTreeSharesOneSignalObjectAndLock)
{
  // Referenced without an instance; the three references are given back at the end, subclass
  // first.
  KrvObjectClass *base = KRV_OBJECT_CLASS (g_type_class_ref (KRV_TYPE_OBJECT));
  KrvObjectClass *mine = KRV_OBJECT_CLASS (g_type_class_ref (MY_TYPE_OBJECT));
  KrvObjectClass *sep = KRV_OBJECT_CLASS (g_type_class_ref (my_sep_get_type ()));
  EXPECT_TRUE (G_TYPE_CHECK_INSTANCE_TYPE (base->signal_object, KRV_TYPE_SIGNAL_OBJECT));
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (base->signal_object), "KrvSignalObject");
  EXPECT_EQ (mine->signal_object, base->signal_object);
  EXPECT_EQ (sep->signal_object, base->signal_object);
  EXPECT_EQ (sep->lock, base->lock);
  EXPECT_STREQ (base->path_string_separator, "/");
  EXPECT_STREQ (sep->path_string_separator, ".");
  KRV_CLASS_LOCK (sep);
  // Succeeds although this thread already took the lock through the other class. As both point to
  // the same lock, it must allow nested locking, and it has to be released twice.
  EXPECT_TRUE (KRV_CLASS_TRYLOCK (base));
  KRV_CLASS_UNLOCK (base);
  KRV_CLASS_UNLOCK (sep);
  EXPECT_TRUE (G_TYPE_IS_ABSTRACT (KRV_TYPE_OBJECT));
  EXPECT_STREQ (g_type_name (KRV_TYPE_OBJECT), "KrvObject");
  EXPECT_STREQ (_krv_debug_nameof_funcptr (
                    (KrvDebugFuncPtr) G_OBJECT_CLASS (base)->dispatch_properties_changed),
                "krv_object_dispatch_properties_changed");
  g_type_class_unref (sep);
  g_type_class_unref (mine);
  g_type_class_unref (base);
}
