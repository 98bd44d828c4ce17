// The cipher's hot paths: option values and persisted passwords are enciphered and deciphered
// on every load and save. The built-in keys keep their key schedule; a caller's key pays for
// a Blowfish key set-up (hundreds of block encryptions) on every call.
#include <benchmark/benchmark.h>

#include "core/base/secrets/crypto.h"
#include "core/base/io/streams.h"

namespace {
using taskelo::TCryptoAlgorithm;
using taskelo::TCryptoUtils;

void BM_BlowfishBuiltInKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"secret value"));
}
BENCHMARK(BM_BlowfishBuiltInKey);

void BM_BlowfishOwnKey(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::Blowfish, u"secret value", u"pw"));
}
BENCHMARK(BM_BlowfishOwnKey);

void BM_AESBuiltInKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, u"secret value"));
}
BENCHMARK(BM_AESBuiltInKey);

void BM_StreamMiB(benchmark::State& state) {
  const taskelo::TBytes data(1 << 20, 'x');
  for (auto _ : state) {
    taskelo::TBytesStream in(data);
    taskelo::TMemoryStream out;
    TCryptoUtils::EncryptStream(in, out, u"pqrw&829#*ZXCV");
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_StreamMiB);
}  // namespace
