#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the server's tests, in a temporary folder, on a free
# loopback port, with a random password. It never touches a system cluster.
#
#   postgres_cluster.sh start [--durable]   prints the cluster's folder; its URL is in FOLDER/url
#   postgres_cluster.sh stop FOLDER         stops the cluster and deletes the folder
#   postgres_cluster.sh run COMMAND...      starts one, runs COMMAND with CORVIDAC_TEST_POSTGRES
#                                           set to its URL, stops it; COMMAND's exit status
#
# initdb refuses to run as root, so as root the cluster runs as the `postgres` system user
# (the postgresql package creates it). Tests run with fsync off; --durable keeps it on,
# for benchmarks that compare with SQLite's synchronous writes.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || { echo "postgres_cluster: PostgreSQL is not installed (scripts/setup)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  local durable=${1:-}
  local dir
  dir=$(mktemp -d /tmp/corvid-pg.XXXXXX)
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  (umask 077 && printf '%s\n' "$password" >"$dir/pwfile")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pwfile"
  as_owner "$bin/initdb" -D "$dir/data" -U corvid --pwfile="$dir/pwfile" -A scram-sha-256 -E UTF8 --locale=C \
    --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
  rm -f "$dir/pwfile"
  local settings="-c listen_addresses=127.0.0.1 -k $dir -c max_connections=200"
  [ "$durable" = --durable ] || settings="$settings -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  # The port is free when picked; another program may take it before the cluster does.
  local port tries
  for tries in 1 2 3 4 5; do
    port=$(free_port)
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 -o "-p $port $settings" start >/dev/null 2>&1; then
      printf 'postgresql://corvid:%s@127.0.0.1:%s/postgres\n' "$password" "$port" >"$dir/url"
      echo "$dir"
      return 0
    fi
  done
  cat "$dir/server.log" >&2 || true
  rm -rf "$dir"
  echo "postgres_cluster: the cluster did not start" >&2
  exit 1
}

stop() {
  local dir=$1
  case "$dir" in /tmp/corvid-pg.*) ;; *) echo "postgres_cluster: not a test cluster: $dir" >&2; exit 1 ;; esac
  [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "${1:-}" in
  start) shift; start "${1:-}" ;;
  stop) stop "$2" ;;
  run)
    shift
    dir=$(start)
    trap 'stop "$dir"' EXIT
    status=0
    CORVIDAC_TEST_POSTGRES=$(cat "$dir/url") "$@" || status=$?
    exit "$status"
    ;;
  *) echo "usage: postgres_cluster.sh start [--durable] | stop FOLDER | run COMMAND..." >&2; exit 2 ;;
esac
