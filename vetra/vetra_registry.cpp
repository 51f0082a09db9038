// vetra: tests that register themselves. The registrations lie in the
// section vetra_registry of each program and shared object that holds some
// (handed over as each is loaded), and in a list, for those made by a
// call. The first request for the suite checks them (a path that names no
// test, a path taken twice and two cases of one name refuse the program),
// sorts them (by file, then by line: definition order within a file, files
// by name, whatever the link order) and builds a suite tree from the paths,
// which lives as long as the program. The tree comes from the registrations
// sorted by path, once, so that no suite is ever searched for.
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

// Room for one more element of an array that doubles as it grows.
static void* vetra_grow(void* block, size_t count, size_t* capacity, size_t size) {
  if (count < *capacity)
    return block;
  *capacity = *capacity == 0 ? 4 : *capacity * 2;
  return vetra_checked(realloc(block, *capacity * size));
}

static char* vetra_copy_span(const char* text, size_t size) {
  char* copy = static_cast<char*>(vetra_checked(malloc(size + 1)));
  memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

// ---------------------------------------------------------------------------
// The registrations, each once, in definition order (its rank), with the
// names of a data-driven test's cases.
typedef struct {
  const VetraRegistration* r;
  size_t rank;
  const char** case_names;
} VetraEntry;

// A registration and where it was gathered: sections first, then the list
// in the order of the calls.
typedef struct {
  const VetraRegistration* r;
  size_t gathered;
} VetraGathered;

// The same record twice (in a section and registered by a call) lies side
// by side, its first gathering first.
static int vetra_record_order(const void* a, const void* b) {
  const VetraGathered* x = static_cast<const VetraGathered*>(a);
  const VetraGathered* y = static_cast<const VetraGathered*>(b);
  const uintptr_t p = reinterpret_cast<uintptr_t>(x->r), q = reinterpret_cast<uintptr_t>(y->r);
  if (p != q)
    return p < q ? -1 : 1;
  return x->gathered < y->gathered ? -1 : x->gathered > y->gathered ? 1 : 0;
}

static int vetra_definition_order(const void* a, const void* b) {
  const VetraGathered* x = static_cast<const VetraGathered*>(a);
  const VetraGathered* y = static_cast<const VetraGathered*>(b);
  const int by_file = strcmp(x->r->file != NULL ? x->r->file : "", y->r->file != NULL ? y->r->file : "");
  if (by_file != 0)
    return by_file;
  if (x->r->line != y->r->line)
    return x->r->line < y->r->line ? -1 : 1;
  return x->gathered < y->gathered ? -1 : x->gathered > y->gathered ? 1 : 0;
}

static bool vetra_section_handed(VetraRegistration* const* begin) {
  for (const VetraDetailRegistrySection* s = vetra_sections; s != NULL; s = s->next)
    if (s->begin == begin)
      return true;
  return false;
}

static size_t vetra_add(VetraGathered* into, size_t count, const VetraRegistration* r) {
  if (into != NULL) {
    into[count].r = r;
    into[count].gathered = count;
  }
  return count + 1;
}

static size_t vetra_add_span(VetraGathered* into, size_t count, VetraRegistration* const* begin,
                             VetraRegistration* const* end) {
  for (VetraRegistration* const* entry = begin; begin != NULL && entry < end; ++entry)
    if (*entry != NULL)
      count = vetra_add(into, count, *entry);
  return count;
}

// Every registration of the given span, of the sections and of the list.
static size_t vetra_gather(VetraGathered* into, VetraRegistration* const* begin, VetraRegistration* const* end) {
  size_t count = 0;
  for (const VetraDetailRegistrySection* s = vetra_sections; s != NULL; s = s->next)
    count = vetra_add_span(into, count, s->begin, s->end);
  if (!vetra_section_handed(begin))
    count = vetra_add_span(into, count, begin, end);
  for (const VetraRegistration* r = vetra_registrations; r != NULL; r = r->next)
    count = vetra_add(into, count, r);
  return count;
}

// Each record once, where it was first gathered, then in definition order.
static VetraEntry* vetra_entries(VetraRegistration* const* begin, VetraRegistration* const* end, size_t* count) {
  const size_t total = vetra_gather(NULL, begin, end);
  VetraGathered* sorted = static_cast<VetraGathered*>(vetra_checked(calloc(total + 1, sizeof(VetraGathered))));
  vetra_gather(sorted, begin, end);
  qsort(sorted, total, sizeof *sorted, vetra_record_order);
  size_t kept = 0;
  for (size_t i = 0; i < total; ++i)
    if (kept == 0 || sorted[kept - 1].r != sorted[i].r)
      sorted[kept++] = sorted[i];
  qsort(sorted, kept, sizeof *sorted, vetra_definition_order);
  VetraEntry* entries = static_cast<VetraEntry*>(vetra_checked(calloc(kept + 1, sizeof(VetraEntry))));
  for (size_t i = 0; i < kept; ++i) {
    entries[i].r = sorted[i].r;
    entries[i].rank = i;
  }
  free(sorted);
  *count = kept;
  return entries;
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

static bool vetra_check_path(const VetraRegistration* r) {
  const char* fault = vetra_path_fault(r->path);
  if (fault == NULL)
    return true;
  fflush(stdout);
  if (r->path == NULL || r->path[0] == '\0')
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line, "the path of a registered test %s", fault);
  else
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(r->file), r->line, "the path '%s' of a registered test %s",
                      r->path, fault);
  return false;
}

// A data-driven test's case names: the elements' name fields, or the index
// for an element whose name is null.
static const char** vetra_case_names(const VetraRegistration* r) {
  const char** names = static_cast<const char**>(vetra_checked(calloc(r->case_count + 1, sizeof(const char*))));
  for (size_t i = 0; i < r->case_count; ++i) {
    const char* element = static_cast<const char*>(r->cases) + i * r->case_size;
    memcpy(&names[i], element + r->name_offset, sizeof(const char*));
    if (names[i] == NULL)
      names[i] = static_cast<const char*>(vetra_checked(vetra_format("%zu", i)));
  }
  return names;
}

// The cases by name, and within one name by index.
static const char** vetra_sorting_names;
static int vetra_name_order(const void* a, const void* b) {
  const size_t i = *static_cast<const size_t*>(a), j = *static_cast<const size_t*>(b);
  const int by_name = strcmp(vetra_sorting_names[i], vetra_sorting_names[j]);
  return by_name != 0 ? by_name : i < j ? -1 : i > j ? 1 : 0;
}

// Each case whose name an earlier case has, told with both indexes.
static bool vetra_check_case_names(const VetraEntry* e) {
  const size_t n = e->r->case_count;
  size_t* order = static_cast<size_t*>(vetra_checked(calloc(n + 1, sizeof(size_t))));
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  vetra_sorting_names = e->case_names;
  qsort(order, n, sizeof *order, vetra_name_order);
  bool ok = true;
  for (size_t i = 1, first = 0; i < n; ++i) {
    if (strcmp(e->case_names[order[i]], e->case_names[order[first]]) != 0) {
      first = i;
      continue;
    }
    char indexes[64];
    snprintf(indexes, sizeof indexes, "%zu and %zu", order[first], order[i]);
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(e->r->file), e->r->line,
                      "the test %s has two cases named '%s': elements %s", e->r->path, e->case_names[order[i]],
                      indexes);
    ok = false;
  }
  free(order);
  return ok;
}

static bool vetra_check_entry(VetraEntry* e) {
  if (!vetra_check_path(e->r))
    return false;
  if (e->r->cases == NULL)
    return true;
  e->case_names = vetra_case_names(e->r);
  return vetra_check_case_names(e);
}

// The entries by path, and within one path in definition order.
static int vetra_path_order(const void* a, const void* b) {
  const VetraEntry* x = *static_cast<const VetraEntry* const*>(a);
  const VetraEntry* y = *static_cast<const VetraEntry* const*>(b);
  const int by_path = strcmp(x->r->path, y->r->path);
  return by_path != 0 ? by_path : x->rank < y->rank ? -1 : x->rank > y->rank ? 1 : 0;
}

// Each registration whose path an earlier one took, told with both places.
static bool vetra_check_paths(VetraEntry* const* by_path, size_t count) {
  bool ok = true;
  for (size_t i = 1, first = 0; i < count; ++i) {
    if (strcmp(by_path[i]->r->path, by_path[first]->r->path) != 0) {
      first = i;
      continue;
    }
    const VetraRegistration* earlier = by_path[first]->r;
    char place[512];
    snprintf(place, sizeof place, "%s:%d", earlier->file != NULL ? vetra_base_name(earlier->file) : "?",
             earlier->line);
    const VetraRegistration* later = by_path[i]->r;
    fflush(stdout);
    vetra_log_located(VETRA_LOG_ERROR, vetra_base_name(later->file), later->line,
                      "the test %s is registered twice: also at %s", later->path, place);
    ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The tree while it is built: a suite's own tests and child suites, each
// with its rank, so that both can be put in the order their first test was
// registered.
typedef struct {
  VetraTest test;
  size_t rank;
  const VetraRegistration* registration;
} VetraRankedTest;

typedef struct VetraNode_ {
  char* prefix;
  size_t rank;  // the least rank in the suite
  VetraRankedTest* tests;
  size_t test_count, test_capacity;
  struct VetraNode_** children;
  size_t child_count, child_capacity;
} VetraNode;

static VetraNode* vetra_node_new(char* prefix, size_t rank) {
  VetraNode* node = static_cast<VetraNode*>(vetra_checked(calloc(1, sizeof(VetraNode))));
  node->prefix = prefix;
  node->rank = rank;
  return node;
}

static VetraNode* vetra_node_child(VetraNode* node, const char* prefix, size_t size, size_t rank) {
  node->children = static_cast<VetraNode**>(
      vetra_grow(node->children, node->child_count, &node->child_capacity, sizeof(VetraNode*)));
  return node->children[node->child_count++] = vetra_node_new(vetra_copy_span(prefix, size), rank);
}

// A data-driven test's one parameter, "case", named by its cases.
static const VetraParameterEnum* vetra_cases_parameter(const char** names) {
  VetraParameterEnum* parameter =
      static_cast<VetraParameterEnum*>(vetra_checked(calloc(2, sizeof(VetraParameterEnum))));
  parameter[0].name = "case";
  parameter[0].values = names;
  return parameter;
}

static void vetra_node_add_test(VetraNode* node, const VetraEntry* e, const char* name) {
  node->tests = static_cast<VetraRankedTest*>(
      vetra_grow(node->tests, node->test_count, &node->test_capacity, sizeof(VetraRankedTest)));
  VetraRankedTest* ranked = &node->tests[node->test_count++];
  ranked->rank = e->rank;
  ranked->registration = e->r;
  ranked->test = e->r->test;
  ranked->test.name = vetra_copy_span(name, strlen(name));
  if (e->r->cases != NULL)
    ranked->test.parameters = vetra_cases_parameter(e->case_names);
}

// The tree of the entries sorted by path. The entries under one suite lie
// side by side in that order, so the suites of the path before are a stack:
// those the next path shares stay, the others are done with.
static VetraNode* vetra_tree(VetraEntry* const* by_path, size_t count) {
  VetraNode* root = vetra_node_new(vetra_copy_span("", 0), 0);
  size_t depth = 1, capacity = 0;  // stack[0] is the root, stack[d] the suite of segment d
  VetraNode** stack = static_cast<VetraNode**>(vetra_grow(NULL, 0, &capacity, sizeof(VetraNode*)));
  stack[0] = root;
  for (size_t i = 0; i < count; ++i) {
    const VetraEntry* e = by_path[i];
    const char* path = e->r->path;
    size_t d = 1;
    for (const char* next = strchr(path + 1, '/'); next != NULL; next = strchr(path + 1, '/'), ++d) {
      const size_t size = static_cast<size_t>(next - path);
      if (d < depth && (strncmp(stack[d]->prefix, path, size) != 0 || stack[d]->prefix[size] != '\0'))
        depth = d;
      if (d == depth) {
        stack = static_cast<VetraNode**>(vetra_grow(stack, depth, &capacity, sizeof(VetraNode*)));
        stack[depth++] = vetra_node_child(stack[d - 1], path, size, e->rank);
      }
      path = next;
    }
    depth = d;
    for (size_t k = 0; k < depth; ++k)
      if (e->rank < stack[k]->rank)
        stack[k]->rank = e->rank;
    vetra_node_add_test(stack[depth - 1], e, path);
  }
  free(stack);
  return root;
}

static int vetra_node_order(const void* a, const void* b) {
  const VetraNode* x = *static_cast<const VetraNode* const*>(a);
  const VetraNode* y = *static_cast<const VetraNode* const*>(b);
  return x->rank < y->rank ? -1 : x->rank > y->rank ? 1 : 0;
}

static int vetra_test_order(const void* a, const void* b) {
  const size_t x = static_cast<const VetraRankedTest*>(a)->rank, y = static_cast<const VetraRankedTest*>(b)->rank;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The node as a suite: arrays that end with a zeroed entry, as tables do.
static void vetra_node_build(VetraNode* node, VetraSuite* suite) {
  memset(suite, 0, sizeof *suite);
  suite->prefix = node->prefix;
  if (node->test_count > 0) {
    qsort(node->tests, node->test_count, sizeof *node->tests, vetra_test_order);
    VetraTest* tests = static_cast<VetraTest*>(vetra_checked(calloc(node->test_count + 1, sizeof(VetraTest))));
    for (size_t i = 0; i < node->test_count; ++i) {
      tests[i] = node->tests[i].test;
      // Where what the test throws is reported.
      vetra_test_site_add(&tests[i], node->tests[i].registration->file, node->tests[i].registration->line);
    }
    suite->tests = tests;
  }
  free(node->tests);
  if (node->child_count > 0) {
    qsort(node->children, node->child_count, sizeof *node->children, vetra_node_order);
    VetraSuite* suites = static_cast<VetraSuite*>(vetra_checked(calloc(node->child_count + 1, sizeof(VetraSuite))));
    for (size_t i = 0; i < node->child_count; ++i) {
      vetra_node_build(node->children[i], &suites[i]);
      free(node->children[i]);  // its prefix and tests now belong to the suite
    }
    suite->suites = suites;
  }
  free(node->children);
}

extern "C" const VetraSuite* vetra__registered_suite_of(VetraRegistration* const* begin,
                                                        VetraRegistration* const* end) {
  static VetraSuite root;
  static bool built = false;
  if (built)
    return &root;
  size_t count = 0;
  VetraEntry* entries = vetra_entries(begin, end, &count);
  VetraEntry** by_path = static_cast<VetraEntry**>(vetra_checked(calloc(count + 1, sizeof(VetraEntry*))));
  bool ok = true;
  size_t valid = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool path_ok = vetra_path_fault(entries[i].r->path) == NULL;
    ok = vetra_check_entry(&entries[i]) && ok;
    if (path_ok)
      by_path[valid++] = &entries[i];
  }
  qsort(by_path, valid, sizeof *by_path, vetra_path_order);
  ok = vetra_check_paths(by_path, valid) && ok;
  if (!ok)
    exit(EXIT_FAILURE);
  VetraNode* tree = vetra_tree(by_path, valid);
  free(by_path);
  free(entries);
  vetra_node_build(tree, &root);
  free(tree);
  root.iterations = 1;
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
    const char* name = NULL;
    memcpy(&name, element + registration->name_offset, sizeof name);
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
    const char* element_at = static_cast<const char*>(registration->cases) + i * registration->case_size;
    const char* name = NULL;
    memcpy(&name, element_at + registration->name_offset, sizeof name);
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
