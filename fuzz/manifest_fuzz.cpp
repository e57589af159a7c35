// An update server's answer, from the body on: the manifest reader, the choice of platform entry and
// the page's answer built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/updater/check.hpp"
#include "services/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvanto::updater;
  auto body = read_manifest_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body || !body->manifest) return 0;
  const Manifest& manifest = body->manifest.value();
  auto entry = choose_platform_entry(manifest, std::nullopt, BuildFacts::windows());
  UpdateRecord record;
  record.running = uvanto::SemVer::parse("0.3.3").value();
  record.offered = manifest.version;
  record.date = manifest.pub_date;
  record.notes = manifest.notes;
  record.raw = std::move(body->raw);
  if (entry) record.download_url = entry->url;
  if (auto answer = check_result(1, record)) (void)answer->dump();
  return 0;
}
