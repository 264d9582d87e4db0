/* Allocation trace (live counts of objects, mini objects, clock entries) and the
 * event-trace file. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvtrace.h>

#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "logcapture.h"

class AllocTrace : public krvtest::Test {
 protected:
  void TearDown () override
  {
    // The flags belong to the process, not to this object, so tracing left on would carry over
    // into later tests.
    krv_alloc_trace_set_flags_all ((KrvAllocTraceFlags) 0);
    krvtest::Test::TearDown ();
  }
};

TEST_F (AllocTrace, CoreTypesCountLiveInstances)
{
  KrvAllocTrace *obj = krv_alloc_trace_get ("KrvObject");
  KrvAllocTrace *mini = krv_alloc_trace_get ("KrvMiniObject");
  KrvAllocTrace *entry = krv_alloc_trace_get ("KrvClockEntry");
  ASSERT_NE (obj, nullptr);
  ASSERT_NE (mini, nullptr);
  ASSERT_NE (entry, nullptr);

  // Obtained before the counts are read, so that creating the clock can't show up as a difference.
  KrvClock *clock = krv_system_clock_obtain ();
  krv_alloc_trace_set_flags_all (
      (KrvAllocTraceFlags) (KRV_ALLOC_TRACE_LIVE | KRV_ALLOC_TRACE_MEM_LIVE));
  // The counts cover the whole process, so the test compares differences with these starting
  // values, not absolute numbers.
  gint obj0 = obj->live, mini0 = mini->live, entry0 = entry->live;

  KrvIndex *bin = krv_index_new ();
  KrvBuffer *buf = krv_buffer_new ();
  KrvClockID id = krv_clock_new_single_shot_id (clock, 10);

  EXPECT_EQ (obj->live, obj0 + 1);
  EXPECT_EQ (mini->live, mini0 + 1);
  EXPECT_EQ (entry->live, entry0 + 1);
  EXPECT_NE (g_slist_find (obj->mem_live, bin), nullptr);
  EXPECT_NE (g_slist_find (mini->mem_live, buf), nullptr);
  // At least the three instances made above; others may be alive as well.
  EXPECT_GE (krv_alloc_trace_live_all (), 3);

  krv_clock_id_unref (id);
  krv_buffer_unref (buf);
  krv_object_unref (bin);
  krv_object_unref (clock);
  EXPECT_EQ (obj->live, obj0);
  EXPECT_EQ (mini->live, mini0);
  EXPECT_EQ (entry->live, entry0);
  // bin is only compared as an address here, not dereferenced.
  EXPECT_EQ (g_slist_find (obj->mem_live, bin), nullptr);
}

TEST_F (AllocTrace, RegistrationTakesDefaultFlagsAndLookupIsByName)
{
  /* initialisation turns the switch off */
  EXPECT_EQ (_krv_trace_on, 0);

  KrvAllocTrace *before = _krv_alloc_trace_register ("TraceBefore");
  EXPECT_EQ (before->flags, 0);
  // Sets the flags of the traces registered so far and also the default for later ones, which is
  // why after has them without a call of its own.
  krv_alloc_trace_set_flags_all (KRV_ALLOC_TRACE_LIVE);
  EXPECT_EQ (before->flags, KRV_ALLOC_TRACE_LIVE);
  KrvAllocTrace *after = _krv_alloc_trace_register ("TraceAfter");
  EXPECT_EQ (after->flags, KRV_ALLOC_TRACE_LIVE);
  // New traces go to the front of the list.
  EXPECT_EQ (krv_alloc_trace_list ()->data, after);
  EXPECT_EQ (krv_alloc_trace_get ("TraceAfter"), after);
  EXPECT_EQ (krv_alloc_trace_get ("TraceAfte"), nullptr);
}

// A GLib print handler receives nothing but the text, so the output has to be collected in a
// static.
static std::string printed;
static void
collect_print (const gchar *s)
{
  printed += s;
}

TEST_F (AllocTrace, PrintFormats)
{
  KrvAllocTrace *t = _krv_alloc_trace_register ("PrintMe");
  GPrintFunc old = g_set_print_handler (collect_print);
  printed.clear ();
  krv_alloc_trace_print (t);
  EXPECT_EQ (printed, "PrintMe                : (no live count)\n");

  krv_alloc_trace_set_flags (t, (KrvAllocTraceFlags) (KRV_ALLOC_TRACE_LIVE |
                                                      KRV_ALLOC_TRACE_MEM_LIVE));
  gint marker;
  // Only the address is recorded, so a local variable can stand for an instance.
  _krv_alloc_trace_record_new (t, &marker);
  printed.clear ();
  krv_alloc_trace_print (t);
  // The second line has an empty name padded to the same 22 columns, so the address lines up under
  // the count. The address differs between runs, so the expected text is built here.
  gchar *expect = g_strdup_printf ("PrintMe                : 1\n%-22.22s : %p\n", "",
                                   (void *) &marker);
  EXPECT_EQ (printed, expect);
  g_free (expect);
  // Takes the address off the live list before marker goes out of scope.
  _krv_alloc_trace_record_free (t, &marker);
  g_set_print_handler (old);
}

class EventTrace : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    dir = g_dir_make_tmp ("krvtrace-XXXXXX", NULL);
    path = g_build_filename (dir, "trace.bin", NULL);
  }
  void TearDown () override
  {
    // The file has to go first, as g_rmdir removes only empty directories. A test that made no
    // file just gets an ignored failure here.
    g_unlink (path);
    g_rmdir (dir);
    g_free (path);
    g_free (dir);
    krvtest::Test::TearDown ();
  }
  gchar *dir = nullptr;
  gchar *path = nullptr;
};

TEST_F (EventTrace, EveryEntryIsWrittenAsOneRecord)
{
  KrvTrace *trace = krv_trace_new (path, 4);
  ASSERT_NE (trace, nullptr);
  struct stat st;
  ASSERT_EQ (stat (path, &st), 0);
  // The mask drops the file type bits, leaving owner read and write only.
  EXPECT_EQ (st.st_mode & 0777, 0600u);

  std::string longmsg (200, 'x');
  _krv_trace_add_entry (trace, 7, 9, "first");
  _krv_trace_add_entry (trace, 8, 10, longmsg.c_str ());
  for (int i = 0; i < 6; i++)  /* more than the buffer holds: each one is flushed */
    _krv_trace_add_entry (trace, 100 + i, 0, "more");
  // Writes out whatever is still buffered; the length check below needs it.
  krv_trace_destroy (trace);

  gchar *data = NULL;
  gsize len = 0;
  ASSERT_TRUE (g_file_get_contents (path, &data, &len, NULL));
  // Two entries plus six from the loop make 8 records of 128 bytes, 1024 in total.
  ASSERT_EQ (len, 8u * 128u);
  KrvTraceEntry e[2];
  memcpy (e, data, sizeof e);
  EXPECT_EQ (e[0].sequence, 7u);
  EXPECT_EQ (e[0].data, 9u);
  EXPECT_STREQ (e[0].message, "first");
  // The 200 characters are cut to 111, which leaves the last byte of the field for the terminator.
  EXPECT_EQ (strlen (e[1].message), 111u);
  EXPECT_EQ (e[1].message[111], '\0');
  // Two entries may share a timestamp, so equal is allowed.
  EXPECT_LE (e[0].timestamp, e[1].timestamp);
  g_free (data);
}

TEST_F (EventTrace, DefaultTraceAndTextFlush)
{
  /* without a default, adding to none does nothing */
  _krv_trace_add_entry (NULL, 1, 2, "nowhere");
  krv_trace_flush (NULL);

  KrvTrace *trace = krv_trace_new (path, 2);
  ASSERT_NE (trace, nullptr);
  krv_trace_set_default (trace);
  /* fill the buffer by hand so the text flush has something to write */
  trace->buf[0].timestamp = 42;
  trace->buf[0].sequence = 3;
  trace->buf[0].data = 4;
  strcpy (trace->buf[0].message, "hello");
  trace->bufoffset = 1;
  krv_trace_text_flush (NULL);
  // The text flush must empty the buffer, or destroying the trace would add the same entry to the
  // file again in binary form.
  EXPECT_EQ (trace->bufoffset, 0);
  krv_trace_destroy (trace);

  gchar *data = NULL;
  ASSERT_TRUE (g_file_get_contents (path, &data, NULL, NULL));
  // The columns are 20, 10 and 10 wide, each followed by a space, then the message.
  EXPECT_STREQ (data, "                  42          3          4 hello\n");
  g_free (data);
  /* the destroyed default is gone: this must not touch freed memory */
  _krv_trace_add_entry (NULL, 1, 2, "after");
}

TEST_F (EventTrace, UnopenableFileOrNoRoomFailsTheCheck)
{
  gchar *bad = g_build_filename (dir, "missing", "trace.bin", NULL);
  EXPECT_EQ (krv_trace_new (bad, 4), nullptr);
  ExpectCheck ("krv_trace_new", "trace->fd > 0");
  g_free (bad);

  // No room for entries fails on the buffer check, not on the file: this path can be opened.
  for (gint size : { 0, -1 }) {
    EXPECT_EQ (krv_trace_new (path, size), nullptr);
    ExpectCheck ("krv_trace_new", "trace->buf != NULL");
  }
}
