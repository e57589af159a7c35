// Emits the C++ that builds the manifest table and the permission grant.
#pragma once

#include <filesystem>
#include <ostream>

#include "deployment.hpp"

namespace ctxgen {

// Writes, into the generated source, definitions of
//   uvanto::ManifestTable tavolix_generated::build_manifest_table();
//   uvanto::PermissionGrant tavolix_generated::build_permission_grant();
// Throws std::runtime_error naming the file and field on a broken configuration.
void emit_permissions(const std::filesystem::path& config_dir, const Deployment& deployment, std::ostream& out);

}  // namespace ctxgen
