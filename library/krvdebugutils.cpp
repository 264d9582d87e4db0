/* Graph dumps of bins in the dot language of Graphviz, for debugging. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvcaps.h>
#include <korvid/krvdebugutils.h>
#include <korvid/krvelement.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvstructure.h>
#include <korvid/krvvalue.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

// Walks a bin recursively and writes it as a directed graph: elements become clusters, pads become
// nodes and links become edges. The public entry points settle the file name, open the file and
// write the graph header, then dump_children and dump_element call each other down the tree. Each
// element writes its pads and children inside its cluster and its links after it. Nodes and edges
// are tied together only by their text identifiers, so the code that writes pads and the code that
// writes links must build them in the same way. The details flags decide how much text goes into
// the labels.
static constexpr guint MAX_INDENT = 128;
// Indexed by the numeric state, so the order of the characters matters. A value past the end is
// shown as '?'.
static constexpr char state_chars[] = "~0-=>";
// Indexed by the pad's activation mode in the same way.
static constexpr char mode_chars[] = "-><";

// Two spaces per level, capped at 128, which level 64 reaches. Deeper nesting no longer widens the
// lines.
static std::string
indent_for (guint level)
{
  return std::string (MIN (2 * level, MAX_INDENT), ' ');
}

/* "%s_%p" with everything but letters, digits and "_" turned into "_". */
static std::string
object_id (gpointer obj)
{
  // The address keeps objects apart whose names become alike: "a-b" and "a_b" both turn into
  // "a_b".
  gchar *name = krv_object_get_name (KRV_OBJECT_CAST (obj));
  gchar *id = g_strdup_printf ("%s_%p", KRV_STR_NULL (name), obj);
  g_strcanon (id, G_CSET_A_2_Z G_CSET_a_2_z G_CSET_DIGITS "_", '_');
  std::string r (id);
  g_free (id);
  g_free (name);
  return r;
}

/* The identifier of the element holding the pad's node: empty when its parent is
 * not an element (the internal pad of a ghost pad, an unparented pad). */
static std::string
pad_element_id (KrvPad *pad)
{
  // The parent comes with a reference, which is dropped whether or not it is an element.
  KrvObject *parent = krv_object_get_parent (KRV_OBJECT_CAST (pad));
  std::string r;
  if (parent) {
    if (KRV_IS_ELEMENT (parent))
      r = object_id (parent);
    krv_object_unref (parent);
  }
  return r;
}

/* A name placed inside a double-quoted dot string. */
static std::string
quoted (const gchar *s)
{
  // Escapes quotes and backslashes, which would otherwise end the dot string early or change its
  // meaning. NULL gives an empty string.
  gchar *e = g_strescape (s ? s : "", NULL);
  std::string r (e);
  g_free (e);
  return r;
}

static std::string
element_state_text (KrvElement *element, KrvDebugGraphDetails details)
{
  if (!(details & KRV_DEBUG_GRAPH_SHOW_STATES))
    return "";
  // Both start at a known value, so the text below is defined even if the call leaves them unset.
  KrvState state = KRV_STATE_VOID_PENDING, pending = KRV_STATE_VOID_PENDING;
  krv_element_get_state (element, &state, &pending, 0);
  // The cast turns a negative state into a huge number, so one comparison covers both ends. The -
  // 1 leaves out the terminating NUL: 4 gives '>' and 5 gives '?'.
  auto c = [] (KrvState s) {
    return ((guint) s < sizeof state_chars - 1) ? state_chars[s] : '?';
  };
  // The doubled backslash puts a literal \n into the file, which Graphviz reads as a line break in
  // the label. State 3 with 4 pending reads "[=] -> [>]".
  gchar *t = pending == KRV_STATE_VOID_PENDING
                 ? g_strdup_printf ("\\n[%c]", c (state))
                 : g_strdup_printf ("\\n[%c] -> [%c]", c (state), c (pending));
  std::string r (t);
  g_free (t);
  return r;
}

static std::string
element_params_text (KrvElement *element, KrvDebugGraphDetails details)
{
  if (!(details & KRV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS))
    return "";
  std::string r;
  guint n = 0;
  // The array is ours to free, but the specs in it belong to the class.
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (element), &n);
  for (guint i = 0; i < n; i++) {
    GParamSpec *spec = specs[i];
    // A property that can't be read has no value to show, and the name already stands in the
    // label.
    if (!(spec->flags & G_PARAM_READABLE) || strcmp (spec->name, "name") == 0)
      continue;
    GValue value = G_VALUE_INIT;
    g_value_init (&value, spec->value_type);
    g_object_get_property (G_OBJECT (element), spec->name, &value);
    if (!g_param_value_defaults (spec, &value)) {
      // The contents of a string property come with their own quotes, so they are escaped again:
      // "a" becomes \"a\" and stays inside the label.
      gchar *contents = g_strdup_value_contents (&value);
      gchar *escaped = g_strescape (contents, NULL);
      r += "\\n";
      r += spec->name;
      r += "=";
      r += escaped;
      g_free (escaped);
      g_free (contents);
    }
    g_value_unset (&value);
  }
  g_free (specs);
  return r;
}

// The node is named element_id, "_", then the pad's identifier. dump_pad_link must arrive at the
// same text, or Graphviz would invent a bare node for the edge.
static void
dump_pad (KrvPad *pad, const char *color, const std::string &element_id,
          KrvDebugGraphDetails details, FILE *out, guint level)
{
  const std::string spc = indent_for (level);
  // The border shows the template's presence: dotted for sometimes pads, dashed for request pads,
  // solid for the rest and for pads without a template.
  const char *style = "filled,solid";
  KrvPadTemplate *templ = KRV_PAD_PAD_TEMPLATE (pad);
  if (templ) {
    if (KRV_PAD_TEMPLATE_PRESENCE (templ) == KRV_PAD_SOMETIMES)
      style = "filled,dotted";
    else if (KRV_PAD_TEMPLATE_PRESENCE (templ) == KRV_PAD_REQUEST)
      style = "filled,dashed";
  }
  std::string pad_id = object_id (pad);
  gchar *name = krv_object_get_name (KRV_OBJECT_CAST (pad));
  std::string label = quoted (name);
  g_free (name);
  if (details & KRV_DEBUG_GRAPH_SHOW_STATES) {
    // A capital letter means the flag is set, so a pad that is only flushing reads "bFgsb". The
    // first letter stands for blocked and the last for blocking.
    guint mode = (guint) KRV_PAD_ACTIVATE_MODE (pad);
    char flags[6] = {
      KRV_PAD_IS_BLOCKED (pad) ? 'B' : 'b',     KRV_PAD_IS_FLUSHING (pad) ? 'F' : 'f',
      KRV_PAD_IS_IN_GETCAPS (pad) ? 'G' : 'g',  KRV_PAD_IS_IN_SETCAPS (pad) ? 'S' : 's',
      KRV_PAD_IS_BLOCKING (pad) ? 'B' : 'b',    '\0',
    };
    fprintf (out,
             "%s  %s_%s [color=black, fillcolor=\"%s\", label=\"%s\\n[%c][%s]\", "
             "height=\"0.2\", style=\"%s\"];\n",
             spc.c_str (), element_id.c_str (), pad_id.c_str (), color, label.c_str (),
             mode < sizeof mode_chars - 1 ? mode_chars[mode] : '?', flags, style);
  } else {
    fprintf (out,
             "%s  %s_%s [color=black, fillcolor=\"%s\", label=\"%s\", height=\"0.2\", "
             "style=\"%s\"];\n",
             spc.c_str (), element_id.c_str (), pad_id.c_str (), color, label.c_str (), style);
  }
}

/* A value text cut to 25 characters, keeping its closing bracket in sight. */
static std::string
cut_value (std::string v)
{
  if (v.size () <= 25)
    return v;
  v.resize (25);
  const char *open = "<[({\"";
  const char *close = ">])}\"";
  // strchr also finds the terminating NUL, so a value starting with NUL is ruled out separately
  // below.
  const char *p = strchr (open, v[0]);
  if (v[0] != '\0' && p) {
    // Bytes 0 to 19 stay, followed by three dots, a space and the closing bracket, 25 in all.
    // Without an opening bracket, 22 bytes and the dots fill the same width.
    v.replace (20, 3, "...");
    v[23] = ' ';
    v[24] = close[p - open];
  } else {
    v.replace (22, 3, "...");
  }
  return v;
}

static std::string
describe_caps (const KrvCaps *caps, KrvDebugGraphDetails details)
{
  if (!caps)
    return "";
  if (details & KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS) {
    // These two are printed whole by the caps code instead of structure by structure.
    if (krv_caps_is_any (caps) || krv_caps_is_empty (caps)) {
      gchar *t = krv_caps_to_string (caps);
      std::string r (t);
      g_free (t);
      return r;
    }
    std::string r;
    for (guint i = 0; i < krv_caps_get_size (caps); i++) {
      const KrvStructure *s = krv_caps_get_structure (caps, i);
      r += quoted (krv_structure_get_name (s));
      // In a dot label, \l ends a line and aligns it to the left.
      r += "\\l";
      gint n = krv_structure_n_fields (s);
      for (gint f = 0; f < n; f++) {
        const gchar *field = krv_structure_nth_field_name (s, (guint) f);
        gchar *text = krv_value_serialize (krv_structure_get_value (s, field));
        // Cutting comes before quoting, so the cut can't split an escape sequence. Escaping may
        // then make the text longer than 25 characters.
        std::string cut = cut_value (text ? text : "");
        g_free (text);
        // Padding field names to 18 characters lines up the colons in the monospace edge font.
        // Longer names are not cut.
        gchar *line = g_strdup_printf ("  %18s: %s\\l", field, quoted (cut.c_str ()).c_str ());
        r += line;
        g_free (line);
      }
    }
    return r;
  }
  // Without the details flag, a single structure gives its name, while none or several give "*".
  if (krv_caps_get_size (caps) == 1)
    return quoted (krv_structure_get_name (krv_caps_get_structure (caps, 0)));
  return "*";
}

// Prefers what was negotiated and falls back to a copy of the template's caps. Either way the
// caller gets a reference to drop, or NULL if there is neither.
static KrvCaps *
link_end_caps (KrvPad *pad)
{
  KrvCaps *caps = krv_pad_get_negotiated_caps (pad);
  if (!caps) {
    KrvPadTemplate *templ = KRV_PAD_PAD_TEMPLATE (pad);
    if (templ && KRV_PAD_TEMPLATE_CAPS (templ))
      caps = krv_caps_copy (KRV_PAD_TEMPLATE_CAPS (templ));
  }
  return caps;
}

/* The target's peer of a ghost pad (its internal pad, or an inner pad), or NULL. */
static KrvPad *
ghost_inner_peer (KrvPad *pad)
{
  if (!KRV_IS_GHOST_PAD (pad))
    return NULL;
  KrvPad *target = krv_ghost_pad_get_target (KRV_GHOST_PAD (pad));
  if (!target)
    return NULL;
  // The peer's reference passes to the caller, while the one on the target ends here.
  KrvPad *tpeer = krv_pad_get_peer (target);
  krv_object_unref (target);
  return tpeer;
}

// Writes the link from a pad to its peer, plus dashed edges where either end is a ghost pad. An
// unlinked pad writes nothing.
static void
dump_pad_link (KrvPad *pad, KrvDebugGraphDetails details, FILE *out, guint level,
               guint depth)
{
  KrvPad *peer = krv_pad_get_peer (pad);
  if (!peer)
    return;
  const std::string spc = indent_for (level);
  std::string element_id = pad_element_id (pad);
  std::string pad_id = object_id (pad);
  std::string peer_element_id = pad_element_id (peer);
  std::string peer_id = object_id (peer);

  std::string media_src, media_sink;
  bool show_caps =
      (details & (KRV_DEBUG_GRAPH_SHOW_MEDIA_TYPE | KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS)) != 0;
  bool same = false;
  if (show_caps) {
    KrvCaps *src_caps = link_end_caps (pad);
    KrvCaps *sink_caps = link_end_caps (peer);
    media_src = describe_caps (src_caps, details);
    media_sink = describe_caps (sink_caps, details);
    // Two missing caps count as the same and one missing as different. This has to be settled
    // before the references are dropped; the texts are copies and outlive them.
    same = (src_caps && sink_caps) ? krv_caps_is_equal (src_caps, sink_caps)
                                   : (src_caps == sink_caps);
    g_clear_pointer (&src_caps, krv_caps_unref);
    g_clear_pointer (&sink_caps, krv_caps_unref);
  }

  // A ghost pad at the near end gets its data from inside the bin, so the edge runs from the inner
  // pad to it. minlen=0 lets Graphviz put both on one rank.
  if (KrvPad *inner = ghost_inner_peer (pad)) {
    fprintf (out, "%s%s_%s -> %s_%s [style=dashed, minlen=0]\n", spc.c_str (),
             pad_element_id (inner).c_str (), object_id (inner).c_str (), element_id.c_str (),
             pad_id.c_str ());
    krv_object_unref (inner);
  }
  // At the far end the data goes on inwards, so the edge is reversed. The recursive call then
  // writes the inner pad's own link, which may lead to a further ghost pad. Depth starts at 0, so
  // at most 65 calls nest.
  if (KrvPad *inner = ghost_inner_peer (peer)) {
    fprintf (out, "%s%s_%s -> %s_%s [style=dashed, minlen=0]\n", spc.c_str (),
             peer_element_id.c_str (), peer_id.c_str (), pad_element_id (inner).c_str (),
             object_id (inner).c_str ());
    /* ghost pads chain through their internal pads; a loop of them must end */
    if (depth < 64)
      dump_pad_link (inner, details, out, level, depth + 1);
    krv_object_unref (inner);
  }

  // Equal caps share one label in the middle. Otherwise the head shows the peer's caps and the
  // tail this pad's, and a label of 50 blanks holds the two ends apart.
  if (show_caps) {
    if (same)
      fprintf (out, "%s%s_%s -> %s_%s [label=\"%s\"]\n", spc.c_str (), element_id.c_str (),
               pad_id.c_str (), peer_element_id.c_str (), peer_id.c_str (), media_src.c_str ());
    else
      fprintf (out,
               "%s%s_%s -> %s_%s [labeldistance=\"10\", labelangle=\"0\", label=\"%50s\", "
               "headlabel=\"%s\", taillabel=\"%s\"]\n",
               spc.c_str (), element_id.c_str (), pad_id.c_str (), peer_element_id.c_str (),
               peer_id.c_str (), "", media_sink.c_str (), media_src.c_str ());
  } else {
    fprintf (out, "%s%s_%s -> %s_%s\n", spc.c_str (), element_id.c_str (), pad_id.c_str (),
             peer_element_id.c_str (), peer_id.c_str ());
  }
  krv_object_unref (peer);
}

// Declared early because dump_element and dump_children call each other.
static void dump_children (KrvBin *bin, KrvDebugGraphDetails details, FILE *out, guint level);

/* Writes element's pads as nodes, counting its source and sink pads. */
static void
dump_element_pads (KrvElement *element, const std::string &element_id,
                   KrvDebugGraphDetails details, FILE *out, guint level, guint *src_pads,
                   guint *sink_pads)
{
  /* a resync writes the pads again: the counts only tell whether there are any */
  krv::iterator_walk (
      krv_element_iterate_pads (element),
      [&] (gpointer item) {
        // Each item arrives with a reference, released at the end of the callback.
        KrvPad *pad = KRV_PAD_CAST (item);
        KrvPadDirection dir = KRV_PAD_DIRECTION (pad);
        if (dir == KRV_PAD_SRC)
          (*src_pads)++;
        else if (dir == KRV_PAD_SINK)
          (*sink_pads)++;
        if (KRV_IS_GHOST_PAD (pad)) {
          const char *color =
              dir == KRV_PAD_SRC ? "#ffdddd" : (dir == KRV_PAD_SINK ? "#ddddff" : "#ffffff");
          dump_pad (pad, color, element_id, details, out, level);
          // The inner pad is written too, in the ghost pad's colour, so that the dashed edges from
          // dump_pad_link meet a labelled node.
          if (KrvPad *inner = ghost_inner_peer (pad)) {
            dump_pad (inner, color, pad_element_id (inner), details, out, level);
            krv_object_unref (inner);
          }
        } else {
          const char *color =
              dir == KRV_PAD_SRC ? "#ffaaaa" : (dir == KRV_PAD_SINK ? "#aaaaff" : "#cccccc");
          dump_pad (pad, color, element_id, details, out, level);
        }
        krv_object_unref (pad);
        return true;
      },
      krv::keep_on_resync);
}

/* Writes one child as a cluster with its pads, then its outgoing links. */
static void
dump_element (KrvElement *element, KrvDebugGraphDetails details, FILE *out, guint level)
{
  const std::string spc = indent_for (level);
  std::string element_id = object_id (element);
  gchar *name = krv_object_get_name (KRV_OBJECT_CAST (element));
  fprintf (out, "%ssubgraph cluster_%s {\n", spc.c_str (), element_id.c_str ());
  fprintf (out, "%s  fontname=\"Bitstream Vera Sans\";\n", spc.c_str ());
  fprintf (out, "%s  fontsize=\"8\";\n", spc.c_str ());
  fprintf (out, "%s  style=filled;\n", spc.c_str ());
  fprintf (out, "%s  color=black;\n\n", spc.c_str ());
  fprintf (out, "%s  label=\"%s\\n%s%s%s\";\n", spc.c_str (), G_OBJECT_TYPE_NAME (element),
           quoted (name).c_str (), element_state_text (element, details).c_str (),
           element_params_text (element, details).c_str ());
  g_free (name);

  guint src_pads = 0, sink_pads = 0;
  dump_element_pads (element, element_id, details, out, level, &src_pads, &sink_pads);

  // Children are written before the closing brace, which nests their clusters inside this one. A
  // bin stays white whatever pads it has.
  if (KRV_IS_BIN (element)) {
    fprintf (out, "%s  fillcolor=\"#ffffff\";\n", spc.c_str ());
    dump_children (KRV_BIN (element), details, out, level + 1);
  } else {
    // Source pads only give red, sink pads only blue, both green, and an element with no such pads
    // stays white.
    const char *fill = "#ffffff";
    if (src_pads && !sink_pads)
      fill = "#ffaaaa";
    else if (!src_pads && sink_pads)
      fill = "#aaaaff";
    else if (src_pads && sink_pads)
      fill = "#aaffaa";
    fprintf (out, "%s  fillcolor=\"%s\";\n", spc.c_str (), fill);
  }
  fprintf (out, "%s}\n\n", spc.c_str ());

  // Links follow the closing brace because Graphviz adds a node named inside a cluster to that
  // cluster, which could pull another element's pad into it.
  krv::iterator_walk (
      krv_element_iterate_pads (element),
      [&] (gpointer item) {
        KrvPad *pad = KRV_PAD_CAST (item);
        // Starting from source pads alone keeps a link from being written a second time from its
        // sink end.
        if (KRV_PAD_IS_SRC (pad))
          dump_pad_link (pad, details, out, level, 0);
        krv_object_unref (pad);
        return true;
      },
      krv::keep_on_resync);
}

static void
dump_children (KrvBin *bin, KrvDebugGraphDetails details, FILE *out, guint level)
{
  /* a resync writes the children again from the start: what is written stays */
  krv::iterator_walk (
      krv_bin_iterate_elements (bin),
      [&] (gpointer item) {
        dump_element (KRV_ELEMENT_CAST (item), details, out, level);
        krv_object_unref (item);
        return true;
      },
      krv::keep_on_resync);
}

/* The file name inside the dump directory: no separator or ".." can leave it. */
static std::string
safe_file_name (const gchar *file_name)
{
  // A NULL or empty name falls back to the application name and then to "unnamed".
  std::string name;
  if (file_name && *file_name)
    name = file_name;
  else if (g_get_application_name ())
    name = g_get_application_name ();
  else
    name = "unnamed";
  for (char &c : name)
    if (c == '/' || c == '\\')
      c = '_';
  // Runs after the separators are replaced: "a/../b" becomes "a_.._b" and then "a____b". Each pass
  // removes two dots, so the loop ends.
  for (size_t pos; (pos = name.find ("..")) != std::string::npos;)
    name.replace (pos, 2, "__");
  return name;
}

void
_krv_debug_bin_to_dot_file (KrvBin *bin, KrvDebugGraphDetails details, const gchar *file_name)
{
  krv_return_if_fail (KRV_IS_BIN (bin));

  // Without a dump directory nothing is written, so calls cost little when dumping is off.
  if (G_LIKELY (_krv_debug_dump_dot_dir == NULL))
    return;

  gchar *full_file_name = g_strdup_printf ("%s" G_DIR_SEPARATOR_S "%s.dot",
                                           _krv_debug_dump_dot_dir,
                                           safe_file_name (file_name).c_str ());
  // An existing file of the same name is overwritten.
  FILE *out = fopen (full_file_name, "wb");
  if (!out) {
    KRV_WARNING ("Failed to open file '%s' for writing: %s", full_file_name,
                 g_strerror (errno));
    g_free (full_file_name);
    return;
  }

  KrvElement *element = KRV_ELEMENT_CAST (bin);
  gchar *name = krv_object_get_name (KRV_OBJECT_CAST (bin));
  // The top bin becomes the graph itself, not a cluster, so its own state and parameters go into
  // the graph label.
  fprintf (out,
           "digraph pipeline {\n"
           "  rankdir=LR;\n"
           "  fontname=\"sans\";\n"
           "  fontsize=\"10\";\n"
           "  labelloc=t;\n"
           "  nodesep=.1;\n"
           "  ranksep=.2;\n"
           "  label=\"<%s>\\n%s%s%s\";\n"
           "  node [style=filled, shape=box, fontsize=\"9\", fontname=\"sans\", "
           "margin=\"0.0,0.0\"];\n"
           "  edge [labelfontsize=\"6\", fontsize=\"9\", fontname=\"monospace\"];\n"
           "\n",
           G_OBJECT_TYPE_NAME (bin), quoted (name).c_str (),
           element_state_text (element, details).c_str (),
           element_params_text (element, details).c_str ());
  g_free (name);
  dump_children (bin, details, out, 1);
  fprintf (out, "}\n");
  fclose (out);

  KRV_INFO ("wrote bin graph to : '%s'", full_file_name);
  g_free (full_file_name);
}

void
_krv_debug_bin_to_dot_file_with_ts (KrvBin *bin, KrvDebugGraphDetails details,
                                    const gchar *file_name)
{
  krv_return_if_fail (KRV_IS_BIN (bin));

  // The fallback is repeated here because the time prefix makes the name non-empty, and
  // safe_file_name would then never apply its own.
  std::string name = (file_name && *file_name)
                         ? std::string (file_name)
                         : std::string (g_get_application_name () ? g_get_application_name ()
                                                                  : "unnamed");
  guint64 elapsed = _krv_debug_elapsed_time ();
  gchar *ts_file_name;
  // The largest value means that no elapsed time is available, and a fixed prefix of nines stands
  // in for it.
  if (elapsed == G_MAXUINT64) {
    ts_file_name = g_strdup_printf ("99.99.99.999999999-%s", name.c_str ());
  } else {
    // Splits nanoseconds into hours, minutes, seconds and the rest: 3725000000042 gives 3725
    // seconds and the prefix "1.02.05.000000042-". Hours are neither padded nor wrapped at 24.
    guint64 secs = elapsed / G_GUINT64_CONSTANT (1000000000);
    ts_file_name = g_strdup_printf ("%u.%02u.%02u.%09u-%s", (guint) (secs / 3600),
                                    (guint) ((secs / 60) % 60), (guint) (secs % 60),
                                    (guint) (elapsed % G_GUINT64_CONSTANT (1000000000)),
                                    name.c_str ());
  }
  // Separators still in the name are replaced by this call.
  _krv_debug_bin_to_dot_file (bin, details, ts_file_name);
  g_free (ts_file_name);
}
