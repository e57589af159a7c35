#!/usr/bin/env bash
# Makes (or brings up to date) a signed apt repository of tavolix-desktop packages, for a fleet of
# machines that update with apt. The result is plain files that any web server or mirror serves.
#   scripts/repository.sh --key <secret key file> <repository folder> <package.deb>...
# The key is an OpenPGP secret key without a passphrase, as `gpg --export-secret-keys` writes it; it
# signs the repository's Release file (InRelease, Release.gpg). The folder gets:
#   pool/main/t/tavolix-desktop/<name>_<version>_<arch>.deb   every package given, now and before
#   dists/stable/main/binary-<arch>/Packages(.xz)  what the pool holds
#   dists/stable/Release, InRelease, Release.gpg
#   tavolix-archive-keyring.gpg                   the public key, for the clients' signed-by
set -euo pipefail
export LC_ALL=C

name=tavolix-desktop
suite=stable
component=main

die() { echo "repository.sh: $*" >&2; exit 2; }

key=""
if [ "${1:-}" = "--key" ]; then
  key=${2:-}
  shift 2 || true
fi
[ -n "$key" ] || die "no signing key: give --key <secret key file> (gpg --export-secret-keys of a key without a passphrase)"
[ -f "$key" ] || die "the signing key file does not exist: $key"
[ $# -ge 1 ] || die "no repository folder given"
repo=$1
shift
for tool in apt-ftparchive gpg dpkg-deb xz; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

# Every package is checked before anything changes: a wrong one leaves the repository as it was.
for deb in "$@"; do
  [ -f "$deb" ] || die "not a file: $deb"
  got=$(dpkg-deb -f "$deb" Package 2>/dev/null) || die "not a Debian package: $deb"
  [ "$got" = "$name" ] || die "$deb is a package of $got, not $name"
done

# Each package under Debian's own file name, which apt-ftparchive also reads the architecture from.
mkdir -p "$repo/pool/$component/t/$name"
for deb in "$@"; do
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  cp -f "$deb" "$repo/pool/$component/t/$name/${name}_${version#*:}_${arch}.deb"
done

gnupghome=$(mktemp -d)
trap 'rm -rf "$gnupghome"' EXIT
export GNUPGHOME=$gnupghome
gpg --batch --quiet --import "$key" 2>/dev/null || die "the signing key cannot be read: $key"
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fingerprint" ] || die "the key file holds no secret key: $key"

cd "$repo"
architectures=$(for deb in pool/$component/t/$name/*.deb; do dpkg-deb -f "$deb" Architecture; done | sort -u)
[ -n "$architectures" ] || die "the repository holds no package"
rm -rf "dists/$suite"
for arch in $architectures; do
  [ "$arch" = all ] && continue
  dir=dists/$suite/$component/binary-$arch
  mkdir -p "$dir"
  apt-ftparchive --arch "$arch" packages "pool/$component" > "$dir/Packages"
  xz -9 -k -f "$dir/Packages"
done
apt-ftparchive \
  -o "APT::FTPArchive::Release::Origin=Tavolix" -o "APT::FTPArchive::Release::Label=Tavolix" \
  -o "APT::FTPArchive::Release::Suite=$suite" -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Components=$component" \
  -o "APT::FTPArchive::Release::Architectures=$(echo "$architectures" | grep -vx all | tr '\n' ' ' | sed 's/ $//')" \
  release "dists/$suite" > "dists/$suite/Release.new"
mv "dists/$suite/Release.new" "dists/$suite/Release"
gpg --batch --yes --local-user "$fingerprint" --clearsign -o "dists/$suite/InRelease" "dists/$suite/Release"
gpg --batch --yes --local-user "$fingerprint" --armor --detach-sign -o "dists/$suite/Release.gpg" "dists/$suite/Release"
gpg --batch --yes --export "$fingerprint" > tavolix-archive-keyring.gpg
echo "$(pwd)"
