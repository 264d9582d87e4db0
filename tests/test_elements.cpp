/* The core elements end to end: pipelines built by factory name played to the end,
 * real files copied and compared, queues filled, caps refused, write errors seen. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <errno.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Upper bound for the waits on the bus and on state changes. The calls return as soon as the
// message or state arrives, so a stuck pipeline spends the full ten seconds and a working one does
// not.
constexpr KrvClockTime kWait = 10 * KRV_SECOND;

// The defaults test walks this list, so a factory left out of it does not get that check.
const char *const kFactories[] = {"fakesrc", "fakesink", "identity", "queue",
                                  "tee",     "capsfilter", "filesrc", "filesink"};

/* A new floating element from the factory of that name. */
KrvElement *
MakeElement (const char *factory, const char *name = nullptr)
{
  // The reference comes back floating. Make hands it on to the pipeline's bin; tests that call
  // this function directly must sink it themselves and drop it at the end.
  return krv_element_factory_make (factory, name);
}

guint64
GetUint64 (gpointer object, const char *property)
{
  // g_object_get writes through the pointer with the width of the property's type, so this helper
  // fits 64-bit properties such as "buffer-count" and "current-level-time". A 32-bit property
  // needs GetUint.
  guint64 value = 0;
  g_object_get (object, property, &value, NULL);
  return value;
}

guint
GetUint (gpointer object, const char *property)
{
  // Same rule as GetUint64 with the other width: the variable must match a guint property exactly,
  // because the varargs call cannot check it.
  guint value = 0;
  g_object_get (object, property, &value, NULL);
  return value;
}

/* A temporary directory, removed with what it holds. */
class TempDir {
 public:
  TempDir () { path_ = g_dir_make_tmp ("krv-elements-XXXXXX", nullptr); }
  // Files go first because g_rmdir removes nothing but an empty directory. The loop unlinks plain
  // files and does not descend, so tests should not create subdirectories in here.
  ~TempDir ()
  {
    GDir *dir = g_dir_open (path_, 0, nullptr);
    // A directory that could not be opened reads as an empty one: the conditional yields nullptr
    // and the loop ends at once. The entry belongs to the GDir and is not freed here.
    while (const gchar *entry = dir ? g_dir_read_name (dir) : nullptr) {
      gchar *file = g_build_filename (path_, entry, nullptr);
      g_unlink (file);
      g_free (file);
    }
    if (dir)
      g_dir_close (dir);
    g_rmdir (path_);
    g_free (path_);
  }
  // Joins the path without creating anything, so it also serves for names that must not exist. The
  // result is a std::string copy, which leaves the caller nothing to free.
  std::string File (const char *name) const
  {
    gchar *file = g_build_filename (path_, name, nullptr);
    std::string out = file;
    g_free (file);
    return out;
  }

 private:
  gchar *path_;
};

using krvtest::ReadFile;
using krvtest::WriteFile;

// The same seed gives the same bytes, so a failing comparison can be repeated. The upper bound of
// g_rand_int_range is exclusive, hence 256 for byte values 0 to 255.
std::string
RandomBytes (size_t size, guint32 seed)
{
  GRand *rand = g_rand_new_with_seed (seed);
  std::string out (size, '\0');
  for (size_t i = 0; i < size; i++)
    out[i] = (char) g_rand_int_range (rand, 0, 256);
  g_rand_free (rand);
  return out;
}

/* What a sink rendered: offsets and data, collected from "handoff". */
struct Received {
  // Guards offsets and data, which the handoff callback fills while the test's own thread may be
  // looking. Tests that read the fields directly do so after the end of stream or take this lock.
  std::mutex lock;
  std::vector<guint64> offsets;
  std::string data;

  // A static member has no hidden this argument and so fits a C callback; the object arrives as
  // user_data instead. The bytes are appended as a copy, so nothing here refers to the buffer
  // after the handler returns.
  static void OnHandoff (KrvElement *, KrvBuffer *buffer, KrvPad *, gpointer user_data)
  {
    Received *self = (Received *) user_data;
    std::lock_guard<std::mutex> guard (self->lock);
    self->offsets.push_back (KRV_BUFFER_OFFSET (buffer));
    self->data.append ((const char *) KRV_BUFFER_DATA (buffer), KRV_BUFFER_SIZE (buffer));
  }
  // Switches the signal on and connects in one step; call it before the pipeline starts, or the
  // first buffers are missed. The connection keeps a raw pointer to this object, which must
  // therefore stay in place while the sink can still emit.
  void Attach (KrvElement *sink)
  {
    g_object_set (sink, "signal-handoffs", TRUE, NULL);
    g_signal_connect (sink, "handoff", G_CALLBACK (OnHandoff), this);
  }
  // Returns a copy made under the lock, so the caller can compare it at leisure without holding up
  // the handler.
  std::vector<guint64> Offsets ()
  {
    std::lock_guard<std::mutex> guard (lock);
    return offsets;
  }
};

/* ---- fixture: one pipeline, every element it made watched until finalised ---- */

class ElementsTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    pipeline_ = krv_pipeline_new ("pipeline");
    ASSERT_NE (pipeline_, nullptr);
    // Turns the floating reference into one the fixture owns. TearDown drops it, together with the
    // bus reference taken on the next line.
    krv_object_ref_sink (pipeline_);
    bus_ = krv_pipeline_get_bus (KRV_PIPELINE (pipeline_));
  }

  void TearDown () override
  {
    // pipeline_ is null when the assertion in SetUp failed. There is then nothing to stop or to
    // watch, but the base class still gets its TearDown.
    if (pipeline_) {
      // The elements must be stopped before the references go, and the change has to complete
      // within the call: an ASYNC result would count as a failure here.
      EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
      krv_object_unref (bus_);
      krv_object_unref (pipeline_);
      for (auto &weak : weak_) {
        /* a pool thread finishing a state continuation or a task may hold the last
         * reference a moment longer */
        krvtest::Eventually ([&] {
          // g_weak_ref_get returns a strong reference when the object still lives. It has to be
          // dropped at once, or this check would itself keep the element alive and the wait could
          // not succeed.
          GObject *object = (GObject *) g_weak_ref_get (weak.get ());
          if (object)
            g_object_unref (object);
          return object == nullptr;
        });
        // The result of the wait above is not used; this second look gives the verdict. It yields
        // another strong reference, which is released after the report.
        GObject *left = (GObject *) g_weak_ref_get (weak.get ());
        EXPECT_EQ (left, nullptr) << "an element outlived the pipeline";
        if (left)
          g_object_unref (left);
        // GLib keeps track of the address of an initialised GWeakRef, so it must be cleared before
        // the unique_ptr in weak_ frees its memory.
        g_weak_ref_clear (weak.get ());
      }
    }
    krvtest::Test::TearDown ();
  }

  /* A new element from `factory` in the pipeline. */
  KrvElement *Make (const char *factory, const char *name = nullptr)
  {
    KrvElement *e = MakeElement (factory, name);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // pointer. So the failure is recorded here and the null is passed on to the caller by hand.
    EXPECT_NE (e, nullptr) << factory;
    if (!e)
      return nullptr;
    // The bin takes over the floating reference, so the pointer returned to the test is borrowed:
    // it is good for as long as the element stays in the pipeline, and the test must not unref it.
    EXPECT_TRUE (krv_bin_add (KRV_BIN (pipeline_), e));
    // Each GWeakRef gets its own heap block because its address must not change once it is
    // initialised. Stored directly in the vector, it would move whenever the vector grows.
    weak_.emplace_back (new GWeakRef);
    g_weak_ref_init (weak_.back ().get (), e);
    return e;
  }

  // The sink side is always the pad named "sink". The source side can be given by name for a tee,
  // whose pads are called "src0", "src1" and so on.
  static void Link (KrvElement *a, KrvElement *b, const char *srcname = "src")
  {
    EXPECT_TRUE (krvtest::LinkElements (a, srcname, b, "sink"));
  }

  // Links neighbours from left to right: {src, queue, sink} gives src to queue and then queue to
  // sink. The first element has no predecessor, so a list of one links nothing.
  static void Chain (std::initializer_list<KrvElement *> elements)
  {
    KrvElement *previous = nullptr;
    for (KrvElement *e : elements) {
      if (previous)
        Link (previous, e);
      previous = e;
    }
  }

  // Returns the next message whose type is in the mask, or null when the timeout runs out. The
  // caller owns the message and must unref it; a timeout of 0 polls without waiting.
  KrvMessage *Next (KrvMessageType types, KrvClockTime timeout = kWait)
  {
    return krv_bus_timed_pop_filtered (bus_, timeout, types);
  }

  /* Plays to end of stream: one EOS from the pipeline and no error. */
  void PlayToEos ()
  {
    // Anything but FAILURE will do, because a sink that still has to preroll makes the change
    // ASYNC. A failed ASSERT returns from this helper only, and the calling test goes on with its
    // next line.
    ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
    // Waiting for errors as well makes a broken stream fail at once with its reason, instead of
    // after the whole timeout with none.
    KrvMessage *m = Next ((KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
    ASSERT_NE (m, nullptr) << "no end of stream within the wait";
    // There is no early return in this branch: the message is still checked and unreffed below, so
    // an error posted by an element is reported a second time as a wrong source.
    if (KRV_MESSAGE_TYPE (m) == KRV_MESSAGE_ERROR) {
      GError *error = nullptr;
      gchar *debug = nullptr;
      krv_message_parse_error (m, &error, &debug);
      ADD_FAILURE () << "error from " << KRV_OBJECT_NAME (KRV_MESSAGE_SRC (m)) << ": "
                     << error->message << " (" << (debug ? debug : "") << ")";
      g_error_free (error);
      g_free (debug);
    }
    // The end of stream has to come from the pipeline itself, not from one of its sinks. With two
    // sinks, as in the tee test, that makes it one message for the whole pipeline.
    EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (pipeline_));
    krv_message_unref (m);
  }

  /* The next error message: its source, domain, code, text and debug text. */
  struct Error {
    // The fields are copies, so the struct stays valid after the GError and the message are freed.
    // Without a message they keep these defaults: empty strings and zeros.
    std::string source;
    GQuark domain = 0;
    gint code = 0;
    std::string message;
    std::string debug;
  };
  // Takes one error off the bus per call, so two calls in a row read two successive errors. On a
  // timeout it records a failure and returns the empty Error, and the caller's checks then fail
  // without touching a null pointer.
  Error NextError ()
  {
    Error out;
    KrvMessage *m = Next (KRV_MESSAGE_ERROR);
    EXPECT_NE (m, nullptr) << "no error message";
    if (!m)
      return out;
    GError *error = nullptr;
    gchar *debug = nullptr;
    krv_message_parse_error (m, &error, &debug);
    // The name is read through the message's source, so it is copied before the message is
    // unreffed at the end.
    out.source = KRV_OBJECT_NAME (KRV_MESSAGE_SRC (m));
    out.domain = error->domain;
    out.code = error->code;
    out.message = error->message;
    out.debug = debug ? debug : "";
    g_error_free (error);
    g_free (debug);
    krv_message_unref (m);
    return out;
  }

  KrvElement *pipeline_ = nullptr;
  KrvBus *bus_ = nullptr;
  // One weak reference for each element that Make added. Elements made with MakeElement are not in
  // this list, and their tests look after them.
  std::vector<std::unique_ptr<GWeakRef>> weak_;
};

/* ---- factories and properties ---- */

TEST_F (ElementsTest, EveryFactoryMakesAnElementWhosePropertiesReadBackTheirDefaults)
{
  for (const char *factory : kFactories) {
    SCOPED_TRACE (factory);
    KrvElement *e = MakeElement (factory);
    krvtest::Ref<KrvElement> hold_e (e);
    ASSERT_NE (e, nullptr);
    // Sinking turns the floating reference into the one that hold_e drops, so the count stays at
    // one. Without this step hold_e would release a reference that nobody had claimed.
    krv_object_ref_sink (e);
    guint n = 0;
    GParamSpec **props = g_object_class_list_properties (G_OBJECT_GET_CLASS (e), &n);
    for (guint i = 0; i < n; i++) {
      GParamSpec *pspec = props[i];
      // A write-only property cannot be read back, and "name" belongs to the single instance, so
      // neither has a default worth comparing.
      if (!(pspec->flags & G_PARAM_READABLE) || strcmp (pspec->name, "name") == 0)
        continue;
      GValue value = G_VALUE_INIT;
      g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (pspec));
      g_object_get_property (G_OBJECT (e), pspec->name, &value);
      EXPECT_TRUE (g_param_value_defaults (pspec, &value)) << pspec->name;
      g_value_unset (&value);
    }
    // Frees the array alone: the GParamSpecs in it belong to the class.
    g_free (props);
    gpointer alive = e;
    // GLib sets the pointer to null when the object is finalised. If alive is still set after the
    // reset, something kept a hidden reference to an element that was never even started.
    g_object_add_weak_pointer (G_OBJECT (e), &alive);
    hold_e.reset ();
    EXPECT_EQ (alive, nullptr);
  }
}

/* ---- source to sink ---- */

TEST_F (ElementsTest, SourceThroughIdentityToSinkDeliversEveryByteInOrder)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *identity = Make ("identity", "identity");
  KrvElement *sink = Make ("fakesink", "sink");
  // 50 buffers of 333 bytes make 16650 bytes. A block size that is no multiple of 256 makes each
  // buffer begin at a different pattern value from the one before, so a lost or swapped buffer
  // shows in the data.
  g_object_set (src, "num-buffers", 50, "blocksize", 333, "filltype", 1 /* pattern */, NULL);
  Received received;
  received.Attach (sink);
  Chain ({src, identity, sink});

  PlayToEos ();

  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 50u);
  EXPECT_EQ (GetUint64 (sink, "byte-count"), 50u * 333u);
  // An ASSERT, because the loop below would otherwise report a mismatch for a great many bytes
  // after one went missing.
  ASSERT_EQ (received.data.size (), 50u * 333u);
  // The pattern runs on across buffers. Byte 332, the last of the first buffer, is 332 - 256 = 76,
  // and byte 333, the first of the second, must be 77 rather than start again at 0.
  for (size_t i = 0; i < received.data.size (); i++)
    ASSERT_EQ ((guint8) received.data[i], (guint8) i) << "byte " << i;
  // Offsets count buffers and not bytes here: the third buffer carries 2, not 666.
  for (size_t i = 0; i < received.offsets.size (); i++)
    EXPECT_EQ (received.offsets[i], i);
}

TEST_F (ElementsTest, SinkPrerollsAsynchronouslyAndHoldsTheStreamUntilPlaying)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 10, NULL);
  Chain ({src, sink});

  // ASYNC because the sink completes PAUSED only when its first buffer arrives, and that happens
  // after this call has returned.
  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);
  KrvState state, pending;
  // Blocks until the preroll is done. Looking at the sink's count before that would prove nothing,
  // since no buffer need have reached it.
  EXPECT_EQ (krv_element_get_state (pipeline_, &state, &pending, kWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PAUSED);
  // Leaves time for buffers to slip through if the sink does not hold the stream. The check after
  // it would otherwise pass merely by being early.
  g_usleep (20000);
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 0u) << "rendered before PLAYING";

  PlayToEos ();
  // All 10 are counted, including the buffer held during the preroll: it is rendered on the way to
  // PLAYING and not dropped.
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 10u);
}

TEST_F (ElementsTest, SyncingSinkTakesAsLongAsTheStream)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("fakesink", "sink");
  /* 20 buffers at 100 per second span 200 ms of running time */
  g_object_set (src, "num-buffers", 20, "rate", 100, NULL);
  // Makes the sink wait for each buffer's time. The lower bound on the elapsed time below depends
  // on it.
  g_object_set (sink, "sync", TRUE, NULL);
  Chain ({src, sink});

  gint64 start = g_get_monotonic_time ();
  PlayToEos ();
  // The clock is in microseconds. The last buffer, number 19, is due at 19 * 10 ms = 190 ms, and
  // the bound leaves 5 ms of slack. There is no upper bound, so a busy machine cannot fail the
  // test.
  EXPECT_GE (g_get_monotonic_time () - start, 185000) << "buffers rendered before their time";
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 20u);
}

TEST_F (ElementsTest, LiveSourceDoesNotPrerollAndStampsRunningTime)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "is-live", TRUE, "rate", 200, "num-buffers", 10, NULL);
  std::vector<KrvClockTime> stamps;
  std::mutex lock;
  g_object_set (sink, "signal-handoffs", TRUE, NULL);
  // The unary plus turns the lambda into a plain function pointer, which the cast in G_CALLBACK
  // needs. It works only without captures, so the lock and the vector come in through the data
  // argument.
  auto on_handoff = +[] (KrvElement *, KrvBuffer *buffer, KrvPad *, gpointer data) {
    auto *pair = (std::pair<std::mutex *, std::vector<KrvClockTime> *> *) data;
    std::lock_guard<std::mutex> guard (*pair->first);
    pair->second->push_back (KRV_BUFFER_TIMESTAMP (buffer));
  };
  // Holds pointers to the two locals above. All three have to outlive the stream, which the wait
  // for the end of stream in this test sees to.
  std::pair<std::mutex *, std::vector<KrvClockTime> *> data (&lock, &stamps);
  g_signal_connect (sink, "handoff", G_CALLBACK (on_handoff), &data);
  Chain ({src, sink});

  // A live source gives no data in PAUSED, so there is no preroll to wait for and the call says so
  // instead of returning ASYNC.
  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_NO_PREROLL);
  PlayToEos ();
  std::lock_guard<std::mutex> guard (lock);
  ASSERT_EQ (stamps.size (), 10u);
  // At 200 buffers per second they are 5 ms apart: buffer 1 is stamped 5 ms and buffer 9 is
  // stamped 45 ms. The comparison is exact, so the stamps must be multiples of the period and not
  // measured arrival times.
  for (size_t i = 0; i < stamps.size (); i++)
    EXPECT_EQ (stamps[i], i * 5 * KRV_MSECOND);
}

/* ---- identity ---- */

TEST_F (ElementsTest, IdentityDropsEveryBufferOnRequest)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *identity = Make ("identity", "identity");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 25, NULL);
  // A probability of 1.0 makes the drop certain, so the outcome does not depend on a random draw.
  g_object_set (identity, "drop-probability", 1.0, NULL);
  Chain ({src, identity, sink});

  // Passes only if the end of stream still gets through when no buffer does. The sink has to
  // complete its state change without ever having had a buffer to preroll on.
  PlayToEos ();
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 0u);
}

TEST_F (ElementsTest, IdentityFailingAfterSomeBuffersPostsAnErrorAndStopsTheStream)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *identity = Make ("identity", "identity");
  KrvElement *sink = Make ("fakesink", "sink");
  // Three buffers pass and the next one fails, which the sink's count confirms at the end.
  g_object_set (identity, "error-after", 3, NULL);
  Chain ({src, identity, sink});

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  Error error = NextError ();
  EXPECT_EQ (error.source, "identity");
  EXPECT_EQ (error.domain, KRV_CORE_ERROR);
  /* the source then stops with the flow error it got */
  Error follow = NextError ();
  EXPECT_EQ (follow.source, "src");
  EXPECT_NE (follow.debug.find ("error"), std::string::npos) << follow.debug;
  // Read after the source has reported its own stop, so the count can no longer move.
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 3u);
}

/* ---- files ---- */

class FileCopyTest : public ElementsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P (FileCopyTest, FileToFileThroughAQueueIsByteForByte)
{
  TempDir dir;
  std::string in = dir.File ("in"), out = dir.File ("out");
  // The size doubles as the seed, so each case has its own fixed content. The sizes are 0, 1,
  // 12305 and 3145733 bytes.
  std::string content = RandomBytes (GetParam (), (guint32) GetParam ());
  WriteFile (in, content);
  // These 26 bytes are longer than the content of the two smallest cases. A sink that overwrote
  // the file without truncating it would leave a tail behind there.
  WriteFile (out, "stale content that must go");

  KrvElement *src = Make ("filesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("filesink", "sink");
  g_object_set (src, "location", in.c_str (), NULL);
  g_object_set (sink, "location", out.c_str (), NULL);
  Chain ({src, queue, sink});

  PlayToEos ();
  // The sink must be finished with the file before it is read back; the end of stream alone does
  // not say that the file is closed.
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  std::string copy = ReadFile (out);
  EXPECT_EQ (copy.size (), content.size ());
  // Compared as a bool so that a failure prints one line and not megabytes of random bytes. The
  // size check before it tells a short copy from a corrupted one.
  EXPECT_TRUE (copy == content) << "the copy differs";
}

/* empty, under one block, a few blocks with a tail, and a few megabytes */
INSTANTIATE_TEST_SUITE_P (Sizes, FileCopyTest,
                          ::testing::Values (0, 1, 3 * 4096 + 17, 3 * 1024 * 1024 + 5));

TEST_F (ElementsTest, FileSourceOnAMissingFileFailsWithAnErrorNamingIt)
{
  TempDir dir;
  std::string missing = dir.File ("no-such-file");
  KrvElement *src = Make ("filesrc", "src");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "location", missing.c_str (), NULL);
  Chain ({src, sink});

  // The file is opened during the state change, so the failure comes back from this call and not
  // later from the stream. The bus must carry the details all the same.
  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
  Error error = NextError ();
  EXPECT_EQ (error.source, "src");
  EXPECT_EQ (error.domain, KRV_RESOURCE_ERROR);
  EXPECT_EQ (error.code, KRV_RESOURCE_ERROR_NOT_FOUND);
  EXPECT_NE (error.message.find (missing), std::string::npos) << error.message;
  // The expected text comes from g_strerror itself, so it matches in whatever language the system
  // reports errors.
  EXPECT_NE (error.message.find (g_strerror (ENOENT)), std::string::npos) << error.message;
}

TEST_F (ElementsTest, FileSourceServesPullRequestsAndReportsItsSize)
{
  TempDir dir;
  std::string in = dir.File ("in");
  std::string content = RandomBytes (10000, 7);
  WriteFile (in, content);

  // Made outside the fixture's pipeline because the test plays the part of the downstream element
  // and pulls by itself. That leaves the state changes, the unlinking and the references to this
  // test.
  KrvElement *src = MakeElement ("filesrc", "src");
  krvtest::Ref<KrvElement> hold_src (src);
  krv_object_ref_sink (src);
  g_object_set (src, "location", in.c_str (), NULL);
  KrvPad *srcpad = krv_element_get_static_pad (src, "src");
  krvtest::Ref<KrvPad> hold_srcpad (srcpad);
  // Static storage lets the template outlive the pad that is made from it.
  static KrvStaticPadTemplate pull_template =
      KRV_STATIC_PAD_TEMPLATE ("pull", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
  KrvPad *pullpad = krv_pad_new_from_static_template (&pull_template, "pull");
  krvtest::Ref<KrvPad> hold_pullpad (pullpad);
  krv_object_ref_sink (pullpad);
  ASSERT_EQ (krv_pad_link (srcpad, pullpad), KRV_PAD_LINK_OK);
  // Asked before the source has left NULL: the answer must not depend on an open file.
  EXPECT_TRUE (krv_pad_check_pull_range (pullpad));
  ASSERT_EQ (krv_element_set_state (src, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  // Comes after READY and before the first pull. Only pullpad is activated by the test; the
  // requests then travel over the link to the source's pad.
  ASSERT_TRUE (krv_pad_activate_pull (pullpad, TRUE));

  KrvBuffer *buffer = nullptr;
  ASSERT_EQ (krv_pad_pull_range (pullpad, 9000, 500, &buffer), KRV_FLOW_OK);
  EXPECT_EQ (std::string ((const char *) KRV_BUFFER_DATA (buffer), KRV_BUFFER_SIZE (buffer)),
             content.substr (9000, 500));
  krv_buffer_unref (buffer);
  /* a read over the end is short; at the end there is nothing */
  ASSERT_EQ (krv_pad_pull_range (pullpad, 9800, 500, &buffer), KRV_FLOW_OK);
  // 9800 + 500 runs past the end at 10000, which leaves 10000 - 9800 = 200 bytes.
  EXPECT_EQ (KRV_BUFFER_SIZE (buffer), 200u);
  krv_buffer_unref (buffer);
  // An offset equal to the size is the first one with no data. The result is a flow code for the
  // end and not a buffer of size 0.
  EXPECT_EQ (krv_pad_pull_range (pullpad, 10000, 500, &buffer), KRV_FLOW_UNEXPECTED);

  // In bytes, the duration of a file is its size, so the answer must equal the 10000 bytes written
  // above.
  KrvQuery *query = krv_query_new_duration (KRV_FORMAT_BYTES);
  ASSERT_TRUE (krv_pad_query (srcpad, query));
  gint64 duration = 0;
  krv_query_parse_duration (query, nullptr, &duration);
  EXPECT_EQ (duration, 10000);
  krv_query_unref (query);
  query = krv_query_new_seeking (KRV_FORMAT_BYTES);
  ASSERT_TRUE (krv_pad_query (srcpad, query));
  gboolean seekable = FALSE;
  krv_query_parse_seeking (query, nullptr, &seekable, nullptr, nullptr);
  EXPECT_TRUE (seekable);
  krv_query_unref (query);

  // Undoes the setup step by step: pull mode off, then the state back to NULL, then the link. The
  // Ref holders drop the pads and the element after that, when the scope ends.
  EXPECT_TRUE (krv_pad_activate_pull (pullpad, FALSE));
  EXPECT_EQ (krv_element_set_state (src, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  krv_pad_unlink (srcpad, pullpad);
}

TEST_F (ElementsTest, FlushingSeekInPausedRestartsTheFileAtTheTargetThroughAQueue)
{
  TempDir dir;
  std::string in = dir.File ("in");
  std::string content = RandomBytes (100000, 11);
  WriteFile (in, content);

  KrvElement *src = Make ("filesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "location", in.c_str (), NULL);
  Received received;
  received.Attach (sink);
  Chain ({src, queue, sink});

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
  // The first preroll has to be complete before the seek. The sink then holds data from the start
  // of the file and the queue has more of it, which the flush must throw away.
  ASSERT_EQ (krv_element_get_state (pipeline_, nullptr, nullptr, kWait), KRV_STATE_CHANGE_SUCCESS);
  // Only the start is set; the stop type NONE leaves the end of the file as it is. Of the 100000
  // bytes, the last 50000 remain to be played.
  ASSERT_TRUE (krv_element_seek (pipeline_, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_FLUSH,
                                 KRV_SEEK_TYPE_SET, 50000, KRV_SEEK_TYPE_NONE, -1));
  /* the sink prerolls again on the data after the seek */
  ASSERT_EQ (krv_element_get_state (pipeline_, nullptr, nullptr, kWait), KRV_STATE_CHANGE_SUCCESS);

  PlayToEos ();
  // The handoff collects rendered data, and nothing is rendered before PLAYING. Any byte from
  // before offset 50000 would therefore mean that the flush left a buffer behind.
  EXPECT_TRUE (received.data == content.substr (50000))
      << "received " << received.data.size () << " bytes";
}

struct SinkModeCase {
  // The value for the sink's "append" property: FALSE truncates an existing file, TRUE writes
  // after its content.
  gboolean append;
  const char *kept;  /* what remains of the old content */
};

class FileSinkModeTest : public ElementsTest, public ::testing::WithParamInterface<SinkModeCase> {};

TEST_P (FileSinkModeTest, AppendsOrTruncates)
{
  TempDir dir;
  std::string out = dir.File ("out");
  WriteFile (out, "old:");

  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("filesink", "sink");
  g_object_set (src, "num-buffers", 2, "blocksize", 3, "filltype", 1 /* pattern */, NULL);
  g_object_set (sink, "location", out.c_str (), "append", GetParam ().append, NULL);
  Chain ({src, sink});

  PlayToEos ();
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  /* the pattern of two 3-byte buffers */
  const char pattern[] = {0, 1, 2, 3, 4, 5};
  // The length is given explicitly because the pattern starts with a zero byte, at which a C
  // string would end. Appending gives "old:" and six bytes, 10 in all; truncating gives the six
  // alone.
  EXPECT_EQ (ReadFile (out), GetParam ().kept + std::string (pattern, sizeof pattern));
}

INSTANTIATE_TEST_SUITE_P (Modes, FileSinkModeTest,
                          ::testing::Values (SinkModeCase {FALSE, ""}, SinkModeCase {TRUE, "old:"}));

TEST_F (ElementsTest, FileSinkReportsAWriteErrorWithTheSystemsReason)
{
  // On Linux, /dev/full can be opened for writing but fails writes with ENOSPC. Systems without
  // it, or without access to it, skip the test.
  if (access ("/dev/full", W_OK) != 0)
    GTEST_SKIP () << "no /dev/full";
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("filesink", "sink");
  g_object_set (src, "num-buffers", 5, NULL);
  g_object_set (sink, "location", "/dev/full", NULL);
  Chain ({src, sink});

  // The start must not fail, because opening the device works. The error appears when data is
  // written, so it has to be read from the bus.
  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  Error error = NextError ();
  EXPECT_EQ (error.source, "sink");
  EXPECT_EQ (error.domain, KRV_RESOURCE_ERROR);
  EXPECT_EQ (error.code, KRV_RESOURCE_ERROR_NO_SPACE_LEFT);
  EXPECT_NE (error.message.find ("/dev/full"), std::string::npos) << error.message;
  EXPECT_NE (error.message.find (g_strerror (ENOSPC)), std::string::npos) << error.message;
}

TEST_F (ElementsTest, FileSinkOnAnUnwritablePathFailsItsStateChange)
{
  TempDir dir;
  // The directory in the middle is never created, so it is the open that fails. That sets this
  // test apart from the write error on /dev/full, which comes after a successful start.
  std::string out = dir.File ("missing-dir/out");
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *sink = Make ("filesink", "sink");
  g_object_set (sink, "location", out.c_str (), NULL);
  Chain ({src, sink});

  EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
  Error error = NextError ();
  EXPECT_EQ (error.code, KRV_RESOURCE_ERROR_OPEN_WRITE);
  EXPECT_NE (error.message.find (out), std::string::npos) << error.message;
}

struct UriCase {
  // One case: a URI offered to a new element of this factory and the path that its "location"
  // should then hold.
  const char *factory;
  KrvURIType type;
  const char *uri;
  const char *location;  /* NULL: refused */
};

class FileUriTest : public ElementsTest, public ::testing::WithParamInterface<UriCase> {};

TEST_P (FileUriTest, FileElementsHandleFileUris)
{
  const UriCase &c = GetParam ();
  KrvElement *e = MakeElement (c.factory);
  krvtest::Ref<KrvElement> hold_e (e);
  krv_object_ref_sink (e);
  ASSERT_TRUE (KRV_IS_URI_HANDLER (e));
  KrvURIHandler *handler = KRV_URI_HANDLER (e);
  EXPECT_EQ (krv_uri_handler_get_uri_type (handler), c.type);
  gchar **protocols = krv_uri_handler_get_protocols (handler);
  ASSERT_NE (protocols, nullptr);
  EXPECT_STREQ (protocols[0], "file");
  EXPECT_EQ (protocols[1], nullptr);

  // One table entry covers both outcomes: a location means the URI must be accepted, and null
  // means it must be refused.
  EXPECT_EQ (krv_uri_handler_set_uri (handler, c.uri), c.location != nullptr);
  gchar *location = nullptr;
  g_object_get (e, "location", &location, NULL);
  // EXPECT_STREQ treats two null pointers as equal, so in the refused cases this checks that the
  // location was left unset.
  EXPECT_STREQ (location, c.location);
  if (c.location) {
    gchar *expected = g_filename_to_uri (c.location, nullptr, nullptr);
    EXPECT_STREQ (krv_uri_handler_get_uri (handler), expected);
    g_free (expected);
  }
  g_free (location);
}

INSTANTIATE_TEST_SUITE_P (
    Uris, FileUriTest,
    ::testing::Values (UriCase {"filesrc", KRV_URI_SRC, "file:///tmp/a%20b", "/tmp/a b"},
                       UriCase {"filesink", KRV_URI_SINK, "file://localhost/tmp/x", "/tmp/x"},
                       UriCase {"filesrc", KRV_URI_SRC, "http://host/x", nullptr},
                       UriCase {"filesink", KRV_URI_SINK, "file://elsewhere/tmp/x", nullptr}));

/* ---- tee ---- */

TEST_F (ElementsTest, TeeSplitsOneSourceToTwoSinks)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *tee = Make ("tee", "tee");
  KrvElement *queue1 = Make ("queue", "queue1");
  KrvElement *sink1 = Make ("fakesink", "sink1");
  KrvElement *sink2 = Make ("fakesink", "sink2");
  g_object_set (src, "num-buffers", 30, "blocksize", 10, "filltype", 1, NULL);
  Received r1, r2;
  r1.Attach (sink1);
  r2.Attach (sink2);
  Link (src, tee);

  // The "%d" in the template name is filled in by the tee, counting from 0, so two requests give
  // src0 and src1. Each request also returns a reference that the test has to drop.
  KrvPad *a = krv_element_get_request_pad (tee, "src%d");
  krvtest::Ref<KrvPad> hold_a (a);
  KrvPad *b = krv_element_get_request_pad (tee, "src%d");
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (a), "src0");
  EXPECT_STREQ (KRV_OBJECT_NAME (b), "src1");
  gint pads = 0;
  g_object_get (tee, "num-src-pads", &pads, NULL);
  EXPECT_EQ (pads, 2);
  // The queue gives this branch a thread of its own. Without it, sink1 would hold the source's
  // thread in its preroll, sink2 would never get a buffer, and the pipeline could not finish going
  // to PAUSED.
  Link (tee, queue1, "src0");
  Link (queue1, sink1);
  Link (tee, sink2, "src1");

  PlayToEos ();
  // 30 buffers of 10 bytes. The two copies are then compared with each other, as both sinks must
  // get the same stream.
  EXPECT_EQ (r1.data.size (), 300u);
  EXPECT_TRUE (r1.data == r2.data);
  EXPECT_EQ (GetUint64 (sink1, "buffer-count"), 30u);
  EXPECT_EQ (GetUint64 (sink2, "buffer-count"), 30u);

  // The data flow has to stop before a pad is taken away from the tee.
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  // Gives the pad back to the tee, whose count must fall to 1. The test's own reference to it is
  // separate and goes with hold_a.
  krv_element_release_request_pad (tee, a);
  g_object_get (tee, "num-src-pads", &pads, NULL);
  EXPECT_EQ (pads, 1);
  krv_object_unref (b);
}

/* ---- queue ---- */

struct LimitCase {
  // Also becomes the suffix of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char *name;
  guint max_buffers;
  guint max_bytes;
  guint64 max_time;
  // The level at which the queue counts as full. A limit of 0 in the other fields means that it
  // does not apply.
  guint expected_buffers;
};

class QueueLimitTest : public ElementsTest, public ::testing::WithParamInterface<LimitCase> {};

/* The sink holds its preroll buffer while PAUSED, so the queue fills to its limit. */
TEST_P (QueueLimitTest, FillsUpToItsLimitAndSignalsOverrun)
{
  const LimitCase &c = GetParam ();
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  // Each buffer is 1000 bytes and, at 10 per second, lasts 100 ms. With a limit of 2500 bytes, two
  // buffers make 2000 and leave room, and the third brings 3000 and fills the queue. The 300 ms
  // limit is reached by the third buffer exactly.
  g_object_set (src, "blocksize", 1000, "rate", 10, NULL);
  g_object_set (queue, "max-size-buffers", c.max_buffers, "max-size-bytes", c.max_bytes,
                "max-size-time", c.max_time, NULL);
  // Changed and read with atomic calls, because the signal is emitted away from the test's own
  // thread.
  gint overruns = 0;
  // The swapped form passes the counter as the first argument, so the lambda can take it alone and
  // ignore the rest.
  g_signal_connect_swapped (queue, "overrun", G_CALLBACK (+[] (gint *n) { g_atomic_int_inc (n); }),
                            &overruns);
  Chain ({src, queue, sink});

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
  EXPECT_TRUE (krvtest::Eventually ([&] { return g_atomic_int_get (&overruns) > 0; }));
  // Leaves time for extra buffers to get in, so a queue that overshoots its limit is caught by the
  // levels below.
  g_usleep (20000);
  EXPECT_EQ (GetUint (queue, "current-level-buffers"), c.expected_buffers);
  EXPECT_EQ (GetUint (queue, "current-level-bytes"), c.expected_buffers * 1000);
  EXPECT_EQ (GetUint64 (queue, "current-level-time"), c.expected_buffers * 100 * KRV_MSECOND);
}

INSTANTIATE_TEST_SUITE_P (Limits, QueueLimitTest,
                          ::testing::Values (LimitCase {"buffers", 5, 0, 0, 5},
                                             LimitCase {"bytes", 0, 2500, 0, 3},
                                             LimitCase {"time", 0, 0, 300 * KRV_MSECOND, 3}),
                          [] (const ::testing::TestParamInfo<LimitCase> &info) {
                            return std::string (info.param.name);
                          });

struct LeakCase {
  const char *name;
  // 0 does not leak, 1 loses the newest buffer and 2 the oldest, as the case names and expected
  // offsets show.
  gint leaky;
  std::vector<guint64> expected;
};

class QueueLeakTest : public ElementsTest, public ::testing::WithParamInterface<LeakCase> {};

/* The sink takes buffer 0 as preroll and holds it; 99 more arrive at a queue of 5. */
TEST_P (QueueLeakTest, FullQueueLosesTheNewestOrTheOldest)
{
  const LeakCase &c = GetParam ();
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 100, "signal-handoffs", TRUE, NULL);
  g_object_set (queue, "max-size-buffers", 5, "leaky", c.leaky, NULL);
  Received received;
  received.Attach (sink);
  Chain ({src, queue, sink});

  /* buffer 1 leaves the source only once buffer 0 is the sink's preroll */
  gint prerolled = 0;
  g_signal_connect_swapped (sink, "preroll-handoff",
                            G_CALLBACK (+[] (gint *flag) { g_atomic_int_set (flag, 1); }), &prerolled);
  g_signal_connect_swapped (src, "handoff", G_CALLBACK (+[] (gint *flag, KrvBuffer *buffer) {
                              // Holds the source in its own handler until the sink has its preroll
                              // buffer. Otherwise the mode that drops the oldest could throw away
                              // buffer 0 while it still sat in the queue, and the expected offsets
                              // would not be fixed.
                              if (KRV_BUFFER_OFFSET (buffer) == 1)
                                krvtest::Eventually (
                                    [flag] { return g_atomic_int_get (flag) == 1; });
                            }),
                            &prerolled);

  /* end of stream reaches the queue only after every buffer did */
  gint eos_seen = 0;
  KrvPad *queue_sink = krv_element_get_static_pad (queue, "sink");
  krv_pad_add_event_probe (queue_sink, G_CALLBACK (+[] (KrvPad *, KrvMiniObject *event, gint *seen) {
                             if (KRV_EVENT_TYPE (event) == KRV_EVENT_EOS)
                               g_atomic_int_set (seen, 1);
                             // TRUE lets the event go on; the probe only watches.
                             return TRUE;
                           }),
                           &eos_seen);
  krv_object_unref (queue_sink);

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
  ASSERT_EQ (krv_element_get_state (pipeline_, nullptr, nullptr, kWait), KRV_STATE_CHANGE_SUCCESS);
  // Playing early would drain the queue while buffers still arrive, and fewer would be lost than
  // expected. The mode without a leak must not wait here: its source blocks on the full queue, so
  // the end of stream cannot arrive until the sink plays.
  if (c.leaky != 0) {
    ASSERT_TRUE (krvtest::Eventually ([&] { return g_atomic_int_get (&eos_seen) == 1; }));
  }
  PlayToEos ();
  // Buffer 0 is the sink's in all modes. Losing the newest keeps 1 to 5 in the queue, and losing
  // the oldest leaves 95 to 99.
  EXPECT_EQ (received.Offsets (), c.expected);
}

// Lists the numbers of half-open ranges in order: {{0, 1}, {95, 100}} gives 0, 95, 96, 97, 98, 99.
std::vector<guint64>
Offsets (std::initializer_list<std::pair<guint64, guint64>> ranges)
{
  std::vector<guint64> out;
  for (auto range : ranges)
    for (guint64 i = range.first; i < range.second; i++)
      out.push_back (i);
  return out;
}

INSTANTIATE_TEST_SUITE_P (Modes, QueueLeakTest,
                          ::testing::Values (LeakCase {"none", 0, Offsets ({{0, 100}})},
                                             LeakCase {"upstream", 1, Offsets ({{0, 6}})},
                                             LeakCase {"downstream", 2, Offsets ({{0, 1}, {95, 100}})}),
                          [] (const ::testing::TestParamInfo<LeakCase> &info) {
                            return std::string (info.param.name);
                          });

/* A serialised event pushed between buffers arrives between the same buffers. */
TEST_F (ElementsTest, QueueKeepsSerialisedEventsInOrderWithBuffers)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 20, "signal-handoffs", TRUE, NULL);
  Chain ({src, queue, sink});

  /* before every third buffer, a custom event carrying its offset */
  g_signal_connect (src, "handoff", G_CALLBACK (+[] (KrvElement *, KrvBuffer *buffer, KrvPad *pad) {
                      // The handler runs before the buffer is pushed, so an event sent from here
                      // on the same pad goes ahead of that buffer. Offsets 0, 3, 6 and so on up to
                      // 18 get one.
                      if (KRV_BUFFER_OFFSET (buffer) % 3 == 0) {
                        KrvStructure *s = krv_structure_new ("mark", "offset", G_TYPE_UINT64,
                                                             KRV_BUFFER_OFFSET (buffer), NULL);
                        krv_pad_push_event (pad, krv_event_new_custom (KRV_EVENT_CUSTOM_DOWNSTREAM, s));
                      }
                    }),
                    nullptr);
  struct Seen {
    std::mutex lock;
    std::vector<std::string> items;
  } seen;
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krv_pad_add_data_probe (sinkpad, G_CALLBACK (+[] (KrvPad *, KrvMiniObject *data, Seen *s) {
                            std::lock_guard<std::mutex> guard (s->lock);
                            // The probe sees buffers and events alike. Other events, such as the
                            // end of stream, match neither branch and are not recorded.
                            if (KRV_IS_BUFFER (data)) {
                              s->items.push_back ("b" + std::to_string (KRV_BUFFER_OFFSET (data)));
                            } else if (KRV_EVENT_TYPE (data) == KRV_EVENT_CUSTOM_DOWNSTREAM) {
                              const GValue *v = krv_structure_get_value (
                                  krv_event_get_structure (KRV_EVENT_CAST (data)), "offset");
                              // An event that lost its field gets a value no buffer has, so it
                              // shows as a mismatch and is not taken for offset 0.
                              guint64 offset = v ? g_value_get_uint64 (v) : G_MAXUINT64;
                              s->items.push_back ("e" + std::to_string (offset));
                            }
                            return TRUE;
                          }),
                          &seen);
  krv_object_unref (sinkpad);

  PlayToEos ();
  std::vector<std::string> expected;
  // Builds e0 b0 b1 b2 e3 b3 and so on to e18 b18 b19: 20 buffers and 7 events, 27 items.
  for (int i = 0; i < 20; i++) {
    if (i % 3 == 0)
      expected.push_back ("e" + std::to_string (i));
    expected.push_back ("b" + std::to_string (i));
  }
  std::lock_guard<std::mutex> guard (seen.lock);
  EXPECT_EQ (seen.items, expected);
}

TEST_F (ElementsTest, QueueSignalsUnderrunWhenDrainedAndRunningWhenFed)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 5, "signal-handoffs", TRUE, NULL);
  struct Counts {
    gint underruns = 0;
    gint running = 0;
    // Read and written by the source's handoff alone, so it needs no atomic access, unlike the two
    // counters above.
    gint seen = 0; /* underruns when the previous buffer left the source */
    KrvElement *sink = NULL;
  } counts;
  counts.sink = sink;
  g_signal_connect_swapped (queue, "underrun",
                            G_CALLBACK (+[] (Counts *c) { g_atomic_int_inc (&c->underruns); }), &counts);
  g_signal_connect_swapped (queue, "running",
                            G_CALLBACK (+[] (Counts *c) { g_atomic_int_inc (&c->running); }), &counts);
  /* buffer k > 0 leaves the source only once the queue ran dry after buffer k-1:
   * the task signals underrun once per drain and then waits for data. The sink
   * holding k buffers says buffer k-1 left the queue; an underrun counted since the
   * last handoff may belong to the drain after the segment event instead. */
  g_signal_connect_swapped (src, "handoff", G_CALLBACK (+[] (Counts *c, KrvBuffer *buffer) {
                              guint64 k = KRV_BUFFER_OFFSET (buffer);
                              if (k > 0) {
                                gint seen = c->seen;
                                EXPECT_TRUE (krvtest::Eventually ([&] {
                                  // Buffer 0 is rendered only in PLAYING, so buffer 1 waits in
                                  // this handler until the pipeline has left PAUSED. That wait
                                  // blocks the source's thread and not the queue's.
                                  guint64 rendered = 0;
                                  g_object_get (c->sink, "buffer-count", &rendered, NULL);
                                  return rendered >= k &&
                                         g_atomic_int_get (&c->underruns) > seen;
                                }));
                              }
                              // Taken before this buffer enters the queue, so the drain that
                              // follows it counts as a new underrun for the next handoff.
                              c->seen = g_atomic_int_get (&c->underruns);
                            }),
                            &counts);
  Chain ({src, queue, sink});

  PlayToEos ();
  // Buffers 1 to 4 each waited for a count above the one before, which makes at least 4. The drain
  // after the last buffer is not waited for, and the start may add one, so the check is a lower
  // bound.
  EXPECT_GE (g_atomic_int_get (&counts.underruns), 4);
  EXPECT_GE (g_atomic_int_get (&counts.running), 4) << "buffers 1 to 4 came to an empty queue";
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 5u);
}

/* ---- capsfilter ---- */

void
StampCaps (KrvElement *, KrvBuffer *buffer, KrvPad *, gpointer caps)
{
  // Runs from the source's handoff, before the buffer is pushed, so the filter already sees these
  // caps. The caps belong to the signal connection and are not released here.
  krv_buffer_set_caps (buffer, (KrvCaps *) caps);
}

struct CapsCase {
  const char *buffer_caps;
  bool passes;
};

class CapsFilterTest : public ElementsTest, public ::testing::WithParamInterface<CapsCase> {};

TEST_P (CapsFilterTest, PassesAllowedCapsAndRefusesOthers)
{
  const CapsCase &c = GetParam ();
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *filter = Make ("capsfilter", "filter");
  KrvElement *sink = Make ("fakesink", "sink");
  // No rate is named, so any rate is allowed and the passing case can add one of its own.
  KrvCaps *allowed = krv_caps_from_string ("audio/x-raw");
  g_object_set (filter, "caps", allowed, NULL);
  krv_caps_unref (allowed);
  KrvCaps *caps = krv_caps_from_string (c.buffer_caps);
  g_object_set (src, "num-buffers", 3, "signal-handoffs", TRUE, NULL);
  // The test's reference to the caps goes to the connection, and the notify function drops it when
  // the handler is disconnected. The caps thus last as long as the source can call StampCaps.
  g_signal_connect_data (src, "handoff", G_CALLBACK (StampCaps), caps,
                         (GClosureNotify) +[] (gpointer data, GClosure *) {
                           krv_caps_unref ((KrvCaps *) data);
                         },
                         (GConnectFlags) 0);
  Chain ({src, filter, sink});

  if (c.passes) {
    PlayToEos ();
    EXPECT_EQ (GetUint64 (sink, "buffer-count"), 3u);
    return;
  }
  // Starting succeeds even with the wrong caps, because the refusal comes when the first stamped
  // buffer reaches the filter.
  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  Error error = NextError ();
  // The filter refuses the buffer, but it is the source that reports it: the result of its push
  // comes back as a flow code, whose name is in the debug text.
  EXPECT_EQ (error.source, "src");
  EXPECT_NE (error.debug.find ("not-negotiated"), std::string::npos) << error.debug;
  EXPECT_EQ (GetUint64 (sink, "buffer-count"), 0u);
}

INSTANTIATE_TEST_SUITE_P (Caps, CapsFilterTest,
                          ::testing::Values (CapsCase {"audio/x-raw, rate=(int)44100", true},
                                             CapsCase {"video/x-raw", false}));

TEST_F (ElementsTest, CapsFilterAnswersCapsQueriesWithItsCapsIntersected)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *filter = Make ("capsfilter", "filter");
  KrvElement *sink = Make ("fakesink", "sink");
  // The pipeline stays in NULL throughout, so caps queries have to work on linked pads before
  // anything runs.
  Chain ({src, filter, sink});
  KrvPad *srcpad = krv_element_get_static_pad (src, "src");

  /* no filter: anything goes */
  KrvCaps *caps = krv_pad_peer_get_caps (srcpad);
  EXPECT_TRUE (krv_caps_is_any (caps));
  krv_caps_unref (caps);

  KrvCaps *allowed = krv_caps_from_string ("audio/x-raw, rate=(int)[ 8000, 48000 ]; video/x-raw");
  g_object_set (filter, "caps", allowed, NULL);
  KrvCaps *read = nullptr;
  g_object_get (filter, "caps", &read, NULL);
  EXPECT_TRUE (krv_caps_is_equal (read, allowed));
  krv_caps_unref (read);
  caps = krv_pad_peer_get_caps (srcpad);
  // The check for ANY above shows that the sink limits nothing, so the intersection must be the
  // filter's own caps, with both structures.
  EXPECT_TRUE (krv_caps_is_equal (caps, allowed));
  krv_caps_unref (caps);

  KrvCaps *ok = krv_caps_from_string ("audio/x-raw, rate=(int)44100");
  KrvCaps *bad = krv_caps_from_string ("audio/x-raw, rate=(int)96000");
  // 44100 lies between 8000 and 48000, and 96000 does not. The video structure in the list cannot
  // make up for an audio rate out of range.
  EXPECT_TRUE (krv_pad_peer_accept_caps (srcpad, ok));
  EXPECT_FALSE (krv_pad_peer_accept_caps (srcpad, bad));
  krv_caps_unref (ok);
  krv_caps_unref (bad);
  krv_caps_unref (allowed);
  krv_object_unref (srcpad);
}

}  // namespace

namespace {

/* ---- state changes while data flows ---- */

TEST_F (ElementsTest, PausingAndResumingAPlayingPipelineKeepsItStreaming)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *sink = Make ("fakesink", "sink");
  Chain ({src, queue, sink});

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE (round);
    // A new baseline for each round, so the wait below needs over 100 further buffers and proves
    // that the stream moved again after the last pause.
    guint64 before = GetUint64 (sink, "buffer-count");
    EXPECT_TRUE (
        krvtest::Eventually ([&] { return GetUint64 (sink, "buffer-count") > before + 100; }));
    ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_FAILURE);
    KrvState state;
    // The sink has to catch a new buffer before PAUSED is complete. Reading the count earlier
    // could see a buffer still being rendered.
    ASSERT_EQ (krv_element_get_state (pipeline_, &state, nullptr, kWait), KRV_STATE_CHANGE_SUCCESS);
    EXPECT_EQ (state, KRV_STATE_PAUSED);
    /* the sink holds its preroll buffer: nothing is rendered while PAUSED */
    guint64 paused = GetUint64 (sink, "buffer-count");
    g_usleep (10000);
    EXPECT_EQ (GetUint64 (sink, "buffer-count"), paused);
    ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
    ASSERT_EQ (krv_element_get_state (pipeline_, &state, nullptr, kWait), KRV_STATE_CHANGE_SUCCESS);
    EXPECT_EQ (state, KRV_STATE_PLAYING);
  }
  // A timeout of 0 polls: an error posted during the rounds would already be on the bus.
  KrvMessage *error = Next (KRV_MESSAGE_ERROR, 0);
  EXPECT_EQ (error, nullptr);
  if (error)
    krv_message_unref (error);
}

/* Stopping at a random point must release every streaming thread, wherever it
 * waits: in a full queue, in preroll, in a push into a branch. */
TEST_F (ElementsTest, StoppingMidStreamReleasesEveryThread)
{
  KrvElement *src = Make ("fakesrc", "src");
  KrvElement *tee = Make ("tee", "tee");
  KrvElement *queue1 = Make ("queue", "queue1");
  KrvElement *queue2 = Make ("queue", "queue2");
  KrvElement *sink1 = Make ("fakesink", "sink1");
  KrvElement *sink2 = Make ("fakesink", "sink2");
  // A queue of two fills almost at once, so the tee is often stuck in its push into this branch
  // when the stop comes.
  g_object_set (queue2, "max-size-buffers", 2, NULL);
  Link (src, tee);
  KrvPad *a = krv_element_get_request_pad (tee, "src%d");
  KrvPad *b = krv_element_get_request_pad (tee, "src%d");
  Link (tee, queue1, KRV_OBJECT_NAME (a));
  Link (tee, queue2, KRV_OBJECT_NAME (b));
  Link (queue1, sink1);
  Link (queue2, sink2);
  // Drops only the test's references. The pads are not released, so the tee keeps them and the
  // links stay up for all rounds.
  krv_object_unref (a);
  krv_object_unref (b);

  // A fixed seed repeats the same pauses on every run, though the threads may still interleave
  // differently.
  GRand *rand = g_rand_new_with_seed (3);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE (round);
    // Even rounds stop at PAUSED, where the sinks hold their threads in preroll; odd rounds stop
    // while data is being rendered.
    KrvState target = round % 2 ? KRV_STATE_PLAYING : KRV_STATE_PAUSED;
    ASSERT_NE (krv_element_set_state (pipeline_, target), KRV_STATE_CHANGE_FAILURE);
    // From 0 to 2999 microseconds, so some stops come while the start is still under way.
    g_usleep (g_rand_int_range (rand, 0, 3000));
    // The stop must complete within this call. A thread left waiting would block it or keep it
    // from returning SUCCESS.
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  }
  g_rand_free (rand);
}

}  // namespace

namespace {

TEST_F (ElementsTest, FileFactoriesRecordTheirUriTypeAndProtocol)
{
  struct Case {
    const char *factory;
    guint type;
  };
  for (Case c : {Case {"filesrc", KRV_URI_SRC}, Case {"filesink", KRV_URI_SINK}}) {
    SCOPED_TRACE (c.factory);
    // Reads what the factory itself records, without making an element. FileUriTest asks the same
    // questions of a live element, and the two answers have to agree.
    KrvElementFactory *factory = krv_element_factory_find (c.factory);
    krvtest::Ref<KrvElementFactory> hold_factory (factory);
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (krv_element_factory_get_uri_type (factory), c.type);
    gchar **protocols = krv_element_factory_get_uri_protocols (factory);
    ASSERT_NE (protocols, nullptr);
    EXPECT_STREQ (protocols[0], "file");
    EXPECT_EQ (protocols[1], nullptr);
    EXPECT_EQ (krv_plugin_feature_get_rank (KRV_PLUGIN_FEATURE (factory)), (guint) KRV_RANK_PRIMARY);
  }
}

}  // namespace

namespace {

/* After a flush the sink sees exactly the data from the seek target on. */
TEST_F (ElementsTest, FlushingSeekWhilePlayingThroughAQueueRestartsAtTheTarget)
{
  TempDir dir;
  std::string in = dir.File ("in");
  std::string content = RandomBytes (1024 * 1024, 5);
  WriteFile (in, content);

  KrvElement *src = Make ("filesrc", "src");
  KrvElement *queue = Make ("queue", "queue");
  KrvElement *slow = Make ("identity", "slow");
  KrvElement *sink = Make ("fakesink", "sink");
  g_object_set (src, "location", in.c_str (), NULL);
  // Slows the stream down so that the seek falls in the middle of it and finds data waiting in the
  // queue.
  g_object_set (slow, "sleep-time", 100, NULL);
  Received received;
  received.Attach (sink);
  Chain ({src, queue, slow, sink});
  /* what arrived before the flush does not count */
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krv_pad_add_event_probe (sinkpad, G_CALLBACK (+[] (KrvPad *, KrvMiniObject *event, Received *r) {
                             // The flush stop reaches the sink after the old data and before the
                             // new, so clearing here leaves exactly what follows the seek. The
                             // offsets are not cleared, and this test does not read them.
                             if (KRV_EVENT_TYPE (event) == KRV_EVENT_FLUSH_STOP) {
                               std::lock_guard<std::mutex> guard (r->lock);
                               r->data.clear ();
                             }
                             return TRUE;
                           }),
                           &received);
  krv_object_unref (sinkpad);

  ASSERT_NE (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  // Makes sure that old data has been rendered, so there is something for the flush to cut off.
  ASSERT_TRUE (krvtest::Eventually ([&] { return GetUint64 (sink, "buffer-count") >= 20; }));
  ASSERT_TRUE (krv_element_seek (pipeline_, 1.0, KRV_FORMAT_BYTES, KRV_SEEK_FLAG_FLUSH,
                                 KRV_SEEK_TYPE_SET, 777777, KRV_SEEK_TYPE_NONE, -1));
  // Waits by itself because the pipeline is already playing, and stops at an error too so as not
  // to sit out the timeout.
  KrvMessage *m = Next ((KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_EOS);
  hold_m.reset ();
  std::lock_guard<std::mutex> guard (received.lock);
  // 1048576 - 777777 = 270799 bytes must arrive. Old data left in the queue would come first and
  // shift them, and the target is no multiple of a block size.
  EXPECT_TRUE (received.data == content.substr (777777))
      << "received " << received.data.size () << " bytes after the flush";
}

}  // namespace
