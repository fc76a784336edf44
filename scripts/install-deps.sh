#!/usr/bin/env bash
# Installs what the project needs from Debian's packages, skipping what is there already.
# Usage: scripts/install-deps.sh [build] [fuzz] [web]   (default: build)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=(g++ cmake ninja-build pkg-config make libzstd-dev libcli11-dev libspdlog-dev libfmt-dev
                      libtbb-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev zstd time
                      libsquish-dev libspng-dev libturbojpeg0-dev libssl-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    web) packages+=(chromium nginx)
         command -v node >/dev/null 2>&1 || packages+=(nodejs)
         command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
    *) echo "unknown dependency group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
