/* Sweeps over every type the library registers: each class that can be created
 * without arguments is created, its readable properties must read back their
 * defaults and it must finalise quietly; record types survive copy and free; every
 * enumeration and flags type has unique names and well-formed nicks. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Types are registered on first use, and initialisation registers only some of them:
// call every argument-free type accessor the public headers declare, so the walk below
// sees the whole library. Accessors of modules left out of this build are not exported.
// Returns what the accessors gave, since a few names do not carry the prefix.
std::set<GType> RegisterDeclaredTypes ()
{
  std::set<GType> declared;
  // not G_REGEX_OPTIMIZE: the JIT's vector reads past the text upset valgrind
  GRegex *accessor = g_regex_new ("GType\\s+(krv_\\w+_get_type)\\s*\\(\\s*void\\s*\\)",
                                  GRegexCompileFlags (0), GRegexMatchFlags (0), nullptr);
  gchar **dirs = g_strsplit (KRV_SWEEP_HEADER_DIRS, ":", -1);
  for (gchar **dir = dirs; *dir; dir++) {
    GDir *d = g_dir_open (*dir, 0, nullptr);
    if (!d)
      continue;
    while (const gchar *entry = g_dir_read_name (d)) {
      if (!g_str_has_suffix (entry, ".h"))
        continue;
      gchar *path = g_build_filename (*dir, entry, nullptr);
      gchar *text = nullptr;
      if (g_file_get_contents (path, &text, nullptr, nullptr)) {
        GMatchInfo *match = nullptr;
        g_regex_match (accessor, text, GRegexMatchFlags (0), &match);
        while (g_match_info_matches (match)) {
          gchar *name = g_match_info_fetch (match, 1);
          auto get_type = reinterpret_cast<GType (*) ()> (dlsym (RTLD_DEFAULT, name));
          if (get_type)
            declared.insert (get_type ());
          g_free (name);
          g_match_info_next (match, nullptr);
        }
        g_match_info_free (match);
        g_free (text);
      }
      g_free (path);
    }
    g_dir_close (d);
  }
  g_strfreev (dirs);
  g_regex_unref (accessor);
  return declared;
}

void CollectDescendants (GType type, const std::set<GType> &declared, std::vector<GType> &out)
{
  if (g_str_has_prefix (g_type_name (type), "Krv") || declared.count (type))
    out.push_back (type);
  guint n = 0;
  GType *children = g_type_children (type, &n);
  for (guint i = 0; i < n; i++)
    CollectDescendants (children[i], declared, out);
  g_free (children);
}

// The element classes of the plugins in the registry register when their plugin
// loads: load every element factory so that the walk sees them too.
void LoadPluginElements ()
{
  GList *features = krv_registry_get_feature_list (krv_registry_get_default (),
                                                   KRV_TYPE_ELEMENT_FACTORY);
  for (GList *l = features; l; l = l->next) {
    KrvPluginFeature *loaded = krv_plugin_feature_load (KRV_PLUGIN_FEATURE (l->data));
    if (loaded)
      krv_object_unref (loaded);
  }
  krv_plugin_feature_list_free (features);
}

// Every registered type whose name carries the library's prefix or that a public
// accessor returns, fundamentals included.
const std::vector<GType> &LibraryTypes ()
{
  static std::vector<GType> types;
  if (types.empty ()) {
    LoadPluginElements ();
    std::set<GType> declared = RegisterDeclaredTypes ();
    for (GType id = 1; id <= (G_TYPE_FUNDAMENTAL_MAX >> G_TYPE_FUNDAMENTAL_SHIFT); id++) {
      GType fundamental = G_TYPE_MAKE_FUNDAMENTAL (id);
      if (g_type_name (fundamental))
        CollectDescendants (fundamental, declared, types);
    }
  }
  return types;
}

std::vector<GType> LibraryTypesOf (GType base)
{
  std::vector<GType> out;
  for (GType t : LibraryTypes ())
    if (g_type_is_a (t, base))
      out.push_back (t);
  return out;
}

// Classes that g_object_new alone cannot make usable, by name with the reason. Every
// concrete class builds from its defaults today; abstract classes and interfaces are
// skipped by their type flags.
const std::map<std::string, const char *> kNotCreated = {};

// An unnamed object is given "<type name without the prefix, lower case><count>" as
// soon as its name is asked for.
bool IsDefaultName (GObject *object, const GValue *value)
{
  const char *type = g_type_name (G_OBJECT_TYPE (object));
  if (g_str_has_prefix (type, "Krv"))
    type += 3;
  gchar *lower = g_ascii_strdown (type, -1);
  const char *name = g_value_get_string (value);
  bool ok = name && g_str_has_prefix (name, lower) && name[strlen (lower)] != '\0';
  for (const char *p = name ? name + strlen (lower) : nullptr; ok && *p; p++)
    ok = g_ascii_isdigit (*p);
  g_free (lower);
  return ok;
}

// Properties whose value right after creation is not the pspec default by design, and
// the check that stands in for the comparison; keyed by installing class and name.
struct LiveProperty {
  const char *why;
  bool (*check) (GObject *object, const GValue *value);
};
const std::map<std::pair<std::string, std::string>, LiveProperty> kLiveProperties = {
  {{"KrvObject", "name"}, {"unique default name", IsDefaultName}},
};

const LiveProperty *FindLive (GParamSpec *pspec)
{
  auto it = kLiveProperties.find ({g_type_name (pspec->owner_type), pspec->name});
  return it == kLiveProperties.end () ? nullptr : &it->second;
}

std::string ValueText (const GValue *value)
{
  gchar *s = g_strdup_value_contents (value);
  std::string out = s;
  g_free (s);
  return out;
}

class ClassSweep : public krvtest::Test {};

// Collects the Korvid log lines at warning level or worse, which GLib's handlers do
// not see.
class DebugWarnings {
 public:
  DebugWarnings ()
  {
    old_threshold_ = krv_debug_get_default_threshold ();
    if (old_threshold_ < KRV_LEVEL_WARNING)
      krv_debug_set_default_threshold (KRV_LEVEL_WARNING);
    was_active_ = krv_debug_is_active ();
    krv_debug_set_active (TRUE);
    krv_debug_add_log_function (Log, this);
  }
  ~DebugWarnings ()
  {
    krv_debug_remove_log_function_by_data (this);
    krv_debug_set_active (was_active_);
    krv_debug_set_default_threshold (old_threshold_);
  }
  std::vector<std::string> Take ()
  {
    std::vector<std::string> out;
    g_mutex_lock (&lock_);
    out.swap (lines_);
    g_mutex_unlock (&lock_);
    return out;
  }

 private:
  static void Log (KrvDebugCategory *category, KrvDebugLevel level, const gchar *,
                   const gchar *function, gint, GObject *, KrvDebugMessage *message,
                   gpointer data)
  {
    if (level > KRV_LEVEL_WARNING)
      return;
    auto *self = static_cast<DebugWarnings *> (data);
    g_mutex_lock (&self->lock_);
    self->lines_.push_back (std::string (krv_debug_category_get_name (category)) + " " +
                            function + ": " + krv_debug_message_get (message));
    g_mutex_unlock (&self->lock_);
  }
  GMutex lock_ {};
  std::vector<std::string> lines_;
  KrvDebugLevel old_threshold_;
  gboolean was_active_;
};

void ExpectQuiet (DebugWarnings &debug)
{
  for (const auto &line : debug.Take ())
    ADD_FAILURE () << "library warning: " << line;
}

TEST_F (ClassSweep, ObjectsReadBackDefaultsAndFinalise)
{
  DebugWarnings debug;
  std::vector<GType> objects = LibraryTypesOf (G_TYPE_OBJECT);
  ASSERT_FALSE (objects.empty ());
  std::string created;
  for (GType type : objects) {
    const char *name = g_type_name (type);
    SCOPED_TRACE (name);
    if (G_TYPE_IS_INTERFACE (type) || G_TYPE_IS_ABSTRACT (type) || kNotCreated.count (name))
      continue;
    GObject *object = G_OBJECT (g_object_new (type, nullptr));
    ASSERT_NE (object, nullptr);
    if (g_object_is_floating (object))
      g_object_ref_sink (object);
    created += (created.empty () ? "" : " ") + std::string (name);

    guint n = 0;
    GParamSpec **props = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n);
    for (guint i = 0; i < n; i++) {
      GParamSpec *pspec = props[i];
      if (!(pspec->flags & G_PARAM_READABLE))
        continue;
      GValue value = G_VALUE_INIT;
      g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (pspec));
      g_object_get_property (object, pspec->name, &value);
      if (const LiveProperty *live = FindLive (pspec)) {
        EXPECT_TRUE (live->check (object, &value))
            << name << ":" << pspec->name << " (" << live->why << ") reads " << ValueText (&value);
      } else if (!g_param_value_defaults (pspec, &value)) {
        GValue def = G_VALUE_INIT;
        g_value_init (&def, G_PARAM_SPEC_VALUE_TYPE (pspec));
        g_param_value_set_default (pspec, &def);
        ADD_FAILURE () << name << ":" << pspec->name << " reads " << ValueText (&value)
                       << ", default is " << ValueText (&def);
        g_value_unset (&def);
      }
      g_value_unset (&value);
    }
    g_free (props);

    krvtest::ExpectFinalized (object);
    ExpectNoWarnings ();
    ExpectQuiet (debug);
  }
  EXPECT_FALSE (created.empty ());
  RecordProperty ("created", created);
}

TEST_F (ClassSweep, MiniObjectsCopyAndFree)
{
  std::vector<GType> minis = LibraryTypesOf (KRV_TYPE_MINI_OBJECT);
  ASSERT_FALSE (minis.empty ());
  for (GType type : minis) {
    SCOPED_TRACE (g_type_name (type));
    if (G_TYPE_IS_ABSTRACT (type))
      continue;
    KrvMiniObject *mini = krv_mini_object_new (type);
    krvtest::MiniRef<KrvMiniObject> hold_mini (mini);
    ASSERT_NE (mini, nullptr);
    EXPECT_EQ (KRV_MINI_OBJECT_TYPE (mini), type);
    EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (mini), 1);
    EXPECT_TRUE (krv_mini_object_is_writable (mini));

    KrvMiniObject *copy = krv_mini_object_copy (mini);
    krvtest::MiniRef<KrvMiniObject> hold_copy (copy);
    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy, mini);
    EXPECT_EQ (KRV_MINI_OBJECT_TYPE (copy), type);
    EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (copy), 1);

    // A value holds its own reference and hands out further ones.
    GValue value = G_VALUE_INIT;
    g_value_init (&value, type);
    krv_value_set_mini_object (&value, copy);
    EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (copy), 2);
    GValue dup = G_VALUE_INIT;
    g_value_init (&dup, type);
    g_value_copy (&value, &dup);
    EXPECT_EQ (krv_value_get_mini_object (&dup), copy);
    g_value_unset (&dup);
    g_value_unset (&value);
    EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (copy), 1);

    hold_copy.reset ();
    hold_mini.reset ();
    ExpectNoWarnings ();
  }
}

// "word" or "word-word...": lower-case letters and digits, single dashes between.
bool IsDashedLowerCase (const char *nick)
{
  if (!*nick || *nick == '-')
    return false;
  for (const char *p = nick; *p; p++) {
    if (*p == '-') {
      if (p[1] == '-' || p[1] == '\0')
        return false;
    } else if (!g_ascii_islower (*p) && !g_ascii_isdigit (*p)) {
      return false;
    }
  }
  return true;
}

TEST_F (ClassSweep, EnumsHaveUniqueNamesAndDashedLowerCaseNicks)
{
  std::vector<GType> types = LibraryTypesOf (G_TYPE_ENUM);
  std::vector<GType> flags = LibraryTypesOf (G_TYPE_FLAGS);
  types.insert (types.end (), flags.begin (), flags.end ());
  ASSERT_FALSE (types.empty ());
  for (GType type : types) {
    const char *type_name = g_type_name (type);
    SCOPED_TRACE (type_name);
    std::vector<std::pair<const char *, const char *>> values;
    gpointer klass = g_type_class_ref (type);
    if (G_TYPE_IS_ENUM (type)) {
      GEnumClass *e = G_ENUM_CLASS (klass);
      for (guint i = 0; i < e->n_values; i++)
        values.emplace_back (e->values[i].value_name, e->values[i].value_nick);
    } else {
      GFlagsClass *f = G_FLAGS_CLASS (klass);
      for (guint i = 0; i < f->n_values; i++)
        values.emplace_back (f->values[i].value_name, f->values[i].value_nick);
    }
    EXPECT_FALSE (values.empty ()) << type_name << " has no values";
    std::set<std::string> names, nicks;
    for (const auto &v : values) {
      ASSERT_NE (v.first, nullptr);
      ASSERT_NE (v.second, nullptr);
      EXPECT_TRUE (names.insert (v.first).second) << type_name << ": name " << v.first << " twice";
      EXPECT_TRUE (nicks.insert (v.second).second) << type_name << ": nick \"" << v.second << "\" twice";
      EXPECT_TRUE (g_str_has_prefix (v.first, "KRV_")) << type_name << ": " << v.first;
      EXPECT_TRUE (IsDashedLowerCase (v.second))
          << type_name << ": " << v.first << " has nick \"" << v.second << "\"";
    }
    g_type_class_unref (klass);
  }
}

// Record types with a way to make one; a record type missing here is only listed.
struct RecordMaker {
  GType (*type) ();
  std::function<gpointer ()> make;
};

std::vector<RecordMaker> RecordMakers ()
{
  std::vector<RecordMaker> makers;
  makers.push_back ({g_error_get_type, [] {
                       return gpointer (g_error_new_literal (g_quark_from_static_string ("sweep"), 1, "x"));
                     }});
  makers.push_back ({krv_caps_get_type, [] { return gpointer (krv_caps_from_string ("a/b, x=(int)1; c/d")); }});
  makers.push_back ({krv_structure_get_type, [] {
                       return gpointer (krv_structure_from_string ("s, i=(int)[1,3], l={a,b}", nullptr));
                     }});
  makers.push_back ({krv_date_get_type, [] { return gpointer (g_date_new_dmy (29, G_DATE_FEBRUARY, 2000)); }});
  makers.push_back ({krv_date_time_get_type,
                     [] { return gpointer (krv_date_time_new (1.5f, 2010, 6, 30, 23, 59, 58.25)); }});
  makers.push_back ({krv_tag_list_get_type, [] { return gpointer (krv_tag_list_new ()); }});
  makers.push_back ({krv_segment_get_type, [] { return gpointer (krv_segment_new ()); }});
  // The iterator points into a list that outlives every copy.
  static KrvBufferList *iterated = krv_buffer_list_new ();
  makers.push_back ({krv_buffer_list_iterator_get_type,
                     [] { return gpointer (krv_buffer_list_iterate (iterated)); }});
  return makers;
}

TEST_F (ClassSweep, RecordsCopyAndFree)
{
  DebugWarnings debug;
  std::map<GType, std::function<gpointer ()>> makers;
  for (auto &m : RecordMakers ())
    makers[m.type ()] = m.make;
  std::vector<std::string> unmade;
  for (GType type : LibraryTypesOf (G_TYPE_BOXED)) {
    const char *name = g_type_name (type);
    SCOPED_TRACE (name);
    if (G_TYPE_IS_ABSTRACT (type))
      continue;
    auto it = makers.find (type);
    if (it == makers.end ()) {
      unmade.push_back (name);
      continue;
    }
    gpointer record = it->second ();
    ASSERT_NE (record, nullptr);
    // Reference-counted records may copy by taking a reference: only the balance of
    // copies and frees is checked (the address sanitizer build sees a double free).
    gpointer copy = g_boxed_copy (type, record);
    ASSERT_NE (copy, nullptr);

    // Values copy the record again and free their own.
    GValue value = G_VALUE_INIT, dup = G_VALUE_INIT;
    g_value_init (&value, type);
    g_value_set_boxed (&value, copy);
    g_value_init (&dup, type);
    g_value_copy (&value, &dup);
    EXPECT_NE (g_value_get_boxed (&dup), nullptr);
    gchar *text = g_strdup_value_contents (&dup);
    EXPECT_NE (text, nullptr);
    g_free (text);
    g_value_unset (&dup);
    g_value_unset (&value);

    g_boxed_free (type, copy);
    g_boxed_free (type, record);
    ExpectNoWarnings ();
    ExpectQuiet (debug);
  }
  if (!unmade.empty ()) {
    std::string list;
    for (const auto &n : unmade)
      list += (list.empty () ? "" : " ") + n;
    RecordProperty ("records_without_maker", list);
    std::printf ("record types not swept (no maker in the table): %s\n", list.c_str ());
  }
}

// The library's own value types: an empty value copies, compares equal to its copy
// where comparable, and frees without complaint.
TEST_F (ClassSweep, ValueTypesCopyEmptyValues)
{
  DebugWarnings debug;
  int swept = 0;
  for (GType type : LibraryTypes ()) {
    if (!G_TYPE_IS_FUNDAMENTAL (type) || G_TYPE_IS_ABSTRACT (type) ||
        G_TYPE_IS_INSTANTIATABLE (type) || !G_TYPE_IS_VALUE_TYPE (type))
      continue;
    SCOPED_TRACE (g_type_name (type));
    swept++;
    GValue value = G_VALUE_INIT, copy = G_VALUE_INIT;
    g_value_init (&value, type);
    g_value_init (&copy, type);
    g_value_copy (&value, &copy);
    if (krv_value_can_compare (&value, &copy)) {
      EXPECT_EQ (krv_value_compare (&value, &copy), KRV_VALUE_EQUAL);
    }
    g_value_unset (&copy);
    g_value_unset (&value);
    ExpectNoWarnings ();
    ExpectQuiet (debug);
  }
  EXPECT_GT (swept, 0);
}

}  // namespace
