// The updater's libraries (HTTP, archives, signatures), opened on the first update call that needs
// them: most days no update comes, and linked in they slowed every start.
#pragma once

#include <curl/curl.h>
#include <sodium.h>
#include <zip.h>

#include "uvanto/result.hpp"

namespace uvanto::updater {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

struct ZipLibrary {
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_file_create) source_file_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_file_strerror) file_strerror;
  decltype(&::zip_fclose) fclose;
};

// Initialised (sodium_init) before it is handed out.
struct SodiumLibrary {
  decltype(&::sodium_init) init;
  decltype(&::randombytes_uniform) randombytes_uniform;
  decltype(&::sodium_base642bin) base642bin;
  decltype(&::crypto_generichash) generichash;
  decltype(&::crypto_generichash_init) generichash_init;
  decltype(&::crypto_generichash_update) generichash_update;
  decltype(&::crypto_generichash_final) generichash_final;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

// Each is opened once, by the first caller on any thread; later calls answer the same table or the
// same error.
Result<const CurlLibrary*> curl_library();
Result<const ZipLibrary*> zip_library();
Result<const SodiumLibrary*> sodium_library();

}  // namespace uvanto::updater
