/* Pushing through chains of pass-through pads, push_list and pull_range, each beside
 * the floor of the same number of indirect calls that take one atomic inc/dec pair
 * and one recursive-mutex lock/unlock per hop. A malloc interposer counts the
 * allocations made on the steady push path. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include "alloccount.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vector>

/* ---- the pads ---- */

static KrvFlowReturn
pass_through (KrvPad *pad, KrvBuffer *buf)
{
  // The sink pad's private pointer holds the src pad of the same pair, set by Chain. The buffer's
  // reference goes on with the push, so it must not be released here, and the result from
  // downstream is returned unchanged.
  return krv_pad_push (KRV_PAD_CAST (krv_pad_get_element_private (pad)), buf);
}

static KrvFlowReturn
terminal (KrvPad *, KrvBuffer *buf)
{
  // The end of the chain owns the reference that was pushed in, and dropping it here balances the
  // one taken or created for each push.
  krv_buffer_unref (buf);
  return KRV_FLOW_OK;
}

static KrvFlowReturn
terminal_list (KrvPad *, KrvBufferList *list)
{
  krv_buffer_list_unref (list);
  return KRV_FLOW_OK;
}

// Sinking the floating reference makes the caller the owner, so each pad made here needs one
// g_object_unref later.
static KrvPad *
new_pad (const char *name, KrvPadDirection dir)
{
  KrvPad *pad = krv_pad_new (name, dir);
  krv_object_ref_sink (pad);
  return pad;
}

/* head -> [sink, src] x pairs -> tail: pairs + 1 links. */
namespace {

// Owns one reference to every pad in the vector, so a copy of a Chain would release them twice.
// With pairs = 1 the pads are head, sink, src, sink: 2 * pairs + 2 of them, joined by 2 links.
struct Chain {
  std::vector<KrvPad *> pads;
  KrvPad *head = nullptr;

  explicit Chain (int pairs)
  {
    head = new_pad ("head", KRV_PAD_SRC);
    pads.push_back (head);
    KrvPad *up = head;
    // Runs pairs + 1 times; the last round makes only the tail sink and leaves the loop. With
    // pairs = 0 the head is linked straight to the tail.
    for (int i = 0; i <= pairs; i++) {
      KrvPad *sink = new_pad ("sink", KRV_PAD_SINK);
      pads.push_back (sink);
      krv_pad_link_full (up, sink, KRV_PAD_LINK_CHECK_NOTHING);
      if (i == pairs) {
        krv_pad_set_chain_function (sink, terminal);
        krv_pad_set_chain_list_function (sink, terminal_list);
        break;
      }
      KrvPad *src = new_pad ("src", KRV_PAD_SRC);
      pads.push_back (src);
      // Must be in place before the first push, because pass_through reads it without a check.
      krv_pad_set_element_private (sink, src);
      krv_pad_set_chain_function (sink, pass_through);
      up = src;
    }
    // Activation waits until every link, private pointer and chain function is set.
    for (KrvPad *p : pads)
      krv_pad_set_active (p, TRUE);
  }
  ~Chain ()
  {
    // No push may still be running here: pass_through uses the next pad without taking a reference
    // of its own.
    for (KrvPad *p : pads) {
      krv_pad_set_active (p, FALSE);
      g_object_unref (p);
    }
  }
};

}  // namespace

static void
BM_PadPush (benchmark::State &state)
{
  const int pairs = (int) state.range (0);
  const int hops = pairs + 1;
  Chain chain (pairs);
  KrvBuffer *buf = krv_buffer_new ();
  // Each push gives away one reference, so one is added beforehand; the benchmark's own keeps the
  // buffer alive until the final unref.
  krv_pad_push (chain.head, krv_buffer_ref (buf)); /* fills the push caches */

  // Read after the first push, so building the chain and that push are not counted.
  long allocs_before = krvbench::AllocCount ();
  for (auto _ : state) {
    KrvFlowReturn r = krv_pad_push (chain.head, krv_buffer_ref (buf));
    benchmark::DoNotOptimize (r);
  }
  long allocs = krvbench::AllocCount () - allocs_before;
  state.counters["hops"] = hops;
  // Rate and invert together give seconds per hop. For example, 1000 pushes over 5 hops in 100
  // microseconds are 50 million hops a second, which inverts to 20 ns.
  state.counters["ns_per_hop"] =
    benchmark::Counter ((double) state.iterations () * hops,
                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_push"] = (double) allocs / (double) state.iterations ();
  krv_buffer_unref (buf);
}
// The arguments are pairs, not hops: 0, 1, 4, 16, 64 and 128 give 1, 2, 5, 17, 65 and 129 hops.
BENCHMARK (BM_PadPush)->Arg (0)->Arg (1)->Arg (4)->Arg (16)->Arg (64)->Arg (128);

/* The floor: per hop one indirect call, one atomic inc/dec pair (the reference the
 * hop would take) and one recursive-mutex lock/unlock (the stream lock). */
namespace {

struct FloorHop {
  GRecMutex lock;
  gint refs = 1;
  FloorHop *next = nullptr;
  int (*func) (FloorHop *) = nullptr;
};

}  // namespace

// The next hop is called with this hop's lock held, so at the deepest point all the locks are held
// at once, then released in reverse order. The count goes from 1 to 2 and back, so it does not
// reach zero and the test result is not needed.
static int
floor_hop (FloorHop *hop)
{
  g_atomic_int_inc (&hop->refs);
  g_rec_mutex_lock (&hop->lock);
  int r = hop->next ? hop->next->func (hop->next) : 0;
  g_rec_mutex_unlock (&hop->lock);
  g_atomic_int_dec_and_test (&hop->refs);
  return r;
}

static void
BM_Floor_IndirectCalls (benchmark::State &state)
{
  const int hops = (int) state.range (0) + 1;
  // Created at full length and not resized afterwards, since the next pointers refer to elements
  // inside it.
  std::vector<FloorHop> chain (hops);
  for (int i = 0; i < hops; i++) {
    g_rec_mutex_init (&chain[i].lock);
    chain[i].func = floor_hop;
    chain[i].next = i + 1 < hops ? &chain[i + 1] : nullptr;
  }
  // The volatile pointer is loaded again for each call, which keeps the compiler from turning the
  // first hop into a direct or inlined call.
  int (*volatile entry) (FloorHop *) = floor_hop;
  for (auto _ : state)
    benchmark::DoNotOptimize (entry (&chain[0]));
  state.counters["hops"] = hops;
  state.counters["ns_per_hop"] =
    benchmark::Counter ((double) state.iterations () * hops,
                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (FloorHop &h : chain)
    g_rec_mutex_clear (&h.lock);
}
BENCHMARK (BM_Floor_IndirectCalls)->Arg (0)->Arg (1)->Arg (4)->Arg (16)->Arg (64)->Arg (128);

/* A new 0-byte buffer per push: the allocations are the buffer's own. */
static void
BM_PadPushNewBuffer (benchmark::State &state)
{
  Chain chain (0);
  krv_pad_push (chain.head, krv_buffer_new ());
  long allocs_before = krvbench::AllocCount ();
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_pad_push (chain.head, krv_buffer_new ()));
  // Includes the buffer's own allocations; compare with allocs_per_buffer in BM_BufferNewAlone to
  // see what the push adds.
  state.counters["allocs_per_push"] =
    (double) (krvbench::AllocCount () - allocs_before) / (double) state.iterations ();
}
BENCHMARK (BM_PadPushNewBuffer);

static void
BM_BufferNewAlone (benchmark::State &state)
{
  long allocs_before = krvbench::AllocCount ();
  for (auto _ : state) {
    KrvBuffer *b = krv_buffer_new ();
    benchmark::DoNotOptimize (b);
    krv_buffer_unref (b);
  }
  state.counters["allocs_per_buffer"] =
    (double) (krvbench::AllocCount () - allocs_before) / (double) state.iterations ();
}
BENCHMARK (BM_BufferNewAlone);

/* The same two with the mini-object allocation trace counting live instances, to
 * set against the figures above, where the trace is off (its default). */
namespace {

// Turns the trace on for the lifetime of the object and clears its flags at the end, so benchmarks
// that run later are not affected.
struct TraceLive {
  KrvAllocTrace *trace = krv_alloc_trace_get ("KrvMiniObject");
  TraceLive () { krv_alloc_trace_set_flags (trace, KRV_ALLOC_TRACE_LIVE); }
  ~TraceLive () { krv_alloc_trace_set_flags (trace, (KrvAllocTraceFlags) 0); }
};

}  // namespace

static void
BM_PadPushNewBuffer_TraceLive (benchmark::State &state)
{
  // Declared before the chain and so destroyed after it: the trace stays on until the pads are
  // gone.
  TraceLive live;
  Chain chain (0);
  krv_pad_push (chain.head, krv_buffer_new ());
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_pad_push (chain.head, krv_buffer_new ()));
}
BENCHMARK (BM_PadPushNewBuffer_TraceLive);

static void
BM_BufferNewAlone_TraceLive (benchmark::State &state)
{
  TraceLive live;
  for (auto _ : state) {
    KrvBuffer *b = krv_buffer_new ();
    benchmark::DoNotOptimize (b);
    krv_buffer_unref (b);
  }
}
BENCHMARK (BM_BufferNewAlone_TraceLive);

// Puts each buffer in a group of its own, so list_of (64) holds 64 groups of one. The iterator is
// freed before the return, and the caller owns the list.
static KrvBufferList *
list_of (int n)
{
  KrvBufferList *list = krv_buffer_list_new ();
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  for (int i = 0; i < n; i++) {
    krv_buffer_list_iterator_add_group (it);
    krv_buffer_list_iterator_add (it, krv_buffer_new ());
  }
  krv_buffer_list_iterator_free (it);
  return list;
}

/* 64 buffers in one list through one link, to a sink with a chain-list function. */
static void
BM_PadPushList64 (benchmark::State &state)
{
  Chain chain (0);
  KrvBufferList *list = list_of (64);
  krv_pad_push_list (chain.head, krv_buffer_list_ref (list));
  long allocs_before = krvbench::AllocCount ();
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_pad_push_list (chain.head, krv_buffer_list_ref (list)));
  // The 64 must match the length given to list_of, since it turns the time per list into time per
  // buffer.
  state.counters["ns_per_buffer"] =
    benchmark::Counter ((double) state.iterations () * 64,
                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_push"] =
    (double) (krvbench::AllocCount () - allocs_before) / (double) state.iterations ();
  krv_buffer_list_unref (list);
}
BENCHMARK (BM_PadPushList64);

/* The same 64 buffers pushed one by one. */
static void
BM_PadPush64Singly (benchmark::State &state)
{
  Chain chain (0);
  KrvBuffer *buf = krv_buffer_new ();
  krv_pad_push (chain.head, krv_buffer_ref (buf));
  for (auto _ : state)
    for (int i = 0; i < 64; i++)
      benchmark::DoNotOptimize (krv_pad_push (chain.head, krv_buffer_ref (buf)));
  state.counters["ns_per_buffer"] =
    benchmark::Counter ((double) state.iterations () * 64,
                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  krv_buffer_unref (buf);
}
BENCHMARK (BM_PadPush64Singly);

// Shared through a global because give_range receives no pointer to benchmark data. It must be set
// before the first pull.
static KrvBuffer *g_range_buffer = nullptr;

// Ignores the offset and size asked for and hands out a new reference to the same buffer, which
// the puller has to release.
static KrvFlowReturn
give_range (KrvPad *, guint64, guint, KrvBuffer **buf)
{
  *buf = krv_buffer_ref (g_range_buffer);
  return KRV_FLOW_OK;
}

static void
BM_PadPullRange (benchmark::State &state)
{
  KrvPad *src = new_pad ("src", KRV_PAD_SRC);
  KrvPad *sink = new_pad ("sink", KRV_PAD_SINK);
  krv_pad_set_getrange_function (src, give_range);
  krv_pad_link_full (src, sink, KRV_PAD_LINK_CHECK_NOTHING);
  // The sink is activated in pull mode, unlike the pads in Chain, because here the sink asks for
  // the data.
  krv_pad_activate_pull (sink, TRUE);
  g_range_buffer = krv_buffer_new ();
  long allocs_before = krvbench::AllocCount ();
  for (auto _ : state) {
    KrvBuffer *buf = nullptr;
    benchmark::DoNotOptimize (krv_pad_pull_range (sink, 0, 0, &buf));
    krv_buffer_unref (buf);
  }
  state.counters["allocs_per_pull"] =
    (double) (krvbench::AllocCount () - allocs_before) / (double) state.iterations ();
  krv_buffer_unref (g_range_buffer);
  krv_pad_activate_pull (sink, FALSE);
  g_object_unref (src);
  g_object_unref (sink);
}
BENCHMARK (BM_PadPullRange);

int
main (int argc, char **argv)
{
  /* GLib reads G_SLICE when it is loaded: start again with every allocation going
   * through malloc, so that the interposer sees it */
  const char *slice = getenv ("G_SLICE");
  // The value is tested first so that the restarted process, which already has it, goes on instead
  // of restarting again.
  if (slice == NULL || strcmp (slice, "always-malloc") != 0) {
    setenv ("G_SLICE", "always-malloc", 1);
    // Passing argv keeps the benchmark flags across the restart. On success execv does not return;
    // if it fails, the run continues in this process.
    execv ("/proc/self/exe", argv);
  }
  krv_init (&argc, &argv);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
