// Mini objects: reference counting, copy-on-write, lock-free replace, GLib values
// and parameter specifications.
#include <korvid/korvid.h>

#include <gobject/gvaluecollector.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

/* ---- test subclasses ---- */

struct TestMini {
  // Must stay the first member: the casts between KrvMiniObject * and TestMini * used throughout
  // need both to start at the same address. The type is registered with sizeof (TestMini), which
  // leaves room for the payload behind it.
  KrvMiniObject mini;
  int payload;
};

// Atomic because the last unref, and so the finalizer, can run on a worker thread in the thread
// tests.
std::atomic<int> g_finalized{0};
std::atomic<int> g_copies{0};
KrvMiniObject *g_resurrected = nullptr;  // set by a finalize that takes a reference
// One-shot switch: the finalizer clears it as it takes its reference, so the next finalize of the
// same object runs to the end.
bool g_resurrect = false;
// Saved by test_mini_class_init, so it is only valid once the class has been built; creating an
// instance does that.
KrvMiniObjectFinalizeFunction g_parent_finalize = nullptr;

// Declared early because of a cycle: the copy function needs the type, and registering the type
// needs the class init that installs the copy function.
GType test_mini_get_type ();

// Creates a new instance and carries over the payload alone. The copy therefore starts with its
// own count of 1 and without the flags of the original, which is why a copy of a read-only object
// can be written to.
KrvMiniObject *
test_mini_copy (const KrvMiniObject *obj)
{
  TestMini *copy = (TestMini *) krv_mini_object_new (test_mini_get_type ());
  copy->payload = ((const TestMini *) obj)->payload;
  g_copies++;
  return &copy->mini;
}

// Counts the call, takes a new reference if the test armed g_resurrect, then chains up. Counting
// comes first, so a finalize that ends in a resurrection is counted as well.
void
test_mini_finalize (KrvMiniObject *obj)
{
  g_finalized++;
  if (g_resurrect) {
    // Cleared before the object is released again; left set, every later last unref would bring
    // the object back and it could not be freed.
    g_resurrect = false;
    g_resurrected = krv_mini_object_ref (obj);
  }
  // The chain up happens in the resurrecting pass too, so the parent finalize must leave the
  // object usable when the count has risen again.
  g_parent_finalize (obj);
}

// Runs once, when the class is first needed. The parent's finalize is stored before this class
// installs its own, so that test_mini_finalize can call on to it.
void
test_mini_class_init (gpointer g_class, gpointer)
{
  KrvMiniObjectClass *klass = (KrvMiniObjectClass *) g_class;
  // Peeking adds no reference, and none is needed: a derived class keeps its parent class alive.
  KrvMiniObjectClass *parent = (KrvMiniObjectClass *) g_type_class_peek_parent (g_class);
  g_parent_finalize = parent->finalize;
  klass->copy = test_mini_copy;
  klass->finalize = test_mini_finalize;
}

// Registers the type on the first call and returns the same id afterwards. The static local is
// initialized once even if several threads arrive together; registering the name twice would fail.
GType
test_mini_get_type ()
{
  static GType type = g_type_register_static_simple (
      KRV_TYPE_MINI_OBJECT, "KrvTestMini", sizeof (KrvMiniObjectClass), test_mini_class_init,
      sizeof (TestMini), NULL, (GTypeFlags) 0);
  return type;
}

// A subclass that forgot its copy function.
GType
test_nocopy_get_type ()
{
  // With no class init the copy slot stays as inherited from the base class, and the instance has
  // no fields of its own. This gives both a type that cannot be copied and a mini object that is
  // not a KrvTestMini.
  static GType type = g_type_register_static_simple (
      KRV_TYPE_MINI_OBJECT, "KrvTestMiniNoCopy", sizeof (KrvMiniObjectClass), NULL,
      sizeof (KrvMiniObject), NULL, (GTypeFlags) 0);
  return type;
}

// Returns the object with a count of 1, which belongs to the caller.
KrvMiniObject *
new_test_mini (int payload = 0)
{
  TestMini *m = (TestMini *) krv_mini_object_new (test_mini_get_type ());
  m->payload = payload;
  return &m->mini;
}

// Valid only while the caller knows the object is alive, so the tests read a count only where some
// reference still holds it, or where they set the count to zero by hand.
gint
refcount (KrvMiniObject *obj)
{
  return KRV_MINI_OBJECT_REFCOUNT_VALUE (obj);
}

// The counters and the resurrection switch are globals shared by the tests, so each test has to
// start from known values; the expected totals of g_finalized count from zero.
class MiniObject : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    g_finalized = 0;
    g_copies = 0;
    g_resurrect = false;
    g_resurrected = nullptr;
  }
};

/* ---- type ---- */

TEST_F (MiniObject, IsAnAbstractDeepDerivableFundamental)
{
  GType type = KRV_TYPE_MINI_OBJECT;
  EXPECT_STREQ (g_type_name (type), "KrvMiniObject");
  EXPECT_TRUE (G_TYPE_IS_FUNDAMENTAL (type));
  EXPECT_TRUE (G_TYPE_IS_ABSTRACT (type));
  EXPECT_TRUE (G_TYPE_IS_CLASSED (type));
  EXPECT_TRUE (G_TYPE_IS_INSTANTIATABLE (type));
  EXPECT_TRUE (G_TYPE_IS_DEEP_DERIVABLE (type));
  EXPECT_TRUE (G_TYPE_IS_VALUE_TYPE (test_mini_get_type ()));

  // The class of a flags type is built on demand, so it has to be referenced before its values can
  // be looked up; the unref below gives that reference back.
  GFlagsClass *flags = (GFlagsClass *) g_type_class_ref (krv_mini_object_flags_get_type ());
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_MINI_OBJECT_FLAG_READONLY)->value_nick, "readonly");
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_MINI_OBJECT_FLAG_RESERVED1)->value_nick, "reserved1");
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_MINI_OBJECT_FLAG_LAST)->value_nick, "last");
  g_type_class_unref (flags);
}

/* ---- counting and writability ---- */

TEST_F (MiniObject, WritableExactlyWhenSoleOwnerAndNotReadonly)
{
  KrvMiniObject *obj = new_test_mini ();
  EXPECT_EQ (refcount (obj), 1);
  EXPECT_EQ (obj->flags, 0u);
  EXPECT_TRUE (krv_mini_object_is_writable (obj));

  // The call returns its argument, so taking a reference can be part of an expression.
  EXPECT_EQ (krv_mini_object_ref (obj), obj);
  EXPECT_EQ (refcount (obj), 2);
  EXPECT_FALSE (krv_mini_object_is_writable (obj));

  krv_mini_object_unref (obj);
  EXPECT_TRUE (krv_mini_object_is_writable (obj));

  // The count is back at 1 here, so the flag alone makes the object unwritable.
  KRV_MINI_OBJECT_FLAG_SET (obj, KRV_MINI_OBJECT_FLAG_READONLY);
  EXPECT_FALSE (krv_mini_object_is_writable (obj));
  EXPECT_EQ (g_finalized, 0);
  // Read-only blocks writing, not releasing: the last unref still finalizes.
  krv_mini_object_unref (obj);
  EXPECT_EQ (g_finalized, 1);
}

// Goes through the three cases in turn: sole owner (same pointer, no copy), shared (copy, original
// stays) and read-only (copy, original goes).
TEST_F (MiniObject, MakeWritableCopiesOnlyWhenNeeded)
{
  KrvMiniObject *obj = new_test_mini (42);
  // The call takes the caller's reference and hands one back. For a sole owner it is the same one,
  // so the count stays at 1.
  EXPECT_EQ (krv_mini_object_make_writable (obj), obj);
  EXPECT_EQ (g_copies, 0);

  // Shared: the caller's reference moves to a copy.
  krv_mini_object_ref (obj);
  // The count of obj is 2 before the call. One reference is given up for the copy, which leaves
  // obj at 1 and returns w with a count of 1 of its own.
  KrvMiniObject *w = krv_mini_object_make_writable (obj);
  EXPECT_NE (w, obj);
  EXPECT_EQ (((TestMini *) w)->payload, 42);
  EXPECT_EQ (refcount (obj), 1);
  EXPECT_EQ (refcount (w), 1);
  EXPECT_TRUE (krv_mini_object_is_writable (w));
  krv_mini_object_unref (w);

  // Read-only at refcount 1: still copied, and the original goes.
  KRV_MINI_OBJECT_FLAG_SET (obj, KRV_MINI_OBJECT_FLAG_READONLY);
  // Releasing w above was counted, so the counter is cleared to see only what the next call
  // finalizes. g_copies is not cleared, which is why 2 is expected below: one copy from the shared
  // case and one from this.
  g_finalized = 0;
  w = krv_mini_object_make_writable (obj);
  EXPECT_NE (w, obj);
  // The call gave up the only reference to obj, so obj must not be touched from here on.
  EXPECT_EQ (g_finalized, 1);
  EXPECT_EQ (g_copies, 2);
  krv_mini_object_unref (w);
}

// The finalizer raises the count again while the unref is still in progress; the unref has to
// notice this and leave the memory alone.
TEST_F (MiniObject, FinalizeThatTakesAReferenceKeepsTheObject)
{
  KrvMiniObject *obj = new_test_mini ();
  g_resurrect = true;
  // The count goes from 1 to 0, the finalizer takes it back to 1, and the object survives with
  // that one reference.
  krv_mini_object_unref (obj);
  EXPECT_EQ (g_finalized, 1);
  // Fatal on purpose: if the finalizer did not take its reference, the object is gone and the
  // reads below would touch freed memory.
  ASSERT_EQ (g_resurrected, obj);
  EXPECT_EQ (refcount (obj), 1);
  EXPECT_TRUE (krv_mini_object_is_writable (obj));

  // The next last unref really frees it (the address sanitizer run sees this).
  krv_mini_object_unref (obj);
  // The same object is counted twice, once for the pass that kept it and once for the pass that
  // freed it.
  EXPECT_EQ (g_finalized, 2);
}

TEST_F (MiniObject, CopyWithoutClassCopyWarnsAndReturnsNone)
{
  KrvMiniObject *obj = krv_mini_object_new (test_nocopy_get_type ());
  // The reference is left to the holder, so no unref follows and the fatal assertion further down
  // can return early.
  krvtest::MiniRef<KrvMiniObject> hold_obj (obj);
  EXPECT_EQ (krv_mini_object_copy (obj), nullptr);
  // The warning is looked for after the call that logs it, and a NULL result goes with it; the
  // caller's own reference to obj is untouched.
  ExpectWarning ("KrvMiniObject classes must implement KrvMiniObject::copy");

  KrvMiniObject *orig = new_test_mini (7);
  krvtest::MiniRef<KrvMiniObject> hold_orig (orig);
  KrvMiniObject *copy = krv_mini_object_copy (orig);
  krvtest::MiniRef<KrvMiniObject> hold_copy (copy);
  ASSERT_NE (copy, nullptr);
  EXPECT_EQ (((TestMini *) copy)->payload, 7);
  EXPECT_EQ (refcount (copy), 1);
}

// Each refused call is followed by the function name and the condition it must report. References
// are checked as well: a refusal must not change any count.
TEST_F (MiniObject, RefusesBadArguments)
{
  EXPECT_EQ (krv_mini_object_ref (NULL), nullptr);
  ExpectCheck ("krv_mini_object_ref", "mini_object != NULL");
  // All zero, so the class pointer at the start of an instance reads as NULL and the type check
  // fails without following it.
  int not_an_instance[8] = {0};
  EXPECT_EQ (krv_mini_object_ref ((KrvMiniObject *) (void *) not_an_instance), nullptr);
  ExpectCheck ("krv_mini_object_ref", "KRV_IS_MINI_OBJECT (mini_object)");
  krv_mini_object_unref (NULL);
  // Unlike ref, which reports NULL under a condition of its own, unref reports it through the type
  // check.
  ExpectCheck ("krv_mini_object_unref", "KRV_IS_MINI_OBJECT (mini_object)");
  /* a real instance of another type, after mini objects passed on this thread */
  KrvMiniObject *real = new_test_mini ();
  // A balanced pair that leaves the count at 1 and makes a valid mini object the last one seen
  // before the foreign one.
  krv_mini_object_unref (krv_mini_object_ref (real));
  GObject *other = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  EXPECT_EQ (krv_mini_object_ref ((KrvMiniObject *) (void *) other), nullptr);
  ExpectCheck ("krv_mini_object_ref", "KRV_IS_MINI_OBJECT (mini_object)");
  krv_mini_object_unref ((KrvMiniObject *) (void *) other);
  ExpectCheck ("krv_mini_object_unref", "KRV_IS_MINI_OBJECT (mini_object)");
  // Still 1, so neither the refused ref nor the refused unref touched the count of the foreign
  // object.
  EXPECT_EQ (other->ref_count, 1u);
  g_object_unref (other);
  krv_mini_object_unref (real);
  EXPECT_EQ (krv_mini_object_copy (NULL), nullptr);
  ExpectCheck ("krv_mini_object_copy", "mini_object != NULL");
  EXPECT_FALSE (krv_mini_object_is_writable (NULL));
  ExpectCheck ("krv_mini_object_is_writable", "mini_object != NULL");
  EXPECT_EQ (krv_mini_object_make_writable (NULL), nullptr);
  ExpectCheck ("krv_mini_object_make_writable", "mini_object != NULL");
  krv_mini_object_replace (NULL, NULL);
  ExpectCheck ("krv_mini_object_replace", "olddata != NULL");
  // An int type does not derive from the mini object type, so no specification is created and
  // there is nothing to release.
  EXPECT_EQ (krv_param_spec_mini_object ("p", "P", "b", G_TYPE_INT, G_PARAM_READWRITE), nullptr);
  ExpectCheck ("krv_param_spec_mini_object", "g_type_is_a (object_type, KRV_TYPE_MINI_OBJECT)");
}

TEST_F (MiniObject, UnrefAtZeroIsRefusedAndChangesNothing)
{
  KrvMiniObject *obj = new_test_mini ();
  // Written directly, so the count reads zero while the memory is still valid; a real release to
  // zero would have freed the object.
  obj->refcount = 0;
  krv_mini_object_unref (obj);
  ExpectCheck ("krv_mini_object_unref", "mini_object->refcount > 0");
  EXPECT_EQ (refcount (obj), 0);
  EXPECT_EQ (g_finalized, 0);
  // Puts the count back so the object can be released in the normal way. The single finalize that
  // follows shows the refused unref did not start one.
  obj->refcount = 1;
  krv_mini_object_unref (obj);
  EXPECT_EQ (g_finalized, 1);
}

/* ---- replace ---- */

TEST_F (MiniObject, ReplaceMovesExactlyOneReference)
{
  KrvMiniObject *a = new_test_mini (), *b = new_test_mini ();
  // The slot owns a reference to whatever it points at, in addition to the test's own reference to
  // a and b.
  KrvMiniObject *slot = NULL;

  // Filling an empty slot has nothing to release: a goes from 1 to 2.
  krv_mini_object_replace (&slot, a);
  EXPECT_EQ (slot, a);
  EXPECT_EQ (refcount (a), 2);

  krv_mini_object_replace (&slot, a);  // same value: nothing changes
  EXPECT_EQ (refcount (a), 2);

  // One call moves both counts: b gains the slot's reference (1 to 2) and a loses it (2 to 1).
  krv_mini_object_replace (&slot, b);
  EXPECT_EQ (slot, b);
  EXPECT_EQ (refcount (a), 1);
  EXPECT_EQ (refcount (b), 2);

  // Storing NULL only releases, so b is back to the test's own reference.
  krv_mini_object_replace (&slot, NULL);
  EXPECT_EQ (slot, nullptr);
  EXPECT_EQ (refcount (b), 1);

  krv_mini_object_replace (&slot, NULL);  // empty to empty
  EXPECT_EQ (slot, nullptr);

  krv_mini_object_unref (a);
  krv_mini_object_unref (b);
  EXPECT_EQ (g_finalized, 2);
}

/* ---- logging ---- */

struct Captured {
  std::vector<std::string> lines;
};

// Called for each message that passes the thresholds. Keeps the two categories under test and
// stores a line such as "KRV_PERFORMANCE DEBUG copy KrvTestMini miniobject"; data must point to a
// live Captured for as long as the function is registered.
void
capture_log (KrvDebugCategory *category, KrvDebugLevel level, const gchar *, const gchar *,
             gint, GObject *, KrvDebugMessage *message, gpointer data)
{
  const gchar *name = krv_debug_category_get_name (category);
  if (g_strcmp0 (name, "KRV_REFCOUNTING") == 0 || g_strcmp0 (name, "KRV_PERFORMANCE") == 0) {
    // The level name is a constant and may carry padding, so a copy is stripped. g_strstrip works
    // in place and returns the same pointer, which is why lvl can be freed below.
    gchar *lvl = g_strstrip (g_strdup (krv_debug_level_get_name (level)));
    ((Captured *) data)->lines.push_back (std::string (name) + " " + lvl + " " +
                                          krv_debug_message_get (message));
    g_free (lvl);
  }
}

TEST_F (MiniObject, LogsReferenceChangesAndCopies)
{
  Captured cap;
  KrvMiniObject *obj = new_test_mini ();
  KrvMiniObject *other = new_test_mini ();
  // The slot takes over the only reference to other, so other is not released separately at the
  // end.
  KrvMiniObject *slot = other;

  // Logging is global state, so the previous setting is kept here and put back once the three
  // calls are done.
  gboolean was_active = krv_debug_is_active ();
  krv_debug_remove_log_function (krv_debug_log_default);
  krv_debug_add_log_function (capture_log, &cap);
  krv_debug_set_active (TRUE);
  krv_debug_set_threshold_for_name ("KRV_REFCOUNTING", KRV_LEVEL_TRACE);
  krv_debug_set_threshold_for_name ("KRV_PERFORMANCE", KRV_LEVEL_DEBUG);

  // Three calls with known counts: ref takes obj from 1 to 2; replace takes it to 3 and drops
  // other from 1 to 0; make_writable finds obj shared, copies it and takes it from 3 to 2.
  krv_mini_object_ref (obj);
  krv_mini_object_replace (&slot, obj);
  KrvMiniObject *w = krv_mini_object_make_writable (obj);

  krv_debug_unset_threshold_for_name ("KRV_REFCOUNTING");
  krv_debug_unset_threshold_for_name ("KRV_PERFORMANCE");
  // Capturing ends before anything is asserted, because cap lives on the stack and must not be
  // reached by a message logged after this test.
  krv_debug_remove_log_function (capture_log);
  krv_debug_add_log_function (krv_debug_log_default, NULL);
  krv_debug_set_active (was_active);

  // Compares whole lines, so a wrong count or extra text in a message is a miss.
  auto has = [&] (const std::string &want) {
    for (auto &l : cap.lines)
      if (l == want)
        return true;
    return false;
  };
  gchar *p = g_strdup_printf ("%p", (void *) obj);
  // The object behind other is already finalized; only its address is formatted, nothing is read
  // from it.
  gchar *o = g_strdup_printf ("%p", (void *) other);
  EXPECT_TRUE (has (std::string ("KRV_REFCOUNTING TRACE ") + p + " ref 1->2"));
  // The counts in the replace message are those from before the exchange: other at 1, obj at 2.
  EXPECT_TRUE (has (std::string ("KRV_REFCOUNTING TRACE replace ") + o + " (1) with " + p + " (2)"));
  EXPECT_TRUE (has (std::string ("KRV_REFCOUNTING TRACE ") + o + " unref 1->0"));
  EXPECT_TRUE (has ("KRV_PERFORMANCE DEBUG copy KrvTestMini miniobject"));
  EXPECT_TRUE (has (std::string ("KRV_REFCOUNTING TRACE ") + p + " unref 3->2"));
  std::string all;
  for (auto &l : cap.lines)
    all += l + "\n";
  EXPECT_FALSE (cap.lines.empty ()) << all;
  // Adds the captured lines to the report only if something above has failed.
  if (HasFailure ())
    ADD_FAILURE () << "captured:\n" << all;
  g_free (p);
  g_free (o);

  // Two references to obj remain, one in the slot and one held by the test. With other gone
  // earlier and the copy w released last, three objects are finalized.
  krv_mini_object_replace (&slot, NULL);
  krv_mini_object_unref (obj);
  krv_mini_object_unref (w);
  EXPECT_EQ (g_finalized, 3);
}

/* ---- GLib values ---- */

TEST_F (MiniObject, ValuesShareTheObject)
{
  KrvMiniObject *obj = new_test_mini ();
  GValue v = G_VALUE_INIT, v2 = G_VALUE_INIT;
  g_value_init (&v, test_mini_get_type ());
  // A value that was only initialized holds NULL, and both get and dup pass that on.
  EXPECT_EQ (krv_value_get_mini_object (&v), nullptr);
  EXPECT_EQ (krv_value_dup_mini_object (&v), nullptr);

  krv_value_set_mini_object (&v, obj);
  EXPECT_EQ (refcount (obj), 2);
  // Get only lends the pointer: the count stays at 2, one for the test and one for the value.
  EXPECT_EQ (krv_value_get_mini_object (&v), obj);
  EXPECT_EQ (refcount (obj), 2);

  g_value_init (&v2, test_mini_get_type ());
  // Copying a value shares the object instead of duplicating it, so the count goes from 2 to 3.
  g_value_copy (&v, &v2);
  EXPECT_EQ (krv_value_get_mini_object (&v2), obj);
  EXPECT_EQ (refcount (obj), 3);

  // Dup hands the caller a reference of its own (3 to 4), which has to be released.
  KrvMiniObject *dup = krv_value_dup_mini_object (&v2);
  EXPECT_EQ (dup, obj);
  EXPECT_EQ (refcount (obj), 4);
  krv_mini_object_unref (dup);

  // take: the caller's reference moves into the value; the old content goes.
  KrvMiniObject *other = new_test_mini ();
  // The count of other stays at 1 because its reference moves, and obj falls from 3 to 2 as v2
  // lets go of it.
  krv_value_take_mini_object (&v2, other);
  EXPECT_EQ (refcount (other), 1);
  EXPECT_EQ (refcount (obj), 2);
  // The value holds the only reference to other, so emptying it finalizes other.
  krv_value_take_mini_object (&v2, NULL);
  EXPECT_EQ (g_finalized, 1);

  krv_value_set_mini_object (&v, NULL);
  EXPECT_EQ (refcount (obj), 1);
  g_value_unset (&v);
  g_value_unset (&v2);
  krv_mini_object_unref (obj);
  EXPECT_EQ (g_finalized, 2);
}

TEST_F (MiniObject, ValueSettersRefuseWrongTypes)
{
  GValue iv = G_VALUE_INIT;
  g_value_init (&iv, G_TYPE_INT);
  KrvMiniObject *obj = new_test_mini ();
  // The type of the value is checked before the object is referenced; the count of 1 checked below
  // covers this call as well as the refused take.
  krv_value_set_mini_object (&iv, obj);
  ExpectCheck ("krv_value_set_mini_object", "KRV_VALUE_HOLDS_MINI_OBJECT (value)");
  /* a refused take still takes the reference it was handed */
  krv_value_take_mini_object (&iv, krv_mini_object_ref (obj));
  ExpectCheck ("krv_value_take_mini_object", "KRV_VALUE_HOLDS_MINI_OBJECT (value)");
  EXPECT_EQ (refcount (obj), 1);

  GValue mv = G_VALUE_INIT;
  g_value_init (&mv, test_mini_get_type ());
  int junk[8] = {0};
  // The bad pointer is refused before the value is changed, so the value still holds NULL and can
  // be unset normally.
  krv_value_set_mini_object (&mv, (KrvMiniObject *) (void *) junk);
  ExpectCheck ("krv_value_set_mini_object",
               "mini_object == NULL || KRV_IS_MINI_OBJECT (mini_object)");
  EXPECT_EQ (krv_value_get_mini_object (&mv), nullptr);
  g_value_unset (&mv);
  krv_mini_object_unref (obj);
}

// The collect macro needs a va_list, which only a variadic function can supply. Returns NULL on
// success or an error string the caller must free. The value has to be zeroed, since the macro
// initializes it too.
gchar *
collect_into (GValue *value, GType type, ...)
{
  va_list ap;
  va_start (ap, type);
  gchar *error = NULL;
  G_VALUE_COLLECT_INIT (value, type, ap, 0, &error);
  va_end (ap);
  return error;
}

// Counterpart of collect_into: writes the content of the value to the location passed as the
// variable argument. The error string is again the caller's to free.
gchar *
lcopy_from (const GValue *value, guint flags, ...)
{
  va_list ap;
  va_start (ap, flags);
  gchar *error = NULL;
  G_VALUE_LCOPY (value, ap, flags, &error);
  va_end (ap);
  return error;
}

TEST_F (MiniObject, ValueCollectAndLcopy)
{
  KrvMiniObject *obj = new_test_mini ();
  GValue v = G_VALUE_INIT;
  EXPECT_EQ (collect_into (&v, test_mini_get_type (), obj), nullptr);
  EXPECT_EQ (krv_value_get_mini_object (&v), obj);
  EXPECT_EQ (refcount (obj), 2);

  KrvMiniObject *out = NULL;
  // Without flags the location receives a reference of its own (2 to 3), which the test then
  // releases.
  EXPECT_EQ (lcopy_from (&v, 0, &out), nullptr);
  EXPECT_EQ (out, obj);
  EXPECT_EQ (refcount (obj), 3);
  krv_mini_object_unref (out);

  out = NULL;
  // With this flag the pointer is only lent: the count stays at 2 and out must not be released.
  EXPECT_EQ (lcopy_from (&v, G_VALUE_NOCOPY_CONTENTS, &out), nullptr);
  EXPECT_EQ (out, obj);
  EXPECT_EQ (refcount (obj), 2);

  // The cast matters: a bare NULL in a variable argument list need not have the size of a pointer.
  gchar *error = lcopy_from (&v, 0, (KrvMiniObject **) NULL);
  EXPECT_STREQ (error, "value location for 'KrvTestMini' passed as NULL");
  g_free (error);

  krv_value_set_mini_object (&v, NULL);
  // Preset to something other than NULL, so the check below shows that an empty value really
  // writes NULL.
  out = obj;
  EXPECT_EQ (lcopy_from (&v, 0, &out), nullptr);
  EXPECT_EQ (out, nullptr);

  g_value_unset (&v);
  EXPECT_EQ (refcount (obj), 1);
  krv_mini_object_unref (obj);
}

// A GLib object with a mini-object property: set and get go through collect
// and lcopy.
struct Holder {
  // Must come first, so that a Holder can be used as a GObject.
  GObject parent;
  // An owned reference or NULL. GLib zero-fills instances, so it starts as NULL without an init
  // function.
  KrvMiniObject *mini;
};
struct HolderClass {
  GObjectClass parent_class;
};

// Takes the new reference before dropping the old one, so setting the object already held cannot
// release it in between. A value holding NULL clears the property.
void
holder_set_property (GObject *object, guint, const GValue *value, GParamSpec *)
{
  Holder *h = (Holder *) object;
  KrvMiniObject *m = krv_value_dup_mini_object (value);
  if (h->mini)
    krv_mini_object_unref (h->mini);
  h->mini = m;
}

// The value gets a reference of its own; the holder keeps the one it has.
void
holder_get_property (GObject *object, guint, GValue *value, GParamSpec *)
{
  krv_value_set_mini_object (value, ((Holder *) object)->mini);
}

GObjectClass *holder_parent_class;

// Gives up the held reference first and chains up last, because the parent's finalize takes down
// the GObject part of the instance.
void
holder_finalize (GObject *object)
{
  Holder *h = (Holder *) object;
  if (h->mini)
    krv_mini_object_unref (h->mini);
  holder_parent_class->finalize (object);
}

void
holder_class_init (gpointer g_class, gpointer)
{
  GObjectClass *klass = (GObjectClass *) g_class;
  holder_parent_class = (GObjectClass *) g_type_class_peek_parent (g_class);
  // The accessors are set before the property is installed, since GLib refuses a readable or
  // writable property on a class that lacks them. There is just one property, so they ignore the
  // id.
  klass->set_property = holder_set_property;
  klass->get_property = holder_get_property;
  klass->finalize = holder_finalize;
  g_object_class_install_property (
      klass, 1,
      krv_param_spec_mini_object ("mini", "Mini", "a mini object", test_mini_get_type (),
                                  G_PARAM_READWRITE));
}

GType
holder_get_type ()
{
  static GType type = g_type_register_static_simple (G_TYPE_OBJECT, "KrvTestMiniHolder",
                                                     sizeof (HolderClass), holder_class_init,
                                                     sizeof (Holder), NULL, (GTypeFlags) 0);
  return type;
}

TEST_F (MiniObject, ParamSpecDescribesMiniObjectProperties)
{
  // Referencing the class builds it and so installs the property, with no instance needed yet.
  GParamSpec *pspec = g_object_class_find_property (
      (GObjectClass *) g_type_class_ref (holder_get_type ()), "mini");
  ASSERT_NE (pspec, nullptr);
  EXPECT_STREQ (G_PARAM_SPEC_TYPE_NAME (pspec), "GParamSpecMiniObject");
  EXPECT_EQ (G_PARAM_SPEC_TYPE (pspec), krv_param_spec_mini_object_get_type ());
  EXPECT_EQ (pspec->value_type, test_mini_get_type ());

  GObject *holder = (GObject *) g_object_new (holder_get_type (), NULL);
  KrvMiniObject *obj = new_test_mini (5);
  // The value used for the transfer takes and drops its own reference, so only the one stored in
  // the holder remains: 1 to 2.
  g_object_set (holder, "mini", obj, NULL);
  EXPECT_EQ (refcount (obj), 2);

  KrvMiniObject *out = NULL;
  // The caller owns what g_object_get writes to out, hence the count of 3 and the unref.
  g_object_get (holder, "mini", &out, NULL);
  EXPECT_EQ (out, obj);
  EXPECT_EQ (refcount (obj), 3);
  krv_mini_object_unref (out);

  g_object_unref (holder);
  EXPECT_EQ (refcount (obj), 1);
  krv_mini_object_unref (obj);
  // Peek adds no reference, so this releases the one taken at the start of the test.
  g_type_class_unref (g_type_class_peek (holder_get_type ()));
}

TEST_F (MiniObject, ParamSpecValidatesDefaultsAndCompares)
{
  GParamSpec *pspec = krv_param_spec_mini_object ("m", "M", "b", test_mini_get_type (),
                                                  G_PARAM_READWRITE);
  ASSERT_NE (pspec, nullptr);
  // A new specification is floating; sinking it makes the test its owner, matched by the unref at
  // the end.
  g_param_spec_ref_sink (pspec);

  GValue v = G_VALUE_INIT;
  g_value_init (&v, test_mini_get_type ());
  g_param_value_set_default (pspec, &v);
  EXPECT_EQ (krv_value_get_mini_object (&v), nullptr);
  EXPECT_TRUE (g_param_value_defaults (pspec, &v));

  // Compatible content stays.
  KrvMiniObject *good = new_test_mini ();
  krv_value_set_mini_object (&v, good);
  // Validation returns TRUE if it had to change the value, so FALSE means the content was accepted
  // as it is.
  EXPECT_FALSE (g_param_value_validate (pspec, &v));
  EXPECT_EQ (krv_value_get_mini_object (&v), good);

  // Incompatible content (which the mini-object setter lets through) is
  // dropped and reported as changed.
  KrvMiniObject *bad = krv_mini_object_new (test_nocopy_get_type ());
  krv_value_set_mini_object (&v, bad);
  EXPECT_EQ (refcount (bad), 2);
  EXPECT_TRUE (g_param_value_validate (pspec, &v));
  EXPECT_EQ (krv_value_get_mini_object (&v), nullptr);
  // Dropping the content also released the value's reference, leaving the test's own.
  EXPECT_EQ (refcount (bad), 1);

  // Values compare by the address of the held object.
  GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
  g_value_init (&a, test_mini_get_type ());
  g_value_init (&b, test_mini_get_type ());
  KrvMiniObject *other = new_test_mini ();
  // Sorted by address first, so the expected -1 and 1 hold wherever the two objects were
  // allocated.
  KrvMiniObject *lo = good < other ? good : other, *hi = good < other ? other : good;
  krv_value_set_mini_object (&a, lo);
  krv_value_set_mini_object (&b, hi);
  EXPECT_EQ (g_param_values_cmp (pspec, &a, &b), -1);
  EXPECT_EQ (g_param_values_cmp (pspec, &b, &a), 1);
  EXPECT_EQ (g_param_values_cmp (pspec, &a, &a), 0);

  g_value_unset (&a);
  g_value_unset (&b);
  g_value_unset (&v);
  g_param_spec_unref (pspec);
  krv_mini_object_unref (good);
  krv_mini_object_unref (other);
  krv_mini_object_unref (bad);
}

/* ---- threads ---- */

TEST_F (MiniObject, ConcurrentRefUnrefKeepsExactCounts)
{
  constexpr int kThreads = 8, kIterations = 200000;
  KrvMiniObject *obj = new_test_mini ();
  // Each thread owns one reference for its whole run and drops it at the end;
  // the object must be finalized exactly once, after the last.
  for (int t = 0; t < kThreads; t++)
    krv_mini_object_ref (obj);
  // A common start signal: the threads spin until all have been created, so their loops overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back ([&] {
      while (!go.load ())
        std::this_thread::yield ();
      for (int i = 0; i < kIterations; i++) {
        krv_mini_object_ref (obj);
        // Every third pass holds one more reference for a moment, so the count does not always
        // move in the same pattern.
        if (i % 3 == 0)
          krv_mini_object_ref (obj), krv_mini_object_unref (obj);
        krv_mini_object_unref (obj);
      }
      // Drops the reference taken for this thread before it started. The count goes 1 + 8 - 8,
      // back to the test's own.
      krv_mini_object_unref (obj);
    });
  go = true;
  for (auto &th : threads)
    th.join ();
  EXPECT_EQ (refcount (obj), 1);
  EXPECT_EQ (g_finalized, 0);
  krv_mini_object_unref (obj);
  EXPECT_EQ (g_finalized, 1);
}

TEST_F (MiniObject, ConcurrentReplaceLosesNoReference)
{
  constexpr int kThreads = 8, kIterations = 100000, kPool = 4;
  KrvMiniObject *pool[kPool];
  // The test keeps one reference to each pool object for the whole run, so no replace can finalize
  // one.
  for (auto &p : pool)
    p = new_test_mini ();
  KrvMiniObject *slot = NULL;
  krv_mini_object_replace (&slot, pool[0]);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back ([&, t] {
      while (!go.load ())
        std::this_thread::yield ();
      for (int i = 0; i < kIterations; i++) {
        // Mixes objects and NULL differently for each thread. For thread 0, pass 1 stores pool[3]
        // (7 % 4) and pass 4 stores NULL (4 % 5 == 4).
        KrvMiniObject *next = (i + t) % 5 == 4 ? NULL : pool[(i * 7 + t) % kPool];
        krv_mini_object_replace (&slot, next);
      }
    });
  go = true;
  for (auto &th : threads)
    th.join ();

  // Whatever is left in the slot holds exactly one reference.
  int in_slot = 0;
  for (auto &p : pool) {
    int expected = (slot == p) ? 2 : 1;
    // Counts how many pool objects the slot points at: one, or none if the last store was NULL.
    in_slot += slot == p;
    EXPECT_EQ (refcount (p), expected);
  }
  EXPECT_EQ (in_slot, slot ? 1 : 0);
  // Empties the slot first, so each object is back at 1 before the test releases it.
  krv_mini_object_replace (&slot, NULL);
  for (auto &p : pool) {
    EXPECT_EQ (refcount (p), 1);
    krv_mini_object_unref (p);
  }
  EXPECT_EQ (g_finalized, kPool);
}


/* ---- one thread dropping shared and sole references in turn ---- */

TEST_F (MiniObject, UnrefFreesAtTheLastReferenceWhateverWasDroppedBefore)
{
  // The shared object starts with four references; every other one is the
  // caller's only one. Each kind of drop follows each kind, a refused drop of a
  // count at zero included, and only the last reference finalizes.
  KrvMiniObject *shared = new_test_mini ();
  for (int i = 0; i < 3; i++)
    krv_mini_object_ref (shared);
  KrvMiniObject *zero = new_test_mini ();
  zero->refcount = 0;
  // One unref per row with the state expected after it: the count of shared and the total
  // finalized so far. The rows depend on each other, so their order cannot change without new
  // numbers.
  struct Step {
    const char *what;
    KrvMiniObject *obj;
    gint shared_after;
    int finalized_after;
  } steps[] = {
    { "shared", shared, 3, 0 },
    { "sole after shared", new_test_mini (), 3, 1 },
    { "sole after sole", new_test_mini (), 3, 2 },
    { "zero after sole", zero, 3, 2 },
    { "shared after sole", shared, 2, 2 },
    { "zero after shared", zero, 2, 2 },
    { "shared after shared", shared, 1, 2 },
    { "sole after shared", new_test_mini (), 1, 3 },
    { "last shared after sole", shared, 0, 4 },
  };
  for (const Step &step : steps) {
    SCOPED_TRACE (step.what);
    krv_mini_object_unref (step.obj);
    if (step.obj == zero) {
      ExpectCheck ("krv_mini_object_unref", "mini_object->refcount > 0");
      EXPECT_EQ (refcount (zero), 0);
    }
    // In the last row shared is finalized, so its count can no longer be read.
    if (step.shared_after > 0) {
      EXPECT_EQ (refcount (shared), step.shared_after);
    }
    EXPECT_EQ (g_finalized, step.finalized_after);
  }
  zero->refcount = 1;
  krv_mini_object_unref (zero);
  // Five in all: three objects with a single owner, the shared one, and the one whose count was
  // zero.
  EXPECT_EQ (g_finalized, 5);
}

TEST_F (MiniObject, LastUnrefOnAnyThreadComesAfterTheOthersWrites)
{
  // Each round two threads hold one object; after they meet, one writes into it
  // and both drop their reference at once. Only the count orders the write
  // before the free of whichever drop is last: the thread sanitizer run checks
  // it. Before meeting each thread drops an object it alone holds, so that
  // both kinds of drop come before a shared one.
  constexpr int kRounds = 2000;
  // A mailbox for one object: the main thread stores it, the writer takes it out and leaves NULL.
  std::atomic<KrvMiniObject *> current{nullptr};
  // Never reset: it counts arrivals over all rounds, and round r may go on once it reaches 2 * (r
  // + 1), so 2 for round 0 and 4 for round 1.
  std::atomic<int> ready{0};
  auto drop_own_then_wait = [&] (int round) {
    krv_mini_object_unref (new_test_mini ());
    ready.fetch_add (1);
    while (ready.load () < 2 * (round + 1))
      std::this_thread::yield ();
  };
  std::thread writer ([&] {
    for (int r = 0; r < kRounds; r++) {
      while (current.load () == nullptr)
        std::this_thread::yield ();
      // Emptied before the writer reports its arrival. The main thread waits for that arrival
      // before its next store, so no object is overwritten before it was taken.
      KrvMiniObject *obj = current.exchange (nullptr);
      drop_own_then_wait (r);
      ((TestMini *) obj)->payload = r;
      krv_mini_object_unref (obj);
    }
  });
  for (int r = 0; r < kRounds; r++) {
    KrvMiniObject *obj = new_test_mini ();
    // The writer's reference has to exist before the object is handed over; from the store on,
    // either thread may drop first.
    krv_mini_object_ref (obj);
    current.store (obj);
    drop_own_then_wait (r);
    krv_mini_object_unref (obj);
  }
  writer.join ();
  // Each round finalizes three objects, the shared one and one per thread, which makes 6000.
  EXPECT_EQ (g_finalized, 3 * kRounds);
}

}  // namespace
