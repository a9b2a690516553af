#!/usr/bin/env bash
# The Debian package's life under a real dpkg and systemd: builds the package
# from BUILD_DIR twice, the second time with a higher version (the Debian
# revision 2: an upgrade), and runs package_lifecycle.sh on both inside
# scripts/in-container with a writable root.
#   package_lifecycle_run.sh BUILD_DIR
# Exits 77 (a skip) where the host cannot give the container a writable root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: package_lifecycle_run.sh BUILD_DIR}" && pwd)

if ! grep -qw overlay /proc/filesystems && ! modprobe overlay 2>/dev/null; then
  echo "package_lifecycle: skipped: the kernel has no overlay file system, which the" \
    "container's writable root needs"
  exit 77
fi

debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
chmod 755 "$debs"
# -B: the packages and their staging stay out of the build tree, so that
# scripts/package-check may run beside this test.
for version in old new; do
  release=()
  [[ $version == new ]] && release=(-D CPACK_DEBIAN_PACKAGE_RELEASE=2)
  if ! (cpack --config "$build/CPackConfig.cmake" -G DEB -B "$debs/$version" "${release[@]}") \
    >"$debs/cpack.log" 2>&1; then
    cat "$debs/cpack.log" >&2
    echo "package_lifecycle: cpack failed" >&2
    exit 1
  fi
  rm -rf "$debs/$version/_CPack_Packages"
done

status=0
"$here/../../scripts/in-container" --writable --timeout 300 \
  --bind-ro "$debs:/opt/tesmira/debs" --bind-ro "$here:/opt/tesmira/tests" \
  -- /opt/tesmira/tests/package_lifecycle.sh /opt/tesmira/debs || status=$?
exit "$status"
