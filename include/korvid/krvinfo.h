/* Korvid: categorised debug logging. */
#ifndef __KRV_INFO_H__
#define __KRV_INFO_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

/* Filters, formats and hands out debug messages by category and level. A log macro first compares
   its level with the global limit __krv_debug_min, and only when it passes does it call
   krv_debug_log with the category, the source position, an optional object and printf-style
   arguments. Log functions of type KrvLogFunction receive the result as a KrvDebugMessage and read
   its text with krv_debug_message_get. A module declares a category variable, fills it with
   KRV_DEBUG_CATEGORY_INIT and usually redefines KRV_CAT_CURRENT, so that the short macros log to
   it. */
KRV_BEGIN_DECLS

/**
 * KrvDebugLevel:
 * @KRV_LEVEL_NONE: no logging
 * @KRV_LEVEL_ERROR: fatal errors
 * @KRV_LEVEL_WARNING: problems that may lead to errors
 * @KRV_LEVEL_INFO: rare events worth knowing about
 * @KRV_LEVEL_DEBUG: events useful for debugging, a few per object
 * @KRV_LEVEL_LOG: frequent events
 * @KRV_LEVEL_FIXME: known shortcuts in the code
 * @KRV_LEVEL_TRACE: very frequent events (reference counts and the like)
 * @KRV_LEVEL_MEMDUMP: dumps of memory
 * @KRV_LEVEL_COUNT: the number of levels
 *
 * The levels of debug messages; a threshold shows its level and those below.
 */
typedef enum {
  /* As a limit this shuts every level out: the macros test level <= limit, and the lowest level
     that carries messages is 1. */
  KRV_LEVEL_NONE = 0,
  KRV_LEVEL_ERROR = 1,
  KRV_LEVEL_WARNING = 2,
  KRV_LEVEL_INFO = 3,
  KRV_LEVEL_DEBUG = 4,
  KRV_LEVEL_LOG = 5,
  KRV_LEVEL_FIXME = 6,
  KRV_LEVEL_TRACE = 7,
  /* 8 is not a level */
  KRV_LEVEL_MEMDUMP = 9,
  /* Comes out as 10, one above the highest level. An array indexed by level needs this many
     entries, with the slot for 8 left over. */
  KRV_LEVEL_COUNT
} KrvDebugLevel;

/**
 * KrvDebugColorFlags:
 * @KRV_DEBUG_FG_BLACK: black text
 * @KRV_DEBUG_FG_RED: red text
 * @KRV_DEBUG_FG_GREEN: green text
 * @KRV_DEBUG_FG_YELLOW: yellow text
 * @KRV_DEBUG_FG_BLUE: blue text
 * @KRV_DEBUG_FG_MAGENTA: magenta text
 * @KRV_DEBUG_FG_CYAN: cyan text
 * @KRV_DEBUG_FG_WHITE: white text
 * @KRV_DEBUG_BG_BLACK: black background
 * @KRV_DEBUG_BG_RED: red background
 * @KRV_DEBUG_BG_GREEN: green background
 * @KRV_DEBUG_BG_YELLOW: yellow background
 * @KRV_DEBUG_BG_BLUE: blue background
 * @KRV_DEBUG_BG_MAGENTA: magenta background
 * @KRV_DEBUG_BG_CYAN: cyan background
 * @KRV_DEBUG_BG_WHITE: white background
 * @KRV_DEBUG_BOLD: bold text
 * @KRV_DEBUG_UNDERLINE: underlined text
 *
 * The colour of a debug category: one foreground and one background colour
 * (see %KRV_DEBUG_FG_MASK, %KRV_DEBUG_BG_MASK) and formatting flags.
 */
typedef enum /*< flags >*/ {
  /* Black is zero for both foreground and background, so a colour value cannot tell black from no
     colour given. */
  KRV_DEBUG_FG_BLACK = 0x0000,
  KRV_DEBUG_FG_RED = 0x0001,
  KRV_DEBUG_FG_GREEN = 0x0002,
  /* Colours are numbers within their field, not independent flags: red | green is 1 | 2 = 3, which
     is yellow. Combine at most one foreground with one background. */
  KRV_DEBUG_FG_YELLOW = 0x0003,
  KRV_DEBUG_FG_BLUE = 0x0004,
  KRV_DEBUG_FG_MAGENTA = 0x0005,
  KRV_DEBUG_FG_CYAN = 0x0006,
  KRV_DEBUG_FG_WHITE = 0x0007,
  KRV_DEBUG_BG_BLACK = 0x0000,
  KRV_DEBUG_BG_RED = 0x0010,
  KRV_DEBUG_BG_GREEN = 0x0020,
  KRV_DEBUG_BG_YELLOW = 0x0030,
  KRV_DEBUG_BG_BLUE = 0x0040,
  KRV_DEBUG_BG_MAGENTA = 0x0050,
  KRV_DEBUG_BG_CYAN = 0x0060,
  KRV_DEBUG_BG_WHITE = 0x0070,
  KRV_DEBUG_BOLD = 0x0100,
  KRV_DEBUG_UNDERLINE = 0x0200
} KrvDebugColorFlags;

/**
 * KRV_DEBUG_FG_MASK:
 *
 * The bits of #KrvDebugColorFlags that hold the foreground colour.
 */
#define KRV_DEBUG_FG_MASK (0x000F)
/**
 * KRV_DEBUG_BG_MASK:
 *
 * The bits of #KrvDebugColorFlags that hold the background colour.
 */
#define KRV_DEBUG_BG_MASK (0x00F0)
/**
 * KRV_DEBUG_FORMAT_MASK:
 *
 * The bits of #KrvDebugColorFlags that hold the formatting flags.
 */
#define KRV_DEBUG_FORMAT_MASK (0xFF00)

typedef struct _KrvDebugCategory KrvDebugCategory;
/**
 * KrvDebugCategory:
 *
 * A named debug category with its own threshold and colour. Categories live
 * for the process (created with KRV_DEBUG_CATEGORY_INIT()); the library hands
 * out pointers to them without references.
 */
struct _KrvDebugCategory {
  /*< private >*/
  gint threshold;
  guint color;
  gchar *name;
  gchar *description;
};

/**
 * KrvDebugMessage:
 *
 * A message being logged; a log function reads its text with
 * krv_debug_message_get(). It lives for the call of the log function only.
 */
typedef struct _KrvDebugMessage KrvDebugMessage;

/**
 * KrvLogFunction:
 * @category: the category logged to
 * @level: the level of the message
 * @file: the source file of the call
 * @function: the function of the call
 * @line: the line of the call
 * @object: (nullable): the object the message is about
 * @message: the message
 * @data: the data given to krv_debug_add_log_function()
 *
 * Receives every message logged while logging is active, from whatever
 * thread logs it; it decides itself whether the category's threshold lets
 * the message through. It must not log itself.
 */
typedef void (*KrvLogFunction) (KrvDebugCategory *category, KrvDebugLevel level,
                                const gchar *file, const gchar *function, gint line,
                                GObject *object, KrvDebugMessage *message,
                                gpointer data);

/**
 * KrvDebugFuncPtr:
 *
 * A function pointer of any type, for naming functions in log lines.
 */
typedef void (*KrvDebugFuncPtr) (void);

/* The guard test of every log call reads these without locking. */
extern guint __krv_debug_min;
extern gboolean __krv_debug_enabled;

/* Built-in categories. */
extern KrvDebugCategory *KRV_CAT_DEFAULT;
extern KrvDebugCategory *KRV_CAT_KRV_INIT;
extern KrvDebugCategory *KRV_CAT_AUTOPLUG;
extern KrvDebugCategory *KRV_CAT_AUTOPLUG_ATTEMPT;
extern KrvDebugCategory *KRV_CAT_PARENTAGE;
extern KrvDebugCategory *KRV_CAT_STATES;
extern KrvDebugCategory *KRV_CAT_SCHEDULING;
extern KrvDebugCategory *KRV_CAT_BUFFER;
extern KrvDebugCategory *KRV_CAT_BUFFER_LIST;
extern KrvDebugCategory *KRV_CAT_BUS;
extern KrvDebugCategory *KRV_CAT_CAPS;
extern KrvDebugCategory *KRV_CAT_CLOCK;
extern KrvDebugCategory *KRV_CAT_ELEMENT_PADS;
extern KrvDebugCategory *KRV_CAT_PADS;
extern KrvDebugCategory *KRV_CAT_PERFORMANCE;
extern KrvDebugCategory *KRV_CAT_PIPELINE;
extern KrvDebugCategory *KRV_CAT_PLUGIN_LOADING;
extern KrvDebugCategory *KRV_CAT_PLUGIN_INFO;
extern KrvDebugCategory *KRV_CAT_PROPERTIES;
extern KrvDebugCategory *KRV_CAT_TYPES;
extern KrvDebugCategory *KRV_CAT_XML;
extern KrvDebugCategory *KRV_CAT_NEGOTIATION;
extern KrvDebugCategory *KRV_CAT_REFCOUNTING;
extern KrvDebugCategory *KRV_CAT_ERROR_SYSTEM;
extern KrvDebugCategory *KRV_CAT_EVENT;
extern KrvDebugCategory *KRV_CAT_MESSAGE;
extern KrvDebugCategory *KRV_CAT_PARAMS;
extern KrvDebugCategory *KRV_CAT_CALL_TRACE;
extern KrvDebugCategory *KRV_CAT_SIGNAL;
extern KrvDebugCategory *KRV_CAT_PROBE;
extern KrvDebugCategory *KRV_CAT_REGISTRY;
extern KrvDebugCategory *KRV_CAT_QOS;

/* Set-up and switches */
void _krv_debug_init (void);
/**
 * krv_debug_set_active:
 * @active: whether messages reach the log functions
 *
 * Turns logging on or off for the whole process.
 */
void krv_debug_set_active (gboolean active);
/**
 * krv_debug_is_active:
 *
 * Tells whether logging is on.
 *
 * Returns: %TRUE when it is
 */
gboolean krv_debug_is_active (void);
/**
 * krv_debug_set_colored:
 * @colored: whether the default log function colours its output
 *
 * Turns colours in the default log function's output on or off.
 */
void krv_debug_set_colored (gboolean colored);
/**
 * krv_debug_is_colored:
 *
 * Tells whether the default log function colours its output.
 *
 * Returns: %TRUE when it does
 */
gboolean krv_debug_is_colored (void);
/**
 * krv_debug_set_default_threshold:
 * @level: the threshold
 *
 * Sets the threshold of the categories that no name pattern matches.
 */
void krv_debug_set_default_threshold (KrvDebugLevel level);
/**
 * krv_debug_get_default_threshold:
 *
 * Gives the threshold of the categories that no name pattern matches.
 *
 * Returns: the threshold
 */
KrvDebugLevel krv_debug_get_default_threshold (void);
/**
 * krv_debug_set_threshold_for_name:
 * @name: a category name pattern; `*` and `?` are wildcards
 * @level: the threshold
 *
 * Sets the threshold of every category whose name matches, now and when it is
 * created later; the newest pattern wins.
 */
void krv_debug_set_threshold_for_name (const gchar *name, KrvDebugLevel level);
/**
 * krv_debug_unset_threshold_for_name:
 * @name: a pattern given to krv_debug_set_threshold_for_name()
 *
 * Removes the pattern; the categories it matched go back to the threshold
 * other patterns or the default give them.
 */
void krv_debug_unset_threshold_for_name (const gchar *name);
/**
 * krv_debug_level_get_name:
 * @level: a level
 *
 * Gives the name of a level as log lines show it, seven characters wide.
 *
 * Returns: (transfer none): the name, static
 */
const gchar *krv_debug_level_get_name (KrvDebugLevel level);

/* Categories */
KrvDebugCategory *_krv_debug_category_new (const gchar *name, guint color,
                                           const gchar *description);
/**
 * krv_debug_category_free:
 * @category: (transfer full) (nullable): a category
 *
 * Frees a category and removes it from the list of all categories.
 */
void krv_debug_category_free (KrvDebugCategory *category);
/**
 * krv_debug_category_set_threshold:
 * @category: the category
 * @level: the threshold
 *
 * Sets the threshold of one category.
 */
void krv_debug_category_set_threshold (KrvDebugCategory *category, KrvDebugLevel level);
/**
 * krv_debug_category_reset_threshold:
 * @category: the category
 *
 * Gives the category back the threshold the patterns or the default give it.
 */
void krv_debug_category_reset_threshold (KrvDebugCategory *category);
/**
 * krv_debug_category_get_threshold:
 * @category: the category
 *
 * Gives the threshold of a category.
 *
 * Returns: the threshold
 */
KrvDebugLevel krv_debug_category_get_threshold (KrvDebugCategory *category);
/**
 * krv_debug_category_get_name:
 * @category: the category
 *
 * Gives the name of a category.
 *
 * Returns: (transfer none): the name
 */
const gchar *krv_debug_category_get_name (KrvDebugCategory *category);
/**
 * krv_debug_category_get_color:
 * @category: the category
 *
 * Gives the colour of a category.
 *
 * Returns: the #KrvDebugColorFlags
 */
guint krv_debug_category_get_color (KrvDebugCategory *category);
/**
 * krv_debug_category_get_description:
 * @category: the category
 *
 * Gives the description of a category.
 *
 * Returns: (transfer none): the description
 */
const gchar *krv_debug_category_get_description (KrvDebugCategory *category);
/**
 * krv_debug_get_all_categories:
 *
 * Lists every category.
 *
 * Returns: (transfer container) (element-type KrvDebugCategory): the categories;
 *   free the list with g_slist_free(), not the categories
 */
GSList *krv_debug_get_all_categories (void);
KrvDebugCategory *_krv_debug_get_category (const gchar *name);

/* Logging */
/**
 * krv_debug_log: (skip):
 * @category: the category
 * @level: the level
 * @file: the source file
 * @function: the function
 * @line: the line
 * @object: (nullable): the object the message is about
 * @format: a printf format
 * @...: its arguments
 *
 * Logs a message to every log function; the logging macros call it once
 * their guard passes. The text is only formatted when a log function reads it.
 * Bindings use krv_debug_log_literal().
 */
void krv_debug_log (KrvDebugCategory *category, KrvDebugLevel level, const gchar *file,
                    const gchar *function, gint line, GObject *object,
                    const gchar *format, ...) G_GNUC_PRINTF (7, 8) G_GNUC_NO_INSTRUMENT;
/**
 * krv_debug_log_valist: (skip):
 * @category: the category
 * @level: the level
 * @file: the source file
 * @function: the function
 * @line: the line
 * @object: (nullable): the object the message is about
 * @format: a printf format
 * @args: its arguments
 *
 * Logs a message as krv_debug_log() does, from a #va_list.
 */
void krv_debug_log_valist (KrvDebugCategory *category, KrvDebugLevel level,
                           const gchar *file, const gchar *function, gint line,
                           GObject *object, const gchar *format, va_list args)
  G_GNUC_NO_INSTRUMENT;
/**
 * krv_debug_log_literal:
 * @category: the category
 * @level: the level
 * @file: the source file
 * @function: the function
 * @line: the line
 * @object: (nullable): the object the message is about
 * @message_string: the text, taken as it is (no format)
 *
 * Logs a message as krv_debug_log() does, with a text that is not a format:
 * the form for languages that format their own strings.
 */
void krv_debug_log_literal (KrvDebugCategory *category, KrvDebugLevel level,
                            const gchar *file, const gchar *function, gint line,
                            GObject *object, const gchar *message_string)
  G_GNUC_NO_INSTRUMENT;
/**
 * krv_debug_message_get:
 * @message: the message a log function received
 *
 * Gives the text of a message, formatting it on the first call.
 *
 * Returns: (transfer none): the text, valid during the log function's call
 */
const gchar *krv_debug_message_get (KrvDebugMessage *message);
/**
 * krv_debug_log_default:
 * @category: the category
 * @level: the level
 * @file: the source file
 * @function: the function
 * @line: the line
 * @object: (nullable): the object the message is about
 * @message: the message
 * @unused: (nullable): not used
 *
 * The default log function: writes the messages the category's threshold lets
 * through to standard error, one line each.
 */
void krv_debug_log_default (KrvDebugCategory *category, KrvDebugLevel level,
                            const gchar *file, const gchar *function, gint line,
                            GObject *object, KrvDebugMessage *message, gpointer unused)
  G_GNUC_NO_INSTRUMENT;
/**
 * krv_debug_add_log_function:
 * @func: (scope forever) (nullable): the log function; %NULL stands for
 *   krv_debug_log_default()
 * @data: (closure func): data for @func
 *
 * Adds a log function, called before those added earlier. It stays until
 * removed; there is no destroy notify, so @data stays the caller's.
 */
void krv_debug_add_log_function (KrvLogFunction func, gpointer data);
/**
 * krv_debug_remove_log_function:
 * @func: (scope call) (nullable): the log function; %NULL stands for
 *   krv_debug_log_default()
 *
 * Removes every registration of a log function.
 *
 * Returns: how many were removed
 */
guint krv_debug_remove_log_function (KrvLogFunction func);
/**
 * krv_debug_remove_log_function_by_data:
 * @data: (nullable): the data of the registrations
 *
 * Removes every log function registered with @data.
 *
 * Returns: how many were removed
 */
guint krv_debug_remove_log_function_by_data (gpointer data);
void _krv_debug_dump_mem (KrvDebugCategory *category, const gchar *file,
                          const gchar *function, gint line, GObject *object,
                          const gchar *msg, const guint8 *data, guint length);
/**
 * krv_debug_print_stack_trace:
 *
 * Meant to print the stack of the calling thread to standard error; this
 * build has no stack walker, so it prints nothing.
 */
void krv_debug_print_stack_trace (void);

/* Colours */
/**
 * krv_debug_construct_term_color:
 * @colorinfo: #KrvDebugColorFlags
 *
 * Builds the terminal escape sequence for a colour.
 *
 * Returns: (transfer full): the escape sequence
 */
gchar *krv_debug_construct_term_color (guint colorinfo);
/**
 * krv_debug_construct_win_color:
 * @colorinfo: #KrvDebugColorFlags
 *
 * Maps a colour to console text attributes.
 *
 * Returns: the attributes
 */
gint krv_debug_construct_win_color (guint colorinfo);

/* Function-pointer names */
void _krv_debug_register_funcptr (KrvDebugFuncPtr func, const gchar *ptrname);
const gchar *_krv_debug_nameof_funcptr (KrvDebugFuncPtr func) G_GNUC_NO_INSTRUMENT;

/* Category declaration helpers */
#define KRV_DEBUG_CATEGORY(cat) KrvDebugCategory *cat = NULL
#define KRV_DEBUG_CATEGORY_EXTERN(cat) extern KrvDebugCategory *cat
#define KRV_DEBUG_CATEGORY_STATIC(cat) static KrvDebugCategory *cat = NULL
#define KRV_DEBUG_CATEGORY_INIT(cat, name, color, description)                   \
  G_STMT_START {                                                                 \
    if (cat == NULL)                                                             \
      cat = _krv_debug_category_new (name, color, description);                  \
  } G_STMT_END
#define KRV_DEBUG_CATEGORY_GET(cat, name)                                        \
  G_STMT_START { cat = _krv_debug_get_category (name); } G_STMT_END

/* The source-file name that log lines give; the library sets it per module. */
#ifndef KRV_DEBUG_FILE_NAME
#define KRV_DEBUG_FILE_NAME __FILE__
#endif
#ifdef __cplusplus
#define KRV_DEBUG_FUNCTION_NAME __func__
#else
#define KRV_DEBUG_FUNCTION_NAME G_STRFUNC
#endif

/* The category that the plain macros log to; a module sets its own with
 *   #undef KRV_CAT_CURRENT
 *   #define KRV_CAT_CURRENT my_category */
#ifndef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_DEFAULT
#endif

/* A disabled log call costs the one comparison against __krv_debug_min, read
 * relaxed: another thread may change the threshold at any time. */
#if defined(__GNUC__) || defined(__clang__)
#define _KRV_DEBUG_MIN() __atomic_load_n (&__krv_debug_min, __ATOMIC_RELAXED)
#else
#define _KRV_DEBUG_MIN() __krv_debug_min
#endif
#define KRV_CAT_LEVEL_LOG(cat, level, object, ...)                               \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY ((guint) (level) <= _KRV_DEBUG_MIN ())) {                       \
      krv_debug_log ((cat), (level), KRV_DEBUG_FILE_NAME, KRV_DEBUG_FUNCTION_NAME, \
                     __LINE__, (GObject *) (object), __VA_ARGS__);               \
    }                                                                            \
  } G_STMT_END

#define KRV_CAT_ERROR_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_ERROR, obj, __VA_ARGS__)
#define KRV_CAT_WARNING_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_WARNING, obj, __VA_ARGS__)
#define KRV_CAT_INFO_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_INFO, obj, __VA_ARGS__)
#define KRV_CAT_DEBUG_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_DEBUG, obj, __VA_ARGS__)
#define KRV_CAT_LOG_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_LOG, obj, __VA_ARGS__)
#define KRV_CAT_FIXME_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_FIXME, obj, __VA_ARGS__)
#define KRV_CAT_TRACE_OBJECT(cat, obj, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_TRACE, obj, __VA_ARGS__)

#define KRV_CAT_ERROR(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_ERROR, NULL, __VA_ARGS__)
#define KRV_CAT_WARNING(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_WARNING, NULL, __VA_ARGS__)
#define KRV_CAT_INFO(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_INFO, NULL, __VA_ARGS__)
#define KRV_CAT_DEBUG(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define KRV_CAT_LOG(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_LOG, NULL, __VA_ARGS__)
#define KRV_CAT_FIXME(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_FIXME, NULL, __VA_ARGS__)
#define KRV_CAT_TRACE(cat, ...) KRV_CAT_LEVEL_LOG (cat, KRV_LEVEL_TRACE, NULL, __VA_ARGS__)

#define KRV_ERROR_OBJECT(obj, ...) KRV_CAT_ERROR_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_WARNING_OBJECT(obj, ...) KRV_CAT_WARNING_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_INFO_OBJECT(obj, ...) KRV_CAT_INFO_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_DEBUG_OBJECT(obj, ...) KRV_CAT_DEBUG_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_LOG_OBJECT(obj, ...) KRV_CAT_LOG_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_FIXME_OBJECT(obj, ...) KRV_CAT_FIXME_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)
#define KRV_TRACE_OBJECT(obj, ...) KRV_CAT_TRACE_OBJECT (KRV_CAT_CURRENT, obj, __VA_ARGS__)

#define KRV_ERROR(...) KRV_CAT_ERROR (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_WARNING(...) KRV_CAT_WARNING (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_INFO(...) KRV_CAT_INFO (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_DEBUG(...) KRV_CAT_DEBUG (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_LOG(...) KRV_CAT_LOG (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_FIXME(...) KRV_CAT_FIXME (KRV_CAT_CURRENT, __VA_ARGS__)
#define KRV_TRACE(...) KRV_CAT_TRACE (KRV_CAT_CURRENT, __VA_ARGS__)

#define KRV_CAT_MEMDUMP_OBJECT(cat, obj, msg, data, length)                      \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (KRV_LEVEL_MEMDUMP <= _KRV_DEBUG_MIN ())) {                     \
      _krv_debug_dump_mem ((cat), KRV_DEBUG_FILE_NAME, KRV_DEBUG_FUNCTION_NAME,  \
                           __LINE__, (GObject *) (obj), (msg),                   \
                           (const guint8 *) (data), (length));                   \
    }                                                                            \
  } G_STMT_END
#define KRV_CAT_MEMDUMP(cat, msg, data, length) KRV_CAT_MEMDUMP_OBJECT (cat, NULL, msg, data, length)
#define KRV_MEMDUMP_OBJECT(obj, msg, data, length) KRV_CAT_MEMDUMP_OBJECT (KRV_CAT_CURRENT, obj, msg, data, length)
#define KRV_MEMDUMP(msg, data, length) KRV_CAT_MEMDUMP_OBJECT (KRV_CAT_CURRENT, NULL, msg, data, length)

/* Registers a function's name for log lines and evaluates to the pointer. */
#define KRV_DEBUG_FUNCPTR(ptr)                                                   \
  (_krv_debug_register_funcptr ((KrvDebugFuncPtr) (ptr), #ptr), ptr)
#define KRV_DEBUG_FUNCPTR_NAME(ptr) _krv_debug_nameof_funcptr ((KrvDebugFuncPtr) (ptr))

/**
 * KRV_TIME_FORMAT:
 *
 * A printf format for a clock time as h:mm:ss.nnnnnnnnn, used after "%" with
 * KRV_TIME_ARGS().
 */
/* Printing clock times: "%" KRV_TIME_FORMAT with KRV_TIME_ARGS (t). */
#define KRV_TIME_FORMAT "u:%02u:%02u.%09u"
#define KRV_TIME_ARGS(t)                                                         \
  ((t) != G_MAXUINT64) ? (guint) ((t) / (G_GUINT64_CONSTANT (1000000000) * 60 * 60)) : 99, \
  ((t) != G_MAXUINT64) ? (guint) (((t) / (G_GUINT64_CONSTANT (1000000000) * 60)) % 60) : 99, \
  ((t) != G_MAXUINT64) ? (guint) (((t) / G_GUINT64_CONSTANT (1000000000)) % 60) : 99, \
  ((t) != G_MAXUINT64) ? (guint) ((t) % G_GUINT64_CONSTANT (1000000000)) : 999999999

KRV_END_DECLS

#endif /* __KRV_INFO_H__ */
