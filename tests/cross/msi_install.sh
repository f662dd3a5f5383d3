#!/usr/bin/env bash
# The MSI installed and removed under Wine, as a user without administrator rights would:
#   tests/cross/msi_install.sh dist/quillon-windows-x64.msi   (WINEPREFIX set, its wineserver up)
# After the install the programs, models, demo photos and the user guide are in
# %LOCALAPPDATA%\Programs\Quillon, the Start menu has its shortcut, and the uninstall entry
# names the version, the folder and the size; after the removal none of them is left.
set -euo pipefail

msi=$(realpath "$1")
fail() {
  echo "msi_install: FAILED: $*" >&2
  exit 1
}
[[ -n "${WINEPREFIX:-}" && -f "$msi" ]] || fail "usage: WINEPREFIX=... tests/cross/msi_install.sh MSI"

# Both hives: Windows keeps a per-user product's entry in HKCU, Wine 8 in HKLM. A hive
# without the key is no error.
uninstall_entry() {
  local hive
  for hive in HKLM HKCU; do
    { timeout 120 wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null || true; } | tr -d '\r'
  done
}
# The values of the uninstall key whose DisplayName is Quillon.
quillon_entry() {
  uninstall_entry | awk '/^HKEY_/ { if (found) exit; block = "" } { block = block $0 "\n" }
    /DisplayName[ \t]+REG_SZ[ \t]+Quillon$/ { found = 1 } END { if (found) printf "%s", block }'
}
value_of() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$2" | head -1; }
installed() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Quillon' -type d 2>/dev/null | head -1; }
shortcut() { find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Quillon.lnk' 2>/dev/null | head -1; }

[[ -z "$(installed)" && -z "$(quillon_entry)" ]] || fail "Quillon is installed before the test"
timeout 300 wine msiexec /i "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /i failed or did not end"

folder=$(installed)
[[ -n "$folder" ]] || fail "no folder %LOCALAPPDATA%\\Programs\\Quillon after the install"
for file in quillon.exe quillon-batch.exe README.txt models/tooth-seg/model.bin models/tooth-roi/model.bin \
  demo/images/demo-001.jpg guide/index.html; do
  [[ -f "$folder/$file" ]] || fail "$file was not installed"
done
# The user guide with every picture it shows.
pictures=$(grep -o 'src="img/[^"]*"' "$folder/guide/index.html" | sed 's/^src="//; s/"$//')
[[ -n "$pictures" ]] || fail "the installed guide shows no picture"
for picture in $pictures; do
  [[ -f "$folder/guide/$picture" ]] || fail "the guide's picture $picture was not installed"
done
[[ -n "$(shortcut)" ]] || fail "no Start-menu shortcut Quillon.lnk"
entry=$(quillon_entry)
[[ -n "$entry" ]] || fail "no uninstall entry named Quillon"
version=$(sed -n 's/^project(Quillon VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[[ "$(value_of DisplayVersion "$entry")" == "$version" ]] || fail "the uninstall entry's version is not $version: $entry"
location=$(value_of InstallLocation "$entry")
[[ "$location" == *'\Programs\Quillon\' ]] || fail "the uninstall entry's folder is '$location'"
size=$(value_of Size "$entry")
[[ "$size" =~ ^[0-9]+$ ]] || size=$(($(value_of EstimatedSize "$entry")))
expected=$(($(du -s --apparent-size -B1 "$folder" | cut -f1) / 1024))
((size > expected * 9 / 10 && size < expected * 11 / 10)) ||
  fail "the uninstall entry's size is $size KB, the folder holds $expected KB"
echo "msi: installed into $location, $size KB, with its Start-menu shortcut"

timeout 300 wine msiexec /x "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /x failed or did not end"
[[ -z "$(installed)" ]] || fail "the folder $folder is left after the removal"
[[ -z "$(shortcut)" ]] || fail "the Start-menu shortcut is left after the removal"
[[ -z "$(quillon_entry)" ]] || fail "the uninstall entry is left after the removal"
echo "msi: removed, nothing left"
