// Iterators: cookies and resync, item functions, pushed sub-iterators, fold and
// friends, list, single and filter iterators.
#include <korvid/korvid.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Item functions get only the iterator and the item, no user data, so the lock has to reach them
// through a global. SetUp points it at the current fixture's lock before each test body.
GMutex *g_owner_lock;  // the fixture's lock, for the item functions below

// A collection as owners keep them: a list, its lock and its change counter.
class Iterator : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    g_mutex_init (&lock);
    g_owner_lock = &lock;
    // The numbers are stored in the data pointers themselves, so items own no memory and freeing
    // the list nodes is enough.
    for (int i = 1; i <= 6; i++)
      list = g_list_append (list, GINT_TO_POINTER (i));
  }
  void TearDown () override
  {
    g_list_free (list);
    g_mutex_clear (&lock);
    krvtest::Test::TearDown ();
  }

  // The iterator gets the addresses of the cookie and the list head, not their values, which is
  // how it can notice later changes and start again from a new head. Note that the owner comes
  // last here but before the two functions in the library call.
  KrvIterator *NewList (KrvIteratorItemFunction item = NULL,
                        KrvIteratorDisposeFunction dispose = NULL, gpointer owner = NULL)
  {
    return krv_iterator_new_list (G_TYPE_POINTER, &lock, &cookie, &list, owner, item, dispose);
  }

  // Steps until DONE/ERROR/RESYNC, collecting the items.
  static KrvIteratorResult Drain (KrvIterator *it, std::vector<int> *out)
  {
    // Neither clears the vector nor resyncs: a caller that reuses the vector clears it first, and
    // one that wants another walk resyncs the iterator itself. Items are read as integers, so
    // string items must be taken and freed before draining.
    for (;;) {
      gpointer item = NULL;
      KrvIteratorResult res = krv_iterator_next (it, &item);
      if (res != KRV_ITERATOR_OK)
        return res;
      out->push_back (GPOINTER_TO_INT (item));
    }
  }


 public:
  // An owner's change: under its lock, with the cookie bumped.
  void BumpCookie ()
  {
    // The lock is not recursive, so a caller must not hold it already. The method is public
    // because find_and_disturb, a free function, calls it.
    g_mutex_lock (&lock);
    cookie++;
    g_mutex_unlock (&lock);
  }

  GMutex lock;
  // Stands for the version of the list. A change to the list has to come with a change here, under
  // the same lock, or running walks go on with stale nodes.
  guint32 cookie = 0;
  GList *list = NULL;
};

TEST_F (Iterator, ListWalksInOrderThenDone)
{
  // Replaces the fixture's six items with three.
  g_list_free (list);
  list = NULL;
  for (int i = 1; i <= 3; i++)
    list = g_list_append (list, GINT_TO_POINTER (i));

  KrvIterator *it = NewList ();
  std::vector<int> got;
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{1, 2, 3}));
  gpointer item = NULL;
  // The end is stable: one more step after DONE answers DONE again rather than starting over.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_DONE);
  krv_iterator_free (it);
}

TEST_F (Iterator, CookieChangeAsksForResyncWhichRestartsFromTheHead)
{
  KrvIterator *it = NewList ();
  // Frees the iterator when the test returns, also when a failing ASSERT leaves it early.
  krvtest::IteratorRef hold_it (it);
  gpointer item = NULL;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);

  // The owner changes the collection.
  {
    // List and cookie change within one locked section, so no step can see the new list with the
    // old cookie.
    g_mutex_lock (&lock);
    list = g_list_prepend (list, GINT_TO_POINTER (0));
    cookie++;
    g_mutex_unlock (&lock);
  }
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  // Asking again does not make the change accepted; the answer stays RESYNC until the caller
  // resyncs.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);

  // The walk had already given out 1 and 2. It now starts over from the new head, so 0 comes first
  // and both are seen again.
  krv_iterator_resync (it);
  std::vector<int> got;
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

/* ---- item functions ---- */

KrvIteratorItem
skip_even (KrvIterator *, gpointer item)
{
  // A skipped item does not end the step: the iterator goes on to the next one, so 1 to 6 come out
  // as 1, 3, 5.
  return GPOINTER_TO_INT (item) % 2 == 0 ? KRV_ITERATOR_ITEM_SKIP : KRV_ITERATOR_ITEM_PASS;
}

KrvIteratorItem
end_at_four (KrvIterator *, gpointer item)
{
  // The item that gets END is not handed out itself, and 5 and 6 are not reached. The caller sees
  // a plain DONE.
  return GPOINTER_TO_INT (item) == 4 ? KRV_ITERATOR_ITEM_END : KRV_ITERATOR_ITEM_PASS;
}

KrvIteratorItem
assert_locked (KrvIterator *, gpointer)
{
  // Item functions run under the owner's lock (not recursive: trylock fails),
  // also when a filter has taken the lock over.
  gboolean got = g_mutex_trylock (g_owner_lock);
  // Getting the lock is already the failure; it is released so that the rest of the walk does not
  // hang on it.
  if (got)
    g_mutex_unlock (g_owner_lock);
  EXPECT_FALSE (got);
  return KRV_ITERATOR_ITEM_PASS;
}

TEST_F (Iterator, ItemFunctionSkipsPassesAndEnds)
{
  // Each case walks a fresh iterator over the same six items.
  struct {
    KrvIteratorItemFunction item;
    std::vector<int> want;
  } cases[] = {
    {skip_even, {1, 3, 5}},
    {end_at_four, {1, 2, 3}},
    {assert_locked, {1, 2, 3, 4, 5, 6}},
  };
  for (auto &c : cases) {
    KrvIterator *it = NewList (c.item);
    std::vector<int> got;
    EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
    EXPECT_EQ (got, c.want);
    krv_iterator_free (it);
  }
}

void
count_dispose (gpointer owner)
{
  (*(int *) owner)++;
}

TEST_F (Iterator, ListFreeDisposesTheOwnerOnce)
{
  // The counter itself is passed as the owner, so count_dispose can count without a global.
  int disposed = 0;
  KrvIterator *it = NewList (NULL, count_dispose, &disposed);
  gpointer item;
  krv_iterator_next (it, &item);
  // Stepping must leave the owner alone; only the free gives it up.
  EXPECT_EQ (disposed, 0);
  krv_iterator_free (it);
  EXPECT_EQ (disposed, 1);
}

/* ---- pushed sub-iterators ---- */

TEST_F (Iterator, PushedSubIteratorComesFirstAndIsFreedWhenDone)
{
  GList *sub_list = NULL;
  for (int i = 100; i <= 102; i++)
    sub_list = g_list_append (sub_list, GINT_TO_POINTER (i));
  // The sub-iterator has a cookie of its own and no lock, so it can go stale while the outer list
  // stays valid.
  guint32 sub_cookie = 0;
  int sub_disposed = 0;

  KrvIterator *it = NewList ();
  krvtest::IteratorRef hold_it (it);
  gpointer item;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);  // 1
  // The push hands the sub-iterator over to the outer one, which is why it is never freed here.
  // Pushed after item 1, its 100 to 102 come out before the outer walk goes on with 2.
  krv_iterator_push (it, krv_iterator_new_list (G_TYPE_POINTER, NULL, &sub_cookie, &sub_list,
                                                &sub_disposed, NULL, count_dispose));
  std::vector<int> got;
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{100, 101, 102, 2, 3, 4, 5, 6}));
  // It was freed when it ran out, while the outer iterator is still alive.
  EXPECT_EQ (sub_disposed, 1);

  // A sub-iterator's resync answer reaches the caller; resync drops it.
  krv_iterator_resync (it);
  krv_iterator_push (it, krv_iterator_new_list (G_TYPE_POINTER, NULL, &sub_cookie, &sub_list,
                                                &sub_disposed, NULL, count_dispose));
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  EXPECT_EQ (GPOINTER_TO_INT (item), 100);
  // Only the sub-iterator's cookie changes. The fixture's cookie is untouched, so the RESYNC below
  // can come only from the pushed one.
  sub_cookie++;
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  krv_iterator_resync (it);
  // The resync freed the pushed iterator instead of restarting it, so the next walk holds only the
  // outer items.
  EXPECT_EQ (sub_disposed, 2);
  got.clear ();
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // Freeing the iterator frees a pending sub-iterator.
  krv_iterator_push (it, krv_iterator_new_list (G_TYPE_POINTER, NULL, &sub_cookie, &sub_list,
                                                &sub_disposed, NULL, count_dispose));
  hold_it.reset ();
  EXPECT_EQ (sub_disposed, 3);
  // The sub-iterators never owned the nodes; the list is freed once none of them is left to read
  // it.
  g_list_free (sub_list);
}

/* ---- fold, foreach, find_custom ---- */

gboolean
sum_until_negative_total (gpointer item, GValue *ret, gpointer user_data)
{
  // The item is added before the limit is tested, so the one that reaches the limit is still part
  // of the sum. Returning FALSE ends the fold.
  int limit = *(int *) user_data;
  g_value_set_int (ret, g_value_get_int (ret) + GPOINTER_TO_INT (item));
  return g_value_get_int (ret) < limit;
}

TEST_F (Iterator, FoldStopsWhenTheFunctionSaysSo)
{
  GValue sum = G_VALUE_INIT;
  g_value_init (&sum, G_TYPE_INT);

  int limit = 1000;
  KrvIterator *it = NewList ();
  // 1 + 2 + 3 + 4 + 5 + 6 = 21 stays below 1000, so the function never stops the fold and it ends
  // with DONE.
  EXPECT_EQ (krv_iterator_fold (it, sum_until_negative_total, &sum, &limit), KRV_ITERATOR_DONE);
  EXPECT_EQ (g_value_get_int (&sum), 21);

  // A resync is also the way to rewind a finished walk, with no change to the list. It does not
  // touch the result value, so the sum is set back by hand.
  krv_iterator_resync (it);
  g_value_set_int (&sum, 0);
  limit = 6;
  // The totals run 1, 3, 6, and 6 is no longer below the limit. OK tells an early stop apart from
  // DONE, a walk that reached the end.
  EXPECT_EQ (krv_iterator_fold (it, sum_until_negative_total, &sum, &limit), KRV_ITERATOR_OK);
  EXPECT_EQ (g_value_get_int (&sum), 6);  // 1 + 2 + 3

  // Unlike find_custom below, fold does not restart by itself: what the function added so far
  // could not be taken back, so the caller has to reset it and resync.
  cookie++;
  EXPECT_EQ (krv_iterator_fold (it, sum_until_negative_total, &sum, &limit), KRV_ITERATOR_RESYNC);
  krv_iterator_free (it);
}

void
collect_item (gpointer item, gpointer user_data)
{
  ((std::vector<int> *) user_data)->push_back (GPOINTER_TO_INT (item));
}

TEST_F (Iterator, ForeachVisitsEveryItem)
{
  std::vector<int> got;
  KrvIterator *it = NewList ();
  EXPECT_EQ (krv_iterator_foreach (it, collect_item, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  krv_iterator_free (it);
}

// Passed through user_data to find_and_disturb. It carries the fixture so that the comparison can
// change the collection while the search is running.
struct FindState {
  int wanted;
  int calls;
  Iterator *fixture;
  bool change_once;
};

// Compares in the GLib manner: 0 means found, anything else goes on.
gint
find_and_disturb (gconstpointer item, gconstpointer user_data)
{
  FindState *st = (FindState *) user_data;
  // Never reset, so the count runs on across restarts and shows how often the search began again.
  st->calls++;
  // Another thread changes the collection in the middle of the search.
  if (st->change_once && st->calls == 2) {
    st->change_once = false;
    // Takes the owner's lock, which works only because the comparison runs with that lock
    // released; otherwise this would deadlock.
    st->fixture->BumpCookie ();
  }
  return GPOINTER_TO_INT (item) == st->wanted ? 0 : 1;
}

TEST_F (Iterator, FindCustomSurvivesAChangeDuringTheSearch)
{
  FindState st = {5, 0, this, true};
  KrvIterator *it = NewList ();
  EXPECT_EQ (GPOINTER_TO_INT (krv_iterator_find_custom (it, find_and_disturb, &st)), 5);
  // Two items before the change, then a full restart up to 5.
  EXPECT_EQ (st.calls, 2 + 5);

  krv_iterator_resync (it);
  // No item matches 42, so all six are compared once and the result is NULL.
  st = {42, 0, this, false};
  EXPECT_EQ (krv_iterator_find_custom (it, find_and_disturb, &st), nullptr);
  EXPECT_EQ (st.calls, 6);
  krv_iterator_free (it);
}

/* ---- single iterator ---- */

TEST_F (Iterator, SingleYieldsOneCopyPerWalk)
{
  KrvIterator *it = krv_iterator_new_single (G_TYPE_STRING, (gpointer) "only",
                                             (GBoxedCopyFunc) g_strdup, g_free);
  // The second round shows that a resync makes the single item available again.
  for (int walk = 0; walk < 2; walk++) {
    gpointer item = NULL;
    ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
    EXPECT_STREQ ((gchar *) item, "only");
    g_free (item);  // each step hands out its own copy
    // Preset to something other than NULL, so the check below proves that a DONE step clears it.
    item = (gpointer) 1;
    EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_DONE);
    EXPECT_EQ (item, nullptr);
    krv_iterator_resync (it);
  }
  krv_iterator_free (it);

  // With no object there is nothing to yield, and the first step is already DONE. The copy
  // function is still required.
  it = krv_iterator_new_single (G_TYPE_STRING, NULL, (GBoxedCopyFunc) g_strdup, g_free);
  gpointer item = (gpointer) 1;
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_DONE);
  krv_iterator_free (it);
}

/* ---- filter ---- */

gint
keep_odd (gconstpointer item, gconstpointer user_data)
{
  // The filter function runs without the owner's lock.
  GMutex *lock = (GMutex *) user_data;
  // The opposite of assert_locked: here the trylock has to succeed. A filter function may
  // therefore take the owner's lock itself.
  gboolean got = g_mutex_trylock (lock);
  EXPECT_TRUE (got);
  if (got)
    g_mutex_unlock (lock);
  // 0 keeps the item, as a comparison that found a match would; anything else drops it.
  return GPOINTER_TO_INT (item) % 2 == 1 ? 0 : 1;
}

TEST_F (Iterator, FilterKeepsMatchingItemsAndTakesTheLockOver)
{
  // assert_locked keeps checking from inside that the lock is held for each inner step, even
  // though the filter now does the locking.
  KrvIterator *inner = NewList (assert_locked);
  KrvIterator *it = krv_iterator_filter (inner, keep_odd, &lock);
  krvtest::IteratorRef hold_it (it);
  ASSERT_NE (it, nullptr);
  EXPECT_EQ (it->lock, &lock);
  // The filter locks around the inner step. If the inner iterator still had the same lock, it
  // would try to take it a second time and hang.
  EXPECT_EQ (inner->lock, nullptr);
  EXPECT_EQ (it->type, G_TYPE_POINTER);

  std::vector<int> got;
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{1, 3, 5}));

  cookie++;
  gpointer item;
  // The filter answers for the inner list's cookie, and resyncing the filter rewinds the inner
  // walk too, so 1, 3, 5 come out again.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  krv_iterator_resync (it);
  got.clear ();
  EXPECT_EQ (Drain (it, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got, (std::vector<int>{1, 3, 5}));
}

// An implementation that fails, and checks at free time that its lock is back.
struct FailingIterator {
  // Must stay the first member: the library hands back a KrvIterator pointer, and failing_free
  // casts it to the whole struct.
  KrvIterator parent;
  GMutex *expected_lock;
  // Points at a variable of the test, because the struct is gone by the time the result is read.
  bool *freed_with_lock;
};

KrvIteratorResult
failing_next (KrvIterator *, gpointer *)
{
  return KRV_ITERATOR_ERROR;
}

void
failing_resync (KrvIterator *)
{
}

void
failing_free (KrvIterator *it)
{
  // The lock is looked at before the memory goes. Releasing the allocation is also this function's
  // job.
  FailingIterator *fi = (FailingIterator *) it;
  *fi->freed_with_lock = it->lock == fi->expected_lock;
  g_free (it);
}

TEST_F (Iterator, FilterPassesErrorsOnAndGivesTheLockBack)
{
  bool freed_with_lock = false;
  FailingIterator *inner = (FailingIterator *) krv_iterator_new (
      sizeof (FailingIterator), G_TYPE_POINTER, &lock, &cookie, failing_next, NULL,
      failing_resync, failing_free);
  ASSERT_NE (inner, nullptr);
  // krv_iterator_new only knows the parent part; the fields behind it are filled in here, before
  // the iterator can be freed.
  inner->expected_lock = &lock;
  inner->freed_with_lock = &freed_with_lock;

  KrvIterator *it = krv_iterator_filter (&inner->parent, keep_odd, &lock);
  gpointer item;
  // An error is neither skipped over nor turned into DONE.
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_ERROR);
  // Frees the inner iterator as well. Its lock field has to be set again by then, so that its free
  // function finds it as it was at creation.
  krv_iterator_free (it);
  EXPECT_TRUE (freed_with_lock);
}

/* ---- copies (the boxed type's copy) ---- */

TEST_F (Iterator, CopiesGoOnFromThePositionAndShareTheOwnerUntilTheLastIsFreed)
{
  // Counts disposals for the original and its copy together, since both use the one owner.
  int disposed = 0;
  KrvIterator *it = NewList (NULL, count_dispose, &disposed);
  krvtest::IteratorRef hold_it (it);
  gpointer item;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  // a pushed iterator pending on the original is copied with it
  krv_iterator_push (it, krv_iterator_new_single (G_TYPE_STRING, (gpointer) "pushed",
                                                  (GBoxedCopyFunc) g_strdup, g_free));

  KrvIterator *copy = (KrvIterator *) g_boxed_copy (KRV_TYPE_ITERATOR, it);
  ASSERT_NE (copy, nullptr);
  // Each of the two has its own pushed iterator and its own position: both give "pushed" first,
  // then 3 to 6, as 1 and 2 were taken before the copy. Walking the original to its end does not
  // move the copy.
  for (KrvIterator *walk : {it, copy}) {
    ASSERT_EQ (krv_iterator_next (walk, &item), KRV_ITERATOR_OK);
    EXPECT_STREQ ((gchar *) item, "pushed");
    // Taken and freed apart from Drain, which would read the string as a number.
    g_free (item);
    std::vector<int> got;
    EXPECT_EQ (Drain (walk, &got), KRV_ITERATOR_DONE);
    EXPECT_EQ (got, (std::vector<int>{3, 4, 5, 6}));
  }

  // the copy follows the owner's cookie as the original does
  BumpCookie ();
  EXPECT_EQ (krv_iterator_next (copy, &item), KRV_ITERATOR_RESYNC);
  krv_iterator_resync (copy);
  std::vector<int> got;
  EXPECT_EQ (Drain (copy, &got), KRV_ITERATOR_DONE);
  EXPECT_EQ (got.size (), 6u);

  hold_it.reset ();
  // The copy may still step, so the owner must outlive the original.
  EXPECT_EQ (disposed, 0);
  g_boxed_free (KRV_TYPE_ITERATOR, copy);
  EXPECT_EQ (disposed, 1);
}

TEST_F (Iterator, CopiesOfFiltersAndSinglesWalkOnTheirOwn)
{
  // The filter takes over the list iterator, so freeing the filter is enough.
  KrvIterator *filter = krv_iterator_filter (NewList (assert_locked), keep_odd, &lock);
  krvtest::IteratorRef hold_filter (filter);
  gpointer item;
  // Takes 1 before the copy is made, which leaves 3 and 5 for each of the two.
  ASSERT_EQ (krv_iterator_next (filter, &item), KRV_ITERATOR_OK);
  KrvIterator *copy = krv_iterator_copy (filter);
  ASSERT_NE (copy, nullptr);
  std::vector<int> a, b;
  EXPECT_EQ (Drain (filter, &a), KRV_ITERATOR_DONE);
  EXPECT_EQ (Drain (copy, &b), KRV_ITERATOR_DONE);
  EXPECT_EQ (a, (std::vector<int>{3, 5}));
  EXPECT_EQ (b, a);
  // The original goes first, to show that the copy does not lean on it.
  hold_filter.reset ();
  krv_iterator_free (copy);

  gchar *object = g_strdup ("one");
  KrvIterator *single =
      krv_iterator_new_single (G_TYPE_STRING, object, (GBoxedCopyFunc) g_strdup, g_free);
  // The iterator made its own copy at creation, so the caller's string can go at once.
  g_free (object);
  copy = krv_iterator_copy (single);
  krv_iterator_free (single);  // the copy holds its own copy of the item
  ASSERT_EQ (krv_iterator_next (copy, &item), KRV_ITERATOR_OK);
  EXPECT_STREQ ((gchar *) item, "one");
  g_free (item);
  krv_iterator_free (copy);
}

TEST_F (Iterator, ImplementationsOutsideTheLibraryAreNotCopied)
{
  bool freed_with_lock = false;
  FailingIterator *custom = (FailingIterator *) krv_iterator_new (
      sizeof (FailingIterator), G_TYPE_POINTER, &lock, &cookie, failing_next, NULL,
      failing_resync, failing_free);
  custom->expected_lock = &lock;
  custom->freed_with_lock = &freed_with_lock;

  // The library cannot know what lies behind the parent in a foreign struct, so it answers NULL
  // with a warning. The refused iterator stays valid and still belongs to the caller.
  EXPECT_EQ (krv_iterator_copy (&custom->parent), nullptr);
  ExpectWarning ("cannot be copied");
  // nor is a library iterator with one of them pushed on it
  KrvIterator *list = NewList ();
  // This local list hides the fixture's member of that name; NewList still uses the member. The
  // push gives custom away, so freeing the outer iterator frees it too.
  krv_iterator_push (list, &custom->parent);
  EXPECT_EQ (krv_iterator_copy (list), nullptr);
  ExpectWarning ("cannot be copied");
  krv_iterator_free (list);
  EXPECT_TRUE (freed_with_lock);
}

TEST_F (Iterator, RefusesBadArguments)
{
  // One byte too small to hold the parent struct. Each call below spoils a single argument and
  // leaves the others valid, so the check that fires is the one meant.
  KrvIterator *res = krv_iterator_new (sizeof (KrvIterator) - 1, G_TYPE_POINTER, NULL, &cookie,
                                       failing_next, NULL, failing_resync, failing_free);
  EXPECT_EQ (res, nullptr);
  ExpectCheck ("krv_iterator_new", "size >= sizeof (KrvIterator)");
  EXPECT_EQ (krv_iterator_new (sizeof (KrvIterator), 0, NULL, &cookie, failing_next, NULL,
                               failing_resync, failing_free),
             nullptr);
  ExpectCheck ("krv_iterator_new", "g_type_qname (type) != 0");
  EXPECT_EQ (krv_iterator_new (sizeof (KrvIterator), G_TYPE_POINTER, NULL, NULL, failing_next,
                               NULL, failing_resync, failing_free),
             nullptr);
  ExpectCheck ("krv_iterator_new", "master_cookie != NULL");
  EXPECT_EQ (krv_iterator_new (sizeof (KrvIterator), G_TYPE_POINTER, NULL, &cookie, NULL, NULL,
                               failing_resync, failing_free),
             nullptr);
  ExpectCheck ("krv_iterator_new", "next != NULL");
  EXPECT_EQ (krv_iterator_new (sizeof (KrvIterator), G_TYPE_POINTER, NULL, &cookie,
                               failing_next, NULL, NULL, failing_free),
             nullptr);
  ExpectCheck ("krv_iterator_new", "resync != NULL");
  EXPECT_EQ (krv_iterator_new (sizeof (KrvIterator), G_TYPE_POINTER, NULL, &cookie,
                               failing_next, NULL, failing_resync, NULL),
             nullptr);
  ExpectCheck ("krv_iterator_new", "free != NULL");

  gpointer item;
  EXPECT_EQ (krv_iterator_next (NULL, &item), KRV_ITERATOR_ERROR);
  ExpectCheck ("krv_iterator_next", "it != NULL");
  // A valid iterator is needed here to get past the first check and reach the one for elem.
  KrvIterator *it = NewList ();
  EXPECT_EQ (krv_iterator_next (it, NULL), KRV_ITERATOR_ERROR);
  ExpectCheck ("krv_iterator_next", "elem != NULL");
  krv_iterator_push (it, NULL);
  ExpectCheck ("krv_iterator_push", "other != NULL");
  /* the refused filter frees the iterator it was given */
  EXPECT_EQ (krv_iterator_filter (NewList (), NULL, NULL), nullptr);
  ExpectCheck ("krv_iterator_filter", "func != NULL");
  krv_iterator_resync (NULL);
  ExpectCheck ("krv_iterator_resync", "it != NULL");
  krv_iterator_free (NULL);
  ExpectCheck ("krv_iterator_free", "it != NULL");
  EXPECT_EQ (krv_iterator_new_single (G_TYPE_STRING, NULL, NULL, g_free), nullptr);
  ExpectCheck ("krv_iterator_new_single", "copy != NULL");
  EXPECT_EQ (krv_iterator_new_single (G_TYPE_STRING, NULL, (GBoxedCopyFunc) g_strdup, NULL),
             nullptr);
  ExpectCheck ("krv_iterator_new_single", "free != NULL");
  krv_iterator_free (it);
}

TEST_F (Iterator, EnumTypes)
{
  // The class reference has to be held while its values are read.
  GEnumClass *res = (GEnumClass *) g_type_class_ref (krv_iterator_result_get_type ());
  EXPECT_STREQ (g_enum_get_value (res, KRV_ITERATOR_DONE)->value_nick, "done");
  EXPECT_STREQ (g_enum_get_value (res, KRV_ITERATOR_OK)->value_nick, "ok");
  EXPECT_STREQ (g_enum_get_value (res, KRV_ITERATOR_RESYNC)->value_nick, "resync");
  EXPECT_STREQ (g_enum_get_value (res, KRV_ITERATOR_ERROR)->value_nick, "error");
  g_type_class_unref (res);
  GEnumClass *item = (GEnumClass *) g_type_class_ref (krv_iterator_item_get_type ());
  EXPECT_STREQ (g_enum_get_value (item, KRV_ITERATOR_ITEM_SKIP)->value_nick, "skip");
  EXPECT_STREQ (g_enum_get_value (item, KRV_ITERATOR_ITEM_PASS)->value_nick, "pass");
  EXPECT_STREQ (g_enum_get_value (item, KRV_ITERATOR_ITEM_END)->value_nick, "end");
  g_type_class_unref (item);
}

/* ---- threads ---- */

TEST_F (Iterator, WalksSeeConsistentVersionsWhileAnotherThreadChangesTheList)
{
  g_list_free (list);
  list = NULL;
  // The value at the head of the list. The loop prepends 1 to 50, so the list reads 50 down to 1.
  int top = 0;
  for (; top < 50; top++)
    list = g_list_prepend (list, GINT_TO_POINTER (top + 1));

  // The writer adds at the head and removes (and frees) the tail node, so the
  // list always reads top, top-1, ..., and a walk that missed a change would
  // step on freed nodes.
  std::atomic<bool> done{false};
  std::thread writer ([&] {
    // Even rounds add and odd rounds remove, so the length switches between 50 and 51 and never
    // falls below 50, the least a full walk may return.
    for (int k = 0; k < 4000; k++) {
      g_mutex_lock (&lock);
      if (k % 2 == 0)
        list = g_list_prepend (list, GINT_TO_POINTER (++top));
      else
        list = g_list_delete_link (list, g_list_last (list));
      cookie++;
      g_mutex_unlock (&lock);
      // Slept without the lock, which gives the reader time to finish some walks between changes.
      std::this_thread::sleep_for (std::chrono::microseconds (20));
    }
    done = true;
  });

  g_mutex_lock (&lock);  // the list is read at creation: the writer must wait
  KrvIterator *it = NewList ();
  g_mutex_unlock (&lock);
  int complete_walks = 0;
  while (!done.load ()) {
    std::vector<int> got;
    KrvIteratorResult res = Drain (it, &got);
    // Needed after either result: to take in the new version after a RESYNC, and to rewind after a
    // DONE.
    krv_iterator_resync (it);
    if (res == KRV_ITERATOR_RESYNC)
      continue;
    // A walk that was not interrupted saw one version of the list.
    bool consistent = res == KRV_ITERATOR_DONE && got.size () >= 50;
    // Each item must be one less than the one before: with 53 at the head, got[3] has to be 50. A
    // gap or a repeat means two versions were mixed.
    for (size_t i = 1; consistent && i < got.size (); i++)
      consistent = got[i] == got[0] - (int) i;
    EXPECT_TRUE (consistent) << "walk " << complete_walks << " result " << res;
    if (!consistent)
      break;
    complete_walks++;
  }
  // Also reached after the break above: a thread still joinable when destroyed would end the
  // program.
  writer.join ();
  krv_iterator_free (it);
  // Without this the test could pass with every walk interrupted and nothing compared.
  EXPECT_GT (complete_walks, 0);
}

}  // namespace

namespace {

// Hands out an object of its own, a reference per step, until told to stop.
KrvIteratorResult
counted_next (KrvIterator *it, gpointer *elem)
{
  // The object pointer sits right behind the KrvIterator in the same allocation, so the iterator
  // must be created with room for it.
  GObject **object = (GObject **) ((KrvIterator *) it + 1);
  if (*object == NULL)
    return KRV_ITERATOR_DONE;
  *elem = g_object_ref (*object);
  // There is no position to advance: the same object comes out at each step until the slot is set
  // to NULL.
  return KRV_ITERATOR_OK;
}

void
counted_free (KrvIterator *it)
{
  GObject **object = (GObject **) ((KrvIterator *) it + 1);
  // Drops the slot's own reference and copes with an empty slot.
  g_clear_object (object);
  g_free (it);
}

}  // namespace

TEST_F (Iterator, NextValueHandsTheItemOverInAValueOfTheItemType)
{
  // pointers, as format definitions come
  KrvIterator *it = NewList ();
  // Left without a type on purpose: next_value sets the type itself. The value has to be unset
  // again before each further call.
  GValue value = G_VALUE_INIT;
  ASSERT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_OK);
  EXPECT_TRUE (G_VALUE_HOLDS_POINTER (&value));
  EXPECT_EQ (GPOINTER_TO_INT (g_value_get_pointer (&value)), 1);
  g_value_unset (&value);
  BumpCookie ();
  // without an item the value is the type's empty one, as bindings expect
  EXPECT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_RESYNC);
  EXPECT_TRUE (G_VALUE_HOLDS_POINTER (&value));
  EXPECT_EQ (g_value_get_pointer (&value), nullptr);
  g_value_unset (&value);
  krv_iterator_free (it);

  // items no value can hold are refused before a step takes one
  it = krv_iterator_new_list (G_TYPE_INT, &lock, &cookie, &list, NULL, NULL, NULL);
  EXPECT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_ERROR);
  ExpectWarning ("cannot be held in a value");
  // Refused before the value was given a type, so there is nothing to unset, and the step below
  // still finds item 1.
  EXPECT_FALSE (G_IS_VALUE (&value));
  gpointer item = NULL;
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);
  EXPECT_EQ (GPOINTER_TO_INT (item), 1);
  krv_iterator_free (it);

  // objects: the value takes the step's reference rather than adding one
  guint32 never = 0;
  // Nothing changes this cookie, so no step can answer RESYNC. The size leaves room for the
  // pointer that counted_next reads.
  it = krv_iterator_new (sizeof (KrvIterator) + sizeof (GObject *), G_TYPE_OBJECT, NULL,
                         &never, counted_next, NULL, failing_resync, counted_free);
  GObject *object = (GObject *) g_object_new (G_TYPE_OBJECT, NULL);
  *(GObject **) (it + 1) = object;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_OK);
    EXPECT_EQ (g_value_get_object (&value), object);
    // One reference is the slot's and one the value's. Had the value added its own to the one from
    // the step, there would be 3.
    EXPECT_EQ (object->ref_count, 2u);
    g_value_unset (&value);
  }
  EXPECT_EQ (object->ref_count, 1u);
  *(GObject **) (it + 1) = NULL;
  // With the slot empty the step ends the walk. The local pointer keeps track of the object until
  // it is put back.
  ASSERT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_DONE);
  EXPECT_EQ (g_value_get_object (&value), nullptr);
  g_value_unset (&value);
  *(GObject **) (it + 1) = object;

  // a value already in use is refused
  g_value_init (&value, G_TYPE_INT);
  EXPECT_EQ (krv_iterator_next_value (it, &value), KRV_ITERATOR_ERROR);
  ExpectCheck ("krv_iterator_next_value", "value != NULL && !G_IS_VALUE (value)");
  // Still 1: the value was refused before a step could take a reference that nobody would drop.
  EXPECT_EQ (object->ref_count, 1u);
  // The iterator holds the last reference, so this frees the object too.
  krv_iterator_free (it);
}
