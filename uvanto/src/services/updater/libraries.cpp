/*
 * Gives the updater its function tables for libcurl, libzip and libsodium, loaded at run time.
 * Each public function hands one shared template a library name, a step that fills the table and a
 * step that readies the library. The outcome, table or error, is kept in a static, so a failed
 * load is not tried again. Callers must check the result before they use the table.
 */
#include "services/updater/libraries.hpp"

#include <optional>

#include "os/linux/system_library.hpp"

namespace uvanto::updater {

namespace {

// Opens `soname` once per table, on the first call from any thread: `bind` points the table at the
// library's functions, and `start` (only once all were found) readies the library for use. The table,
// or the first thing that failed, is the answer of every call.
template <class Table>
Result<const Table*> opened(const char* soname, void (*bind)(os::SystemLibrary&, Table&),
                            std::optional<Error> (*start)(const Table&)) {
  // The table and the error are kept together, so a later call can repeat the first outcome.
  struct Loaded {
    Table table{};
    std::optional<Error> error;
  };
  // A local static is initialised by one thread while others wait. The arguments count only in
  // that first call, so a table type must belong to one library.
  static const Loaded loaded = [&] {
    // Static as well, because the table's pointers lead into the library. It is complete before
    // `loaded` is, and so is destroyed after it.
    static os::SystemLibrary library(soname);
    Loaded l;
    bind(library, l.table);
    l.error = library.error();
    // `start` may call through the table, so it must not run while a pointer could be missing.
    if (!l.error) l.error = start(l.table);
    return l;
  }();
  if (loaded.error) return *loaded.error;
  return &loaded.table;
}

// The template calls `start` without a null check, and libzip needs no global set-up.
std::optional<Error> nothing_to_start(const ZipLibrary&) { return std::nullopt; }

}  // namespace

// The table type is spelled out because it cannot be deduced from lambdas, which turn into the
// plain function pointers only afterwards.
Result<const CurlLibrary*> curl_library() {
  return opened<CurlLibrary>(
      UVANTO_CURL_SONAME,
      [](os::SystemLibrary& library, CurlLibrary& t) {
        // The text must name the function the member's type was taken from; the compiler cannot
        // check that pairing, here or in the tables below.
        library.bind(t.global_init, "curl_global_init");
        library.bind(t.easy_init, "curl_easy_init");
        library.bind(t.easy_setopt, "curl_easy_setopt");
        library.bind(t.easy_getinfo, "curl_easy_getinfo");
        library.bind(t.easy_perform, "curl_easy_perform");
        library.bind(t.easy_cleanup, "curl_easy_cleanup");
        library.bind(t.easy_strerror, "curl_easy_strerror");
        library.bind(t.slist_append, "curl_slist_append");
        library.bind(t.slist_free_all, "curl_slist_free_all");
      },
      [](const CurlLibrary& t) -> std::optional<Error> {
        if (t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error{"libcurl could not be initialised"};
        return std::nullopt;
      });
}

Result<const ZipLibrary*> zip_library() {
  return opened<ZipLibrary>(
      UVANTO_LIBZIP_SONAME,
      [](os::SystemLibrary& library, ZipLibrary& t) {
        library.bind(t.error_init, "zip_error_init");
        library.bind(t.error_fini, "zip_error_fini");
        library.bind(t.error_strerror, "zip_error_strerror");
        library.bind(t.source_buffer_create, "zip_source_buffer_create");
        library.bind(t.source_file_create, "zip_source_file_create");
        library.bind(t.source_free, "zip_source_free");
        library.bind(t.open_from_source, "zip_open_from_source");
        library.bind(t.discard, "zip_discard");
        library.bind(t.strerror, "zip_strerror");
        library.bind(t.get_num_entries, "zip_get_num_entries");
        library.bind(t.stat_init, "zip_stat_init");
        library.bind(t.stat_index, "zip_stat_index");
        library.bind(t.get_name, "zip_get_name");
        library.bind(t.file_get_external_attributes, "zip_file_get_external_attributes");
        library.bind(t.fopen_index, "zip_fopen_index");
        library.bind(t.fread, "zip_fread");
        library.bind(t.file_strerror, "zip_file_strerror");
        library.bind(t.fclose, "zip_fclose");
      },
      nothing_to_start);
}

Result<const SodiumLibrary*> sodium_library() {
  return opened<SodiumLibrary>(
      UVANTO_SODIUM_SONAME,
      [](os::SystemLibrary& library, SodiumLibrary& t) {
        library.bind(t.init, "sodium_init");
        library.bind(t.randombytes_uniform, "randombytes_uniform");
        library.bind(t.base642bin, "sodium_base642bin");
        library.bind(t.generichash, "crypto_generichash");
        library.bind(t.generichash_init, "crypto_generichash_init");
        library.bind(t.generichash_update, "crypto_generichash_update");
        library.bind(t.generichash_final, "crypto_generichash_final");
        library.bind(t.sign_verify_detached, "crypto_sign_verify_detached");
      },
      [](const SodiumLibrary& t) -> std::optional<Error> {
        // sodium_init answers 1 when the library was already initialised, so only a negative value
        // is a failure.
        if (t.init() < 0) return Error{"libsodium could not be initialised"};
        return std::nullopt;
      });
}

}  // namespace uvanto::updater
