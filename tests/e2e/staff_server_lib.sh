# Shared by the staff server's whole runs: a database of either kind and the server on a
# free loopback port. Source after lib.sh.
#   open_database sqlite|postgresql   sets DATABASE_URL (PostgreSQL: a throwaway cluster)
#   start_server BINARY [ARGS...]     sets SERVER_PID, SERVER_PORT and SERVER_LOG (its stdout;
#                                     stderr beside it in SERVER_LOG.err)
#   stop_server                       SIGTERM (unless sent already); the exit status must be 0
SERVER_PID=""
SERVER_STARTS=0
PG_CLUSTER=""
staff_server_cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  [ -n "$PG_CLUSTER" ] && bash "$E2E_ROOT/tests/server/postgres_cluster.sh" stop "$PG_CLUSTER"
  rm -rf "$E2E_TMP"
}
trap staff_server_cleanup EXIT

open_database() {
  if [ "$1" = postgresql ]; then
    PG_CLUSTER=$(bash "$E2E_ROOT/tests/server/postgres_cluster.sh" start) || fail "no PostgreSQL cluster"
    DATABASE_URL=$(cat "$PG_CLUSTER/url")
  else
    DATABASE_URL=sqlite:$E2E_TMP/server.db
  fi
  export CORVIDAC_SERVER_DATABASE=$DATABASE_URL
}

start_server() {
  local binary=$1
  shift
  SERVER_STARTS=$((SERVER_STARTS + 1))
  SERVER_LOG=$E2E_TMP/server-$SERVER_STARTS.out
  "$binary" serve --listen 127.0.0.1:0 "$@" >"$SERVER_LOG" 2>"$SERVER_LOG.err" &
  SERVER_PID=$!
  local line=""
  for _ in $(seq 1 200); do
    line=$(grep -m1 'nasluchuje na' "$SERVER_LOG" || true)
    [ -n "$line" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended at start: $(cat "$SERVER_LOG.err")"
    sleep 0.05
  done
  [ -n "$line" ] || fail "the server did not start listening"
  SERVER_PORT=$(echo "$line" | sed -E 's|.*://127\.0\.0\.1:([0-9]+) .*|\1|')
}

stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true  # a test may have sent it already
  local status=0
  wait "$SERVER_PID" || status=$?
  SERVER_PID=""
  [ "$status" -eq 0 ] || fail "the server ended with status $status after SIGTERM: $(cat "$SERVER_LOG.err")"
  grep -q 'corvidac-server: zatrzymany' "$SERVER_LOG" || fail "no stop line in the server log"
}
