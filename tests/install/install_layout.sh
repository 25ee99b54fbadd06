#!/usr/bin/env bash
# Installs the build into a scratch root and checks that every file lands where a desktop looks
# for it, that the icons have the size their folder names, that --version answers without a
# display, and, given the Python module's file name, that Debian's python3 imports the installed
# package.
#
#   install_layout.sh BUILD_DIR VERSION [MODULE_FILE_NAME]
set -euo pipefail
build="$1"
version="$2"
module="${3:-}"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

id=org.velmora.Velmora
expected=(
    usr/bin/velmora
    usr/bin/velmora-inspect
    usr/bin/velmora-study
    usr/bin/velmora-fit
    usr/bin/velmora-correlate
    usr/share/applications/$id.desktop
    usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/doc/velmora/copyright
    usr/share/doc/velmora/changelog.gz
    usr/share/man/man1/velmora.1.gz
    usr/share/man/man1/velmora-inspect.1.gz
    usr/share/man/man1/velmora-study.1.gz
    usr/share/man/man1/velmora-fit.1.gz
    usr/share/man/man1/velmora-correlate.1.gz
)
python_dir=usr/lib/python3/dist-packages
if [ -n "$module" ]; then
    expected+=(
        "$python_dir/velmora/$module"
        "$python_dir/velmora/__init__.py"
        "$python_dir/velmora/_errors.py"
        usr/share/doc/python3-velmora/copyright
        usr/share/doc/python3-velmora/changelog.gz
    )
fi
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/$id.png"); done
for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "$f is not installed"
done
for f in usr/bin/velmora usr/bin/velmora-inspect usr/bin/velmora-study usr/bin/velmora-fit \
    usr/bin/velmora-correlate; do
    [ -x "$root/$f" ] || fail "$f is not executable"
done
# Nothing else: test programs, benchmarks and helper tools stay in the build tree.
unexpected="$(cd "$root" && find . -type f | sed 's|^\./||' | sort |
    comm -23 - <(printf '%s\n' "${expected[@]}" | sort))"
[ -z "$unexpected" ] || fail "installed but not expected: $unexpected"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for s in "${sizes[@]}"; do
    f="$root/usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
    [ -f "$f" ] || continue
    dims="$(od -An -tu1 -j16 -N8 "$f" | awk '{print $3*256+$4 "x" $7*256+$8}')"
    [ "$dims" = "${s}x${s}" ] || fail "$f is $dims"
done

grep -qx "Exec=velmora" "$root/usr/share/applications/$id.desktop" || fail "Exec is not velmora"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo does not name release $version"
zcat "$root/usr/share/doc/velmora/changelog.gz" | head -1 | grep -q "^velmora ($version)" ||
    fail "the changelog does not start with $version"

out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/usr/bin/velmora" --version)"
[ "$out" = "velmora $version" ] || fail "--version printed \"$out\""
out="$("$root/usr/bin/velmora-study" --version)"
[ "$out" = "velmora-study $version" ] || fail "velmora-study --version printed \"$out\""
out="$("$root/usr/bin/velmora-fit" --version)"
[ "$out" = "velmora-fit $version" ] || fail "velmora-fit --version printed \"$out\""
out="$("$root/usr/bin/velmora-correlate" --version)"
[ "$out" = "velmora-correlate $version" ] || fail "velmora-correlate --version printed \"$out\""

if [ -n "$module" ]; then
    # Debian's interpreter, run from elsewhere so that no source or build folder is on its path.
    out="$(cd "$root" && PYTHONPATH="$root/$python_dir" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -c 'import velmora; print(velmora.__file__, velmora.__version__)')" ||
        fail "the installed package does not import"
    [ "$out" = "$root/$python_dir/velmora/__init__.py $version" ] ||
        fail "python3 imported \"$out\""
fi

# --help answers on standard output without a display; an unknown option is refused with status 2
# before any window could open.
status=0
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/usr/bin/velmora" --help)" ||
    status=$?
[ "$status" = 0 ] || fail "--help ended with status $status"
case "$out" in "Usage: velmora"*) ;; *) fail "--help printed \"$out\"" ;; esac
status=0
err="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/usr/bin/velmora" --bogus 2>&1 \
    >/dev/null)" || status=$?
[ "$status" = 2 ] || fail "an unknown option ended with status $status"
case "$err" in *"unknown option '--bogus'"*) ;; *) fail "an unknown option said \"$err\"" ;; esac

exit $failed
