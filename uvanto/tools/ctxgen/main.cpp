// Build-time generator of the application context.
//
//   ctxgen context --config-dir DIR --app-config FILE --deployment FILE --dist-dir DIR --out-dir DIR
//                  [--domain1 HOST] [--domain2 HOST] [--updater-endpoint URL] [--updater-pubkey KEY]
//       writes DIR/tavolix_generated/{context.hpp,context.cpp,deployment.hpp}
//   ctxgen icons --out-dir DIR
//       writes the five bundle icon files drawn from the program's picture
//
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "config_reader.hpp"
#include "generate.hpp"
#include "icon_files.hpp"

namespace {

// Writes only when the content changed, so a rerun does not rebuild what depends on the file.
void write_if_changed(const std::filesystem::path& file, const std::string& content) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == content) return;
    }
  }
  std::filesystem::create_directories(file.parent_path());
  const auto temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error(temp + ": cannot be written");
  }
  std::filesystem::rename(temp, file);
}

std::map<std::string, std::string> parse_options(int argc, char** argv, int first) {
  std::map<std::string, std::string> options;
  for (int i = first; i < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
      throw std::invalid_argument(std::string("unexpected argument ") + argv[i]);
    }
    options[argv[i] + 2] = argv[i + 1];
  }
  return options;
}

std::string require(const std::map<std::string, std::string>& options, const std::string& name) {
  auto it = options.find(name);
  if (it == options.end()) throw std::invalid_argument("missing --" + name);
  return it->second;
}

std::string optional(const std::map<std::string, std::string>& options, const std::string& name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

int run(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("usage: ctxgen context|icons [options]");
  const std::string command = argv[1];
  const auto options = parse_options(argc, argv, 2);
  if (command == "context") {
    ctxgen::Inputs inputs;
    inputs.config_dir = require(options, "config-dir");
    inputs.app_config = require(options, "app-config");
    inputs.deployment_file = require(options, "deployment");
    inputs.dist_dir = require(options, "dist-dir");
    inputs.overrides = {optional(options, "domain1"), optional(options, "domain2"),
                        optional(options, "updater-endpoint"), optional(options, "updater-pubkey")};
    const std::filesystem::path out = std::filesystem::path(require(options, "out-dir")) / "tavolix_generated";
    const auto files = ctxgen::generate(inputs);
    write_if_changed(out / "context.hpp", files.context_header);
    write_if_changed(out / "context.cpp", files.context_source);
    write_if_changed(out / "deployment.hpp", files.deployment_header);
    return 0;
  }
  if (command == "icons") {
    const std::filesystem::path out = require(options, "out-dir");
    for (const auto& [name, bytes] : ctxgen::make_bundle_icons()) {
      write_if_changed(out / name, std::string(bytes.begin(), bytes.end()));
    }
    return 0;
  }
  throw std::invalid_argument("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ctxgen::ConfigError& e) {
    std::cerr << "ctxgen: broken configuration: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ctxgen: " << e.what() << "\n";
  }
  return 1;
}
