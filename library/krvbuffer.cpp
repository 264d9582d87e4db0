/* Buffers: media bytes with timing metadata, caps and shared sub-buffers. */
#include "krv-private.h"

#include <korvid/krvbuffer.h>
#include <korvid/krvcaps.h>
#include <korvid/krvinfo.h>
#include <korvid/krvvalue.h>

#include <string.h>

#undef KRV_CAT_CURRENT
// Implements the reference-counted buffer type: creating and freeing buffers, carrying metadata
// between them, and cutting or joining byte ranges. A buffer allocated here owns its bytes through
// malloc_data, while a sub-buffer only points into them and keeps the owner alive through parent.
// Spanning builds on this: neighbours under one parent become a new sub-buffer, other pairs are
// copied into fresh memory, and merge and join are thin layers over span. _krv_buffer_initialize
// builds the class and registers the value functions, which compare buffers by content and turn
// them into hex text and back.
#define KRV_CAT_CURRENT KRV_CAT_BUFFER

/* The flags krv_buffer_copy_metadata carries over: PREROLL up to MEDIA3. */
static constexpr guint copyable_flags = KRV_BUFFER_FLAG_PREROLL | KRV_BUFFER_FLAG_DISCONT |
                                        KRV_BUFFER_FLAG_IN_CAPS | KRV_BUFFER_FLAG_GAP |
                                        KRV_BUFFER_FLAG_DELTA_UNIT | KRV_BUFFER_FLAG_MEDIA1 |
                                        KRV_BUFFER_FLAG_MEDIA2 | KRV_BUFFER_FLAG_MEDIA3;
/* What a sub-buffer that does not cover its parent's start keeps. */
static constexpr guint partial_sub_flags = KRV_BUFFER_FLAG_PREROLL | KRV_BUFFER_FLAG_GAP;

// Filled in by class_init. The finalizer needs it to hand the object on to the base class once the
// buffer's own resources are gone.
static KrvMiniObjectClass *parent_class = NULL;

/* The names below are those their argument checks report. */
static KrvBuffer *_krv_buffer_copy (const KrvBuffer *buffer);
static void _krv_buffer_finalize (KrvBuffer *buffer);

static void
krv_buffer_class_init (gpointer g_class, gpointer)
{
  KrvMiniObjectClass *mo_class = KRV_MINI_OBJECT_CLASS (g_class);

  parent_class = static_cast<KrvMiniObjectClass *> (g_type_class_peek_parent (g_class));
  // The casts only adapt the buffer-typed signatures to the mini-object ones, so both functions
  // must keep taking a single buffer pointer.
  mo_class->copy = reinterpret_cast<KrvMiniObjectCopyFunction> (_krv_buffer_copy);
  mo_class->finalize = reinterpret_cast<KrvMiniObjectFinalizeFunction> (_krv_buffer_finalize);
}

static void
krv_buffer_instance_init (GTypeInstance *instance, gpointer)
{
  KrvBuffer *buffer = KRV_BUFFER_CAST (instance);

  /* GLib zero-fills the rest: no data, no caps, no parent. */
  buffer->timestamp = KRV_CLOCK_TIME_NONE;
  buffer->duration = KRV_CLOCK_TIME_NONE;
  buffer->offset = KRV_BUFFER_OFFSET_NONE;
  buffer->offset_end = KRV_BUFFER_OFFSET_NONE;
  // Only a default, used when malloc_data is set. Memory that did not come from the GLib allocator
  // needs its own free_func.
  buffer->free_func = g_free;
}

GType
krv_buffer_get_type (void)
{
  static gsize type_id = 0;

  // One thread registers the type while others wait. type_id stays 0 until g_once_init_leave
  // stores the finished type.
  if (g_once_init_enter (&type_id)) {
    GType type = g_type_register_static_simple (
        KRV_TYPE_MINI_OBJECT, g_intern_static_string ("KrvBuffer"), sizeof (KrvBufferClass),
        krv_buffer_class_init, sizeof (KrvBuffer), krv_buffer_instance_init, (GTypeFlags) 0);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

static void register_value_table (void);

void
_krv_buffer_initialize (void)
{
  static gpointer buffer_class = NULL;

  if (buffer_class != NULL)
    return;
  /* Held for the process: creating a buffer must not have to build its class. */
  buffer_class = g_type_class_ref (krv_buffer_get_type ());
  _krv_mini_object_set_recycled (krv_buffer_get_type (), krv_buffer_instance_init);
  register_value_table ();
}

// Releases what the buffer holds, then chains up to the base class, which must come last because
// the fields are still read here.
static void
_krv_buffer_finalize (KrvBuffer *buffer)
{
  krv_return_if_fail (buffer != NULL);

  KRV_CAT_LOG (KRV_CAT_BUFFER, "finalize %p", (void *) buffer);

  // Tests malloc_data, not data: a sub-buffer has data set but malloc_data NULL, so it does not
  // free bytes that belong to its parent.
  if (buffer->malloc_data != NULL && buffer->free_func != NULL)
    buffer->free_func (buffer->malloc_data);
  g_clear_pointer (&buffer->caps, krv_caps_unref);
  // For a sub-buffer this can drop the last hold on the memory that data points into, so the bytes
  // must not be read after it.
  g_clear_pointer (&buffer->parent, krv_buffer_unref);

  if (parent_class->finalize != NULL)
    parent_class->finalize (KRV_MINI_OBJECT_CAST (buffer));
}

// Makes a deep copy of the bytes. The copy owns its memory and has no parent, even when the source
// is a sub-buffer.
static KrvBuffer *
_krv_buffer_copy (const KrvBuffer *buffer)
{
  krv_return_val_if_fail (buffer != NULL, NULL);

  KrvBuffer *copy = krv_buffer_new ();
  /* g_memdup2 gives NULL for an empty buffer, which is what an empty copy holds. */
  copy->data = copy->malloc_data = static_cast<guint8 *> (g_memdup2 (buffer->data, buffer->size));
  copy->size = buffer->size;
  // READONLY is not among the copyable flags, so a copy of a sub-buffer does not inherit that
  // mark.
  krv_buffer_copy_metadata (copy, buffer, KRV_BUFFER_COPY_ALL);
  return copy;
}

KrvBuffer *
krv_buffer_new (void)
{
  KrvBuffer *buffer = KRV_BUFFER_CAST (krv_mini_object_new (KRV_TYPE_BUFFER));
  KRV_CAT_LOG (KRV_CAT_BUFFER, "new %p", (void *) buffer);
  return buffer;
}

// The bytes are left uninitialised. g_malloc aborts the program when memory runs out, so callers
// with sizes from outside should prefer the try variant. Size 0 gives a buffer whose data is NULL.
KrvBuffer *
krv_buffer_new_and_alloc (guint size)
{
  KrvBuffer *buffer = KRV_BUFFER_CAST (krv_mini_object_new (KRV_TYPE_BUFFER));
  buffer->malloc_data = static_cast<guint8 *> (g_malloc (size));
  buffer->data = buffer->malloc_data;
  buffer->size = size;
  KRV_CAT_LOG (KRV_CAT_BUFFER, "new %p of size %d", (void *) buffer, size);
  return buffer;
}

// The memory is requested before the object is created, so on failure there is no half-built
// buffer to release.
KrvBuffer *
krv_buffer_try_new_and_alloc (guint size)
{
  guint8 *malloc_data = static_cast<guint8 *> (g_try_malloc (size));
  // g_try_malloc also returns NULL for size 0, which is a valid empty buffer and not a failure.
  if (G_UNLIKELY (malloc_data == NULL && size != 0)) {
    KRV_CAT_WARNING (KRV_CAT_BUFFER, "failed to allocate %d bytes", size);
    return NULL;
  }

  KrvBuffer *buffer = KRV_BUFFER_CAST (krv_mini_object_new (KRV_TYPE_BUFFER));
  buffer->malloc_data = malloc_data;
  buffer->data = malloc_data;
  buffer->size = size;
  KRV_CAT_LOG (KRV_CAT_BUFFER, "new %p of size %d", (void *) buffer, size);
  return buffer;
}

// Returns a new reference that the caller must release, or NULL when the buffer has no caps.
KrvCaps *
krv_buffer_get_caps (KrvBuffer *buffer)
{
  krv_return_val_if_fail (buffer != NULL, NULL);

  KrvCaps *caps = buffer->caps;
  if (caps != NULL)
    krv_caps_ref (caps);
  return caps;
}

void
krv_buffer_set_caps (KrvBuffer *buffer, KrvCaps *caps)
{
  krv_return_if_fail (buffer != NULL);
  // NULL is accepted and leaves the buffer without caps.
  krv_return_if_fail (caps == NULL || KRV_CAPS_IS_SIMPLE (caps));

  krv_caps_replace (&buffer->caps, caps);
}

// Copies the selected kinds of metadata and leaves the bytes, size and parent of dest alone.
void
krv_buffer_copy_metadata (KrvBuffer *dest, const KrvBuffer *src, KrvBufferCopyFlags flags)
{
  krv_return_if_fail (dest != NULL);
  krv_return_if_fail (src != NULL);

  if (dest == src)
    return;

  KRV_CAT_LOG (KRV_CAT_BUFFER, "copy %p to %p", (void *) src, (void *) dest);

  // Flags are added to those dest already has; none are cleared. The mask keeps flags about the
  // source's own state from leaking over.
  if (flags & KRV_BUFFER_COPY_FLAGS)
    KRV_MINI_OBJECT_FLAGS (dest) |= KRV_MINI_OBJECT_FLAGS (src) & copyable_flags;

  // Unset values are copied too, so a NONE in src overwrites a valid time in dest.
  if (flags & KRV_BUFFER_COPY_TIMESTAMPS) {
    dest->timestamp = src->timestamp;
    dest->duration = src->duration;
    dest->offset = src->offset;
    dest->offset_end = src->offset_end;
  }

  if (flags & KRV_BUFFER_COPY_CAPS)
    krv_caps_replace (&dest->caps, src->caps);
}

void
krv_buffer_stamp (KrvBuffer *dest, const KrvBuffer *src)
{
  krv_buffer_copy_metadata (dest, src, KRV_BUFFER_COPY_TIMESTAMPS);
}

// Makes a buffer that shares size bytes starting at offset, without copying. The caller's
// reference to the original is untouched, and NULL comes back when the range does not fit.
KrvBuffer *
krv_buffer_create_sub (KrvBuffer *buffer, guint offset_arg, guint size_arg)
{
  /* Widened so that offset + size cannot wrap around and pass the check. */
  const guint64 offset = offset_arg, size = size_arg;

  krv_return_val_if_fail (buffer != NULL, NULL);
  /* "buffer->mini_object.refcount > 0", read atomically: other threads may be
   * taking sub-buffers of the same parent */
  if (G_UNLIKELY (g_atomic_int_get (&buffer->mini_object.refcount) <= 0)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "buffer->mini_object.refcount > 0");
    return NULL;
  }
  // With 32-bit values, offset 0xfffffff0 plus size 0x20 would wrap to 0x10 and look as if it
  // fitted.
  krv_return_val_if_fail (buffer->size >= offset + size, NULL);

  /* Sub-buffers always hang off the buffer that owns the memory, so chains of
   * sub-buffers never keep intermediate buffers alive. */
  KrvBuffer *parent = buffer->parent != NULL ? buffer->parent : buffer;
  KrvBuffer *sub = KRV_BUFFER_CAST (krv_mini_object_new (KRV_TYPE_BUFFER));
  sub->parent = krv_buffer_ref (parent);
  KRV_MINI_OBJECT_FLAG_SET (sub, KRV_BUFFER_FLAG_READONLY);
  KRV_CAT_LOG (KRV_CAT_BUFFER, "new subbuffer %p (parent %p)", (void *) sub, (void *) parent);

  // Counted from this buffer, not from the parent: cutting at 20 in a sub-buffer that begins at
  // parent byte 100 gives parent byte 120.
  sub->data = buffer->data + offset;
  sub->size = size_arg;

  // Metadata is kept only as far as it still holds for the range. For a buffer of 100 bytes, (20,
  // 30) gets no times, (0, 40) gets the start time and offset, and (0, 100) also gets the
  // duration, end offset and caps.
  if (offset != 0) {
    KRV_MINI_OBJECT_FLAGS (sub) |= KRV_MINI_OBJECT_FLAGS (buffer) & partial_sub_flags;
  } else if (size < buffer->size) {
    KRV_MINI_OBJECT_FLAGS (sub) |= KRV_MINI_OBJECT_FLAGS (buffer) & partial_sub_flags;
    sub->timestamp = buffer->timestamp;
    sub->offset = buffer->offset;
  } else {
    KRV_MINI_OBJECT_FLAGS (sub) |= KRV_MINI_OBJECT_FLAGS (buffer) & ~(guint) KRV_BUFFER_FLAG_IN_CAPS;
    sub->timestamp = buffer->timestamp;
    sub->duration = buffer->duration;
    sub->offset = buffer->offset;
    sub->offset_end = buffer->offset_end;
    if (buffer->caps != NULL)
      sub->caps = krv_caps_ref (buffer->caps);
  }
  return sub;
}

gboolean
krv_buffer_is_metadata_writable (KrvBuffer *buffer)
{
  krv_return_val_if_fail (buffer != NULL, FALSE);

  return KRV_MINI_OBJECT_REFCOUNT_VALUE (buffer) == 1;
}

// Takes over the caller's reference and returns one to use in its place, so the old pointer must
// not be used afterwards. A sole holder gets the same buffer back.
KrvBuffer *
krv_buffer_make_metadata_writable (KrvBuffer *buffer)
{
  krv_return_val_if_fail (buffer != NULL, NULL);

  if (KRV_MINI_OBJECT_REFCOUNT_VALUE (buffer) == 1)
    return buffer;

  /* Same bytes, own metadata: the caller may now stamp it. */
  KrvBuffer *sub = krv_buffer_create_sub (buffer, 0, buffer->size);
  // The bytes outlive this call because the sub-buffer holds a reference on their owner.
  krv_buffer_unref (buffer);
  return sub;
}

gboolean
krv_buffer_is_span_fast (KrvBuffer *buf1, KrvBuffer *buf2)
{
  krv_return_val_if_fail (buf1 != NULL && buf2 != NULL, FALSE);
  krv_return_val_if_fail (buf1->mini_object.refcount > 0, FALSE);
  krv_return_val_if_fail (buf2->mini_object.refcount > 0, FALSE);

  // Touching addresses alone prove nothing, since separate allocations can lie side by side. The
  // common parent shows that both ranges belong to one block. A buffer without a parent does not
  // qualify, even next to its own sub-buffer.
  return buf1->parent != NULL && buf2->parent != NULL && buf1->parent == buf2->parent &&
         buf1->data + buf1->size == buf2->data;
}

// Returns len bytes of buf1 followed by buf2, starting offset bytes into buf1. Both inputs keep
// their references.
KrvBuffer *
krv_buffer_span (KrvBuffer *buf1, guint32 offset_arg, KrvBuffer *buf2, guint32 len_arg)
{
  /* Widened so that the size arithmetic in the checks cannot wrap around. */
  const guint64 offset = offset_arg, len = len_arg;

  krv_return_val_if_fail (buf1 != NULL && buf2 != NULL, NULL);
  krv_return_val_if_fail (buf1->mini_object.refcount > 0, NULL);
  krv_return_val_if_fail (buf2->mini_object.refcount > 0, NULL);
  krv_return_val_if_fail (len > 0, NULL);
  /* Written out so that the sum is taken in 64 bits and still reported as below. */
  if (G_UNLIKELY (!(len <= (guint64) buf1->size + buf2->size - offset))) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "len <= buf1->size + buf2->size - offset");
    return NULL;
  }
  // Also catches an offset beyond both buffers, where the subtraction above wraps to a huge value.
  // With sizes 10 and 10 and offset 25, that check passes for any len and this one refuses. The
  // slow path relies on it when it computes buf1->size - offset.
  krv_return_val_if_fail (offset <= buf1->size, NULL);

  KrvBuffer *newbuf;
  if (krv_buffer_is_span_fast (buf1, buf2)) {
    KrvBuffer *parent = buf1->parent;
    // The offset is made relative to the parent: if buf1 starts at parent byte 100 and offset is
    // 5, the cut is at 105.
    newbuf = krv_buffer_create_sub (parent, (guint) (buf1->data - parent->data) + offset_arg,
                                    len_arg);
  } else {
    KRV_CAT_DEBUG (KRV_CAT_BUFFER, "slow path taken while spanning buffers %p and %p",
                   (void *) buf1, (void *) buf2);
    newbuf = krv_buffer_new_and_alloc (len_arg);
    // The part taken from buf1. With size 10, offset 4 and len 10, six bytes come from buf1 and
    // the other four from buf2.
    const guint64 from1 = MIN (len, buf1->size - offset);
    if (from1 > 0)
      memcpy (newbuf->data, buf1->data + offset, from1);
    if (len > from1)
      memcpy (newbuf->data + from1, buf2->data, len - from1);
  }

  // The start metadata of buf1 fits only when the result begins where buf1 does. On the fast path
  // this replaces what krv_buffer_create_sub took from the parent.
  if (offset == 0) {
    newbuf->offset = buf1->offset;
    newbuf->timestamp = buf1->timestamp;
    // Durations and end offset describe the whole input, so they apply only when no byte is left
    // out. One unknown duration makes the sum meaningless.
    if (len == (guint64) buf1->size + buf2->size) {
      if (KRV_BUFFER_DURATION_IS_VALID (buf1) && KRV_BUFFER_DURATION_IS_VALID (buf2))
        newbuf->duration = buf1->duration + buf2->duration;
      if (KRV_BUFFER_OFFSET_END_IS_VALID (buf2))
        newbuf->offset_end = buf2->offset_end;
    }
  }
  return newbuf;
}

// Two empty buffers give NULL, because krv_buffer_span requires a length above zero.
KrvBuffer *
krv_buffer_merge (KrvBuffer *buf1, KrvBuffer *buf2)
{
  krv_return_val_if_fail (buf1 != NULL && buf2 != NULL, NULL);

  return krv_buffer_span (buf1, 0, buf2, buf1->size + buf2->size);
}

KrvBuffer *
krv_buffer_join (KrvBuffer *buf1, KrvBuffer *buf2)
{
  KrvBuffer *result = NULL;
  /* Both references are the caller's to give up, whatever the outcome. */
  if (G_LIKELY (buf1 != NULL && buf2 != NULL))
    result = krv_buffer_span (buf1, 0, buf2, buf1->size + buf2->size);
  else
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "buf1 != NULL && buf2 != NULL");
  // Dropped only after the span has read them. A fast-path result has its own hold on the parent,
  // so its bytes survive even if these were the last references.
  g_clear_pointer (&buf1, krv_buffer_unref);
  g_clear_pointer (&buf2, krv_buffer_unref);
  return result;
}

/* The value form: equal when the bytes are; the text is the bytes in hex. */

static gint
buffer_value_compare (const GValue *value1, const GValue *value2)
{
  const KrvBuffer *buf1 = KRV_BUFFER_CAST (krv_value_get_mini_object (value1));
  const KrvBuffer *buf2 = KRV_BUFFER_CAST (krv_value_get_mini_object (value2));

  if (buf1 == buf2)
    return KRV_VALUE_EQUAL;
  if (buf1 == NULL || buf2 == NULL || buf1->size != buf2->size)
    return KRV_VALUE_UNORDERED;
  // The size test keeps memcmp away from the NULL data of empty buffers.
  if (buf1->size == 0 || memcmp (buf1->data, buf2->data, buf1->size) == 0)
    return KRV_VALUE_EQUAL;
  return KRV_VALUE_UNORDERED;
}

static gchar *
buffer_value_serialize (const GValue *value)
{
  const KrvBuffer *buffer = KRV_BUFFER_CAST (krv_value_get_mini_object (value));
  if (buffer == NULL)
    return NULL;

  static const char hex[] = "0123456789abcdef";
  // Two digits for each byte and a terminator, so the bytes 0x0f 0xa0 become "0fa0" and an empty
  // buffer becomes an empty string.
  gchar *s = static_cast<gchar *> (g_malloc ((gsize) buffer->size * 2 + 1));
  for (guint i = 0; i < buffer->size; i++) {
    s[i * 2] = hex[buffer->data[i] >> 4];
    s[i * 2 + 1] = hex[buffer->data[i] & 0xf];
  }
  s[(gsize) buffer->size * 2] = '\0';
  return s;
}

// Inverse of the serializer, accepting upper-case digits as well. dest is left untouched when the
// text is refused, and an empty string yields an empty buffer.
static gboolean
buffer_value_deserialize (GValue *dest, const gchar *s)
{
  const gsize len = strlen (s);
  // An even length means that the second digit of a pair is inside the string. The other test
  // keeps the cast to guint from cutting the size short.
  if (len % 2 != 0 || len / 2 > G_MAXUINT)
    return FALSE;

  KrvBuffer *buffer = krv_buffer_new_and_alloc ((guint) (len / 2));
  for (gsize i = 0; i < len / 2; i++) {
    const int hi = g_ascii_xdigit_value (s[i * 2]);
    const int lo = g_ascii_xdigit_value (s[i * 2 + 1]);
    // g_ascii_xdigit_value returns -1 for anything but a hex digit, and the partly filled buffer
    // is given up.
    if (hi < 0 || lo < 0) {
      krv_buffer_unref (buffer);
      return FALSE;
    }
    buffer->data[i] = (guint8) ((hi << 4) | lo);
  }
  krv_value_take_mini_object (dest, KRV_MINI_OBJECT_CAST (buffer));
  return TRUE;
}

static void
register_value_table (void)
{
  KrvValueTable table = {};
  table.type = KRV_TYPE_BUFFER;
  table.compare = buffer_value_compare;
  table.serialize = buffer_value_serialize;
  table.deserialize = buffer_value_deserialize;
  krv_value_register (&table);
}
