/* Caps text and algebra on typical raw-video caps, each against the floor of
 * copying and measuring the same text. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include <string.h>

namespace {

// Two structures separated by a semicolon, with lists in braces and ranges in brackets. Every
// value that kPeerText allows must also be allowed here, because BM_CapsIsAlwaysCompatible stops
// with an error otherwise.
const char *kVideoText =
    "video/x-raw-yuv, format=(fourcc){ I420, YV12, YUY2, UYVY }, width=(int)[ 16, 4096 ], "
    "height=(int)[ 16, 4096 ], framerate=(fraction)[ 0/1, 2147483647/1 ]; "
    "video/x-raw-rgb, bpp=(int)32, depth=(int)24, endianness=(int)4321, "
    "red_mask=(int)65280, green_mask=(int)16711680, blue_mask=(int)-16777216, "
    "width=(int)[ 16, 4096 ], height=(int)[ 16, 4096 ], "
    "framerate=(fraction){ 25/1, 30000/1001, 30/1, 50/1, 60/1 }";

// Narrower than kVideoText field by field: width [ 320, 1920 ] lies inside [ 16, 4096 ], and the
// RGB rates 25/1 and 30/1 are both in the longer list there.
const char *kPeerText =
    "video/x-raw-yuv, format=(fourcc){ YUY2, I420 }, width=(int)[ 320, 1920 ], "
    "height=(int)[ 240, 1080 ], framerate=(fraction){ 25/1, 30000/1001, 30/1 }; "
    "video/x-raw-rgb, bpp=(int)32, depth=(int)24, endianness=(int)4321, "
    "red_mask=(int)65280, green_mask=(int)16711680, blue_mask=(int)-16777216, "
    "width=(int)[ 16, 1280 ], height=(int)[ 16, 720 ], framerate=(fraction){ 25/1, 30/1 }";

void
BM_Floor_StrdupStrlen (benchmark::State &state)
{
  for (auto _ : state) {
    gchar *s = g_strdup (kVideoText);
    benchmark::DoNotOptimize (strlen (s));
    g_free (s);
  }
}
BENCHMARK (BM_Floor_StrdupStrlen);

void
BM_CapsFromString (benchmark::State &state)
{
  // Each round pays for one allocation, one copy and one scan of the text, and interprets none of
  // it.
  for (auto _ : state) {
    KrvCaps *caps = krv_caps_from_string (kVideoText);
    benchmark::DoNotOptimize (caps);
    // The unref sits inside the loop, so the figure covers tearing the caps down as well as
    // parsing them.
    krv_caps_unref (caps);
  }
}
BENCHMARK (BM_CapsFromString);

void
BM_CapsToString (benchmark::State &state)
{
  // Parsed once before timing starts, so the loop measures only the conversion to text and the
  // release of the string.
  KrvCaps *caps = krv_caps_from_string (kVideoText);
  for (auto _ : state) {
    gchar *s = krv_caps_to_string (caps);
    benchmark::DoNotOptimize (s);
    g_free (s);
  }
  krv_caps_unref (caps);
}
BENCHMARK (BM_CapsToString);

void
BM_CapsIntersect (benchmark::State &state)
{
  KrvCaps *a = krv_caps_from_string (kVideoText);
  KrvCaps *b = krv_caps_from_string (kPeerText);
  for (auto _ : state) {
    // Both inputs are used again in the next round, so only the result is released here. For the
    // YUV width, [ 16, 4096 ] and [ 320, 1920 ] have [ 320, 1920 ] in common.
    KrvCaps *c = krv_caps_intersect (a, b);
    benchmark::DoNotOptimize (c);
    krv_caps_unref (c);
  }
  krv_caps_unref (b);
  krv_caps_unref (a);
}
BENCHMARK (BM_CapsIntersect);

// The floors of making and dropping the result itself: a deep copy of the parsed
// caps (every structure, field, list and range the parse builds) and of the
// intersection's result. Parsing and intersecting cannot cost less than these.
void
BM_Floor_CapsCopyParsed (benchmark::State &state)
{
  KrvCaps *a = krv_caps_from_string (kVideoText);
  for (auto _ : state) {
    KrvCaps *c = krv_caps_copy (a);
    benchmark::DoNotOptimize (c);
    krv_caps_unref (c);
  }
  krv_caps_unref (a);
}
BENCHMARK (BM_Floor_CapsCopyParsed);

void
BM_Floor_CapsCopyIntersection (benchmark::State &state)
{
  KrvCaps *a = krv_caps_from_string (kVideoText);
  KrvCaps *b = krv_caps_from_string (kPeerText);
  // The intersection is made once, outside the timing; the loop then copies and drops that
  // finished result.
  KrvCaps *r = krv_caps_intersect (a, b);
  for (auto _ : state) {
    KrvCaps *c = krv_caps_copy (r);
    benchmark::DoNotOptimize (c);
    krv_caps_unref (c);
  }
  krv_caps_unref (r);
  krv_caps_unref (b);
  krv_caps_unref (a);
}
BENCHMARK (BM_Floor_CapsCopyIntersection);

const char *kAudioText =
    "audio/x-raw-int, endianness=(int)1234, signed=(boolean)true, width=(int)16, "
    "depth=(int)16, rate=(int)[ 1, 2147483647 ], channels=(int)[ 1, 8 ]";
// Neither audio text contains the other: this one has the wider endianness, width and depth,
// kAudioText the wider rate and channels. Common to both are endianness 1234, width and depth 16,
// rates 44100 and 48000, and 2 channels.
const char *kAudioPeerText =
    "audio/x-raw-int, endianness=(int){ 1234, 4321 }, signed=(boolean)true, "
    "width=(int){ 8, 16 }, depth=(int){ 8, 16 }, rate=(int){ 44100, 48000 }, channels=(int)2";

void
BM_Floor_StrdupStrlenAudio (benchmark::State &state)
{
  for (auto _ : state) {
    gchar *s = g_strdup (kAudioText);
    benchmark::DoNotOptimize (strlen (s));
    g_free (s);
  }
}
BENCHMARK (BM_Floor_StrdupStrlenAudio);

void
BM_CapsIntersectAudio (benchmark::State &state)
{
  KrvCaps *a = krv_caps_from_string (kAudioText);
  KrvCaps *b = krv_caps_from_string (kAudioPeerText);
  for (auto _ : state) {
    KrvCaps *c = krv_caps_intersect (a, b);
    benchmark::DoNotOptimize (c);
    krv_caps_unref (c);
  }
  krv_caps_unref (b);
  krv_caps_unref (a);
}
BENCHMARK (BM_CapsIntersectAudio);

void
BM_CapsIsAlwaysCompatible (benchmark::State &state)
{
  // The order matters: the narrow caps come first. Swapped, the test would fail, since width 16 is
  // in kVideoText but outside the peer's [ 320, 1920 ].
  KrvCaps *a = krv_caps_from_string (kPeerText);
  KrvCaps *b = krv_caps_from_string (kVideoText);
  /* the peer lies inside the template: the whole subtraction runs */
  if (!krv_caps_is_always_compatible (a, b))
    state.SkipWithError ("peer caps should be compatible");
  // After SkipWithError this loop runs no rounds, and control still reaches the two unrefs below.
  for (auto _ : state) {
    gboolean r = krv_caps_is_always_compatible (a, b);
    benchmark::DoNotOptimize (r);
  }
  krv_caps_unref (b);
  krv_caps_unref (a);
}
BENCHMARK (BM_CapsIsAlwaysCompatible);

}  // namespace

int
main (int argc, char **argv)
{
  krv_init (&argc, &argv);
  benchmark::Initialize (&argc, argv);
  // Initialize has already removed the flags it knows, so anything left beyond the program name
  // ends the run before a benchmark starts.
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
