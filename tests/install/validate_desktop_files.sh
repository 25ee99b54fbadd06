#!/usr/bin/env bash
# Runs Debian's validators on the menu entry and the AppStream metainfo. Exits 77 (skipped) when
# a validator is not installed; scripts/deps installs both.
#
#   validate_desktop_files.sh DESKTOP_FILE METAINFO_FILE
set -uo pipefail
for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed; skipped"
        exit 77
    fi
done
failed=0
# desktop-file-validate exits 0 on hints too, so anything it prints counts as a failure.
report="$(desktop-file-validate "$1" 2>&1)" || failed=1
if [ -n "$report" ]; then
    echo "$report"
    failed=1
fi
# --no-net: the check must not depend on reaching any web site.
appstreamcli validate --no-net --explain "$2" || failed=1
exit $failed
