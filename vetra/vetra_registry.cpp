// vetra: tests that register themselves. The program's registrations lie in
// its section vetra_registry (and in a list, for those made by a call); the
// first request for the suite sorts them (by file, then by line: definition
// order within a file, files by name, whatever the link order) and builds a
// suite tree from the paths, which lives as long as the program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_base.h"

// Constant-initialised, so a call from a constructor of any file may come
// before this file's own constructors would have run.
static VetraRegistration* vetra_registrations = NULL;

extern "C" void vetra_register(VetraRegistration* registration) {
  registration->next = vetra_registrations;
  vetra_registrations = registration;
}

// ---------------------------------------------------------------------------
// The tree while it is built: a suite's own tests and child suites, in the
// order their first test was registered.
typedef struct VetraNode_ {
  char* prefix;
  VetraTest* tests;
  size_t test_count;
  struct VetraNode_** children;
  size_t child_count;
} VetraNode;

static VETRA_NORETURN void vetra_registry_out_of_memory(void) {
  vetra_log_line(VETRA_LOG_ERROR, "unable to build the suites of the registered tests: out of memory");
  exit(EXIT_FAILURE);
}

static void* vetra_grow(void* block, size_t count, size_t size) {
  void* grown = realloc(block, (count + 1) * size);
  if (grown == NULL)
    vetra_registry_out_of_memory();
  return grown;
}

static char* vetra_copy_span(const char* text, size_t size) {
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == NULL)
    vetra_registry_out_of_memory();
  memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

static VetraNode* vetra_node_new(char* prefix) {
  VetraNode* node = static_cast<VetraNode*>(calloc(1, sizeof(VetraNode)));
  if (node == NULL)
    vetra_registry_out_of_memory();
  node->prefix = prefix;
  return node;
}

static VetraNode* vetra_child(VetraNode* node, const char* prefix, size_t size) {
  for (size_t i = 0; i < node->child_count; ++i)
    if (strlen(node->children[i]->prefix) == size && strncmp(node->children[i]->prefix, prefix, size) == 0)
      return node->children[i];
  node->children = static_cast<VetraNode**>(vetra_grow(node->children, node->child_count, sizeof(VetraNode*)));
  return node->children[node->child_count++] = vetra_node_new(vetra_copy_span(prefix, size));
}

// Where the path's next segment ends: at the next '/' after its first byte.
static size_t vetra_segment(const char* path) {
  size_t at = 1;
  while (path[at] != '\0' && path[at] != '/')
    ++at;
  return path[0] == '\0' ? 0 : at;
}

// A data-driven test's one parameter, "case", named by the elements' fields;
// an element whose name is null is named by its index.
static const VetraParameterEnum* vetra_cases_parameter(const VetraRegistration* r) {
  const char** values = static_cast<const char**>(calloc(r->case_count + 1, sizeof(const char*)));
  VetraParameterEnum* parameter = static_cast<VetraParameterEnum*>(calloc(2, sizeof(VetraParameterEnum)));
  if (values == NULL || parameter == NULL)
    vetra_registry_out_of_memory();
  for (size_t i = 0; i < r->case_count; ++i) {
    const char* element = static_cast<const char*>(r->cases) + i * r->case_size;
    memcpy(&values[i], element + r->name_offset, sizeof(const char*));
    if (values[i] == NULL && (values[i] = vetra_format("%zu", i)) == NULL)
      vetra_registry_out_of_memory();
  }
  parameter[0].name = "case";
  parameter[0].values = values;
  return parameter;
}

static void vetra_node_add(VetraNode* root, const VetraRegistration* r) {
  VetraNode* node = root;
  const char* path = r->path != NULL ? r->path : "";
  for (size_t size = vetra_segment(path); path[size] != '\0'; size = vetra_segment(path)) {
    node = vetra_child(node, path, size);
    path += size;
  }
  node->tests = static_cast<VetraTest*>(vetra_grow(node->tests, node->test_count, sizeof(VetraTest)));
  VetraTest* test = &node->tests[node->test_count++];
  *test = r->test;
  test->name = vetra_copy_span(path, strlen(path));
  if (r->cases != NULL)
    test->parameters = vetra_cases_parameter(r);
}

// The node as a suite: arrays that end with a zeroed entry, as tables do.
static void vetra_node_build(const VetraNode* node, VetraSuite* suite) {
  memset(suite, 0, sizeof *suite);
  suite->prefix = node->prefix;
  if (node->test_count > 0) {
    VetraTest* tests = static_cast<VetraTest*>(vetra_grow(node->tests, node->test_count, sizeof(VetraTest)));
    memset(&tests[node->test_count], 0, sizeof(VetraTest));
    suite->tests = tests;
  }
  if (node->child_count > 0) {
    VetraSuite* suites = static_cast<VetraSuite*>(calloc(node->child_count + 1, sizeof(VetraSuite)));
    if (suites == NULL)
      vetra_registry_out_of_memory();
    for (size_t i = 0; i < node->child_count; ++i) {
      vetra_node_build(node->children[i], &suites[i]);
      free(node->children[i]);  // its prefix and tests now belong to the suite
    }
    suite->suites = suites;
  }
  free(node->children);
}

static int vetra_registration_order(const void* a, const void* b) {
  const VetraRegistration* x = *static_cast<const VetraRegistration* const*>(a);
  const VetraRegistration* y = *static_cast<const VetraRegistration* const*>(b);
  const int by_file = strcmp(x->file != NULL ? x->file : "", y->file != NULL ? y->file : "");
  if (by_file != 0)
    return by_file;
  return x->line < y->line ? -1 : x->line > y->line ? 1 : 0;
}

extern "C" const VetraSuite* vetra_registered_suite_of(VetraRegistration* const* begin,
                                                       VetraRegistration* const* end) {
  static VetraSuite root;
  static bool built = false;
  if (built)
    return &root;
  size_t count = begin != NULL && end > begin ? static_cast<size_t>(end - begin) : 0;
  for (const VetraRegistration* r = vetra_registrations; r != NULL; r = r->next)
    ++count;
  const VetraRegistration** sorted =
      static_cast<const VetraRegistration**>(calloc(count + 1, sizeof(const VetraRegistration*)));
  if (sorted == NULL)
    vetra_registry_out_of_memory();
  count = 0;
  for (VetraRegistration* const* entry = begin; begin != NULL && entry < end; ++entry)
    if (*entry != NULL)
      sorted[count++] = *entry;
  for (const VetraRegistration* r = vetra_registrations; r != NULL; r = r->next)
    sorted[count++] = r;
  qsort(sorted, count, sizeof *sorted, vetra_registration_order);
  VetraNode* tree = vetra_node_new(vetra_copy_span("", 0));
  for (size_t i = 0; i < count; ++i)
    vetra_node_add(tree, sorted[i]);
  free(sorted);
  vetra_node_build(tree, &root);
  free(tree);
  root.iterations = 1;
  built = true;
  return &root;
}

extern "C" const void* vetra_case_of(const VetraParameter params[], const VetraRegistration* registration) {
  if (params == NULL || registration == NULL || registration->cases == NULL)
    return NULL;
  const VetraParameter* p = params;
  while (p->name != NULL && strcmp(p->name, "case") != 0)
    ++p;
  if (p->name == NULL || p->value == NULL)
    return NULL;
  for (size_t i = 0; i < registration->case_count; ++i) {
    const char* element = static_cast<const char*>(registration->cases) + i * registration->case_size;
    const char* name = NULL;
    memcpy(&name, element + registration->name_offset, sizeof name);
    char index[24];
    snprintf(index, sizeof index, "%zu", i);
    if (strcmp(name != NULL ? name : index, p->value) == 0)
      return element;
  }
  return NULL;
}
