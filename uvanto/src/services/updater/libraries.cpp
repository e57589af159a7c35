#include "services/updater/libraries.hpp"

#include "os/linux/system_library.hpp"

namespace uvanto::updater {

namespace {

// The table, or the first thing that failed while opening the library or finding a function in it.
template <class Table>
struct Loaded {
  Table table{};
  std::optional<Error> error;
};

template <class Table>
Result<const Table*> answer(const Loaded<Table>& loaded) {
  if (loaded.error) return *loaded.error;
  return &loaded.table;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Loaded<CurlLibrary> loaded = [] {
    static os::SystemLibrary library(UVANTO_CURL_SONAME);
    Loaded<CurlLibrary> l;
    CurlLibrary& t = l.table;
    library.bind(t.global_init, "curl_global_init");
    library.bind(t.easy_init, "curl_easy_init");
    library.bind(t.easy_setopt, "curl_easy_setopt");
    library.bind(t.easy_getinfo, "curl_easy_getinfo");
    library.bind(t.easy_perform, "curl_easy_perform");
    library.bind(t.easy_cleanup, "curl_easy_cleanup");
    library.bind(t.easy_strerror, "curl_easy_strerror");
    library.bind(t.slist_append, "curl_slist_append");
    library.bind(t.slist_free_all, "curl_slist_free_all");
    l.error = library.error();
    if (!l.error && t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) l.error = Error{"libcurl could not be initialised"};
    return l;
  }();
  return answer(loaded);
}

Result<const ZipLibrary*> zip_library() {
  static const Loaded<ZipLibrary> loaded = [] {
    static os::SystemLibrary library(UVANTO_LIBZIP_SONAME);
    Loaded<ZipLibrary> l;
    ZipLibrary& t = l.table;
    library.bind(t.error_init, "zip_error_init");
    library.bind(t.error_fini, "zip_error_fini");
    library.bind(t.error_strerror, "zip_error_strerror");
    library.bind(t.source_buffer_create, "zip_source_buffer_create");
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
    l.error = library.error();
    return l;
  }();
  return answer(loaded);
}

Result<const SodiumLibrary*> sodium_library() {
  static const Loaded<SodiumLibrary> loaded = [] {
    static os::SystemLibrary library(UVANTO_SODIUM_SONAME);
    Loaded<SodiumLibrary> l;
    SodiumLibrary& t = l.table;
    decltype(&::sodium_init) init = nullptr;
    library.bind(init, "sodium_init");
    library.bind(t.randombytes_uniform, "randombytes_uniform");
    library.bind(t.base642bin, "sodium_base642bin");
    library.bind(t.generichash, "crypto_generichash");
    library.bind(t.sign_verify_detached, "crypto_sign_verify_detached");
    l.error = library.error();
    if (!l.error && init() < 0) l.error = Error{"libsodium could not be initialised"};
    return l;
  }();
  return answer(loaded);
}

}  // namespace uvanto::updater
