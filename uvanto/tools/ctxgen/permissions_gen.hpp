// Writes the permission manifests and the grant as constant tables for the generated source.
#pragma once

#include <filesystem>
#include <ostream>

#include "deployment.hpp"

namespace ctxgen {

// Writes, into the generated source, the constant tables kManifestTables
// (ctxgen_runtime::ManifestTables) and kGrantTables (ctxgen_runtime::GrantTables) with what they
// refer to, for a scope where "sv" literals are in use.
// Throws std::runtime_error naming the file and field on a broken configuration.
void emit_permissions(const std::filesystem::path& config_dir, const Deployment& deployment, std::ostream& out);

}  // namespace ctxgen
