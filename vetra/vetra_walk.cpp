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

// The plan of a walk that picks configurations one by one (--rerun-failed,
// --shard-times): a first pass over the same tree collects every
// configuration's name as a JUnit report shows it, in traversal order, and
// each visit of a selected test with the configurations it has; the second
// runs those the plan gives this run.
typedef struct {
  char* blob;  // the names, one after another
  size_t blob_size;
  size_t blob_room;
  size_t* key_at;    // for each configuration: where its name begins in blob,
  size_t* name_len;  // how long the full name is, and the echo after it
  size_t* key_len;
  unsigned char* runs;  // whether it runs here
  size_t configs;
  size_t config_room;
  size_t* visit_first;  // each visit's first configuration
  unsigned char* visit_flags;  // VETRA_VISIT_*
  size_t visits;
  size_t visit_room;
  bool lost;  // memory ran out
} VetraWalkPlan;

enum { VETRA_VISIT_SELECTED = 1, VETRA_VISIT_RUNS = 2 };

// Where the walk is.
typedef struct {
  const VetraSettings* settings;
  VetraScheduler* scheduler;  // null when the walk lists the configurations
  const char* test_name;     // full name of the test that runs now
  const char* suite_prefix;  // full prefix of the suite whose test runs now
  uint64_t selected;         // tests selected so far, in traversal order
  uint64_t ran;              // of those, the tests of this shard
  VetraWalkPlan* plan;       // null for a walk without one
  bool collecting;           // the plan's first pass: nothing runs
  size_t visit;              // the second pass: the visit and configuration it is at
  size_t config;
  size_t config_end;
} VetraWalk;

// Neither the plan's first pass nor a listing has a scheduler to stop.
static bool vetra_walk_stopped(const VetraWalk* w) {
  return !w->collecting && w->scheduler != NULL && vetra_scheduler_stopped(w->scheduler);
}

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
  if (w->collecting)
    w->plan->lost = true;
  else if (w->scheduler != NULL)
    vetra_scheduler_run_error(w->scheduler, "failed to allocate memory");
  else
    vetra_log_line(VETRA_LOG_ERROR, "%s", "failed to allocate memory");
}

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

static void vetra_plan_collect(VetraWalk* w, const VetraParameter* params);

static void vetra_walk_config(VetraWalk* w, const VetraTest* test, const VetraParameter* params) {
  if (w->collecting) {
    vetra_plan_collect(w, params);
    return;
  }
  if (w->scheduler == NULL) {
    vetra_list_configuration(w->test_name, params);
    return;
  }
  if (w->plan != NULL) {
    const size_t c = w->config++;
    if (c >= w->config_end || !w->plan->runs[c])
      return;
  }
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
  if (!w->collecting && w->scheduler != NULL)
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
  if (!w->collecting && w->scheduler != NULL)
    vetra_scheduler_test_begins(w->scheduler, w->test_name);
  if (test->parameters == NULL)
    vetra_walk_config(w, test, NULL);
  else
    vetra_walk_parameterized(w, test, test_name);
  vetra_maybe_free_concat(test_name, prefix, test->name);
}

static void vetra_walk_planned(VetraWalk* w, const VetraTest* test, const char* prefix);

// Under sharding, the k-th selected test (from 0) runs in shard k mod the
// total, a parameterized test whole. The filter comes first: shards split
// what it lets through. A walk with a plan takes its visits from there.
static void vetra_walk_selected(VetraWalk* w, const VetraTest* test, const char* prefix) {
  if (!vetra_filter_lets(w->settings->filter, prefix, test->name))
    return;
  if (w->plan != NULL) {
    vetra_walk_planned(w, test, prefix);
    return;
  }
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

// ---------------------------------------------------------------------------
// The plan: which configurations run here, when --rerun-failed keeps only
// those a report shows as failed, or --shard-times deals them to the shards
// by their times.

static bool vetra_walk_has_plan(const VetraSettings* settings) {
  return settings->rerun_failed_path != NULL || (settings->shard_times_path != NULL && settings->shard_total > 1);
}

// Room for one more visit, and the end of the last.
static bool vetra_plan_visit_room(VetraWalkPlan* plan) {
  if (plan->visits + 1 < plan->visit_room)
    return true;
  const size_t room = plan->visit_room != 0 ? 2 * plan->visit_room : 64;
  void* moved = realloc(plan->visit_first, room * sizeof(size_t));
  if (moved == NULL)
    return false;
  plan->visit_first = static_cast<size_t*>(moved);
  plan->visit_room = room;
  return true;
}

static bool vetra_plan_text(VetraWalkPlan* plan, const char* text, size_t size) {
  if (plan->blob_size + size > plan->blob_room) {
    size_t room = plan->blob_room != 0 ? plan->blob_room : 4096;
    while (room < plan->blob_size + size)
      room *= 2;
    char* blob = static_cast<char*>(realloc(plan->blob, room));
    if (blob == NULL)
      return false;
    plan->blob = blob;
    plan->blob_room = room;
  }
  memcpy(plan->blob + plan->blob_size, text, size);
  plan->blob_size += size;
  return true;
}

// Text as vetra's JUnit report writes it in an attribute, read back as XML
// reads it: the name a report holds for it, control bytes and all.
static bool vetra_plan_junit_text(VetraWalkPlan* plan, const char* name, const VetraParameter* params,
                                  size_t* length) {
  char* text = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == NULL)
    return false;
  if (name != NULL)
    vetra_escape_string(out, name, VETRA_ESCAPE_XML_ATTRIBUTE);
  else
    vetra_echo_text(out, params, VETRA_ESCAPE_XML_ATTRIBUTE);
  const bool made = !ferror(out);
  if (fclose(out) != 0 || !made) {
    free(text);
    return false;
  }
  *length = vetra_xml_attribute_decode(text, size);
  const bool kept = vetra_plan_text(plan, text, *length);
  free(text);
  return kept;
}

// Room for one more configuration in the four arrays, which grow together.
static bool vetra_plan_config_room(VetraWalkPlan* plan) {
  if (plan->configs < plan->config_room)
    return true;
  const size_t room = plan->config_room != 0 ? 2 * plan->config_room : 64;
  size_t** arrays[] = {&plan->key_at, &plan->name_len, &plan->key_len};
  for (size_t** array : arrays) {
    void* moved = realloc(*array, room * sizeof(size_t));
    if (moved == NULL)
      return false;
    *array = static_cast<size_t*>(moved);
  }
  void* runs = realloc(plan->runs, room);
  if (runs == NULL)
    return false;
  plan->runs = static_cast<unsigned char*>(runs);
  plan->config_room = room;
  return true;
}

static void vetra_plan_collect(VetraWalk* w, const VetraParameter* params) {
  VetraWalkPlan* plan = w->plan;
  size_t name_len = 0, echo_len = 0;
  const size_t at = plan->blob_size;
  if (!vetra_plan_config_room(plan) || !vetra_plan_junit_text(plan, w->test_name, NULL, &name_len) ||
      !vetra_plan_junit_text(plan, NULL, params, &echo_len)) {
    plan->lost = true;
    return;
  }
  plan->key_at[plan->configs] = at;
  plan->name_len[plan->configs] = name_len;
  plan->key_len[plan->configs] = name_len + echo_len;
  plan->runs[plan->configs] = 0;
  plan->configs++;
}

// A visit of a selected test: in the first pass it is noted with the
// configurations it has; in the second it runs when any of them runs here.
static void vetra_walk_planned(VetraWalk* w, const VetraTest* test, const char* prefix) {
  VetraWalkPlan* plan = w->plan;
  if (w->collecting) {
    if (!vetra_plan_visit_room(plan)) {
      plan->lost = true;
      return;
    }
    plan->visit_first[plan->visits++] = plan->configs;
    vetra_walk_test(w, test, prefix);
    return;
  }
  const size_t v = w->visit++;
  if (v >= plan->visits)
    return;
  const unsigned char flags = plan->visit_flags[v];
  if (flags & VETRA_VISIT_SELECTED)
    ++w->selected;
  if (!(flags & VETRA_VISIT_RUNS))
    return;
  ++w->ran;
  w->config = plan->visit_first[v];
  w->config_end = plan->visit_first[v + 1];
  vetra_walk_test(w, test, prefix);
}

typedef struct {
  const VetraWalkPlan* plan;
  size_t config;
  uint64_t time;
} VetraDealt;

// Longest first; equal times in the order of the full name, then the echo,
// then the walk's (the same configuration selected twice).
static int vetra_dealt_order(const void* a, const void* b) {
  const VetraDealt* x = static_cast<const VetraDealt*>(a);
  const VetraDealt* y = static_cast<const VetraDealt*>(b);
  if (x->time != y->time)
    return x->time > y->time ? -1 : 1;
  const VetraWalkPlan* p = x->plan;
  const char* xs = p->blob + p->key_at[x->config];
  const char* ys = p->blob + p->key_at[y->config];
  const size_t xn = p->name_len[x->config], yn = p->name_len[y->config];
  int order = memcmp(xs, ys, xn < yn ? xn : yn);
  if (order == 0 && xn != yn)
    order = xn < yn ? -1 : 1;
  if (order != 0)
    return order;
  const size_t xe = p->key_len[x->config] - xn, ye = p->key_len[y->config] - yn;
  order = memcmp(xs + xn, ys + yn, xe < ye ? xe : ye);
  if (order == 0 && xe != ye)
    order = xe < ye ? -1 : 1;
  if (order != 0)
    return order;
  return x->config < y->config ? -1 : (x->config > y->config ? 1 : 0);
}

static int vetra_time_order(const void* a, const void* b) {
  const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A shard's load, in a heap whose top is the least loaded (the lowest
// index among equals).
typedef struct {
  uint64_t load;
  uint32_t shard;
} VetraShardLoad;

static bool vetra_load_before(const VetraShardLoad* a, const VetraShardLoad* b) {
  return a->load != b->load ? a->load < b->load : a->shard < b->shard;
}

static void vetra_heap_down(VetraShardLoad* heap, size_t size, size_t at) {
  for (;;) {
    size_t least = at;
    const size_t left = 2 * at + 1, right = left + 1;
    if (left < size && vetra_load_before(&heap[left], &heap[least]))
      least = left;
    if (right < size && vetra_load_before(&heap[right], &heap[least]))
      least = right;
    if (least == at)
      return;
    const VetraShardLoad kept = heap[at];
    heap[at] = heap[least];
    heap[least] = kept;
    at = least;
  }
}

// Longest processing time first: each configuration, longest first, to the
// shard that is least loaded so far. A configuration the report gives no
// time counts as the median of those it does (all alike when it knows
// none), and each at least a nanosecond, so that many of no time spread.
static bool vetra_plan_deal_times(const VetraSettings* settings, VetraWalkPlan* plan, const unsigned char* wanted) {
  size_t count = 0;
  for (size_t c = 0; c < plan->configs; ++c)
    count += wanted[c];
  if (count == 0)
    return true;
  VetraDealt* dealt = static_cast<VetraDealt*>(malloc(count * sizeof *dealt));
  uint64_t* known = static_cast<uint64_t*>(malloc(count * sizeof *known));
  const size_t shards = settings->shard_total < count ? settings->shard_total : count;
  VetraShardLoad* heap = static_cast<VetraShardLoad*>(malloc(shards * sizeof *heap));
  const bool made = dealt != NULL && known != NULL && heap != NULL;
  if (made) {
    size_t n = 0, timed = 0;
    for (size_t c = 0; c < plan->configs; ++c) {
      if (!wanted[c])
        continue;
      const VetraJunitCase* found =
          vetra_junit_find(&settings->shard_times, plan->blob + plan->key_at[c], plan->key_len[c]);
      const bool has_time = found != NULL && found->timed > 0;
      dealt[n] = {plan, c, has_time ? found->time_sum / found->timed : UINT64_MAX};
      if (has_time)
        known[timed++] = dealt[n].time;
      ++n;
    }
    uint64_t median = 1;
    if (timed > 0) {
      qsort(known, timed, sizeof *known, vetra_time_order);
      median = timed % 2 == 1 ? known[timed / 2] : known[timed / 2 - 1] / 2 + known[timed / 2] / 2 +
                                                        (known[timed / 2 - 1] % 2 + known[timed / 2] % 2) / 2;
    }
    for (size_t i = 0; i < n; ++i) {
      if (dealt[i].time == UINT64_MAX)
        dealt[i].time = median;
      if (dealt[i].time == 0)
        dealt[i].time = 1;
    }
    qsort(dealt, n, sizeof *dealt, vetra_dealt_order);
    for (size_t k = 0; k < shards; ++k)
      heap[k] = {0, static_cast<uint32_t>(k)};
    for (size_t i = 0; i < n; ++i) {
      plan->runs[dealt[i].config] = heap[0].shard == settings->shard_index;
      const uint64_t load = heap[0].load + dealt[i].time;
      heap[0].load = load < heap[0].load ? UINT64_MAX : load;
      vetra_heap_down(heap, shards, 0);
    }
  }
  free(dealt);
  free(known);
  free(heap);
  return made;
}

// Which configurations run here: those --rerun-failed wants (all without
// it), dealt by time under --shard-times, else by the visits that have any,
// the k-th of them to shard k mod the total as without a plan.
static bool vetra_plan_deal(const VetraSettings* settings, VetraWalkPlan* plan) {
  unsigned char* wanted = static_cast<unsigned char*>(malloc(plan->configs + 1));
  plan->visit_flags = static_cast<unsigned char*>(calloc(plan->visits + 1, 1));
  if (wanted == NULL || plan->visit_flags == NULL || plan->visit_first == NULL) {
    free(wanted);
    return plan->visits == 0 && wanted != NULL && plan->visit_flags != NULL;
  }
  plan->visit_first[plan->visits] = plan->configs;
  for (size_t c = 0; c < plan->configs; ++c) {
    const VetraJunitCase* failed =
        settings->rerun_failed_path != NULL
            ? vetra_junit_find(&settings->rerun_failed, plan->blob + plan->key_at[c], plan->key_len[c])
            : NULL;
    wanted[c] = settings->rerun_failed_path == NULL || (failed != NULL && failed->failed);
  }
  const bool by_time = settings->shard_times_path != NULL && settings->shard_total > 1;
  bool dealt = true;
  if (by_time)
    dealt = vetra_plan_deal_times(settings, plan, wanted);
  else
    for (size_t c = 0; c < plan->configs; ++c)
      plan->runs[c] = wanted[c];
  uint64_t k = 0;
  for (size_t v = 0; v < plan->visits; ++v) {
    bool any_wanted = false, any_runs = false;
    for (size_t c = plan->visit_first[v]; c < plan->visit_first[v + 1]; ++c) {
      any_wanted = any_wanted || wanted[c];
      any_runs = any_runs || plan->runs[c];
    }
    // A test of no configuration at all is selected as without a plan.
    if (plan->visit_first[v] == plan->visit_first[v + 1] && settings->rerun_failed_path == NULL)
      any_wanted = true;
    if (!by_time && any_wanted && settings->shard_total > 1 && k++ % settings->shard_total != settings->shard_index)
      any_runs = false;
    plan->visit_flags[v] = static_cast<unsigned char>((any_wanted ? VETRA_VISIT_SELECTED : 0) |
                                                      (any_runs ? VETRA_VISIT_RUNS : 0));
  }
  free(wanted);
  return dealt;
}

static void vetra_plan_free(VetraWalkPlan* plan) {
  free(plan->blob);
  free(plan->key_at);
  free(plan->name_len);
  free(plan->key_len);
  free(plan->runs);
  free(plan->visit_first);
  free(plan->visit_flags);
}

void vetra_walk_rerun_note(const VetraSettings* settings) {
  const VetraJunitCases* failed = &settings->rerun_failed;
  const char* path = settings->rerun_failed_path;
  if (path == NULL)
    return;
  if (failed->failed == 0) {
    vetra_log_line(VETRA_LOG_INFO, "no failed configuration in '%s': nothing to rerun", path);
    return;
  }
  VetraWalkPlan plan;
  memset(&plan, 0, sizeof plan);
  VetraWalk w = {settings, NULL, "", "", 0, 0, &plan, true, 0, 0, 0};
  vetra_walk_suite(&w, settings->suite, NULL);
  // Each failed name once, however many configurations bear it.
  unsigned char* seen = static_cast<unsigned char*>(calloc(failed->room, 1));
  size_t exist = 0;
  for (size_t c = 0; seen != NULL && !plan.lost && c < plan.configs; ++c) {
    const VetraJunitCase* found = vetra_junit_find(failed, plan.blob + plan.key_at[c], plan.key_len[c]);
    if (found == NULL || !found->failed || seen[found - failed->slots])
      continue;
    seen[found - failed->slots] = 1;
    ++exist;
  }
  free(seen);
  vetra_plan_free(&plan);
  const size_t gone = failed->failed - exist;
  if (gone == 0)
    vetra_log_line(VETRA_LOG_INFO, "rerunning %zu of %zu failed configuration%s in '%s'", exist, failed->failed,
                   failed->failed == 1 ? "" : "s", path);
  else
    vetra_log_line(VETRA_LOG_INFO, "rerunning %zu of %zu failed configuration%s in '%s' (%zu no longer exist%s)",
                   exist, failed->failed, failed->failed == 1 ? "" : "s", path, gone, gone == 1 ? "s" : "");
}

uint64_t vetra_walk_run(const VetraSettings* settings, VetraScheduler* scheduler, uint64_t* ran) {
  VetraWalk w = {settings, scheduler, "", "", 0, 0, NULL, false, 0, 0, 0};
  if (!vetra_walk_has_plan(settings)) {
    vetra_walk_suite(&w, settings->suite, NULL);
    *ran = w.ran;
    return w.selected;
  }
  VetraWalkPlan plan;
  memset(&plan, 0, sizeof plan);
  w.plan = &plan;
  w.collecting = true;
  vetra_walk_suite(&w, settings->suite, NULL);
  w.collecting = false;
  if (plan.lost || !vetra_plan_deal(settings, &plan)) {
    vetra_lost_name(&w);
  } else {
    w.suite_prefix = "";
    vetra_walk_suite(&w, settings->suite, NULL);
  }
  vetra_plan_free(&plan);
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
  VetraWalk w = {&all, NULL, "", "", 0, 0, NULL, false, 0, 0, 0};
  vetra_walk_suite(&w, all.suite, NULL);
}
