/*
 * Checks the process-wide table of formats: lookup by value and by nick, registration, iteration,
 * zero-terminated format lists and registration from several threads at once. What one test
 * registers is still there for the next, so the test that expects fixed numbers has to meet a
 * table holding just the built-in formats. The iteration and thread tests instead compare values
 * with each other, whatever has been added before them.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvformat.h>

#include <string>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

class Format : public krvtest::Test {};

/* Registrations last for the process, so the tests that add formats share one
 * ordered history: the first custom format is 6, the second 7. */
TEST_F (Format, BuiltinsAndCustomRegistration)
{
  struct Builtin {
    KrvFormat value;
    const char *nick;
    const char *description;
  };
  const Builtin builtins[] = {
    {KRV_FORMAT_DEFAULT, "default", "Default format for the media type"},
    {KRV_FORMAT_BYTES, "bytes", "Bytes"},
    {KRV_FORMAT_TIME, "time", "Time"},
    {KRV_FORMAT_BUFFERS, "buffers", "Buffers"},
    {KRV_FORMAT_PERCENT, "percent", "Percent"},
  };
  for (const Builtin &b : builtins) {
    const KrvFormatDefinition *def = krv_format_get_details (b.value);
    // Asserted rather than expected, because the lines below read through the pointer.
    ASSERT_NE (def, nullptr) << b.nick;
    EXPECT_EQ (def->value, b.value);
    EXPECT_STREQ (def->nick, b.nick);
    EXPECT_STREQ (def->description, b.description);
    // GLib gives equal strings the same quark, so the test can compare quarks without knowing
    // their numbers.
    EXPECT_EQ (def->quark, g_quark_from_string (b.nick));
    EXPECT_EQ (krv_format_get_by_nick (b.nick), b.value);
    EXPECT_STREQ (krv_format_get_name (b.value), b.nick);
    EXPECT_EQ (krv_format_to_quark (b.value), g_quark_from_string (b.nick));
  }

  /* The undefined format has no definition. */
  EXPECT_EQ (krv_format_get_details (KRV_FORMAT_UNDEFINED), nullptr);
  EXPECT_EQ (krv_format_get_name (KRV_FORMAT_UNDEFINED), nullptr);
  EXPECT_EQ (krv_format_get_by_nick ("undefined"), KRV_FORMAT_UNDEFINED);

  // These numbers depend on test order: were the thread test to run first, its nicks would already
  // hold 6 and 7.
  EXPECT_EQ (krv_format_register ("test-frames", "Frames"), 6);
  EXPECT_EQ (krv_format_register ("test-samples", "Samples"), 7);
  /* An existing nick keeps its value and its description. */
  EXPECT_EQ (krv_format_register ("bytes", "Octets"), KRV_FORMAT_BYTES);
  EXPECT_STREQ (krv_format_get_details (KRV_FORMAT_BYTES)->description, "Bytes");
  EXPECT_EQ (krv_format_register ("test-frames", "Other"), 6);

  EXPECT_EQ (krv_format_get_by_nick ("test-samples"), 7);
  EXPECT_STREQ (krv_format_get_name ((KrvFormat) 7), "test-samples");
  EXPECT_EQ (krv_format_get_by_nick ("never-registered"), KRV_FORMAT_UNDEFINED);
  EXPECT_EQ (krv_format_get_name ((KrvFormat) 99), nullptr);
  EXPECT_EQ (krv_format_to_quark ((KrvFormat) 99), 0u);

  /* The registry keeps its own copy of the nick. */
  std::string nick = "test-scratch";
  KrvFormat scratch = krv_format_register (nick.c_str (), "Scratch");
  // Both texts are twelve characters long, so the assignment overwrites the very bytes that were
  // passed in. A registry that kept just the pointer would no longer find the nick.
  nick.assign ("xxxxxxxxxxxx");
  EXPECT_EQ (krv_format_get_by_nick ("test-scratch"), scratch);
}

TEST_F (Format, RefusesMissingNickOrDescription)
{
  EXPECT_EQ (krv_format_register (NULL, "x"), KRV_FORMAT_UNDEFINED);
  ExpectCheck ("krv_format_register", "nick != NULL");
  EXPECT_EQ (krv_format_register ("x", NULL), KRV_FORMAT_UNDEFINED);
  ExpectCheck ("krv_format_register", "description != NULL");
  // The nick of the refused call above must not have been entered halfway.
  EXPECT_EQ (krv_format_get_by_nick ("x"), KRV_FORMAT_UNDEFINED);
  EXPECT_EQ (krv_format_get_by_nick (NULL), KRV_FORMAT_UNDEFINED);
  ExpectCheck ("krv_format_get_by_nick", "nick != NULL");
}

TEST_F (Format, IteratorWalksInOrderAndResyncsOnRegistration)
{
  KrvIterator *it = krv_format_iterate_definitions ();
  krvtest::IteratorRef hold_it (it);
  gpointer item = NULL;
  std::vector<KrvFormat> seen;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  seen.push_back (static_cast<const KrvFormatDefinition *> (item)->value);

  krv_format_register ("test-iterated", "Registered while iterating");
  // The table changed under the iterator, so this call reports that instead of handing out an
  // item. After the resync the walk starts again at the first format, which is why the list is
  // cleared: value 1 would otherwise appear twice.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  krv_iterator_resync (it);
  seen.clear ();
  KrvIteratorResult res;
  while ((res = krv_iterator_next (it, &item)) == KRV_ITERATOR_OK)
    seen.push_back (static_cast<const KrvFormatDefinition *> (item)->value);
  EXPECT_EQ (res, KRV_ITERATOR_DONE);
  hold_it.reset ();

  // Five built-in formats and the one added above make at least six; earlier tests may have added
  // more.
  ASSERT_GE (seen.size (), 6u);
  for (size_t i = 0; i < seen.size (); i++)
    EXPECT_EQ (seen[i], (KrvFormat) (i + 1)) << "definitions come in registration order";
  EXPECT_EQ (seen.back (), krv_format_get_by_nick ("test-iterated"));
}

TEST_F (Format, ContainsStopsAtZero)
{
  const KrvFormat formats[] = {KRV_FORMAT_TIME, KRV_FORMAT_BYTES, KRV_FORMAT_UNDEFINED,
                               KRV_FORMAT_PERCENT};
  EXPECT_TRUE (krv_formats_contains (formats, KRV_FORMAT_BYTES));
  // The undefined format is zero and ends the list, so the percent entry behind it is not seen.
  EXPECT_FALSE (krv_formats_contains (formats, KRV_FORMAT_PERCENT));
  EXPECT_FALSE (krv_formats_contains (formats, KRV_FORMAT_DEFAULT));
  EXPECT_FALSE (krv_formats_contains (NULL, KRV_FORMAT_TIME));
}

TEST_F (Format, ConcurrentRegistrationGivesOneValuePerNick)
{
  constexpr int kThreads = 8, kNicks = 50;
  // Sized in full before the threads start, and each thread writes just its own row, so the
  // results need no lock.
  std::vector<std::vector<KrvFormat>> got (kThreads, std::vector<KrvFormat> (kNicks));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back ([t, &got] {
      for (int i = 0; i < kNicks; i++) {
        std::string nick = "test-race-" + std::to_string (i);
        got[t][i] = krv_format_register (nick.c_str (), "Race");
      }
    });
  }
  for (auto &th : threads)
    th.join ();
  // Indexed by format value. The 400 calls must yield 50 values: the threads agree on each nick,
  // and no two nicks share a number.
  std::vector<bool> used (1024, false);
  for (int i = 0; i < kNicks; i++) {
    for (int t = 1; t < kThreads; t++)
      EXPECT_EQ (got[t][i], got[0][i]);
    ASSERT_LT ((size_t) got[0][i], used.size ());
    EXPECT_FALSE (used[got[0][i]]) << "two nicks share a value";
    used[got[0][i]] = true;
    EXPECT_STREQ (krv_format_get_name (got[0][i]),
                  ("test-race-" + std::to_string (i)).c_str ());
  }
}

TEST_F (Format, EnumTypeIsRegistered)
{
  // Peeking does not create the class; it returns NULL unless someone already holds a reference.
  GEnumClass *klass = static_cast<GEnumClass *> (g_type_class_peek (KRV_TYPE_FORMAT));
  ASSERT_NE (klass, nullptr) << "initialisation holds the format enumeration class";
  GEnumValue *v = g_enum_get_value (klass, KRV_FORMAT_TIME);
  ASSERT_NE (v, nullptr);
  EXPECT_STREQ (v->value_nick, "time");
  EXPECT_STREQ (g_enum_get_value (klass, KRV_FORMAT_UNDEFINED)->value_nick, "undefined");
}

}  // namespace
