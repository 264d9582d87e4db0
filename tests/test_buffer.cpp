/*
 * Exercises reference-counted media buffers and grouped buffer lists through their C API, checking
 * bytes, metadata, reference counts and the moment at which memory is released. Test buffers carry
 * a free function that bumps a shared counter, which the fixture zeroes before a test runs, so the
 * count can be compared right after an unref. A call that breaks a precondition is followed by
 * ExpectCheck with the function name and the text of the failed condition. List tests build their
 * input from nested groups of strings and read it back as bracketed text, so order and grouping
 * are compared in one string.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvbufferlist.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Lets expected times read as whole seconds, such as 3 * S for the sum of 1 * S and 2 * S.
constexpr KrvClockTime S = KRV_SECOND;

/* Counts the memory blocks released through a buffer's free_func, so a test
 * can see exactly when a buffer was finalised. */
gint freed_blocks = 0;

// Matches the signature of free_func. The increment is atomic so that a release on any thread is
// counted.
void
counting_free (gpointer mem)
{
  g_atomic_int_inc (&freed_blocks);
  g_free (mem);
}

class BufferTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    // The counter is global to the process, so without this reset the releases of an earlier test
    // would be added to the next one.
    g_atomic_int_set (&freed_blocks, 0);
  }

  /* A buffer holding `text` whose finalisation shows in freed_blocks. */
  static KrvBuffer *Tracked (const char *text)
  {
    // The terminating zero is left out: "abc" gives a buffer of size 3.
    const guint len = (guint) strlen (text);
    KrvBuffer *buf = krv_buffer_new_and_alloc (len);
    // An empty text skips the copy, because memcpy must not be given a null pointer even for zero
    // bytes.
    if (len > 0)
      memcpy (buf->data, text, len);
    // Swapped in after the allocation. The block still ends in g_free, only by way of the counter.
    buf->free_func = counting_free;
    return buf;
  }

  // Uses data and size together, since a buffer's bytes are not zero-terminated and may themselves
  // contain zeros.
  static std::string Bytes (const KrvBuffer *buf)
  {
    return std::string (reinterpret_cast<const char *> (buf->data), buf->size);
  }

  // Reads the count without taking a reference, so the check does not change the number it looks
  // at.
  static gint Refs (gconstpointer mini_object)
  {
    return KRV_MINI_OBJECT_REFCOUNT_VALUE (mini_object);
  }

  static gint Freed () { return g_atomic_int_get (&freed_blocks); }
};

using Buffer = BufferTest;
using BufferList = BufferTest;

// The caller owns the one reference returned. A single media type with fixed fields is what
// krv_buffer_set_caps accepts.
KrvCaps *
SimpleCaps (const char *media_type)
{
  return krv_caps_new_simple (media_type, "rate", G_TYPE_INT, 8000, NULL);
}

/* ---- buffers ---- */

TEST_F (Buffer, NewHasNoDataNoTimesNoCaps)
{
  KrvBuffer *buf = krv_buffer_new ();
  EXPECT_EQ (G_TYPE_FROM_INSTANCE (buf), KRV_TYPE_BUFFER);
  EXPECT_TRUE (g_type_is_a (KRV_TYPE_BUFFER, KRV_TYPE_MINI_OBJECT));
  EXPECT_STREQ (g_type_name (KRV_TYPE_BUFFER), "KrvBuffer");
  EXPECT_EQ (buf->data, nullptr);
  EXPECT_EQ (buf->size, 0u);
  // Unknown times and offsets have values of their own, because 0 is a valid time and a valid
  // offset.
  EXPECT_EQ (buf->timestamp, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (buf->duration, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (buf->offset, KRV_BUFFER_OFFSET_NONE);
  EXPECT_EQ (buf->offset_end, KRV_BUFFER_OFFSET_NONE);
  EXPECT_EQ (buf->caps, nullptr);
  EXPECT_EQ (buf->malloc_data, nullptr);
  EXPECT_EQ (buf->parent, nullptr);
  // With g_free as the default, memory placed in malloc_data must come from GLib's allocator
  // unless free_func is changed with it.
  EXPECT_EQ ((gpointer) buf->free_func, (gpointer) g_free);
  EXPECT_EQ (KRV_BUFFER_FLAGS (buf), 0u);
  EXPECT_EQ (Refs (buf), 1);
  EXPECT_TRUE (krv_buffer_is_writable (buf));
  krv_buffer_unref (buf);

  buf = krv_buffer_new_and_alloc (16);
  EXPECT_EQ (buf->size, 16u);
  EXPECT_NE (buf->data, nullptr);
  // data is where the bytes start and malloc_data is the block to release. They are equal for a
  // fresh allocation, while a sub-buffer has only data.
  EXPECT_EQ (buf->data, buf->malloc_data);
  // Writes all 16 bytes, so that a block shorter than the reported size would show under a memory
  // checker.
  memset (buf->data, 0xab, 16);
  krv_buffer_unref (buf);

  buf = krv_buffer_try_new_and_alloc (32);
  // The try form reports a failed allocation by returning NULL, so the pointer is asserted before
  // its fields are read.
  ASSERT_NE (buf, nullptr);
  EXPECT_EQ (buf->size, 32u);
  EXPECT_EQ (buf->data, buf->malloc_data);
  krv_buffer_unref (buf);

  buf = krv_buffer_try_new_and_alloc (0);
  ASSERT_NE (buf, nullptr) << "nothing to allocate is no failure";
  EXPECT_EQ (buf->size, 0u);
  krv_buffer_unref (buf);
}

TEST_F (Buffer, FinalizeReleasesMemoryCapsAndParent)
{
  KrvBuffer *buf = Tracked ("abc");
  KrvCaps *caps = SimpleCaps ("audio/x-raw");
  krv_buffer_set_caps (buf, caps);
  // One reference is the test's own and the other was taken by the buffer, so setting caps does
  // not consume the caller's reference.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 2);
  krv_buffer_unref (buf);
  EXPECT_EQ (Freed (), 1);
  // Finalising the buffer gave back its caps reference and left the test's own one.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 1);
  krv_caps_unref (caps);

  /* A buffer may carry memory that it does not free. */
  static guint8 storage[4];
  // malloc_data stays NULL here, so finalisation has no block to release. Static storage put there
  // would be handed to g_free.
  buf = krv_buffer_new ();
  buf->data = storage;
  buf->size = sizeof storage;
  krv_buffer_unref (buf);
}

TEST_F (Buffer, CapsMustBeSimple)
{
  KrvBuffer *buf = krv_buffer_new ();
  KrvCaps *simple = SimpleCaps ("audio/x-raw");
  krv_buffer_set_caps (buf, simple);
  KrvCaps *got = krv_buffer_get_caps (buf);
  EXPECT_EQ (got, simple);
  // The three references belong to the test, the buffer and the pointer just returned, so the
  // result of krv_buffer_get_caps has to be unreffed.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (simple), 3);
  krv_caps_unref (got);

  // Three ways of not being simple: ANY, EMPTY and, after the append below, caps with two media
  // types.
  KrvCaps *refused[] = {krv_caps_new_any (), krv_caps_new_empty (), SimpleCaps ("audio/x-raw")};
  krv_caps_append (refused[2], SimpleCaps ("video/x-raw"));
  for (KrvCaps *caps : refused) {
    krv_buffer_set_caps (buf, caps);
    ExpectCheck ("krv_buffer_set_caps", "caps == NULL || KRV_CAPS_IS_SIMPLE (caps)");
    // A refused call changes nothing: the buffer keeps the caps it had, and the refused caps gain
    // no reference.
    EXPECT_EQ (buf->caps, simple);
    EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 1);
    krv_caps_unref (caps);
  }

  // NULL is allowed and clears the caps. The buffer's reference goes with them, which leaves only
  // the test's.
  krv_buffer_set_caps (buf, NULL);
  EXPECT_EQ (buf->caps, nullptr);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (simple), 1);
  EXPECT_EQ (krv_buffer_get_caps (buf), nullptr);
  krv_caps_unref (simple);
  krv_buffer_unref (buf);

  EXPECT_EQ (krv_buffer_get_caps (NULL), nullptr);
  ExpectCheck ("krv_buffer_get_caps", "buffer != NULL");
}

TEST_F (Buffer, CopyMetadataCopiesWhatIsAskedFor)
{
  KrvBuffer *src = krv_buffer_new ();
  KrvBuffer *dest = krv_buffer_new ();
  KrvCaps *caps = SimpleCaps ("audio/x-raw");
  // READONLY and the bits above LAST are set on purpose, to show that the copy masks them out.
  KRV_BUFFER_FLAGS (src) = 0xfff3; /* everything from READONLY to bits above LAST */
  src->timestamp = 1 * S;
  src->duration = 2 * S;
  src->offset = 3;
  src->offset_end = 4;
  krv_buffer_set_caps (src, caps);
  // A flag that only dest has, to tell adding flags from overwriting them.
  KRV_BUFFER_FLAG_SET (dest, KRV_BUFFER_FLAG_MEDIA4);

  krv_buffer_copy_metadata (dest, src, KRV_BUFFER_COPY_FLAGS);
  // 0xfff3 cut down to the copied range is 0xff0, and the MEDIA4 that dest already had stays, so
  // flags are ORed in and not assigned.
  EXPECT_EQ (KRV_BUFFER_FLAGS (dest), 0xff0u | KRV_BUFFER_FLAG_MEDIA4)
      << "PREROLL to MEDIA3 are added; READONLY and higher bits are not";
  // Only the flags were asked for, so the times and caps of dest are still unset.
  EXPECT_EQ (dest->timestamp, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (dest->caps, nullptr);

  // Stamping carries both times and both offsets but leaves the caps alone.
  krv_buffer_stamp (dest, src);
  EXPECT_EQ (dest->timestamp, 1 * S);
  EXPECT_EQ (dest->duration, 2 * S);
  EXPECT_EQ (dest->offset, 3u);
  EXPECT_EQ (dest->offset_end, 4u);
  EXPECT_EQ (dest->caps, nullptr);

  krv_buffer_copy_metadata (dest, src, KRV_BUFFER_COPY_CAPS);
  EXPECT_EQ (dest->caps, caps);
  // Held by the test, by src and now by dest.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 3);

  /* Copying onto itself changes nothing. */
  krv_buffer_copy_metadata (src, src, KRV_BUFFER_COPY_ALL);
  // Neither a reference gained nor one lost: src must not drop its caps while taking them from
  // itself.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 3);
  EXPECT_EQ (KRV_BUFFER_FLAGS (src), 0xfff3u);

  krv_buffer_copy_metadata (NULL, src, KRV_BUFFER_COPY_ALL);
  ExpectCheck ("krv_buffer_copy_metadata", "dest != NULL");
  krv_buffer_copy_metadata (dest, NULL, KRV_BUFFER_COPY_ALL);
  ExpectCheck ("krv_buffer_copy_metadata", "src != NULL");

  krv_buffer_unref (src);
  krv_buffer_unref (dest);
  // Both buffers returned their caps references when they were finalised, so the count falls from
  // 3 to 1.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 1);
  krv_caps_unref (caps);
}

TEST_F (Buffer, DeepCopyOwnsItsBytes)
{
  KrvBuffer *buf = Tracked ("hello");
  // The holder drops the reference when it goes out of scope, so a failed ASSERT does not leak the
  // buffer, and reset () drops it at a chosen point.
  krvtest::MiniRef<KrvBuffer> hold_buf (buf);
  KrvCaps *caps = SimpleCaps ("audio/x-raw");
  krvtest::CapsRef hold_caps (caps);
  krv_buffer_set_caps (buf, caps);
  buf->timestamp = 5 * S;
  buf->offset_end = 9;
  // One flag that a copy keeps and one that it does not.
  KRV_BUFFER_FLAG_SET (buf, KRV_BUFFER_FLAG_DISCONT | KRV_BUFFER_FLAG_MEDIA4);

  KrvBuffer *copy = krv_buffer_copy (buf);
  ASSERT_NE (copy, nullptr);
  EXPECT_NE (copy->data, buf->data);
  // The copy has a block of its own, which it will release itself, and so needs no parent to keep
  // its bytes alive.
  EXPECT_EQ (copy->data, copy->malloc_data);
  EXPECT_EQ (Bytes (copy), "hello");
  EXPECT_EQ (copy->timestamp, 5 * S);
  EXPECT_EQ (copy->offset_end, 9u);
  EXPECT_EQ (copy->caps, caps);
  EXPECT_EQ (copy->parent, nullptr);
  // MEDIA4 lies outside the flags that are copied, so only DISCONT arrives.
  EXPECT_EQ (KRV_BUFFER_FLAGS (copy), (guint) KRV_BUFFER_FLAG_DISCONT);
  EXPECT_EQ (Refs (copy), 1);
  hold_buf.reset ();
  EXPECT_EQ (Freed (), 1);
  // Read after the original block has been freed, which would fail if the copy still pointed into
  // it.
  EXPECT_EQ (Bytes (copy), "hello");
  krv_buffer_unref (copy);
  hold_caps.reset ();

  /* An empty buffer copies to an empty buffer. */
  KrvBuffer *empty = krv_buffer_new ();
  copy = krv_buffer_copy (empty);
  EXPECT_EQ (copy->size, 0u);
  krv_buffer_unref (copy);
  krv_buffer_unref (empty);
}

TEST_F (Buffer, MakeWritableCopiesExactlyWhenShared)
{
  KrvBuffer *buf = Tracked ("abcd");
  // The same pointer comes back and the count stays at 1, so no copy was made.
  EXPECT_EQ (krv_buffer_make_writable (buf), buf) << "a sole owner writes in place";

  KrvBuffer *other = krv_buffer_ref (buf);
  krvtest::MiniRef<KrvBuffer> hold_other (other);
  // Consumes the reference passed in. Of the two references, one is given up for the new copy and
  // the other stays with other, so buf must not be used as an owned pointer afterwards.
  KrvBuffer *mine = krv_buffer_make_writable (buf);
  krvtest::MiniRef<KrvBuffer> hold_mine (mine);
  ASSERT_NE (mine, other);
  EXPECT_EQ (Refs (other), 1);
  EXPECT_EQ (Refs (mine), 1);
  mine->data[0] = 'X';
  EXPECT_EQ (Bytes (other), "abcd") << "the shared bytes were not touched";
  EXPECT_EQ (Bytes (mine), "Xbcd");
  hold_mine.reset ();

  /* A sub-buffer is read-only: writing needs a copy even with one owner. */
  KrvBuffer *sub = krv_buffer_create_sub (other, 1, 2);
  // The count is 1 here, but a sub-buffer carries READONLY, because its bytes belong to the
  // parent.
  EXPECT_FALSE (krv_buffer_is_writable (sub));
  // Trades the sub-buffer for a copy of its two bytes, "bc". The sub-buffer is finalised on the
  // way and lets go of its parent.
  KrvBuffer *wsub = krv_buffer_make_writable (sub);
  krvtest::MiniRef<KrvBuffer> hold_wsub (wsub);
  ASSERT_NE (wsub, nullptr);
  EXPECT_EQ (wsub->parent, nullptr);
  EXPECT_EQ (Bytes (wsub), "bc");
  EXPECT_EQ (Refs (other), 1) << "the sub-buffer's hold on its parent went with it";
  hold_wsub.reset ();
  hold_other.reset ();
  // Both copies have been released as well, yet only the original block is counted: a copy does
  // not inherit counting_free.
  EXPECT_EQ (Freed (), 1);
}

TEST_F (Buffer, MetadataWritableSharesBytes)
{
  KrvBuffer *buf = Tracked ("abcd");
  buf->timestamp = 2 * S;
  buf->duration = S;
  EXPECT_TRUE (krv_buffer_is_metadata_writable (buf));
  EXPECT_EQ (krv_buffer_make_metadata_writable (buf), buf);

  KrvBuffer *other = krv_buffer_ref (buf);
  krvtest::MiniRef<KrvBuffer> hold_other (other);
  // The times are stored in the buffer itself, so with two holders even they may not be changed.
  EXPECT_FALSE (krv_buffer_is_metadata_writable (buf));
  // Returns a sub-buffer over the whole of the original, not a copy. The holder gets its own times
  // and caps while the bytes stay shared.
  KrvBuffer *meta = krv_buffer_make_metadata_writable (buf);
  krvtest::MiniRef<KrvBuffer> hold_meta (meta);
  ASSERT_NE (meta, other);
  EXPECT_EQ (meta->data, other->data);
  EXPECT_EQ (meta->parent, other);
  EXPECT_EQ (meta->timestamp, 2 * S);
  EXPECT_EQ (meta->duration, S);
  EXPECT_TRUE (krv_buffer_is_metadata_writable (meta));
  meta->timestamp = 7 * S;
  // Changing the time through meta leaves the other holder's view as it was.
  EXPECT_EQ (other->timestamp, 2 * S);
  EXPECT_EQ (Refs (other), 2) << "the caller's reference went, the sub-buffer holds one";
  hold_meta.reset ();
  hold_other.reset ();
  // Dropping meta released its hold on the parent, so the reset of hold_other was the last unref
  // and freed the block once.
  EXPECT_EQ (Freed (), 1);
}

TEST_F (Buffer, SubBufferMetadataDependsOnWhatItCovers)
{
  KrvCaps *caps = SimpleCaps ("audio/x-raw");
  krvtest::CapsRef hold_caps (caps);
  KrvBuffer *buf = Tracked ("0123456789");
  krvtest::MiniRef<KrvBuffer> hold_buf (buf);
  KRV_BUFFER_FLAG_SET (buf, KRV_BUFFER_FLAG_DISCONT | KRV_BUFFER_FLAG_IN_CAPS |
                                KRV_BUFFER_FLAG_PREROLL | KRV_BUFFER_FLAG_GAP |
                                KRV_BUFFER_FLAG_DELTA_UNIT | KRV_BUFFER_FLAG_MEDIA4);
  buf->timestamp = 1 * S;
  buf->duration = 2 * S;
  buf->offset = 3;
  buf->offset_end = 4;
  krv_buffer_set_caps (buf, caps);

  // What is left when only part of the parent is covered: PREROLL and GAP are inherited and
  // READONLY is added. DISCONT, DELTA_UNIT and MEDIA4 are dropped.
  const guint partial = KRV_BUFFER_FLAG_READONLY | KRV_BUFFER_FLAG_PREROLL | KRV_BUFFER_FLAG_GAP;
  // One range and the metadata expected for it. Covering all 10 bytes keeps everything but
  // IN_CAPS. Starting at 0 but ending early keeps only the start values, timestamp and offset. A
  // later start keeps neither, even for {1, 9}, which reaches the parent's end. {10, 0} is an
  // empty range at the very end and is valid, since 10 >= 10 + 0.
  struct Case {
    guint offset, size;
    guint flags;
    KrvClockTime timestamp, duration;
    guint64 offset_v, offset_end;
    bool caps;
  } cases[] = {
    {0, 10, (KRV_BUFFER_FLAGS (buf) & ~(guint) KRV_BUFFER_FLAG_IN_CAPS) | KRV_BUFFER_FLAG_READONLY,
     1 * S, 2 * S, 3, 4, true},
    {0, 4, partial, 1 * S, KRV_CLOCK_TIME_NONE, 3, KRV_BUFFER_OFFSET_NONE, false},
    {1, 4, partial, KRV_CLOCK_TIME_NONE, KRV_CLOCK_TIME_NONE, KRV_BUFFER_OFFSET_NONE,
     KRV_BUFFER_OFFSET_NONE, false},
    {1, 9, partial, KRV_CLOCK_TIME_NONE, KRV_CLOCK_TIME_NONE, KRV_BUFFER_OFFSET_NONE,
     KRV_BUFFER_OFFSET_NONE, false},
    {10, 0, partial, KRV_CLOCK_TIME_NONE, KRV_CLOCK_TIME_NONE, KRV_BUFFER_OFFSET_NONE,
     KRV_BUFFER_OFFSET_NONE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (testing::Message () << "offset " << c.offset << " size " << c.size);
    KrvBuffer *sub = krv_buffer_create_sub (buf, c.offset, c.size);
    krvtest::MiniRef<KrvBuffer> hold_sub (sub);
    ASSERT_NE (sub, nullptr);
    EXPECT_EQ (sub->parent, buf);
    EXPECT_EQ (sub->data, buf->data + c.offset);
    EXPECT_EQ (sub->size, c.size);
    // With no block of its own, finalising the sub-buffer cannot free the parent's bytes.
    EXPECT_EQ (sub->malloc_data, nullptr);
    EXPECT_EQ (KRV_BUFFER_FLAGS (sub), c.flags);
    EXPECT_EQ (sub->timestamp, c.timestamp);
    EXPECT_EQ (sub->duration, c.duration);
    EXPECT_EQ (sub->offset, c.offset_v);
    EXPECT_EQ (sub->offset_end, c.offset_end);
    EXPECT_EQ (sub->caps, c.caps ? caps : nullptr);
    // The test's reference plus this sub-buffer's. It stays at 2 in each round because hold_sub
    // releases the previous sub-buffer.
    EXPECT_EQ (Refs (buf), 2);
  }
  // Back to the test and buf: the sub-buffer that did inherit the caps returned its reference.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 2);

  hold_buf.reset ();
  EXPECT_EQ (Freed (), 1);
}

TEST_F (Buffer, SubOfSubPointsAtTheOwnerAndOutlivesIt)
{
  KrvBuffer *buf = Tracked ("0123456789");
  KrvBuffer *sub = krv_buffer_create_sub (buf, 2, 6);
  KrvBuffer *subsub = krv_buffer_create_sub (sub, 1, 3);
  // The parent is the buffer that owns the memory, not the one in between, so chains of
  // sub-buffers stay one level deep.
  EXPECT_EQ (subsub->parent, buf);
  // Offsets add up: 2 in buf and 1 in sub make index 3, and three bytes from there are "345".
  EXPECT_EQ (Bytes (subsub), "345");
  EXPECT_EQ (Refs (sub), 1) << "the intermediate buffer is not kept alive";
  // The intermediate and the owner are let go first, which leaves subsub as the only thing keeping
  // the block alive.
  krv_buffer_unref (sub);
  krv_buffer_unref (buf);
  EXPECT_EQ (Freed (), 0) << "the sub-buffer still holds the memory";
  EXPECT_EQ (Bytes (subsub), "345");
  krv_buffer_unref (subsub);
  EXPECT_EQ (Freed (), 1);
}

TEST_F (Buffer, SubBufferRefusesRangesOutside)
{
  KrvBuffer *buf = Tracked ("0123456789");
  // 5 + 6 is 11, one byte past the end of the 10.
  EXPECT_EQ (krv_buffer_create_sub (buf, 5, 6), nullptr);
  ExpectCheck ("krv_buffer_create_sub", "buffer->size >= offset + size");
  /* offset + size wraps around in 32 bits; it must still be refused. */
  EXPECT_EQ (krv_buffer_create_sub (buf, 8, G_MAXUINT), nullptr);
  // In 32 bits 8 + 0xffffffff wraps to 7, which a plain comparison with the size 10 would let
  // through.
  ExpectCheck ("krv_buffer_create_sub", "buffer->size >= offset + size");
  EXPECT_EQ (krv_buffer_create_sub (NULL, 0, 0), nullptr);
  ExpectCheck ("krv_buffer_create_sub", "buffer != NULL");
  // The refused calls must not leave a reference behind on the parent.
  EXPECT_EQ (Refs (buf), 1);
  krv_buffer_unref (buf);
}

TEST_F (Buffer, SubBuffersFromManyThreadsKeepTheParentCountExact)
{
  KrvBuffer *buf = Tracked ("0123456789");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // The raw pointer may be captured because the test's own reference keeps buf alive until the
    // threads have been joined.
    threads.emplace_back ([buf, t] {
      for (int i = 0; i < 2000; i++) {
        // t % 5 gives offsets 0 to 4, so the 5 bytes fit into the 10.
        KrvBuffer *sub = krv_buffer_create_sub (buf, (guint) (t % 5), 5);
        // Its parent is buf too, so each round raises and lowers the count of buf twice. Over 8
        // threads of 2000 rounds that is 32000 raises, and one lost update would leave a count
        // other than 1 or free the block early.
        KrvBuffer *subsub = krv_buffer_create_sub (sub, 1, 2);
        krv_buffer_unref (sub);
        krv_buffer_unref (subsub);
      }
    });
  }
  // All threads must be done before the count is read, or it could still include live sub-buffers.
  for (auto &th : threads)
    th.join ();
  EXPECT_EQ (Refs (buf), 1);
  EXPECT_EQ (Freed (), 0);
  krv_buffer_unref (buf);
  EXPECT_EQ (Freed (), 1);
}

TEST_F (Buffer, AdjacentSubBuffersSpanWithoutCopying)
{
  KrvBuffer *buf = Tracked ("0123456789");
  // In buf, a covers indexes 2 to 4, b covers 5 to 8 and c covers 6 to 7, so only b starts where a
  // ends.
  KrvBuffer *a = krv_buffer_create_sub (buf, 2, 3);
  KrvBuffer *b = krv_buffer_create_sub (buf, 5, 4);
  KrvBuffer *c = krv_buffer_create_sub (buf, 6, 2);
  EXPECT_TRUE (krv_buffer_is_span_fast (a, b));
  // Order matters: a does not start where b ends.
  EXPECT_FALSE (krv_buffer_is_span_fast (b, a));
  EXPECT_FALSE (krv_buffer_is_span_fast (a, c)) << "not adjacent";
  EXPECT_FALSE (krv_buffer_is_span_fast (buf, a)) << "buf owns its memory";

  // Offset 1 in a is index 3 of buf, and 5 bytes from there run to index 7 across the border
  // between a and b.
  KrvBuffer *span = krv_buffer_span (a, 1, b, 5);
  krvtest::MiniRef<KrvBuffer> hold_span (span);
  ASSERT_NE (span, nullptr);
  EXPECT_EQ (span->parent, buf);
  EXPECT_EQ (span->data, buf->data + 3);
  EXPECT_EQ (Bytes (span), "34567");
  hold_span.reset ();

  a->timestamp = 3 * S;
  a->duration = S;
  b->duration = 2 * S;
  b->offset_end = 77;
  KrvBuffer *merged = krv_buffer_merge (a, b);
  // Both parts are used whole and lie side by side, so the merge is one more sub-buffer of the
  // same parent, 3 + 4 = 7 bytes long.
  EXPECT_EQ (merged->parent, buf);
  EXPECT_EQ (Bytes (merged), "2345678");
  EXPECT_EQ (merged->timestamp, 3 * S);
  // The sum of both durations, 1 * S + 2 * S. The start comes from a and offset_end from b.
  EXPECT_EQ (merged->duration, 3 * S);
  EXPECT_EQ (merged->offset_end, 77u);
  // Merging borrows its arguments. The result holds the common parent and not a or b.
  EXPECT_EQ (Refs (a), 1);
  EXPECT_EQ (Refs (b), 1);
  krv_buffer_unref (merged);

  /* Sub-buffers of different owners take the copying path. */
  KrvBuffer *other = Tracked ("xyz");
  KrvBuffer *d = krv_buffer_create_sub (other, 0, 2);
  EXPECT_FALSE (krv_buffer_is_span_fast (c, d));
  KrvBuffer *slow = krv_buffer_merge (c, d);
  // No single block holds both parts, so the result owns a new one and has no parent.
  EXPECT_EQ (slow->parent, nullptr);
  EXPECT_EQ (Bytes (slow), "67xy");
  krv_buffer_unref (slow);

  for (KrvBuffer *x : {a, b, c, d, buf, other})
    krv_buffer_unref (x);
  // Only the blocks of buf and other count. The sub-buffers own none, and the copied span was not
  // released through counting_free.
  EXPECT_EQ (Freed (), 2);
}

TEST_F (Buffer, MergeCopiesAndCombinesTimes)
{
  KrvBuffer *a = Tracked ("abc");
  KrvBuffer *b = Tracked ("defgh");
  a->timestamp = 10 * S;
  a->duration = 1 * S;
  a->offset = 100;
  b->timestamp = 11 * S;
  b->duration = 2 * S;
  b->offset_end = 200;
  KRV_BUFFER_FLAG_SET (a, KRV_BUFFER_FLAG_DISCONT);

  // a lasts from 10 to 11 seconds and b from 11 to 13, so the result starts at 10 and lasts 3. Its
  // offset comes from a and its offset_end from b.
  KrvBuffer *m = krv_buffer_merge (a, b);
  EXPECT_EQ (m->size, 8u);
  EXPECT_EQ (Bytes (m), "abcdefgh");
  EXPECT_EQ (m->timestamp, 10 * S);
  EXPECT_EQ (m->duration, 3 * S);
  EXPECT_EQ (m->offset, 100u);
  EXPECT_EQ (m->offset_end, 200u);
  EXPECT_EQ (KRV_BUFFER_FLAGS (m), 0u) << "a copied span starts without flags";
  EXPECT_TRUE (krv_buffer_is_writable (m));
  krv_buffer_unref (m);

  /* An unknown duration on either side leaves the sum unknown. */
  b->duration = KRV_CLOCK_TIME_NONE;
  m = krv_buffer_merge (a, b);
  // KRV_CLOCK_TIME_NONE is a marker and must not be added like a number.
  EXPECT_EQ (m->duration, KRV_CLOCK_TIME_NONE);
  krv_buffer_unref (m);

  /* A span that does not start at 0 carries no times. */
  m = krv_buffer_span (a, 1, b, 6);
  // Offset 1 leaves "bc" of a, and the remaining 4 of the 6 bytes come from b.
  EXPECT_EQ (Bytes (m), "bcdefg");
  EXPECT_EQ (m->timestamp, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (m->offset, KRV_BUFFER_OFFSET_NONE);
  krv_buffer_unref (m);

  /* A shorter span from 0 keeps the start but not the summed duration. */
  m = krv_buffer_span (a, 0, b, 4);
  EXPECT_EQ (Bytes (m), "abcd");
  EXPECT_EQ (m->timestamp, 10 * S);
  // Only 4 of the 8 bytes are covered, so neither the summed duration nor the end offset of b
  // would be true of the result.
  EXPECT_EQ (m->duration, KRV_CLOCK_TIME_NONE);
  EXPECT_EQ (m->offset_end, KRV_BUFFER_OFFSET_NONE);
  krv_buffer_unref (m);

  /* Join gives up both references, kept alive here by an extra one each. */
  krv_buffer_ref (a);
  krv_buffer_ref (b);
  m = krv_buffer_join (a, b);
  EXPECT_EQ (Bytes (m), "abcdefgh");
  // Two references before the join and one after it: join gave up the one it was passed.
  EXPECT_EQ (Refs (a), 1);
  EXPECT_EQ (Refs (b), 1);
  krv_buffer_unref (m);
  krv_buffer_unref (a);
  krv_buffer_unref (b);
  EXPECT_EQ (Freed (), 2);
}

TEST_F (Buffer, SpanRefusesBadRanges)
{
  KrvBuffer *a = Tracked ("abc");
  KrvBuffer *b = Tracked ("defgh");
  // A length of 0 is refused, so a span cannot produce an empty buffer.
  EXPECT_EQ (krv_buffer_span (a, 0, b, 0), nullptr);
  ExpectCheck ("krv_buffer_span", "len > 0");
  // From offset 1 there are 3 + 5 - 1 = 7 bytes left, one fewer than asked for.
  EXPECT_EQ (krv_buffer_span (a, 1, b, 8), nullptr);
  ExpectCheck ("krv_buffer_span", "len <= buf1->size + buf2->size - offset");
  // The length alone would pass, as 3 + 5 - 4 = 4 covers 2 bytes. It is the start beyond the end
  // of the first buffer that is refused.
  EXPECT_EQ (krv_buffer_span (a, 4, b, 2), nullptr);
  ExpectCheck ("krv_buffer_span", "offset <= buf1->size");
  EXPECT_EQ (krv_buffer_span (a, 0, NULL, 2), nullptr);
  ExpectCheck ("krv_buffer_span", "buf1 != NULL && buf2 != NULL");
  EXPECT_EQ (krv_buffer_is_span_fast (NULL, b), FALSE);
  ExpectCheck ("krv_buffer_is_span_fast", "buf1 != NULL && buf2 != NULL");

  /* Join takes its arguments even when it fails. */
  KrvBuffer *empty1 = krv_buffer_new (), *empty2 = krv_buffer_new ();
  // The one-byte blocks are there only to make the release countable. The size stays 0, so the
  // total length is 0 and the span inside join is refused.
  empty1->free_func = empty2->free_func = counting_free;
  empty1->malloc_data = static_cast<guint8 *> (g_malloc (1));
  empty2->malloc_data = static_cast<guint8 *> (g_malloc (1));
  EXPECT_EQ (krv_buffer_join (empty1, empty2), nullptr);
  ExpectCheck ("krv_buffer_span", "len > 0");
  EXPECT_EQ (Freed (), 2);
  // Here join's own check fails before any span is tried, and a is still released, which brings
  // the count to 3.
  EXPECT_EQ (krv_buffer_join (a, NULL), nullptr);
  ExpectCheck ("krv_buffer_join", "buf1 != NULL && buf2 != NULL");
  EXPECT_EQ (Freed (), 3);

  // b was not passed to join, so the test still owns it.
  EXPECT_EQ (Refs (b), 1);
  krv_buffer_unref (b);
}

TEST_F (Buffer, ValueFormIsHexAndComparesBytes)
{
  KrvBuffer *buf = krv_buffer_new_and_alloc (4);
  const guint8 bytes[] = {0x00, 0x7f, 0xab, 0xff};
  memcpy (buf->data, bytes, 4);

  GValue v = G_VALUE_INIT, w = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_BUFFER);
  // The value takes over the reference, so buf is not unreffed here. The pointer stays usable
  // until v is unset.
  krv_value_take_buffer (&v, buf);
  EXPECT_TRUE (KRV_VALUE_HOLDS_BUFFER (&v));
  gchar *text = krv_value_serialize (&v);
  // Two lowercase digits per byte, so the leading zero byte shows as "00" and does not end the
  // text.
  EXPECT_STREQ (text, "007fabff");

  g_value_init (&w, KRV_TYPE_BUFFER);
  // Digits of either case are accepted on the way in.
  ASSERT_TRUE (krv_value_deserialize (&w, "007FabfF"));
  // Borrowed from the value: it is not unreffed and goes away with the unset of w.
  KrvBuffer *back = krv_value_get_buffer (&w);
  ASSERT_NE (back, nullptr);
  EXPECT_NE (back, buf);
  EXPECT_EQ (back->size, 4u);
  EXPECT_EQ (memcmp (back->data, bytes, 4), 0);
  EXPECT_EQ (krv_value_compare (&v, &w), KRV_VALUE_EQUAL);
  back->data[3] = 0xfe;
  // Buffers are equal or not comparable. Bytes that differ give no less or greater.
  EXPECT_EQ (krv_value_compare (&v, &w), KRV_VALUE_UNORDERED);
  g_free (text);

  // An odd number of digits, no hex digits at all, and a bad second digit after a good first one.
  for (const char *bad : {"abc", "zz", "0g"}) {
    GValue x = G_VALUE_INIT;
    g_value_init (&x, KRV_TYPE_BUFFER);
    EXPECT_FALSE (krv_value_deserialize (&x, bad)) << bad;
    // A failed parse leaves the value without a buffer instead of with the bytes read so far.
    EXPECT_EQ (krv_value_get_buffer (&x), nullptr);
    g_value_unset (&x);
  }
  // g_value_init needs a cleared value, so w must be unset before it is used again.
  g_value_unset (&w);
  g_value_init (&w, KRV_TYPE_BUFFER);
  ASSERT_TRUE (krv_value_deserialize (&w, ""));
  // Empty text is valid and gives a buffer of size 0, not a missing buffer.
  EXPECT_EQ (krv_value_get_buffer (&w)->size, 0u);
  text = krv_value_serialize (&w);
  EXPECT_STREQ (text, "");
  g_free (text);
  EXPECT_EQ (krv_value_compare (&v, &w), KRV_VALUE_UNORDERED) << "sizes differ";
  g_value_unset (&w);
  g_value_unset (&v);
}

TEST_F (Buffer, FlagTypesHaveTheirNicks)
{
  // The class reference keeps the table of values alive while the nicks are read from it.
  GFlagsClass *flags = static_cast<GFlagsClass *> (g_type_class_ref (KRV_TYPE_BUFFER_FLAG));
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_BUFFER_FLAG_IN_CAPS)->value_nick, "in-caps");
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_BUFFER_FLAG_DELTA_UNIT)->value_nick,
                "delta-unit");
  EXPECT_STREQ (g_flags_get_first_value (flags, KRV_BUFFER_FLAG_LAST)->value_nick, "last");
  // LAST is the bit just above MEDIA3, 0x800 << 1. The mask 0xff0 expected when metadata is copied
  // depends on these numbers.
  EXPECT_EQ ((guint) KRV_BUFFER_FLAG_LAST, 0x1000u);
  EXPECT_EQ ((guint) KRV_BUFFER_FLAG_MEDIA3, 0x800u);
  g_type_class_unref (flags);

  GEnumClass *items = static_cast<GEnumClass *> (g_type_class_ref (KRV_TYPE_BUFFER_LIST_ITEM));
  EXPECT_STREQ (g_enum_get_value (items, KRV_BUFFER_LIST_SKIP_GROUP)->value_nick, "skip-group");
  g_type_class_unref (items);
}

/* ---- buffer lists ---- */

/* Builds a list from groups of strings: {{"a", "b"}, {}} is two groups, the
 * second empty. */
KrvBufferList *
MakeList (std::initializer_list<std::initializer_list<const char *>> groups)
{
  KrvBufferList *list = krv_buffer_list_new ();
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  for (const auto &group : groups) {
    // Done for an empty group too, so {} leaves a group without buffers. It has to come before the
    // first add, which is refused outside a group.
    krv_buffer_list_iterator_add_group (it);
    for (const char *text : group) {
      KrvBuffer *buf = krv_buffer_new_and_alloc ((guint) strlen (text));
      if (buf->size > 0)
        memcpy (buf->data, text, buf->size);
      buf->free_func = counting_free;
      // The list takes over the buffer's reference, so there is no unref here. Successive adds
      // line up in the order given.
      krv_buffer_list_iterator_add (it, buf);
    }
  }
  krv_buffer_list_iterator_free (it);
  return list;
}

/* The list as text: groups in brackets, by walking it with an iterator. */
std::string
Describe (KrvBufferList *list)
{
  std::string out;
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  // The outer loop ends when no further group can be entered and the inner one at the NULL that
  // closes a group. A space follows each buffer, giving "[a b ][]". An empty group at the very end
  // is not entered and so does not show in the text.
  while (krv_buffer_list_iterator_next_group (it)) {
    out += "[";
    KrvBuffer *buf;
    while ((buf = krv_buffer_list_iterator_next (it)) != NULL)
      out += std::string (reinterpret_cast<char *> (buf->data), buf->size) + " ";
    out += "]";
  }
  krv_buffer_list_iterator_free (it);
  return out;
}

TEST_F (BufferList, BuildsAndWalksGroups)
{
  KrvBufferList *list = MakeList ({{"a", "b"}, {"c"}, {}, {"d"}});
  EXPECT_STREQ (g_type_name (KRV_TYPE_BUFFER_LIST), "KrvBufferList");
  EXPECT_EQ (krv_buffer_list_n_groups (list), 4u);
  EXPECT_EQ (Describe (list), "[a b ][c ][][d ]");
  // The arguments are the group and then the index within it. The buffer returned is borrowed and
  // stays owned by the list.
  EXPECT_EQ (Bytes (krv_buffer_list_get (list, 0, 1)), "b");
  EXPECT_EQ (Bytes (krv_buffer_list_get (list, 3, 0)), "d");
  // An index past the group, an empty group and a group past the end all give NULL without a
  // failed check.
  EXPECT_EQ (krv_buffer_list_get (list, 0, 2), nullptr);
  EXPECT_EQ (krv_buffer_list_get (list, 2, 0), nullptr);
  EXPECT_EQ (krv_buffer_list_get (list, 4, 0), nullptr);
  krv_buffer_list_unref (list);
  EXPECT_EQ (Freed (), 4);

  KrvBufferList *empty = krv_buffer_list_new ();
  EXPECT_EQ (krv_buffer_list_n_groups (empty), 0u);
  EXPECT_EQ (Describe (empty), "");
  krv_buffer_list_unref (empty);
}

TEST_F (BufferList, EmptyLastGroupIsNotEntered)
{
  KrvBufferList *list = MakeList ({{"a"}, {}});
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  EXPECT_EQ (krv_buffer_list_iterator_next (it), nullptr) << "no group entered yet";
  // Entering a group only places the iterator before its first buffer. The buffer itself comes
  // from the next call.
  EXPECT_TRUE (krv_buffer_list_iterator_next_group (it));
  EXPECT_EQ (krv_buffer_list_iterator_n_buffers (it), 1u);
  EXPECT_NE (krv_buffer_list_iterator_next (it), nullptr);
  EXPECT_EQ (krv_buffer_list_iterator_next (it), nullptr);
  EXPECT_FALSE (krv_buffer_list_iterator_next_group (it));
  // Asking again at the end gives the same answer, so the iterator does not wrap around.
  EXPECT_FALSE (krv_buffer_list_iterator_next_group (it));
  krv_buffer_list_iterator_free (it);
  krv_buffer_list_unref (list);
}

TEST_F (BufferList, AddNeedsAGroupAndTakesTheBufferEvenWhenRefused)
{
  KrvBufferList *list = krv_buffer_list_new ();
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  // There is no group to add to yet. The reference is consumed all the same, so callers need no
  // clean-up of their own.
  krv_buffer_list_iterator_add (it, Tracked ("lost"));
  ExpectCheck ("krv_buffer_list_iterator_add", "it->next != it->list->buffers->head");
  EXPECT_EQ (Freed (), 1) << "a refused buffer is dropped";
  krv_buffer_list_iterator_add_group (it);
  krv_buffer_list_iterator_add (it, Tracked ("a"));
  krv_buffer_list_iterator_free (it);
  EXPECT_EQ (Describe (list), "[a ]");

  /* A fresh iterator on a list with groups sits before the first one. */
  it = krv_buffer_list_iterate (list);
  krv_buffer_list_iterator_add (it, Tracked ("lost"));
  ExpectCheck ("krv_buffer_list_iterator_add", "it->next != it->list->buffers->head");
  EXPECT_EQ (Freed (), 2);
  // The GList and the buffer inside it are both handed over, even though the call is refused.
  GList *more = g_list_append (NULL, Tracked ("lost"));
  krv_buffer_list_iterator_add_list (it, more);
  ExpectCheck ("krv_buffer_list_iterator_add_list", "it->next != it->list->buffers->head");
  EXPECT_EQ (Freed (), 3);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  // The iterator has entered the group but not yet returned "a", so "b" goes in front of it.
  krv_buffer_list_iterator_add (it, Tracked ("b"));
  EXPECT_EQ (Describe (list), "[b a ]") << "added before the next buffer";
  /* A group added in the middle goes after the rest of the current group. */
  krv_buffer_list_iterator_add_group (it);
  krv_buffer_list_iterator_add (it, Tracked ("c"));
  EXPECT_EQ (Describe (list), "[b a ][c ]");
  krv_buffer_list_iterator_free (it);

  krv_buffer_list_iterator_add (NULL, Tracked ("lost"));
  ExpectCheck ("krv_buffer_list_iterator_add", "it != NULL");
  EXPECT_EQ (Freed (), 4);

  hold_list.reset ();
  // The four "lost" buffers plus a, b and c from the list.
  EXPECT_EQ (Freed (), 7);
}

TEST_F (BufferList, AddListLinksInOrder)
{
  KrvBufferList *list = MakeList ({{"a", "d"}, {"z"}});
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  // Steps past "a", so the new buffers belong between "a" and "d".
  krv_buffer_list_iterator_next (it);
  GList *more = NULL;
  more = g_list_append (more, Tracked ("b"));
  more = g_list_append (more, Tracked ("c"));
  krv_buffer_list_iterator_add_list (it, more);
  EXPECT_EQ (Describe (list), "[a b c d ][z ]");
  // The iterator stays behind what was inserted: the next buffer is the old "d" and not "b".
  EXPECT_EQ (Bytes (krv_buffer_list_iterator_next (it)), "d");

  /* At the end of the list the buffers are appended. */
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  krv_buffer_list_iterator_next (it);
  krv_buffer_list_iterator_add_list (it, g_list_append (NULL, Tracked ("zz")));
  EXPECT_EQ (Describe (list), "[a b c d ][z zz ]");
  // An empty GList is NULL, and adding it does nothing.
  krv_buffer_list_iterator_add_list (it, NULL);
  krv_buffer_list_iterator_add (it, Tracked ("end"));
  EXPECT_EQ (Describe (list), "[a b c d ][z zz end ]");
  krv_buffer_list_iterator_free (it);
  hold_list.reset ();
  // a, d and z from the start, then b, c, zz and end.
  EXPECT_EQ (Freed (), 7);
}

// One call of the foreach function. The text is copied out because the buffer may be gone by the
// time it is compared.
struct Visit {
  guint group, idx;
  std::string text;
};

TEST_F (BufferList, ForeachRemovesSkipsAndStops)
{
  KrvBufferList *list = MakeList ({{"a", "b", "c"}, {"d", "e"}, {"f"}});
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  std::vector<Visit> seen;
  // Captures nothing, so that it converts to a plain C function pointer. The results travel
  // through the data argument instead.
  auto record_and_remove_b = [] (KrvBuffer **buf, guint group, guint idx, gpointer data) {
    auto *seen = static_cast<std::vector<Visit> *> (data);
    std::string text = Bytes (*buf);
    seen->push_back ({group, idx, text});
    if (text == "b") {
      // The function owns the reference in the slot while it runs, so it must drop the buffer
      // itself before writing NULL, which removes the entry.
      krv_buffer_unref (*buf);
      *buf = NULL;
    }
    if (text == "d")
      return KRV_BUFFER_LIST_SKIP_GROUP;
    return KRV_BUFFER_LIST_CONTINUE;
  };
  krv_buffer_list_foreach (list, record_and_remove_b, &seen);
  // Once "b" is removed, "c" moves up to index 1. "e" is missing because the function asked to
  // skip the rest of the group at "d".
  const std::vector<std::string> want = {"0.0a", "0.1b", "0.1c", "1.0d", "2.0f"};
  ASSERT_EQ (seen.size (), want.size ());
  for (size_t i = 0; i < want.size (); i++)
    EXPECT_EQ (std::to_string (seen[i].group) + "." + std::to_string (seen[i].idx) + seen[i].text,
               want[i]);
  EXPECT_EQ (Describe (list), "[a c ][d e ][f ]");
  EXPECT_EQ (Freed (), 1);

  /* END stops at once; a replaced entry stays in the list. */
  seen.clear ();
  auto replace_first_and_end = [] (KrvBuffer **buf, guint, guint, gpointer data) {
    static_cast<std::vector<Visit> *> (data)->push_back ({0, 0, Bytes (*buf)});
    // The old buffer is released here, since the list keeps whatever the slot holds afterwards and
    // takes over that reference.
    krv_buffer_unref (*buf);
    *buf = Tracked ("A");
    return KRV_BUFFER_LIST_END;
  };
  krv_buffer_list_foreach (list, replace_first_and_end, &seen);
  EXPECT_EQ (seen.size (), 1u);
  EXPECT_EQ (Describe (list), "[A c ][d e ][f ]");

  krv_buffer_list_foreach (list, NULL, NULL);
  ExpectCheck ("krv_buffer_list_foreach", "func != NULL");
  hold_list.reset ();
  // The six original buffers and the replacement "A".
  EXPECT_EQ (Freed (), 7);
}

TEST_F (BufferList, StolenEntriesAreSkippedAndKeptByCopies)
{
  KrvBufferList *list = MakeList ({{"a", "b", "c"}});
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  krv_buffer_list_iterator_next (it);
  KrvBuffer *b = krv_buffer_list_iterator_next (it);
  // Hands the list's own reference to the caller and leaves a marked place behind, to which the
  // iterator still points.
  EXPECT_EQ (krv_buffer_list_iterator_steal (it), b);
  EXPECT_EQ (Refs (b), 1) << "the reference came with it";
  EXPECT_EQ (krv_buffer_list_iterator_steal (it), nullptr);
  ExpectCheck ("krv_buffer_list_iterator_steal", "it->last_returned->data != STOLEN");

  // Indexes count only buffers that are present, so "c" moves up from 2 to 1.
  EXPECT_EQ (Bytes (krv_buffer_list_get (list, 0, 1)), "c");
  EXPECT_EQ (krv_buffer_list_get (list, 0, 2), nullptr);
  EXPECT_EQ (Describe (list), "[a c ]");

  // Copies the structure of the list and takes one more reference on each buffer, without copying
  // bytes.
  KrvBufferList *copy = krv_buffer_list_copy (list);
  krvtest::MiniRef<KrvBufferList> hold_copy (copy);
  EXPECT_EQ (Describe (copy), "[a c ]");
  EXPECT_EQ (krv_buffer_list_get (copy, 0, 0), krv_buffer_list_get (list, 0, 0))
      << "buffers are shared";
  EXPECT_EQ (Refs (krv_buffer_list_get (list, 0, 0)), 2);
  KrvBufferListIterator *cit = krv_buffer_list_iterate (copy);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (cit));
  EXPECT_EQ (krv_buffer_list_iterator_n_buffers (cit), 2u);
  krv_buffer_list_iterator_next (cit);
  KrvBuffer *next_in_copy = krv_buffer_list_iterator_next (cit);
  EXPECT_EQ (Bytes (next_in_copy), "c") << "the STOLEN entry was copied and is passed over";
  krv_buffer_list_iterator_free (cit);
  hold_copy.reset ();
  // The copy returned its references only. The original list and the test still hold the buffers.
  EXPECT_EQ (Freed (), 0);

  /* take puts a buffer back in the stolen place; remove drops an entry. */
  krv_buffer_list_iterator_take (it, b);
  // The stolen place was kept, so "b" returns between "a" and "c", and its reference belongs to
  // the list again.
  EXPECT_EQ (Describe (list), "[a b c ]");
  krv_buffer_list_iterator_take (it, Tracked ("B"));
  EXPECT_EQ (Freed (), 1) << "the replaced buffer was dropped";
  EXPECT_EQ (Describe (list), "[a B c ]");
  krv_buffer_list_iterator_remove (it);
  EXPECT_EQ (Freed (), 2);
  EXPECT_EQ (Describe (list), "[a c ]");
  // Removing cleared the iterator's current entry, so it has to return another buffer before
  // remove or take can work.
  krv_buffer_list_iterator_remove (it);
  ExpectCheck ("krv_buffer_list_iterator_remove", "it->last_returned != NULL");
  krv_buffer_list_iterator_take (it, Tracked ("lost"));
  ExpectCheck ("krv_buffer_list_iterator_take", "it->last_returned != NULL");
  // A refused take still consumes its buffer, as a refused add does.
  EXPECT_EQ (Freed (), 3);

  /* Removing a stolen entry leaves the stolen buffer alone. */
  EXPECT_EQ (Bytes (krv_buffer_list_iterator_next (it)), "c");
  KrvBuffer *c = krv_buffer_list_iterator_steal (it);
  // Only the empty place goes. The reference to "c" moved to the test with the steal.
  krv_buffer_list_iterator_remove (it);
  EXPECT_EQ (Refs (c), 1);
  EXPECT_EQ (Describe (list), "[a ]");
  krv_buffer_unref (c);

  krv_buffer_list_iterator_free (it);
  hold_list.reset ();
  // b, B and lost were released earlier, then c by the test, and a goes with the list.
  EXPECT_EQ (Freed (), 5);
}

TEST_F (BufferList, DoReplacesOrRemovesAndNeedsAWritableList)
{
  KrvBufferList *list = MakeList ({{"a", "b"}});
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  krv_buffer_list_iterator_next (it);

  // Takes the reference it is given and returns one. krv_buffer_make_writable may give back
  // another buffer, so its result must be the one returned.
  auto to_upper = [] (KrvBuffer *buf, gpointer) -> KrvBuffer * {
    buf = krv_buffer_make_writable (buf);
    buf->data[0] = (guint8) g_ascii_toupper (buf->data[0]);
    return buf;
  };
  // Returning NULL tells the iterator to remove the entry. The buffer has to be released first,
  // since the function owns it.
  auto drop = [] (KrvBuffer *buf, gpointer) -> KrvBuffer * {
    krv_buffer_unref (buf);
    return NULL;
  };
  KrvBuffer *res = krv_buffer_list_iterator_do (it, to_upper, NULL);
  EXPECT_EQ (Bytes (res), "A");
  EXPECT_EQ (Describe (list), "[A b ]");

  // A second reference makes the list shared and so not writable. The live iterator does not count
  // as one, because the call before this went through.
  krv_buffer_list_ref (list);
  EXPECT_EQ (krv_buffer_list_iterator_do (it, to_upper, NULL), nullptr);
  ExpectCheck ("krv_buffer_list_iterator_do", "krv_buffer_list_is_writable (it->list)");
  krv_buffer_list_unref (list);

  krv_buffer_list_iterator_next (it);
  EXPECT_EQ (krv_buffer_list_iterator_do (it, drop, NULL), nullptr);
  EXPECT_EQ (Describe (list), "[A ]");
  EXPECT_EQ (Freed (), 1);
  // The entry is gone, so there is no current buffer until the iterator moves on.
  EXPECT_EQ (krv_buffer_list_iterator_do (it, drop, NULL), nullptr);
  ExpectCheck ("krv_buffer_list_iterator_do", "it->last_returned != NULL");

  krv_buffer_list_iterator_free (it);
  krv_buffer_list_unref (list);
  // "A" was changed in place, as the list held its only reference, so it still counts with "b".
  EXPECT_EQ (Freed (), 2);
}

TEST_F (BufferList, MergeGroupConcatenatesFromTheIterator)
{
  KrvBufferList *list = MakeList ({{"ab", "", "cde"}, {"f"}, {}, {"", ""}});
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  KrvCaps *caps = SimpleCaps ("audio/x-raw");
  krvtest::CapsRef hold_caps (caps);
  KrvBuffer *first = krv_buffer_list_get (list, 0, 0);
  first->timestamp = 4 * S;
  KRV_BUFFER_FLAG_SET (first, KRV_BUFFER_FLAG_DISCONT);
  krv_buffer_set_caps (first, caps);

  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  // Joins the buffers ahead in the group, with the empty one adding no bytes. Times, caps and
  // flags come from the first of them. Unlike a copied span of two buffers, the result keeps
  // DISCONT.
  KrvBuffer *m = krv_buffer_list_iterator_merge_group (it);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (Bytes (m), "abcde");
  EXPECT_EQ (m->timestamp, 4 * S);
  EXPECT_EQ (m->caps, caps);
  EXPECT_TRUE (KRV_BUFFER_IS_DISCONT (m));
  krv_buffer_unref (m);
  EXPECT_EQ (krv_buffer_list_iterator_next (it), first) << "the iterator did not move";

  m = krv_buffer_list_iterator_merge_group (it);
  // "ab" has already been returned, so only the empty buffer and "cde" are left to join.
  EXPECT_EQ (Bytes (m), "cde") << "from the iterator's position on";
  krv_buffer_unref (m);

  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  EXPECT_EQ (krv_buffer_list_iterator_merge_group (it), nullptr) << "empty group";
  // The last group can be entered because it has two buffers, although both have no bytes.
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  EXPECT_EQ (krv_buffer_list_iterator_merge_group (it), nullptr) << "no bytes";

  krv_buffer_list_iterator_free (it);
  hold_list.reset ();
  // The list's buffer and the merged one have both given back their caps references.
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps), 1);
}

TEST_F (BufferList, IteratorIsABoxedType)
{
  KrvBufferList *list = MakeList ({{"a", "b"}});
  krvtest::MiniRef<KrvBufferList> hold_list (list);
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  ASSERT_TRUE (krv_buffer_list_iterator_next_group (it));
  krv_buffer_list_iterator_next (it);
  EXPECT_STREQ (g_type_name (KRV_TYPE_BUFFER_LIST_ITERATOR), "KrvBufferListIterator");
  // The boxed copy is a second iterator at the same place, not a new one at the start.
  auto *copy = static_cast<KrvBufferListIterator *> (
      g_boxed_copy (KRV_TYPE_BUFFER_LIST_ITERATOR, it));
  EXPECT_EQ (Bytes (krv_buffer_list_iterator_next (copy)), "b");
  // Moving the copy did not move the original, which still has "b" ahead of it.
  EXPECT_EQ (Bytes (krv_buffer_list_iterator_next (it)), "b");
  g_boxed_free (KRV_TYPE_BUFFER_LIST_ITERATOR, copy);
  krv_buffer_list_iterator_free (it);
  hold_list.reset ();

  krv_buffer_list_iterator_free (NULL);
  ExpectCheck ("krv_buffer_list_iterator_free", "it != NULL");
  EXPECT_EQ (krv_buffer_list_iterate (NULL), nullptr);
  ExpectCheck ("krv_buffer_list_iterate", "list != NULL");
}

/* Released records are handed out again: whatever the last holder left in one
 * must not show in the next, on the same thread or after crossing threads. */
TEST_F (BufferTest, ReleasedBuffersComeBackFresh)
{
  // Changes each field that expect_fresh looks at, so a value left over in a reused record would
  // be noticed.
  auto dirty = [] () {
    KrvBuffer *buf = krv_buffer_new_and_alloc (8);
    KRV_BUFFER_TIMESTAMP (buf) = 5 * S;
    KRV_BUFFER_DURATION (buf) = S;
    KRV_BUFFER_OFFSET (buf) = 3;
    KRV_BUFFER_OFFSET_END (buf) = 4;
    KRV_BUFFER_FLAG_SET (buf, KRV_BUFFER_FLAG_DISCONT | KRV_BUFFER_FLAG_READONLY);
    KrvCaps *caps = krv_caps_from_string ("video/x-raw-yuv");
    krv_buffer_set_caps (buf, caps);
    // The buffer holds its own reference, so this one can go and the caps live until the buffer is
    // released.
    krv_caps_unref (caps);
    return buf;
  };
  // Compares only field values and not addresses, so the test holds whether or not a given record
  // is reused.
  auto expect_fresh = [] (KrvBuffer *buf) {
    EXPECT_EQ (KRV_MINI_OBJECT_CAST (buf)->refcount, 1);
    EXPECT_EQ (KRV_MINI_OBJECT_FLAGS (buf), 0u);
    EXPECT_EQ (KRV_BUFFER_TIMESTAMP (buf), KRV_CLOCK_TIME_NONE);
    EXPECT_EQ (KRV_BUFFER_DURATION (buf), KRV_CLOCK_TIME_NONE);
    EXPECT_EQ (KRV_BUFFER_OFFSET (buf), KRV_BUFFER_OFFSET_NONE);
    EXPECT_EQ (KRV_BUFFER_OFFSET_END (buf), KRV_BUFFER_OFFSET_NONE);
    EXPECT_EQ (KRV_BUFFER_CAPS (buf), nullptr);
    EXPECT_EQ (KRV_BUFFER_DATA (buf), nullptr);
    EXPECT_EQ (KRV_BUFFER_SIZE (buf), 0u);
    EXPECT_TRUE (krv_buffer_is_metadata_writable (buf));
  };

  for (int i = 0; i < 200; i++)
    krv_buffer_unref (dirty ());
  // Each buffer is released before the next is made, and its fields must again be at their
  // starting values.
  for (int i = 0; i < 200; i++) {
    KrvBuffer *buf = krv_buffer_new ();
    expect_fresh (buf);
    krv_buffer_unref (buf);
  }

  /* made here, released on another thread, made again here */
  std::vector<KrvBuffer *> made;
  for (int i = 0; i < 500; i++)
    made.push_back (dirty ());
  // Joined at once, so that all 500 releases have finished on the other thread before this one
  // makes buffers again.
  std::thread ([&made] () {
    for (KrvBuffer *buf : made)
      krv_buffer_unref (buf);
  }).join ();
  for (int i = 0; i < 500; i++) {
    KrvBuffer *buf = krv_buffer_new ();
    expect_fresh (buf);
    krv_buffer_unref (buf);
  }
}

}  // namespace
