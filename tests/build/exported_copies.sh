#!/usr/bin/env bash
# The launcher's dynamic symbol table holds none of its copies of inline library functions: an
# exported copy stands in for the toolkit's own inside GTK and WebKit (and in the sanitized build
# checks types WebKit's code has no information for, which ends the launcher).
#   exported_copies.sh <launcher>
set -euo pipefail
launcher=${1:?usage: exported_copies.sh <launcher>}
copies=$(nm -D --defined-only "$launcher" | awk '$2 == "W" || $2 == "T" || $2 == "i" { print $3 }' | c++filt |
         grep -E '^(std|__gnu_cxx)::' || true)
if [[ -n $copies ]]; then
  echo "$launcher exports $(wc -l <<<"$copies") copies of library functions, for example:"
  head -n 10 <<<"$copies"
  exit 1
fi
echo "no library function copies exported"
