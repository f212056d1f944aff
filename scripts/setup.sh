#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent: when everything is present it only
# checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang llvm libclang-rt-14-dev libfuzzer-14-dev
  googletest libgtest-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  libgcrypt20-dev libgpg-error-dev zlib1g-dev libcurl4-openssl-dev libnss3-dev libnss3-tools
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev
  wine wine32:i386 libgnutls30:i386
  openssl poppler-utils qpdf xmlsec1 python3 locales file time
  mupdf-tools libxml2-utils gnupg ghostscript fonts-urw-base35 python3-pil
  softhsm2
  xml-security-c-utils
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for p in "${PACKAGES[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$st" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine under a Czech locale gives code page 1250 and Czech regional formats; the tests use it.
if ! locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf8$'; then
  sed -i 's/^# *\(cs_CZ.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^cs_CZ.UTF-8 UTF-8' /etc/locale.gen || echo 'cs_CZ.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
echo "setup: all dependencies present"
