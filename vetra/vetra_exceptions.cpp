// vetra: exceptions, which the framework never throws nor catches. The
// header's C++ part, compiled in the test's own translation unit, catches
// them: it registers an invoker that calls a test, a setup or a tear-down
// inside try/catch, and its exception checks catch around their statement.
// Both hand over what they caught (its type, what()) as plain text; this
// file writes the failure lines.
#include "vetra/vetra_exceptions.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_checks.h"

// ---------------------------------------------------------------------------
// The invokers registered, newest first: each program or shared object of
// C++ tests registers one as it is loaded and takes it back as it is
// unloaded. Any of them calls any test.
static pthread_mutex_t vetra_invokers_lock = PTHREAD_MUTEX_INITIALIZER;
static VetraDetailInvoker* vetra_invokers = NULL;

extern "C" void vetra__invoker_add(VetraDetailInvoker* invoker) {
  pthread_mutex_lock(&vetra_invokers_lock);
  invoker->next = vetra_invokers;
  __atomic_store_n(&vetra_invokers, invoker, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&vetra_invokers_lock);
}

extern "C" void vetra__invoker_remove(VetraDetailInvoker* invoker) {
  pthread_mutex_lock(&vetra_invokers_lock);
  for (VetraDetailInvoker** at = &vetra_invokers; *at != NULL; at = &(*at)->next) {
    if (*at == invoker) {
      __atomic_store_n(at, invoker->next, __ATOMIC_RELEASE);
      break;
    }
  }
  pthread_mutex_unlock(&vetra_invokers_lock);
}

static const VetraDetailInvoker* vetra_invoker(void) { return __atomic_load_n(&vetra_invokers, __ATOMIC_ACQUIRE); }

// ---------------------------------------------------------------------------
// Registered tests' sites.
typedef struct {
  const VetraTest* test;
  const char* file;
  int line;
} VetraTestSite;

// The registry's array of tests, whose sites its registrations give: one
// slot's site at a time is made, on this thread, when it is asked for.
static struct {
  const VetraTest* tests;
  const VetraRegistration* const* registrations;
  size_t count;
} vetra_site_array = {NULL, NULL, 0};
static thread_local VetraTestSite vetra_array_site;

void vetra_test_sites_add(const VetraTest* tests, const VetraRegistration* const* registrations, size_t count) {
  vetra_site_array.tests = tests;
  vetra_site_array.registrations = registrations;
  vetra_site_array.count = count;
}

static const VetraTestSite* vetra_array_site_of(const VetraTest* test) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(test), first = reinterpret_cast<uintptr_t>(vetra_site_array.tests);
  if (vetra_site_array.count == 0 || at < first || (at - first) / sizeof(VetraTest) >= vetra_site_array.count)
    return NULL;
  const VetraRegistration* r = vetra_site_array.registrations[(at - first) / sizeof(VetraTest)];
  if (r == NULL || r->file == NULL)
    return NULL;
  const char* slash = strrchr(r->file, '/');
  vetra_array_site = {test, slash != NULL ? slash + 1 : r->file, r->line};
  return &vetra_array_site;
}

// ---------------------------------------------------------------------------
// The call under way on this thread: which test's part, and whether an
// exception left it.
static thread_local struct {
  const VetraTest* test;
  bool threw;
} vetra_calling;

// "T: what", "T", or the unknown type's words, into buf.
static void vetra_thrown_text(char* buf, size_t size, const char* type, const char* what, bool quoted) {
  const char* const name = type != NULL ? type : "an exception of unknown type";
  if (what == NULL)
    snprintf(buf, size, "%s", name);
  else
    snprintf(buf, size, quoted ? "%s: '%s'" : "%s: %s", name, what);
}

extern "C" void vetra__invoked_threw(const char* type, const char* what) {
  vetra_calling.threw = true;
  const VetraTestSite* site = vetra_calling.test != NULL ? vetra_array_site_of(vetra_calling.test) : NULL;
  char thrown[2048];
  vetra_thrown_text(thrown, sizeof thrown, type, what, false);
  char message[2100];
  snprintf(message, sizeof message, "test threw %s", thrown);
  vetra__expect_failed_message(site != NULL ? site->file : NULL, site != NULL ? site->line : 0, message);
}

// One call through the invoker, with test as the call under way; a test
// that threw has failed, a setup that threw made no fixture.
static void vetra_invoke(const VetraDetailInvoker* invoker, const VetraTest* test, VetraDetailCall* call) {
  const VetraTest* const outer = vetra_calling.test;
  vetra_calling.test = test;
  invoker->invoke(call);
  vetra_calling.test = outer;
}

VetraResult vetra_call_test(const VetraTest* test, const VetraParameter* params, void* data) {
  const VetraDetailInvoker* invoker = vetra_invoker();
  if (invoker == NULL)
    return test->test(params, data);
  VetraDetailCall call = {test->test, NULL, NULL, params, data, VETRA_FAIL, NULL};
  vetra_invoke(invoker, test, &call);
  return call.result;
}

void* vetra_call_setup(const VetraTest* test, const VetraParameter* params, void* user_data, bool* threw) {
  *threw = false;
  const VetraDetailInvoker* invoker = vetra_invoker();
  if (invoker == NULL)
    return test->setup(params, user_data);
  VetraDetailCall call = {NULL, test->setup, NULL, params, user_data, VETRA_OK, NULL};
  vetra_calling.threw = false;
  vetra_invoke(invoker, test, &call);
  *threw = vetra_calling.threw;
  return *threw ? NULL : call.fixture;
}

void vetra_call_tear_down(const VetraTest* test, void* fixture) {
  const VetraDetailInvoker* invoker = vetra_invoker();
  if (invoker == NULL) {
    test->tear_down(fixture);
    return;
  }
  VetraDetailCall call = {NULL, NULL, test->tear_down, NULL, fixture, VETRA_OK, NULL};
  vetra_invoke(invoker, test, &call);
}

// ---------------------------------------------------------------------------
// The exception checks. What the statement threw, as the header's catch
// handed it over (copied: the exception is gone once the handler ends).
static thread_local struct {
  char type[512];
  bool type_known;
  char what[1024];
  bool has_what;
} vetra_caught;

extern "C" void vetra__caught(const char* type, const char* what) {
  vetra_caught.type_known = type != NULL;
  snprintf(vetra_caught.type, sizeof vetra_caught.type, "%s", type != NULL ? type : "");
  vetra_caught.has_what = what != NULL;
  snprintf(vetra_caught.what, sizeof vetra_caught.what, "%s", what != NULL ? what : "");
}

// A check's text as written up to its first comma outside brackets and
// literals: the statement or the type without the message that follows.
static int vetra_text_length(const char* text) {
  char* operand = vetra_first_operand(text);
  const int length = operand != NULL ? static_cast<int>(strlen(operand)) : static_cast<int>(strlen(text));
  free(operand);
  return length;
}

extern "C" void vetra__check_thrown(bool fatal, const char* file, int line, const char* statement,
                                    const char* expected, bool threw) {
  char thrown[2048] = "nothing";
  if (threw)
    vetra_thrown_text(thrown, sizeof thrown, vetra_caught.type_known ? vetra_caught.type : NULL,
                      vetra_caught.has_what ? vetra_caught.what : NULL, true);
  char message[4096];
  snprintf(message, sizeof message, "`%.*s` threw %s, expected %.*s", vetra_text_length(statement), statement, thrown,
           vetra_text_length(expected), expected);
  if (fatal)
    vetra__check_failed_message(file, line, message);
  vetra__expect_failed_message(file, line, message);
}
