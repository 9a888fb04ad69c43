#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vellmix need.
# Runs apt-get update only when something is missing, so a second run is quick.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libflac-dev libflac++-dev libvorbis-dev libogg-dev libmpg123-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libjpeg62-turbo-dev zlib1g-dev libminizip-dev libcurl4-openssl-dev libutfcpp-dev
  libfftw3-dev libpng-dev libplist-dev
  libsdl2-dev libglib2.0-dev libgl-dev libegl-dev libgl1-mesa-dri libfreetype-dev libfontconfig-dev libharfbuzz-dev
  fonts-dejavu-core fonts-liberation
  portaudio19-dev libjack-jackd2-dev librtmidi-dev libhidapi-dev libburn-dev libasound2-dev libsecret-1-dev
)
FUZZ_PKGS=(clang libfuzzer-14-dev)
CLIPBOARD_PKGS=(xclip)  # reads and sets the X clipboard in the text box tests
BROADCAST_PKGS=(icecast2 socat netcat-openbsd cuetools)  # broadcast server and TCP peers, CUE sheet readers
PEER_PKGS=(
  xvfb xfonts-base xauth xdotool x11-utils imagemagick libglib2.0-bin gvfs dbus-daemon dbus-bin ffmpeg flac mpg123 lame vorbis-tools sox libsox-fmt-mp3
  oggz-tools python3-mutagen python3-numpy python3-scipy atomicparsley giflib-tools libjpeg-turbo-progs
  libtag1-dev bpm-tools soundstretch aubio-tools id3v2 libharfbuzz-bin libxml2-utils faketime
  jackd2 jack-capture python3-rtmidi libsecret-tools gnome-keyring
)
STORE_PKGS=(sqlite3 openssl)  # reads the purchases database; makes the stand-in stores' test CA
# A private PipeWire with WirePlumber for the sound-server tests: its JACK
# library (pw-jack), its ALSA plug-in (the "pipewire" PCM), pw-record.
PIPEWIRE_PKGS=(pipewire pipewire-bin pipewire-jack pipewire-alsa wireplumber)

ALL=("${BUILD_PKGS[@]}" "${FUZZ_PKGS[@]}" "${CLIPBOARD_PKGS[@]}" "${BROADCAST_PKGS[@]}" "${PEER_PKGS[@]}" "${STORE_PKGS[@]}" "${PIPEWIRE_PKGS[@]}")
missing=()
for p in "${ALL[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
