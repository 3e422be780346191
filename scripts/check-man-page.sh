#!/usr/bin/env bash
# Holds a program's --help and its manual page to the same options and commands, so neither
# can gain or lose one alone:
#
#   scripts/check-man-page.sh PROGRAM PAGE.1
#
# --help must exit 0 and print on standard output; every --option and every command (the first
# word of each line under "commands:") in it must be in the page (its options anywhere, its
# commands as the tags of the COMMANDS section), and the page must name none that --help lacks.
# The page must also format without a warning from man.
set -euo pipefail

program=$1
page=$2
name=$(basename "$program")
fail=0

help=$("$program" --help) || { echo "$name --help exited $?" >&2; exit 1; }
[[ -n $help ]] || { echo "$name --help printed nothing on standard output" >&2; exit 1; }

# The page as plain words: roff's escaped hyphens and font changes undone.
plain=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' "$page")

options() { grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u; }
help_commands() { sed -n '/^commands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p' | sort -u; }
# The tag of each .TP paragraph under .SH COMMANDS: its first word after the font macro.
page_commands() {
  sed -n '/^\.SH COMMANDS/,/^\.SH /p' | sed -n '/^\.TP/{n;p}' |
    sed -E 's/^\.(B|BR|BI|I|IR|RB) +"?//' | awk '{print $1}' | tr -d '"' | sort -u
}

compare() {
  local what=$1 in_help=$2 in_page=$3
  local missing extra
  missing=$(comm -23 <(echo "$in_help") <(echo "$in_page"))
  extra=$(comm -13 <(echo "$in_help") <(echo "$in_page"))
  if [[ -n $missing ]]; then
    echo "$page lacks $what that $name --help shows:" $missing >&2
    fail=1
  fi
  if [[ -n $extra ]]; then
    echo "$page shows $what that $name --help lacks:" $extra >&2
    fail=1
  fi
}

compare options "$(options <<<"$help")" "$(options <<<"$plain")"
compare commands "$(help_commands <<<"$help")" "$(page_commands <<<"$plain")"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
if [[ -n $warnings ]]; then
  echo "$page: man warns: $warnings" >&2
  fail=1
fi
exit $fail
