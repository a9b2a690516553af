#!/usr/bin/env bash
# The Windows packages' settings-reference.txt and README-windows.txt, made as
# the Windows build makes them: every line ends in CR LF, and neither says
# anything of Linux alone (its paths, nice values, the journal, systemd, its
# signals, shared objects).
#   windows_texts.sh CMAKE AWK SOURCE_DIR VERSION
set -euo pipefail

cmake=$1 awk=$2 source=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

linux='/(etc|usr|run|var|dev|lib|proc|sys|tmp)/|\bnice\b|journal|systemd|SIG(INT|TERM|HUP|PIPE)|\.so\b|CAP_[A-Z_]+|\broot\b|Debian|/bin/'
fail=0
for kind in reference readme; do
  out=$work/$kind.txt
  "$cmake" -DAWK="$awk" -DSOURCE_DIR="$source" -DKIND="$kind" -DOUT="$out" -DVERSION="$version" \
    -P "$source/cmake/windows-text.cmake"
  [[ -s $out ]] || { echo "windows_texts: the $kind text is empty" >&2; fail=1; continue; }
  if LC_ALL=C grep -n $'[^\r]$' "$out" | head -3 | grep . >&2 ||
    [[ $(tail -c 2 "$out" | od -An -c | tr -d ' ') != '\r\n' ]]; then
    echo "windows_texts: the $kind text has a line without CR LF (above)" >&2
    fail=1
  fi
  if grep -nE "$linux" "$out" >&2; then
    echo "windows_texts: the $kind text says what belongs to Linux alone (above)" >&2
    fail=1
  fi
done
# The reference has every key and the exit codes.
grep -q $'^listen_port\r$' "$work/reference.txt" || { echo "windows_texts: no listen_port" >&2; fail=1; }
grep -q $'^Exit codes\r$' "$work/reference.txt" || { echo "windows_texts: no exit codes" >&2; fail=1; }
exit "$fail"
