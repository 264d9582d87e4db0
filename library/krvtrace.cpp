/* Allocation trace and event trace: debugging aids that cost one flag test on the
 * allocation paths while they are off. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvtrace.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <vector>

// Keeps two separate debugging records. The event trace puts timestamped entries in a buffer and
// writes them to a file; _krv_trace_add_entry flushes after each entry, so entries pile up only
// when writes fail. There and in the flush functions a NULL trace means the default one, and
// nothing happens if none is set. The allocation trace holds a live count and a list of live
// blocks for each registered name, as its flags ask, and the record functions update them under
// _krv_trace_mutex.
gint _krv_trace_on = 1;
GMutex _krv_trace_mutex;

/* Records are only ever added, at type registration; the list is read unlocked by
 * the listing functions, which are meant for quiet moments. */
static GList *alloc_traces = NULL;
// Flags for traces registered later; krv_alloc_trace_set_flags_all changes them together with
// those of the existing traces.
static gint alloc_trace_default_flags = 0;
static KrvTrace *default_trace = NULL;
/* Records whose remembered members are type instances, so printing may ask them
 * for their type; the others (clock entries) are plain records. */
static GHashTable *instance_traces = NULL;

// krv_trace_flush writes the records as raw memory, so their size is part of the file's layout.
static_assert (sizeof (KrvTraceEntry) == 128, "trace records are 128 bytes");

/* ---- event trace ---- */

void
krv_trace_read_tsc (gint64 *dst)
{
#if defined(__x86_64__) || defined(__i386__)
  *dst = (gint64) __rdtsc ();
#else
  // Nanoseconds here but processor ticks on x86, so timestamps from the two cannot be compared. 2
  // s and 5 ns give 2000000005.
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  *dst = (gint64) ts.tv_sec * G_GINT64_CONSTANT (1000000000) + ts.tv_nsec;
#endif
}

KrvTrace *
krv_trace_new (const gchar *filename, gint size)
{
  krv_return_val_if_fail (filename != NULL, NULL);

  KrvTrace *trace = g_new0 (KrvTrace, 1);
  KRV_DEBUG ("opening '%s'", filename);
  trace->filename = g_strdup (filename);
  trace->fd = open (filename, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (trace->fd < 0)
    perror ("opening trace file");
  // Descriptor 0 is refused just like a failed open, but unlike a negative value it is a real
  // descriptor and has to be closed.
  if (!(trace->fd > 0)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "trace->fd > 0");
    if (trace->fd >= 0)
      close (trace->fd);
    g_free (trace->filename);
    g_free (trace);
    return NULL;
  }
  /* no room (size 0 or less, or too many) fails the buffer check */
  trace->buf = size > 0 ? g_try_new0 (KrvTraceEntry, (gsize) size) : NULL;
  if (!(trace->buf != NULL)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "trace->buf != NULL");
    close (trace->fd);
    g_free (trace->filename);
    g_free (trace);
    return NULL;
  }
  trace->bufsize = size;
  trace->bufoffset = 0;
  return trace;
}

void
krv_trace_destroy (KrvTrace *trace)
{
  krv_return_if_fail (trace != NULL);
  krv_return_if_fail (trace->buf != NULL);

  if (trace->bufoffset > 0)
    krv_trace_flush (trace);
  close (trace->fd);
  // Without this, later calls that pass NULL would reach the freed trace.
  if (default_trace == trace)
    default_trace = NULL;
  g_free (trace->buf);
  g_free (trace->filename);
  g_free (trace);
}

void
krv_trace_flush (KrvTrace *trace)
{
  if (!trace) {
    trace = default_trace;
    if (!trace)
      return;
  }
  // Three entries make 3 * 128 = 384 bytes. After a failed or short write bufoffset stays as it
  // is, so the entries remain in the buffer.
  size_t want = (size_t) trace->bufoffset * sizeof (KrvTraceEntry);
  if (want == 0)
    return;
  ssize_t cnt = write (trace->fd, trace->buf, want);
  if (cnt < 0) {
    g_warning ("Failed to write trace: %s", g_strerror (errno));
    return;
  }
  if ((size_t) cnt < want) {
    g_warning ("Failed to write trace: only wrote %d/%d bytes", (int) cnt, (int) want);
    return;
  }
  trace->bufoffset = 0;
}

void
krv_trace_text_flush (KrvTrace *trace)
{
  if (!trace) {
    trace = default_trace;
    if (!trace)
      return;
  }
  for (gint i = 0; i < trace->bufoffset; i++) {
    const KrvTraceEntry *e = &trace->buf[i];
    // The three number columns and their spaces take 20 + 10 + 10 + 3 = 43 bytes, which leaves 112
    // for the message beside the newline and the closing zero.
    char line[157];
    // Sequence and data are printed as signed numbers: 4294967295 comes out as -1.
    int len = g_snprintf (line, sizeof line, "%20" G_GINT64_FORMAT " %10d %10d %s\n",
                          e->timestamp, (gint) e->sequence, (gint) e->data, e->message);
    // g_snprintf returns the length the full line would need, so it is limited to the 156
    // characters that fit; a longer line loses its end, newline included.
    len = MIN (len, (int) sizeof line - 1);
    if (write (trace->fd, line, (size_t) len) < 0) {
      g_warning ("Failed to write trace %d: %s", i, g_strerror (errno));
      return;
    }
  }
  trace->bufoffset = 0;
}

void
krv_trace_set_default (KrvTrace *trace)
{
  krv_return_if_fail (trace != NULL);
  default_trace = trace;
}

void
_krv_trace_add_entry (KrvTrace *trace, guint32 seq, guint32 data, const gchar *msg)
{
  if (!trace) {
    trace = default_trace;
    if (!trace)
      return;
  }
  /* a buffer left full by failed writes drops the new entry rather than overrun */
  if (trace->bufoffset >= trace->bufsize)
    return;
  KrvTraceEntry *entry = &trace->buf[trace->bufoffset];
  krv_trace_read_tsc (&entry->timestamp);
  entry->sequence = seq;
  entry->data = data;
  // Clearing the whole field keeps bytes of earlier entries out of the file. A NULL msg leaves it
  // all zero, and a long one is cut to fit with its closing zero.
  memset (entry->message, 0, sizeof entry->message);
  if (msg)
    g_strlcpy (entry->message, msg, sizeof entry->message);
  trace->bufoffset++;
  krv_trace_flush (trace);
}

/* ---- allocation trace ---- */

gboolean
krv_alloc_trace_available (void)
{
  return TRUE;
}

KrvAllocTrace *
_krv_alloc_trace_register (const gchar *name)
{
  krv_return_val_if_fail (name, NULL);

  KrvAllocTrace *trace = g_new0 (KrvAllocTrace, 1);
  trace->name = g_strdup (name);
  trace->flags = alloc_trace_default_flags;
  trace->live = 0;
  trace->mem_live = NULL;
  krv::MutexLock guard (&_krv_trace_mutex);
  // Names are not checked for duplicates. New traces go to the front, so krv_alloc_trace_get finds
  // the latest one of a name.
  alloc_traces = g_list_prepend (alloc_traces, trace);
  return trace;
}

void
_krv_alloc_trace_mark_instances (KrvAllocTrace *trace)
{
  krv::MutexLock guard (&_krv_trace_mutex);
  // Made on first use; with no hash or compare function given, the keys are the trace pointers
  // themselves.
  if (!instance_traces)
    instance_traces = g_hash_table_new (NULL, NULL);
  g_hash_table_add (instance_traces, trace);
}

const GList *
krv_alloc_trace_list (void)
{
  // This is the live list, not a copy, so the caller must neither change nor free it.
  return alloc_traces;
}

int
krv_alloc_trace_live_all (void)
{
  int num = 0;
  for (const GList *l = alloc_traces; l; l = l->next)
    num += ((const KrvAllocTrace *) l->data)->live;
  return num;
}

static std::vector<const KrvAllocTrace *>
sorted_traces ()
{
  std::vector<const KrvAllocTrace *> v;
  for (const GList *l = alloc_traces; l; l = l->next)
    v.push_back ((const KrvAllocTrace *) l->data);
  // The sort is stable, so traces with the same name stay in list order, newest first.
  std::stable_sort (v.begin (), v.end (), [] (const KrvAllocTrace *a, const KrvAllocTrace *b) {
    return strcmp (a->name, b->name) < 0;
  });
  return v;
}

void
krv_alloc_trace_print_all (void)
{
  for (const KrvAllocTrace *t : sorted_traces ())
    krv_alloc_trace_print (t);
}

void
krv_alloc_trace_print_live (void)
{
  for (const KrvAllocTrace *t : sorted_traces ())
    if (t->live)
      krv_alloc_trace_print (t);
}

void
krv_alloc_trace_set_flags_all (KrvAllocTraceFlags flags)
{
  for (GList *l = alloc_traces; l; l = l->next) {
    KrvAllocTrace *trace = (KrvAllocTrace *) l->data;
    KRV_DEBUG ("setting flags %d on %p", (gint) flags, (void *) trace);
    krv_alloc_trace_set_flags (trace, flags);
  }
  alloc_trace_default_flags = flags;
}

KrvAllocTrace *
krv_alloc_trace_get (const gchar *name)
{
  krv_return_val_if_fail (name, NULL);
  for (GList *l = alloc_traces; l; l = l->next) {
    KrvAllocTrace *trace = (KrvAllocTrace *) l->data;
    if (strcmp (trace->name, name) == 0)
      return trace;
  }
  return NULL;
}

void
krv_alloc_trace_print (const KrvAllocTrace *trace)
{
  krv_return_if_fail (trace != NULL);

  if (trace->flags & KRV_ALLOC_TRACE_LIVE)
    g_print ("%-22.22s : %d\n", trace->name, trace->live);
  else
    g_print ("%-22.22s : (no live count)\n", trace->name);

  if (trace->flags & KRV_ALLOC_TRACE_MEM_LIVE) {
    for (const GSList *m = trace->mem_live; m; m = m->next) {
      gpointer data = m->data;
      const gchar *type_name = "";
      // The table must be asked first: G_IS_OBJECT reads the memory at data, and a plain record
      // has no type information there.
      if (instance_traces && g_hash_table_contains (instance_traces, trace) &&
          G_IS_OBJECT (data))
        type_name = G_OBJECT_TYPE_NAME (data);
      g_print ("%-22.22s : %p\n", type_name, data);
    }
  }
}

void
krv_alloc_trace_set_flags (KrvAllocTrace *trace, KrvAllocTraceFlags flags)
{
  krv_return_if_fail (trace != NULL);
  // Atomic because the record functions may read the flags at the same moment, and the mutex they
  // hold is not taken here.
  g_atomic_int_set (&trace->flags, (gint) flags);
}

// Counts only what happens while a flag is set, so flags should be set before the first
// allocation. If the live flag is turned on after 3 allocations and those blocks are then freed,
// live ends at -3.
void
_krv_alloc_trace_record_new (KrvAllocTrace *trace, gpointer mem)
{
  krv::MutexLock guard (&_krv_trace_mutex);
  gint flags = g_atomic_int_get (&trace->flags);
  if (flags & KRV_ALLOC_TRACE_LIVE)
    trace->live++;
  if (flags & KRV_ALLOC_TRACE_MEM_LIVE)
    trace->mem_live = g_slist_prepend (trace->mem_live, mem);
}

void
_krv_alloc_trace_record_free (KrvAllocTrace *trace, gpointer mem)
{
  krv::MutexLock guard (&_krv_trace_mutex);
  gint flags = g_atomic_int_get (&trace->flags);
  if (flags & KRV_ALLOC_TRACE_LIVE)
    trace->live--;
  // The search starts at the newest block, so freeing an old one walks far down the list. A block
  // that is not in the list changes nothing.
  if (flags & KRV_ALLOC_TRACE_MEM_LIVE)
    trace->mem_live = g_slist_remove (trace->mem_live, mem);
}
