#!/usr/bin/env bash
# The man page renders without a warning, by groff's strictest checks and by
# man itself at 80 columns, and holds a section for each page it is made of.
#   man_page.sh tesmira.1
set -euo pipefail

page=${1:?usage: man_page.sh tesmira.1}
[[ -s $page ]] || { echo "man_page: $page is missing or empty (built by the target tesmira_man)" >&2; exit 1; }

fail=0
warnings=$(groff -ww -z -man "$page" 2>&1 || true)
if [[ -n $warnings ]]; then
  echo "man_page: groff -ww -z -man warns:" >&2
  echo "$warnings" >&2
  fail=1
fi
warnings=$(MANWIDTH=80 man -l -Tutf8 "$page" 2>&1 >/dev/null || true)
if [[ -n $warnings ]]; then
  echo "man_page: man -l warns:" >&2
  echo "$warnings" >&2
  fail=1
fi
text=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS OPTIONS SETTINGS LOG "METRICS AND STATUS" "EXIT CODES" DRIVERS \
  "RUNNING AS A SERVICE" "SEE ALSO"; do
  if ! grep -qx "$section" <<<"$text"; then
    echo "man_page: no section $section" >&2
    fail=1
  fi
done
exit "$fail"
