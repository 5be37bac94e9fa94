#!/usr/bin/env bash
# Installs what the build, the tests and the tools need, from Debian's packages (and, for the
# pages, the npm registry through ui/package-lock.json). Quick when everything is already there;
# when something is missing, the package lists are refreshed first.
set -euo pipefail

packages=(
  # the toolchains and the build
  build-essential g++ gcc make cmake ninja-build ccache mold pkg-config git
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  # the sanitizer runtimes of the linux-asan and linux-tsan presets
  libasan8 libubsan1 liblsan0 libtsan2
  # libraries and headers
  nlohmann-json3-dev libboost-dev libcurl4-openssl-dev
  libgtest-dev googletest libbenchmark-dev
  libssl-dev zlib1g-dev
  # the benchmarks' second reference coder
  libdeflate-dev
  # text of the layered-window stand-in on Linux: FreeType and the DejaVu faces
  libfreetype-dev fonts-dejavu-core
  # the tests and the tools: Wine for the Windows test programs, python3 and openssl as
  # references, curl for trying the release program, chromium for the page tests, Unicode's
  # character database for the generator of the Unicode tables; python3-cryptography for the
  # update manifest signing tool
  wine wine64 python3 python3-cryptography openssl curl
  # a display for the Windows desktop tests under Wine
  xvfb xauth
  zip unzip gzip ca-certificates
  iproute2 util-linux
  # the reference decoder of the SMBIOS slot tables in the tests
  dmidecode
  chromium chromium-driver
  # pdftotext reads the PDFs the report and manual exports print
  poppler-utils
  clang-19 libclang-rt-19-dev
  unicode-data
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js with npm, for bundling the pages (the machine's own Node.js is used when present).
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
