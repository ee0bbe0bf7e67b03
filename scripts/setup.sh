#!/usr/bin/env bash
# Installs what building and testing need: Debian packages (only those that are
# missing) and the front end's npm packages from the committed lock.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # document engine
  libmupdf-dev mupdf-tools libfreetype-dev libharfbuzz-dev libjbig2dec0-dev libopenjp2-7-dev
  libjpeg62-turbo-dev zlib1g-dev libgumbo-dev libmujs-dev libdeflate-dev libisal-dev libpng-dev libtiff-dev
  libheif-dev nlohmann-json3-dev fonts-liberation2
  # a face with Arabic for text edits that need shaping
  fonts-dejavu-core
  # a Japanese face for the vertical-writing layout tests
  fonts-ipafont-gothic
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libbrotli-dev libsoup-3.0-dev
  # security and keychain
  libssl-dev libicu-dev libsecret-1-dev libsecret-tools gnome-keyring
  # exports and creation
  libxlsxwriter-dev libzip-dev libexempi-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  liblcms2-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-eng libsane-dev sane-utils imagemagick
  # screen capture (X11)
  maim
  # share sheet: e-mail with an attachment
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev qpdf poppler-utils xvfb xauth dbus dbus-x11 python3
  openssl libxml2-utils ghostscript tesseract-ocr exempi faketime
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # pdfTeX pages for the text-edit tests
  texlive-latex-base
)

# One query for every package: a query per package takes minutes on a busy machine.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq </dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

# npm packages, reinstalled only when the lock changes.
if [ -f package-lock.json ]; then
  stamp=node_modules/.qvpdf-lock.sha256
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error </dev/null
    echo "$want" > "$stamp"
  fi
fi
