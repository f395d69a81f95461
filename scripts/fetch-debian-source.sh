#!/usr/bin/env bash
# Downloads the files of one Debian source package with apt-get alone, through a private apt
# configuration (own sources list, state and cache folders under .deps/apt), so the machine's own
# apt sources and package lists are never touched and nothing is installed or upgraded.
#
#   fetch-debian-source.sh SUITE PACKAGE UPSTREAM_VERSION DESTINATION
#
# The deb-src entry uses the archive address of the machine's own Debian sources and is signed by
# the machine's Debian archive keyring. Any Debian revision of UPSTREAM_VERSION will do (the
# upstream tarballs are the same in each); the files land in DESTINATION. Checking them is the
# caller's job: a missing .dsc or Debian tarball is not an error here.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

suite=$1
package=$2
upstream_version=$3
destination=$4
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The first Debian archive address of the machine's own sources (deb822 or one-line form).
debian_archive() {
    local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
    local uri
    uri=$(cat "${files[@]}" 2>/dev/null | sed 's/#.*//' |
        grep -oE '(https?|mirror\+https?)://[^ ]+/debian/?' | grep -v -- '-security' | head -n 1 || true)
    echo "${uri:-http://deb.debian.org/debian}"
}

apt_root="$repo_root/.deps/apt/$suite"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources.list.d" \
    "$destination"
echo "deb-src [signed-by=$keyring] $(debian_archive) $suite main" >"$apt_root/sources.list"

apt_options=(
    -o "Dir::Etc::SourceList=$apt_root/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
    -o "Dir::State=$apt_root"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::Cache=$apt_root/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
)

apt-get "${apt_options[@]}" -qq update
version=$(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' |
    awk -v up="$upstream_version" '$0 == up || index($0, up "-") == 1' | head -n 1)
if [ -z "$version" ]; then
    echo "$package $upstream_version is not in $suite" >&2
    exit 1
fi
# The .dsc and the Debian tarball may be gone from the archive (apt then reports failures); only
# the upstream tarballs matter, so apt's own words are shown only when none of those arrived.
log="$apt_root/source-$package.log"
(cd "$destination" && apt-get "${apt_options[@]}" -q source --download-only "$package=$version") \
    >"$log" 2>&1 || true
if ! ls "$destination/${package}_${upstream_version}".orig*.tar.* >/dev/null 2>&1; then
    cat "$log" >&2
    exit 1
fi
