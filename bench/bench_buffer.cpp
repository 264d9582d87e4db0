/* Buffer costs against the plain allocator, sub-buffers, and segment clipping. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvsegment.h>

#include <malloc.h>

#include <vector>

namespace {

/* Baseline: what a buffer costs at the least, one block of its own size. */
void
BM_GMallocFree_BufferSize (benchmark::State &state)
{
  for (auto _ : state) {
    gpointer p = g_malloc (sizeof (KrvBuffer));
    benchmark::DoNotOptimize (p);
    g_free (p);
  }
}
BENCHMARK (BM_GMallocFree_BufferSize);

void
BM_BufferNewUnref (benchmark::State &state)
{
  for (auto _ : state) {
    KrvBuffer *buf = krv_buffer_new ();
    benchmark::DoNotOptimize (buf);
    krv_buffer_unref (buf);
  }
}
BENCHMARK (BM_BufferNewUnref);

/* Heap held per buffer in flight (mallinfo2), for `range(0)` live buffers of
 * four bytes each, beside the size of the record itself; the allocator's own
 * overhead is included. Run with G_SLICE=always-malloc, or GLib's slab
 * allocator hides the records; released records kept for reuse (up to about a
 * thousand per type) are not counted again, which the 1000 row shows. */
void
BM_BufferMemoryInFlight (benchmark::State &state)
{
  const int n = (int) state.range (0);
  std::vector<KrvBuffer *> live (n);
  double bytes = 0;
  for (auto _ : state) {
    size_t before = mallinfo2 ().uordblks;
    for (int i = 0; i < n; i++)
      live[i] = krv_buffer_new_and_alloc (4);
    bytes += (double) (mallinfo2 ().uordblks - before);
    for (int i = 0; i < n; i++)
      krv_buffer_unref (live[i]);
  }
  state.counters["bytes/buffer"] = bytes / ((double) n * (double) state.iterations ());
  state.counters["sizeof(KrvBuffer)"] = (double) sizeof (KrvBuffer);
}
BENCHMARK (BM_BufferMemoryInFlight)->Arg (1000)->Arg (100000);

void
BM_GMallocFree_4096 (benchmark::State &state)
{
  for (auto _ : state) {
    gpointer p = g_malloc (4096);
    benchmark::DoNotOptimize (p);
    g_free (p);
  }
}
BENCHMARK (BM_GMallocFree_4096);

void
BM_BufferNewAndAlloc4096Unref (benchmark::State &state)
{
  for (auto _ : state) {
    KrvBuffer *buf = krv_buffer_new_and_alloc (4096);
    benchmark::DoNotOptimize (buf->data);
    krv_buffer_unref (buf);
  }
}
BENCHMARK (BM_BufferNewAndAlloc4096Unref);

/* A sub-buffer costs a buffer plus one reference on its parent; no bytes move. */
void
BM_BufferCreateSubUnref (benchmark::State &state)
{
  KrvBuffer *parent = krv_buffer_new_and_alloc (4096);
  for (auto _ : state) {
    KrvBuffer *sub = krv_buffer_create_sub (parent, 1024, 2048);
    benchmark::DoNotOptimize (sub);
    krv_buffer_unref (sub);
  }
  krv_buffer_unref (parent);
}
BENCHMARK (BM_BufferCreateSubUnref);

/* Baseline for the sub-buffer: copying the same 2048 bytes into a new block. */
void
BM_GMemdup2048 (benchmark::State &state)
{
  guint8 *src = static_cast<guint8 *> (g_malloc0 (4096));
  for (auto _ : state) {
    gpointer p = g_memdup2 (src + 1024, 2048);
    benchmark::DoNotOptimize (p);
    g_free (p);
  }
  g_free (src);
}
BENCHMARK (BM_GMemdup2048);

/* Baseline: the bare clamp of a range into [start, stop]. */
void
BM_ClampBaseline (benchmark::State &state)
{
  gint64 seg_start = 1000, seg_stop = 100000;
  gint64 start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize (seg_start);
    benchmark::DoNotOptimize (seg_stop);
    gint64 stop = start + 2000;
    gboolean inside = stop > seg_start && start < seg_stop;
    gint64 cstart = MAX (start, seg_start), cstop = MIN (stop, seg_stop);
    benchmark::DoNotOptimize (inside);
    benchmark::DoNotOptimize (cstart);
    benchmark::DoNotOptimize (cstop);
    start = (start + 1500) % 120000;
  }
}
BENCHMARK (BM_ClampBaseline);

void
BM_SegmentClip (benchmark::State &state)
{
  KrvSegment seg;
  krv_segment_init (&seg, KRV_FORMAT_TIME);
  seg.start = 1000;
  seg.stop = 100000;
  gint64 start = 0;
  for (auto _ : state) {
    gint64 cstart, cstop;
    gboolean inside = krv_segment_clip (&seg, KRV_FORMAT_TIME, start, start + 2000, &cstart, &cstop);
    benchmark::DoNotOptimize (inside);
    benchmark::DoNotOptimize (cstart);
    benchmark::DoNotOptimize (cstop);
    start = (start + 1500) % 120000;
  }
}
BENCHMARK (BM_SegmentClip);

}  // namespace

int
main (int argc, char **argv)
{
  krv_init (NULL, NULL);
  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
