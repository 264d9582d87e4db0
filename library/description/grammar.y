%code top {
/* Grammar and builder of the pipeline description language. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvchildproxy.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvparse.h>
#include <korvid/krvuri.h>
#include <korvid/krvutils.h>
#include <korvid/krvvalue.h>

#include <glib/gi18n-lib.h>
#include <string.h>

#include <string>

/* _krv_parse_yydebug and the parser are part of the library's interface. */
#pragma GCC visibility push(default)
}

%code requires {
#include <glib.h>

struct _KrvElement;
typedef struct _KrvParseChain KrvParseChain;
typedef struct _KrvParseLink KrvParseLink;
typedef struct _KrvParseGraph KrvParseGraph;
}

%code provides {
/* The scanner's side (parse.l), compiled as C. */
G_BEGIN_DECLS
int _krv_parse_yylex (_KRV_PARSE_YYSTYPE *lvalp, void *scanner);
int _krv_parse_yylex_init (void **scanner);
int _krv_parse_yylex_destroy (void *scanner);
struct yy_buffer_state *_krv_parse_yy_scan_string (const char *text, void *scanner);
G_END_DECLS
}

%code {
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PIPELINE

/* A link written with "!": the elements (referenced) or their names still to be
 * resolved, pad names in textual order, and the optional caps filter. */
struct _KrvParseLink {
  KrvElement *src;
  KrvElement *sink;
  gchar *src_name;
  gchar *sink_name;
  GSList *src_pads;
  GSList *sink_pads;
  KrvCaps *caps;
};

/* A run of elements. `elements` holds the chain's unparented elements (their
 * floating references belong to the chain); first and last are referenced. The
 * front link still needs its source, the back link its sink. */
struct _KrvParseChain {
  GSList *elements;
  KrvElement *first;
  KrvElement *last;
  KrvParseLink *front;
  KrvParseLink *back;
};

/* One parse. links: queued links, newest first. */
struct _KrvParseGraph {
  KrvParseChain *chain;
  GSList *links;
  GError **error;
  KrvParseContext *ctx;
  guint flags;
  guint depth;
  gboolean too_deep;
  gboolean syntax_error;
  gchar *syntax_message;
};

static void parse_error (KrvParseGraph *graph, gint code, const gchar *format, ...)
    G_GNUC_PRINTF (3, 4);

/* Every error is logged; only the first is stored. */
static void
parse_error (KrvParseGraph *graph, gint code, const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  KRV_CAT_ERROR (KRV_CAT_PIPELINE, "%s", text);
  if (graph->error && *graph->error == NULL)
    g_set_error_literal (graph->error, KRV_PARSE_ERROR, code, text);
  g_free (text);
}

static gboolean
fatal_errors (KrvParseGraph *graph)
{
  return (graph->flags & KRV_PARSE_FLAG_FATAL_ERRORS) != 0;
}

static void
string_list_free (GSList *list)
{
  g_slist_free_full (list, g_free);
}

static KrvParseLink *
link_new (void)
{
  return g_slice_new0 (KrvParseLink);
}

static void
link_set_src (KrvParseLink *link, KrvElement *element)
{
  if (element)
    krv_object_ref (element);
  g_clear_pointer (&link->src, krv_object_unref);
  link->src = element;
}

static void
link_set_sink (KrvParseLink *link, KrvElement *element)
{
  if (element)
    krv_object_ref (element);
  g_clear_pointer (&link->sink, krv_object_unref);
  link->sink = element;
}

static void
link_free (KrvParseLink *link)
{
  if (link == NULL)
    return;
  link_set_src (link, NULL);
  link_set_sink (link, NULL);
  g_free (link->src_name);
  g_free (link->sink_name);
  string_list_free (link->src_pads);
  string_list_free (link->sink_pads);
  g_clear_pointer (&link->caps, krv_caps_unref);
  g_slice_free (KrvParseLink, link);
}

static KrvParseChain *
chain_new (void)
{
  return g_slice_new0 (KrvParseChain);
}

static void
chain_set_ends (KrvParseChain *chain, KrvElement *first, KrvElement *last)
{
  if (first)
    krv_object_ref (first);
  if (last)
    krv_object_ref (last);
  g_clear_pointer (&chain->first, krv_object_unref);
  g_clear_pointer (&chain->last, krv_object_unref);
  chain->first = first;
  chain->last = last;
}

static void
chain_free (KrvParseChain *chain)
{
  if (chain == NULL)
    return;
  chain_set_ends (chain, NULL, NULL);
  g_slist_free_full (chain->elements, (GDestroyNotify) krv_object_unref);
  link_free (chain->front);
  link_free (chain->back);
  g_slice_free (KrvParseChain, chain);
}

static void
queue_link (KrvParseGraph *graph, KrvParseLink *link)
{
  graph->links = g_slist_prepend (graph->links, link);
}

/* Queues a link that still needs its source when it names one. */
static void
queue_front_link (KrvParseGraph *graph, KrvParseLink *link)
{
  if (link->src_name || link->src) {
    queue_link (graph, link);
  } else {
    parse_error (graph, KRV_PARSE_ERROR_LINK, _("link without source element"));
    link_free (link);
  }
}

static void
queue_back_link (KrvParseGraph *graph, KrvParseLink *link)
{
  if (link->sink_name || link->sink) {
    queue_link (graph, link);
  } else {
    parse_error (graph, KRV_PARSE_ERROR_LINK, _("link without sink element"));
    link_free (link);
  }
}

/* The text with each backslash dropped and the character after it kept. */
static void
krv_parse_unescape (gchar *str)
{
  gchar *walk = str;
  while (*walk) {
    if (*walk == '\\') {
      walk++;
      if (*walk == '\0')
        break;
    }
    *str++ = *walk++;
  }
  *str = '\0';
}

/* Fills `value` (initialised to the property's type) from text; element-typed
 * properties also take a bin description. */
static gboolean
value_from_text (GValue *value, GParamSpec *pspec, const gchar *text)
{
  if (krv_value_deserialize (value, text))
    return TRUE;
  if (g_type_is_a (G_PARAM_SPEC_VALUE_TYPE (pspec), KRV_TYPE_ELEMENT)) {
    KrvElement *bin = krv_parse_bin_from_description (text, TRUE, NULL);
    if (bin) {
      g_value_set_object (value, bin);
      return TRUE;
    }
  }
  return FALSE;
}

static void krv_parse_add_delayed_set (KrvElement *element, const gchar *name,
                                       const gchar *value_str);

typedef struct {
  gchar *name;
  gchar *value_str;
  gulong signal_id;
} DelayedSet;

static void
delayed_set_free (gpointer data, GClosure *)
{
  DelayedSet *set = (DelayedSet *) data;
  g_free (set->name);
  g_free (set->value_str);
  g_slice_free (DelayedSet, set);
}

static void
krv_parse_new_child (KrvChildProxy *proxy, KrvObject *child, gpointer data)
{
  DelayedSet *set = (DelayedSet *) data;
  KrvObject *target = NULL;
  GParamSpec *pspec = NULL;

  KRV_CAT_LOG (KRV_CAT_PIPELINE, "new child %s, checking property %s",
               KRV_STR_NULL (KRV_OBJECT_NAME (child)), set->name);

  if (krv_child_proxy_lookup (KRV_OBJECT (proxy), set->name, &target, &pspec)) {
    KRV_CAT_LOG (KRV_CAT_PIPELINE, "parsing delayed property %s as a %s from %s", pspec->name,
                 g_type_name (G_PARAM_SPEC_VALUE_TYPE (pspec)), set->value_str);
    GValue value = G_VALUE_INIT;
    g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (pspec));
    gboolean ok = value_from_text (&value, pspec, set->value_str);
    /* copies: disconnecting frees the record */
    gchar *name = g_strdup (set->name);
    g_signal_handler_disconnect (proxy, set->signal_id);
    if (ok)
      g_object_set_property (G_OBJECT (target), pspec->name, &value);
    else
      KRV_CAT_ERROR (KRV_CAT_PIPELINE, "could not set property \"%s\" in element \"%s\"", name,
                     KRV_STR_NULL (KRV_OBJECT_NAME (target)));
    g_free (name);
    g_value_unset (&value);
    krv_object_unref (target);
    return;
  }

  /* the path goes through the new child: follow it down */
  const gchar *child_name = KRV_OBJECT_NAME (child);
  if (child_name) {
    size_t len = strlen (child_name);
    if (strncmp (set->name, child_name, len) == 0 && strncmp (set->name + len, "::", 2) == 0 &&
        set->name[len + 2] != '\0')
      krv_parse_add_delayed_set (KRV_ELEMENT (proxy), set->name, set->value_str);
  }
}

static void
krv_parse_add_delayed_set (KrvElement *element, const gchar *name, const gchar *value_str)
{
  KRV_CAT_LOG (KRV_CAT_PIPELINE, "delaying property set %s to %s", name, value_str);

  DelayedSet *set = g_slice_new0 (DelayedSet);
  set->name = g_strdup (name);
  set->value_str = g_strdup (value_str);
  set->signal_id = g_signal_connect_data (element, "child-added", G_CALLBACK (krv_parse_new_child),
                                          set, delayed_set_free, (GConnectFlags) 0);

  /* descend as far as the path's bins exist already, and wait at the first missing
   * one for the rest of the path */
  gchar **names = g_strsplit (name, "::", -1);
  KrvObject *parent = KRV_OBJECT (krv_object_ref (element));
  guint i = 0;
  while (names[i] && names[i + 1]) {
    KrvObject *child = KRV_IS_CHILD_PROXY (parent)
                           ? krv_child_proxy_get_child_by_name (KRV_CHILD_PROXY (parent), names[i])
                           : NULL;
    if (child == NULL)
      break;
    krv_object_unref (parent);
    parent = child;
    i++;
  }
  if (i > 0 && names[i] && names[i + 1] && KRV_IS_BIN (parent)) {
    gchar *rest = g_strjoinv ("::", names + i);
    krv_parse_add_delayed_set (KRV_ELEMENT (parent), rest, value_str);
    g_free (rest);
  }
  krv_object_unref (parent);
  g_strfreev (names);
}

/* Applies «name=value» to the element; the assignment text is consumed. */
static void
krv_parse_element_set (gchar *value, KrvElement *element, KrvParseGraph *graph)
{
  if (element == NULL) {
    g_free (value);
    return;
  }

  gchar *name = value;
  gchar *pos = value;
  while (*pos && *pos != '=' && !g_ascii_isspace (*pos))
    pos++;
  gchar *rest = pos;
  while (*rest && *rest != '=')
    rest++;
  if (*rest == '=')
    rest++;
  *pos = '\0';
  while (g_ascii_isspace (*rest))
    rest++;
  if (*rest == '"') {
    rest++;
    size_t len = strlen (rest);
    if (len > 0)
      rest[len - 1] = '\0';
  }
  krv_parse_unescape (rest);

  KrvObject *target = NULL;
  GParamSpec *pspec = NULL;
  if (krv_child_proxy_lookup (KRV_OBJECT (element), name, &target, &pspec)) {
    KRV_CAT_LOG (KRV_CAT_PIPELINE, "parsing property %s as a %s", pspec->name,
                 g_type_name (G_PARAM_SPEC_VALUE_TYPE (pspec)));
    GValue v = G_VALUE_INIT;
    g_value_init (&v, G_PARAM_SPEC_VALUE_TYPE (pspec));
    if (value_from_text (&v, pspec, rest))
      g_object_set_property (G_OBJECT (target), pspec->name, &v);
    else
      parse_error (graph, KRV_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                   _("could not set property \"%s\" in element \"%s\" to \"%s\""), name,
                   KRV_STR_NULL (KRV_ELEMENT_NAME (element)), rest);
    g_value_unset (&v);
    krv_object_unref (target);
  } else if (KRV_IS_CHILD_PROXY (element)) {
    krv_parse_add_delayed_set (element, name, rest);
  } else {
    parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_PROPERTY, _("no property \"%s\" in element \"%s\""),
                 name, KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
  }
  g_free (value);
}

/* ---- links that wait for a sometimes pad ---- */

typedef struct {
  gchar *src_pad;
  KrvElement *sink;
  gchar *sink_pad;
  KrvCaps *caps;
  gulong signal_id;
} DelayedLink;

static void
delayed_link_free (gpointer data, GClosure *)
{
  DelayedLink *link = (DelayedLink *) data;
  g_free (link->src_pad);
  g_free (link->sink_pad);
  g_clear_pointer (&link->caps, krv_caps_unref);
  krv_object_unref (link->sink);
  g_slice_free (DelayedLink, link);
}

static void
krv_parse_found_pad (KrvElement *src, KrvPad *pad, gpointer data)
{
  DelayedLink *link = (DelayedLink *) data;

  KRV_CAT_INFO (KRV_CAT_PIPELINE, "trying delayed linking %s:%s to %s:%s",
                KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (link->src_pad),
                KRV_STR_NULL (KRV_ELEMENT_NAME (link->sink)), KRV_STR_NULL (link->sink_pad));
  (void) pad;

  if (krv_element_link_pads_filtered (src, link->src_pad, link->sink, link->sink_pad,
                                      link->caps)) {
    KRV_CAT_DEBUG (KRV_CAT_PIPELINE, "delayed linking %s:%s to %s:%s worked",
                   KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (link->src_pad),
                   KRV_STR_NULL (KRV_ELEMENT_NAME (link->sink)), KRV_STR_NULL (link->sink_pad));
    g_signal_handler_disconnect (src, link->signal_id);
  }
}

static gboolean
krv_parse_perform_delayed_link (KrvElement *src, const gchar *src_pad, KrvElement *sink,
                                const gchar *sink_pad, KrvCaps *caps)
{
  GList *templs = krv_element_class_get_pad_template_list (KRV_ELEMENT_GET_CLASS (src));
  for (; templs; templs = templs->next) {
    KrvPadTemplate *templ = KRV_PAD_TEMPLATE_CAST (templs->data);
    if (templ->direction != KRV_PAD_SRC || templ->presence != KRV_PAD_SOMETIMES)
      continue;

    KRV_CAT_DEBUG (KRV_CAT_PIPELINE, "trying delayed link %s:%s to %s:%s",
                   KRV_STR_NULL (KRV_ELEMENT_NAME (src)), KRV_STR_NULL (src_pad),
                   KRV_STR_NULL (KRV_ELEMENT_NAME (sink)), KRV_STR_NULL (sink_pad));
    DelayedLink *link = g_slice_new0 (DelayedLink);
    link->src_pad = g_strdup (src_pad);
    link->sink = KRV_ELEMENT (krv_object_ref (sink));
    link->sink_pad = g_strdup (sink_pad);
    link->caps = caps ? krv_caps_copy (caps) : NULL;
    link->signal_id = g_signal_connect_data (src, "pad-added", G_CALLBACK (krv_parse_found_pad),
                                             link, delayed_link_free, (GConnectFlags) 0);
    return TRUE;
  }
  return FALSE;
}

static void
report_link_failure (KrvParseGraph *graph, KrvParseLink *link, const gchar *why)
{
  gchar *text = g_strdup_printf (_("could not link %s to %s"),
                                 KRV_STR_NULL (KRV_ELEMENT_NAME (link->src)),
                                 KRV_STR_NULL (KRV_ELEMENT_NAME (link->sink)));
  if (why)
    parse_error (graph, KRV_PARSE_ERROR_LINK, "%s (%s)", text, why);
  else
    parse_error (graph, KRV_PARSE_ERROR_LINK, "%s", text);
  g_free (text);
}

/* Links one resolved link now, or once a sometimes pad of its source appears. */
static gboolean
krv_parse_perform_link (KrvParseLink *link, KrvParseGraph *graph)
{
  KrvElement *src = link->src, *sink = link->sink;
  GSList *srcs = link->src_pads, *sinks = link->sink_pads;

  KRV_CAT_INFO (KRV_CAT_PIPELINE, "linking %s:%s to %s:%s (%u/%u) with caps \"%p\"",
                KRV_STR_NULL (KRV_ELEMENT_NAME (src)), srcs ? (const gchar *) srcs->data : "(any)",
                KRV_STR_NULL (KRV_ELEMENT_NAME (sink)),
                sinks ? (const gchar *) sinks->data : "(any)", g_slist_length (srcs),
                g_slist_length (sinks), (void *) link->caps);

  if (srcs && sinks) {
    if (g_slist_length (srcs) != g_slist_length (sinks)) {
      gchar *why = g_strdup_printf ("%u source pads named against %u sink pads",
                                    g_slist_length (srcs), g_slist_length (sinks));
      report_link_failure (graph, link, why);
      g_free (why);
      return FALSE;
    }
    for (; srcs; srcs = srcs->next, sinks = sinks->next) {
      const gchar *sp = (const gchar *) srcs->data, *kp = (const gchar *) sinks->data;
      if (!krv_element_link_pads_filtered (src, sp, sink, kp, link->caps)) {
        std::string why = KRV_STR_NULL (_krv_link_failure_get ());
        if (!krv_parse_perform_delayed_link (src, sp, sink, kp, link->caps)) {
          report_link_failure (graph, link, why.c_str ());
          return FALSE;
        }
      }
    }
    return TRUE;
  }

  const gchar *sp = srcs ? (const gchar *) srcs->data : NULL;
  const gchar *kp = sinks ? (const gchar *) sinks->data : NULL;
  if (krv_element_link_pads_filtered (src, sp, sink, kp, link->caps))
    return TRUE;
  const gchar *failure = _krv_link_failure_get ();
  std::string why = failure ? failure : "";
  if (krv_parse_perform_delayed_link (src, sp, sink, kp, link->caps))
    return TRUE;
  report_link_failure (graph, link, why.empty () ? NULL : why.c_str ());
  return FALSE;
}

/* Resolves an element name of a link against the built result. */
static KrvElement *
find_named (KrvElement *result, const gchar *name)
{
  if (KRV_IS_BIN (result))
    return krv_bin_get_by_name_recurse_up (KRV_BIN (result), name);
  if (g_strcmp0 (KRV_ELEMENT_NAME (result), name) == 0)
    return KRV_ELEMENT (krv_object_ref (result));
  return NULL;
}

/* Makes the bin of rules 5 and 6 around an inner chain; the assignments (last
 * written first) are consumed. NULL after reporting an empty bin. */
static KrvParseChain *
make_bin (KrvParseGraph *graph, const gchar *type, GSList *assigns, KrvParseChain *chain)
{
  if (chain == NULL) {
    parse_error (graph, KRV_PARSE_ERROR_EMPTY_BIN, _("specified empty bin \"%s\", not allowed"),
                 type);
    string_list_free (assigns);
    return NULL;
  }
  KrvElement *bin = krv_element_factory_make (type, NULL);
  if (bin == NULL) {
    _krv_parse_context_add_missing (graph->ctx, type);
    parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, _("no bin \"%s\", skipping"), type);
    string_list_free (assigns);
    return chain;
  }
  if (!KRV_IS_BIN (bin)) {
    /* a factory of that name that makes no bin cannot hold the chain */
    parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, _("no bin \"%s\", skipping"), type);
    krv_object_unref (bin);
    string_list_free (assigns);
    return chain;
  }
  GSList *elements = g_slist_reverse (chain->elements);
  chain->elements = NULL;
  for (GSList *walk = elements; walk; walk = walk->next) {
    KrvElement *element = KRV_ELEMENT (walk->data);
    krv_object_ref (element);
    if (!krv_bin_add (KRV_BIN (bin), element)) {
      /* refused (a name already taken): the element goes */
      krv_object_unref (element);
    }
    krv_object_unref (element);
  }
  g_slist_free (elements);
  chain->elements = g_slist_prepend (NULL, bin);
  for (GSList *walk = assigns; walk; walk = walk->next)
    krv_parse_element_set ((gchar *) walk->data, bin, graph);
  g_slist_free (assigns);
  return chain;
}

/* A link from its two sides and the caps text between the "!"s (all consumed). */
static KrvParseLink *
make_link (KrvParseGraph *graph, KrvParseLink *left, gchar *caps, KrvParseLink *right)
{
  if (caps) {
    left->caps = krv_caps_from_string (caps);
    if (left->caps == NULL)
      parse_error (graph, KRV_PARSE_ERROR_LINK, _("could not parse caps \"%s\""), caps);
    g_free (caps);
  }
  left->sink_name = right->src_name;
  left->sink_pads = right->src_pads;
  right->src_name = NULL;
  right->src_pads = NULL;
  link_free (right);
  return left;
}

static void
_krv_parse_yyerror (void *scanner, KrvParseGraph *graph, const char *msg)
{
  (void) scanner;
  KRV_CAT_WARNING (KRV_CAT_PIPELINE, "Error during parsing: %s", msg);
  if (!graph->syntax_error) {
    graph->syntax_error = TRUE;
    graph->syntax_message = g_strdup (msg);
  }
}

/* The scanner, with the nesting of bins counted so that deep nesting is refused
 * before it costs stack. */
static int
lex_counting (_KRV_PARSE_YYSTYPE *lvalp, void *scanner, KrvParseGraph *graph)
{
  lvalp->ss = NULL;
  int token = _krv_parse_yylex (lvalp, scanner);
  if (token == '(' || token == BINREF) {
    if (++graph->depth > KRV_PARSE_MAX_NESTING) {
      if (!graph->too_deep)
        parse_error (graph, KRV_PARSE_ERROR_SYNTAX,
                     _("bins nested more than %d levels deep, not allowed"),
                     KRV_PARSE_MAX_NESTING);
      graph->too_deep = TRUE;
      g_clear_pointer (&lvalp->ss, g_free);
      return 0;
    }
  } else if (token == ')' && graph->depth > 0) {
    graph->depth--;
  }
  return token;
}

#define _krv_parse_yylex(lvalp, scanner) lex_counting (lvalp, scanner, graph)
}

%define api.prefix {_krv_parse_yy}
%define api.pure full
%define parse.error verbose
%define parse.trace
%lex-param {void *scanner}
%parse-param {void *scanner} {KrvParseGraph *graph}

%union {
  gchar *ss;
  struct _KrvElement *ee;
  KrvParseChain *cc;
  KrvParseLink *ll;
  GSList *pp;
}

%token <ss> PARSE_URL 258
%token <ss> IDENTIFIER 259
%token <ss> BINREF 260
%token <ss> PADREF 261
%token <ss> REF 262
%token <ss> ASSIGNMENT 263
%token <ss> LINK 264

%type <ee> element
%type <cc> chain bin
%type <ll> reference linkpart link
%type <pp> linklist assignments pads padlist

%destructor { g_free ($$); } <ss>
%destructor { if ($$) krv_object_unref ($$); } <ee>
%destructor { chain_free ($$); } <cc>
%destructor { link_free ($$); } <ll>
%destructor { string_list_free ($$); } assignments pads padlist
%destructor { g_slist_free_full ($$, (GDestroyNotify) link_free); } linklist

/* Juxtaposition is ambiguous: after a complete construct, a token that can start
 * a chain could extend the innermost construct or begin the next one. The reading
 * wanted is always the innermost (greedy) one, so «src ! uri» makes the URI a sink
 * and a pad reference after "!" belongs to that link: every such shift/reduce
 * conflict is resolved as a shift by giving the constructs that could end there
 * the lowest precedence. A link's left part is spelt out in the link rule rather
 * than left to an empty linkpart, which would make a "!" after a construct a
 * reduce/reduce conflict; as a shift like the others, it starts a link from the
 * innermost chain. */
%precedence CONSTRUCT_END
%precedence IDENTIFIER BINREF PADREF REF PARSE_URL LINK '(' error
%expect 0

%start graph

%%

element:
    IDENTIFIER {
      $$ = krv_element_factory_make ($1, NULL);
      if ($$ == NULL) {
        _krv_parse_context_add_missing (graph->ctx, $1);
        parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, _("no element \"%s\""), $1);
        g_free ($1);
        if (!fatal_errors (graph))
          YYERROR;
      } else {
        g_free ($1);
      }
    }
  | element ASSIGNMENT {
      krv_parse_element_set ($2, $1, graph);
      $$ = $1;
    }
  ;

assignments:
    %empty { $$ = NULL; }
  | assignments ASSIGNMENT { $$ = g_slist_prepend ($1, $2); }
  ;

bin:
    '(' assignments chain ')' {
      $$ = make_bin (graph, "bin", $2, $3);
      if ($$ == NULL)
        YYERROR;
    }
  | BINREF assignments chain ')' {
      $$ = make_bin (graph, $1, $2, $3);
      g_free ($1);
      if ($$ == NULL)
        YYERROR;
    }
  | BINREF assignments ')' {
      parse_error (graph, KRV_PARSE_ERROR_EMPTY_BIN, _("specified empty bin \"%s\", not allowed"),
                   $1);
      g_free ($1);
      string_list_free ($2);
      $$ = NULL;
      YYERROR;
    }
  | BINREF assignments error ')' {
      parse_error (graph, KRV_PARSE_ERROR_EMPTY_BIN, _("specified empty bin \"%s\", not allowed"),
                   $1);
      g_free ($1);
      string_list_free ($2);
      $$ = NULL;
      YYERROR;
    }
  ;

pads:
    PADREF { $$ = g_slist_prepend (NULL, $1); }
  | PADREF padlist { $$ = g_slist_prepend ($2, $1); }
  ;

padlist:
    ',' IDENTIFIER { $$ = g_slist_prepend (NULL, $2); }
  | ',' IDENTIFIER padlist { $$ = g_slist_prepend ($3, $2); }
  ;

reference:
    REF {
      $$ = link_new ();
      gchar *dot = strchr ($1, '.');
      *dot = '\0';
      $$->src_name = $1;
      if (dot[1])
        $$->src_pads = g_slist_prepend (NULL, g_strdup (dot + 1));
    }
  | REF padlist {
      $$ = link_new ();
      gchar *dot = strchr ($1, '.');
      *dot = '\0';
      $$->src_name = $1;
      $$->src_pads = $2;
      if (dot[1])
        $$->src_pads = g_slist_prepend ($$->src_pads, g_strdup (dot + 1));
    }
  ;

linkpart:
    reference { $$ = $1; }
  | pads {
      $$ = link_new ();
      $$->src_pads = $1;
    }
  | %empty %prec CONSTRUCT_END { $$ = link_new (); }
  ;

link:
    LINK linkpart { $$ = make_link (graph, link_new (), $1, $2); }
  | reference LINK linkpart { $$ = make_link (graph, $1, $2, $3); }
  | pads LINK linkpart {
      KrvParseLink *left = link_new ();
      left->src_pads = $1;
      $$ = make_link (graph, left, $2, $3);
    }
  ;

linklist:
    link %prec CONSTRUCT_END { $$ = g_slist_prepend (NULL, $1); }
  | link linklist %prec CONSTRUCT_END { $$ = g_slist_prepend ($2, $1); }
  | linklist error { $$ = $1; }
  ;

chain:
    element {
      $$ = chain_new ();
      if ($1) {
        $$->elements = g_slist_prepend (NULL, $1);
        chain_set_ends ($$, $1, $1);
      }
    }
  | bin { $$ = $1; }
  | chain chain %prec CONSTRUCT_END {
      if ($1->back && $2->front) {
        queue_back_link (graph, $1->back);
        queue_front_link (graph, $2->front);
        $1->back = NULL;
        $2->front = NULL;
      } else if ($1->back) {
        if ($1->back->sink_name == NULL)
          link_set_sink ($1->back, $2->first);
        queue_link (graph, $1->back);
        $1->back = NULL;
      } else if ($2->front) {
        if ($2->front->src_name == NULL)
          link_set_src ($2->front, $1->last);
        queue_link (graph, $2->front);
        $2->front = NULL;
      }
      chain_set_ends ($1, $1->first, $2->last);
      $1->back = $2->back;
      $2->back = NULL;
      $1->elements = g_slist_concat ($2->elements, $1->elements);
      $2->elements = NULL;
      chain_free ($2);
      $$ = $1;
    }
  | chain linklist %prec CONSTRUCT_END {
      GSList *links = $2;
      if ($1->back) {
        links = g_slist_prepend (links, $1->back);
        $1->back = NULL;
      } else {
        KrvParseLink *first = (KrvParseLink *) links->data;
        if (first->src_name == NULL && first->src == NULL)
          link_set_src (first, $1->last);
      }
      for (GSList *walk = links; walk; walk = walk->next) {
        KrvParseLink *link = (KrvParseLink *) walk->data;
        if (link->sink_name == NULL && link->sink == NULL && walk->next) {
          parse_error (graph, KRV_PARSE_ERROR_LINK, _("link without sink element"));
          link_free (link);
        } else if (link->src_name == NULL && link->src == NULL) {
          parse_error (graph, KRV_PARSE_ERROR_LINK, _("link without source element"));
          link_free (link);
        } else if (walk->next) {
          queue_link (graph, link);
        } else {
          $1->back = link;
        }
      }
      g_slist_free (links);
      $$ = $1;
    }
  | chain error { $$ = $1; }
  | link chain %prec CONSTRUCT_END {
      if ($2->front)
        queue_front_link (graph, $2->front);
      if ($1->sink_name == NULL)
        link_set_sink ($1, $2->first);
      $2->front = $1;
      $$ = $2;
    }
  | PARSE_URL chain %prec CONSTRUCT_END {
      $$ = $2;
      if ($$->front == NULL) {
        parse_error (graph, KRV_PARSE_ERROR_LINK, _("no element to link URI \"%s\" to"), $1);
      } else {
        KrvElement *element = krv_element_make_from_uri (KRV_URI_SRC, $1, NULL);
        if (element == NULL) {
          parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT,
                       _("no source element for URI \"%s\""), $1);
        } else {
          link_set_src ($$->front, element);
          queue_link (graph, $$->front);
          $$->front = NULL;
          $$->elements = g_slist_append ($$->elements, element);
          if ($$->first == NULL)
            chain_set_ends ($$, element, element);
        }
      }
      g_free ($1);
    }
  | link PARSE_URL %prec CONSTRUCT_END {
      KrvElement *element = krv_element_make_from_uri (KRV_URI_SINK, $2, NULL);
      if (element == NULL) {
        parse_error (graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, _("no sink element for URI \"%s\""),
                     $2);
        g_free ($2);
        link_free ($1);
        YYERROR;
      } else if ($1->sink_name || $1->sink_pads) {
        krv_object_unref (element);
        parse_error (graph, KRV_PARSE_ERROR_LINK,
                     _("could not link sink element for URI \"%s\""), $2);
        g_free ($2);
        link_free ($1);
        YYERROR;
      } else {
        $$ = chain_new ();
        $$->elements = g_slist_prepend (NULL, element);
        chain_set_ends ($$, element, element);
        link_set_sink ($1, element);
        $$->front = $1;
        g_free ($2);
      }
    }
  ;

graph:
    %empty {
      /* reached by default also when the text starts with a token no chain can
       * start with: that is a syntax error, reported as such below */
      if (yychar == _KRV_PARSE_YYEOF || yychar == _KRV_PARSE_YYEMPTY)
        parse_error (graph, KRV_PARSE_ERROR_EMPTY, _("empty pipeline not allowed"));
      graph->chain = NULL;
    }
  | chain {
      graph->chain = $1;
      if ($1->front) {
        queue_front_link (graph, $1->front);
        $1->front = NULL;
      }
      if ($1->back) {
        queue_back_link (graph, $1->back);
        $1->back = NULL;
      }
    }
  ;

%%

KrvElement *
_krv_parse_launch (const gchar *description, GError **error, KrvParseContext *ctx, guint flags)
{
  KrvParseGraph graph = {};
  graph.error = error;
  graph.ctx = ctx;
  graph.flags = flags;

  void *scanner = NULL;
  if (_krv_parse_yylex_init (&scanner) != 0)
    return NULL;
  _krv_parse_yy_scan_string (description, scanner);
  int res = _krv_parse_yyparse (scanner, &graph);
  _krv_parse_yylex_destroy (scanner);

  if (res != 0 || graph.too_deep) {
    parse_error (&graph, KRV_PARSE_ERROR_SYNTAX,
                 "Unrecoverable syntax error while parsing pipeline %s", description);
    chain_free (graph.chain);
    g_slist_free_full (graph.links, (GDestroyNotify) link_free);
    g_free (graph.syntax_message);
    return NULL;
  }
  /* a recovered syntax error still dropped part of the description: say so */
  if (graph.syntax_error && graph.error && *graph.error == NULL)
    g_set_error (graph.error, KRV_PARSE_ERROR, KRV_PARSE_ERROR_SYNTAX,
                 "%s in pipeline %s", graph.syntax_message, description);
  g_free (graph.syntax_message);

  KRV_CAT_INFO (KRV_CAT_PIPELINE, "got %u elements and %u links",
                graph.chain ? g_slist_length (graph.chain->elements) : 0,
                g_slist_length (graph.links));

  KrvElement *result = NULL;
  if (graph.chain && graph.chain->elements) {
    GSList *elements = g_slist_reverse (graph.chain->elements);
    graph.chain->elements = NULL;
    if (elements->next == NULL) {
      result = KRV_ELEMENT (elements->data);
    } else {
      result = krv_element_factory_make ("pipeline", NULL);
      if (result == NULL) {
        parse_error (&graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, _("no element \"%s\""), "pipeline");
      } else {
        for (GSList *walk = elements; walk; walk = walk->next) {
          KrvElement *element = KRV_ELEMENT (walk->data);
          krv_object_ref (element);
          if (!krv_bin_add (KRV_BIN (result), element))
            krv_object_unref (element);
          krv_object_unref (element);
        }
        g_clear_pointer (&elements, g_slist_free);
      }
    }
    if (result == NULL)
      g_slist_free_full (elements, (GDestroyNotify) krv_object_unref);
    else if (elements && elements->data == result)
      g_slist_free (elements);
  }
  chain_free (graph.chain);

  GSList *links = g_steal_pointer (&graph.links);
  for (GSList *walk = links; walk; walk = walk->next) {
    KrvParseLink *link = (KrvParseLink *) walk->data;
    if (result == NULL) {
      link_free (link);
      continue;
    }
    if (link->src == NULL && link->src_name) {
      KrvElement *found = find_named (result, link->src_name);
      if (found == NULL)
        parse_error (&graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, "No element named \"%s\" - omitting link",
                     link->src_name);
      link_set_src (link, found);
      g_clear_pointer (&found, krv_object_unref);
    }
    if (link->src == NULL) {
      link_free (link);
      continue;
    }
    if (link->sink == NULL && link->sink_name) {
      KrvElement *found = find_named (result, link->sink_name);
      if (found == NULL)
        parse_error (&graph, KRV_PARSE_ERROR_NO_SUCH_ELEMENT, "No element named \"%s\" - omitting link",
                     link->sink_name);
      link_set_sink (link, found);
      g_clear_pointer (&found, krv_object_unref);
    }
    if (link->sink == NULL) {
      link_free (link);
      continue;
    }
    krv_parse_perform_link (link, &graph);
    link_free (link);
  }
  g_slist_free (links);
  return result;
}
