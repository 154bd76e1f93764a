#!/usr/bin/env bash
# veresk-cli's threads under ThreadSanitizer: builds test_cli_run and veresk-cli with
# -fsanitize=thread in a build folder of their own and runs the tests where
# libmosquitto's network thread and the main loop both have news (the broker refusing,
# a password changed while running, a broker restart, Home Assistant's discovery, many
# threads on one reporter).  Fails on any ThreadSanitizer report, from the test program
# or from a veresk-cli it started.  Takes a few minutes; not part of the ordinary suite.
# Usage: scripts/tsan-check.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-tsan}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j2 --target test_cli_run
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# The test program starts brokers and veresk-cli with QProcess after its own threads.
export TSAN_OPTIONS="log_path=$reports/tsan die_after_fork=0"
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$build/tests/test_cli_run" \
  --gtest_filter='CliReports.*:CliBroker.*:CliHomeAssistant.*:CliLog.MqttBrokerThatComesLaterAndRestarts'
if compgen -G "$reports/tsan.*" >/dev/null; then
  cat "$reports"/tsan.*
  echo "FAIL: ThreadSanitizer reports above"
  exit 1
fi
echo "ThreadSanitizer: no reports"
