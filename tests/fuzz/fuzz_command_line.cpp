// libFuzzer harness for the command line: the input, split at NUL bytes, is
// the argument vector (after the program name and --no-fork) of a small
// suite with custom arguments. Standard output goes to /dev/null; standard
// error is captured and must be empty or exactly one of the messages the
// option loop (or a custom argument) may print for these arguments, or what
// a run may print (the replay of passing TODO tests, the summary for a run
// in which no test ran). Anything else aborts, and so does a
// result other than EXIT_SUCCESS or EXIT_FAILURE.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vetra/vetra.h"

// Skipping every 16th call bounds the iterations of any configuration.
static VetraResult test_bounded(const VetraParameter*, void*) {
  static unsigned calls = 0;
  return ++calls % 16 == 0 ? VETRA_SKIP : VETRA_OK;
}

static const char* const sizes[] = {"1", "2", "3", nullptr};
static const char* const none[] = {nullptr};
static const VetraParameterEnum params[] = {{"any", nullptr}, {"size", sizes}, {"empty", none}, {"mode", sizes}, {}};
static const VetraTest tests[] = {
    {"plain", test_bounded, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"param", test_bounded, nullptr, nullptr, VETRA_TEST_OPTION_NONE, params},
    {"todo", test_bounded, nullptr, nullptr, VETRA_TEST_OPTION_TODO, nullptr},
    {"once", test_bounded, nullptr, nullptr, VETRA_TEST_OPTION_SINGLE_ITERATION, params},
    {},
};
static const VetraTest child_tests[] = {{"t", test_bounded, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr}, {}};
static const VetraSuite children[] = {{"kid/", child_tests, nullptr, 3, VETRA_SUITE_OPTION_NONE}, {}};
static const VetraSuite suite = {"s/", tests, children, 2, VETRA_SUITE_OPTION_NONE};

static bool parse_count(const VetraSuite*, void*, int* arg, int argc, const char* const[]) {
  if (*arg + 1 >= argc) {
    std::fputs("fuzz: --count needs a value\n", stderr);
    return false;
  }
  ++*arg;
  return true;
}
static bool parse_flag(const VetraSuite*, void*, int*, int, const char* const[]) { return true; }
static bool parse_refuse(const VetraSuite*, void*, int*, int, const char* const[]) {
  std::fputs("fuzz: refused\n", stderr);
  return false;
}
static void write_help(const VetraArgument* argument, void*) { std::printf(" --%s\n", argument->name); }
static const VetraArgument arguments[] = {
    {"count", parse_count, write_help}, {"flag", parse_flag, write_help}, {"refuse", parse_refuse, write_help}, {}};

static bool is_no_tests_run(const std::string& err) {
  const char head[] = "No tests run, ";
  const char tail[] = " (100%) skipped.\n";
  if (err.compare(0, sizeof head - 1, head) != 0 || err.size() < sizeof head + sizeof tail - 1)
    return false;
  size_t i = sizeof head - 1;
  while (i < err.size() && err[i] >= '0' && err[i] <= '9')
    ++i;
  return i > sizeof head - 1 && err.compare(i, std::string::npos, tail) == 0;
}

// A run replays one line for each passing TODO configuration.
static bool allowed(std::string err, const std::vector<std::string>& args) {
  const std::string todo = "Error: Test marked TODO, but was successful.\n";
  while (err.compare(0, todo.size(), todo) == 0)
    err.erase(0, todo.size());
  if (err.empty() || is_no_tests_run(err) || err == "fuzz: --count needs a value\n" || err == "fuzz: refused\n" ||
      err == "Error: failed to allocate memory\n")
    return true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (err == "Error: unknown argument ('" + a + "')\n" || err == "Error: " + a + " requires an argument\n" ||
        err == "Error: " + a + " requires two arguments\n")
      return true;
    if (i + 1 < args.size() && err == "Error: invalid value ('" + args[i + 1] + "') passed to " + a + "\n")
      return true;
  }
  return false;
}

static std::string read_all(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  std::vector<std::string> args;
  args.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  std::vector<const char*> argv = {"fuzz", "--no-fork"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);

  static const int devnull = open("/dev/null", O_WRONLY);
  static FILE* capture = tmpfile();
  if (ftruncate(fileno(capture), 0) != 0 || lseek(fileno(capture), 0, SEEK_SET) != 0)
    std::abort();
  fflush(stdout);
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(devnull, 1);
  dup2(fileno(capture), 2);
  const int result = vetra_suite_main_custom(&suite, nullptr, static_cast<int>(argv.size() - 1), argv.data(), arguments);
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);

  const std::string err = read_all(fileno(capture));
  if ((result != EXIT_SUCCESS && result != EXIT_FAILURE) || !allowed(err, args)) {
    std::fprintf(stderr, "unexpected result %d or standard error (%zu bytes):\n%s\n", result, err.size(), err.c_str());
    std::abort();
  }
  return 0;
}
