/* Test support: bounded waits, reference holders and a last-reference check, for
 * every suite.
 *
 * - Eventually (cond[, bound]): polls cond every millisecond until it holds or the
 *   bound (default DefaultBound ()) has passed; use it as
 *   EXPECT_TRUE (krvtest::Eventually ([&] { return ...; })), whose failure names
 *   the condition and says how long it was given.
 * - Ref<T>, MiniRef<T>, CapsRef, IteratorRef, GStr: unique_ptrs that drop a
 *   KrvObject, a mini object, caps, an iterator or a g_malloc'd string,
 *   so that a failing ASSERT_* leaves nothing behind for the leak check.
 * - ExpectFinalized (object): drops the caller's reference and fails the test when
 *   the object survives it.
 * - TemplatePad (name, direction[, caps]), NewSunkBare (name): a floating pad from an
 *   always template of those caps, and a bare element the caller owns.
 * - LinkElements (a, srcname, b, sinkname[, checks]): links two elements' pads; a
 *   failure names the pads and what the link returned.
 * - ReadFile (path), WriteFile (path, data): whole files as bytes.
 * - Watchdog, EnsureReady (future): hang guards that abort the test's process, naming
 *   what hung, instead of blocking the run. */
#ifndef KRV_TEST_HELPERS_H
#define KRV_TEST_HELPERS_H

#include <korvid/korvid.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace krvtest {

/* ---- bounded waits ---- */

/* How long a wait for another thread may take before the test calls it lost:
 * 20 s stretched by TimeScale (). A bound, not a timing: sanitizer runs are slow. */
KrvClockTime DefaultBound ();

::testing::AssertionResult Eventually (const std::function<bool ()> &cond,
                                       KrvClockTime bound = DefaultBound ());

/* ---- holders ---- */

struct ObjectUnref {
  void operator() (gpointer object) const { krv_object_unref (object); }
};
struct MiniObjectUnref {
  void operator() (gpointer object) const { krv_mini_object_unref (KRV_MINI_OBJECT_CAST (object)); }
};
struct CapsUnref {
  void operator() (KrvCaps *caps) const { krv_caps_unref (caps); }
};
struct IteratorFree {
  void operator() (KrvIterator *it) const { krv_iterator_free (it); }
};
struct GFree {
  void operator() (gpointer p) const { g_free (p); }
};

/* Holds one reference; a floating new object must be sunk before it is held. */
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;
template <typename T>
using MiniRef = std::unique_ptr<T, MiniObjectUnref>;
using CapsRef = std::unique_ptr<KrvCaps, CapsUnref>;
using IteratorRef = std::unique_ptr<KrvIterator, IteratorFree>;
using GStr = std::unique_ptr<gchar, GFree>;

/* ---- last reference ---- */

/* Drops the caller's reference to `object` (a GObject) and fails the current test,
 * naming the object and its remaining references, when that did not finalize it.
 * Returns whether it was finalized. */
bool ExpectFinalized (gpointer object);

/* ---- pads and links ---- */

/* A new floating pad from an always template named "src" or "sink" (by direction)
 * with caps `templ_caps`; a pad with neither template nor caps would have empty caps
 * and link only without the caps check. */
KrvPad *TemplatePad (const char *name, KrvPadDirection direction,
                     const char *templ_caps = "ANY");
/* A bare element (KRVTEST_TYPE_BARE) named `name`, sunk: the caller owns it. */
KrvElement *NewSunkBare (const char *name);

/* Links a's static pad `srcname` to b's pad `sinkname` (static, else requested) with
 * `checks`. The element keeps a requested pad; the caller holds no reference. */
::testing::AssertionResult LinkElements (KrvElement *a, const char *srcname, KrvElement *b,
                                         const char *sinkname,
                                         KrvPadLinkCheck checks = KRV_PAD_LINK_CHECK_DEFAULT);

/* ---- files ---- */

/* The whole file, "" when it cannot be read. */
std::string ReadFile (const std::string &path);
/* Replaces the file with `data`; a failure fails the test. */
void WriteFile (const std::string &path, const std::string &data);

/* ---- hang guards ---- */

/* Aborts the process when the scope it guards has not ended within `limit`: a hang
 * then fails this one test (each runs in its own process under ctest) with the phase
 * it was stuck in, rather than blocking the run. */
class Watchdog {
 public:
  explicit Watchdog (std::chrono::seconds limit);
  ~Watchdog ();
  /* What the test is doing now, printed if the watchdog fires. */
  void Phase (const std::string &phase);

 private:
  void Run ();

  const std::chrono::seconds limit_;
  std::mutex lock_;
  std::condition_variable cond_;
  bool done_ = false;
  std::string phase_ = "start";
  std::thread thread_;
};

/* Waits for a future; one that is not ready within DefaultBound () aborts the run at
 * once: leaving the test would block in the future's destructor instead. */
template <typename F>
void
EnsureReady (F &f)
{
  if (f.wait_for (std::chrono::nanoseconds (DefaultBound ())) != std::future_status::ready) {
    std::fprintf (stderr, "a wait did not return within the bound\n");
    std::abort ();
  }
}

}  // namespace krvtest

#endif
