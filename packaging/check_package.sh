#!/usr/bin/env bash
# Builds the Debian package in the given build folder and checks it: the files
# it installs are exactly those in package_files.txt, it declares the Qt 6
# Widgets library, its programs run from the package's own files, the desktop
# entry validates without a hint, and lintian (when installed) finds no error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: check_package.sh BUILD_FOLDER}"

if ! output="$(cd "$build" && cpack -G DEB 2>&1)"; then
  echo "$output" >&2
  exit 1
fi
package="$(ls -t "$build"/zureruz_*.deb | head -n 1)"
echo "checking $package"

# The installed regular files, one path a line.
dpkg-deb --fsys-tarfile "$package" | tar -tvf - | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' |
  sort >"$build/package_files.actual"
if ! diff -u "$here/package_files.txt" "$build/package_files.actual"; then
  echo "the package's files differ from packaging/package_files.txt" >&2
  exit 1
fi

depends="$(dpkg-deb -f "$package" Depends)"
if [[ "$depends" != *libqt6widgets6* ]]; then
  echo "the package does not depend on libqt6widgets6: $depends" >&2
  exit 1
fi

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
"$unpacked/usr/bin/zureruz-cli" --version >/dev/null
zcat "$unpacked/usr/share/man/man1/zureruz-cli.1.gz" | grep -q -- '--version'
zcat "$unpacked/usr/share/man/man1/zureruz-cli.1.gz" | grep -q -- 'apply --table'

if command -v desktop-file-validate >/dev/null; then
  hints="$(desktop-file-validate "$unpacked/usr/share/applications/zureruz.desktop" 2>&1)" || true
  if [[ -n "$hints" ]]; then
    echo "$hints" >&2
    exit 1
  fi
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error "$package"
fi
echo "package checked"
