#!/bin/sh
# Compiles every complete program (a fenced c or cpp block with a main) of a
# documentation page against the client header, so that what the page shows
# builds as shown.  doc-snippets.sh PAGE INCLUDE_DIR CC CXX
set -eu
page=$1 include=$2 cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each block into its own file, named by its language and number.
awk -v dir="$work" '
    /^```(c|cpp)$/ { lang = substr($0, 4); n++; file = dir "/snippet" n "." lang; next }
    /^```/ { file = ""; next }
    file != "" { print > file }
' "$page"
built=0
for file in "$work"/snippet*; do
    [ -e "$file" ] || continue
    grep -q 'main(' "$file" || continue
    case $file in
        *.c) "$cc" -std=c99 -Wall -Wextra -Werror -I"$include" -x c "$file" -o "$file.out" ;;
        *.cpp) "$cxx" -std=c++20 -Wall -Wextra -Werror -I"$include" -x c++ "$file" -o "$file.out" ;;
    esac
    built=$((built + 1))
done
if [ "$built" -eq 0 ]; then
    echo "no complete program found in $page" >&2
    exit 1
fi
echo "$built programs of $page built"
