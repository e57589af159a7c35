/*
 * Turns the flat constant tables into the manifest table and the permission grant, two builds that
 * share no state. Manifests are read row by row, with each row's ranges selecting its set members
 * and entries. The grant first compiles its pattern texts, then put_keys runs once for the allow
 * keys and once for the deny keys, following indices from key to entry lists to entries to the
 * compiled patterns.
 */
#include "ctxgen_tables.hpp"

#include <string>
#include <utility>
#include <vector>

#include "uvanto/must.hpp"

namespace ctxgen_runtime {
namespace {

template <class T>
std::span<const T> rows(std::span<const T> table, Range range) {
  return table.subspan(range.first, range.count);
}

}  // namespace

uvanto::ManifestTable build_manifest_table(const ManifestTables& tables) {
  uvanto::ManifestTable table;
  for (const ManifestRow& row : tables.manifests) {
    uvanto::PermissionManifest manifest;
    if (row.has_default_set) {
      // The set starts with no members; they are added below in stored order. Without
      // has_default_set the three set fields of the row are ignored.
      uvanto::PermissionSet set{std::string(row.set_identifier), std::string(row.set_description), {}};
      const auto members = rows(tables.set_members, row.set_members);
      set.members.reserve(members.size());
      for (std::string_view member : members) set.members.emplace_back(member);
      manifest.default_set = std::move(set);
    }
    // In identifier order each entry goes to the end of the table.
    for (const PermissionEntryRow& entry_row : rows(tables.entries, row.entries)) {
      uvanto::PermissionEntry entry;
      entry.identifier = std::string(entry_row.identifier);
      (entry_row.denies ? entry.denied_operations : entry.allowed_operations).emplace_back(entry_row.operation);
      manifest.entries.put(std::string(entry_row.identifier), std::move(entry));
    }
    table.put(std::string(row.service), std::move(manifest));
  }
  return table;
}

namespace {

struct CompiledPatterns {
  std::vector<uvanto::OriginPattern> origins;
  std::vector<uvanto::LabelPattern> labels;
};

// Position is the link between text and pattern: label index 3 must find the pattern compiled from
// text 3. A refused text therefore throws, since skipping it would shift all later indices.
CompiledPatterns compile_patterns(const GrantTables& tables) {
  CompiledPatterns patterns;
  patterns.origins.reserve(tables.origin_patterns.size());
  for (std::string_view text : tables.origin_patterns) {
    patterns.origins.push_back(uvanto::must(uvanto::OriginPattern::parse(text)));
  }
  patterns.labels.reserve(tables.label_patterns.size());
  for (std::string_view text : tables.label_patterns) {
    patterns.labels.push_back(uvanto::must(uvanto::LabelPattern::parse(text)));
  }
  return patterns;
}

// Goes through two steps: a range of first 4 and count 2 reads label_refs 4 and 5, and if those
// hold 0 and 3 the result copies labels 0 and 3.
std::vector<uvanto::LabelPattern> label_list(const GrantTables& tables, const CompiledPatterns& patterns, Range range) {
  std::vector<uvanto::LabelPattern> list;
  list.reserve(range.count);
  for (std::uint32_t index : rows(tables.label_refs, range)) list.push_back(patterns.labels[index]);
  return list;
}

void put_keys(const GrantTables& tables, const CompiledPatterns& patterns, std::span<const GrantKeyRow> keys,
              uvanto::OrderedTable<std::vector<uvanto::GrantEntry>>& table) {
  for (const GrantKeyRow& key : keys) {
    const auto lists = rows(tables.list_refs, key.lists);
    // Adds up the list lengths to reserve once: lists of 3 and 2 entries give 5. Entries are then
    // appended list by list, without merging repeats.
    std::size_t count = 0;
    for (std::uint32_t list : lists) count += tables.entry_lists[list].count;
    std::vector<uvanto::GrantEntry> entries;
    entries.reserve(count);
    for (std::uint32_t list : lists) {
      for (const GrantEntryRow& row : rows(tables.entries, tables.entry_lists[list])) {
        uvanto::GrantEntry entry;
        // kLocalPages is UINT32_MAX and no valid index, so it must be tested before origins is
        // indexed.
        if (row.origin != kLocalPages) entry.origin = uvanto::PageOrigin::remote(patterns.origins[row.origin]);
        entry.window_patterns = label_list(tables, patterns, row.windows);
        entry.webview_patterns = label_list(tables, patterns, row.webviews);
        entries.push_back(std::move(entry));
      }
    }
    // A key whose lists are empty is still put, with no entries.
    table.put(std::string(key.key), std::move(entries));
  }
}

}  // namespace

uvanto::PermissionGrant build_permission_grant(const GrantTables& tables) {
  const CompiledPatterns patterns = compile_patterns(tables);
  uvanto::PermissionGrant grant;
  put_keys(tables, patterns, tables.allow, grant.allow_table);
  put_keys(tables, patterns, tables.deny, grant.deny_table);
  grant.has_app_permission_list = tables.has_app_permission_list;
  return grant;
}

}  // namespace ctxgen_runtime
