/* Descriptions: parsing and building a 50-element pipeline from text beside making
 * the same elements and links in code. */
#include <korvid/korvid.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

const int kElements = 50;

std::string
Description ()
{
  std::string text = "fakesrc";
  for (int i = 0; i < kElements - 2; i++)
    text += " ! identity";
  return text + " ! fakesink";
}

void
BM_ParseLaunch (benchmark::State &state)
{
  std::string text = Description ();
  for (auto _ : state) {
    GError *err = NULL;
    KrvElement *pipeline = krv_parse_launch (text.c_str (), &err);
    if (pipeline == NULL || err) {
      state.SkipWithError ("description did not build");
      break;
    }
    krv_object_unref (pipeline);
  }
  state.SetItemsProcessed (state.iterations () * kElements);
}
BENCHMARK (BM_ParseLaunch);

/* The baseline: what the builder does, written by hand. */
void
BM_BuildInCode (benchmark::State &state)
{
  for (auto _ : state) {
    KrvElement *pipeline = krv_pipeline_new (NULL);
    KrvElement *prev = krv_element_factory_make ("fakesrc", NULL);
    krv_bin_add (KRV_BIN (pipeline), prev);
    for (int i = 1; i < kElements; i++) {
      KrvElement *e = krv_element_factory_make (i == kElements - 1 ? "fakesink" : "identity", NULL);
      krv_bin_add (KRV_BIN (pipeline), e);
      if (!krv_element_link (prev, e)) {
        state.SkipWithError ("link failed");
        break;
      }
      prev = e;
    }
    krv_object_unref (pipeline);
  }
  state.SetItemsProcessed (state.iterations () * kElements);
}
BENCHMARK (BM_BuildInCode);

}  // namespace

int
main (int argc, char **argv)
{
  /* the build tree's plugins and a registry of its own */
  g_setenv ("KRV_PLUGIN_PATH", KRV_BENCH_PLUGIN_DIR, FALSE);
  g_setenv ("KRV_PLUGIN_SYSTEM_PATH", KRV_BENCH_PLUGIN_DIR "/none", FALSE);
  g_setenv ("KRV_REGISTRY", KRV_BENCH_PLUGIN_DIR "/bench-registry.bin", FALSE);
  krv_init (&argc, &argv);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
