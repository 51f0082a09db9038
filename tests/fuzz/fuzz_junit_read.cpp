// libFuzzer harness for the JUnit reader: the input is a report, fed whole
// and again in two pieces cut where its first byte says. Both reads must
// agree (the tokenizer keeps its state between pieces), every name kept
// must lie within the caps and be found again, and no read may crash,
// hang or grow past the caps. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vetra/vetra_junit_read.h"

static bool read_in(const uint8_t* data, size_t size, size_t cut, VetraJunitCases* cases) {
  std::memset(cases, 0, sizeof *cases);
  VetraJunitParser* p = vetra_junit_parser_new(cases);
  if (p == nullptr)
    std::abort();
  const char* text = reinterpret_cast<const char*>(data);
  bool ok = vetra_junit_parser_feed(p, text, cut) && vetra_junit_parser_feed(p, text + cut, size - cut) &&
            vetra_junit_parser_end(p);
  if (!ok && vetra_junit_parser_why(p)[0] == '\0')
    std::abort();  // a refusal always says why
  vetra_junit_parser_free(p);
  return ok;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VetraJunitCases whole, pieces;
  const bool a = read_in(data, size, size, &whole);
  const bool b = read_in(data, size, size > 0 ? data[0] % (size + 1) : 0, &pieces);
  if (a != b || whole.count != pieces.count || whole.failed != pieces.failed)
    std::abort();
  if (whole.count > VETRA_JUNIT_CASES_MAX || whole.kept > VETRA_JUNIT_KEPT_MAX || whole.failed > whole.count)
    std::abort();
  for (size_t i = 0; i < whole.room; ++i) {
    const VetraJunitCase* c = &whole.slots[i];
    if (c->name == nullptr)
      continue;
    const VetraJunitCase* found = vetra_junit_find(&pieces, c->name, c->length);
    if (c->length > VETRA_JUNIT_NAME_MAX || found == nullptr || found->failed != c->failed ||
        found->time_sum != c->time_sum || found->timed != c->timed)
      std::abort();
  }
  vetra_junit_cases_free(&whole);
  vetra_junit_cases_free(&pieces);
  return 0;
}
