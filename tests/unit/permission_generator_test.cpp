// The build-time generator on broken permission data: every mistake stops the build with a message
// naming the file and the place, and the deployment's domains reach the generated grant.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both roots are macros set by the build. The generator is run as a program, so it has to be built
// before these tests start.
const fs::path kSource = TAVOLIX_SOURCE_DIR;
const fs::path kGenerator = fs::path(TAVOLIX_BINARY_DIR) / "uvanto" / "tools" / "ctxgen" / "ctxgen";

// A file that cannot be opened yields an empty string rather than an error, so the searches of the
// callers are what fail.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Replaces the one occurrence of `from`; a test whose mutation finds nothing must not pass quietly.
void replace_once(const fs::path& file, const std::string& from, const std::string& to) {
  // find returns the first match, so `from` must be long enough to hit the intended place. The
  // ASSERT leaves only this function: the caller goes on with the unchanged file, but the test is
  // already marked as failed.
  std::string text = read(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << file;
  text.replace(at, from.size(), to);
  write(file, text);
}

// `status` is what pclose returns, or -1 when the process could not be started; the tests only
// compare it with zero. `output` holds standard output and standard error together.
struct GeneratorRun {
  int status;
  std::string output;
};

class PermissionGenerator : public ::testing::Test {
 protected:
  // Gives the test its own copy of the manifests and the grant, so changes never touch the source
  // tree. Process id and test name keep tests that run in parallel apart.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kGenerator)) << kGenerator;
    dir_ = fs::temp_directory_path() /
           ("perm_gen_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers, including generated output, and lets SetUp run again within one test;
    // copying onto existing files would throw.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    fs::copy(kSource / "config" / "manifests", dir_ / "config" / "manifests", fs::copy_options::recursive);
    fs::copy_file(kSource / "config" / "grant.json", dir_ / "config" / "grant.json");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path config() const { return dir_ / "config"; }

  // Only the copied config directory can be altered by a test; the app config, deployment and dist
  // folder are read from the source tree. Paths are quoted for the shell, while `extra` is not, so
  // that it can carry several options.
  GeneratorRun generate(const std::string& extra = "") const {
    std::string command = "'" + kGenerator.string() + "' context --config-dir '" + config().string() +
                          "' --app-config '" + (kSource / "config" / "app.json").string() + "' --deployment '" +
                          (kSource / "config" / "deployment.json").string() + "' --dist-dir '" +
                          (kSource / "dist").string() + "' --out-dir '" + (dir_ / "out").string() + "' " + extra +
                          " 2>&1";
    GeneratorRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    // The loop has read to the end of the output, so the child cannot hang on a full pipe while
    // pclose waits for it.
    run.status = pclose(pipe);
    return run;
  }

  // Meaningful only after generate() has returned status 0; before that the file may not exist and
  // the text is empty.
  std::string generated() const { return read(dir_ / "out" / "tavolix_generated" / "context.cpp"); }

  fs::path dir_;
};

TEST_F(PermissionGenerator, ShippedDataGenerates) {
  auto run = generate();
  ASSERT_EQ(run.status, 0) << run.output;
  auto code = generated();
  EXPECT_NE(code.find("build_manifest_table()"), std::string::npos);
  EXPECT_NE(code.find("\"plugin:window|is_maximized\""), std::string::npos);
}

// The deployment's domains, not fixed texts, make the remote origins.
TEST_F(PermissionGenerator, DomainsComeFromTheDeployment) {
  // The two options take precedence over the domains in deployment.json, which generate() still
  // passes.
  auto run = generate("--domain1 first.example --domain2 second.example");
  ASSERT_EQ(run.status, 0) << run.output;
  auto code = generated();
  // The five remote patterns in the order of the standard list. The quotes are part of the search,
  // so a longer text that merely contains the origin does not count.
  for (const char* text : {"\"https://first.example\"", "\"https://*.first.example\"", "\"https://second.example\"",
                           "\"https://*.second.example\"", "\"http://localhost:*\""}) {
    EXPECT_NE(code.find(text), std::string::npos) << text;
  }
  // No placeholder may be left unfilled in the generated code.
  EXPECT_EQ(code.find("{domain"), std::string::npos);
}

TEST_F(PermissionGenerator, BrokenDataStopsTheBuild) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> mutate;
    std::string message;
  };
  // Each row makes one mistake in a fresh copy and names a part of the message it must cause. The
  // message usually includes the file or the key, so a failure for some other reason does not
  // pass.
  const std::vector<Case> cases = {
      {"grant key written twice",
       [](const fs::path& c) {
         // The trailing comma belongs to the search text, so the result is still well-formed JSON
         // and the repeated key is the only mistake.
         replace_once(c / "grant.json", "\"plugin:app|name\": [\"standard\"],",
                      "\"plugin:app|name\": [\"standard\"], \"plugin:app|name\": [\"standard\"],");
       },
       "grant.json: key \"plugin:app|name\": appears twice in one object"},
      {"grant key naming no operation",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"plugin:window|close\"", "\"plugin:window|clsoe\""); },
       "grant.json: allow \"plugin:window|clsoe\": the manifest \"core:window\" has no operation \"clsoe\""},
      {"grant key naming no service",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"plugin:tray|new\"", "\"plugin:trays|new\""); },
       "no manifest for the service \"trays\""},
      {"grant key without operation",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"plugin:tray|new\"", "\"plugin:tray\""); },
       "a service key has the form plugin:<service>|<operation>"},
      {"unknown entry list",
       [](const fs::path& c) {
         replace_once(c / "grant.json", "\"plugin:app|name\": [\"standard\"]", "\"plugin:app|name\": [\"standrad\"]");
       },
       "no entry list \"standrad\""},
      {"empty list of entry lists",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"plugin:app|name\": [\"standard\"]", "\"plugin:app|name\": []"); },
       "allow \"plugin:app|name\": must name at least one entry list"},
      {"local origin with a pattern",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"origin\": \"local\"", "\"origin\": \"local\", \"pattern\": \"x\""); },
       "a local origin takes no pattern"},
      {"unknown origin kind",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"origin\": \"local\"", "\"origin\": \"Local\""); },
       "must be \"local\" or \"remote\""},
      {"remote origin without pattern",
       [](const fs::path& c) {
         // The loopback pattern is part of the search text to pick out that one remote entry;
         // "origin" alone would match others.
         replace_once(c / "grant.json", "\"origin\": \"remote\", \"pattern\": \"http://localhost:*\"", "\"origin\": \"remote\"");
       },
       "missing field \"pattern\""},
      {"unknown grant field",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"deny\": {}", "\"deny\": {}, \"denny\": {}"); },
       "grant.json: grant: unknown field \"denny\""},
      {"flag that is not a boolean",
       [](const fs::path& c) {
         // A string in place of the boolean keeps the JSON valid, so the type check has to catch
         // it rather than the parser.
         replace_once(c / "grant.json", "\"has_app_permission_list\": false", "\"has_app_permission_list\": \"no\"");
       },
       "has_app_permission_list: must be true or false"},
      {"grant that is not JSON",
       [](const fs::path& c) { replace_once(c / "grant.json", "\"deny\": {},", "\"deny\": {}"); },
       "grant.json: not valid JSON"},
      {"default set member naming no entry",
       [](const fs::path& c) { replace_once(c / "manifests" / "log.json", "\"allow-log\"", "\"allow-logs\""); },
       "log.json: default_set.members: \"allow-logs\" names no entry of \"log\""},
      {"default set member naming a deny entry",
       [](const fs::path& c) { replace_once(c / "manifests" / "process.json", "\"allow-exit\"", "\"deny-exit\""); },
       "process.json: default_set.members: \"deny-exit\" is a deny permission"},
      {"core set member naming no set",
       [](const fs::path& c) {
         replace_once(c / "manifests" / "core.json", "\"core:tray:default\"", "\"core:trays:default\"");
       },
       "\"core:trays:default\" names no set of another manifest"},
      {"default set without description",
       [](const fs::path& c) { replace_once(c / "manifests" / "process.json", "\"description\": \"\",", ""); },
       "process.json: default_set: missing field \"description\""},
      {"operation listed twice",
       [](const fs::path& c) { replace_once(c / "manifests" / "process.json", "\"exit\",", "\"exit\", \"exit\","); },
       "operations: \"exit\" is listed twice"},
      {"operation name in capitals",
       [](const fs::path& c) { replace_once(c / "manifests" / "process.json", "\"restart\"\n", "\"Restart\"\n"); },
       "\"Restart\" is not an operation name"},
      {"unknown manifest field",
       [](const fs::path& c) { replace_once(c / "manifests" / "log.json", "\"service\": \"log\",", "\"service\": \"log\", \"named_set\": {},"); },
       "log.json: manifest: unknown field \"named_set\""},
      {"one service in two files",
       [](const fs::path& c) { fs::copy_file(c / "manifests" / "log.json", c / "manifests" / "log-copy.json"); },
       "service: \"log\" is also defined in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has already called this once; calling it again for each row restores unbroken
    // data, so mistakes do not pile up.
    SetUp();
    c.mutate(config());
    auto run = generate();
    // A generator that never started also gives a non-zero status, but its output is empty, so the
    // message check below still fails.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

}  // namespace
