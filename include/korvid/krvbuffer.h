/* Korvid: buffers, the units of media data that flow through pads. */
#ifndef __KRV_BUFFER_H__
#define __KRV_BUFFER_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvcaps.h>
#include <korvid/krvvalue.h>

/* Represents a block of media bytes with its timing, caps and stream offsets, reference-counted
   through the mini-object base. The inline ref, unref, copy and replace calls only cast to that
   base, so lifetime and copy-on-write follow its rules. The accessor macros read or write the
   struct fields directly, with no lock and no writability test. Code that wants to change a buffer
   therefore first asks whether it is writable, or makes it so and continues with the returned
   pointer. */
KRV_BEGIN_DECLS

typedef struct _KrvBuffer KrvBuffer;
typedef struct _KrvBufferClass KrvBufferClass;

/* Expands to a function call, since a GType is assigned at run time. It cannot be used as a case
   label or in a static initialiser. */
#define KRV_TYPE_BUFFER (krv_buffer_get_type ())
#define KRV_IS_BUFFER(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_BUFFER))
#define KRV_IS_BUFFER_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_BUFFER))
#define KRV_BUFFER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BUFFER, KrvBufferClass))
#define KRV_BUFFER(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BUFFER, KrvBuffer))
#define KRV_BUFFER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_BUFFER, KrvBufferClass))
/* A plain C cast with no run-time type check, unlike KRV_BUFFER. The field accessors below go
   through it, so a pointer of the wrong type is not reported there. */
#define KRV_BUFFER_CAST(obj) ((KrvBuffer *) (obj))

/* Field accessors */
#define KRV_BUFFER_FLAGS(buf) KRV_MINI_OBJECT_FLAGS (buf)
#define KRV_BUFFER_FLAG_IS_SET(buf, flag) KRV_MINI_OBJECT_FLAG_IS_SET (buf, flag)
#define KRV_BUFFER_FLAG_SET(buf, flag) KRV_MINI_OBJECT_FLAG_SET (buf, flag)
#define KRV_BUFFER_FLAG_UNSET(buf, flag) KRV_MINI_OBJECT_FLAG_UNSET (buf, flag)
/* This and the accessors after it expand to the field itself, so they can stand on the left of an
   assignment. */
#define KRV_BUFFER_DATA(buf) (KRV_BUFFER_CAST (buf)->data)
#define KRV_BUFFER_SIZE(buf) (KRV_BUFFER_CAST (buf)->size)
#define KRV_BUFFER_TIMESTAMP(buf) (KRV_BUFFER_CAST (buf)->timestamp)
#define KRV_BUFFER_DURATION(buf) (KRV_BUFFER_CAST (buf)->duration)
#define KRV_BUFFER_CAPS(buf) (KRV_BUFFER_CAST (buf)->caps)
#define KRV_BUFFER_OFFSET(buf) (KRV_BUFFER_CAST (buf)->offset)
#define KRV_BUFFER_OFFSET_END(buf) (KRV_BUFFER_CAST (buf)->offset_end)
#define KRV_BUFFER_MALLOCDATA(buf) (KRV_BUFFER_CAST (buf)->malloc_data)
#define KRV_BUFFER_FREE_FUNC(buf) (KRV_BUFFER_CAST (buf)->free_func)

/**
 * KRV_BUFFER_OFFSET_NONE: (value 18446744073709551615) (type guint64)
 *
 * The offset that means none.
 */
#define KRV_BUFFER_OFFSET_NONE ((guint64) -1)
#define KRV_BUFFER_DURATION_IS_VALID(buffer) (KRV_CLOCK_TIME_IS_VALID (KRV_BUFFER_DURATION (buffer)))
#define KRV_BUFFER_TIMESTAMP_IS_VALID(buffer) (KRV_CLOCK_TIME_IS_VALID (KRV_BUFFER_TIMESTAMP (buffer)))
/* Offset 0 is valid; only the all-ones value counts as none. */
#define KRV_BUFFER_OFFSET_IS_VALID(buffer) (KRV_BUFFER_OFFSET (buffer) != KRV_BUFFER_OFFSET_NONE)
#define KRV_BUFFER_OFFSET_END_IS_VALID(buffer) (KRV_BUFFER_OFFSET_END (buffer) != KRV_BUFFER_OFFSET_NONE)
#define KRV_BUFFER_IS_DISCONT(buffer) (KRV_BUFFER_FLAG_IS_SET (buffer, KRV_BUFFER_FLAG_DISCONT))

/**
 * KrvBufferFlag:
 * @KRV_BUFFER_FLAG_READONLY: the buffer may not be changed
 * @KRV_BUFFER_FLAG_MEDIA4: media-specific
 * @KRV_BUFFER_FLAG_PREROLL: the buffer is only for prerolling, not for rendering
 * @KRV_BUFFER_FLAG_DISCONT: the data does not follow on from the previous buffer
 * @KRV_BUFFER_FLAG_IN_CAPS: the buffer is part of the stream headers in the caps
 * @KRV_BUFFER_FLAG_GAP: the buffer stands for a gap in the stream
 * @KRV_BUFFER_FLAG_DELTA_UNIT: the buffer cannot be decoded on its own
 * @KRV_BUFFER_FLAG_MEDIA1: media-specific
 * @KRV_BUFFER_FLAG_MEDIA2: media-specific
 * @KRV_BUFFER_FLAG_MEDIA3: media-specific
 * @KRV_BUFFER_FLAG_LAST: the first bit free for subclasses
 *
 * The flags of a buffer, stored in the mini-object flags word.
 */
typedef enum /*< flags >*/ {
  KRV_BUFFER_FLAG_READONLY = KRV_MINI_OBJECT_FLAG_READONLY,
  /* Uses a reserved bit of the base instead of following MEDIA3, so it does not take part in the
     shift sequence below. */
  KRV_BUFFER_FLAG_MEDIA4 = KRV_MINI_OBJECT_FLAG_RESERVED1,
  KRV_BUFFER_FLAG_PREROLL = (KRV_MINI_OBJECT_FLAG_LAST << 0),
  KRV_BUFFER_FLAG_DISCONT = (KRV_MINI_OBJECT_FLAG_LAST << 1),
  KRV_BUFFER_FLAG_IN_CAPS = (KRV_MINI_OBJECT_FLAG_LAST << 2),
  KRV_BUFFER_FLAG_GAP = (KRV_MINI_OBJECT_FLAG_LAST << 3),
  KRV_BUFFER_FLAG_DELTA_UNIT = (KRV_MINI_OBJECT_FLAG_LAST << 4),
  KRV_BUFFER_FLAG_MEDIA1 = (KRV_MINI_OBJECT_FLAG_LAST << 5),
  KRV_BUFFER_FLAG_MEDIA2 = (KRV_MINI_OBJECT_FLAG_LAST << 6),
  KRV_BUFFER_FLAG_MEDIA3 = (KRV_MINI_OBJECT_FLAG_LAST << 7),
  /* Shifts 0 to 7 are taken above. A subclass flag starts at KRV_BUFFER_FLAG_LAST << 0; a lower
     bit would collide with a buffer flag or a base flag. */
  KRV_BUFFER_FLAG_LAST = (KRV_MINI_OBJECT_FLAG_LAST << 8)
} KrvBufferFlag;

/**
 * KrvBufferCopyFlags:
 * @KRV_BUFFER_COPY_FLAGS: the flags
 * @KRV_BUFFER_COPY_TIMESTAMPS: the timestamp, duration and offsets
 * @KRV_BUFFER_COPY_CAPS: the caps
 *
 * What krv_buffer_copy_metadata() copies.
 */
typedef enum /*< flags >*/ {
  KRV_BUFFER_COPY_FLAGS = (1 << 0),
  KRV_BUFFER_COPY_TIMESTAMPS = (1 << 1),
  KRV_BUFFER_COPY_CAPS = (1 << 2)
} KrvBufferCopyFlags;

/* The OR of the three bits is 1 | 2 | 4 = 7. The cast is there because C++ does not convert that
   integer back to the enum implicitly. */
#define KRV_BUFFER_COPY_ALL \
  ((KrvBufferCopyFlags) (KRV_BUFFER_COPY_FLAGS | KRV_BUFFER_COPY_TIMESTAMPS | KRV_BUFFER_COPY_CAPS))

/**
 * KrvBuffer:
 * @mini_object: the parent
 * @data: the bytes
 * @size: their number
 * @timestamp: the presentation time of the data, or %KRV_CLOCK_TIME_NONE
 * @duration: how long the data lasts, or %KRV_CLOCK_TIME_NONE
 * @caps: (nullable): the caps of the data
 * @offset: a media-specific offset (the first sample, say), or
 *   %KRV_BUFFER_OFFSET_NONE
 * @offset_end: the offset after the data, or %KRV_BUFFER_OFFSET_NONE
 * @malloc_data: (nullable): the memory the buffer frees, or %NULL
 * @free_func: (nullable): how to free @malloc_data (g_free() when %NULL)
 * @parent: (nullable): for a sub-buffer, the buffer owning the bytes
 *
 * A unit of media data flowing through pads, with its timing and caps. Fields
 * may be changed only by the holder of the single reference. A sub-buffer owns
 * no memory and keeps @parent alive instead.
 */
struct _KrvBuffer {
  /* Must stay the first member: the casts between KrvBuffer and KrvMiniObject rely on both having
     the same address. */
  KrvMiniObject mini_object;

  /*< public >*/
  guint8 *data;
  guint size;

  /* Both times are in nanoseconds and use KRV_CLOCK_TIME_NONE when unknown, so test them with the
     IS_VALID macros before doing arithmetic. */
  KrvClockTime timestamp;
  KrvClockTime duration;

  KrvCaps *caps;

  guint64 offset;
  guint64 offset_end;

  /* Kept apart from data, because data may point into memory that this buffer does not own or past
     the start of the block. What gets released is this pointer, and free_func has to match the way
     it was allocated. */
  guint8 *malloc_data;
  GFreeFunc free_func;

  KrvBuffer *parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 2];
};

/**
 * KrvBufferClass:
 * @mini_object_class: the parent class
 *
 * The class of buffers.
 */
struct _KrvBufferClass {
  KrvMiniObjectClass mini_object_class;
};

GType krv_buffer_get_type (void);

/**
 * krv_buffer_new:
 *
 * Makes an empty buffer without memory; timestamps, duration and offsets are
 * unset.
 *
 * Returns: (transfer full): the new buffer
 */
KrvBuffer *krv_buffer_new (void);
/**
 * krv_buffer_new_and_alloc:
 * @size: the number of bytes
 *
 * Makes a buffer with @size bytes of uninitialised memory, which it frees.
 * Aborts when the memory cannot be had.
 *
 * Returns: (transfer full): the new buffer
 */
KrvBuffer *krv_buffer_new_and_alloc (guint size);
/**
 * krv_buffer_try_new_and_alloc:
 * @size: the number of bytes
 *
 * Makes a buffer with @size bytes of uninitialised memory, or fails without
 * aborting when the memory cannot be had.
 *
 * Returns: (transfer full) (nullable): the new buffer, or %NULL
 */
KrvBuffer *krv_buffer_try_new_and_alloc (guint size);

/* Reference counting and copy-on-write, through the mini-object base. */
static inline KrvBuffer *
krv_buffer_ref (KrvBuffer *buf)
{
  return (KrvBuffer *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (buf));
}

static inline void
krv_buffer_unref (KrvBuffer *buf)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (buf));
}

/* A deep copy: new bytes and all metadata. */
static inline KrvBuffer *
krv_buffer_copy (const KrvBuffer *buf)
{
  return KRV_BUFFER_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (buf)));
}

#define krv_buffer_is_writable(buf) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (buf))
/* The result may be a different object from buf, so store it back and stop using the old pointer. */
#define krv_buffer_make_writable(buf) \
  KRV_BUFFER_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (buf)))

static inline void
krv_buffer_replace (KrvBuffer **obuf, KrvBuffer *nbuf)
{
  /* The cast of the double pointer works because the base is the first member, so the stored
     address is the same for both types. */
  krv_mini_object_replace ((KrvMiniObject **) obuf, (KrvMiniObject *) nbuf);
}

/**
 * krv_buffer_is_metadata_writable:
 * @buf: a buffer
 *
 * Tells whether the caller may change the metadata (timestamps, caps, flags) of
 * the buffer, which it may when it holds the only reference. The bytes may
 * still be shared with a parent.
 *
 * Returns: %TRUE when it may
 */
gboolean krv_buffer_is_metadata_writable (KrvBuffer *buf);
/**
 * krv_buffer_make_metadata_writable:
 * @buf: (transfer full): a buffer
 *
 * Gives a buffer whose metadata the caller may change: @buf itself when it holds
 * the only reference, otherwise a sub-buffer over the same bytes, after dropping
 * the reference to @buf.
 *
 * Returns: (transfer full): a buffer with writable metadata
 */
KrvBuffer *krv_buffer_make_metadata_writable (KrvBuffer *buf);

/**
 * krv_buffer_get_caps:
 * @buffer: a buffer
 *
 * Gives the caps of the buffer's data.
 *
 * Returns: (transfer full) (nullable): a new reference to the caps, or %NULL
 */
KrvCaps *krv_buffer_get_caps (KrvBuffer *buffer);
/**
 * krv_buffer_set_caps:
 * @buffer: a buffer
 * @caps: (nullable) (transfer none): simple caps, referenced by the buffer, or
 *   %NULL
 *
 * Sets the caps of the buffer's data, replacing the old ones; the buffer's
 * metadata must be writable.
 */
void krv_buffer_set_caps (KrvBuffer *buffer, KrvCaps *caps);

/**
 * krv_buffer_copy_metadata:
 * @dest: the buffer to change
 * @src: the buffer to copy from
 * @flags: what to copy
 *
 * Copies the metadata that @flags name from @src to @dest, whose metadata must
 * be writable.
 */
void krv_buffer_copy_metadata (KrvBuffer *dest, const KrvBuffer *src, KrvBufferCopyFlags flags);
/**
 * krv_buffer_stamp:
 * @dest: the buffer to change
 * @src: the buffer to copy from
 *
 * Copies the timestamps, duration and offsets of @src to @dest.
 */
void krv_buffer_stamp (KrvBuffer *dest, const KrvBuffer *src);

/**
 * krv_buffer_create_sub:
 * @parent: the buffer
 * @offset: where the sub-buffer starts
 * @size: its length
 *
 * Makes a buffer over @size bytes of @parent from @offset on, without copying
 * them: the sub-buffer keeps the buffer owning the memory alive. It inherits the
 * timestamp when @offset is 0.
 *
 * Returns: (transfer full) (nullable): the sub-buffer, or %NULL when the range
 *   is outside @parent
 */
KrvBuffer *krv_buffer_create_sub (KrvBuffer *parent, guint offset, guint size);

/**
 * krv_buffer_is_span_fast:
 * @buf1: the first buffer
 * @buf2: the second buffer
 *
 * Tells whether @buf1 and @buf2 are contiguous sub-buffers of one parent, so
 * that krv_buffer_span() needs no copy.
 *
 * Returns: %TRUE when spanning them copies nothing
 */
gboolean krv_buffer_is_span_fast (KrvBuffer *buf1, KrvBuffer *buf2);
/**
 * krv_buffer_span:
 * @buf1: the first buffer
 * @offset: where in @buf1 the span starts
 * @buf2: the second buffer
 * @len: the length of the span
 *
 * Makes a buffer of @len bytes from @offset into the bytes of @buf1 followed by
 * those of @buf2, a sub-buffer when they are contiguous, a copy otherwise. The
 * caller keeps its references.
 *
 * Returns: (transfer full) (nullable): the new buffer, or %NULL when the span
 *   does not fit
 */
KrvBuffer *krv_buffer_span (KrvBuffer *buf1, guint32 offset, KrvBuffer *buf2, guint32 len);
/**
 * krv_buffer_merge:
 * @buf1: the first buffer
 * @buf2: the second buffer
 *
 * Makes a buffer of the bytes of @buf1 followed by those of @buf2. The caller
 * keeps its references.
 *
 * Returns: (transfer full) (nullable): the new buffer
 */
KrvBuffer *krv_buffer_merge (KrvBuffer *buf1, KrvBuffer *buf2);
/**
 * krv_buffer_join:
 * @buf1: (transfer full): the first buffer
 * @buf2: (transfer full): the second buffer
 *
 * Makes a buffer of the bytes of @buf1 followed by those of @buf2, taking both
 * buffers, also when a check refuses them.
 *
 * Returns: (transfer full) (nullable): the new buffer
 */
KrvBuffer *krv_buffer_join (KrvBuffer *buf1, KrvBuffer *buf2);

/* GLib values holding buffers (KRV_VALUE_HOLDS_BUFFER comes from krvvalue.h) */
#define krv_value_set_buffer(v, b) krv_value_set_mini_object ((v), KRV_MINI_OBJECT_CAST (b))
#define krv_value_take_buffer(v, b) krv_value_take_mini_object ((v), KRV_MINI_OBJECT_CAST (b))
#define krv_value_get_buffer(v) KRV_BUFFER_CAST (krv_value_get_mini_object (v))
#define krv_value_dup_buffer(v) KRV_BUFFER_CAST (krv_value_dup_mini_object (v))

KRV_END_DECLS

#endif /* __KRV_BUFFER_H__ */
