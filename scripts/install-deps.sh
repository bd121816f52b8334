#!/bin/sh
# Installs what Velmora needs to build, run and test on Debian 12 (run as root or with sudo).
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    cmake g++ make pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libburn-dev libisofs-dev libfreexl-dev libxxhash-dev \
    xorriso python3 python3-xlwt \
    fonts-dejavu-core adwaita-icon-theme hicolor-icon-theme \
    xvfb xauth
