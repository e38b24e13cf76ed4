#!/bin/bash
# Runs one CTest entry's command in the Wine prefix CTest gave it (cmake/WineTest.cmake
# puts this script before the command of every test that runs under Wine).
#
# tools/run-tests makes several prefixes per host and hands CTest their list: every
# host is a resource type, every prefix of it one resource. CTest tells the test which
# one it got: CTEST_RESOURCE_GROUP_0=<host> and CTEST_RESOURCE_GROUP_0_<HOST>=id:<name>,
# slots:<n>. The test then runs with WINEPREFIX=<wine-run>/pfx-<name> (its entry names
# the host's first prefix, <wine-run>/pfx-<host>) and with that prefix's own display.
set -euo pipefail

if [ -z "${CTEST_RESOURCE_GROUP_0:-}" ]; then
  echo "wine-test: no prefix was handed out for this test; run it through tools/run-tests" \
       "(or give ctest --resource-spec-file <build>/wine-run/prefixes.json)" >&2
  exit 2
fi
var=CTEST_RESOURCE_GROUP_0_${CTEST_RESOURCE_GROUP_0^^}
given=${!var:-}
name=${given#id:}
name=${name%%,*}
if [ -z "$given" ] || [ -z "$name" ]; then
  echo "wine-test: CTest handed out no $CTEST_RESOURCE_GROUP_0 prefix ($var='$given')" >&2
  exit 2
fi
root=$(dirname "$WINEPREFIX")
export WINEPREFIX=$root/pfx-$name
if [ ! -d "$WINEPREFIX" ]; then
  echo "wine-test: no prefix $WINEPREFIX (tools/run-tests makes it)" >&2
  exit 2
fi
if [ -s "$WINEPREFIX.display" ]; then
  DISPLAY=:$(tr -d '\n' <"$WINEPREFIX.display")
  export DISPLAY
fi
exec "$@"
