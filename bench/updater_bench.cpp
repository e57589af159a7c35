// Download and signature check of a 100 MB update package from a loopback HTTPS server (the updater
// tests' python server), beside the check alone and BLAKE2b alone over the same bytes. Counters:
// bytes_per_second, the package's size and the process's resident memory before and at its peak during
// the run (the bench itself holds one copy of the package throughout).
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/updater/check.hpp"
#include "services/updater/download.hpp"
#include "services/updater/http_curl.hpp"
#include "services/updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using namespace uvanto::updater;

constexpr std::size_t kPackageSize = 100 * 1000 * 1000;
const std::string kData = std::string(TAVOLIX_TESTDATA_DIR) + "/updater/";

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A package of random bytes in a temporary folder, signed in the minisign form (a key made here).
struct Package {
  fs::path folder;
  std::vector<unsigned char> bytes;
  std::string public_key_b64;  // Base64 of the public-key file
  std::string signature_b64;   // Base64 of the signature file

  Package() {
    if (sodium_init() < 0) std::abort();
    std::string pattern = (fs::temp_directory_path() / "tavolix-updater-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    bytes.resize(kPackageSize);
    randombytes_buf(bytes.data(), bytes.size());
    std::ofstream(folder / "package.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_keypair(pk.data(), sk.data());
    std::array<unsigned char, 8> key_id;
    randombytes_buf(key_id.data(), key_id.size());

    std::vector<unsigned char> key_line = {'E', 'd'};
    key_line.insert(key_line.end(), key_id.begin(), key_id.end());
    key_line.insert(key_line.end(), pk.begin(), pk.end());
    const std::string key_file = "untrusted comment: bench key\n" + base64(key_line.data(), key_line.size()) + "\n";
    public_key_b64 = base64(reinterpret_cast<const unsigned char*>(key_file.data()), key_file.size());

    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    std::vector<unsigned char> sig_line = {'E', 'D'};
    sig_line.insert(sig_line.end(), key_id.begin(), key_id.end());
    sig_line.insert(sig_line.end(), sig.begin(), sig.end());
    const std::string trusted = "bench package";
    std::vector<unsigned char> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted.begin(), trusted.end());
    std::array<unsigned char, crypto_sign_BYTES> global;
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk.data());
    const std::string sig_file = "untrusted comment: bench\n" + base64(sig_line.data(), sig_line.size()) +
                                 "\ntrusted comment: " + trusted + "\n" + base64(global.data(), global.size()) + "\n";
    signature_b64 = base64(reinterpret_cast<const unsigned char*>(sig_file.data()), sig_file.size());
  }
  ~Package() { fs::remove_all(folder); }
};

Package& package() {
  static Package p;
  return p;
}

// The loopback HTTPS server, serving the package's folder, for the life of the process.
struct Server {
  pid_t pid = -1;
  int port = 0;
  int stdin_fd = -1;

  Server() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string script = kData + "https_server.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), package().folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd = in[1];
    FILE* reader = ::fdopen(out[0], "r");
    char line[64] = {0};
    if (std::fgets(line, sizeof line, reader) == nullptr) std::abort();
    std::fclose(reader);
    std::sscanf(line, "%d", &port);
  }
  ~Server() {
    ::close(stdin_fd);
    ::waitpid(pid, nullptr, 0);
  }
};

Server& server() {
  static Server s;
  return s;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// The peak resident size starts again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class NoEvents final : public DownloadEvents {
 public:
  void started(std::optional<std::uint64_t>) override {}
  void progress(std::size_t) override {}
  void finished() override {}
};

UpdateRecord record_for(const Package& p) {
  UpdateRecord record;
  record.download_url = "https://localhost:" + std::to_string(server().port) + "/files/package.bin";
  record.signature = p.signature_b64;
  return record;
}

CurlSettings trusting_test_ca() {
  CurlSettings settings;
  settings.ca_file = kData + "ca.pem";
  return settings;
}

// The updater's whole download: HTTPS transfer into the growing buffer, then the signature check.
void BM_DownloadAndVerify(benchmark::State& state) {
  Package& p = package();
  const UpdateRecord record = record_for(p);
  const HttpGet get = curl_http_get(trusting_test_ca());
  NoEvents events;
  long peak_kb = 0, before_kb = 0;
  for (auto _ : state) {
    before_kb = status_kb("VmRSS:");
    reset_peak();
    auto bytes = download_package(record, {}, get, events, p.public_key_b64);
    peak_kb = status_kb("VmHWM:");
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
  // In MiB, as the kernel counts kB (KiB): the rise from rss_before to peak_rss is what the download took.
  state.counters["package_MiB"] = static_cast<double>(kPackageSize) / (1024.0 * 1024.0);
  state.counters["rss_before_MiB"] = static_cast<double>(before_kb) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The HTTPS transfer alone, into a sink that keeps nothing: what the server and TLS allow.
void BM_TransferOnly(benchmark::State& state) {
  const UpdateRecord record = record_for(package());
  const HttpGet get = curl_http_get(trusting_test_ca());
  HttpRequest request;
  request.url = record.download_url;
  for (auto _ : state) {
    std::size_t got = 0;
    HttpSink sink{[](const HttpHead&) { return true; }, [&](std::string_view chunk) {
                    got += chunk.size();
                    return true;
                  }};
    if (auto error = get(request, sink)) {
      state.SkipWithError(error->message.c_str());
      return;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_TransferOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The signature check of the package in memory.
void BM_VerifyOnly(benchmark::State& state) {
  Package& p = package();
  for (auto _ : state) {
    auto failure = verify_minisign(p.bytes, p.signature_b64, p.public_key_b64);
    if (failure) {
      state.SkipWithError(failure->message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond);

// BLAKE2b-512 alone over the same bytes: the floor for the check.
void BM_Blake2bOnly(benchmark::State& state) {
  Package& p = package();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  for (auto _ : state) {
    crypto_generichash(hash.data(), hash.size(), p.bytes.data(), p.bytes.size(), nullptr, 0);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_Blake2bOnly)->Unit(benchmark::kMillisecond);

// The largest manifest a check reads (1 MiB), written as about 96,000 small members: what a hostile
// update server can make one check cost.
void BM_ManyMemberManifest(benchmark::State& state) {
  std::string body = R"({"version":"0.4.0","url":"https://u.example/p.zip","signature":"s")";
  std::size_t members = 3;
  while (body.size() < uvanto::updater::kMaxManifestSize - 16) {
    body += ",\"m" + std::to_string(members) + "\":" + std::to_string(members % 10);
    ++members;
  }
  body += "}";
  for (auto _ : state) {
    auto read = uvanto::updater::read_manifest_body(body);
    if (!read || read->raw.size() != members) state.SkipWithError("the manifest was not read whole");
    benchmark::DoNotOptimize(read);
  }
  state.counters["members"] = static_cast<double>(members);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ManyMemberManifest)->Unit(benchmark::kMillisecond);

}  // namespace
