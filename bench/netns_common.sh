# shellcheck shell=bash
# Shared by the network benchmarks (sourced, not run): the build, missing
# tools, network namespaces of the benchmark's own with agents on base 4044
# inside them, requests to those agents, free ports, medians, and the clean-up
# of everything on exit.
#
# Every namespace is named velmo-bench-<pid>-<name>; every address used is on
# the namespaces' own loopback or on their veth pair (198.18.0.0/30, the
# benchmarking range), so no test traffic leaves them.

build=${BUILD:-build}
bench_id="velmo-bench-$$"
work=$(mktemp -d "/tmp/$bench_id-XXXXXX")
started_pids=()
namespaces=()

cleanup() {
  local pid ns
  # Whatever still runs in the namespaces was started here too.
  for ns in "${namespaces[@]}"; do mapfile -t -O "${#started_pids[@]}" started_pids < <(ip netns pids "$ns" 2>/dev/null); done
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  # A namespace goes with its veth pair.
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (network namespaces, tc, apt-get)" >&2
    exit 1
  fi
}

# install_missing <command>:<package> ...
install_missing() {
  local pair need=()
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  echo "Installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

build_agent() {
  echo "Building the agent and the benchmark's peers in $build"
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j 4 --target velmoagent program_folder reflector_client stream_tap result_memory >/dev/null
}

# ns_name <name>: the full name of one of this run's namespaces.
ns_name() { echo "$bench_id-$1"; }

# make_namespace <full name>: made, with its loopback up, and removed on exit.
make_namespace() {
  namespaces+=("$1")
  ip netns add "$1"
  ip netns exec "$1" ip link set lo up
}

# Runs a command inside a namespace.
in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# link_namespaces <ns a> <ns b>: a veth pair, 198.18.0.1 in a, 198.18.0.2 in b.
# Prints the name of a's end (the one to shape for traffic from a to b).
link_namespaces() {
  local a=$1 b=$2 end_a="vb$$a" end_b="vb$$b"
  ip link add "$end_a" netns "$a" type veth peer name "$end_b" netns "$b"
  in_ns "$a" ip addr add 198.18.0.1/30 dev "$end_a"
  in_ns "$b" ip addr add 198.18.0.2/30 dev "$end_b"
  in_ns "$a" ip link set "$end_a" up
  in_ns "$b" ip link set "$end_b" up
  echo "$end_a"
}

# start_in_ns <ns> <log file> <command...>: started in the background, ended on exit.
start_in_ns() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" </dev/null >"$log" 2>&1 &
  started_pids+=($!)
}

# start_agent <ns> <name>: an agent with the default ports of base 4044
# (4045 TCP bandwidth, 4046 stream destination, 4047 reflector), its own
# program folder and state root.
start_agent() {
  local ns=$1 dir="$work/$2"
  mkdir -p "$dir/state"
  cp "$build/velmoagent" "$dir/"
  cp -r "$build/htdocs" "$dir/htdocs"
  start_in_ns "$ns" "$dir/agent.out" env VELMOAGENT_ROOT="$dir/state" "$dir/velmoagent" -console
  wait_listening "$ns" tcp 4044 && return 0
  echo "the agent in $ns does not answer; its output:" >&2
  tail -n 20 "$dir/agent.out" >&2
  return 1
}

# agent_get <ns> <path>: the agent's answer on 127.0.0.1:4044 in that namespace.
agent_get() {
  in_ns "$1" curl -sf --max-time 600 "http://127.0.0.1:4044$2"
}

# The id in the XML results address a run command answers with.
result_id() { sed -n 's/.*results?id=\([0-9]*\).*/\1/p' | head -n 1; }

# xml_value <name>: the text of that element in the XML on standard input.
xml_value() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" | head -n 1 | tr -d ' '; }

# results_xml <ns> <id>
results_xml() { agent_get "$1" "/results?id=$2&format=xml"; }

# newest_result_with <ns> <first id> <element> [<element it lacks>]: the XML of
# the newest result from that id on that holds the element (and lacks the other).
newest_result_with() {
  local ns=$1 id=$2 xml found=
  for _ in $(seq 20); do
    xml=$(results_xml "$ns" "$id" 2>/dev/null) || break
    grep -q '<Result>' <<<"$xml" || break
    if grep -q "<$3>" <<<"$xml" && { [ -z "${4:-}" ] || ! grep -q "<$4>" <<<"$xml"; }; then found=$xml; fi
    id=$((id + 1))
  done
  printf '%s\n' "$found"
}

# free_port <ns> <tcp|udp|both>: a port the system picks for a bind to port 0
# (for both: one that is free for TCP and for UDP), never one of the agent's
# candidate ports (a base and the three after it).
free_port() {
  local bases
  bases=$(grep -o '[0-9]\+' agent/core/candidate_ports.cpp | tr '\n' ' ')
  in_ns "$1" python3 - "$2" "$bases" <<'EOF'
import socket, sys
kinds = {"tcp": [socket.SOCK_STREAM], "udp": [socket.SOCK_DGRAM],
         "both": [socket.SOCK_STREAM, socket.SOCK_DGRAM]}[sys.argv[1]]
taken = {int(b) + i for b in sys.argv[2].split() for i in range(4)}
held = []
while True:
    first = socket.socket(socket.AF_INET, kinds[0])
    first.bind(("127.0.0.1", 0))
    held.append(first)
    port = first.getsockname()[1]
    try:
        for kind in kinds[1:]:
            other = socket.socket(socket.AF_INET, kind)
            held.append(other)
            other.bind(("127.0.0.1", port))
    except OSError:
        continue
    if port not in taken:
        print(port)
        break
EOF
}

# wait_listening <ns> <tcp|udp> <port>: until a socket in the namespace
# listens on (or, for UDP, is bound to) the port.
wait_listening() {
  local flag=t
  [ "$2" = udp ] && flag=u
  for _ in $(seq 100); do
    [ -n "$(in_ns "$1" ss -Hln$flag "sport = :$3")" ] && return 0
    sleep 0.1
  done
  echo "nothing listens on $2 port $3 in $1" >&2
  return 1
}

# median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# calc <awk expression>: prints its value.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }

# json_value <file> <python expression on d>
json_value() { python3 -c "import json, sys; d = json.load(open(sys.argv[1])); print($2)" "$1"; }

# field <name> from a line of name=value figures on standard input.
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
