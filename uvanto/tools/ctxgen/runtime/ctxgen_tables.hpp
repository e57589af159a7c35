// The form in which the generator writes the permission manifests and the grant: constant tables
// that the functions below turn into the platform's records when the context is built.
//
// Written as one statement per entry, the two records made the generated source take most of a
// minute to compile (several under AddressSanitizer), for every copy of the context. As tables the
// same source compiles in moments, and the loops that walk them are compiled once, here.
//
// Lists of varying length are runs of rows in flat tables, so that every table has one row type
// and the generated source needs no array per list (a list may be empty, and an empty C array is
// not C++).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "uvanto/permissions.hpp"

namespace ctxgen_runtime {

// The rows [first, first + count) of a flat table.
struct Range {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// ---- manifests ----------------------------------------------------------------------------------

// A manifest entry that allows or denies exactly one operation.
struct PermissionEntryRow {
  std::string_view identifier;  // "allow-app-hide"
  std::string_view operation;   // "app_hide"
  bool denies = false;
};

struct ManifestRow {
  std::string_view service;
  bool has_default_set = false;
  std::string_view set_identifier;
  std::string_view set_description;
  Range set_members;  // in ManifestTables::set_members, stored order
  Range entries;      // in ManifestTables::entries, byte order of the identifiers
};

struct ManifestTables {
  std::span<const ManifestRow> manifests;  // byte order of the service keys
  std::span<const PermissionEntryRow> entries;
  std::span<const std::string_view> set_members;
};

uvanto::ManifestTable build_manifest_table(const ManifestTables& tables);

// ---- the grant ----------------------------------------------------------------------------------

// The origin index of an entry for the local pages, which have no pattern.
inline constexpr std::uint32_t kLocalPages = UINT32_MAX;

struct GrantEntryRow {
  std::uint32_t origin = kLocalPages;  // in GrantTables::origin_patterns
  Range windows;                       // in GrantTables::label_refs
  Range webviews;                      // in GrantTables::label_refs
};

struct GrantKeyRow {
  std::string_view key;  // "plugin:<service>|<operation>"
  Range lists;           // in GrantTables::list_refs: the entry lists whose entries the key gets
};

// The grant's distinct pattern texts are compiled once each when the grant is built; every entry
// that names a text holds a copy sharing its compiled form. The grant repeats a handful of texts
// thousands of times, and compiling every occurrence would be nearly all of the context's start-up
// cost.
struct GrantTables {
  std::span<const std::string_view> origin_patterns;  // each distinct text once
  std::span<const std::string_view> label_patterns;   // window and webview globs alike, once each
  std::span<const std::uint32_t> label_refs;          // indices into label_patterns
  std::span<const GrantEntryRow> entries;
  std::span<const Range> entry_lists;                 // runs of entries
  std::span<const std::uint32_t> list_refs;           // indices into entry_lists
  std::span<const GrantKeyRow> allow;                 // byte order of the keys
  std::span<const GrantKeyRow> deny;                  // byte order of the keys
  bool has_app_permission_list = false;
};

// A pattern text that its constructor refuses throws uvanto::ConstructionFailure.
uvanto::PermissionGrant build_permission_grant(const GrantTables& tables);

}  // namespace ctxgen_runtime
