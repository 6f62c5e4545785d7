#!/usr/bin/env bash
# Builds the Debian package of the suite into build-package/ (qorvel_VERSION_ARCH.deb):
# the programs without tests or benchmarks (built as the other builds are, so that
# ccache serves them), stripped, with their manual pages and menu
# entries. Install it with: sudo apt install ./build-package/qorvel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
launcher=$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache || true)
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVEL_GUI=ON -DQORVEL_TESTS=OFF \
  -DQORVEL_BENCH=OFF -DQORVEL_PACKAGE=ON $launcher >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/qorvel_*.deb
