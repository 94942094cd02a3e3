#!/usr/bin/env bash
# Fetches the Lua 5.1 and luabind source packages into third_party/debsrc, with a private apt
# configuration so the machine's own apt sources stay untouched. Idempotent.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
d="$top/third_party/debsrc"
stamp="$d/.fetched"
# The stamp records our own Lua patches and this script, so a change to either unpacks the sources afresh.
want=$(cat "$top"/src/lua/patches/*.patch "$top/scripts/fetch-sources.sh" 2>/dev/null | sha256sum | cut -d' ' -f1)
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && exit 0

mkdir -p "$d/parts" "$d/lists/partial" "$d/cache/archives/partial"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$d/parts/src.sources"
fi
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$d/parts/src.list"
fi
# Every folder is our own, so apt needs no root, and the files stay the caller's. As root, apt would hand
# downloads to the _apt user, who cannot reach a checkout in a private home: download as root instead.
opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$d/parts"
      -o "Dir::State::Lists=$d/lists" -o "Dir::Cache=$d/cache")
[ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
if ! ls "$d"/lua5.1_*.orig.tar.gz "$d"/luabind_*.orig.tar.* >/dev/null 2>&1; then
  apt-get "${opts[@]}" update
  (cd "$d" && apt-get "${opts[@]}" source --download-only lua5.1 luabind)
fi

# apt verified the .dsc signatures and the tarball checksums; unpack the upstream sources.
rm -rf "$d/lua5.1" "$d/luabind"
mkdir -p "$d/lua5.1" "$d/luabind"
tar -xzf "$(ls "$d"/lua5.1_*.orig.tar.gz | head -n1)" -C "$d/lua5.1" --strip-components=1
tar -xf "$(ls "$d"/luabind_*.orig.tar.* | head -n1)" -C "$d/luabind" --strip-components=1
# Debian's fixes for faults in the upstream code: Lua's vararg stack check, luabind's adopt policy.
tar -xJf "$(ls "$d"/lua5.1_*.debian.tar.xz | head -n1)" -C "$d/lua5.1"
tar -xJf "$(ls "$d"/luabind_*.debian.tar.xz | head -n1)" -C "$d/luabind"
patch -d "$d/lua5.1" -p1 -s < "$d/lua5.1/debian/patches/0004-Fix-stack-overflow-in-vararg-functions.patch"
patch -d "$d/luabind" -p1 -s < "$d/luabind/debian/patches/02_fix_potential_null_ptr_dereference_in_adopt_policy.patch"
# The same Lua without our patches: the reference of the Lua benchmark.
rm -rf "$d/lua5.1-stock"
mkdir -p "$d/lua5.1-stock"
tar -xzf "$(ls "$d"/lua5.1_*.orig.tar.gz | head -n1)" -C "$d/lua5.1-stock" --strip-components=1
patch -d "$d/lua5.1-stock" -p1 -s < "$d/lua5.1/debian/patches/0004-Fix-stack-overflow-in-vararg-functions.patch"
for p in "$top"/src/lua/patches/*.patch; do
  [ -e "$p" ] && patch -d "$d/lua5.1" -p1 -s < "$p"
done
echo "$want" > "$stamp"
