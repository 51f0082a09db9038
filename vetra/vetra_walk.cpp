// vetra: the walk. Full names by concatenation, selection by the names of
// the command line, sharding over the selected tests, and the
// configurations of a parameterized test from --param values, single-mode
// picks and the enumeration of every open parameter; and the listings, of
// tests and (for CTest's discovery) of the configurations a run would make.
#include "vetra/vetra_walk.h"

#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_clock.h"
#include "vetra/vetra_report_writer.h"

// Where the walk is.
typedef struct {
  const VetraSettings* settings;
  VetraScheduler* scheduler;  // null when the walk lists the configurations
  const char* test_name;     // full name of the test that runs now
  const char* suite_prefix;  // full prefix of the suite whose test runs now
  uint64_t selected;         // tests selected so far, in traversal order
  uint64_t ran;              // of those, the tests of this shard
} VetraWalk;

// ---------------------------------------------------------------------------
// Names.

// The concatenation, allocating only when both texts are non-empty. Returns
// null for two empty texts, and also when the block cannot be allocated;
// vetra_concat_failed tells the two apart.
static char* vetra_maybe_concat(size_t* len, const char* prefix, const char* suffix) {
  const size_t prefix_len = prefix != NULL ? strlen(prefix) : 0;
  const size_t suffix_len = suffix != NULL ? strlen(suffix) : 0;
  char* result = NULL;
  size_t result_len = 0;
  if (prefix_len == 0 && suffix_len != 0) {
    result = const_cast<char*>(suffix);
    result_len = suffix_len;
  } else if (suffix_len == 0 && prefix_len != 0) {
    result = const_cast<char*>(prefix);
    result_len = prefix_len;
  } else if (prefix_len != 0) {
    result = static_cast<char*>(malloc(prefix_len + suffix_len + 1));
    if (result != NULL) {
      memcpy(result, prefix, prefix_len);
      memcpy(result + prefix_len, suffix, suffix_len + 1);
      result_len = prefix_len + suffix_len;
    }
  }
  if (len != NULL)
    *len = result_len;
  return result;
}

static bool vetra_concat_failed(const char* s, const char* prefix, const char* suffix) {
  return s == NULL && ((prefix != NULL && *prefix != '\0') || (suffix != NULL && *suffix != '\0'));
}

static void vetra_maybe_free_concat(char* s, const char* prefix, const char* suffix) {
  if (s != prefix && s != suffix)
    free(s);
}

// A name that cannot be built is reported and counted as an error, so the
// run cannot pass with tests left out.
static void vetra_lost_name(VetraWalk* w) {
  if (w->scheduler != NULL)
    vetra_scheduler_run_error(w->scheduler, "failed to allocate memory");
  else
    vetra_log_line(VETRA_LOG_ERROR, "%s", "failed to allocate memory");
}

static bool vetra_walk_stopped(VetraWalk* w) { return w->scheduler != NULL && vetra_scheduler_stopped(w->scheduler); }

static void vetra_list_configuration(const char* name, const VetraParameter* params);

// ---------------------------------------------------------------------------
// Parameters.

extern "C" const char* vetra_parameters_get(const VetraParameter params[], const char* key) {
  if (params == NULL || key == NULL)
    return NULL;
  for (const VetraParameter* p = params; p->name != NULL; ++p)
    if (strcmp(p->name, key) == 0)
      return p->value;
  return NULL;
}

// djb2 over the bytes read as signed chars, wrapping modulo 2^32.
static uint32_t vetra_str_hash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name != NULL ? name : ""); *s != 0; ++s) {
    const uint32_t c = *s < 0x80 ? *s : static_cast<uint32_t>(*s) - 256u;
    h = (h << 5) + h + c;
  }
  return h;
}

static const char* vetra_command_line_value(const VetraSettings* settings, const char* name) {
  for (const VetraParameter* p = settings->parameters; p != NULL && p->name != NULL; ++p)
    if (strcmp(p->name, name) == 0)
      return p->value;
  return NULL;
}

static bool vetra_has_values(const VetraParameterEnum* e) { return e->values != NULL && e->values[0] != NULL; }

static void vetra_walk_config(VetraWalk* w, const VetraTest* test, const VetraParameter* params) {
  if (w->scheduler == NULL)
    vetra_list_configuration(w->test_name, params);
  else
    vetra_scheduler_run(w->scheduler, test, params, w->test_name, w->suite_prefix);
}

// Gives the wild pair p each value of its enumeration in turn; the first wild
// parameter varies slowest.
static void vetra_walk_wild(VetraWalk* w, const VetraTest* test, VetraParameter* params, VetraParameter* p) {
  const VetraParameterEnum* e = test->parameters;
  while (e->name != NULL && e->name != p->name)
    ++e;
  if (e->name == NULL || e->values == NULL)
    return;
  for (const char* const* value = e->values; *value != NULL; ++value) {
    p->value = *value;
    if (p[1].name == NULL)
      vetra_walk_config(w, test, params);
    else
      vetra_walk_wild(w, test, params, p + 1);
    if (vetra_walk_stopped(w))
      return;
  }
}

// Collects the fixed pairs and the wild list; false when a list cannot grow.
static bool vetra_collect_parameters(const VetraWalk* w, const VetraTest* test, const char* test_name,
                                     size_t* params_l, VetraParameter** params, size_t* wild_l,
                                     VetraParameter** wild) {
  for (const VetraParameterEnum* e = test->parameters; e->name != NULL; ++e) {
    bool added;
    const char* fixed = vetra_command_line_value(w->settings, e->name);
    if (fixed != NULL) {
      added = vetra_pairs_add(params_l, params, e->name, fixed);
    } else if (!vetra_has_values(e)) {
      continue;
    } else if (w->settings->single_parameter_mode) {
      uint32_t possible = 0;
      while (e->values[possible] != NULL)
        ++possible;
      const uint32_t pidx = vetra_rand_at_most(vetra_str_hash(test_name), possible - 1);
      added = vetra_pairs_add(params_l, params, e->name, e->values[pidx]);
    } else {
      added = vetra_pairs_add(wild_l, wild, e->name, NULL);
    }
    if (!added)
      return false;
  }
  return true;
}

// Appends each wild parameter with its first value after the fixed pairs.
static bool vetra_append_wild(const VetraTest* test, size_t* params_l, VetraParameter** params,
                              const VetraParameter* wild) {
  for (const VetraParameter* p = wild; p->name != NULL; ++p)
    for (const VetraParameterEnum* e = test->parameters; e->name != NULL; ++e)
      if (e->values != NULL && strcmp(e->name, p->name) == 0 &&
          !vetra_pairs_add(params_l, params, e->name, e->values[0]))
        return false;
  return true;
}

// A list that cannot grow abandons the test silently, before any
// configuration of it has run.
static void vetra_walk_parameterized(VetraWalk* w, const VetraTest* test, const char* test_name) {
  VetraParameter* params = NULL;
  size_t params_l = 0;
  VetraParameter* wild = NULL;
  size_t wild_l = 0;
  if (w->scheduler != NULL)
    vetra_scheduler_params_begin(w->scheduler);
  if (!vetra_collect_parameters(w, test, test_name, &params_l, &params, &wild_l, &wild))
    goto free_lists;
  if (wild_l == 0) {
    vetra_walk_config(w, test, params);
    goto free_lists;
  }
  {
    const size_t first_wild = params_l;
    if (!vetra_append_wild(test, &params_l, &params, wild))
      goto free_lists;
    vetra_walk_wild(w, test, params, &params[first_wild]);
  }
free_lists:
  free(params);
  free(wild);
}

// ---------------------------------------------------------------------------
// Tests and suites.

static void vetra_walk_test(VetraWalk* w, const VetraTest* test, const char* prefix) {
  char* test_name = vetra_maybe_concat(NULL, prefix, test->name);
  if (vetra_concat_failed(test_name, prefix, test->name)) {
    vetra_lost_name(w);
    return;
  }
  vetra_rand_seed(w->settings->seed);
  w->test_name = test_name != NULL ? test_name : "";
  if (w->scheduler != NULL)
    vetra_scheduler_test_begins(w->scheduler, w->test_name);
  if (test->parameters == NULL)
    vetra_walk_config(w, test, NULL);
  else
    vetra_walk_parameterized(w, test, test_name);
  vetra_maybe_free_concat(test_name, prefix, test->name);
}

// Under sharding, the k-th selected test (from 0) runs in shard k mod the
// total, a parameterized test whole. The filter comes first: shards split
// what it lets through.
static void vetra_walk_selected(VetraWalk* w, const VetraTest* test, const char* prefix) {
  if (!vetra_filter_lets(w->settings->filter, prefix, test->name))
    return;
  const uint64_t k = w->selected++;
  const VetraSettings* settings = w->settings;
  if (settings->shard_total > 1 && k % settings->shard_total != settings->shard_index)
    return;
  ++w->ran;
  vetra_walk_test(w, test, prefix);
}

// Does text begin with head? One pass, which usually ends at the first byte:
// selection compares every name with every row.
static const char* vetra_skip_head(const char* text, const char* head, size_t head_len) {
  for (size_t i = 0; i < head_len; ++i)
    if (text[i] != head[i])
      return NULL;
  return text + head_len;
}

// Does name N select row under the full prefix P of length L? N must begin
// with P, and the rest of N must begin the row's name (be all of it, when
// names are exact).
static bool vetra_name_selects(const char* name, const char* prefix, size_t prefix_len, const char* row_name,
                               bool exact) {
  const char* rest = vetra_skip_head(name, prefix, prefix_len);
  if (rest == NULL)
    return false;
  const char* row = row_name != NULL ? row_name : "";
  while (*rest != '\0' && *rest == *row) {
    ++rest;
    ++row;
  }
  return *rest == '\0' && (!exact || *row == '\0');
}

// ---------------------------------------------------------------------------
// The shuffled order: a permutation of each suite's tests and of its child
// suites, drawn from the seed and the suite's full prefix, so that one seed
// gives one order in every shard and every run.

static uint64_t vetra_mix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// 0 .. count - 1 shuffled; null when out of memory.
static size_t* vetra_shuffled(const VetraSettings* settings, const char* prefix, size_t count, uint64_t salt) {
  size_t* order = static_cast<size_t*>(malloc((count > 0 ? count : 1) * sizeof(size_t)));
  if (order == NULL)
    return NULL;
  for (size_t i = 0; i < count; ++i)
    order[i] = i;
  uint64_t state = (static_cast<uint64_t>(settings->seed) << 32) ^ vetra_str_hash(prefix) ^ salt;
  for (size_t i = count; i > 1; --i) {
    const size_t j = static_cast<size_t>(vetra_mix(&state) % i);
    const size_t kept = order[i - 1];
    order[i - 1] = order[j];
    order[j] = kept;
  }
  return order;
}

// The row, once for each name that selects it (once for no names); false
// when the run has stopped.
static bool vetra_walk_row(VetraWalk* w, const VetraTest* row, const char* full_prefix, size_t prefix_len) {
  const char* const* names = w->settings->tests;
  if (names == NULL) {
    vetra_walk_selected(w, row, full_prefix);
    return true;
  }
  for (const char* const* name = names; *name != NULL; ++name) {
    if (!vetra_name_selects(*name, full_prefix, prefix_len, row->name, w->settings->exact_names))
      continue;
    vetra_walk_selected(w, row, full_prefix);
    if (vetra_walk_stopped(w))
      return false;
  }
  return true;
}

static void vetra_walk_suite(VetraWalk* w, const VetraSuite* suite, const char* prefix);

// The suite's tests and child suites in the order the seed draws.
static void vetra_walk_shuffled(VetraWalk* w, const VetraSuite* suite, const char* full_prefix, size_t prefix_len) {
  size_t rows = 0, children = 0;
  while (suite->tests != NULL && suite->tests[rows].test != NULL)
    ++rows;
  while (suite->suites != NULL && suite->suites[children].prefix != NULL)
    ++children;
  const char* seed_text = full_prefix != NULL ? full_prefix : "";
  size_t* row_order = vetra_shuffled(w->settings, seed_text, rows, 0);
  size_t* child_order = vetra_shuffled(w->settings, seed_text, children, 1);
  bool going = row_order != NULL && child_order != NULL;
  if (!going)
    vetra_lost_name(w);
  for (size_t i = 0; going && i < rows; ++i)
    going = vetra_walk_row(w, &suite->tests[row_order[i]], full_prefix, prefix_len);
  if (going && !vetra_walk_stopped(w))
    for (size_t i = 0; i < children; ++i)
      vetra_walk_suite(w, &suite->suites[child_order[i]], full_prefix);
  free(row_order);
  free(child_order);
}

static void vetra_walk_suite(VetraWalk* w, const VetraSuite* suite, const char* prefix) {
  size_t prefix_len = 0;
  char* full_prefix = vetra_maybe_concat(&prefix_len, prefix, suite->prefix);
  if (vetra_concat_failed(full_prefix, prefix, suite->prefix)) {
    vetra_lost_name(w);
    return;
  }
  w->suite_prefix = full_prefix != NULL ? full_prefix : "";
  if (w->settings->shuffle) {
    vetra_walk_shuffled(w, suite, full_prefix, prefix_len);
  } else {
    bool going = true;
    for (const VetraTest* row = suite->tests; going && row != NULL && row->test != NULL; ++row)
      going = vetra_walk_row(w, row, full_prefix, prefix_len);
    // Whether to enter the child suites is decided once, as they begin.
    if (going && !vetra_walk_stopped(w))
      for (const VetraSuite* child = suite->suites; child != NULL && child->prefix != NULL; ++child)
        vetra_walk_suite(w, child, full_prefix);
  }
  vetra_maybe_free_concat(full_prefix, prefix, suite->prefix);
}

uint64_t vetra_walk_run(const VetraSettings* settings, VetraScheduler* scheduler, uint64_t* ran) {
  VetraWalk w = {settings, scheduler, "", "", 0, 0};
  vetra_walk_suite(&w, settings->suite, NULL);
  *ran = w.ran;
  return w.selected;
}

// ---------------------------------------------------------------------------
// The listing.

static void vetra_list_parameters(const VetraTest* test) {
  for (const VetraParameterEnum* e = test->parameters; e != NULL && e->name != NULL; ++e) {
    printf(" - %s: ", e->name);
    if (e->values == NULL) {
      fputs("Any", stdout);
    } else {
      for (const char* const* v = e->values; *v != NULL; ++v) {
        if (v != e->values)
          fputs(", ", stdout);
        fputs(*v, stdout);
      }
    }
    putchar('\n');
  }
}

static void vetra_list_suite(const VetraSuite* suite, const char* filter, bool show_params, const char* prefix) {
  char* full_prefix = vetra_maybe_concat(NULL, prefix, suite->prefix);
  if (vetra_concat_failed(full_prefix, prefix, suite->prefix)) {
    vetra_log_line(VETRA_LOG_ERROR, "%s", "failed to allocate memory");
    return;
  }
  for (const VetraTest* test = suite->tests; test != NULL && test->name != NULL; ++test) {
    if (!vetra_filter_lets(filter, full_prefix, test->name))
      continue;
    if (full_prefix != NULL)
      fputs(full_prefix, stdout);
    fputs(test->name, stdout);
    putchar('\n');
    if (show_params)
      vetra_list_parameters(test);
  }
  for (const VetraSuite* child = suite->suites; child != NULL && child->prefix != NULL; ++child)
    vetra_list_suite(child, filter, show_params, full_prefix);
  vetra_maybe_free_concat(full_prefix, prefix, suite->prefix);
}

void vetra_walk_list(const VetraSettings* settings, bool show_params) {
  vetra_list_suite(settings->suite, settings->filter, show_params, NULL);
}

// ---------------------------------------------------------------------------
// The configurations' listing, under VETRA_LIST_CONFIGURATIONS=1: one line
// for each configuration that a run with this command line would make, in
// its order, so that each can be run alone with --param. A line is the full
// name; for a configuration with parameters, then a tab, the echo the
// reports give it (" [name=value, ...]"), and a tab before each parameter's
// name and value. Every field writes the bytes below 0x20, '%', ';', '[',
// '\\', ']' and 0x7F as '%' and two upper-case hexadecimal digits, so that a
// line holds no tab and no newline of its own and a CMake list takes it
// whole.

static void vetra_list_field(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || strchr("%;[\\]", c) != NULL)
      printf("%%%02X", c);
    else
      putchar(c);
  }
}

static void vetra_list_field_string(const char* text) { vetra_list_field(text, strlen(text)); }

static void vetra_list_configuration(const char* name, const VetraParameter* params) {
  vetra_list_field_string(name);
  if (params != NULL && params[0].name != NULL) {
    char* echo = NULL;
    size_t size = 0;
    FILE* out = open_memstream(&echo, &size);
    if (out != NULL) {
      vetra_echo_text(out, params, VETRA_ESCAPE_NAME);
      if (fclose(out) == 0) {
        putchar('\t');
        vetra_list_field(echo, size);
      } else {
        vetra_log_line(VETRA_LOG_ERROR, "%s", "failed to allocate memory");
      }
    } else {
      vetra_log_line(VETRA_LOG_ERROR, "%s", "failed to allocate memory");
    }
    free(echo);
    for (const VetraParameter* p = params; p->name != NULL; ++p) {
      putchar('\t');
      vetra_list_field_string(p->name);
      putchar('\t');
      vetra_list_field_string(p->value != NULL ? p->value : "");
    }
  }
  putchar('\n');
}

// As --list, the names on the command line select nothing: every test that
// a run would reach is listed, in table order.
void vetra_walk_list_configurations(const VetraSettings* settings) {
  VetraSettings all = *settings;
  all.tests = NULL;
  all.shuffle = false;
  VetraWalk w = {&all, NULL, "", "", 0, 0};
  vetra_walk_suite(&w, all.suite, NULL);
}
