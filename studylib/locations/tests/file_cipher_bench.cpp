// CryptBuffer over 16 MiB beside OpenSSL's DES-ECB (legacy provider) in one
// run.  The run fails when ours reaches less than half of OpenSSL's
// throughput (not checked in the sanitizer build, whose timing means nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <vector>

#include "FileCipher.h"

namespace {

// 16 << 20 is 16,777,216 bytes, or 2,097,152 whole 8-byte DES blocks, so no update call leaves a
// partial block waiting in the context for the next one.
constexpr int kBytes = 16 << 20;
const unsigned char kKey[8] = {0x5D, 0x1E, 0x39, 0xA4, 0xC7, 0x82, 0x0F, 0x6B};
double g_ours = 0, g_openssl = 0;

std::vector<unsigned char> &Data()
{
    // Built once, on the first call, and shared by both ciphers. CryptBuffer gets it with no
    // separate output buffer, so no pass may count on the fill value still being there.
    static std::vector<unsigned char> data(kBytes, 0x5A);
    return data;
}

void BM_CryptBuffer(benchmark::State &state)
{
    // The two words are kKey's eight bytes, four to a word, lowest byte first.
    CFileCipher cipher(0xA4391E5Du, 0x6B0F82C7u);
    auto &data = Data();
    for (auto _ : state) {
        cipher.CryptBuffer(data.data(), kBytes, 0);
        // Makes the compiler treat the written bytes as read, so that it cannot drop the work
        // being timed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    // kIsRate divides the total by the elapsed time: 10 iterations make 160 MiB, which over 2
    // seconds shows as 80.
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBytes / (1 << 20),
                                                  benchmark::Counter::kIsRate);
}

void BM_OpenSslDesEcb(benchmark::State &state)
{
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so
    // it is asked for by name.
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!legacy || !des) {
        // Ends only this benchmark; main makes the same check again and turns it into exit status
        // 1.
        state.SkipWithError("OpenSSL's legacy provider has no DES-ECB");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, des, nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    auto &data = Data();
    // An update may write up to a block more than it is given, hence the 8 spare bytes.
    std::vector<unsigned char> out(kBytes + 8);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), kBytes);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    OSSL_PROVIDER_unload(legacy);
    // The check above does not cover the default provider, so it can be null here.
    if (deflt)
        OSSL_PROVIDER_unload(deflt);
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBytes / (1 << 20),
                                                  benchmark::Counter::kIsRate);
}

// Best of a few timed passes of each, for the comparison at the end.
template <class Work>
double BestRate(Work work)
{
    double best = 0;
    for (int i = 0; i < 2; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A pass of 0.1 s gives 16 MiB / 0.1 = 160 MiB/s; the fastest pass wins, as interruptions
        // can only slow one.
        best = std::max(best, kBytes / s / (1 << 20));
    }
    return best;
}

}  // namespace

BENCHMARK(BM_CryptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslDesEcb)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // These figures are only reported; the verdict comes from the separate passes below.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    CFileCipher cipher(0xA4391E5Du, 0x6B0F82C7u);
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!legacy || !des) {
        std::printf("OpenSSL's DES-ECB is not available\n");
        return 1;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, des, nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> out(kBytes + 8);
    // The two run in turns, best of several passes each, so that a busy
    // machine slows both alike; a low ratio is measured again before it counts.
#ifdef CORVANE_SANITIZE_BUILD
    const int attempts = 1, rounds = 1;  // a run that only shows it works
#else
    const int attempts = 3, rounds = 4;
#endif
    double ratio = 0;
    // Starting at 0 lets the first attempt run; the first ratio of 0.5 or more ends the loop.
    for (int attempt = 0; attempt < attempts && ratio < 0.5; ++attempt) {
        // Each attempt starts afresh, so a peak from an earlier one cannot skew its ratio.
        g_ours = g_openssl = 0;
        for (int round = 0; round < rounds; ++round) {
            g_ours = std::max(g_ours, BestRate([&] { cipher.CryptBuffer(Data().data(), kBytes, 0); }));
            g_openssl = std::max(g_openssl, BestRate([&] {
                                     int n = 0;
                                     EVP_EncryptUpdate(ctx, out.data(), &n, Data().data(), kBytes);
                                 }));
        }
        ratio = g_ours / g_openssl;
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    OSSL_PROVIDER_unload(legacy);
    std::printf("CryptBuffer %.1f MiB/s, OpenSSL DES-ECB %.1f MiB/s, ratio %.2f\n", g_ours, g_openssl, ratio);
#ifndef CORVANE_SANITIZE_BUILD
    if (ratio < 0.5) {
        std::printf("CryptBuffer reaches less than half of OpenSSL's throughput\n");
        return 1;
    }
#endif
    return 0;
}
