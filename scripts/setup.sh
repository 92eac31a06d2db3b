#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and tests need and this
# machine lacks. Sourced by run.sh and test.sh; test.sh also asks for the
# packages only the tests need (zan_install_missing xvfb twm).
set -euo pipefail

ZAN_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev liblua5.4-dev libpng-dev clang-14 libclang-rt-14-dev lld-14 unixodbc-dev odbcinst libsqliteodbc libcairo2-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra poppler-utils libx11-dev libxtst-dev)

zan_install_missing() {
  local missing=()
  for p in "${ZAN_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
