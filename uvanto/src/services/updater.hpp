// The updater service, named "updater": the pages' update check, the download of a package with its
// signature check, and the hand-over to the package's installer. Every operation blocks on the
// network or the disk, so it runs on the platform's worker threads and answers from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/build_facts.hpp"
#include "services/updater/check.hpp"
#include "services/updater/http.hpp"
#include "uvanto/resources.hpp"
#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::services {

// The "updater" entry of the configuration's service settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, each HTTPS
  std::string pubkey;                  // Base64 of a minisign public-key file; read by each download
};

// Reads the entry (null when the configuration has none). A failure names the setting
// "plugins.updater" and gives the reason; an endpoint that is not HTTPS is one.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json* entry);

// What a check that found an update keeps in the calling window's resource table.
struct UpdateResource final : Resource {
  // The manifest as the server sent it (up to 1 MiB) and the texts taken from it.
  std::uint64_t size_in_bytes() const override;
  updater::UpdateRecord record;
  // The program's arguments (without the program path) when the check ran: the installer passes
  // them to the new version.
  std::vector<std::string> own_arguments;
};

// The verified bytes of a downloaded package.
struct PackageResource final : Resource {
  std::uint64_t size_in_bytes() const override { return bytes.size(); }
  std::vector<unsigned char> bytes;
};

// What the service takes from the system; the tests replace parts of it.
struct UpdaterSystem {
  updater::HttpGet get;
  updater::BuildFacts facts;
  // Where the update's temporary folder is made.
  std::function<std::filesystem::path()> temp_folder;
  std::function<std::vector<std::string>()> own_arguments;
  // SYSTEMROOT for the Windows Installer's program path.
  std::function<std::optional<std::string>()> systemroot;
  // Ends the process at once with the code, without the exit event.
  std::function<void(int)> end_process;
  // Linux: the installed package's update hand-over, which runs as the user and asks for its install
  // helper, when it is there (unset or nullopt: none), and how it is started: detached, in a session
  // of its own, not waited for.
  std::function<std::optional<std::filesystem::path>(std::string_view product_name)> hand_over_program;
  std::function<std::optional<Error>(const std::vector<std::string>& argv)> start_detached;
  // This program's path and its log file, for the hand-over to start it again and report to.
  std::function<std::optional<std::filesystem::path>()> program_path;
  std::function<std::optional<std::filesystem::path>(std::string_view identifier, std::string_view package_name)>
      log_file;
};

// The real system: libcurl with the system's certificate store, this build's facts, the user's
// temporary folder, this process's arguments, and std::_Exit.
UpdaterSystem real_updater_system();

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterSystem system);

  std::string name() const override { return "updater"; }
  std::optional<Error> initialize(AppHandle& app) override;
  bool invoke(AppHandle& app, Invocation& call) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace uvanto::services
