// Copying a string or a byte buffer costs one interlocked increment whatever
// its size; writing and reading an archive of mixed records.
#include <benchmark/benchmark.h>

#include <string>

#include "Archive.h"
#include "BaseString.h"
#include "Binary.h"

namespace {

void BM_CopyString(benchmark::State& state) {
  std::string text(size_t(state.range(0)), 'x');
  BaseString s(text.c_str());
  for (auto _ : state) {
    BaseString copy(s);
    benchmark::DoNotOptimize(copy.GetBegin());
  }
}
BENCHMARK(BM_CopyString)->Arg(10)->Arg(10 * 1024);

void BM_CopyBinary(benchmark::State& state) {
  std::string bytes(size_t(state.range(0)), 'x');
  Binary b(bytes.data(), uint32_t(bytes.size()));
  for (auto _ : state) {
    Binary copy(b);
    benchmark::DoNotOptimize(copy.GetBegin());
  }
}
BENCHMARK(BM_CopyBinary)->Arg(10)->Arg(10 * 1024);

// About 1 MB of numbers, strings and binaries, written then read back.
void BM_ArchiveRoundTrip(benchmark::State& state) {
  BaseString name("property-name");
  std::string blob(200, 'b');
  Binary data(blob.data(), uint32_t(blob.size()));
  const int records = 4000;
  size_t bytes = 0;
  for (auto _ : state) {
    Binary out;
    WriteArchive w(out);
    for (int i = 0; i < records; ++i) w << uint32_t(i) << uint8_t(1) << name << data << uint64_t(i);
    ReadArchive r(out);
    uint32_t n = 0;
    uint8_t flag = 0;
    uint64_t big = 0;
    BaseString s;
    Binary b;
    for (int i = 0; i < records; ++i) r >> n >> flag >> s >> b >> big;
    benchmark::DoNotOptimize(n);
    bytes += out.GetSize();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ArchiveRoundTrip);

}  // namespace

BENCHMARK_MAIN();
