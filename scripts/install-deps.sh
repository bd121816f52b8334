#!/bin/sh
# Installs what Velmora needs to build, run, package and test on Debian 12 (run as
# root or with sudo).
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# sudo drops the caller's environment: the front end is given to apt itself.
APT="env DEBIAN_FRONTEND=noninteractive apt-get"
$SUDO $APT update -q
# Build: compiler, Qt, libburn, libisofs, FreeXL. Tests: xorriso reads images back
# (7-Zip from p7zip-full as a second, independent reader of the Joliet tree),
# python3-xlwt writes workbooks, dbus-daemon runs a private bus. Package: dpkg-dev
# and file (dependencies), lintian (Debian's package checker), the desktop entry's
# and metainfo's validators. Trying it without a display: Xvfb, xdotool to press
# the buttons, scrot for screenshots.
$SUDO $APT install -y -q --no-install-recommends \
    cmake g++ make pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libburn-dev libisofs-dev libfreexl-dev libxxhash-dev \
    xorriso p7zip-full python3 python3-xlwt dbus-daemon \
    dpkg-dev file lintian desktop-file-utils appstream \
    fonts-dejavu-core adwaita-icon-theme hicolor-icon-theme \
    xvfb xauth xdotool scrot
