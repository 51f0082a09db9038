// vetra: tests that register themselves. The registrations lie in the
// section vetra_registry of each program and shared object that holds some
// (handed over as each is loaded), and in a list, for those made by a
// call. The first request for the suite sorts them (by file, then by line:
// definition order within a file, files by name, whatever the link order),
// checks them (a path that names no test, a path taken twice, two cases of
// one name and a VETRA_TEST_VALUES string that is null refuse the program)
// and builds a suite tree from the paths, which lives as long as the
// program. One walk in definition order finds each path's suites in a hash
// table, so suites and tests come in the order of their first test without
// a sort by path, and the tree is three arrays whatever its size.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_base.h"
#include "vetra/vetra_exceptions.h"

// Constant-initialised, so a call from a constructor of any file may come
// before this file's own constructors would have run.
static VetraRegistration* vetra_registrations = NULL;
static VetraRegistration* vetra_registrations_last = NULL;
static VetraDetailRegistrySection* vetra_sections = NULL;

// Kept in the order of the calls, which orders tests of one file and line
// (registered from a loop); a record already in the list stays where it is.
extern "C" void vetra_register(VetraRegistration* registration) {
  if (registration == vetra_registrations_last || registration->next != NULL)
    return;
  if (vetra_registrations_last == NULL)
    vetra_registrations = registration;
  else
    vetra_registrations_last->next = registration;
  vetra_registrations_last = registration;
}

extern "C" void vetra__register_section(VetraDetailRegistrySection* section) {
  for (const VetraDetailRegistrySection* s = vetra_sections; s != NULL; s = s->next)
    if (s == section)
      return;
  section->handed = true;
  section->next = vetra_sections;
  vetra_sections = section;
}

extern "C" void vetra__unregister_section(VetraDetailRegistrySection* section) {
  for (VetraDetailRegistrySection** at = &vetra_sections; *at != NULL; at = &(*at)->next)
    if (*at == section) {
      *at = section->next;
      break;
    }
  section->handed = false;
}

static VETRA_NORETURN void vetra_registry_out_of_memory(void) {
  vetra_log_line(VETRA_LOG_ERROR, "unable to build the suites of the registered tests: out of memory");
  exit(EXIT_FAILURE);
}

static void* vetra_checked(void* block) {
  if (block == NULL)
    vetra_registry_out_of_memory();
  return block;
}

static void* vetra_array(size_t count, size_t size) {
  if (count > SIZE_MAX / size - 1)
    vetra_registry_out_of_memory();
  return vetra_checked(calloc(count + 1, size));
}

// Null for none: the tree keeps no array that nothing points at.
static void* vetra_array_or_null(size_t count, size_t size) { return count > 0 ? vetra_array(count, size) : NULL; }

// Room for one more element of an array that doubles as it grows.
static void* vetra_grow(void* block, size_t count, size_t* capacity, size_t size) {
  if (count < *capacity)
    return block;
  if (*capacity > SIZE_MAX / 2 / size)
    vetra_registry_out_of_memory();
  *capacity = *capacity == 0 ? 16 : *capacity * 2;
  return vetra_checked(realloc(block, *capacity * size));
}

// ---------------------------------------------------------------------------
// The registrations, in the order they are gathered: sections first, then
// the given span, then the list in the order of the calls.
typedef const VetraRegistration* VetraEntry;

static bool vetra_section_handed(VetraRegistration* const* begin) {
  for (const VetraDetailRegistrySection* s = vetra_sections; s != NULL; s = s->next)
    if (s->begin == begin)
      return true;
  return false;
}

static size_t vetra_add_span(VetraEntry* into, size_t count, VetraRegistration* const* begin,
                             VetraRegistration* const* end) {
  for (VetraRegistration* const* entry = begin; begin != NULL && entry < end; ++entry)
    if (*entry != NULL) {
      if (into != NULL)
        into[count] = *entry;
      ++count;
    }
  return count;
}

static size_t vetra_gather(VetraEntry* into, VetraRegistration* const* begin, VetraRegistration* const* end) {
  size_t count = 0;
  for (const VetraDetailRegistrySection* s = vetra_sections; s != NULL; s = s->next)
    count = vetra_add_span(into, count, s->begin, s->end);
  if (!vetra_section_handed(begin))
    count = vetra_add_span(into, count, begin, end);
  for (const VetraRegistration* r = vetra_registrations; r != NULL; r = r->next) {
    if (into != NULL)
      into[count] = r;
    ++count;
  }
  return count;
}

// A record made at run time, whose path may not outlive the call.
static bool vetra_listed(VetraEntry r) { return r->next != NULL || r == vetra_registrations_last; }

// ---------------------------------------------------------------------------
// Definition order: by file, then by line, then as gathered (the sort is
// stable). A section holds its objects' records mostly in that order
// already, so a merge sort of the runs it finds costs little more than
// one look at each neighbour; records of one file share their file's text,
// so most comparisons are of lines alone.

static int vetra_definition_order(VetraEntry x, VetraEntry y) {
  if (x->file != y->file) {
    const int by_file = strcmp(x->file != NULL ? x->file : "", y->file != NULL ? y->file : "");
    if (by_file != 0)
      return by_file;
  }
  return x->line < y->line ? -1 : x->line > y->line ? 1 : 0;
}

// Each strictly descending run reversed (records of equal place never form
// one, so the order stays stable); true when all were one ascending run.
static bool vetra_reverse_runs(VetraEntry* a, size_t n) {
  bool sorted = true;
  for (size_t i = 0; i + 1 < n;) {
    size_t j = i + 1;
    if (vetra_definition_order(a[i], a[j]) <= 0) {
      while (j < n && vetra_definition_order(a[j - 1], a[j]) <= 0)
        ++j;
      sorted = sorted && (i == 0 && j == n);
      i = j;
      continue;
    }
    sorted = false;
    while (j < n && vetra_definition_order(a[j - 1], a[j]) > 0)
      ++j;
    for (size_t lo = i, hi = j - 1; lo < hi; ++lo, --hi) {
      VetraEntry swap = a[lo];
      a[lo] = a[hi];
      a[hi] = swap;
    }
    i = j;
  }
  return sorted;
}

static size_t vetra_run_end(const VetraEntry* a, size_t from, size_t n) {
  size_t j = from + 1;
  while (j < n && vetra_definition_order(a[j - 1], a[j]) <= 0)
    ++j;
  return j < n ? j : n;
}

static void vetra_merge(const VetraEntry* a, size_t na, const VetraEntry* b, size_t nb, VetraEntry* into) {
  if (nb > 0 && vetra_definition_order(b[nb - 1], a[0]) < 0) {  // all of b first, as for files in reverse
    memcpy(into, b, nb * sizeof *b);
    memcpy(into + nb, a, na * sizeof *a);
    return;
  }
  size_t i = 0, j = 0, k = 0;
  while (i < na && j < nb)
    into[k++] = vetra_definition_order(b[j], a[i]) < 0 ? b[j++] : a[i++];
  memcpy(into + k, a + i, (na - i) * sizeof *a);
  memcpy(into + k + (na - i), b + j, (nb - j) * sizeof *b);
}

// The records in definition order, in a or in an array of its own (the
// one returned; the other is freed), made only when a is not in order yet.
static VetraEntry* vetra_definition_sort(VetraEntry* a, size_t n) {
  if (n < 2 || vetra_reverse_runs(a, n))
    return a;
  VetraEntry* spare = static_cast<VetraEntry*>(vetra_array(n, sizeof(VetraEntry)));
  for (;;) {
    size_t mid = vetra_run_end(a, 0, n);
    if (mid == n) {
      free(spare);
      return a;
    }
    for (size_t i = 0; i < n;) {
      if (i > 0)
        mid = vetra_run_end(a, i, n);
      const size_t end = mid < n ? vetra_run_end(a, mid, n) : n;
      vetra_merge(a + i, mid - i, a + mid, end - mid, spare + i);
      i = end;
    }
    VetraEntry* swap = a;
    a = spare;
    spare = swap;
  }
}

// ---------------------------------------------------------------------------
// What refuses the program: each finding an Error line, at the registration.

static const char* vetra_base_name(const char* file) {
  const char* slash = file != NULL ? strrchr(file, '/') : NULL;
  return slash != NULL ? slash + 1 : file;
}

// Why the path names no test, or null.
static const char* vetra_path_fault(const char* path) {
  if (path == NULL)
    return "is null";
  if (path[0] == '\0')
    return "is empty";
  if (path[0] != '/')
    return "does not start with '/'";
  if (path[strlen(path) - 1] == '/')
    return "ends with '/'";
  if (strstr(path, "//") != NULL)
    return "has an empty segment";
  return NULL;
}

static void vetra_report_path(const VetraRegistration* r) {
  const char* fault = vetra_path_fault(r->path);
  fflush(stdout);
  if (r->path == NULL || r->path[0] == '\0')
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line, "the path of a registered test %s", fault);
  else
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line, "the path '%s' of a registered test %s",
                      r->path, fault);
}

// A data-driven test's element i: its name field, the element itself for
// strings that name themselves, or null for one named by its index.
static const char* vetra_element_name(const VetraRegistration* r, size_t i) {
  if (r->name_offset == VETRA__CASES_BY_INDEX)
    return NULL;
  const size_t offset = r->name_offset == VETRA__CASES_BY_STRING ? 0 : r->name_offset;
  const char* name = NULL;
  memcpy(&name, static_cast<const char*>(r->cases) + i * r->case_size + offset, sizeof name);
  return name;
}

// The values of VETRA_TEST_VALUES: at least one, and strings none null.
static bool vetra_check_values(const VetraRegistration* r) {
  if (r->name_offset != VETRA__CASES_BY_INDEX && r->name_offset != VETRA__CASES_BY_STRING)
    return true;
  bool ok = r->case_count > 0;
  if (!ok) {
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line, "the test %s has no values", r->path);
  }
  for (size_t i = 0; r->name_offset == VETRA__CASES_BY_STRING && i < r->case_count; ++i) {
    if (vetra_element_name(r, i) != NULL)
      continue;
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line,
                      "the test %s has a null string as element %zu", r->path, i);
    ok = false;
  }
  return ok;
}

static size_t vetra_digits(size_t i) {
  size_t digits = 1;
  for (; i >= 10; i /= 10)
    ++digits;
  return digits;
}

// What the names of a data-driven test's cases take: pointers, and text for
// the indexes.
static void vetra_case_room(const VetraRegistration* r, size_t* pointers, size_t* text) {
  *pointers += r->case_count + 1;
  for (size_t i = 0; i < r->case_count; ++i)
    if (vetra_element_name(r, i) == NULL)
      *text += vetra_digits(i) + 1;
}

// The cases by name, and within one name by index.
static const char* const* vetra_sorting_names;
static int vetra_name_order(const void* a, const void* b) {
  const size_t i = *static_cast<const size_t*>(a), j = *static_cast<const size_t*>(b);
  const int by_name = strcmp(vetra_sorting_names[i], vetra_sorting_names[j]);
  return by_name != 0 ? by_name : i < j ? -1 : i > j ? 1 : 0;
}

// Each case whose name an earlier case has, told with both indexes.
static bool vetra_check_case_names(const VetraRegistration* r, const char* const* names) {
  const size_t n = r->case_count;
  size_t* order = static_cast<size_t*>(vetra_array(n, sizeof(size_t)));
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  vetra_sorting_names = names;
  qsort(order, n, sizeof *order, vetra_name_order);
  bool ok = true;
  for (size_t i = 1, first = 0; i < n; ++i) {
    if (strcmp(names[order[i]], names[order[first]]) != 0) {
      first = i;
      continue;
    }
    char indexes[64];
    snprintf(indexes, sizeof indexes, "%zu and %zu", order[first], order[i]);
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line,
                      "the test %s has two cases named '%s': elements %s", r->path, names[order[i]], indexes);
    ok = false;
  }
  free(order);
  return ok;
}

// The names of a data-driven test's cases, the index for an element without
// one, into the room at *pointers and *text, which they then pass.
static const char** vetra_case_names(const VetraRegistration* r, const char*** pointers, char** text) {
  const char** names = *pointers;
  for (size_t i = 0; i < r->case_count; ++i) {
    names[i] = vetra_element_name(r, i);
    if (names[i] != NULL)
      continue;
    const size_t size = vetra_digits(i) + 1;
    snprintf(*text, size, "%zu", i);
    names[i] = *text;
    *text += size;
  }
  names[r->case_count] = NULL;
  *pointers += r->case_count + 1;
  return names;
}

// ---------------------------------------------------------------------------
// The suites while they are found. Each suite is met first at the test of
// least rank in it, since the records are taken in definition order: its
// number then orders it among its parent's child suites, and a suite's
// tests come in the order they are met, so nothing is sorted by path.
typedef struct {
  const char* path;  // of its first test: the suite's path is path[0, length)
  uint32_t length;
  uint32_t segment;  // the length of its own segment, "/b" of "/a/b"
  uint32_t parent;
  uint32_t index;    // among its parent's child suites
  uint32_t tests, suites;
  uint32_t tests_at, suites_at;  // where its tests and its child suites lie in the tree's arrays
  uint32_t filled;               // of its tests' slots
} VetraNode;

// An entry that builds no test: its path names none, it is the record of an
// earlier entry again, or another record took its path first.
static const uint32_t VETRA_BAD_PATH = UINT32_MAX, VETRA_SAME_RECORD = UINT32_MAX - 1,
                      VETRA_PATH_TAKEN = UINT32_MAX - 2, VETRA_ENTRY_LIMIT = UINT32_MAX / 2;

// Suites by their path and tests by theirs, open addressing: a slot holds
// the key's hash above and its value below, 0 for none; a test's value is
// its entry's index + 1 with the top bit set, a suite's its node's + 1.
typedef struct {
  uint64_t* slots;
  size_t mask, used;
} VetraTable;

static const uint32_t VETRA_TEST_KEY = UINT32_C(0x80000000);

static void vetra_table_grow(VetraTable* table) {
  const size_t size = (table->mask + 1) * 2;
  uint64_t* slots = static_cast<uint64_t*>(vetra_array(size, sizeof(uint64_t)));
  for (size_t i = 0; table->slots != NULL && i <= table->mask; ++i) {
    if (table->slots[i] == 0)
      continue;
    size_t at = static_cast<size_t>(table->slots[i] >> 32) & (size - 1);
    while (slots[at] != 0)
      at = (at + 1) & (size - 1);
    slots[at] = table->slots[i];
  }
  free(table->slots);
  table->slots = slots;
  table->mask = size - 1;
}

// The state of the walk over the entries: the table, the suites, the
// suites of the path before by depth (which the next path mostly shares),
// and the segments' ends of the path at hand.
typedef struct {
  uint32_t at, hash;  // of the path up to the '/' at
} VetraBoundary;

typedef struct {
  VetraTable table;
  VetraNode* nodes;
  size_t node_count, node_capacity;
  uint32_t* stack;  // 0 for none: the root lies at no depth but 0
  size_t stack_depth, stack_capacity;
  VetraBoundary* bounds;
  size_t bound_capacity;
  const VetraEntry* entries;
} VetraFinder;

static uint32_t vetra_hash_byte(uint32_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * UINT32_C(16777619);
}

// The suite path[0, length) under parent, made when it is new.
static uint32_t vetra_suite_at(VetraFinder* f, uint32_t hash, const char* path, size_t length, uint32_t parent,
                               size_t segment) {
  size_t at = hash & f->table.mask;
  for (; f->table.slots[at] != 0; at = (at + 1) & f->table.mask) {
    const uint64_t slot = f->table.slots[at];
    const uint32_t value = static_cast<uint32_t>(slot);
    if ((slot >> 32) != hash || (value & VETRA_TEST_KEY) != 0)
      continue;
    const VetraNode* node = &f->nodes[value - 1];
    if (node->length == length && memcmp(node->path, path, length) == 0)
      return value - 1;
  }
  if (f->node_count >= VETRA_ENTRY_LIMIT)
    vetra_registry_out_of_memory();
  f->nodes = static_cast<VetraNode*>(vetra_grow(f->nodes, f->node_count, &f->node_capacity, sizeof(VetraNode)));
  const uint32_t id = static_cast<uint32_t>(f->node_count++);
  VetraNode* node = &f->nodes[id];
  memset(node, 0, sizeof *node);
  node->path = path;
  node->length = static_cast<uint32_t>(length);
  node->segment = static_cast<uint32_t>(segment);
  node->parent = parent;
  node->index = f->nodes[parent].suites++;
  f->table.slots[at] = static_cast<uint64_t>(hash) << 32 | (id + 1);
  if (++f->table.used * 2 > f->table.mask)
    vetra_table_grow(&f->table);
  return id;
}

// The entry that took the path before entry i, or entry i itself when none did.
static size_t vetra_test_at(VetraFinder* f, uint32_t hash, const char* path, size_t i) {
  size_t at = hash & f->table.mask;
  for (; f->table.slots[at] != 0; at = (at + 1) & f->table.mask) {
    const uint64_t slot = f->table.slots[at];
    const uint32_t value = static_cast<uint32_t>(slot);
    if ((slot >> 32) == hash && (value & VETRA_TEST_KEY) != 0 &&
        strcmp(f->entries[(value & ~VETRA_TEST_KEY) - 1]->path, path) == 0)
      return (value & ~VETRA_TEST_KEY) - 1;
  }
  f->table.slots[at] = static_cast<uint64_t>(hash) << 32 | (static_cast<uint32_t>(i + 1) | VETRA_TEST_KEY);
  if (++f->table.used * 2 > f->table.mask)
    vetra_table_grow(&f->table);
  return i;
}

// One look at each byte: the segments' ends with the hash up to each, the
// whole path's hash and its length; 0 for a path that names no test (its
// fault is told later, from vetra_path_fault).
static size_t vetra_scan(VetraFinder* f, const char* path, size_t* bounds, uint32_t* hash) {
  if (path == NULL || path[0] != '/')
    return 0;
  uint32_t h = vetra_hash_byte(UINT32_C(2166136261), '/');
  size_t n = 0, k = 1;
  char before = '/';
  for (; path[k] != '\0'; before = path[k++]) {
    if (path[k] == '/') {
      if (before == '/')
        return 0;
      f->bounds = static_cast<VetraBoundary*>(vetra_grow(f->bounds, n, &f->bound_capacity, sizeof(VetraBoundary)));
      f->bounds[n].at = static_cast<uint32_t>(k);
      f->bounds[n++].hash = h;
    }
    h = vetra_hash_byte(h, path[k]);
  }
  if (before == '/')
    return 0;
  *bounds = n;
  *hash = h;
  return k;
}

// The suite of entry i's test, whose path has n segments' ends before its
// name; its suites are made as they are met. Those it shares with the path
// before are on the stack.
static uint32_t vetra_find_suite(VetraFinder* f, const char* path, size_t n, uint32_t hash, size_t i,
                                 size_t* taken_by) {
  f->stack = static_cast<uint32_t*>(vetra_grow(f->stack, n + 1, &f->stack_capacity, sizeof(uint32_t)));
  uint32_t node = 0;
  for (size_t b = 0, segment_at = 0; b < n; ++b) {
    const size_t k = f->bounds[b].at;
    uint32_t next = b + 1 < f->stack_depth ? f->stack[b + 1] : 0;
    if (next == 0 || f->nodes[next].length != k || memcmp(f->nodes[next].path, path, k) != 0)
      next = vetra_suite_at(f, f->bounds[b].hash, path, k, node, k - segment_at);
    f->stack[b + 1] = node = next;
    segment_at = k;
  }
  f->stack_depth = n + 1;
  *taken_by = vetra_test_at(f, hash, path, i);
  return node;
}

// ---------------------------------------------------------------------------
// The tree: every suite's tests in one array, every suite's child suites in
// another, each suite's run ending at a zeroed entry as tables do, and the
// suites' prefixes in one text. First each test's slot gets its record (the
// slots of the records, which the exceptions' sites keep), so that the
// records in definition order are freed before the tests are made. A
// test's name is the end of its path, but for a record made at run time a
// copy.
typedef struct {
  VetraEntry* records;  // by slot, null at the end of each suite's run
  size_t slots;
  VetraTest* tests;
  VetraSuite* suites;
  char* text;
} VetraTreeArrays;

// copied: the room for the names of tests made at run time.
static void vetra_lay_out(VetraNode* nodes, size_t node_count, size_t copied, VetraTreeArrays* arrays) {
  size_t test_slots = 0, suite_slots = 0, text = copied;
  for (size_t v = 0; v < node_count; ++v) {
    if (nodes[v].tests > 0) {
      nodes[v].tests_at = static_cast<uint32_t>(test_slots);
      test_slots += nodes[v].tests + 1;
    }
    if (nodes[v].suites > 0) {
      nodes[v].suites_at = static_cast<uint32_t>(suite_slots);
      suite_slots += nodes[v].suites + 1;
    }
    text += v > 0 ? nodes[v].segment + 1 : 0;
  }
  arrays->slots = test_slots;
  arrays->records = static_cast<VetraEntry*>(vetra_array_or_null(test_slots, sizeof(VetraEntry)));
  arrays->suites = static_cast<VetraSuite*>(vetra_array_or_null(suite_slots, sizeof(VetraSuite)));
  arrays->text = static_cast<char*>(vetra_array_or_null(text, 1));
}

// Each entry's record in its suite's next slot, in definition order.
static void vetra_fill_slots(VetraNode* nodes, const VetraEntry* entries, const uint32_t* leaf, size_t count,
                             const VetraTreeArrays* arrays) {
  for (size_t i = 0; i < count; ++i)
    if (leaf[i] < VETRA_ENTRY_LIMIT)
      arrays->records[nodes[leaf[i]].tests_at + nodes[leaf[i]].filled++] = entries[i];
}

static VetraSuite vetra_suite_of(const VetraNode* node, const VetraTreeArrays* arrays) {
  VetraSuite suite;
  memset(&suite, 0, sizeof suite);
  suite.tests = node->tests > 0 ? &arrays->tests[node->tests_at] : NULL;
  suite.suites = node->suites > 0 ? &arrays->suites[node->suites_at] : NULL;
  return suite;
}

// The suites in place, their prefixes copied; the root returned.
static VetraSuite vetra_place_suites(const VetraNode* nodes, size_t node_count, const VetraTreeArrays* arrays,
                                     char** text) {
  for (size_t v = 1; v < node_count; ++v) {
    const VetraNode* node = &nodes[v];
    VetraSuite* suite = &arrays->suites[nodes[node->parent].suites_at + node->index];
    *suite = vetra_suite_of(node, arrays);
    memcpy(*text, node->path + node->length - node->segment, node->segment);
    (*text)[node->segment] = '\0';
    suite->prefix = *text;
    *text += node->segment + 1;
  }
  VetraSuite root = vetra_suite_of(&nodes[0], arrays);
  root.prefix = "";
  root.iterations = 1;
  return root;
}

// Each slot's test from its record; a data-driven test with its parameter
// "case", whose values are its cases' names (made again here, in the room
// the checks made them in).
static void vetra_place_tests(const VetraTreeArrays* arrays, char* text, VetraParameterEnum* parameters,
                              const char** names, char* index_names) {
  for (size_t slot = 0; slot < arrays->slots; ++slot) {
    const VetraEntry r = arrays->records[slot];
    if (r == NULL)
      continue;
    VetraTest* test = &arrays->tests[slot];
    *test = r->test;
    test->name = strrchr(r->path, '/');
    if (vetra_listed(r)) {
      const size_t size = strlen(test->name) + 1;
      memcpy(text, test->name, size);
      test->name = text;
      text += size;
    }
    if (r->cases == NULL)
      continue;
    parameters[0].name = "case";
    parameters[0].values = vetra_case_names(r, &names, &index_names);
    test->parameters = parameters;
    parameters += 2;
  }
}

// ---------------------------------------------------------------------------
// The checks, told in the order of the tests' definitions: a path that
// names no test, then a data-driven test's cases of one name; then each
// path taken twice, by path.

typedef struct {
  size_t later, earlier;
} VetraTaken;

static const VetraEntry* vetra_sorting_entries;
static int vetra_taken_order(const void* a, const void* b) {
  const VetraTaken* x = static_cast<const VetraTaken*>(a);
  const VetraTaken* y = static_cast<const VetraTaken*>(b);
  const int by_path = strcmp(vetra_sorting_entries[x->later]->path, vetra_sorting_entries[y->later]->path);
  return by_path != 0 ? by_path : x->later < y->later ? -1 : x->later > y->later ? 1 : 0;
}

static bool vetra_check_taken(const VetraEntry* entries, VetraTaken* taken, size_t count) {
  if (count == 0)
    return true;  // and taken is null, which qsort may not take
  vetra_sorting_entries = entries;
  qsort(taken, count, sizeof *taken, vetra_taken_order);
  for (size_t t = 0; t < count; ++t) {
    const VetraRegistration* earlier = entries[taken[t].earlier];
    const VetraRegistration* later = entries[taken[t].later];
    char place[512];
    snprintf(place, sizeof place, "%s:%d", earlier->file != NULL ? vetra_base_name(earlier->file) : "?",
             earlier->line);
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(later->file), later->line,
                      "the test %s is registered twice: also at %s", later->path, place);
  }
  return count == 0;
}

// Of the entries whose path names no test, each record's later entries
// marked as the same record (the rest are found so by their path).
static int vetra_address_order(const void* a, const void* b) {
  const size_t i = *static_cast<const size_t*>(a), j = *static_cast<const size_t*>(b);
  const uintptr_t p = reinterpret_cast<uintptr_t>(vetra_sorting_entries[i]),
                  q = reinterpret_cast<uintptr_t>(vetra_sorting_entries[j]);
  return p != q ? (p < q ? -1 : 1) : i < j ? -1 : i > j ? 1 : 0;
}

static void vetra_mark_same_bad(const VetraEntry* entries, uint32_t* leaf, size_t count, size_t bad) {
  size_t* order = static_cast<size_t*>(vetra_array(bad, sizeof(size_t)));
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (leaf[i] == VETRA_BAD_PATH)
      order[n++] = i;
  vetra_sorting_entries = entries;
  qsort(order, n, sizeof *order, vetra_address_order);
  for (size_t k = 1; k < n; ++k)
    if (entries[order[k]] == entries[order[k - 1]])
      leaf[order[k]] = VETRA_SAME_RECORD;
  free(order);
}

// Whether entry i is the record of an earlier entry, where entry first
// took its path: the table keeps that one alone, so a record gathered twice
// whose path another took first is looked for among the entries of its
// place, which lie side by side.
static bool vetra_seen_before(const VetraEntry* entries, size_t first, size_t i) {
  if (entries[first] == entries[i])
    return true;
  for (size_t j = i; j-- > 0 && vetra_definition_order(entries[j], entries[i]) == 0;)
    if (entries[j] == entries[i])
      return true;
  return false;
}

// ---------------------------------------------------------------------------

extern "C" const VetraSuite* vetra__registered_suite_of(VetraRegistration* const* begin,
                                                        VetraRegistration* const* end) {
  static VetraSuite root;
  static bool built = false;
  if (built)
    return &root;
  const size_t count = vetra_gather(NULL, begin, end);
  if (count >= VETRA_ENTRY_LIMIT)
    vetra_registry_out_of_memory();
  VetraEntry* gathered = static_cast<VetraEntry*>(vetra_array(count, sizeof(VetraEntry)));
  vetra_gather(gathered, begin, end);
  VetraEntry* entries = vetra_definition_sort(gathered, count);

  // Each entry's suite, or what keeps it from making a test.
  uint32_t* leaf = static_cast<uint32_t*>(vetra_array(count, sizeof(uint32_t)));
  VetraFinder f;
  memset(&f, 0, sizeof f);
  f.entries = entries;
  // Room for the tests at the start; suites as many as tests grow it once.
  for (f.table.mask = 15; f.table.mask / 2 < count; f.table.mask = f.table.mask * 2 + 1)
    ;
  f.table.slots = static_cast<uint64_t*>(vetra_array(f.table.mask, sizeof(uint64_t)));
  f.nodes = static_cast<VetraNode*>(vetra_grow(NULL, 0, &f.node_capacity, sizeof(VetraNode)));
  memset(&f.nodes[0], 0, sizeof f.nodes[0]);
  f.node_count = 1;
  VetraTaken* taken = NULL;
  size_t taken_count = 0, taken_capacity = 0, bad = 0, pointers = 0, index_text = 0, data_driven = 0, copied = 0;
  for (size_t i = 0; i < count; ++i) {
    const VetraEntry r = entries[i];
    size_t bounds = 0;
    uint32_t hash = 0;
    const size_t length = vetra_scan(&f, r->path, &bounds, &hash);
    if (length == 0) {
      leaf[i] = VETRA_BAD_PATH;
      ++bad;
      continue;
    }
    size_t taken_by = i;
    const uint32_t node = vetra_find_suite(&f, r->path, bounds, hash, i, &taken_by);
    if (taken_by != i && vetra_seen_before(entries, taken_by, i)) {
      leaf[i] = VETRA_SAME_RECORD;
      continue;
    }
    if (taken_by != i) {
      taken = static_cast<VetraTaken*>(vetra_grow(taken, taken_count, &taken_capacity, sizeof(VetraTaken)));
      taken[taken_count].later = i;
      taken[taken_count++].earlier = taken_by;
      leaf[i] = VETRA_PATH_TAKEN;
    } else {
      leaf[i] = node;
      ++f.nodes[node].tests;
      if (vetra_listed(r))
        copied += length - (bounds > 0 ? f.bounds[bounds - 1].at : 0) + 1;
    }
    if (r->cases != NULL) {
      vetra_case_room(r, &pointers, &index_text);
      ++data_driven;
    }
  }
  free(f.table.slots);
  free(f.stack);
  free(f.bounds);
  if (bad > 0)
    vetra_mark_same_bad(entries, leaf, count, bad);

  // The data-driven tests' names and parameters, checked as they are made.
  const char** names = static_cast<const char**>(vetra_array_or_null(pointers, sizeof(const char*)));
  char* index_names = static_cast<char*>(vetra_array_or_null(index_text, 1));
  VetraParameterEnum* parameters =
      static_cast<VetraParameterEnum*>(vetra_array_or_null(2 * data_driven, sizeof *parameters));
  bool ok = true;
  const char** names_at = names;
  char* index_at = index_names;
  for (size_t i = 0; i < count; ++i) {
    if (leaf[i] == VETRA_BAD_PATH) {
      vetra_report_path(entries[i]);
      ok = false;
    } else if (leaf[i] != VETRA_SAME_RECORD && entries[i]->cases != NULL) {
      ok = vetra_check_values(entries[i]) && ok;
      ok = vetra_check_case_names(entries[i], vetra_case_names(entries[i], &names_at, &index_at)) && ok;
    }
  }
  ok = vetra_check_taken(entries, taken, taken_count) && ok;
  if (!ok)
    exit(EXIT_FAILURE);
  free(taken);

  VetraTreeArrays arrays;
  vetra_lay_out(f.nodes, f.node_count, copied, &arrays);
  vetra_fill_slots(f.nodes, entries, leaf, count, &arrays);
  free(leaf);
  free(entries);
  arrays.tests = static_cast<VetraTest*>(vetra_array_or_null(arrays.slots, sizeof(VetraTest)));
  char* text = arrays.text;
  root = vetra_place_suites(f.nodes, f.node_count, &arrays, &text);
  free(f.nodes);
  vetra_place_tests(&arrays, text, parameters, names, index_names);
  // Where what each test throws is reported: the exceptions keep the slots.
  vetra_test_sites_add(arrays.tests, arrays.records, arrays.slots);
  built = true;
  return &root;
}

// ---------------------------------------------------------------------------
// A configuration's element.

static const char* vetra_case_asked(const VetraParameter params[]) {
  const VetraParameter* p = params;
  while (p != NULL && p->name != NULL && strcmp(p->name, "case") != 0)
    ++p;
  return p != NULL && p->name != NULL ? p->value : NULL;
}

static const void* vetra_case_named(const char* asked, const VetraRegistration* registration) {
  for (size_t i = 0; asked != NULL && i < registration->case_count; ++i) {
    const char* element = static_cast<const char*>(registration->cases) + i * registration->case_size;
    const char* name = vetra_element_name(registration, i);
    char index[24];
    snprintf(index, sizeof index, "%zu", i);
    if (strcmp(name != NULL ? name : index, asked) == 0)
      return element;
  }
  return NULL;
}

extern "C" const void* vetra_case_of(const VetraParameter params[], const VetraRegistration* registration) {
  if (params == NULL || registration == NULL || registration->cases == NULL)
    return NULL;
  return vetra_case_named(vetra_case_asked(params), registration);
}

extern "C" const void* vetra__case_required(const VetraParameter params[], const VetraRegistration* registration) {
  const void* element = vetra_case_of(params, registration);
  if (element != NULL || registration == NULL)
    return element;
  // The cases, as the listing shows them; cut where the line would grow past its room.
  char cases[1024] = "";
  size_t used = 0;
  for (size_t i = 0; i < registration->case_count && used < sizeof cases; ++i) {
    const char* name = vetra_element_name(registration, i);
    const int n = name != NULL ? snprintf(cases + used, sizeof cases - used, "%s%s", i > 0 ? ", " : "", name)
                               : snprintf(cases + used, sizeof cases - used, "%s%zu", i > 0 ? ", " : "", i);
    used += n > 0 ? static_cast<size_t>(n) : 0;
  }
  const char* asked = vetra_case_asked(params);
  const char* path = registration->path != NULL ? registration->path : "";
  if (asked != NULL)
    vetra_log_line(VETRA_LOG_ERROR, "no case '%s' in %s (its cases: %s)", asked, path, cases);
  else
    vetra_log_line(VETRA_LOG_ERROR, "no case chosen in %s (its cases: %s)", path, cases);
  return NULL;
}

// ---------------------------------------------------------------------------
// The names the 0.4.1 header's macros called.
VETRA_FORMER_NAME(vetra_register_section, vetra__register_section)
VETRA_FORMER_NAME(vetra_unregister_section, vetra__unregister_section)
VETRA_FORMER_NAME(vetra_registered_suite_of, vetra__registered_suite_of)
VETRA_FORMER_NAME(vetra_case_required, vetra__case_required)
