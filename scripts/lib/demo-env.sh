# shellcheck shell=bash
# The demo's shared steps, sourced by scripts/demo and scripts/screenshot: build Morvelt, start the
# demo's private MariaDB server, make the demo segment image once, and prepare the editor's working
# folder. Everything lives in demo-data/ and is kept between runs; removing demo-data/ starts over.
# MORVELT_BUILD_DIR chooses the build folder (default build/).
#
# A sourcing script runs with set -euo pipefail, calls demo_build, sets an EXIT trap that calls
# demo_stop_server, then calls demo_start_server and demo_prepare.

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
demo_build_dir=${MORVELT_BUILD_DIR:-$demo_root/build}
demo_build_dir=$(mkdir -p "$demo_build_dir" && cd "$demo_build_dir" && pwd -P)
demo_cli=$demo_build_dir/src/cli/morvelt-cli
demo_editor=$demo_build_dir/src/app/morvelt

demo_data=$demo_root/demo-data
demo_db=$demo_data/db
demo_image=$demo_data/images/1001   # the folder's last name is the image id
demo_work=$demo_data/work
# "Kleiber" by Lukas Baubkus, CC BY-SA 3.0, from the lomiri-wallpapers-20.04 package.
demo_picture=/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg

demo_log() { echo "${0##*/}: $*" >&2; }
demo_die() { demo_log "$*"; exit 1; }

# Installs what is missing, then configures and builds the editor and the command-line tool (only
# those: the tests and benchmarks are scripts/test's to build).
demo_build() {
  "$demo_root/scripts/setup"
  cmake -S "$demo_root" -B "$demo_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$demo_build_dir" -j"$(nproc)" --target morvelt morvelt-cli
  local program
  for program in "$demo_cli" "$demo_editor"; do
    [[ -x $program ]] || demo_die "the build did not make $program"
  done
}

demo_start_server() {
  demo_server_cfg=$("$demo_root/scripts/dbserver" start "$demo_db" | tail -n1)
}

demo_stop_server() {
  "$demo_root/scripts/dbserver" stop "$demo_db"
}

# The editor's working folder: the connection, the start image, and the folder exports go to.
demo_prepare_work() {
  mkdir -p "$demo_work/ExportedRegions"
  install -m 600 "$demo_server_cfg" "$demo_work/MySQLParams.cfg"
  demo_set_start_image
}

# Sets StartImage in Morvelt.ini as the editor's Open does: in place of the lines of that name (in any
# case), keeping the others (the folders Export and Import used last, the history bounds), each line
# ending in CR LF; the file is replaced in one rename.
demo_set_start_image() {
  local settings=$demo_work/Morvelt.ini from new
  from=$settings
  [[ -e $settings ]] || from=/dev/null
  new=$(mktemp "$demo_work/.Morvelt.ini.XXXXXX")
  # The line comes through the environment, so awk reads no escapes in the path.
  if ! line="StartImage=$demo_image" awk '
      BEGIN { line = ENVIRON["line"] }
      { sub(/\r$/, "") }
      $0 == "" { next }
      tolower(substr($0, 1, index($0, "=") - 1)) == "startimage" {
        if (!written) print line "\r"
        written = 1
        next
      }
      { print $0 "\r" }
      END { if (!written) print line "\r" }' "$from" >"$new" ||
    ! chmod 644 "$new" || ! mv -f "$new" "$settings"; then
    rm -f "$new"
    demo_die "could not set StartImage in $settings"
  fi
}

demo_start_over_hint() {
  demo_log "to start over, remove the demo's data: rm -rf '$demo_data'"
}

# Makes the demo segment image the first time; later runs only check it. An image that fails its
# check (after editing, say, or an interrupted first run) is reported, never patched, and the editor
# still starts on it.
demo_prepare_image() {
  local report
  if [[ -d $demo_image && -n $(ls -A "$demo_image") ]]; then
    if report=$(cd "$demo_work" && "$demo_cli" check "$demo_image" 2>&1); then
      demo_log "demo image ready in $demo_image"
      return
    fi
    echo "$report" >&2
    demo_log "the demo image in $demo_image fails its check; the editor opens it as it is"
    demo_start_over_hint
    return
  fi
  demo_log "creating the demo image in $demo_image"
  if ! (cd "$demo_work" && "$demo_cli" create "$demo_picture" "$demo_image") ||
    ! report=$(cd "$demo_work" && "$demo_cli" check "$demo_image" 2>&1); then
    [[ -z ${report:-} ]] || echo "$report" >&2
    demo_log "could not make the demo image in $demo_image"
    demo_start_over_hint
    exit 1
  fi
}

demo_prepare() {
  demo_prepare_work
  demo_prepare_image
}
