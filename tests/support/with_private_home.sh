#!/bin/sh
# Runs a command with a home folder and desktop folders (XDG data, configuration, cache and state) of
# its own, made fresh and removed afterwards, so that what a test or the libraries it loads write
# there (the web engine's storage and caches, the toolkit's recently-used list, settings) never
# reaches the home of the user running the tests, nor another test running at the same time.
# ctest puts it in front of every test command:
#   with_private_home.sh program [argument...]
set -eu

home=$(mktemp -d "${TMPDIR:-/tmp}/cairn-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"

status=0
"$@" || status=$?
exit "$status"
