// Stand-in for libFuzzer when the compiler has none: feeds the target each seed file of a
// corpus folder, then a deterministic series of random inputs and mutations of the seeds and of
// earlier inputs. Arguments: the number of inputs (default 3000), then the corpus folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> ReadSeeds(const char* folder) {
  std::vector<std::vector<uint8_t>> seeds;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::atol(argv[1]) : 3000;
  const std::vector<std::vector<uint8_t>> seeds = argc > 2 ? ReadSeeds(argv[2]) : std::vector<std::vector<uint8_t>>();
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(1);
  std::vector<uint8_t> last;
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> in;
    const unsigned pick = rng() % 4;
    if (pick == 0 && !seeds.empty()) in = seeds[rng() % seeds.size()];
    if (pick == 1 && !last.empty()) in = last;
    if (!in.empty()) {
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
