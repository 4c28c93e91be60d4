// Stand-in for libFuzzer when the compiler has none: feeds the target a deterministic series
// of random and mutated inputs. Argument: the number of inputs (default 3000).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::atol(argv[1]) : 3000;
  std::mt19937 rng(1);
  std::vector<uint8_t> last;
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> in;
    if (!last.empty() && (rng() & 1)) {
      in = last;
      for (int m = 0, n = 1 + int(rng() % 8); m < n; ++m) in[rng() % in.size()] = uint8_t(rng());
      if (rng() % 4 == 0) in.resize(rng() % (in.size() + 1));
    } else {
      size_t n = (rng() % 4 == 0) ? rng() % 70000 : rng() % 512;
      in.resize(n);
      for (auto& b : in) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
    last = std::move(in);
  }
  return 0;
}
