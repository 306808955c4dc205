#!/bin/sh
# Tidies up before the Velmo program files are deleted: closes the firewall
# ports, stops and removes the service (which also deletes the agent's
# settings) and deletes the files the agent wrote into its web root.

program='VELMOAGENT'

case "$program" in
    /*) ;;
    *) echo "The program path was never filled in: install Velmo first (velmoagent -install)." >&2
       exit 1 ;;
esac
folder=${program%/*}

# Before the service goes: the settings still name the ports to close.
if [ -f "$folder/FirewallExceptionRemove.sh" ]; then
    sh "$folder/FirewallExceptionRemove.sh" ||
        echo "Warning: the firewall rules for Velmo could not be removed." >&2
fi

status=0
if [ -x "$program" ]; then
    "$program" -remove || status=1
else
    echo "Program not found: $program (service not removed)." >&2
    status=1
fi

for file in velmo_install_url.htm velmo.htm log.txt; do
    rm -f -- "$folder/htdocs/$file"
done

exit "$status"
