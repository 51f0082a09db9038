// vetra_rand_uint32 and vetra_rand_memory from 8 threads at once: the values
// drawn across all threads are exactly those of one single-threaded sequence
// of the same length from the same seed (each state handed out once), and
// the words of one fill are consecutive in it. Built under ThreadSanitizer
// too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vetra/vetra.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 5000;

// One draw, or the words of one fill, in the order they were written.
using Group = std::vector<uint32_t>;

void draw(std::vector<Group>* groups) {
  for (int i = 0; i < kRounds; ++i) {
    groups->push_back({vetra_rand_uint32()});
    uint8_t bytes[12];
    const size_t size = i % 2 == 0 ? 8 : 12;
    vetra_rand_memory(size, bytes);
    Group fill(size / 4);
    std::memcpy(fill.data(), bytes, size);
    groups->push_back(fill);
  }
}

}  // namespace

int main() {
  vetra_rand_seed(7);
  std::vector<Group> drawn[kThreads];
  std::vector<std::thread> threads;
  for (auto& groups : drawn)
    threads.emplace_back(draw, &groups);
  for (auto& t : threads)
    t.join();

  size_t total = 0;
  for (const auto& groups : drawn)
    for (const Group& g : groups)
      total += g.size();

  // The outputs of consecutive states are all distinct, so each value names
  // its position in the single-threaded sequence.
  vetra_rand_seed(7);
  std::unordered_map<uint32_t, size_t> position;
  for (size_t i = 0; i < total; ++i)
    position.emplace(vetra_rand_uint32(), i);

  std::vector<bool> seen(total, false);
  size_t problems = 0;
  for (const auto& groups : drawn) {
    for (const Group& g : groups) {
      for (size_t w = 0; w < g.size(); ++w) {
        const auto found = position.find(g[w]);
        const bool ok = found != position.end() && !seen[found->second] &&
                        (w == 0 || found->second == position[g[w - 1]] + 1);
        if (!ok) {
          ++problems;
          continue;
        }
        seen[found->second] = true;
      }
    }
  }
  if (problems != 0 || position.size() != total) {
    std::printf("FAIL: %zu of %zu values were not a fresh, contiguous part of the sequence\n", problems, total);
    return 1;
  }
  std::printf("ok: %d threads drew %zu values, each state once, every fill contiguous\n", kThreads, total);
  return 0;
}
