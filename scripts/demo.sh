#!/usr/bin/env bash
# Installs what is missing, builds, and starts the simulator with the receiver
# already pointed at it, on the current display. The receiver's settings and
# keyring live under .demo/, never in the user's own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

port=${KORDEX_DEMO_PORT:-3000}
udp_port=${KORDEX_DEMO_UDP_PORT:-5000}
mqtt_port=${KORDEX_DEMO_MQTT_PORT:-18830}
token=demo-token
demo="$root/.demo"
rm -rf "$demo" && mkdir -p "$demo/home" "$demo/run" && chmod 700 "$demo/run"

ini_dir="$demo/home/.local/share/Veltrona/Veltrona Vistaro"
mkdir -p "$ini_dir"
cat > "$ini_dir/KordexReceiver.ini" <<INI
[server]
url=http://127.0.0.1:$port
udpPort=$udp_port
token=$token

[mqtt]
host=127.0.0.1
port=$mqtt_port

[point]
domain=demo
id=1
INI

cat > "$demo/mosquitto.conf" <<CONF
listener $mqtt_port 127.0.0.1
allow_anonymous true
persistence false
CONF
/usr/sbin/mosquitto -c "$demo/mosquitto.conf" > "$demo/mosquitto.log" 2>&1 &
broker=$!

"$root/build/sim/kordex-sim" --port "$port" --udp-port "$udp_port" --token "$token" \
    --room 1234 --room 5678 --mqtt-port "$mqtt_port" --point-domain demo --point-id 1 \
    > "$demo/sim.log" 2>&1 &
sim=$!
trap 'kill $sim $broker 2>/dev/null || true' EXIT
echo "Simulator on 127.0.0.1:$port (rooms 1234 and 5678), log: $demo/sim.log"
echo "MQTT broker on 127.0.0.1:$mqtt_port with the devices of point 1 in domain demo"
echo "Type 1234 into the code field and press «Подключить»,"
echo "or open «Точка», press «Показать» and ask a device for «Смотреть экран»."

HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" "$root/scripts/with-private-keyring.sh" \
    "$root/build/src/app/KordexReceiver" || true
