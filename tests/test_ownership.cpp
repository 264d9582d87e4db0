/* Functions that take ownership of an argument take it on every path: a refused
 * argument check releases what it was handed. Mini objects and caps are counted
 * here; structures, values, strings and iterators are checked by ASan's leak
 * report (and the iterators by their free function). */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <functional>
#include <vector>

#include "logcapture.h"

namespace {

/* Makes what a case hands over and keeps one reference of its own to each
 * counted object, so that afterwards it can see the call dropped the other. */
class Handed {
 public:
  // The maker's return value carries the reference that the tested call must drop. Keep holds a
  // second one, so the object survives a correct release and its count can still be read
  // afterwards.
  KrvBuffer *Buffer () { return Keep (krv_buffer_new_and_alloc (4)); }
  KrvBufferList *List () { return Keep (krv_buffer_list_new ()); }
  KrvEvent *Event () { return Keep (krv_event_new_eos ()); }
  KrvMessage *Message () { return Keep (krv_message_new_eos (NULL)); }
  // Caps have their own ref, unref and refcount calls, so they go into caps_ and not through Keep.
  KrvCaps *Caps (const char *text = "a/b")
  {
    KrvCaps *c = krv_caps_from_string (text);
    caps_.push_back (krv_caps_ref (c));
    return c;
  }

  KrvIterator *Iterator ()
  {
    // An iterator has no count to compare. Its owner argument is this Handed, and the free
    // function adds one to freed_. It is also given the addresses of cookie_ and list_, so the
    // Handed must outlive it.
    return krv_iterator_new_list (G_TYPE_POINTER, NULL, &cookie_, &list_, this, NULL,
                                  [] (gpointer owner) { static_cast<Handed *> (owner)->freed_++; });
  }

  /* Every counted object is back to the one reference kept here. */
  void ExpectAllReleased (int iterators)
  {
    for (KrvMiniObject *m : minis_) {
      // Before the call there were two references, the one handed over and the one kept here. A
      // count of 1 means the call dropped its own; a 2 here means it leaked. The count is read
      // before the unref below, which gives up the last reference.
      EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (m), 1) << G_OBJECT_TYPE_NAME (m);
      krv_mini_object_unref (m);
    }
    for (KrvCaps *c : caps_) {
      EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (c), 1);
      krv_caps_unref (c);
    }
    // A missed free leaves this one short and a repeated free makes it one too many. Cases without
    // an iterator expect 0.
    EXPECT_EQ (freed_, iterators);
    // The pointers in both lists no longer have a reference behind them, so they must not be used
    // again.
    minis_.clear ();
    caps_.clear ();
  }

 private:
  template <typename T>
  T *Keep (T *obj)
  {
    minis_.push_back (krv_mini_object_ref (KRV_MINI_OBJECT_CAST (obj)));
    return obj;
  }

  std::vector<KrvMiniObject *> minis_;
  std::vector<KrvCaps *> caps_;
  guint32 cookie_ = 0;
  GList *list_ = nullptr;
  int freed_ = 0;
};

class Ownership : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    src = krv_pad_new ("src", KRV_PAD_SRC);
    sink = krv_pad_new ("sink", KRV_PAD_SINK);
    // Sinking turns the floating reference of a new pad into one the fixture owns, which TearDown
    // gives back.
    krv_object_ref_sink (src);
    krv_object_ref_sink (sink);
    shared = krv_caps_from_string ("x/y, f=(int)1");
    // Without this second reference the IS_WRITABLE and IS_MUTABLE cases would pass their check
    // and change the caps.
    krv_caps_ref (shared);
  }

  void TearDown () override
  {
    krv_caps_unref (shared);
    krv_caps_unref (shared);
    g_object_unref (src);
    g_object_unref (sink);
    krvtest::Test::TearDown ();
  }

  KrvPad *src = nullptr;
  KrvPad *sink = nullptr;
  KrvCaps *shared = nullptr; /* two references: read-only */

 public:
  // A test body may not reach protected members through a plain Ownership pointer, even though its
  // class derives from Ownership. The case lambdas get such a pointer, so they use these getters.
  KrvPad *Src () const { return src; }
  KrvPad *Sink () const { return sink; }
  KrvCaps *Shared () const { return shared; }
};

// One refused call. function and check are what ExpectCheck looks for after the call; call builds
// its own arguments from the Handed and the fixture.
struct Case {
  const char *function;
  const char *check;
  int iterators; /* how many iterators the call must free */
  std::function<void (Handed &, Ownership *)> call;
};

}  // namespace

TEST_F (Ownership, RefusedChecksReleaseWhatTheyWereHanded)
{
  // A function has one row for each check tried on it, because each refusal is a separate way out
  // that has to release the argument.
  const Case cases[] = {
    {"krv_pad_push", "KRV_IS_PAD (pad)", 0,
     [] (Handed &h, Ownership *) { krv_pad_push (NULL, h.Buffer ()); }},
    {"krv_pad_push", "KRV_PAD_IS_SRC (pad)", 0,
     [] (Handed &h, Ownership *f) { krv_pad_push (f->Sink (), h.Buffer ()); }},
    {"krv_pad_push", "KRV_IS_BUFFER (buffer)", 0,
     [] (Handed &h, Ownership *f) {
       // An event is a mini object but not a buffer, so here the refused argument is itself the
       // one that must be released.
       krv_pad_push (f->Src (), (KrvBuffer *) h.Event ());
     }},
    {"krv_pad_push_list", "KRV_PAD_IS_SRC (pad)", 0,
     [] (Handed &h, Ownership *f) { krv_pad_push_list (f->Sink (), h.List ()); }},
    {"krv_pad_chain", "KRV_PAD_IS_SINK (pad)", 0,
     [] (Handed &h, Ownership *f) { krv_pad_chain (f->Src (), h.Buffer ()); }},
    {"krv_pad_chain_list", "KRV_IS_PAD (pad)", 0,
     [] (Handed &h, Ownership *) { krv_pad_chain_list (NULL, h.List ()); }},
    {"krv_pad_push_event", "KRV_IS_PAD (pad)", 0,
     [] (Handed &h, Ownership *) { krv_pad_push_event (NULL, h.Event ()); }},
    {"krv_pad_send_event", "KRV_IS_PAD (pad)", 0,
     [] (Handed &h, Ownership *) { krv_pad_send_event (NULL, h.Event ()); }},
    {"krv_pad_event_default", "KRV_IS_PAD (pad)", 0,
     [] (Handed &h, Ownership *) { krv_pad_event_default (NULL, h.Event ()); }},
    {"krv_element_send_event", "KRV_IS_ELEMENT (element)", 0,
     [] (Handed &h, Ownership *) { krv_element_send_event (NULL, h.Event ()); }},
    {"krv_element_post_message", "KRV_IS_ELEMENT (element)", 0,
     [] (Handed &h, Ownership *) { krv_element_post_message (NULL, h.Message ()); }},
    {"krv_bus_post", "KRV_IS_BUS (bus)", 0,
     [] (Handed &h, Ownership *) { krv_bus_post (NULL, h.Message ()); }},
    {"krv_element_message_full", "KRV_IS_ELEMENT (element)", 0,
     [] (Handed &, Ownership *) {
       // The two duplicated strings are what is handed over. Handed makes nothing here, so
       // ExpectAllReleased has nothing to count and only the leak report can show a loss.
       krv_element_message_full (NULL, KRV_MESSAGE_ERROR, KRV_CORE_ERROR, 1, g_strdup ("t"),
                                 g_strdup ("d"), __FILE__, "f", __LINE__);
     }},
    {"krv_buffer_join", "buf1 != NULL && buf2 != NULL", 0,
     [] (Handed &h, Ownership *) { krv_buffer_join (NULL, h.Buffer ()); }},
    {"krv_value_take_mini_object", "KRV_VALUE_HOLDS_MINI_OBJECT (value)", 0,
     [] (Handed &h, Ownership *) {
       GValue v = G_VALUE_INIT;
       g_value_init (&v, G_TYPE_INT);
       // The value was set up for an int and cannot hold the buffer, yet the buffer's reference
       // must still go.
       krv_value_take_mini_object (&v, KRV_MINI_OBJECT_CAST (h.Buffer ()));
     }},
    {"krv_caps_append", "KRV_IS_CAPS (caps1)", 0,
     [] (Handed &h, Ownership *) { krv_caps_append (NULL, h.Caps ()); }},
    {"krv_caps_append", "IS_WRITABLE (caps1)", 0,
     [] (Handed &h, Ownership *f) { krv_caps_append (f->Shared (), h.Caps ()); }},
    {"krv_caps_merge", "IS_WRITABLE (caps1)", 0,
     [] (Handed &h, Ownership *f) { krv_caps_merge (f->Shared (), h.Caps ()); }},
    {"krv_caps_append_structure", "KRV_IS_CAPS (caps)", 0,
     [] (Handed &, Ownership *) {
       krv_caps_append_structure (NULL, krv_structure_empty_new ("s"));
     }},
    {"krv_caps_merge_structure", "IS_WRITABLE (caps)", 0,
     [] (Handed &, Ownership *f) {
       krv_caps_merge_structure (f->Shared (), krv_structure_empty_new ("s"));
     }},
    {"krv_pad_template_new", "name_template != NULL", 0,
     [] (Handed &h, Ownership *) {
       krv_pad_template_new (NULL, KRV_PAD_SRC, KRV_PAD_ALWAYS, h.Caps ());
     }},
    {"krv_pad_template_new", "direction == KRV_PAD_SRC || direction == KRV_PAD_SINK", 0,
     [] (Handed &h, Ownership *) {
       krv_pad_template_new ("src", KRV_PAD_UNKNOWN, KRV_PAD_ALWAYS, h.Caps ());
     }},
    {"krv_pad_template_new",
     "presence == KRV_PAD_ALWAYS || presence == KRV_PAD_SOMETIMES || presence == KRV_PAD_REQUEST",
     0,
     [] (Handed &h, Ownership *) {
       // The cast forces in a number that matches none of the three presences in the check.
       krv_pad_template_new ("src", KRV_PAD_SRC, (KrvPadPresence) 9, h.Caps ());
     }},
    {"krv_message_new_tag_full", "pad == NULL || KRV_IS_PAD (pad)", 0,
     [] (Handed &, Ownership *) {
       // A real GObject of another type lets the pad check fail on a valid instance. The call does
       // not take this object, so the test unrefs it; only the tag list is handed over.
       GObject *not_a_pad = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
       krv_message_new_tag_full (NULL, (KrvPad *) not_a_pad, krv_tag_list_new ());
       g_object_unref (not_a_pad);
     }},
    {"krv_query_new_application", "krv_query_type_get_details (type) != NULL", 0,
     [] (Handed &, Ownership *) {
       /* a type number no registration handed out */
       krv_query_new_application ((KrvQueryType) 0x7ff0, krv_structure_empty_new ("q"));
     }},
    {"krv_structure_take_value", "structure != NULL", 0,
     [] (Handed &h, Ownership *) {
       GValue v = G_VALUE_INIT;
       g_value_init (&v, KRV_TYPE_CAPS);
       // The value now owns the caps reference, so the caps get back to 1 only if the refused call
       // clears the value.
       g_value_take_boxed (&v, h.Caps ());
       krv_structure_take_value (NULL, "c", &v);
       // The caller's value is left unset, so the caller must not unset it again.
       EXPECT_FALSE (G_IS_VALUE (&v));
     }},
    {"krv_structure_id_take_value", "IS_MUTABLE (structure)", 0,
     [] (Handed &h, Ownership *f) {
       GValue v = G_VALUE_INIT;
       g_value_init (&v, KRV_TYPE_CAPS);
       g_value_take_boxed (&v, h.Caps ());
       // The structure sits in caps with two references, so it counts as immutable and the value
       // is refused.
       krv_structure_id_take_value (krv_caps_get_structure (f->Shared (), 0),
                                    g_quark_from_string ("c"), &v);
       EXPECT_FALSE (G_IS_VALUE (&v));
     }},
    {"krv_iterator_push", "it != NULL", 1,
     [] (Handed &h, Ownership *) { krv_iterator_push (NULL, h.Iterator ()); }},
    {"krv_iterator_filter", "func != NULL", 1,
     [] (Handed &h, Ownership *) { krv_iterator_filter (h.Iterator (), NULL, NULL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (std::string (c.function) + ": " + c.check);
    // A new Handed for each case keeps one case's objects and freed_ count out of the next.
    Handed handed;
    c.call (handed, this);
    // This shows that the call left at the named check, so the counts below belong to that path
    // and no other.
    ExpectCheck (c.function, c.check);
    handed.ExpectAllReleased (c.iterators);
  }
}

TEST_F (Ownership, AStructureOfAnotherOwnerIsRefusedAndLeftAlone)
{
  /* neither taken nor freed: it is still the caps' structure */
  KrvStructure *owned = krv_caps_get_structure (shared, 0);
  EXPECT_EQ (krv_message_new_custom (KRV_MESSAGE_APPLICATION, NULL, owned), nullptr);
  ExpectCheck ("krv_message_new_custom", "structure == NULL || structure->parent_refcount == NULL");
  EXPECT_EQ (krv_event_new_custom (KRV_EVENT_CUSTOM_UPSTREAM, owned), nullptr);
  ExpectCheck ("krv_event_new_custom", "structure->parent_refcount == NULL");
  // Reading the caps back shows their content unchanged, and would touch freed memory if a refused
  // call had released the structure.
  gchar *text = krv_caps_to_string (shared);
  EXPECT_STREQ (text, "x/y, f=(int)1");
  g_free (text);
}
