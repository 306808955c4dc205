#!/bin/sh
# Closes the firewall ports that FirewallExceptionAdd.sh opened for the Velmo
# agent.  Run it before velmoagent -remove, which deletes the settings that
# name the ports (without them the default ports 4044 to 4047 are closed).

program='VELMOAGENT'

case "$program" in
    /*) ;;
    *) echo "The program path was never filled in: install Velmo first (velmoagent -install)." >&2
       exit 1 ;;
esac

exec sh "${program%/*}/FirewallExceptionAdd.sh" remove
