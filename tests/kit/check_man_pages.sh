#!/usr/bin/env bash
# Renders each manual page with every warning of the formatter turned on and
# fails on any message: a page that warns may show wrongly on some terminals.
# Usage: check_man_pages.sh PAGE...
set -uo pipefail
failed=0
for page in "$@"; do
  [ -s "$page" ] || { echo "$page: missing or empty"; failed=1; continue; }
  complaints=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$complaints" ]; then
    echo "$page: groff -man -ww -z:"; echo "$complaints"; failed=1
  fi
  complaints=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$complaints" ]; then
    echo "$page: man --warnings -l:"; echo "$complaints"; failed=1
  fi
  # Every page carries the sections an operator looks for.
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS NOTES EXAMPLES; do
    grep -qE "^\.SH \"?$section\"?\$" "$page" || { echo "$page: no $section section"; failed=1; }
  done
  # ... in the usual order, that of man-pages(7): each section of the page
  # that is in this list stands after the ones before it in the list.
  # DIAGNOSTICS, which man-pages(7) does not list, stands where it puts ERRORS.
  order=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS ENVIRONMENT FILES NOTES
         EXAMPLES "SEE ALSO")
  present=$(sed -nE 's/^\.SH "?([^"]*)"?$/\1/p' "$page")
  expected=$(for section in "${order[@]}"; do grep -qxF "$section" <<<"$present" && echo "$section"; done)
  actual=$(grep -xF -f <(printf '%s\n' "${order[@]}") <<<"$present")
  [ "$actual" = "$expected" ] ||
    { echo "$page: sections out of order:" $actual; failed=1; }
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  name=$(basename "$page" .1)
  grep -q "^NAME" <<<"$text" && grep -qE "^ +$name +- " <<<"$text" ||
    { echo "$page: the rendered page does not start with the NAME line of $name"; failed=1; }
  # The first screen (24 lines of man at 80 columns) says what the program
  # does and holds the operator's five steps, the only steps a page numbers:
  # a run's own passes are named by what they do.
  screen=$(head -n 24 <<<"$text")
  grep -q '^DESCRIPTION' <<<"$screen" || { echo "$page: DESCRIPTION is not on the first screen"; failed=1; }
  for step in 1 2 3 4 5; do
    grep -qE "^ +$step\. " <<<"$screen" || { echo "$page: step $step is not on the first screen"; failed=1; }
  done
  numbered=$(grep -niE '\b(steps? [0-9]|(two|three|four|six|seven|eight) steps)\b' <<<"$text")
  [ -z "$numbered" ] || { echo "$page: steps named by their number:"; echo "$numbered"; failed=1; }
  # A page stays short enough to be read through; the longer accounts
  # belong in docs/design.md.
  length=$(wc -l <<<"$text")
  (( length < 300 )) || { echo "$page: $length lines at 80 columns, not under 300"; failed=1; }
  wide=$(LC_ALL=C.UTF-8 bash -c 'while IFS= read -r line; do (( ${#line} > 80 )) && echo "$line"; done; true' <<<"$text")
  [ -z "$wide" ] || { echo "$page: lines wider than 80 columns:"; echo "$wide"; failed=1; }
  # The NAME line as whatis and apropos will index it.
  indexed=$(lexgrog "$page" 2>&1)
  [[ "$indexed" == *": \"$name - "* ]] || { echo "$page: lexgrog: $indexed"; failed=1; }
done
[ "$failed" = 0 ] && echo "$# pages render without warnings"
exit "$failed"
