// The permission system: manifests, the grant and the authority that decides page calls.
// (Placeholder types; the permission module replaces them.)
#pragma once

namespace uvanto {

struct ManifestTable {};
struct PermissionGrant {};

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestTable manifests, PermissionGrant grant)
      : manifests_(manifests), grant_(grant) {}

 private:
  ManifestTable manifests_;
  PermissionGrant grant_;
};

}  // namespace uvanto
