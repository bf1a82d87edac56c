#!/usr/bin/env bash
# CI: builds the Debian packages, checks them with lintian, installs them on this machine, runs
# the installed programs on loopback as docs/organiser.en.md shows, and removes them again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

bash scripts/install-deps.sh

echo "== Building the packages"
cmake --preset package
cmake --build --preset package
rm -f build/package/debs/*.deb
cpack --preset package
terminal_deb=$(ls "$PWD"/build/package/debs/benchpad_*.deb)
server_deb=$(ls "$PWD"/build/package/debs/benchpad-server_*.deb)

echo "== lintian (errors fail)"
lintian --fail-on error --tag-display-limit 0 "$terminal_deb" "$server_deb"

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    rm -f /var/lib/benchpad/package-test.db /var/lib/benchpad/package-test.db-wal \
        /var/lib/benchpad/package-test.db-shm 2>/dev/null || true
    rm -rf "$work"
    $sudo apt-get purge -y -qq benchpad benchpad-server >/dev/null 2>&1 || true
}
trap cleanup EXIT

fail() {
    echo "package test failed: $*" >&2
    exit 1
}

echo "== Installing"
$sudo apt-get install -y -qq "$terminal_deb" "$server_deb"
dpkg-query -W benchpad benchpad-server

echo "== The installed server"
/usr/bin/benchpad-server --help | head -n 3
getent passwd benchpad >/dev/null || fail "postinst did not create the user benchpad"
[ "$(stat -c %U /var/lib/benchpad)" = benchpad ] || fail "/var/lib/benchpad is not benchpad's"
[ -f /etc/benchpad/roster.txt ] || fail "no /etc/benchpad/roster.txt"
# Installed disabled: nothing links the units into a target's wants.
if ls /etc/systemd/system/*.wants/benchpad-server.* >/dev/null 2>&1; then
    fail "the service was enabled on installation"
fi
if command -v systemctl >/dev/null; then
    enabled=$(systemctl is-enabled benchpad-server.service 2>&1 || true)
    [ "$enabled" = disabled ] || fail "the service is not installed disabled: $enabled"
fi
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /usr/lib/systemd/system/benchpad-server.service \
        /usr/lib/systemd/system/benchpad-server.socket
fi

# As the service runs it: user benchpad, database under /var/lib/benchpad, console on a FIFO
# held open read-write (as systemd holds the socket unit's FIFO), so one writer finishing does
# not end the console.
mkfifo "$work/console"
exec 4<>"$work/console"
# The venue's command from docs/organiser.en.md, on a free port. Listening on every address only
# waits for connections; the judge below dials loopback.
cp /usr/share/benchpad/demo-roster.txt "$work/roster.txt"
chmod 755 "$work"
runuser -u benchpad -- /usr/bin/benchpad-server --roster "$work/roster.txt" \
    --listen 0.0.0.0:0 --db /var/lib/benchpad/package-test.db <&4 >"$work/server.log" 2>&1 &
server_pid=$!

wait_for_line() { # PATTERN: waits up to 10 s for a server log line matching it
    for _ in $(seq 100); do
        grep -q -- "$1" "$work/server.log" && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/server.log" >&2
    fail "the server never said: $1"
}
wait_for_line "^listening on 0.0.0.0:"
port=$(sed -n '1s/^listening on 0\.0\.0\.0:\([0-9]*\)$/\1/p' "$work/server.log")
[ -n "$port" ] || fail "the first line does not name the listening address"
# This machine's addresses with the judges' command, or the word that there is no network.
wait_for_line "benchpad --server .*$port"

# A judge logs in, as the terminal does, and is asked to score.
exec 5<>"/dev/tcp/127.0.0.1/$port"
printf '@User:5\r\n' >&5
IFS= read -r -t 10 name <&5 || fail "no answer to the login"
[ "${name%$'\r'}" = "&王芳" ] || fail "login answered \"$name\""
echo "judge 5 logged in: ${name%$'\r'}"
echo "judges" >&4
wait_for_line "judge 5 王芳: on a terminal from"
echo "prompt 1 1" >&4
IFS= read -r -t 10 notice <&5 || fail "no scoring notice"
[ "${notice%$'\r'}" = "0,创意设计,10,第一组," ] || fail "the notice was \"$notice\""
echo "judge 5 was asked: ${notice%$'\r'}"
echo "prompt 创意设计 第二组" >&4
IFS= read -r -t 10 notice <&5 || fail "no scoring notice"
[ "${notice%$'\r'}" = "0,创意设计,10,第二组," ] || fail "the notice was \"$notice\""
echo "again" >&4
IFS= read -r -t 10 notice <&5 || fail "no notice to score again"
[ "${notice%$'\r'}" = "1,创意设计,10,第二组," ] || fail "the notice to score again was \"$notice\""
echo "table" >&4
echo "drop 5" >&4
status=0
IFS= read -r -t 10 ended <&5 || status=$?
[ "$status" -eq 1 ] || fail "judge 5's connection did not end after drop (read status $status)"
exec 5>&-

echo "quit" >&4
for _ in $(seq 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$server_pid" || fail "the server did not end cleanly"
server_pid=""
exec 4>&-
[ -f /var/lib/benchpad/package-test.db ] || fail "the server wrote no database as user benchpad"
cat "$work/server.log"

echo "== The installed terminal, without a display"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
"${no_display[@]}" /usr/bin/benchpad --version
"${no_display[@]}" /usr/bin/benchpad --help | tee "$work/help.txt"
grep -q -- "--server" "$work/help.txt" || fail "benchpad --help does not name --server"
# A wrong address stops the terminal before anything else, naming the value and its source.
mkdir -p "$work/config/benchpad"
printf 'server=192.168.1.10:99999\n' >"$work/config/benchpad/benchpad.conf"
status=0
XDG_CONFIG_HOME="$work/config" "${no_display[@]}" /usr/bin/benchpad 2>"$work/bad.txt" || status=$?
cat "$work/bad.txt"
[ "$status" -ne 0 ] || fail "a bad server address in benchpad.conf did not fail"
grep -q "192.168.1.10:99999" "$work/bad.txt" || fail "the message does not name the bad value"
grep -q "$work/config/benchpad/benchpad.conf" "$work/bad.txt" ||
    fail "the message does not name the settings file"

# The settings line of docs/organiser.en.md is accepted: the terminal gets as far as looking for
# a display (it dials nothing before its window opens and the judge connects).
printf 'server=192.168.1.10\n' >"$work/config/benchpad/benchpad.conf"
status=0
XDG_CONFIG_HOME="$work/config" "${no_display[@]}" /usr/bin/benchpad 2>"$work/good.txt" || status=$?
[ "$status" -eq 1 ] && grep -q "no display found" "$work/good.txt" ||
    fail "a good benchpad.conf was not accepted: $(cat "$work/good.txt")"

echo "== Removing"
$sudo apt-get purge -y -qq benchpad benchpad-server
[ ! -e /usr/bin/benchpad ] && [ ! -e /usr/bin/benchpad-server ] || fail "programs left behind"
echo "package test passed"
