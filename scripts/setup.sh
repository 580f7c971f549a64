#!/usr/bin/env bash
# Makes a Debian machine ready to build and test every variant: the packages of
# scripts/packages.txt that are missing are installed when run as root (it says
# which); otherwise it names them and what to run. Status 0 when nothing is
# missing afterwards, 1 when something still is.
set -euo pipefail

# The mosquitto package may start and enable a system broker; the bridge's
# tests start their own on free ports and want no other.
stopSystemBroker() {
  if command -v service >/dev/null && [ -x /etc/init.d/mosquitto ]; then
    service mosquitto stop >/dev/null 2>&1 || true
  fi
  if command -v systemctl >/dev/null; then
    systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
  fi
  if [ -f /run/mosquitto/mosquitto.pid ]; then
    kill "$(cat /run/mosquitto/mosquitto.pid)" 2>/dev/null || true
  fi
}
# Likewise rabbitmq-server: the tests start their own nodes, each with its
# own ports, epmd and cookie.
stopSystemRabbit() {
  if command -v service >/dev/null && [ -x /etc/init.d/rabbitmq-server ]; then
    service rabbitmq-server stop >/dev/null 2>&1 || true
  fi
  if command -v systemctl >/dev/null; then
    systemctl disable --now rabbitmq-server.service >/dev/null 2>&1 || true
  fi
}
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/scripts/packages.txt

if ! command -v dpkg-query >/dev/null; then
  echo "setup: not a Debian system; install by hand what $list names"
  exit 1
fi
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

need=() arches=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  have "$pkg" && continue
  need+=("$pkg")
  case $pkg in
    *:*) arch=${pkg#*:}
         dpkg --print-foreign-architectures | grep -qx "$arch" || [ "$(dpkg --print-architecture)" = "$arch" ] ||
           arches+=("$arch") ;;
  esac
done < "$list"

if [ ${#need[@]} -eq 0 ]; then
  stopSystemBroker
  stopSystemRabbit
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${need[*]}"
  echo "setup: as root, scripts/setup.sh installs them (sudo scripts/setup.sh)"
  exit 1
fi
for arch in $(printf '%s\n' "${arches[@]+"${arches[@]}"}" | sort -u); do
  echo "setup: adding the package architecture $arch"
  dpkg --add-architecture "$arch"
done
echo "setup: installing ${need[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
stopSystemBroker
stopSystemRabbit
