// Throughput of vorn_md5, called through the CALL_EXTERNAL form as the
// analysis application calls it, against OpenSSL's MD5 on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "call_external.h"

namespace {

std::vector<uint8_t> buffer(size_t n) {
  // The fixed seed gives both benchmarks the same bytes for a given size.
  std::mt19937 rng(5);
  std::vector<uint8_t> b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void BM_vorn_md5(benchmark::State &state) {
  callext::Module mirelo(MIRELO_PATH);
  callext::Routine md5 = mirelo.routine("vorn_md5");
  auto message = buffer(static_cast<size_t>(state.range(0)));
  // The routine takes its length as a 16-bit word, which is why the largest size run is 32767.
  int16_t length = static_cast<int16_t>(state.range(0));
  uint8_t digest[16];
  void *argv[] = {message.data(), &length, digest};
  for (auto _ : state) {
    // A return of 1 means success; anything else ends the run, so no figure comes from a failed
    // call.
    if (md5(3, argv) != 1) throw std::runtime_error("vorn_md5 failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_openssl_md5(benchmark::State &state) {
  auto message = buffer(static_cast<size_t>(state.range(0)));
  // Fetched once, outside the loop, so the algorithm lookup is not timed.
  EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // Starts a new digest in the same context, so each pass hashes the message from the beginning
    // without allocating a context.
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, message.data(), message.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_vorn_md5)->Arg(64)->Arg(1024)->Arg(32767);
BENCHMARK(BM_openssl_md5)->Arg(64)->Arg(1024)->Arg(32767);
BENCHMARK_MAIN();
