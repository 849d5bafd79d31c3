# Shared steps of scripts/run and scripts/test. Sourced, not run.
set -euo pipefail

TAVRIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${TAVRIN_BUILD_DIR:-$TAVRIN_ROOT/build}"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  mariadb-server mariadb-client libmariadb-dev mariadb-backup python3-pymysql
  libcpp-httplib-dev nlohmann-json3-dev libspdlog-dev libinih-dev
  libssl-dev zlib1g-dev libcurl4-openssl-dev
  libxlsxwriter-dev libminizip-dev libpugixml-dev libfreexl-dev libgumbo-dev
  libgtest-dev libgmock-dev
  python3 python3-openpyxl python3-xlwt
  nodejs npm chromium fonts-noto-cjk
)

log() { printf '[tavrin] %s\n' "$*" >&2; }

install_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Node and npm may come from outside Debian's packages; take them as they are.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

install_web_packages() {
  if [[ -f $TAVRIN_ROOT/web/package.json ]]; then
    if [[ ! -d $TAVRIN_ROOT/web/node_modules ]] || [[ $TAVRIN_ROOT/web/package-lock.json -nt $TAVRIN_ROOT/web/node_modules ]]; then
      log "installing browser libraries"
      (cd "$TAVRIN_ROOT/web" && npm ci --no-audit --no-fund --loglevel=error)
      touch "$TAVRIN_ROOT/web/node_modules"
    fi
  fi
}

build_all() {
  cmake -S "$TAVRIN_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# start_mariadb DATADIR PORT: a private server on loopback, run as the
# invoking user; sets MARIADB_PID and MARIADB_SOCKET.
start_mariadb() {
  local datadir=$1 port=$2
  mkdir -p "$datadir"
  local runuser=()
  [[ $(id -u) == 0 ]] && runuser=(--user=root)
  if [[ ! -d $datadir/mysql ]]; then
    log "initialising MariaDB in $datadir"
    mariadb-install-db --no-defaults --datadir="$datadir" "${runuser[@]}" \
      --auth-root-authentication-method=socket --skip-test-db >/dev/null
  fi
  MARIADB_SOCKET="$datadir/mysqld.sock"
  mariadbd --no-defaults --datadir="$datadir" "${runuser[@]}" \
    --bind-address=127.0.0.1 --port="$port" --socket="$MARIADB_SOCKET" \
    --pid-file="$datadir/mysqld.pid" --log-error="$datadir/error.log" \
    --lower-case-table-names=1 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=500 --skip-name-resolve &
  MARIADB_PID=$!
  for _ in $(seq 1 100); do
    if mariadb-admin --no-defaults --socket="$MARIADB_SOCKET" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$MARIADB_PID" 2>/dev/null || break
    sleep 0.2
  done
  log "MariaDB did not start; see $datadir/error.log"
  tail -20 "$datadir/error.log" >&2 || true
  return 1
}

stop_mariadb() {
  if [[ -n ${MARIADB_PID:-} ]] && kill -0 "$MARIADB_PID" 2>/dev/null; then
    kill "$MARIADB_PID" 2>/dev/null || true
    wait "$MARIADB_PID" 2>/dev/null || true
  fi
}

# root_sql SQL...: run statements as the server's root over its socket.
root_sql() {
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -uroot "$@"
}
