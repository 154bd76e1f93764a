#!/usr/bin/env bash
# The station's template unit: systemd-analyze verify passes for two instances (with
# ExecStart pointed at the program just built and the conf files in a scratch folder),
# and systemd-analyze security rates the unit as shipped at an exposure of 1.5 or less.
# Usage: check-units.sh SOURCE_DIR VERESK_CLI
set -uo pipefail
source=$1 cli=$2
unit=$source/cli/veresk-cli-log@.service
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# verify: the unit as shipped, only the program's path and the conf folder moved.
sed -e "s|/usr/bin/veresk-cli|$cli|" -e "s|/etc/veresk/|$scratch/|g" "$unit" > "$scratch/veresk-cli-log@.service"
for station in kitchen roof; do
  cp "$source/cli/station.conf" "$scratch/$station.conf"
  out=$(cd "$scratch" && systemd-analyze verify "veresk-cli-log@$station.service" 2>&1) || bad "verify $station: $out"
  [ -z "$out" ] || bad "verify $station says: $out"
done
# Each instance its own folders and files.
grep -q -- '--csv-dir /var/lib/veresk/%i/log' "$unit" || bad "the CSV folder is not per instance"
grep -q -- '--textfile /var/lib/veresk/textfile/%i.prom' "$unit" || bad "the Prometheus file is not per instance"
grep -q '^EnvironmentFile=/etc/veresk/%i.conf$' "$unit" || bad "the options do not come from /etc/veresk/<instance>.conf"
grep -q '^After=.*time-sync.target' "$unit" && grep -q '^Wants=.*time-sync.target' "$unit" ||
  bad "the unit is not ordered after time-sync.target"

# security: the exposure figure of the unit as shipped.
cp "$unit" "$scratch/shipped@.service"
report=$(cd "$scratch" && systemd-analyze security --offline=yes "shipped@kitchen.service" 2>&1)
figure=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "exposure: ${figure:-?}"
[ -n "$figure" ] || bad "no exposure figure: $report"
awk -v f="${figure:-99}" 'BEGIN { exit !(f <= 1.5) }' || bad "exposure $figure is above 1.5"
[ $fail -eq 0 ] && echo "units: verify and security pass"
exit $fail
