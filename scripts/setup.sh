#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
set -euo pipefail
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libudev-dev zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth python3-aiosmtpd openssl prometheus
          qt6-charts-dev qt6-svg-dev dbus-daemon desktop-file-utils help2man)
"$(dirname "$0")/install-packages.sh" "${packages[@]}"
