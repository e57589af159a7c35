// Placeholder until the manifests and the grant are read from config/: both empty.
#include "permissions_gen.hpp"

namespace ctxgen {

void emit_permissions(const std::filesystem::path&, const Deployment&, std::ostream& out) {
  out << "namespace tavolix_generated {\n"
         "uvanto::ManifestTable build_manifest_table() { return {}; }\n"
         "uvanto::PermissionGrant build_permission_grant() { return {}; }\n"
         "}  // namespace tavolix_generated\n";
}

}  // namespace ctxgen
