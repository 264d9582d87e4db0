#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C99 program against it with
# nothing but pkg-config, then runs it.
set -euo pipefail
build=$1 app=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name 'korvid-0.10.pc' -print -quit)
[ -n "$pc" ] || { echo "no korvid-0.10.pc installed"; exit 1; }
# The plugin scanner goes where the library looks for it.
[ -x "$(find "$prefix" -path '*/libexec/korvid-0.10/krv-plugin-scanner' -print -quit)" ] ||
  { echo "no libexec/korvid-0.10/krv-plugin-scanner installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
# The .pc file must name the prefix given at install time, not the configured one.
[ "$(pkg-config --variable=prefix korvid-0.10)" = "$prefix" ] ||
  { echo "korvid-0.10.pc names prefix $(pkg-config --variable=prefix korvid-0.10), not $prefix"; exit 1; }
# Sanitizer builds need their runtime in the application as well.
extra=()
# (read the symbols first: grep -q under pipefail would see nm die of SIGPIPE)
syms=$(nm -D "$(find "$prefix" -name 'libkorvid-0.10.so' -print -quit)")
case "$syms" in
  *__asan_init*) extra=(-fsanitize=address,undefined) ;;
  *__tsan_init*) extra=(-fsanitize=thread) ;;
esac
cc -std=c99 -Wall -Werror "${extra[@]}" -o "$prefix/app" "$app" $(pkg-config --cflags --libs korvid-0.10)
LD_LIBRARY_PATH=$(dirname "$(dirname "$pc")") "$prefix/app"
