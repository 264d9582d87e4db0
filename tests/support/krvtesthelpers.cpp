/* Test support: bounded waits and the last-reference check (see krvtesthelpers.h). */
#include "krvtesthelpers.h"

#include "krvtestelements.h"
#include "logcapture.h"

#include <glib-object.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace krvtest {

// Keeps tests from hanging and from losing track of object ownership, and builds small pads,
// elements and links for them. Most helpers report through an AssertionResult, a recorded failure
// or a plain return value, while Watchdog runs a thread of its own and aborts the process when its
// scope lasts too long. That thread shares done_ and phase_ with the test under lock_, and the
// destructor has to set done_ before it joins.
KrvClockTime
DefaultBound ()
{
  return 20 * KRV_SECOND * (KrvClockTime) TimeScale ();
}

::testing::AssertionResult
Eventually (const std::function<bool ()> &cond, KrvClockTime bound)
{
  // The bound is in nanoseconds and the monotonic clock in microseconds, so 20 s becomes 20000000
  // here.
  gint64 deadline = g_get_monotonic_time () + (gint64) (bound / KRV_USECOND);
  while (!cond ()) {
    if (g_get_monotonic_time () > deadline)
      /* once more: the last sleep may have run past the deadline */
      return cond () ? ::testing::AssertionSuccess ()
                     : ::testing::AssertionFailure ()
                           << "condition still false after " << bound / KRV_MSECOND << " ms";
    g_usleep (1000);
  }
  return ::testing::AssertionSuccess ();
}

bool
ExpectFinalized (gpointer object)
{
  if (!G_IS_OBJECT (object)) {
    ADD_FAILURE () << "ExpectFinalized: " << object << " is not an object";
    return false;
  }
  /* a weak ref rather than a weak pointer: another thread may hold the survivor
   * and drop it while we look */
  std::string what = G_OBJECT_TYPE_NAME (object);
  // The description is put together while the caller's reference still keeps the object alive;
  // after the unref below it may be gone.
  if (KRV_IS_OBJECT (object)) {
    gchar *name = krv_object_get_name (KRV_OBJECT_CAST (object));
    if (name)
      what += std::string (" '") + name + "'";
    g_free (name);
  }
  GWeakRef weak;
  g_weak_ref_init (&weak, object);
  g_object_unref (object);
  GObject *survivor = (GObject *) g_weak_ref_get (&weak);
  g_weak_ref_clear (&weak);
  if (survivor == NULL)
    return true;
  // g_weak_ref_get added a reference of its own, which is not counted: with one other holder
  // ref_count is 2 and the message says 1.
  ADD_FAILURE () << what << " survived the last reference of its caller with "
                 << g_atomic_int_get (&survivor->ref_count) - 1 << " more";
  g_object_unref (survivor);
  return false;
}

KrvPad *
TemplatePad (const char *name, KrvPadDirection direction, const char *templ_caps)
{
  KrvPadTemplate *templ =
      krv_pad_template_new (direction == KRV_PAD_SRC ? "src" : "sink", direction,
                            KRV_PAD_ALWAYS, krv_caps_from_string (templ_caps));
  KrvPad *pad = krv_pad_new_from_template (templ, name);
  krv_object_unref (templ);
  return pad;
}

KrvElement *
NewSunkBare (const char *name)
{
  KrvElement *element = krvtest_element_new (KRVTEST_TYPE_BARE, name);
  krv_object_ref_sink (element);
  return element;
}

::testing::AssertionResult
LinkElements (KrvElement *a, const char *srcname, KrvElement *b, const char *sinkname,
              KrvPadLinkCheck checks)
{
  // The holders drop both pad references on each return path, including the one where just one pad
  // was found.
  Ref<KrvPad> src (krv_element_get_static_pad (a, srcname));
  Ref<KrvPad> sink (krv_element_get_pad (b, sinkname));
  std::string what = std::string (KRV_OBJECT_NAME (a)) + ":" + srcname + " to " +
                     KRV_OBJECT_NAME (b) + ":" + sinkname;
  if (!src || !sink)
    return ::testing::AssertionFailure () << "no pad to link " << what;
  KrvPadLinkReturn ret = krv_pad_link_full (src.get (), sink.get (), checks);
  if (ret != KRV_PAD_LINK_OK)
    return ::testing::AssertionFailure () << "linking " << what << " returned " << (int) ret;
  return ::testing::AssertionSuccess ();
}

std::string
ReadFile (const std::string &path)
{
  gchar *data = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &data, &length, NULL))
    return std::string ();
  // Built from the length, so zero bytes inside the file are kept.
  std::string out (data, length);
  g_free (data);
  return out;
}

void
WriteFile (const std::string &path, const std::string &data)
{
  // ASSERT_TRUE leaves this function alone; the caller carries on after a failed write.
  ASSERT_TRUE (g_file_set_contents (path.c_str (), data.data (), (gssize) data.size (), NULL))
      << path;
}

Watchdog::Watchdog (std::chrono::seconds limit) : limit_ (limit)
{
  thread_ = std::thread (&Watchdog::Run, this);
}

Watchdog::~Watchdog ()
{
  {
    // Set under the lock so that Run cannot check done_, miss the notify and then sleep through
    // the whole limit.
    std::lock_guard<std::mutex> guard (lock_);
    done_ = true;
  }
  cond_.notify_all ();
  thread_.join ();
}

void
Watchdog::Phase (const std::string &phase)
{
  std::lock_guard<std::mutex> guard (lock_);
  phase_ = phase;
}

void
Watchdog::Run ()
{
  std::unique_lock<std::mutex> guard (lock_);
  // The wait releases lock_, so Phase can get in meanwhile. The predicate also covers a done_ set
  // before the wait began and spurious wakeups.
  if (cond_.wait_for (guard, limit_, [this] { return done_; }))
    return;
  std::fprintf (stderr, "watchdog: no end after %lld s, stuck in: %s\n",
                (long long) limit_.count (), phase_.c_str ());
  std::fflush (stderr);
  std::abort ();
}

}  // namespace krvtest
