#!/usr/bin/env bash
# The Debian package on a clean system, as a new user would meet it:
#   tests/package/clean_system.sh dist/quillon_VERSION_amd64.deb
# A minimal Debian 12 (debootstrap --variant=minbase, from the mirror scripts/setup installs
# from) gets the package with "apt-get install ./quillon_....deb", so that apt resolves its
# dependencies; inside it quillon-batch exports the demo photos and quillon starts on the
# offscreen platform and stays up; desktop-file-validate accepts the installed entry. Then
# the package and what apt installed for it are purged, and no file of them may be left.
#
# Needs root (debootstrap, chroot, mounts) and Debian's mirror. The bootstrapped system is
# kept in $QLN_CLEAN_SYSTEM_CACHE (default /var/cache/quillon-clean-system) and never
# changed: every run works on a copy of it, so that a run cannot spoil the next. It is
# made again when older than 30 days, for another release or mirror, or when a previous
# making did not finish. Downloaded packages are kept there too (apt checks their digests).
# Every step has a time limit; a failure says which step failed and shows its output.
set -euo pipefail

suite=bookworm
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
cache=${QLN_CLEAN_SYSTEM_CACHE:-/var/cache/quillon-clean-system}

fail() {
  echo "clean-system test: FAILED: $*" >&2
  exit 1
}

# Runs a step with a time limit; on failure shows the end of its output and stops.
step() {
  local what=$1 limit=$2 log
  shift 2
  log=$(mktemp /tmp/qln-clean-system-step.XXXXXX)
  echo "-- $what"
  local code=0
  timeout --kill-after=10 "$limit" "$@" >"$log" 2>&1 || code=$?
  if ((code != 0)); then
    tail -n 40 "$log" >&2
    rm -f "$log"
    ((code == 124 || code == 137)) && fail "$what: no end after $limit seconds"
    fail "$what (exit code $code)"
  fi
  rm -f "$log"
}

# ----- inside a mount namespace of its own: the mounts end with it -----
if [[ "${1:-}" == "--inside" ]]; then
  root=$2 deb=$3
  in_root=(chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive)
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  mkdir -p "$cache/archives/partial"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
  apt_options=(-o Acquire::http::Timeout=30 -o Acquire::Retries=3 -o APT::Keep-Downloaded-Packages=true)

  # What a file list compares: every name on the system's disk but the package manager's
  # own records, caches, logs and temporary files.
  file_list() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./run -o -path ./tmp \
      -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \
      -o -path ./var/tmp -o -path ./root \) -prune -o -print | LC_ALL=C sort)
  }

  step "apt-get update in the clean system" 600 "${in_root[@]}" apt-get "${apt_options[@]}" update
  file_list >"$root/tmp/files-before"
  (($(wc -l <"$root/tmp/files-before") > 1000)) || fail "the clean system's file list is too short to compare"
  "${in_root[@]}" dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$root/tmp/packages-before"

  step "apt-get install ./$deb" 1200 "${in_root[@]}" apt-get "${apt_options[@]}" install -y --no-install-recommends "/tmp/$deb"
  "${in_root[@]}" dpkg-query -W -f='${Status}' quillon | grep -q '^install ok installed$' || fail "quillon is not installed"
  for program in quillon quillon-batch; do
    [[ "$("${in_root[@]}" readlink -f "/usr/bin/$program")" == "/usr/lib/quillon/$program" ]] ||
      fail "/usr/bin/$program does not lead to /usr/lib/quillon/$program"
  done

  # The demo photos exported by the installed batch tool, every one of them.
  mkdir -p "$root/tmp/export"
  step "quillon-batch on the demo photos" 600 "${in_root[@]}" quillon-batch --quiet --out /tmp/export /usr/lib/quillon/demo/images
  photos=$(find "$root/usr/lib/quillon/demo/images" -maxdepth 1 -type f | wc -l)
  runs=("$root"/tmp/export/dental-*)
  ((${#runs[@]} == 1)) && [[ -f "${runs[0]}/batch.csv" ]] || fail "quillon-batch made no run folder with batch.csv"
  folders=$(find "${runs[0]}" -mindepth 1 -maxdepth 1 -type d | wc -l)
  pictures=$(find "${runs[0]}" -mindepth 2 -name '*.png' | wc -l)
  ((photos == 10 && folders == photos)) || fail "quillon-batch exported $folders of $photos demo photos"
  ((pictures >= photos)) || fail "quillon-batch wrote only $pictures tooth pictures for $photos photos"
  echo "   $folders photos, $pictures tooth pictures"

  # The window program on the offscreen platform: up after 5 seconds, then ended by us.
  "${in_root[@]}" env QT_QPA_PLATFORM=offscreen timeout --kill-after=5 60 quillon >"$root/tmp/quillon.log" 2>&1 &
  window=$!
  echo "-- quillon on the offscreen platform"
  sleep 5
  if ! kill -0 "$window" 2>/dev/null; then
    cat "$root/tmp/quillon.log" >&2
    wait "$window" || fail "quillon ended within 5 seconds (exit code $?)"
    fail "quillon ended within 5 seconds (exit code 0)"
  fi
  # chroot and env run their command in their own place: the job is timeout, which
  # hands the signal on to quillon and ends when quillon has.
  kill -TERM "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  echo "   stayed up"

  step "desktop-file-validate /usr/share/applications/quillon.desktop" 60 \
    desktop-file-validate "$root/usr/share/applications/quillon.desktop"
  for size in 16x16 32x32 48x48 256x256; do
    [[ -f "$root/usr/share/icons/hicolor/$size/apps/quillon.png" ]] || fail "no $size icon in the hicolor theme"
  done
  "${in_root[@]}" sh -c 'man -w quillon-batch >/dev/null 2>&1 || test -f /usr/share/man/man1/quillon-batch.1.gz' ||
    fail "no manual page for quillon-batch"
  # The user guide with every picture it shows.
  guide="$root/usr/share/doc/quillon/guide"
  [[ -f "$guide/index.html" ]] || fail "no user guide /usr/share/doc/quillon/guide/index.html"
  pictures=$(grep -o 'src="img/[^"]*"' "$guide/index.html" | sed 's/^src="//; s/"$//')
  [[ -n "$pictures" ]] || fail "the installed guide shows no picture"
  for picture in $pictures; do
    [[ -f "$guide/$picture" ]] || fail "the guide's picture $picture was not installed"
  done

  step "apt-get purge quillon and what came with it" 600 "${in_root[@]}" apt-get "${apt_options[@]}" purge -y --autoremove quillon
  "${in_root[@]}" dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$root/tmp/packages-after"
  left=$(comm -13 "$root/tmp/packages-before" "$root/tmp/packages-after")
  [[ -z "$left" ]] || fail "packages left after the purge: $(echo $left)"
  rm -rf "$root/tmp/export"
  file_list >"$root/tmp/files-after"
  left=$(comm -13 "$root/tmp/files-before" "$root/tmp/files-after")
  [[ -z "$left" ]] || fail "files left after the purge:"$'\n'"$left"
  [[ -z "$(cd "$root" && find . -xdev -iname '*quillon*' -not -path ./tmp/quillon.log -not -path "./tmp/$deb" -print -quit)" ]] ||
    fail "a file named after quillon is left after the purge"
  echo "   nothing left"
  exit 0
fi

# ----- the test -----
[[ $# -eq 1 && -f "$1" ]] || fail "usage: tests/package/clean_system.sh dist/quillon_VERSION_amd64.deb"
deb_path=$(realpath "$1")
deb=$(basename "$deb_path")
((EUID == 0)) || fail "needs root (debootstrap, chroot and mounts)"
for tool in debootstrap unshare chroot desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
started=$SECONDS
mkdir -p "$cache"
# Two runs at once (two worktrees, say) take turns while the system is made and copied;
# a run's copy is locked as long as it lives, so that another run never takes it for stale.
exec 9>"$cache/.lock"
flock 9
# A run that was killed leaves its copy behind: such copies go first.
for stale in "$cache"/run.*; do
  [[ -d "$stale" ]] || continue
  if flock -n "$stale.lock" true 2>/dev/null; then
    rm -rf --one-file-system "$stale"
    rm -f "$stale.lock"
  fi
done

base="$cache/base"
key="$suite $mirror minbase $(dpkg-query -W -f='${Version}' debootstrap)"
if [[ ! -f "$base/.made" || "$(cat "$base/.made")" != "$key" || -n "$(find "$base/.made" -mtime +30)" ]]; then
  rm -rf --one-file-system "$base" "$cache/base.new"
  # In a mount namespace of its own, so that debootstrap's mounts never outlive it.
  step "debootstrap --variant=minbase $suite from $mirror" 1800 \
    unshare --mount --propagation private debootstrap --variant=minbase "$suite" "$cache/base.new" "$mirror"
  echo "$key" >"$cache/base.new/.made"
  mv "$cache/base.new" "$base"
fi

work=$(mktemp -d "$cache/run.XXXXXX")
exec 8>"$work.lock"
flock 8
trap 'rm -rf --one-file-system "$work"; rm -f "$work.lock"' EXIT
cp -a "$base/." "$work/"
flock -u 9
rm -f "$work/.made"
cp "$deb_path" "$work/tmp/$deb"
code=0
timeout --kill-after=30 3600 unshare --mount --propagation private "$0" --inside "$work" "$deb" || code=$?
((code == 124 || code == 137)) && fail "no end after an hour"
((code == 0)) || exit "$code"
echo "clean-system test: passed in $((SECONDS - started)) s"
