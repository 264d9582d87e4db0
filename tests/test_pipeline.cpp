/* The pipeline: its bus, clock selection, base time and running time. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <string.h>

#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

/* ---- a clock whose time the test sets ---- */

struct ManualClock {
  // The parent instance has to be the first member, since the code casts freely between KrvClock
  // and ManualClock pointers.
  KrvClock clock;
  // Time reported to the pipeline. Guarded by the object lock once the clock is shared.
  KrvClockTime now;
};

struct ManualClockClass {
  KrvClockClass parent_class;
};

// Generates manual_clock_get_type and finds manual_clock_class_init and manual_clock_init by their
// name prefix, so those functions must keep these names.
G_DEFINE_TYPE (ManualClock, manual_clock, KRV_TYPE_CLOCK)

KrvClockTime
manual_clock_get_internal_time (KrvClock *clock)
{
  // Pairs with the lock in manual_clock_set, so a reader on another thread gets the old or the new
  // time, not a mix of both.
  KRV_OBJECT_LOCK (clock);
  KrvClockTime now = ((ManualClock *) clock)->now;
  KRV_OBJECT_UNLOCK (clock);
  return now;
}

void
manual_clock_class_init (ManualClockClass *klass)
{
  // With this slot filled, time stands still until a test calls manual_clock_set, which is what
  // makes exact base times predictable.
  KRV_CLOCK_CLASS (klass)->get_internal_time = manual_clock_get_internal_time;
}

void
manual_clock_init (ManualClock *) {}

// The caller has a reference to give up: tests either unref the result or hand it to krvtest::Ref.
KrvClock *
manual_clock_new (const gchar *name, KrvClockTime now)
{
  ManualClock *clock = (ManualClock *) g_object_new (manual_clock_get_type (), "name", name, NULL);
  // Written without the lock because no other thread can have the pointer yet.
  clock->now = now;
  return KRV_CLOCK (clock);
}

// Stores the value as given, without checking that time moves forward. Tests must pass increasing
// times themselves.
void
manual_clock_set (KrvClock *clock, KrvClockTime now)
{
  KRV_OBJECT_LOCK (clock);
  ((ManualClock *) clock)->now = now;
  KRV_OBJECT_UNLOCK (clock);
}

/* ---- an element without pads that may provide a clock and may refuse one ---- */

struct ClockElement {
  KrvElement element;
  // Set by provider_new, which takes the reference, and dropped in clock_element_finalize.
  KrvClock *provided; /* reference or NULL */
  // When TRUE, clock_element_set_clock turns down a clock that is not NULL.
  gboolean refuse;
};

struct ClockElementClass {
  KrvElementClass parent_class;
};

G_DEFINE_TYPE (ClockElement, clock_element, KRV_TYPE_ELEMENT)

KrvClock *
clock_element_provide_clock (KrvElement *element)
{
  // This cast also holds for a ProviderElement, because its first member is a ClockElement.
  ClockElement *self = (ClockElement *) element;
  // Hands out a new reference, so the receiver can drop its own without touching the one kept in
  // the field.
  return self->provided ? KRV_CLOCK (krv_object_ref (self->provided)) : NULL;
}

gboolean
clock_element_set_clock (KrvElement *element, KrvClock *clock)
{
  ClockElement *self = (ClockElement *) element;
  // Answers yes or no and stores nothing. NULL is accepted even when refuse is set, so taking a
  // clock away from a refusing element still succeeds.
  return clock == NULL || !self->refuse;
}

void
clock_element_finalize (GObject *object)
{
  ClockElement *self = (ClockElement *) object;
  // Elements made by clock_element_new have no clock here, hence the NULL check.
  if (self->provided)
    krv_object_unref (self->provided);
  // Chaining up comes last because the parent chain frees the instance; self must not be used
  // after this call.
  G_OBJECT_CLASS (clock_element_parent_class)->finalize (object);
}

void
clock_element_class_init (ClockElementClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = clock_element_finalize;
  // GObject starts a subclass from a copy of its parent's class, so ProviderElement gets this slot
  // and the finalize above without setting them again. provide_clock is left alone here, so a
  // plain clock element offers no clock.
  KRV_ELEMENT_CLASS (klass)->set_clock = clock_element_set_clock;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Clock element", "Test",
                                        "Provides or refuses clocks", "Korvid tests");
}

void
clock_element_init (ClockElement *) {}

/* A provider needs the provide_clock slot in its class, so it is a subclass. */
struct ProviderElement {
  // Placed first so that provider_new and the inherited methods can treat the instance as a
  // ClockElement.
  ClockElement parent;
};
struct ProviderElementClass {
  ClockElementClass parent_class;
};

G_DEFINE_TYPE (ProviderElement, provider_element, clock_element_get_type ())

void
provider_element_class_init (ProviderElementClass *klass)
{
  KRV_ELEMENT_CLASS (klass)->provide_clock = clock_element_provide_clock;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Provider", "Test",
                                        "Provides a clock", "Korvid tests");
}

void
provider_element_init (ProviderElement *) {}

// GObject zeroes new instances, so provided stays NULL here. A caller that does not pass the
// result to Add takes ownership with krv_object_ref_sink, as RefusesBadArguments does.
KrvElement *
clock_element_new (const gchar *name, gboolean refuse)
{
  ClockElement *e = (ClockElement *) g_object_new (clock_element_get_type (), "name", name, NULL);
  e->refuse = refuse;
  return KRV_ELEMENT (e);
}

KrvElement *
provider_new (const gchar *name, KrvClock *clock)
{
  ClockElement *e =
      (ClockElement *) g_object_new (provider_element_get_type (), "name", name, NULL);
  // The element takes its own reference, so the caller still has to release the one it came with.
  // refuse stays FALSE from the zeroed instance.
  e->provided = KRV_CLOCK (krv_object_ref (clock));
  return KRV_ELEMENT (e);
}

/* ---- fixture ---- */

class PipelineTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    pipeline_ = krv_pipeline_new ("p");
    ASSERT_NE (pipeline_, nullptr);
    // Turns the floating reference into one owned by the fixture, which keeps the pipeline alive
    // until TearDown.
    krv_object_ref_sink (pipeline_);
    // Returns a reference, which TearDown releases. Holding the bus here lets tests read it in
    // whatever state the pipeline is.
    bus_ = krv_pipeline_get_bus (KRV_PIPELINE (pipeline_));
    ASSERT_NE (bus_, nullptr);
  }

  void TearDown () override
  {
    // The pipeline goes to NULL before its references are dropped. EXPECT is used instead of
    // ASSERT so that the cleanup below still runs if the change fails.
    EXPECT_NE (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_FAILURE);
    /* messages left on the bus hold references to their sources */
    Discard ();
    krv_object_unref (bus_);
    // Comes after Discard and the bus unref, since a message still queued with the pipeline as its
    // source would keep it alive and make this check fail.
    krvtest::ExpectFinalized (pipeline_);
    krvtest::Test::TearDown ();
  }

  KrvPipeline *pipeline () { return KRV_PIPELINE (pipeline_); }

  // ASSERT_TRUE returns from this helper, not from the test: a failed add marks the test as
  // failed, but its body goes on.
  void Add (KrvElement *element) { ASSERT_TRUE (krv_bin_add (KRV_BIN (pipeline_), element)); }

  /* Every message of `type` on the bus now, in order (the rest are dropped). */
  std::vector<KrvMessage *> Drain (KrvMessageType type)
  {
    // The caller owns the returned messages and must pass them to Unref. As other types are
    // dropped on the way, two types cannot be collected by two calls in a row.
    std::vector<KrvMessage *> found;
    while (KrvMessage *m = krv_bus_pop (bus_)) {
      // Types are bits, so the argument works as a mask. That is how Discard matches everything
      // with KRV_MESSAGE_ANY.
      if (KRV_MESSAGE_TYPE (m) & type)
        found.push_back (m);
      else
        krv_message_unref (m);
    }
    return found;
  }

  void Discard ()
  {
    std::vector<KrvMessage *> all = Drain (KRV_MESSAGE_ANY);
    Unref (all);
  }

  static void Unref (std::vector<KrvMessage *> &messages)
  {
    for (KrvMessage *m : messages)
      krv_message_unref (m);
    // Emptying the vector leaves no dangling pointers and lets tests reuse the same variable for
    // the next Drain.
    messages.clear ();
  }

  KrvClockTime BaseTime () { return krv_element_get_base_time (pipeline_); }

  KrvElement *pipeline_ = nullptr;
  KrvBus *bus_ = nullptr;
};

/* ---- construction and properties ---- */

TEST_F (PipelineTest, StartsWithItsOwnBusAndDefaults)
{
  EXPECT_STREQ (KRV_OBJECT_NAME (pipeline_), "p");
  EXPECT_TRUE (KRV_IS_BIN (pipeline_));
  // The getter must hand out the element's own bus, not a second one, or messages posted by the
  // pipeline would not be seen by the fixture.
  EXPECT_EQ (bus_, KRV_ELEMENT_BUS (pipeline_));
  EXPECT_EQ (krv_pipeline_get_delay (pipeline ()), 0u);
  EXPECT_TRUE (krv_pipeline_get_auto_flush_bus (pipeline ()));
  EXPECT_EQ (krv_pipeline_get_last_stream_time (pipeline ()), 0u);
  EXPECT_EQ (pipeline ()->fixed_clock, nullptr);
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (pipeline_, KRV_PIPELINE_FLAG_FIXED_CLOCK));

  KrvElementClass *klass = KRV_ELEMENT_GET_CLASS (pipeline_);
  EXPECT_STREQ (klass->details.longname, "Pipeline object");
  EXPECT_STREQ (klass->details.klass, "Generic/Bin");
  EXPECT_STREQ (klass->details.description, "Complete pipeline object");

  KrvDebugCategory *category = _krv_debug_get_category ("pipeline");
  ASSERT_NE (category, nullptr);
  EXPECT_EQ (krv_debug_category_get_color (category), (guint) KRV_DEBUG_BOLD);
  EXPECT_STREQ (krv_debug_category_get_description (category),
                "debugging info for the 'pipeline' container element");

  /* two pipelines never share a bus */
  KrvElement *other = krv_pipeline_new (NULL);
  krv_object_ref_sink (other);
  KrvBus *other_bus = krv_pipeline_get_bus (KRV_PIPELINE (other));
  EXPECT_NE (other_bus, bus_);
  krv_object_unref (other_bus);
  krv_object_unref (other);
}

TEST_F (PipelineTest, PropertiesReadBackWhatWasSet)
{
  // Both variables start at the opposite of the expected defaults, 1 against 0 and FALSE against
  // TRUE, so a g_object_get that wrote nothing would be noticed.
  guint64 delay = 1;
  gboolean flush = FALSE;
  g_object_get (pipeline_, "delay", &delay, "auto-flush-bus", &flush, NULL);
  EXPECT_EQ (delay, 0u);
  EXPECT_TRUE (flush);

  // The cast matters because varargs carry no type information: the property reads a 64-bit value.
  // This half sets through properties and reads through getters; the next does the reverse.
  g_object_set (pipeline_, "delay", (guint64) (3 * KRV_MSECOND), "auto-flush-bus", FALSE, NULL);
  EXPECT_EQ (krv_pipeline_get_delay (pipeline ()), 3 * KRV_MSECOND);
  EXPECT_FALSE (krv_pipeline_get_auto_flush_bus (pipeline ()));

  krv_pipeline_set_delay (pipeline (), 7);
  krv_pipeline_set_auto_flush_bus (pipeline (), TRUE);
  g_object_get (pipeline_, "delay", &delay, "auto-flush-bus", &flush, NULL);
  EXPECT_EQ (delay, 7u);
  EXPECT_TRUE (flush);

  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (pipeline_), "delay");
  ASSERT_NE (pspec, nullptr);
  EXPECT_STREQ (g_param_spec_get_nick (pspec), "Delay");
  EXPECT_EQ (G_PARAM_SPEC_UINT64 (pspec)->maximum, G_MAXUINT64);
  pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (pipeline_), "auto-flush-bus");
  ASSERT_NE (pspec, nullptr);
  EXPECT_STREQ (g_param_spec_get_nick (pspec), "Auto Flush Bus");
}

TEST_F (PipelineTest, FlagsHaveTheirValuesAndNicks)
{
  EXPECT_EQ ((guint) KRV_PIPELINE_FLAG_FIXED_CLOCK, 0x2000000u);
  EXPECT_EQ ((guint) KRV_PIPELINE_FLAG_LAST, 0x20000000u);
  // The values looked up below point into this class, so it stays referenced until the last check.
  GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (KRV_TYPE_PIPELINE_FLAGS);
  GFlagsValue *v = g_flags_get_value_by_nick (klass, "fixed-clock");
  ASSERT_NE (v, nullptr);
  EXPECT_EQ (v->value, (guint) KRV_PIPELINE_FLAG_FIXED_CLOCK);
  ASSERT_NE (g_flags_get_value_by_nick (klass, "last"), nullptr);
  g_type_class_unref (klass);
}

TEST_F (PipelineTest, RefusesBadArguments)
{
  // A value other than the default shows that the rejected call below neither stores its argument
  // nor resets the delay.
  krv_pipeline_set_delay (pipeline (), 5);
  krv_pipeline_set_delay (pipeline (), KRV_CLOCK_TIME_NONE);
  ExpectCheck ("krv_pipeline_set_delay", "delay != KRV_CLOCK_TIME_NONE");
  EXPECT_EQ (krv_pipeline_get_delay (pipeline ()), 5u);

  KrvElement *plain = clock_element_new ("plain", FALSE);
  krv_object_ref_sink (plain);
  // A plain C cast is used so that the function's own type check is the one that reports the wrong
  // type, not a checked cast macro.
  EXPECT_EQ (krv_pipeline_get_bus ((KrvPipeline *) plain), nullptr);
  ExpectCheck ("krv_pipeline_get_bus", "KRV_IS_PIPELINE (pipeline)");
  EXPECT_EQ (krv_pipeline_get_clock ((KrvPipeline *) plain), nullptr);
  ExpectCheck ("krv_pipeline_get_clock", "KRV_IS_PIPELINE (pipeline)");
  krv_pipeline_use_clock (NULL, NULL);
  ExpectCheck ("krv_pipeline_use_clock", "KRV_IS_PIPELINE (pipeline)");
  EXPECT_EQ (krv_pipeline_get_last_stream_time (NULL), KRV_CLOCK_TIME_NONE);
  ExpectCheck ("krv_pipeline_get_last_stream_time", "KRV_IS_PIPELINE (pipeline)");
  krv_object_unref (plain);
}

/* ---- clock selection ---- */

TEST_F (PipelineTest, ChoosesFixedClockElseChildClockElseSystemClock)
{
  KrvClock *system = krv_system_clock_obtain ();
  KrvClock *child_clock = manual_clock_new ("childclock", 0);
  KrvClock *fixed = manual_clock_new ("fixed", 0);

  // With no children and no fixed clock, the system clock is the fallback. Each non-NULL result is
  // a reference that the test must drop.
  KrvClock *c = krv_pipeline_get_clock (pipeline ());
  EXPECT_EQ (c, system);
  krv_object_unref (c);

  Add (provider_new ("provider", child_clock));
  c = krv_pipeline_get_clock (pipeline ());
  EXPECT_EQ (c, child_clock);
  krv_object_unref (c);

  // The provider is still in the bin, so this shows that a fixed clock takes precedence over a
  // child's.
  krv_pipeline_use_clock (pipeline (), fixed);
  EXPECT_TRUE (KRV_OBJECT_FLAG_IS_SET (pipeline_, KRV_PIPELINE_FLAG_FIXED_CLOCK));
  c = krv_pipeline_get_clock (pipeline ());
  EXPECT_EQ (c, fixed);
  krv_object_unref (c);

  // A fixed clock of NULL is still a choice: the result is no clock at all, even with a provider
  // present, until krv_pipeline_auto_clock goes back to automatic selection.
  krv_pipeline_use_clock (pipeline (), NULL);
  EXPECT_EQ (krv_pipeline_get_clock (pipeline ()), nullptr);

  krv_pipeline_auto_clock (pipeline ());
  EXPECT_FALSE (KRV_OBJECT_FLAG_IS_SET (pipeline_, KRV_PIPELINE_FLAG_FIXED_CLOCK));
  c = krv_pipeline_get_clock (pipeline ());
  EXPECT_EQ (c, child_clock);
  krv_object_unref (c);

  krv_object_unref (fixed);
  krv_object_unref (child_clock);
  krv_object_unref (system);
}

TEST_F (PipelineTest, PlayingDistributesTheClockWithBaseTimePlusDelay)
{
  KrvClock *clock = manual_clock_new ("childclock", 10 * KRV_SECOND);
  krvtest::Ref<KrvClock> hold_clock (clock);
  KrvElement *provider = provider_new ("provider", clock);
  KrvElement *other = clock_element_new ("other", FALSE);
  Add (provider);
  Add (other);
  // Set before PLAYING, because the delay enters the base time when that state change computes it.
  krv_pipeline_set_delay (pipeline (), 2 * KRV_MSECOND);

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);

  std::vector<KrvMessage *> nc = Drain (KRV_MESSAGE_NEW_CLOCK);
  ASSERT_EQ (nc.size (), 1u);
  // The test does not unref this pointer, so it is compared while the message is still held.
  KrvClock *announced = NULL;
  krv_message_parse_new_clock (nc[0], &announced);
  EXPECT_EQ (announced, clock);
  EXPECT_EQ (KRV_MESSAGE_SRC (nc[0]), KRV_OBJECT (pipeline_));
  Unref (nc);

  for (KrvElement *e : {pipeline_, provider, other}) {
    KrvClock *got = krv_element_get_clock (e);
    EXPECT_EQ (got, clock) << KRV_OBJECT_NAME (e);
    if (got)
      krv_object_unref (got);
    // Running time starts at 0, so the base time is the clock's 10 s plus the 2 ms delay, 10.002
    // s, and children must get the same value as the pipeline.
    EXPECT_EQ (krv_element_get_base_time (e), 10 * KRV_SECOND + 2 * KRV_MSECOND)
        << KRV_OBJECT_NAME (e);
  }
}

TEST_F (PipelineTest, RunningTimeResumesWhereItPaused)
{
  KrvClock *clock = manual_clock_new ("manual", 10 * KRV_SECOND);
  krvtest::Ref<KrvClock> hold_clock (clock);
  krv_pipeline_use_clock (pipeline (), clock);
  Add (clock_element_new ("child", FALSE));

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (BaseTime (), 10 * KRV_SECOND);

  manual_clock_set (clock, 13 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  // Clock time minus base time at the pause: 13 s - 10 s = 3 s.
  EXPECT_EQ (krv_pipeline_get_last_stream_time (pipeline ()), 3 * KRV_SECOND);

  /* five seconds in PAUSED do not count */
  manual_clock_set (clock, 18 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  // The new base time is the clock time minus the running time already played: 18 s - 3 s = 15 s.
  // Had it stayed at 10 s, the pause would have counted as playing time.
  EXPECT_EQ (BaseTime (), 15 * KRV_SECOND);

  manual_clock_set (clock, 19 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  // 19 s - 15 s = 4 s: three seconds from the first stretch and one from the second.
  EXPECT_EQ (krv_pipeline_get_last_stream_time (pipeline ()), 4 * KRV_SECOND);

  /* the clock did not change, so it is announced once */
  std::vector<KrvMessage *> nc = Drain (KRV_MESSAGE_NEW_CLOCK);
  // The bus has not been drained since the test began, so this count covers both changes to
  // PLAYING.
  EXPECT_EQ (nc.size (), 1u);
  Unref (nc);

  /* READY and back starts running time from 0 again */
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  manual_clock_set (clock, 30 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (BaseTime (), 30 * KRV_SECOND);
}

TEST_F (PipelineTest, ApplicationManagedBaseTimeIsLeftAlone)
{
  KrvClock *clock = manual_clock_new ("manual", 10 * KRV_SECOND);
  krvtest::Ref<KrvClock> hold_clock (clock);
  krv_pipeline_use_clock (pipeline (), clock);
  // KRV_CLOCK_TIME_NONE switches off the pipeline's own base time handling. It has to be in place
  // before PLAYING, or the 42 set below would be replaced by the clock's 10 s.
  krv_pipeline_set_new_stream_time (pipeline (), KRV_CLOCK_TIME_NONE);
  krv_element_set_base_time (pipeline_, 42);

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (BaseTime (), 42u);
  manual_clock_set (clock, 20 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  // Pausing must not store a running time either, or the next PLAYING would compute a base time
  // again and overwrite 42.
  EXPECT_EQ (krv_pipeline_get_last_stream_time (pipeline ()), KRV_CLOCK_TIME_NONE);
  manual_clock_set (clock, 25 * KRV_SECOND);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (BaseTime (), 42u);
  /* still the pipeline's clock, though */
  EXPECT_EQ (KRV_ELEMENT_CLOCK (pipeline_), clock);
}

TEST_F (PipelineTest, FixedNullClockRunsWithoutAClock)
{
  KrvElement *child = clock_element_new ("child", FALSE);
  Add (child);
  krv_pipeline_use_clock (pipeline (), NULL);

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (krv_element_get_clock (pipeline_), nullptr);
  EXPECT_EQ (krv_element_get_clock (child), nullptr);
  // Without a clock there is no time to compute from, so the base time keeps its initial 0, also
  // after the pause and second start below.
  EXPECT_EQ (BaseTime (), 0u);
  std::vector<KrvMessage *> nc = Drain (KRV_MESSAGE_NEW_CLOCK);
  EXPECT_TRUE (nc.empty ());
  Unref (nc);

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (BaseTime (), 0u);
}

TEST_F (PipelineTest, RefusedClockFailsWithAnErrorEveryTime)
{
  // No child provides a clock, so the system clock is selected, and this element turns it down.
  Add (clock_element_new ("picky", TRUE));

  // The second round starts from the PAUSED state left by the first, and shows that a retry fails
  // and reports again instead of passing quietly.
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE (attempt);
    EXPECT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
    std::vector<KrvMessage *> errors = Drain (KRV_MESSAGE_ERROR);
    ASSERT_EQ (errors.size (), 1u);
    GError *error = NULL;
    gchar *debug = NULL;
    // The error and debug string come back as the caller's property and are freed separately from
    // the message.
    krv_message_parse_error (errors[0], &error, &debug);
    EXPECT_EQ (KRV_MESSAGE_SRC (errors[0]), KRV_OBJECT (pipeline_));
    EXPECT_TRUE (g_error_matches (error, KRV_CORE_ERROR, KRV_CORE_ERROR_CLOCK));
    EXPECT_STREQ (error->message, "Selected clock cannot be used in pipeline.");
    EXPECT_NE (strstr (debug, "Pipeline cannot operate with selected clock"), nullptr);
    g_error_free (error);
    g_free (debug);
    Unref (errors);

    KrvState state = KRV_STATE_VOID_PENDING;
    // A timeout of 0 reads the state without waiting. The clock is handed out on the way from
    // PAUSED to PLAYING, so the pipeline stays in PAUSED.
    krv_element_get_state (pipeline_, &state, NULL, 0);
    EXPECT_EQ (state, KRV_STATE_PAUSED);
  }
}

TEST_F (PipelineTest, LosingTheClockProviderBringsANewClockAtNextPlay)
{
  KrvClock *clock = manual_clock_new ("childclock", 10 * KRV_SECOND);
  krvtest::Ref<KrvClock> hold_clock (clock);
  KrvElement *provider = provider_new ("provider", clock);
  krvtest::Ref<KrvElement> hold_provider (provider);
  KrvElement *other = clock_element_new ("other", FALSE);
  Add (provider);
  Add (other);
  KrvClock *system = krv_system_clock_obtain ();
  krvtest::Ref<KrvClock> hold_system (system);

  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  // Besides checking the first announcement, this empties the bus so that the later count of new
  // clocks starts from zero.
  std::vector<KrvMessage *> msgs = Drain (KRV_MESSAGE_NEW_CLOCK);
  ASSERT_EQ (msgs.size (), 1u);
  Unref (msgs);

  // Removal drops the bin's reference, so one is taken first to keep the provider valid for the
  // state change that follows.
  krv_object_ref (provider);
  ASSERT_TRUE (krv_bin_remove (KRV_BIN (pipeline_), provider));
  // Once out of the bin, the provider no longer follows the pipeline's state, so the test brings
  // it down to NULL itself before letting go of it.
  krv_element_set_state (provider, KRV_STATE_NULL);
  hold_provider.reset ();

  msgs = Drain (KRV_MESSAGE_CLOCK_LOST);
  ASSERT_EQ (msgs.size (), 1u);
  KrvClock *lost = NULL;
  krv_message_parse_clock_lost (msgs[0], &lost);
  EXPECT_EQ (lost, clock);
  Unref (msgs);

  // The replacement is selected during this change. With the provider gone, the choice falls to
  // the system clock.
  ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  msgs = Drain (KRV_MESSAGE_NEW_CLOCK);
  ASSERT_EQ (msgs.size (), 1u);
  KrvClock *announced = NULL;
  krv_message_parse_new_clock (msgs[0], &announced);
  EXPECT_EQ (announced, system);
  Unref (msgs);
  EXPECT_EQ (KRV_ELEMENT_CLOCK (other), system);

}

TEST_F (PipelineTest, ChildAskingForNewBaseTimeRestartsRunningTime)
{
  KrvClock *clock = manual_clock_new ("manual", 10 * KRV_SECOND);
  krvtest::Ref<KrvClock> hold_clock (clock);
  krv_pipeline_use_clock (pipeline (), clock);
  KrvElement *child = clock_element_new ("child", FALSE);
  Add (child);

  /* clocks never run backwards: each round starts later */
  for (gboolean new_base_time : {0, 1}) {
    SCOPED_TRACE (new_base_time);
    // Round one runs from 10 s and round two from 100 s, well past the 20 s at which round one
    // ends.
    KrvClockTime t0 = (new_base_time ? 100 : 10) * KRV_SECOND;
    manual_clock_set (clock, t0);
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
    manual_clock_set (clock, t0 + 3 * KRV_SECOND);
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
    KrvClockTime paused_at = krv_pipeline_get_last_stream_time (pipeline ());
    // A paused time of 0 would make the two rounds look alike, so the checks below would prove
    // nothing. Here it is 3 s in both.
    ASSERT_NE (paused_at, 0u);

    /* the child loses its state and prerolls again */
    krv_element_post_message (child,
                              krv_message_new_async_start (KRV_OBJECT (child), new_base_time));
    // Checked straight after posting, so the reset has to happen while the message is being
    // posted: to 0 if the child asks for a new base time, otherwise the 3 s stay.
    EXPECT_EQ (krv_pipeline_get_last_stream_time (pipeline ()), new_base_time ? 0 : paused_at);
    krv_element_post_message (child, krv_message_new_async_done (KRV_OBJECT (child)));
    // Waits up to five seconds for the pipeline to settle again, because the next state change
    // should start from a finished preroll.
    EXPECT_EQ (krv_element_get_state (pipeline_, NULL, NULL, 5 * KRV_SECOND),
               KRV_STATE_CHANGE_SUCCESS);

    manual_clock_set (clock, t0 + 10 * KRV_SECOND);
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
    // Round one gives 20 s - 3 s = 17 s, carrying on from the pause. Round two gives 110 s - 0 =
    // 110 s, starting afresh.
    EXPECT_EQ (BaseTime (), t0 + 10 * KRV_SECOND - (new_base_time ? 0 : paused_at));
    // Going down to READY clears the running time, so the next round starts from 0.
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  }
}

/* ---- the bus ---- */

TEST_F (PipelineTest, BusIsFlushedAtNullUnlessAutoFlushIsOff)
{
  for (gboolean auto_flush : {1, 0}) {
    SCOPED_TRACE (auto_flush);
    krv_pipeline_set_auto_flush_bus (pipeline (), auto_flush);
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
    // Clears messages left by the change to READY, so that later checks see what this round posts.
    Discard ();

    krv_bus_post (bus_, krv_message_new_application (KRV_OBJECT (pipeline_),
                                                     krv_structure_empty_new ("left-over")));
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
    std::vector<KrvMessage *> left = Drain (KRV_MESSAGE_APPLICATION);
    // With auto-flush on, going to NULL throws the message away; with it off, the application can
    // still read it afterwards.
    EXPECT_EQ (left.size (), auto_flush ? 0u : 1u);
    Unref (left);

    /* a flushing bus drops what is posted; READY takes it out of flushing */
    krv_bus_post (bus_, krv_message_new_application (KRV_OBJECT (pipeline_),
                                                     krv_structure_empty_new ("in-null")));
    // The bus was emptied just above, so anything pending must be the message posted in NULL,
    // which is kept when auto-flush is off.
    EXPECT_EQ (krv_bus_have_pending (bus_), !auto_flush);
    Discard ();
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
    krv_bus_post (bus_, krv_message_new_application (KRV_OBJECT (pipeline_),
                                                     krv_structure_empty_new ("in-ready")));
    left = Drain (KRV_MESSAGE_APPLICATION);
    // The Discard above removed the message posted in NULL, so exactly one here means that the bus
    // accepts messages again in both modes.
    EXPECT_EQ (left.size (), 1u);
    Unref (left);
    // Ends in NULL so that the next round's change to READY is a real transition.
    ASSERT_EQ (krv_element_set_state (pipeline_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  }
}

}  // namespace
