/* Indexes: groups, writer ids and resolvers, the writable flag, entries and their
 * copies; the element index slot and the type-find context helpers. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvindex.h>
#include <korvid/krvtypefind.h>

#include <string>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

using IndexTest = krvtest::Test;

// Certainty is kept per group, not per index: FUZZY is set while group 1 is current, new group 2
// starts at UNKNOWN, and switching back to 1 brings FUZZY back.
TEST_F (IndexTest, Groups)
{
  KrvIndex *index = krv_index_new ();
  EXPECT_EQ (krv_index_get_group (index), 0);
  EXPECT_EQ (krv_index_get_certainty (index), KRV_INDEX_UNKNOWN);
  EXPECT_EQ (krv_index_new_group (index), 1);
  krv_index_set_certainty (index, KRV_INDEX_FUZZY);
  EXPECT_EQ (krv_index_new_group (index), 2);
  EXPECT_EQ (krv_index_get_certainty (index), KRV_INDEX_UNKNOWN);
  EXPECT_TRUE (krv_index_set_group (index, 1));
  EXPECT_EQ (krv_index_get_group (index), 1);
  EXPECT_EQ (krv_index_get_certainty (index), KRV_INDEX_FUZZY);
  // Group 7 was never created, so the switch fails and group 1 stays current.
  EXPECT_FALSE (krv_index_set_group (index, 7));
  EXPECT_EQ (krv_index_get_group (index), 1);
  EXPECT_TRUE (KRV_INDEX_IS_WRITABLE (index));
  EXPECT_TRUE (KRV_INDEX_IS_READABLE (index));
  krv_object_unref (index);
}

static void
collect_entry (KrvIndex *, KrvIndexEntry *entry, gpointer data)
{
  /* a handler's copy is independent of the index's entry */
  KrvIndexEntry *copy = krv_index_entry_copy (entry);
  ((std::vector<KrvIndexEntryType> *) data)->push_back (copy->type);
  // Only the copy is released here; the entry passed to the handler stays with the index, so its
  // type is read through the copy before this call.
  krv_index_entry_free (copy);
}

TEST_F (IndexTest, WriterIdsAndEntries)
{
  KrvIndex *index = krv_index_new ();
  // No explicit unref of the index follows in this test. The reference is left to this holder,
  // which also covers the early returns that the ASSERT macros can take.
  krvtest::Ref<KrvIndex> hold_index (index);
  std::vector<KrvIndexEntryType> added;
  g_signal_connect (index, "entry-added", G_CALLBACK (collect_entry), &added);

  KrvElement *a = krvtest_element_new (KRVTEST_TYPE_SINK, "a");
  KrvElement *b = krvtest_element_new (KRVTEST_TYPE_SINK, "b");
  // The start value -5 matches no expected result, so the checks below pass only if each call
  // really wrote an id.
  gint ida = -5, idb = -5, again = -5;
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (a), &ida));
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (b), &idb));
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (a), &again));
  EXPECT_EQ (ida, 1);
  EXPECT_EQ (idb, 2);
  EXPECT_EQ (again, 1);
  // Three lookups gave two entries: an object's first lookup announces an ID entry, and the repeat
  // for a returns its id 1 without adding another.
  ASSERT_EQ (added.size (), 2u);
  EXPECT_EQ (added[0], KRV_INDEX_ENTRY_ID);

  // The variadic part is a list of format and value pairs closed by a 0 format. Variadic arguments
  // are not converted to gint64, so the casts are needed to pass values of that width.
  KrvIndexEntry *e = krv_index_add_association (
      index, ida, KRV_ASSOCIATION_FLAG_KEY_UNIT, KRV_FORMAT_BYTES, (gint64) 1000,
      KRV_FORMAT_TIME, (gint64) 5 * KRV_SECOND, 0);
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (KRV_INDEX_NASSOCS (e), 2);
  EXPECT_EQ (KRV_INDEX_ASSOC_FLAGS (e), KRV_ASSOCIATION_FLAG_KEY_UNIT);
  gint64 v = 0;
  EXPECT_TRUE (krv_index_entry_assoc_map (e, KRV_FORMAT_TIME, &v));
  EXPECT_EQ (v, 5 * (gint64) KRV_SECOND);
  EXPECT_FALSE (krv_index_entry_assoc_map (e, KRV_FORMAT_PERCENT, &v));

  KrvIndexEntry *copy = krv_index_entry_copy (e);
  // The copy has its own association array. Freeing it must leave the original readable, which the
  // value 1000 read afterwards confirms.
  EXPECT_NE (copy->data.assoc.assocs, e->data.assoc.assocs);
  krv_index_entry_free (copy);
  EXPECT_EQ (KRV_INDEX_ASSOC_VALUE (e, 0), 1000);

  KrvIndexEntry *f = krv_index_add_format (index, idb, KRV_FORMAT_TIME);
  ASSERT_NE (f, nullptr);
  EXPECT_STREQ (KRV_INDEX_FORMAT_KEY (f), "time");
  EXPECT_EQ (krv_index_add_format (index, -1, KRV_FORMAT_TIME), nullptr);
  // The four are two ID entries, one association and one format entry; the refused call with id -1
  // added none.
  EXPECT_EQ (added.size (), 4u);

  /* the base class stores nothing and looks nothing up */
  EXPECT_EQ (krv_index_get_assoc_entry (index, ida, KRV_INDEX_LOOKUP_EXACT,
                                        KRV_ASSOCIATION_FLAG_NONE, KRV_FORMAT_BYTES, 1000),
             nullptr);

  // The very first format is 0, so there is no association to store. The call is refused with a
  // failed check, and the count stays at 4.
  EXPECT_EQ (krv_index_add_association (index, ida, KRV_ASSOCIATION_FLAG_NONE,
                                        (KrvFormat) 0, (gint64) 0, 0),
             nullptr);
  ExpectCheck ("krv_index_add_association", "format != 0");
  EXPECT_EQ (added.size (), 4u);

  krv_object_unref (a);
  krv_object_unref (b);
}

TEST_F (IndexTest, NotWritableAddsNothingButHandsOutIds)
{
  KrvIndex *index = krv_index_new ();
  std::vector<KrvIndexEntryType> added;
  g_signal_connect (index, "entry-added", G_CALLBACK (collect_entry), &added);
  // The flag is cleared before the first lookup, so the vector staying empty shows that even the
  // ID entries are not announced. Ids are still assigned and stay the same on repeat.
  KRV_OBJECT_FLAG_UNSET (index, KRV_INDEX_WRITABLE);

  KrvElement *a = krvtest_element_new (KRVTEST_TYPE_SINK, "a");
  gint id = -1, again = -1;
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (a), &id));
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (a), &again));
  EXPECT_EQ (id, 1);
  EXPECT_EQ (again, 1);
  KrvIndexAssociation assoc = { KRV_FORMAT_BYTES, 1 };
  EXPECT_EQ (krv_index_add_associationv (index, id, KRV_ASSOCIATION_FLAG_NONE, 1, &assoc),
             nullptr);
  EXPECT_EQ (krv_index_add_format (index, id, KRV_FORMAT_BYTES), nullptr);
  EXPECT_EQ (krv_index_add_id (index, id, g_strdup ("x")), nullptr);
  EXPECT_TRUE (added.empty ());
  krv_object_unref (index);
  krv_object_unref (a);
}

// A resolver returns TRUE and hands its string out through s. The string is heap-allocated, so the
// receiver can release it with g_free.
static gboolean
capture_string (KrvIndex *, KrvObject *, gchar **s, gpointer)
{
  *s = g_strdup ("custom");
  return TRUE;
}

// Returning FALSE leaves the string unset; the id lookup then fails and writes -1 to the caller's
// id.
static gboolean
refuse (KrvIndex *, KrvObject *, gchar **, gpointer)
{
  return FALSE;
}

// The type is tested first because the description belongs to ID entries only. Assigning to the
// std::string copies the text, so it stays valid whatever happens to the entry.
static void
remember_description (KrvIndex *, KrvIndexEntry *entry, gpointer data)
{
  if (entry->type == KRV_INDEX_ENTRY_ID)
    *(std::string *) data = KRV_INDEX_ID_DESCRIPTION (entry);
}

TEST_F (IndexTest, Resolvers)
{
  KrvElement *demux = krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "demux");
  KrvPad *src = krv_element_get_static_pad (demux, "src");

  struct {
    // For a pad, the "gtype" resolver gives the parent's type name, a dot and the pad name; for an
    // element, just its type name. The "path" expectation is filled in below from the pad's real
    // path.
    const char *nick;
    KrvObject *writer;
    std::string expect;
  } cases[] = {
    { "gtype", KRV_OBJECT (src), std::string (G_OBJECT_TYPE_NAME (demux)) + ".src" },
    { "gtype", KRV_OBJECT (demux), G_OBJECT_TYPE_NAME (demux) },
    { "path", KRV_OBJECT (src), "" },
  };
  gchar *path = krv_object_get_path_string (KRV_OBJECT (src));
  cases[2].expect = path;
  g_free (path);
  for (auto &c : cases) {
    // Each case needs a new index: a writer that already has an id would trigger no new ID entry,
    // and desc would stay empty.
    KrvIndex *index = krv_index_new ();
    // The enum class is reached through the property's own value type, so the nick can be turned
    // into a value. The class reference is held until that value has been read.
    GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (
        G_PARAM_SPEC_VALUE_TYPE (g_object_class_find_property (G_OBJECT_GET_CLASS (index),
                                                               "resolver"))));
    g_object_set (index, "resolver", g_enum_get_value_by_nick (klass, c.nick)->value, NULL);
    g_type_class_unref (klass);
    std::string desc;
    g_signal_connect (index, "entry-added", G_CALLBACK (remember_description), &desc);
    gint id;
    EXPECT_TRUE (krv_index_get_writer_id (index, c.writer, &id));
    EXPECT_EQ (desc, c.expect) << c.nick;
    krv_object_unref (index);
  }

  KrvIndex *index = krv_index_new ();
  std::string desc;
  g_signal_connect (index, "entry-added", G_CALLBACK (remember_description), &desc);
  gint method;
  g_object_get (index, "resolver", &method, NULL);
  EXPECT_EQ (method, KRV_INDEX_RESOLVER_PATH);
  // Installing a function also switches the "resolver" property from PATH to CUSTOM.
  krv_index_set_resolver (index, capture_string, NULL);
  g_object_get (index, "resolver", &method, NULL);
  EXPECT_EQ (method, KRV_INDEX_RESOLVER_CUSTOM);
  gint id = 0;
  EXPECT_TRUE (krv_index_get_writer_id (index, KRV_OBJECT (demux), &id));
  EXPECT_EQ (desc, "custom");

  // The pad is used here because demux already has an id in this index. As the refusal gives the
  // pad no id, it serves again for the NULL resolver, which fails with a warning.
  krv_index_set_resolver (index, refuse, NULL);
  EXPECT_FALSE (krv_index_get_writer_id (index, KRV_OBJECT (src), &id));
  EXPECT_EQ (id, -1);
  krv_index_set_resolver (index, NULL, NULL);
  EXPECT_FALSE (krv_index_get_writer_id (index, KRV_OBJECT (src), &id));
  ExpectWarning ("no resolver found");
  krv_object_unref (index);

  krv_object_unref (src);
  krv_object_unref (demux);
}

// The counter is global because the destroy callback receives only the user data, which here is a
// small integer packed in a pointer and must not be dereferenced.
static int destroyed = 0;
static void
count_destroy (gpointer)
{
  destroyed++;
}

TEST_F (IndexTest, UserDataIsDestroyedOnReplaceAndDispose)
{
  destroyed = 0;
  KrvIndex *index = krv_index_new ();
  krv_index_set_filter_full (index, NULL, GINT_TO_POINTER (1), count_destroy);
  // Replacing the filter data destroys value 1 at once, even though the filter function is NULL.
  // Dropping the index then destroys filter data 2 and resolver data 3, for a total of 3.
  krv_index_set_filter_full (index, NULL, GINT_TO_POINTER (2), count_destroy);
  EXPECT_EQ (destroyed, 1);
  krv_index_set_resolver_full (index, capture_string, GINT_TO_POINTER (3), count_destroy);
  krv_object_unref (index);
  EXPECT_EQ (destroyed, 3);
}

TEST_F (IndexTest, ElementSlotRefusesOtherObjects)
{
  KrvElement *bin = krv_bin_new ("bin");
  // The cast gets a non-index object past the compiler. The runtime type check rejects it, and the
  // slot stays empty.
  krv_element_set_index (bin, (KrvIndex *) bin);
  ExpectCheck ("krv_element_set_index", "index == NULL || KRV_IS_INDEX (index)");
  EXPECT_EQ (krv_element_get_index (bin), nullptr);
  krv_object_unref (bin);
}

/* ---- type-find context ---- */

struct FindData {
  std::vector<std::string> suggested;
  guint8 bytes[4] = { 1, 2, 3, 4 };
};

// Serves a window of the four bytes: offset 2 with size 2 ends at 4 and fits, offset 3 with size 2
// ends at 5 and gives NULL. The negative test is needed since offset -1 with size 2 would pass the
// end test. The result points into the FindData, which must outlive it.
static guint8 *
peek_bytes (gpointer data, gint64 offset, guint size)
{
  FindData *d = (FindData *) data;
  if (offset < 0 || offset + size > 4)
    return NULL;
  return d->bytes + offset;
}

// Stores each suggestion as the probability, a space and the caps text. The push copies the text,
// so the string from krv_caps_to_string can be freed here.
static void
record_suggestion (gpointer data, guint probability, const KrvCaps *caps)
{
  gchar *s = krv_caps_to_string (caps);
  ((FindData *) data)->suggested.push_back (std::to_string (probability) + " " + s);
  g_free (s);
}

TEST_F (IndexTest, TypeFindContext)
{
  FindData d;
  // Zero-initialising leaves every callback not set below as null; the length query then reports
  // 0.
  KrvTypeFind find = {};
  find.peek = peek_bytes;
  find.suggest = record_suggestion;
  find.data = &d;

  guint8 *p = krv_type_find_peek (&find, 2, 2);
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (p[0], 3);
  EXPECT_EQ (krv_type_find_peek (&find, 3, 2), nullptr);
  EXPECT_EQ (krv_type_find_get_length (&find), 0u);

  krv_type_find_suggest_simple (&find, KRV_TYPE_FIND_LIKELY, "audio/x-test", "rate",
                                G_TYPE_INT, 8000, NULL);
  ASSERT_EQ (d.suggested.size (), 1u);
  EXPECT_EQ (d.suggested[0], "80 audio/x-test, rate=(int)8000");

  KrvCaps *caps = krv_caps_from_string ("audio/x-test");
  // 101 is the first value past the limit. The call is refused before record_suggestion runs, and
  // the test still has to release its own caps.
  krv_type_find_suggest (&find, 101, caps);
  ExpectCheck ("krv_type_find_suggest", "probability <= 100");
  krv_caps_unref (caps);

  // A range of 1 to 10 makes the caps not fixed, so this is refused too. The final count of 1
  // covers both refused calls.
  krv_type_find_suggest_simple (&find, 10, "audio/x-test", "rate", KRV_TYPE_INT_RANGE, 1,
                                10, NULL);
  ExpectCheck ("krv_type_find_suggest_simple", "krv_caps_is_fixed (caps)");
  EXPECT_EQ (d.suggested.size (), 1u);

  // With no peek callback at all, the helper fails its check and returns NULL instead of calling
  // through a null pointer.
  KrvTypeFind empty = {};
  EXPECT_EQ (krv_type_find_peek (&empty, 0, 1), nullptr);
  ExpectCheck ("krv_type_find_peek", "find->peek != NULL");
}
