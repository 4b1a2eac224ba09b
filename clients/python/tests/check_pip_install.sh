#!/bin/sh
# `pip install` of the package into a fresh virtual environment of the given Python
# (one that has setuptools, like Debian's python3), from a copy of its source so that
# the build leaves nothing in the tree; then the installed package is imported from
# outside the source folder.
#   check_pip_install.sh PYTHON PACKAGE_DIR
set -eu
python=$1
package=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvpyc-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$package" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
# Offline machines have no index to fetch a build back end from: the one beside the
# interpreter is used.
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$work/src"
cd "$work"
"$work/venv/bin/python" - "$work/venv" <<'PY'
import sys
import orv_host
assert orv_host.__file__.startswith(sys.argv[1]), orv_host.__file__
assert {"Listen", "Actuate", "ListenError", "ActuateError"} <= set(orv_host.__all__)
print("installed at", orv_host.__file__)
PY
