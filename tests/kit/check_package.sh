#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks its
# metadata and contents, has lintian check it where lintian is given,
# installs it with dpkg into a scratch root, runs the installed programs on a
# copy of the installed example data, reads the installed manual page with
# man, and removes the package again.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR VERSION [LINTIAN]
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") scratch=$(realpath -m "$3") version=$4
lintian=${5:-}

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack could not build the package"
fi
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --- metadata
info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = qzutils ] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" || "$(field Version)" == "$version"-* ]] ||
  fail "Version '$(field Version)' is not $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture '$(field Architecture)'"
depends=$(field Depends)
description=$(field Description)
[[ "$description" == Maintenance\ and\ conversion\ tools* ]] || fail "Description '$description'"
grep -q "votefix brings the booth file" <<<"$description" || fail "no long description"
grep -q "Installed-Size:" <<<"$info" || fail "no Installed-Size"

# --- contents: exactly the three programs, their three pages, the reference
# documents, the example data and Debian's own files, with sane modes
listing=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing" | sort)
doc=./usr/share/doc/qzutils
expected=$(printf '%s\n' \
  "-rw-r--r-- root/root $doc/README.md" \
  "-rw-r--r-- root/root $doc/design.md" \
  "-rw-r--r-- root/root $doc/file-formats.md" \
  "-rw-r--r-- root/root $doc/copyright" \
  "-rw-r--r-- root/root $doc/changelog.Debian.gz" \
  "-rw-r--r-- root/root $doc/examples/BOOTH.QZ" \
  "-rw-r--r-- root/root $doc/examples/USER.QZ" \
  "-rw-r--r-- root/root $doc/examples/demo.sh" \
  "-rw-r--r-- root/root $doc/examples/release-1.3/BOOTH.QZ" \
  "-rw-r--r-- root/root $doc/examples/release-1.3/USER.QZ" \
  "-rw-r--r-- root/root ./usr/share/lintian/overrides/qzutils" \
  "-rw-r--r-- root/root ./usr/share/man/man1/userconv.1.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/votefix.1.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/qzcheck.1.gz" \
  "-rwxr-xr-x root/root ./usr/bin/userconv" \
  "-rwxr-xr-x root/root ./usr/bin/votefix" \
  "-rwxr-xr-x root/root ./usr/bin/qzcheck" | sort)
if [ "$files" != "$expected" ]; then
  echo "contents:"; echo "$listing"
  fail "the package holds other files than the programs, their pages, the documents and the examples"
fi
mkdir -p "$scratch/unpacked"
dpkg-deb --extract "$deb" "$scratch/unpacked"
for page in votefix userconv qzcheck; do
  cmp <(gzip -dc "$scratch/unpacked/usr/share/man/man1/$page.1.gz") "$source/docs/man/$page.1" ||
    fail "the packaged $page.1 differs from docs/man/$page.1"
done
unpacked_doc=$scratch/unpacked/usr/share/doc/qzutils
cmp "$unpacked_doc/file-formats.md" "$source/docs/file-formats.md" ||
  fail "the packaged file-formats.md differs from docs/file-formats.md"
for example in BOOTH.QZ USER.QZ release-1.3/BOOTH.QZ release-1.3/USER.QZ; do
  cmp "$unpacked_doc/examples/$example" "$source/examples/$example" ||
    fail "the packaged example $example differs from examples/$example"
done
cmp "$unpacked_doc/copyright" "$source/cmake/debian/copyright" ||
  fail "the packaged copyright differs from cmake/debian/copyright"
# The changelog's newest entry is the version the package says it is.
newest=$(gzip -dc "$unpacked_doc/changelog.Debian.gz" | head -n 1)
[[ "$newest" == "qzutils ($(field Version)) "* ]] ||
  fail "the changelog's newest entry '$newest' is not version $(field Version)"
# ... and it names every program that the package installs.
for program in "$scratch"/unpacked/usr/bin/*; do
  gzip -dc "$unpacked_doc/changelog.Debian.gz" | grep -qw "$(basename "$program")" ||
    fail "the changelog does not name $(basename "$program")"
done
# The dependencies come from dpkg-shlibdeps: the C library at the least, and
# the package of every other shared library that a program links, no more:
# the C++ runtime only where the programs do not carry it themselves.
[[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9] ]] || fail "Depends '$depends' lacks a versioned libc6"
needed=$(for program in votefix userconv qzcheck; do
  readelf --dynamic "$scratch/unpacked/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
[ -n "$needed" ] || fail "the packaged programs link no shared library"
for pair in libstdc++.so.6:libstdc++6 libgcc_s.so.1:libgcc-s1 libacl.so.1:libacl1 libattr.so.1:libattr1; do
  library=${pair%%:*} package=${pair#*:}
  listed=no
  [[ "$depends" =~ (^|, )${package//+/\\+}( |,|$) ]] && listed=yes
  linked=no
  grep -qxF "$library" <<<"$needed" && linked=yes
  [ "$listed" = "$linked" ] ||
    fail "Depends '$depends' names $package: $listed; the programs link $library: $linked"
done
# Stripped as Debian strips: no symbols and no compiler version strings.
for program in votefix userconv qzcheck; do
  sections=$(readelf --sections --wide "$scratch/unpacked/usr/bin/$program")
  for section in .comment .symtab .debug_info; do
    if grep -qF " $section " <<<"$sections"; then fail "the packaged $program has a $section section"; fi
  done
done

# --- timestamps: every member carries the time of the commit (or the given
# SOURCE_DATE_EPOCH), none the time of the build
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
if [ -n "$epoch" ]; then
  stamp=$(date --utc --date="@$epoch" '+%Y-%m-%d %H:%M:%S')
  for part in --ctrl-tarfile --fsys-tarfile; do
    stamps=$(dpkg-deb "$part" "$deb" | tar --list --verbose --full-time --utc | awk '{print $4, $5}' | sort -u)
    [ "$stamps" = "$stamp" ] || fail "dpkg-deb $part: members dated $stamps, not $stamp"
  done
else
  echo "no git checkout and no SOURCE_DATE_EPOCH: the package's timestamps are not checked"
fi

# --- lintian: no error and no warning
if [ -n "$lintian" ]; then
  "$lintian" --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log"; fail "lintian reports errors or warnings"; }
else
  echo "lintian not given: the package is not linted"
fi

# --- dpkg -i into a scratch root
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The scratch root has no C library installed, hence --force-depends; the
# path includes undo a minimal image's exclusion of manual pages and docs.
dpkg_root=(dpkg --root="$root" --force-not-root --force-depends --log=/dev/null
           --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/qzutils/*')
"${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg-install.log" 2>&1 ||
  { cat "$scratch/dpkg-install.log"; fail "dpkg -i into the scratch root failed"; }
status=$(dpkg --root="$root" --status qzutils)
grep -q "^Status: install ok installed" <<<"$status" || fail "not installed: $status"
for program in votefix userconv qzcheck; do
  [ -x "$root/usr/bin/$program" ] || fail "$program not installed in bin"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "$program.1.gz not installed in man1"
done

# The installed qzcheck reports on the installed example data in place,
# changing nothing: votefix would change them (status 1).
examples=$root/usr/share/doc/qzutils/examples
before=$(cd "$examples" && md5sum BOOTH.QZ USER.QZ release-1.3/BOOTH.QZ release-1.3/USER.QZ)
status=0
"$root/usr/bin/qzcheck" "$examples" >"$scratch/qzcheck.txt" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$scratch/qzcheck.txt"; fail "qzcheck on the examples: status $status, not 1"; }
grep -q "^Summary: votefix would rewrite 5 of 12 records" "$scratch/qzcheck.txt" ||
  fail "qzcheck did not report the examples: $(cat "$scratch/qzcheck.txt")"
[ "$(cd "$examples" && md5sum BOOTH.QZ USER.QZ release-1.3/BOOTH.QZ release-1.3/USER.QZ)" = "$before" ] ||
  fail "qzcheck changed the installed examples"

# The installed votefix does its job on a copy of the installed example data.
work=$scratch/run
mkdir -p "$work"
cp "$examples/BOOTH.QZ" "$examples/USER.QZ" "$work/"
(cd "$work" && "$root/usr/bin/votefix" >stdout.bin 2>stderr.txt) ||
  { cat "$work/stderr.txt"; fail "the installed votefix failed"; }
[ "$(tail -c 9 "$work/stdout.bin")" = "Finished." ] || fail "votefix did not end with Finished."
[ ! -s "$work/stderr.txt" ] || fail "votefix wrote on standard error: $(cat "$work/stderr.txt")"
cmp -s "$examples/USER.QZ" "$work/USER.QZ" && fail "votefix left the example USER.QZ untouched"

# The installed userconv converts the release 1.3 example data.
conv=$scratch/convert
mkdir -p "$conv"
cp "$examples/release-1.3/BOOTH.QZ" "$examples/release-1.3/USER.QZ" "$conv/"
# In a session of its own, so that the echo of the key reaches no terminal.
(cd "$conv" && echo y | setsid -w "$root/usr/bin/userconv" >stdout.bin 2>stderr.txt) ||
  { cat "$conv/stderr.txt"; fail "the installed userconv failed"; }
cmp -s "$examples/release-1.3/USER.QZ" "$conv/USER-QZ.BAK" || fail "no backup of the release 1.3 file"
users=$(od -An -td2 -N2 "$conv/USER.QZ" | tr -d ' ')
[ "$(stat -c %s "$conv/USER.QZ")" = $((2 + 85 * users)) ] || fail "the converted USER.QZ is not 2 + 85 x $users bytes"

# man finds the installed page by name.
for program in votefix userconv qzcheck; do
  shown=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man "$program" 2>&1 | col -b) ||
    fail "man $program: $shown"
  grep -qE "^ +$program +- " <<<"$shown" || fail "man $program shows no NAME line: $shown"
  grep -q "^DIAGNOSTICS" <<<"$shown" || fail "man $program shows no DIAGNOSTICS"
done

# --- dpkg -r takes everything away again
"${dpkg_root[@]}" -r qzutils >"$scratch/dpkg-remove.log" 2>&1 ||
  { cat "$scratch/dpkg-remove.log"; fail "dpkg -r failed"; }
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ -z "$left" ] || fail "files left after dpkg -r: $left"
echo "the package builds, installs, runs, shows its pages and removes cleanly"
