#!/usr/bin/env bash
# Configures and builds everything into build/ (executables in build/bin). Arguments go to
# the configure step, e.g. -DQORVEL_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache, where a machine has it, makes rebuilds after a branch switch cheap.
launcher=$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache || true)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVEL_GUI=ON -DQORVEL_TESTS=ON $launcher "$@" >/dev/null
cmake --build build
