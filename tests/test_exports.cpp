/* What the shared library exports: its public krv_ API, the debug categories and
 * the few underscored names that public macros expand to or that are documented as
 * exported. Helpers shared between the library's modules stay hidden. */
#include <gtest/gtest.h>

#include <glib.h>

#include <set>
#include <sstream>
#include <string>

namespace {

/* The underscored names that must be exported, and may be. */
const char *const kUnderscored[] = {
  "__krv_debug_enabled", "__krv_debug_min", "__krv_element_factory_add_interface",
  "__krv_element_factory_add_static_pad_template", "_krv_alloc_trace_record_free",
  "_krv_alloc_trace_record_new", "_krv_alloc_trace_register", "_krv_debug_bin_to_dot_file",
  "_krv_debug_bin_to_dot_file_with_ts", "_krv_debug_category_new", "_krv_debug_dump_mem",
  "_krv_debug_get_category", "_krv_debug_init", "_krv_debug_nameof_funcptr",
  "_krv_debug_register_funcptr", "_krv_disable_registry_cache", "_krv_element_error_printf",
  "_krv_element_state_timed_wait", "_krv_element_state_wait", "_krv_elementclass_factory",
  "_krv_pad_block_wait", "_krv_parse_yydebug", "_krv_parse_yylex", "_krv_parse_yylex_init",
  "_krv_parse_yylex_destroy", "_krv_parse_yy_scan_string", "_krv_plugin_loader_client_run",
  "_krv_plugin_register_static", "_krv_trace_add_entry", "_krv_trace_mutex", "_krv_trace_on",
#ifdef KRV_TSAN
  "_krv_tsan_object_unref",
#endif
};

std::set<std::string>
ExportedNames ()
{
  const gchar *argv[] = { KRV_NM, "-D", "--defined-only", KRV_LIBRARY_PATH, NULL };
  gchar *out = NULL, *err = NULL;
  gint status = 0;
  GError *error = NULL;
  gboolean ok = g_spawn_sync (NULL, (gchar **) argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, &out,
                              &err, &status, &error);
  EXPECT_TRUE (ok && g_spawn_check_wait_status (status, NULL))
      << (error ? error->message : "") << (err ? err : "");
  g_clear_error (&error);
  std::set<std::string> names;
  std::istringstream lines (out ? out : "");
  for (std::string line; std::getline (lines, line);) {
    /* "<address> <kind> <name>" */
    std::string::size_type last = line.rfind (' ');
    if (last != std::string::npos)
      names.insert (line.substr (last + 1));
  }
  g_free (out);
  g_free (err);
  return names;
}

bool
Allowed (const std::string &name)
{
  if (g_str_has_prefix (name.c_str (), "krv_") || g_str_has_prefix (name.c_str (), "KRV_CAT_") ||
      g_str_has_prefix (name.c_str (), "_krv_parse_yy"))
    return true;
  for (const char *u : kUnderscored)
    if (name == u)
      return true;
  return false;
}

TEST (Exports, OnlyPublicNames)
{
  std::set<std::string> names = ExportedNames ();
  ASSERT_GT (names.size (), 1000u);
  for (const std::string &name : names) {
    EXPECT_FALSE (g_str_has_prefix (name.c_str (), "_Z")) << "C++ name exported: " << name;
    EXPECT_TRUE (Allowed (name)) << "exported: " << name;
  }
}

TEST (Exports, NamesThePublicMacrosNeedArePresent)
{
  std::set<std::string> names = ExportedNames ();
  for (const char *u : kUnderscored)
    EXPECT_EQ (names.count (u), 1u) << "not exported: " << u;
  /* a few entry points of everyday use, and a generated type accessor */
  for (const char *name : { "krv_init", "krv_pad_link", "krv_caps_from_string",
                            "krv_state_get_type", "KRV_CAT_DEFAULT" })
    EXPECT_EQ (names.count (name), 1u) << "not exported: " << name;
}

}  // namespace
