/* Elements: pads, request pads, the state machine, messages, events and queries. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Upper bound for waits that another thread or a settled state should end early. It is 10 seconds
// times the test run's scale factor, so a slow machine gets more room.
const KrvClockTime kLongWait = 10 * KRV_SECOND * krvtest::TimeScale ();

/* ---- an element whose change-state returns what the test says ---- */

struct ScriptedElement {
  // Has to stay the first member: GObject casts an instance pointer straight to its parent type,
  // as scripted_change_state does in the other direction.
  KrvElement element;
  /* per transition code (0..63): the value change_state returns; 0 = chain up */
  gint returns[64];
  // Borrowed pointer to the fixture's calls_ vector. Null turns recording off; the vector has no
  // lock, so a test that changes state from several threads must set this to null first.
  std::vector<int> *calls; /* transitions seen, in order */
  // Zero in a fresh instance, because GObject clears new objects, so clocks are accepted until a
  // test sets it.
  gboolean clock_refused;
};

struct ScriptedElementClass {
  KrvElementClass parent_class;
};

// Marks a table entry as "call the parent class". It has to differ from every result a test
// scripts, the bogus 17 included. A zeroed entry would be returned as a result instead of chaining
// up, which is why scripted_element_init fills the whole table with this value.
constexpr gint kChainUp = -1000;

// Generates scripted_element_get_type and the scripted_element_parent_class pointer that
// scripted_change_state chains to. It expects scripted_element_class_init and
// scripted_element_init under exactly these names.
G_DEFINE_TYPE (ScriptedElement, scripted_element, KRV_TYPE_ELEMENT)

KrvStateChangeReturn
scripted_change_state (KrvElement *element, KrvStateChange transition)
{
  ScriptedElement *self = (ScriptedElement *) element;
  // Recorded before the result is looked up, so a step that goes on to fail still appears in the
  // list.
  if (self->calls)
    self->calls->push_back ((int) transition);
  // A transition is (from << 3) | to, so PAUSED (3) to PLAYING (4) is 28 and PLAYING to PLAYING,
  // the highest pair, is 36. The mask keeps the index inside the 64 entries.
  gint r = self->returns[transition & 63];
  // Chaining up lets the base class do its own work for the step. A scripted value replaces that
  // work completely, since the parent handler is then not called.
  if (r == kChainUp)
    return KRV_ELEMENT_CLASS (scripted_element_parent_class)->change_state (element, transition);
  // The cast also lets through numbers that are no member of the enum;
  // UnknownChangeStateResultIsAFailure depends on that.
  return (KrvStateChangeReturn) r;
}

// Only votes on the clock and does not chain up. After TRUE the element still has the clock and
// after FALSE it has none, as ClockAndTimes checks.
gboolean
scripted_set_clock (KrvElement *element, KrvClock *)
{
  return !((ScriptedElement *) element)->clock_refused;
}

void
scripted_element_class_init (ScriptedElementClass *klass)
{
  // Installing the handlers in the class, not the instance, means types derived from this one
  // inherit them; the Derived type below is used to check that.
  KRV_ELEMENT_CLASS (klass)->change_state = scripted_change_state;
  KRV_ELEMENT_CLASS (klass)->set_clock = scripted_set_clock;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Scripted", "Test",
                                        "Returns what it is told", "Korvid tests");
  // This only describes a pad. The instance init creates none, so a new scripted element starts
  // without pads and the pad tests can count from zero.
  KrvPadTemplate *templ = krv_pad_template_new ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS,
                                                krv_caps_new_any ());
  krv_element_class_add_pad_template (KRV_ELEMENT_CLASS (klass), templ);
  // Gives back the creator's reference. The class holds its own, as the template can still be
  // looked up by name afterwards.
  krv_object_unref (templ);
}

// Makes a new element behave like a plain base element until a test overwrites single entries of
// the table.
void
scripted_element_init (ScriptedElement *self)
{
  for (gint &r : self->returns)
    r = kChainUp;
}

/* ---- helpers ---- */

using StateTriple = std::tuple<int, int, int>;

// Each test gets its own bus and its own transition list. Elements made by the helpers report on
// that bus, and StateChanges drains it, so a test can compare the calls made with the messages
// posted.
class ElementTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    bus_ = krv_bus_new ();
  }
  void TearDown () override
  {
    // The bus is flushed and released before the base fixture is torn down, the reverse of SetUp.
    // Tests must have dropped their elements by then or at least stopped using them, as they post
    // on this bus.
    krv_bus_set_flushing (bus_, TRUE);
    krv_object_unref (bus_);
    krvtest::Test::TearDown ();
  }

  /* A scripted element on the fixture's bus; the test owns the reference. */
  ScriptedElement *NewScripted (const char *name = "scripted")
  {
    ScriptedElement *e =
        (ScriptedElement *) krvtest_element_new (scripted_element_get_type (), name);
    // Turns the floating reference of a new object into an ordinary one that belongs to the test,
    // to be given back through Drop.
    krv_object_ref_sink (e);
    // With two scripted elements in one test, both write to the same list, so their transitions
    // are interleaved.
    e->calls = &calls_;
    krv_element_set_bus (KRV_ELEMENT (e), bus_);
    return e;
  }
  // The same ownership and bus setup for any other element type, but without recording
  // transitions.
  KrvElement *NewOwned (GType type, const char *name)
  {
    KrvElement *e = krvtest_element_new (type, name);
    krv_object_ref_sink (e);
    krv_element_set_bus (e, bus_);
    return e;
  }
  // Goes to NULL before the last unref because disposing an element in a higher state logs a
  // critical. An entry that makes a downward step fail must therefore be reset to kChainUp before
  // this is called.
  void Drop (gpointer element)
  {
    krv_element_set_state (KRV_ELEMENT (element), KRV_STATE_NULL);
    krv_object_unref (element);
  }

  /* Pops every queued message; state-changed ones are returned as triples. */
  std::vector<StateTriple> StateChanges (std::vector<KrvMessageType> *others = nullptr)
  {
    std::vector<StateTriple> result;
    // Stops as soon as the queue is empty and does not wait for more. If another thread posts,
    // join it first, or its last messages may be missed. Some tests call this just to empty the
    // queue and ignore the result.
    while (KrvMessage *m = krv_bus_pop (bus_)) {
      if (KRV_MESSAGE_TYPE (m) == KRV_MESSAGE_STATE_CHANGED) {
        KrvState o, n, p;
        krv_message_parse_state_changed (m, &o, &n, &p);
        // The order is old, new, pending. {1, 2, 4} reads as NULL to READY on the way to PLAYING,
        // and a pending value of 0 means that the target is reached.
        result.emplace_back (o, n, p);
      } else if (others) {
        others->push_back (KRV_MESSAGE_TYPE (m));
      }
      krv_message_unref (m);
    }
    return result;
  }

  KrvBus *bus_ = nullptr;
  // Filled through ScriptedElement::calls. Tests clear it between steps so that a comparison
  // covers just the latest request.
  std::vector<int> calls_;
};

// Reads the three values one after another, so the result is meaningful only while no other thread
// is changing the element.
void
ExpectState (KrvElement *e, KrvState current, KrvState pending, KrvStateChangeReturn last)
{
  EXPECT_EQ (KRV_STATE (e), current);
  EXPECT_EQ (KRV_STATE_PENDING (e), pending);
  EXPECT_EQ (KRV_STATE_RETURN (e), last);
}

/* ---- names and enumerations ---- */

TEST (ElementNames, StatesReturnsAndNicks)
{
  // The last row, 7, is not a named state and checks the fallback text, which has to include the
  // number.
  struct {
    KrvState state;
    const char *name;
  } states[] = {{KRV_STATE_VOID_PENDING, "VOID_PENDING"}, {KRV_STATE_NULL, "NULL"},
                {KRV_STATE_READY, "READY"},               {KRV_STATE_PAUSED, "PAUSED"},
                {KRV_STATE_PLAYING, "PLAYING"},           {(KrvState) 7, "UNKNOWN!(7)"}};
  for (auto &c : states)
    EXPECT_STREQ (krv_element_state_get_name (c.state), c.name);

  struct {
    KrvStateChangeReturn ret;
    const char *name;
  } rets[] = {{KRV_STATE_CHANGE_FAILURE, "FAILURE"},
              {KRV_STATE_CHANGE_SUCCESS, "SUCCESS"},
              {KRV_STATE_CHANGE_ASYNC, "ASYNC"},
              {KRV_STATE_CHANGE_NO_PREROLL, "NO PREROLL"}};
  for (auto &c : rets)
    EXPECT_STREQ (krv_element_state_change_return_get_name (c.ret), c.name);

  // The transition values follow (from << 3) | to: 10 is 1 to 2, 35 is 4 to 3 and 17 is 2 to 1.
  struct {
    GType type;
    int value;
    const char *nick;
  } nicks[] = {
      {KRV_TYPE_STATE, 0, "void-pending"},
      {KRV_TYPE_STATE, 4, "playing"},
      {KRV_TYPE_STATE_CHANGE_RETURN, 3, "no-preroll"},
      {KRV_TYPE_STATE_CHANGE, 10, "null-to-ready"},
      {KRV_TYPE_STATE_CHANGE, 35, "playing-to-paused"},
      {KRV_TYPE_STATE_CHANGE, 17, "ready-to-null"},
  };
  for (auto &c : nicks) {
    // The value table belongs to the class, so the class reference has to be held until the nick
    // has been compared.
    GEnumClass *klass = (GEnumClass *) g_type_class_ref (c.type);
    GEnumValue *v = g_enum_get_value (klass, c.value);
    ASSERT_NE (v, nullptr) << c.nick;
    EXPECT_STREQ (v->value_nick, c.nick);
    g_type_class_unref (klass);
  }
  GFlagsClass *flags = (GFlagsClass *) g_type_class_ref (KRV_TYPE_ELEMENT_FLAGS);
  // The lookup returns the first flag whose bits are contained in the argument, so each call
  // passes a single bit: 16 is 1 << 4, 128 is 1 << 7 and 1048576 is 1 << 20.
  EXPECT_STREQ (g_flags_get_first_value (flags, 16)->value_nick, "locked-state");
  EXPECT_STREQ (g_flags_get_first_value (flags, 128)->value_nick, "is-source");
  EXPECT_STREQ (g_flags_get_first_value (flags, 1048576)->value_nick, "flag-last");
  g_type_class_unref (flags);
}

/* ---- the state machine ---- */

TEST_F (ElementTest, PlayingFromNullStepsThroughEveryState)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);

  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  // One call per neighbouring pair: 1 to 2 is 10, 2 to 3 is 19, 3 to 4 is 28. The element never
  // jumps from NULL to PLAYING in a single call.
  EXPECT_EQ (calls_, (std::vector<int>{10, 19, 28}));
  ExpectState (el, KRV_STATE_PLAYING, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (KRV_STATE_NEXT (el), KRV_STATE_VOID_PENDING);
  // The third value stays at the final target 4 while steps remain and drops to 0 with the step
  // that arrives there.
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{1, 2, 4}, {2, 3, 4}, {3, 4, 0}}));

  calls_.clear ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  // The same path downwards: 4 to 3 is 35, 3 to 2 is 26, 2 to 1 is 17.
  EXPECT_EQ (calls_, (std::vector<int>{35, 26, 17}));
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{4, 3, 1}, {3, 2, 1}, {2, 1, 0}}));

  /* the state it is already in: one call with equal halves, no message */
  calls_.clear ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (calls_, (std::vector<int>{(1 << 3) | 1}));
  EXPECT_TRUE (StateChanges ().empty ());

  KrvState state, pending;
  // A timeout of 0 only polls. Nothing is pending here, so the stored result comes back together
  // with the current state.
  EXPECT_EQ (krv_element_get_state (el, &state, &pending, 0), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_NULL);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  Drop (e);
}

TEST_F (ElementTest, AsyncUpwardChangeCompletesWithContinueState)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  // The parent handler is skipped for this step and ASYNC returned, so the step stays open until
  // somebody calls krv_element_continue_state.
  e->returns[KRV_STATE_CHANGE_READY_TO_PAUSED] = KRV_STATE_CHANGE_ASYNC;

  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);
  // NULL to READY was chained up and committed, while READY to PAUSED is still open. Current is
  // therefore READY, and PAUSED is both next and pending.
  ExpectState (el, KRV_STATE_READY, KRV_STATE_PAUSED, KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (KRV_STATE_NEXT (el), KRV_STATE_PAUSED);

  KrvState state, pending;
  EXPECT_EQ (krv_element_get_state (el, &state, &pending, 0), KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, KRV_STATE_READY);
  EXPECT_EQ (pending, KRV_STATE_PAUSED);
  /* below a microsecond counts as no wait at all */
  EXPECT_EQ (krv_element_get_state (el, NULL, NULL, 999), KRV_STATE_CHANGE_ASYNC);

  /* busy: the same or a higher target does not call change-state again */
  calls_.clear ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);
  // Raising the target during an open step only moves pending to PLAYING. The step to PAUSED
  // remains the one being waited for.
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PLAYING), KRV_STATE_CHANGE_ASYNC);
  EXPECT_TRUE (calls_.empty ());
  EXPECT_EQ (KRV_STATE_PENDING (el), KRV_STATE_PLAYING);
  // Only NULL to READY has been reported. The open step posts its message when it is committed.
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{1, 2, 3}}));

  /* a waiter is woken by the commit, which runs on to PLAYING on the committing thread */
  std::thread committer ([el] {
    // The pause makes it likely that the main thread is already waiting. If the commit comes
    // first, get-state simply finds the finished change, so the expected values do not depend on
    // the timing.
    g_usleep (20 * 1000);
    krv_element_continue_state (el, KRV_STATE_CHANGE_SUCCESS);
  });
  EXPECT_EQ (krv_element_get_state (el, &state, &pending, kLongWait), KRV_STATE_CHANGE_SUCCESS);
  // Has to come before calls_ and the bus are read, because the committing thread appends to both
  // while it runs on to PLAYING.
  committer.join ();
  EXPECT_EQ (state, KRV_STATE_PLAYING);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  // READY to PAUSED was called before the list was cleared, and committing it does not call
  // change-state again. Only 3 to 4, which is 28, is new.
  EXPECT_EQ (calls_, (std::vector<int>{28}));
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{2, 3, 4}, {3, 4, 0}}));
  Drop (e);
}

TEST_F (ElementTest, AsyncChangeIsReversedFromItsNextState)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  e->returns[KRV_STATE_CHANGE_READY_TO_PAUSED] = KRV_STATE_CHANGE_ASYNC;

  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);
  // Empties the queue, so that the later comparison sees just what the reversal posts.
  StateChanges ();
  calls_.clear ();

  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  // Current is still READY, yet the call is PAUSED to READY (26) and not READY to READY (18). The
  // element may already have begun work for PAUSED, and the undo step has to start from there.
  EXPECT_EQ (calls_, (std::vector<int>{KRV_STATE_CHANGE_PAUSED_TO_READY}));
  ExpectState (el, KRV_STATE_READY, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);
  /* the aborted async step is still reported, from READY to READY */
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{2, 2, 0}}));
  Drop (e);
}

TEST_F (ElementTest, AsyncDownwardChangeIsCommittedAtOnce)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  e->returns[KRV_STATE_CHANGE_PAUSED_TO_READY] = KRV_STATE_CHANGE_ASYNC;
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);

  // Reports SUCCESS although the handler returned ASYNC. Going down there is nothing to wait for,
  // so no step is left open and no continue-state call is needed.
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  ExpectState (el, KRV_STATE_READY, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);
  Drop (e);
}

TEST_F (ElementTest, NoPrerollAndFailureResults)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);

  e->returns[KRV_STATE_CHANGE_READY_TO_PAUSED] = KRV_STATE_CHANGE_NO_PREROLL;
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_NO_PREROLL);
  // NO_PREROLL commits the state just as SUCCESS does; the difference lies only in the result that
  // is stored and returned later.
  ExpectState (el, KRV_STATE_PAUSED, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_NO_PREROLL);
  // Despite the long timeout this returns immediately, as no change is pending. The same holds for
  // the wait after the failure further down.
  EXPECT_EQ (krv_element_get_state (el, NULL, NULL, kLongWait), KRV_STATE_CHANGE_NO_PREROLL);
  /* asking for PAUSED again reports the stored NO_PREROLL */
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_NO_PREROLL);

  /* a failure aborts: pending and next stay until the next set-state */
  e->returns[KRV_STATE_CHANGE_PAUSED_TO_PLAYING] = KRV_STATE_CHANGE_FAILURE;
  // Clears the queue so that the emptiness check below proves that the failed step posted no state
  // change.
  StateChanges ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  ExpectState (el, KRV_STATE_PAUSED, KRV_STATE_PLAYING, KRV_STATE_CHANGE_FAILURE);
  EXPECT_EQ (KRV_STATE_NEXT (el), KRV_STATE_PLAYING);
  EXPECT_EQ (krv_element_get_state (el, NULL, NULL, kLongWait), KRV_STATE_CHANGE_FAILURE);
  EXPECT_TRUE (StateChanges ().empty ());

  /* the next request starts cleanly from the current state */
  e->returns[KRV_STATE_CHANGE_PAUSED_TO_PLAYING] = kChainUp;
  calls_.clear ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  // The request starts from PAUSED, the last committed state, so a single step is enough even
  // though the previous attempt left pending and next set.
  EXPECT_EQ (calls_, (std::vector<int>{28}));
  ExpectState (el, KRV_STATE_PLAYING, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);

  /* a failing multi-step change stops at the failing step */
  e->returns[KRV_STATE_CHANGE_PAUSED_TO_READY] = KRV_STATE_CHANGE_FAILURE;
  calls_.clear ();
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_NULL), KRV_STATE_CHANGE_FAILURE);
  // The failing 26 is recorded because it was called. The following 17, READY to NULL, is never
  // tried.
  EXPECT_EQ (calls_, (std::vector<int>{35, 26}));
  // The step from PLAYING to PAUSED was committed before the failure and is not rolled back.
  EXPECT_EQ (KRV_STATE (el), KRV_STATE_PAUSED);
  // Drop has to pass through PAUSED to READY again, and with the failure left in place the element
  // could not reach NULL.
  e->returns[KRV_STATE_CHANGE_PAUSED_TO_READY] = kChainUp;
  Drop (e);
}

TEST_F (ElementTest, UnknownChangeStateResultIsAFailure)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  // Here 17 is a made-up return value outside the enum, unrelated to the transition code 17 used
  // elsewhere.
  e->returns[KRV_STATE_CHANGE_NULL_TO_READY] = 17;

  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_READY), KRV_STATE_CHANGE_FAILURE);
  ExpectCritical ("scripted: unknown return value 17 from a state change function");
  EXPECT_EQ (KRV_STATE_RETURN (el), KRV_STATE_CHANGE_FAILURE);
  EXPECT_EQ (KRV_STATE (el), KRV_STATE_NULL);
  e->returns[KRV_STATE_CHANGE_NULL_TO_READY] = kChainUp;
  Drop (e);
}

TEST_F (ElementTest, GetStateWaitIsBounded)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  e->returns[KRV_STATE_CHANGE_READY_TO_PAUSED] = KRV_STATE_CHANGE_ASYNC;
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);

  KrvState state, pending;
  // Nobody commits the step, so the 30 ms run out. The result is ASYNC, not a failure, and both
  // state outputs are still filled in.
  EXPECT_EQ (krv_element_get_state (el, &state, &pending, 30 * KRV_MSECOND),
             KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, KRV_STATE_READY);
  EXPECT_EQ (pending, KRV_STATE_PAUSED);

  /* an abort wakes the waiter with FAILURE */
  std::thread aborter ([el] {
    // As with a commit, the pause only makes it likely that the waiter is asleep; an abort that
    // comes first also yields FAILURE.
    g_usleep (20 * 1000);
    krv_element_abort_state (el);
  });
  EXPECT_EQ (krv_element_get_state (el, &state, &pending, kLongWait), KRV_STATE_CHANGE_FAILURE);
  aborter.join ();
  EXPECT_EQ (state, KRV_STATE_READY);
  // An abort leaves the pending state as it was, just like a failing change-state call.
  EXPECT_EQ (pending, KRV_STATE_PAUSED);
  Drop (e);
}

/* Signals once the get-state wait is about to start: the waiter logs it while
 * holding the object lock, which it releases only inside the wait. */
struct WaitWatch {
  // Written by the waiting thread inside the log call and polled by the test thread, hence atomic.
  std::atomic<bool> waiting{false};
  static void Log (KrvDebugCategory *, KrvDebugLevel, const gchar *, const gchar *, gint,
                   GObject *, KrvDebugMessage *message, gpointer data)
  {
    // Compares the whole text of the log line. If that wording is changed in the library, the flag
    // is never set and the test that polls it fails.
    if (strcmp (krv_debug_message_get (message), "waiting for element to commit state") == 0)
      static_cast<WaitWatch *> (data)->waiting = true;
  }
};

TEST_F (ElementTest, GetStateInterruptedByNewTarget)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  e->returns[KRV_STATE_CHANGE_READY_TO_PAUSED] = KRV_STATE_CHANGE_ASYNC;
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_ASYNC);

  WaitWatch watch;
  // The log function and the threshold must both be in place before the waiter starts, otherwise
  // its one log line is missed.
  krv_debug_add_log_function (WaitWatch::Log, &watch);
  krv_debug_set_threshold_for_name ("KRV_STATES", KRV_LEVEL_INFO);

  // The starting values differ from the expected ones (SUCCESS against FAILURE, NULL against
  // VOID_PENDING), so the checks at the end show that the interrupted call really wrote its
  // outputs.
  KrvState state = KRV_STATE_NULL, pending = KRV_STATE_NULL;
  KrvStateChangeReturn result = KRV_STATE_CHANGE_SUCCESS;
  std::thread waiter ([&] { result = krv_element_get_state (el, &state, &pending, kLongWait); });
  // When the flag is seen, the waiter still holds the object lock or is already inside the wait.
  // The new target below therefore cannot get in before the wait has begun, and no sleep is
  // needed.
  ASSERT_TRUE (krvtest::Eventually ([&] { return watch.waiting.load (); }));

  /* a new target (READY) interrupts the wait */
  EXPECT_EQ (krv_element_set_state (el, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  // The waiter writes result, state and pending by reference, so they may be read only after this
  // join.
  waiter.join ();
  krv_debug_unset_threshold_for_name ("KRV_STATES");
  // The registration holds the address of a local variable and has to go before that variable
  // does.
  krv_debug_remove_log_function_by_data (&watch);

  EXPECT_EQ (result, KRV_STATE_CHANGE_FAILURE);
  // An interrupted wait has no state to report, so both outputs are VOID_PENDING and not READY,
  // the new target.
  EXPECT_EQ (state, KRV_STATE_VOID_PENDING);
  EXPECT_EQ (pending, KRV_STATE_VOID_PENDING);
  Drop (e);
}

TEST_F (ElementTest, LostStateFallsBackToPaused)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  // A value other than zero, so that the reset checked below can be seen.
  krv_element_set_start_time (el, 5 * KRV_SECOND);
  StateChanges ();

  krv_element_lost_state (el);
  // Current, next and pending are all PAUSED while the result is ASYNC: the element has to arrive
  // in PAUSED again before it counts as settled.
  ExpectState (el, KRV_STATE_PAUSED, KRV_STATE_PAUSED, KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (KRV_STATE_NEXT (el), KRV_STATE_PAUSED);
  EXPECT_EQ (krv_element_get_start_time (el), 0u);

  KrvMessage *m = krv_bus_pop (bus_);
  ASSERT_NE (m, nullptr);
  ASSERT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_STATE_CHANGED);
  KrvState o, n, p;
  krv_message_parse_state_changed (m, &o, &n, &p);
  // PAUSED to PAUSED with PAUSED pending. This message comes first and the async-start after it,
  // and the test fixes that order.
  EXPECT_EQ (StateTriple (o, n, p), StateTriple (3, 3, 3));
  krv_message_unref (m);
  m = krv_bus_pop (bus_);
  ASSERT_NE (m, nullptr);
  ASSERT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_ASYNC_START);
  gboolean new_base_time = FALSE;
  krv_message_parse_async_start (m, &new_base_time);
  // krv_element_lost_state asks for a new base time, whereas the _full variant below is passed
  // FALSE.
  EXPECT_TRUE (new_base_time);
  krv_message_unref (m);

  /* while a state is pending only the async-start goes out */
  krv_element_lost_state_full (el, FALSE);
  std::vector<KrvMessageType> others;
  EXPECT_TRUE (StateChanges (&others).empty ());
  EXPECT_EQ (others, (std::vector<KrvMessageType>{KRV_MESSAGE_ASYNC_START}));

  /* the lost state is regained by committing */
  EXPECT_EQ (krv_element_continue_state (el, KRV_STATE_CHANGE_SUCCESS),
             KRV_STATE_CHANGE_SUCCESS);
  // The element stops in PAUSED because that was the pending target; the earlier PLAYING is not
  // restored by the commit.
  ExpectState (el, KRV_STATE_PAUSED, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (StateChanges (), (std::vector<StateTriple>{{3, 3, 0}}));
  Drop (e);
}

TEST_F (ElementTest, SyncStateWithParentAndLockedState)
{
  // The parent is a plain element and not a container, so its state changes do not carry the child
  // along. The child moves only when sync is called.
  ScriptedElement *parent = NewScripted ("parent");
  ScriptedElement *child = NewScripted ("child");

  // Without a parent there is no state to follow, so the call returns FALSE.
  EXPECT_FALSE (krv_element_sync_state_with_parent (KRV_ELEMENT (child)));

  ASSERT_TRUE (krv_object_set_parent (KRV_OBJECT (child), KRV_OBJECT (parent)));
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (parent), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (krv_element_sync_state_with_parent (KRV_ELEMENT (child)));
  EXPECT_EQ (KRV_STATE (child), KRV_STATE_PAUSED);

  /* a pending parent state wins over its current one */
  parent->returns[KRV_STATE_CHANGE_PAUSED_TO_PLAYING] = KRV_STATE_CHANGE_ASYNC;
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (parent), KRV_STATE_PLAYING),
             KRV_STATE_CHANGE_ASYNC);
  // The parent's current state is PAUSED, but its pending state is PLAYING, and the child goes to
  // PLAYING.
  EXPECT_TRUE (krv_element_sync_state_with_parent (KRV_ELEMENT (child)));
  EXPECT_EQ (KRV_STATE (child), KRV_STATE_PLAYING);

  child->returns[KRV_STATE_CHANGE_PLAYING_TO_PAUSED] = KRV_STATE_CHANGE_FAILURE;
  // Completes the parent's open step, so that its next request starts from a settled PLAYING
  // state.
  krv_element_continue_state (KRV_ELEMENT (parent), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (parent), KRV_STATE_PAUSED),
             KRV_STATE_CHANGE_SUCCESS);
  // The child is still in PLAYING and needs the step that was scripted to fail. The call passes
  // that failure on as FALSE.
  EXPECT_FALSE (krv_element_sync_state_with_parent (KRV_ELEMENT (child)));
  // Without this reset the child could not get down to NULL for its cleanup.
  child->returns[KRV_STATE_CHANGE_PLAYING_TO_PAUSED] = kChainUp;

  EXPECT_FALSE (krv_element_is_locked_state (KRV_ELEMENT (child)));
  // The return value tells whether the flag changed, not what it is now: setting TRUE a second
  // time gives FALSE.
  EXPECT_TRUE (krv_element_set_locked_state (KRV_ELEMENT (child), TRUE));
  EXPECT_FALSE (krv_element_set_locked_state (KRV_ELEMENT (child), TRUE));
  EXPECT_TRUE (krv_element_is_locked_state (KRV_ELEMENT (child)));
  EXPECT_TRUE (krv_element_set_locked_state (KRV_ELEMENT (child), FALSE));
  EXPECT_FALSE (krv_element_set_locked_state (KRV_ELEMENT (child), FALSE));

  krv_element_set_state (KRV_ELEMENT (child), KRV_STATE_NULL);
  // Releases the reference that the parent took in set_parent. The unref that follows gives back
  // the test's own, so both are needed.
  krv_object_unparent (KRV_OBJECT (child));
  krv_object_unref (child);
  Drop (parent);
}

TEST_F (ElementTest, DisposingARunningElementIsRefused)
{
  /* no pads, so nothing is left behind when the refused element is finalised */
  ScriptedElement *e = NewScripted ("running");
  // With no bus, no state-changed message is queued, so the unref below is meant to be the last
  // one.
  krv_element_set_bus (KRV_ELEMENT (e), NULL);
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (e), KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  // Locking has no influence on the refusal here; it makes the text contain "(locked)", which the
  // check below compares.
  ASSERT_TRUE (krv_element_set_locked_state (KRV_ELEMENT (e), TRUE));
  // A bare unref in place of Drop, which would first bring the element to NULL and so avoid the
  // case under test.
  krv_object_unref (e);
  ExpectCritical ("Trying to dispose element running, but it is in READY (locked) instead of "
                  "the NULL state.");
}

TEST_F (ElementTest, ConcurrentStateChangesStayConsistent)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  // The recording vector is not protected, and four threads would append to it at the same time.
  e->calls = nullptr;

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([el, t] {
      // A fixed seed per thread repeats the same targets in each run; the interleaving of the
      // threads still varies.
      GRand *rand = g_rand_new_with_seed ((guint32) t);
      for (int i = 0; i < 300; i++) {
        // The upper bound is exclusive, so the + 1 makes PLAYING a possible target. The range is 1
        // to 4 and leaves out VOID_PENDING.
        KrvState target = (KrvState) g_rand_int_range (rand, KRV_STATE_NULL, KRV_STATE_PLAYING + 1);
        // Every table entry chains up, so no request should fail or stay open, however the four
        // threads interleave.
        EXPECT_EQ (krv_element_set_state (el, target), KRV_STATE_CHANGE_SUCCESS);
      }
      g_rand_free (rand);
    });
  /* readers and pad churn meanwhile */
  threads.emplace_back ([el, &stop] {
    while (!stop) {
      KrvState state, pending;
      EXPECT_NE (krv_element_get_state (el, &state, &pending, 0), KRV_STATE_CHANGE_FAILURE);
      EXPECT_GE (state, KRV_STATE_NULL);
      EXPECT_LE (state, KRV_STATE_PLAYING);
    }
  });
  threads.emplace_back ([el, &stop] {
    for (int i = 0; !stop; i++) {
      // Cycles through p0 to p7. A pad found under the name is removed and a missing one is added,
      // so the list keeps growing and shrinking. Only this thread touches the pads, so nobody else
      // can remove a pad between lookup and removal.
      gchar *name = g_strdup_printf ("p%d", i % 8);
      KrvPad *pad = krv_element_get_static_pad (el, name);
      if (pad) {
        EXPECT_TRUE (krv_element_remove_pad (el, pad));
        // Gives back the reference from the lookup; the one held by the element goes with the
        // removal.
        krv_object_unref (pad);
      } else {
        /* active first, as a pad added to a running element must be */
        KrvPad *fresh = krv_pad_new (name, KRV_PAD_SINK);
        EXPECT_TRUE (krv_pad_set_active (fresh, TRUE));
        EXPECT_TRUE (krv_element_add_pad (el, fresh));
      }
      g_free (name);
    }
  });
  threads.emplace_back ([el, &stop] {
    while (!stop) {
      KrvIterator *it = krv_element_iterate_pads (el);
      gpointer item;
      for (;;) {
        KrvIteratorResult r = krv_iterator_next (it, &item);
        if (r == KRV_ITERATOR_OK) {
          EXPECT_TRUE (KRV_IS_PAD (item));
          // The iterator hands out a reference with each item, which keeps the pad valid even if
          // the other thread has just removed it.
          krv_object_unref (item);
        } else if (r == KRV_ITERATOR_RESYNC) {
          // A resync is an expected outcome here, because the pad list changes during the walk.
          // The iteration then starts over.
          krv_iterator_resync (it);
        } else {
          EXPECT_EQ (r, KRV_ITERATOR_DONE);
          break;
        }
      }
      krv_iterator_free (it);
    }
  });
  // The first four threads end by themselves after 300 rounds each. The other three run until stop
  // is set, so setting it only after these joins keeps them busy during all state changes.
  for (int t = 0; t < 4; t++)
    threads[t].join ();
  stop = true;
  for (size_t t = 4; t < threads.size (); t++)
    threads[t].join ();

  // Brings the element to a known end state, whatever target the last thread asked for, and gives
  // the message chain a fixed last value.
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  ExpectState (el, KRV_STATE_NULL, KRV_STATE_VOID_PENDING, KRV_STATE_CHANGE_SUCCESS);

  /* the messages tell one unbroken story, one step at a time */
  int current = KRV_STATE_NULL;
  for (auto &[o, n, p] : StateChanges ()) {
    // Each message has to start where the one before it ended. A lost, doubled or reordered
    // message breaks the chain. Requests for the current state post nothing and so leave no gap.
    EXPECT_EQ (o, current);
    EXPECT_EQ (std::abs (n - o), 1);
    current = n;
  }
  EXPECT_EQ (current, KRV_STATE_NULL);
  Drop (e);
}

/* ---- pads ---- */

struct PadSignals {
  // Names are copied instead of keeping pad pointers, so they can still be compared after a pad is
  // gone.
  std::vector<std::string> added, removed;
  int no_more = 0;
  static void Added (KrvElement *, KrvPad *pad, gpointer data)
  {
    static_cast<PadSignals *> (data)->added.push_back (KRV_PAD_NAME (pad));
  }
  static void Removed (KrvElement *, KrvPad *pad, gpointer data)
  {
    static_cast<PadSignals *> (data)->removed.push_back (KRV_PAD_NAME (pad));
  }
  static void NoMore (KrvElement *, gpointer data) { static_cast<PadSignals *> (data)->no_more++; }
  // Passes this object's address as the handler data, so it must stay alive until the element is
  // finalised. Disposal still emits pad-removed.
  void Connect (KrvElement *e)
  {
    g_signal_connect (e, "pad-added", G_CALLBACK (Added), this);
    g_signal_connect (e, "pad-removed", G_CALLBACK (Removed), this);
    g_signal_connect (e, "no-more-pads", G_CALLBACK (NoMore), this);
  }
};

// Takes over the iterator and frees it.
std::vector<std::string>
PadNames (KrvIterator *it)
{
  std::vector<std::string> names;
  gpointer item;
  // Ends on any result other than OK, including a resync, so the pad list must not change while
  // this runs.
  while (krv_iterator_next (it, &item) == KRV_ITERATOR_OK) {
    names.push_back (KRV_PAD_NAME (item));
    krv_object_unref (item);
  }
  krv_iterator_free (it);
  return names;
}

TEST_F (ElementTest, AddAndRemovePads)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  PadSignals signals;
  signals.Connect (el);

  KrvPad *src = krv_pad_new ("src", KRV_PAD_SRC);
  KrvPad *sink1 = krv_pad_new ("sink1", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_sink1 (sink1);
  KrvPad *sink2 = krv_pad_new ("sink2", KRV_PAD_SINK);
  // The counter that marks changes of the pad list. It goes up by one for each added pad, and an
  // iterator created earlier answers with a resync once the list has changed.
  guint32 cookie = el->pads_cookie;
  EXPECT_TRUE (krv_element_add_pad (el, src));
  EXPECT_TRUE (krv_element_add_pad (el, sink1));
  EXPECT_TRUE (krv_element_add_pad (el, sink2));
  EXPECT_EQ (el->pads_cookie, cookie + 3);
  EXPECT_EQ (el->numpads, 3);
  EXPECT_EQ (el->numsrcpads, 1);
  EXPECT_EQ (el->numsinkpads, 2);
  EXPECT_EQ (KRV_OBJECT_PARENT (src), KRV_OBJECT (el));
  // Adding a pad sinks its floating reference, so the element becomes the owner and the test does
  // not unref src.
  EXPECT_FALSE (KRV_OBJECT_IS_FLOATING (src));
  EXPECT_EQ (signals.added, (std::vector<std::string>{"src", "sink1", "sink2"}));

  /* newest first */
  EXPECT_EQ (PadNames (krv_element_iterate_pads (el)),
             (std::vector<std::string>{"sink2", "sink1", "src"}));
  EXPECT_EQ (PadNames (krv_element_iterate_sink_pads (el)),
             (std::vector<std::string>{"sink2", "sink1"}));
  EXPECT_EQ (PadNames (krv_element_iterate_src_pads (el)), (std::vector<std::string>{"src"}));

  /* an iterator notices a change under it */
  KrvIterator *it = krv_element_iterate_pads (el);
  krvtest::IteratorRef hold_it (it);
  gpointer item;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  krv_object_unref (item);
  KrvPad *late = krv_pad_new ("late", KRV_PAD_SRC);
  EXPECT_TRUE (krv_element_add_pad (el, late));
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  // Frees the outdated iterator now, not at the end of the test.
  hold_it.reset ();

  KrvPad *found = krv_element_get_static_pad (el, "sink1");
  EXPECT_EQ (found, sink1);
  krv_object_unref (found);
  EXPECT_EQ (krv_element_get_static_pad (el, "nope"), nullptr);
  found = krv_element_get_pad (el, "src");
  EXPECT_EQ (found, src);
  krv_object_unref (found);

  /* removal unparents and signals */
  krv_object_ref (sink1);
  EXPECT_TRUE (krv_element_remove_pad (el, sink1));
  EXPECT_EQ (KRV_OBJECT_PARENT (sink1), nullptr);
  EXPECT_EQ (el->numsinkpads, 1);
  // Four pads had been added, with "late" as the fourth, and one has been removed.
  EXPECT_EQ (el->numpads, 3);
  EXPECT_EQ (signals.removed, (std::vector<std::string>{"sink1"}));
  // The element's reference is gone. What remains is the one taken just before the removal, which
  // hold_sink1 releases below.
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (sink1), 1);

  /* a pad of another element (or of none) is refused */
  EXPECT_FALSE (krv_element_remove_pad (el, sink1));
  // The pad has no parent any more, so the part before the colon is empty.
  ExpectCritical ("Padname '':sink1 does not belong to element scripted when removing");
  hold_sink1.reset ();

  krv_element_no_more_pads (el);
  EXPECT_EQ (signals.no_more, 1);
  Drop (e);
  /* disposal removed the remaining pads */
  EXPECT_EQ (signals.removed.size (), 4u);
}

TEST_F (ElementTest, ConcurrentRemovalOfOnePadRemovesItOnce)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  PadSignals signals;
  signals.Connect (el);

  for (int round = 0; round < 200; round++) {
    KrvPad *pad = krv_pad_new ("p", KRV_PAD_SRC);
    krvtest::Ref<KrvPad> hold_pad (pad);
    // Makes the first reference the test's own, so adding the pad gives the element a second one.
    // The loser of the race can then still use the pointer after the winner has removed the pad.
    krv_object_ref_sink (pad);
    ASSERT_TRUE (krv_element_add_pad (el, pad));
    std::atomic<int> removed{0};
    auto remove = [&] {
      if (krv_element_remove_pad (el, pad))
        removed++;
    };
    std::thread a (remove), b (remove);
    a.join ();
    b.join ();
    // Exactly one of the two calls may report success. The zero counters below show that the pad
    // was not subtracted twice.
    EXPECT_EQ (removed.load (), 1);
    EXPECT_EQ (el->numpads, 0);
    EXPECT_EQ (el->numsrcpads, 0);
    EXPECT_EQ (KRV_OBJECT_PARENT (pad), nullptr);
  }
  EXPECT_EQ (signals.removed.size (), 200u);
  /* the loser either found the pad gone or no longer parented (which it reports) */
  for (auto &entry : krvtest::LogCapture::Take ()) {
    // GLib gives more severe levels smaller values, so this selects warnings, criticals and errors
    // and skips plain messages.
    if (entry.level <= G_LOG_LEVEL_WARNING) {
      EXPECT_NE (entry.message.find ("does not belong to element scripted"), std::string::npos)
          << entry.message;
    }
  }
  Drop (e);
}

TEST_F (ElementTest, RefusedPadsStayAsTheyWere)
{
  ScriptedElement *a = NewScripted ("a");
  ScriptedElement *b = NewScripted ("b");

  ASSERT_TRUE (krv_element_add_pad (KRV_ELEMENT (a), krv_pad_new ("p", KRV_PAD_SRC)));

  KrvPad *clash = krv_pad_new ("p", KRV_PAD_SINK);
  krvtest::Ref<KrvPad> hold_clash (clash);
  // Keeps the pad in the test's hands: a refused add must not use up the reference, and the same
  // pad is added to another element below.
  krv_object_ref_sink (clash);
  EXPECT_FALSE (krv_element_add_pad (KRV_ELEMENT (a), clash));
  ExpectCritical ("Padname p is not unique in element a, not adding");
  EXPECT_EQ (KRV_OBJECT_PARENT (clash), nullptr);

  // Shows that the refusal left the pad fully usable; a different element accepts it.
  ASSERT_TRUE (krv_element_add_pad (KRV_ELEMENT (b), clash));
  EXPECT_TRUE (krv_element_add_pad (KRV_ELEMENT (a), krv_pad_new ("q", KRV_PAD_SRC)));
  KrvPad *q = krv_element_get_static_pad (KRV_ELEMENT (a), "q");
  // The pointer stays valid after this, because element a still owns the pad.
  krv_object_unref (q);
  EXPECT_FALSE (krv_element_add_pad (KRV_ELEMENT (b), q));
  ExpectCritical ("Pad q already has parent when trying to add to element b");
  EXPECT_EQ (KRV_OBJECT_PARENT (q), KRV_OBJECT (a));

  KrvPad *nodir = krv_pad_new ("nodir", KRV_PAD_UNKNOWN);
  krv_object_ref_sink (nodir);
  EXPECT_FALSE (krv_element_add_pad (KRV_ELEMENT (a), nodir));
  ExpectCritical ("Trying to add pad nodir to element a, but it has no direction");
  EXPECT_EQ (KRV_OBJECT_PARENT (nodir), nullptr);
  // Only p and q were accepted; the refused clash and nodir were not counted.
  EXPECT_EQ (KRV_ELEMENT (a)->numpads, 2);
  krv_object_unref (nodir);

  EXPECT_FALSE (krv_element_remove_pad (KRV_ELEMENT (a), clash));
  ExpectCritical ("Padname b:p does not belong to element a when removing");

  hold_clash.reset ();
  Drop (a);
  Drop (b);
}

TEST_F (ElementTest, FlushingPadAddedToRunningElementIsUnflushed)
{
  ScriptedElement *e = NewScripted ("running");
  ASSERT_EQ (krv_element_set_state (KRV_ELEMENT (e), KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);

  KrvPad *pad = krv_pad_new ("late", KRV_PAD_SRC);
  // A new pad starts out flushing. It is added to a PLAYING element without being activated first,
  // which is what triggers the warning.
  ASSERT_TRUE (KRV_PAD_IS_FLUSHING (pad));
  EXPECT_TRUE (krv_element_add_pad (KRV_ELEMENT (e), pad));
  ExpectWarning ("adding flushing pad 'late' to running element 'running', you need to use "
                 "krv_pad_set_active(pad,TRUE) before adding it.");
  EXPECT_FALSE (KRV_PAD_IS_FLUSHING (pad));
  Drop (e);
}

TEST_F (ElementTest, RemovingALinkedPadUnlinksIt)
{
  KrvElement *src = NewOwned (KRVTEST_TYPE_COUNTING_SRC, "src");
  KrvElement *sink = NewOwned (KRVTEST_TYPE_SINK, "sink");
  KrvPad *srcpad = krv_element_get_static_pad (src, "src");
  krvtest::Ref<KrvPad> hold_srcpad (srcpad);
  KrvPad *sinkpad = krv_element_get_static_pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_sinkpad (sinkpad);
  ASSERT_EQ (krv_pad_link (srcpad, sinkpad), KRV_PAD_LINK_OK);

  // The test does not unlink the pads itself: removal has to do it, and both ends are checked
  // because a link is recorded on each side.
  EXPECT_TRUE (krv_element_remove_pad (sink, sinkpad));
  EXPECT_FALSE (krv_pad_is_linked (srcpad));
  EXPECT_FALSE (krv_pad_is_linked (sinkpad));

  hold_srcpad.reset ();
  hold_sinkpad.reset ();
  Drop (src);
  Drop (sink);
}

/* ---- request pads ---- */

TEST_F (ElementTest, RequestPadsByNameAndTemplate)
{
  KrvElement *e = NewOwned (KRVTEST_TYPE_REQUESTER, "req");

  // Apart from the template name itself, a request needs a whole decimal integer after "sink_". So
  // 5 and -3 pass, while "x", an empty rest and the trailing letter in "5x" do not.
  struct {
    const char *asked;
    const char *got; /* nullptr: no pad */
  } cases[] = {
      {"sink_%d", "sink_0"},       /* the template itself: the element names it */
      {"sink_5", "sink_5"},        {"sink_-3", "sink_-3"}, {"sink_x", nullptr},
      {"sink_", nullptr},          {"sink_5x", nullptr},   {"src_%d", nullptr},
      {"src", nullptr},            /* an always template is not requested */
      {"other_1", nullptr},
  };
  for (auto &c : cases) {
    KrvPad *pad = krv_element_get_request_pad (e, c.asked);
    if (c.got == nullptr) {
      EXPECT_EQ (pad, nullptr) << c.asked;
      continue;
    }
    ASSERT_NE (pad, nullptr) << c.asked;
    EXPECT_STREQ (KRV_PAD_NAME (pad), c.got);
    EXPECT_EQ (KRV_OBJECT_PARENT (pad), KRV_OBJECT (e));
    /* the caller's reference and the element's */
    EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (pad), 2);
    krv_object_unref (pad);
  }
  // Three of the nine requests succeeded. Dropping the caller's reference does not release a pad,
  // so those three still count.
  EXPECT_EQ (krvtest_element_get_int (e, "requested"), 3);

  /* a name that parses as a long but not within the 32-bit range */
  EXPECT_EQ (krv_element_get_request_pad (e, "sink_99999999999"), nullptr);
  ExpectCheck ("krv_element_request_pad",
               "value >= G_MININT && value <= G_MAXINT && *end == '\\0'");

  /* krv_element_get_pad falls back to request pads */
  KrvPad *pad = krv_element_get_pad (e, "sink_7");
  ASSERT_NE (pad, nullptr);
  // The three pads from the table plus sink_7.
  EXPECT_EQ (krvtest_element_get_int (e, "requested"), 4);
  krv_element_release_request_pad (e, pad);
  // Release detaches the pad from the element and lowers its count, but the caller's own reference
  // remains and is dropped separately below.
  EXPECT_EQ (KRV_OBJECT_PARENT (pad), nullptr);
  EXPECT_EQ (krvtest_element_get_int (e, "requested"), 3);
  krv_object_unref (pad);

  /* explicit requests check the name against the template */
  KrvPadTemplate *templ =
      krv_element_class_get_pad_template (KRV_ELEMENT_GET_CLASS (e), "sink_%d");
  ASSERT_NE (templ, nullptr);
  // A name containing a conversion has to equal the template's name exactly, and "sink_%u" is not
  // "sink_%d".
  pad = krv_element_request_pad (e, templ, "sink_%u", NULL);
  EXPECT_EQ (pad, nullptr);
  ExpectCheck ("krv_element_request_pad", "strcmp (name, templ->name_template) == 0");
  pad = krv_element_request_pad (e, templ, "sink_12", NULL);
  ASSERT_NE (pad, nullptr);
  EXPECT_STREQ (KRV_PAD_NAME (pad), "sink_12");
  krv_object_unref (pad);
  pad = krv_element_request_pad (e, templ, NULL, NULL);
  ASSERT_NE (pad, nullptr);
  // With no name given the element picks one; sink_0 was already handed out at the start of the
  // test.
  EXPECT_STREQ (KRV_PAD_NAME (pad), "sink_1");
  krv_object_unref (pad);

  /* the template of an element without request functions gives nothing */
  KrvElement *plain = NewOwned (scripted_element_get_type (), "plain");
  EXPECT_EQ (krv_element_request_pad (plain, templ, "sink_1", NULL), nullptr);
  Drop (plain);
  Drop (e);
}

/* ---- class ---- */

struct Derived {
  ScriptedElement element;
};
struct DerivedClass {
  ScriptedElementClass parent_class;
};
// The empty class init is intended: whatever the class holds after creation was inherited, and
// whatever is missing was not.
G_DEFINE_TYPE (Derived, derived, scripted_element_get_type ())
void derived_class_init (DerivedClass *) {}
void derived_init (Derived *) {}

TEST_F (ElementTest, ClassDetailsAndTemplatesAreNotInherited)
{
  // Referencing a class creates it without needing an instance. Both references are held to the
  // end, since the checks read the class structures directly.
  KrvElementClass *sink_class =
      KRV_ELEMENT_CLASS (g_type_class_ref (scripted_element_get_type ()));
  KrvElementClass *derived = KRV_ELEMENT_CLASS (g_type_class_ref (derived_get_type ()));

  EXPECT_STREQ (sink_class->details.longname, "Scripted");
  /* the operations are inherited as usual */
  EXPECT_EQ (derived->change_state, sink_class->change_state);
  EXPECT_EQ (sink_class->numpadtemplates, 1);
  EXPECT_NE (krv_element_class_get_pad_template (sink_class, "sink"), nullptr);
  EXPECT_EQ (derived->details.longname, nullptr);
  EXPECT_EQ (derived->numpadtemplates, 0);
  EXPECT_EQ (krv_element_class_get_pad_template_list (derived), nullptr);
  EXPECT_EQ (derived->elementfactory, nullptr);

  // The byte 0xff never occurs in valid UTF-8. The space after it matters, because it ends the hex
  // escape; a following "b" would be read as another hex digit. Only the description is replaced,
  // as the klass check shows.
  krv_element_class_set_details_simple (derived, "Derived", "Sink/Test", "bad \xff byte",
                                        "me");
  ExpectWarning ("Invalid UTF-8 in description");
  EXPECT_STREQ (derived->details.description, "[ERROR: invalid UTF-8]");
  EXPECT_STREQ (derived->details.klass, "Sink/Test");

  KrvElementDetails details = KRV_ELEMENT_DETAILS ((gchar *) "L", (gchar *) "K",
                                                   (gchar *) "D", (gchar *) "A");
  krv_element_class_set_details (derived, &details);
  EXPECT_STREQ (derived->details.longname, "L");
  EXPECT_STREQ (derived->details.author, "A");

  krv_element_class_set_icon_name (derived, "sink-icon");
  krv_element_class_set_documentation_uri (derived, "http://example.org/doc");
  ASSERT_NE (derived->meta_data, nullptr);
  EXPECT_TRUE (krv_structure_has_name (derived->meta_data, "metadata"));
  EXPECT_STREQ (krv_structure_get_string (derived->meta_data, "icon-name"), "sink-icon");
  EXPECT_STREQ (krv_structure_get_string (derived->meta_data, "doc-uri"),
                "http://example.org/doc");

  /* a second template with the same name template is refused */
  KrvPadTemplate *dup = krv_pad_template_new ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS,
                                              krv_caps_new_any ());
  // The refused call leaves the reference with the test, so the same template can then be offered
  // to the derived class.
  krv_element_class_add_pad_template (sink_class, dup);
  ExpectCheck ("krv_element_class_add_pad_template",
               "krv_element_class_get_pad_template (klass, templ->name_template) == NULL");
  EXPECT_EQ (sink_class->numpadtemplates, 1);
  krv_element_class_add_pad_template (derived, dup);
  // Succeeds although the parent class has a template of the same name, because the check for
  // duplicates looks at the class's own list.
  EXPECT_EQ (derived->numpadtemplates, 1);
  EXPECT_EQ (krv_element_class_get_pad_template (derived, "sink"), dup);
  krv_object_unref (dup);

  g_type_class_unref (derived);
  g_type_class_unref (sink_class);
}

/* ---- messages ---- */

TEST_F (ElementTest, PostingNeedsABus)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);

  EXPECT_TRUE (krv_element_post_message (el, krv_message_new_eos (KRV_OBJECT (el))));
  KrvMessage *m = krv_bus_pop (bus_);
  krvtest::MiniRef<KrvMessage> hold_m (m);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (KRV_MESSAGE_TYPE (m), KRV_MESSAGE_EOS);
  EXPECT_EQ (KRV_MESSAGE_SRC (m), KRV_OBJECT (el));
  hold_m.reset ();

  KrvBus *bus = krv_element_get_bus (el);
  EXPECT_EQ (bus, bus_);
  krv_object_unref (bus);

  krv_element_set_bus (el, NULL);
  EXPECT_EQ (krv_element_get_bus (el), nullptr);
  // The element has no bus now, so posting reports FALSE. The test does not release the message in
  // this case either; ownership passes with the call whether or not it succeeds.
  EXPECT_FALSE (krv_element_post_message (el, krv_message_new_eos (KRV_OBJECT (el))));
  Drop (e);
}

TEST_F (ElementTest, ErrorWarningAndInfoMessages)
{
  ScriptedElement *e = NewScripted ("poster");
  KrvElement *el = KRV_ELEMENT (e);

  EXPECT_EQ (_krv_element_error_printf (NULL), nullptr);
  EXPECT_EQ (_krv_element_error_printf (""), nullptr);
  gchar *formatted = _krv_element_error_printf ("%d-%s", 4, "x");
  EXPECT_STREQ (formatted, "4-x");
  g_free (formatted);

  // Records the line of the error macro, which has to be the very next one. The warning is
  // expected at line + 1, so nothing may be inserted between these statements.
  int line = __LINE__ + 1;
  KRV_ELEMENT_ERROR (el, RESOURCE, NOT_FOUND, ("no file %s", "a.txt"), ("errno %d", 2));
  // Without a text of its own the message falls back to the standard text for the domain and code,
  // which is compared below.
  KRV_ELEMENT_WARNING (el, STREAM, DECODE, (NULL), (NULL));
  KRV_ELEMENT_INFO (el, CORE, PAD, ("just so"), (NULL));

  struct {
    KrvMessageType type;
    GQuark domain;
    gint code;
  } expected[] = {
      {KRV_MESSAGE_ERROR, KRV_RESOURCE_ERROR, KRV_RESOURCE_ERROR_NOT_FOUND},
      {KRV_MESSAGE_WARNING, KRV_STREAM_ERROR, KRV_STREAM_ERROR_DECODE},
      {KRV_MESSAGE_INFO, KRV_CORE_ERROR, KRV_CORE_ERROR_PAD},
  };
  std::vector<std::string> texts, debugs;
  for (auto &x : expected) {
    KrvMessage *m = krv_bus_pop (bus_);
    krvtest::MiniRef<KrvMessage> hold_m (m);
    ASSERT_NE (m, nullptr);
    ASSERT_EQ (KRV_MESSAGE_TYPE (m), x.type);
    GError *error = NULL;
    gchar *debug = NULL;
    if (x.type == KRV_MESSAGE_ERROR)
      krv_message_parse_error (m, &error, &debug);
    else if (x.type == KRV_MESSAGE_WARNING)
      krv_message_parse_warning (m, &error, &debug);
    else
      krv_message_parse_info (m, &error, &debug);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->domain, x.domain);
    EXPECT_EQ (error->code, x.code);
    texts.push_back (error->message);
    // The placeholder prevents building a string from a null pointer.
    debugs.push_back (debug ? debug : "(none)");
    g_error_free (error);
    g_free (debug);
  }
  EXPECT_EQ (texts[0], "no file a.txt");
  gchar *standard = krv_error_get_message (KRV_STREAM_ERROR, KRV_STREAM_ERROR_DECODE);
  EXPECT_EQ (texts[1], standard);
  g_free (standard);
  EXPECT_EQ (texts[2], "just so");

  gchar *path = krv_object_get_path_string (KRV_OBJECT (el));
  // The function name is TestBody because GoogleTest puts the body of a test into a method of that
  // name.
  std::string want = std::string (__FILE__) + "(" + std::to_string (line) + "): TestBody (): " +
                     path;
  // Additional debug text follows after a colon and a line break. Where none was given, as for the
  // warning, the string ends with the object path.
  EXPECT_EQ (debugs[0], want + ":\nerrno 2");
  EXPECT_EQ (debugs[1], std::string (__FILE__) + "(" + std::to_string (line + 1) +
                            "): TestBody (): " + path);
  g_free (path);

  /* only error, warning and info are made this way; the strings are freed anyway */
  krv_element_message_full (el, KRV_MESSAGE_EOS, KRV_CORE_ERROR, 1, g_strdup ("t"),
                            g_strdup ("d"), __FILE__, "f", 1);
  ExpectCheck ("krv_element_message_full",
               "(type == KRV_MESSAGE_ERROR) || (type == KRV_MESSAGE_WARNING) || "
               "(type == KRV_MESSAGE_INFO)");
  EXPECT_EQ (krv_bus_pop (bus_), nullptr);
  Drop (e);
}

/* ---- pads through the state machine, events and queries ---- */

class LinkedPair : public ElementTest {
 protected:
  // Builds on the base fixture, since NewOwned needs its bus. The two static pads are kept with
  // one reference each, which TearDown gives back.
  void SetUp () override
  {
    ElementTest::SetUp ();
    src_ = NewOwned (KRVTEST_TYPE_COUNTING_SRC, "src");
    sink_ = NewOwned (KRVTEST_TYPE_SINK, "sink");
    srcpad_ = krv_element_get_static_pad (src_, "src");
    sinkpad_ = krv_element_get_static_pad (sink_, "sink");
    ASSERT_EQ (krv_pad_link (srcpad_, sinkpad_), KRV_PAD_LINK_OK);
  }
  void TearDown () override
  {
    // Both elements are stopped before the pad references are dropped, and the base fixture comes
    // last because the elements still post on its bus while going down.
    Drop (src_);
    Drop (sink_);
    krv_object_unref (srcpad_);
    krv_object_unref (sinkpad_);
    ElementTest::TearDown ();
  }
  ::testing::AssertionResult WaitFor (const char *property, int at_least)
  {
    // Polls, because the sink's counters change while data is flowing and the test has no signal
    // to wait for.
    return krvtest::Eventually (
        [&] { return krvtest_element_get_int (sink_, property) >= at_least; });
  }
  KrvElement *src_ = nullptr, *sink_ = nullptr;
  KrvPad *srcpad_ = nullptr, *sinkpad_ = nullptr;
};

TEST_F (LinkedPair, StateChangesActivateAndDeactivatePads)
{
  g_object_set (src_, "num-buffers", 5, NULL);
  // The sink is started first so that its pad is active when the source begins to push.
  ASSERT_EQ (krv_element_set_state (sink_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (krv_pad_is_active (sinkpad_));
  ASSERT_EQ (krv_element_set_state (src_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (krv_pad_is_active (srcpad_));

  /* five buffers, then end of stream, which the sink posts */
  KrvMessage *eos = krv_bus_timed_pop_filtered (bus_, kLongWait, KRV_MESSAGE_EOS);
  krvtest::MiniRef<KrvMessage> hold_eos (eos);
  ASSERT_NE (eos, nullptr);
  EXPECT_EQ (KRV_MESSAGE_SRC (eos), KRV_OBJECT (sink_));
  hold_eos.reset ();
  // The end of stream follows the buffers, so the count is final when its message arrives and no
  // polling is needed.
  EXPECT_EQ (krvtest_element_get_int (sink_, "buffers"), 5);

  // A value other than zero, so that the reset by the change to NULL becomes visible.
  krv_element_set_base_time (src_, 7);
  ASSERT_EQ (krv_element_set_state (src_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (krv_pad_is_active (srcpad_));
  EXPECT_TRUE (KRV_PAD_IS_FLUSHING (srcpad_));
  EXPECT_EQ (krv_element_get_base_time (src_), 0u);
  ASSERT_EQ (krv_element_set_state (sink_, KRV_STATE_NULL), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (krv_pad_is_active (sinkpad_));
}

TEST_F (LinkedPair, AsyncSinkPrerollsOnTheFirstBuffer)
{
  g_object_set (sink_, "async", TRUE, NULL);
  g_object_set (src_, "num-buffers", 3, NULL);

  // The source is not running yet, so no buffer can complete the change. The checks for READY and
  // ASYNC below are therefore not a race.
  ASSERT_EQ (krv_element_set_state (sink_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (KRV_STATE (sink_), KRV_STATE_READY);
  EXPECT_EQ (krv_element_get_state (sink_, NULL, NULL, 0), KRV_STATE_CHANGE_ASYNC);

  ASSERT_EQ (krv_element_set_state (src_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  KrvState state;
  // Ends when the first buffer reaches the sink, which commits PAUSED and runs on to PLAYING.
  EXPECT_EQ (krv_element_get_state (sink_, &state, NULL, kLongWait), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, KRV_STATE_PLAYING);

  KrvMessage *done = krv_bus_timed_pop_filtered (bus_, kLongWait, KRV_MESSAGE_ASYNC_DONE);
  krvtest::MiniRef<KrvMessage> hold_done (done);
  ASSERT_NE (done, nullptr);
  hold_done.reset ();
  ASSERT_TRUE (WaitFor ("buffers", 3));
}

TEST_F (LinkedPair, FailingSinkTransitionFailsTheChange)
{
  g_object_set (sink_, "fail-transition", (gint) KRV_STATE_CHANGE_READY_TO_PAUSED, NULL);
  EXPECT_EQ (krv_element_set_state (sink_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  // The step to READY had been committed before the failing one, so the element stays there with
  // its pad inactive.
  EXPECT_EQ (KRV_STATE (sink_), KRV_STATE_READY);
  EXPECT_FALSE (krv_pad_is_active (sinkpad_));
  // No transition has the code 0, so this switches the failure off.
  g_object_set (sink_, "fail-transition", 0, NULL);
  EXPECT_EQ (krv_element_set_state (sink_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (krv_pad_is_active (sinkpad_));
}

// Returns TRUE so that the event goes on its way. It counts seeks only, so other events passing
// the pad do not disturb the result.
gboolean
CountSeeks (KrvPad *, KrvMiniObject *data, gpointer counter)
{
  if (KRV_EVENT_TYPE (KRV_EVENT_CAST (data)) == KRV_EVENT_SEEK)
    (*static_cast<std::atomic<int> *> (counter))++;
  return TRUE;
}

TEST_F (LinkedPair, SendEventGoesToTheFirstLinkedPadOfItsDirection)
{
  ASSERT_EQ (krv_element_set_state (sink_, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);

  /* downstream: out of the source's pad into the sink */
  gint events = krvtest_element_get_int (sink_, "events");
  EXPECT_TRUE (krv_element_send_event (src_, krv_event_new_eos ()));
  EXPECT_EQ (krvtest_element_get_int (sink_, "events"), events + 1);
  /* the sink has no source pad to send a downstream event from */
  EXPECT_FALSE (krv_element_send_event (sink_, krv_event_new_eos ()));

  /* upstream: a seek leaves the sink through its sink pad and reaches the source pad */
  std::atomic<int> seeks{0};
  gulong id = krv_pad_add_event_probe (srcpad_, G_CALLBACK (CountSeeks), &seeks);
  krv_element_seek (sink_, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_FLUSH, KRV_SEEK_TYPE_SET, 0,
                    KRV_SEEK_TYPE_NONE, -1);
  EXPECT_EQ (seeks.load (), 1);
  // Removed while the counter still exists: the probe holds the address of a local variable and
  // the pad outlives this test body.
  krv_pad_remove_event_probe (srcpad_, (guint) id);

  /* the source has no sink pad for an upstream event */
  EXPECT_FALSE (krv_element_seek (src_, 1.0, KRV_FORMAT_TIME, KRV_SEEK_FLAG_NONE,
                                  KRV_SEEK_TYPE_SET, 0, KRV_SEEK_TYPE_NONE, -1));
}

TEST_F (LinkedPair, QueryAsksTheSourcePadOrTheSinksPeer)
{
  g_object_set (src_, "num-buffers", 4, NULL);
  ASSERT_EQ (krv_element_set_state (sink_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (krv_element_set_state (src_, KRV_STATE_PLAYING), KRV_STATE_CHANGE_SUCCESS);
  // All four buffers have to be through before asking, otherwise the position could still be
  // moving.
  ASSERT_TRUE (WaitFor ("buffers", 4));

  struct {
    KrvElement *element;
  } cases[] = {{src_}, {sink_}};
  for (auto &c : cases) {
    KrvQuery *q = krv_query_new_position (KRV_FORMAT_DEFAULT);
    ASSERT_TRUE (krv_element_query (c.element, q));
    // Starts with a value that cannot be the answer, so the check proves that the query filled it
    // in.
    gint64 pos = -1;
    krv_query_parse_position (q, NULL, &pos);
    // Both elements give the same 4: the source answers through its own pad, and the sink passes
    // the question to the peer of its sink pad.
    EXPECT_EQ (pos, 4);
    krv_query_unref (q);
  }

  /* nothing answers a time position */
  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  EXPECT_FALSE (krv_element_query (sink_, q));
  krv_query_unref (q);

  /* the query types come from the peer of the sink's pad */
  EXPECT_EQ (krv_element_get_query_types (sink_), krv_pad_get_query_types (srcpad_));
}

TEST_F (ElementTest, ClockAndTimes)
{
  ScriptedElement *e = NewScripted ();
  KrvElement *el = KRV_ELEMENT (e);
  KrvClock *clock = krv_system_clock_obtain ();
  krvtest::Ref<KrvClock> hold_clock (clock);

  EXPECT_TRUE (krv_element_requires_clock (el));
  EXPECT_FALSE (krv_element_provides_clock (el));
  EXPECT_EQ (krv_element_provide_clock (el), nullptr);

  e->clock_refused = TRUE;
  EXPECT_FALSE (krv_element_set_clock (el, clock));
  // A refused clock must not be stored.
  EXPECT_EQ (krv_element_get_clock (el), nullptr);
  e->clock_refused = FALSE;
  EXPECT_TRUE (krv_element_set_clock (el, clock));
  KrvClock *got = krv_element_get_clock (el);
  EXPECT_EQ (got, clock);
  krv_object_unref (got);

  // Both times get different values other than zero, so a mix-up between them or a missing reset
  // would show.
  krv_element_set_base_time (el, 3 * KRV_SECOND);
  krv_element_set_start_time (el, 4 * KRV_SECOND);
  EXPECT_EQ (krv_element_get_base_time (el), 3 * KRV_SECOND);
  EXPECT_EQ (krv_element_get_start_time (el), 4 * KRV_SECOND);

  /* going down to READY drops the clock and resets the base time */
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_PAUSED), KRV_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (krv_element_set_state (el, KRV_STATE_READY), KRV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (krv_element_get_clock (el), nullptr);
  EXPECT_EQ (krv_element_get_base_time (el), 0u);

  EXPECT_FALSE (krv_element_is_indexable (el));
  EXPECT_EQ (krv_element_get_index (el), nullptr);
  EXPECT_EQ (krv_element_get_factory (el), nullptr);

  hold_clock.reset ();
  Drop (e);
}

TEST_F (ElementTest, ArgumentChecks)
{
  EXPECT_EQ (krv_element_set_state (NULL, KRV_STATE_READY), KRV_STATE_CHANGE_FAILURE);
  ExpectCheck ("krv_element_set_state", "KRV_IS_ELEMENT (element)");
  EXPECT_FALSE (krv_element_send_event (NULL, krv_event_new_eos ()));
  ExpectCheck ("krv_element_send_event", "KRV_IS_ELEMENT (element)");
  // The message is created without a source, since there is no element to name here.
  EXPECT_FALSE (krv_element_post_message (NULL, krv_message_new_eos (NULL)));
  ExpectCheck ("krv_element_post_message", "KRV_IS_ELEMENT (element)");
  // Both arguments are null, and the check that fires names the element, so that is tested before
  // the pad.
  EXPECT_FALSE (krv_element_add_pad (NULL, NULL));
  ExpectCheck ("krv_element_add_pad", "KRV_IS_ELEMENT (element)");
}

}  // namespace
