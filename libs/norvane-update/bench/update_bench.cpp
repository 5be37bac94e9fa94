// Throughput of the updater's digests, signature check and package-entry decoding, side by side
// with OpenSSL and zlib.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>

#include "norvane-update/ed25519.h"
#include "norvane-update/sha.h"
#include "norvane-update/zip.h"

namespace {

// Measures each updater routine next to its library counterpart on the same input, so neighbouring
// rows compare directly. The inputs are function-local statics built on first use from fixed
// seeds: random bytes for the digests, one signed message and one compressed entry, so every run
// sees the same data. Each benchmark fetches its input before its timed loop; fetched inside it,
// the first iteration would also pay for the setup. The signature and decoding loops check their
// results, so a row with wrong output reports an error instead of a speed.
const std::string& package_bytes() {
  static const std::string data = [] {
    std::string s(64u << 20, '\0');
    std::mt19937_64 rng(1);
    // 64 MiB is a multiple of 8, so whole 8-byte words fill the string; another size would leave
    // up to 7 zero bytes at its end.
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
      const std::uint64_t v = rng();
      s.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
    }
    return s;
  }();
  return data;
}

void BM_Sha256_Ours(benchmark::State& state) {
  const std::string& data = package_bytes();
  for (auto _ : state) {
    // Chunks the size the download writes.
    norvane::Sha256Hasher h = norvane::sha256_new();
    // 1024 updates per pass. substr clamps its count, so a shorter last chunk would need no
    // special case.
    for (std::size_t i = 0; i < data.size(); i += 65536) norvane::sha256_update(h, std::string_view(data).substr(i, 65536));
    // Finishing uses up the hasher, so each pass starts a new one. DoNotOptimize keeps the digest
    // observable, or the compiler could drop the work.
    benchmark::DoNotOptimize(norvane::sha256_finish(std::move(h)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Shared by both OpenSSL digest rows; md picks the algorithm. Creating and freeing the context is
// part of the measured time.
void openssl_digest(benchmark::State& state, const EVP_MD* md) {
  const std::string& data = package_bytes();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    // A raw pointer has no clamping, so the length of the last chunk is cut by hand.
    for (std::size_t i = 0; i < data.size(); i += 65536) EVP_DigestUpdate(ctx, data.data() + i, std::min<std::size_t>(65536, data.size() - i));
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Sha256_OpenSsl(benchmark::State& state) { openssl_digest(state, EVP_sha256()); }

// Hashes the whole buffer in one call, since sha512 has no streaming form; the OpenSSL row feeds
// 64 KiB chunks.
void BM_Sha512_Ours(benchmark::State& state) {
  const std::string& data = package_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(norvane::sha512(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Sha512_OpenSsl(benchmark::State& state) { openssl_digest(state, EVP_sha512()); }

// The same public key in two forms: raw bytes for ed25519_verify and a key object for OpenSSL.
struct SignedMessage {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
  std::string message;
  EVP_PKEY* key = nullptr;
};

// A manifest-sized message signed once by OpenSSL.
const SignedMessage& signed_message() {
  static const SignedMessage m = [] {
    SignedMessage s;
    std::uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    s.message = R"({"app":"tervalune","notes":"Mejoras de rendimiento","sha256":")" + std::string(64, 'a') +
                R"(","size":1048576,"url":"https://example.invalid/p.zip","version":"2.4.0"})";
    EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, 32);
    // In and out value: the buffer's capacity going in, the bytes written coming out. It is
    // therefore set again to 64 before signing.
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(priv, s.public_key.data(), &len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named and the message must be signed in one call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, priv);
    len = 64;
    EVP_DigestSign(ctx, s.signature.data(), &len, reinterpret_cast<const unsigned char*>(s.message.data()), s.message.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(priv);
    s.key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.public_key.data(), 32);
    return s;
  }();
  return m;
}

void BM_Ed25519Verify_Ours(benchmark::State& state) {
  const SignedMessage& m = signed_message();
  for (auto _ : state) {
    if (!norvane::ed25519_verify(m.public_key, m.message, m.signature)) state.SkipWithError("did not verify");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Ed25519Verify_OpenSsl(benchmark::State& state) {
  const SignedMessage& m = signed_message();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, m.key);
    const int ok = EVP_DigestVerify(ctx, m.signature.data(), 64, reinterpret_cast<const unsigned char*>(m.message.data()),
                                    m.message.size());
    EVP_MD_CTX_free(ctx);
    // Only 1 means a valid signature; 0 and negative results are both failures, so testing for
    // zero would miss errors.
    if (ok != 1) state.SkipWithError("did not verify");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A package entry as zip tools store it (raw DEFLATE, zlib level 6): 24 MB of an unpacked program
// folder's mix, page scripts and texts with repeats of earlier pieces, then bytes that hardly compress.
struct PackageEntry {
  std::string content;
  std::string stream;
};

const PackageEntry& package_entry() {
  static const PackageEntry e = [] {
    PackageEntry out;
    std::mt19937_64 rng(3);
    static const char* const kWords[] = {"function ", "return ", "const ", "this.", "=> ", "{", "}\n", "(", ")", ";",
                                         "\"tervalune\"", "area", "label", "valor", " ", "\n  ", "0.", "12", "px"};
    while (out.content.size() < (16u << 20)) {
      // About one step in eight repeats earlier text. The 4096-byte minimum keeps the subtraction
      // of 300 from going below zero.
      if (out.content.size() > 4096 && rng() % 8 == 0) {
        const std::size_t from = rng() % (out.content.size() - 300);
        // Copies 8 to 257 bytes that lie wholly inside the existing text: at size 5000, from is at
        // most 4699 and the copy ends by 4956.
        out.content.append(out.content, from, 8 + rng() % 250);
      } else {
        out.content += kWords[rng() % std::size(kWords)];
      }
    }
    while (out.content.size() < (24u << 20)) out.content += static_cast<char>(rng() % (rng() % 4 == 0 ? 256 : 16));
    // Zeroed allocator fields make zlib use its own allocation functions; they must be set before
    // the init call.
    z_stream z{};
    // Negative window bits select raw DEFLATE without header or checksum, with a 32 KiB window.
    // The inflate side must pass -15 too.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The worst-case size lets a single Z_FINISH call complete the stream; the string is cut to
    // the real length afterwards.
    out.stream.resize(deflateBound(&z, out.content.size()));
    z.next_in = reinterpret_cast<Bytef*>(out.content.data());
    z.avail_in = static_cast<uInt>(out.content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.stream.data());
    z.avail_out = static_cast<uInt>(out.stream.size());
    deflate(&z, Z_FINISH);
    out.stream.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }();
  return e;
}

void BM_ZipInflate_Ours(benchmark::State& state) {
  const PackageEntry& e = package_entry();
  for (auto _ : state) {
    auto out = norvane::zip_inflate(e.stream, e.content.size());
    // The comparison with the original runs inside the timed loop, as it does in the zlib row, so
    // both carry its cost.
    if (!out || *out != e.content) state.SkipWithError("did not decode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.content.size()));
}

void BM_ZipInflate_Zlib(benchmark::State& state) {
  const PackageEntry& e = package_entry();
  for (auto _ : state) {
    // Allocating and zeroing the output belongs to the measured time.
    std::string out(e.content.size(), '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.stream.data()));
    z.avail_in = static_cast<uInt>(e.stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || out != e.content) state.SkipWithError("did not decode");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.content.size()));
}

BENCHMARK(BM_Sha256_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256_OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ed25519Verify_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ed25519Verify_OpenSsl)->Unit(benchmark::kMicrosecond);
// A fixed count replaces the library's time-based choice; each pass decodes 24 MiB, so five make
// 120 MiB.
BENCHMARK(BM_ZipInflate_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZipInflate_Zlib)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

