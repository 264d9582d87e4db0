/* Soak: pipelines of three streams each are built, played, sought, paused and torn
 * down round after round, while every streaming thread posts messages on the bus and
 * an application thread drains it. After a warm-up, resident memory and the thread
 * count must stay flat, and every object, buffer and message a round made must be
 * gone when it ends (ASan reports whatever leaks beyond that).
 *
 * KRV_SOAK_ROUNDS sets the number of rounds (default sized for CI); with
 * KRV_SOAK_TRACE set, memory and threads are printed every 25 rounds. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "krvtestseeksrc.h"
#include "logcapture.h"

/* A small quarantine under ASan: freed memory it holds back would otherwise look
 * like growth until the default (much larger) quarantine fills, which under load
 * takes longer than the warm-up. */
extern "C" const char *
__asan_default_options (void)
{
  return "quarantine_size_mb=1";
}

namespace {

constexpr int kStreams = 3;
constexpr int kDefaultRounds = 500;
constexpr int kBuffersPerStep = 30;
constexpr KrvClockTime kWait = 20 * KRV_SECOND;
/* a streaming thread posts one message per this many buffers */
constexpr gint64 kPostEvery = 4;

long
ResidentKiB ()
{
  std::ifstream statm ("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

int
Threads ()
{
  std::ifstream status ("/proc/self/status");
  std::string line;
  while (std::getline (status, line))
    if (line.rfind ("Threads:", 0) == 0)
      return atoi (line.c_str () + 8);
  return -1;
}

int
Rounds ()
{
  const char *env = g_getenv ("KRV_SOAK_ROUNDS");
  int n = env ? atoi (env) : 0;
  return n > 0 ? n : kDefaultRounds;
}

std::atomic<int> g_alive{0};
std::atomic<int> g_messages_posted{0};

/* Counts an object until it is finalised. */
template <typename T>
T *
Watched (T *object)
{
  g_alive++;
  g_object_weak_ref (G_OBJECT (object), [] (gpointer, GObject *) { g_alive--; }, NULL);
  return object;
}

/* On the streaming thread: every few buffers, an element message for the bus. */
gboolean
PostLoad (KrvPad *pad, KrvMiniObject *data, gpointer)
{
  KrvBuffer *buffer = KRV_BUFFER_CAST (data);
  if (KRV_BUFFER_OFFSET (buffer) % kPostEvery != 0)
    return TRUE;
  KrvElement *element = krv_pad_get_parent_element (pad);
  if (element == NULL)
    return TRUE;
  g_messages_posted++;
  krv_element_post_message (
      element, krv_message_new_element (
                   KRV_OBJECT (element),
                   krv_structure_new ("soak-load", "offset", G_TYPE_UINT64,
                                      KRV_BUFFER_OFFSET (buffer), NULL)));
  krv_object_unref (element);
  return TRUE;
}

/* The application side: pops everything the bus carries until told to stop. */
class Drainer {
 public:
  explicit Drainer (KrvBus *bus) : bus_ (bus), thread_ ([this] { Run (); }) {}
  ~Drainer () { Stop (); }

  void Stop ()
  {
    if (thread_.joinable ()) {
      stop_ = true;
      thread_.join ();
    }
  }

  int Errors () const { return errors_; }

 private:
  void Run ()
  {
    while (!stop_) {
      KrvMessage *m = krv_bus_timed_pop (bus_, 10 * KRV_MSECOND);
      if (m == NULL)
        continue;
      if (KRV_MESSAGE_TYPE (m) == KRV_MESSAGE_ERROR)
        errors_++;
      krv_message_unref (m);
    }
  }

  KrvBus *bus_;
  std::atomic<bool> stop_{false};
  std::atomic<int> errors_{0};
  std::thread thread_;
};

class Soak : public krvtest::Test {
 protected:
  /* One pipeline: kStreams branches of seek source ! pass-through ! sink. */
  KrvElement *Build (int round)
  {
    std::string name = "soak" + std::to_string (round);
    KrvElement *pipeline = Watched (krv_pipeline_new (name.c_str ()));
    sinks_.clear ();
    for (int i = 0; i < kStreams; i++) {
      KrvElement *chain[3] = {
        krvtest_element_new (KRVTEST_TYPE_SEEK_SRC, NULL),
        krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, NULL),
        krvtest_element_new (KRVTEST_TYPE_SINK, NULL),
      };
      for (KrvElement *e : chain) {
        Watched (e);
        for (GList *l = e->pads; l; l = l->next)
          Watched (KRV_PAD (l->data));
        EXPECT_TRUE (krv_bin_add (KRV_BIN (pipeline), e));
      }
      for (int j = 0; j < 2; j++) {
        KrvPad *src = krv_element_get_static_pad (chain[j], "src");
        KrvPad *sink = krv_element_get_static_pad (chain[j + 1], "sink");
        EXPECT_EQ (krv_pad_link (src, sink), KRV_PAD_LINK_OK);
        if (j == 0)
          krv_pad_add_buffer_probe (src, G_CALLBACK (PostLoad), NULL);
        krv_object_unref (src);
        krv_object_unref (sink);
      }
      sinks_.push_back (chain[2]);
    }
    return pipeline;
  }

  /* Waits until every sink has had `more` buffers beyond what it has now. */
  bool EverySinkGets (int more)
  {
    std::vector<int> start;
    for (KrvElement *s : sinks_)
      start.push_back (krvtest_element_get_int (s, "buffers"));
    return krvtest::Eventually ([&] {
      for (size_t i = 0; i < sinks_.size (); i++)
        if (krvtest_element_get_int (sinks_[i], "buffers") < start[i] + more)
          return false;
      return true;
    });
  }

  void Round (int round)
  {
    KrvElement *pipeline = Build (round);
    KrvBus *bus = krv_element_get_bus (pipeline);
    ASSERT_NE (bus, nullptr);
    Drainer drainer (bus);

    ASSERT_NE (krv_element_set_state (pipeline, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
    ASSERT_EQ (krv_element_get_state (pipeline, NULL, NULL, kWait), KRV_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE (EverySinkGets (kBuffersPerStep)) << "round " << round << ": no data";

    EXPECT_TRUE (krv_element_seek (pipeline, 1.0, KRV_FORMAT_DEFAULT, KRV_SEEK_FLAG_FLUSH,
                                   KRV_SEEK_TYPE_SET, 1000 * (round + 1), KRV_SEEK_TYPE_NONE,
                                   -1));
    ASSERT_TRUE (EverySinkGets (kBuffersPerStep)) << "round " << round << ": nothing after seek";

    if (round % 2) {
      ASSERT_NE (krv_element_set_state (pipeline, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
      ASSERT_NE (krv_element_set_state (pipeline, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
      ASSERT_TRUE (EverySinkGets (kBuffersPerStep)) << "round " << round << ": not resumed";
    }

    ASSERT_EQ (krv_element_set_state (pipeline, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
    drainer.Stop ();
    EXPECT_EQ (drainer.Errors (), 0);
    /* what the drainer did not take goes with the bus */
    krv_object_unref (bus);
    sinks_.clear ();
    krv_object_unref (pipeline);

    EXPECT_TRUE (krvtest::Eventually ([] { return g_alive.load () == 0; }))
        << "round " << round << ": " << g_alive.load () << " objects still alive";
    EXPECT_TRUE (krvtest::Eventually ([] { return krvtest_seek_src_live_buffers () == 0; }))
        << "round " << round << ": " << krvtest_seek_src_live_buffers () << " buffers alive";
  }

  std::vector<KrvElement *> sinks_;
};

TEST_F (Soak, PipelinesPlaySeekAndTearDownWithoutGrowing)
{
  const int rounds = Rounds ();
  const int warmup = std::max (3, rounds / 5);
  long rss_after_warmup = 0, rss_peak = 0;
  int threads_after_warmup = 0, threads_peak = 0;

  for (int round = 0; round < rounds; round++) {
    Round (round);
    if (HasFatalFailure () || HasFailure ())
      return;
    long rss = ResidentKiB ();
    int threads = Threads ();
    if (g_getenv ("KRV_SOAK_TRACE") && round % 25 == 0)
      printf ("round %d: %ld KiB, %d threads\n", round, rss, threads);
    if (round + 1 == warmup) {
      rss_after_warmup = rss;
      threads_after_warmup = threads;
    } else if (round + 1 > warmup) {
      rss_peak = std::max (rss_peak, rss);
      threads_peak = std::max (threads_peak, threads);
    }
  }
  printf ("soak: %d rounds, resident %ld KiB after the %d warm-up rounds, %ld KiB at most later;"
          " threads %d then at most %d; %d messages posted\n",
          rounds, rss_after_warmup, warmup, rss_peak, threads_after_warmup, threads_peak,
          g_messages_posted.load ());
  if (rounds <= warmup)
    return;

  /* One pipeline's streaming threads, buffers and messages together stay well
   * below this; a per-round leak of any of them crosses it within the rounds.
   * ASan's allocator keeps creeping for a while after the warm-up (its leak
   * report covers what is really lost there), and so does ThreadSanitizer's own
   * bookkeeping (shadow memory, sync objects, thread traces) on a loaded machine. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const long kSlackKiB = 16 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  const long kSlackKiB = 16 * 1024;
#else
  const long kSlackKiB = 8 * 1024;
#endif
#else
  const long kSlackKiB = 8 * 1024;
#endif
  EXPECT_LE (rss_peak, rss_after_warmup + kSlackKiB)
      << "resident memory grew from " << rss_after_warmup << " KiB after " << warmup
      << " rounds to " << rss_peak << " KiB";
  /* the task pool may keep a few idle threads, never one more per round */
  EXPECT_LE (threads_peak, threads_after_warmup + kStreams)
      << "threads grew from " << threads_after_warmup << " to " << threads_peak;
  EXPECT_GT (g_messages_posted.load (), rounds * kStreams);
}

}  // namespace
