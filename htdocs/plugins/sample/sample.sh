# The sample plug-in's command. The agent starts it without a shell of its
# own: each value entered arrives as one argument, unchanged, so quote every
# use of it here and end options with "--" before it.
#   $1: the computer to look up, $2: how many pings
# The run's details arrive as VELMO_ environment variables.
host=$1
count=$2
case "$count" in
  '' | *[!0-9]*) count=3 ;;
esac

{
  echo "Looking up $host:"
  getent hosts -- "$host" || echo "No address found for $host."
  echo
  if command -v ping >/dev/null 2>&1; then
    ping -c "$count" -- "$host"
  else
    echo "ping is not installed on this computer: the sample only looked the name up."
  fi
  echo
  echo "Test $VELMO_TEST_ID on $VELMO_LOCAL_COMPUTER, at most $VELMO_TIME_LIMIT seconds."
} 2>&1 | "${VELMO_BIN}htmlsafe"
