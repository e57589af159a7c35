/*
 * Lets pages look for a newer release, download its package and install it. The settings are read
 * once at start-up and, with the table of system functions, sit in one shared block that the
 * running tasks read. A call is checked in full on the thread that brings it, then its slow part
 * runs on a worker and answers through a copied responder. The steps are linked by resource ids: a
 * check stores the found update, a download takes that id and stores the bytes, and an install
 * takes both. Downloading and installing in one call skips storing the bytes.
 */
#include "services/updater.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/url.hpp"
#include "ipc/arguments.hpp"
#include "os/known_folders.hpp"
#include "os/read_link.hpp"
#include "services/updater/deb_install.hpp"
#include "services/updater/download.hpp"
#include "services/updater/http_curl.hpp"
#include "services/updater/install.hpp"
#include "uvanto/app.hpp"
#include "uvanto/channel.hpp"
#include "uvanto/context.hpp"
#include "uvanto/log.hpp"
#include "uvanto/plugins.hpp"

// POSIX leaves it to the program to declare this variable; `posix_spawn` below passes it on, so
// the started program inherits this one's environment.
extern char** environ;

namespace uvanto::services {

namespace {

using json = nlohmann::json;

Error setting_error(const std::string& reason) { return Error{"invalid setting `plugins.updater`: " + reason}; }

}  // namespace

// Stops at the first problem and reports it, so a caller gets complete settings or none. A missing
// or null `endpoints` is accepted and gives an empty list, while `pubkey` has to be there.
Result<UpdaterSettings> read_updater_settings(const json* entry) {
  if (entry == nullptr) return setting_error("the setting is missing");
  if (!entry->is_object()) {
    return setting_error(std::string("expected an object with `endpoints` and `pubkey`, not ") + entry->type_name());
  }
  UpdaterSettings out;
  if (auto it = entry->find("endpoints"); it != entry->end() && !it->is_null()) {
    if (!it->is_array()) return setting_error("`endpoints` must be a list of addresses");
    for (const auto& endpoint : *it) {
      if (!endpoint.is_string()) return setting_error("`endpoints` must be a list of addresses");
      const auto& text = endpoint.get_ref<const std::string&>();
      auto parsed = url::parse_or_error(text);
      if (!parsed) return setting_error("`endpoints`: " + text + ": " + parsed.error().message);
      // One address with another scheme refuses the whole setting, rather than being dropped from
      // the list.
      if (parsed->scheme != "https") {
        return setting_error("The configured updater endpoint must use a secure protocol like `https`.");
      }
      out.endpoints.push_back(text);
    }
  }
  auto key = entry->find("pubkey");
  if (key == entry->end() || !key->is_string()) {
    return setting_error("`pubkey` must be the Base64 text of a minisign public-key file");
  }
  // Here the key is checked for being a string and no further; its text goes unchanged to the
  // download.
  out.pubkey = key->get<std::string>();
  return out;
}

// ---- the system -----------------------------------------------------------------------------

namespace {

// The kernel ends each argument with a zero byte, so the text is cut there and empty arguments
// survive: "app\0-x\0\0" is cut into "app", "-x" and "", and the result is "-x" and "". An
// unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    // A last piece without its closing zero byte runs to the end of the text; the next start then
    // lies past the end and stops the loop.
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  // Callers put the program path in front themselves, so leaving it here would pass it twice. The
  // check matters because erasing from an empty vector is undefined.
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

}  // namespace

// Fills the table with the functions of the running system. The rest of the service reaches the
// network, the folders, the process start and the process end through this table.
UpdaterSystem real_updater_system() {
  UpdaterSystem system;
  system.get = updater::curl_http_get();
  system.facts = updater::BuildFacts::current();
  system.temp_folder = [] {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    // The overload with an error code does not throw; when no usable temporary folder is found,
    // `/tmp` stands in.
    return ec ? std::filesystem::path("/tmp") : folder;
  };
  system.own_arguments = process_arguments;
  system.log_file = [](std::string_view identifier, std::string_view package_name)
      -> std::optional<std::filesystem::path> {
    // Where the log service writes by default.
    auto base = os::local_data_dir();
    if (!base) return std::nullopt;
    return *base / std::string(identifier) / "logs" / log::log_file_name(package_name);
  };
  system.systemroot = []() -> std::optional<std::string> {
    const char* value = std::getenv("SYSTEMROOT");  // NOLINT(concurrency-mt-unsafe): read only
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  system.end_process = [](int code) {
    // `_Exit` runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(code);
  };
  system.hand_over_program = [](std::string_view product_name) -> std::optional<std::filesystem::path> {
    // Only an installed program has one, among its private files.
    auto resources = os::resource_dir(product_name);
    if (!resources) return std::nullopt;
    auto hand_over = *resources / "update-hand-over";
    std::error_code ec;
    // With the error code passed, a missing or unreadable path counts as no program instead of
    // throwing.
    if (!std::filesystem::is_regular_file(hand_over, ec)) return std::nullopt;
    return hand_over;
  };
  system.start_detached = [](const std::vector<std::string>& argv) -> std::optional<Error> {
    // `posix_spawn` wants pointers to writable characters, so the arguments are copied. `args`
    // points into these strings, which must stay unchanged until the call returns. The list needs
    // at least one entry, since the first is the program to run.
    std::vector<std::string> storage = argv;
    std::vector<char*> args;
    for (auto& s : storage) args.push_back(s.data());
    // The argument array has to end with a null pointer.
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets a session of its own, so it is cut off from this program's terminal and
    // process group and can outlive it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The path is used as it stands, with no search through PATH. The error number is the return
    // value and not `errno`, hence `strerror(rc)` below.
    const int rc = ::posix_spawn(&pid, storage.front().c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error{storage.front() + ": " + std::strerror(rc)};
    return std::nullopt;
  };
  system.program_path = []() -> std::optional<std::filesystem::path> {
    // The link names the running executable even when the program was started by a relative path
    // or through PATH.
    auto exe = os::read_link("/proc/self/exe");
    if (!exe.ok()) return std::nullopt;
    return std::filesystem::path(exe.value());
  };
  return system;
}

// ---- the page operations --------------------------------------------------------------------

struct UpdaterService::Shared {
  // Set in the constructor.
  UpdaterSystem system;
  // Empty until `initialize` succeeds; the tasks see it through a pointer to const.
  UpdaterSettings settings;
};

namespace {

using Shared = UpdaterService::Shared;

Error argument_error(const Invocation& call, std::string_view name, std::string_view expected) {
  return Error{"invalid argument `" + std::string(name) + "` of `" + call.operation + "`: expected " +
               std::string(expected)};
}

// A member that is absent or null counts as not given.
const json* member(const json& args, std::string_view name) {
  // The result points into `args`, so it is valid as long as that object lives unchanged. The end
  // is tested before the iterator is read.
  auto it = args.find(name);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// Not given means an empty list. Pairs rather than an object let a page repeat a header name and
// fix the order.
Result<updater::Headers> headers_argument(const Invocation& call, const json& args) {
  updater::Headers out;
  const json* value = member(args, "headers");
  if (value == nullptr) return out;
  constexpr std::string_view expected = "an array of [name, value] pairs of strings";
  if (!value->is_array()) return argument_error(call, "headers", expected);
  for (const auto& pair : *value) {
    // The size is tested before the two elements are read; one bad pair refuses the whole
    // argument.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return argument_error(call, "headers", expected);
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Keeps "not given" apart from zero: an absent timeout gives an empty optional, while 0 gives one
// that holds 0 ms.
Result<std::optional<std::chrono::milliseconds>> timeout_argument(const Invocation& call, const json& args) {
  const json* value = member(args, "timeout");
  if (value == nullptr) return std::optional<std::chrono::milliseconds>();
  // JavaScript numbers: whole milliseconds, within what a double holds exactly.
  constexpr double kLargest = 9007199254740991.0;
  // Anything that is not a number becomes -1, which the range test below refuses with the same
  // message.
  const double number = value->is_number() ? value->get<double>() : -1;
  // 1500 and 1500.0 pass, 1.5 and -1 do not. The test is negated as a whole so that NaN, which
  // fails every comparison, is refused too. The upper limit also keeps the cast to a 64-bit
  // integer in range.
  if (!(number >= 0 && number <= kLargest && std::trunc(number) == number)) {
    return argument_error(call, "timeout", "a whole number of milliseconds");
  }
  return std::optional<std::chrono::milliseconds>(static_cast<std::int64_t>(number));
}

// An empty string counts as given and is passed on as such.
Result<std::optional<std::string>> text_argument(const Invocation& call, const json& args, std::string_view name) {
  const json* value = member(args, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return argument_error(call, name, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

// The first argument that fails decides the error. Options the page leaves out keep the defaults
// of `CheckOptions`.
Result<updater::CheckOptions> check_options(const Invocation& call, const json& args) {
  updater::CheckOptions options;
  auto headers = headers_argument(call, args);
  if (!headers) return headers.error();
  options.headers = std::move(headers.value());
  auto timeout = timeout_argument(call, args);
  if (!timeout) return timeout.error();
  options.timeout = timeout.value();
  auto proxy = text_argument(call, args, "proxy");
  if (!proxy) return proxy.error();
  options.proxy = std::move(proxy.value());
  auto target = text_argument(call, args, "target");
  if (!target) return target.error();
  options.target = std::move(target.value());
  if (const json* downgrades = member(args, "allowDowngrades")) {
    if (!downgrades->is_boolean()) return argument_error(call, "allowDowngrades", "a boolean");
    options.allow_downgrades = downgrades->get<bool>();
  }
  return options;
}

// Proxy and target are not read here: a download works on the stored update record, which can
// carry a proxy from the check.
Result<updater::DownloadCall> download_call(const Invocation& call, const json& args) {
  updater::DownloadCall out;
  auto headers = headers_argument(call, args);
  if (!headers) return headers.error();
  out.headers = std::move(headers.value());
  auto timeout = timeout_argument(call, args);
  if (!timeout) return timeout.error();
  out.timeout = timeout.value();
  return out;
}

// Download progress as the page's channel carries it. A message the page can no longer take is
// dropped; the download goes on.
class ChannelEvents final : public updater::DownloadEvents {
  // "event" before "data", as pages read them.
  using Message = nlohmann::ordered_json;

 public:
  explicit ChannelEvents(Channel channel) : channel_(std::move(channel)) {}

  // An unknown length is sent as null, so the member is there either way.
  void started(std::optional<std::uint64_t> length) override {
    (void)channel_.send(Message{{"event", "Started"},
                                {"data", {{"contentLength", length ? Message(*length) : Message(nullptr)}}}});
  }
  // Carries the length of one chunk, not a running total; a page that shows progress adds them up.
  void progress(std::size_t chunk_length) override {
    (void)channel_.send(Message{{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}});
  }
  void finished() override { (void)channel_.send(Message{{"event", "Finished"}}); }

 private:
  Channel channel_;
};

// Runs on a worker. It answers null when there is no update, and otherwise the update's
// description with the id under which the record is kept.
void run_check(const AppHandle& app, const std::shared_ptr<const Shared>& shared,
               const std::shared_ptr<ResourceTable>& table, const updater::CheckOptions& options,
               const Responder& respond) {
  const updater::CheckContext context{shared->settings.endpoints, app.context().package.version,
                                      shared->system.facts, shared->system.get, updater::log_error_record};
  auto found = updater::check_for_update(context, options);
  if (!found) return respond.error(found.error().message);
  if (!found.value()) return respond.ok(nullptr);
  auto update = std::make_shared<UpdateResource>();
  update->record = std::move(*found.value());
  // Taken now and kept with the record, so that a later install can start the program again with
  // the same arguments.
  update->own_arguments = shared->system.own_arguments();
  // Written before the record is kept, so a date that cannot be written keeps nothing.
  auto answer = updater::check_result(0, update->record);
  if (!answer) return respond.error(answer.error().message);
  // The id exists once the table has taken the record, so the answer was built with 0 in its place
  // and is corrected below. A table that refuses the record turns the check into an error.
  auto rid = table->add(update);
  if (!rid) return respond.error(rid.error().message);
  (*answer)["rid"] = rid.value();
  // Kept in order: the answer's members as they were put in, the manifest's as the server sent them.
  respond.answer(InvokeResponse{true, std::move(answer).value()});
}

// The Linux form: a Debian package (or a ZIP holding one) is written into a new temporary folder
// with its signature, and the install helper's hand-over takes it from there: on success the process
// ends here. A Windows package is refused and nothing is started.
void install_linux(const AppHandle& app, const Shared& shared, const UpdateResource& update,
                   std::span<const unsigned char> bytes, const Responder& respond) {
  // From here the package lies on disk in a folder of its own, so failures further down have to go
  // through `give_up`.
  auto package = updater::write_update_for_helper(bytes, update.record.signature, shared.system.temp_folder(),
                                                  app.context().package.name, update.record.offered.to_string());
  if (!package) return respond.error(package.error().message);
  const auto& system = shared.system;
  auto give_up = [&](const std::string& message) {
    // A folder that cannot be removed must not hide the real reason from the page, so this error
    // is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(package->parent_path(), ignored);
    respond.error(message);
  };
  const auto& context = app.context();
  const auto helper =
      system.hand_over_program ? system.hand_over_program(context.config.product_name.value_or("")) : std::nullopt;
  // Entries of the system table may be empty, and calling an empty `std::function` throws, so each
  // is tested before it is called.
  const auto program = system.program_path ? system.program_path() : std::nullopt;
  // This is the last point where the install can still be called off. It has to come before the
  // exit cleanup, after which the program cannot carry on.
  if (!helper || !program || !system.start_detached) {
    return give_up("this build has no install helper for Debian packages");
  }
  updater::HandOver hand_over;
  hand_over.program_pid = static_cast<int>(::getpid());
  // Both a missing function and a function that finds no folder lead to `/dev/null`, so the path
  // is set either way.
  hand_over.log_file = system.log_file ? system.log_file(context.config.identifier, context.package.name).value_or("/dev/null")
                                       : std::filesystem::path("/dev/null");
  hand_over.package = package.value();
  // The signature lies beside the package: `x.deb` goes with `x.deb.sig`.
  hand_over.signature = package->string() + ".sig";
  // The command line for the new start is the program path followed by the stored arguments, which
  // were kept without it.
  hand_over.program.push_back(program->string());
  hand_over.program.insert(hand_over.program.end(), update.own_arguments.begin(), update.own_arguments.end());
  std::vector<std::string> argv = updater::hand_over_arguments(hand_over);
  // The helper's own path goes first, because `start_detached` runs the first entry.
  argv.insert(argv.begin(), helper->string());
  UVANTO_LOG_HERE(log::Level::Debug, "uvanto::updater", "running on_before_exit hook");
  // The cleanup runs before the helper starts, while this process is still whole; `end_process`
  // would skip it.
  app.run_exit_cleanup();
  // Whether it started or not, the program ends here, as the Windows form does.
  (void)system.start_detached(argv);
  // No answer is sent on this road, as the page ends with the process.
  system.end_process(0);
}

// Writes the installer into a new temporary folder and hands over to it: on success the process
// ends here.
void install(const AppHandle& app, const Shared& shared, const UpdateResource& update,
             std::span<const unsigned char> bytes, const Responder& respond) {
  // The choice follows the build facts in the system table, not a compile-time switch. `bytes` is
  // a view, so the caller must keep the package alive during the call.
  if (shared.system.facts.os != "windows") return install_linux(app, shared, update, bytes, respond);
  auto found = updater::write_installer(bytes, shared.system.temp_folder(), app.context().package.name,
                                        update.record.offered.to_string());
  if (!found) return respond.error(found.error().message);
  // This program names no install mode (so passive) and no installer arguments.
  const updater::Launch launch =
      found->kind == updater::PackageKind::Msi
          ? updater::msi_launch(found->path, updater::InstallMode::Passive, update.own_arguments, {},
                                shared.system.systemroot())
          : updater::nsis_launch(found->path, updater::InstallMode::Passive, update.own_arguments, {});
  // The cleanup and the process end are passed as functions, which leaves their moment to the
  // hand-over. The lambda holds its own copy of the handle.
  updater::hand_over(found->path, launch, [app] { app.run_exit_cleanup(); }, shared.system.end_process);
}

void run_download(const AppHandle& app, const std::shared_ptr<const Shared>& shared,
                  const std::shared_ptr<ResourceTable>& table, const std::shared_ptr<UpdateResource>& update,
                  const Channel& channel, const updater::DownloadCall& call, bool then_install,
                  const Responder& respond) {
  ChannelEvents events(channel);
  // The progress events go out from within this call, before the final answer below.
  auto bytes = updater::download_package(update->record, call, shared->system.get, events, shared->settings.pubkey);
  if (!bytes) return respond.error(bytes.error().message);
  // The bytes stay in this function's local variable while `install` reads them, and do not enter
  // the resource table.
  if (then_install) return install(app, *shared, *update, bytes.value(), respond);
  // Kept for a later `install` call, which names it as `bytesRid`; the answer is the bare id.
  auto package = std::make_shared<PackageResource>();
  package->bytes = std::move(bytes.value());
  auto rid = table->add(std::move(package));
  if (!rid) return respond.error(rid.error().message);
  respond.ok(rid.value());
}

}  // namespace

// A page may keep a downloaded package of any size the download accepts, when it has nothing else.
static_assert(updater::kMaxPackageSize <= kMaxResourceBytesPerTable);

// Adds up the texts of variable length, not the exact memory in use. The manifest counts with the
// length of its compact JSON text.
std::uint64_t UpdateResource::size_in_bytes() const {
  // The `replace` handler matters: by default `dump` throws on text that is not valid UTF-8, and
  // the manifest comes from a server.
  std::uint64_t bytes = record.raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() +
                        record.download_url.size() + record.signature.size();
  if (record.notes) bytes += record.notes->size();
  if (record.proxy) bytes += record.proxy->size();
  for (const auto& [name, value] : record.headers) bytes += name.size() + value.size();
  for (const auto& argument : own_arguments) bytes += argument.size();
  return bytes;
}

// The system table is handed in, so other functions can take the place of the real ones.
UpdaterService::UpdaterService(UpdaterSystem system) : shared_(std::make_shared<Shared>()) {
  shared_->system = std::move(system);
}

// A missing `updater` entry is passed on as null and comes back as an error, so the service does
// not start without its settings. They are stored after they have passed in full.
std::optional<Error> UpdaterService::initialize(AppHandle& app) {
  const auto& plugins = app.context().config.plugins;
  auto entry = plugins.find("updater");
  auto settings = read_updater_settings(entry == plugins.end() ? nullptr : &entry->second);
  if (!settings) return settings.error();
  shared_->settings = std::move(settings.value());
  return std::nullopt;
}

// Returns false for an unknown operation alone; a known one that fails is answered with an error
// and still returns true. Arguments and ids are resolved here, so the task starts with checked
// values.
bool UpdaterService::invoke(AppHandle& app, Invocation& call) {
  const std::string& op = call.operation;
  const bool download = op == "download" || op == "download_and_install";
  if (op != "check" && op != "install" && !download) return false;

  // `call` is a reference, while the task can run after this method has returned; hence the copy.
  const Responder respond = call.respond;
  auto fail = [&respond](const Error& error) {
    respond.error(error.message);
    return true;
  };
  auto args_object = ipc::argument_object(call);
  if (!args_object) return fail(args_object.error());
  // A reference into `args_object`, so the tasks capture the values read from it and not `args`
  // itself.
  const json& args = *args_object.value();
  auto table = app.resources(call.window_label);
  if (!table) return fail(Error{"window not found: " + call.window_label});
  std::shared_ptr<const Shared> shared = shared_;

  std::function<void()> task;
  if (op == "check") {
    auto options = check_options(call, args);
    if (!options) return fail(options.error());
    task = [app, shared, table, options = std::move(options.value()), respond] {
      run_check(app, shared, table, options, respond);
    };
  } else if (download) {
    auto rid = ipc::u32_argument(call, args, "rid");
    if (!rid) return fail(rid.error());
    // The task keeps this shared pointer, so the record stays alive even if the page closes the
    // resource during the download.
    auto update = table->get<UpdateResource>(rid.value());
    if (!update) return fail(update.error());
    auto on_event = args.find("onEvent");
    // Absence is refused here; a null or malformed value is left to `Channel::from_argument`.
    if (on_event == args.end()) return fail(argument_error(call, "onEvent", "a channel"));
    auto channel = Channel::from_argument(app, call, *on_event);
    if (!channel) return fail(channel.error());
    auto dl = download_call(call, args);
    if (!dl) return fail(dl.error());
    const bool then_install = op == "download_and_install";
    task = [app, shared, table, update = std::move(update.value()), channel = std::move(channel.value()),
            dl = std::move(dl.value()), then_install, respond] {
      run_download(app, shared, table, update, channel, dl, then_install, respond);
    };
  } else {
    auto update_rid = ipc::u32_argument(call, args, "updateRid");
    if (!update_rid) return fail(update_rid.error());
    auto bytes_rid = ipc::u32_argument(call, args, "bytesRid");
    if (!bytes_rid) return fail(bytes_rid.error());
    auto update = table->get<UpdateResource>(update_rid.value());
    if (!update) return fail(update.error());
    auto package = table->get<PackageResource>(bytes_rid.value());
    if (!package) return fail(package.error());
    // Holding the package keeps its bytes alive for the span that `install` gets.
    task = [app, shared, update = std::move(update.value()), package = std::move(package.value()), respond] {
      install(app, *shared, *update, package->bytes, respond);
    };
  }
  // A refused task does not run and so cannot answer; without this line the page would wait
  // forever.
  if (!app.run_on_worker(std::move(task))) respond.error("the application is ending");
  return true;
}

}  // namespace uvanto::services

namespace uvanto {

std::unique_ptr<Service> make_updater_service() {
  return std::make_unique<services::UpdaterService>(services::real_updater_system());
}

}  // namespace uvanto
